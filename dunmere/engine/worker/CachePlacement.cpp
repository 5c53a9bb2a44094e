/*
 * Moves finished downloads out of the cache to where they belong, by one of three ways: a rename,
 * a copy into a writer's temporary file, or a write into the existing file itself when that is a
 * mount point. All three start at openCachedDownload, so a file of the wrong kind or size is
 * turned down before the target is touched. The rename shares its conditions with renameRefusal
 * through refusalFor, and answers UseCopy when the caller should go on to the copying way. Checks,
 * mode and time go through open descriptors rather than paths, so they concern the very file that
 * was opened. syncPlacedFolders comes last, after the files of a batch are in place.
 */
#include "dunmere/engine/worker/CachePlacement.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "dunmere/engine/localfs/MountTable.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "platform/AtomicFile.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

namespace {

// The folder part as stat can take it: "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An ACL with entries beyond what the mode bits say: for a folder's default ACL, any entry.
bool hasDefaultAcl(const std::string& folder, std::string& why) {
    // An error other than ENOTSUP counts as having an ACL, with `why` set, so doubt leads to a
    // copy and not to a rename that might lose inherited entries.
    acl_t acl = acl_get_file(folder.c_str(), ACL_TYPE_DEFAULT);
    if (!acl) {
        // A file system without ACLs has no default ACL to lose.
        if (errno == ENOTSUP) return false;
        why = std::string("its default ACL cannot be read: ") + std::strerror(errno);
        return true;
    }
    acl_entry_t entry;
    const bool any = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry) == 1;
    acl_free(acl);
    if (any) why = "the folder has a default ACL";
    return any;
}

// True when the ACL says more than the nine mode bits can. As with the folder, an ACL that cannot
// be read counts as one, except where the file system has none.
bool hasOwnAcl(int fd) {
    acl_t acl = acl_get_fd(fd);
    if (!acl) return errno != ENOTSUP;
    const bool extended = acl_equiv_mode(acl, nullptr) != 0;
    acl_free(acl);
    return extended;
}

// The first reason against a rename, or an empty string. A rename keeps the inode, and with it the
// owner, group, ACL and other links, whereas a copy is a new inode that takes these from its
// surroundings. With a second link, the later change of mode and time would also show under the
// other name.
std::string refusalFor(int fd, const struct stat& file, const std::string& folder) {
    if (file.st_nlink != 1) return "the cached file has other links";
    if (file.st_uid != ::geteuid() || file.st_gid != ::getegid())
        return "the cached file's owner or group is not the one a new file gets";
    if (hasOwnAcl(fd)) return "the cached file has an ACL of its own";
    struct stat dir;
    if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return "the target folder is not there";
    if (dir.st_dev != file.st_dev) return "the target folder is on another file system";
    // A new file in such a folder takes the folder's group; a renamed one would keep its own.
    if (dir.st_mode & S_ISGID) return "the target folder is set-group-id";
    std::string why;
    if (hasDefaultAcl(folder, why)) return why;
    return std::string();
}

}  // namespace

// Reading the mask from /proc leaves it alone: umask(2) can only tell it by setting another, for
// the whole process, which would briefly affect files made by other threads. The value is octal,
// and `mask` is left as it was when no such line is found.
bool readUmask(mode_t& mask) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned value = 0;
        if (std::sscanf(line.c_str(), "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            return true;
        }
    }
    return false;
}

std::string renameRefusal(const std::string& from, const std::string& folder) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string("the cached file cannot be opened: ") + std::strerror(errno);
    struct stat st;
    std::string why = ::fstat(fd, &st) == 0 ? refusalFor(fd, st, folder) : "the cached file cannot be read";
    ::close(fd);
    return why;
}

// On success the caller owns the descriptor and must close it. O_NOFOLLOW guards only the last
// part of the path; links among its folders are still followed.
int openCachedDownload(const std::string& from, Poco::Int64 expectedSize, std::string& error) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the downloaded file " + from + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != expectedSize) {
        error =
            "the downloaded file " + from + " is not the expected " + std::to_string(expectedSize) + " bytes";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool setRecordTime(int fd, Poco::Timestamp::UtcTimeVal modified) {
    const Poco::Timestamp when = Brisel::Util::timestampFromUtcTime(modified);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(when.epochMicroseconds() / 1000000);
    times[0].tv_nsec = static_cast<long>(when.epochMicroseconds() % 1000000) * 1000;
    // Division truncates toward zero, so times before 1970 give a negative remainder, which
    // futimens rejects. For -1500000 microseconds the parts are -1 s and -500000000 ns, which
    // become -2 s and 500000000 ns.
    if (times[0].tv_nsec < 0) {
        times[0].tv_sec -= 1;
        times[0].tv_nsec += 1000000000L;
    }
    times[1] = times[0];
    return ::futimens(fd, times) == 0;
}

