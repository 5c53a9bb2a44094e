// The send step: one sync folder's local changes go to the server. In order: read-only items,
// the delete approval, deferred local deletes, remote deletes and renames, then uploads through
// the transfer pool and new remote folders, in the send list's ascending order so that a folder
// exists on the server before anything is sent into it.
//
// Nothing here records a change as sent: the stored records only ever change when the server's
// delta brings the items back, so whatever is not sent (a refusal, a cut connection, a stop, the
// quota) is found again by the next scan and sent by a later pass.
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "connector/MwConnector.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/ErrorCodes.h"
#include "synccore/Exception.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kSendFiles = "Brisel::Sync::KwWorker::doSendFiles";

// Files larger than this go up in pieces; one of exactly this size still goes in one request.
constexpr Poco::Int64 kChunkThreshold = 0x1400000;

// Folders with this many files or fewer never ask for approval.
constexpr std::int64_t kApprovalMinimumFiles = 50;

const char* const kRescanLine =
    "===> Starting Manual Kw Scan because Upload Failed and there might be more files left===>";

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The local folders of the held parts (server paths: the sync folder, or mount points in it).
std::vector<std::string> localFoldersOf(const std::vector<std::string>& serverParts, const std::string& local,
                                        const std::string& server) {
    const std::string prefix = Brisel::Util::withoutTrailingSeparator(server);
    std::vector<std::string> out;
    for (const std::string& part : serverParts)
        out.push_back(part.size() > prefix.size() && part.compare(0, prefix.size(), prefix) == 0
                          ? local + part.substr(prefix.size())
                          : local);
    return out;
}

Poco::Timestamp::UtcTimeVal modifiedOf(const struct stat& st) {
    const Poco::Timestamp::TimeVal micros =
        static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    return Poco::Timestamp(micros).utcTime();
}

// The share of the folder's files the pass would delete or change, in whole percent: computed
// in single precision and truncated, as the threshold has always been compared.
int changedPercent(int changes, std::int64_t totalFiles) {
    const float quotient = static_cast<float>(changes) / static_cast<float>(totalFiles);
    return static_cast<int>(static_cast<double>(quotient) * 100.0);
}

// Sets the worker's current folder for the life of the step and puts the old one back after,
// so the helpers that read it (the conflict-copy test) look at the folder being sent.
class CurrentFolderScope {
public:
    CurrentFolderScope(std::string& local, std::string& remote, const std::string& newLocal,
                       const std::string& newRemote)
        : local_(local), remote_(remote), oldLocal_(local), oldRemote_(remote) {
        local_ = newLocal;
        remote_ = newRemote;
    }
    ~CurrentFolderScope() {
        local_ = oldLocal_;
        remote_ = oldRemote_;
    }
    CurrentFolderScope(const CurrentFolderScope&) = delete;
    CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

private:
    std::string& local_;
    std::string& remote_;
    std::string oldLocal_;
    std::string oldRemote_;
};

// For the life of the step, conflictFileExists lists each folder once (see there).
class ConflictCopiesScope {
public:
    ConflictCopiesScope(bool& perStep,
                        std::map<std::string, std::vector<std::pair<std::string, std::string>>>& copies)
        : perStep_(perStep), copies_(copies) {
        copies_.clear();
        perStep_ = true;
    }
    ~ConflictCopiesScope() {
        perStep_ = false;
        copies_.clear();
    }
    ConflictCopiesScope(const ConflictCopiesScope&) = delete;
    ConflictCopiesScope& operator=(const ConflictCopiesScope&) = delete;

private:
    bool& perStep_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>>& copies_;
};

}  // namespace

void KwWorker::noteKnownOnServer(ActiveThreadContext& job, const std::string& serverFolder) {
    if (!m_syncDB) return;
    std::vector<KwSyncRecordPtr> rows;
    m_syncDB->findLiveRecordsAt(serverFolder, job.record.getLocalFullPath(), rows);
    const std::string path = Brisel::Util::toForwardSlashes(job.record.getFullPath());
    for (const KwSyncRecordPtr& row : rows)
        if (row->getType() != KwSyncRecord::TYPE_FOLDER &&
            Brisel::Util::toForwardSlashes(row->getFullPath()) == path)
            job.knownOnServer.emplace_back(row->getSize(), row->getModified());
}

