#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    dunmere::test::isolateEnvironment();
    int rc = RUN_ALL_TESTS();
    dunmere::test::removeIsolatedHome();
    return rc;
}
