// The two passes the loop runs: the server pass brings every changed sync folder up to the
// server's state (delta, download, EndSync, as many rounds as it takes), the send pass sends one
// folder's local changes. Both end by looking after the login: a worker whose session the server
// ended (or that has none) signs in again, and the time to the next pass grows when that fails.
// Nothing else costs a sign-in: a step that failed for its own reasons leaves the session as it is.
//
// A folder whose server pass did not reach the server's status (a step failed, or a round brought
// no progress) is recorded in m_failedFolders; the loop sends nothing of it in that cycle, since
// the upload would go over server versions the folder has not fetched yet.
#include <Poco/Logger.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/PathUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

// ---- Server pass ----------------------------------------------------------------------------------

bool KwWorker::doServerPass() {
    putSyncStatus(N_("Checking Server..."));
    bool passOk = false;
    m_failedFolders.clear();
    if (!m_connector || !m_connector->isAuthenticated()) m_loggedIn = false;
    // The copies of a write whose record went with its folder (or that never began) go with it;
    // no write is under way between passes.
    if (m_syncDB) {
        std::vector<std::string> restored;
        if (const int dropped = dropCopiesOfEndedWrites(*m_syncDB, m_dataPath, &restored))
            logger().information("Kw Removed the copies kept for " + std::to_string(dropped) +
                                 " write(s) into bound files that no longer stand");
        for (const std::string& file : restored)
            logger().information("Kw The file bound at " + file +
                                 " holds again what it held before a write that no longer stands");
    }

    if (m_loggedIn) {
        // Asked for first, so that a left-out item whose name is free now comes in this pass.
        askForFreedLeftOutNames();
        askForFreedKindClashes();
        putSyncStatus(N_("Getting Ostrel Level..."));
        m_syncFolderList.clear();
        m_downloadFailureNotified = false;
        if (m_syncDB && m_syncDB->getConfig("APP", "LIMITSYNC", "0") == "1") {
            doGetSyncFolderStatusSet(passOk);
        } else {
            Nimbrel::SAXRecordList listed;
            // Only a list naming at least one folder says which folders are still shared.
            if (doGetSyncFolderList(passOk, listed) && m_removeUnshared && !listed.empty())
                removeUnsharedFolders(listed);
        }
        if (m_syncFolderList.empty()) logger().trace("ALL OK: Skipping Ostrel");

        const std::vector<FolderSyncState> folders = m_syncFolderList;
        for (const FolderSyncState& entry : folders) serverPassFolder(entry.name, passOk);
    }

    {
        Poco::FastMutex::ScopedLock lock(m_listLock);
        m_uploadedPaths.clear();
        m_renamedPaths.clear();
    }
    putSyncStatus(N_("Idle"));

    // Whatever call of the pass heard the server end the session, the pass ends with a sign-in.
    endSessionIfLost();
    // A stop does not wait for a sign-in: the worker is going away.
    if (!m_loggedIn && !m_stop && !signInAfterPass(false)) return false;

    if (m_serverStatusReceived && m_initialScanPending) {
        for (const auto& folder : m_syncFolders) {
            const std::string& localPath = folder.second.localPath;
            m_queue.enqueueNotification(new DirChangeNotification(localPath, folder.first));
            if (m_folderScanTimes.find(localPath) == m_folderScanTimes.end())
                m_folderScanTimes[localPath] = {m_now(), false};
        }
        m_initialScanPending = false;
        m_networkReconnected = false;
    }
    return passOk;
}

