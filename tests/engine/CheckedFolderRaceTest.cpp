// A disk unmounted between the guard's look at a sync folder and what it writes and keeps for it:
// the unmount works at the first try (the scan does not hold the folder open while it decides), the
// bare folder the unmount leaves takes no identity file, and nothing is kept for it. The tests mount
// disks (tmpfs, bind mounts, as root) and skip where mounting is not permitted.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "EngineTestSupport.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "support/MountSupport.h"
#include "support/TestSupport.h"

using namespace Brisel::Sync;

namespace checked_folder_race {

using dunmere::test::makeDirs;
using dunmere::test::Mounts;
using dunmere::test::namesIn;
using dunmere::test::TempDir;
using dunmere::test::writeFile;

const std::string kRaceRemote = "/alice/Docs";

class CheckedFolderRace : public ::testing::Test {
protected:
    void SetUp() override {
        makeDirs(root);
        syncDB = boost::make_shared<KwSyncDB>();
        activityDB = boost::make_shared<KwActivityDB>();
        ASSERT_TRUE(syncDB->open(dir.path() + "/dunmere.db"));
        ASSERT_TRUE(activityDB->open(dir.path() + "/kwactivity.db"));
        ASSERT_TRUE(syncDB->setStatusSet(kRaceRemote, ""));
    }

    // One complete scan of the folder; `decided` runs once the guard has decided, before it writes
    // or keeps anything.
    RootHold scan(const std::function<void()>& decided = nullptr) {
        FolderCacheActivity activity(root + "/", syncDB, activityDB, "peer-1", "Friendly",
                                     {Nimbrel::makeSAXRecord()}, kRaceRemote);
        activity.setSleepFunction([](long) {});
        activity.setStageHook([&](FolderCacheActivity::Stage stage) {
            if (stage == FolderCacheActivity::Stage::DECIDED && decided) decided();
        });
        activity.start();
        activity.wait();
        return activity.rootHold();
    }

    // A user's unmount of `path` (not a lazy one): said whether it worked at the first try. A disk
    // still held by the scan is taken away lazily, so that what the scan writes after is seen.
    bool unmountOnce(const std::string& path) {
        if (::umount2(path.c_str(), 0) == 0) return true;
        problem = path + ": " + std::strerror(errno);
        ::umount2(path.c_str(), MNT_DETACH);
        return false;
    }

    TempDir dir;
    const std::string root = dir.path() + "/Docs";
    const std::string disk = dir.path() + "/disk";
    Mounts mounts;
    boost::shared_ptr<KwSyncDB> syncDB;
    boost::shared_ptr<KwActivityDB> activityDB;
    std::string problem;
};

// The sync folder on a read-only disk (it takes no identity file and is guarded by its disk), the
// disk unmounted once the guard has decided: the folder is checked again; the bare folder below
// gets no identity file, and neither an id nor a disk is kept for it. Mounted back, the disk is
// the one kept.
TEST_F(CheckedFolderRace, AReadOnlyRootUnmountedBeforeTheGuardWritesLeavesTheBareFolderUnmarked) {
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "ro-disk"));
    writeFile(disk + "/own.txt", "own");
    ASSERT_TRUE(mounts.remountReadOnly(disk)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(disk, root)) << mounts.problem();

    bool unmounted = false;
    EXPECT_EQ(scan([&] { unmounted = unmountOnce(root); }), RootHold::CHANGED_DURING_SCAN);
    EXPECT_TRUE(unmounted) << "a user's unmount while the guard decides: " << problem;
    EXPECT_EQ(namesIn(root), std::set<std::string>{}) << "nothing written into the bare folder";
    EXPECT_EQ(storedRootId(*syncDB, kRaceRemote), "");
    EXPECT_FALSE(storedRootDisk(*syncDB, kRaceRemote).stored);

    ASSERT_TRUE(mounts.bind(disk, root)) << mounts.problem();
    EXPECT_EQ(scan(), RootHold::NONE);
    EXPECT_EQ(storedRootId(*syncDB, kRaceRemote), "") << "a read-only disk takes none";
    const StoredDisk kept = storedRootDisk(*syncDB, kRaceRemote);
    ASSERT_TRUE(kept.stored);
    EXPECT_TRUE(sameDisk(kept.identity, folderDiskOf(root).identity));
    EXPECT_EQ(namesIn(root), std::set<std::string>{"own.txt"});
}

// A disk mounted inside the folder, unmounted once the guard has decided: the mount point left
// bare gets no identity file, and no id or disk is kept for it; mounted back, the disk gets its
// own.
TEST_F(CheckedFolderRace, ADiskInsideTheFolderUnmountedBeforeTheGuardWritesLeavesTheMountPointUnmarked) {
    const std::string photos = root + "/photos";
    const std::string server = kRaceRemote + "/photos";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "usb-disk"));
    writeFile(root + "/notes.txt", "notes");
    writeFile(disk + "/img.jpg", "image");
    ASSERT_TRUE(mounts.bind(disk, photos)) << mounts.problem();

    bool unmounted = false;
    EXPECT_EQ(scan([&] { unmounted = unmountOnce(photos); }), RootHold::CHANGED_DURING_SCAN);
    EXPECT_TRUE(unmounted) << "a user's unmount while the guard decides: " << problem;
    EXPECT_EQ(namesIn(photos), std::set<std::string>{}) << "nothing written into the bare mount point";
    EXPECT_EQ(storedMounts(*syncDB, kRaceRemote).count(server), 0u);

    ASSERT_TRUE(mounts.bind(disk, photos)) << mounts.problem();
    EXPECT_EQ(scan(), RootHold::NONE);
    const auto kept = storedMounts(*syncDB, kRaceRemote);
    ASSERT_EQ(kept.count(server), 1u);
    std::string id;
    ASSERT_TRUE(readFolderMarker(photos, id));
    EXPECT_EQ(kept.at(server).id, id);
}

}  // namespace checked_folder_race
