/*
 * Carries the groundwork the passes stand on: settings, sign-in and session bookkeeping, requests
 * queued from other threads, folder lookups both ways and cache paths. loadSettings has to come
 * first, since connectToServer signs in with the records it stores and the folder lookups search
 * the list it loads. When a reply says the session ended, endSessionIfLost takes that word and
 * endSession decides whether m_loggedIn is cleared. The next connectToServer that succeeds gives
 * the session a new number, which noteAnswered and answeredSinceSignIn work with.
 */
#include "dunmere/engine/worker/KwWorker.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/UUIDGenerator.h>

#include <cctype>
#include <cstdlib>
#include <thread>

#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/KwMonitor.h"
#include "dunmere/engine/localfs/ScanSlot.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

// The leading decimal digits of the text with an optional sign; 0 when there are none.
int leadingInt(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Saturating at each digit keeps the product far inside long long however long the text
        // is. "99999999999" stays at 2147483648 and is cut to 2147483647 at the end, while
        // "-99999999999" becomes -2147483648, which still fits an int.
        value = value * 10 + (text[i] - '0');
        if (value > 2147483647LL) value = 2147483648LL;  // saturate; the sign is applied below
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<int>(value);
}

bool lessBytes(const std::string& a, const std::string& b) {
    // std::string compares char_traits<char>, which on this platform compares as unsigned bytes.
    return a.compare(b) < 0;
}

}  // namespace

bool compareEndSyncRecords(const KwSyncRecordPtr& a, const KwSyncRecordPtr& b) {
    // The operands are swapped to sort descending: "docs" is a prefix of "docs/a.txt" and so
    // compares lower, which puts the file ahead of its folder.
    return lessBytes(b->getLocalFullPath(), a->getLocalFullPath());
}

bool compareSendRecords(const KwSyncRecordPtr& a, const KwSyncRecordPtr& b) {
    return lessBytes(a->getLocalFullPath(), b->getLocalFullPath());
}

ActiveThreadContext::ActiveThreadContext() = default;
ActiveThreadContext::ActiveThreadContext(const ActiveThreadContext& other) = default;
ActiveThreadContext& ActiveThreadContext::operator=(const ActiveThreadContext& other) = default;
ActiveThreadContext::~ActiveThreadContext() = default;

// Resets the fields an earlier use of the context may have left, so one context can be filled
// again for the next job. The connector and its index are not touched: KwSimulWorker::waitForJob
// sets both once it has a slot.
void ActiveThreadContext::setJob(int modeIn, const std::string& remote, const std::string& local,
                                 const KwSyncRecord& recordIn, bool chunkedIn) {
    mode = modeIn;
    remotePath = remote;
    localPath = local;
    record = recordIn;
    chunked = chunkedIn;
    name.clear();
    partPath.clear();
    folder = false;
}

SimulCallbackBase::~SimulCallbackBase() = default;

