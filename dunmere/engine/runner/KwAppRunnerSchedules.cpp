// The two schedules the runner's thread applies every minute: the bandwidth limits by time of
// day, and the hours in which sync runs at all.
#include <Poco/Logger.h>

#include "connector/BandwidthLimiter.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

Poco::LocalDateTime KwAppRunner::localNow() const {
    return options.localNow ? options.localNow() : Poco::LocalDateTime();
}

std::int64_t KwAppRunner::currentLimit(bool upload) {
    const Poco::LocalDateTime now = localNow();
    std::lock_guard<std::mutex> lock(bandwidthLock);
    const KwBandwidthSchedule& s = bandwidthSchedule;
    return upload ? limitInForce(s.globalUpload, s.altUpload, s, now)
                  : limitInForce(s.globalDownload, s.altDownload, s, now);
}

std::int64_t KwAppRunner::getCurrentUploadLimit() { return currentLimit(true); }

std::int64_t KwAppRunner::getCurrentDownloadLimit() { return currentLimit(false); }

void KwAppRunner::applyBandwidthLimits() {
    // A limit of 0 would leave the limiter no budget at all in that direction and stall every
    // transfer for good: it counts as no limit.
    auto usable = [](std::int64_t kiB) { return kiB <= 0 ? std::int64_t(-1) : kiB; };
    const std::int64_t up = usable(getCurrentUploadLimit());
    const std::int64_t down = usable(getCurrentDownloadLimit());
    Nimbrel::BandwidthLimiter& limiter =
        options.bandwidthLimiter ? *options.bandwidthLimiter : Nimbrel::BandwidthLimiter::getInstance();
    if (limiter.isInitialized()) {
        if (Nimbrel::BandwidthLimiter::bytesPerSecond(up) != limiter.getMaxBWLimitForUpload())
            limiter.setMaxBWLimitForUpload(up);
        if (Nimbrel::BandwidthLimiter::bytesPerSecond(down) != limiter.getMaxBWLimitForDownload())
            limiter.setMaxBWLimitForDownload(down);
        return;
    }
    // Until the first limit, transfers run unlimited and the limiter's thread is not started.
    if (up == -1 && down == -1) return;
    limiter.initBWLimiter(1, up, down);
}

void KwAppRunner::checkSyncSchedule() {
    std::lock_guard<std::mutex> lock(scheduleLock);
    scheduleActive = true;
    if (!syncDB || syncDB->getConfig("config", "timeactivecontrolsset", "0") != "1") return;
    const std::string schedule = syncDB->getConfig("config", "activesyncschedule", "");
    Brisel::Util::CustomSchedule readable;
    if (!Brisel::Util::readCustomSchedule(schedule, readable)) {
        // The schedule dialog shows no such schedule either: as with no schedule at all, none is in
        // force. Said once per text, as this runs every minute.
        if (schedule != refusedSchedule)
            Poco::Logger::root().error("Unreadable active sync schedule, not applied: " + schedule);
        refusedSchedule = schedule;
        return;
    }
    refusedSchedule.clear();
    scheduleActive = Brisel::Util::isInCustomSchedule(readable, localNow());
    const std::string wanted = scheduleActive ? "0" : "1";
    // The switch happens with the lock held, so that isScheduleActive answers after it is done.
    if (syncDB->getConfig("config", "disablesync", "0") != wanted) setDisableSync(wanted);
}

void KwAppRunner::setSchedule(const Nimbrel::SAXRecordList& records) {
    EngineControl control(*this, "setSchedule");
    if (!control) return;
    stopSyncLocked(true);
    if (!syncDB) return;
    const Nimbrel::SAXRecord first = records.empty() ? Nimbrel::SAXRecord() : records[0];
    syncDB->setConfig("config", "timeactivecontrolsset",
                      Nimbrel::recordValue(first, "timeactivecontrolsset"));
    syncDB->setConfig("config", "activesyncschedule", Nimbrel::recordValue(first, "activesyncschedule"));
    startSyncLocked(true);
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
}

}  // namespace Sync
}  // namespace Brisel
