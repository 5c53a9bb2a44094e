// The worker thread's loop: it takes folder checks and approvals off the queue, starts one scan
// at a time, takes a finished scan's send list, runs the server pass and the send pass on their
// schedule, reminds the user of conflicts and warns when the sync is stuck. Also the operations
// other threads call on a running worker: stop, isRunning and the status text.
//
// Every time the loop compares is taken from the worker's clock (setClock) in whole seconds or
// whole hours, so tests move time instead of waiting for it.
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/SocketImpl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/KwMonitor.h"
#include "dunmere/engine/localfs/ScanSlot.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "dunmere/engine/worker/CachePlacement.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/Exception.h"
#include "synccore/LoopWake.h"
#include "synccore/PathUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kRunName = "Brisel::Sync::KwWorker::run";

// How often the loop looks whether a running scan has ended, in milliseconds.
constexpr long kScanEndLook = 20;

}  // namespace

// ---- Time ---------------------------------------------------------------------------------------

std::int32_t KwWorker::wholeSecondsSince(const Poco::Timestamp& then) const {
    return static_cast<std::int32_t>((m_now() - then) / (Poco::Timestamp::TimeDiff(m_intervalSecond) * 1000));
}

std::int32_t KwWorker::wholeHoursSince(const Poco::Timestamp& then) const {
    return static_cast<std::int32_t>((m_now() - then) /
                                     (Poco::Timestamp::TimeDiff(3600) * m_intervalSecond * 1000));
}

// ---- Status and small requests --------------------------------------------------------------------

void KwWorker::putSyncStatus(const std::string& text) {
    if (text != "Idle") logger().debug("-- SYNC STATUS: " + text);
    try {
        if (!m_statusLock.tryLock(500)) {
            logger().debug("Brisel::Sync::KwWorker::putSyncStatusPut Sync Lock Failed");
            return;
        }
    } catch (...) {
        logger().debug("Brisel::Sync::KwWorker::putSyncStatusPut Sync Lock Failed");
        return;
    }
    m_status = text;
    m_statusLock.unlock();
}

std::string KwWorker::getSyncStatus() const {
    // Never waits: a status being written reads as "Idle".
    try {
        if (!m_statusLock.tryLock()) return "Idle";
    } catch (...) {
        return "Idle";
    }
    std::string copy = m_status;
    m_statusLock.unlock();
    return copy;
}

void KwWorker::setCurrentProfile(std::string profile) {
    Poco::FastMutex::ScopedLock lock(m_profileLock);
    m_currentProfile = std::move(profile);
}

std::string KwWorker::currentProfile() const {
    Poco::FastMutex::ScopedLock lock(m_profileLock);
    return m_currentProfile;
}

bool KwWorker::isRunning() const { return m_thread.isRunning(); }

void KwWorker::setScanDelays(long startDelayMilliseconds, long quietPeriodMilliseconds) {
    m_scanStartDelay = startDelayMilliseconds;
    m_scanQuietPeriod = quietPeriodMilliseconds;
}

bool KwWorker::scanExists() const { return m_scanActivity && m_scanActivity->hasActivity(); }

bool KwWorker::scanRunning() const { return m_scanActivity && m_scanActivity->isRunning(); }

// ---- Stop ---------------------------------------------------------------------------------------

void KwWorker::abortRequestInFlight() {
    // Only the socket is shut down: the request's own thread still owns the session and closes
    // it. Its blocked read returns at once and the request fails like any cut-off reply.
    Poco::FastMutex::ScopedLock lock(m_inFlightLock);
    if (!m_inFlightSession) return;
    try {
        Poco::Net::SocketImpl* socket = m_inFlightSession->socket().impl();
        if (socket && socket->sockfd() != POCO_INVALID_SOCKET) ::shutdown(socket->sockfd(), SHUT_RDWR);
    } catch (...) {
        // Not connected yet: the next look catches it once it is.
    }
}

