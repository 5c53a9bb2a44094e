#include "dunmere/engine/localfs/RootGuard.h"

#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dunmere/engine/db/KwSyncDB.h"

namespace Brisel {
namespace Sync {

const char* const kFolderMarkerName = ".dunmere-folder-id";

namespace {

const char* const kRootKey = "FOLDERMARKER";
const char* const kMountKey = "MOUNTMARKER";
const char* const kConfirmKey = "FOLDERCONFIRM";

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool validId(const std::string& id) {
    Poco::UUID uuid;
    return !id.empty() && uuid.tryParse(id);
}

// A mount table field: space, tab, newline and backslash come as octal escapes.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                                                   [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace

bool isFolderMarkerName(const std::string& name) {
    return name.compare(0, std::strlen(kFolderMarkerName), kFolderMarkerName) == 0;
}

GuardDecision decideGuard(const GuardFacts& f) {
    GuardDecision d;
    if (f.confirmed) {
        // The user said the folder was truly replaced: from now on it is this folder.
        if (f.mountPoint && !f.mountedNow) {
            d.forget = true;
        } else {
            d.writeMarker = true;
        }
        return d;
    }
    if (f.idStored) {
        if (f.mountPoint && (!f.mountedNow || f.emptyNow)) {
            d.hold = RootHold::MOUNT_GONE;
        } else if (!f.markerPresent) {
            d.hold = f.mountPoint ? RootHold::MOUNT_GONE : RootHold::MARKER_MISSING;
        } else if (f.markerId != f.storedId) {
            d.hold = RootHold::MARKER_OTHER;
        }
        // The marker in place: the same folder, whose changes go by the ordinary rules.
        return d;
    }
    // No identity yet: a folder that never synced, or one that synced before markers existed.
    if (f.storedItems > 0 && f.vanishedItems > 0) {
        // In 128 bits: a share that no count can overflow, whatever the setting says.
        const auto share = static_cast<__int128>(f.approvalPct < 0 ? 0 : f.approvalPct);
        if (static_cast<__int128>(f.vanishedItems) * 100 > share * f.storedItems) {
            d.hold = RootHold::VANISHED;
            return d;
        }
    }
    d.writeMarker = true;
    d.adoptFound = f.markerPresent;
    return d;
}

bool readFolderMarker(const std::string& folder, std::string& id) {
    id.clear();
    std::ifstream in(folder + "/" + kFolderMarkerName);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line)) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!validId(line)) return false;
    id = line;
    return true;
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

std::string storedRootId(KwSyncDB& db, const std::string& serverFolder) {
    const std::string id = db.getConfig(kRootKey, serverFolder, "");
    return validId(id) ? id : std::string();
}

void storeRootId(KwSyncDB& db, const std::string& serverFolder, const std::string& id) {
    db.setConfig(kRootKey, serverFolder, id);
}

std::vector<std::pair<std::string, std::string>> storedMountIds(KwSyncDB& db, const std::string& serverFolder) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string prefix = serverFolder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    prefix += "/";
    for (const auto& [name, id] : db.getConfigRows(kMountKey))
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && validId(id))
            out.emplace_back(name, id);
    return out;
}

void storeMountId(KwSyncDB& db, const std::string& serverPath, const std::string& id) {
    db.setConfig(kMountKey, serverPath, id);
}

void forgetMountId(KwSyncDB& db, const std::string& serverPath) { db.deleteConfig(kMountKey, serverPath); }

bool replacementConfirmed(KwSyncDB& db, const std::string& serverPath) {
    return db.getConfig(kConfirmKey, serverPath, "") == "1";
}

void confirmReplacement(KwSyncDB& db, const std::string& serverPath) { db.setConfig(kConfirmKey, serverPath, "1"); }

void clearConfirmation(KwSyncDB& db, const std::string& serverPath) { db.deleteConfig(kConfirmKey, serverPath); }

std::vector<std::string> mountPointsBelow(const std::string& root) {
    std::vector<std::string> out;
    std::string own = root;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    // The table names mount points by their real paths.
    char* resolved = ::realpath(own.c_str(), nullptr);
    if (!resolved) return out;
    std::string prefix = resolved;
    std::free(resolved);
    if (prefix != "/") prefix += "/";
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, source, point;
        if (!(fields >> id >> parent >> device >> source >> point)) continue;
        point = unescapeMountField(point);
        if (point.size() <= prefix.size() || point.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string local = own + "/" + point.substr(prefix.size());
        if (std::find(out.begin(), out.end(), local) == out.end()) out.push_back(local);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool isMountPoint(const std::string& folder) {
    struct stat own, parent;
    if (::stat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return false;
    if (::stat(parentOf(folder).c_str(), &parent) != 0) return false;
    return own.st_dev != parent.st_dev;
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

std::string rootHoldMessage(RootHold hold, const std::string& localRoot, const std::string& part) {
    const std::string where = part.empty() || part == localRoot ? std::string() : " (at " + part + ")";
    std::string why;
    switch (hold) {
        case RootHold::VANISHED:
            why = "lost more than the approval share of its items at once";
            break;
        case RootHold::MARKER_OTHER:
            why = "holds another folder's identity file " + std::string(kFolderMarkerName) + where;
            break;
        case RootHold::MOUNT_GONE:
            why = "lost the disk that was mounted inside it" + where;
            break;
        case RootHold::CHANGED_DURING_SCAN:
            why = "was replaced while it was checked";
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
