#include "dunmere/engine/localfs/GuardDecision.h"

#include <algorithm>
#include <initializer_list>

#include "dunmere/engine/localfs/FolderMarker.h"
#include "dunmere/engine/localfs/MountTable.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// What the marker of a folder whose id is kept says: nothing when it is in place.
RootHold markerHold(const GuardFacts& f, RootHold whenMissing) {
    if (f.markerUnreadable) return RootHold::MARKER_UNREADABLE;
    if (!f.markerPresent) return whenMissing;
    return f.markerId == f.storedId ? RootHold::NONE : RootHold::MARKER_OTHER;
}

// The stored items found nowhere in the folder: one the user moved or renamed within it is there.
std::int64_t goneItems(const GuardFacts& f) {
    if (f.vanishedItems <= 0) return 0;
    return f.vanishedItems - std::clamp<std::int64_t>(f.movedItems, 0, f.vanishedItems);
}

// Whether more of the folder's stored items are gone than the approval share lets through
// unasked. In 128 bits: a share that no count can overflow, whatever the setting says.
bool moreThanTheShareGone(const GuardFacts& f) {
    const std::int64_t gone = goneItems(f);
    if (f.storedItems <= 0 || gone <= 0) return false;
    const auto share = static_cast<__int128>(f.approvalPct < 0 ? 0 : f.approvalPct);
    return static_cast<__int128>(gone) * 100 > share * f.storedItems;
}

bool allGone(const GuardFacts& f) { return f.storedItems > 0 && goneItems(f) >= f.storedItems; }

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
    // A disk kept with its UUID whose UUID cannot be read now waits until it can, whatever identity
    // file it holds: the file is copied with the folder (a backup made with cp -a, an image), and a
    // copy in the same slot would pass for the disk. One whose UUID is read for the first time
    // keeps it from now on.
    const bool unidentified = match == DiskMatch::UUID_UNREAD;
    const bool keepUuid = match == DiskMatch::UUID_READ_NOW && ownMarker(f);
    // Only the name of the folder bound there changed (its source renamed where it lies): the same
    // file system, and the folder's own marker in it.
    const bool boundFolderRenamed = otherDisk && ownMarker(f) && sameFileSystem(f.storedDisk, f.diskNow);
    if (f.mountPoint && (f.idStored || f.diskStored)) {
        // A mount point remembered by its marker, by its file system, or by both.
        if (!f.mountedNow && f.foundElsewhere) {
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
        // Its own identity file and the same file system vouch for the folder bound there, but so
        // would they for an older snapshot of it bound in its place: the new disk is taken, as the
        // sync folder's own move onto a disk is, only with its items found there.
        if ((boundFolderRenamed || keepUuid) && moreThanTheShareGone(f)) return GuardDecision{RootHold::VANISHED};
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

std::string holdDetail(RootHold hold, const GuardFacts& facts, const MarkerRead& marker) {
    if (hold == RootHold::MARKER_UNREADABLE) return marker.error;
    if (hold == RootHold::DISK_UNIDENTIFIED) return uuidOfIdentity(facts.storedDisk);
    return std::string();
}

namespace {

// `pattern` with each "%s" filled with the next of `values`, in order; what a value holds is
// left as it is.
std::string filledIn(const std::string& pattern, std::initializer_list<std::string> values) {
    std::string text;
    auto value = values.begin();
    std::size_t at = 0;
    for (std::size_t found = pattern.find("%s"); found != std::string::npos && value != values.end();
         found = pattern.find("%s", at)) {
        text += pattern.substr(at, found - at) + *value++;
        at = found + 2;
    }
    return text + pattern.substr(at);
}

std::string holdMessage(RootHold hold, const std::string& localRoot, const std::string& part,
                        const std::string& detail, std::string (*tr)(const std::string&)) {
    const std::string where =
        part.empty() || part == localRoot ? std::string() : filledIn(tr(N_(" (at %s)")), {part});
    const std::string marker = kFolderMarkerName;
    std::string why;
    switch (hold) {
        case RootHold::VANISHED:
            why = filledIn(tr(N_("lost more than the approval share of its items at once%s")), {where});
            break;
        case RootHold::MARKER_OTHER:
            why = filledIn(tr(N_("holds another folder's identity file %s%s")), {marker, where});
            break;
        case RootHold::MARKER_UNREADABLE:
            why = detail.empty()
                      ? filledIn(tr(N_("has an identity file %s that cannot be read%s")), {marker, where})
                      : filledIn(tr(N_("has an identity file %s that cannot be read (%s)%s")),
                                 {marker, detail, where});
            break;
        case RootHold::OTHER_DISK:
            why = filledIn(tr(N_("lies on another disk than the one it synced with%s")), {where});
            break;
        case RootHold::MOUNT_GONE:
            why = filledIn(tr(N_("lost the disk that was mounted inside it%s")), {where});
            break;
        case RootHold::CHANGED_DURING_SCAN:
            why = tr(N_("was replaced while it was checked"));
            break;
        case RootHold::DISK_UNIDENTIFIED:
            why = detail.empty()
                      ? filledIn(tr(N_("lies on a disk whose UUID cannot be read just now%s, and waits for "
                                       "the UUID of its disk to be readable")),
                                 {where})
                      : filledIn(tr(N_("lies on a disk whose UUID cannot be read just now%s, and waits for "
                                       "the UUID %s of its disk to be readable")),
                                 {where, detail});
            break;
        case RootHold::ALL_GONE:
            why = filledIn(tr(N_("lost every one of its items at once%s")), {where});
            break;
        default:
            why = filledIn(tr(N_("lacks its identity file %s%s")), {marker, where});
            break;
    }
    return filledIn(
        tr(N_("Sync folder %s is held: it %s (a disk unmounted or replaced). Nothing of it is "
              "deleted or uploaded, and nothing is downloaded into it, until the disk is back. If "
              "the folder was truly replaced, confirm it in the desktop program, or stop the "
              "service and run: kwsyncservice-account --confirm-replaced-folder %s")),
        {localRoot, why, part.empty() ? localRoot : part});
}

std::string asWritten(const std::string& text) { return text; }

}  // namespace

std::string rootHoldMessage(RootHold hold, const std::string& localRoot, const std::string& part,
                            const std::string& detail) {
    return holdMessage(hold, localRoot, part, detail, asWritten);
}

std::string shownRootHoldMessage(RootHold hold, const std::string& localRoot, const std::string& part,
                                 const std::string& detail) {
    return holdMessage(hold, localRoot, part, detail, translateStd);
}

}  // namespace Sync
}  // namespace Brisel