void KwWorker::serverPassFolder(const std::string& serverFolder, bool& passOk) {
    const KwLimitPath folder = getLocalPathForRemotePath(serverFolder);
    if (folder.path.empty()) {
        logger().error("Limit Path Remote Folder is empty, skipping");
        return;
    }
    // Native local paths are their own long form.
    setCurrentFolder(folder.localPath, serverFolder);

    // A held folder is not even asked for its changes: its status set stays where it is, so the
    // same changes come again once it is back and are then applied by the ordinary rules. Its
    // scan is asked for again, which is what lifts the hold.
    std::string why;
    if (folderHeldNow(serverFolder, folder.localPath, true, why)) {
        if (m_serverPassHeld.insert(serverFolder).second) logger().warning(why);
        m_failedFolders.insert(serverFolder);
        if (!m_changeHolder.contains(folder.localPath))
            m_changeHolder.pushNextChange(folder.localPath, serverFolder);
        return;
    }
    if (m_serverPassHeld.erase(serverFolder))
        logger().information("Sync folder " + folder.localPath + " is no longer held: the server's changes are applied");
    // A folder's first sync gets its identity file (RootGuard.h) before it stores any record: a
    // first sync cut short (the program stopped, a failed step) would otherwise leave records
    // without an identity, and the folder would be taken for one synced before identity files
    // existed, held as soon as more than the approval share of it went. A local folder the pass
    // itself makes gets it when the pass ends.
    std::string statusBefore;
    const bool firstSync = m_syncDB && storedRootId(*m_syncDB, serverFolder).empty() &&
                           (!m_syncDB->getStatusSet(serverFolder, statusBefore) || statusBefore.empty());
    if (firstSync && !m_stop) markFirstSync(serverFolder, folder.localPath);

    bool failed = false;
    bool step = true;
    if (!m_stop) {
        putSyncStatus(N_("Getting Server Delta Changes ..."));
        bool deltaOk = false;
        step = doGetSyncDelta(serverFolder, deltaOk);
        if (deltaOk) passOk = true;
        failed = !deltaOk;
        // A delta with nothing to apply that reaches the server's full status leaves the folder at
        // that status, as an end-sync of no records would. Stored, it also makes the folder known to
        // the scan: a folder empty on the server never brings a record, and without its status set
        // stored the scan would send nothing of it, ever.
        if (!step && deltaOk && !m_stop && m_downloadList.empty() &&
            m_remoteStatus == m_remoteFullStatusSet && m_syncDB &&
            !m_syncDB->setStatusSet(serverFolder, m_remoteStatus)) {
            logger().error("Could not store the status set of " + serverFolder);
            failed = true;
        }
    }
    if (step && !m_stop) {
        putSyncStatus(N_("Getting changes from the server..."));
        step = doDownloadFiles(serverFolder);
        postGuiEvent(GUI_TASK_IDLE, "Getting changes from the server", 0);
    }
    m_endSyncDone = false;
    if (step && passOk && !m_stop) {
        putSyncStatus(N_("Moving Files to Sync Folder..."));
        passOk = doEndSync(serverFolder);
        postGuiEvent(GUI_TASK_IDLE, "Processing Changes", 0);
    }

    bool saved = m_endSyncDone;
    for (;;) {
        logger().debug("-- After Initial Sync: " + serverFolder + " Local Status: " + m_remoteStatus +
                       " RemoteSyncStatus: " + m_remoteFullStatusSet);
        if (!step) break;
        if (m_stop || !passOk || m_remoteStatus == m_remoteFullStatusSet) break;
        logger().debug("Sync status incomplete, get next round of server changes");
        const std::string before = m_remoteStatus;
        m_endSyncDone = false;
        step = getNextRoundOfChanges(serverFolder, 0, passOk);
        saved = saved || m_endSyncDone;
        if (step && m_remoteStatus == before && !m_stop) {
            // The server handed out nothing new: asking again would ask for ever.
            logger().error("Sync status of " + serverFolder + " made no progress (" + m_remoteStatus +
                           " of " + m_remoteFullStatusSet + "), leaving the folder for this pass");
            failed = true;
            break;
        }
    }
    m_endSyncDone = saved;

    // Whatever was not applied (a failed download or EndSync) is still in the download list.
    if (failed || m_stop || !m_downloadList.empty() || m_remoteStatus != m_remoteFullStatusSet)
        m_failedFolders.insert(serverFolder);
    else if (firstSync && storedRootId(*m_syncDB, serverFolder).empty())
        markFirstSync(serverFolder, folder.localPath);

    if (step && !m_stop && m_endSyncDone && folder.syncPermissions == 1) doPermissionSync(serverFolder);
}