bool KwWorker::stop() {
    logger().debug("Shutdown KwWorker Thread");
    putSyncStatus(N_("Shutting down..."));
    std::vector<boost::shared_ptr<KwMonitor>> monitors;
    {
        Poco::FastMutex::ScopedLock lock(m_monitorsLock);
        monitors.swap(m_monitors);
    }
    for (const auto& monitor : monitors) monitor->stop();
    m_stop = true;
    wakeLoop(m_queue);
    m_cancelTransfers = true;

    // Joining from the worker's own thread would wait for ever; it leaves its loop by itself.
    if (Poco::Thread::current() != &m_thread) {
        // A request in flight may be cut off only once its connection exists, so look again
        // while waiting: a sync request would otherwise hold the thread for its whole time-out.
        if (m_threadToJoin) {
            abortRequestInFlight();
            while (!m_thread.tryJoin(20)) abortRequestInFlight();
            m_threadToJoin = false;
        }
        if (m_connector) m_connector.reset();
    }
    logger().debug("KwWorker Thread exited");
    postGuiEvent(GUI_TASK_IDLE, "", 0);
    return true;
}

// ---- The loop -----------------------------------------------------------------------------------

void KwWorker::run() {
    beginRun();
    while (runIteration()) {
    }
}

void KwWorker::beginRun() {
    m_running = true;
    m_sendList.clear();
    m_sendLocalFolder.clear();
    m_sendRemoteFolder.clear();
    m_sendRootHold = RootHold::NONE;
    m_sendHeldParts.clear();
    m_sendMovedAway.clear();
    m_scanSawVersions.clear();
    m_downloadList.clear();
    m_networkReconnected = false;
    m_passPending = true;
    m_currentInterval = m_syncFrequency;
    // The errors shown were cleared as the program started: a name still held stays among them.
    addKindClashRows();
}

void KwWorker::stopScan() {
    if (m_scanActivity && m_scanActivity->isRunning()) m_scanActivity->stop();
}

bool KwWorker::runIteration() {
    if (m_stop) {
        stopScan();
        return false;
    }
    // A scan's end wakes nobody: while one runs the loop looks every few milliseconds, and a
    // finished one is taken at once, so that what it found goes up without the rest of a whole
    // queue wait first (most of the time between a drop of files and their first upload).
    long wait = m_loopWait;
    if (scanExists()) wait = scanRunning() ? std::min(m_loopWait, kScanEndLook) : 0;
    Poco::AutoPtr<Poco::Notification> notification(waitInLoop(m_queue, wait));
    if (wait <= 0 && !notification) std::this_thread::yield();
    try {
        if (m_stop) {
            stopScan();
            return false;
        }
        if (notification) handleNotification(notification.get());
        queueIdleScans();
        checkFolderRoots();

        // While a scan runs nothing else starts: no pass, no reminder, no other scan.
        if (scanRunning() && !m_stop) return true;
        if (scanExists() && !m_stop) harvestScan();

        if (!m_stop && passDue()) runPasses();

        if (m_stop) {
            stopScan();
            return false;
        }
        handleReconnection();

        if (!m_passPending && !m_changeHolder.empty() && !m_stop) {
            logger().trace("Requesting another Kw Scan");
            std::string localPath, serverPath;
            if (m_changeHolder.popNextChange(localPath, serverPath))
                restartFolderCheck(localPath, serverPath);
        }
    } catch (const Poco::Exception& e) {
        logger().error(std::string(kRunName) + "Poco Exception caught : " + e.displayText() + " " +
                       e.message());
    } catch (const Brisel::Exception& e) {
        logger().error(std::string(kRunName) + "Exception caught : " + e.message());
    } catch (...) {
        logger().error(std::string(kRunName) + "Unknown Exception caught : ");
    }
    return true;
}

void KwWorker::handleNotification(Poco::Notification* notification) {
    if (auto* approval = dynamic_cast<UserApprovalNotification*>(notification)) {
        handleUserApprovals(approval->operations(), approval->answered());
        return;
    }
    auto* change = dynamic_cast<DirChangeNotification*>(notification);
    if (!change) return;
    if (m_ignoreFileChangeNotifications) {
        logger().trace("Ignoring File Change Notification...");
        return;
    }
    m_changeHolder.pushNextChange(change->localPath(), change->serverPath());
    logger().trace("File Change Notification for " + change->localPath() +
                   " --> Remote Path: " + change->serverPath());
}

void KwWorker::queueIdleScans() {
    for (auto& [localPath, entry] : m_folderScanTimes) {
        int interval = m_totalSecsWithoutScan;
        if (interval == -1) interval = Brisel::Util::isUncPath(m_currentLocalFolder) ? 120 : 36000;
        if (interval <= 0 || m_ignoreFileChangeNotifications) continue;
        if (wholeSecondsSince(entry.first) <= interval || entry.second || m_changeHolder.contains(localPath))
            continue;
        logger().trace("===> Starting Manual Kw Scan ===>");
        entry.second = true;
        m_queue.enqueueNotification(
            new DirChangeNotification(localPath, getRemoteFolderForLocalFolder(localPath)));
    }
}

