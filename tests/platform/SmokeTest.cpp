/*
 * Checks the test support itself: the isolated HOME and the server's port.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace dunmere::test;

TEST(TestSupport, IsolatedHomeIsUsed) {
    // Otherwise an empty HOME would match an empty path.
    ASSERT_FALSE(isolatedHome().empty());
    EXPECT_EQ(std::string(std::getenv("HOME")), isolatedHome());
}

TEST(TestSupport, TestServerStartsAndReportsPort) {
    TestServer server;
    EXPECT_GT(server.port(), 0);
}