void KwWorker::markFirstSync(const std::string& serverFolder, const std::string& localRoot) {
    // A first sync that has not completed (a read-only disk takes no identity file, and its status
    // set waits) comes here at every pass, and its disk may be unmounted while it runs. So its disk
    // and marker are read through the folder opened, its identity file is written into the folder
    // opened again where it was found, and nothing is kept for it unless its path still leads to
    // it. The bare folder an unmount leaves below never takes the identity file, nor is an id kept
    // for it. Between the two the folder is closed: held open, it would refuse a user's unmount.
    FolderPlace checked;
    FolderDisk disk;
    MarkerRead found;
    std::vector<MountEntry> table;
    {
        const CheckedFolder folder(localRoot);
        if (!folder.isOpen() || !folder.place().directory) return;
        // Read after the folder is opened: the mount it lies on is in it.
        table = readMountTable();
        disk = folder.disk(table);
        found = readMarker(folder);
        checked = folder.place();
    }
    auto stillThere = [&] { return CheckedFolder(localRoot, checked).stillAtPath(); };
    auto leftItsPath = [&] {
        logger().information("Sync folder " + localRoot +
                             " left its path while its first sync looked at it (its disk unmounted): nothing is "
                             "kept for it, and it is looked at again at the next pass");
    };
    // The disk the folder lies on is known from its first sync on: a folder that lies on another
    // one later is held, whatever marker it holds. Once its disk is kept, what lies in its place
    // when that disk has gone (or cannot be told from it) is held by the guard, and nothing of it
    // is written or kept here.
    const StoredDisk kept = storedRootDisk(*m_syncDB, serverFolder);
    if (kept.stored && !(disk.known && sameDisk(kept.identity, disk.identity))) return;
    if (disk.known && (!kept.stored || kept.identity != disk.identity)) {
        if (!stillThere()) return leftItsPath();
        storeRootDisk(*m_syncDB, serverFolder, disk);
    }
    // So are the disks mounted inside it, which this pass may fill: one unmounted before the
    // folder's first check would otherwise leave an unknown empty folder, its files deleted. Each
    // gets its identity file too: kept by its disk alone, a folder bound there whose source is
    // renamed before that check could not be told from another folder of the same file system.
    const std::string prefix = Brisel::Util::withoutTrailingSeparator(serverFolder) + "/";
    std::string root = localRoot;
    Brisel::Util::removeEndingSeparator(root);
    const std::map<std::string, StoredMount> known = storedMounts(*m_syncDB, serverFolder);
    for (const std::string& point : mountPointsBelow(root, table)) {
        const std::string server = prefix + point.substr(root.size() + 1);
        if (known.count(server)) continue;
        const CheckedFolder mountPoint(point);
        const FolderDisk mounted = mountPoint.disk(table);
        if (!mounted.known || !mounted.mountPoint || !mountPoint.stillAtPath()) continue;
        storeMountDisk(*m_syncDB, server, mounted.identity);
        markMountPointAtFirstSync(mountPoint, server);
    }
    // A marker found in the folder is adopted unless another pair or mount point keeps it: a copy of
    // a synced folder gets an id of its own.
    std::string id = found.id;
    if (found.state == MarkerRead::UNREADABLE) {
        logger().error("The identity file " + localRoot + "/" + kFolderMarkerName + " cannot be read (" +
                       found.error + "): the folder is checked before it syncs");
        return;
    }
    if (found.state == MarkerRead::NO_ID) logger().warning(markerWithoutIdMessage(localRoot));
    if (found.state != MarkerRead::VALID || idStoredElsewhere(*m_syncDB, id, serverFolder)) {
        if (found.state == MarkerRead::VALID)
            logger().warning("Sync folder " + localRoot + " holds the identity file of another sync folder " +
                             "(a copy of it): it gets an identity of its own");
        id = newFolderId();
        std::string error;
        const CheckedFolder folder(localRoot, checked);
        const MarkerWrite written = writeFolderMarker(folder, id, error);
        if (written == MarkerWrite::MOVED) return leftItsPath();
        if (written == MarkerWrite::REFUSED) {
            const std::string text = "The identity file " + localRoot + "/" + kFolderMarkerName +
                                     " cannot be written (" + error +
                                     (disk.known ? "): the folder is guarded by its disk instead"
                                                 : "): the folder cannot be told from a disk put in its place");
            // A first sync that cannot complete on a read-only disk comes here at every pass.
            if (firstMarkerRefusalOnMount(localRoot))
                logger().error(text);
            else
                logger().debug(text);
            if (!disk.known || !folder.stillAtPath()) return;
            // Known by its disk, as a disk mounted inside it that cannot take one: it syncs.
            refreshRootSignature(localRoot);
            m_checkedFolders.insert(serverFolder);
            return;
        }
    } else if (!stillThere()) {
        return leftItsPath();
    }
    storeRootId(*m_syncDB, serverFolder, id);
    refreshRootSignature(localRoot);
    m_checkedFolders.insert(serverFolder);
    logger().information("Sync folder " + localRoot + " syncs for the first time: its identity file is " +
                         localRoot + "/" + kFolderMarkerName);
}

