#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Folders.h"

namespace Platform {

InstanceLock::InstanceLock(const std::string& name) {
    std::string safe;
    for (char c : name) safe += (c == '/' || c == '\\') ? '_' : c;
    // $XDG_RUNTIME_DIR is private to the user; the temporary folder it falls back to is shared,
    // so there the name carries the user id and another user cannot take it first.
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const bool shared = !(xdg && *xdg == '/');
    path_ = runtimeFolder() + "/" + safe + (shared ? "-" + std::to_string(::geteuid()) : "") + ".lock";
}

InstanceLock::~InstanceLock() { release(); }

InstanceLock::Outcome InstanceLock::tryLock() {
    if (fd_ >= 0) return Outcome::acquired;
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Outcome::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::failed;
    }
    fd_ = fd;
    return Outcome::acquired;
}

void InstanceLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace Platform
