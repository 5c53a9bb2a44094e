/*
 * Fetches one server file into a new, randomly named folder, writes its description beside it,
 * opens it and tells the GUI. The order matters: the name is checked before anything is created,
 * and the description is written before the user's program can start changing the file.
 */
#include "synccore/EditingDownload.h"

#include <sys/stat.h>

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>

#include "connector/MwConnector.h"
#include "platform/Launcher.h"
#include "synccore/BrowserLaunch.h"
#include "synccore/FileUtil.h"
#include "synccore/GuiBridge.h"
#include "synccore/PathUtil.h"
#include "synccore/VariantRow.h"

namespace Brisel {
namespace Util {

namespace {

const char* const kEditInfoName = "editinfo.xml";

}  // namespace

bool isExecutableType(const std::string& path, const std::string& name) {
    return Platform::runsWhenOpened(path, name);
}

bool downloadForEditing(Nimbrel::MwConnector& connector, const std::string& editRoot, const std::string& serverPath) {
    try {
        std::string name, folder;
        splitRemotePath(serverPath, name, folder);
        // Drops one trailing separator, so "/docs/" is described as "/docs"; the size check keeps
        // a lone "/" from becoming empty.
        if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        // The description goes beside the file under this name: a file of that name would be
        // replaced by it, and the user would be given the description to edit.
        if (!isSafePathComponent(name) || name == kEditInfoName) return false;

        Poco::File(editRoot).createDirectories();
        // The random name keeps two edits of files with the same name apart.
        const std::string editFolder = editRoot + "/" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        // mkdir sets the private mode at creation and fails if the folder is already there, so an
        // existing folder is never reused.
        if (::mkdir(editFolder.c_str(), 0700) != 0 || !Poco::File(editFolder).exists()) return false;

        const std::string target = editFolder + "/" + name;
        std::string error;
        if (!connector.downloadFile(serverPath, name, target, error, "Sync", nullptr, -1, -1, nullptr, nullptr)) {
            // The recursive removal also takes away a partly written file.
            Poco::File folderFile(editFolder);
            if (folderFile.exists()) folderFile.remove(true);
            return false;
        }
        ::chmod(target.c_str(), 0600);

        Poco::File file(target);
        const bool present = file.exists();
        Brisel::Data::VariantRow info;
        info["path"] = folder;
        info["name"] = name;
        // If the file is not found, the size is recorded as 0 and the time as now.
        info["size"] = static_cast<unsigned long long>(present ? file.getSize() : 0);
        info["modified"] = static_cast<unsigned long long>(present ? file.getLastModified().utcTime()
                                                                   : Poco::Timestamp().utcTime());
        std::string checksum;
        // A checksum that cannot be computed is stored as empty text and does not stop the edit.
        if (!getFileCRC(target, checksum)) checksum.clear();
        info["checksum"] = checksum;
        if (!info.writeXmlFile(editFolder + "/" + kEditInfoName)) return false;

        // For a type that would run, the folder is opened, so starting the file is left to the
        // user.
        launchDefaultBrowser(isExecutableType(target, name) ? editFolder : target);
        Brisel::Sync::postGuiEvent(Brisel::Sync::GUI_NOTIFY, name + " downloaded from cloud for editing",
                                   Brisel::Sync::NOTIFY_INFO);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Util
}  // namespace Brisel
