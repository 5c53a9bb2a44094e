// The skip rules and change detection for the entries of one scanned folder, the in-use probe,
// and the checks for conflict copies, names equal after normalisation, names equal apart from
// letter case, and empty folders.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "dunmere/engine/localfs/ScanFs.h"
#include "dunmere/engine/worker/ConflictCopyName.h"
#include "synccore/ErrorCodes.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Types whose files are read while others hold them open (documents, pictures): the in-use probe
// is never made for them.
const std::set<std::string>& inUseExempt() {
    static const std::set<std::string> exempt = {
        "doc",  "docx", "dotx", "docm", "dot",  "dotm", "txt",  "xls",  "xlsx", "xlsb",
        "xlsm", "xlt",  "ppt",  "pptx", "potm", "potx", "pps",  "ppsm", "ppsx", "pptm",
        "pdf",  "bmp",  "jpg",  "jpeg", "png",  "gif",  "jfif", "tif",  "tiff"};
    return exempt;
}

// ASCII names need no pattern: the Unicode "other" characters among them are the controls, less
// the white-space controls TAB, LF, VT, FF and CR.
bool asciiHasBadChar(const std::string& name, bool& ascii) {
    ascii = true;
    bool bad = false;
    for (unsigned char c : name) {
        if (c >= 0x80) {
            ascii = false;
            return false;
        }
        if ((c < 0x20 && !(c >= 0x09 && c <= 0x0D)) || c == 0x7F) bad = true;
    }
    return bad;
}

// A record time as the log shows it. Times come from the server and from the disk; one the
// calendar cannot show is logged as its number rather than ending the item's check.
std::string shownTime(Poco::Int64 value) {
    try {
        return Brisel::Util::formatLocalTime(value);
    } catch (const Poco::Exception&) {
        return std::to_string(value);
    }
}

// Brings a record to what the disk shows now and hands it to the store as changed.
void refreshRecord(DataSync::DataSyncStore& store, const KwSyncRecordPtr& record, Poco::Int64 modified,
                   Poco::UInt64 size, const std::string& attribs, const std::string& friendly) {
    record->setModified(modified);
    record->setSize(static_cast<Poco::Int64>(size));
    record->setAttribs(attribs);
    record->setFriendly(friendly);
    store.updateRecord(record);
}

}  // namespace

bool FolderCacheActivity::isAllowed(const std::string& extension) const {
    return m_allowedFiles.count(extension) || m_allowedFiles.count("*.*");
}

bool FolderCacheActivity::isExtensionAllowed(const std::string& extension) const {
    return m_allowedFiles.count(extension) > 0;
}

std::set<std::string> FolderCacheActivity::caseConflictLosers(const DataSync::DataSyncStorePtr& store,
                                                              const KwChildren& folder) {
    std::set<std::string> losers;
    if (folder.children.size() < 2) return losers;
    std::unordered_map<std::string, std::vector<std::string>> byFold;
    bool clash = false;
    for (const auto& child : folder.children) {
        const std::string name(child.first);
        // Letter by letter: a sharp s and "ss" differ in more than letter case.
        auto& group = byFold[foldName(NameFolding::Letters, name)];
        group.push_back(name);
        clash = clash || group.size() > 1;
    }
    if (!clash) return losers;
    for (const auto& group : byFold) {
        if (group.second.size() < 2) continue;
        // The server holds one of them; keep the one it already has, else the first in byte order.
        std::string keep = group.second.front();
        for (const std::string& name : group.second) {
            const std::string path =
                folder.item.relativePath.empty() ? name : folder.item.relativePath + "/" + name;
            KwSyncRecordPtr record = findRecord(store, path);
            if (record && record->deleted != 1) {
                keep = name;
                break;
            }
        }
        for (const std::string& name : group.second)
            if (name != keep) losers.insert(name);
    }
    return losers;
}

