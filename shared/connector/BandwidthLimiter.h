// The one process-wide throttle for file transfers.
//
// Separately for uploads and downloads it paces grants on a timeline: each grant is a small step
// (a few milliseconds' worth of the limit) and takes the next free slot of that timeline, and a
// reserve returns when its slot has come. A transfer that fell a little behind its slots (a late
// wake-up, a slow write) catches up on a few milliseconds, but after an idle time the timeline
// starts again at the clock, so idle time saves up nothing: over any window of a few seconds the
// bytes granted stay within a few milliseconds' worth of the limit, for one transfer or many, and
// a transfer smaller than one second's budget is paced as well. Every transfer under a limit reserves before it moves
// bytes and moves no more than it was granted, so the limit is a total for the process.
// Limits are configured in KiB per second and reported in bytes per second; -1 is unlimited.
//
// Under a limit of 0 a reserve waits one interval and grants 0; callers send nothing for a grant
// of 0 and reserve again. Switching a direction to unlimited, and shutdown(), release every waiter
// at once, and a released reserve grants all it was asked for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

namespace Nimbrel {

class BandwidthLimiter {
public:
    // The time the pacing runs on. Tests replace it to run paced transfers without real waiting.
    class Clock {
    public:
        static constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
        virtual ~Clock() = default;
        // Nanoseconds on a monotonic scale.
        virtual std::int64_t now() = 0;
        // Waits on `cv`, whose `lock` is held, until now() reaches `deadline` (kForever: no time
        // limit) or the condition is notified; may return early.
        virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               std::int64_t deadline) = 0;
    };

    // Bytes per second for a limit in KiB per second: -1 (unlimited) for every negative value,
    // the largest 64-bit value for a limit too large to convert.
    static std::int64_t bytesPerSecond(std::int64_t kiB);

    // The process-wide instance, created on first use and never destroyed.
    static BandwidthLimiter& getInstance();
    // Shuts the process-wide instance down, when there is one, so that no transfer still waits on
    // it while the program's static objects are destroyed. Every program calls it before main
    // returns.
    static void shutdownInstance();
    // Declared first in a program's main: calls shutdownInstance on every way out of main.
    struct InstanceShutdown {
        InstanceShutdown() = default;
        ~InstanceShutdown() { shutdownInstance(); }
        InstanceShutdown(const InstanceShutdown&) = delete;
        InstanceShutdown& operator=(const InstanceShutdown&) = delete;
    };

    // A limiter of its own (for tests). Without a clock it paces on the system's monotonic clock.
    explicit BandwidthLimiter(std::shared_ptr<Clock> clock = nullptr);
    ~BandwidthLimiter();
    BandwidthLimiter(const BandwidthLimiter&) = delete;
    BandwidthLimiter& operator=(const BandwidthLimiter&) = delete;

    // Sets the interval (how long a reserve under a limit of 0 waits) and both limits (KiB per
    // second, -1 unlimited). The engine calls it once, while isInitialized() is false.
    void initBWLimiter(std::uint8_t intervalSeconds, std::int64_t uploadKiB, std::int64_t downloadKiB);
    bool isInitialized() const { return initialized.load(); }

    // New limits in KiB per second (-1 unlimited), applied from the next grant on; a reserve that
    // already waits for its slot keeps it. Switching to unlimited releases the direction's waiters
    // at once.
    void setMaxBWLimitForUpload(std::int64_t kiB);
    void setMaxBWLimitForDownload(std::int64_t kiB);
    // Bytes per second, or -1.
    std::int64_t getMaxBWLimitForUpload();
    std::int64_t getMaxBWLimitForDownload();

    // Grants at most `wanted` bytes, at most one pacing step; blocks until the grant's slot has
    // come. May grant 0 (see above).
    std::int64_t reserveBW_upload(std::int64_t wanted);
    std::int64_t reserveBW_download(std::int64_t wanted);

    // Starts that direction's timeline afresh at the current time, dropping the slots already
    // handed out (for tests that change the limit between transfers).
    void resetUploadWindow();
    void resetDownloadWindow();

    // Releases every waiter; from then on reserves grant all they are asked for. Called before
    // the process exits; safe to call more than once.
    void shutdown();

    // The largest grant under a limit (bytes per second): a few milliseconds' worth, and never so
    // small that slow limits move a handful of bytes per call.
    static std::int64_t stepFor(std::int64_t limit);

private:
    struct Direction {
        explicit Direction(const char* w) : word(w) {}
        const char* word;  // "upload" / "download", for log lines
        std::int64_t limit = -1;
        // Clock time at which the next grant may go out.
        std::int64_t nextFree = 0;
        std::mutex mutex;
        std::condition_variable condition;
    };
    void setLimit(Direction& d, std::int64_t kiB, const char* function);
    std::int64_t getLimit(Direction& d);
    std::int64_t reserve(Direction& d, std::int64_t wanted, const char* function);
    void restart(Direction& d);

    Direction upload{"upload"};
    Direction download{"download"};
    std::atomic<unsigned> intervalSeconds{1};
    std::atomic<bool> initialized{false};
    std::atomic<bool> stopRequested{false};
    std::shared_ptr<Clock> clock;
};

}  // namespace Nimbrel
