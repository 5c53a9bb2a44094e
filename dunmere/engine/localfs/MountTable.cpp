#include "dunmere/engine/localfs/MountTable.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace Brisel {
namespace Sync {

namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A mount table field: blank, tab, newline and backslash come as three octal digits after a
// backslash.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string> splitOnBlanks(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) return fields;
        start = blank + 1;
    }
}

bool parseNumber(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoull(text);
    return true;
}

// The UUID of the block device behind a mount, where it has one: udev's names first (any user may
// read them), else the device's own superblock (where the device may be read).
std::string uuidOfDevice(const MountEntry& entry) {
    struct stat st;
    dev_t device = 0;
    std::string path;
    if (!entry.source.empty() && entry.source[0] == '/' && ::stat(entry.source.c_str(), &st) == 0 &&
        S_ISBLK(st.st_mode)) {
        device = st.st_rdev;
        path = entry.source;
    } else if (entry.major != 0) {
        const std::string block =
            "/dev/block/" + std::to_string(entry.major) + ":" + std::to_string(entry.minor);
        if (::stat(block.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::string();
        device = st.st_rdev;
        path = block;
    } else {
        return std::string();
    }
    if (DIR* names = ::opendir("/dev/disk/by-uuid")) {
        std::string found;
        while (dirent* name = ::readdir(names)) {
            const std::string uuid = name->d_name;
            if (uuid == "." || uuid == "..") continue;
            if (::stat(("/dev/disk/by-uuid/" + uuid).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                st.st_rdev == device) {
                found = uuid;
                break;
            }
        }
        ::closedir(names);
        if (!found.empty()) return found;
    }
    std::unique_ptr<std::remove_pointer<blkid_probe>::type, void (*)(blkid_probe)> probe(
        ::blkid_new_probe_from_filename(path.c_str()), ::blkid_free_probe);
    if (!probe) return std::string();
    ::blkid_probe_enable_superblocks(probe.get(), 1);
    ::blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
    const char* value = nullptr;
    std::size_t length = 0;
    if (::blkid_do_safeprobe(probe.get()) != 0 ||
        ::blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) != 0 || !value)
        return std::string();
    return std::string(value, ::strnlen(value, length));
}

// The mount the path lies on (relative to `dirfd`; with an empty path, the file open at `dirfd`):
// by the kernel's mount id where it tells it, else the deepest mount point above the path's real
// location (the last one mounted wins).
const MountEntry* mountOf(int dirfd, const std::string& path, const std::vector<MountEntry>& table) {
    struct statx st;
    const int flags = path.empty() ? AT_EMPTY_PATH : 0;
    if (::statx(dirfd, path.c_str(), flags, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID)) {
        for (const MountEntry& entry : table)
            if (entry.id == st.stx_mnt_id) return &entry;
        // An open folder whose mount has left the table (taken away lazily) lies on no mount known.
        if (path.empty()) return nullptr;
    }
    const std::string where = path.empty() ? "/proc/self/fd/" + std::to_string(dirfd) : path;
    char* resolved = ::realpath(where.c_str(), nullptr);
    if (!resolved) return nullptr;
    const std::string real = resolved;
    std::free(resolved);
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : table) {
        const std::string& point = entry.point;
        const bool above = point == "/" || real == point ||
                           (real.size() > point.size() && real.compare(0, point.size(), point) == 0 &&
                            real[point.size()] == '/');
        if (above && (!best || point.size() >= best->point.size())) best = &entry;
    }
    return best;
}

// Whether the folder (as mountOf names it) is the root of a mount: a disk, or a bind mount of a
// folder of the same file system (which has its parent's device), or a file bound over another.
bool isMountRoot(int dirfd, const std::string& path) {
    struct statx own;
    const int flags = path.empty() ? AT_EMPTY_PATH : 0;
    // A file too: a file bound over a placeholder is the root of a mount of its own.
    if (::statx(dirfd, path.c_str(), flags, STATX_TYPE | STATX_MNT_ID, &own) != 0 ||
        !(S_ISDIR(own.stx_mode) || S_ISREG(own.stx_mode)))
        return false;
    // The kernel says so itself where it can: a bind mount of a folder of the same file system has
    // its parent's device, but it is the root of a mount of its own.
    if (own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (own.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx parent;
    // An open folder's parent is its "..", which leads out of its mount as a path's parent does.
    const int parentFailed = path.empty() ? ::statx(dirfd, "..", 0, STATX_MNT_ID, &parent)
                                          : ::statx(AT_FDCWD, parentOf(path).c_str(), 0, STATX_MNT_ID, &parent);
    if (parentFailed != 0) return false;
    if ((own.stx_mask & STATX_MNT_ID) && (parent.stx_mask & STATX_MNT_ID)) return own.stx_mnt_id != parent.stx_mnt_id;
    return own.stx_dev_major != parent.stx_dev_major || own.stx_dev_minor != parent.stx_dev_minor;
}

#ifndef STATX_MNT_ID_UNIQUE
constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000U;
#endif

FolderPlace placeOf(int dirfd, const std::string& path) {
    FolderPlace place;
    struct statx st;
    // The unique mount id (newer kernels) is never given to another mount; the plain one is reused
    // once its mount is gone.
    if (::statx(dirfd, path.c_str(), path.empty() ? AT_EMPTY_PATH : 0,
                STATX_TYPE | STATX_INO | STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &st) != 0)
        return place;
    place.known = true;
    place.directory = S_ISDIR(st.stx_mode);
    place.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    place.inode = st.stx_ino;
    place.mountId = (st.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) ? st.stx_mnt_id : 0;
    return place;
}

}  // namespace

std::vector<MountEntry> parseMountTable(const std::string& text) {
    std::vector<MountEntry> table;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::vector<std::string> fields = splitOnBlanks(text.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root point options [optional fields...] - type source options
        if (fields.size() < 10) continue;
        MountEntry entry;
        if (!parseNumber(fields[0], entry.id) || !parseNumber(fields[1], entry.parent)) continue;
        const std::size_t colon = fields[2].find(':');
        std::uint64_t major = 0, minor = 0;
        if (colon == std::string::npos || !parseNumber(fields[2].substr(0, colon), major) ||
            !parseNumber(fields[2].substr(colon + 1), minor) || major > UINT_MAX || minor > UINT_MAX)
            continue;
        entry.major = static_cast<unsigned>(major);
        entry.minor = static_cast<unsigned>(minor);
        entry.root = unescapeMountField(fields[3]);
        entry.point = unescapeMountField(fields[4]);
        if (entry.point.empty() || entry.point[0] != '/') continue;
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) continue;
        entry.type = unescapeMountField(fields[dash + 1]);
        entry.source = unescapeMountField(fields[dash + 2]);
        table.push_back(std::move(entry));
    }
    return table;
}

std::vector<MountEntry> readMountTable() {
    std::ifstream file("/proc/self/mountinfo", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return parseMountTable(text.str());
}

namespace {

// An identity as it is kept: a first field naming the form, then each field as its name, a blank
// and its value, apart at tabs. A value's tabs, line ends and backslashes come as three octal
// digits after a backslash, so that a folder named with a tab can neither break the identity nor
// pass for one of its fields.
const char* const kIdentityForm = "form 2";

std::string escapeIdentityValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
            const auto byte = static_cast<unsigned char>(c);
            out += '\\';
            out += static_cast<char>('0' + (byte >> 6));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    return out;
}

// The fields of an identity ("uuid" where it was read, "type", "source", "root"); empty when it is
// of no form known. The form the previous version kept (the same fields without the form's name,
// their values as they are) is read where it is unambiguous: the fields in their order, each
// once; a value with a tab in it makes it unreadable.
std::map<std::string, std::string> identityFields(const std::string& identity) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = identity.find('\t', start);
        pieces.push_back(identity.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    const bool escaped = pieces.front() == kIdentityForm;
    if (escaped) pieces.erase(pieces.begin());
    std::vector<std::string> names{"type", "source", "root"};
    if (pieces.size() == 4) names.insert(names.begin(), "uuid");
    if (pieces.size() != names.size()) return {};
    std::map<std::string, std::string> fields;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& piece = pieces[i];
        if (piece.size() <= names[i].size() || piece.compare(0, names[i].size(), names[i]) != 0 ||
            piece[names[i].size()] != ' ')
            return {};
        const std::string value = piece.substr(names[i].size() + 1);
        fields[names[i]] = escaped ? unescapeMountField(value) : value;
    }
    return fields;
}

// The identity in the form the previous version kept it.
std::string previousFormOf(const std::map<std::string, std::string>& fields) {
    const auto uuid = fields.find("uuid");
    return (uuid == fields.end() ? std::string() : "uuid " + uuid->second + "\t") + "type " + fields.at("type") +
           "\tsource " + fields.at("source") + "\troot " + fields.at("root");
}

// The file systems two identities name, whatever folder of them is mounted. A disk plugged in
// elsewhere gets another device name: where both sides know the UUID, it decides; where only the
// kept one does, type and source alike say no more than that it may be the same.
DiskMatch compareFileSystems(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    if (a.count("uuid") && b.count("uuid")) return a.at("uuid") == b.at("uuid") ? DiskMatch::SAME : DiskMatch::OTHER;
    const bool alike = a.at("type") == b.at("type") && a.at("source") == b.at("source");
    if (a.count("uuid")) return alike ? DiskMatch::UUID_UNREAD : DiskMatch::OTHER;
    if (b.count("uuid")) return alike ? DiskMatch::UUID_READ_NOW : DiskMatch::OTHER;
    return alike ? DiskMatch::SAME : DiskMatch::OTHER;
}

}  // namespace

