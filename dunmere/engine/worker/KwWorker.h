// The sync worker: one per running engine, made by the runner and held there by shared pointer.
// It owns the worker thread, the notification queue through which watchers, the runner and the
// worker itself ask for folder checks and pass approvals, the folder checks waiting for a scan,
// its own server connector, the transfer method the pool runs, and every list, flag and setting
// that the server pass and the send pass share.
//
// The passes are made of steps, each its own exception boundary that reports failure through its
// result. The session is the server's to end: m_loggedIn is cleared (and the pass then ends with a
// new sign-in) only when a reply said the session is gone (HTTP 401 or 403, a web page in place of
// the API's reply, or a reply saying "Authentication Failed" or "Invalid session": SessionEnd.h) or
// a sign-in was refused. While the server goes on answering so right after a new sign-in, with
// nothing answered between, it costs at most one sign-in per kEndedSessionSignInPeriod
// (endSession); a session that worked and then ended is signed in again at once. A file the
// server cannot serve, an error status, a dropped connection or a fault here leave the session as
// it is. The steps are public so that the passes and the tests call the same code.
//
// What the worker never does: delete or overwrite a local file the user changed since the last
// sync because of a server change (the file stays and the server's version goes beside it as a
// conflict copy); move the folder's status set past changes it did not apply; write or delete
// through a symbolic link below a sync folder.
//
// Threads: the worker thread runs the loop, the passes and the steps. Transfer jobs run on the
// default thread pool and reach back only through the outcome calls (onUploadOK, onUploadFailed,
// onUploadOfGoneFile, onDownloadFailed, reportError), which touch only what is atomic or under
// m_listLock. Other threads call stop, approveChanges, requestSyncNow, getSyncStatus,
// setCurrentProfile and standingApprovalQuestion.
#pragma once

#include <Poco/ActiveMethod.h>
#include <Poco/Mutex.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <Poco/UUID.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/engine/db/FolderSyncState.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwLimitPath.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/CaseBlindness.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/sync/KwSyncRecord.h"
#include "dunmere/engine/worker/ActiveThreadContext.h"
#include "dunmere/engine/worker/ChangeHolder.h"
#include "dunmere/engine/worker/KindClashes.h"
#include "dunmere/engine/worker/KwSimulWorker.h"
#include "dunmere/engine/worker/LeftOutNames.h"
#include "synccore/GuiBridge.h"
#include "synccore/datasync/StatusSet.h"

namespace Poco {
class Logger;
namespace Net {
class HTTPClientSession;
class HTTPRequest;
}
}  // namespace Poco

namespace Nimbrel {
class MwConnector;
}

class KwBrowserDataStore;

namespace Brisel {
namespace Sync {

class FolderCacheActivity;
class KwMonitor;
class ScanSlot;

using KwSyncDBPtr = boost::shared_ptr<KwSyncDB>;
using KwActivityDBPtr = boost::shared_ptr<KwActivityDB>;
using KwSyncRecordList = std::vector<KwSyncRecordPtr>;

// Sort orders of the steps' record lists (by relative local path, bytes compared unsigned):
// descending, so every item comes before the folder holding it (deletions, EndSync) ...
bool compareEndSyncRecords(const KwSyncRecordPtr& a, const KwSyncRecordPtr& b);
// ... and ascending, folders before their contents (the send step).
bool compareSendRecords(const KwSyncRecordPtr& a, const KwSyncRecordPtr& b);
// EndSync's deletion order: descending like compareEndSyncRecords, with the stored local path of
// the record's id standing in for a local path that is empty or "SKIP".
bool compareDeleteOrder(KwSyncDB& db, const KwSyncRecordPtr& a, const KwSyncRecordPtr& b);

class KwWorker : public Poco::Runnable, public SimulCallbackBase {
public:
    // The worker's clock and sleep; tests replace both so that nothing waits real seconds. The
    // worker's timers (last pass, reminders, alerts) restart from the new clock's now.
    using Clock = std::function<Poco::Timestamp()>;
    using Sleep = std::function<void(long milliseconds)>;

    KwWorker(const std::string& syncPath, const std::string& dataPath, const KwSyncDBPtr& syncDB,
             const KwActivityDBPtr& activityDB, bool myFilesDisabled);
    // stop() must have run: the destructor neither stops the thread nor the monitors.
    ~KwWorker() override;
    KwWorker(const KwWorker&) = delete;
    KwWorker& operator=(const KwWorker&) = delete;

    // ---- Control (other threads) ---------------------------------------------------------------

    // Reads the settings, loads the sync folders, signs in, starts the worker thread and one
    // watcher per sync folder. False when the sign-in was refused for a reason the user must act
    // on, or the start failed; a server that cannot be reached is not a refusal.
    bool startup(const Nimbrel::SAXRecordList& configRecords, bool quiet, const std::string& networkFolderName,
                 const std::string& teamFolderName, const std::string& teamFolderAccount);
    // Ends the worker: watchers, thread, connector. Never from the worker's own thread.
    bool stop();
    bool isRunning() const;
    void run() override;
    // A pass is wanted at once; the interval goes back to the sync frequency. `answered` names,
    // per folder, the question its choice answers.
    void approveChanges(SyncOperationMap operations, ApprovalAnswerIds answered);
    void requestSyncNow();
    void putSyncStatus(const std::string& text);
    std::string getSyncStatus() const;
    void setCurrentProfile(std::string profile);
    void setClock(Clock now, Sleep sleep);

    // ---- Start-up pieces -----------------------------------------------------------------------

    // Reads the worker's settings from the configuration records (record 0 holds the settings)
    // and loads the enabled sync folders. The three names are those of the "/EXTERNAL/" tree and
    // of the team folders.
    void loadSettings(const Nimbrel::SAXRecordList& configRecords, const std::string& networkFolderName,
                      const std::string& teamFolderName, const std::string& teamFolderAccount);
    // Creates m_connector from the configuration records and signs it in; m_loggedIn tells the
    // outcome, which is also the result.
    bool connectToServer();
    // The folder the server pass works on: the local root (no trailing separator) and server path.
    // The pass sets it before the first round of each folder.
    void setCurrentFolder(const std::string& localFolder, const std::string& remoteFolder);

    // ---- Sync protocol requests ----------------------------------------------------------------

    bool doGetSyncFolderList(bool& statusReceived);
    // The same, handing over the folder records of the reply as parsed (empty when the request
    // failed or the reply held none).
    bool doGetSyncFolderList(bool& statusReceived, Nimbrel::SAXRecordList& listedFolders);
    bool doGetSyncFolderStatusSet(bool& statusReceived);
    // True when there is something to download, apply or send.
    bool doGetSyncDelta(const std::string& folder, bool& statusReceived);
    bool doRecheckRecord(const std::string& serverPath);
    // Time-out and proxy of a session the worker's own requests open.
    void setupHTTPSession(Poco::Net::HTTPClientSession& session);

    // ---- Passes ---------------------------------------------------------------------------------

    // One pass over the server's changes of every sync folder; false when it found no usable
    // login, the folder list was refused, an EndSync failed or the re-login was refused.
    bool doServerPass();
    // Sends one folder's local changes (the folder whose scan produced the send list).
    bool doSendPass(const std::string& localFolder, const std::string& serverFolder);
    // Starts the scan of one sync folder (at most one scan runs at a time).
    void restartFolderCheck(const std::string& localPath, const std::string& serverPath);

    // ---- Server pass steps ---------------------------------------------------------------------

    bool doDownloadFiles(const std::string& folder);
    // True when the folder's delta was applied and saved with its status set; false leaves the
    // stored records and status set as they were, so the same delta comes again.
    bool doEndSync(const std::string& folder);
    void doEndSyncDeleteFiles(int& removed);
    bool getNextRoundOfChanges(const std::string& folder, char unused, bool& endSync);

