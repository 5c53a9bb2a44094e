#include "connector/BandwidthLimiter.h"

#include <chrono>
#include <string>

#include <Poco/Logger.h>

namespace Nimbrel {

namespace {

Poco::Logger& vazu() { return Poco::Logger::get("MwVazu"); }

void trace(const std::string& text) {
    Poco::Logger& log = vazu();
    if (log.trace()) log.trace(text);
}

constexpr std::int64_t kNanosPerSecond = 1000000000;
// A grant is at most this fraction of a second's budget: small enough that a few transfers
// together stay within a per cent of the limit over two seconds, large enough that a fast limit
// does not turn every block into a call.
constexpr std::int64_t kStepsPerSecond = 500;
// Below this, a slow limit would move a handful of bytes per grant.
constexpr std::int64_t kSmallestStep = 128;
// How far a busy direction's timeline may lie behind the clock and still be kept: a transfer that
// woke late or took a while to write its last grant catches up on that much, instead of losing it
// at every step. A timeline further behind belongs to an idle direction and starts again at the
// clock, so idle time saves up nothing.
constexpr std::int64_t kCatchUpNanos = 10000000;

class SteadyClock : public BandwidthLimiter::Clock {
public:
    std::int64_t now() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline) override {
        if (deadline == kForever) {
            cv.wait(lock);
            return;
        }
        cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    }
};

// Nanoseconds that `bytes` take at `limit` bytes per second, rounded up so that grants never add
// up to more than the limit; saturates instead of overflowing.
std::int64_t durationOf(std::int64_t bytes, std::int64_t limit) {
    const __int128 nanos = (static_cast<__int128>(bytes) * kNanosPerSecond + limit - 1) / limit;
    const __int128 most = std::numeric_limits<std::int64_t>::max() / 4;
    return static_cast<std::int64_t>(nanos > most ? most : nanos);
}

// `a` + `b` for two non-negative values, saturating.
std::int64_t later(std::int64_t a, std::int64_t b) {
    return a > BandwidthLimiter::Clock::kForever - b ? BandwidthLimiter::Clock::kForever - 1 : a + b;
}

}  // namespace

namespace {
// Never destroyed: transfers may still reserve while the program ends.
std::mutex instanceCreation;
BandwidthLimiter* instance = nullptr;
}  // namespace

std::int64_t BandwidthLimiter::bytesPerSecond(std::int64_t kiB) {
    if (kiB < 0) return -1;
    const auto most = std::numeric_limits<std::int64_t>::max();
    return kiB > most / 1024 ? most : kiB * 1024;
}

std::int64_t BandwidthLimiter::stepFor(std::int64_t limit) {
    const std::int64_t step = limit / kStepsPerSecond;
    return step > kSmallestStep ? step : kSmallestStep;
}

BandwidthLimiter& BandwidthLimiter::getInstance() {
    std::lock_guard<std::mutex> lock(instanceCreation);
    if (!instance) instance = new BandwidthLimiter();
    return *instance;
}

void BandwidthLimiter::shutdownInstance() {
    BandwidthLimiter* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(instanceCreation);
        current = instance;
    }
    if (current) current->shutdown();
}

BandwidthLimiter::BandwidthLimiter(std::shared_ptr<Clock> c)
    : clock(c ? std::move(c) : std::make_shared<SteadyClock>()) {}

BandwidthLimiter::~BandwidthLimiter() { shutdown(); }

void BandwidthLimiter::initBWLimiter(std::uint8_t interval, std::int64_t uploadKiB, std::int64_t downloadKiB) {
    initialized = true;
    intervalSeconds = interval > 0 ? interval : 1;
    using Setting = std::pair<Direction*, std::int64_t>;
    for (const Setting& s : {Setting{&upload, uploadKiB}, Setting{&download, downloadKiB}}) {
        std::lock_guard<std::mutex> lock(s.first->mutex);
        if (s.second < 0) continue;  // unlimited, as after construction
        s.first->limit = bytesPerSecond(s.second);
    }
    trace("Nimbrel::BandwidthLimiter::initBWLimiter: User Set BW for upload = " + std::to_string(uploadKiB) + "KB");
    trace("Nimbrel::BandwidthLimiter::initBWLimiter: User Set BW for download = " + std::to_string(downloadKiB) +
          "KB");
}

void BandwidthLimiter::setLimit(Direction& d, std::int64_t kiB, const char* function) {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.limit = bytesPerSecond(kiB);
    trace(std::string(function) + ": Reset BW for " + d.word + " to  " + std::to_string(kiB) + "KB");
    // Waiters of a direction that is now unlimited would wait for slots nobody needs; waiters
    // under a limit of 0 may now be given a slot.
    d.condition.notify_all();
}

void BandwidthLimiter::setMaxBWLimitForUpload(std::int64_t kiB) {
    setLimit(upload, kiB, "Nimbrel::BandwidthLimiter::setMaxBWLimitForUpload");
}

void BandwidthLimiter::setMaxBWLimitForDownload(std::int64_t kiB) {
    setLimit(download, kiB, "Nimbrel::BandwidthLimiter::setMaxBWLimitForDownload");
}

std::int64_t BandwidthLimiter::getLimit(Direction& d) {
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.limit;
}

std::int64_t BandwidthLimiter::getMaxBWLimitForUpload() { return getLimit(upload); }
std::int64_t BandwidthLimiter::getMaxBWLimitForDownload() { return getLimit(download); }

std::int64_t BandwidthLimiter::reserve(Direction& d, std::int64_t wanted, const char* function) {
    if (wanted <= 0) return 0;
    std::int64_t grant = 0;
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        const auto released = [&] { return d.limit == -1 || stopRequested; };
        if (released()) {
            grant = wanted;
        } else if (d.limit == 0) {
            // Nothing can be paced at 0; the caller asks again after the wait.
            const std::int64_t until = later(clock->now(), intervalSeconds.load() * kNanosPerSecond);
            clock->waitUntil(lock, d.condition, until);
            grant = released() ? wanted : 0;
        } else {
            grant = std::min(wanted, stepFor(d.limit));
            std::int64_t now = clock->now();
            const std::int64_t start = now - d.nextFree > kCatchUpNanos ? now : d.nextFree;
            d.nextFree = later(start, durationOf(grant, d.limit));
            while (now < start && !released()) {
                clock->waitUntil(lock, d.condition, start);
                now = clock->now();
            }
            if (released()) grant = wanted;
        }
    }
    trace(std::string(function) + ": " + std::to_string(grant) + " bytes returned ");
    return grant;
}

std::int64_t BandwidthLimiter::reserveBW_upload(std::int64_t wanted) {
    return reserve(upload, wanted, "Nimbrel::BandwidthLimiter::reserveBW_upload");
}

std::int64_t BandwidthLimiter::reserveBW_download(std::int64_t wanted) {
    return reserve(download, wanted, "Nimbrel::BandwidthLimiter::reserveBW_download");
}

void BandwidthLimiter::restart(Direction& d) {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.nextFree = clock->now();
    d.condition.notify_all();
}

void BandwidthLimiter::resetUploadWindow() { restart(upload); }
void BandwidthLimiter::resetDownloadWindow() { restart(download); }

void BandwidthLimiter::shutdown() {
    stopRequested = true;
    for (Direction* d : {&upload, &download}) {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->condition.notify_all();
    }
}

}  // namespace Nimbrel