void KwWorker::harvestScan() {
    ScanSlot::Results results;
    if (!m_scanActivity->harvest(results)) return;
    if (results.hasFilesToSend) {
        m_passPending = true;
        m_sendList = results.sendList;
        m_sendLocalFolder = results.localPath;
        m_sendRemoteFolder = results.serverPath;
        m_sendRootHold = results.rootHold;
        m_sendHeldParts = results.heldParts;
        m_sendMovedAway = results.movedAway;
        noteWhatTheScanSaw();
    }
    noteGuardResult(results.serverPath, results.guardDecided, results.rootHold);
    // The scan looked at the root and wrote its identity file where it was due.
    refreshRootSignature(results.localPath);
    if (results.guardDecided && results.rootHold == RootHold::NONE) {
        releaseHeldRoot(results.localPath);
        // The whole folder was compared and nothing is left to send: the changes a question
        // of approval was asked for are gone.
        if (!results.hasFilesToSend) endApprovalQuestion(results.localPath, false);
    }
    if (results.rescanNeeded) m_changeHolder.pushNextChange(results.localPath, results.serverPath);
    putSyncStatus(N_("Idle"));
}

bool KwWorker::passDue() {
    const int interval = m_currentInterval;
    const int threshold = m_passPending && interval == m_syncFrequency ? 1 : interval;
    return wholeSecondsSince(m_lastPassStart) > threshold;
}

void KwWorker::runPasses() {
    m_currentInterval = m_syncFrequency;
    m_lastPassStart = m_now();
    bool sent = false;
    const std::map<std::string, std::set<std::string>> pendingBefore = pendingBoundWritesByFolder();
    const bool reached = doServerPass();
    if (reached) {
        if (!m_stop && !m_sendList.empty()) {
            // Told whether or not the failed folder's records are still in the download list
            // (they are when it was the pass's last folder).
            if (m_sendRemoteFolder.empty() || m_failedFolders.count(m_sendRemoteFolder) != 0) {
                logger().information("Local changes of " + m_sendLocalFolder +
                                     " wait: the server's changes of the folder are not all in yet");
            } else if (m_downloadList.empty()) {
                leaveOutUnplaced();
                doSendPass(m_sendLocalFolder, m_sendRemoteFolder);
                sent = true;
                doServerPass();
            }
        }
        m_passPending = false;
        m_lastGoodPass = m_now();
    }
    remindAndAlert();

    // Changes found by a scan but not sent now are found again by a fresh scan of their folder,
    // which starts once no pass is pending.
    if (!sent && !m_sendList.empty() && !m_stop)
        m_changeHolder.pushNextChange(m_sendLocalFolder, m_sendRemoteFolder);
    checkAgainWhereBoundWritesEnded(pendingBefore);
    m_sendList.clear();
    m_sendLocalFolder.clear();
    m_sendRemoteFolder.clear();
    m_sendRootHold = RootHold::NONE;
    m_sendHeldParts.clear();
    m_sendMovedAway.clear();
    m_scanSawVersions.clear();
    m_downloadList.clear();
    m_boundWritten.clear();
    putSyncStatus(N_("Idle"));
    if (reached) ++m_passesReachingServer;
    ++m_passesCompleted;
}

std::map<std::string, std::set<std::string>> KwWorker::pendingBoundWritesByFolder() {
    std::map<std::string, std::set<std::string>> pending;
    if (m_syncDB)
        for (const auto& folder : m_syncFolders)
            pending[folder.first] = pendingBoundWrites(*m_syncDB, folder.first);
    return pending;
}

void KwWorker::checkAgainWhereBoundWritesEnded(
    const std::map<std::string, std::set<std::string>>& pendingBefore) {
    if (m_stop) return;
    // Such a write changes more than the pass sends: the file at its other places (the same file
    // bound twice), the file itself at the place it moved to with its folder, which goes up from
    // there, and the old place the server still has. The folder's next scan finds and sends it;
    // waiting for the user's next change, or the idle scan hours away, would leave the server's
    // old state standing meanwhile.
    const std::map<std::string, std::set<std::string>> pendingNow = pendingBoundWritesByFolder();
    for (const auto& [serverFolder, folder] : m_syncFolders) {
        const auto written = m_boundWritten.find(serverFolder);
        bool ended = written != m_boundWritten.end() && !written->second.empty();
        const auto before = pendingBefore.find(serverFolder);
        const auto now = pendingNow.find(serverFolder);
        if (before != pendingBefore.end())
            for (const std::string& relative : before->second)
                ended = ended || now == pendingNow.end() || !now->second.count(relative);
        if (!ended || folder.localPath.empty() || m_changeHolder.contains(folder.localPath)) continue;
        logger().information(
            "A write into a file bound in " + folder.localPath +
            " ended or moved: the folder is checked again now, so that what it changed is sent");
        m_changeHolder.pushNextChange(folder.localPath, serverFolder);
    }
}

