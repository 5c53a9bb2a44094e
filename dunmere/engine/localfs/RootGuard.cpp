#include "dunmere/engine/localfs/RootGuard.h"

#include <Poco/UUIDGenerator.h>
#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "dunmere/engine/db/KwSyncDB.h"

namespace Brisel {
namespace Sync {

const char* const kFolderMarkerName = ".dunmere-folder-id";

namespace {

const char* const kRootKey = "FOLDERMARKER";
const char* const kMountKey = "MOUNTMARKER";
const char* const kConfirmKey = "FOLDERCONFIRM";
const char* const kRootDiskKey = "FOLDERDISK";
const char* const kMountDiskKey = "MOUNTDISK";
// A marker holds one line of 36 characters; anything much longer is no marker.
const std::size_t kMarkerReadLimit = 4096;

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

// The mount the path lies on: by the kernel's mount id where it tells it, else the deepest mount
// point above the path's real location (the last one mounted wins).
const MountEntry* mountOf(const std::string& path, const std::vector<MountEntry>& table) {
    struct statx st;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID)) {
        for (const MountEntry& entry : table)
            if (entry.id == st.stx_mnt_id) return &entry;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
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

}  // namespace

bool isFolderMarkerName(const std::string& name) {
    const std::size_t length = std::strlen(kFolderMarkerName);
    if (name.compare(0, length, kFolderMarkerName) != 0) return false;
    if (name.size() == length) return true;
    // The temporary file the marker is written through: the name, a dot and six letters or digits.
    return name.size() == length + 7 && name[length] == '.' &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(length) + 1, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool hasFolderMarkerPart(const std::string& relativePath) {
    const std::size_t length = std::strlen(kFolderMarkerName);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(relativePath.find('/', begin), relativePath.size());
        // The scan asks this of every path it reads: only a part that begins like the marker is
        // copied to be looked at whole.
        if (relativePath.compare(begin, length, kFolderMarkerName) == 0 &&
            isFolderMarkerName(relativePath.substr(begin, end - begin)))
            return true;
        if (end == relativePath.size()) return false;
        begin = end + 1;
    }
}

namespace {

// What the marker of a folder whose id is kept says: nothing when it is in place.
RootHold markerHold(const GuardFacts& f, RootHold whenMissing) {
    if (f.markerUnreadable) return RootHold::MARKER_UNREADABLE;
    if (!f.markerPresent) return whenMissing;
    return f.markerId == f.storedId ? RootHold::NONE : RootHold::MARKER_OTHER;
}

// Whether more of the folder's stored items are missing than the approval share lets through
// unasked. In 128 bits: a share that no count can overflow, whatever the setting says.
bool moreThanTheShareGone(const GuardFacts& f) {
    if (f.storedItems <= 0 || f.vanishedItems <= 0) return false;
    const auto share = static_cast<__int128>(f.approvalPct < 0 ? 0 : f.approvalPct);
    return static_cast<__int128>(f.vanishedItems) * 100 > share * f.storedItems;
}

bool allGone(const GuardFacts& f) { return f.storedItems > 0 && f.vanishedItems >= f.storedItems; }

// The folder's own identity file is in place.
bool ownMarker(const GuardFacts& f) { return f.idStored && f.markerPresent && f.markerId == f.storedId; }

}  // namespace

// What the folder's identity and disks say; decideGuard weighs its items on top.
static GuardDecision decideByIdentity(const GuardFacts& f) {
    GuardDecision d;
    if (f.confirmed) {
        // The user said the folder was truly replaced: from now on it is this folder.
        if (f.mountPoint && !f.mountedNow) {
            d.forget = true;
        } else {
            d.writeMarker = true;
            d.storeDisk = f.diskKnown;
        }
        return d;
    }
    const DiskMatch match = f.diskStored && f.diskKnown ? compareDisks(f.storedDisk, f.diskNow) : DiskMatch::SAME;
    const bool otherDisk = match == DiskMatch::OTHER;
    // A disk whose UUID cannot be read now is the one kept only where the folder's own identity
    // file says so; one whose UUID is read for the first time keeps it from now on.
    const bool unidentified = match == DiskMatch::UUID_UNREAD && !ownMarker(f);
    const bool keepUuid = match == DiskMatch::UUID_READ_NOW && ownMarker(f);
    // Only the name of the folder bound there changed (its source renamed where it lies): the same
    // file system, and the folder's own marker in it.
    const bool boundFolderRenamed = otherDisk && ownMarker(f) && sameFileSystem(f.storedDisk, f.diskNow);
    if (f.mountPoint && (f.idStored || f.diskStored)) {
        // A mount point remembered by its marker, by its file system, or by both.
        if (!f.mountedNow && f.idStored && f.foundElsewhere) {
            d.follow = true;
            return d;
        }
        if (f.storedItems == 0) {
            // Nothing stored below it, nothing to lose (a RAM disk made anew at each boot): never
            // held. Gone, it is forgotten; in place, it gets a new marker unless its own is there.
            if (!f.mountedNow) {
                d.forget = true;
                return d;
            }
            d.storeDisk = f.diskKnown && (!f.diskStored || otherDisk || keepUuid);
            d.writeMarker = !f.fileNow && !f.markerUnreadable && !ownMarker(f);
            return d;
        }
        if (!f.mountedNow || f.emptyNow) {
            d.hold = RootHold::MOUNT_GONE;
        } else if (otherDisk && !boundFolderRenamed) {
            d.hold = RootHold::OTHER_DISK;
        } else if (unidentified) {
            d.hold = RootHold::DISK_UNIDENTIFIED;
        } else if (f.idStored) {
            d.hold = markerHold(f, RootHold::MOUNT_GONE);
        }
        if (d.hold != RootHold::NONE) return d;
        d.storeDisk = (f.diskKnown && (!f.diskStored || boundFolderRenamed)) || keepUuid;
        if (!f.idStored && !f.markerUnreadable && !f.fileNow) {
            // Guarded by its mount alone so far (a disk that could not take a marker): a marker
            // is tried again, a disk that has become writable gets one.
            d.writeMarker = true;
            d.adoptFound = f.markerPresent && !f.markerTakenElsewhere;
        }
        return d;
    }
    if (!f.mountPoint && f.idStored) {
        if (otherDisk) {
            // The folder copied onto a disk now mounted in its place carries the folder's own
            // marker: the same folder, on its new disk, where its items are found there (an old
            // backup disk carries the marker too). Any other change of disk is held, whatever
            // marker the folder holds: an unmounted disk can leave an old copy behind, marker and
            // all.
            if (f.mountPointNow && !f.storedMountPoint && ownMarker(f))
                d.storeDisk = true;
            // A bind mount on the folder whose source was renamed where it lies.
            else if (f.mountPointNow && f.storedMountPoint && boundFolderRenamed)
                d.storeDisk = true;
            else
                d.hold = RootHold::OTHER_DISK;
            if (d.storeDisk && moreThanTheShareGone(f)) d = GuardDecision{RootHold::VANISHED};
            return d;
        }
        d.hold = unidentified ? RootHold::DISK_UNIDENTIFIED : markerHold(f, RootHold::MARKER_MISSING);
        if (d.hold == RootHold::NONE) d.storeDisk = (f.diskKnown && !f.diskStored) || keepUuid;
        return d;
    }
    // No identity yet: a folder that never synced, one that synced before markers existed, or one
    // whose disk could not take a marker.
    if (f.markerUnreadable) {
        d.hold = RootHold::MARKER_UNREADABLE;
        return d;
    }
    if (otherDisk || unidentified) {
        d.hold = otherDisk ? RootHold::OTHER_DISK : RootHold::DISK_UNIDENTIFIED;
        return d;
    }
    if (f.storedItems > 0) {
        if (allGone(f) || moreThanTheShareGone(f)) {
            d.hold = RootHold::VANISHED;
            return d;
        }
        if (f.markerPresent && f.markerTakenElsewhere) {
            d.hold = RootHold::MARKER_OTHER;
            return d;
        }
    }
    // A folder kept by its disk alone (one that could not take a marker) is guarded by it, as a
    // mount point is: a marker is tried again, and its disk is kept anew only when it was not yet.
    d.writeMarker = !f.fileNow;
    d.adoptFound = f.markerPresent && !f.markerTakenElsewhere;
    d.storeDisk = f.diskKnown && (!f.diskStored || f.storedDisk != f.diskNow);
    return d;
}

GuardDecision decideGuard(const GuardFacts& f) {
    GuardDecision d = decideByIdentity(f);
    // A mount point that moved with its folder is weighed at its new place.
    if (f.confirmed || d.hold != RootHold::NONE || d.follow) return d;
    // A folder with nothing of its stored items left is never taken as itself, whatever vouches
    // for it and whatever the share: its records would all go as deletions.
    if (allGone(f)) return GuardDecision{RootHold::ALL_GONE};
    if (f.idStored && f.storedIdShared) {
        // Another pair keeps the same id (a copied folder adopted it once): the identity file
        // tells neither from the other. Its items in place make it this folder, which gets an
        // id of its own.
        if (moreThanTheShareGone(f)) return GuardDecision{RootHold::VANISHED};
        if (!f.mountPoint || f.mountedNow) {
            d.writeMarker = true;
            d.adoptFound = false;
        }
    }
    return d;
}

MarkerRead readMarker(const std::string& folder) {
    MarkerRead read;
    const int fd = ::open((folder + "/" + kFolderMarkerName).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return read;
        read.state = MarkerRead::UNREADABLE;
        read.error = err == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(err));
        return read;
    }
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) != 0) {
        read.state = MarkerRead::UNREADABLE;
        read.error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        read.state = MarkerRead::UNREADABLE;
        read.error = "it is not a regular file";
    } else {
        char buffer[kMarkerReadLimit];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                read.state = MarkerRead::UNREADABLE;
                read.error = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.size() > kMarkerReadLimit) break;  // no marker: it is far too long
        }
    }
    ::close(fd);
    if (read.state == MarkerRead::UNREADABLE) return read;
    // The id and at most one line end, nothing else: a file that merely begins with an id (a
    // trailing tab, a second line, the id without its hyphens) could be another folder's marker
    // read wrong, or no marker at all.
    std::string line = text;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.resize(line.size() - 2);
    else if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!validId(line)) {
        read.state = MarkerRead::NO_ID;
        return read;
    }
    read.state = MarkerRead::VALID;
    read.id = line;
    return read;
}

