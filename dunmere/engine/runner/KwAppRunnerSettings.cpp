// The settings file: where it is, the general and bandwidth groups the dialogs read and write,
// the default sync schedule and the bandwidth schedule, and the paths of a configuration.
#include <Poco/Logger.h>
#include <Poco/String.h>

#include "connector/MwDefaultCfg.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

namespace {
// Moves the general and bandwidth settings between the settings file, the dialogs and the values
// held in memory, and keeps the sync schedule in the database. Saving reads the whole file,
// replaces the entries of one group and writes everything back, so the other groups survive.
// General settings reach memory only after a successful write, while bandwidth settings take
// effect even if the write fails. The general settings, the bandwidth schedule and the schedule
// state each have a lock of their own.
const char* const kUnreadableSettings = "Unable to read syncclientconfig.xml, creating one";
}

std::string KwAppRunner::getConfigFilePath() const { return findClientConfigFile(programFolder()); }

// For reading only. A failed read gives an empty row, which the caller cannot tell from an empty
// file, so a row from here must not be the base for a save; loadForSave serves that purpose.
VariantRow KwAppRunner::loadConfigFile() const {
    VariantRow row;
    if (!row.readXmlFile(getConfigFilePath())) {
        Poco::Logger::get("Sync").debug(kUnreadableSettings);
        // Drops whatever a failed read may have left in the row.
        row.clear();
    }
    return row;
}

// True means the row may be completed and written back. That holds for a loaded file, for a
// missing one, and for one set aside, whose reason is logged as an error. Only an unreadable file
// gives false.
bool KwAppRunner::loadForSave(VariantRow& row, const std::string& path) {
    std::string why;
    switch (readSettingsForUpdate(path, row, &why)) {
        case SettingsRead::loaded:
            return true;
        case SettingsRead::missing:
            Poco::Logger::get("Sync").debug(kUnreadableSettings);
            return true;
        case SettingsRead::setAside:
            Poco::Logger::get("Sync").debug(kUnreadableSettings);
            Poco::Logger::root().error("Settings file " + why);
            return true;
        case SettingsRead::unreadable:
            break;
    }
    // Writing now would replace every other setting of the file by this group alone.
    Poco::Logger::root().error("Settings file " + why + "; the settings are not saved");
    return false;
}

// Fills in only what is empty in the database, so a stored value wins over the default, even a
// stored "0" for the controls. Without a database nothing is done.
void KwAppRunner::applyDefaultSchedule() {
    Nimbrel::MwDefaultCfg defaults;
    const Nimbrel::SAXRecordList schedule = getScheduleSettings();
    if (schedule.empty() || !syncDB) return;
    std::string activeControls = Nimbrel::recordValue(schedule[0], "timeactivecontrolsset");
    std::string activeSchedule = Nimbrel::recordValue(schedule[0], "activesyncschedule");
    bool changed = false;
    if (activeControls.empty() && !defaults.get("timeactivecontrolsset").empty()) {
        activeControls = defaults.get("timeactivecontrolsset");
        changed = true;
    }
    if (activeSchedule.empty() && !defaults.get("activesync_daysofweek").empty()) {
        // Days X and time Y give "Custom Schedule =X@Y". The days alone decide whether the default
        // is used.
        activeSchedule = "Custom Schedule =" + defaults.get("activesync_daysofweek") + "@" +
                         defaults.get("activesync_timeofday");
        changed = true;
    }
    if (!changed) return;
    // Both values are written even if only one was filled in; the other goes back as it was read.
    syncDB->setConfig("config", "timeactivecontrolsset", activeControls);
    syncDB->setConfig("config", "activesyncschedule", activeSchedule);
}

// Reads the file and hands the result to setBandwidthSchedule, so the limits are in force when
// this returns. Without a readable file this sets -1 for the four limits, which lifts a limit set
// earlier.
void KwAppRunner::loadBandwidthSettings() {
    std::int64_t globalUpload = -1, globalDownload = -1, altUpload = -1, altDownload = -1;
    std::string altFromTime, altToTime;
    int altDayOfWeek = -1;
    readBandwidthSettings(globalUpload, globalDownload, altUpload, altDownload, altFromTime, altToTime,
                          altDayOfWeek);
    setBandwidthSchedule(globalUpload, globalDownload, altUpload, altDownload, altFromTime, altToTime,
                         altDayOfWeek);
}