    // ---- Send pass steps (KwWorkerSend.cpp, KwWorkerRemoteChanges.cpp, KwWorkerReadOnly.cpp) ---
    // Every local path of these steps is built below the local folder they are given (never the
    // folder the last server pass worked on), so with several sync folders one folder's send
    // step never reads or removes anything in another.

    // Carries the send list of one sync folder to the server: deferred local deletes, remote
    // deletes and renames, uploads and new remote folders, after the delete approval. True when
    // all of it went through; false leaves what was not sent for a later pass.
    bool doSendFiles(const std::string& localFolder, const std::string& serverFolder);
    // Remote deletes and renames of the send list; false after a stop or an exception.
    bool doDeleteorRenameFiles(const std::string& localFolder);
    // Local deletes that failed before (records marked deferred delete), for items the server
    // still does not have.
    void deleteDeferredFilesLocally(const std::string& localFolder, const std::string& serverFolder);

    // ---- Transfer jobs and their outcomes ------------------------------------------------------

    // What the send step sent to a server path: a folder it made, or a file as the upload read it
    // (the size and time it sent, whatever the file holds since).
    struct SentItem {
        bool folder = false;
        Poco::Int64 size = 0;
        Poco::Timestamp::UtcTimeVal modified = 0;
    };

    TransferResult startJob(const ActiveThreadContext& job) override;
    ActiveThreadContext transferFile(const ActiveThreadContext& job);
    void reportError(const std::string& message, const std::string& path, const std::string& friendly, int type,
                     bool alert);
    void onUploadOK(const ActiveThreadContext& job, const SentItem& sent);
    void onUploadFailed(const ActiveThreadContext& job);
    // An upload that ended short because its file is no longer there: the user deleted it (or its
    // disk went) before the upload had read it all. No failure of the step's: the next scan finds
    // the file gone, and its deletion goes up with the next send step.
    void onUploadOfGoneFile(const ActiveThreadContext& job);
    // An upload in pieces not completed because the server's item of its name is another device's
    // save since the step judged the file: both are kept, by the conflict rule, at the next pass.
    void onUploadMetAnotherSave(const ActiveThreadContext& job);
    void onDownloadFailed(const ActiveThreadContext& job);

    // ---- Local items ---------------------------------------------------------------------------

    // The path of a record's `relative` local path below `root` as the disk spells it
    // (PathOnDisk.h): every step that opens, stats, renames, deletes or writes over an item by its
    // record goes through it. "" when the safe join refuses the path. Where the folder holds two
    // entries that are one name composed and neither is spelt so, `ambiguous` (when given) is set,
    // and the log says so once for as long as it lasts: the caller then neither deletes nor writes
    // over what the path names. The same where the entry the path reaches by another spelling of the
    // name is another item's (a live stored row names it by that spelling, or by its composed form):
    // two server items spelt so are two items. `self`, when known, is the item looked up: its own
    // row never holds the entry against it.
    std::string pathHere(const std::string& root, const std::string& relative, bool* ambiguous = nullptr,
                         const Poco::UUID& self = Poco::UUID());
    bool detectConflict(const KwSyncRecordPtr& record, const std::string& localPath, bool& same);
    void checkModTime(const std::string& localPath, const KwSyncRecordPtr& record);
    // Inside the send step each folder is listed once for the whole step; elsewhere at each call.
    bool conflictFileExists(const KwSyncRecordPtr& record, const std::string& localPath, bool quiet);
    bool copyFromCache(const KwSyncRecordPtr& record, const std::string& localPath);
    // The server's version of `record` was placed at `localPath`: said among the activities.
    void noteDownloaded(const KwSyncRecordPtr& record, const std::string& localPath);
    // Writes the server's version into the file bound at `localPath` (a mount point, which a
    // rename cannot replace), in place; false with `error` saying why, the file keeping what it
    // held where the write could not begin. The write is recorded as pending (BoundFiles.h) before
    // its first byte, with copies of what the file held and of the version, and cleared once the
    // file is whole and flushed; it is not begun when it cannot be recorded. Where a newer version
    // overtakes a pending write, the file first gets back what it held before. `checked`: the
    // file's status when the step found it unchanged; a first write begins only while it still is.
    // `movedTo`: the file's path relative to the sync folder where its pending write moved with
    // its folder (the record still names the old one).
    bool copyIntoBoundFile(const KwSyncRecordPtr& record, const std::string& localPath, bool writeActivity,
                           const struct stat* checked, std::string& error,
                           const std::string& movedTo = std::string());
    // Writes back into the file bound at `localPath` what it held before the pending write (kept
    // in `kept`, BoundFiles.h), with its time, only while the file is still as `judged` (its
    // status when judged); `judged` then gets the file's status once written back.
    bool restoreBoundFile(const std::string& localPath, const std::string& kept, struct stat& judged,
                          std::string& error);
    // Ends the write pending into the file bound at `localPath` that the server moved or deleted:
    // kept (as it was before, the version whole, or written back to what it was when the write
    // cut it), the user's (changed since: sent as the user's own), or waits (it could not be
    // written back; said once, tried again when the file is next found).
    enum class OvertakenWrite { kept, theUsers, waits };
    // Ends the write pending into the file at `localPath` once it is no longer bound there and its
    // mount no longer guarded (unbound for good, the user confirmed it gone): the file is then the
    // user's like any other. True when it ended the write.
    bool endUnboundWrite(const std::string& syncFolder, const std::string& relative,
                         const std::string& localPath);
    OvertakenWrite endOvertakenBoundWrite(const KwSyncRecordPtr& record, const std::string& syncFolder,
                                          const std::string& relative, const std::string& localPath);
    // Puts the server's version over a local file that differs from it, where the server's
    // version wins without a conflict copy (a read-only item, a one-way folder). The local file
    // goes to the Trash first and the activity log names it; when it cannot be moved there it is
    // kept, the failure is reported and the server's version is not placed (false).
    bool replaceWithServerVersion(const KwSyncRecordPtr& record, const std::string& localPath, bool oneWay);
    bool createConflictFile(const KwSyncRecordPtr& record, const std::string& localPath);
    bool createLocalFolder(const std::string& path);
    bool createLocalFolderForRecord(const KwSyncRecordPtr& record, const std::string& localPath);
    bool processRecordDelete(const KwSyncRecordPtr& record, const std::string& localPath);
    bool isFolderDeletable(const KwSyncRecordPtr& record, const std::string& folderPath);
    bool inSendList(const std::string& path, bool byParent);
    bool inUploadedList(const std::string& serverPath);
    // Whether the server's record is what the last send step sent to its path: a folder made
    // there, or a file of the size and modification time (whole seconds) the upload read. Any
    // other record at a path just sent to is another device's change since, and goes through the
    // ordinary conflict rules.
    bool isOwnUpload(const KwSyncRecord& record);
    // Whether the local file of `size` and `modified` is still what the last send step sent to
    // the record's path (the size and whole second the upload read).
    bool stillAsSent(const KwSyncRecord& record, Poco::Int64 size, Poco::Timestamp::UtcTimeVal modified);
    bool inRenamedList(const std::string& serverPath);
    bool inUse(const std::string& path);

    // ---- Sync folders --------------------------------------------------------------------------

    KwLimitPath getLocalPathForRemotePath(const std::string& serverFolder);
    KwLimitPath getLocalPathForRemoteFolder(const std::string& serverPath);
    std::string getRemoteFolderForLocalFolder(const std::string& localFolder);

    // ---- Download cache ------------------------------------------------------------------------
    // One folder per sync folder under "<data folder>/.cache", one file per record id and
    // version in it, so a cached file is used only for exactly the version it holds.