std::string diskIdentity(const MountEntry& entry) {
    const std::string uuid = uuidOfDevice(entry);
    return std::string(kIdentityForm) + (uuid.empty() ? std::string() : "\tuuid " + escapeIdentityValue(uuid)) +
           "\ttype " + escapeIdentityValue(entry.type) + "\tsource " + escapeIdentityValue(entry.source) +
           "\troot " + escapeIdentityValue(entry.root);
}

DiskMatch compareDisks(const std::string& kept, const std::string& now) {
    const auto a = identityFields(kept), b = identityFields(now);
    if (a.empty() || b.empty()) {
        // Kept in the previous form but not readable in it (a tab in a value): compared as that
        // version compared it, byte for byte.
        const bool same = kept == now || (a.empty() && !b.empty() && kept == previousFormOf(b));
        return same ? DiskMatch::SAME : DiskMatch::OTHER;
    }
    if (a.at("root") != b.at("root")) return DiskMatch::OTHER;
    return compareFileSystems(a, b);
}

bool sameDisk(const std::string& kept, const std::string& now) {
    const DiskMatch match = compareDisks(kept, now);
    return match == DiskMatch::SAME || match == DiskMatch::UUID_READ_NOW;
}

std::string uuidOfIdentity(const std::string& identity) {
    const auto fields = identityFields(identity);
    const auto uuid = fields.find("uuid");
    return uuid == fields.end() ? std::string() : uuid->second;
}