// Defaults are set before the file is read, so an unreadable file gives a frequency of 120,
// central management off and empty texts. disableNotifications and useWhiteProgressIcon get no
// default here: the caller must initialise them, as they keep their value when the file cannot be
// read.
void KwAppRunner::readGeneralSettings(std::string& proxyHost, std::string& proxyPort, std::string& proxyUser,
                                      std::string& proxyPassword, int& syncFrequency,
                                      bool& disableNotifications, bool& useWhiteProgressIcon,
                                      std::string& language, bool& allowCentralMgmt) {
    proxyHost.clear();
    proxyPort.clear();
    proxyUser.clear();
    proxyPassword.clear();
    language.clear();
    syncFrequency = 120;
    allowCentralMgmt = false;
    VariantRow row;
    if (!row.readXmlFile(getConfigFilePath())) return;
    readText(row, "httpproxyhost", proxyHost, true);
    readText(row, "httpproxyport", proxyPort, true);
    readText(row, "httpproxyuser", proxyUser, true);
    // The stored text is not the password as typed: it is converted with proxyPasswordFromFile,
    // and only if the file had an entry for it.
    if (readText(row, "httpproxypassword", proxyPassword, true))
        proxyPassword = proxyPasswordFromFile(proxyPassword, dataPath);
    readInt(row, "syncfrequency", syncFrequency);
    readBool(row, "disablenotifications", disableNotifications);
    readBool(row, "usewhiteprogressicon", useWhiteProgressIcon);
    readText(row, "language", language, true);
    readBool(row, "allowcentralmgmt", allowCentralMgmt);
}

// False means that neither the file was saved nor the memory changed. The sync frequency, the
// progress icon and the language go to the file only; the other values are also copied into
// settings.
bool KwAppRunner::saveGeneralSettings(std::string proxyHost, std::string proxyPort, std::string proxyUser,
                                      std::string proxyPassword, int syncFrequency, bool disableNotifications,
                                      bool useWhiteProgressIcon, std::string language,
                                      bool allowCentralMgmt) {
    const std::string path = getConfigFilePath();
    VariantRow row;
    if (!loadForSave(row, path)) return false;
    row["httpproxyhost"] = Variant(proxyHost);
    row["httpproxyport"] = Variant(proxyPort);
    row["httpproxyuser"] = Variant(proxyUser);
    row["httpproxypassword"] = Variant(proxyPassword);
    row["syncfrequency"] = Variant(syncFrequency);
    row["disablenotifications"] = Variant(disableNotifications);
    row["usewhiteprogressicon"] = Variant(useWhiteProgressIcon);
    row["language"] = Variant(language);
    row["allowcentralmgmt"] = Variant(allowCentralMgmt);
    if (!writeSettingsFile(path, row, dataPath)) {
        Poco::Logger::root().error("Cannot write the settings file " + path);
        return false;
    }
    // Only what was written is taken in memory: a dialog that reports a failed save must not
    // leave the engine with values the file does not hold.
    std::lock_guard<std::mutex> lock(settingsLock);
    settings.httpProxyHost = proxyHost;
    settings.httpProxyPort = proxyPort;
    settings.httpProxyUser = proxyUser;
    settings.httpProxyPassword = proxyPassword;
    settings.disableNotifications = disableNotifications;
    settings.allowCentralMgmt = allowCentralMgmt;
    return true;
}

// The limits start at -1, which applyBandwidthLimits treats as no limit, so a missing or
// unreadable file means unrestricted transfers and no alternative times.
void KwAppRunner::readBandwidthSettings(std::int64_t& globalUpload, std::int64_t& globalDownload,
                                        std::int64_t& altUpload, std::int64_t& altDownload,
                                        std::string& altFromTime, std::string& altToTime, int& altDayOfWeek) {
    globalUpload = globalDownload = altUpload = altDownload = -1;
    altFromTime.clear();
    altToTime.clear();
    altDayOfWeek = -1;
    VariantRow row;
    if (!row.readXmlFile(getConfigFilePath())) return;
    readInt64(row, "globalbwforupload", globalUpload);
    readInt64(row, "globalbwfordownload", globalDownload);
    readInt64(row, "altbwforupload", altUpload);
    readInt64(row, "altbwfordownload", altDownload);
    readText(row, "altbwfromtime", altFromTime, true);
    readText(row, "altbwtotime", altToTime, true);
    readInt(row, "altbwschedule_dayofweek", altDayOfWeek);
}

