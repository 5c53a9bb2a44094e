// The guard against losing a folder's files when its disk goes away. A disk that is unmounted
// leaves its empty mount point behind (perhaps holding only "lost+found"), and a blank disk
// swapped into the same slot has the same device number and root inode: neither the folder's
// path nor its device and inode tell the disk the folder synced with from another. Read as it
// is, such a folder would delete the whole folder on the server and on every other device, and
// the server's changes would be downloaded onto a disk that is not the user's.
//
// So every sync folder carries its identity inside it: a marker file ".dunmere-folder-id" in its
// root holding one line, a random id, and the id is kept in the sync database beside the folder
// (CONFIG, KEY "FOLDERMARKER", NAME the server folder). A disk mounted on a folder inside a sync
// folder (a folder whose device differs from its parent's) carries a marker of its own in that
// folder (KEY "MOUNTMARKER", NAME the server path of the mount point). The marker is never sent,
// never downloaded, and the scan never lists it.
//
// A marker can be copied with the folder's files and left behind when they are moved, so a folder
// is also known by the file system it lies on (KEY "FOLDERDISK", NAME the server folder: whether
// the folder was a mount point, and the identity of its file system) and each mount point inside
// it by the file system mounted there (KEY "MOUNTDISK", NAME the server path). A file system is
// told by what survives a reboot or a re-plug: its UUID where it has one, else its type and
// source, and the folder of it that is mounted (a bind mount); never the device number or the
// mount id. A mount point is remembered when it is first seen, marker or not: a read-only or full
// disk that cannot take a marker is guarded by its mount alone.
//
// A folder whose marker is missing, unreadable or holds another id, that now lies on another file
// system than the one it synced on, or a mount point inside it that is gone, empty or holds
// another file system, is held: nothing of it is deleted, uploaded or downloaded and no record of
// it changes, whatever is in it and whatever "skipdeleteapproval" says, until its disk is back or
// the user confirms that it was truly replaced (KEY "FOLDERCONFIRM", NAME the server path, set by
// the account tool or by the desktop program's approval). Only then is a new marker written. One
// move is taken without asking: a folder that has become a mount point whose disk carries the
// folder's own marker (the folder copied onto a disk mounted in its place) is the same folder,
// guarded from then on by its new disk. A marker stored for another pair or mount point is never
// adopted: a copy of a synced folder gets an id of its own. A folder synced before markers
// existed gets its marker at the first scan that finds its stored items in place (some of them
// there, and no more than the approval share missing); until then it is held.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

class KwSyncDB;

// The marker's file name. The skip rules refuse it and the form of its temporary file (the name,
// a dot and six letters or digits), at any depth and both ways; every other name syncs.
extern const char* const kFolderMarkerName;
bool isFolderMarkerName(const std::string& name);
// Whether any '/'-separated part of `relativePath` (a path below a sync folder) is named like the
// marker. Such an item is never placed from the server nor sent from the disk, however deep: a
// server folder of the marker's name cannot be made where the marker lies, and one made further
// down would be a folder the scan never reads, so its files would never go up.
bool hasFolderMarkerPart(const std::string& relativePath);

enum class RootHold {
    NONE,
    // No identity stored yet (a folder synced before markers) and more than the approval share
    // of its stored items missing.
    VANISHED,
    // The folder's marker is missing: a disk unmounted, or a blank one in its place.
    MARKER_MISSING,
    // The marker holds another folder's id: another disk in the folder's place, or a copy of
    // another pair's folder.
    MARKER_OTHER,
    // The marker is there but cannot be read (an I/O error, no permission, not a plain file).
    MARKER_UNREADABLE,
    // The folder lies on another file system than the one it synced on (its disk unmounted from
    // under it, or another disk in its place), or a mount point inside it holds another one.
    OTHER_DISK,
    // A disk that was mounted on a folder inside the sync folder is gone: the folder is no
    // longer a mount point, is empty, or lacks the disk's marker.
    MOUNT_GONE,
    // The root changed while the scan read it (a disk mounted or unmounted meanwhile).
    CHANGED_DURING_SCAN,
    // The folder's disk was kept with its UUID, which cannot be read now (udev's name not there
    // yet, a device the service may not read), and no identity file of the folder vouches for it:
    // another disk of the same kind in the same slot would look the same.
    DISK_UNIDENTIFIED,
    // Every one of the folder's stored items is missing.
    ALL_GONE,
};

