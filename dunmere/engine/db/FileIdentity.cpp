/*
 * Reads a file's identity, size and time in one statx call and builds on that: lookAtStoredFile
 * adds the match with a record, takeFileIdentity turns the match into the identity to keep, and
 * sameFile later compares two identities without touching the disk.
 */
#include "dunmere/engine/db/FileIdentity.h"

#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "synccore/FileUtil.h"

namespace Brisel {
namespace Sync {

bool lookAtFile(const std::string& path, FileLook& look) {
    struct statx st {};
    if (path.empty() ||
        ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    if (!S_ISREG(st.stx_mode) || !(st.stx_mask & STATX_INO)) return false;
    // Major number 8 and minor number 1 give 8 * 2^32 + 1 = 34359738369.
    look.identity.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    look.identity.inode = st.stx_ino;
    look.identity.birth =
        (st.stx_mask & STATX_BTIME)
            ? static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec
            : 0;
    look.size = static_cast<std::int64_t>(st.stx_size);
    Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(st.stx_mtime.tv_sec));
    // Poco::Timestamp counts microseconds, so the last three digits of the nanoseconds are
    // dropped.
    modified += st.stx_mtime.tv_nsec / 1000;
    look.modified = modified.utcTime();
    return true;
}

bool sameFile(const FileIdentity& kept, const FileIdentity& now) {
    // No copy has it, and no file system made anew hands it out again.
    if (kept.birth != 0) return now.birth == kept.birth;
    return now.birth == 0 && kept.inode == now.inode && kept.device == now.device;
}

bool lookAtStoredFile(const std::string& path, std::int64_t size, std::int64_t modified, FileLook& look) {
    return lookAtFile(path, look) && look.size == size &&
           Brisel::Util::sameWholeSecond(modified, look.modified);
}

bool takeFileIdentity(const std::string& path, std::int64_t size, std::int64_t modified,
                      KeptFileIdentity& kept) {
    FileLook look;
    if (!lookAtStoredFile(path, size, modified, look)) return false;
    kept = KeptFileIdentity{look.identity, size, modified, std::string()};
    // The content is read only when there is no birth time. `kept` is already filled by then, so
    // after false the caller must not use it.
    return look.identity.birth != 0 || Brisel::Util::getFileCRC(path, kept.crc, 0, size);
}

}  // namespace Sync
}  // namespace Brisel
