// The process-wide bandwidth limiter: budgets, grants, refills, waiting and its release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "TransferTestSupport.h"
#include "connector/BandwidthLimiter.h"

using namespace Nimbrel;
using namespace std::chrono_literals;
using dunmere::test::ManualTimer;

namespace {

bool stillWaiting(std::future<std::int64_t>& f) { return f.wait_for(100ms) == std::future_status::timeout; }
std::int64_t resultOf(std::future<std::int64_t>& f) {
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
    return f.get();
}

// Tells when the refill thread has really ended: a thread-local object made on that thread is
// destroyed only as the thread exits, and slowly. wake() gives the thread time to leave run()
// before shutdown goes on, which is when a shutdown that asks whether the thread still runs
// (rather than whether it was joined) would find it gone and not wait for it.
class ExitWatchTimer : public BandwidthLimiter::IntervalTimer {
public:
    void sleep(unsigned) override {
        thread_local ExitMark mark{&exited};
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return woken; });
    }
    void wake() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            woken = true;
        }
        cv.notify_all();
        std::this_thread::sleep_for(100ms);
    }
    std::atomic<bool> exited{false};

private:
    struct ExitMark {
        std::atomic<bool>* flag;
        ~ExitMark() {
            std::this_thread::sleep_for(200ms);
            *flag = true;
        }
    };
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
};

}  // namespace

TEST(BandwidthLimiter, UnlimitedUntilConfigured) {
    BandwidthLimiter limiter(std::make_shared<ManualTimer>());
    EXPECT_FALSE(limiter.isInitialized());
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), -1);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), -1);
    // An unlimited direction grants everything without waiting.
    EXPECT_EQ(limiter.reserveBW_upload(123456789), 123456789);

    limiter.initBWLimiter(1, -1, 500);
    EXPECT_TRUE(limiter.isInitialized());
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), -1);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), 512000);
    // The first budget is there at once.
    EXPECT_EQ(limiter.reserveBW_download(1000000), 512000);
}

TEST(BandwidthLimiter, GrantsShareOneIntervalsBudget) {
    BandwidthLimiter limiter(std::make_shared<ManualTimer>());
    limiter.initBWLimiter(1, 100, 100);
    EXPECT_EQ(limiter.reserveBW_upload(80000), 80000);
    EXPECT_EQ(limiter.reserveBW_upload(80000), 22400);
    // The download budget is its own.
    EXPECT_EQ(limiter.reserveBW_download(1000000), 102400);

    // A refill overwrites what is left: an idle interval does not double the next one.
    limiter.resetUploadWindow();
    limiter.resetUploadWindow();
    EXPECT_EQ(limiter.reserveBW_upload(1000000), 102400);

    // A new limit waits for the next refill.
    limiter.resetUploadWindow();
    EXPECT_EQ(limiter.reserveBW_upload(1000), 1000);
    limiter.setMaxBWLimitForUpload(10);
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), 10240);
    EXPECT_EQ(limiter.reserveBW_upload(1000000), 101400);
    limiter.resetUploadWindow();
    EXPECT_EQ(limiter.reserveBW_upload(1000000), 10240);
}

// A limit whose bytes per second do not fit 64 bits (a settings file may hold one) is the largest
// value, never a wrapped or negative one, and so is the budget of a longer interval.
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

    BandwidthLimiter limiter(std::make_shared<ManualTimer>());
    limiter.initBWLimiter(9, most, largestExact);
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), most);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), largestExact * 1024);
    EXPECT_EQ(limiter.reserveBW_upload(most), most);
    EXPECT_EQ(limiter.reserveBW_download(most), most);
    limiter.setMaxBWLimitForDownload(most);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), most);
    limiter.resetDownloadWindow();
    EXPECT_EQ(limiter.reserveBW_download(1000), 1000);
}

TEST(BandwidthLimiter, EmptyBudgetWaitsForTheRefillThread) {
    auto timer = std::make_shared<ManualTimer>();
    BandwidthLimiter limiter(timer);
    limiter.initBWLimiter(1, 100, -1);
    EXPECT_EQ(limiter.reserveBW_upload(1000000), 102400);

    auto big = std::async(std::launch::async, [&] { return limiter.reserveBW_upload(1000000); });
    EXPECT_TRUE(stillWaiting(big));
    timer->tick();
    EXPECT_EQ(resultOf(big), 102400);

    // Two waiters whose wishes fit into one refill: the first woken takes its share and wakes
    // the next.
    auto a = std::async(std::launch::async, [&] { return limiter.reserveBW_upload(50000); });
    auto b = std::async(std::launch::async, [&] { return limiter.reserveBW_upload(30000); });
    EXPECT_TRUE(stillWaiting(a));
    EXPECT_TRUE(stillWaiting(b));
    timer->tick();
    EXPECT_EQ(resultOf(a), 50000);
    EXPECT_EQ(resultOf(b), 30000);
    EXPECT_EQ(limiter.reserveBW_upload(1000000), 102400 - 80000);
}

TEST(BandwidthLimiter, LimitZeroGrantsNothingButNeverHangs) {
    auto timer = std::make_shared<ManualTimer>();
    BandwidthLimiter limiter(timer);
    limiter.initBWLimiter(1, 0, -1);
    auto waiter = std::async(std::launch::async, [&] { return limiter.reserveBW_upload(4096); });
    EXPECT_TRUE(stillWaiting(waiter));
    timer->tick();
    EXPECT_EQ(resultOf(waiter), 0);
}

TEST(BandwidthLimiter, SwitchingToUnlimitedReleasesEveryWaiter) {
    BandwidthLimiter limiter(std::make_shared<ManualTimer>());
    limiter.initBWLimiter(1, 0, 0);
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
}

TEST(BandwidthLimiter, ShutdownStopsTheRefillThread) {
    auto timer = std::make_shared<ManualTimer>();
    {
        BandwidthLimiter limiter(timer);
        limiter.initBWLimiter(1, 1, 1);
        limiter.shutdown();
        limiter.shutdown();
    }
    // Destroying a running limiter joins its thread as well.
    BandwidthLimiter other(std::make_shared<ManualTimer>());
    other.initBWLimiter(1, 1, 1);

    // shutdown returns only once the thread has ended, even when the thread left its loop
    // before shutdown looked at it.
    auto watch = std::make_shared<ExitWatchTimer>();
    BandwidthLimiter watched(watch);
    watched.initBWLimiter(1, 1, 1);
    std::this_thread::sleep_for(50ms);  // the thread is in its first sleep
    watched.shutdown();
    EXPECT_TRUE(watch->exited);
}
