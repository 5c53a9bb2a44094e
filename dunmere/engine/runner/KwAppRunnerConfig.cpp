// Applying a configuration (pushed by the server or imported by the user) and exporting the
// selected folders as one.
//
// A configuration is checked whole before anything of it is applied: a bad folder count, a
// missing or malformed folder entry, a folder that may not be synced or a bandwidth value that
// is not a whole number leaves everything as it was. A configuration that gives alternative
// limits without their times is not bad: its limits are left out and the rest applies.
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include <cctype>
#include <climits>
#include <functional>
#include <limits>
#include <set>

#include "dunmere/engine/runner/ConfigXml.h"
#include "dunmere/engine/runner/ConfiguredFolder.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "platform/AtomicFile.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

namespace {

// Turns a configuration record into changes of the selected folders, settings file, sync schedule
// and bandwidth limits, and writes the selected folders out in the same format. applyConfigXml
// parses a text and hands its records to applyConfig, which first checks folders and rates, then
// applies the parts in a fixed order: folders, general settings, schedule, bandwidth. Each part is
// compared with what is stored, so a configuration that matches changes nothing. Folders, settings
// and schedule only set a shared `restart` flag, and the worker is restarted once at the end. The
// folder rows are replaced while the engine is stopped under the engine-control lock.
const char* const kNotice = N_(
    "New configuration has been applied remotely, a restart of the app is recommended to apply all changes!");
const char* const kNotApplied = " #### ==== Configuration not applied, nothing was changed";

// Leading blanks, an optional sign, then the digits up to the first other character; 0 without
// digits.
long long leadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Stops before the next digit could overflow: the largest value let through is
        // 922337203685477579, and ten times that plus 9 still fits. Later digits are dropped, not
        // rounded, but what remains is far above INT_MAX, so leadingInt still ends at its limit.
        if (value > (LLONG_MAX - 9) / 10) break;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Clamps instead of wrapping: "12abc" gives 12, "abc" gives 0 and "99999999999" gives 2147483647.
int leadingInt(const std::string& text) {
    const long long value = leadingNumber(text);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// An optional sign and digits only, within the signed 64-bit range.
bool wholeNumber(const std::string& text, std::int64_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests whether magnitude * 10 + digit would pass the limit without computing it. For a
        // positive number at magnitude 922337203685477580, digit 7 is accepted because (limit - 7)
        // / 10 is that same number; digit 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, because the magnitude of the smallest 64-bit
    // value has no positive signed counterpart to negate.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// Keeps empty fields, so n separators always give n + 1 fields: "a||b" gives three, the middle one
// empty, and an empty text gives one. The five-field check in readConfiguredFolders relies on
// this.
std::vector<std::string> splitFields(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t cut = text.find(separator, start);
        out.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return out;
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Compares whole entries with KwLimitPath's own ==, not just the server path. An entry that
// differs by it is therefore logged by applyConfig both as removed, in its old form, and as set,
// in its new one.
bool containsEntry(const KwLimitPathList& list, const KwLimitPath& entry) {
    for (const auto& item : list)
        if (item.second == entry) return true;
    return false;
}

std::string describe(const KwLimitPath& entry) {
    return entry.path + " -> " + entry.localPath + " (permissions " + std::to_string(entry.syncPermissions) +
           ", type " + std::to_string(entry.syncType) + (entry.syncDisabled ? ", disabled)" : ")");
}

}  // namespace

// Appends to `out` as it goes, so after false the list may hold the entries before the bad one;
// applyConfig then gives up without using it. A count of 0 is valid and asks for no folders at
// all.
bool KwAppRunner::readConfiguredFolders(const Nimbrel::SAXRecord& record, const std::string& userId,
                                        KwLimitPathList& out) {
    Poco::Logger& log = Poco::Logger::root();
    const std::string countText = Nimbrel::recordValue(record, "limit_folder_count");
    int count = 0;
    if (!Poco::NumberParser::tryParse(countText, count, ',') || count < 0) {
        log.error(" #### ==== Invalid limit_folder_count value:  Selective Sync" + countText);
        return false;
    }
    std::set<std::string> serverPaths;
    // Keys count from 1, as exportConfig writes them; an entry numbered above the count is not
    // looked at.
    for (int k = 1; k <= count; ++k) {
        const std::string key = "limit_folder_" + std::to_string(k);
        if (!Nimbrel::hasField(record, key)) {
            log.error("#### ====  ERROR: Missing Limit Folder Entry : " + key);
            return false;
        }
        const std::string value = Nimbrel::recordValue(record, key);
        // Split before expandPath runs, so a "|" in an expanded user name or home folder cannot
        // change the number of fields.
        const std::vector<std::string> fields = splitFields(value, '|');
        if (fields.size() != 5) {
            log.error("#### ====  ERROR: BAD Number of Params with Limited Folder Entry: " + value);
            return false;
        }
        KwLimitPath entry;
        // Normalised before it goes into `serverPaths`, so that the duplicate test below compares
        // the form that is stored.
        entry.path = normalServerFolderPath(expandPath(fields[0], userId));
        entry.localPath = expandPath(fields[1], userId);
        entry.syncPermissions = leadingInt(fields[2]);
        entry.syncType = leadingInt(fields[3]);
        entry.syncDisabled = fields[4] == "1";
        std::string why;
        if (!isAcceptableSyncFolder(entry.localPath, dataPath, programFolder(), why)) {
            log.error("#### ====  ERROR: Limited Folder Entry " + key +
                      " names a local folder that cannot be synced (" + why + "): " + entry.localPath);
            return false;
        }
        // One row per server folder: a second entry for the same one could not be stored.
        if (!serverPaths.insert(entry.path).second) {
            log.error("#### ====  ERROR: Limited Folder Entry " + key + " repeats the server folder " +
                      entry.path);
            return false;
        }
        out.emplace_back(entry.path, entry);
    }
    return true;
}

bool KwAppRunner::applyConfig(const Nimbrel::SAXRecordList& records) {
    Poco::Logger& log = Poco::Logger::root();
    log.trace(" ==== APPLY CONFIG STARTING ==== ");

    std::string userId;
    const Nimbrel::SAXRecordList own = getConfigRecords();
    if (!own.empty() && !Nimbrel::recordValue(own[0], "url").empty() &&
        !Nimbrel::recordValue(own[0], "profile").empty())
        userId = getProfile();

    if (records.empty() || !records[0]) {
        log.error(" #### ==== Empty Configuration provided");
        return false;
    }
    const Nimbrel::SAXRecord& record = records[0];
    auto has = [&](const char* key) { return Nimbrel::hasField(record, key); };
    auto value = [&](const char* key) { return Nimbrel::recordValue(record, key); };

    // ---- Every value is checked before anything is applied ------------------------------------
    bool userConfig = allowUserConfigForSync;
    // The record's own value already decides about the folders in the same record. The member
    // follows only once the folder step is through, so a refused configuration does not alter it.
    if (has("allowuserconfigforsync")) userConfig = value("allowuserconfigforsync") == "1";
    // When users may choose folders themselves, the record's folder entries are neither checked
    // nor applied.
    const bool foldersGiven = !userConfig && has("limit_folder_count");
    KwLimitPathList newPaths;
    if (foldersGiven && !readConfiguredFolders(record, userId, newPaths)) {
        log.error(kNotApplied);
        return false;
    }
    static const char* const rateKeys[] = {"globalbwforupload", "globalbwfordownload", "altbwforupload",
                                           "altbwfordownload"};
    // -1 stands for no limit and stays for each rate the record does not name.
    std::int64_t rates[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 4; ++i) {
        // A rate is KiB per second; a larger one than this has no value in bytes per second.
        const std::int64_t largestRate = std::numeric_limits<std::int64_t>::max() / 1024;
        // The largest accepted rate is 9007199254740991: times 1024 it still fits in 64 bits, and
        // one more would not. The lower end is not restricted here, as -1 is a valid way to ask
        // for no limit.
        if (has(rateKeys[i]) && (!wholeNumber(value(rateKeys[i]), rates[i]) || rates[i] > largestRate)) {
            log.error(std::string(" #### ==== Invalid bandwidth value for ") + rateKeys[i] + ": " +
                      value(rateKeys[i]));
            log.error(kNotApplied);
            return false;
        }
    }

    bool restart = false;

    // ---- Selective-sync folders -------------------------------------------------------------
    if (foldersGiven && syncDB) {
        KwLimitPathList stored;
        syncDB->getLimitPaths(stored, true);
        // The server paths in newPaths are distinct, so when both lists have the same size and
        // every new entry is found among the stored ones, they hold the same set. Order does not
        // matter: A, B against B, A replaces nothing.
        bool replace = stored.size() != newPaths.size();
        if (!replace) {
            for (const auto& entry : newPaths) {
                if (containsEntry(stored, entry.second)) continue;
                log.trace(" #### ==== Limited Folder Not Found in existing config: " + entry.first);
                replace = true;
                break;
            }
        }
        if (replace) {
            // The worker stops before the rows change: a pass under way would save the records
            // of a folder whose records are dropped here.
            EngineControl control(*this, "applyConfig");
            // Nothing of the configuration has been applied at this point, so giving up here still
            // leaves everything as it was. A step that changes something must not be moved ahead
            // of this one.
            if (!control) {
                log.error(kNotApplied);
                return false;
            }
            stopSyncLocked(false);
            log.trace(" #### ==== Applying New Limited Paths to Selective Sync");
            for (const auto& entry : stored)
                if (!containsEntry(newPaths, entry.second))
                    log.information("Selective sync folder removed by configuration: " +
                                    describe(entry.second));
            for (const auto& entry : newPaths)
                if (!containsEntry(stored, entry.second))
                    log.information("Selective sync folder set by configuration: " + describe(entry.second));
            std::vector<std::string> reset;
            if (syncDB->storeLimitPaths(newPaths, true, &reset)) {
                for (const auto& folder : reset)
                    log.information("Selective sync folder " + folder +
                                    " syncs with a new local folder: its stored records were dropped and "
                                    "its next sync is a first sync");
            } else {
                log.error(" #### ==== The selective sync folders of the configuration were not stored");
            }
            // Set even when storing failed, because the worker has been stopped above and must be
            // started again either way.
            restart = true;
        }
    }
    if (has("allowuserconfigforsync")) allowUserConfigForSync = userConfig;

    // ---- General settings (settings file and the runner's copies) -----------------------------
    {
        // All changes are worked out against this one copy and collected in three lists: values
        // for the file, updates for memory and log lines. None takes effect until the file has
        // been written.
        const Settings current = settingsCopy();
        std::vector<std::pair<std::string, Variant>> fileValues;
        std::vector<std::function<void(Settings&)>> updates;
        std::vector<std::string> changeLines;
        auto change = [&](const std::string& fileKey, const Variant& stored,
                          std::function<void(Settings&)> update, const std::string& line) {
            fileValues.emplace_back(fileKey, stored);
            updates.push_back(std::move(update));
            changeLines.push_back(line);
        };
        // Only "1" means on; any other text, "true" included, means off. The update captures by
        // value because it runs later, when the locals of this call are gone.
        auto flag = [&](const char* key, bool Settings::*field, bool logRecordText) {
            if (!has(key)) return;
            const std::string text = value(key);
            const bool wanted = text == "1";
            if (wanted == current.*field) return;
            change(
                key, Variant(wanted), [=](Settings& s) { s.*field = wanted; },
                std::string(" SETTING CHANGE: ") + key + " " + (logRecordText ? text : (wanted ? "1" : "0")));
        };
        auto text = [&](const char* key, std::string Settings::*field) {
            if (!has(key)) return;
            const std::string wanted = value(key);
            if (wanted == current.*field) return;
            change(
                key, Variant(wanted), [=](Settings& s) { s.*field = wanted; },
                std::string(" SETTING CHANGE: ") + key + " " + wanted);
        };

        flag("disablenotifications", &Settings::disableNotifications, true);
        if (has("syncfrequency") && value("syncfrequency") != current.syncFrequency) {
            const std::string wanted = value("syncfrequency");
            change(
                "syncfrequency", Variant(leadingInt(wanted)), [=](Settings& s) { s.syncFrequency = wanted; },
                " SETTING CHANGE: syncfrequency " + wanted);
        }
        text("checkmodtime", &Settings::checkModTime);
        text("checkcrc", &Settings::checkCrc);
        flag("removeunshared", &Settings::removeUnshared, true);
        // Compared as numbers, so "05" against a stored "5" is no change; syncfrequency above is
        // compared as text. In both cases the file gets the number and memory keeps the text.
        if (has("maxthreads") && leadingInt(value("maxthreads")) != leadingInt(current.maxThreads)) {
            const std::string wanted = value("maxthreads");
            const int number = leadingInt(wanted);
            change(
                "maxthreads", Variant(number), [=](Settings& s) { s.maxThreads = wanted; },
                " SETTING CHANGE: maxthreads " + std::to_string(number));
        }
        text("deleteapprovalpct", &Settings::deleteApprovalPct);
        flag("skipdeleteapproval", &Settings::skipDeleteApproval, false);
        if (has("currentlanguage") && asciiLower(value("currentlanguage")) != current.language) {
            const std::string wanted = asciiLower(value("currentlanguage"));
            change(
                "language", Variant(wanted), [=](Settings& s) { s.language = wanted; },
                " SETTING CHANGE: language " + wanted);
        }
        flag("movetorecyclebin", &Settings::moveToRecycleBin, false);
        flag("allowuncpaths", &Settings::allowUncPaths, false);

        if (!fileValues.empty()) {
            const std::string path = getConfigFilePath();
            VariantRow row;
            bool written = false;
            // Starts from the file's present content and replaces only the changed keys, so the
            // other settings survive. A file that is there but cannot be read is not written over.
            if (loadForSave(row, path)) {
                for (const auto& entry : fileValues) row[entry.first] = entry.second;
                written = writeSettingsFile(path, row, dataPath);
                if (!written) log.error("Cannot write the settings file " + path);
            }
            if (written) {
                {
                    // Taken only after the file is written, so memory does not get ahead of the
                    // file and other threads do not wait for disk access.
                    std::lock_guard<std::mutex> lock(settingsLock);
                    for (const auto& update : updates) update(settings);
                }
                for (const auto& line : changeLines) log.trace(line);
                restart = true;
            } else {
                log.error(" #### ==== The general settings of the configuration were not stored");
            }
        }
    }

    // ---- Sync schedule ----------------------------------------------------------------------
    auto storedConfig = [&](const char* name) {
        return syncDB ? syncDB->getConfig("config", name, "") : std::string();
    };
    if (has("timeactivecontrolsset")) {
        const std::string wanted = value("timeactivecontrolsset");
        if (wanted != storedConfig("timeactivecontrolsset")) {
            if (syncDB) {
                syncDB->setConfig("config", "timeactivecontrolsset", wanted);
                restart = true;
            }
            log.trace(" SETTING CHANGE: timeactivecontrolsset " + wanted);
        }
    }
    if (has("activesync_daysofweek")) {
        // The stored form joins both fields: days D and time T give "Custom Schedule =D@T", and
        // without a time of day the text ends in "@".
        const std::string wanted =
            "Custom Schedule =" + value("activesync_daysofweek") + "@" +
            (has("activesync_timeofday") ? value("activesync_timeofday") : std::string());
        Brisel::Util::CustomSchedule readable;
        if (!Brisel::Util::readCustomSchedule(wanted, readable)) {
            // Stored, it would be applied by no one and shown by the schedule dialog as something else.
            log.error(" #### ==== Unreadable active sync schedule ignored: " + wanted);
        } else if (wanted != storedConfig("activesyncschedule")) {
            if (syncDB) {
                syncDB->setConfig("config", "activesyncschedule", wanted);
                restart = true;
            }
            log.trace(" SETTING CHANGE: activesyncschedule " + wanted);
        }
    }

    // ---- Bandwidth ------------------------------------------------------------------------------
    {
        const KwBandwidthSchedule current = getBandwidthSchedule();
        KwBandwidthSchedule wanted;  // every limit absent from the record counts as none
        bool changed = false;
        bool alternativeGiven = false;
        // A key that is present marks bandwidth as centrally managed even if its value is already
        // in force; only a differing value leads to a save.
        auto note = [&](const char* key, bool differs) {
            bandwidthCentrallyManaged = true;
            if (!differs) return;
            changed = true;
            log.trace(std::string(" SETTING CHANGE: ") + key + " " + value(key));
        };
        if (has(rateKeys[0])) {
            wanted.globalUpload = rates[0];
            note(rateKeys[0], wanted.globalUpload != current.globalUpload);
        }
        if (has(rateKeys[1])) {
            wanted.globalDownload = rates[1];
            note(rateKeys[1], wanted.globalDownload != current.globalDownload);
        }
        if (has(rateKeys[2])) {
            wanted.altUpload = rates[2];
            alternativeGiven = true;
            note(rateKeys[2], wanted.altUpload != current.altUpload);
        }
        if (has(rateKeys[3])) {
            wanted.altDownload = rates[3];
            alternativeGiven = true;
            note(rateKeys[3], wanted.altDownload != current.altDownload);
        }
        // A time nobody can read counts as not given (which refuses the alternative limits below).
        auto readableTime = [&](const char* key) {
            Brisel::Util::TimeOfDay t;
            if (!has(key)) return false;
            if (Brisel::Util::readTimeOfDay(value(key), t)) return true;
            log.error(std::string(" #### ==== Unreadable time of day ignored: ") + key + " " + value(key));
            return false;
        };
        if (readableTime("altbwfromtime")) {
            wanted.altFromTime = value("altbwfromtime");
            note("altbwfromtime", wanted.altFromTime != current.altFromTime);
        }
        if (readableTime("altbwtotime")) {
            wanted.altToTime = value("altbwtotime");
            note("altbwtotime", wanted.altToTime != current.altToTime);
        }
        if (has("altbwschedule_dayofweek")) {
            wanted.altDayOfWeek = leadingInt(value("altbwschedule_dayofweek"));
            note("altbwschedule_dayofweek", wanted.altDayOfWeek != current.altDayOfWeek);
        }
        // Alternative limits need both times. When one is missing, no bandwidth value of the
        // record is saved, including global limits given beside them, and the centrally managed
        // mark set by note is taken back.
        if (alternativeGiven && (wanted.altFromTime.empty() || wanted.altToTime.empty())) {
            bandwidthCentrallyManaged = false;
            log.error(
                "Brisel::Sync::KwAppRunner::applyConfigError : Missing RMC params for Alternative Bandwidth "
                "settings");
        } else if (changed) {
            // Saves the full set, not just the differences: with 100 up and 200 down in force, a
            // record naming only an upload of 50 leaves no download limit. No restart is
            // requested, since the thread "Sync" looks after bandwidth limits on its own cycle.
            saveBandwidthSettings(wanted.globalUpload, wanted.globalDownload, wanted.altUpload,
                                  wanted.altDownload, wanted.altFromTime, wanted.altToTime,
                                  wanted.altDayOfWeek);
            postGuiEvent(GUI_REFRESH_STATUS, "", 0);
            postGuiEvent(GUI_NOTIFY, kNotice, NOTIFY_ERROR);
        }
    }

    // ---- Restart of the worker ----------------------------------------------------------------
    if (restart) {
        {
            // The inner block releases the engine lock before the windows are told. Stopping first
            // is needed even after the folder step, because the lock was free in between and
            // another thread may have started a worker. `false` leaves remote management running.
            // If the lock is not obtained, the stored values stay and count at the next start.
            EngineControl control(*this, "applyConfig");
            if (control) {
                stopSyncLocked(false);
                startSyncLocked(false);
            }
        }
        postGuiEvent(GUI_ACCOUNT_CHANGED, "", 0);
        postGuiEvent(GUI_REFRESH_STATUS, "", 0);
        postGuiEvent(GUI_NOTIFY, kNotice, NOTIFY_ERROR);
    }

    log.trace(" ==== APPLY CONFIG COMPLETE ==== ");
    return true;
}

// The "dunmere" element named here is the one exportConfig writes, so an exported file can be read
// back. Records are logged before they are applied, so a refused configuration appears in the log
// too.
bool KwAppRunner::applyConfigXml(const std::string& text) {
    const Nimbrel::SAXRecordList records = parseConfigXml(text, "dunmere");
    logConfigRecords(records);
    return applyConfig(records);
}

bool KwAppRunner::exportConfig(const std::string& path) {
    std::string text = "<xml>\r\n\n<dunmere>\r\n\n";
    // Without LIMITSYNC no folder count is written, and importing such a file leaves the other
    // client's folders alone. With LIMITSYNC on and no folders stored, a count of 0 is written,
    // which on import asks for an empty selection.
    if (syncDB && syncDB->getConfig("APP", "LIMITSYNC", "0") == "1") {
        KwLimitPathList paths;
        syncDB->getLimitPaths(paths, false);
        text += "<limit_folder_count>" + std::to_string(paths.size()) + "</limit_folder_count>\r\n";
        int i = 0;
        for (const auto& entry : paths) {
            const std::string tag = "limit_folder_" + std::to_string(++i);
            const KwLimitPath& p = entry.second;
            // Fields are in the order readConfiguredFolders expects: server path, local path,
            // permissions, type, disabled. The first entry becomes limit_folder_1 with a value
            // such as "/docs|/data/docs|3|0|0". Paths are encoded one by one, leaving the
            // separators as they are.
            text += "<" + tag + ">" + encodeXmlText(entry.first) + "|" + encodeXmlText(p.localPath) + "|" +
                    std::to_string(p.syncPermissions) + "|" + std::to_string(p.syncType) + "|" +
                    (p.syncDisabled ? "1" : "0") + "</" + tag + ">\r\n";
        }
    }
    text += "</dunmere>\r\n\n</xml>\r\n\n";
    // Written aside and renamed into place: a failed export never leaves a damaged file.
    if (Platform::writeFileAtomically(path, text, 0600)) return true;
    Poco::Logger::get("Sync").information("Failed to create exported config xml at " + path + " exiting");
    return false;
}

}  // namespace Sync
}  // namespace Brisel
