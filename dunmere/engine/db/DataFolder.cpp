/*
 * Makes the data folder private to its owner and keeps a second engine out of it.
 * preparePrivateFolder has to succeed first, because lockDataFolder puts its lock file inside the
 * folder and does not create it. readFolderIdentity stands apart and only reads.
 */
#include "dunmere/engine/db/DataFolder.h"

#include <Poco/Logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/InstanceLock.h"

namespace Brisel {
namespace Sync {

const char* const kDataFolderLockName = "dunmere.lock";

namespace {

bool makeOne(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        // mkdir honours the umask, which can only take bits away; set the mode exactly anyway.
        ::chmod(path.c_str(), 0700);
        return true;
    }
    // An existing file or link gives EEXIST too, so true does not prove a folder; the caller
    // checks the type itself.
    return errno == EEXIST;
}

}  // namespace

bool preparePrivateFolder(const std::string& path) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    if (path.empty()) {
        log.error("Data folder path is empty");
        return false;
    }
    // Parents first; only the folder itself is made private, parents we create are 0700 too.
    for (std::string::size_type pos = path.find('/', 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
        // For "/a/b/c" this makes "/a" and "/a/b". Failures are ignored here, since a missing
        // parent makes the final mkdir fail and that one is logged.
        makeOne(path.substr(0, pos));
    }
    if (!makeOne(path)) {
        log.error("Cannot create data folder " + path + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    // lstat looks at a link itself, so a path ending in a link's name is refused even if the link
    // points to a folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        log.error("Data folder " + path + " is not a folder");
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        log.error("Data folder " + path + " belongs to another user");
        return false;
    }
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset as well.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        log.error("Cannot set the mode of data folder " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

std::unique_ptr<Platform::FileLock> lockDataFolder(const std::string& path) {
    std::unique_ptr<Platform::FileLock> lock(new Platform::FileLock(path + "/" + kDataFolderLockName));
    switch (lock->tryLock()) {
        case Platform::FileLock::Outcome::acquired:
            return lock;
        case Platform::FileLock::Outcome::heldElsewhere:
            throw DataFolderLocked(true,
                                   "another engine (kwsyncservice, kwsyncservice-account or the desktop "
                                   "program) has the data folder " +
                                       path + " open");
        case Platform::FileLock::Outcome::failed:
            break;
    }
    // The lock object is still alive here, so its problem() can go into the message.
    throw DataFolderLocked(false, "the data folder " + path + " cannot be locked: " + lock->problem());
}

std::string readFolderIdentity(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    // Inode 4294967301 is 1 * 2^32 + 5 and is written as "1;5" after the device number.
    const unsigned long long inode = static_cast<unsigned long long>(st.st_ino);
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ";" + std::to_string(inode >> 32) +
           ";" + std::to_string(inode & 0xffffffffULL);
}

}  // namespace Sync
}  // namespace Brisel
