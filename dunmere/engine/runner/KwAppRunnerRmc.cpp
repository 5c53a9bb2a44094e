// Remote management on the runner's side: the one-shot exchange made when sync starts, and what
// each command an administrator queued does (notice, login block, block and wipe, log upload,
// pushed configuration).
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/runner/ConfigXml.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// Signs in with the stored account, reports the client's status, fetches the queued commands and
// runs them in order. A login block stops the worker and resets the configuration; a block with
// wipe also deletes the known folders below the sync folder and resets the sync data. Notices, log
// uploads and pushed configurations let the batch go on, while either block ends it. The order of
// stop, wipe and reset matters, because the wipe and the resets refuse while a worker is held and
// the wipe reads a folder name from the database the reset clears.
const char* const kClassName = "Brisel::Sync::KwAppRunner::";
const char* const kConfigSection = "dunmere";
// 20 * 1024 * 1024.
const std::int64_t kLogUploadPieceSize = 20971520;

// Looks at the item itself, not at what a link points to, so the wipe sees a dangling link as
// something still to be removed.
bool itemExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The bytes of a name that may stand in a file name as they are.
std::string fileNameSafe(const std::string& text) {
    // Separators, spaces and non-ASCII bytes are dropped, not replaced: "a/b c@d" becomes "abc@d".
    // Different names can give the same result, and a name with no permitted byte gives an empty
    // one.
    std::string out;
    for (char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '@' || c == '-';
        if (keep) out += c;
    }
    return out;
}

// Only the first record counts. It needs a url, a profile, and either a password or a device
// authorization code.
bool hasAccount(const Nimbrel::SAXRecordList& records) {
    if (records.empty()) return false;
    const Nimbrel::SAXRecord& r = records[0];
    return !Nimbrel::recordValue(r, "url").empty() && !Nimbrel::recordValue(r, "profile").empty() &&
           (!Nimbrel::recordValue(r, "password").empty() || !Nimbrel::recordValue(r, "devauthcode").empty());
}

}  // namespace

// True only if a configuration command was queued, central management is allowed in the settings
// file, and the payload has entries for this client's section. A notice alone gives false, and so
// does a failed sign-in, a failed fetch or an exception, so false does not tell whether commands
// were run.
bool KwAppRunner::checkRemoteConfig() {
    try {
        const Nimbrel::SAXRecordList records = getConfigRecords();
        // Without an account there is nobody to sign in as: no exchange, no policy.
        if (!hasAccount(records)) return false;
        std::unique_ptr<Nimbrel::MwConnector> connector(new Nimbrel::MwConnector(records, false, "Ostrel"));
        if (!connector->Authenticate(true)) return false;

        std::string health, payload;
        getStatusReport(health, payload);
        // The status is handed to the connector before the commands are fetched.
        connector->setRmcStatus(health, payload);
        Nimbrel::SAXRecordList commands;
        if (!connector->fetchRmcCommands(commands)) {
            connector->takeLastError();
            return false;
        }

        // Read before the commands run, so a pushed configuration that changes this setting does
        // not alter the answer for its own batch. It stays false if the file cannot be read.
        bool allow = false;
        Brisel::Data::VariantRow row;
        if (row.readXmlFile(getConfigFilePath())) readBool(row, "allowcentralmgmt", allow);

        if (commands.empty()) return false;
        std::string reason;
        processRmcCommands(commands, reason);
        for (const auto& command : commands) {
            if (Nimbrel::recordValue(command, "remote_command_id") != "10013" || !allow) continue;
            if (!parseConfigXml(Nimbrel::recordValue(command, "payload"), kConfigSection).empty())
                return true;
        }
        return false;
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error(std::string(kClassName) +
                                   "checkRemoteConfig Poco Exception caught : " + e.displayText());
    } catch (const std::exception& e) {
        Poco::Logger::root().error(std::string(kClassName) +
                                   "checkRemoteConfig Exception caught : " + e.what());
    }
    return false;
}

