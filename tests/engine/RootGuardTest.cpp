// The guard that keeps a folder's files when its disk goes: when a folder or a disk mounted
// inside it is held, when its identity file is written, and the identity file itself.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "support/MountSupport.h"
#include "support/TestSupport.h"
#include "synccore/datasync/DataSyncStore.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

const char* const kId = "8a6e0804-2bd0-4672-b79d-d97027f5071a";
const char* const kOther = "5b0e9f4c-1111-4c2a-9e3d-000000000002";
// One disk as it is kept: with its UUID, and without (not readable at that look); another disk.
const char* const kSdbUuid = "form 2\tuuid 1111\ttype ext4\tsource /dev/sdb1\troot /";
const char* const kSdb = "form 2\ttype ext4\tsource /dev/sdb1\troot /";
const char* const kSdc = "form 2\ttype ext4\tsource /dev/sdc1\troot /";

}  // namespace

TEST(RootGuard, DecisionTable) {
    // What is not said is that of a root whose identity is kept and whose marker is in place.
    struct Case {
        const char* name;
        GuardFacts facts;
        RootHold hold;
        bool write, adopt, forget;
        bool storeDisk = false;
        bool follow = false;
    };
    auto root = [](std::function<void(GuardFacts&)> change) {
        GuardFacts f;
        f.idStored = true;
        f.storedId = kId;
        f.markerPresent = true;
        f.markerId = kId;
        f.storedItems = 65;
        f.approvalPct = 10;
        change(f);
        return f;
    };
    auto mount = [&](std::function<void(GuardFacts&)> change) {
        return root([&](GuardFacts& f) {
            f.mountPoint = true;
            f.mountedNow = true;
            change(f);
        });
    };
    auto legacy = [&](std::int64_t stored, std::int64_t vanished, int share) {
        return root([=](GuardFacts& f) {
            f.idStored = false;
            f.storedId.clear();
            f.markerPresent = false;
            f.markerId.clear();
            f.storedItems = stored;
            f.vanishedItems = vanished;
            f.approvalPct = share;
        });
    };
    // The facts with `count` of the missing items found again elsewhere in the folder.
    auto moved = [](GuardFacts f, std::int64_t count) {
        f.movedItems = count;
        return f;
    };
    // A folder with its marker in place, kept as lying on `storedDisk` and now on `diskNow`.
    auto onDisk = [&](const std::string& storedKind, const std::string& storedDisk, const std::string& nowKind,
                      const std::string& diskNow, std::function<void(GuardFacts&)> change) {
        return root([=](GuardFacts& f) {
            f.diskStored = true;
            f.storedMountPoint = storedKind == "mountpoint";
            f.storedDisk = storedDisk;
            f.diskKnown = true;
            f.mountPointNow = nowKind == "mountpoint";
            f.diskNow = diskNow;
            change(f);
        });
    };
    // A mount point whose disk could take no marker: kept by its file system alone.
    auto diskMount = [&](std::function<void(GuardFacts&)> change) {
        return mount([=](GuardFacts& f) {
            f.idStored = false;
            f.storedId.clear();
            f.markerPresent = false;
            f.markerId.clear();
            f.diskStored = true;
            f.storedDisk = "disk-a";
            f.diskKnown = true;
            f.diskNow = "disk-a";
            change(f);
        });
    };
    // A bind mount of /srv/photos of one disk, and the same disk's folder under another name.
    const std::string photos = "uuid 1111\ttype ext4\tsource /dev/sda1\troot /srv/photos";
    const std::string pictures = "uuid 1111\ttype ext4\tsource /dev/sda1\troot /srv/pictures";
    const std::string diskRoot = "uuid 1111\ttype ext4\tsource /dev/sda1\troot /";
    const std::string otherPictures = "uuid 2222\ttype ext4\tsource /dev/sda1\troot /srv/pictures";
    auto boundMount = [&](const std::string& now, std::function<void(GuardFacts&)> change) {
        return mount([=](GuardFacts& f) {
            f.diskStored = true;
            f.storedDisk = photos;
            f.diskKnown = true;
            f.diskNow = now;
            change(f);
        });
    };
    // A root with no marker, kept as lying on `diskRoot` and now on `now`.
    auto rootOnDisk = [&](const std::string& now, std::function<void(GuardFacts&)> change) {
        return onDisk("mountpoint", diskRoot, "mountpoint", now, [=](GuardFacts& f) {
            f.idStored = false;
            f.storedId.clear();
            f.markerPresent = false;
            f.markerId.clear();
            change(f);
        });
    };
    const RootHold NONE = RootHold::NONE;
    const Case cases[] = {
        // The same folder: its changes go by the ordinary rules, however many items went.
        {"marker in place", root([](GuardFacts&) {}), NONE, false, false, false},
        {"marker in place, 64 of 65 gone (the share is the send step's question)",
         root([](GuardFacts& f) { f.vanishedItems = 64; }), NONE, false, false, false},
        // Every stored item gone: never passed without the user, whatever vouches for the folder.
        {"marker in place, every item gone", root([](GuardFacts& f) { f.vanishedItems = 65; }), RootHold::ALL_GONE,
         false, false, false},
        {"marker in place, share 100, every item gone", root([](GuardFacts& f) {
             f.vanishedItems = 65;
             f.approvalPct = 100;
         }),
         RootHold::ALL_GONE, false, false, false},
        {"marker in place, nothing stored, nothing missing", root([](GuardFacts& f) { f.storedItems = 0; }), NONE,
         false, false, false},
        // The user's own moves and renames within the folder: every stored item moved within the
        // folder is not all gone; only what is found nowhere counts.
        {"marker in place, every item moved within the folder", root([](GuardFacts& f) {
             f.vanishedItems = 65;
             f.movedItems = 65;
         }),
         NONE, false, false, false},
        {"marker in place, every item missing, all but one found moved", root([](GuardFacts& f) {
             f.vanishedItems = 65;
             f.movedItems = 64;
         }),
         NONE, false, false, false},
        {"marker in place, share 100, every item missing, none found moved", root([](GuardFacts& f) {
             f.vanishedItems = 65;
             f.movedItems = 0;
             f.approvalPct = 100;
         }),
         RootHold::ALL_GONE, false, false, false},
        // Another disk or none: held whatever is in it.
        {"marker missing (a blank disk in the same slot)", root([](GuardFacts& f) { f.markerPresent = false; }),
         RootHold::MARKER_MISSING, false, false, false},
        {"marker missing, nothing missing", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.vanishedItems = 0;
         }),
         RootHold::MARKER_MISSING, false, false, false},
        {"marker missing, 64 of 65 gone", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.vanishedItems = 64;
         }),
         RootHold::MARKER_MISSING, false, false, false},
        {"another folder's marker", root([](GuardFacts& f) { f.markerId = kOther; }), RootHold::MARKER_OTHER,
         false, false, false},
        {"marker missing, folder empty when selected", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.storedItems = 0;
         }),
         RootHold::MARKER_MISSING, false, false, false},
        // The user confirmed the replacement: a new marker.
        {"confirmed, marker missing", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.confirmed = true;
         }),
         NONE, true, false, false},
        {"confirmed, another folder's marker", root([](GuardFacts& f) {
             f.markerId = kOther;
             f.confirmed = true;
         }),
         NONE, true, false, false},
        // No identity kept yet.
        {"never synced, empty when selected", legacy(0, 0, 10), NONE, true, false, false},
        {"synced before markers, items in place", legacy(65, 0, 10), NONE, true, false, false},
        {"synced before markers, the share missing exactly", legacy(100, 10, 10), NONE, true, false, false},
        {"synced before markers, more than the share missing", legacy(100, 11, 10), RootHold::VANISHED, false,
         false, false},
        {"synced before markers, all gone", legacy(63, 63, 10), RootHold::VANISHED, false, false, false},
        {"synced before markers, share 0", legacy(100, 1, 0), RootHold::VANISHED, false, false, false},
        {"synced before markers, a negative share counts as 0", legacy(100, 1, -5), RootHold::VANISHED, false,
         false, false},
        // Nothing of the folder left is never the folder, whatever the share says.
        {"synced before markers, share 100, all gone", legacy(100, 100, 100), RootHold::VANISHED, false, false,
         false},
        {"synced before markers, share 150, all gone", legacy(7, 7, 150), RootHold::VANISHED, false, false, false},
        {"synced before markers, share 100, all but one gone", legacy(100, 99, 100), NONE, true, false, false},
        {"synced before markers, every item moved within the folder: its marker written",
         moved(legacy(65, 65, 10), 65), NONE, true, false, false},
        {"synced before markers, 20 missing, 10 of them moved: the share gone exactly", moved(legacy(100, 20, 10), 10), NONE,
         true, false, false},
        {"synced before markers, 20 missing, 9 of them moved: more than the share gone", moved(legacy(100, 20, 10), 9),
         RootHold::VANISHED, false, false, false},
        {"synced before markers, counts that overflow 64 bits",
         legacy(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 99),
         RootHold::VANISHED, false, false, false},
        {"never kept, a marker found: adopted", root([](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
         }),
         NONE, true, true, false},
        // A copy of another pair's folder, its identity file with it.
        {"never synced, another pair's marker: a new id", root([](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
             f.storedItems = 0;
             f.markerTakenElsewhere = true;
         }),
         NONE, true, false, false},
        {"synced before markers, another pair's marker: held", root([](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
             f.markerTakenElsewhere = true;
         }),
         RootHold::MARKER_OTHER, false, false, false},
        // A marker that cannot be read is no reason to take the folder for another, nor for itself.
        {"marker unreadable", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.markerUnreadable = true;
         }),
         RootHold::MARKER_UNREADABLE, false, false, false},
        {"never kept, marker unreadable", root([](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
             f.markerPresent = false;
             f.markerUnreadable = true;
             f.storedItems = 0;
         }),
         RootHold::MARKER_UNREADABLE, false, false, false},
        // The file system the folder lies on.
        {"on the disk it synced on", onDisk("inside", "disk-a", "inside", "disk-a", [](GuardFacts&) {}), NONE, false,
         false, false},
        {"no disk kept yet (an older version): kept now", root([](GuardFacts& f) {
             f.diskKnown = true;
             f.diskNow = "disk-a";
         }),
         NONE, false, false, false, true},
        {"its disk unmounted, an old copy with the marker left below",
         onDisk("mountpoint", "disk-a", "inside", "system", [](GuardFacts&) {}), RootHold::OTHER_DISK, false, false,
         false},
        {"its disk unmounted, the bare mount point", onDisk("mountpoint", "disk-a", "inside", "system",
                                                            [](GuardFacts& f) { f.markerPresent = false; }),
         RootHold::OTHER_DISK, false, false, false},
        {"copied onto a disk mounted in its place, its marker with it",
         onDisk("inside", "system", "mountpoint", "disk-b", [](GuardFacts&) {}), NONE, false, false, false, true},
        {"a disk with another marker mounted in its place",
         onDisk("inside", "system", "mountpoint", "disk-b", [](GuardFacts& f) { f.markerId = kOther; }),
         RootHold::OTHER_DISK, false, false, false},
        {"its disk replaced by another carrying a copy of its marker",
         onDisk("mountpoint", "disk-a", "mountpoint", "disk-b", [](GuardFacts&) {}), RootHold::OTHER_DISK, false,
         false, false},
        {"moved to another disk without a marker of its own (held by its disk)",
         onDisk("inside", "disk-a", "inside", "system", [](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
             f.markerPresent = false;
         }),
         RootHold::OTHER_DISK, false, false, false},
        // The move onto a disk is taken only with the folder's items on it: an old backup disk
        // carries the marker too.
        {"moved onto a disk, 99 of 100 items missing",
         onDisk("inside", "system", "mountpoint", "disk-b", [](GuardFacts& f) {
             f.storedItems = 100;
             f.vanishedItems = 99;
         }),
         RootHold::VANISHED, false, false, false},
        {"moved onto a disk, the share missing exactly",
         onDisk("inside", "system", "mountpoint", "disk-b", [](GuardFacts& f) {
             f.storedItems = 100;
             f.vanishedItems = 10;
         }),
         NONE, false, false, false, true},
        // A disk kept with its UUID that cannot be read at this look: held until it can, whatever
        // identity file it holds (one is copied with the folder: a backup made with cp -a in the
        // same slot carries the folder's own).
        {"UUID unreadable now, own marker in place", onDisk("inside", kSdbUuid, "inside", kSdb, [](GuardFacts&) {}),
         RootHold::DISK_UNIDENTIFIED, false, false, false},
        {"UUID unreadable now, own marker and every item in place (a copy made with cp -a)",
         onDisk("mountpoint", kSdbUuid, "mountpoint", kSdb, [](GuardFacts& f) { f.vanishedItems = 0; }),
         RootHold::DISK_UNIDENTIFIED, false, false, false},
        {"UUID read again, the same: not held", onDisk("inside", kSdbUuid, "inside", kSdbUuid, [](GuardFacts&) {}),
         NONE, false, false, false},
        {"UUID read again, another disk's: held",
         onDisk("inside", kSdbUuid, "inside", "form 2\tuuid 2222\ttype ext4\tsource /dev/sdb1\troot /",
                [](GuardFacts&) {}),
         RootHold::OTHER_DISK, false, false, false},
        {"UUID unreadable now, confirmed as replaced: its disk kept as it reads",
         onDisk("inside", kSdbUuid, "inside", kSdb, [](GuardFacts& f) { f.confirmed = true; }), NONE, true, false,
         false, true},
        {"UUID unreadable now, marker missing",
         onDisk("inside", kSdbUuid, "inside", kSdb, [](GuardFacts& f) { f.markerPresent = false; }),
         RootHold::DISK_UNIDENTIFIED, false, false, false},
        {"UUID unreadable now, another folder's marker",
         onDisk("inside", kSdbUuid, "inside", kSdb, [](GuardFacts& f) { f.markerId = kOther; }),
         RootHold::DISK_UNIDENTIFIED, false, false, false},
        {"UUID unreadable now, no identity kept (the root guarded by its disk)",
         onDisk("inside", kSdbUuid, "inside", kSdb, [](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
         }),
         RootHold::DISK_UNIDENTIFIED, false, false, false},
        {"UUID unreadable now, another disk's type and source",
         onDisk("inside", kSdbUuid, "inside", kSdc, [](GuardFacts&) {}), RootHold::OTHER_DISK, false, false, false},
        // A disk kept without its UUID gains it at a look that reads it with the marker in place.
        {"UUID read for the first time, own marker: kept", onDisk("inside", kSdb, "inside", kSdbUuid, [](GuardFacts&) {}),
         NONE, false, false, false, true},
        {"UUID read for the first time, marker missing",
         onDisk("inside", kSdb, "inside", kSdbUuid, [](GuardFacts& f) { f.markerPresent = false; }),
         RootHold::MARKER_MISSING, false, false, false},
        // Two pairs keeping one id: the identity file tells neither apart, the items do.
        {"id kept by another pair too, items in place: an id of its own",
         root([](GuardFacts& f) { f.storedIdShared = true; }), NONE, true, false, false},
        {"id kept by another pair too, more than the share missing",
         root([](GuardFacts& f) {
             f.storedIdShared = true;
             f.vanishedItems = 7;
         }),
         RootHold::VANISHED, false, false, false},
        {"id kept by another pair too, marker missing",
         root([](GuardFacts& f) {
             f.storedIdShared = true;
             f.markerPresent = false;
         }),
         RootHold::MARKER_MISSING, false, false, false},
        {"mount point's id kept elsewhere too, items in place: an id of its own",
         mount([](GuardFacts& f) { f.storedIdShared = true; }), NONE, true, false, false},
        {"mount point's id kept elsewhere too, more than the share missing",
         mount([](GuardFacts& f) {
             f.storedIdShared = true;
             f.vanishedItems = 30;
         }),
         RootHold::VANISHED, false, false, false},
        {"confirmed on another disk: its disk kept", onDisk("mountpoint", "disk-a", "inside", "system",
                                                            [](GuardFacts& f) { f.confirmed = true; }),
         NONE, true, false, false, true},
        // A disk mounted inside the folder.
        {"mount point in place", mount([](GuardFacts&) {}), NONE, false, false, false},
        {"mount point in place, every item below it gone", mount([](GuardFacts& f) { f.vanishedItems = 65; }),
         RootHold::ALL_GONE, false, false, false},
        {"mount point in place, every item below it moved within its disk", mount([](GuardFacts& f) {
             f.vanishedItems = 65;
             f.movedItems = 65;
         }),
         NONE, false, false, false},
        {"mount point kept by its disk alone, every item below it gone, share 100", diskMount([](GuardFacts& f) {
             f.vanishedItems = 65;
             f.approvalPct = 100;
         }),
         RootHold::ALL_GONE, false, false, false},
        {"mount point kept by its disk alone (no marker could be written), in place", diskMount([](GuardFacts&) {}),
         NONE, true, false, false},
        {"mount point kept by its disk alone, unmounted",
         diskMount([](GuardFacts& f) { f.mountedNow = false; }), RootHold::MOUNT_GONE, false, false, false},
        {"mount point kept by its disk alone, empty", diskMount([](GuardFacts& f) { f.emptyNow = true; }),
         RootHold::MOUNT_GONE, false, false, false},
        {"mount point kept by its disk alone, empty, nothing stored below it yet", diskMount([](GuardFacts& f) {
             f.emptyNow = true;
             f.storedItems = 0;
         }),
         NONE, true, false, false},
        {"mount point kept by its disk alone, its UUID unreadable now", diskMount([](GuardFacts& f) {
             f.storedDisk = kSdbUuid;
             f.diskNow = kSdb;
         }),
         RootHold::DISK_UNIDENTIFIED, false, false, false},
        {"mount point with its marker, its UUID unreadable now", mount([](GuardFacts& f) {
             f.diskStored = true;
             f.storedDisk = kSdbUuid;
             f.diskKnown = true;
             f.diskNow = kSdb;
         }),
         RootHold::DISK_UNIDENTIFIED, false, false, false},
        {"mount point with its marker, its UUID unreadable now, nothing stored below it", mount([](GuardFacts& f) {
             f.diskStored = true;
             f.storedDisk = kSdbUuid;
             f.diskKnown = true;
             f.diskNow = kSdb;
             f.storedItems = 0;
         }),
         NONE, false, false, false},
        {"mount point with its marker, its UUID read for the first time: kept", mount([](GuardFacts& f) {
             f.diskStored = true;
             f.storedDisk = kSdb;
             f.diskKnown = true;
             f.diskNow = kSdbUuid;
         }),
         NONE, false, false, false, true},
        {"mount point with its marker, its UUID read for the first time, 60 of 100 items missing: held",
         mount([](GuardFacts& f) {
             f.diskStored = true;
             f.storedDisk = kSdb;
             f.diskKnown = true;
             f.diskNow = kSdbUuid;
             f.storedItems = 100;
             f.vanishedItems = 60;
         }),
         RootHold::VANISHED, false, false, false},
        {"mount point kept by its disk alone, another disk mounted",
         diskMount([](GuardFacts& f) { f.diskNow = "disk-b"; }), RootHold::OTHER_DISK, false, false, false},
        {"mount point with its marker, another disk carrying a copy of it",
         mount([](GuardFacts& f) {
             f.diskStored = true;
             f.storedDisk = "disk-a";
             f.diskKnown = true;
             f.diskNow = "disk-b";
         }),
         RootHold::OTHER_DISK, false, false, false},
        {"mount point marker unreadable", mount([](GuardFacts& f) {
             f.markerPresent = false;
             f.markerUnreadable = true;
         }),
         RootHold::MARKER_UNREADABLE, false, false, false},
        {"new mount point: its disk kept with its marker", mount([](GuardFacts& f) {
             f.idStored = false;
             f.markerPresent = false;
             f.storedItems = 0;
             f.diskKnown = true;
             f.diskNow = "disk-a";
         }),
         NONE, true, false, false, true},
        {"mount point unmounted (of its parent's device)", mount([](GuardFacts& f) {
             f.mountedNow = false;
             f.markerPresent = false;
             f.emptyNow = true;
         }),
         RootHold::MOUNT_GONE, false, false, false},
        {"mount point holding the marker but no longer mounted", mount([](GuardFacts& f) { f.mountedNow = false; }),
         RootHold::MOUNT_GONE, false, false, false},
        {"another disk mounted, empty", mount([](GuardFacts& f) {
             f.markerPresent = false;
             f.emptyNow = true;
         }),
         RootHold::MOUNT_GONE, false, false, false},
        {"another disk mounted, without the marker", mount([](GuardFacts& f) { f.markerPresent = false; }),
         RootHold::MOUNT_GONE, false, false, false},
        {"another disk mounted, another marker", mount([](GuardFacts& f) { f.markerId = kOther; }),
         RootHold::MARKER_OTHER, false, false, false},
        {"new mount point, nothing stored below it", mount([](GuardFacts& f) {
             f.idStored = false;
             f.markerPresent = false;
             f.storedItems = 0;
         }),
         NONE, true, false, false},
        {"confirmed gone for good", mount([](GuardFacts& f) {
             f.mountedNow = false;
             f.markerPresent = false;
             f.confirmed = true;
         }),
         NONE, false, false, true},
        {"confirmed, another disk mounted", mount([](GuardFacts& f) {
             f.markerPresent = false;
             f.confirmed = true;
         }),
         NONE, true, false, false},
        // A file bound over a placeholder: a mount point that can carry no marker.
        {"file mount point in place", diskMount([](GuardFacts& f) { f.fileNow = true; }), NONE, false, false,
         false},
        {"file mount point unbound, its placeholder left", diskMount([](GuardFacts& f) {
             f.fileNow = true;
             f.mountedNow = false;
             f.storedItems = 1;
         }),
         RootHold::MOUNT_GONE, false, false, false},
        {"new file mount point: its disk kept, no marker", mount([](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
             f.markerPresent = false;
             f.storedItems = 0;
             f.fileNow = true;
             f.diskKnown = true;
             f.diskNow = "disk-a";
         }),
         NONE, false, false, false, true},
        // Nothing stored below a mount point: nothing to lose (a RAM disk made anew at each boot).
        {"nothing stored below, made anew empty", mount([](GuardFacts& f) {
             f.markerPresent = false;
             f.emptyNow = true;
             f.storedItems = 0;
         }),
         NONE, true, false, false},
        {"nothing stored below, another disk's marker", mount([](GuardFacts& f) {
             f.markerId = kOther;
             f.storedItems = 0;
         }),
         NONE, true, false, false},
        {"nothing stored below, another disk", boundMount(otherPictures, [](GuardFacts& f) {
             f.markerPresent = false;
             f.storedItems = 0;
         }),
         NONE, true, false, false, true},
        {"nothing stored below, its own marker in place", mount([](GuardFacts& f) { f.storedItems = 0; }), NONE,
         false, false, false},
        {"nothing stored below, unmounted: forgotten", mount([](GuardFacts& f) {
             f.mountedNow = false;
             f.markerPresent = false;
             f.storedItems = 0;
         }),
         NONE, false, false, true},
        {"kept by its disk alone, nothing stored below, unmounted: forgotten", diskMount([](GuardFacts& f) {
             f.mountedNow = false;
             f.storedItems = 0;
         }),
         NONE, false, false, true},
        // A folder above the mount point renamed, the mount with it.
        {"gone, its disk and marker mounted elsewhere in the folder: followed", mount([](GuardFacts& f) {
             f.mountedNow = false;
             f.markerPresent = false;
             f.emptyNow = true;
             f.foundElsewhere = true;
         }),
         NONE, false, false, false, false, true},
        // Kept without a marker (a bound file, a read-only disk): found by its mount at its moved
        // path with the same source (movedMountByTable).
        {"kept by its disk alone, gone, its mount at its moved path: followed", diskMount([](GuardFacts& f) {
             f.mountedNow = false;
             f.foundElsewhere = true;
         }),
         NONE, false, false, false, false, true},
        {"bound file gone, its mount at its moved path: followed", diskMount([](GuardFacts& f) {
             f.fileNow = true;
             f.mountedNow = false;
             f.foundElsewhere = true;
         }),
         NONE, false, false, false, false, true},
        {"kept by its disk alone, gone, not found elsewhere: held",
         diskMount([](GuardFacts& f) { f.mountedNow = false; }), RootHold::MOUNT_GONE, false, false, false},
        // The folder bound on a mount point, or on the folder itself, renamed where it lies.
        {"bound folder renamed, its marker in it: the new name kept", boundMount(pictures, [](GuardFacts&) {}), NONE,
         false, false, false, true},
        // ... or an older snapshot of it (the same file system, its marker in it) bound in its place:
        // taken only with its items there, as the folder's own move onto a disk is.
        {"bound folder renamed, 60 of 100 items missing: held", boundMount(pictures, [](GuardFacts& f) {
             f.storedItems = 100;
             f.vanishedItems = 60;
         }),
         RootHold::VANISHED, false, false, false},
        {"bound folder renamed, the share missing exactly: the new name kept", boundMount(pictures, [](GuardFacts& f) {
             f.storedItems = 100;
             f.vanishedItems = 10;
         }),
         NONE, false, false, false, true},
        {"bound folder renamed, share 0, one item missing: held", boundMount(pictures, [](GuardFacts& f) {
             f.vanishedItems = 1;
             f.approvalPct = 0;
         }),
         RootHold::VANISHED, false, false, false},
        {"bound folder renamed, every item gone", boundMount(pictures, [](GuardFacts& f) {
             f.vanishedItems = 65;
             f.approvalPct = 100;
         }),
         RootHold::ALL_GONE, false, false, false},
        {"bound folder as kept, 60 of 100 items missing (the send step's question)",
         boundMount(photos, [](GuardFacts& f) {
             f.storedItems = 100;
             f.vanishedItems = 60;
         }),
         NONE, false, false, false},
        {"bound folder renamed, another marker", boundMount(pictures, [](GuardFacts& f) { f.markerId = kOther; }),
         RootHold::OTHER_DISK, false, false, false},
        {"another disk's folder of that name, the marker copied", boundMount(otherPictures, [](GuardFacts&) {}),
         RootHold::OTHER_DISK, false, false, false},
        {"bound folder renamed, kept by its disk alone: held", boundMount(pictures, [](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
         }),
         RootHold::OTHER_DISK, false, false, false},
        {"the folder bound from a folder renamed on its disk", onDisk("mountpoint", photos, "mountpoint", pictures,
                                                                     [](GuardFacts&) {}),
         NONE, false, false, false, true},
        {"the folder's bind mount gone, an old copy with the marker left on the same disk",
         onDisk("mountpoint", photos, "inside", diskRoot, [](GuardFacts&) {}), RootHold::OTHER_DISK, false, false,
         false},
        // A root that could take no marker (a read-only disk at its first sync) is guarded by its
        // disk, as a mount point is: it syncs, a marker is tried again, and its disk is not kept
        // anew at every check.
        {"root kept by its disk alone, in place", rootOnDisk(diskRoot, [](GuardFacts&) {}), NONE, true, false,
         false, false},
        {"root kept by its disk alone, on another disk", rootOnDisk(otherPictures, [](GuardFacts&) {}),
         RootHold::OTHER_DISK, false, false, false},
        {"root kept by its disk alone, unmounted (the folder below it)",
         rootOnDisk("uuid 3333\ttype ext4\tsource /dev/sda2\troot /home/alice/Docs",
                    [](GuardFacts& f) { f.mountPointNow = false; }),
         RootHold::OTHER_DISK, false, false, false},
        {"root kept by its disk alone, every item gone", rootOnDisk(diskRoot, [](GuardFacts& f) {
             f.vanishedItems = 65;
         }),
         RootHold::VANISHED, false, false, false},
        {"root kept by its disk alone, a marker found on it", rootOnDisk(diskRoot, [](GuardFacts& f) {
             f.markerPresent = true;
             f.markerId = kId;
         }),
         NONE, true, true, false, false},
    };
    for (const Case& c : cases) {
        const GuardDecision d = decideGuard(c.facts);
        EXPECT_EQ(d.hold, c.hold) << c.name;
        EXPECT_EQ(d.writeMarker, c.write) << c.name;
        EXPECT_EQ(d.adoptFound, c.adopt) << c.name;
        EXPECT_EQ(d.forget, c.forget) << c.name;
        EXPECT_EQ(d.storeDisk, c.storeDisk) << c.name;
        EXPECT_EQ(d.follow, c.follow) << c.name;
    }
}