    std::string cacheRoot() const;
    std::string folderCachePath(const std::string& serverFolder) const;
    std::string cachePathFor(const KwSyncRecord& record) const;

    // ---- State the passes and the tests read ---------------------------------------------------

    const KwSyncRecordList& downloadList() const { return m_downloadList; }
    KwSyncRecordList& sendList() { return m_sendList; }
    // The hold the scan that made m_sendList put on its folder (RootGuard.h).
    RootHold& sendRootHold() { return m_sendRootHold; }
    std::vector<std::string>& sendHeldParts() { return m_sendHeldParts; }
    std::set<Poco::UUID>& sendMovedAway() { return m_sendMovedAway; }
    const std::vector<FolderSyncState>& syncFolderList() const { return m_syncFolderList; }
    const KwLimitPathList& syncFolders() const { return m_syncFolders; }
    const std::string& localStatus() const { return m_localStatus; }
    const std::string& remoteStatus() const { return m_remoteStatus; }
    const std::string& remoteFullStatusSet() const { return m_remoteFullStatusSet; }
    const std::string& remotePeer() const { return m_remotePeer; }
    bool isLoggedIn() const { return m_loggedIn; }
    // Whether a reply since the last look said the server ended the session: a transfer job's, the
    // read-only step's or one to the worker's own connector. Then the session ends as endSession
    // decides; the result is endSession's. Worker thread.
    bool endSessionIfLost();
    // The shortest time between two sign-ins for replies saying the session ended, while the
    // server goes on answering so right after each new sign-in.
    static constexpr Poco::Timestamp::TimeDiff kEndedSessionSignInPeriod = 5LL * 60 * 1000000;
    // How many times in a row a look that cannot tell what the server holds stops an upload in
    // pieces before its last piece; the attempt after them goes (m_unknownLooks).
    static constexpr int kMostUnknownLookStops = 3;
    // A reply said the session ended: m_loggedIn is cleared, so that the pass ends with a new
    // sign-in. Only when the last sign-in was itself one for an ended session and the server has
    // answered no request in the new session since (answeredSinceSignIn), the next one comes no
    // sooner than kEndedSessionSignInPeriod after it: until then the session is kept, and the
    // wait is told once. Any answer ends such a run, whatever request began it. True when the
    // session was ended. Worker thread.
    bool endSession();
    // The worker's sessions are counted by its sign-ins that the server took: the number of the
    // session its requests go in now. A transfer job carries the number of the session whose
    // cookies its connector holds.
    std::uint64_t session() const { return m_session.load(); }
    // The server answered a request of the session `number`: a folder request, a transfer, any
    // call. An answer of an earlier session says nothing of the current one. Any thread.
    void noteAnswered(std::uint64_t number);
    // Whether the server has answered a request in the current session: noted (noteAnswered) or
    // known to the worker's own connector. Worker thread.
    bool answeredSinceSignIn() const;
    bool endSyncDone() const { return m_endSyncDone; }
    int currentInterval() const { return m_currentInterval; }
    const boost::shared_ptr<Nimbrel::MwConnector>& connector() const { return m_connector; }
    Poco::NotificationQueue& queue() { return m_queue; }
    std::set<std::string> uploadedPaths() const;
    // How many cut uploads are kept to go on from (m_cutUploads).
    std::size_t cutUploads() const;
    // How many uploads stand stopped by a look that could not tell (m_unknownLooks).
    std::size_t unknownLooks() const;

    // ---- Transfers: state the download step and the outcomes leave ---------------------------
    KwSyncRecordList& downloadList() { return m_downloadList; }
    const std::set<Poco::UUID>& noAccessRecords() const { return m_noAccessRecords; }
    const std::set<std::string>& noAccessPaths() const { return m_noAccessPaths; }
    bool quotaExceeded() const { return m_quotaExceeded; }
    // Each send pass starts with the quota not known to be exceeded.
    void clearQuotaExceeded() { m_quotaExceeded = false; }
    bool downloadFailureNotified() const { return m_downloadFailureNotified; }
    // The delta's files the last download step did not bring whole into the cache.
    const std::set<Poco::UUID>& unfetchedRecords() const { return m_unfetched; }
    // Raises (or lowers) the stop flag alone, which the steps test between items; stopping the
    // thread and the monitors is more than this.
    void setStopFlag(bool stop) { m_stop = stop; }

    // ---- Change approvals (KwWorkerApprovals.cpp) ------------------------------------------
    // A folder whose send would delete or change too large a share of its files is held until
    // the user agrees. Worker thread only; the user's answers arrive through approveChanges.
    //
    // An answer counts only for the question it answered: each question remembers what asked it
    // (the share of changes, or which hold of the folder), an answer is used only by a question
    // of the same kind, and a question goes, answered or not, once what asked it has ended (the
    // hold lifted, a check of the folder that needs no approval). An answer that finds no
    // question standing is dropped.

    // True (once) when the user approved sending the folder's changes; otherwise records the
    // folder as awaiting approval, asks the desktop program (and, with "sendalertmail", mails
    // the user the first time) and returns false: the caller sends nothing for it now. Never
    // waits for the user. `folder` is the local folder text the send step has; `change` the
    // counts of the mass change asked about (a change of them asks anew).
    bool requestForChangesApproved(const std::string& folder, const ApprovalQuestion& change = {});
    // Records the user's choices for the questions standing, each only when `answered` names the
    // question that stands for its folder, and asks for a fresh check of every folder to be
    // synced.
    void handleUserApprovals(SyncOperationMap operations, const ApprovalAnswerIds& answered);
    // What each open question asks, keyed as pendingApprovals.
    const ApprovalQuestions& approvalQuestions() const { return m_approvalQuestions; }
    // The id of the question standing for the folder (keyed as pendingApprovals), 0 when none.
    // Callable from any thread: the runner carries out a "Revert" itself, and it counts only for
    // the question that stands. Once the worker has stopped, this is what stood at its end.
    std::uint64_t standingApprovalQuestion(const std::string& folder) const;
    const SyncOperationMap& pendingApprovals() const { return m_approvals; }
    // A folder whose scan found its items vanished (RootGuard.h) sends nothing until the user
    // confirms through the same approval, given while this hold stands (the same kind, and the
    // same `heldFolders`: the local folders whose disk or identity is gone); true (once) when
    // confirmed. Otherwise it says why and what to do in the log, in one activity entry of the
    // folder and, once per hold, in a notice.
    bool confirmHeldRoot(const std::string& folder, RootHold hold, const std::vector<std::string>& heldFolders = {});
    // A scan of the folder found no reason to hold it (any more): the question the hold asked
    // goes with it.
    void releaseHeldRoot(const std::string& folder);
    // Whether the sync folder (server path, local root) is held now (RootGuard.h): its last scan
    // held it, or its identity file or that of a disk mounted inside it is not in place. With
    // `untilChecked`, also a folder that synced before identity files existed and that no scan
    // has found in place yet. Nothing of a held folder is downloaded, placed, deleted or sent,
    // and no record of it changes. Cheap: a stat and a small read per guarded folder. `why` is
    // the text for the log.
    bool folderHeldNow(const std::string& serverFolder, const std::string& localRoot, bool untilChecked,
                       std::string& why);
    // After a folder's first sync: writes its identity file (or takes the one found) and keeps
    // its id.
    void markFirstSync(const std::string& serverFolder, const std::string& localRoot);
    // The same for a disk mounted inside it, whose disk `markFirstSync` has just kept as read in the
    // open `point`: its id is kept only while that folder is still at its path.
    void markMountPointAtFirstSync(const CheckedFolder& point, const std::string& server);
    // Takes out of the send list what waits for a change of the server to be placed.
    void leaveOutUnplaced();
    // Takes a finished scan's word on the folder's hold: `decided` false leaves it as it was.
    void noteGuardResult(const std::string& serverFolder, bool decided, RootHold hold);
    // The signed-in user's profile "email" and "displayname" (the approval mail's addresses).
    void setUserProfile(const std::string& email, const std::string& displayName);

