// The change watcher on real folders.
#include <Poco/NotificationQueue.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "dunmere/engine/localfs/KwMonitor.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "support/MountSupport.h"
#include "support/TestSupport.h"

using namespace Brisel::Sync;
using dunmere::test::Mounts;
using dunmere::test::makeDirs;
using dunmere::test::TempDir;
using dunmere::test::writeFile;

namespace {

// Waits for the next notification; null after `ms` (by default a bound only a fault reaches).
Poco::AutoPtr<DirChangeNotification> nextChange(
    Poco::NotificationQueue& queue, long ms = dunmere::test::scaledWait(dunmere::test::kEventWait).count()) {
    Poco::AutoPtr<Poco::Notification> n(queue.waitDequeueNotification(ms));
    return n.cast<DirChangeNotification>();
}

// A started watcher with its retry interval.
struct Watcher {
    Watcher(const std::string& local, const std::string& server, Poco::NotificationQueue& queue,
            long retryMs = 60000)
        : monitor(local, server, &queue) {
        monitor.setRetryInterval(retryMs);
        EXPECT_TRUE(monitor.start());
    }
    KwMonitor monitor;
};

// Lets the watch settle, then drains whatever it reported so far.
void settle(Poco::NotificationQueue& queue) {
    while (nextChange(queue, 300)) {
    }
}

TEST(KwMonitor, SeesChangesDeepDownAndInNewFolders) {
    TempDir dir;
    makeDirs(dir / "a/b/c");
    Poco::NotificationQueue queue;
    Watcher w(dir.path() + "/", "/srv/Sync", queue);  // one trailing separator is dropped
    EXPECT_EQ(w.monitor.localPath(), dir.path());

    writeFile(dir / "a/b/c/deep.txt", "x");
    auto n = nextChange(queue);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->localPath(), dir.path());
    EXPECT_EQ(n->serverPath(), "/srv/Sync");
    settle(queue);

    // A folder made after the start gets its own watch: a file in it is seen.
    makeDirs(dir / "new/inner");
    ASSERT_TRUE(nextChange(queue));
    settle(queue);
    writeFile(dir / "new/inner/file.txt", "x");
    ASSERT_TRUE(nextChange(queue));
    settle(queue);