void KwWorker::leaveOutBoundFiles() {
    if (!m_syncDB || m_sendRemoteFolder.empty()) return;
    // A write whose file the user unbound for good ends: the file (or its absence) is the user's,
    // sent as any other.
    for (const std::string& relative : pendingBoundWrites(*m_syncDB, m_sendRemoteFolder)) {
        const std::string path = pathHere(m_sendLocalFolder, relative);
        if (!path.empty()) endUnboundWrite(m_sendRemoteFolder, relative, path);
    }
    const std::set<std::string> pending = pendingBoundWrites(*m_syncDB, m_sendRemoteFolder);
    const auto written = m_boundWritten.find(m_sendRemoteFolder);
    KwSyncRecordList kept;
    for (const KwSyncRecordPtr& record : m_sendList) {
        const std::string& relative = record->getLocalFullPath();
        if (record->deleted == 1 || record->getType() == KwSyncRecord::TYPE_FOLDER) {
            kept.push_back(record);
            continue;
        }
        if (pending.count(relative)) {
            // A write the server's move or deletion overtook where its step could not end it (the
            // file could not be written back then) ends once the file is found again.
            const std::string path = pathHere(m_sendLocalFolder, relative);
            std::vector<KwSyncRecordPtr> rows;
            m_syncDB->findLiveRecordsAt(m_sendRemoteFolder, relative, rows);
            // A write that moved with its folder waits for the record it writes, which the server
            // still has at the old place; only once that is gone (deleted, or moved elsewhere by
            // the server) is it overtaken.
            BoundWriteOrigin origin;
            if (rows.empty() &&
                boundWriteOrigin(*m_syncDB, boundFileKey(m_sendRemoteFolder, relative), origin)) {
                std::vector<KwSyncRecordPtr> there;
                m_syncDB->findLiveRecordsAt(m_sendRemoteFolder, origin.relative, there);
                for (const KwSyncRecordPtr& row : there)
                    if (row->id.toString() == origin.id) rows.push_back(row);
            }
            if (rows.empty() && !path.empty() && isBoundFile(path)) {
                const OvertakenWrite outcome =
                    endOvertakenBoundWrite(record, m_sendRemoteFolder, relative, path);
                if (outcome == OvertakenWrite::theUsers) kept.push_back(record);
                continue;
            }
            logger().information(
                "Not sent while the server's version is written into the file bound there: " + relative);
            continue;
        }
        if (written != m_boundWritten.end() && written->second.count(relative)) {
            logger().debug("Not sent, the server's version was written into the file bound there: " +
                           relative);
            continue;
        }
        const std::string key = boundFileKey(m_sendRemoteFolder, relative);
        if (boundFileKept(*m_syncDB, key)) {
            const std::string path = pathHere(m_sendLocalFolder, relative);
            // Kept because the server no longer had it there: once the server has an item there
            // again, the file is the user's version beside it, sent as any other once the
            // conflict rule lets it go.
            std::vector<KwSyncRecordPtr> rows;
            m_syncDB->findLiveRecordsAt(m_sendRemoteFolder, relative, rows);
            struct stat st;
            if (rows.empty() && !path.empty() && ::lstat(path.c_str(), &st) == 0 && isBoundFile(path) &&
                keptAsItIs(*m_syncDB, key, st.st_size, st.st_mtim.tv_sec)) {
                logger().debug("Not sent, kept where it is bound after the server deleted or moved it: " +
                               relative);
                continue;
            }
            // Changed since (or no longer bound): the user's own, sent as any new file.
            forgetKeptBoundFile(*m_syncDB, key);
        }
        kept.push_back(record);
    }
    m_sendList.swap(kept);
}