    // ---- Folders no longer shared (KwWorkerUnshared.cpp) -----------------------------------
    // With "removeunshared" on, moves to the Trash the local folders under "Shared with Me" (two
    // levels) and under the team-folder folder (one level) that belong to no shared sync folder.
    // Precondition: `serverFolders` are the records of this pass's folder list as parsed from the
    // server. Call it only after a list that was read and holds at least one record: an empty or
    // unreadable reply says nothing about what is still shared (an empty list does nothing
    // here). Folders the list names count as shared even before their first save.
    void removeUnsharedFolders(const Nimbrel::SAXRecordList& serverFolders);
    // One of the two roots: `folderName` below the sync path; `listedFolders` are server paths
    // that count as shared sync folders besides the stored ones.
    void cleanUnsharedFolders(const std::string& folderName, bool topLevelOnly,
                              const std::set<std::string>& listedFolders = {});
    // Whether the connector's last exception text tells of a network outage (no host, no
    // address, no interface) rather than a refused sign-in.
    static bool isNetworkError(std::string text);

    // ---- Read-only items (KwWorkerReadOnlyItems.cpp) ---------------------------------------
    // Before a folder's changes are sent: items the server keeps read-only ("READONLY") or
    // undeletable ("NODELETE") leave the send list, and their local changes are undone from the
    // server's copy. The server's version comes down into the download cache first, with nothing
    // of the sync folder held open meanwhile, and is placed after; an edited read-only file goes
    // to the Trash (never for good) just before, only while it is still the file judged (a save
    // since is kept as it is, and the folder checked again) and the folder still where `checked`
    // found it (where the send step checked it; without it, where it is as the step begins). On
    // any failure the item stays as it was. Every path is built below `localFolder`, the folder
    // of this send, never the server pass's folder. False when the send must stop: a stop
    // request, or an item that could not be put back (then the folder is checked again after the
    // pass). In a one-way folder (`oneWay`) every item is treated as read-only, whatever its
    // flags, and a renamed folder gets its old name back; only the local deletes the server asked
    // for (deferred deletes) stay in the list. Worker thread only.
    bool handleReadOnlyFiles(const std::string& localFolder, bool oneWay = false,
                             const FolderPlace* checked = nullptr);
    // Puts back one deleted read-only or undeletable item: a file downloaded again (its folders
    // created first), a folder created again, empty.
    bool redownloadDeletedReadOnlyItem(const std::string& localFolder, KwBrowserDataStore& store,
                                       const KwSyncRecordPtr& record);
    // Renames a folder that was renamed below a one-way folder back to its old name, unless
    // something took that name meanwhile (then both stay as they are; logged).
    void putBackRenamedFolder(const std::string& root, const KwSyncRecordPtr& record);

    // ---- Loop, start-up and passes (KwWorkerLoop.cpp, KwWorkerStartup.cpp, KwWorkerPasses.cpp) --
    // Fixed waits, settable so that tests and benchmarks need not sit through them: the loop's
    // wait on its queue (5000 ms), a scan's delay before it reads the disk (5000 ms) and the
    // multithreaded scanner's quiet period (15000 ms). Set before startup.
    void setLoopWait(long milliseconds) { m_loopWait = milliseconds; }
    void setScanDelays(long startDelayMilliseconds, long quietPeriodMilliseconds);
    // The length of the second in which the loop counts its intervals (between passes, between
    // idle scans, between root checks; 1000 ms): process tests shorten it so that the passes and
    // scans they wait for come sooner. Dates and times the worker writes are not scaled.
    void setIntervalSecond(long milliseconds) { m_intervalSecond = milliseconds > 0 ? milliseconds : 1000; }
    // Called on every scan before it starts, after the delays are set (tests hold scans back).
    void setScanPrepare(std::function<void(FolderCacheActivity&)> prepare) { m_scanPrepare = std::move(prepare); }
    // Told the bytes written so far after each block written into a bound file (tests cut such a
    // write short at a known point).
    void setBoundWriteHook(std::function<void(Poco::Int64)> hook) { m_boundWriteHook = std::move(hook); }
    // Called as a first write into a bound file is about to copy what the file holds, after the
    // step checked it (tests land a save there).
    void setBoundCopyHook(std::function<void()> hook) { m_boundCopyHook = std::move(hook); }
    // Called with its path as a folder judged empty is about to be removed (tests land a save there).
    void setEmptiedFolderHook(std::function<void(const std::string&)> hook) {
        m_emptiedFolderHook = std::move(hook);
    }
    // The thread's entry, then one iteration of the loop: what run() does, for tests that drive
    // the loop from their own thread (never while the worker thread runs). runIteration returns
    // false when the loop ends.
    void beginRun();
    bool runIteration();
    // Every m_rootCheckInterval seconds, compares each sync folder's root signature (the root's
    // identity, the mount it lies on, the mounts below it and its marker file) with the one seen
    // last; a folder whose signature changed (a disk taken away, mounted again or swapped, a marker
    // gone or rewritten, a disk's UUID readable now or no longer) gets its watches added afresh and
    // a check queued. A folder's first look only records. Worker thread only
    // (KwWorkerRootCheck.cpp).
    void checkFolderRoots();
    // A disk kept without its UUID (not readable at the look that kept it) gains it at the first
    // root check that reads it, the folder's own identity file in place: a folder left idle is
    // otherwise looked at by no scan, and a copy of it on another disk would pass for it.
    void keepUuidsReadNow(const std::string& serverFolder, const std::string& localPath);
    void setRootCheckInterval(int seconds) { m_rootCheckInterval = seconds; }
    // Removes our own download temporaries (Platform::isAtomicTempName) that a crash left in the
    // sync folders; nothing else, and nothing through a symbolic link or in the data folders.
    void removeStaleTemporaries();
    // The permission sync of one folder, run after a saved EndSync of a folder that syncs
    // permissions (KwWorkerPermissions.cpp): the server's access lists of the folder and below,
    // applied to the items they name under m_currentLocalFolder, never outside it. True when
    // the step ran to its end.
    bool doPermissionSync(const std::string& serverFolder);