// Returns false, with the reason filled in, only for a block. For the queue 10000, 10002, 10012
// the notice is posted and the login blocked, but the log upload is not reached. Ignored and
// unknown commands are logged and do not change the result.
bool KwAppRunner::processRmcCommands(const Nimbrel::SAXRecordList& commands, std::string& reason) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    // Cleared once per batch before a command runs, so the value of an earlier batch does not
    // carry over.
    bandwidthCentrallyManaged = false;
    for (const auto& command : commands) {
        const std::string id = Nimbrel::recordValue(command, "remote_command_id");
        if (id == "10001") {
            processLoginBlockAndWipe();
            reason = "Admin has blocked and issued remote wipe of this client. Login disallowed";
            postGuiEvent(GUI_LOGIN_FAILED, "", 0);
            return false;
        }
        if (id == "10002") {
            processLoginBlock();
            reason = "Admin has blocked this client from logging in. Login disallowed";
            postGuiEvent(GUI_LOGIN_FAILED, "", 0);
            return false;
        }
        if (id == "10000") {
            postGuiEvent(GUI_NOTIFY, Nimbrel::recordValue(command, "message"), NOTIFY_ERROR);
        } else if (id == "10012") {
            sendLogsToServer(Nimbrel::recordValue(command, "payload"));
        } else if (id == "10013") {
            const std::string payload = Nimbrel::recordValue(command, "payload");
            // isSyncClientConfig logs the refusal itself. The rest of the batch still runs.
            if (!isSyncClientConfig(payload)) continue;
            bool allow = false;
            {
                // The flag is copied and the lock released before the configuration is applied.
                // saveGeneralSettings takes this same non-recursive mutex, so code that saves
                // settings must not be reached with it held.
                std::lock_guard<std::mutex> lock(settingsLock);
                allow = settings.allowCentralMgmt;
            }
            if (allow) {
                log.trace("Apply RMC Config: " + Nimbrel::redactXmlText(payload));
                applyConfigXml(payload);
            } else {
                log.trace("Ignoring RMC APPLY CONFIG because Central Management is disabled: 0");
                postGuiEvent(GUI_NOTIFY,
                             N_("Failed setting remote policy because central management is disabled"),
                             NOTIFY_ERROR);
            }
        } else if (id == "10008") {
            log.trace("Ignoring RMC Command Received.." + id);
        } else {
            log.error("Unknown RMC Command Received.." + id);
        }
    }
    return true;
}

// Success is judged by the stored url being empty afterwards, not by what resetConfigData returns,
// since the aim is that no account is left. Without a database there is no stored account, which
// counts as done. If control is not obtained, reset stays false and the error is logged. The user
// is told of the block in either case.
void KwAppRunner::processLoginBlock() {
    Poco::Logger::get("Sync").debug("++++++++++++ Process LOGIN BLOCK");
    bool reset = false;
    {
        EngineControl control(*this, "processLoginBlock");
        if (control) {
            // Any worker goes, started or not: a worker that is held keeps the reset from running.
            stopWorkerLocked();
            // resetConfigData takes an EngineControl of its own while this one is held, so the
            // control has to allow nesting.
            resetConfigData();
            reset = !syncDB || syncDB->getConfig("config", "url", "").empty();
        }
    }
    if (!reset)
        Poco::Logger::root().error(std::string(kClassName) +
                                   "processLoginBlock : the stored account could not be removed");
    postGuiEvent(GUI_NOTIFY, N_("Admin has blocked this client. Login disallowed"), NOTIFY_ERROR);
}