KwWorker::KwWorker(const std::string& syncPath, const std::string& dataPath, const KwSyncDBPtr& syncDB,
                   const KwActivityDBPtr& activityDB, bool myFilesDisabled)
    : m_transferMethod(this, &KwWorker::transferFile),
      m_thread("Sync"),
      m_dataPath(dataPath),
      m_syncPath(syncPath),
      m_syncDB(syncDB),
      m_activityDB(activityDB),
      m_myFilesDisabled(myFilesDisabled),
      m_now([] { return Poco::Timestamp(); }),
      m_sleep([](long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {
    // Local paths are native here, so the long-path form is the path itself.
    Brisel::Util::removeEndingSeparator(m_dataPath);
    Poco::Logger& root = Poco::Logger::root();
    root.trace("Using Normalized Sync Path: " + m_currentLocalFolder);
    root.trace("Using Normalized Data Path: " + m_dataPath);
}

KwWorker::~KwWorker() {
    // The scan is ended by hand because m_scanActivity is declared before the database pointers:
    // left to the implicit order, it would be destroyed only after the worker had let go of them.
    if (m_scanActivity) m_scanActivity->stop();
    m_scanActivity.reset();
    m_connector.reset();
}

Poco::Logger& KwWorker::logger() const { return Poco::Logger::get("Sync"); }

std::string KwWorker::setting(const std::string& key) const {
    return m_configRecords.empty() ? std::string() : Nimbrel::recordValue(m_configRecords[0], key);
}

bool KwWorker::hasSetting(const std::string& key) const {
    // Tells an absent key from an empty one. An absent "deleteapprovalpct" keeps the default of
    // 10, but one present with empty text is read as 0.
    return !m_configRecords.empty() && Nimbrel::hasField(m_configRecords[0], key);
}

void KwWorker::setClock(Clock now, Sleep sleep) {
    // Neither the functions nor the timers are guarded by a lock, so the clock must not be
    // replaced while the worker thread runs.
    m_now = std::move(now);
    m_sleep = std::move(sleep);
    // The timers start from the new clock's now, as they started from construction.
    const Poco::Timestamp start = m_now();
    m_lastPassStart = m_lastConflictReminder = m_lastGoodPass = m_lastOutOfSyncAlert = m_lastAlertMail = start;
    m_endedSessionSignInAt = start;
}

void KwWorker::approveChanges(SyncOperationMap operations, ApprovalAnswerIds answered) {
    // The flag and the interval are atomics set before the notification is queued, so a loop woken
    // by it already finds the pass wanted. The queue takes ownership of the notification.
    m_passPending = true;
    m_currentInterval = m_syncFrequency;
    m_queue.enqueueNotification(new UserApprovalNotification(operations, answered));
}

void KwWorker::requestSyncNow() {
    m_passPending = true;
    m_currentInterval = m_syncFrequency;
    Poco::FastMutex::ScopedLock lock(m_syncFoldersLock);
    for (const auto& folder : m_syncFolders)
        m_queue.enqueueNotification(new DirChangeNotification(folder.second.localPath, folder.first));
}

void KwWorker::loadSettings(const Nimbrel::SAXRecordList& configRecords, const std::string& networkFolderName,
                            const std::string& teamFolderName, const std::string& teamFolderAccount) {
    // Stored before anything else, because setting and hasSetting read from this member and not
    // from the argument.
    m_configRecords = configRecords;
    m_checkModTime = setting("checkmodtime") == "1";
    m_hostName = setting("hostname");
    m_friendlyName = setting("friendlyname");
    m_networkFolderName = networkFolderName;
    m_teamFolderName = teamFolderName;
    m_teamFolderAccount = teamFolderAccount;
    m_skipDownloadsForAdvancedChecks = setting("skipdownloadsforadvancedchecks");
    m_skipDeleteApproval = setting("skipdeleteapproval") == "1";
    // An absent setting gives 0, which transferPoolSize raises to one job. With -1 the unsigned
    // limit is 4294967295, so 8 items get 8 jobs.
    m_maxThreads = leadingInt(setting("maxthreads"));
    // Tests for text rather than for the key, so an empty value keeps the default of -1 instead of
    // turning into 0.
    if (!setting("totalsecswithoutscan").empty()) m_totalSecsWithoutScan = leadingInt(setting("totalsecswithoutscan"));
    if (hasSetting("syncfrequency")) m_syncFrequency = leadingInt(setting("syncfrequency"));
    if (hasSetting("deleteapprovalpct")) m_deleteApprovalPct = leadingInt(setting("deleteapprovalpct"));
    m_ignoreFileChangeNotifications = hasSetting("ignorefilechangenotifications") &&
                                      setting("ignorefilechangenotifications") == "1";

    KwLimitPathList syncFolders;
    if (m_syncDB) m_syncDB->getLimitPaths(syncFolders, false);
    {
        Poco::FastMutex::ScopedLock lock(m_syncFoldersLock);
        // The database is read before the lock is taken and the old list is destroyed after it is
        // released, so requestSyncNow on another thread waits only for the swap. Without a
        // database the list becomes empty.
        m_syncFolders.swap(syncFolders);
    }
    m_currentInterval = m_syncFrequency;
    m_removeUnshared = hasSetting("removeunshared") && setting("removeunshared") == "1";
}

int KwWorker::integerValue(const std::string& text) { return leadingInt(text); }

bool KwWorker::connectToServer() {
    m_connector.reset(new Nimbrel::MwConnector(m_configRecords, m_registerStreamFactories, "Ostrel"));
    // Cleared before the sign-in, so that a word about the previous session does not end the new
    // one.
    m_sessionLost = false;
    m_loggedIn = m_connector->Authenticate(true);
    // Counts only sign-ins that succeeded. The count starts at 1, so the first session is number
    // 2; the next sign-in makes it 3, and an answer noted for 2 no longer counts as one in the
    // current session.
    if (m_loggedIn) ++m_session;
    return m_loggedIn;
}

bool KwWorker::endSessionIfLost() {
    // Both are taken, so that neither word is heard again at the next look.
    bool lost = m_sessionLost.exchange(false);
    if (m_connector && m_connector->takeSessionLost()) lost = true;
    return lost && endSession();
}

bool KwWorker::endSession() {
    // A session already ended is not ended twice, and the time of the last sign-in for an ended
    // session does not move.
    if (!m_loggedIn) return false;
    const Poco::Timestamp now = m_now();
    // A sign-in that the server keeps answering so (a portal that wants more than the API's
    // sign-in, a refusal in the words of an ended session) is not asked for at every pass. A
    // session the server answered in worked: its end is a new one, signed in again at once.
    if (m_endedSessionRun && !answeredSinceSignIn() &&
        now - m_endedSessionSignInAt < kEndedSessionSignInPeriod) {
        // Example with the period of 300000000 microseconds (5 minutes): a session ended at 10:00
        // and signed in again, with nothing answered since, is kept when the same word comes at
        // 10:02, and ended again from 10:05 on.
        if (!m_endedSessionWaitTold)
            logger().warning(
                "The server answers again as if the session had ended: the session is kept, and "
                "the next sign-in comes " +
                std::to_string(kEndedSessionSignInPeriod / 60000000) + " minutes after the last one");
        m_endedSessionWaitTold = true;
        // What endSessionIfLost took is not put back, so after the wait the session ends only once
        // another reply says so.
        return false;
    }
    m_endedSessionRun = true;
    // This is the moment of the decision, not of the sign-in itself, which follows after the pass.
    m_endedSessionSignInAt = now;
    m_endedSessionWaitTold = false;
    logger().information("The server ended the session: signing in again after the pass");
    m_loggedIn = false;
    return true;
}

void KwWorker::noteAnswered(std::uint64_t number) {
    // The latest session wins: a late answer of an earlier one never takes its place.
    std::uint64_t known = m_answeredSession.load();
    // A failed exchange reloads `known`, so the loop ends as soon as another thread has stored the
    // same or a later number. With 2 stored, a thread bringing 3 gives up if another stores 4
    // first.
    while (known < number && !m_answeredSession.compare_exchange_weak(known, number)) {
    }
}

bool KwWorker::answeredSinceSignIn() const {
    return m_answeredSession.load() == m_session.load() || (m_connector && m_connector->answeredInSession());
}

void KwWorker::setCurrentFolder(const std::string& localFolder, const std::string& remoteFolder) {
    m_currentLocalFolder = localFolder;
    Brisel::Util::removeEndingSeparator(m_currentLocalFolder);
    m_currentRemoteFolder = remoteFolder;
    // Calling this between two rounds of the same folder would drop removals still waiting for a
    // later round.
    m_pendingFolderRemovals.clear();
}

// The active method starts the call through startTransferRunnable, which leaves the job's end flag
// in a thread-local that KwSimulWorker::startJob takes right after this returns. It must therefore
// start exactly one job, on the calling thread.
TransferResult KwWorker::startJob(const ActiveThreadContext& job) { return m_transferMethod(job); }

std::set<std::string> KwWorker::uploadedPaths() const {
    Poco::FastMutex::ScopedLock lock(m_listLock);
    std::set<std::string> paths;
    // The map is walked in key order, so the end of the set is always the right hint and each
    // insert is cheap while the lock is held.
    for (const auto& entry : m_uploadedPaths) paths.insert(paths.end(), entry.first);
    return paths;
}

// Also runs on transfer job threads. `alert` decides only about the notice: the log line, the
// activity entry (where there is an activity database) and the status refresh come either way.
void KwWorker::reportError(const std::string& message, const std::string& path, const std::string& friendly,
                           int type, bool alert) {
    logger().error("ERROR: " + message + " Path: " + path);
    if (alert) postGuiEvent(GUI_NOTIFY, message, NOTIFY_INFO);
    if (m_activityDB) m_activityDB->addActivity(KwActivityPtr(new KwActivity(2, type, message, path, friendly)));
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
}

// ---- Download cache ------------------------------------------------------------------------------

std::string KwWorker::cacheRoot() const { return m_dataPath + "/.cache"; }

std::string KwWorker::folderCachePath(const std::string& serverFolder) const {
    // The server path names the folder; its name-based id keeps any text out of the local path.
    static const Poco::UUID kCacheNamespace("6f1d0c52-3b8e-4b36-9d55-2d8b7a0e4c11");
    // A name-based id is the same for the same server path in every run, so files cached before a
    // restart are found again. Changing the namespace would leave the existing cache folders
    // unreachable.
    const Poco::UUID key = Poco::UUIDGenerator::defaultGenerator().createFromName(kCacheNamespace, serverFolder);
    return cacheRoot() + "/" + key.toString();
}

std::string KwWorker::cachePathFor(const KwSyncRecord& record) const {
    return folderCachePath(record.getSyncFolder()) + "/" + record.id.toString() + "-" +
           std::to_string(record.updatedVersion);
}

// ---- Sync folders --------------------------------------------------------------------------------

KwLimitPath KwWorker::getLocalPathForRemotePath(const std::string& serverFolder) {
    // Only the exact server path matches; on a miss the caller gets a default KwLimitPath and must
    // check for it. The list is read without m_syncFoldersLock, so these lookups belong to the
    // worker thread.
    for (const auto& folder : m_syncFolders)
        if (folder.first == serverFolder) return folder.second;
    logger().error("Unknown Local Path for Remote Path Mapping: " + serverFolder);
    return KwLimitPath();
}

KwLimitPath KwWorker::getLocalPathForRemoteFolder(const std::string& serverPath) {
    // The folder itself, or an item below it: a sync folder "/u/a" does not hold "/u/ab/x".
    for (const auto& folder : m_syncFolders) {
        const std::string& root = folder.first;
        // For the root "/u/a" the character at index 4 decides: '/' in "/u/a/x" matches, 'b' in
        // "/u/ab/x" does not. The size test before it keeps that index inside the path. Where
        // roots are nested, the first match in list order wins.
        if (serverPath == root || (serverPath.size() > root.size() && serverPath.compare(0, root.size(), root) == 0 &&
                                   (root.back() == '/' || serverPath[root.size()] == '/')))
            return folder.second;
    }
    logger().error("Unknown Local Path for Remote folder: " + serverPath);
    return KwLimitPath();
}

std::string KwWorker::getRemoteFolderForLocalFolder(const std::string& localFolder) {
    // Compares the text as it stands, so a trailing separator the stored path lacks prevents a
    // match. A miss returns "" and is not logged.
    for (const auto& folder : m_syncFolders)
        if (folder.second.localPath == localFolder) return folder.first;
    return std::string();
}

}  // namespace Sync
}  // namespace Brisel