bool readFolderMarker(const std::string& folder, std::string& id) {
    const MarkerRead read = readMarker(folder);
    id = read.id;
    return read.state == MarkerRead::VALID;
}

std::string markerWithoutIdMessage(const std::string& folder) {
    return "The identity file " + folder + "/" + kFolderMarkerName +
           " holds no identity (anything but one id and one line end): it counts as no identity file";
}

bool writeFolderMarker(const std::string& folder, const std::string& id, std::string& error) {
    std::string temp = folder + "/" + kFolderMarkerName + ".XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::string text = id + "\n";
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::rename(temp.c_str(), (folder + "/" + kFolderMarkerName).c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder's entries.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string newFolderId() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

bool validId(const std::string& id) {
    // Poco's UUID text: lower-case hex digits, grouped 8-4-4-4-12.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string storedRootId(KwSyncDB& db, const std::string& serverFolder) {
    const std::string id = db.getConfig(kRootKey, serverFolder, "");
    return validId(id) ? id : std::string();
}

void storeRootId(KwSyncDB& db, const std::string& serverFolder, const std::string& id) {
    db.setConfig(kRootKey, serverFolder, id);
}

namespace {

// The kept rows of `key` whose names lie strictly below the sync folder.
std::vector<std::pair<std::string, std::string>> rowsBelow(KwSyncDB& db, const char* key,
                                                           const std::string& serverFolder) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string prefix = serverFolder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    prefix += "/";
    for (const auto& [name, value] : db.getConfigRows(key))
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) out.emplace_back(name, value);
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> storedMountIds(KwSyncDB& db, const std::string& serverFolder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& row : rowsBelow(db, kMountKey, serverFolder))
        if (validId(row.second)) out.push_back(std::move(row));
    return out;
}

void storeMountId(KwSyncDB& db, const std::string& serverPath, const std::string& id) {
    db.setConfig(kMountKey, serverPath, id);
}

void forgetMountId(KwSyncDB& db, const std::string& serverPath) {
    db.deleteConfig(kMountKey, serverPath);
    db.deleteConfig(kMountDiskKey, serverPath);
}

bool idStoredElsewhere(KwSyncDB& db, const std::string& id, const std::string& serverPath) {
    if (id.empty()) return false;
    for (const char* key : {kRootKey, kMountKey})
        for (const auto& [name, value] : db.getConfigRows(key))
            if (value == id && name != serverPath) return true;
    return false;
}

bool replacementConfirmed(KwSyncDB& db, const std::string& serverPath) {
    return db.getConfig(kConfirmKey, serverPath, "") == "1";
}

void confirmReplacement(KwSyncDB& db, const std::string& serverPath) { db.setConfig(kConfirmKey, serverPath, "1"); }

void clearConfirmation(KwSyncDB& db, const std::string& serverPath) { db.deleteConfig(kConfirmKey, serverPath); }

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

bool sameFileSystem(const std::string& kept, const std::string& now) {
    const auto a = identityFields(kept), b = identityFields(now);
    // Not readable as fields: only the very same identity is the same file system.
    if (a.empty() || b.empty()) return compareDisks(kept, now) == DiskMatch::SAME;
    const DiskMatch match = compareFileSystems(a, b);
    return match == DiskMatch::SAME || match == DiskMatch::UUID_READ_NOW;
}

FolderDisk folderDiskOf(const std::string& folder, const std::vector<MountEntry>& table) {
    FolderDisk disk;
    const MountEntry* entry = mountOf(folder, table);
    if (!entry) return disk;
    disk.known = true;
    disk.mountPoint = isMountPoint(folder);
    disk.identity = diskIdentity(*entry);
    return disk;
}

FolderDisk folderDiskOf(const std::string& folder) { return folderDiskOf(folder, readMountTable()); }

StoredDisk storedRootDisk(KwSyncDB& db, const std::string& serverFolder) {
    StoredDisk disk;
    const std::string value = db.getConfig(kRootDiskKey, serverFolder, "");
    const std::size_t tab = value.find('\t');
    if (tab == std::string::npos || tab + 1 >= value.size()) return disk;
    disk.stored = true;
    disk.mountPoint = value.compare(0, tab, "mountpoint") == 0;
    disk.identity = value.substr(tab + 1);
    return disk;
}

void storeRootDisk(KwSyncDB& db, const std::string& serverFolder, const FolderDisk& disk) {
    if (!disk.known) return;
    db.setConfig(kRootDiskKey, serverFolder, std::string(disk.mountPoint ? "mountpoint" : "inside") + "\t" + disk.identity);
}

std::vector<std::pair<std::string, std::string>> storedMountDisks(KwSyncDB& db, const std::string& serverFolder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& row : rowsBelow(db, kMountDiskKey, serverFolder))
        if (!row.second.empty()) out.push_back(std::move(row));
    return out;
}

