// The download step: every changed file of the folder's delta that EndSync will need is fetched
// into the folder's download cache, with parallel jobs. Nothing in the sync folder is written
// here; EndSync places the cached files.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "connector/MwConnector.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/ErrorCodes.h"
#include "synccore/Exception.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kName = "Brisel::Sync::KwWorker::doDownloadFiles";

bool isExternalPath(const std::string& serverPath) { return serverPath.compare(0, 10, "/EXTERNAL/") == 0; }

}  // namespace

bool KwWorker::doDownloadFiles(const std::string& folder) {
    // Declared outside the boundary so that jobs still running after an exception are waited
    // for: they call back into this worker.
    std::unique_ptr<KwSimulWorker> pool;
    try {
        logger().trace(">>>> STEP 3. Getting changes from the server " + folder);
        // The cache lives in the private data folder and holds the user's file contents.
        if (!preparePrivateFolder(cacheRoot()) || !Poco::File(cacheRoot()).isDirectory()) {
            logger().error("Failed creating sync cache directory!");
            return false;
        }

        const std::size_t total = m_downloadList.size();
        pool.reset(new KwSimulWorker(this, transferPoolSize(m_maxThreads, total), m_configRecords));
        // The pool's connectors carry the cookies of the session this is.
        const std::uint64_t poolSession = session();
        if (pool->addConnector(m_connector) == -2) {
            m_loggedIn = false;
            Poco::Logger::root().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
            postGuiEvent(GUI_NOTIFY, N_("Login Failed, relogin"), NOTIFY_ERROR);
            postGuiEvent(GUI_LOGIN_FAILED, "", 0);
            return false;
        }

        const bool changeChecks = Brisel::Util::isChangeCheckEnabled(m_configRecords);
        const bool trustSizeAndTime = !changeChecks || m_skipDownloadsForAdvancedChecks == "1";
        const std::string count = std::to_string(total);
        postGuiEvent(GUI_TASK_BEGIN, N_("Getting changes from the server"), static_cast<int>(total));

        // Each cache folder is made ready once per step, not once per file.
        std::set<std::string> preparedCaches;
        // Bound files whose write of the server's version began and never ended whole.
        const std::set<std::string> pendingWrites =
            m_syncDB ? pendingBoundWrites(*m_syncDB, folder) : std::set<std::string>();
        m_unfetched.clear();
        // Files whose download failed before come after the others, the one tried longest ago
        // first: a file the server keeps failing to serve never keeps the others from coming
        // down, nor one such file another.
        std::vector<std::size_t> order(total);
        std::iota(order.begin(), order.end(), std::size_t(0));
        {
            std::map<Poco::UUID, long> failedBefore;
            {
                Poco::FastMutex::ScopedLock lock(m_listLock);
                for (const auto& entry : m_waitingDownloads)
                    for (const auto& [id, waiting] : entry.second)
                        if (!waiting.told.empty()) failedBefore[id] = waiting.lastTry;
            }
            if (!failedBefore.empty()) {
                auto rank = [&](std::size_t index) {
                    const auto failed = failedBefore.find(m_downloadList[index]->id);
                    return failed == failedBefore.end() ? std::make_pair(false, 0L)
                                                        : std::make_pair(true, failed->second);
                };
                std::stable_sort(order.begin(), order.end(),
                                 [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
            }
        }
        // The jobs begun (their places in the list), and whether the pool refused one (a download
        // failed).
        std::vector<std::size_t> begun;
        bool refused = false;
        std::size_t i = 0;
        for (const std::size_t index : order) {
            const KwSyncRecordPtr& record = m_downloadList[index];
            ++i;
            const std::string position = "(" + std::to_string(i) + "/" + count + ") ";
            if (m_stop) {
                pool->waitForAllJobs();
                pool.reset();
                return false;
            }
            if (record->deleted == 1) {
                logger().trace("Skipping: Object Deleted: " + position + record->getName());
                continue;
            }
            const std::string& localPath = record->getLocalFullPath();
            const std::string status = translateStd("Catching up with server: ") + position + localPath;
            postGuiEvent(GUI_TASK_PROGRESS, "", static_cast<int>(i));

            if (record->getFlags() == "SKIP") {
                logger().trace("Skipping File marked as SKIP: " + localPath);
                continue;
            }
            const std::string serverPath = Brisel::Util::toForwardSlashes(record->getFullPath());
            if (isOwnUpload(*record)) {
                logger().trace("Skipping File Just Uploaded. Skipping Download: " + localPath);
                continue;
            }
            bool lookAlikes = false;
            const std::string target = pathHere(m_currentLocalFolder, localPath, &lookAlikes, record->id);
            if (target.empty()) {
                logger().error("Download SKIPPED: No safe local path for " + serverPath);
                continue;
            }

            // Names are case-sensitive here, so the item itself answers the exact-case test.
            // A bound file whose write of the server's version was cut short takes it again,
            // whatever it shows now. Of look-alikes none is the item for sure: the version goes
            // beside them, so it is fetched whatever they hold.
            struct stat local;
            if (!lookAlikes && ::lstat(target.c_str(), &local) == 0 && !pendingWrites.count(localPath)) {
                if (record->getType() == KwSyncRecord::TYPE_FOLDER) {
                    logger().trace("Download Exists in Sync Folder: Skipping " + localPath);
                    continue;
                }
                if (S_ISREG(local.st_mode) && trustSizeAndTime) {
                    // EndSync leaves a local file that already equals the incoming version as
                    // it is, so its cached copy would never be used.
                    const Poco::Timestamp mtime =
                        Poco::Timestamp::fromEpochTime(local.st_mtim.tv_sec) + local.st_mtim.tv_nsec / 1000;
                    const Poco::Int64 size = static_cast<Poco::Int64>(local.st_size);
                    if (size == record->getSize() &&
                        Brisel::Util::sameWholeSecond(mtime.utcTime(), record->getModified()) &&
                        Brisel::Util::verifyFileUnchanged(m_configRecords, record->getFileCrc(),
                                                          record->getFileMod(), target, size,
                                                          mtime.utcTime())) {
                        logger().trace("Download Exists in Sync Folder: Skipping " + localPath);
                        continue;
                    }
                }
                // What the folder has recorded as it is (sent from here while its status set
                // waited) is not placed again, whatever the file holds now.
                const KwSyncRecordPtr stored = m_syncDB ? m_syncDB->findRecordById(record->id) : KwSyncRecordPtr();
                if (stored && stored->getSyncFolder() == record->getSyncFolder() && recordedAsItIs(*stored, *record)) {
                    logger().trace("Download Recorded already as the server has it: Skipping " + localPath);
                    continue;
                }
            }

            const std::string cacheFolder = folderCachePath(record->getSyncFolder());
            if (!preparedCaches.count(cacheFolder) &&
                (!preparePrivateFolder(cacheFolder) || !Poco::File(cacheFolder).isDirectory())) {
                logger().error("Failed creating download local directory!");
                pool->waitForAllJobs();
                pool.reset();
                return false;
            }
            preparedCaches.insert(cacheFolder);
            if (record->getType() == KwSyncRecord::TYPE_FOLDER) continue;

            // The cache file is named by id and version: one that is there holds this very
            // version, unless an earlier download of it ended at the wrong size.
            const std::string cacheFile = cachePathFor(*record);
            struct stat cached;
            if (::lstat(cacheFile.c_str(), &cached) == 0) {
                if (!trustSizeAndTime || !S_ISREG(cached.st_mode) ||
                    static_cast<Poco::Int64>(cached.st_size) != record->getSize()) {
                    try {
                        Poco::File(cacheFile).remove(true);
                    } catch (...) {
                        // The download replaces it anyway.
                    }
                } else {
                    Brisel::Util::applyFileAttributes(record->getAttribs(), Poco::File(cacheFile));
                    Brisel::Util::setFileModifiedTime(
                        Brisel::Util::timestampFromUtcTime(record->getModified()), cacheFile, m_sleep);
                    logger().trace("Download Exists in cache: " + localPath);
                    continue;
                }
            }

            // After a failed download no other begins: the rest wait for the next pass.
            if (refused) {
                m_unfetched.insert(record->id);
                continue;
            }

            if (isExternalPath(serverPath)) {
                const std::string key = record->getType() == KwSyncRecord::TYPE_FOLDER
                                            ? serverPath
                                            : Brisel::Util::toForwardSlashes(record->getParent());
                // The mark lives only for this delta: EndSync leaves the record out, and
                // nothing about it is stored, so the file comes back once access does.
                if (m_noAccessPaths.count(key)) {
                    m_noAccessRecords.insert(record->id);
                    logger().error("Download SKIPPED: No Access to Path " + serverPath);
                    continue;
                }
                Nimbrel::SAXRecordList access;
                bool answered = false;
                {
                    Poco::FastMutex::ScopedLock lock(m_connectorLock);
                    answered = m_connector && m_connector->getAccessDetailsForPath(serverPath, access);
                }
                if (!answered) {
                    reportError(AccessCheckErrorErrorCode().getErrorText() + record->getName(), serverPath,
                                record->getFriendly(), ACTIVITY_SYNC_ERROR, true);
                    pool->waitForAllJobs();
                    pool.reset();
                    return false;
                }
                if (access.empty() || Nimbrel::recordValue(access[0], "read") != "1" ||
                    Nimbrel::recordValue(access[0], "write") != "1") {
                    m_noAccessRecords.insert(record->id);
                    m_noAccessPaths.insert(key);
                    logger().error("Download SKIPPED: No Access to Path " + serverPath);
                    continue;
                }
                logger().trace("Access Permissions for Path OK: Continuing..." + serverPath);
            }

            {
                Poco::FastMutex::ScopedLock lock(m_listLock);
                const auto waiting = m_waitingDownloads.find(record->getSyncFolder());
                if (waiting != m_waitingDownloads.end()) {
                    const auto entry = waiting->second.find(record->id);
                    if (entry != waiting->second.end()) entry->second.lastTry = m_passesCompleted;
                }
            }
            ActiveThreadContext job;
            job.setJob(TRANSFER_DOWNLOAD, serverPath, cacheFile, *record, true);
            job.session = poolSession;
            const bool started = pool->waitForJob(job);
            putSyncStatus(status);
            if (started) {
                begun.push_back(index);
            } else {
                refused = true;
                m_unfetched.insert(record->id);
            }
        }

        const bool ok = pool->waitForAllJobs();
        pool.reset();
        if (ok && !refused) return true;
        // Refused with no job failed: the pool had no signed-in connector to begin one with.
        if (ok) {
            m_loggedIn = false;
            m_currentInterval = 20 * m_syncFrequency;
            m_unfetched.clear();
            return false;
        }
        // Only the server's word ends the session; the pass then signs in again.
        if (endSessionIfLost()) m_currentInterval = 20 * m_syncFrequency;
        // A failed download is that file's own: what came down whole is placed, and the files
        // that did not wait, with the folder's status set, for the next pass to fetch them.
        for (const std::size_t index : begun) {
            const KwSyncRecord* record = m_downloadList[index].get();
            struct stat cached;
            if (::lstat(cachePathFor(*record).c_str(), &cached) != 0 || !S_ISREG(cached.st_mode) ||
                static_cast<Poco::Int64>(cached.st_size) != record->getSize())
                m_unfetched.insert(record->id);
        }
        logger().information(std::to_string(m_unfetched.size()) + " of the server's files of " + folder +
                             " did not come down whole: they are fetched again at the next pass, and the "
                             "rest is placed");
        return true;
    } catch (const Poco::Exception& e) {
        logger().error(std::string(kName) + " Poco Exception caught : " + e.displayText() + " " +
                       e.message());
        reportError("Exception caught : " + e.displayText() + " " + e.message(), "", "", ACTIVITY_SYNC_ERROR,
                    true);
    } catch (const Brisel::Exception& e) {
        logger().error(std::string(kName) + " Exception caught : " + e.what());
        reportError(std::string("Exception caught : ") + e.what(), "", "", ACTIVITY_SYNC_ERROR, true);
    } catch (...) {
        logger().error(std::string(kName) + " Unknown Exception caught : ");
    }
    if (pool) {
        try {
            pool->waitForAllJobs();  // their results no longer matter
        } catch (...) {
        }
    }
    endSessionIfLost();
    return false;
}

}  // namespace Sync
}  // namespace Brisel