bool KwWorker::sendStepFailed() {
    m_sendCheckAgain = true;
    return endSessionIfLost();
}

bool KwWorker::doSendFiles(const std::string& localFolder, const std::string& serverFolder) {
    const std::string Lf = withoutTrailingSlashes(localFolder);
    const std::string& Sf = serverFolder;
    CurrentFolderScope scope(m_currentLocalFolder, m_currentRemoteFolder, Lf, Sf);
    ConflictCopiesScope copiesScope(m_conflictCopiesPerStep, m_stepConflictCopies);
    // Declared outside the boundary so that jobs still running after an exception are waited
    // for: they call back into this worker.
    std::unique_ptr<KwSimulWorker> pool;
    auto finishJobs = [&pool]() {
        bool ok = true;
        if (pool) ok = pool->waitForAllJobs();
        pool.reset();
        return ok;
    };
    Poco::Logger& log = logger();
    try {
        log.trace(">>>> STEP 5. Uploading Files from " + Lf + " to " + Sf);
        {
            Poco::FastMutex::ScopedLock lock(m_listLock);
            m_uploadedPaths.clear();
        }
        m_renamedPaths.clear();
        std::sort(m_sendList.begin(), m_sendList.end(), compareSendRecords);

        // A held folder sends nothing at all, read-only repairs included: they would write into
        // what may be an empty mount point or another disk. Past this, the user confirmed it as
        // replaced, and its next check writes its new identity files.
        const bool held = m_sendRootHold != RootHold::NONE;
        if (held && !confirmHeldRoot(Lf, m_sendRootHold, localFoldersOf(m_sendHeldParts, Lf, Sf))) return false;
        if (held && m_syncDB)
            for (const std::string& part : m_sendHeldParts) confirmReplacement(*m_syncDB, part);
        // The disk may have gone since the scan found the folder in place. What is put back below
        // goes only to the folder found here.
        const FolderPlace checkedPlace = CheckedFolder(Lf).place();
        std::string why;
        if (!held && folderHeldNow(Sf, Lf, false, why)) {
            log.warning(why);
            return false;
        }

        // The folder's sync type as it is stored now, not as the records remember it: records
        // written while the folder was two-way carry no sign that it has become one-way since.
        const bool oneWay = getLocalPathForRemotePath(Sf).syncType == 1;
        if (!handleReadOnlyFiles(Lf, oneWay, &checkedPlace)) return false;
        if (oneWay) {
            // Nothing of the local side goes up; only the local deletes the server asked for
            // are still carried out. Nothing is left to approve either.
            endApprovalQuestion(Lf, false);
            m_sendList.erase(std::remove_if(m_sendList.begin(), m_sendList.end(),
                                            [](const KwSyncRecordPtr& r) { return r->deferredDelete != 1; }),
                             m_sendList.end());
            deleteDeferredFilesLocally(Lf, Sf);
            m_sendList.clear();
            return !m_stop;
        }

        int deletions = 0, changes = 0, moves = 0;
        for (const KwSyncRecordPtr& record : m_sendList) {
            if (m_stop) return false;
            if (record->deleted == 1) {
                // A move within the folder leaves as a deletion and comes back as an upload: what
                // the scan found elsewhere in the folder nobody deleted, and no one is asked about it.
                if (m_sendMovedAway.count(record->id))
                    ++moves;
                else
                    ++deletions;
            } else if (record->updatedVersion != record->createdVersion &&
                       record->getType() == KwSyncRecord::TYPE_FILE) {
                if (record->getSize() == 0) {
                    log.warning("Warning: Existing file became a zero size: " + record->getFullPath());
                    ++deletions;
                } else {
                    ++changes;
                }
            }
        }
        log.trace("Removing files for " + Sf + " count " + std::to_string(deletions) + " files and Updated " +
                  std::to_string(changes) + " checking for approval");
        if (moves > 0)
            log.trace("Moved within " + Sf + ": " + std::to_string(moves) +
                      " items, sent as deletions and uploads, not counted for approval");

        const int affected = deletions + changes;
        bool needsApproval = false;
        ApprovalQuestion massChange;
        if (affected > 0 && m_syncDB) {
            std::int64_t totalSize = 0, totalFiles = 0;
            m_syncDB->getStatsForPath(Sf, totalSize, totalFiles);
            massChange.deletions = deletions;
            massChange.changes = changes;
            massChange.totalFiles = totalFiles;
            if (totalFiles > kApprovalMinimumFiles) {
                const int pct = changedPercent(affected, totalFiles);
                log.trace(std::string(kSendFiles) + " Percent Deleted: " + std::to_string(pct) +
                          " Delete Approval Percent: " + std::to_string(m_deleteApprovalPct));
                needsApproval = pct >= m_deleteApprovalPct && !m_skipDeleteApproval && !held;
            }
        }
        if (needsApproval && !requestForChangesApproved(Lf, massChange)) {
            log.trace("#### Need Approval, skipping upload");
            return false;
        }
        // The mass change that asked is gone: an answer to it must not let a later one through.
        if (!needsApproval) endApprovalQuestion(Lf, false);

        deleteDeferredFilesLocally(Lf, Sf);
        std::sort(m_sendList.begin(), m_sendList.end(), compareSendRecords);
        doDeleteorRenameFiles(Lf);
        if (m_stop) return false;

        const std::size_t n = m_sendList.size();
        const std::string count = std::to_string(n);
        pool.reset(new KwSimulWorker(this, transferPoolSize(m_maxThreads, n), m_configRecords));
        // The pool's connectors carry the cookies of the session this is.
        const std::uint64_t poolSession = session();
        if (pool->addConnector(m_connector) == -2) {
            pool.reset();
            m_loggedIn = false;
            log.error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
            postGuiEvent(GUI_NOTIFY, N_("Login Failed, relogin"), NOTIFY_ERROR);
            postGuiEvent(GUI_LOGIN_FAILED, "", 0);
            return false;
        }
        postGuiEvent(GUI_TASK_BEGIN, N_("Uploading Changes"), static_cast<int>(n));

        const int failuresBefore = m_uploadFailures;
        const int metBefore = m_uploadsMetAnotherSave;
        // Items refused because their local path is not safe to read: they are not sent, and
        // the step does not count as complete.
        bool refusedPaths = false;
        auto queueRescan = [&] {
            if (!m_queue.empty()) return;
            log.trace(kRescanLine);
            m_queue.enqueueNotification(new DirChangeNotification(Lf, Sf));
        };

        for (std::size_t j = 0; j < n; ++j) {
            if (m_stop || m_quotaExceeded) {
                finishJobs();
                if (!m_stop) sendStepFailed();
                return false;
            }
            const KwSyncRecordPtr record = m_sendList[j];
            const std::string& relative = record->getLocalFullPath();
            if (record->deleted == 1 || record->deferredDelete == 1 || record->renameFlag == 1) continue;

            // Read as the disk spells it: a name kept decomposed there goes up under its composed
            // name. Of two look-alikes the one the scan took is read.
            const std::string D = pathHere(Lf, relative);
            if (D.empty() || relative.empty() || Brisel::Util::linkedFolderOnTheWay(Lf, D)) {
                log.error(std::string(kSendFiles) +
                          " refusing to send an item without a safe local path: " + relative);
                refusedPaths = true;
                continue;
            }
            // A conflict copy holds back the file whose version it keeps; a folder has no version to
            // lose (a server file's copy beside a folder of its name holds nothing of the folder).
            if (record->getType() != KwSyncRecord::TYPE_FOLDER && conflictFileExists(record, D, false))
                continue;

            putSyncStatus(translateStd("Uploading: ") + "(" + std::to_string(j + 1) + "/" + count + ") " +
                          record->getName());
            postGuiEvent(GUI_TASK_PROGRESS, "", static_cast<int>(j + 1));

            if (record->getType() != KwSyncRecord::TYPE_FOLDER) {
                // Only the file itself is sent: not what a link in its place points at.
                struct stat st;
                if (::lstat(D.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                    const std::string codeText = MissingFileForUploadErrorCode().getErrorText();
                    log.error(std::string(kSendFiles) + codeText +
                              " File marked for upload is missing:  " + D);
                    const KwActivityPtr entry(new KwActivity(2, ACTIVITY_TRANSFER_ERROR, codeText,
                                                             record->getFullPath(), record->getFriendly()));
                    queueRescan();
                    if (m_activityDB) m_activityDB->addActivity(entry);
                    finishJobs();
                    return false;
                }
                // A job ending meanwhile may have hit the quota: look again once one could start.
                if (!pool->waitForFreeSlot() || m_stop || m_quotaExceeded) {
                    finishJobs();
                    if (!m_stop && sendStepFailed() && !m_quotaExceeded)
                        m_currentInterval = m_syncFrequency * 20;
                    return false;
                }
                ActiveThreadContext job;
                job.setJob(TRANSFER_UPLOAD, Brisel::Util::toForwardSlashes(record->getParent()), D, *record,
                           static_cast<Poco::Int64>(st.st_size) > kChunkThreshold);
                job.session = poolSession;
                if (job.chunked) noteKnownOnServer(job, Sf);
                if (!pool->waitForJob(job)) {
                    finishJobs();
                    if (sendStepFailed()) m_currentInterval = m_syncFrequency * 20;
                    return false;
                }
                continue;
            }

            const std::string parent = Brisel::Util::toForwardSlashes(record->getParent());
            const std::string fullPath = Brisel::Util::toForwardSlashes(record->getFullPath());
            if (parent.empty()) {
                log.debug("Ignoring top level folder creation for " + record->getFullPath());
                continue;
            }
            // A folder the scan found that has gone since (the old place of a folder the server
            // moved, removed once emptied) is not made on the server: the next scan sees it gone.
            struct stat folderStat;
            if (::lstat(D.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
                log.information(std::string(kSendFiles) + " folder no longer here, not created: " + relative);
                queueRescan();
                continue;
            }
            // The folder's own time, sent as plain text: the connector encodes every form value.
            std::string date;
            try {
                date = Brisel::Util::formatUtcTime(modifiedOf(folderStat));
            } catch (...) {
                date.clear();
            }
            if (date.empty()) date = Brisel::Util::formatUtcTime(m_now().utcTime());

            if (m_connector && m_connector->createRemoteFolder(record->getName(), parent, date)) {
                log.debug("Kw Create Folder OK: " + record->getFullPath());
                Poco::FastMutex::ScopedLock lock(m_listLock);
                SentItem made;
                made.folder = true;
                m_uploadedPaths[fullPath] = made;
                continue;
            }
            const std::string error = m_connector ? m_connector->takeLastError() : std::string();
            doRecheckRecord(fullPath);
            if (m_connector && m_connector->remoteFileExists(fullPath)) continue;

            log.error("Kw Create Folder FAILED: " + record->getFullPath() + " Trying to create " +
                      record->getName() + " on path " + parent);
            const std::string codeText = FailedRemoteCreateErrorCode().getErrorText();
            reportError("Error: " + codeText + " " + record->getFullPath() + " " + error +
                            " .verify that you are able to create a folder using a webbrowser",
                        relative, record->getFriendly(), ACTIVITY_TRANSFER_ERROR, true);
            postGuiEvent(GUI_NOTIFY, codeText + " : " + relative, NOTIFY_INFO);
            queueRescan();
            finishJobs();
            sendStepFailed();
            return false;
        }

        const bool jobsOk = finishJobs();
        if (!jobsOk || m_uploadFailures != failuresBefore || m_uploadsMetAnotherSave != metBefore) {
            sendStepFailed();
            return false;
        }
        if (refusedPaths) return false;
        if (m_activityDB) m_activityDB->deleteActivitiesOfType(ACTIVITY_TRANSFER_ERROR);
        postGuiEvent(GUI_REFRESH_STATUS, "", 0);
        return true;
    } catch (const Poco::Exception& e) {
        log.error(std::string(kSendFiles) + "Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const Brisel::Exception& e) {
        log.error(std::string(kSendFiles) + "Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(kSendFiles) + "Unknown Exception caught : ");
    }
    try {
        finishJobs();  // their results no longer matter
    } catch (...) {
    }
    sendStepFailed();
    return false;
}

}  // namespace Sync
}  // namespace Brisel
