// The worker's operations on single local items: the conflict decision for an incoming file,
// conflict copies, copies from the download cache, local folders, local deletes and the small
// membership tests of the pass lists.
//
// Every path here is built below the current sync folder with the safe join, checked for a
// symbolic link on the way before anything is written or removed, and files are written to a
// temporary file beside the target that is renamed over it, so the old file is whole until the
// new one is.
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timezone.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/localfs/GuardStore.h"
#include "dunmere/engine/localfs/MountTable.h"
#include "dunmere/engine/localfs/PathOnDisk.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "dunmere/engine/worker/CachePlacement.h"
#include "dunmere/engine/worker/ConflictCopyName.h"
#include "dunmere/engine/worker/EmptiedFolder.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "platform/AtomicFile.h"
#include "platform/Trash.h"
#include "synccore/ErrorCodes.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

Poco::Timestamp::UtcTimeVal modifiedOf(const struct stat& st) {
    const Poco::Timestamp::TimeVal micros =
        static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    return Poco::Timestamp(micros).utcTime();
}

void splitLast(const std::string& path, std::string& folder, std::string& name) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// Names in the folder (NFC); empty when it cannot be listed.
std::vector<std::string> listNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The folder's entries that may be conflict copies, in listing order: (name on disk, NFC name).
std::vector<std::pair<std::string, std::string>> conflictCopiesIn(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> copies;
    for (std::string& entry : listNames(folder)) {
        std::string normalised = Brisel::Util::nfcOrSelf(entry);
        if (normalised.find("(Conflict_") != std::string::npos)
            copies.emplace_back(std::move(entry), std::move(normalised));
    }
    return copies;
}

bool sameBytes(const std::string& a, const std::string& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fa < 0) return false;
    const int fb = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fb < 0) {
        ::close(fa);
        return false;
    }
    bool same = true;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        if (na < 0) {
            same = false;
            break;
        }
        ssize_t got = 0;
        while (got < na) {
            const ssize_t nb = ::read(fb, bb.data() + got, static_cast<size_t>(na - got));
            if (nb <= 0) break;
            got += nb;
        }
        if (got != na || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) same = false;
        if (na == 0) {
            char extra;
            if (::read(fb, &extra, 1) != 0) same = false;
            break;
        }
    }
    ::close(fa);
    ::close(fb);
    return same;
}

// Copies `from` (a cached download) to `to` through a temporary file beside it, with the
// record's time and executable attribute, and renames it into place. The cached file must be a
// regular file of exactly the expected size. On failure `to` is untouched. Without `syncFolder`
// the caller syncs the folder of `to` later.
bool copyIntoPlace(const std::string& from, const std::string& to, Poco::Int64 expectedSize,
                   Poco::Timestamp::UtcTimeVal modified, const std::string& attribs, bool syncFolder,
                   std::string& error) {
    Platform::AtomicFileWriter writer(to, 0666);
    writer.setSyncFolderOnCommit(syncFolder);
    if (!writeCachedCopy(from, writer, expectedSize, modified, attribs, error)) return false;
    if (!writer.commit()) {
        error = writer.error();
        return false;
    }
    return true;
}

bool isReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

}  // namespace

// ---- Paths ---------------------------------------------------------------------------------------

std::string KwWorker::pathHere(const std::string& root, const std::string& relative, bool* ambiguous,
                               const Poco::UUID& self) {
    // Only a name that is not ASCII has other spellings.
    HeldElsewhere held;
    if (m_syncDB && std::any_of(relative.begin(), relative.end(), [](char c) { return c & 0x80; })) {
        const std::string local = Brisel::Util::withoutTrailingSeparator(root);
        for (const auto& [serverFolder, limit] : m_syncFolders)
            if (Brisel::Util::withoutTrailingSeparator(limit.localPath) == local)
                held = storedItemsHold(*m_syncDB, serverFolder, self);
    }
    PathOnDisk found = pathOnDisk(root, relative, held);
    if (ambiguous) *ambiguous = !found.ownEntry();
    if (found.ownEntry()) {
        if (!m_lookAlikesTold.empty()) m_lookAlikesTold.erase(Brisel::Util::joinUnderRoot(root, relative));
        return found.path;
    }
    if (!found.ambiguous) {
        if (m_lookAlikesTold.insert(Brisel::Util::joinUnderRoot(root, relative)).second)
            logger().warning(found.path + " is the file of " + found.heldBy + " here, which " + relative +
                             " is spelt like: it is neither deleted nor written over for " + relative);
        return found.path;
    }
    if (m_lookAlikesTold.insert(Brisel::Util::joinUnderRoot(root, relative)).second) {
        std::string names;
        for (std::size_t i = 0; i < found.lookAlikes.size(); ++i)
            names += (i == 0 ? "" : i + 1 == found.lookAlikes.size() ? " and " : ", ") + found.lookAlikes[i];
        logger().warning(names + " are one name composed, none of them spelt so: which of them is the item " +
                         relative +
                         " cannot be told, so none of them is deleted or written over by the sync");
    }
    return found.path;
}

// ---- Pass lists ----------------------------------------------------------------------------------

bool KwWorker::inSendList(const std::string& path, bool byParent) {
    for (const auto& record : m_sendList) {
        const std::string& candidate = byParent ? record->getLocalParent() : record->getLocalFullPath();
        if (candidate == path) {
            logger().debug("Kw inSendList : " + path);
            return true;
        }
    }
    return false;
}

