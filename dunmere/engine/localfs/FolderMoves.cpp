// What the user moved within the folder. A folder renamed, or everything put into a new folder,
// shows up in a scan as every stored item deleted and as many new ones: taken as it looks, a
// tidy-up would pass for a disk gone. A deleted file counts as moved when the scan listed the same
// file elsewhere in the folder, on the same mount (a rename never crosses one): a file new to its
// path (or changed there) of the record's size and modification second, which the change checks
// the settings ask for ("checkmodtime", "checkcrc") find unchanged too, as they would a file in its
// place. A stored record keeps no device and inode of a file (its file id is only ever a folder's),
// so what tells the file is what tells it unchanged in its place. Each listed file stands for one
// record only. A folder counts as moved when a file stored below it was found elsewhere: it moved
// with its items.
#include <algorithm>
#include <map>
#include <tuple>

#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "synccore/FileUtil.h"

namespace Brisel {
namespace Sync {

std::unordered_set<const KwSyncRecord*> FolderCacheActivity::movedWithinFolder(
    const std::function<std::size_t(const std::string& path, bool file)>& mountOf) {
    std::unordered_set<const KwSyncRecord*> moved;
    const auto deletedFile = [](const KwSyncRecordPtr& record) {
        return record->deleted == 1 && record->getType() == KwSyncRecord::TYPE_FILE;
    };
    const auto listedFile = [](const KwSyncRecordPtr& record) {
        return record->deleted != 1 && record->getType() == KwSyncRecord::TYPE_FILE;
    };
    if (std::none_of(m_fileSendList.begin(), m_fileSendList.end(), deletedFile) ||
        std::none_of(m_fileSendList.begin(), m_fileSendList.end(), listedFile))
        return moved;
    const bool checked = Brisel::Util::isChangeCheckEnabled(m_settings);
    std::unordered_set<const KwSyncRecord*> taken;
    std::vector<std::string> movedFiles;
    // Pairs the deleted files not yet found with the listed files not yet taken that have the same
    // key. A file moved keeps its name, so the pairs are looked for by name first: a checksum is then
    // read about once per file, however many files share a size and a second.
    auto pairBy = [&](auto keyOf) {
        std::map<decltype(keyOf(*m_fileSendList.front())), std::vector<const KwSyncRecord*>> listed;
        for (const KwSyncRecordPtr& record : m_fileSendList)
            if (listedFile(record) && !taken.count(record.get()))
                listed[keyOf(*record)].push_back(record.get());
        for (const KwSyncRecordPtr& record : m_fileSendList) {
            if (!deletedFile(record) || moved.count(record.get())) continue;
            auto same = listed.find(keyOf(*record));
            if (same == listed.end()) continue;
            std::vector<const KwSyncRecord*>& candidates = same->second;
            for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
                if (checked) {
                    const std::string disk = diskPathOf((*candidate)->getLocalFullPath());
                    if (disk.empty() || !Brisel::Util::verifyFileUnchanged(
                                            m_settings, record->getFileCrc(), record->getFileMod(), disk,
                                            (*candidate)->getSize(), (*candidate)->getModified()))
                        continue;
                }
                moved.insert(record.get());
                taken.insert(*candidate);
                movedFiles.push_back(record->getLocalFullPath());
                *candidate = candidates.back();
                candidates.pop_back();
                break;
            }
        }
    };
    auto sameFile = [&](const KwSyncRecord& record) {
        return std::make_tuple(mountOf(record.getLocalFullPath(), true), record.getSize(),
                               Brisel::Util::wholeSecondOf(record.getModified()));
    };
    pairBy([&](const KwSyncRecord& record) {
        return std::tuple_cat(sameFile(record), std::make_tuple(record.getName()));
    });
    pairBy(sameFile);
    if (movedFiles.empty()) return moved;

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

}  // namespace Sync
}  // namespace Brisel