void FolderCacheActivity::processChildren(const DataSync::DataSyncStorePtr& store, const KwChildren& folder) {
    const std::string& W = folder.item.relativePath;
    const std::string badCharsText = SkipFileBadCharsErrorCode().getErrorText();
    const std::set<std::string> losers = caseConflictLosers(store, folder);

    for (const auto& child : folder.children) {
        const std::string name(child.first);
        const DirEntry& e = child.second;
        if (isStopped()) {
            m_log.trace("Mw: Quitting FolderCacheActivity::processChildren ");
            return;
        }
        const std::string L = W.empty() ? name : W + "/" + name;
        const std::string U = joinLocal(folder.item.fullPath, e.onDiskName(name));

        // The folder's identity files (RootGuard.h) belong to this program alone.
        if (hasFolderMarkerPart(L)) continue;
        // Entries that could not be read, links and special files.
        if (e.error) {
            m_log.trace("MwA: Skipping File with Exception Processing: " + L);
            countIgnored(e.size);
            continue;
        }
        if (e.excluded) {
            m_log.trace("MwA: Skipping the program's own data folder: " + L);
            continue;
        }
        if (e.link || e.special) {
            m_log.trace(
                std::string(e.link ? "MwA: Skipping symbolic link: " : "MwA: Skipping special file: ") + L);
            addSkipEntry(badCharsText + " ", L);
            countIgnored(0);
            continue;
        }
        // The skip pattern.
        if (!m_skipRegex.empty()) {
            if (!m_skipPattern)
                m_skipPattern.reset(new Poco::RegularExpression(
                    m_skipRegex, Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8));
            Poco::RegularExpression::Match match;
            if (m_skipPattern->match(name, 0, match) > 0) {
                const std::string text = SkipFileRegexErrorCode().getErrorText();
                m_log.trace(text + " MwA: Skipping Matched SKIP Regex: " + L);
                addSkipEntry(text + " " + m_skipRegex, L);
                countIgnored(e.size);
                continue;
            }
        }
        // Control and format characters.
        bool ascii = true;
        bool badChar = asciiHasBadChar(name, ascii);
        if (!ascii) {
            if (!m_badCharPattern)
                m_badCharPattern.reset(new Poco::RegularExpression(
                    "[^\\PC\\s]", Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8));
            Poco::RegularExpression::Match match;
            badChar = m_badCharPattern->match(name, 0, match) > 0;
        }
        if (badChar) {
            m_log.trace(badCharsText + " MwA: Skipping files with invalid chars: " + L);
            addSkipEntry(badCharsText + " ", L);
            countIgnored(e.size);
            continue;
        }

        try {
            const bool isFile = e.type == DirEntry::TYPE_FILE;
            const bool allowed = isAllowed(e.extension);
            if (isFile) {
                // The program's own files, temporary files, conflict copies and system files.
                const bool internal = contains(name, "brisel.db") || contains(name, ".tmp") ||
                                      contains(name, "(Conflict_") || contains(name, ".DS_Store") ||
                                      name == "sync.ico" || !Brisel::Util::isReservedFileName(name);
                if (internal) {
                    if (!allowed && !contains(name, ".tmpl")) {
                        m_log.trace(badCharsText + " MwA: Skipping files with invalid chars: " + L);
                        addSkipEntry(badCharsText + " ", L);
                        countIgnored(e.size);
                        continue;
                    }
                } else if ((contains(name, ".lnk") || contains(name, "Thumbs.db") ||
                            contains(name, "thumbs.db") || contains(name, "desktop.ini") ||
                            contains(name, "Desktop.ini")) &&
                           !isExtensionAllowed(e.extension)) {
                    m_log.trace(badCharsText + " MwA: Skipping files with invalid chars: " + L);
                    if (!contains(name, "Thumbs.db") && !contains(name, "thumbs.db"))
                        addSkipEntry(badCharsText + " ", L);
                    countIgnored(e.size);
                    continue;
                }
                // Extensions the server refuses.
                bool banned = false;
                for (const std::string& ext : m_bannedExtensions)
                    if (ext == e.extension) banned = true;
                if (banned) {
                    const std::string text = SkipInvalidExtensionErrorCode().getErrorText();
                    m_log.trace(text + " MwA: Ignore File with banned extension: " + L);
                    addSkipEntry(text + " " + m_uploadRestrictions, L);
                    countIgnored(e.size);
                    continue;
                }
                // Names the server refuses.
                if (!m_restrictedNames.empty() && m_restrictedNames.count(Poco::toLower(name))) {
                    const std::string text = SkipRestrictedFilenameErrorCode().getErrorText();
                    m_log.trace(text + " MwA: Ignore File restricted by the server: " + L);
                    addSkipEntry(text + " " + m_uploadRestrictionsFilename, L);
                    countIgnored(e.size);
                    continue;
                }
            }
            // Paths too long for the server.
            if (static_cast<long long>(U.size()) - static_cast<long long>(m_localRoot.size()) > 3500) {
                m_log.trace("MwA: Ignore Path Too Long for Server: " + L);
                addSkipEntry(badCharsText + " ", L);
                countIgnored(e.size);
                continue;
            }
            const bool inUseWanted = m_skipInUseCheck != "1" && isFile && !inUseExempt().count(e.extension);

            if (losers.count(name)) {
                // The server cannot hold two names that differ only in letter case: one would
                // overwrite the other there.
                m_log.trace("MwA: Skipping name that differs from a sibling only in letter case: " + L);
                addSkipEntry(badCharsText + " " +
                                 "(another item in this folder has the same name apart from letter case)",
                             L);
                countIgnored(e.size);
                if (e.type == DirEntry::TYPE_FOLDER) m_skippedFolders.insert(L);
                continue;
            }

            if (e.hidden && allowed)
                m_log.trace("Syncing " + name +
                            " since it is part of allowed file list config : " + m_allowedFileList);
            // Records hold times in the server's form (100 ns since 1582-10-15, UTC).
            const Poco::Int64 t = e.modified.utcTime();

            KwSyncRecordPtr record = findRecord(store, L);
            // A deleted item's name spelt otherwise by a live one (two server items whose names
            // differ only in composition): the entry is that one's file, not the deleted item back.
            if (record && record->deleted == 1 && hasNormalizationConflict(store, W, name)) continue;
            if (record && isLive(*record) &&
                record->getType() != (isFile ? KwSyncRecord::TYPE_FILE : KwSyncRecord::TYPE_FOLDER)) {
                deleteReplacedItem(store, record, L, !isFile);
                continue;
            }

            if (!isFile) {
                if (record && (record->deleted == 1 || record->deferredDelete == 1)) {
                    record->setType(KwSyncRecord::TYPE_FOLDER);
                    refreshRecord(*store, record, t, e.size, "", m_friendlyName);
                }
                if (e.hidden) {
                    m_log.trace("MwA: Ignoring invalid file: " + L);
                    if (!allowed) countIgnored(e.size);
                }
                continue;
            }
            if (e.hidden && !allowed) {
                m_log.trace("MwA: Ignoring invalid file: " + L);
                countIgnored(e.size);
                continue;
            }

            const std::string serverPath = Brisel::Util::joinRemotePath(L, m_remoteRoot);
            if (serverPath.empty()) {
                m_log.trace("MwA: Ignore Unused Path: " + L);
                continue;
            }
            const std::string serverParent = Brisel::Util::joinRemotePath(W, m_remoteRoot);
            if (serverParent.empty()) {
                m_log.trace("MwA: Ignore Unused Parent Path: " + W + " for " + L);
                continue;
            }
            if (record && (record->deleted == 1 || record->deferredDelete == 1)) {
                record->setType(KwSyncRecord::TYPE_FILE);
                refreshRecord(*store, record, t, e.size, Brisel::Util::getFileAttributesText(Poco::File(U)),
                              m_friendlyName);
                continue;
            }
            if (record) {
                if (!fileChanged(*record, e, t, U)) {
                    noteSeenInPlace(*record, U);
                    continue;
                }
                m_log.trace("MwA: Changed " + L + " Size: " + std::to_string(record->getSize()) + " | " +
                            std::to_string(e.size) +
                            " Date: " + shownTime(record->getModified()) + " | " + shownTime(t));
                if (checkForConflict(U, folder.children)) continue;
                if (inUseWanted && isFileInUse(U)) continue;
                refreshRecord(*store, record, t, e.size, Brisel::Util::getFileAttributesText(Poco::File(U)),
                              m_friendlyName);
                continue;
            }

            // A new file.
            if (inUseWanted && isFileInUse(U)) continue;
            if (hasNormalizationConflict(store, W, name)) continue;
            KwSyncRecordPtr parent = findRecord(store, W);
            const Poco::UUID id = Brisel::Util::uuidFromString(L);
            KwSyncRecordPtr added = boost::make_shared<KwSyncRecord>(
                id, KwSyncRecord::TYPE_FILE, name, serverParent, serverPath, static_cast<Poco::Int64>(e.size),
                t, Brisel::Util::getFileAttributesText(Poco::File(U)),
                parent ? parent->getFlags() : std::string(), m_friendlyName, "", W, L);
            if (store->addRecord(added)) indexAddedRecord(added);
        } catch (...) {
            // The entry waits for the next scan.
        }
    }
}