void KwWorker::leaveOutUnplaced() {
    leaveOutBoundFiles();
    std::set<std::string> unplaced;
    if (const auto found = m_unplacedPaths.find(m_sendRemoteFolder); found != m_unplacedPaths.end())
        unplaced = found->second;
    // A folder that holds a file whose download waits (its old place, after the server moved it)
    // is not sent either: as a new folder it would come back on the server empty once the file
    // has moved, and deleted it would take the server's version along.
    std::set<std::string> holding;
    {
        Poco::FastMutex::ScopedLock lock(m_listLock);
        if (const auto found = m_waitingDownloads.find(m_sendRemoteFolder); found != m_waitingDownloads.end())
            for (const auto& entry : found->second)
                for (const std::string& place : entry.second.places) {
                    unplaced.insert(place);
                    for (auto slash = place.rfind('/'); slash != std::string::npos && slash > 0;
                         slash = place.rfind('/', slash - 1))
                        holding.insert(place.substr(0, slash));
                }
    }
    // Nothing goes into a name the server's item of the other kind holds there (a file would not
    // go over the server's folder, nor anything into a folder where the server has a file), and a
    // folder deleted here that holds the name keeps the server's item left out of it.
    const std::set<std::string> clashes = kindClashHolders(m_sendRemoteFolder);
    unplaced.insert(clashes.begin(), clashes.end());
    if (unplaced.empty()) return;
    // A local item where a change of the server waits to be placed would be sent over a server
    // version this folder has not seen.
    auto waits = [&](const std::string& path) {
        if (holding.count(path)) return true;
        for (std::string at = path;; at = at.substr(0, at.rfind('/'))) {
            if (unplaced.count(at)) return true;
            if (at.find('/') == std::string::npos) return false;
        }
    };
    // A folder deleted here whose server copy holds such a change would take the change with it
    // (a bound file moved away with its folder while the server's version waits to be written).
    auto holdsWaiting = [&](const KwSyncRecord& record) {
        if (record.deleted != 1 || record.getType() != KwSyncRecord::TYPE_FOLDER) return false;
        const std::string below = record.getLocalFullPath() + "/";
        const auto first = unplaced.lower_bound(below);
        return first != unplaced.end() && first->compare(0, below.size(), below) == 0;
    };
    // What a name held here keeps back was said once, as the name was found held.
    auto heldByClash = [&](const std::string& path) {
        for (std::string at = path; !clashes.empty(); at = at.substr(0, at.rfind('/'))) {
            if (clashes.count(at)) return true;
            if (at.find('/') == std::string::npos) break;
        }
        return false;
    };
    KwSyncRecordList kept;
    for (const KwSyncRecordPtr& record : m_sendList) {
        if (waits(record->getLocalFullPath()) || holdsWaiting(*record)) {
            const std::string text =
                "Not sent while the server's change of it waits: " + record->getLocalFullPath();
            if (heldByClash(record->getLocalFullPath()))
                logger().debug(text);
            else
                logger().information(text);
        } else {
            kept.push_back(record);
        }
    }
    m_sendList.swap(kept);
}

void KwWorker::remindAndAlert() {
    if (m_activityDB) {
        std::vector<KwActivityPtr> conflicts;
        m_activityDB->dropConflictRowsWithoutCopy();
        m_activityDB->getActivities(conflicts, ACTIVITY_CONFLICT);
        if (!conflicts.empty() && wholeSecondsSince(m_lastConflictReminder) > 6000) {
            postGuiEvent(
                GUI_NOTIFY,
                std::to_string(conflicts.size()) +
                    translateStd(
                        " conflict file(s) found. Please resolve them so that they are synced to server"),
                NOTIFY_INFO);
            m_lastConflictReminder = m_now();
        }
    }

    const int frequency = hasSetting("alertfreq") ? integerValue(setting("alertfreq")) : 24;
    const std::int32_t sinceGoodPass = wholeHoursSince(m_lastGoodPass);
    if (sinceGoodPass >= frequency && wholeHoursSince(m_lastOutOfSyncAlert) >= frequency) {
        const std::string text = "Ostrel and Nimbrel server are out of sync for more than " +
                                 std::to_string(frequency) +
                                 " hours. Please check Ostrel logs for more details";
        logger().information(text);
        postGuiEvent(GUI_NOTIFY,
                     translateStd("Ostrel and Nimbrel server are out of sync for more than ") +
                         std::to_string(frequency) +
                         translateStd(" hours. Please check Ostrel logs for more details"),
                     NOTIFY_INFO);
        m_lastOutOfSyncAlert = m_now();
    }
    if (hasSetting("sendalertmail") && setting("sendalertmail") == "1" && sinceGoodPass >= 2 * frequency &&
        wholeHoursSince(m_lastAlertMail) >= 2 * frequency) {
        const std::string text = "Ostrel and Nimbrel server are out of sync for more than " +
                                 std::to_string(2 * frequency) +
                                 " hours. Please check Ostrel logs for more details";
        logger().information(text);
        if (m_connector) {
            std::string error;
            Poco::FastMutex::ScopedLock lock(m_connectorLock);
            m_connector->sendEmail(m_displayName, m_email, text, "Ostrel Warning!", "", "", m_email, error);
        }
        m_lastAlertMail = m_now();
    }
}