TEST(RootGuard, TheMarkerIsWrittenWholeAndReadBack) {
    TempDir dir;
    std::string id;
    EXPECT_FALSE(readFolderMarker(dir.path(), id)) << "no marker";

    std::string error;
    const std::string fresh = newFolderId();
    ASSERT_EQ(writeFolderMarker(CheckedFolder(dir.path()), fresh, error), MarkerWrite::WRITTEN) << error;
    ASSERT_TRUE(readFolderMarker(dir.path(), id));
    EXPECT_EQ(id, fresh);
    EXPECT_NE(newFolderId(), fresh);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{kFolderMarkerName})) << "no temporary file left";

    // A damaged marker is no marker: the folder is not taken for the one that synced.
    for (const char* bad : {"", "not an id", "8a6e0804-2bd0-4672-b79d"}) {
        std::ofstream(dir.path() + "/" + kFolderMarkerName) << bad << "\n";
        EXPECT_FALSE(readFolderMarker(dir.path(), id)) << bad;
    }
    EXPECT_EQ(writeFolderMarker(CheckedFolder(dir.path() + "/missing"), fresh, error), MarkerWrite::REFUSED);
    EXPECT_FALSE(error.empty());
}

// A disk unmounted or mounted while a step holds its folder open: the identity file goes into the
// folder the step opened, and where the path no longer leads to it, the file just written is taken
// away again and the write says so. The bare folder an unmount leaves never gets one.
TEST(RootGuard, TheMarkerGoesOnlyIntoTheFolderCheckedWhileItIsAtItsPath) {
    TempDir dir;
    const std::string folder = dir.path() + "/Docs";
    Mounts mounts;
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(folder, "usb-disk"));
    std::string error;
    {
        // Taken away lazily while it is open (the open folder keeps the disk alive): the file
        // written there is no identity of what lies at the path now.
        const CheckedFolder disk(folder);
        ASSERT_TRUE(disk.stillAtPath());
        EXPECT_EQ(readMarker(disk).state, MarkerRead::ABSENT);
        ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);
        EXPECT_FALSE(disk.stillAtPath());
        EXPECT_EQ(writeFolderMarker(disk, newFolderId(), error), MarkerWrite::MOVED);
        EXPECT_EQ(readMarker(disk).state, MarkerRead::ABSENT) << "the file written is taken away again";
        EXPECT_EQ(namesIn(disk.path()), std::set<std::string>{}) << "nothing left in the bare folder";
    }
    {
        // The bare folder opened, a disk mounted over it: the file goes to the folder opened, and
        // away again; the disk mounted on the path gets nothing.
        const CheckedFolder bare(folder);
        ASSERT_TRUE(mounts.tmpfs(folder, "usb-disk")) << mounts.problem();
        EXPECT_EQ(writeFolderMarker(bare, newFolderId(), error), MarkerWrite::MOVED);
        EXPECT_EQ(namesIn(folder), std::set<std::string>{});
        {
            const CheckedFolder disk(folder);
            const std::string id = newFolderId();
            ASSERT_EQ(writeFolderMarker(disk, id, error), MarkerWrite::WRITTEN) << error;
            EXPECT_EQ(readMarker(folder).id, id);
            EXPECT_NE(disk.place(), bare.place());
        }
        // Held open, a folder keeps its disk busy: a user's unmount waits for the step.
        ASSERT_TRUE(mounts.unmount(folder)) << mounts.problem();
        EXPECT_EQ(readMarker(bare).state, MarkerRead::ABSENT) << "the bare folder below never got one";
    }
}

