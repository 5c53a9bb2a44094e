// What tells a file itself, not a look-alike: its device, its inode and, where the file system
// keeps one, its birth time, kept for each stored file as this client last saw it (table
// FILEIDENTITY, beside the file's OBJECT row). A file moved or renamed within its file system keeps
// all three; a copy, or a file written anew at another path with the same size and time, does not.
// A file system made anew (a RAM disk at each boot) hands out the same inode numbers again, on the
// same device number: only the birth time tells those apart. With the birth time known, the device
// and the inode may differ: a disk plugged in again gets another device number, and exFAT and vfat
// number their files anew at each mount, while the birth time stays with the file. A file system
// without birth times numbers its files anew at each mount too (exFAT through FUSE): there the
// device and inode tell the file only within one mount, and its content (a checksum kept with the
// identity) tells it across mounts.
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

// lookAtFile, true only for a file of the record's `size` and (to the second) `modified`.
bool lookAtStoredFile(const std::string& path, std::int64_t size, std::int64_t modified, FileLook& look);

// Whether `now` is the file kept as `kept`, by what the file system tells of it. False where it
// cannot tell: a file system without birth times after a mount (see KeptFileIdentity::crc).
bool sameFile(const FileIdentity& kept, const FileIdentity& now);

// An identity as kept for a stored file, with the size and time its record had then: it speaks for
// the record only while the record still has them (a file changed since is written anew by a
// download, or was sent as it is now).
struct KeptFileIdentity {
    FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    // Where the file system keeps no birth time, the checksum of the file's content (getFileCRC
    // over its size): the one mark of the file that outlives its disk's mount. Empty otherwise.
    std::string crc;
    // False for the row kept for a record whose file could not be looked at as it was recorded
    // (not on the disk as recorded, or never listed): nothing tells that file.
    bool tells() const { return identity.inode != 0; }
};

// The identity to keep for a stored file of `size` and `modified` that lies at `path`: false when
// the file there is not the record's (another size or second) or, on a file system without birth
// times, its content cannot be read.
bool takeFileIdentity(const std::string& path, std::int64_t size, std::int64_t modified,
                      KeptFileIdentity& kept);

}  // namespace Sync
}  // namespace Brisel
