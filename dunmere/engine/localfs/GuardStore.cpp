/*
 * Each kept fact is one config row: the key gives its kind, the row's name is a server path, and
 * the value is text. A missing or malformed value reads back as empty or not stored. storedMounts
 * joins the id rows and disk rows of the mount points by path, and movedMountPoint takes one such
 * joined entry and looks for it in the mount table by its marker. movedMountByTable does the same
 * search from paths and a disk identity alone. Nothing is held in memory between calls.
 */
#include "dunmere/engine/localfs/GuardStore.h"

#include <algorithm>
#include <map>

#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/FolderMarker.h"

namespace Brisel {
namespace Sync {

namespace {

// The rows already written are found by these exact keys: with one renamed, what was kept under
// the old key would read as never stored.
const char* const kRootKey = "FOLDERMARKER";
const char* const kMountKey = "MOUNTMARKER";
const char* const kConfirmKey = "FOLDERCONFIRM";
const char* const kRootDiskKey = "FOLDERDISK";
const char* const kMountDiskKey = "MOUNTDISK";

}  // namespace

// A kept value that fails validId reads the same as no value, so a damaged row means "no id yet"
// and not a mismatch.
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
    // Trailing slashes are cut and one is put back, so "/docs" and "/docs/" both give "/docs/".
    // That matches "/docs/disk" but neither "/docs" itself nor its neighbour "/docs2/disk".
    std::string prefix = serverFolder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    prefix += "/";
    for (const auto& [name, value] : db.getConfigRows(key))
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) out.emplace_back(name, value);
    return out;
}

}  // namespace

// A row whose id is malformed is dropped here, but its mount point still appears in storedMounts
// if a disk is kept for it.
std::vector<std::pair<std::string, std::string>> storedMountIds(KwSyncDB& db, const std::string& serverFolder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& row : rowsBelow(db, kMountKey, serverFolder))
        if (validId(row.second)) out.push_back(std::move(row));
    return out;
}

void storeMountId(KwSyncDB& db, const std::string& serverPath, const std::string& id) {
    db.setConfig(kMountKey, serverPath, id);
}

// Both rows must go: with the disk row left, storedMounts would go on listing the mount point. A
// confirmation for the path has its own row and stays until clearConfirmation.
void forgetMountId(KwSyncDB& db, const std::string& serverPath) {
    db.deleteConfig(kMountKey, serverPath);
    db.deleteConfig(kMountDiskKey, serverPath);
}

// Looks through the rows of the whole database, not just one sync folder's, since a copied folder
// can belong to another pair. A row under the same path is not "elsewhere", whichever of the two
// keys it has.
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

StoredDisk storedRootDisk(KwSyncDB& db, const std::string& serverFolder) {
    StoredDisk disk;
    const std::string value = db.getConfig(kRootDiskKey, serverFolder, "");
    // The value is "mountpoint" or "inside", a tab, then the identity. For "inside", the tab is at
    // 6 and the identity starts at 7. Only the first tab splits, so an identity may hold tabs
    // itself. With no tab, or nothing after it, the disk counts as not stored.
    const std::size_t tab = value.find('\t');
    if (tab == std::string::npos || tab + 1 >= value.size()) return disk;
    disk.stored = true;
    disk.mountPoint = value.compare(0, tab, "mountpoint") == 0;
    disk.identity = value.substr(tab + 1);
    return disk;
}

// An unknown disk leaves the earlier row as it was, so a failed reading does not wipe out what the
// folder is compared with.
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
    // Indexing creates the entry when the path is new, so a path with only one kind of row still
    // gets an entry, its other field empty.
    for (auto& [server, id] : storedMountIds(db, serverFolder)) mounts[server].id = std::move(id);
    for (auto& [server, disk] : storedMountDisks(db, serverFolder)) mounts[server].disk = std::move(disk);
    return mounts;
}

std::string movedMountPoint(const std::string& root, const std::vector<std::string>& keptPoints,
                            const StoredMount& kept, const std::vector<MountEntry>& table) {
    // Without an id there is no marker to recognise the mount by; movedMountByTable covers that
    // case.
    if (kept.id.empty()) return std::string();
    for (const std::string& point : mountPointsBelow(root, table)) {
        if (std::find(keptPoints.begin(), keptPoints.end(), point) != keptPoints.end() || !isMountPoint(point))
            continue;
        const MarkerRead marker = readMarker(point);
        if (marker.state != MarkerRead::VALID || marker.id != kept.id) continue;
        const FolderDisk disk = folderDiskOf(point, table);
        // The marker alone is not enough when a disk is kept: a copy of the folder carries the
        // same marker, so a different or unknown disk rules the point out. With no disk kept, the
        // marker decides.
        if (!kept.disk.empty() && !(disk.known && sameDisk(kept.disk, disk.identity))) continue;
        return point;
    }
    return std::string();
}

std::string movedMountByTable(const std::string& rootReal, const std::string& keptRelative,
                              const std::string& keptDisk, bool keptPathGone,
                              const std::vector<std::string>& keptRelatives,
                              const std::vector<MountEntry>& table,
                              const std::function<std::string(const MountEntry&)>& identityOf) {
    // For "a/disk" the name is "disk", and "b/disk" can be its new place. A kept path without a
    // slash, such as "disk", lies directly in the sync folder and ends the search here.
    const std::size_t keptSlash = keptRelative.rfind('/');
    if (!keptPathGone || keptDisk.empty() || keptSlash == std::string::npos || keptSlash == 0 ||
        keptSlash + 1 >= keptRelative.size())
        return std::string();
    const std::string name = keptRelative.substr(keptSlash + 1);
    std::string prefix = rootReal;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix != "/") prefix += "/";
    // The mount on top at each point: the last one mounted there.
    std::map<std::string, const MountEntry*> onTop;
    // Later table entries overwrite earlier ones at the same point. The map holds pointers into
    // `table`, which must stay unchanged while they are used.
    for (const MountEntry& entry : table)
        if (entry.point.size() > prefix.size() && entry.point.compare(0, prefix.size(), prefix) == 0)
            onTop[entry.point.substr(prefix.size())] = &entry;
    std::string found;
    for (const auto& [relative, entry] : onTop) {
        const std::size_t slash = relative.rfind('/');
        if (relative == keptRelative || slash == std::string::npos || slash == 0 ||
            relative.compare(slash + 1, std::string::npos, name) != 0 ||
            std::find(keptRelatives.begin(), keptRelatives.end(), relative) != keptRelatives.end())
            continue;
        // identityOf is called only for points that passed the path and name checks.
        if (!sameDisk(keptDisk, identityOf(*entry))) continue;
        // A second match makes the answer ambiguous, so the first is dropped too.
        if (!found.empty()) return std::string();
        found = relative;
    }
    return found;
}

std::int64_t storedItemsAt(KwSyncDB& db, const std::string& serverFolder, const std::string& relative) {
    // Records flagged SKIP are not counted. For folder "a" with "a/x" and a skipped "a/y", the
    // result is 1: its own record is left out by path and type together.
    std::vector<KwSyncRecordPtr> records;
    db.findRecordsByLocalPath(serverFolder, relative, records);
    std::int64_t count = 0;
    for (const KwSyncRecordPtr& record : records)
        if (record->getFlags() != "SKIP" &&
            !(record->getLocalFullPath() == relative && record->getType() == KwSyncRecord::TYPE_FOLDER))
            ++count;
    return count;
}

}  // namespace Sync
}  // namespace Brisel