// Only the id in the form newFolderId writes it and one line end is an id: a file that merely
// begins with one (a trailing tab, another line) or holds it in another spelling holds none.
TEST(RootGuard, TheMarkerHoldsTheCanonicalIdAndOneLineEndOrNoId) {
    TempDir dir;
    const std::string id = kId;
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string bare = id;
    bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
    const std::pair<std::string, bool> texts[] = {
        {id, true},
        {id + "\n", true},
        {id + "\r\n", true},
        {id + "\t", false},
        {id + "\t\n", false},
        {id + " \n", false},
        {id + "\n\n", false},
        {id + "\r", false},
        {id + "\n" + kOther + "\n", false},
        {id + "x", false},
        {" " + id, false},
        {"{" + id + "}", false},
        {upper, false},
        {bare, false},
        {"", false},
        {std::string(id).replace(8, 1, "_"), false},
        {std::string(id).replace(0, 1, "g"), false},
    };
    ASSERT_EQ(newFolderId().size(), 36u);
    EXPECT_TRUE(validId(newFolderId())) << "the writer's own form";
    for (const auto& [text, valid] : texts) {
        writeFile(dir.path() + "/" + kFolderMarkerName, text);
        const MarkerRead read = readMarker(dir.path());
        EXPECT_EQ(read.state, valid ? MarkerRead::VALID : MarkerRead::NO_ID) << text;
        EXPECT_EQ(read.id, valid ? id : std::string()) << text;
    }
    // Kept ids are held to the same form.
    KwSyncDB db;
    ASSERT_TRUE(db.open(dir.path() + "/dunmere.db"));
    for (const auto& [text, valid] : texts) {
        db.setConfig("FOLDERMARKER", "/alice/Docs", text);
        db.setConfig("MOUNTMARKER", "/alice/Docs/m", text);
        EXPECT_EQ(storedRootId(db, "/alice/Docs"), valid && text == id ? id : std::string()) << text;
        EXPECT_EQ(storedMountIds(db, "/alice/Docs").size(), valid && text == id ? 1u : 0u) << text;
    }
    EXPECT_NE(markerWithoutIdMessage("/home/a/Docs").find("/home/a/Docs/.dunmere-folder-id holds no identity"),
              std::string::npos);
}