bool KwWorker::inUploadedList(const std::string& serverPath) {
    const std::string key = Brisel::Util::toForwardSlashes(serverPath);
    bool found;
    {
        Poco::FastMutex::ScopedLock lock(m_listLock);
        found = m_uploadedPaths.count(key) > 0;
    }
    if (found) logger().debug("Kw in Uploaded List : " + key);
    return found;
}

bool KwWorker::isOwnUpload(const KwSyncRecord& record) {
    const std::string key = Brisel::Util::toForwardSlashes(record.getFullPath());
    SentItem sent;
    {
        Poco::FastMutex::ScopedLock lock(m_listLock);
        auto found = m_uploadedPaths.find(key);
        if (found == m_uploadedPaths.end()) return false;
        sent = found->second;
    }
    const bool folder = record.getType() == KwSyncRecord::TYPE_FOLDER;
    const bool own = sent.folder == folder &&
                     (folder || (record.getSize() == sent.size &&
                                 Brisel::Util::sameWholeSecond(record.getModified(), sent.modified)));
    if (own)
        logger().debug("Kw in Uploaded List : " + key);
    else
        logger().information("Kw Changed on the server since it was sent from here: " + key);
    return own;
}

bool KwWorker::stillAsSent(const KwSyncRecord& record, Poco::Int64 size,
                           Poco::Timestamp::UtcTimeVal modified) {
    const std::string key = Brisel::Util::toForwardSlashes(record.getFullPath());
    Poco::FastMutex::ScopedLock lock(m_listLock);
    const auto found = m_uploadedPaths.find(key);
    return found != m_uploadedPaths.end() && !found->second.folder && found->second.size == size &&
           Brisel::Util::sameWholeSecond(found->second.modified, modified);
}

bool KwWorker::inRenamedList(const std::string& serverPath) {
    // The renamed folder itself or anything below it; "/u/ab" is not below "/u/a".
    const std::string path = Brisel::Util::toForwardSlashes(serverPath);
    for (const auto& entry : m_renamedPaths) {
        std::string folder = Brisel::Util::toForwardSlashes(entry);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder.empty()) continue;
        if (path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                               (folder.back() == '/' || path[folder.size()] == '/'))) {
            logger().debug("Kw in Renamed List : " + serverPath);
            return true;
        }
    }
    return false;
}

bool KwWorker::inUse(const std::string& path) {
    Poco::Logger& log = Poco::Logger::get("KwWorker::inUse");
    switch (Brisel::Util::probeFileUse(path)) {
        case Brisel::Util::FileUse::Free:
            return false;
        case Brisel::Util::FileUse::Busy:
            log.trace(SkipFileInUseErrorCode().getErrorText() +
                      " MwA: Ignore file holding exclusive write lock: " + path);
            return true;
        case Brisel::Util::FileUse::Locked:
            log.trace("MwA: Ignore file holding exclusive write lock: " + path);
            return true;
        case Brisel::Util::FileUse::ReadOnly:
            // Reported, never made writable: probing must not change the user's file.
            log.trace(SkipFileReadonlyErrorCode().getErrorText() + "MwA: Ignore readonly: " + path);
            return true;
    }
    return true;
}

// ---- Conflict decision ---------------------------------------------------------------------------

bool KwWorker::matchesSyncedRow(const std::string& syncFolder, const std::string& localFullPath,
                                const std::string& path, Poco::Int64 size,
                                Poco::Timestamp::UtcTimeVal modified) {
    if (!m_syncDB) return false;
    std::vector<KwSyncRecordPtr> rows;
    m_syncDB->findLiveRecordsAt(syncFolder, localFullPath, rows);
    const bool checks = Brisel::Util::isChangeCheckEnabled(m_configRecords);
    for (const auto& row : rows) {
        if (row->getType() == KwSyncRecord::TYPE_FOLDER) continue;
        if (row->getSize() != size || !Brisel::Util::sameWholeSecond(modified, row->getModified())) continue;
        if (checks && !Brisel::Util::verifyFileUnchanged(m_configRecords, row->getFileCrc(),
                                                         row->getFileMod(), path, size, modified))
            continue;
        return true;
    }
    return false;
}

bool KwWorker::detectConflict(const KwSyncRecordPtr& record, const std::string& localPath, bool& same) {
    Poco::Logger& log = logger();
    const std::string& relative = record->getLocalFullPath();
    struct stat st;
    if (::lstat(localPath.c_str(), &st) != 0 || !listedHere(localPath)) return false;
    if (!S_ISREG(st.st_mode)) {
        // A folder or a link where the server has a file: the server's file goes beside it.
        log.debug("Kw File Conflict bcos File is different " + relative);
        return true;
    }
    const Poco::Int64 size = st.st_size;
    const Poco::Timestamp::UtcTimeVal modified = modifiedOf(st);
    if (size == record->getSize() && Brisel::Util::sameWholeSecond(modified, record->getModified())) {
        same = true;
        return true;
    }
    log.debug("Kw Check for Conflict : " + relative);
    // Still what the last send step sent there, with a newer version of another device's on the
    // server since: no change of the user's, so that version replaces it as any server edit does.
    if (stillAsSent(*record, size, modified) && !isReadOnlyFile(st)) {
        log.debug("Kw File is still as it was sent, the server's newer version replaces it " + relative);
        return false;
    }

    const std::string folder =
        record->getSyncFolder().empty() ? m_currentRemoteFolder : record->getSyncFolder();
    if (!matchesSyncedRow(folder, relative, localPath, size, modified)) {
        // Not what was last synced here. When it holds exactly the server's bytes nothing can be
        // lost by taking it as the incoming version.
        if (size == record->getSize() && sameBytes(localPath, cachePathFor(*record))) {
            log.debug("Kw File already holds the server version " + relative);
            same = true;
            return true;
        }
        log.debug("Kw File Conflict bcos File is different " + relative);
        return true;
    }
    if (inSendList(relative, false)) {
        log.debug("Kw File Conflict bcos File is already in our send list " + relative);
        return true;
    }
    if (isReadOnlyFile(st)) return true;
    log.debug("Kw Update existing file for " + relative);
    return false;
}

