// The client's state as the remote-management exchange reports it: a health code and the record
// XML of name/value entries (account, sync, selected folders, totals, disk, limits).
#include <Poco/Environment.h>
#include <Poco/Exception.h>

#include <map>

#include "dunmere/engine/runner/ConfigXml.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/RunnerServices.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

namespace {

// Only -1 reads as no limit; a limit of 0 is printed as "0 KiB/s".
std::string rateText(std::int64_t kiB) {
    return kiB == -1 ? "No limit applied" : std::to_string(kiB) + " KiB/s";
}

// The short sentence appears only when both directions are unlimited. With upload 100 and download
// -1, the text has the upload label with "100 KiB/s" on one line and the download label with "No
// limit applied" on the next.
std::string limitsText(std::int64_t upload, std::int64_t download, const char* uploadLabel,
                       const char* downloadLabel) {
    if (upload == -1 && download == -1) return "No Rate Limits Set";
    return uploadLabel + rateText(upload) + "\n" + downloadLabel + rateText(download) + "\n";
}

// Poco throws when it can't determine the hardware address. The placeholder keeps that from
// aborting the whole status report.
std::string macAddress() {
    try {
        return Poco::Environment::nodeId();
    } catch (const Poco::Exception&) {
        return "00:00:00:00:00:00";
    }
}

}  // namespace

// Health starts at "0", becomes "1" when selective sync has no folders, and "2" when sync is
// disabled or no account is set up. The return value is false only in the last case, and `payload`
// is filled either way, so a caller may send the report without testing the result.
bool KwAppRunner::getStatusReport(std::string& health, std::string& payload) {
    health = "0";
    payload.clear();
    std::map<std::string, std::string> entries;

    const Nimbrel::SAXRecordList records = getConfigRecords();
    // The empty test must come first, because the other two read records[0].
    if (records.empty() || Nimbrel::recordValue(records[0], "url").empty() ||
        Nimbrel::recordValue(records[0], "profile").empty()) {
        health = "2";
        entries["attr:Status"] = encodeXmlText("WARNING: Account not logged in");
        payload = recordsToXml(entries);
        return false;
    }
    const Nimbrel::SAXRecord& account = records[0];
    const bool disabled = Nimbrel::recordValue(account, "disablesync") == "1";
    const bool myFilesOff = Nimbrel::recordValue(account, "disablemyfiles") == "1";
    const bool remoteManagement = Nimbrel::recordValue(account, "allowcentralmgmt") == "1";

    std::string totals = "0 B, 0 files";
    const KwWorkerPtr current = currentWorker();
    // The totals are read from the database only while a worker is running; otherwise the report
    // keeps "0 B, 0 files".
    if (current && current->isRunning() && syncDB) {
        std::int64_t size = 0, files = 0;
        syncDB->getEnabledTotals(size, files);
        totals = Brisel::Util::formatByteSize(size, 2) + ", " + std::to_string(files) + " files";
    }

    std::string warning;
    std::string selected;
    // Disabled sync takes precedence: selective sync is then not looked at, so the list of
    // selected folders stays empty and its warning can't replace this one.
    if (disabled) {
        health = "2";
        warning = "WARNING: Sync is disabled, nothing will be synced";
    } else if (syncDB && syncDB->getConfig("APP", "LIMITSYNC", "0") == "1") {
        KwLimitPathList paths;
        syncDB->getLimitPaths(paths, false);
        if (paths.empty()) {
            health = "1";
            warning = "WARNING: Selective Sync is enabled but no folders have been selected";
        }
        // A separator follows each path, the last one too: folders A and B give "A|B|".
        for (const auto& path : paths) selected += path.first + "|";
    }

    const KwBandwidthSchedule schedule = getBandwidthSchedule();
    const std::string global =
        limitsText(schedule.globalUpload, schedule.globalDownload,
                   "Global Upload Rate Limit        : ", ", Global Download Rate Limit      : ");
    const std::string alternative =
        limitsText(schedule.altUpload, schedule.altDownload,
                   "Alternative Upload Rate Limit   : ", ", Alternative Download Rate Limit : ");
    // One alternative limit is enough to report the window. Weekday 1 from 22:00:00 to 06:00:00
    // gives "Every Monday @ 22:00:00-06:00:00"; weekday -1 gives "Everyday".
    if (schedule.altUpload != -1 || schedule.altDownload != -1)
        entries["Alternative Bandwidth Limits Schedule"] = dayOfWeekText(schedule.altDayOfWeek) + " @ " +
                                                           schedule.altFromTime + "-" + schedule.altToTime +
                                                           "\n";

    std::string freeSpace = "Unknown";
    // A function supplied in the options replaces the built-in disk query. If the one used returns
    // false, the entry is left out of the report.
    const bool haveFreeSpace =
        options.diskFreeSpace ? options.diskFreeSpace(freeSpace) : getDiskFreeSpace("", freeSpace);
    if (haveFreeSpace) entries["Available Disk Space:"] = freeSpace;

    entries["Bandwidth Limits (Alternative)"] = alternative;
    entries["Bandwidth Limits (Global)"] = global;
    entries["Mac Address:"] = macAddress();
    entries["Realtime:"] = totals;
    entries["Remote Management:"] = remoteManagement ? "Enabled" : "Disabled";
    entries["Selected Folders:"] = encodeXmlText(selected);
    entries["Sync:"] = disabled ? "Disabled" : "Enabled";
    entries["attr:Status"] = encodeXmlText(warning);
    entries["attr:accountloggedin"] = "1";
    // Here "Enabled" means that the disabling is switched on, the reverse of the "Sync:" entry,
    // where a set disable flag gives "Disabled".
    entries["attr:disablemyfiles"] = myFilesOff ? "Enabled" : "Disabled";
    payload = recordsToXml(entries);
    return true;
}

}  // namespace Sync
}  // namespace Brisel