TEST(RootGuard, OnlyTheMarkerAndItsTemporaryFileAreLeftOut) {
    // Refused both ways: the name and the form of its temporary file, in any letter case. Every
    // other name syncs, however it begins.
    const std::pair<const char*, bool> names[] = {
        {".dunmere-folder-id", true},
        {".dunmere-folder-id.Ab12Cd", true},
        {".dunmere-folder-id.000000", true},
        {"dunmere-folder-id", false},
        {".dunmere-folder", false},
        {".dunmere-folder-id-notes.txt", false},
        {".dunmere-folder-ideas.txt", false},
        {".dunmere-folder-id.bak", false},
        {".dunmere-folder-id.Ab12Cd.txt", false},
        {".dunmere-folder-id.Ab-2Cd", false},
        {".dunmere-folder-id ", false},
        // Letter case does not count: a disk that ignores it takes these for the marker.
        {".DUNMERE-FOLDER-ID", true},
        {".Dunmere-Folder-Id", true},
        {".dunmere-FOLDER-id.aB12cD", true},
        {".DUNMERE-FOLDER-ID.bak", false},
        {"DUNMERE-FOLDER-ID", false},
        {".DUNMERE-FOLDER-IDEAS.txt", false},
    };
    for (const auto& [name, refused] : names) EXPECT_EQ(isFolderMarkerName(name), refused) << name;
}

