// Moving the engine to a new sync folder.
#include <Poco/Logger.h>
#include <sys/stat.h>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "dunmere/engine/runner/SyncFolder.h"

namespace Brisel {
namespace Sync {

namespace {
const char* const kClassName = "Brisel::Sync::KwAppRunner::";

// stat() follows symbolic links, so a link to a folder counts as a folder. An empty or missing
// path doesn't.
bool isFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// If control of the engine isn't obtained, the method returns before touching anything. Once it
// is, both success and failure lead to the restart at the end.
bool KwAppRunner::changeSyncFolder(const std::string& newFolderIn) {
    EngineControl control(*this, "changeSyncFolder");
    if (!control) return false;
    Poco::Logger& log = Poco::Logger::root();
    bool result = false;
    try {
        // Syncing stops before the paths are examined and the files copied, so the engine doesn't
        // change the old folder during the copy.
        stopSyncLocked(true);
        const std::string oldFolder = getSyncPath();
        // Trailing slashes must go before the parent is cut out at the last slash: "/data/new/"
        // becomes "/data/new", whose parent is "/data/". The size test keeps a bare "/" intact.
        std::string newFolder = newFolderIn;
        while (newFolder.size() > 1 && newFolder.back() == '/') newFolder.pop_back();
        if (createSyncFolder(newFolder, resourcePath) && isFolder(newFolder) && isFolder(oldFolder)) {
            // The copy lands in the new folder's parent under the old folder's name.
            const std::string parent = newFolder.substr(0, newFolder.rfind('/') + 1);
            if (!copyFolderContents(oldFolder, parent)) {
                // The new folder lacks files of the old one: the engine stays where they all are.
                log.error(std::string(kClassName) + "changeSyncFolder : copying " + oldFolder + " into " +
                          parent + " failed; the sync folder stays " + oldFolder);
            } else {
                const std::string path = getConfigFilePath();
                Brisel::Data::VariantRow row;
                std::string why;
                const SettingsRead read = readSettingsForUpdate(path, row, &why);
                if (read != SettingsRead::loaded)
                    Poco::Logger::get("Sync").debug("Unable to read syncclientconfig.xml, creating one");
                // A settings file that exists but can't be read is left alone, so its contents
                // aren't overwritten with an empty row.
                if (read != SettingsRead::unreadable) writeSettingsFile(path, row, dataPath);
                {
                    std::lock_guard<std::mutex> lock(settingsLock);
                    syncPath = newFolder;
                }
                log.information("Sync folder moved from " + oldFolder + " to " + newFolder);
                result = true;
            }
        }
    } catch (...) {
        // Every exception is swallowed here and counts as failure, so that control still reaches
        // the restart below.
        result = false;
    }
    startSyncLocked(true);
    return result;
}

}  // namespace Sync
}  // namespace Brisel
