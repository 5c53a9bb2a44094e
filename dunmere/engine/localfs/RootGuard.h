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
// A folder whose marker is missing or holds another id is held: nothing of it is deleted,
// uploaded or downloaded and no record of it changes, whatever is in it and whatever
// "skipdeleteapproval" says, until its disk is back or the user confirms that it was truly
// replaced (KEY "FOLDERCONFIRM", NAME the server path, set by the account tool or by the desktop
// program's approval). Only then is a new marker written. A folder synced before markers existed
// gets its marker at the first scan that finds its stored items in place (no more than the
// approval share missing); until then it is held when more than that share is missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

class KwSyncDB;

// The marker's file name; the skip rules refuse any name that starts with it (its temporary
// file too), at any depth and both ways.
extern const char* const kFolderMarkerName;
bool isFolderMarkerName(const std::string& name);

enum class RootHold {
    NONE,
    // No identity stored yet (a folder synced before markers) and more than the approval share
    // of its stored items missing.
    VANISHED,
    // The folder's marker is missing: a disk unmounted, or a blank one in its place.
    MARKER_MISSING,
    // The marker holds another folder's id: another disk in the folder's place.
    MARKER_OTHER,
    // A disk that was mounted on a folder inside the sync folder is gone: the folder is no
    // longer a mount point, is empty, or lacks the disk's marker.
    MOUNT_GONE,
    // The root changed while the scan read it (a disk mounted or unmounted meanwhile).
    CHANGED_DURING_SCAN,
};

// What the decision needs to know of one guarded folder (the sync folder's root, or a mount
// point inside it).
struct GuardFacts {
    bool idStored = false;  // an id is kept for the folder
    std::string storedId;
    bool markerPresent = false;  // the marker was read
    std::string markerId;
    std::int64_t storedItems = 0;    // live stored items below the folder
    std::int64_t vanishedItems = 0;  // of those, missing in this scan
    int approvalPct = 10;
    bool mountPoint = false;  // a mount point inside the sync folder, not the root
    bool mountedNow = true;   // for a mount point: its device differs from its parent's
    bool emptyNow = false;    // the folder holds nothing now
    bool confirmed = false;   // the user confirmed that the folder was replaced
};

struct GuardDecision {
    RootHold hold = RootHold::NONE;
    // Not held, and the marker is to be written (a new id) or adopted (the one found) and kept.
    bool writeMarker = false;
    bool adoptFound = false;
    // A confirmed mount point that is no mount point any more: its kept id goes.
    bool forget = false;
};

GuardDecision decideGuard(const GuardFacts& facts);

// The marker's id in `folder`; false when there is no marker or it cannot be read or holds no id.
bool readFolderMarker(const std::string& folder, std::string& id);
// Writes `id` as the folder's marker atomically (temporary file in the folder, synced, renamed);
// false with `error` set when it cannot.
bool writeFolderMarker(const std::string& folder, const std::string& id, std::string& error);
std::string newFolderId();

// The ids kept in the sync database.
std::string storedRootId(KwSyncDB& db, const std::string& serverFolder);
void storeRootId(KwSyncDB& db, const std::string& serverFolder, const std::string& id);
// Mount points kept for the sync folder: (server path of the mount point, id).
std::vector<std::pair<std::string, std::string>> storedMountIds(KwSyncDB& db, const std::string& serverFolder);
void storeMountId(KwSyncDB& db, const std::string& serverPath, const std::string& id);
void forgetMountId(KwSyncDB& db, const std::string& serverPath);
bool replacementConfirmed(KwSyncDB& db, const std::string& serverPath);
void confirmReplacement(KwSyncDB& db, const std::string& serverPath);
void clearConfirmation(KwSyncDB& db, const std::string& serverPath);

// The mount points strictly below `root` (from the process's mount table), deepest last.
std::vector<std::string> mountPointsBelow(const std::string& root);
// Whether the folder's device differs from its parent's.
bool isMountPoint(const std::string& folder);
// The id of the mount the path lies on; 0 when unknown. Where the kernel has no unique mount ids a
// disk mounted again may get the id it had.
std::uint64_t mountIdOf(const std::string& path);
bool isEmptyFolder(const std::string& folder);

// The text the log shows and the notice says for a held folder; `part` is the held folder (the
// root or a mount point inside it).
std::string rootHoldMessage(RootHold hold, const std::string& localRoot, const std::string& part = "");

}  // namespace Sync
}  // namespace Brisel