TEST(RootGuard, APathWithAPartNamedLikeTheMarkerIsLeftOutAtAnyDepth) {
    // Paths below a sync folder. The server may hold a folder of the marker's name: nothing below
    // it is ever placed or sent, however deep; names that only begin like it sync.
    const std::pair<const char*, bool> paths[] = {
        {".dunmere-folder-id", true},
        {".dunmere-folder-id/x.txt", true},
        {"sub/.dunmere-folder-id", true},
        {"sub/.dunmere-folder-id/y.txt", true},
        {"a/b/.dunmere-folder-id/c/d.txt", true},
        {"a/.dunmere-folder-id.Ab12Cd/d.txt", true},
        {"a/b/.dunmere-folder-id.000000", true},
        {"", false},
        {"x.txt", false},
        {"sub/y.txt", false},
        {".dunmere-folder-id-notes/x.txt", false},
        {"sub/.dunmere-folder-id.bak", false},
        {"sub/.dunmere-folder-idx/y.txt", false},
        {"sub/x.dunmere-folder-id/y.txt", false},
        {"sub.dunmere-folder-id/y.txt", false},
        {".dunmere-folder/id/y.txt", false},
        {"sub/", false},
        // In any letter case, at any depth.
        {".Dunmere-Folder-Id/x.txt", true},
        {"a/b/.DUNMERE-folder-id/c.txt", true},
        {"a/b/.DUNMERE-FOLDER-ID", true},
        {"sub/.Dunmere-Folder-Id.Ab12Cd", true},
        {"SUB/.DUNMERE-FOLDER-IDX/y.txt", false},
        {"sub/.DUNMERE-FOLDER-ID.BAK", false},
    };
    for (const auto& [path, refused] : paths) EXPECT_EQ(hasFolderMarkerPart(path), refused) << path;
}