void KwWorker::markMountPointAtFirstSync(const CheckedFolder& point, const std::string& server) {
    // A file bound over a placeholder can carry none; one that cannot be read is the scan's to hold.
    if (!point.place().directory) return;
    const MarkerRead found = readMarker(point);
    if (found.state == MarkerRead::UNREADABLE) return;
    // A marker found there is adopted unless another pair or mount point keeps it.
    const bool adopt = found.state == MarkerRead::VALID && !idStoredElsewhere(*m_syncDB, found.id, server);
    const std::string id = adopt ? found.id : newFolderId();
    std::string error;
    const MarkerWrite written = adopt ? MarkerWrite::WRITTEN : writeFolderMarker(point, id, error);
    if (written == MarkerWrite::REFUSED) {
        // Guarded by its mount alone, as the scan guards a disk that cannot take one.
        const std::string text = "The identity file " + point.path() + "/" + kFolderMarkerName +
                                 " cannot be written (" + error + "): the folder is guarded by its mount instead";
        if (firstMarkerRefusalOnMount(point.path()))
            logger().error(text);
        else
            logger().debug(text);
        return;
    }
    // Kept only for the disk read before it was written: another mounted meanwhile is the scan's to
    // weigh.
    if (written == MarkerWrite::MOVED || !point.stillAtPath()) {
        logger().information("The disk mounted at " + point.path() +
                             " changed while its identity file was written: it is checked at the folder's next check");
        return;
    }
    storeMountId(*m_syncDB, server, id);
}

// ---- Send pass ------------------------------------------------------------------------------------

bool KwWorker::doSendPass(const std::string& localFolder, const std::string& serverFolder) {
    if (!m_serverStatusReceived) return false;
    if (!m_connector || !m_connector->isAuthenticated()) m_loggedIn = false;
    if (m_stop) return false;

    bool result = false;
    if (m_loggedIn) {
        m_quotaExceeded = false;
        m_sendCheckAgain = false;
        if (!m_stop) {
            putSyncStatus(N_("Sending Files..."));
            forgetChangedCutUploads();
            forgetChangedUnknownLooks();
            result = doSendFiles(localFolder, serverFolder);
            postGuiEvent(GUI_TASK_IDLE, "Uploading Changes", 0);
        }
        if (m_stop) return false;
        // What the step could not send is found again by a fresh check of the folder.
        if (m_sendCheckAgain) m_changeHolder.pushNextChange(localFolder, serverFolder);
        m_sendCheckAgain = false;
    }
    putSyncStatus(N_("Idle"));
    // The next timed pass comes a full interval after the send.
    m_lastPassStart = m_now();
    endSessionIfLost();
    if (m_loggedIn) {
        // A server out of room is not asked again at once.
        if (m_quotaExceeded) m_currentInterval = 4 * m_syncFrequency;
        return result;
    }
    if (!signInAfterPass(true)) return false;
    return result;
}

// ---- Re-login -------------------------------------------------------------------------------------

bool KwWorker::signInAfterPass(bool sendPass) {
    Poco::Logger& root = Poco::Logger::root();
    if (!m_connector) m_connector.reset(new Nimbrel::MwConnector(m_configRecords, false, "Ostrel"));
    {
        Poco::FastMutex::ScopedLock lock(m_connectorLock);
        m_connector->Authenticate(true);
    }
    Nimbrel::MwConnector& connector = *m_connector;
    if (connector.isAuthenticated()) {
        root.trace("Server connection RESTORED");
        m_networkReconnected = true;
        ++m_session;
        m_loggedIn = true;
        root.trace("Authenticated OK");
        m_currentInterval = sendPass && m_quotaExceeded ? 4 * m_syncFrequency : m_syncFrequency;
        return true;
    }
    if (connector.isTwoFactorRequired() || connector.isLoginFailed() || connector.isDeviceAuthPending() ||
        connector.isReauthorizationRequired()) {
        m_loggedIn = false;
        if (!sendPass) m_currentInterval = 20 * m_syncFrequency;
        root.error(sendPass ? "Authenticated Failed or Bad 2FA code or bad Device Auth Code"
                            : "Authenticated Failed or bad 2FA code or bad Device Auth Code");
        postGuiEvent(GUI_NOTIFY, N_("Login Failed, relogin"), NOTIFY_ERROR);
        postGuiEvent(GUI_LOGIN_FAILED, "", 0);
        return false;
    }
    if (connector.isAuthCodeExpired()) {
        m_loggedIn = false;
        if (!sendPass) m_currentInterval = 20 * m_syncFrequency;
        root.error("Device Auth Code Session Timeout");
        postGuiEvent(GUI_NOTIFY, N_("Device Session Timedout, relogin"), NOTIFY_ERROR);
        postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
        return false;
    }
    const std::string exception = connector.takeLastException();
    const std::string error = connector.takeLastError();
    logger().error(" Authenticate Failed.. " + error + " Exception: " + exception);
    if (!isNetworkError(exception))
        reportError("Failed to Login! " + error, "", "", ACTIVITY_SYNC_ERROR, true);
    m_currentInterval = 4 * m_syncFrequency;
    return true;
}

}  // namespace Sync
}  // namespace Brisel
