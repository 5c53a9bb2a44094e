// Whether a local folder named by a configuration (pushed by the server or imported from a file)
// may become a selective-sync folder. Sync downloads into such a folder and deletes in it, so it
// must be a folder of the user's own: an absolute path without "..", which, with its symbolic
// links resolved, is not the file-system root, not a system folder or anything below one, not
// the home folder or a folder that holds it (folders inside it are fine), and neither the
// program's data folder, the settings folder ($XDG_CONFIG_HOME), the program folder (where
// "syncclientconfig.xml" and the local web service's token lie), anything in one of them, nor a
// folder that holds one of them.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// False with a short reason when the folder is refused. `programFolder` may be empty (not known).
bool isAcceptableSyncFolder(const std::string& path, const std::string& dataFolder,
                            const std::string& programFolder, std::string& why);

// The absolute path with every symbolic link of its existing part resolved; the part that does
// not exist yet is appended as written ("." and empty components dropped). Empty when the
// existing part cannot be resolved (a link that leads nowhere, no permission).
std::string resolveExistingPart(const std::string& absolutePath);

}  // namespace Sync
}  // namespace Brisel