// A marker is read without following a link and without blocking: a FIFO, a folder or a device
// in its place is a marker that cannot be read, with the reason; it never hangs the scan.
TEST(RootGuard, AMarkerThatIsNoPlainFileIsUnreadableAndNeverBlocks) {
    TempDir dir;
    const std::string marker = dir.path() + "/" + kFolderMarkerName;
    struct Case {
        const char* name;
        std::function<void()> make;
        MarkerRead::State state;
        const char* error;
    };
    const std::string fresh = newFolderId();
    const Case cases[] = {
        {"none", [] {}, MarkerRead::ABSENT, ""},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0); }, MarkerRead::UNREADABLE,
         "not a regular file"},
        {"a folder", [&] { ASSERT_EQ(::mkdir(marker.c_str(), 0700), 0); }, MarkerRead::UNREADABLE,
         "not a regular file"},
        {"a link to a good marker",
         [&] {
             writeFile(dir.path() + "/elsewhere", fresh + "\n");
             ASSERT_EQ(::symlink((dir.path() + "/elsewhere").c_str(), marker.c_str()), 0);
         },
         MarkerRead::UNREADABLE, "symbolic link"},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
             ASSERT_EQ(::symlink((dir.path() + "/fifo").c_str(), marker.c_str()), 0);
         },
         MarkerRead::UNREADABLE, "symbolic link"},
        {"a huge file starting with an id", [&] { writeFile(marker, fresh + "\n" + std::string(1 << 20, 'x')); },
         MarkerRead::NO_ID, ""},
        {"an id with a carriage return", [&] { writeFile(marker, fresh + "\r\n"); }, MarkerRead::VALID, ""},
        {"an id without a line end", [&] { writeFile(marker, fresh); }, MarkerRead::VALID, ""},
    };
    for (const Case& c : cases) {
        ::unlink(marker.c_str());
        ::rmdir(marker.c_str());
        c.make();
        const MarkerRead read = readMarker(dir.path());
        EXPECT_EQ(read.state, c.state) << c.name;
        EXPECT_NE(read.error.find(c.error), std::string::npos) << c.name << ": " << read.error;
        if (c.state == MarkerRead::VALID) {
            EXPECT_EQ(read.id, fresh) << c.name;
        }
        ::unlink((dir.path() + "/fifo").c_str());
        ::unlink((dir.path() + "/elsewhere").c_str());
    }
    // Not readable by its owner (root reads it all the same).
    writeFile(marker, fresh + "\n");
    ASSERT_EQ(::chmod(marker.c_str(), 0), 0);
    if (::geteuid() != 0) {
        const MarkerRead read = readMarker(dir.path());
        EXPECT_EQ(read.state, MarkerRead::UNREADABLE);
        EXPECT_NE(read.error.find("Permission denied"), std::string::npos) << read.error;
        EXPECT_NE(rootHoldMessage(RootHold::MARKER_UNREADABLE, "/home/a/Docs", "", read.error)
                      .find("cannot be read (Permission denied)"),
                  std::string::npos);
    }
}

// The mount table: fields apart at single blanks only, each unescaped; a carriage return, a vertical
// tab or a form feed in a path is an ordinary character of it.
TEST(RootGuard, TheMountTableIsSplitAtBlanksAndUnescaped) {
    const std::string text =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "30 27 7:0 / /home/a/Docs rw,relatime shared:1 - ext4 /dev/loop0 rw\n"
        "31 30 0:40 / /home/a/Docs/in\\040disk rw - tmpfs tmpfs rw\n"
        "32 30 0:41 / /home/a/Docs/a\rb rw - tmpfs my\\040disk rw\n"
        "33 30 0:42 / /home/a/Docs/v\vt\ff rw master:2 propagate_from:1 - tmpfs tmpfs rw\n"
        "34 30 8:1 /elsewhere/photos /home/a/Docs/photos rw - ext4 /dev/sda1 rw\n"
        "35 30 0:43 / /home/a/Docs/tab\\011new\\012line\\134back rw - tmpfs tmpfs rw\n"
        "garbage line\n"
        "36 30 0:44 / relative rw - tmpfs tmpfs rw\n"
        "37 30 0:45 / /no/dash rw tmpfs tmpfs rw\n"
        "x 30 0:45 / /bad/id rw - tmpfs tmpfs rw\n";
    const std::vector<MountEntry> table = parseMountTable(text);
    std::vector<std::string> points;
    for (const MountEntry& e : table) points.push_back(e.point);
    EXPECT_EQ(points, (std::vector<std::string>{"/proc", "/home/a/Docs", "/home/a/Docs/in disk", "/home/a/Docs/a\rb",
                                                "/home/a/Docs/v\vt\ff", "/home/a/Docs/photos",
                                                "/home/a/Docs/tab\tnew\nline\\back"}));
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[1].id, 30u);
    EXPECT_EQ(table[1].parent, 27u);
    EXPECT_EQ(table[1].major, 7u);
    EXPECT_EQ(table[1].minor, 0u);
    EXPECT_EQ(table[1].type, "ext4");
    EXPECT_EQ(table[1].source, "/dev/loop0");
    EXPECT_EQ(table[3].source, "my disk");
    EXPECT_EQ(table[4].type, "tmpfs") << "optional fields before the dash are skipped";
    EXPECT_EQ(table[5].root, "/elsewhere/photos") << "a bind mount names the folder it mounts";
    // Two bind mounts of one file system are told apart by the folder they mount.
    MountEntry other = table[5];
    other.root = "/elsewhere/music";
    EXPECT_NE(diskIdentity(table[5]), diskIdentity(other));
    MountEntry sameFs = table[2];
    sameFs.major = 0;
    sameFs.minor = 99;  // the device number changes with every mount: it is no part of the identity
    EXPECT_EQ(diskIdentity(table[2]), diskIdentity(sameFs));
}

TEST(RootGuard, TwoIdentitiesNameOneDiskByUuidElseByTypeAndSource) {
    // The kept identity against the one read now, in the form kept now and in the one the
    // previous version kept.
    const std::string sdb = "form 2\tuuid 1111\ttype ext4\tsource /dev/sdb1\troot /";
    const std::string oldSdb = "uuid 1111\ttype ext4\tsource /dev/sdb1\troot /";
    const std::string oldTmpfs = "type tmpfs\tsource tmpfs\troot /";
    const struct {
        std::string kept, now;
        DiskMatch match;
    } cases[] = {
        {sdb, sdb, DiskMatch::SAME},
        {sdb, "form 2\tuuid 1111\ttype ext4\tsource /dev/sdc1\troot /", DiskMatch::SAME},  // plugged in elsewhere
        {sdb, "form 2\tuuid 2222\ttype ext4\tsource /dev/sdb1\troot /", DiskMatch::OTHER},  // another disk, same slot
        {sdb, "form 2\ttype ext4\tsource /dev/sdb1\troot /", DiskMatch::UUID_UNREAD},  // not readable just now
        {sdb, "form 2\ttype ext4\tsource /dev/sdc1\troot /", DiskMatch::OTHER},
        {sdb, "form 2\tuuid 1111\ttype ext4\tsource /dev/sdb1\troot /photos", DiskMatch::OTHER},  // another folder
        {"form 2\ttype ext4\tsource /dev/sdb1\troot /", sdb, DiskMatch::UUID_READ_NOW},
        {"form 2\ttype ext4\tsource /dev/sdb1\troot /", "form 2\tuuid 1111\ttype ext4\tsource /dev/sdc1\troot /",
         DiskMatch::OTHER},
        {"form 2\ttype tmpfs\tsource tmpfs\troot /", "form 2\ttype tmpfs\tsource tmpfs\troot /", DiskMatch::SAME},
        // Kept by the previous version: read as it read them.
        {oldSdb, sdb, DiskMatch::SAME},
        {oldSdb, "form 2\tuuid 2222\ttype ext4\tsource /dev/sdb1\troot /", DiskMatch::OTHER},
        {oldSdb, "form 2\ttype ext4\tsource /dev/sdb1\troot /", DiskMatch::UUID_UNREAD},
        {oldTmpfs, "form 2\ttype tmpfs\tsource tmpfs\troot /", DiskMatch::SAME},
        {"type ext4\tsource /dev/sdb1\troot /", sdb, DiskMatch::UUID_READ_NOW},
        // A value with a backslash in either form.
        {"type tmpfs\tsource a\\b\troot /", "form 2\ttype tmpfs\tsource a\\134b\troot /", DiskMatch::SAME},
        {"disk-a", "disk-a", DiskMatch::SAME},
        {"disk-a", "disk-b", DiskMatch::OTHER},
    };
    for (const auto& c : cases) EXPECT_EQ(compareDisks(c.kept, c.now), c.match) << c.kept << " | " << c.now;
    EXPECT_TRUE(sameDisk(sdb, sdb));
    EXPECT_TRUE(sameDisk("form 2\ttype ext4\tsource /dev/sdb1\troot /", sdb));
    EXPECT_FALSE(sameDisk(sdb, "form 2\ttype ext4\tsource /dev/sdb1\troot /"));
}

