#include "dunmere/engine/worker/EmptiedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Trash.h"

namespace Brisel {
namespace Sync {

bool isSystemDroppedName(const std::string& name) {
    return name == "Thumbs.db" || name == "desktop.ini" || name == "Desktop.ini";
}

EmptiedFolderRemoval removeFolderWhileEmpty(const std::string& path, bool toTrash,
                                            const std::function<void()>& beforeRemoval, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error) *error = why;
        return EmptiedFolderRemoval::failed;
    };
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Opened without following a link: a link is never taken for the folder it leads to.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        return failed(std::strerror(code));
    }
    std::vector<std::string> dropped;
    bool holdsItems = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (isSystemDroppedName(name) &&
            ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            dropped.push_back(name);
            continue;
        }
        holdsItems = true;
        break;
    }
    // Closed before the rmdir: the folder is not held open past its one read.
    ::closedir(dir);
    if (holdsItems) return EmptiedFolderRemoval::notEmpty;

    for (const std::string& name : dropped) {
        const std::string item = folder + "/" + name;
        std::string why;
        if (toTrash ? Platform::moveToTrash(item, &why) : ::unlink(item.c_str()) == 0) continue;
        if (why.empty()) why = std::strerror(errno);
        // One that went meanwhile is gone all the same.
        struct stat st;
        if (::lstat(item.c_str(), &st) == 0) return failed(name + ": " + why);
    }
    if (beforeRemoval) beforeRemoval();
    if (::rmdir(folder.c_str()) == 0) return EmptiedFolderRemoval::removed;
    const int code = errno;
    if (code == ENOTEMPTY || code == EEXIST) return EmptiedFolderRemoval::notEmpty;
    return failed(std::strerror(code));
}

}  // namespace Sync
}  // namespace Brisel