    // State the loop's tests read (worker thread, or while it does not run).
    bool passPending() const { return m_passPending; }
    bool networkReconnected() const { return m_networkReconnected; }
    bool initialScanPending() const { return m_initialScanPending; }
    bool serverStatusReceived() const { return m_serverStatusReceived; }
    const ChangeHolder& changeHolder() const { return m_changeHolder; }
    const std::map<std::string, std::pair<Poco::Timestamp, bool>>& folderScanTimes() const {
        return m_folderScanTimes;
    }
    bool scanRunning() const;
    bool scanExists() const;
    // The folders (server paths) whose server pass failed in the last server pass.
    const std::set<std::string>& failedFolders() const { return m_failedFolders; }
    const std::string& sendLocalFolder() const { return m_sendLocalFolder; }
    Poco::Timestamp lastPassStart() const { return m_lastPassStart; }
    std::string currentProfile() const;
    const std::string& userEmail() const { return m_email; }
    const std::string& userDisplayName() const { return m_displayName; }
    // Due passes (server pass, send pass and the pass after it) the loop has completed so far
    // (any thread).
    long passesCompleted() const { return m_passesCompleted; }
    // Of those, the passes whose server pass reached the server (any thread): a pass whose sign-in
    // was refused, or one that only signed in again, is not one.
    long passesThatReachedTheServer() const { return m_passesReachingServer; }
    void setInterval(int seconds) { m_currentInterval = seconds; }
    void setPassPending(bool pending) { m_passPending = pending; }
    void setNetworkReconnected(bool reconnected) { m_networkReconnected = reconnected; }

private:
    // ---- Sync protocol requests: shared steps (KwWorkerProtocol.cpp) ---------------------------
    // How one folder-list or status-set exchange ended.
    enum class FolderExchange {
        NotPrepared,  // the connector refused the session headers: nothing was sent
        BadReply,     // bad HTTP status or declared length, or a reply saying the session ended
        Replied,      // `records` and `meta` hold the parsed reply (both empty when it did not parse)
    };
    FolderExchange exchangeFolderRequest(const std::string& function, const std::string& pathAndQuery,
                                         const std::string& body, std::string& text,
                                         Nimbrel::SAXRecordList& records, Nimbrel::SAXRecordList& meta);
    // A POST of the worker's own, with the session headers: false when the connector refused them.
    bool prepareSyncRequest(Poco::Net::HTTPRequest& request, const std::string& pathAndQuery,
                            const std::string& body);
    // A new session to the server for one request, set up by setupHTTPSession.
    std::unique_ptr<Poco::Net::HTTPClientSession> openRequestSession();
    // The session of the request in flight, or null, under m_inFlightLock.
    void setRequestInFlight(Poco::Net::HTTPClientSession* session);
    // After a folder request threw (no reply: the server down or the connection dropped): logs
    // what it was, and the next pass comes after four times the sync frequency. The session is
    // left as it is; the first such failure in a row is reported, unless the network itself is
    // missing (isNetworkError).
    void folderRequestThrew(const std::string& function, std::exception_ptr error);
    // A step of the send pass left something unsent: the folder is checked again once the pass is
    // over, so that what was not sent is found and sent again. Ends the session only where the
    // server said so: the result of endSessionIfLost.
    bool sendStepFailed();
    // Notes in an upload job in pieces the versions of the server's item its file may replace.
    void noteKnownOnServer(ActiveThreadContext& job, const std::string& serverFolder);

    // ---- Change approvals: private steps (KwWorkerApprovals.cpp) --------------------------------
    // requestForChangesApproved for the question `asks` (a mass change or the folder's hold).
    bool askApproval(const std::string& folder, const ApprovalQuestion& asks);
    // What asked the folder's question has ended: the question goes, answered or not, when it
    // is of that kind (a hold's with `hold`, otherwise the share's), and the desktop program's
    // list is posted again when it showed it.
    void endApprovalQuestion(const std::string& folder, bool hold);

    // ---- Loop and passes: private steps (KwWorkerLoop.cpp, KwWorkerPasses.cpp) ---------------
    void handleNotification(Poco::Notification* notification);
    void queueIdleScans();
    void harvestScan();
    bool passDue();
    void runPasses();
    void remindAndAlert();
    void handleReconnection();
    void stopScan();
    // The folder work of one sync folder in the server pass; records it in m_failedFolders when
    // it did not reach the server's status.
    void serverPassFolder(const std::string& serverFolder, bool& passOk);
    // The end-of-pass re-login; `sendPass` selects the send pass's variant. False when the
    // sign-in was refused (the pass then ends at once).
    bool signInAfterPass(bool sendPass);
    // Cuts off the worker's own request in flight (stop).
    void abortRequestInFlight();
    // The leading decimal number of a setting's text (with an optional sign), 0 when none.
    static int integerValue(const std::string& text);
    std::int32_t wholeSecondsSince(const Poco::Timestamp& then) const;
    std::int32_t wholeHoursSince(const Poco::Timestamp& then) const;

    // Record 0's value of the key ("" when absent); lookups never insert.
    std::string setting(const std::string& key) const;
    bool hasSetting(const std::string& key) const;
    Poco::Logger& logger() const;

