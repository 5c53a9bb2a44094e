// The process-wide bandwidth limiter: limits, pacing over time, waiting and its release.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "TransferTestSupport.h"
#include "connector/BandwidthLimiter.h"
#include "support/TestSupport.h"

using namespace Nimbrel;
using namespace std::chrono_literals;
using dunmere::test::ManualClock;
using dunmere::test::SteppingClock;

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kSecond = 1000000000;

bool stillWaiting(std::future<std::int64_t>& f) { return f.wait_for(100ms) == std::future_status::timeout; }
std::int64_t resultOf(std::future<std::int64_t>& f) {
    EXPECT_EQ(f.wait_for(dunmere::test::scaledWait(5s)), std::future_status::ready);
    return f.get();
}

using Reserve = std::int64_t (BandwidthLimiter::*)(std::int64_t);
struct Way {
    const char* name;
    Reserve reserve;
    std::int64_t uploadKiB(std::int64_t kiB) const { return reserve == &BandwidthLimiter::reserveBW_upload ? kiB : -1; }
    std::int64_t downloadKiB(std::int64_t kiB) const { return uploadKiB(kiB) == -1 ? kiB : -1; }
};
const Way kWays[] = {{"upload", &BandwidthLimiter::reserveBW_upload},
                     {"download", &BandwidthLimiter::reserveBW_download}};

struct Grant {
    std::int64_t at;  // clock time the grant was returned
    std::int64_t bytes;
};

}  // namespace

TEST(BandwidthLimiter, UnlimitedUntilConfigured) {
    auto clock = std::make_shared<SteppingClock>();
    BandwidthLimiter limiter(clock);
    EXPECT_FALSE(limiter.isInitialized());
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), -1);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), -1);
    // An unlimited direction grants everything without waiting.
    EXPECT_EQ(limiter.reserveBW_upload(123456789), 123456789);

    limiter.initBWLimiter(1, -1, 500);
    EXPECT_TRUE(limiter.isInitialized());
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), -1);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), 512000);
    EXPECT_EQ(limiter.reserveBW_upload(123456789), 123456789);
    EXPECT_EQ(clock->now(), 0);
}

// Transfers under one limit, each reserving what it has left until it is done, on a clock that
// jumps to whatever the limiter waits for. Whatever the sizes, the number of transfers and the
// direction, the bytes granted over every window of a few seconds stay within 1 % of the limit,
// and the transfers take as long as the limit says, also one smaller than a second's budget. The
// limiter has been idle for a while before: idle time buys no burst.
TEST(BandwidthLimiter, GrantsKeepToTheLimitOverEveryWindow) {
    struct Case {
        std::int64_t limitKiB;
        std::int64_t bytes;  // per transfer
        int transfers;
        std::int64_t late = 0;  // every 8th wait ends this many nanoseconds late
    };
    const Case cases[] = {
        {8192, 64 * kMiB, 1},
        {8192, 256 * kMiB, 1},
        {8192, 100 * kKiB, 1},
        {8192, 5 * kMiB + 7, 1},
        {8192, 20 * kMiB, 3},
        {8192, 30 * kKiB, 4},
        {100, 1 * kMiB, 2},
        {10, 100 * kKiB, 1},
        {1024 * 1024, 256 * kMiB, 4},
        // Wake-ups later than a step are made up for, not lost each time.
        {8192, 64 * kMiB, 1, 5000000},
        {8192, 20 * kMiB, 3, 5000000},
    };
    for (const Way& way : kWays) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.name) + " " + std::to_string(c.limitKiB) + " KiB/s, " +
                         std::to_string(c.transfers) + " x " + std::to_string(c.bytes) + " bytes, late " +
                         std::to_string(c.late) + " ns");
            auto clock = std::make_shared<SteppingClock>(c.late, 8);
            BandwidthLimiter limiter(clock);
            limiter.initBWLimiter(1, way.uploadKiB(c.limitKiB), way.downloadKiB(c.limitKiB));
            ASSERT_GT((limiter.*way.reserve)(1), 0);
            clock->advance(60s);
            const std::int64_t begin = clock->now();

            std::mutex mutex;
            std::vector<Grant> grants;
            std::vector<std::thread> threads;
            for (int t = 0; t < c.transfers; ++t) {
                threads.emplace_back([&] {
                    std::vector<Grant> mine;
                    for (std::int64_t left = c.bytes; left > 0;) {
                        const std::int64_t grant = (limiter.*way.reserve)(left);
                        mine.push_back({clock->now() - begin, grant});
                        left -= grant;
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    grants.insert(grants.end(), mine.begin(), mine.end());
                });
            }
            for (auto& t : threads) t.join();

            // A grant's bytes go out the moment it is made, so the last grant is the transfers'
            // end: within 1 % of the time the limit allows for all bytes, give or take a last
            // step of a few milliseconds.
            const double limit = double(c.limitKiB) * kKiB;
            const double total = double(c.bytes) * c.transfers;
            std::sort(grants.begin(), grants.end(), [](const Grant& a, const Grant& b) { return a.at < b.at; });
            const double seconds = double(grants.back().at) / kSecond;
            EXPECT_GE(seconds, total / limit * 0.99 - 0.003);
            EXPECT_LE(seconds, total / limit * 1.01);

            // Windows closed at both ends: a grant at the window's end still sends in it.
            for (const std::int64_t window : {3 * kSecond, 5 * kSecond}) {
                const double most = limit * double(window) / kSecond * 1.01;
                std::int64_t inWindow = 0;
                double worst = 0;
                std::size_t end = 0;
                for (std::size_t first = 0; first < grants.size(); ++first) {
                    while (end < grants.size() && grants[end].at <= grants[first].at + window)
                        inWindow += grants[end++].bytes;
                    worst = std::max(worst, double(inWindow));
                    inWindow -= grants[first].bytes;
                }
                EXPECT_LE(worst, most) << "window of " << window / kSecond << " s";
            }
        }
    }
}

