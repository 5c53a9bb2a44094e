// The guard's decision: from what is known of one guarded folder (the sync folder's root, or a
// mount point inside it), whether it is held, and what is written and kept for it. One pure
// function, decideGuard, under its decision table (RootGuardTest); RootGuard.h tells the rules.
#pragma once

#include <cstdint>
#include <string>

#include "dunmere/engine/localfs/FolderMarker.h"
#include "dunmere/engine/localfs/GuardStore.h"
#include "dunmere/engine/localfs/MountTable.h"

namespace Brisel {
namespace Sync {

enum class RootHold {
    NONE,
    // More than the approval share of its stored items missing where nothing else vouches for the
    // folder: no identity stored yet (a folder synced before markers), an id another pair keeps
    // too, or a move onto another disk or bound folder that only its identity file vouches for.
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
    // yet, a device the service may not read): another disk of the same kind in the same slot, a
    // copy of the folder and its identity file on it, would look the same. Held until the UUID
    // can be read.
    DISK_UNIDENTIFIED,
    // Every one of the folder's stored items is missing, none of them found elsewhere in the folder.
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
    // Of the missing ones, those found again elsewhere in the folder on the same mount (the user
    // moved or renamed them): moved, not gone.
    std::int64_t movedItems = 0;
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
    // elsewhere in the folder (a folder above it was renamed, the mount with it); or, kept without
    // a marker, its mount is at its moved path with the same source (movedMountByTable).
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

// The facts a folder's marker and disks give, as the scan and the check before each step set them.
void setMarkerFacts(GuardFacts& facts, const MarkerRead& marker);
void setDiskFacts(GuardFacts& facts, const StoredDisk& kept, const FolderDisk& now);

// The text the log shows and the notice says for a held folder; `part` is the held folder (the
// root or a mount point inside it). `detail` says why a marker could not be read, or which UUID
// the folder waits for (holdDetail).
std::string holdDetail(RootHold hold, const GuardFacts& facts, const MarkerRead& marker);
std::string rootHoldMessage(RootHold hold, const std::string& localRoot, const std::string& part = "",
                            const std::string& detail = "");
// The same in the user's language, for the desktop program's notice and activity list (English
// where the process has no catalogue: the service).
std::string shownRootHoldMessage(RootHold hold, const std::string& localRoot, const std::string& part = "",
                                 const std::string& detail = "");

}  // namespace Sync
}  // namespace Brisel
