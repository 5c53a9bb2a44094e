// What the user moved within the folder. A folder renamed, or everything put into a new folder,
// shows up in a scan as every stored item deleted and as many new ones: taken as it looks, a
// tidy-up would pass for a disk gone. A deleted file counts as moved when the scan listed the same
// file elsewhere in the folder, on the same mount (a rename never crosses one), and only the file
// itself is the same file: another of the same size and modification second (a RAM disk refilled
// at a boot, an old backup mounted in the folder's place) is not. So a candidate is a file new to
// its path (or changed there) of the record's size and second, which the change checks the
// settings ask for ("checkmodtime", "checkcrc") find unchanged too, and it is the stored file only
// when it has the identity kept for the record (FileIdentity.h: its birth time, or within one
// mount its device and inode, or on a disk without birth times its content) or, where none is
// kept, the record's checksum. Where neither is kept because an older version wrote the records,
// a file born before that version last wrote them was there then: a copy, a file written anew or a
// RAM disk refilled since was not. Nothing on a disk that changed since the folder synced counts
// as moved (mountOf says kNoMoves there): a disk that appears is no tidy-up. Each listed file
// stands for one record only. A file a check listed at both places while it was moved went up from
// its new place and is stored there: the check after takes a stored file listed under its name,
// size and second for it, by the identity kept for it alone (never by content: a copy the user
// keeps is no move). A folder counts as moved when a file stored below it was found elsewhere: it
// moved with its items.
//
// A folder that took a stored file's path (`x` moved into `a`, then `a` renamed to `x`) is sent
// only from the next check on, once the file's deletion went; its files are listed all the same,
// so that what was moved into it is found, and the file's deletion can go.
#include <algorithm>
#include <boost/make_shared.hpp>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

void FolderCacheActivity::noteSeenInPlace(const KwSyncRecord& record, const std::string& diskPath) {
    if (!m_noteIdentities ||
        !std::binary_search(m_withoutIdentity.begin(), m_withoutIdentity.end(), record.id))
        return;
    KeptFileIdentity kept;
    if (takeFileIdentity(diskPath, record.getSize(), record.getModified(), kept))
        m_identitiesSeen.emplace_back(record.id.toString(), std::move(kept));
}

KwSyncRecordList FolderCacheActivity::filesInReplacingFolders() {
    KwSyncRecordList files;
    if (m_replacingFolders.empty() || !m_scanner) return files;
    auto inReplacing = [&](const std::string& path) {
        for (const std::string& folder : m_replacingFolders)
            if (path == folder || (path.size() > folder.size() && path[folder.size()] == '/' &&
                                   path.compare(0, folder.size(), folder) == 0))
                return true;
        return false;
    };
    for (const auto& entry : m_scanner->getDirectoryMap()) {
        const KwChildren& folder = *entry.second;
        const std::string& W = folder.item.relativePath;
        if (folder.listFailed || !inReplacing(W)) continue;
        for (const auto& child : folder.children) {
            const std::string name(child.first);
            const DirEntry& e = child.second;
            if (e.type != DirEntry::TYPE_FILE || e.error || e.link || e.special || e.excluded) continue;
            const std::string L = W + "/" + name;
            if (hasFolderMarkerPart(L)) continue;
            files.push_back(boost::make_shared<KwSyncRecord>(
                Brisel::Util::uuidFromString(L), KwSyncRecord::TYPE_FILE, name, std::string(), std::string(),
                static_cast<Poco::Int64>(e.size), e.modified.utcTime(), std::string(), std::string(),
                std::string(), std::string(), W, L));
        }
    }
    return files;
}

