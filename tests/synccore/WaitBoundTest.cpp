// The tests' bounded waits (tests/support): a bound stretches with the load on the cores the run
// may use, or by the factor DUNMERE_TEST_WAIT_SCALE gives, and eventually() waits that long.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/TestSupport.h"

using namespace dunmere::test;
using std::chrono::milliseconds;

TEST(WaitBound, TheFactorSetStretchesEveryBoundAndTheLoadStretchesItWithinItsLimits) {
    struct Case {
        const char* set;
        long long least;
        long long most;
    };
    // A factor that is no number, or below 1, is the load's.
    const long long loadMost = static_cast<long long>(1000 * kMaxWaitScale);
    for (const Case& c :
         {Case{"2", 2000, 2000}, Case{"1", 1000, 1000}, Case{"7.5", 7500, 7500}, Case{"0.5", 1000, loadMost},
          Case{"0", 1000, loadMost}, Case{"fast", 1000, loadMost}, Case{"", 1000, loadMost}}) {
        ScopedEnv env("DUNMERE_TEST_WAIT_SCALE", c.set);
        const long long scaled = scaledWait(milliseconds(1000)).count();
        EXPECT_GE(scaled, c.least) << "\"" << c.set << "\"";
        EXPECT_LE(scaled, c.most) << "\"" << c.set << "\"";
    }
    ScopedEnv env = ScopedEnv::unset("DUNMERE_TEST_WAIT_SCALE");
    EXPECT_GE(waitScale(), 1.0);
    EXPECT_LE(waitScale(), kMaxWaitScale);
}

TEST(WaitBound, EventuallyGivesUpOnlyAfterTheStretchedBound) {
    ScopedEnv env("DUNMERE_TEST_WAIT_SCALE", "4");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(eventually([] { return false; }, {}, milliseconds(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(400));
}
