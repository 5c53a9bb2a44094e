// What tells a file itself, not a look-alike: its device, its inode and, where the file system
// keeps one, its birth time, kept for each stored file as this client last saw it (table
// FILEIDENTITY, beside the file's OBJECT row). A file moved or renamed within its file system keeps
// all three; a copy, or a file written anew at another path with the same size and time, does not.
// A file system made anew (a RAM disk at each boot) hands out the same inode numbers again, on the
// same device number: only the birth time tells those apart, so a file system without birth times
// is trusted with its device and inode alone. With the birth time known, the device may differ (a
// disk plugged in again gets another device number, its files keep their inodes).
#pragma once

#include <cstdint>
#include <string>

namespace Brisel {
namespace Sync {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Nanoseconds since the epoch; 0 where the file system keeps no birth time.
    std::int64_t birth = 0;
};

// What lookAtFile finds at a path: a regular file's identity, size and modification time.
struct FileLook {
    FileIdentity identity;
    std::int64_t size = 0;
    // In the records' unit (100 ns since 1582-10-15, UTC).
    std::int64_t modified = 0;
};

// Reads the regular file at `path` without following a link there; false for anything else or
// when it cannot be read.
bool lookAtFile(const std::string& path, FileLook& look);

// Whether `now` is the file kept as `kept`.
bool sameFile(const FileIdentity& kept, const FileIdentity& now);

// An identity as kept for a stored file, with the size and time its record had then: it speaks for
// the record only while the record still has them (a file changed since is written anew by a
// download, or was sent as it is now).
struct KeptFileIdentity {
    FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};

}  // namespace Sync
}  // namespace Brisel
