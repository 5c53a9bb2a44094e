#include "connector/BandwidthLimiter.h"

#include <limits>
#include <mutex>
#include <string>

#include <Poco/Event.h>
#include <Poco/Logger.h>

namespace Nimbrel {

namespace {

Poco::Logger& vazu() { return Poco::Logger::get("MwVazu"); }

void trace(const std::string& text) {
    Poco::Logger& log = vazu();
    if (log.trace()) log.trace(text);
}

class SystemIntervalTimer : public BandwidthLimiter::IntervalTimer {
public:
    void sleep(unsigned seconds) override { woken_.tryWait(static_cast<long>(seconds) * 1000); }
    void wake() override { woken_.set(); }

private:
    Poco::Event woken_{Poco::Event::EVENT_AUTORESET};
};

// An interval's budget; a limit near the largest value would overflow it otherwise.
std::int64_t budgetFor(std::int64_t limit, unsigned seconds) {
    const auto most = std::numeric_limits<std::int64_t>::max();
    if (seconds > 0 && limit > most / static_cast<std::int64_t>(seconds)) return most;
    return limit * static_cast<std::int64_t>(seconds);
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

BandwidthLimiter::BandwidthLimiter(std::shared_ptr<IntervalTimer> t)
    : timer(t ? std::move(t) : std::make_shared<SystemIntervalTimer>()), thread("MwVazu") {}

BandwidthLimiter::~BandwidthLimiter() {
    trace("Nimbrel::BandwidthLimiter::~BandwidthLimiterStopping BandwidthLimiter thread");
    shutdown();
}

void BandwidthLimiter::initBWLimiter(std::uint8_t interval, std::int64_t uploadKiB, std::int64_t downloadKiB) {
    initialized = true;
    intervalSeconds = interval > 0 ? interval : 1;
    using Setting = std::pair<Direction*, std::int64_t>;
    for (const Setting& s : {Setting{&upload, uploadKiB}, Setting{&download, downloadKiB}}) {
        Poco::Mutex::ScopedLock lock(s.first->mutex);
        if (s.second < 0) continue;  // unlimited, as after construction
        s.first->limit = bytesPerSecond(s.second);
        s.first->budget = budgetFor(s.first->limit, intervalSeconds.load());
    }
    trace("Nimbrel::BandwidthLimiter::initBWLimiter: User Set BW for upload = " + std::to_string(uploadKiB) + "KB");
    trace("Nimbrel::BandwidthLimiter::initBWLimiter: User Set BW for download = " + std::to_string(downloadKiB) +
          "KB");
    Poco::Mutex::ScopedLock lock(threadMutex);
    if (!threadStarted && !stopRequested) {
        thread.start(*this);
        threadStarted = true;
    }
}

void BandwidthLimiter::setLimit(Direction& d, std::int64_t kiB, const char* function) {
    Poco::Mutex::ScopedLock lock(d.mutex);
    d.limit = bytesPerSecond(kiB);
    trace(std::string(function) + ": Reset BW for " + d.word + " to  " + std::to_string(kiB) + "KB");
    // Waiters of a direction that is now unlimited would wait for a refill that never signals.
    if (d.limit == -1) d.condition.broadcast();
}

void BandwidthLimiter::setMaxBWLimitForUpload(std::int64_t kiB) {
    setLimit(upload, kiB, "Nimbrel::BandwidthLimiter::setMaxBWLimitForUpload");
}

void BandwidthLimiter::setMaxBWLimitForDownload(std::int64_t kiB) {
    setLimit(download, kiB, "Nimbrel::BandwidthLimiter::setMaxBWLimitForDownload");
}

std::int64_t BandwidthLimiter::getLimit(Direction& d) {
    Poco::Mutex::ScopedLock lock(d.mutex);
    return d.limit;
}

std::int64_t BandwidthLimiter::getMaxBWLimitForUpload() { return getLimit(upload); }
std::int64_t BandwidthLimiter::getMaxBWLimitForDownload() { return getLimit(download); }

std::int64_t BandwidthLimiter::reserve(Direction& d, std::int64_t wanted, const char* function) {
    if (wanted <= 0) return 0;
    std::int64_t grant = 0;
    {
        Poco::Mutex::ScopedLock lock(d.mutex);
        if (d.budget <= 0 && d.limit != -1 && !stopRequested) {
            // One wait for the next refill. The time limit only guards against a refill thread
            // that is gone; the refill, a switch to unlimited and shutdown all signal.
            const long timeoutMs = static_cast<long>(intervalSeconds.load()) * 1000 + 1000;
            d.condition.tryWait(d.mutex, timeoutMs);
        }
        if (d.limit == -1 || stopRequested) {
            grant = wanted;
        } else if (wanted < d.budget) {
            d.budget -= wanted;
            grant = wanted;
            trace(std::string(function) + " : signalling other thread(s) that BW is available");
            d.condition.signal();
        } else {
            grant = d.budget > 0 ? d.budget : 0;
            d.budget = 0;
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

void BandwidthLimiter::refill(Direction& d) {
    Poco::Mutex::ScopedLock lock(d.mutex);
    d.budget = 0;
    if (d.limit != -1) {
        d.budget = budgetFor(d.limit, intervalSeconds.load());
        d.condition.signal();
    }
}

void BandwidthLimiter::resetUploadWindow() { refill(upload); }
void BandwidthLimiter::resetDownloadWindow() { refill(download); }

void BandwidthLimiter::run() {
    trace("Nimbrel::BandwidthLimiter::runStarting BandwidthLimiter thread");
    while (!stopRequested) {
        timer->sleep(intervalSeconds.load());
        if (stopRequested) break;
        refill(upload);
        refill(download);
    }
    trace("Nimbrel::BandwidthLimiter::run: BandwidthLimiter worker thread exited");
}

void BandwidthLimiter::shutdown() {
    stopRequested = true;
    timer->wake();
    {
        Poco::Mutex::ScopedLock lock(threadMutex);
        if (threadStarted) {
            thread.join();
            threadStarted = false;
        }
    }
    for (Direction* d : {&upload, &download}) {
        Poco::Mutex::ScopedLock lock(d->mutex);
        d->condition.broadcast();
    }
}

}  // namespace Nimbrel