std::unordered_set<const KwSyncRecord*> FolderCacheActivity::movedWithinFolder(const MountOf& mountOf) {
    std::unordered_set<const KwSyncRecord*> moved;
    std::vector<const KwSyncRecord*> deleted, listed;
    for (const KwSyncRecordPtr& record : m_fileSendList) {
        if (record->getType() != KwSyncRecord::TYPE_FILE) continue;
        (record->deleted == 1 ? deleted : listed).push_back(record.get());
    }
    if (deleted.empty()) return moved;
    const KwSyncRecordList replacing = filesInReplacingFolders();
    for (const KwSyncRecordPtr& record : replacing) listed.push_back(record.get());
    moved = foundAmong(deleted, listed, mountOf, false);
    // A file moved while the tree was read can be listed at both places: in place where it was,
    // and new where it went, so that it went up from there and is stored there by now. The check
    // after finds its old place gone and nothing new to pair it with, yet the file itself is at
    // another stored place in the folder: no more gone than one moved between two checks. Looked
    // for under the same name, as a move leaves it, and told by what the file system keeps of the
    // file itself only: a stored file of the same content is a copy the user may delete with its
    // original, and that deletion is still weighed.
    std::vector<const KwSyncRecord*> unpaired;
    for (const KwSyncRecord* record : deleted)
        if (!moved.count(record)) unpaired.push_back(record);
    if (!unpaired.empty()) {
        const KwSyncRecordList namesakes = storedNamesakes(unpaired, listed);
        std::vector<const KwSyncRecord*> stored;
        for (const KwSyncRecordPtr& record : namesakes) stored.push_back(record.get());
        for (const KwSyncRecord* record : foundAmong(unpaired, stored, mountOf, true)) moved.insert(record);
    }
    if (moved.empty()) return moved;

    std::vector<std::string> movedFiles;
    for (const KwSyncRecord* record : moved) movedFiles.push_back(record->getLocalFullPath());
    std::sort(movedFiles.begin(), movedFiles.end());
    for (const KwSyncRecordPtr& record : m_fileSendList) {
        if (record->deleted != 1 || record->getType() != KwSyncRecord::TYPE_FOLDER) continue;
        const std::string below = record->getLocalFullPath() + "/";
        auto first = std::lower_bound(movedFiles.begin(), movedFiles.end(), below);
        if (first != movedFiles.end() && first->compare(0, below.size(), below) == 0)
            moved.insert(record.get());
    }
    return moved;
}

KwSyncRecordList FolderCacheActivity::storedNamesakes(const std::vector<const KwSyncRecord*>& missing,
                                                      const std::vector<const KwSyncRecord*>& listed) const {
    KwSyncRecordList found;
    if (!m_scanner || missing.empty()) return found;
    // The size and second of the missing files of each name: only a file listed with them can be
    // one of them, and only such a file is looked up among the records.
    using Look = std::pair<Poco::Int64, Poco::Timestamp::UtcTimeVal>;
    std::map<std::string, std::set<Look>, std::less<>> wanted;
    for (const KwSyncRecord* record : missing)
        wanted[record->getName()].emplace(record->getSize(), Brisel::Util::wholeSecondOf(record->getModified()));
    const std::unordered_set<const KwSyncRecord*> inSendList(listed.begin(), listed.end());
    auto consider = [&](const std::string& W, std::string_view name, const DirEntry& e, const std::set<Look>& looks) {
        if (e.type != DirEntry::TYPE_FILE || e.error || e.link || e.special || e.excluded) return;
        if (!looks.count(Look(static_cast<Poco::Int64>(e.size), Brisel::Util::wholeSecondOf(e.modified.utcTime()))))
            return;
        const KwSyncRecordPtr record = m_records.find(W.empty() ? std::string(name) : W + "/" + std::string(name));
        if (record && record->deleted != 1 && record->deferredDelete != 1 &&
            record->getType() == KwSyncRecord::TYPE_FILE && !inSendList.count(record.get()))
            found.push_back(record);
    };
    // Each folder asked for each name, or each entry looked up among the names, whichever is less.
    const DirectoryMap& map = m_scanner->getDirectoryMap();
    const bool askEachFolder = map.size() * wanted.size() <= map.size() + m_scanner->getFileCount();
    for (const auto& entry : map) {
        const KwChildren& folder = *entry.second;
        if (folder.listFailed) continue;
        const std::string& W = folder.item.relativePath;
        if (askEachFolder) {
            for (const auto& [name, looks] : wanted) {
                const auto child = folder.children.find(name);
                if (child != folder.children.end()) consider(W, name, child->second, looks);
            }
        } else {
            for (const auto& child : folder.children) {
                const auto looks = wanted.find(child.first);
                if (looks != wanted.end()) consider(W, child.first, child.second, looks->second);
            }
        }
    }
    return found;
}