bool writeCachedCopy(const std::string& from, Platform::AtomicFileWriter& writer, Poco::Int64 expectedSize,
                     Poco::Timestamp::UtcTimeVal modified, const std::string& attribs, std::string& error) {
    if (!writer.isOpen()) {
        error = writer.error();
        return false;
    }
    const int in = openCachedDownload(from, expectedSize, error);
    if (in < 0) return false;
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("read failed: ") + std::strerror(errno);
            ::close(in);
            return false;
        }
        if (n == 0) break;
        if (!writer.write(buffer.data(), static_cast<size_t>(n))) {
            error = writer.error();
            ::close(in);
            return false;
        }
    }
    ::close(in);

    struct stat written;
    // Execute is given to whoever may read: 0640 has the read bits 0440, shifted to 0110, which
    // makes 0750.
    if (attribs.find('x') != std::string::npos && ::fstat(writer.fd(), &written) == 0)
        ::fchmod(writer.fd(), (written.st_mode & 07777) | ((written.st_mode & 0444) >> 2));
    // Set after the last write, since each write would move the modification time again.
    setRecordTime(writer.fd(), modified);
    return true;
}

// With a umask of 022 the mode is 0644, or 0755 when `attribs` holds an 'x'.
RenameOutcome renameIntoPlace(const std::string& from, const std::string& to, Poco::Int64 expectedSize,
                              Poco::Timestamp::UtcTimeVal modified, const std::string& attribs, mode_t umask,
                              std::string& error) {
    const int fd = openCachedDownload(from, expectedSize, error);
    if (fd < 0) return RenameOutcome::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return RenameOutcome::UseCopy;
    }
    if (!refusalFor(fd, st, parentOf(to)).empty()) {
        ::close(fd);
        return RenameOutcome::UseCopy;
    }
    // What a file made there by a copy gets, on the file before it shows up under its name.
    mode_t mode = 0666 & ~umask;
    if (attribs.find('x') != std::string::npos) mode |= (mode & 0444) >> 2;
    if (::fchmod(fd, mode) != 0 || !setRecordTime(fd, modified)) {
        ::close(fd);
        return RenameOutcome::UseCopy;
    }
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Another mount of the same file system: the copy gets there.
        if (errno == EXDEV) return RenameOutcome::UseCopy;
        error = std::string("rename failed: ") + std::strerror(errno);
        return RenameOutcome::Failed;
    }
    return RenameOutcome::Renamed;
}

bool isBoundFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && isMountPoint(path);
}

bool writeIntoBoundFile(const std::string& from, const std::string& to, Poco::Int64 expectedSize,
                        Poco::Timestamp::UtcTimeVal modified, std::string& error,
                        const std::function<void(Poco::Int64)>& written, const struct stat* unchanged,
                        struct stat* done) {
    const int in = openCachedDownload(from, expectedSize, error);
    if (in < 0) return false;
    // Opened without O_TRUNC, so the old bytes stay until they are overwritten. judgeBoundWrite
    // relies on this: a write cut short must leave new bytes followed by old ones.
    const int out = ::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        error = std::string("it cannot be opened for writing: ") + std::strerror(errno);
        ::close(in);
        return false;
    }
    // The message is built before the closes, which could overwrite errno. Callers without a
    // system error of their own set errno first.
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        ::close(in);
        ::close(out);
        return false;
    };
    struct stat st;
    if (::fstat(out, &st) != 0) return fail("it cannot be read");
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return fail("it is not a plain file");
    }
    // The empty error tells the caller that the file has changed since it was looked at, as
    // opposed to a write that failed. Nothing has been written yet. The room reserved next keeps
    // the file's size, so the file still grows only as bytes arrive.
    if (unchanged && !sameFileStatus(st, *unchanged)) {
        ::close(in);
        ::close(out);
        error.clear();
        return false;
    }
    // A file system that cannot reserve room says so here; the writes then find out.
    if (expectedSize > st.st_size && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, expectedSize) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return fail("no room for the new version");
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    while (true) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("the downloaded file cannot be read");
        }
        if (n == 0) break;
        // pwrite may take fewer bytes than asked. Of a block of 65536, if 4096 are taken, the next
        // call starts 4096 further on in both the buffer and the file.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<size_t>(n - done), offset);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail("writing failed");
            }
            done += w;
            offset += w;
        }
        if (written) written(offset);
    }
    if (offset != expectedSize) {
        errno = EIO;
        return fail("the downloaded file changed while it was copied");
    }
    // Only a longer old file needs this cut: with 10 old bytes and 6 new ones, bytes 6 to 9 are
    // still the old ones here. It comes before the flush, as does the time, so that fsync covers
    // both.
    if (::ftruncate(out, expectedSize) != 0) return fail("cutting it to size failed");
    if (!setRecordTime(out, modified)) return fail("setting its time failed");
    if (::fsync(out) != 0) return fail("flushing it failed");
    // Taken after the last change made here, so the status can later be compared through
    // sameFileStatus.
    if (done && ::fstat(out, done) != 0) return fail("it cannot be read");
    ::close(in);
    if (::close(out) != 0) {
        error = std::string("closing it failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// A rename is an entry in the folder, which flushing the file alone need not make durable. The set
// names each folder once, and folders after the first failure are not synced.
bool syncPlacedFolders(const std::set<std::string>& folders, std::string& error) {
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + folder + " to sync it: " + std::strerror(errno);
            return false;
        }
        const int rc = ::fsync(fd);
        // Kept because close may change errno before the message is built.
        const int saved = errno;
        ::close(fd);
        if (rc != 0) {
            error = "cannot sync " + folder + ": " + std::strerror(saved);
            return false;
        }
    }
    return true;
}

}  // namespace Sync
}  // namespace Brisel