// A limit whose bytes per second do not fit 64 bits (a settings file may hold one) is the largest
// value, never a wrapped or negative one, and pacing under it neither overflows nor stalls.
TEST(BandwidthLimiter, ALimitTooLargeForBytesSaturates) {
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t largestExact = most / 1024;  // 9007199254740991 KiB/s
    struct Case {
        std::int64_t kiB;
        std::int64_t bytes;
    };
    for (const Case& c :
         {Case{largestExact, largestExact * 1024}, Case{largestExact + 1, most}, Case{most, most},
          Case{-1, -1}, Case{std::numeric_limits<std::int64_t>::min(), -1}}) {
        SCOPED_TRACE(c.kiB);
        EXPECT_EQ(BandwidthLimiter::bytesPerSecond(c.kiB), c.bytes);
    }

    auto clock = std::make_shared<SteppingClock>();
    BandwidthLimiter limiter(clock);
    limiter.initBWLimiter(9, most, largestExact);
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), most);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), largestExact * 1024);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(limiter.reserveBW_upload(most), BandwidthLimiter::stepFor(most));
        EXPECT_EQ(limiter.reserveBW_download(most), BandwidthLimiter::stepFor(largestExact * 1024));
    }
    EXPECT_GE(clock->now(), 0);
    EXPECT_LT(clock->now(), kSecond);
}

TEST(BandwidthLimiter, LimitZeroGrantsNothingButNeverHangs) {
    auto clock = std::make_shared<SteppingClock>();
    BandwidthLimiter limiter(clock);
    limiter.initBWLimiter(2, 0, -1);
    EXPECT_EQ(limiter.reserveBW_upload(4096), 0);
    EXPECT_EQ(clock->now(), 2 * kSecond);  // one interval
    // A limit set later paces from then on.
    limiter.setMaxBWLimitForUpload(1);
    EXPECT_EQ(limiter.reserveBW_upload(4096), 128);
    EXPECT_EQ(limiter.reserveBW_upload(4096), 128);
    EXPECT_EQ(clock->now(), 2 * kSecond + 125000000);
}

TEST(BandwidthLimiter, SwitchingToUnlimitedAndShutdownReleaseEveryWaiter) {
    // The clock stands still: every reserve after the first of a direction waits for its slot.
    BandwidthLimiter limiter(std::make_shared<ManualClock>());
    limiter.initBWLimiter(1, 1, 1);
    EXPECT_EQ(limiter.reserveBW_upload(1000), 128);
    EXPECT_EQ(limiter.reserveBW_download(1000), 128);
    auto up1 = std::async(std::launch::async, [&] { return limiter.reserveBW_upload(1000); });
    auto up2 = std::async(std::launch::async, [&] { return limiter.reserveBW_upload(2000); });
    auto down = std::async(std::launch::async, [&] { return limiter.reserveBW_download(3000); });
    EXPECT_TRUE(stillWaiting(up1));
    EXPECT_TRUE(stillWaiting(up2));
    limiter.setMaxBWLimitForUpload(-1);
    EXPECT_EQ(resultOf(up1), 1000);
    EXPECT_EQ(resultOf(up2), 2000);
    // The other direction still waits, until shutdown releases it.
    EXPECT_TRUE(stillWaiting(down));
    limiter.shutdown();
    EXPECT_EQ(resultOf(down), 3000);
    // After shutdown nothing waits.
    EXPECT_EQ(limiter.reserveBW_download(77), 77);
    limiter.shutdown();
}