void KwWorker::handleReconnection() {
    if (!m_networkReconnected || m_passPending) return;
    logger().information("===> m_networkReconnected = TRUE ===>");
    for (const auto& folder : m_syncFolders) {
        const std::string& localPath = folder.second.localPath;
        m_changeHolder.pushNextChange(localPath, folder.first);
        logger().information("m_changeHolder.pushNextChange called for : " + localPath);
    }
    m_networkReconnected = false;
}

// ---- Scans ----------------------------------------------------------------------------------------

namespace {

// What a scan calls when a kept mount point moved with its folder: a bound file's pending write and
// kept row go with it. On the scan's thread: only the database and the data folder are touched.
FolderCacheActivity::MountMoved boundFilesFollowing(const KwSyncDBPtr& db, const std::string& dataPath) {
    return [db, dataPath](const std::string& serverFolder, const std::string& from, const std::string& to) {
        if (!db) return true;
        // The record at the old place is the one the write writes, as the server still has it there.
        BoundWriteOrigin origin;
        std::vector<KwSyncRecordPtr> rows;
        db->findLiveRecordsAt(serverFolder, from, rows);
        for (const KwSyncRecordPtr& row : rows)
            if (row->getType() == KwSyncRecord::TYPE_FILE) {
                origin = BoundWriteOrigin{row->id.toString(), from};
                break;
            }
        const bool pending = boundWritePending(*db, boundFileKey(serverFolder, from));
        std::string error;
        if (!moveBoundFile(*db, dataPath, serverFolder, from, to, origin, error)) {
            Poco::Logger::get("Sync").error("Kw The file bound at " + from + " in " + serverFolder +
                                            " moved with its folder to " + to + ", but " + error);
            return false;
        }
        if (pending)
            Poco::Logger::get("Sync").information(
                "Kw The write of the server's version into the file bound at " + from + " in " +
                serverFolder + " goes on at " + to + ", where it moved with its folder");
        return true;
    };
}

}  // namespace

void KwWorker::restartFolderCheck(const std::string& localPath, const std::string& serverPath) {
    // Before the server has answered once, a scan would compare the folder with records that may
    // be about to change.
    if (!m_serverStatusReceived) return;
    if (!m_scanActivity)
        m_scanActivity.reset(
            new ScanSlot({m_syncDB, m_activityDB, m_hostName, m_friendlyName, m_configRecords}));
    const long startDelay = m_scanStartDelay;
    const long quietPeriod = m_scanQuietPeriod;
    const int approvalShare = m_deleteApprovalPct;
    const auto prepare = m_scanPrepare;
    const FolderCacheActivity::MountMoved mountMoved = boundFilesFollowing(m_syncDB, m_dataPath);
    m_scanActivity->setPrepare(
        [startDelay, quietPeriod, approvalShare, prepare, mountMoved](FolderCacheActivity& activity) {
            activity.setStartDelay(startDelay);
            activity.setQuietPeriod(quietPeriod);
            activity.setApprovalShare(approvalShare);
            activity.setMountMoved(mountMoved);
            if (prepare) prepare(activity);
        });
    putSyncStatus(N_("Checking changes in Sync Folder..."));
    // A long-path prefix from elsewhere goes; native paths need no long form.
    std::string path = localPath;
    static const std::string kLongPrefix = "\\\\?\\";
    if (path.compare(0, kLongPrefix.size(), kLongPrefix) == 0) path.erase(0, kLongPrefix.size());
    m_scanActivity->restart(path, serverPath);
    auto found = m_folderScanTimes.find(localPath);
    if (found != m_folderScanTimes.end()) found->second = {m_now(), false};
}

}  // namespace Sync
}  // namespace Brisel