void KwWorker::checkModTime(const std::string& localPath, const KwSyncRecordPtr& record) {
    if (setting("checkmodtime") == "1") {
        try {
            struct stat st;
            if (::lstat(localPath.c_str(), &st) == 0)
                record->setFileMod(Brisel::Util::formatUtcTime(modifiedOf(st)));
        } catch (...) {
            // The record keeps its old text.
        }
    }
    if (setting("checkcrc") == "1") {
        std::string crc;
        if (Brisel::Util::getFileCRC(localPath, crc, -1, record->getSize())) record->setFileCrc(crc);
    }
}

bool KwWorker::conflictFileExists(const KwSyncRecordPtr& record, const std::string& localPath, bool quiet) {
    try {
        const std::string folder = pathHere(m_currentLocalFolder, record->getLocalParent());
        if (folder.empty()) return false;
        std::string unusedFolder, fileName;
        splitLast(localPath, unusedFolder, fileName);
        const std::string normalisedName = Brisel::Util::nfcOrSelf(fileName);
        // The send step asks this for every file it sends: listing the folder at each call cost
        // every file time in proportion to its folder's size, so within a step each folder is
        // listed once, when first asked about. A copy made while the step runs is seen by the
        // next step, which lists afresh; until then its file is sent as it was before the copy
        // appeared.
        std::vector<std::pair<std::string, std::string>> listedNow;
        const std::vector<std::pair<std::string, std::string>>* copies = &listedNow;
        if (m_conflictCopiesPerStep) {
            auto listed = m_stepConflictCopies.find(folder);
            if (listed == m_stepConflictCopies.end())
                listed = m_stepConflictCopies.emplace(folder, conflictCopiesIn(folder)).first;
            copies = &listed->second;
        } else {
            listedNow = conflictCopiesIn(folder);
        }
        // A copy listed earlier in the step may have been resolved since (the copy removed, then
        // its row): it holds nothing back and gets no row again. It is looked for once more after
        // the row is written, so a removal between the two takes the row with it.
        auto onDisk = [&folder](const std::string& entry) {
            struct stat st;
            return ::lstat((folder + "/" + entry).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        };
        for (const auto& [entry, normalised] : *copies) {
            if (!isConflictCopyOf(normalised, normalisedName) || !onDisk(entry)) continue;
            logger().debug("Kw Conflict File Exists: " + folder + "/" + entry);
            if (!quiet && m_activityDB) {
                const std::string activityPath = folder + "/" + record->getName();
                m_activityDB->deleteConflictActivity(Brisel::Util::toForwardSlashes(activityPath));
                m_activityDB->addActivity(boost::make_shared<KwActivity>(
                    2, ACTIVITY_CONFLICT, fileName, activityPath, record->getFriendly()));
                if (!onDisk(entry)) {
                    m_activityDB->deleteConflictActivity(Brisel::Util::toForwardSlashes(activityPath));
                    continue;
                }
            }
            return true;
        }
    } catch (...) {
    }
    return false;
}

// ---- Putting server versions on disk ------------------------------------------------------------

bool KwWorker::copyFromCache(const KwSyncRecordPtr& record, const std::string& localPath) {
    Poco::Logger& log = logger();
    const std::string codeText = FailedCopyFileErrorCode().getErrorText();
    const std::string& relative = record->getLocalFullPath();
    const std::string cached = cachePathFor(*record);
    try {
        if (localPath.empty() || Brisel::Util::linkedFolderOnTheWay(m_currentLocalFolder, localPath)) {
            log.error(codeText + " Kw symbolic link on the way, not copying To " + relative);
            reportError(codeText + " : symbolic link on the way", relative, "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        std::string error;
        RenameOutcome outcome = RenameOutcome::UseCopy;
        if (m_batch.active && m_batch.umaskKnown && m_renameIntoPlace)
            outcome = renameIntoPlace(cached, localPath, record->getSize(), record->getModified(),
                                      record->getAttribs(), static_cast<mode_t>(m_batch.umask), error);
        if (outcome == RenameOutcome::UseCopy &&
            !copyIntoPlace(cached, localPath, record->getSize(), record->getModified(), record->getAttribs(),
                           !m_batch.active, error))
            outcome = RenameOutcome::Failed;
        if (outcome == RenameOutcome::Failed) {
            log.error(codeText + " Kw Unknown Exception copying " + relative + " : " + error);
            reportError(codeText + " : " + error, relative, "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        notePlacedIn(localPath);
        log.trace("Kw :copying To " + relative + " OK ");
        if (outcome != RenameOutcome::Renamed && ::unlink(cached.c_str()) != 0)
            log.error("Kw Unknown Exception deleting " + cached);
        if (m_placementHook) m_placementHook(PlacementStep::FilePlaced);
        return true;
    } catch (const Poco::Exception& e) {
        log.error(codeText + " Kw Poco Exception:" + e.displayText() + " Error copying To " + relative);
        reportError(codeText + " : " + e.displayText(), relative, "", ACTIVITY_SYNC_ERROR, true);
    } catch (...) {
        log.error(codeText + " Kw Unknown Exception copying " + relative);
        reportError(codeText, relative, "", ACTIVITY_SYNC_ERROR, true);
    }
    return false;
}

bool KwWorker::copyIntoBoundFile(const KwSyncRecordPtr& record, const std::string& localPath,
                                 bool writeActivity, const struct stat* checked, std::string& error,
                                 const std::string& movedTo) {
    if (localPath.empty() || Brisel::Util::linkedFolderOnTheWay(m_currentLocalFolder, localPath)) {
        error = "symbolic link on the way";
        return false;
    }
    if (!m_syncDB) {
        error = "the write could not be recorded in the sync database";
        return false;
    }
    const std::string cached = cachePathFor(*record);
    const std::string folder =
        record->getSyncFolder().empty() ? m_currentRemoteFolder : record->getSyncFolder();
    // A write that moved with its folder is kept at the file's new place and names the record it
    // writes, as the server still has it at its old one.
    const std::string key = boundFileKey(folder, movedTo.empty() ? record->getLocalFullPath() : movedTo);
    const BoundWriteOrigin origin = movedTo.empty()
                                        ? BoundWriteOrigin()
                                        : BoundWriteOrigin{record->id.toString(), record->getLocalFullPath()};
    const std::string version = record->updatedPeer.str() + " " + std::to_string(record->updatedVersion);
    const std::string kept = boundWriteFolder(m_dataPath, key);
    const std::string pending = boundWriteVersion(*m_syncDB, key);
    const std::string changedSince = "it changed since it was checked";
    // What the file is to hold as the write begins: the write opens it only while it is still so.
    struct stat expected;
    // Pending from before its first byte until the file is whole and flushed, with what the file
    // held then and the version written kept beside: a write cut short (an error, a crash) is then
    // written again, and what it left is never taken for an edit, while a change made since is.
    if (pending.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(kept, ec);
        if (m_boundCopyHook) m_boundCopyHook();
        if (!preparePrivateFolder(kept) || !keepBoundCopy(localPath, kept + "/before", error, &expected) ||
            !nameBoundWriteFile(kept, localPath, error)) {
            std::filesystem::remove_all(kept, ec);
            if (error.empty()) error = "no folder for its copy in the data folder";
            error = "what it holds cannot be kept before the write: " + error;
            return false;
        }
        // The copy is what the step found unchanged only while the file is still as it was then:
        // a save landing in between would be taken for "before" and written over.
        if (!checked || !sameFileStatus(expected, *checked)) {
            std::filesystem::remove_all(kept, ec);
            error = changedSince;
            return false;
        }
    } else {
        // What an earlier write left is written over only while it is what a write can leave.
        const BoundWriteState state = judgeBoundWrite(localPath, kept, &expected);
        if (state == BoundWriteState::changed || state == BoundWriteState::unknown) {
            error = "it changed since the earlier version began to be written into it";
            return false;
        }
        // A newer version overtakes a write that did not end: it is written over the version the
        // file held before, so that what is there stays between two versions kept. The same
        // version goes over what the write left, but never over a write of "before" cut short,
        // which the two copies could not tell from an edit once more bytes went over it.
        if (pending != version ? state != BoundWriteState::unwritten : state == BoundWriteState::restoring) {
            if (!restoreBoundFile(localPath, kept, expected, error)) return false;
        }
    }
    if (pending != version) {
        std::string why;
        if (!keepBoundCopy(cached, kept + "/version", why)) {
            error = "the version to write cannot be kept beside it: " + why;
            return false;
        }
        if (!markBoundWritePending(*m_syncDB, key, version, origin)) {
            error = "the write could not be recorded in the sync database";
            return false;
        }
    }
    logger().information("Kw Writing the server's version into the file bound at " + localPath);
    if (!writeIntoBoundFile(cached, localPath, record->getSize(), record->getModified(), error,
                            m_boundWriteHook, &expected)) {
        if (error.empty()) error = changedSince;
        return false;
    }
    endBoundWrite(*m_syncDB, m_dataPath, key);
    logger().information("Kw Wrote the server's version into the file bound at " + localPath);
    ::unlink(cached.c_str());
    if (writeActivity) noteDownloaded(record, localPath);
    return true;
}

void KwWorker::noteDownloaded(const KwSyncRecordPtr& record, const std::string& localPath) {
    if (m_activityDB)
        m_activityDB->addActivity(boost::make_shared<KwActivity>(
            2, ACTIVITY_DOWNLOAD, record->getName() + " (" + shownByteSize(record->getSize()) + ")",
            localPath, record->getFriendly()));
}

bool KwWorker::restoreBoundFile(const std::string& localPath, const std::string& kept, struct stat& judged,
                                std::string& error) {
    const std::string before = kept + "/before";
    struct stat st;
    if (::stat(before.c_str(), &st) != 0) {
        error = std::string("what it held before cannot be read: ") + std::strerror(errno);
        return false;
    }
    // Only the copy's bytes go into it, so at each moment it still holds the bytes of the two.
    if (!writeIntoBoundFile(before, localPath, st.st_size, modifiedOf(st), error, {}, &judged, &judged)) {
        error = "what it held before cannot be written back: " +
                (error.empty() ? "it changed since it was checked" : error);
        return false;
    }
    logger().information("Kw The file bound at " + localPath + " holds again what it held before the write");
    return true;
}

bool KwWorker::endUnboundWrite(const std::string& syncFolder, const std::string& relative,
                               const std::string& localPath) {
    if (!m_syncDB || isBoundFile(localPath) ||
        storedMounts(*m_syncDB, syncFolder)
            .count(Brisel::Util::withoutTrailingSeparator(syncFolder) + "/" + relative))
        return false;
    logger().information("Kw The file at " + localPath +
                         " is no longer bound there: the write of the server's version into it ends");
    endBoundWrite(*m_syncDB, m_dataPath, boundFileKey(syncFolder, relative));
    return true;
}

KwWorker::OvertakenWrite KwWorker::endOvertakenBoundWrite(const KwSyncRecordPtr& record,
                                                          const std::string& syncFolder,
                                                          const std::string& relative,
                                                          const std::string& localPath) {
    Poco::Logger& log = logger();
    const std::string key = boundFileKey(syncFolder, relative);
    const std::string kept = boundWriteFolder(m_dataPath, key);
    struct stat judged;
    const BoundWriteState state = judgeBoundWrite(localPath, kept, &judged);
    if (state == BoundWriteState::changed || state == BoundWriteState::unknown) {
        log.information("Kw The file bound at " + localPath +
                        " changed since the server's version began to be written into it: it is the "
                        "user's, and the write ends as the server moved or deleted the file");
        endBoundWrite(*m_syncDB, m_dataPath, key);
        return OvertakenWrite::theUsers;
    }
    if (state == BoundWriteState::cut || state == BoundWriteState::restoring) {
        std::string error;
        if (!restoreBoundFile(localPath, kept, judged, error)) {
            const std::string text = "The file bound at " + localPath +
                                     " was left part-written and the server no longer has it there; " +
                                     error + ": it is not sent, and it is tried again";
            if (m_boundRestoresTold.insert(localPath).second)
                reportError(text, localPath, record->getFriendly(), ACTIVITY_SYNC_ERROR, true);
            else
                log.debug(text);
            return OvertakenWrite::waits;
        }
    }
    m_boundRestoresTold.erase(localPath);
    struct stat st;
    if (::lstat(localPath.c_str(), &st) != 0) return OvertakenWrite::waits;
    keepBoundFile(record, syncFolder, relative, localPath, st.st_size, st.st_mtim.tv_sec);
    return OvertakenWrite::kept;
}

void KwWorker::keepBoundFile(const KwSyncRecordPtr& record, const std::string& syncFolder,
                             const std::string& relative, const std::string& localPath, Poco::Int64 size,
                             std::int64_t modifiedSeconds) {
    const std::string key = boundFileKey(syncFolder, relative);
    if (m_syncDB) {
        Brisel::Sync::keepBoundFile(*m_syncDB, key, size, modifiedSeconds);
        endBoundWrite(*m_syncDB, m_dataPath, key);
    }
    const std::string text = record->getName() + " is kept where it is bound (" + localPath +
                             "): the server no longer has it there; it is not sent again until it changes";
    logger().information("Kw Kept the file bound at " + localPath +
                         ": the server deleted or moved it; it is not sent again until it changes");
    if (m_activityDB)
        m_activityDB->addActivity(
            boost::make_shared<KwActivity>(2, ACTIVITY_DELETE, text, localPath, record->getFriendly()));
}

bool KwWorker::replaceWithServerVersion(const KwSyncRecordPtr& record, const std::string& localPath,
                                        bool oneWay) {
    Poco::Logger& log = logger();
    struct stat st;
    // A folder in the file's place is not the user's version of this file; placing the file
    // fails on it as before, and nothing of the folder is touched.
    if (::lstat(localPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (Brisel::Util::linkedFolderOnTheWay(m_currentLocalFolder, localPath)) {
            const std::string codeText = FailedCopyFileErrorCode().getErrorText();
            log.error(codeText + " Kw symbolic link on the way, not replacing " + localPath);
            reportError(codeText + " : symbolic link on the way", localPath, "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        std::string error;
        if (!Platform::moveToTrash(localPath, &error)) {
            log.error(
                "Kw The local version could not be moved to the Trash, it is kept and the server's "
                "version is not placed: " +
                localPath + " : " + error);
            reportError(record->getName() +
                            " could not be moved to the Trash to make room for the server's version; it is "
                            "kept as it is: " +
                            error,
                        localPath, record->getFriendly(), ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        const std::string why =
            oneWay ? "this folder takes the server's changes only" : "it is read-only on the server";
        log.information("Kw Moved the local version to the Trash (the server's version replaces it, " + why +
                        "): " + localPath);
        if (m_activityDB)
            m_activityDB->addActivity(boost::make_shared<KwActivity>(
                2, ACTIVITY_DELETE,
                record->getName() + " moved to the Trash: " + why +
                    ", so the server's version replaces it; your version can be restored from the Trash",
                localPath, record->getFriendly()));
    }
    return copyFromCache(record, localPath);
}

bool KwWorker::createConflictFile(const KwSyncRecordPtr& record, const std::string& localPath) {
    Poco::Logger& log = logger();
    const std::string codeText = FailedConflictCreateErrorCode().getErrorText();
    try {
        std::string folder, fileName;
        splitLast(localPath, folder, fileName);
        const std::string normalisedName = Brisel::Util::nfcOrSelf(fileName);

        struct stat st;
        const bool readOnly = ::lstat(localPath.c_str(), &st) == 0 && isReadOnlyFile(st);
        // The server version's time in local time, so two conflicts on one version share a name.
        Poco::DateTime stampTime(Brisel::Util::timestampFromUtcTime(record->getModified()));
        stampTime.makeLocal(Poco::Timezone::tzd());
        const std::string stamp = Poco::DateTimeFormatter::format(stampTime, "%Y-%m-%d %H-%M-%S");
        const std::string copyName = conflictCopyName(normalisedName, stamp, readOnly);
        const std::string copyPath = folder + "/" + copyName;

        if (folder.empty() || Brisel::Util::linkedFolderOnTheWay(m_currentLocalFolder, copyPath)) {
            log.error("Kw Unknown Exception creating conflict file " + copyPath +
                      " : symbolic link on the way");
            reportError(codeText, copyPath, "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        std::string error;
        if (!copyIntoPlace(cachePathFor(*record), copyPath, record->getSize(), record->getModified(),
                           record->getAttribs(), !m_batch.active, error)) {
            log.error("Kw Unknown Exception creating conflict file " + copyPath + " : " + error);
            reportError(codeText + " " + error, copyPath, "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        notePlacedIn(copyPath);
        ::unlink(cachePathFor(*record).c_str());

        // Earlier copies of this file give way to the new one, once it is in place. They go
        // where every sync delete goes (the Trash by default). A read-only file's new copy
        // replaces only its earlier read-only copies (and those named with the account or the
        // profile); the plain ones stay.
        const std::vector<std::string> tags = {record->getFriendly(), currentProfile()};
        const bool toTrash = !hasSetting("movetorecyclebin") || setting("movetorecyclebin") == "1";
        for (const auto& entry : listNames(folder)) {
            const std::string normalised = Brisel::Util::nfcOrSelf(entry);
            if (entry == copyName || normalised == copyName) continue;
            const ConflictCopyForm form = conflictCopyForm(normalised, normalisedName, tags);
            const bool match = form == ConflictCopyForm::readOnly || form == ConflictCopyForm::tagged ||
                               (form == ConflictCopyForm::plain && !readOnly);
            if (!match) continue;
            const std::string earlier = folder + "/" + entry;
            struct stat old;
            if (::lstat(earlier.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) continue;
            if (Brisel::Util::deleteToRecycleBin(earlier, !toTrash))
                log.debug("Kw Removed Existing Conflict File: " + earlier);
        }

        if (m_activityDB) {
            const std::string filePath = folder + "/" + record->getName();
            m_activityDB->deleteConflictActivity(Brisel::Util::toForwardSlashes(filePath));
            m_activityDB->addActivity(
                boost::make_shared<KwActivity>(2, ACTIVITY_CONFLICT,
                                               translateStd("File Conflict found ") + record->getName() +
                                                   " (" + shownByteSize(record->getSize()) + ")" +
                                                   translateStd(" double-click to resolve conflict"),
                                               filePath, record->getFriendly()));
        }
        return true;
    } catch (...) {
        log.error(codeText + " " + record->getFullPath());
        reportError(codeText, record->getFullPath(), "", ACTIVITY_SYNC_ERROR, true);
    }
    return false;
}

KwWorker::PlacementScope::PlacementScope(PlacementBatch& batch) : batch_(batch) {
    batch_ = PlacementBatch();
    batch_.active = true;
    mode_t mask = 022;
    batch_.umaskKnown = readUmask(mask);
    batch_.umask = mask;
}

KwWorker::PlacementScope::~PlacementScope() { batch_ = PlacementBatch(); }

bool KwWorker::holdForWrite(std::optional<CheckedFolder>& hold) {
    if (!m_batch.active || m_batch.checkedPath.empty()) return true;
    if (m_batch.leftItsPath) return false;
    if (hold) return true;
    hold.emplace(m_batch.checkedPath, m_batch.checkedPlace);
    if (hold->stillAtPath()) return true;
    hold.reset();
    m_batch.leftItsPath = true;
    return false;
}

void KwWorker::notePlacedIn(const std::string& path) {
    std::string folder, name;
    splitLast(path, folder, name);
    if (folder.empty()) return;
    if (m_batch.active) m_batch.foldersToSync.insert(folder);
}

bool KwWorker::respellHere(const std::string& relative, const Poco::UUID& self) {
    Poco::Logger& log = logger();
    const std::string target = pathHere(m_currentLocalFolder, relative, nullptr, self);
    auto failed = [&](const std::string& why) {
        log.error("Kw Rename in letter case only failed for " + relative + ": " + why);
        reportError("The server renamed " + relative + " in letter case only; it cannot be renamed here (" +
                        why + ")",
                    target, "", ACTIVITY_SYNC_ERROR, false);
        return false;
    };
    if (target.empty() || relative.empty()) return failed("unsafe path");
    if (Brisel::Util::linkedFolderOnTheWay(m_currentLocalFolder, target))
        return failed("a linked folder on the way");
    std::string parent, name;
    splitLast(target, parent, name);
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        if (errno == ENOENT) return true;  // not here: placed as a new item
        return failed(std::strerror(errno));
    }
    // The entry spelt otherwise, found by its name folded as the disk folds it (the disk lists each
    // entry as named): a name the disk keeps apart is another item's.
    const auto slash = relative.rfind('/');
    const NameFolding folding =
        m_caseRule.foldingIn(slash == std::string::npos ? std::string() : relative.substr(0, slash));
    const std::string folded = foldName(folding, name);
    std::string found;
    bool asNamed = false;
    const int listing = ::dup(folder);
    if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string entryName = entry->d_name;
            if (entryName == name) {
                asNamed = true;
                break;
            }
            if (found.empty() && folding != NameFolding::None && entryName != "." && entryName != ".." &&
                foldName(folding, entryName) == folded)
                found = entryName;
        }
        ::closedir(dir);
    } else {
        if (listing >= 0) ::close(listing);
        const int err = errno;
        ::close(folder);
        return failed(std::strerror(err));
    }
    if (asNamed || found.empty()) {
        ::close(folder);
        return true;
    }
    // Through a name of its own: a rename to another spelling of the same name may be refused or
    // taken for no change.
    const std::string temporary = "." + name + ".case-" + std::to_string(::getpid());
    auto renameNew = [&](const std::string& from, const std::string& to) {
        if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EINVAL && errno != ENOSYS) return false;
        struct stat st;
        if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
    };
    if (!renameNew(found, temporary)) {
        const int err = errno;
        ::close(folder);
        return failed(std::strerror(err));
    }
    if (!renameNew(temporary, name)) {
        const int err = errno;
        ::renameat(folder, temporary.c_str(), folder, found.c_str());
        ::close(folder);
        return failed(std::strerror(err));
    }
    ::close(folder);
    notePlacedIn(target);
    log.information("Kw Renamed in letter case only, as on the server: " + found + " -> " + relative);
    return true;
}

bool KwWorker::createLocalFolder(const std::string& path) {
    if (m_batch.active && m_batch.readyFolders.count(path)) return true;
    if (!createLocalFolderIn(m_currentLocalFolder, path)) return false;
    if (m_batch.active) m_batch.readyFolders.insert(path);
    return true;
}

bool KwWorker::createLocalFolderIn(const std::string& syncFolder, const std::string& path) {
    Poco::Logger& log = logger();
    const std::string codeText = FailedLocalCreateErrorCode().getErrorText();
    try {
        std::string root = syncFolder;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        if (path.empty() || (path != root && Brisel::Util::linkedFolderOnTheWay(root, path))) {
            log.error(codeText + " : " + path);
            reportError(codeText, path, "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            // Each folder made here is an entry of its parent that must be durable before the
            // records that need it are saved.
            if (m_batch.active) {
                std::string missing = path;
                struct stat up;
                while (missing.size() > root.size() && ::lstat(missing.c_str(), &up) != 0) {
                    notePlacedIn(missing);
                    std::string parent, name;
                    splitLast(missing, parent, name);
                    missing = parent;
                }
            }
            Brisel::Util::createDirectories(Poco::File(path));
            if (::lstat(path.c_str(), &st) != 0) {
                log.error(codeText + " : " + path);
                reportError(codeText, path, "", ACTIVITY_SYNC_ERROR, true);
                return false;
            }
        }
        // Whatever is there must be a folder of its own: a file cannot hold the server's items,
        // and a link would lead them out of the sync folder.
        if (!S_ISDIR(st.st_mode) && path != root) {
            log.error(codeText + " : " + path);
            reportError(codeText, path, "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        log.error("Kw Failed creating directory " + path + "e.message : " + e.message());
        reportError("Failed Creating Directory", path, "", ACTIVITY_SYNC_ERROR, true);
    } catch (...) {
        log.error(codeText + " : " + path);
        reportError(codeText, path, "", ACTIVITY_SYNC_ERROR, true);
    }
    return false;
}

bool KwWorker::createLocalFolderForRecord(const KwSyncRecordPtr& record, const std::string& localPath) {
    if (createLocalFolder(localPath)) return true;
    reportError(FailedLocalCreateErrorCode().getErrorText() + " : " + record->getLocalFullPath(),
                record->getFullPath(), record->getFriendly(), ACTIVITY_SYNC_ERROR, true);
    return false;
}

// ---- Local deletes -------------------------------------------------------------------------------

bool KwWorker::isFolderDeletable(const KwSyncRecordPtr& /*record*/, const std::string& folderPath) {
    struct stat st;
    if (::lstat(folderPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    DIR* dir = ::opendir(folderPath.c_str());
    if (!dir) return false;  // what cannot be looked at is not known to be empty
    bool deletable = true;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Only the files the system drops into folders by itself may go with the folder.
        // Anything else (a file kept because it changed, a conflict copy, a hidden file, one
        // never synced, a sub-folder still holding any of these) keeps the folder; the next
        // scan finds it and sends it back.
        if (isSystemDroppedName(name)) {
            struct stat item;
            if (::lstat((folderPath + "/" + name).c_str(), &item) == 0 && S_ISREG(item.st_mode)) continue;
        }
        logger().debug("Kw Cannot Delete Folder: " + folderPath + " Found file : " + name);
        deletable = false;
        break;
    }
    ::closedir(dir);
    return deletable;
}

bool KwWorker::processRecordDelete(const KwSyncRecordPtr& record, const std::string& localPath) {
    const std::string folder =
        record->getSyncFolder().empty() ? m_currentRemoteFolder : record->getSyncFolder();
    return removeLocalItem(record, m_currentLocalFolder, localPath, folder, true);
}

bool KwWorker::removeLocalItem(const KwSyncRecordPtr& record, const std::string& root,
                               const std::string& localPath, const std::string& syncFolder,
                               bool mayDefer) {
    Poco::Logger& log = logger();
    std::string rootPath = root;
    while (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
    std::string relative = record->getLocalFullPath();
    if ((relative.empty() || relative == "SKIP") &&
        localPath.compare(0, rootPath.size() + 1, rootPath + "/") == 0)
        relative = Brisel::Util::nfcOrSelf(localPath.substr(rootPath.size() + 1));
    std::string name = record->getName();
    if (name.empty() || name == "SKIP") {
        std::string unused;
        splitLast(localPath, unused, name);
    }
    try {
        if (localPath.empty() || Brisel::Util::linkedFolderOnTheWay(rootPath, localPath)) {
            log.error("Failed deleting file/dir  : symbolic link on the way - " + relative);
            return false;
        }
        struct stat st;
        if (::lstat(localPath.c_str(), &st) != 0) {
            log.error("Failed deleting file/dir  : File/Folder not found in sync folder - " + relative);
            return false;
        }
        auto keep = [&](const std::string& why) {
            log.information("Kw Kept local item deleted on the server (" + why + "): " + relative);
            if (m_activityDB)
                m_activityDB->addActivity(boost::make_shared<KwActivity>(
                    2, ACTIVITY_DELETE, name + " kept: deleted on the server, " + why, localPath,
                    record->getFriendly()));
            return false;
        };
        if (S_ISDIR(st.st_mode)) {
            if (record->deferredDelete != 1 && inSendList(record->getLocalFullPath(), true) &&
                !inUploadedList(record->getFullPath()))
                return false;
            if (!isFolderDeletable(record, localPath)) return keep("the folder still holds items");
        } else {
            // The server moved or deleted a file bound here while its version waited to be written
            // into it: the write ends, the file keeps a whole version, and a change since is the
            // user's. One no longer bound for good (its mount no longer guarded) is the user's
            // file like any other, and goes as any.
            const bool pending = S_ISREG(st.st_mode) && m_syncDB &&
                                 boundWritePending(*m_syncDB, boundFileKey(syncFolder, relative)) &&
                                 !endUnboundWrite(syncFolder, relative, localPath);
            if (pending && isMountPoint(localPath)) {
                const OvertakenWrite outcome =
                    endOvertakenBoundWrite(record, syncFolder, relative, localPath);
                if (outcome == OvertakenWrite::theUsers) return keep("changed locally");
                return outcome == OvertakenWrite::kept;
            }
            // A deferred delete retried later finds its row deleted already; that row, which
            // kept the mark, tells what was synced there.
            if (!matchesSyncedRow(syncFolder, relative, localPath, st.st_size, modifiedOf(st)) &&
                !(record->deferredDelete == 1 &&
                  matchesDeferredRow(*record, syncFolder, localPath, st.st_size, modifiedOf(st)))) {
                log.error("Kw Delete Local File, SKIPPING DELETE..local file changed since the last sync: " +
                          relative);
                return keep("changed locally");
            }
            if (record->deferredDelete != 1 && inSendList(record->getLocalFullPath(), false) &&
                !inUploadedList(record->getFullPath()))
                return false;
        }

        // A file bound here cannot be moved or deleted (it is busy): it stays where the user bound
        // it, and the record goes as the server says.
        if (S_ISREG(st.st_mode) && isMountPoint(localPath)) {
            keepBoundFile(record, syncFolder, relative, localPath, st.st_size, st.st_mtim.tv_sec);
            return true;
        }
        const bool toTrash = !hasSetting("movetorecyclebin") || setting("movetorecyclebin") == "1";
        errno = 0;
        bool removed = false;
        int code = 0;
        if (S_ISDIR(st.st_mode)) {
            // A folder goes because it was found empty, and the user may have saved into it since:
            // it goes only while still empty, and what was put in it keeps it.
            std::string why;
            const EmptiedFolderRemoval outcome = removeFolderWhileEmpty(
                localPath, toTrash,
                [&] {
                    if (m_emptiedFolderHook) m_emptiedFolderHook(localPath);
                },
                &why);
            code = errno;
            if (outcome == EmptiedFolderRemoval::notEmpty) return keep("the folder still holds items");
            removed = outcome == EmptiedFolderRemoval::removed;
            if (!removed) log.error("Kw Cannot remove the folder " + relative + ": " + why);
        } else {
            removed = Brisel::Util::deleteToRecycleBin(localPath, !toTrash);
            code = errno;
        }
        if (!removed) {
            if (mayDefer) {
                record->deferredDelete = 1;
                try {
                    if (m_syncDB && m_syncDB->recordExists(record->id)) m_syncDB->setDeferredDelete(*record);
                } catch (...) {
                    // The mark still goes out with the record when the store is saved.
                }
            }
            log.error("Kw Delete Local File Object Failed:" + relative +
                      "; GetLastError error code = " + std::to_string(code));
            reportError(
                (toTrash && !S_ISDIR(st.st_mode) ? "Failed moving to the Trash: " : "Failed deleting: ") +
                    localPath,
                localPath, record->getFriendly(), ACTIVITY_DELETE, false);
            return false;
        }
        postGuiEvent(GUI_LOG_MESSAGE, translateStd("Deleted Local File Object: ") + localPath, 0);
        log.debug("Kw Delete Local File Object OK: " + relative);
        log.debug("Kw Delete Local Directory OK: " + relative);
        if (m_activityDB)
            m_activityDB->addActivity(
                boost::make_shared<KwActivity>(2, ACTIVITY_DELETE, name, relative, record->getFriendly()));
        return true;
    } catch (...) {
        log.error("Failed deleting file/dir " + relative);
    }
    return false;
}

}  // namespace Sync
}  // namespace Brisel