// If control is not obtained, neither the wipe nor the reset runs, and both are reported as not
// done. An incomplete wipe does not hold back the reset: the account is removed even if some
// folders remain.
void KwAppRunner::processLoginBlockAndWipe() {
    Poco::Logger::get("Sync").debug("++++++++++++ Process LOGIN BLOCK and WIPE");
    bool wiped = false;
    bool reset = false;
    {
        EngineControl control(*this, "processLoginBlockAndWipe");
        if (control) {
            // The order is fixed. The wipe and the reset both refuse while a worker is held, and
            // the wipe must come before the reset because it reads the stored team folder name
            // from the database that the reset clears.
            stopWorkerLocked();
            wiped = remoteWipeLocked();
            resetSyncData();
            reset = !syncDB || syncDB->getConfig("config", "url", "").empty();
        }
    }
    Poco::Logger& log = Poco::Logger::root();
    if (!reset)
        log.error(std::string(kClassName) +
                  "processLoginBlockAndWipe : the stored account could not be removed");
    if (!wiped) {
        log.error(std::string(kClassName) + "processLoginBlockAndWipe : the remote wipe was not completed");
        postGuiEvent(GUI_NOTIFY, N_("The remote wipe of this client's sync folders was not completed"),
                     NOTIFY_ERROR);
    }
    postGuiEvent(GUI_NOTIFY, N_("Admin has blocked and issued remote wipe of this client. Login disallowed"),
                 NOTIFY_ERROR);
}

// Takes control and leaves the work to remoteWipeLocked. It does not stop the worker, so with one
// held the wipe is refused and logged.
void KwAppRunner::remoteWipe() {
    EngineControl control(*this, "remoteWipe");
    if (!control) return;
    remoteWipeLocked();
}

// The caller must hold an EngineControl and have stopped the worker. True means that none of the
// three folders is known to remain, which includes folders that were never there. The sync folder
// itself and other items in it are not touched.
bool KwAppRunner::remoteWipeLocked() {
    Poco::Logger& log = Poco::Logger::root();
    if (currentWorker()) {
        log.error(std::string(kClassName) + "remoteWipe : refused, the sync worker is still held");
        return false;
    }
    log.debug("############# Begin Remote Wipe Operation Requested by Remote Admin");
    const std::string root = getSyncPath();
    if (root.empty()) {
        // Joined to an empty sync path the folder names would name folders at the file-system
        // root: nothing is deleted.
        log.error(std::string(kClassName) + "remoteWipe : skipped, no sync folder is set");
        postGuiEvent(GUI_NOTIFY, N_("Remote wipe skipped: no sync folder is set on this client"),
                     NOTIFY_ERROR);
        return false;
    }
    // realpath needs a buffer of at least PATH_MAX bytes. Its failure is taken to mean that there
    // is no sync folder, and the wipe then counts as complete.
    char resolvedBuffer[PATH_MAX];
    if (!::realpath(root.c_str(), resolvedBuffer)) {
        log.debug(std::string(kClassName) + "remoteWipe : the sync folder " + root + " does not exist");
        return true;
    }
    const std::string resolvedRoot = resolvedBuffer;

    bool complete = true;
    // With a sync path /data/sync that resolves to /mnt/d/sync, the first target is /mnt/d/sync/My
    // Files, then Shared with Me, then the stored team folder name or Team Folders. An exception
    // in one step marks the wipe incomplete, and the next step still runs.
    for (int step = 0; step < 3; ++step) {
        std::string name = step == 0 ? "My Files" : step == 1 ? "Shared with Me" : "";
        if (step == 2) {
            // Read when the step begins; a stored empty name is no name.
            name = syncDB ? syncDB->getConfig("config", "teamfoldername", "") : std::string();
            if (name.empty()) name = "Team Folders";
        }
        const std::string path = Brisel::Util::withTrailingSeparator(root) + name;
        log.debug("############# Begin Remote Wipe Operation Requested by Remote Admin: " + path);
        try {
            // The team-folder name comes from the server: only one plain folder name directly
            // below the sync folder is ever removed.
            if (!Brisel::Util::isSafePathComponent(name)) {
                log.error(std::string(kClassName) + "remoteWipe : skipped " + path +
                          ", the folder name is not a single folder name");
                complete = false;
                continue;
            }
            // The parent is the sync folder with its links resolved; the item itself is removed
            // as it is (a link goes, never what it points to).
            const std::string target = resolvedRoot + "/" + name;
            // A folder that is not there needs no wipe and leaves the result as it was.
            if (!itemExists(target)) continue;
            // The recycle bin is tried only for what wipePath leaves behind. The last existence
            // check decides the result, not what the two calls report.
            Brisel::Util::wipePath(target);
            if (itemExists(target)) Brisel::Util::deleteToRecycleBin(target, true);
            if (itemExists(target)) {
                log.error(std::string(kClassName) + "remoteWipe : " + target + " could not be removed");
                complete = false;
            }
        } catch (const std::exception& e) {
            log.error(std::string(kClassName) + "remoteWipe Exception caught : " + e.what());
            complete = false;
        }
    }
    return complete;
}

