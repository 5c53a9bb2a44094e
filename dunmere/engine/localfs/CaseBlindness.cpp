#include "dunmere/engine/localfs/CaseBlindness.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <type_traits>
#include <vector>

#include "dunmere/engine/localfs/MountTable.h"
#include "dunmere/engine/localfs/StickUpcase.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kFuseMagic = 0x65735546;
#ifndef FS_CASEFOLD_FL
constexpr int kCasefoldFlag = 0x40000000;
#else
constexpr int kCasefoldFlag = FS_CASEFOLD_FL;
#endif

bool caseBlindType(const std::string& type) { return type == "exfat" || type == "vfat" || type == "msdos"; }

// The file system type the device holds, as its superblock says; empty when it cannot be read.
std::string deviceType(const std::string& device) {
    std::unique_ptr<std::remove_pointer<blkid_probe>::type, void (*)(blkid_probe)> probe(
        ::blkid_new_probe_from_filename(device.c_str()), ::blkid_free_probe);
    if (!probe) return std::string();
    ::blkid_probe_enable_superblocks(probe.get(), 1);
    ::blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE);
    const char* value = nullptr;
    std::size_t length = 0;
    if (::blkid_do_safeprobe(probe.get()) != 0 ||
        ::blkid_probe_lookup_value(probe.get(), "TYPE", &value, &length) != 0 || !value)
        return std::string();
    return std::string(value, ::strnlen(value, length));
}

// A FUSE file system of a kind that folds letters as exFAT and vfat do (its type "fuse.<kind>" or
// "fuseblk.<kind>", or a "fuseblk" on a device that holds such a file system).
bool fuseDiskFoldsLetters(int fd) {
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID)) return false;
    for (const MountEntry& entry : readMountTable()) {
        if (entry.id != st.stx_mnt_id) continue;
        const auto dot = entry.type.find('.');
        if (dot != std::string::npos) return caseBlindType(entry.type.substr(dot + 1));
        return entry.type == "fuseblk" && entry.source.compare(0, 5, "/dev/") == 0 &&
               caseBlindType(deviceType(entry.source));
    }
    return false;
}

// The name as a disk that folds letters knows it. Such a disk keeps a name as it was written and
// raises what it holds code unit by code unit through its table (stickUpper), so a composed and a
// decomposed spelling are two names to it, and "j" with a combining caron is one with "J" with a
// caron. This client knows a name and its decomposed spelling as one, and a name made here may be
// held in either: the name is raised in its decomposed form, which makes "ǰ" one with "J" and a
// caron, and "é" one with "É" whichever spelling each has. A name that is not UTF-8 has its ASCII
// letters raised alone.
std::string stickLetters(const std::string& name) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    const auto length = static_cast<utf8proc_ssize_t>(name.size());
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE);
    utf8proc_int32_t onStack[256];
    std::vector<utf8proc_int32_t> onHeap;
    utf8proc_int32_t* codes = onStack;
    utf8proc_ssize_t count = ::utf8proc_decompose(bytes, length, codes, 256, options);
    if (count > 256) {
        onHeap.resize(static_cast<std::size_t>(count));
        codes = onHeap.data();
        count = ::utf8proc_decompose(bytes, length, codes, count, options);
    }
    std::string out;
    if (count < 0) {
        out = name;
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }
    out.reserve(name.size() + 8);
    for (utf8proc_ssize_t i = 0; i < count; ++i) {
        utf8proc_int32_t code = codes[i];
        // Beyond 16 bits a letter is two code units the table leaves as they are.
        if (code <= 0xFFFF) code = stickUpper(static_cast<std::uint16_t>(code));
        utf8proc_uint8_t encoded[4];
        out.append(reinterpret_cast<const char*>(encoded),
                   static_cast<std::size_t>(::utf8proc_encode_char(code, encoded)));
    }
    return out;
}

// An entry of the folder whose name holds a letter, looked up with every letter in the other
// case: found, as the entry itself or as a name the folder does not list (FUSE gives each name
// looked up an inode of its own), the folder ignores case; not found, it does not. Unknown (-1)
// when the folder holds no such entry.
int lookupInOtherCase(int fd) {
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return -1;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return -1;
    }
    std::set<std::string> names;
    while (dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        std::string other = name;
        for (char& c : other) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (std::islower(u))
                c = static_cast<char>(std::toupper(u));
            else if (std::isupper(u))
                c = static_cast<char>(std::tolower(u));
        }
        if (other == name) continue;
        struct stat self, found;
        if (::fstatat(fd, name.c_str(), &self, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (::fstatat(fd, other.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) continue;
            return 0;
        }
        if (found.st_dev == self.st_dev && found.st_ino == self.st_ino) return 1;
        return names.count(other) ? 0 : 1;
    }
    return -1;
}