std::unordered_set<const KwSyncRecord*> FolderCacheActivity::foundAmong(
    const std::vector<const KwSyncRecord*>& deleted, const std::vector<const KwSyncRecord*>& listed,
    const MountOf& mountOf, bool identityOnly) {
    std::unordered_set<const KwSyncRecord*> moved;
    if (deleted.empty() || listed.empty()) return moved;
    const bool checked = Brisel::Util::isChangeCheckEnabled(m_settings);
    // The identity kept for a missing file, while it still has its record's size and time; read
    // once, where a file elsewhere may be it.
    std::unordered_map<const KwSyncRecord*, std::optional<KeptFileIdentity>> keptFor;
    auto keptIdentity = [&](const KwSyncRecord& record) -> const KeptFileIdentity* {
        auto kept = keptFor.find(&record);
        if (kept == keptFor.end()) {
            KeptFileIdentity read;
            kept = keptFor.emplace(&record, std::nullopt).first;
            if (m_syncDB->fileIdentity(record.id, read) && read.tells() && read.size == record.getSize() &&
                read.modified == record.getModified())
                kept->second = std::move(read);
        }
        return kept->second ? &*kept->second : nullptr;
    };
    // On a disk without birth times the save that keeps the moved file's identity wants its
    // content too: what was read here is noted for it, so that the file is read once.
    auto sameContent = [&](const std::string& disk, Poco::Int64 size, const FileLook& look,
                           const std::string& expected) {
        std::string crc;
        if (!Brisel::Util::getFileCRC(disk, crc, 0, size) || crc != expected) return false;
        if (look.identity.birth == 0 && look.size == size)
            m_syncDB->noteContentRead(m_remoteRoot, disk, look, crc);
        return true;
    };
    // Each listed file looked at once, however many missing files it is weighed against.
    std::unordered_map<const KwSyncRecord*, std::optional<FileLook>> looks;
    auto lookOnce = [&](const KwSyncRecord& candidate) -> const FileLook* {
        auto at = looks.find(&candidate);
        if (at == looks.end()) {
            at = looks.emplace(&candidate, std::nullopt).first;
            const std::string disk = diskPathOf(candidate.getLocalFullPath());
            FileLook look;
            if (!disk.empty() && lookAtFile(disk, look)) at->second = look;
        }
        return at->second ? &*at->second : nullptr;
    };
    // Whether the listed file is the stored one: the identity kept for it, else the checksum of
    // its record, else, for records an older version wrote, a birth before it last wrote them.
    auto isTheStoredFile = [&](const KwSyncRecord& record, const KwSyncRecord& candidate) {
        if (identityOnly) {
            // Told apart by what the file system keeps of them, before a byte of either is read.
            const KeptFileIdentity* kept = keptIdentity(record);
            const FileLook* look = kept ? lookOnce(candidate) : nullptr;
            if (!look || !sameFile(kept->identity, look->identity)) return false;
            return !checked ||
                   Brisel::Util::verifyFileUnchanged(m_settings, record.getFileCrc(), record.getFileMod(),
                                                     diskPathOf(candidate.getLocalFullPath()),
                                                     candidate.getSize(), candidate.getModified());
        }
        const std::string disk = diskPathOf(candidate.getLocalFullPath());
        if (disk.empty()) return false;
        if (checked &&
            !Brisel::Util::verifyFileUnchanged(m_settings, record.getFileCrc(), record.getFileMod(), disk,
                                               candidate.getSize(), candidate.getModified()))
            return false;
        FileLook look;
        if (!lookAtFile(disk, look)) return false;
        if (const KeptFileIdentity* kept = keptIdentity(record)) {
            if (sameFile(kept->identity, look.identity)) return true;
            // Without a birth time the disk's numbers tell nothing once it was mounted again (a
            // stick plugged in again): the file's content does.
            return kept->identity.birth == 0 && !kept->crc.empty() &&
                   sameContent(disk, candidate.getSize(), look, kept->crc);
        }
        if (!record.getFileCrc().empty())
            return sameContent(disk, candidate.getSize(), look, record.getFileCrc());
        return m_olderRecords != 0 && look.identity.birth != 0 && look.identity.birth < m_olderRecords;
    };
    std::unordered_set<const KwSyncRecord*> taken;
    // Pairs the deleted files not yet found with the listed files not yet taken that have the same
    // key. A file moved keeps its name, so the pairs are looked for by name first: a file is then
    // looked at about once, however many files share a size and a second.
    auto pairBy = [&](auto keyOf) {
        std::map<decltype(keyOf(*listed.front())), std::vector<const KwSyncRecord*>> byKey;
        for (const KwSyncRecord* record : listed)
            if (!taken.count(record) && std::get<0>(keyOf(*record)) != kNoMoves)
                byKey[keyOf(*record)].push_back(record);
        for (const KwSyncRecord* record : deleted) {
            if (moved.count(record)) continue;
            const auto key = keyOf(*record);
            if (std::get<0>(key) == kNoMoves) continue;
            auto same = byKey.find(key);
            if (same == byKey.end()) continue;
            std::vector<const KwSyncRecord*>& candidates = same->second;
            for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
                if (!isTheStoredFile(*record, **candidate)) continue;
                moved.insert(record);
                taken.insert(*candidate);
                *candidate = candidates.back();
                candidates.pop_back();
                break;
            }
        }
    };
    auto sameLook = [&](const KwSyncRecord& record) {
        return std::make_tuple(mountOf(record.getLocalFullPath(), true), record.getSize(),
                               Brisel::Util::wholeSecondOf(record.getModified()));
    };
    pairBy([&](const KwSyncRecord& record) {
        return std::tuple_cat(sameLook(record), std::make_tuple(record.getName()));
    });
    pairBy(sameLook);
    return moved;
}

}  // namespace Sync
}  // namespace Brisel