bool sameFileSystem(const std::string& kept, const std::string& now) {
    const auto a = identityFields(kept), b = identityFields(now);
    // Not readable as fields: only the very same identity is the same file system.
    if (a.empty() || b.empty()) return compareDisks(kept, now) == DiskMatch::SAME;
    const DiskMatch match = compareFileSystems(a, b);
    return match == DiskMatch::SAME || match == DiskMatch::UUID_READ_NOW;
}

FolderDisk folderDiskOf(const std::string& folder, const std::vector<MountEntry>& table) {
    FolderDisk disk;
    const MountEntry* entry = mountOf(AT_FDCWD, folder, table);
    if (!entry) return disk;
    disk.known = true;
    disk.mountPoint = isMountRoot(AT_FDCWD, folder);
    disk.identity = diskIdentity(*entry);
    return disk;
}

FolderDisk folderDiskAt(int fd, const std::vector<MountEntry>& table) {
    FolderDisk disk;
    const MountEntry* entry = fd >= 0 ? mountOf(fd, std::string(), table) : nullptr;
    if (!entry) return disk;
    disk.known = true;
    disk.mountPoint = isMountRoot(fd, std::string());
    disk.identity = diskIdentity(*entry);
    return disk;
}

FolderPlace folderPlaceOf(const std::string& path) { return path.empty() ? FolderPlace() : placeOf(AT_FDCWD, path); }

FolderPlace folderPlaceAt(int fd) { return fd >= 0 ? placeOf(fd, std::string()) : FolderPlace(); }

FolderDisk folderDiskOf(const std::string& folder) { return folderDiskOf(folder, readMountTable()); }

std::vector<std::string> mountPointsBelow(const std::string& root) { return mountPointsBelow(root, readMountTable()); }

std::vector<std::string> mountPointsBelow(const std::string& root, const std::vector<MountEntry>& table) {
    std::vector<std::string> out;
    std::string own = root;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    // The table names mount points by their real paths.
    char* resolved = ::realpath(own.c_str(), nullptr);
    if (!resolved) return out;
    std::string prefix = resolved;
    std::free(resolved);
    if (prefix != "/") prefix += "/";
    for (const MountEntry& entry : table) {
        const std::string& point = entry.point;
        if (point.size() <= prefix.size() || point.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string local = own + "/" + point.substr(prefix.size());
        if (std::find(out.begin(), out.end(), local) == out.end()) out.push_back(local);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool isMountPoint(const std::string& folder) { return !folder.empty() && isMountRoot(AT_FDCWD, folder); }

bool isMountPointAt(int fd) { return fd >= 0 && isMountRoot(fd, std::string()); }

std::uint64_t mountIdOf(const std::string& path) { return folderPlaceOf(path).mountId; }

bool isDirectoryPath(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isEmptyFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool empty = true;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "lost+found") continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    return empty;
}

}  // namespace Sync
}  // namespace Brisel