bool isAbove(const std::string& folder, const std::string& path) {
    return folder.empty() || path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

}  // namespace

std::string foldName(NameFolding folding, const std::string& name) {
    switch (folding) {
        case NameFolding::None:
            return Brisel::Util::nfcOrSelf(name);
        case NameFolding::Letters:
            // Most names are ASCII: every scan folds each name of a folder.
            if (std::all_of(name.begin(), name.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                std::string upper = name;
                for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return upper;
            }
            return stickLetters(name);
        case NameFolding::Full:
            break;
    }
    return Brisel::Util::caseFold(Brisel::Util::nfcOrSelf(name));
}

NameFolding folderNameFolding(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return NameFolding::None;
    NameFolding folding = NameFolding::None;
    struct statfs fs;
    const bool typed = ::fstatfs(fd, &fs) == 0;
    int flags = 0;
    if (typed && (fs.f_type == kMsdosMagic || fs.f_type == kExfatMagic)) {
        folding = NameFolding::Letters;
    } else if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCasefoldFlag)) {
        folding = NameFolding::Full;
    } else {
        const int looked = lookupInOtherCase(fd);
        if (looked != 0) {
            const bool letters = typed && fs.f_type == kFuseMagic && fuseDiskFoldsLetters(fd);
            if (letters)
                folding = NameFolding::Letters;
            else if (looked == 1)
                folding = NameFolding::Full;
        }
    }
    ::close(fd);
    return folding;
}

bool folderIgnoresCase(const std::string& folder) { return folderNameFolding(folder) != NameFolding::None; }

CaseRule::CaseRule(NameFolding root, std::vector<std::pair<std::string, NameFolding>> mountsBelow)
    : root_(root), mounts_(std::move(mountsBelow)) {
    // Shallower mounts first: a mount point's own path is named as the disks above it name it.
    std::stable_sort(mounts_.begin(), mounts_.end(), [](const auto& a, const auto& b) {
        return std::count(a.first.begin(), a.first.end(), '/') <
               std::count(b.first.begin(), b.first.end(), '/');
    });
    for (std::size_t i = 0; i < mounts_.size(); ++i) mountKeys_.push_back(keyWith(mounts_[i].first, i));
}

CaseRule CaseRule::of(const std::string& root) {
    std::vector<std::pair<std::string, NameFolding>> mounts;
    for (const std::string& point : mountPointsBelow(root))
        if (point.size() > root.size() + 1 && point.compare(0, root.size(), root) == 0 &&
            point[root.size()] == '/')
            mounts.emplace_back(point.substr(root.size() + 1),
                                isDirectoryPath(point) ? folderNameFolding(point) : NameFolding::None);
    return CaseRule(folderNameFolding(root), std::move(mounts));
}

bool CaseRule::anywhere() const {
    if (root_ != NameFolding::None) return true;
    for (const auto& mount : mounts_)
        if (mount.second != NameFolding::None) return true;
    return false;
}

NameFolding CaseRule::foldingInKey(const std::string& folderKey, std::size_t mountsUsed) const {
    // The deepest mount point holding the folder decides.
    NameFolding folding = root_;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < mountsUsed; ++i)
        if (isAbove(mountKeys_[i], folderKey) && mountKeys_[i].size() + 1 > depth) {
            folding = mounts_[i].second;
            depth = mountKeys_[i].size() + 1;
        }
    return folding;
}

std::string CaseRule::keyWith(const std::string& relativePath, std::size_t mountsUsed) const {
    std::string out;
    out.reserve(relativePath.size());
    std::size_t begin = 0;
    while (begin <= relativePath.size()) {
        std::size_t end = relativePath.find('/', begin);
        if (end == std::string::npos) end = relativePath.size();
        const NameFolding folding = foldingInKey(out, mountsUsed);
        if (begin > 0) out += '/';
        out += foldName(folding, relativePath.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

NameFolding CaseRule::foldingIn(const std::string& relativeFolder) const {
    if (!anywhere()) return NameFolding::None;
    return foldingInKey(keyWith(relativeFolder, mounts_.size()), mounts_.size());
}

std::string CaseRule::key(const std::string& relativePath) const {
    if (!anywhere()) return Brisel::Util::nfcOrSelf(relativePath);
    return keyWith(relativePath, mounts_.size());
}

}  // namespace Sync
}  // namespace Brisel