// A payload counts if parsing finds at least one entry in the section for this client, the same
// test checkRemoteConfig uses for its answer.
bool KwAppRunner::isSyncClientConfig(const std::string& payload) {
    if (!parseConfigXml(payload, kConfigSection).empty()) return true;
    Poco::Logger::root().error(
        " Ignoring RMC APPLY CONFIG since it does not contain commands for tarnwick. Please verify the same");
    return false;
}

// Failures end in the log and do not reach the caller, so the commands queued after this one still
// run. A missing log file ends the upload without a message.
void KwAppRunner::sendLogsToServer(const std::string& remoteFolder) {
    Poco::Logger& log = Poco::Logger::root();
    std::string copy;
    try {
        const Nimbrel::SAXRecordList records = getConfigRecords();
        const std::string userName = getProfile();
        std::unique_ptr<Nimbrel::MwConnector> connector(new Nimbrel::MwConnector(records, false, "Ostrel"));
        log.trace("Sending Server Logs to " + remoteFolder);
        // The causes are tested in turn and the first that applies is logged. Only an expired
        // device session also posts an event to the windows.
        if (!connector->Authenticate(true)) {
            if (connector->isTwoFactorRequired()) {
                log.error("is2FA Required");
            } else if (connector->isLoginFailed()) {
                log.error("Bad Login");
            } else if (connector->isDeviceAuthPending() || connector->isReauthorizationRequired()) {
                log.error("Invalid Auth Code Required");
            } else if (connector->isAuthCodeExpired()) {
                log.error("Device Auth Code Session Timeout");
                postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
            }
            return;
        }

        const std::string stamp = Poco::DateTimeFormatter::format(localNow(), "%Y-%m-%d_%H-%M-%S");
        // The user name may come from the server: it must stay one plain file name in the data
        // folder.
        const std::string copyPath = dataPath + "/Ostrel_" + fileNameSafe(userName) + "_" + stamp + ".log";
        const std::string logFile = dataPath + "/syncfs.log";
        if (!Poco::File(logFile).exists()) return;

        // Set before copying starts, so the handler below also removes a half-written copy. While
        // it is empty there is nothing to delete. Uploading a copy keeps the content fixed even if
        // the log changes meanwhile.
        copy = copyPath;
        Poco::File(logFile).copyTo(copy);
        log.trace("Uploading Sync Log File... ");
        std::string error;
        const bool uploaded =
            connector->chunkedUploadFile(remoteFolder, copy, error, nullptr, "explorer", kLogUploadPieceSize);
        if (uploaded)
            log.trace("Uploading Sync Log File OK ");
        else
            log.error("Uploading Sync Log File Failed: " + error);
        ::unlink(copy.c_str());
    } catch (...) {
        log.error("Exception sending logs to server requested via RMC commmand");
        if (!copy.empty()) ::unlink(copy.c_str());
    }
}

}  // namespace Sync
}  // namespace Brisel
