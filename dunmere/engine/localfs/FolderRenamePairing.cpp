// Folder rename pairing: a folder renamed on disk shows up as a deleted folder plus a new one,
// each with everything below it. Pairs are found by the folder's identity on disk (device and
// inode, stored with the old folder's record) and a common parent, confirmed item by item, and
// the send list is cut down to the old folders' own records marked as renames. The worker sends
// those and scans again for the items under their new paths.
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kRunName = "Brisel::Sync::FolderCacheActivity::run";
const char* const kModName = "Brisel::Sync::FolderCacheActivity::checkForModFiles";

std::string seconds(const Poco::Timestamp& since) {
    Poco::Timestamp::TimeDiff us = std::max<Poco::Timestamp::TimeDiff>(since.elapsed(), 1);
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(us) / 1000000.0);
    return text;
}

// Paths of which no other chosen path occurs inside (a plain substring test).
std::vector<std::string> topPaths(const std::vector<std::string>& sorted) {
    std::vector<std::string> taken;
    for (const std::string& p : sorted) {
        bool inside = false;
        for (const std::string& t : taken)
            if (p.find(t) != std::string::npos) inside = true;
        if (!inside) taken.push_back(p);
    }
    return taken;
}

}  // namespace

void FolderCacheActivity::pairFolderRenames() {
    Poco::Timestamp total;
    Poco::Timestamp listWatch;
    RenameList deletedList, addedList;
    KwSyncRecordList folderList;
    std::vector<std::string> deletedFolders, addedFolders;

    for (const KwSyncRecordPtr& record : m_fileSendList) {
        RenameItem item;
        item.type = record->getType();
        item.size = record->getSize();
        item.fileMod = record->getFileMod();
        item.fileCrc = record->getFileCrc();
        item.fileId = record->getFileId();
        item.parent = record->getParent();
        const bool folder = record->getType() == KwSyncRecord::TYPE_FOLDER;
        if (folder) folderList.push_back(record);
        if (record->deleted == 1) {
            if (folder) deletedFolders.push_back(record->getFullPath());
            deletedList.emplace(record->getFullPath(), item);
        } else {
            if (folder) addedFolders.push_back(record->getLocalFullPath());
            addedList.emplace(record->getLocalFullPath(), item);
        }
    }
    std::sort(deletedFolders.begin(), deletedFolders.end());
    std::sort(addedFolders.begin(), addedFolders.end());

    std::map<std::string, std::string> topDeleted;
    for (const std::string& p : topPaths(deletedFolders)) {
        auto it = deletedList.find(p);
        topDeleted[p] = it == deletedList.end() ? std::string() : it->second.fileId;
    }
    const std::vector<std::string> added = topPaths(addedFolders);
    const std::set<std::string> topAdded(added.begin(), added.end());

    // A new folder's identity is read from the disk once, however many deleted folders it is
    // compared with.
    std::map<std::string, std::string> identities;
    auto identityOf = [&](const std::string& newPath) -> const std::string& {
        auto known = identities.find(newPath);
        if (known != identities.end()) return known->second;
        const std::string disk = diskPathOf(newPath);
        return identities[newPath] = disk.empty() ? std::string() : readFolderIdentity(disk);
    };
    for (const auto& [oldPath, storedId] : topDeleted) {
        for (const std::string& newPath : topAdded) {
            const std::string& identity = identityOf(newPath);
            auto oldEntry = deletedList.find(oldPath);
            auto newEntry = addedList.find(newPath);
            const std::string oldParent =
                oldEntry == deletedList.end() ? std::string() : oldEntry->second.parent;
            const std::string newParent =
                newEntry == addedList.end() ? std::string() : newEntry->second.parent;
            // An identity that cannot be read proves nothing: two unknowns are not a match.
            if (!identity.empty() && storedId == identity && oldParent == newParent) {
                m_renamedList[oldPath] = newPath;
                break;
            }
        }
    }
    m_log.debug(std::string(kRunName) +
                " : Elapsed time to create deletedList, addedList, & to fetch FileID for folder items in the "
                "addedList = " +
                seconds(listWatch) + " secs");

    Poco::Timestamp modWatch;
    checkForModFiles(deletedList, addedList);
    m_log.debug(std::string(kRunName) + " : Elapsed time to checkForModFiles = " + seconds(modWatch) +
                " secs");

    removeChildrenFromSendList(folderList);
    if (!m_renamedList.empty()) {
        m_fileSendList = folderList;
        m_rescanNeeded = true;
    }
    m_log.debug(std::string(kRunName) + " : Elapsed time for rename logic = " + seconds(total) + " secs");
    m_log.debug(" Size of m_fileSendList after rename logic = " + std::to_string(m_fileSendList.size()));
}

void FolderCacheActivity::checkForModFiles(RenameList deletedList, RenameList addedList) {
    for (const auto& [key, item] : deletedList) {
        if (m_renamedList.empty()) continue;
        auto pair = m_renamedList.begin();
        for (; pair != m_renamedList.end(); ++pair)
            if (key.find(pair->first) != std::string::npos) break;
        if (pair == m_renamedList.end()) continue;

        const std::string oldPath = pair->first;
        const std::string newFolder = pair->second;
        std::string newPath = Brisel::Util::toForwardSlashes(key);
        const std::string old = Brisel::Util::toForwardSlashes(oldPath);
        newPath.replace(newPath.find(old), old.size(), newFolder);

        bool holds = true;
        auto addedEntry = addedList.find(newPath);
        if (addedEntry == addedList.end()) {
            m_log.debug(
                std::string(kModName) + (item.type == 0 ? " Folder " : " File ") + newPath +
                " not found. It is either deleted or renamed. Hence, skipping new rename logic for folder " +
                newFolder);
            holds = false;
        } else if (item.type != 0) {
            const std::string disk = diskPathOf(newPath);
            struct stat st;
            // A file that cannot be read under its new path cannot confirm the rename.
            holds = !disk.empty() && ::stat(disk.c_str(), &st) == 0 &&
                    static_cast<Poco::Int64>(st.st_size) == item.size;
            if (holds) {
                const Poco::Int64 us =
                    static_cast<Poco::Int64>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
                holds = Brisel::Util::verifyFileUnchanged(m_settings, addedEntry->second.fileCrc,
                                                          addedEntry->second.fileMod, disk, st.st_size,
                                                          Poco::Timestamp(us).utcTime());
            }
            if (!holds)
                m_log.debug(std::string(kModName) + " Size of file " + newPath +
                            " has been changed. Hence, skipping new rename logic for folder " + newFolder);
        }
        if (!holds) {
            m_log.debug(std::string(kModName) + " Removing pair < " + oldPath + ", " + newFolder +
                        "> from m_renamedList");
            m_renamedList.erase(oldPath);
        }
    }
}

void FolderCacheActivity::removeChildrenFromSendList(KwSyncRecordList& folderList) {
    for (const auto& pair : m_renamedList)
        m_log.debug("Removing all child items of " + pair.first + " and " + pair.second +
                    " from m_fileSendList");
    // Every paired folder keeps its own record, marked as a rename; everything else waits for
    // the next scan.
    KwSyncRecordList kept;
    for (const KwSyncRecordPtr& record : folderList) {
        auto pair = m_renamedList.find(record->getFullPath());
        if (pair == m_renamedList.end()) continue;
        std::string name, folder;
        Brisel::Util::splitPath(pair->second, name, folder);
        if (!name.empty()) {
            record->deleted = 0;
            record->renameFlag = 1;
            record->renameText = name;
        }
        kept.push_back(record);
    }
    folderList.swap(kept);
}

}  // namespace Sync
}  // namespace Brisel