// A bind mount of a folder whose name holds a tab, a line end or a backslash: its identity reads
// back exactly, and a name that spells a UUID field forges none.
TEST(RootGuard, AnIdentityReadsBackExactlyWhateverItsFolderIsNamed) {
    TempDir dir;
    KwSyncDB db;
    ASSERT_TRUE(db.open(dir.path() + "/dunmere.db"));
    auto bound = [](const std::string& root) {
        MountEntry entry;  // a tmpfs: no device, so no UUID
        entry.type = "tmpfs";
        entry.source = "tmpfs";
        entry.root = root;
        return entry;
    };
    const std::string plain = diskIdentity(bound("/"));
    for (const std::string root : {"/a\tb", "/\tuuid 1111", "/x\\011y", "/line\nend\\", "/\troot /"}) {
        const std::string identity = diskIdentity(bound(root));
        storeMountDisk(db, "/alice/Docs/m", identity);
        ASSERT_EQ(storedMountDisks(db, "/alice/Docs").size(), 1u);
        const std::string kept = storedMountDisks(db, "/alice/Docs").front().second;
        EXPECT_EQ(compareDisks(kept, identity), DiskMatch::SAME) << root;
        EXPECT_EQ(compareDisks(kept, plain), DiskMatch::OTHER) << root;
        EXPECT_EQ(compareDisks(kept, "form 2\tuuid 1111\ttype tmpfs\tsource tmpfs\troot /"), DiskMatch::OTHER)
            << root;
        EXPECT_EQ(kept.find('\n'), std::string::npos) << root;
    }
    // The previous version kept the folder named "<TAB>uuid 1111" with the tab as it is, which reads
    // as a UUID field: that identity is not parsed, only compared byte for byte as it was.
    const std::string forged = "type tmpfs\tsource tmpfs\troot /\tuuid 1111";
    EXPECT_EQ(compareDisks(forged, diskIdentity(bound("/\tuuid 1111"))), DiskMatch::SAME);
    EXPECT_EQ(compareDisks(forged, "form 2\tuuid 1111\ttype tmpfs\tsource tmpfs\troot /"), DiskMatch::OTHER);
    EXPECT_EQ(compareDisks(forged, plain), DiskMatch::OTHER);
}