    // So is a folder moved in from outside, with its subfolders.
    TempDir outside;
    makeDirs(outside / "moved/sub");
    ASSERT_EQ(std::rename((outside / "moved").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_TRUE(nextChange(queue));
    settle(queue);
    writeFile(dir / "moved/sub/f", "x");
    ASSERT_TRUE(nextChange(queue));
    settle(queue);

    // A renamed folder keeps being watched under its new name.
    ASSERT_EQ(std::rename((dir / "new").c_str(), (dir / "renamed").c_str()), 0);
    ASSERT_TRUE(nextChange(queue));
    settle(queue);
    makeDirs(dir / "renamed/inner/later");
    ASSERT_TRUE(nextChange(queue));
    settle(queue);
    writeFile(dir / "renamed/inner/later/f", "x");
    ASSERT_TRUE(nextChange(queue));
    settle(queue);

    // Deletions are changes; a change of mode alone is not.
    ASSERT_EQ(::chmod((dir / "a/b/c/deep.txt").c_str(), 0600), 0);
    EXPECT_FALSE(nextChange(queue, 300));
    ASSERT_EQ(std::remove((dir / "a/b/c/deep.txt").c_str()), 0);
    ASSERT_TRUE(nextChange(queue));
}

TEST(KwMonitor, PostsNothingWhileTheQueueHoldsAnything) {
    TempDir dir;
    Poco::NotificationQueue queue;
    Watcher w(dir.path(), "/srv/Sync", queue);
    queue.enqueueNotification(new UserApprovalNotification(SyncOperationMap{}, {}));
    writeFile(dir / "f1", "x");
    writeFile(dir / "f2", "x");
    Poco::Thread::sleep(300);
    EXPECT_EQ(queue.size(), 1);
}

TEST(KwMonitor, SymlinkedFoldersAreNotWatched) {
    TempDir dir, outside;
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
    Poco::NotificationQueue queue;
    Watcher w(dir.path(), "/srv/Sync", queue);
    writeFile(outside / "f", "x");
    EXPECT_FALSE(nextChange(queue, 300));
}

// A root that is missing is retried; once it exists its changes are seen, and a root that goes
// away and comes back is watched again.
TEST(KwMonitor, RetriesAMissingRootUntilItExists) {
    TempDir dir;
    const std::string root = dir / "later";
    Poco::NotificationQueue queue;
    dunmere::test::LogCapture log;
    Watcher w(root, "/srv/Sync", queue, 50);
    ASSERT_TRUE(dunmere::test::eventually([&] {
        return log.contains("registering watch handles for dir [" + root + "] Exiting Monitor Process");
    }));
    makeDirs(root);
    ASSERT_TRUE(nextChange(queue)) << "the next try finds it, and says that it may hold anything by now";
    writeFile(root + "/f", "x");
    ASSERT_TRUE(nextChange(queue));

    settle(queue);
    std::remove((root + "/f").c_str());
    ASSERT_EQ(::rmdir(root.c_str()), 0);
    settle(queue);
    makeDirs(root);
    ASSERT_TRUE(nextChange(queue)) << "watched again";
    writeFile(root + "/g", "x");
    ASSERT_TRUE(nextChange(queue));

    // The error line is written once per monitor, however often the watch fails.
    const std::string text = log.text();
    std::size_t count = 0;
    for (std::size_t pos = 0; (pos = text.find("registering watch handles", pos)) != std::string::npos; ++pos)
        ++count;
    EXPECT_EQ(count, 1u);
}

TEST(KwMonitor, StopReturnsPromptlyEvenWhileWaitingToRetry) {
    TempDir dir;
    Poco::NotificationQueue queue;
    KwMonitor monitor(dir / "missing", "/srv/Sync", &queue);  // retry every 60 s
    ASSERT_TRUE(monitor.start());
    Poco::Thread::sleep(50);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(monitor.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // not the 60 s retry

    KwMonitor watching(dir.path(), "/srv/Sync", &queue);
    ASSERT_TRUE(watching.start());
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(watching.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // not the 60 s retry

    KwMonitor neverStarted(dir.path(), "/srv/Sync", &queue);
    EXPECT_TRUE(neverStarted.stop());
}

// A stopped monitor starts again and watches as before; so does one stopped before its first
// start.
TEST(KwMonitor, StartsAgainAfterAStop) {
    TempDir dir;
    Poco::NotificationQueue queue;
    KwMonitor monitor(dir.path(), "/srv/Sync", &queue);
    EXPECT_TRUE(monitor.stop());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(monitor.start());
        writeFile(dir / ("f" + std::to_string(round)), "x");
        EXPECT_TRUE(nextChange(queue));
        settle(queue);
        EXPECT_TRUE(monitor.stop());
    }
}

// A monitor that goes without stop() ends its thread first: a change made afterwards reaches
// neither the freed object nor the queue.
TEST(KwMonitor, DestructionEndsTheThread) {
    TempDir dir;
    Poco::NotificationQueue queue;
    auto monitor = std::make_unique<KwMonitor>(dir.path(), "/srv/Sync", &queue);
    ASSERT_TRUE(monitor->start());
    monitor.reset();
    writeFile(dir / "after.txt", "x");
    EXPECT_FALSE(nextChange(queue, 300));
}

TEST(KwMonitor, EachMonitorPostsToItsOwnQueueThoughTheSharedPointerNamesTheLast) {
    // Two workers in one process: each folder's change must reach the worker that owns it,
    // never the other one, which would scan a folder against the wrong databases.
    TempDir one, two;
    Poco::NotificationQueue first, second;
    Watcher a(one.path(), "/srv/A", first);
    Watcher b(two.path(), "/srv/B", second);
    EXPECT_EQ(KwMonitor::s_changeQueue.load(), &second);

    writeFile(one / "a.txt", "x");
    auto n = nextChange(first);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->serverPath(), "/srv/A");
    EXPECT_FALSE(nextChange(second, 300));
    settle(first);

    writeFile(two / "b.txt", "x");
    n = nextChange(second);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->serverPath(), "/srv/B");
    EXPECT_FALSE(nextChange(first, 300));
}

}  // namespace

// A disk taken from a watched folder ends the watches on it; the folder now shows the directory it
// was mounted on. Both when the disk is the sync folder itself and when it is mounted inside one,
// the unmount queues a check and the directory now at the path is watched. A disk mounted over a
// watched folder sends no event: rewatch() moves the watches onto it.
TEST(KwMonitor, FollowsADiskTakenFromItsFolderAndMountedAgain) {
    struct Case {
        const char* name;
        const char* disk;  // below the watched root; "" for the root itself
    };
    for (const Case& c : {Case{"the sync folder is the disk", ""}, Case{"a disk inside the sync folder", "disk"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir / "root";
        const std::string disk = std::string(c.disk).empty() ? root : root + "/" + c.disk;
        Mounts mounts;
        MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk));
        writeFile(disk + "/on-disk.txt", "x");

        Poco::NotificationQueue queue;
        Watcher w(root, "/srv/Sync", queue);
        writeFile(disk + "/first.txt", "x");
        ASSERT_TRUE(nextChange(queue));
        settle(queue);

        ASSERT_TRUE(mounts.unmount(disk)) << mounts.problem();
        auto n = nextChange(queue);
        ASSERT_TRUE(n) << "the unmount queued no check";
        EXPECT_EQ(n->localPath(), root);
        settle(queue);
        writeFile(disk + "/bare.txt", "x");
        ASSERT_TRUE(nextChange(queue)) << "the directory left at the path is not watched";
        settle(queue);
        ASSERT_EQ(std::remove((disk + "/bare.txt").c_str()), 0);
        settle(queue);

        ASSERT_TRUE(mounts.tmpfs(disk)) << mounts.problem();
        w.monitor.rewatch();
        settle(queue);
        writeFile(disk + "/again.txt", "x");
        ASSERT_TRUE(nextChange(queue)) << "the disk mounted again is not watched";
        settle(queue);
    }
}