void storeMountDisk(KwSyncDB& db, const std::string& serverPath, const std::string& identity) {
    db.setConfig(kMountDiskKey, serverPath, identity);
}

std::map<std::string, StoredMount> storedMounts(KwSyncDB& db, const std::string& serverFolder) {
    std::map<std::string, StoredMount> mounts;
    for (auto& [server, id] : storedMountIds(db, serverFolder)) mounts[server].id = std::move(id);
    for (auto& [server, disk] : storedMountDisks(db, serverFolder)) mounts[server].disk = std::move(disk);
    return mounts;
}

void setMarkerFacts(GuardFacts& facts, const MarkerRead& marker) {
    facts.markerPresent = marker.state == MarkerRead::VALID;
    facts.markerId = marker.id;
    facts.markerUnreadable = marker.state == MarkerRead::UNREADABLE;
}

void setDiskFacts(GuardFacts& facts, const StoredDisk& kept, const FolderDisk& now) {
    facts.diskStored = kept.stored;
    facts.storedMountPoint = kept.mountPoint;
    facts.storedDisk = kept.identity;
    facts.diskKnown = now.known;
    facts.mountPointNow = now.mountPoint;
    facts.diskNow = now.identity;
}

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

bool isMountPoint(const std::string& folder) {
    struct statx own;
    // A file too: a file bound over a placeholder is the root of a mount of its own.
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_TYPE | STATX_MNT_ID, &own) != 0 ||
        !(S_ISDIR(own.stx_mode) || S_ISREG(own.stx_mode)))
        return false;
    // The kernel says so itself where it can: a bind mount of a folder of the same file system has
    // its parent's device, but it is the root of a mount of its own.
    if (own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (own.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx parent;
    if (::statx(AT_FDCWD, parentOf(folder).c_str(), 0, STATX_MNT_ID, &parent) != 0) return false;
    if ((own.stx_mask & STATX_MNT_ID) && (parent.stx_mask & STATX_MNT_ID)) return own.stx_mnt_id != parent.stx_mnt_id;
    return own.stx_dev_major != parent.stx_dev_major || own.stx_dev_minor != parent.stx_dev_minor;
}

bool firstMarkerRefusalOnMount(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::pair<std::string, std::uint64_t>> told;
    std::lock_guard<std::mutex> hold(lock);
    return told.emplace(folder, mountIdOf(folder)).second;
}

std::uint64_t mountIdOf(const std::string& path) {
    // The unique id (newer kernels) is never given to another mount; the plain one is reused
    // once its mount is gone.
#ifndef STATX_MNT_ID_UNIQUE
    constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000U;
#endif
    struct statx st;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &st) != 0) return 0;
    return (st.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) ? st.stx_mnt_id : 0;
}

