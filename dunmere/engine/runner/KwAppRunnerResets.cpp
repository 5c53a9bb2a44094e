// Forgetting local sync state, and the user's answer to a sync-operation approval.
#include <Poco/Logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/Exception.h"
#include "synccore/FileUtil.h"

namespace Brisel {
namespace Sync {

namespace {
// Forgets stored sync state at several depths and carries out the user's answer to an approval
// question. The three resets that clear the database take an EngineControl, refuse while a worker
// is held, and turn a database exception into false. resetAllFolderRecords and confirmDelete do
// not refuse: they stop the engine themselves, change the records and start it again. In
// confirmDelete the reverts are done here, and the operations left over go to the current worker.
const char* const kClassName = "Brisel::Sync::KwAppRunner::";

// lstat does not follow links, so a link whose target is gone still counts as present. An lstat
// failure of whatever kind counts as absent.
bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// After an erase the search resumes at the same position, so a copy that moved up into the gap is
// found too. The part must not be empty: find would match it at the same place again and the loop
// would not end.
void removeAll(std::string& text, const std::string& part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}
}  // namespace

// True means the caller must give up. The resets test it after their EngineControl in one
// condition, so the worker is looked at only once control is held.
bool KwAppRunner::refuseResetWhileRunning(const char* operation) {
    if (!currentWorker()) return false;
    Poco::Logger::root().warning(std::string(kClassName) + operation +
                                 " : refused, the sync worker is still held; stop the engine first");
    return true;
}

// The store is loaded under the stored host name first, because removeSyncFolder takes it together
// with the folder. Exceptions pass through to the two callers, which turn them into false.
void KwAppRunner::removeFolderRecords(const std::string& folder) {
    Brisel::DataSync::DataSyncStore store;
    const std::string hostName = syncDB->getConfig("config", "hostname", "");
    syncDB->loadDataStore(folder, hostName, store);
    syncDB->removeSyncFolder(folder, store);
}

bool KwAppRunner::resetConfigData() {
    Poco::Logger::root().debug("############## Begin Reset Config Data");
    EngineControl control(*this, "resetConfigData");
    if (!control || refuseResetWhileRunning("resetConfigData") || !syncDB) return false;
    try {
        std::lock_guard<std::mutex> lock(settingsLock);
        // Read before the clear and written back after it, so the client ID survives a reset that
        // otherwise empties the configuration.
        const std::string clientId = syncDB->getConfig("config", "RMC_CLIENT_ID", "");
        syncDB->clearConfig();
        syncDB->setConfig("config", "RMC_CLIENT_ID", clientId);
        return true;
    } catch (...) {
        return false;
    }
}

// False does not mean that nothing changed: if the cache cannot be removed, the database and the
// activities have already been cleared. A caller that must know whether the account is gone has to
// look at the stored values, as processLoginBlockAndWipe does.
bool KwAppRunner::resetSyncData() {
    Poco::Logger::root().debug("############ Begin Reset Sync Data");
    EngineControl control(*this, "resetSyncData");
    if (!control || refuseResetWhileRunning("resetSyncData") || !syncDB) return false;
    try {
        {
            // The lock covers the database steps only and is released before files are deleted and
            // the windows are told.
            std::lock_guard<std::mutex> lock(settingsLock);
            const std::string clientId = syncDB->getConfig("config", "RMC_CLIENT_ID", "");
            syncDB->clearAll(false);
            activityDB->clearActivities();
            syncDB->clearLimitPaths();
            syncDB->setConfig("APP", "LIMITSYNC", "1");
            syncDB->setConfig("config", "RMC_CLIENT_ID", clientId);
        }
        // Each image has its own try block, so a failure on one neither keeps the other from being
        // removed nor ends the reset.
        for (const char* image : {"profile.png", "login.png"}) {
            try {
                const std::string path = dataPath + "/" + image;
                if (pathExists(path)) ::unlink(path.c_str());
            } catch (...) {
            }
        }
        // No download cache is nothing to remove; a cache that cannot be removed ends the reset
        // here, before the windows are told.
        const std::string cache = dataPath + "/.cache";
        if (pathExists(cache) && !Brisel::Util::deleteToRecycleBin(cache, true)) return false;
        postGuiEvent(GUI_ACCOUNT_CHANGED, "", 0);
        return true;
    } catch (...) {
        return false;
    }
}

// Passes true to clearAll where resetSyncData passes false, writes no client ID back, leaves the
// images and the cache alone and posts no account change.
bool KwAppRunner::resetSyncDataKeepLogin() {
    Poco::Logger::root().debug("############ Begin Reset Sync Data (without logout)");
    EngineControl control(*this, "resetSyncDataKeepLogin");
    if (!control || refuseResetWhileRunning("resetSyncDataKeepLogin") || !syncDB) return false;
    try {
        syncDB->clearAll(true);
        syncDB->resetLimitPathTotals();
        activityDB->clearActivities();
        return true;
    } catch (...) {
        return false;
    }
}

// Stops sync itself instead of refusing, and starts it again on success and on failure. If a
// folder throws, the folders before it are already removed and the activities are kept.
bool KwAppRunner::resetAllFolderRecords() {
    EngineControl control(*this, "resetAllFolderRecords");
    if (!control) return false;
    stopSyncLocked(true);
    try {
        std::vector<std::string> folders;
        syncDB->getSyncFolders(folders);
        for (const auto& folder : folders) removeFolderRecords(folder);
        activityDB->clearActivities();
        startSyncLocked(true);
        return true;
    } catch (...) {
        startSyncLocked(true);
        return false;
    }
}

bool KwAppRunner::resetFolderRecords(const std::string& folder) {
    try {
        removeFolderRecords(folder);
        return true;
    } catch (...) {
        return false;
    }
}

// Example: A is to be reverted with answer 7, and B carries another operation. If question 7 still
// stands for A, A's records are purged here and only B reaches approveChanges. If the worker has
// meanwhile asked question 8 about A, the revert is dropped and A is left as it is.
void KwAppRunner::confirmDelete(SyncOperationMap operations, ApprovalAnswerIds answered) {
    Poco::Logger& log = Poco::Logger::root();
    EngineControl control(*this, "confirmDelete");
    if (!control) return;
    try {
        // A revert is carried out here, out of the worker's sight, so it is weighed here as the
        // worker weighs a "sync": it counts only for the question it names, while that question
        // stands. One meant for a question withdrawn since would reset a folder whose changes the
        // user has not seen asked about: a local edit would come back as a conflict, or be
        // overwritten by the server's version.
        const KwWorkerPtr asking = currentWorker();
        // Erases the reverts that fail the test and returns whether one is left. It uses the
        // worker held in asking, so the second call, after the stop, still questions the worker
        // that asked. An answer ID of 0 never counts.
        const auto dropRevertsNotStanding = [&] {
            bool anyRevert = false;
            for (auto it = operations.begin(); it != operations.end();) {
                if (it->second != SYNC_OPERATION_REVERT) {
                    ++it;
                    continue;
                }
                const auto id = answered.find(it->first);
                if (asking && id != answered.end() && id->second != 0 &&
                    asking->standingApprovalQuestion(it->first) == id->second) {
                    anyRevert = true;
                    ++it;
                    continue;
                }
                log.information(std::string(kClassName) + "confirmDelete" + " The revert of " + it->first +
                                " answers a question no longer asked: nothing is reset");
                it = operations.erase(it);
            }
            return anyRevert;
        };
        if (dropRevertsNotStanding()) {
            // Nothing is stopped unless a revert passed the first check. Once stopped, sync is
            // started again below even if the second check leaves no revert to do.
            stopWorkerLocked();
            if (rmcWorker) stopRemoteManagementLocked();
            // The worker may have asked anew until it stopped: what stood at its end decides.
            dropRevertsNotStanding();
            for (auto it = operations.begin(); it != operations.end();) {
                if (it->second != SYNC_OPERATION_REVERT) {
                    ++it;
                    continue;
                }
                const std::string key = it->first;
                std::string folderPath = key;
                removeAll(folderPath, "\\\\?\\");
                log.information(std::string(kClassName) + "confirmDelete" + "Resetting local folder " + key +
                                " with server contents");
                // A failure on one folder is logged and the loop goes on to the next. The revert
                // is erased in either case, so approveChanges does not see it.
                try {
                    std::string serverFolder;
                    syncDB->getLimitPathForLocalPath(folderPath, serverFolder);
                    if (!serverFolder.empty()) syncDB->purgeSyncFolder(key, serverFolder);
                } catch (const Brisel::Exception& e) {
                    log.error(std::string(kClassName) + "confirmDelete" + " Exception caught : " + e.what());
                }
                it = operations.erase(it);
            }
            startSyncLocked(true);
        }
        // Fetched again because a revert has stopped and restarted sync since asking was taken.
        const KwWorkerPtr current = currentWorker();
        if (current) current->approveChanges(operations, answered);
    } catch (...) {
        log.information(std::string(kClassName) + "confirmDelete" + " : Caught exception");
    }
}

}  // namespace Sync
}  // namespace Brisel
