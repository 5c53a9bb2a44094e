#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Folders.h"

namespace Platform {

namespace {

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string ownerText(uid_t uid) { return "belongs to another user (uid " + std::to_string(uid) + ")"; }

// A folder only this user controls: looked at without following a link, ours, and closed to
// group and others.
bool isPrivateFolder(const std::string& folder, std::string& problem) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
        problem = "the lock folder " + folder + " cannot be used: " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        problem = "the lock folder " + folder + " is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        problem = "the lock folder " + folder + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        problem = "the lock folder " + folder + " " + ownerText(st.st_uid);
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        problem = "the lock folder " + folder + " is open to other users (mode " + octalMode(st.st_mode) +
                  "); it must be 0700";
        return false;
    }
    return true;
}

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::Outcome FileLock::tryLock() {
    if (fd_ >= 0) return Outcome::acquired;
    problem_.clear();
    if (!prepare()) return Outcome::failed;
    // O_NONBLOCK: a planted FIFO must not hold the start; it is refused below as not a plain file.
    const int fd =
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        problem_ = "the lock file " + path_ +
                   (errno == ELOOP ? std::string(" is a symbolic link")
                                   : " cannot be opened: " + std::string(std::strerror(errno)));
        return Outcome::failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem_ = "the lock file " + path_ + " is not a plain file";
    } else if (st.st_uid != ::geteuid()) {
        problem_ = "the lock file " + path_ + " " + ownerText(st.st_uid);
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            problem_ = "another process holds the lock " + path_;
            return Outcome::heldElsewhere;
        }
        problem_ = "the lock file " + path_ + " cannot be locked: " + std::strerror(error);
        return Outcome::failed;
    } else {
        fd_ = fd;
        return Outcome::acquired;
    }
    ::close(fd);
    return Outcome::failed;
}

void FileLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

std::string lockFileName(const std::string& name) {
    std::string safe;
    for (char c : name) safe += (c == '/' || c == '\\') ? '_' : c;
    return safe + ".lock";
}

bool hasSessionRuntimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    return xdg && *xdg == '/';
}

// Missing folders on the way are made 0700; existing ones are left as they are (the last one is
// checked by the caller).
void makeFolders(const std::string& path) {
    for (std::string::size_type pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string part = pos == std::string::npos ? path : path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) == 0) ::chmod(part.c_str(), 0700);
        if (pos == std::string::npos) return;
    }
}

}  // namespace

InstanceLock::InstanceLock(const std::string& name)
    : FileLock(runtimeFolder() + "/" + lockFileName(name)), folder_(runtimeFolder()) {}

bool InstanceLock::prepare() {
    // Our own fallback folder is made when missing; $XDG_RUNTIME_DIR belongs to the session and
    // is only checked.
    if (!hasSessionRuntimeFolder()) makeFolders(folder_);
    return isPrivateFolder(folder_, problem_);
}

}  // namespace Platform
