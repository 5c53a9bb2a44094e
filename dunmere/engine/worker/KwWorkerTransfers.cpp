// The body of a transfer job and the outcomes it reports. These run on the jobs' pool threads:
// they touch only their own job context, atomic flags, m_uploadedPaths under m_listLock, the
// activity database (which locks itself), the notification queue and the GUI bridge.
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <sys/stat.h>

#include <cerrno>

#include "connector/MwConnector.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/ServerItemLook.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/EngineTexts.h"
#include "synccore/ErrorCodes.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// The piece size of a chunked upload (the send step chunks files larger than this).
constexpr Poco::Int64 kUploadChunkSize = 0x1400000;

using EngineTexts::kDownloadAdvice;
using EngineTexts::kUploadAdvice;
const char* const kQuotaNotice =
    N_(" Failed to upload file, Disk Quota Exceeded; Please contact your administrator.");

// The size of the file itself (a link is not followed); -1 when there is none.
Poco::Int64 localFileSize(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<Poco::Int64>(st.st_size);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Whether nothing is at the path any more (nor a folder on its way to it).
bool noLongerThere(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The entry of the item at `path` in its folder's listing; empty when the listing fails or holds
// none of that name.
Nimbrel::SAXRecord listedEntry(Nimbrel::MwConnector& connector, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    Nimbrel::SAXRecordList entries, meta;
    std::string error;
    if (!connector.getFileList(folder, entries, meta, error)) return {};
    if (!meta.empty() && Nimbrel::recordValue(meta.front(), "result") == "0") return {};
    for (const Nimbrel::SAXRecord& entry : entries)
        if (Nimbrel::recordValue(entry, "name") == name) return entry;
    return {};
}

std::string describedItem(const Nimbrel::SAXRecord& record) {
    std::string text = "size " + Nimbrel::recordValue(record, "size");
    if (Nimbrel::hasField(record, "fullsize"))
        text += " (" + Nimbrel::recordValue(record, "fullsize") + " bytes)";
    text += ", modified " + Nimbrel::recordValue(record, "modified");
    if (Nimbrel::hasField(record, "modifiedepoch"))
        text += " (" + Nimbrel::recordValue(record, "modifiedepoch") + ")";
    return text;
}

// Whether the upload of `job`, sending `sending`, may replace what the server holds at the
// record's path now: nothing, a version the stored records hold, or what this upload sends (an
// earlier attempt of it that completed unrecorded). Anything else was saved there by another
// device since the step judged the file. `seen` says what was found; `read` holds every field
// the look read (empty when the server did not answer).
ServerItemNow serverItemNow(Nimbrel::MwConnector& connector, const ActiveThreadContext& job,
                            const Nimbrel::MwConnector::UploadedFile& sending, std::string& seen,
                            std::string& read) {
    Nimbrel::SAXRecord info;
    bool absent = false;
    const std::string path = Brisel::Util::toForwardSlashes(job.record.getFullPath());
    if (!connector.getFileInfo(path, info, &absent)) {
        seen = "no answer";
        return absent ? ServerItemNow::mayReplace : ServerItemNow::unknown;
    }
    read = recordText(info);
    if (Nimbrel::recordValue(info, "type") == "dir") {
        seen = "a folder";
        return ServerItemNow::anotherSave;
    }
    std::vector<std::pair<Poco::Int64, Poco::Int64>> versions{{sending.size, sending.modified}};
    versions.insert(versions.end(), job.knownOnServer.begin(), job.knownOnServer.end());
    seen = describedItem(info);
    const ServerItemNow now = judgeServerItem(serverItemFacts(info), versions);
    if (now != ServerItemNow::unknown) return now;
    // The file information record need not carry the item's bytes and exact time; its folder's
    // listing does.
    const Nimbrel::SAXRecord entry = listedEntry(connector, path);
    if (!entry) return ServerItemNow::unknown;
    read += "listed:\n" + recordText(entry);
    if (Nimbrel::recordValue(entry, "type") == "dir") {
        seen = "a folder";
        return ServerItemNow::anotherSave;
    }
    seen = describedItem(entry);
    return judgeServerItem(serverItemFacts(entry), versions);
}

// The folder itself, or a path below it ("/u/ab" is not below "/u/a").
bool inFolder(const std::string& path, const std::string& folder) {
    std::string top = folder;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           (top == "/" || path[top.size()] == '/'));
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the file is still the one a cut upload read: the same file, size and times (a write,
// even one that sets the time back, moves the change time).
bool stillTheFileRead(const struct stat& st, dev_t device, ino_t inode, off_t size, const timespec& modified,
                      const timespec& changed) {
    return S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
           sameTime(st.st_mtim, modified) && sameTime(st.st_ctim, changed);
}

}  // namespace

void KwWorker::forgetChangedCutUploads() {
    Poco::FastMutex::ScopedLock lock(m_listLock);
    for (auto it = m_cutUploads.begin(); it != m_cutUploads.end();) {
        const CutUpload& cut = it->second;
        struct stat st;
        if (::lstat(it->first.first.c_str(), &st) == 0 &&
            stillTheFileRead(st, cut.device, cut.inode, cut.size, cut.modified, cut.changed))
            ++it;
        else
            it = m_cutUploads.erase(it);
    }
}

bool KwWorker::unknownLookLetsGo(const ActiveThreadContext& job, std::int64_t size, std::int64_t modified,
                                 const std::string& record) {
    const std::string path = Brisel::Util::toForwardSlashes(job.record.getFullPath());
    const std::pair<std::string, std::string> key(job.localPath, path);
    Poco::FastMutex::ScopedLock lock(m_listLock);
    auto found = m_unknownLooks.find(key);
    if (found != m_unknownLooks.end() &&
        (found->second.size != size || !Brisel::Util::sameWholeSecond(found->second.modified, modified))) {
        m_unknownLooks.erase(found);
        found = m_unknownLooks.end();
    }
    if (found == m_unknownLooks.end()) {
        m_unknownLooks[key] = UnknownLook{size, modified, record, 1};
        return false;
    }
    UnknownLook& look = found->second;
    // A save of another device's since the last look, or before it, has been brought here by the
    // server pass since then, for the conflict rule to keep both; one after that pass changes the
    // record.
    if (!record.empty() && record == look.record) {
        logger().information(
            "Kw The server's item is as the look before the last piece found it a server pass ago: " + path +
            " goes over it");
        m_unknownLooks.erase(found);
        return true;
    }
    if (look.stops >= kMostUnknownLookStops) {
        logger().warning("Kw The server's item could not be told at " + std::to_string(look.stops) +
                         " looks in a row before the last piece: " + path + " goes without it");
        m_unknownLooks.erase(found);
        return true;
    }
    ++look.stops;
    look.record = record;
    return false;
}

void KwWorker::forgetUnknownLook(const ActiveThreadContext& job) {
    const std::pair<std::string, std::string> key(job.localPath,
                                                  Brisel::Util::toForwardSlashes(job.record.getFullPath()));
    Poco::FastMutex::ScopedLock lock(m_listLock);
    m_unknownLooks.erase(key);
}

void KwWorker::forgetChangedUnknownLooks() {
    std::vector<std::pair<std::string, std::string>> folders;
    {
        Poco::FastMutex::ScopedLock lock(m_syncFoldersLock);
        for (const auto& [serverFolder, limit] : m_syncFolders)
            folders.emplace_back(serverFolder, limit.localPath);
    }
    auto synced = [&](const std::pair<std::string, std::string>& key) {
        for (const auto& [serverFolder, localFolder] : folders)
            if (inFolder(key.second, serverFolder) && inFolder(key.first, localFolder)) return true;
        return false;
    };
    Poco::FastMutex::ScopedLock lock(m_listLock);
    for (auto it = m_unknownLooks.begin(); it != m_unknownLooks.end();) {
        struct stat st;
        const bool same =
            synced(it->first) && ::lstat(it->first.first.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::int64_t>(st.st_size) == it->second.size &&
            Brisel::Util::sameWholeSecond(Poco::Timestamp::fromEpochTime(st.st_mtim.tv_sec).utcTime(),
                                          it->second.modified);
        if (same)
            ++it;
        else
            it = m_unknownLooks.erase(it);
    }
}

std::size_t KwWorker::unknownLooks() const {
    Poco::FastMutex::ScopedLock lock(m_listLock);
    return m_unknownLooks.size();
}

std::size_t KwWorker::cutUploads() const {
    Poco::FastMutex::ScopedLock lock(m_listLock);
    return m_cutUploads.size();
}

ActiveThreadContext KwWorker::transferFile(const ActiveThreadContext& job) {
    ActiveThreadContext result(job);
    result.errorText.clear();
    result.ok = false;
    std::string errorText;
    const std::string& name = job.record.getName();
    if (job.mode != TRANSFER_UPLOAD && job.mode != TRANSFER_DOWNLOAD) {
        result.errorText = "Unknown Mode";
        return result;
    }
    if (!job.connector) throw Poco::NullPointerException("transfer job without a connector");
    Nimbrel::MwConnector& connector = *job.connector;

    if (job.mode == TRANSFER_UPLOAD) {
        postGuiEvent(GUI_TRANSFER_START, name, 1);
        // The server records the file with the size and time the upload read before its first
        // byte went: that is what was sent, and what the server's record of it comes back with.
        // The file may have grown, changed or gone by the time the reply comes; a change is found
        // by the next scan and sent as an edit, and the server's record of this upload is never
        // taken for another device's change (a conflict, or a deletion undone).
        Nimbrel::MwConnector::UploadedFile read;
        // The server knows the file by its composed name, which the disk may spell otherwise.
        std::string namePath, date;
        if (name != job.localPath.substr(job.localPath.rfind('/') + 1)) {
            namePath = name;
            // A chunked upload would read the time at the name given: it gets the file's own.
            struct stat st;
            if (job.chunked && ::lstat(job.localPath.c_str(), &st) == 0)
                date = Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(st.st_mtim.tv_sec),
                                                       "%Y-%m-%d %H:%M:%S");
        }
        // An upload an ended session cut goes on from where the server took it, while the file is
        // still the one it read then; it is tried from there once.
        const std::pair<std::string, std::string> cutKey(job.localPath, job.remotePath);
        struct stat before;
        const bool readable = job.chunked && ::lstat(job.localPath.c_str(), &before) == 0;
        std::int64_t serverHas = 0;
        if (job.chunked) {
            Poco::FastMutex::ScopedLock lock(m_listLock);
            const auto cut = m_cutUploads.find(cutKey);
            if (cut != m_cutUploads.end()) {
                const CutUpload& c = cut->second;
                if (readable && stillTheFileRead(before, c.device, c.inode, c.size, c.modified, c.changed))
                    serverHas = c.serverHas;
                m_cutUploads.erase(cut);
            }
        }
        // The server's upload takes no condition: just before the last piece the server's item
        // of the name is looked at, and one another device saved there meanwhile is not written
        // over. What the last piece takes to go is the window left. A look that cannot tell stops
        // the upload too, for a bounded time (unknownLookLetsGo): a server that never tells must
        // not keep the file from going up for good.
        bool metAnotherSave = false;
        auto lastPieceCheck = [&](const Nimbrel::MwConnector::UploadedFile& sending, std::string& why) {
            std::string seen, read;
            switch (serverItemNow(connector, job, sending, seen, read)) {
                case ServerItemNow::mayReplace:
                    forgetUnknownLook(job);
                    return true;
                case ServerItemNow::anotherSave:
                    forgetUnknownLook(job);
                    metAnotherSave = true;
                    why = "saved on the server meanwhile (" + seen + ")";
                    return false;
                case ServerItemNow::unknown:
                    break;
            }
            if (unknownLookLetsGo(job, sending.size, sending.modified, read)) return true;
            why = read.empty() ? "Failed: the server's item could not be looked at before the last piece"
                               : "Failed: the server's item could not be told from another device's save (" +
                                     seen + "); not sent over it before a server pass";
            return false;
        };
        const bool done =
            job.chunked
                ? connector.chunkedUploadFile(job.remotePath, job.localPath, errorText, &m_cancelTransfers,
                                              "sync", kUploadChunkSize, date, namePath, &read, &serverHas,
                                              lastPieceCheck)
                : connector.uploadFile(job.remotePath, job.localPath, errorText, "sync", -1, namePath, &read);
        // Pieces the server took before an end of the session cut the upload show that the session
        // worked: that end is a new one.
        if (connector.answeredInSession()) noteAnswered(job.session);
        if (metAnotherSave) {
            result.errorText = errorText;
            postGuiEvent(GUI_TRANSFER_STOP, name, 1);
            onUploadMetAnotherSave(result);
        } else if (done) {
            SentItem sent;
            sent.size = static_cast<Poco::Int64>(read.size);
            sent.modified = static_cast<Poco::Timestamp::UtcTimeVal>(read.modified);
            postGuiEvent(GUI_TRANSFER_STOP, name, 0);
            onUploadOK(result, sent);
        } else {
            result.errorText = errorText;
            if (connector.takeSessionLost()) {
                m_sessionLost = true;
                struct stat after;
                if (readable && serverHas > 0 && ::lstat(job.localPath.c_str(), &after) == 0 &&
                    stillTheFileRead(after, before.st_dev, before.st_ino, before.st_size, before.st_mtim,
                                     before.st_ctim)) {
                    Poco::FastMutex::ScopedLock lock(m_listLock);
                    m_cutUploads[cutKey] = CutUpload{before.st_dev,  before.st_ino,  before.st_size,
                                                     before.st_mtim, before.st_ctim, serverHas};
                }
            }
            postGuiEvent(GUI_TRANSFER_STOP, name, 1);
            // The file's absence now, not the error text, tells: an upload opens its file only
            // while it reads a grant of it, so a deletion at any moment before its last read
            // ends it short, whatever it was doing then.
            if (noLongerThere(job.localPath))
                onUploadOfGoneFile(result);
            else
                onUploadFailed(result);
        }
        // The outcome calls have dealt with a failed upload; it must not stop the other jobs.
        result.ok = true;
        return result;
    }

    postGuiEvent(GUI_TRANSFER_START, name, 0);
    // The cache file's bytes are synced; its folder is not, since no record is saved before the
    // file is placed and the folder it is placed in synced.
    connector.setSyncFolderAfterDownload(false);
    const bool downloaded = connector.downloadFile(job.remotePath, name, job.localPath, errorText, "sync",
                                                   &m_cancelTransfers, -1, -1, nullptr, nullptr);
    if (connector.answeredInSession()) noteAnswered(job.session);
    if (!downloaded) {
        result.errorText = errorText;
        // A reply saying the session is gone is for the pass to mend with a new sign-in; any other
        // failure (the file unreadable there, a dropped or short reply, an error status) is the
        // file's own and leaves the session alone.
        if (connector.takeSessionLost()) m_sessionLost = true;
        postGuiEvent(GUI_TRANSFER_STOP, name, 2);
        onDownloadFailed(result);
        return result;
    }
    const Poco::Int64 size = localFileSize(job.localPath);
    if (size != job.record.getSize()) {
        logger().error("Download FAILED: " + name + " Bad File Size: Actual: " + std::to_string(size) +
                       " Expected: " + std::to_string(job.record.getSize()));
        result.errorText = "Size Mismatch";
        postGuiEvent(GUI_TRANSFER_STOP, name, 2);
        onDownloadFailed(result);
        return result;
    }
    const Poco::Timestamp::UtcTimeVal modified = job.record.getModified();
    Brisel::Util::applyFileAttributes(job.record.getAttribs(), Poco::File(job.localPath));
    Brisel::Util::setFileModifiedTime(Brisel::Util::timestampFromUtcTime(modified), job.localPath, m_sleep);
    logger().debug("Download OK: " + name + "| UTC Mod: " + Brisel::Util::formatUtcTime(modified) +
                   "| Local Mod: " + Brisel::Util::formatLocalTime(modified));
    postGuiEvent(GUI_TRANSFER_STOP, name, 0);
    result.ok = true;
    return result;
}

void KwWorker::onUploadOK(const ActiveThreadContext& job, const SentItem& sent) {
    logger().debug("Kw Upload OK: " + job.localPath);
    if (m_activityDB) {
        const std::string message = job.record.getName() + " (" + shownByteSize(job.record.getSize()) + ")";
        m_activityDB->addActivity(KwActivityPtr(
            new KwActivity(2, ACTIVITY_UPLOAD, message, job.localPath, job.record.getFriendly())));
    }
    Poco::FastMutex::ScopedLock lock(m_listLock);
    m_uploadedPaths[Brisel::Util::toForwardSlashes(job.record.getFullPath())] = sent;
}

void KwWorker::onUploadOfGoneFile(const ActiveThreadContext& job) {
    logger().information("Kw Not sent, no longer there: " + job.localPath +
                         " went before its upload read it (" + job.errorText +
                         "); the next scan finds it gone");
    if (m_queue.empty()) {
        const KwLimitPath folder = getLocalPathForRemoteFolder(job.record.getFullPath());
        m_queue.enqueueNotification(new DirChangeNotification(folder.localPath, folder.path));
    }
}

void KwWorker::onUploadMetAnotherSave(const ActiveThreadContext& job) {
    ++m_uploadsMetAnotherSave;
    // Not an error of the upload's: the next server pass brings the other version, and the
    // conflict rule keeps both (this file in place, that version beside it as a conflict copy).
    logger().information("Kw Not sent over another device's save: " + job.record.getFullPath() + " was " +
                         job.errorText + " while it went up from " + job.localPath +
                         "; both are kept as a conflict");
}

void KwWorker::onUploadFailed(const ActiveThreadContext& job) {
    ++m_uploadFailures;
    const std::string failedText = UploadFailedErrorCode().getErrorText();
    const std::string& error = job.errorText;
    std::string message;
    if (error.empty())
        message = failedText + kUploadAdvice;
    else if (contains(error, "TDNX-"))
        message = error + kUploadAdvice;
    else
        message = failedText + " : " + error;
    if (m_activityDB)
        m_activityDB->addActivity(KwActivityPtr(
            new KwActivity(2, ACTIVITY_TRANSFER_ERROR, message, job.localPath, job.record.getFriendly())));
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    logger().error(failedText + " : " + job.localPath + " " + error);

    if (contains(error, "Disk Usage") || contains(error, "TDNX-01415-00103")) {
        // Several jobs can fail on the quota at once; exactly one of them tells the user.
        if (!m_quotaExceeded.exchange(true))
            postGuiEvent(GUI_NOTIFY, UploadFailedQuotaErrorCode().getErrorText() + translateStd(kQuotaNotice),
                         NOTIFY_ERROR);
    } else {
        postGuiEvent(GUI_NOTIFY,
                     error + translateStd(" : Error for ") + "\"" + job.record.getLocalFullPath() + "\"",
                     NOTIFY_ERROR);
    }

    if (m_queue.empty()) {
        logger().trace(
            "===> Starting Manual Kw Scan because Upload Failed and there might be more files left===>");
        const KwLimitPath folder = getLocalPathForRemoteFolder(job.record.getFullPath());
        m_queue.enqueueNotification(new DirChangeNotification(folder.localPath, folder.path));
    }
}

void KwWorker::onDownloadFailed(const ActiveThreadContext& job) {
    logger().error("Issued Recheck Record: " + job.remotePath);
    {
        Poco::FastMutex::ScopedLock lock(m_connectorLock);
        doRecheckRecord(job.remotePath);
    }
    const std::string message = EngineTexts::kFailedDownloadLead + job.errorText +
                                DownloadFailedErrorCode().getErrorText() + kDownloadAdvice;
    // A file the server keeps failing to serve is tried at every pass, and told of once.
    bool toldBefore = false;
    {
        Poco::FastMutex::ScopedLock lock(m_listLock);
        WaitingDownload& waiting = m_waitingDownloads[job.record.getSyncFolder()][job.record.id];
        toldBefore = !waiting.told.empty();
        if (!toldBefore) {
            waiting.told = message;
            waiting.serverPath = job.remotePath;
            waiting.friendly = job.record.getFriendly();
        }
    }
    if (toldBefore) {
        logger().information("Download failed again, tried at the next pass: " + job.remotePath + " " +
                             job.errorText);
        return;
    }
    reportError(message, job.remotePath, job.record.getFriendly(), ACTIVITY_SYNC_ERROR, false);
    if (!m_downloadFailureNotified.exchange(true))
        postGuiEvent(GUI_NOTIFY, N_("Failed to download file(s); check the Activity Log for details."),
                     NOTIFY_ERROR);
}

}  // namespace Sync
}  // namespace Brisel