    Poco::ActiveMethod<ActiveThreadContext, ActiveThreadContext, KwWorker, TransferJobStarter<KwWorker>>
        m_transferMethod;
    Poco::Thread m_thread;
    std::atomic<bool> m_running{false};
    Poco::NotificationQueue m_queue;
    std::atomic<bool> m_cancelTransfers{false};
    std::atomic<bool> m_stop{false};
    std::string m_currentLocalFolder;
    std::string m_currentRemoteFolder;
    // While the send step runs: the conflict copies of each folder it looked in, as listed (name
    // on disk, NFC name), each folder listed once (see conflictFileExists).
    bool m_conflictCopiesPerStep = false;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_stepConflictCopies;
    std::string m_dataPath;
    std::string m_syncPath;
    // Filled by loadSettings at startup, while requestSyncNow may already be called from another
    // thread; written only under m_syncFoldersLock, and read there from other threads.
    KwLimitPathList m_syncFolders;
    Poco::FastMutex m_syncFoldersLock;
    std::unique_ptr<ScanSlot> m_scanActivity;
    KwSyncDBPtr m_syncDB;
    KwActivityDBPtr m_activityDB;
    std::map<std::string, std::pair<Poco::Timestamp, bool>> m_folderScanTimes;
    Poco::Timestamp m_lastPassStart;
    Poco::Timestamp m_lastConflictReminder;
    Poco::Timestamp m_lastGoodPass;
    Poco::Timestamp m_lastOutOfSyncAlert;
    Poco::Timestamp m_lastAlertMail;
    boost::shared_ptr<Nimbrel::MwConnector> m_connector;
    KwSyncRecordList m_sendList;
    std::string m_remoteStatus;
    std::string m_remoteFullStatusSet;
    std::string m_remotePeer;
    std::string m_localStatus;
    bool m_endSyncDone = false;
    std::atomic<bool> m_loggedIn{false};
    // Raised by a transfer job (or the read-only step) whose reply said the server ended the
    // session; taken by endSessionIfLost.
    std::atomic<bool> m_sessionLost{false};
    // Whether the last sign-in was one a reply saying the session ended asked for (endSession),
    // when that was, and whether the wait for the next one was told.
    bool m_endedSessionRun = false;
    Poco::Timestamp m_endedSessionSignInAt;
    bool m_endedSessionWaitTold = false;
    // The number of the current session (session), and of the latest one the server answered a
    // request in (noteAnswered). Pool threads note answers while the pass runs.
    std::atomic<std::uint64_t> m_session{1};
    std::atomic<std::uint64_t> m_answeredSession{0};
    // Set by sendStepFailed during doSendFiles: doSendPass then queues a check of the folder.
    bool m_sendCheckAgain = false;
    // The last folder request got no reply; cleared by the next one that gets one.
    bool m_serverUnreached = false;
    KwSyncRecordList m_downloadList;
    std::vector<FolderSyncState> m_syncFolderList;
    std::set<std::string> m_noAccessPaths;
    // Ids of delta records the download step left out for lack of access to their "/EXTERNAL/"
    // folder. Never saved: EndSync leaves these records out, so nothing about them is stored.
    std::set<Poco::UUID> m_noAccessRecords;
    // Ids of delta files the download step did not bring whole into the cache (their download
    // failed, or was not begun after another failed): EndSync leaves them out and the folder's
    // status set waits, so that the next pass fetches them again. Set by each download step.
    std::set<Poco::UUID> m_unfetched;
    // A server change of a file that waits for its download, from the failed download (or the
    // EndSync that left it out) until an EndSync of its folder applies the item as the delta then
    // brings it (placed, or deleted or moved by the server). Nothing local at its places is sent
    // meanwhile, as it would go over a server version not seen here. Only in memory: after a
    // restart the status set, which waited, brings the change again.
    struct WaitingDownload {
        std::string told;  // the report of its failed download, made once; "" while none failed
        std::string serverPath;
        std::string friendly;
        std::set<std::string> places;  // where it is and goes here, below the sync folder
        long lastTry = -1;             // the pass whose download step last tried it
    };
    // By server folder and id; under m_listLock (the job threads report failures).
    std::map<std::string, std::map<Poco::UUID, WaitingDownload>> m_waitingDownloads;
    // By server folder: the local paths of the server's changes its last EndSync could not place,
    // its disk mounted read-only. Nothing local at those paths is sent while they wait.
    std::map<std::string, std::set<std::string>> m_unplacedPaths;
    // Sync folders that have been said to lie on a disk that cannot be written.
    std::set<std::string> m_readOnlyRoots;
    // A chunked upload that an ended session cut after the server took some of its pieces: the
    // file as it was read (identity, size, times) and how far the server took it. Kept by local
    // path and server folder until the upload is tried again (it goes on from there while the file
    // is still that one) or the file changes; only in memory. Under m_listLock.
    struct CutUpload {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        std::int64_t serverHas = 0;
    };
    std::map<std::pair<std::string, std::string>, CutUpload> m_cutUploads;  // by local path, server folder
    // Forgets the cut uploads whose file is gone or changed. Worker thread, between send steps.
    void forgetChangedCutUploads();
    // An upload in pieces whose look before the last piece could not tell what the server holds
    // (no answer, or a record that tells neither the item's bytes nor its time): it was stopped
    // there, and is stopped again at the next attempts, each after a server pass that brings
    // another device's save here for the conflict rule, until the look finds the record as the
    // last one did (nothing changed there since that pass) or it has been stopped
    // kMostUnknownLookStops times in a row. Kept by local path and server path, with what the
    // upload sent, until the upload goes, a look tells, or the file changes or goes or its folder
    // is no longer synced (checked before each send step); only in memory. Under m_listLock.
    struct UnknownLook {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::string record;  // every field of what the look read; empty for no answer
        int stops = 0;
    };
    std::map<std::pair<std::string, std::string>, UnknownLook> m_unknownLooks;
    // Whether the upload of `job`, sending `sending`, whose look could not tell (it read `record`)
    // goes on with its last piece; counts the stop when not. Job threads.
    bool unknownLookLetsGo(const ActiveThreadContext& job, std::int64_t size, std::int64_t modified,
                           const std::string& record);
    void forgetUnknownLook(const ActiveThreadContext& job);
    // Forgets the unknown looks whose file is gone or changed, or whose folder is no longer synced.
    // Worker thread, between send steps.
    void forgetChangedUnknownLooks();
    std::map<std::string, SentItem> m_uploadedPaths;  // under m_listLock: job threads insert
    std::set<std::string> m_renamedPaths;
    mutable Poco::FastMutex m_listLock;
    std::string m_hostName;
    std::string m_friendlyName;
    std::string m_currentProfile;
    std::vector<boost::shared_ptr<KwMonitor>> m_monitors;  // under m_monitorsLock
    Poco::FastMutex m_monitorsLock;  // startup and stop run on the runner's thread, the root check here
    // What the root check saw last of each sync folder's root (KwWorkerRootCheck.cpp).
    struct RootSignature {
        bool present = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        // The mount the root lies on (a disk mounted again is a new mount, whatever its device and
        // root inode), and the mount points below the root with their mounts.
        std::uint64_t mountId = 0;
        std::string mountsBelow;
        bool markerPresent = false;
        std::uint64_t markerInode = 0;
        std::int64_t markerModified = 0;  // nanoseconds
        std::int64_t markerSize = 0;
        // The file systems of the root and of the mounts below it as the guard knows them, UUIDs
        // included: a UUID that becomes readable (its udev name late) is what a folder held for want
        // of it waits for.
        std::string disks;
        bool operator==(const RootSignature& o) const;
    };
    static RootSignature rootSignatureOf(const std::string& root);
    // The worker itself has just looked at the folder (a scan harvested) or written its identity
    // file: what it saw is no change for the root check to act on.
    void refreshRootSignature(const std::string& localPath);
    std::map<std::string, RootSignature> m_rootSignatures;
    Poco::Timestamp m_lastRootCheck;
    bool m_rootsChecked = false;  // m_lastRootCheck is set
    int m_rootCheckInterval = 15;
    std::atomic<bool> m_passPending{false};
    Nimbrel::SAXRecordList m_configRecords;
    bool m_serverStatusReceived = false;
    bool m_initialScanPending = false;
    std::atomic<int> m_currentInterval{120};
    bool m_removeUnshared = false;
    int m_syncFrequency = 120;
    bool m_ignoreFileChangeNotifications = false;
    std::string m_status = "Ostrel..";
    mutable Poco::FastMutex m_statusLock;
    bool m_checkModTime = false;
    std::string m_networkFolderName;
    std::string m_teamFolderName;
    std::string m_teamFolderAccount;
    std::string m_skipDownloadsForAdvancedChecks = "0";
    bool m_myFilesDisabled;
    bool m_skipDeleteApproval = false;
    int m_maxThreads = 0;
    int m_totalSecsWithoutScan = -1;
    int m_deleteApprovalPct = 10;
    ChangeHolder m_changeHolder;
    std::atomic<bool> m_downloadFailureNotified{false};
    std::atomic<bool> m_quotaExceeded{false};
    SyncOperationMap m_approvals;
    // For each folder of m_approvals, what its question asks (see askApproval). Only the worker
    // thread changes it, under m_approvalQuestionsLock, which other threads' reads take.
    ApprovalQuestions m_approvalQuestions;
    mutable Poco::FastMutex m_approvalQuestionsLock;
    // Folders held for vanished items that were told about already.
    std::set<std::string> m_heldRoots;
    // By server folder: the hold the folder's last deciding scan found (held folders only), the
    // folders a scan found in place since the worker started, and the held folders the server
    // pass has said so of.
    std::map<std::string, RootHold> m_guardHolds;
    std::set<std::string> m_checkedFolders;
    std::set<std::string> m_serverPassHeld;
    std::atomic<bool> m_networkReconnected{false};
    std::string m_email;
    std::string m_displayName;
    // The session of the worker's own request in flight, so that stop() can cut it off.
    Poco::FastMutex m_inFlightLock;
    Poco::Net::HTTPClientSession* m_inFlightSession = nullptr;
    Clock m_now;
    Sleep m_sleep;

    // ---- Loop, start-up and passes -----------------------------------------------------------
    // The folder whose scan produced m_sendList: it travels with the list until the send pass
    // (or until the list is dropped), so the send pass always knows its folder.
    std::string m_sendLocalFolder;
    std::string m_sendRemoteFolder;
    RootHold m_sendRootHold = RootHold::NONE;
    // The server paths the scan that made m_sendList held (the folder, mount points inside it):
    // what the user's approval confirms as replaced.
    std::vector<std::string> m_sendHeldParts;
    // The ids of m_sendList's deletions its scan found elsewhere in the folder: moved, not
    // deleted, so the approval share does not count them. It travels with m_sendList.
    std::set<Poco::UUID> m_sendMovedAway;
    // Version (peer, number) of each stored row noteWhatTheScanSaw noted, by id; it travels with
    // m_sendList.
    std::map<Poco::UUID, std::pair<Brisel::Util::SharedText, Poco::Int64>> m_scanSawVersions;
    // Server paths of the folders the last server pass did not bring to the server's status.
    // Their local changes wait: sending them would upload over versions not yet fetched.
    std::set<std::string> m_failedFolders;
    long m_loopWait = 5000;
    long m_intervalSecond = 1000;
    long m_scanStartDelay = 5000;
    long m_scanQuietPeriod = 15000;
    bool m_quiet = false;
    // Startup asks the connector to register the process's stream factories (not quiet).
    bool m_registerStreamFactories = false;
    // The thread was started and not yet joined (startup and stop, on the runner's thread).
    bool m_threadToJoin = false;
    std::atomic<long> m_passesCompleted{0};
    std::atomic<long> m_passesReachingServer{0};
    std::function<void(FolderCacheActivity&)> m_scanPrepare;
    mutable Poco::FastMutex m_profileLock;  // guards m_currentProfile (set from other threads)
    // The worker's own connector serves one thread at a time, but a failed download asks for a
    // recheck from its job thread while the worker thread may be checking access: both hold this.
    Poco::FastMutex m_connectorLock;