bool isDirectoryPath(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string movedMountPoint(const std::string& root, const std::vector<std::string>& keptPoints,
                            const StoredMount& kept, const std::vector<MountEntry>& table) {
    if (kept.id.empty()) return std::string();
    for (const std::string& point : mountPointsBelow(root, table)) {
        if (std::find(keptPoints.begin(), keptPoints.end(), point) != keptPoints.end() || !isMountPoint(point))
            continue;
        const MarkerRead marker = readMarker(point);
        if (marker.state != MarkerRead::VALID || marker.id != kept.id) continue;
        const FolderDisk disk = folderDiskOf(point, table);
        if (!kept.disk.empty() && !(disk.known && sameDisk(kept.disk, disk.identity))) continue;
        return point;
    }
    return std::string();
}

std::int64_t storedItemsAt(KwSyncDB& db, const std::string& serverFolder, const std::string& relative) {
    std::vector<KwSyncRecordPtr> records;
    db.findRecordsByLocalPath(serverFolder, relative, records);
    std::int64_t count = 0;
    for (const KwSyncRecordPtr& record : records)
        if (record->getFlags() != "SKIP" &&
            !(record->getLocalFullPath() == relative && record->getType() == KwSyncRecord::TYPE_FOLDER))
            ++count;
    return count;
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

std::string rootHoldMessage(RootHold hold, const std::string& localRoot, const std::string& part,
                            const std::string& detail) {
    const std::string where = part.empty() || part == localRoot ? std::string() : " (at " + part + ")";
    std::string why;
    switch (hold) {
        case RootHold::VANISHED:
            why = "lost more than the approval share of its items at once";
            break;
        case RootHold::MARKER_OTHER:
            why = "holds another folder's identity file " + std::string(kFolderMarkerName) + where;
            break;
        case RootHold::MARKER_UNREADABLE:
            why = "has an identity file " + std::string(kFolderMarkerName) + " that cannot be read" +
                  (detail.empty() ? std::string() : " (" + detail + ")") + where;
            break;
        case RootHold::OTHER_DISK:
            why = "lies on another disk than the one it synced with" + where;
            break;
        case RootHold::MOUNT_GONE:
            why = "lost the disk that was mounted inside it" + where;
            break;
        case RootHold::CHANGED_DURING_SCAN:
            why = "was replaced while it was checked";
            break;
        case RootHold::DISK_UNIDENTIFIED:
            why = "lies on a disk whose UUID cannot be read just now" + where +
                  ", and no identity file of it tells that disk from another one in the same slot";
            break;
        case RootHold::ALL_GONE:
            why = "lost every one of its items at once" + where;
            break;
        default:
            why = "lacks its identity file " + std::string(kFolderMarkerName) + where;
            break;
    }
    return "Sync folder " + localRoot + " is held: it " + why +
           " (a disk unmounted or replaced). Nothing of it is deleted or uploaded, and nothing is downloaded "
           "into it, until the disk is back. If the folder was truly replaced, confirm it in the desktop "
           "program, or stop the service and run: kwsyncservice-account --confirm-replaced-folder " +
           (part.empty() ? localRoot : part);
}

}  // namespace Sync
}  // namespace Brisel