// What the decision needs to know of one guarded folder (the sync folder's root, or a mount
// point inside it).
struct GuardFacts {
    bool idStored = false;  // an id is kept for the folder
    std::string storedId;
    bool markerPresent = false;  // the marker was read
    std::string markerId;
    bool markerUnreadable = false;  // a marker is there but could not be read
    bool markerTakenElsewhere = false;  // the marker's id is stored for another pair or mount point
    bool storedIdShared = false;        // the kept id is kept for another pair or mount point too
    std::int64_t storedItems = 0;    // live stored items below the folder
    std::int64_t vanishedItems = 0;  // of those, missing in this scan
    int approvalPct = 10;
    bool mountPoint = false;  // a mount point inside the sync folder, not the root
    bool mountedNow = true;   // for a mount point: its device differs from its parent's
    bool emptyNow = false;    // the folder holds nothing now
    bool confirmed = false;   // the user confirmed that the folder was replaced
    // The file system the folder synced on, as kept, and the one it lies on now. For the root,
    // also whether it was and is a mount point itself.
    bool diskStored = false;
    bool storedMountPoint = false;
    std::string storedDisk;
    bool diskKnown = false;
    bool mountPointNow = false;
    std::string diskNow;
    // For a mount point: it is no folder now (a file bound over a placeholder), so it can carry no
    // marker and is guarded by its mount alone.
    bool fileNow = false;
    // For a kept mount point not mounted in its place: its disk, its own marker in it, is mounted
    // elsewhere in the folder (a folder above it was renamed, the mount with it).
    bool foundElsewhere = false;
};

struct GuardDecision {
    RootHold hold = RootHold::NONE;
    // Not held, and the marker is to be written (a new id) or adopted (the one found) and kept.
    bool writeMarker = false;
    bool adoptFound = false;
    // A confirmed mount point that is no mount point any more: its kept id goes.
    bool forget = false;
    // Not held, and the file system the folder lies on now is to be kept as its own.
    bool storeDisk = false;
    // A kept mount point that moved with a renamed folder: what is kept of it goes to its new place.
    bool follow = false;
};

GuardDecision decideGuard(const GuardFacts& facts);

// What is found of the marker in `folder`. It is opened without following a link and without
// blocking, and only a regular file of a few bytes is read: a FIFO or a device in its place never
// hangs the scan. A file that holds anything but an id in its canonical form and at most one line
// end holds no id (NO_ID) and counts as no marker.
struct MarkerRead {
    enum State { ABSENT, VALID, UNREADABLE, NO_ID } state = ABSENT;
    std::string id;
    std::string error;  // why it could not be read
};
MarkerRead readMarker(const std::string& folder);
// The marker's id in `folder`; false when there is no marker or it cannot be read or holds no id.
bool readFolderMarker(const std::string& folder, std::string& id);
// What the log says of a marker in `folder` that holds no id.
std::string markerWithoutIdMessage(const std::string& folder);
// Writes `id` as the folder's marker atomically (temporary file in the folder, synced, renamed);
// false with `error` set when it cannot.
bool writeFolderMarker(const std::string& folder, const std::string& id, std::string& error);
std::string newFolderId();
// Whether the text is an id as newFolderId writes it: 8-4-4-4-12 lower-case hex digits, nothing more.
bool validId(const std::string& id);