    // ---- EndSync (KwWorkerEndSync.cpp, KwWorkerLocalItems.cpp) ----------------------------------
    // The stored row (of any sync folder) of each live delta record, read before the engine
    // changes the store, so that the deletions find the old local copy of an item the delta moves
    // to another path or takes over from another sync folder.
    std::map<Poco::UUID, KwSyncRecordPtr> m_priorRows;
    // Live delta records the folder's store holds already as they are (the same version): what
    // this client sent while the folder's status set waited (a disk mounted read-only, a file
    // that waited), which the folder and the server agree on. Nothing is placed for them and
    // their rows stay as they are, so an edit made since is sent as an edit.
    std::set<Poco::UUID> m_recordedAlready;
    // The store holds the record as the delta brings it: the same version of the same peer.
    static bool recordedAsItIs(const Brisel::DataSync::DataSyncRecord& stored, const KwSyncRecord& record);
    // What the disks of the folder EndSync works on say of letter case, asked when the step checked
    // the folder; and, on a disk that ignores case, the name (CaseRule::key) of each item live once
    // the delta is applied and here already (not one the delta brings to a new name), with its
    // path: a deletion of another spelling of it is not carried out here, as it would delete that
    // item's file.
    CaseRule m_caseRule;
    std::map<std::string, std::string> m_caseLiveNames;
    // By server folder: the server paths left out for a name another item holds here (said once).
    std::map<std::string, std::set<std::string>> m_caseLeftOutTold;
    // What EndSync's judgement of names that are one here leaves to do (LeftOutNames.h): the
    // server's versions that meet a name only this disk has, which go beside it as conflict
    // copies; the entries to keep before the records are saved; those to forget, and the items
    // to ask the server for again, once they are.
    KwSyncRecordList m_caseConflicts;
    std::vector<LeftOutName> m_caseKeep;
    std::vector<Poco::UUID> m_caseForget;
    std::vector<LeftOutName> m_caseAsk;
    // Judges the delta's live items and the folder's left-out ones on a disk that ignores case
    // (part of prepareDelta): the left-out ones leave the delta.
    void judgeCaseClashes(const std::string& folder, Brisel::DataSync::DataSyncStore& store);
    // Where letter case counts everywhere: whether a name spelt otherwise than composed meets the
    // delta (one it brings, or a stored one that is the name of a live item of the delta or of a
    // folder on its way). Otherwise no two of its names can be one here.
    bool otherSpellingMeets(const Brisel::DataSync::DataSyncStore& store) const;
    // The conflict copies of m_caseConflicts, counted in `made`; false when one cannot be made.
    bool placeCaseConflicts(int& made);
    // The entries of the judgement: kept before the records are saved (false when one cannot
    // be), forgotten and asked for after.
    bool keepCaseLeftOut(const std::string& folder);
    void afterCaseLeftOutSaved(const std::string& folder);
    // Asks the server again for left-out items whose name is no longer held here without a change
    // of the server's (the folder's disk no longer takes the two names for one, or the name only
    // the disk had is gone), and for those asked for a while ago that have not come.
    void askForFreedLeftOutNames();
    // The server is asked to send the item again, and the entry says when.
    void askAgainFor(const std::string& folder, LeftOutName entry);
    bool askedLately(const LeftOutName& entry);
    // What EndSync left out for a place an item of the other kind holds here (KindClashes.h), kept
    // before the records are saved; false when one cannot be.
    std::vector<KindClash> m_kindKeep;
    bool keepKindClashes(const std::string& folder);
    // One row among the errors for each name an item of the other kind holds, in every folder.
    void addKindClashRows();
    // Asks the server again for the items left out for a place whose holder is gone or of the
    // item's kind now, and for those asked for a while ago that have not come.
    void askForFreedKindClashes();
    // The holders of a folder's kind clashes (paths below it): nothing at or below them is sent.
    std::set<std::string> kindClashHolders(const std::string& serverFolder);
    // Whether the folder lists the item at `localPath` by any spelling of its name, where its disk
    // ignores case (elsewhere: true). A disk through FUSE answers a lookup of a name just renamed
    // or removed under another spelling from its cache for a while: what the folder lists is what
    // is there. Each folder is listed once while the step places items (the names it places are
    // the items' own), from the first time it is asked after the step's removals.
    bool listedHere(const std::string& localPath);
    std::map<std::string, std::set<std::string>> m_caseListedKeys;
    // The paths (composed) whose look-alike entries pathHere has said; one that is no longer
    // ambiguous is said again when it is anew.
    std::set<std::string> m_lookAlikesTold;
    // Renames in the folder the item at `relative` (one of its names here) to that spelling,
    // through a temporary name; true when it is spelt so now or is not here at all.
    bool respellHere(const std::string& relative, const Poco::UUID& self);
    // By server folder: the files bound in the folder (mount points) whose wait for the server's
    // version has been said; a file that no longer waits is said again when it waits anew.
    std::map<std::string, std::set<std::string>> m_boundWaitsTold;
    // The bound files that could not be written back after the server moved or deleted them
    // while a write into them waited, said once until they are.
    std::set<std::string> m_boundRestoresTold;
    // By server folder: the bound files this pass wrote the server's version into. What a scan
    // read there before is gone, so it is not sent (leaveOutBoundFiles). Cleared after each pass.
    std::map<std::string, std::set<std::string>> m_boundWritten;
    std::function<void(Poco::Int64)> m_boundWriteHook;
    std::function<void()> m_boundCopyHook;
    std::function<void(const std::string&)> m_emptiedFolderHook;
    // A file bound in the folder that the server deleted or moved stays where the user bound it:
    // the record follows the server, the file is said once and remembered with its size and time
    // (BoundFiles.h), so that it is not sent again until it changes. Called by removeLocalItem
    // for a file bound at `localPath` that still is what was last synced.
    void keepBoundFile(const KwSyncRecordPtr& record, const std::string& syncFolder,
                       const std::string& relative, const std::string& localPath, Poco::Int64 size,
                       std::int64_t modifiedSeconds);
    // Takes out of the send list the bound files that must not be sent: those with a write of the
    // server's version pending or done by this pass, and those kept after the server deleted or
    // moved them, unchanged since.
    void leaveOutBoundFiles();
    // The writes pending into bound files, by sync folder (BoundFiles.h).
    std::map<std::string, std::set<std::string>> pendingBoundWritesByFolder();
    // After the passes: a folder where a file bound in it took the server's version, or where a
    // write pending into one (`pendingBefore` the passes) ended or moved, is checked again at once.
    void checkAgainWhereBoundWritesEnded(const std::map<std::string, std::set<std::string>>& pendingBefore);
    // Folders whose old place a round could not remove yet because items inside them leave only
    // in a later round (a moved folder and its contents can come in different pages). Retried by
    // every further round of the same folder; forgotten when the pass moves to another folder
    // (setCurrentFolder), so a folder the user fills meanwhile is never removed later.
    struct PendingRemoval {
        KwSyncRecordPtr record;
        std::string root;
        std::string syncFolder;
        std::string key;
    };
    std::vector<PendingRemoval> m_pendingFolderRemovals;
    // Leaves out of m_downloadList what must not reach the store and fills m_priorRows.
    void prepareDelta(const std::string& folder, Brisel::DataSync::DataSyncStore& store);
    // doEndSyncDeleteFiles for the sync folder, with its outcome: false after an exception.
    bool removeDeletedItems(const std::string& folder, int& removed);
    // The folders that held the items `removedHere` (relative paths) and are left empty by their
    // removal, where no live folder of the store (m_endSyncStore, the delta applied) has their
    // path: the old places of folders the server moved or deleted whose contents left only now (a
    // later page, a later pass once a failed download came, a pass after a restart). Each goes as
    // its folder's removal would have, and so does the folder holding it once left empty. Nothing
    // is kept for a later round: a folder that holds anything stays, and is sent as the user's.
    void removeOldPlacesLeftEmpty(const std::string& folder, const std::vector<std::string>& removedHere,
                                  int& removed);
    // The store EndSync works on while it removes local items.
    const Brisel::DataSync::DataSyncStore* m_endSyncStore = nullptr;
    // Removes one local item the server no longer has at that path, unless it holds something
    // that was never synced. A folder goes only while it is still empty (EmptiedFolder.h). `root`
    // and `syncFolder` are the item's sync folder; `mayDefer` lets a failed delete mark the record
    // for a later retry.
    bool removeLocalItem(const KwSyncRecordPtr& record, const std::string& root, const std::string& localPath,
                         const std::string& syncFolder, bool mayDefer);
    // Whether the file still is what was last synced at that path: a live stored row of the sync
    // folder has its size and modification time (whole seconds). Stored rows only ever hold what
    // a delta brought (the scan keeps its changes in memory until they are sent and come back), so
    // a file that differs from its row holds a local edit.
    bool matchesSyncedRow(const std::string& syncFolder, const std::string& localFullPath,
                          const std::string& path, Poco::Int64 size, Poco::Timestamp::UtcTimeVal modified);
    // ---- Read-only items (KwWorkerReadOnlyItems.cpp) ---------------------------------------
    // createLocalFolder below the sync folder given rather than the server pass's: the link
    // check runs against `root` (KwWorkerLocalItems.cpp, beside createLocalFolder).
    bool createLocalFolderIn(const std::string& root, const std::string& path);
    // How putting back one file ended: the server's version in place; the item left as the user
    // has it (something at the place of a deleted item, or a save since the step judged the file);
    // or not put back (`error` says why), the item as it was.
    enum class PutBack { placed, keptTheUsers, failed };
    // Puts the server's version of a file record (the version its stored row names) at `itemPath`
    // with the server's time: fetched into the download cache (fetchServerVersion), then, with the
    // sync folder held open only from here, and only while it is still where the step checked it,
    // `parentToMake` (when given) made, the version copied to a temporary file beside the item and
    // flushed, and renamed into place unless anything took the name. With `replaceEdited`, what is
    // at `itemPath` goes to the Trash first (and is reported), while it is still the file judged
    // before the download; without it an item found there is left alone.
    PutBack putBackServerFile(const std::string& root, KwBrowserDataStore& store,
                              const KwSyncRecordPtr& record, const std::string& itemPath,
                              const std::string& parentToMake, bool replaceEdited, std::string& error);
    // The stored row of a send-list record: the server's version the next scan compares with (the
    // send list's record holds what the disk showed). Null unless it is a live file of the same
    // sync folder.
    KwSyncRecordPtr storedServerFile(const KwSyncRecord& record);
    // The stored row's version in the folder's download cache at `cached` (cachePathFor): a whole
    // one found there, or downloaded (through the connector's temporary file beside it) and of
    // exactly the row's size. On false nothing of it is left there.
    bool fetchServerVersion(KwBrowserDataStore& store, const KwSyncRecord& stored, std::string& cached,
                            std::string& error);
    // While handleReadOnlyFiles runs: where the sync folder was when it was checked.
    std::optional<FolderPlace> m_putBackPlace;
    FolderPlace putBackPlace(const std::string& root) const;

