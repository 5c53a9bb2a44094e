// Folders no longer shared: after another user stops sharing a folder, its local copy under
// "Shared with Me" (or under the team-folder folder) belongs to no sync folder any more. With
// "removeunshared" on, such folders go to the Trash, where the user can still find them; files
// lying there are never touched.
//
// A folder is kept when its path is part of the local path of a shared sync folder (a plain
// substring test, so "B" beside the shared "BC" stays too, which costs nothing) or lies inside
// one. Nothing is removed through a symbolic link, and a folder whose move to the Trash fails
// stays where it is.
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

bool isRealFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry names of a folder; false when it cannot be listed.
bool listFolder(const std::string& path, std::vector<std::string>& names) {
    try {
        Poco::File(path).list(names);
        return true;
    } catch (...) {
        return false;
    }
}

bool isKept(const std::string& path, const std::vector<std::string>& sharedLocalPaths) {
    for (const auto& shared : sharedLocalPaths) {
        if (shared.find(path) != std::string::npos) return true;
        // Inside a shared sync folder: its own contents, never unshared.
        if (path.size() > shared.size() && path.compare(0, shared.size(), shared) == 0 &&
            path[shared.size()] == '/')
            return true;
    }
    return false;
}

}  // namespace

bool KwWorker::isNetworkError(std::string text) {
    for (const char* name :
         {"HostNotFoundException", "NoAddressFoundException", "InterfaceNotFoundException"})
        if (text.find(name) != std::string::npos) return true;
    return false;
}

void KwWorker::removeUnsharedFolders(const Nimbrel::SAXRecordList& serverFolders) {
    if (!m_removeUnshared) return;
    if (serverFolders.empty()) {
        logger().trace("Skipping Cleaning because the folder list from the server holds no folder");
        return;
    }
    std::set<std::string> listed;
    for (const auto& record : serverFolders) {
        const std::string name = Nimbrel::recordValue(record, "name");
        if (!name.empty()) listed.insert(name);
    }
    cleanUnsharedFolders("Shared with Me", false, listed);
    cleanUnsharedFolders(setting("teamfoldername"), true, listed);
}

void KwWorker::cleanUnsharedFolders(const std::string& folderName, bool topLevelOnly,
                                    const std::set<std::string>& listedFolders) {
    std::vector<std::string> names;
    if (m_syncDB) m_syncDB->getSyncFolders(names);
    if (names.empty()) {
        logger().trace("Skipping Cleaning because no sync folders found ");
        return;
    }
    // An empty or odd name would make the sync path itself (or a place outside it) the root, and
    // every folder of the sync path would look unshared.
    if (m_syncPath.empty() || !Brisel::Util::isSafePathComponent(folderName)) {
        logger().error("Skipping Cleaning of unshared folders: no folder of that name below the sync path: " +
                       folderName);
        return;
    }
    names.insert(names.end(), listedFolders.begin(), listedFolders.end());

    std::vector<std::string> sharedLocalPaths;
    for (const auto& name : names) {
        if (name.compare(0, 8, "/SHARED/") != 0) continue;
        sharedLocalPaths.push_back(m_syncPath + "/" +
                                   Brisel::Util::mapRemotePathToDisplay(
                                       currentProfile(), name, setting("networkfoldername"),
                                       setting("teamfoldername"), setting("teamfolderaccount"), true));
    }

    auto removeFolder = [this](const std::string& path) {
        logger().trace("Cleaning unwanted Folder for remove unshared option: " + path);
        if (Brisel::Util::linkedFolderOnTheWay(m_syncPath, path)) {
            logger().error("Kept unwanted Folder, a symbolic link lies on its way: " + path);
            return;
        }
        if (!Brisel::Util::deleteToRecycleBin(path, false))
            logger().error("Kept unwanted Folder, it could not be moved to the Trash: " + path);
    };

    const std::string root = m_syncPath + "/" + folderName;
    std::vector<std::string> entries;
    if (isRealFolder(root)) listFolder(root, entries);

    std::vector<std::string> kept;
    for (const auto& entry : entries) {
        const std::string path = root + "/" + entry;
        if (isKept(path, sharedLocalPaths))
            kept.push_back(path);
        else if (!isRealFolder(path))
            logger().trace("Skipping Clean of single file for remove unshared option: " + path);
        else
            removeFolder(path);
    }
    if (topLevelOnly) return;

    for (const auto& keptPath : kept) {
        std::vector<std::string> inner;
        if (!isRealFolder(keptPath) || !listFolder(keptPath, inner)) return;
        for (const auto& entry : inner) {
            const std::string path = keptPath + "/" + entry;
            if (isKept(path, sharedLocalPaths) || !isRealFolder(path))
                logger().trace("Skipping Clean of single file for remove unshared option: " + path);
            else
                removeFolder(path);
        }
    }
}

}  // namespace Sync
}  // namespace Brisel
