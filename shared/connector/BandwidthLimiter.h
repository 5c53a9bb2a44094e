// The one process-wide throttle for file transfers.
//
// Separately for uploads and downloads it keeps a byte budget that the refill thread "MwVazu"
// sets anew once per interval from the configured limit (what is left of a budget is not carried
// over). Every transfer that runs under a limit reserves a slice of its remaining bytes before it
// moves them and moves no more than it was granted, so the limit is a total for the process.
// Limits are configured in KiB per second and reported in bytes per second; -1 is unlimited.
//
// A reserve that finds the budget empty waits for the next refill. It can then still receive a
// grant of 0 (the limit is 0, or another transfer took the whole refill); callers send nothing
// for a grant of 0 and reserve again. Switching a direction to unlimited, and shutdown(), release
// every waiter at once; a released reserve re-checks the limit and, when the direction is now
// unlimited, grants all it was asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

namespace Nimbrel {

class BandwidthLimiter : public Poco::Runnable {
public:
    // What the refill thread sleeps with between two refills. Tests replace it to drive the
    // refills themselves.
    class IntervalTimer {
    public:
        virtual ~IntervalTimer() = default;
        // Sleeps for `seconds`, or until wake() is called, whichever comes first.
        virtual void sleep(unsigned seconds) = 0;
        virtual void wake() = 0;
    };

    // Bytes per second for a limit in KiB per second: -1 (unlimited) for every negative value,
    // the largest 64-bit value for a limit too large to convert.
    static std::int64_t bytesPerSecond(std::int64_t kiB);

    // The process-wide instance, created on first use and never destroyed.
    static BandwidthLimiter& getInstance();
    // Stops the process-wide instance's refill thread, when there is an instance. Every program
    // calls it before main returns: the thread logs, and the loggers are destroyed with the other
    // static objects.
    static void shutdownInstance();
    // Declared first in a program's main: calls shutdownInstance on every way out of main.
    struct InstanceShutdown {
        InstanceShutdown() = default;
        ~InstanceShutdown() { shutdownInstance(); }
        InstanceShutdown(const InstanceShutdown&) = delete;
        InstanceShutdown& operator=(const InstanceShutdown&) = delete;
    };

    // A limiter of its own (for tests); the refill thread starts with initBWLimiter. Without a
    // timer the thread sleeps on the system clock.
    explicit BandwidthLimiter(std::shared_ptr<IntervalTimer> timer = nullptr);
    ~BandwidthLimiter() override;
    BandwidthLimiter(const BandwidthLimiter&) = delete;
    BandwidthLimiter& operator=(const BandwidthLimiter&) = delete;

    // Sets the interval and both limits (KiB per second, -1 unlimited), fills the first budgets
    // and starts the refill thread. The engine calls it once, while isInitialized() is false.
    void initBWLimiter(std::uint8_t intervalSeconds, std::int64_t uploadKiB, std::int64_t downloadKiB);
    bool isInitialized() const { return initialized.load(); }

    // New limits in KiB per second (-1 unlimited), applied from the next refill on. Switching to
    // unlimited releases the direction's waiters at once.
    void setMaxBWLimitForUpload(std::int64_t kiB);
    void setMaxBWLimitForDownload(std::int64_t kiB);
    // Bytes per second, or -1.
    std::int64_t getMaxBWLimitForUpload();
    std::int64_t getMaxBWLimitForDownload();

    // Grants at most `wanted` bytes, at most what is left of the current interval's budget. May
    // block until the next refill; may grant 0 (see above).
    std::int64_t reserveBW_upload(std::int64_t wanted);
    std::int64_t reserveBW_download(std::int64_t wanted);

    // One refill of that direction, now.
    void resetUploadWindow();
    void resetDownloadWindow();

    // Stops the refill thread and releases every waiter; from then on reserves grant all they
    // are asked for. Called before the process exits; safe to call more than once.
    void shutdown();

    // The refill thread's body.
    void run() override;

private:
    struct Direction {
        explicit Direction(const char* w) : word(w) {}
        const char* word;  // "upload" / "download", for log lines
        std::int64_t budget = 0;
        std::int64_t limit = -1;
        Poco::Mutex mutex;
        Poco::Condition condition;
    };
    void setLimit(Direction& d, std::int64_t kiB, const char* function);
    std::int64_t getLimit(Direction& d);
    std::int64_t reserve(Direction& d, std::int64_t wanted, const char* function);
    void refill(Direction& d);

    Direction upload{"upload"};
    Direction download{"download"};
    std::atomic<unsigned> intervalSeconds{1};
    std::atomic<bool> initialized{false};
    std::atomic<bool> stopRequested{false};
    std::shared_ptr<IntervalTimer> timer;
    Poco::Mutex threadMutex;  // guards starting and joining the thread
    // Started and not yet joined. Thread::isRunning() turns false before the thread has ended,
    // so it cannot tell shutdown whether a join is still due.
    bool threadStarted = false;
    Poco::Thread thread;
};

}  // namespace Nimbrel