    // ---- Send pass (KwWorkerSend.cpp) ------------------------------------------------------------
    // Upload jobs that failed since the worker was made; the outcome call counts them, so the
    // send step learns whether its own batch had a failure.
    std::atomic<int> m_uploadFailures{0};
    // Upload jobs stopped before their last piece since the worker was made, as another device
    // saved the file's name on the server meanwhile (onUploadMetAnotherSave).
    std::atomic<int> m_uploadsMetAnotherSave{0};
    // Whether a file whose deletion was deferred still is what was last synced there: its own
    // stored row (kept with the deferred mark) has its size and time.
    bool matchesDeferredRow(const KwSyncRecord& record, const std::string& syncFolder, const std::string& path,
                            Poco::Int64 size, Poco::Timestamp::UtcTimeVal modified);
    // The stored rows of the items the harvested scan found deleted, and of everything stored
    // below the folders among them, as the scan saw them (m_scanSawVersions). Only the server
    // pass writes rows between the scan and the send pass: a row it changed holds a version the
    // user had not seen here when deleting the item.
    void noteWhatTheScanSaw();
    // Whether the stored row is noted, with the version it has now.
    bool asTheScanSawIt(const KwSyncRecord& row) const;
    // Whether the stored row (a live one) is no longer the version the scan saw. False when
    // nothing was noted for it (a list not taken from a scan).
    bool changedSinceScan(const KwSyncRecord& row) const;
    // Whether a live item stored below the deleted folder is new or changed since the scan (not
    // the items this client leaves out, which the server listing answers for).
    bool changedBelowSinceScan(const KwSyncRecord& folder);
    // ---- Placement batch (EndSync, KwWorkerLocalItems.cpp) -------------------------------------
    // While EndSync places a folder's files: the folders known to be there (each folder on the way
    // is made or checked once per batch), the folders whose entries changed (synced once each
    // before the records are saved, in place of a sync per file) and the umask a new file gets.
    struct PlacementBatch {
        bool active = false;
        bool umaskKnown = false;
        unsigned umask = 022;
        std::set<std::string> readyFolders;
        std::set<std::string> foldersToSync;
        // The sync folder the batch places into, where the step checked it (empty: not guarded).
        std::string checkedPath;
        FolderPlace checkedPlace;
        bool leftItsPath = false;  // found elsewhere by a write: nothing more is written
    };
    // Opens the batch for its life, and closes it however EndSync ends.
    class PlacementScope {
    public:
        explicit PlacementScope(PlacementBatch& batch);
        ~PlacementScope();

    private:
        PlacementBatch& batch_;
    };
    // Opens the batch's folder for one item's write into `hold`, which the caller keeps until that
    // write is done. Held open, its disk cannot be unmounted under the write; held from one item to
    // the next, it would refuse a user's unmount for the whole batch. False when the folder left its
    // path since it was checked (its disk unmounted): nothing more of the batch may be written.
    bool holdForWrite(std::optional<CheckedFolder>& hold);
    // An entry was placed at `path` (a file, or a folder made): within a batch, the folder holding
    // it is synced before the records are saved. Outside a batch whoever placed it synced it.
    void notePlacedIn(const std::string& path);
    // The points of a batch at which the tests stop the process.
    enum class PlacementStep { FilePlaced, FoldersSynced };
    PlacementBatch m_batch;
    // Off only in tests that compare with the copy path.
    bool m_renameIntoPlace = true;
    std::function<void(PlacementStep)> m_placementHook;

    friend struct EndSyncTestAccess;
    friend struct LoopTestAccess;
    friend struct PlacementTestAccess;
};

using KwWorkerPtr = boost::shared_ptr<KwWorker>;

}  // namespace Sync
}  // namespace Brisel
