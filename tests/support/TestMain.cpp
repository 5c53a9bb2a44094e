#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#ifdef DUNMERE_TEST_WITH_CONNECTOR
#include "connector/BandwidthLimiter.h"
#endif

int main(int argc, char** argv) {
#ifdef DUNMERE_TEST_WITH_CONNECTOR
    // Its thread logs: it must end before the loggers are destroyed with the static objects.
    const Nimbrel::BandwidthLimiter::InstanceShutdown limiterShutdown;
#endif
    ::testing::InitGoogleMock(&argc, argv);
    dunmere::test::isolateEnvironment();
    int rc = RUN_ALL_TESTS();
    dunmere::test::removeIsolatedHome();
    return rc;
}