bool FolderCacheActivity::fileChanged(const KwSyncRecord& record, const DirEntry& entry, Poco::Int64 t,
                                      const std::string& diskPath) const {
    if (record.getSize() != static_cast<Poco::Int64>(entry.size)) return true;
    // Whole seconds: the server keeps no finer time, and a download gives the file the server's.
    if (!Brisel::Util::sameWholeSecond(record.getModified(), t)) return true;
    return !Brisel::Util::verifyFileUnchanged(m_settings, record.getFileCrc(), record.getFileMod(), diskPath,
                                              static_cast<Poco::Int64>(entry.size), t);
}

void FolderCacheActivity::deleteReplacedItem(const DataSync::DataSyncStorePtr& store,
                                             const KwSyncRecordPtr& record, const std::string& L,
                                             bool nowFolder) {
    // One id per path: the old item's deletion is sent first, and the next check revives the
    // record as the new item. Until then nothing is sent for the new item or below it.
    m_log.trace(std::string("MwA: ") +
                (nowFolder ? "File replaced by a folder: " : "Folder replaced by a file: ") + L);
    if (record->getType() == KwSyncRecord::TYPE_FOLDER)
        deleteFolderRecords(store, record);
    else
        deleteFileRecord(store, record);
    if (nowFolder) {
        m_skippedFolders.insert(L);
        m_replacingFolders.insert(L);
    }
    m_rescanNeeded = true;
}

