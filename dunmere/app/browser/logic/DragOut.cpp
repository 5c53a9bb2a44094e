/*
 * Downloads the selected server files into a new temporary folder and returns their local paths
 * for a drag. prepareDragOut gets the folder from DragOutFolder, then takes the records in turn
 * through the caller's steps, which do the download, queue rows and log lines. DragOutFolder keeps
 * one folder at a time: asking for a fresh one deletes the last, so paths returned earlier stop
 * being valid.
 */
#include "dunmere/app/browser/logic/DragOut.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "dunmere/app/browser/logic/BrowserRules.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

// lstat does not follow a symbolic link, so a link is itself unlinked and its target stays
// untouched.
bool removeTreeNoFollow(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0;
    if (DIR* dir = ::opendir(path.c_str())) {
        // Names are gathered and the directory closed before recursing, so nothing is deleted
        // during the readdir walk and deep trees don't pile up open handles.
        std::vector<std::string> names;
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : names) removeTreeNoFollow(path + "/" + name);
    }
    // rmdir refuses a folder that still holds something, so a child that could not be removed
    // shows up here as false.
    return ::rmdir(path.c_str()) == 0;
}

std::string DragOutFolder::fresh() {
    release();
    if (m_root.empty()) return "";
    try {
        Poco::File(m_root).createDirectories();
    } catch (const Poco::Exception&) {
        return "";
    }
    std::string pattern = Brisel::Util::trimTrailingSeparators(m_root) + "/drag-XXXXXX";
    // mkdtemp writes the final name over the six X's, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return "";
    m_current = buffer.data();
    return m_current;
}

void DragOutFolder::release() {
    if (m_current.empty()) return;
    removeTreeNoFollow(m_current);
    m_current.clear();
}

DragOutOutcome prepareDragOut(const std::vector<Nimbrel::SAXRecord>& selected, const std::string& currentPath,
                              DragOutFolder& folder, const DragOutSteps& steps) {
    DragOutOutcome outcome;
    // Runs before fresh(), so a refused selection posts no rows and leaves the previous drag's
    // folder in place.
    for (const auto& record : selected) {
        if (Nimbrel::recordValue(record, "type") == "dir") {
            outcome.refused = true;
            return outcome;
        }
    }
    if (selected.empty()) return outcome;
    // An empty base does not end the job: each file still gets its row and a failure.
    const std::string base = folder.fresh();
    for (const auto& record : selected) {
        const std::string name = Nimbrel::recordValue(record, "name");
        const std::string remote = childServerPath(currentPath, name);
        steps.postQueue({AddRow, name, remote, "Starting Download"});
        const std::string local = base.empty() ? std::string() : Brisel::Util::joinUnderRoot(base, name);
        std::string error;
        if (!Brisel::Util::isSafePathComponent(name) || local.empty()) {
            error = base.empty() ? "No temporary folder for the drag" : "Invalid name: " + name;
        } else if (steps.download(remote, name, local, error)) {
            outcome.files.push_back(local);
            steps.postQueue({RemoveRows, name, remote, "Download OK"});
            steps.log("Download File " + remote + " OK");
            const std::string modified = Nimbrel::recordValue(record, "modifiedepoch");
            // The file is already in the outcome, so a Poco exception here costs only its server
            // time.
            try {
                if (!modified.empty())
                    Brisel::Util::setFileModifiedTime(Brisel::Util::parseEpochSeconds(modified), local);
            } catch (const Poco::Exception&) {
            }
            continue;
        }
        steps.postQueue({SetStatus, name, remote, "Failed Download"});
        steps.log("Download File " + remote + " FAILED: " + error);
    }
    return outcome;
}

}  // namespace Sync
}  // namespace Brisel
