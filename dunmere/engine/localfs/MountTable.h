// The mount table and what tells a disk from another: the guard's view of the file systems a
// sync folder and the mount points inside it lie on (RootGuard.h tells why).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

// One line of the process's mount table (/proc/self/mountinfo).
struct MountEntry {
    std::uint64_t id = 0;
    std::uint64_t parent = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;  // the folder of the file system mounted here ("/" unless a bind mount)
    std::string point;
    std::string type;
    std::string source;
};
// Fields are separated by single blanks; blank, tab, newline and backslash come as octal
// escapes, every other byte (a carriage return too) as it is. Lines that do not parse are left out.
std::vector<MountEntry> parseMountTable(const std::string& text);
std::vector<MountEntry> readMountTable();

// The file system a folder lies on, as the guard keeps it.
struct FolderDisk {
    bool known = false;
    bool mountPoint = false;  // the folder is the root of its mount
    std::string identity;
};
FolderDisk folderDiskOf(const std::string& folder, const std::vector<MountEntry>& table);
FolderDisk folderDiskOf(const std::string& folder);
// The file system of the folder open at `fd` (opened with O_PATH or for reading), whatever lies at
// its path by now.
FolderDisk folderDiskAt(int fd, const std::vector<MountEntry>& table);

// Where a folder lay at one look: its device, inode and mount (the id mountIdOf gives). A disk
// mounted on the path, or taken from it, changes the mount; another folder put there, the inode.
struct FolderPlace {
    bool known = false;
    bool directory = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t mountId = 0;
    bool operator==(const FolderPlace& o) const {
        return known == o.known && directory == o.directory && device == o.device && inode == o.inode &&
               mountId == o.mountId;
    }
    bool operator!=(const FolderPlace& o) const { return !(*this == o); }
};
// The place of `path` (a final link followed), or with an empty path, of the file open at `fd`.
FolderPlace folderPlaceOf(const std::string& path);
FolderPlace folderPlaceAt(int fd);
// What tells the entry's file system across reboots and re-plugs (see RootGuard.h).
std::string diskIdentity(const MountEntry& entry);
// How the identity a folder's disk was kept with compares with the one read now: by the folder
// mounted always, and by the UUID where both know it. Where neither knows it (a tmpfs has none),
// type and source decide. A disk kept with its UUID whose UUID cannot be read now is not known by
// type and source alone (UUID_UNREAD); one kept without it, now read, is the same where type and
// source match (UUID_READ_NOW), and its UUID is to be kept from then on.
enum class DiskMatch { SAME, OTHER, UUID_UNREAD, UUID_READ_NOW };
DiskMatch compareDisks(const std::string& kept, const std::string& now);
// SAME or UUID_READ_NOW.
bool sameDisk(const std::string& kept, const std::string& now);
// The same, whatever folder of the file system is mounted (a bind mount's source renamed).
bool sameFileSystem(const std::string& kept, const std::string& now);
// The UUID an identity names; empty when it names none.
std::string uuidOfIdentity(const std::string& identity);

// The mount points strictly below `root` (from the process's mount table), deepest last.
std::vector<std::string> mountPointsBelow(const std::string& root);
std::vector<std::string> mountPointsBelow(const std::string& root, const std::vector<MountEntry>& table);
// Whether the folder is the root of a mount: a disk, or a bind mount of a folder of the same file
// system (which has its parent's device), or a file bound over another.
bool isMountPoint(const std::string& folder);
// The same of the folder or file open at `fd`.
bool isMountPointAt(int fd);
bool isDirectoryPath(const std::string& path);
// The id of the mount the path lies on; 0 when unknown. Where the kernel has no unique mount ids a
// disk mounted again may get the id it had.
std::uint64_t mountIdOf(const std::string& path);
bool isEmptyFolder(const std::string& folder);

}  // namespace Sync
}  // namespace Brisel