// A mount point kept without a marker is followed to the one mount in the table that the kernel can
// have moved with a renamed folder above it: the same name, below another folder, the same source
// and the same folder or file of it, with the kept path gone. Every look-alike is another mount.
TEST(RootGuard, TheMountMovedWithItsFolderIsTheOneAtItsMovedPathWithItsSource) {
    const std::string root = "/home/a/Docs";
    // A table line of a mount of `source` (its folder or file `of`) at `point`.
    auto line = [](const std::string& point, const std::string& source, const std::string& of,
                   const std::string& type = "ext4") {
        return "40 30 8:1 " + of + " " + point + " rw - " + type + " " + source + " rw\n";
    };
    // What tells a disk, without reading a device: its type, source and folder, and the UUID a
    // source names after a colon ("/dev/sdb1:1111").
    auto identityOf = [](const MountEntry& e) {
        const auto colon = e.source.find(':');
        return std::string("form 2") +
               (colon == std::string::npos ? "" : "\tuuid " + e.source.substr(colon + 1)) + "\ttype " +
               e.type + "\tsource " + e.source.substr(0, colon) + "\troot " + e.root;
    };
    const std::string vault = "form 2\ttype ext4\tsource /dev/sda1\troot /safe/vault.kdbx";
    const std::string stick = "form 2\tuuid 1111\ttype exfat\tsource /dev/sdb1\troot /";
    const std::string bound = root + "/a2/vault.kdbx";
    const struct Case {
        const char* name;
        std::string kept, keptDisk;
        bool keptGone;
        std::string table;
        std::vector<std::string> keptRelatives;
        std::string moved;
    } cases[] = {
        {"its folder renamed",
         "a/vault.kdbx",
         vault,
         true,
         line(bound, "/dev/sda1", "/safe/vault.kdbx"),
         {},
         "a2/vault.kdbx"},
        {"its folder moved into another",
         "a/vault.kdbx",
         vault,
         true,
         line(root + "/Archive/a/vault.kdbx", "/dev/sda1", "/safe/vault.kdbx"),
         {},
         "Archive/a/vault.kdbx"},
        {"a folder two up renamed",
         "x/a/vault.kdbx",
         vault,
         true,
         line(root + "/y/a/vault.kdbx", "/dev/sda1", "/safe/vault.kdbx"),
         {},
         "y/a/vault.kdbx"},
        {"a bound folder of a disk that takes no marker",
         "media/ro",
         "form 2\ttype ext4\tsource /dev/sda1\troot /srv/ro",
         true,
         line(root + "/Media/ro", "/dev/sda1", "/srv/ro"),
         {},
         "Media/ro"},
        {"a stick plugged in elsewhere meanwhile, told by its UUID",
         "media/stick",
         stick,
         true,
         line(root + "/Media/stick", "/dev/sdc1:1111", "/", "exfat"),
         {},
         "Media/stick"},
        {"kept without its UUID, read now",
         "media/stick",
         "form 2\ttype exfat\tsource /dev/sdb1\troot /",
         true,
         line(root + "/Media/stick", "/dev/sdb1:1111", "/", "exfat"),
         {},
         "Media/stick"},
        {"a moved mount and others beside it",
         "a/vault.kdbx",
         vault,
         true,
         line(root + "/photos", "/dev/sdb1", "/") + line(bound, "/dev/sda1", "/safe/vault.kdbx") +
             line("/proc", "proc", "/", "proc"),
         {"photos"},
         "a2/vault.kdbx"},
        // Look-alikes: another mount.
        {"its placeholder left at its path (unbound)",
         "a/vault.kdbx",
         vault,
         false,
         line(bound, "/dev/sda1", "/safe/vault.kdbx"),
         {},
         ""},
        {"another file of the disk bound",
         "a/vault.kdbx",
         vault,
         true,
         line(bound, "/dev/sda1", "/safe/old.kdbx"),
         {},
         ""},
        {"another disk's file of that name",
         "a/vault.kdbx",
         vault,
         true,
         line(bound, "/dev/sdb1", "/safe/vault.kdbx"),
         {},
         ""},
        {"another type on that source",
         "a/vault.kdbx",
         vault,
         true,
         line(bound, "/dev/sda1", "/safe/vault.kdbx", "xfs"),
         {},
         ""},
        {"another stick in its slot",
         "media/stick",
         stick,
         true,
         line(root + "/Media/stick", "/dev/sdb1:2222", "/", "exfat"),
         {},
         ""},
        {"its UUID not readable now",
         "media/stick",
         stick,
         true,
         line(root + "/Media/stick", "/dev/sdb1", "/", "exfat"),
         {},
         ""},
        {"the file bound under another name",
         "a/vault.kdbx",
         vault,
         true,
         line(root + "/b/vault-copy.kdbx", "/dev/sda1", "/safe/vault.kdbx"),
         {},
         ""},
        {"bound directly in the folder",
         "a/vault.kdbx",
         vault,
         true,
         line(root + "/vault.kdbx", "/dev/sda1", "/safe/vault.kdbx"),
         {},
         ""},
        {"kept directly in the folder (no folder above it to rename)",
         "vault.kdbx",
         vault,
         true,
         line(root + "/a/vault.kdbx", "/dev/sda1", "/safe/vault.kdbx"),
         {},
         ""},
        {"the mount found is another kept one",
         "a/vault.kdbx",
         vault,
         true,
         line(bound, "/dev/sda1", "/safe/vault.kdbx"),
         {"a2/vault.kdbx"},
         ""},
        {"two that could be it",
         "a/vault.kdbx",
         vault,
         true,
         line(bound, "/dev/sda1", "/safe/vault.kdbx") +
             line(root + "/b/vault.kdbx", "/dev/sda1", "/safe/vault.kdbx"),
         {},
         ""},
        {"outside the folder",
         "a/vault.kdbx",
         vault,
         true,
         line("/home/a/Docs2/a/vault.kdbx", "/dev/sda1", "/safe/vault.kdbx") +
             line("/home/a/vault.kdbx", "/dev/sda1", "/safe/vault.kdbx"),
         {},
         ""},
        {"covered by another mount on top",
         "a/vault.kdbx",
         vault,
         true,
         line(bound, "/dev/sda1", "/safe/vault.kdbx") + line(bound, "/dev/sdb1", "/other"),
         {},
         ""},
        {"on top of another mount",
         "a/vault.kdbx",
         vault,
         true,
         line(bound, "/dev/sdb1", "/other") + line(bound, "/dev/sda1", "/safe/vault.kdbx"),
         {},
         "a2/vault.kdbx"},
        {"its disk not kept", "a/vault.kdbx", "", true, line(bound, "/dev/sda1", "/safe/vault.kdbx"), {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(movedMountByTable(root, c.kept, c.keptDisk, c.keptGone, c.keptRelatives,
                                    parseMountTable(c.table), identityOf),
                  c.moved)
            << c.name;
        EXPECT_EQ(movedMountByTable(root + "/", c.kept, c.keptDisk, c.keptGone, c.keptRelatives,
                                    parseMountTable(c.table), identityOf),
                  c.moved)
            << c.name << " (the folder's path with a trailing slash)";
    }
}

TEST(RootGuard, IdsAreKeptPerServerFolderAndMountPoint) {
    TempDir dir;
    KwSyncDB db;
    ASSERT_TRUE(db.open(dir.path() + "/dunmere.db"));
    EXPECT_EQ(storedRootId(db, "/alice/Docs"), "") << "a folder that never synced";
    storeRootId(db, "/alice/Docs", kId);
    EXPECT_EQ(storedRootId(db, "/alice/Docs"), kId);
    EXPECT_EQ(storedRootId(db, "/alice/Docs2"), "");

    storeMountId(db, "/alice/Docs/photos", kOther);
    storeMountId(db, "/alice/Docs2/photos", kId);
    storeMountId(db, "/alice/Docsphotos", kId);
    EXPECT_EQ(storedMountIds(db, "/alice/Docs"),
              (std::vector<std::pair<std::string, std::string>>{{"/alice/Docs/photos", kOther}}));
    forgetMountId(db, "/alice/Docs/photos");
    EXPECT_TRUE(storedMountIds(db, "/alice/Docs").empty());

    EXPECT_FALSE(replacementConfirmed(db, "/alice/Docs"));
    confirmReplacement(db, "/alice/Docs");
    EXPECT_TRUE(replacementConfirmed(db, "/alice/Docs"));
    EXPECT_FALSE(replacementConfirmed(db, "/alice/Docs/photos"));
    clearConfirmation(db, "/alice/Docs");
    EXPECT_FALSE(replacementConfirmed(db, "/alice/Docs"));

    // An id kept for one pair or mount point is taken elsewhere for every other.
    const std::string third = newFolderId(), fourth = newFolderId();
    storeRootId(db, "/alice/Music", third);
    storeMountId(db, "/alice/Docs/music", fourth);
    EXPECT_FALSE(idStoredElsewhere(db, third, "/alice/Music"));
    EXPECT_TRUE(idStoredElsewhere(db, third, "/alice/Docs2"));
    EXPECT_TRUE(idStoredElsewhere(db, fourth, "/alice/Docs"));
    EXPECT_FALSE(idStoredElsewhere(db, fourth, "/alice/Docs/music"));
    EXPECT_FALSE(idStoredElsewhere(db, newFolderId(), "/alice/Docs"));
    EXPECT_FALSE(idStoredElsewhere(db, "", "/alice/Docs"));

    // The disks: the root's with whether it is a mount point, each mount point's; a forgotten mount
    // point forgets its disk too.
    EXPECT_FALSE(storedRootDisk(db, "/alice/Docs").stored);
    FolderDisk disk;
    disk.known = true;
    disk.mountPoint = true;
    disk.identity = "uuid 1234\troot /";
    storeRootDisk(db, "/alice/Docs", disk);
    const StoredDisk kept = storedRootDisk(db, "/alice/Docs");
    EXPECT_TRUE(kept.stored);
    EXPECT_TRUE(kept.mountPoint);
    EXPECT_EQ(kept.identity, disk.identity);
    storeMountDisk(db, "/alice/Docs/music", "type tmpfs\tsource a\troot /");
    storeMountDisk(db, "/alice/Docs2/music", "type tmpfs\tsource b\troot /");
    EXPECT_EQ(storedMountDisks(db, "/alice/Docs"), (std::vector<std::pair<std::string, std::string>>{
                                                       {"/alice/Docs/music", "type tmpfs\tsource a\troot /"}}));
    forgetMountId(db, "/alice/Docs/music");
    EXPECT_TRUE(storedMountDisks(db, "/alice/Docs").empty());
    EXPECT_TRUE(storedMountIds(db, "/alice/Docs").empty());

    // The pair's identity goes with its records.
    storeMountDisk(db, "/alice/Docs/music", "type tmpfs\tsource a\troot /");
    ASSERT_TRUE(db.removeSyncFolder("/alice/Docs", Brisel::DataSync::DataSyncStore()));
    EXPECT_FALSE(storedRootDisk(db, "/alice/Docs").stored);
    EXPECT_TRUE(storedMountDisks(db, "/alice/Docs").empty());
    EXPECT_EQ(storedMountDisks(db, "/alice/Docs2").size(), 1u);

    // A damaged id is as good as none.
    db.setConfig("FOLDERMARKER", "/alice/Docs", "12:3:0");
    EXPECT_EQ(storedRootId(db, "/alice/Docs"), "");
}