// Returns nothing, and a failed save shows only in the log. The new limits are applied all the
// same, and last until the schedule is next set or loaded from the file.
void KwAppRunner::saveBandwidthSettings(std::int64_t globalUpload, std::int64_t globalDownload,
                                        std::int64_t altUpload, std::int64_t altDownload,
                                        std::string altFromTime, std::string altToTime, int altDayOfWeek) {
    const std::string path = getConfigFilePath();
    VariantRow row;
    const bool writable = loadForSave(row, path);
    // std::int64_t is long on some platforms and long long on others; the cast gives Variant the
    // same type on both.
    row["globalbwforupload"] = Variant(static_cast<long long>(globalUpload));
    row["globalbwfordownload"] = Variant(static_cast<long long>(globalDownload));
    row["altbwforupload"] = Variant(static_cast<long long>(altUpload));
    row["altbwfordownload"] = Variant(static_cast<long long>(altDownload));
    row["altbwfromtime"] = Variant(altFromTime);
    row["altbwtotime"] = Variant(altToTime);
    row["altbwschedule_dayofweek"] = Variant(altDayOfWeek);
    if (writable && !writeSettingsFile(path, row, dataPath))
        Poco::Logger::root().error("Cannot write the settings file " + path);
    setBandwidthSchedule(globalUpload, globalDownload, altUpload, altDownload, altFromTime, altToTime,
                         altDayOfWeek);
}

void KwAppRunner::setBandwidthSchedule(std::int64_t globalUpload, std::int64_t globalDownload,
                                       std::int64_t altUpload, std::int64_t altDownload,
                                       const std::string& altFromTime, const std::string& altToTime,
                                       int altDayOfWeek) {
    // The times matter only if an alternative limit is above 0, so empty times without such a
    // limit are not reported. With altUpload 100 and both times unreadable, two errors are logged.
    // The schedule is stored either way.
    if (altUpload > 0 || altDownload > 0) {
        Brisel::Util::TimeOfDay t;
        for (const std::string* time : {&altFromTime, &altToTime})
            if (!Brisel::Util::readTimeOfDay(*time, t))
                Poco::Logger::root().error("Unreadable time of day \"" + *time +
                                           "\": the alternative bandwidth limits are not applied");
    }
    {
        // The block ends the lock before applyBandwidthLimits, which reads the limits through
        // currentLimit and takes bandwidthLock again. The mutex is not recursive, so calling it
        // with the lock held would deadlock.
        std::lock_guard<std::mutex> lock(bandwidthLock);
        bandwidthSchedule = KwBandwidthSchedule(globalUpload, globalDownload, altUpload, altDownload,
                                                altFromTime, altToTime, altDayOfWeek);
    }
    applyBandwidthLimits();
}

// Returns a copy made under the lock, so the caller holds one consistent schedule even if another
// is set meanwhile.
KwBandwidthSchedule KwAppRunner::getBandwidthSchedule() const {
    std::lock_guard<std::mutex> lock(bandwidthLock);
    return bandwidthSchedule;
}

// The list has exactly one record, even without a database, when the two schedule values are
// simply not filled in. Callers may therefore read the first record.
Nimbrel::SAXRecordList KwAppRunner::getScheduleSettings() {
    Nimbrel::SAXRecord record = Nimbrel::makeSAXRecord();
    if (syncDB) {
        (*record)["activesyncschedule"] = syncDB->getConfig("config", "activesyncschedule", "");
        (*record)["timeactivecontrolsset"] = syncDB->getConfig("config", "timeactivecontrolsset", "");
    }
    return {record};
}

// checkSyncSchedule holds the same lock for its whole run, so this call waits while a check is
// under way and does not see the value it sets at its start.
bool KwAppRunner::isScheduleActive() const {
    std::lock_guard<std::mutex> lock(scheduleLock);
    return scheduleActive;
}

// The general variables are expanded first and ${USERID} afterwards, so a ${USERID} that comes out
// of a variable is replaced too, while the user ID itself is not expanded. With user ID u1,
// /data/${USERID}/x becomes /data/u1/x; an empty ID gives /data//x.
std::string KwAppRunner::expandPath(const std::string& path, const std::string& userId) const {
    std::string result = Nimbrel::MwDefaultCfg::expandVariables(path);
    Poco::replaceInPlace(result, std::string("${USERID}"), userId);
    if (result != path) Poco::Logger::root().debug("Expanding Path : " + path + " to " + result);
    return result;
}

}  // namespace Sync
}  // namespace Brisel
