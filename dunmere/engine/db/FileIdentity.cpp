#include "dunmere/engine/db/FileIdentity.h"

#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Brisel {
namespace Sync {

bool lookAtFile(const std::string& path, FileLook& look) {
    struct statx st {};
    if (path.empty() ||
        ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    if (!S_ISREG(st.stx_mode) || !(st.stx_mask & STATX_INO)) return false;
    look.identity.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    look.identity.inode = st.stx_ino;
    look.identity.birth =
        (st.stx_mask & STATX_BTIME)
            ? static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec
            : 0;
    look.size = static_cast<std::int64_t>(st.stx_size);
    Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(st.stx_mtime.tv_sec));
    modified += st.stx_mtime.tv_nsec / 1000;
    look.modified = modified.utcTime();
    return true;
}

bool sameFile(const FileIdentity& kept, const FileIdentity& now) {
    if (kept.inode != now.inode || kept.birth != now.birth) return false;
    return kept.birth != 0 || kept.device == now.device;
}

}  // namespace Sync
}  // namespace Brisel