bool FolderCacheActivity::isFileInUse(const std::string& diskPath) {
    auto report = [&](const std::string& text, const std::string& logLine) {
        m_log.trace(logLine);
        addSkipEntry(text + " ", diskPath);
        struct stat st;
        countIgnored(::lstat(diskPath.c_str(), &st) == 0 ? static_cast<Poco::UInt64>(st.st_size) : 0);
        return true;
    };
    try {
        const std::string inUse = SkipFileInUseErrorCode().getErrorText();
        const std::string readOnly = SkipFileReadonlyErrorCode().getErrorText();
        switch (Brisel::Util::probeFileUse(diskPath)) {
            case Brisel::Util::FileUse::Free:
                return false;
            case Brisel::Util::FileUse::Busy:
                return report(inUse, inUse + " MwA: Ignore file holding exclusive write lock: " + diskPath);
            case Brisel::Util::FileUse::Locked:
                return report(inUse, "MwA: Ignore file holding exclusive write lock: " + diskPath);
            case Brisel::Util::FileUse::ReadOnly:
                // The user's choice: reported, never made writable by a scan.
                return report(readOnly, readOnly + "MwA: Ignore readonly: " + diskPath);
        }
        return false;
    } catch (...) {
        return true;
    }
}

bool FolderCacheActivity::checkForConflict(const std::string& path, const DirEntries& children) {
    try {
        // A local path: '/' is its only separator, and a backslash is a character of a name.
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string fileName = path.substr(folder.size());
        const std::string name = Brisel::Util::nfcOrSelf(fileName);
        std::string copy;
        for (const auto& child : children) {
            const DirEntry& entry = child.second;
            if (entry.type != DirEntry::TYPE_FILE || entry.link || entry.special) continue;
            const std::string childName(child.first);
            if (!isConflictCopyOf(childName, name)) continue;
            copy = folder + entry.onDiskName(childName);
            break;
        }
        if (copy.empty()) return false;
        m_log.trace("Brisel::Sync::FolderCacheActivity::checkForConflict Conflict Found: " + copy);
        // The listing may be older than a resolution that has removed the copy and then its row
        // since: a row written now would stay with no copy to resolve, and the file's changes
        // would wait for nothing. The copy is looked for again once the row stands, so a
        // removal that lands between the two takes the row with it.
        auto copyOnDisk = [&copy] {
            struct stat st;
            return ::lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        };
        if (!copyOnDisk()) return false;
        const std::string entryPath = folder + fileName;
        m_activityDB->keepConflictActivity(
            boost::make_shared<KwActivity>(2, ACTIVITY_CONFLICT, fileName, entryPath, std::string()));
        if (copyOnDisk()) return true;
        m_activityDB->deleteConflictActivity(entryPath);
        return false;
    } catch (...) {
        m_log.error("Brisel::Sync::FolderCacheActivity::checkForConflict check failed: " + path);
        return true;
    }
}

bool FolderCacheActivity::hasNormalizationConflict(DataSync::DataSyncStorePtr store,
                                                   const std::string& parentPath,
                                                   const std::string& name) const {
    // Asked for every new item: collecting and normalising the folder's records at each call cost
    // every new file time in proportion to its folder's size. So each folder's names are made once
    // per scan, when first asked about; records the scan adds join them (indexAddedRecord), but a
    // record deleted during the scan still counts until the next scan, which starts afresh. An
    // item held back by it that way is found again, and added, then.
    auto names = m_normalisedNames.find(parentPath);
    if (names == m_normalisedNames.end()) {
        KwSyncRecordList siblings;
        getChildRecords(store, parentPath, siblings);
        std::unordered_set<std::string> normalised;
        normalised.reserve(siblings.size());
        for (const KwSyncRecordPtr& sibling : siblings)
            normalised.insert(Brisel::Util::nfcOrSelf(sibling->getName()));
        names = m_normalisedNames.emplace(parentPath, std::move(normalised)).first;
    }
    if (!names->second.count(name)) return false;
    m_log.trace("Skipping adding new file because of a UTF-8 normalization conflict with existing entry " +
                parentPath + "/" + name);
    return true;
}

bool FolderCacheActivity::isEmptyFolder(const std::string& path) {
    try {
        FolderReader reader;
        if (reader.open(path, false) != 0) return true;
        return reader.next() == nullptr;
    } catch (...) {
        return true;
    }
}

}  // namespace Sync
}  // namespace Brisel