// The ids kept in the sync database.
std::string storedRootId(KwSyncDB& db, const std::string& serverFolder);
void storeRootId(KwSyncDB& db, const std::string& serverFolder, const std::string& id);
// Mount points kept for the sync folder: (server path of the mount point, id).
std::vector<std::pair<std::string, std::string>> storedMountIds(KwSyncDB& db, const std::string& serverFolder);
void storeMountId(KwSyncDB& db, const std::string& serverPath, const std::string& id);
// Forgets the mount point: its id and its file system.
void forgetMountId(KwSyncDB& db, const std::string& serverPath);
// Whether `id` is kept for another pair or mount point than `serverPath`.
bool idStoredElsewhere(KwSyncDB& db, const std::string& id, const std::string& serverPath);
bool replacementConfirmed(KwSyncDB& db, const std::string& serverPath);
void confirmReplacement(KwSyncDB& db, const std::string& serverPath);
void clearConfirmation(KwSyncDB& db, const std::string& serverPath);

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
// What tells the entry's file system across reboots and re-plugs (see the top of this file).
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

struct StoredDisk {
    bool stored = false;
    bool mountPoint = false;
    std::string identity;
};
StoredDisk storedRootDisk(KwSyncDB& db, const std::string& serverFolder);
void storeRootDisk(KwSyncDB& db, const std::string& serverFolder, const FolderDisk& disk);
// File systems kept for the mount points of the sync folder: (server path, identity).
std::vector<std::pair<std::string, std::string>> storedMountDisks(KwSyncDB& db, const std::string& serverFolder);
void storeMountDisk(KwSyncDB& db, const std::string& serverPath, const std::string& identity);
// The mount points kept for the sync folder, by their marker's id, their file system or both
// (either may be empty), by server path.
struct StoredMount {
    std::string id;
    std::string disk;
};
std::map<std::string, StoredMount> storedMounts(KwSyncDB& db, const std::string& serverFolder);
// The live items stored at the folder's relative path and below it, the folder's own record left
// out (a file's is counted: a file bound in the folder is what its mount point holds).
std::int64_t storedItemsAt(KwSyncDB& db, const std::string& serverFolder, const std::string& relative);

// The facts a folder's marker and disks give, as the scan and the check before each step set them.
void setMarkerFacts(GuardFacts& facts, const MarkerRead& marker);
void setDiskFacts(GuardFacts& facts, const StoredDisk& kept, const FolderDisk& now);

// The mount points strictly below `root` (from the process's mount table), deepest last.
std::vector<std::string> mountPointsBelow(const std::string& root);
std::vector<std::string> mountPointsBelow(const std::string& root, const std::vector<MountEntry>& table);
// Whether the folder is the root of a mount: a disk, or a bind mount of a folder of the same file
// system (which has its parent's device), or a file bound over another.
bool isMountPoint(const std::string& folder);
bool isDirectoryPath(const std::string& path);
// Where the kept mount point went when a folder above it was renamed: the mount point below `root`,
// none of `keptPoints`, that holds its disk with its own marker in it; empty when there is none.
std::string movedMountPoint(const std::string& root, const std::vector<std::string>& keptPoints,
                            const StoredMount& kept, const std::vector<MountEntry>& table);
// Whether this is the first time in this process that a marker could not be written into `folder`
// on the mount it lies on now: a read-only disk refuses it at every check, and is said once for
// each mount of it.
bool firstMarkerRefusalOnMount(const std::string& folder);
// The id of the mount the path lies on; 0 when unknown. Where the kernel has no unique mount ids a
// disk mounted again may get the id it had.
std::uint64_t mountIdOf(const std::string& path);
bool isEmptyFolder(const std::string& folder);

// The text the log shows and the notice says for a held folder; `part` is the held folder (the
// root or a mount point inside it).
// `detail` says why a marker could not be read.
std::string rootHoldMessage(RootHold hold, const std::string& localRoot, const std::string& part = "",
                            const std::string& detail = "");

}  // namespace Sync
}  // namespace Brisel
