// The worker as a running thing: its loop (when passes and scans come, what a finished scan hands
// over, reconnection, reminders and alerts), the server and send passes with their re-login
// rules, start-up and stop. The loop is driven iteration by iteration on the test's thread with a
// clock the test moves, except where the thread itself is under test (start-up, stop).
#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/Notification.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "EngineTestSupport.h"
#include "WorkerTransferSupport.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "dunmere/engine/localfs/GuardStore.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"
#include "synccore/GuiBridge.h"

namespace Brisel {
namespace Sync {

struct LoopTestAccess {
    static void setLoggedIn(KwWorker& w, bool value) { w.m_loggedIn = value; }
    static void setInitialScanPending(KwWorker& w, bool value) { w.m_initialScanPending = value; }
    static void setServerStatusReceived(KwWorker& w, bool value) { w.m_serverStatusReceived = value; }
    static Poco::FastMutex& statusLock(KwWorker& w) { return w.m_statusLock; }
    static void onPlacement(KwWorker& w, std::function<void()> hook) {
        w.m_placementHook = [hook](KwWorker::PlacementStep) { hook(); };
    }
};

}  // namespace Sync
}  // namespace Brisel

using namespace dunmere::test;
using namespace Brisel::Sync;
using namespace std::chrono_literals;

namespace {

const std::string kDocs = "/alice/Docs";
const std::string kPhotos = "/alice/Photos";
const std::string kFolderList = "/app/sync/getsyncfolderlist";
const std::string kDelta = "/app/sync/getsyncdelta";

// Holds scans before they read the disk until released (or until the scan is told to stop).
class ScanGate {
public:
    void hold(FolderCacheActivity& activity) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        while (!open_ && !activity.isStopped()) changed_.wait_for(lock, 5ms);
        --waiting_;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitForHeldScan() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, scaledWait(kEventWait), [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

std::vector<std::pair<std::string, std::string>> drainChecks(Poco::NotificationQueue& queue) {
    std::vector<std::pair<std::string, std::string>> out;
    while (Poco::AutoPtr<Poco::Notification> n = queue.dequeueNotification())
        if (auto* check = dynamic_cast<DirChangeNotification*>(n.get()))
            out.emplace_back(check->localPath(), check->serverPath());
    return out;
}

std::string deltaReply(const std::string& localStatus, const std::string& remoteStatus,
                       const std::string& fullStatus) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><syncrecords><meta><status>SERVEROK</status>"
           "<localstatus>" +
           localStatus + "</localstatus><remotestatus>" + remoteStatus +
           "</remotestatus><remotefullstatusset>" + fullStatus +
           "</remotefullstatusset><remotepeer>srv</remotepeer><numrecords>0</numrecords>"
           "<syncprotocolversion>2</syncprotocolversion></meta></syncrecords>";
}

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        server.setProfile("alice", "alice@example.com", "Alice");
        server.makeFolder(kDocs);
        server.makeFolder(kPhotos);
        makeDirs(docs);
        makeDirs(photos);
    }

    void TearDown() override {
        gate.release();
        if (worker) {
            worker->stop();
            worker.reset();
        }
    }

    Nimbrel::SAXRecordList config(const std::map<std::string, std::string>& extra = {}) const {
        auto record = Nimbrel::makeSAXRecord({{"url", server.url()},
                                              {"profile", "alice"},
                                              {"password", "secret"},
                                              {"hostname", "laptop-1"},
                                              {"friendlyname", "Laptop"}});
        for (const auto& [key, value] : extra) (*record)[key] = value;
        return {record};
    }

    // A worker over the two sync folders (the second disabled when asked), its clock at `base`
    // plus what the test advanced, every fixed wait zero.
    void makeWorker(const std::map<std::string, std::string>& extra = {}, bool signIn = true,
                    bool photosDisabled = false) {
        if (worker) {
            gate.release();
            worker->stop();
            worker.reset();
        }
        makeDirs(data);
        syncDB.reset(new KwSyncDB);
        activityDB.reset(new KwActivityDB);
        ASSERT_TRUE(syncDB->open(data + "/dunmere.db"));
        ASSERT_TRUE(activityDB->open(data + "/kwactivity.db"));
        KwLimitPathList paths;
        for (const auto& [remote, local] : {std::make_pair(kDocs, docs), std::make_pair(kPhotos, photos)}) {
            KwLimitPath p;
            p.path = remote;
            p.localPath = local;
            p.syncDisabled = remote == kPhotos && photosDisabled;
            paths.emplace_back(remote, p);
        }
        syncDB->setLimitPaths(paths);
        worker.reset(new KwWorker(syncRoot, data, syncDB, activityDB, false));
        worker->setClock([this] { return base + offset.load(); }, [](long) {});
        worker->setLoopWait(0);
        worker->setScanDelays(0, 0);
        settings = config(extra);
        worker->loadSettings(settings, "", "", "");
        if (signIn) {
            ASSERT_TRUE(worker->connectToServer());
        }
    }

    void holdScans() {
        worker->setScanDelays(1, 0);
        worker->setScanPrepare([this](FolderCacheActivity& activity) {
            activity.setSleepFunction([this, &activity](long) { gate.hold(activity); });
        });
    }

    void advance(long long seconds) { offset += seconds * 1000000LL; }
    void iterate(int times = 1) {
        for (int i = 0; i < times; ++i) worker->runIteration();
    }
    // Iterates until no scan is left to take (scans run on threads of their own).
    void settleScans() {
        for (int i = 0; i < 5000 && worker->scanExists(); ++i) {
            iterate();
            if (worker->scanExists()) std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(worker->scanExists());
    }
    // Checks of each folder and the passes they ask for, as the loop runs them, until nothing is
    // left to do.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            iterate();
            settleScans();
            advance(2);
            iterate();
        }
    }
    // The thread entry and the first pass (the server has answered once afterwards).
    void firstPass() {
        worker->beginRun();
        advance(2);
        iterate();
        ASSERT_FALSE(worker->passPending());
        ASSERT_TRUE(worker->serverStatusReceived());
    }
    void notify(const std::string& local, const std::string& remote) {
        worker->queue().enqueueNotification(new DirChangeNotification(local, remote));
    }
    std::size_t requestsTo(const std::string& path) const { return server.requests(path).size(); }
    int notices(const std::string& text) const {
        int n = 0;
        for (const auto& e : gui.withCode(Brisel::Sync::GUI_NOTIFY))
            if (e.text == text) ++n;
        return n;
    }
    int sendPasses() const {
        int n = 0;
        for (const auto& e : gui.withCode(Brisel::Sync::GUI_TASK_IDLE))
            if (e.text == "Uploading Changes") ++n;
        return n;
    }

    TestServer server;
    SyncServerControl device{server};
    TempDir dir;
    std::string data = dir / "data";
    std::string syncRoot = dir / "sync";
    std::string docs = syncRoot + "/Docs";
    std::string photos = syncRoot + "/Photos";
    KwSyncDBPtr syncDB;
    KwActivityDBPtr activityDB;
    Nimbrel::SAXRecordList settings;
    GuiEventLog gui;
    ScanGate gate;
    const Poco::Timestamp base;
    std::atomic<Poco::Timestamp::TimeDiff> offset{0};
    std::unique_ptr<KwWorker> worker;
};

// ---- The loop's schedule ----------------------------------------------------------------------------

TEST_F(LoopTest, TheFirstPassComesOnceMoreThanOneWholeSecondHasPassedThenEverySyncFrequency) {
    makeWorker();
    worker->beginRun();
    advance(1);
    iterate();
    EXPECT_EQ(requestsTo(kFolderList), 0u);
    EXPECT_TRUE(worker->passPending());

    advance(1);
    iterate();
    EXPECT_EQ(requestsTo(kFolderList), 1u);
    EXPECT_FALSE(worker->passPending());
    EXPECT_EQ(worker->getSyncStatus(), "Idle");

    // A pass no longer requested waits the sync frequency, measured from the last pass's start.
    advance(120);
    iterate();
    EXPECT_EQ(requestsTo(kFolderList), 1u);
    advance(1);
    iterate();
    EXPECT_EQ(requestsTo(kFolderList), 2u);
}

TEST_F(LoopTest, IdleTimeScansFollowTheSetting) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        long long interval;  // 0: never
    };
    const std::vector<Case> cases = {
        {"absent", {}, 36000},
        {"-1", {{"totalsecswithoutscan", "-1"}}, 36000},
        {"empty", {{"totalsecswithoutscan", ""}}, 36000},
        {"50", {{"totalsecswithoutscan", "50"}}, 50},
        {"0", {{"totalsecswithoutscan", "0"}}, 0},
        {"-5", {{"totalsecswithoutscan", "-5"}}, 0},
        {"50 ignoring changes", {{"totalsecswithoutscan", "50"}, {"ignorefilechangenotifications", "1"}}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data = dir / ("data" + std::to_string(n++));
        makeWorker(c.settings);
        LoopTestAccess::setInitialScanPending(*worker, true);
        firstPass();
        // The start-up checks of both folders, one after the other.
        for (int i = 0; i < 4; ++i) {
            iterate();
            settleScans();
        }
        ASSERT_EQ(worker->folderScanTimes().size(), 2u);
        auto queued = [&] { return worker->folderScanTimes().at(docs).second; };
        if (c.interval > 0) {
            advance(c.interval);
            iterate();
            EXPECT_FALSE(queued());
            advance(1);
            iterate();
            EXPECT_TRUE(queued());
            // The request travels through the queue like a watcher's, and starts the scan.
            iterate();
            EXPECT_TRUE(worker->scanExists());
            settleScans();
            EXPECT_FALSE(queued());
        } else {
            advance(10000000);
            iterate();
            EXPECT_FALSE(queued());
            EXPECT_FALSE(worker->scanExists());
        }
    }
}

// A disk mounted again over a sync folder, another disk in its place or a marker file gone or
// rewritten changes nothing the watcher sees; the loop's root check notices it within its interval
// and queues a check of that folder, and only of that one.
TEST_F(LoopTest, AFolderWhoseRootChangedIsQueuedForACheckWithinTheRootCheckInterval) {
    const std::string marker = docs + "/.dunmere-folder-id";
    const std::string aside = dir / "Docs-aside";
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"a marker appears", [&] { writeFile(marker, "id-1"); }},
        {"the marker is rewritten", [&] { writeFile(marker, "id-22"); }},
        {"the marker is replaced by a copy",
         [&] {
             writeFile(marker + ".new", "id-23");
             ASSERT_EQ(std::rename((marker + ".new").c_str(), marker.c_str()), 0);
         }},
        {"the marker goes", [&] { ASSERT_EQ(std::remove(marker.c_str()), 0); }},
        {"the folder goes", [&] { ASSERT_EQ(std::rename(docs.c_str(), aside.c_str()), 0); }},
        {"another folder takes its place", [&] { makeDirs(docs); }},
        {"the first folder is back",
         [&] {
             ASSERT_EQ(::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, docs.c_str(), RENAME_EXCHANGE), 0);
         }},
    };
    makeWorker();
    worker->setRootCheckInterval(15);
    firstPass();
    drainChecks(worker->queue());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Nothing changed: nothing is queued, however often the root is looked at.
        for (int i = 0; i < 3; ++i) {
            advance(15);
            iterate();
        }
        EXPECT_TRUE(drainChecks(worker->queue()).empty());

        ASSERT_NO_FATAL_FAILURE(step.change());
        advance(14);
        iterate();
        EXPECT_TRUE(drainChecks(worker->queue()).empty()) << "looked before the interval was over";
        advance(1);
        iterate();
        const std::vector<std::pair<std::string, std::string>> expected = {{docs, kDocs}};
        EXPECT_EQ(drainChecks(worker->queue()), expected);
    }
}

// A folder's first sync has its identity file, written and stored, before the first file is put
// in place: a first sync cut short after it stored records (the program stopped) never leaves a
// folder that would be taken for one synced before identity files existed.
TEST_F(LoopTest, AFirstSyncHasItsIdentityBeforeItPlacesAFile) {
    SyncServerControl phone(server);
    phone.putFile("phone", kDocs + "/a.txt", "a", 1700000000);
    phone.putFile("phone", kDocs + "/b.txt", "b", 1700000000);
    makeWorker();
    bool looked = false, marked = false, stored = false;
    LoopTestAccess::onPlacement(*worker, [&] {
        if (looked) return;
        looked = true;
        std::string id;
        marked = readFolderMarker(docs, id);
        stored = !id.empty() && storedRootId(*syncDB, kDocs) == id;
    });
    firstPass();
    EXPECT_TRUE(looked) << "nothing was placed";
    EXPECT_TRUE(marked) << "no identity file when the first file was placed";
    EXPECT_TRUE(stored) << "the identity was not stored when the first file was placed";
    EXPECT_EQ(readFile(docs + "/a.txt"), "a");
}

TEST_F(LoopTest, IgnoredNotificationsAreDroppedButReconnectionStillQueuesTheFolders) {
    makeWorker({{"ignorefilechangenotifications", "1"}});
    firstPass();
    LogCapture log("Sync");
    worker->requestSyncNow();
    worker->setPassPending(false);
    iterate(2);
    EXPECT_EQ(log.count("Ignoring File Change Notification..."), 2);
    EXPECT_TRUE(worker->changeHolder().empty());
    EXPECT_FALSE(worker->scanExists());

    worker->setNetworkReconnected(true);
    iterate();
    EXPECT_FALSE(worker->networkReconnected());
    EXPECT_TRUE(worker->scanExists());  // the first folder
    EXPECT_TRUE(worker->changeHolder().contains(photos));
}

TEST_F(LoopTest, ChecksArrivingWhileAScanRunsQueueOncePerFolderAndWaitForIt) {
    makeWorker();
    holdScans();
    firstPass();
    notify(docs, kDocs);
    iterate();
    ASSERT_TRUE(gate.waitForHeldScan());
    EXPECT_TRUE(worker->scanRunning());

    notify(photos, kPhotos);
    notify(photos, kPhotos);
    notify(docs, kDocs);
    iterate(3);
    EXPECT_EQ(worker->changeHolder().size(), 2u);
    EXPECT_TRUE(worker->changeHolder().contains(photos));
    EXPECT_TRUE(worker->changeHolder().contains(docs));

    // While the scan runs no pass starts, however due.
    const std::size_t lists = requestsTo(kFolderList);
    advance(1000);
    iterate();
    EXPECT_EQ(requestsTo(kFolderList), lists);

    gate.release();
    ASSERT_TRUE(eventually([&] {
        iterate();
        return requestsTo(kFolderList) > lists;
    }));
    // Taken, then the due pass, then the next folder's scan.
    EXPECT_TRUE(worker->scanExists());
    EXPECT_EQ(worker->changeHolder().size(), 1u);
    EXPECT_TRUE(worker->changeHolder().contains(docs));
}

TEST_F(LoopTest, AScanWithSomethingToSendRequestsAPassThatSendsBeforeAnyOtherScan) {
    makeWorker();
    firstPass();
    writeFile(docs + "/new.txt", "fresh");
    notify(docs, kDocs);
    notify(photos, kPhotos);
    iterate();
    settleScans();
    EXPECT_TRUE(worker->passPending());
    EXPECT_EQ(worker->sendLocalFolder(), docs);
    EXPECT_FALSE(worker->sendList().empty());
    // The pass comes first: the other folder's check waits.
    iterate(3);
    EXPECT_FALSE(worker->scanExists());
    EXPECT_TRUE(worker->changeHolder().contains(photos));

    const std::size_t lists = requestsTo(kFolderList);
    advance(2);
    iterate();
    // Server pass, send pass, server pass once more.
    EXPECT_EQ(requestsTo(kFolderList), lists + 2);
    EXPECT_EQ(sendPasses(), 1);
    EXPECT_EQ(server.fileContent(kDocs + "/new.txt"), "fresh");
    EXPECT_FALSE(worker->passPending());
    EXPECT_TRUE(worker->sendList().empty());
    EXPECT_TRUE(worker->scanExists());  // now the other folder
    EXPECT_FALSE(worker->changeHolder().contains(photos));
}

// A scan's end wakes nobody, but the loop does not wait out its whole queue wait while one runs
// or waits to be taken: what the scan found goes up at once.
TEST_F(LoopTest, WhatAScanFoundGoesUpWithoutAWholeQueueWaitFirst) {
    makeWorker();
    firstPass();
    advance(2);  // a requested pass is due as soon as there is one
    writeFile(docs + "/new.txt", "fresh");
    worker->setLoopWait(3600 * 1000);  // only a fault waits this out
    notify(docs, kDocs);
    iterate();  // takes the notification and starts the scan
    ASSERT_TRUE(worker->scanExists());

    std::atomic<bool> done{false};
    std::thread loop([&] {
        while (!done && worker->runIteration()) {
        }
    });
    const bool sent = eventually([&] { return server.exists(kDocs + "/new.txt"); }, {}, 5min);
    done = true;
    worker->queue().enqueueNotification(new Poco::Notification);  // ends the loop's wait, whenever it starts
    loop.join();
    EXPECT_TRUE(sent) << "no upload within 5 minutes; scan still there: " << worker->scanExists()
                      << ", pass requested: " << worker->passPending();
}

TEST_F(LoopTest, TheSendFolderTravelsWithTheSendListWhileThePassesBackOff) {
    makeWorker();
    firstPass();
    writeFile(docs + "/new.txt", "fresh");
    notify(docs, kDocs);
    iterate();
    settleScans();
    ASSERT_TRUE(worker->passPending());
    worker->setInterval(480);  // as after a failed re-login: a requested pass waits the interval

    notify(photos, kPhotos);
    advance(100);
    iterate(2);
    EXPECT_EQ(sendPasses(), 0);
    EXPECT_EQ(worker->sendLocalFolder(), docs);
    EXPECT_FALSE(worker->scanExists());

    advance(400);
    iterate();
    EXPECT_EQ(sendPasses(), 1);
    EXPECT_EQ(server.fileContent(kDocs + "/new.txt"), "fresh");
    EXPECT_EQ(worker->sendLocalFolder(), "");
}

TEST_F(LoopTest, AFailedServerPassSendsNothingKeepsThePassRequestedAndChecksTheFolderAgainAfterwards) {
    makeWorker();
    firstPass();
    writeFile(docs + "/new.txt", "fresh");
    notify(docs, kDocs);
    iterate();
    settleScans();

    device.setAllowSync("0");
    advance(2);
    iterate();
    EXPECT_EQ(sendPasses(), 0);
    EXPECT_TRUE(worker->passPending());
    EXPECT_TRUE(worker->changeHolder().contains(docs));
    EXPECT_FALSE(worker->scanExists());

    device.setAllowSync("1");
    advance(2);
    iterate();
    EXPECT_FALSE(worker->passPending());
    EXPECT_TRUE(worker->scanExists());
    settleScans();
    EXPECT_EQ(worker->sendLocalFolder(), docs);
}

// A folder asked about for a mass change whose files the user puts back: the next check finds
// nothing to send, so the question goes and the desktop program's list is posted again without
// it. The user's answer arriving after that is not kept, and the next mass change of the folder
// is asked about again instead of going to the server unasked.
TEST_F(LoopTest, ACheckFindingAMassChangeUndoneEndsItsQuestion) {
    for (int i = 0; i < 54; ++i)
        device.putFile("phone", kDocs + "/keep" + std::to_string(i) + ".txt", "k", 1700000000);
    for (int i = 0; i < 6; ++i) device.putFile("phone", kDocs + "/old/o" + std::to_string(i) + ".txt", "o", 1700000000);
    makeWorker();
    firstPass();
    drainChecks(worker->queue());
    ASSERT_EQ(readFile(docs + "/old/o5.txt"), "o");
    const std::string aside = dir / "old-aside";
    const std::string deletes = "/app/explorer/deletefile";
    auto checkAndPass = [&] {
        notify(docs, kDocs);
        iterate();
        settleScans();
        advance(2);
        iterate();
    };

    ASSERT_EQ(::rename((docs + "/old").c_str(), aside.c_str()), 0);  // 7 deletions of 60
    checkAndPass();
    EXPECT_EQ(requestsTo(deletes), 0u) << "held for the user's approval";
    ASSERT_FALSE(gui.approvals().empty());
    EXPECT_EQ(gui.approvals().back(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
    const std::size_t posted = gui.approvals().size();

    ASSERT_EQ(::rename(aside.c_str(), (docs + "/old").c_str()), 0);
    notify(docs, kDocs);
    iterate();
    settleScans();
    EXPECT_FALSE(worker->passPending()) << "nothing to send";
    EXPECT_TRUE(worker->pendingApprovals().empty());
    ASSERT_EQ(gui.approvals().size(), posted + 1);
    EXPECT_EQ(gui.approvals().back(), SyncOperationMap()) << "posted again without it";

    worker->approveChanges({{docs, SYNC_OPERATION_SYNC}}, {{docs, gui.questions()[posted - 1].at(docs).id}});
    iterate();
    EXPECT_TRUE(worker->pendingApprovals().empty()) << "an answer to no question is not kept";
    advance(2);
    iterate();  // the pass the answer asked for
    settleScans();

    ASSERT_EQ(::rename((docs + "/old").c_str(), aside.c_str()), 0);
    checkAndPass();
    EXPECT_EQ(requestsTo(deletes), 0u);
    EXPECT_TRUE(server.exists(kDocs + "/old/o0.txt"));
    EXPECT_EQ(worker->pendingApprovals(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
    EXPECT_EQ(gui.approvals().back(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}})) << "asked again";
}

// A deletion the scan found goes to the server once. The server pass that runs before the send
// pass may already bring the item's deletion: the echo of this client's own deletion, or another
// device's deletion of the same item. The send pass then has nothing left to delete: it sends no
// second request and tells of no failure.
TEST_F(LoopTest, ADeletionTheServerAlreadyHasIsNotSentAgain) {
    const std::string deletes = "/app/explorer/deletefile";
    device.putFile("phone", kDocs + "/only.txt", "only", 1700000000);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        device.putFile("phone", kPhotos + "/" + name, name, 1700000000);
    makeWorker();
    firstPass();
    ASSERT_EQ(readFile(docs + "/only.txt"), "only");
    ASSERT_EQ(readFile(photos + "/a.txt"), "a.txt");
    auto failures = [&] {
        std::vector<std::string> out;
        for (const auto& e : gui.withCode(GUI_LOG_MESSAGE))
            if (e.text.find("Failed") != std::string::npos) out.push_back(e.text);
        return out;
    };
    settle();

    // The user empties the folder: it is held until confirmed. The confirmed deletion goes; the
    // server pass right after it is still held (the confirmation counts once the folder's next
    // check has written its new identity file), so that check finds the deletion again, and the
    // server pass before its send pass brings the echo of the deletion already made.
    ASSERT_EQ(::unlink((docs + "/only.txt").c_str()), 0);
    notify(docs, kDocs);
    settle();
    ASSERT_EQ(requestsTo(deletes), 0u) << "held";
    ASSERT_FALSE(gui.questions().empty());
    ASSERT_EQ(gui.questions().back().count(docs), 1u);
    worker->approveChanges({{docs, SYNC_OPERATION_SYNC}}, {{docs, gui.questions().back().at(docs).id}});
    settle();
    EXPECT_FALSE(server.exists(kDocs + "/only.txt"));
    EXPECT_EQ(requestsTo(deletes), 1u) << "the confirmed deletion was sent more than once";
    EXPECT_EQ(failures(), std::vector<std::string>{});

    // Another device deletes the file the user deleted here, before this client's pass.
    ASSERT_EQ(::unlink((photos + "/a.txt").c_str()), 0);
    device.remove("phone", kPhotos + "/a.txt");
    notify(photos, kPhotos);
    settle();
    EXPECT_FALSE(server.exists(kPhotos + "/a.txt"));
    EXPECT_EQ(requestsTo(deletes), 1u) << "a deletion the server already had was sent";
    EXPECT_EQ(failures(), std::vector<std::string>{});
    EXPECT_EQ(readFile(photos + "/b.txt"), "b.txt");
    EXPECT_TRUE(server.exists(kPhotos + "/b.txt"));
}

// The send pass works from the list the folder's scan found, and the server pass that runs between
// them may bring another device's change of an item the user deleted here. A deletion goes only
// while the item's stored record is what the scan saw: a newer version from elsewhere wins, and
// comes back here. A deleted folder in which something changed or arrived since stays on the
// server with it; what else this client knew of the folder goes item by item. A deletion with
// nothing new on the server goes as ever.
TEST_F(LoopTest, ADeletionGoesOnlyOverTheVersionTheScanSaw) {
    const std::string deletes = "/app/explorer/deletefile";
    struct Case {
        const char* name;
        std::string top;            // what the user deletes here, below the folder
        Tree before;                // the server's files below `top` first
        Tree elsewhere;             // what another device puts there after the scan
        Tree after;                 // below `top`, on the server and here, at the end
        std::set<std::string> sent; // "parent|name" of every deletion sent
        std::string told;           // the line the deletion step logs, when one is expected
    };
    const std::string D = kDocs;
    const std::vector<Case> cases = {
        {"a file changed elsewhere",
         "x.txt",
         {{"x.txt", "x"}},
         {{"x.txt", "x from the phone"}},
         {{"x.txt", "x from the phone"}},
         {},
         "Kw Delete not sent, the item changed on the server since the scan: " + docs + "/x.txt"},
        {"a file deleted here only", "y.txt", {{"y.txt", "y"}}, {}, {}, {D + "|y.txt"}, ""},
        {"a folder with a file changed inside",
         "a",
         {{"a/x.txt", "x"}, {"a/y.txt", "y"}, {"a/sub/z.txt", "z"}},
         {{"a/x.txt", "x from the phone"}},
         {{"a", "<dir>"}, {"a/x.txt", "x from the phone"}},
         {D + "/a|y.txt", D + "/a|sub"},
         "Kw Folder kept on the server, what it holds changed on the server since the scan: " + docs + "/a"},
        {"a folder a new file arrived in",
         "b",
         {{"b/old.txt", "old"}},
         {{"b/new.txt", "new from the phone"}},
         {{"b", "<dir>"}, {"b/new.txt", "new from the phone"}},
         {D + "/b|old.txt"},
         "Kw Folder kept on the server, what it holds changed on the server since the scan: " + docs + "/b"},
        {"a folder deleted here only",
         "c",
         {{"c/old.txt", "old"}, {"c/d/e.txt", "e"}},
         {},
         {},
         {D + "|c"},
         ""},
    };
    // What lies at or below `top` in a tree.
    auto under = [](const Tree& tree, const std::string& top) {
        Tree out;
        for (const auto& [rel, content] : tree)
            if (rel == top || rel.compare(0, top.size() + 1, top + "/") == 0) out[rel] = content;
        return out;
    };
    // The folder keeps a file throughout: a folder emptied here is held, not sent.
    device.putFile("phone", kDocs + "/keep.txt", "keep", 1700000000);
    makeWorker();
    firstPass();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [rel, content] : c.before) device.putFile("phone", kDocs + "/" + rel, content, 1700000000);
        advance(200);  // the next timed pass brings them
        settle();
        ASSERT_EQ(under(localTree(docs), c.top), under(serverTree(server, kDocs), c.top));
        ASSERT_FALSE(under(localTree(docs), c.top).empty());

        // The scan finds the deletion; the change elsewhere reaches the server before the pass
        // that follows the scan, so its server pass brings it before the send pass.
        LogCapture log("Sync");
        std::filesystem::remove_all(docs + "/" + c.top);
        for (const auto& [rel, content] : c.elsewhere)
            device.putFile("phone", kDocs + "/" + rel, content, 1700000100);
        const std::size_t before = requestsTo(deletes);
        notify(docs, kDocs);
        settle();

        std::set<std::string> sent;
        const auto requests = server.requests(deletes);
        for (std::size_t i = before; i < requests.size(); ++i)
            sent.insert(param(requests[i].body, "path") + "|" + param(requests[i].body, "name"));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(under(serverTree(server, kDocs), c.top), c.after) << "the other device's work is on the server";
        EXPECT_EQ(under(localTree(docs), c.top), c.after) << "and here";
        if (!c.told.empty()) {
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, c.told)) << c.told;
        }
        EXPECT_EQ(readFile(docs + "/keep.txt"), "keep");
    }
}

TEST_F(LoopTest, AFolderWhoseServerChangesDidNotAllArriveGetsNoSendPass) {
    makeWorker();
    firstPass();
    device.putFile("phone", kDocs + "/remote.txt", "from the phone", 1700000000);
    writeFile(docs + "/mine.txt", "mine");
    notify(docs, kDocs);
    iterate();
    settleScans();
    ASSERT_EQ(worker->sendLocalFolder(), docs);

    // The folder's changes could not be asked for (a file that fails to come down waits alone).
    server.scriptFailure({"/app/sync/getsyncdelta", "status", 500, "", 0, 0, 0});
    LogCapture log("Sync");
    advance(2);
    iterate();
    EXPECT_EQ(sendPasses(), 0);
    EXPECT_EQ(worker->failedFolders().count(kDocs), 1u);
    EXPECT_TRUE(log.contains("Local changes of " + docs + " wait"));
    EXPECT_FALSE(fileExists(docs + "/remote.txt"));

    // Once the server's change is in, the folder's changes go.
    server.clearFailures();
    settleScans();
    advance(2);
    iterate();
    settleScans();
    advance(200);
    iterate();
    EXPECT_EQ(readFile(docs + "/remote.txt"), "from the phone");
    EXPECT_GE(sendPasses(), 1);
}

TEST_F(LoopTest, ReconnectionWaitsForTheRequestedPassThenQueuesEveryFolderNotYetQueued) {
    makeWorker();
    worker->beginRun();
    worker->setNetworkReconnected(true);
    LoopTestAccess::setServerStatusReceived(*worker, true);
    notify(photos, kPhotos);
    iterate();
    EXPECT_TRUE(worker->networkReconnected());
    EXPECT_EQ(worker->changeHolder().size(), 1u);

    LogCapture log("Sync");
    advance(2);
    iterate();
    EXPECT_FALSE(worker->networkReconnected());
    EXPECT_EQ(log.count("m_changeHolder.pushNextChange called for : "), 2);
    // Photos was queued first and its scan starts; Docs follows it, once.
    EXPECT_TRUE(worker->scanExists());
    EXPECT_EQ(worker->changeHolder().size(), 1u);
    EXPECT_TRUE(worker->changeHolder().contains(docs));
}

TEST_F(LoopTest, TheConflictReminderComesAtMostEvery6000SecondsWithADuePass) {
    makeWorker();
    const std::string text =
        "3 conflict file(s) found. Please resolve them so that they are synced to server";
    firstPass();
    for (int i = 0; i < 3; ++i) {
        writeFile(docs + "/f" + std::to_string(i) + "(Conflict_2024-01-02 03-04-05)", "server");
        activityDB->addActivity(KwActivityPtr(new KwActivity(2, ACTIVITY_CONFLICT, "File Conflict found",
                                                             docs + "/f" + std::to_string(i), "")));
    }
    advance(5000);
    iterate();
    EXPECT_EQ(notices(text), 0);
    advance(1000);
    iterate();
    EXPECT_EQ(notices(text), 1);
    advance(200);
    iterate();
    EXPECT_EQ(notices(text), 1);
    advance(6000);
    iterate();
    EXPECT_EQ(notices(text), 2);
    // A resolved conflict (its copy gone) is counted no more.
    ASSERT_EQ(std::remove((docs + "/f1(Conflict_2024-01-02 03-04-05)").c_str()), 0);
    advance(6001);
    iterate();
    EXPECT_EQ(notices("2 conflict file(s) found. Please resolve them so that they are synced to server"), 1);
}

TEST_F(LoopTest, OutOfSyncNoticeEveryFrequencyAndMailEveryTwice) {
    makeWorker({{"sendalertmail", "1"}});
    worker->setUserProfile("alice@example.com", "Alice");
    device.setAllowSync("0");  // no pass succeeds
    worker->beginRun();
    const std::string day =
        "Ostrel and Nimbrel server are out of sync for more than 24 hours. Please check "
        "Ostrel logs for more details";
    advance(23 * 3600);
    iterate();
    EXPECT_EQ(notices(day), 0);
    advance(3600);
    iterate();
    EXPECT_EQ(notices(day), 1);
    EXPECT_TRUE(server.outbox().empty());
    advance(3600);
    iterate();
    EXPECT_EQ(notices(day), 1);
    advance(23 * 3600);
    iterate();
    EXPECT_EQ(notices(day), 2);
    const auto mails = server.outbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].at("subject"), "Ostrel Warning!");
    EXPECT_EQ(mails[0].at("from"), "Alice");
    EXPECT_EQ(mails[0].at("toemailid"), "alice@example.com");
    EXPECT_EQ(mails[0].at("replyto"), "alice@example.com");
    EXPECT_EQ(mails[0].at("message"),
              "Ostrel and Nimbrel server are out of sync for more than 48 hours. Please "
              "check Ostrel logs for more details");
}

TEST_F(LoopTest, AnAlertFrequencyThatIsNoNumberWarnsAtEveryDuePass) {
    makeWorker({{"alertfreq", "often"}});
    const std::string text =
        "Ostrel and Nimbrel server are out of sync for more than 0 hours. Please check Ostrel logs for more "
        "details";
    firstPass();
    EXPECT_EQ(notices(text), 1);
    advance(121);
    iterate();
    EXPECT_EQ(notices(text), 2);
    iterate();  // no pass due, no notice
    EXPECT_EQ(notices(text), 2);
    EXPECT_TRUE(server.outbox().empty());
}

TEST_F(LoopTest, TheStatusNeverBlocksItsReaderAndItsWriterGivesUpAfterHalfASecond) {
    makeWorker();
    worker->putSyncStatus("Checking Server...");
    LogCapture log("Sync");
    std::chrono::milliseconds took{0};
    {
        Poco::FastMutex::ScopedLock lock(LoopTestAccess::statusLock(*worker));
        EXPECT_EQ(worker->getSyncStatus(), "Idle");
        std::thread writer([&] {
            const auto start = std::chrono::steady_clock::now();
            worker->putSyncStatus("Sending Files...");
            took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         start);
        });
        writer.join();
    }
    EXPECT_GE(took.count(), 450);
    EXPECT_LT(took.count(), 3000);
    EXPECT_TRUE(
        log.contains(Poco::Message::PRIO_DEBUG, "Brisel::Sync::KwWorker::putSyncStatusPut Sync Lock Failed"));
    EXPECT_EQ(worker->getSyncStatus(), "Checking Server...");
}

// ---- The server pass ------------------------------------------------------------------------------

TEST_F(LoopTest, APassWithoutALoginAsksNothingSignsInAtItsEndAndFails) {
    makeWorker({}, false);
    LogCapture log("Sync");
    EXPECT_FALSE(worker->doServerPass());
    EXPECT_EQ(requestsTo(kFolderList), 0u);
    EXPECT_TRUE(log.contains("-- SYNC STATUS: Checking Server..."));
    EXPECT_FALSE(log.contains("-- SYNC STATUS: Getting Ostrel Level..."));
    EXPECT_EQ(worker->getSyncStatus(), "Idle");
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_TRUE(worker->networkReconnected());
}

TEST_F(LoopTest, OnlyLimitSyncExactlyOneAsksForStatusSets) {
    int n = 0;
    for (const std::string value : {"1", "01", "true", "0"}) {
        SCOPED_TRACE(value);
        data = dir / ("limit" + std::to_string(n++));
        makeWorker();
        syncDB->setConfig("APP", "LIMITSYNC", value);
        const std::size_t lists = requestsTo(kFolderList);
        const std::size_t sets = requestsTo("/app/sync/getsyncfolderstatusset");
        EXPECT_TRUE(worker->doServerPass());
        EXPECT_EQ(requestsTo("/app/sync/getsyncfolderstatusset") - sets, value == "1" ? 1u : 0u);
        EXPECT_EQ(requestsTo(kFolderList) - lists, value == "1" ? 0u : 1u);
    }
}

TEST_F(LoopTest, UnsharedFoldersAreCleanedOnlyAfterAFolderListThatWasRead) {
    const std::string stale = syncRoot + "/Shared with Me/bob/Gone";
    makeDirs(stale);
    makeWorker({{"removeunshared", "1"}});
    device.putFile("phone", kDocs + "/a.txt", "a", 1700000000);
    EXPECT_TRUE(worker->doServerPass());  // stores the folder

    server.scriptFailure({kFolderList, "drop"});
    worker->doServerPass();
    EXPECT_TRUE(Poco::File(stale).exists());

    LogCapture log;
    EXPECT_TRUE(worker->doServerPass());
    EXPECT_FALSE(Poco::File(stale).exists()) << log.text();
}

TEST_F(LoopTest, AServerWithNothingNewSkipsTheFolders) {
    makeWorker();
    device.putFile("phone", kDocs + "/a.txt", "a", 1700000000);
    device.putFile("phone", kPhotos + "/b.txt", "b", 1700000000);
    ASSERT_TRUE(worker->doServerPass());
    const std::size_t deltas = requestsTo(kDelta);
    LogCapture log("Sync");
    EXPECT_TRUE(worker->doServerPass());
    EXPECT_EQ(requestsTo(kDelta), deltas);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "ALL OK: Skipping Ostrel"));
    EXPECT_TRUE(worker->failedFolders().empty());
}

TEST_F(LoopTest, RoundsFollowUntilTheFolderReachesTheServersStatus) {
    makeWorker();
    device.setPageSize(1);
    device.putFile("phone", kDocs + "/a.txt", "aaa", 1700000000);
    device.putFile("phone", kDocs + "/b.txt", "bbbb", 1700000001);
    device.putFile("phone", kDocs + "/sub/c.txt", "cc", 1700000002);
    EXPECT_TRUE(worker->doServerPass());
    EXPECT_EQ(readFile(docs + "/a.txt"), "aaa");
    EXPECT_EQ(readFile(docs + "/b.txt"), "bbbb");
    EXPECT_EQ(readFile(docs + "/sub/c.txt"), "cc");
    EXPECT_GE(requestsTo(kDelta), 4u);
    EXPECT_TRUE(worker->failedFolders().empty());
}

TEST_F(LoopTest, ARoundWithoutProgressEndsTheFolderAsFailedAndItSendsNothing) {
    makeWorker();
    firstPass();
    writeFile(docs + "/mine.txt", "mine");
    notify(docs, kDocs);
    iterate();
    settleScans();
    ASSERT_EQ(worker->sendLocalFolder(), docs);

    // A server that never gets the folder to its full status: each round is applied and saved,
    // and the next one starts from where it ended, for ever.
    device.putFile("phone", kDocs + "/remote.txt", "r", 1700000000);
    std::string stored;
    ASSERT_TRUE(syncDB->getStatusSet(kDocs, stored));
    server.scriptFailure({kDelta, "body", 200, deltaReply(stored, "srv,5;", "srv,9;"), 0, 0, 1});
    server.scriptFailure({kDelta, "body", 200, deltaReply("srv,5;", "srv,5;", "srv,9;"), 0, 0, 0});
    LogCapture log("Sync");
    advance(2);
    iterate();  // returns: the rounds are bounded
    EXPECT_LE(requestsTo(kDelta), 8u);
    EXPECT_EQ(worker->failedFolders().count(kDocs), 1u);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "made no progress"));
    EXPECT_EQ(sendPasses(), 0);
    EXPECT_TRUE(worker->changeHolder().contains(docs) || worker->scanExists());
}

TEST_F(LoopTest, AStopDuringThePassSkipsTheFoldersAndTheSignIn) {
    makeWorker();
    device.putFile("phone", kDocs + "/a.txt", "aaa", 1700000000);
    LoopTestAccess::setLoggedIn(*worker, true);
    worker->setStopFlag(true);
    LogCapture log("Sync");
    worker->doServerPass();
    EXPECT_EQ(requestsTo(kDelta), 0u);
    EXPECT_EQ(log.count("-- After Initial Sync: "), 2);
    EXPECT_EQ(worker->getSyncStatus(), "Idle");

    const std::size_t logins = requestsTo("/core/loginguest");
    LoopTestAccess::setLoggedIn(*worker, false);
    worker->doServerPass();
    EXPECT_EQ(requestsTo("/core/loginguest"), logins);
    worker->setStopFlag(false);
}

TEST_F(LoopTest, TheFirstAnsweredPassQueuesACheckOfEveryFolderOnce) {
    makeWorker();
    LoopTestAccess::setInitialScanPending(*worker, true);
    worker->setNetworkReconnected(true);
    device.setAllowSync("0");
    EXPECT_FALSE(worker->doServerPass());
    EXPECT_TRUE(drainChecks(worker->queue()).empty());
    EXPECT_TRUE(worker->initialScanPending());

    device.setAllowSync("1");
    EXPECT_TRUE(worker->doServerPass());
    const std::vector<std::pair<std::string, std::string>> expected = {{docs, kDocs}, {photos, kPhotos}};
    EXPECT_EQ(drainChecks(worker->queue()), expected);
    EXPECT_FALSE(worker->initialScanPending());
    EXPECT_FALSE(worker->networkReconnected());
    ASSERT_EQ(worker->folderScanTimes().size(), 2u);
    EXPECT_FALSE(worker->folderScanTimes().at(photos).second);

    EXPECT_TRUE(worker->doServerPass());
    EXPECT_TRUE(drainChecks(worker->queue()).empty());
}

// ---- Re-login at the end of either pass -------------------------------------------------------------

TEST_F(LoopTest, SignInAfterAPassFollowsItsRulesForEachOutcome) {
    enum Outcome { Restored, Refused, Unreachable };
    struct Case {
        const char* name;
        bool sendPass;
        Outcome outcome;
        int interval;  // after the pass, with the sync frequency at 120 and 999 before
        bool result;
    };
    const std::vector<Case> cases = {
        {"server pass, restored", false, Restored, 120, false},
        {"server pass, refused", false, Refused, 2400, false},
        {"server pass, unreachable", false, Unreachable, 480, false},
        {"send pass, restored", true, Restored, 120, false},
        {"send pass, refused", true, Refused, 999, false},
        {"send pass, unreachable", true, Unreachable, 480, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data = dir / ("relogin" + std::to_string(n++));
        server.addUser("alice", "secret");
        server.clearFailures();
        makeWorker();
        LoopTestAccess::setServerStatusReceived(*worker, true);
        LoopTestAccess::setInitialScanPending(*worker, true);
        LoopTestAccess::setLoggedIn(*worker, false);
        worker->setInterval(999);
        if (c.outcome == Refused) server.addUser("alice", "changed");
        if (c.outcome == Unreachable) server.scriptFailure({"/core/loginguest", "drop", 500, "", 0, 0, 0});
        const std::size_t events = gui.events().size();
        LogCapture log;

        const bool result = c.sendPass ? worker->doSendPass(docs, kDocs) : worker->doServerPass();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(worker->currentInterval(), c.interval);
        EXPECT_EQ(worker->isLoggedIn(), c.outcome == Restored);
        EXPECT_EQ(worker->networkReconnected(), c.outcome == Restored && c.sendPass);
        const auto all = gui.events();
        std::vector<GuiEventLog::Event> posted(all.begin() + static_cast<std::ptrdiff_t>(events), all.end());
        std::vector<std::pair<int, std::string>> seen;
        for (const auto& e : posted)
            if (e.code == Brisel::Sync::GUI_NOTIFY || e.code == Brisel::Sync::GUI_LOGIN_FAILED)
                seen.emplace_back(e.code, e.text);
        if (c.outcome == Refused) {
            const std::vector<std::pair<int, std::string>> expected = {
                {Brisel::Sync::GUI_NOTIFY, "Login Failed, relogin"}, {Brisel::Sync::GUI_LOGIN_FAILED, ""}};
            EXPECT_EQ(seen, expected);
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                                     c.sendPass
                                         ? "Authenticated Failed or Bad 2FA code or bad Device Auth Code"
                                         : "Authenticated Failed or bad 2FA code or bad Device Auth Code"));
            // A refused sign-in ends the pass at once: the start-up checks stay pending.
            EXPECT_TRUE(worker->initialScanPending());
        } else if (c.outcome == Unreachable) {
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, " Authenticate Failed.. "));
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].second.rfind("Failed to Login! ", 0), 0u);
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "Server connection RESTORED"));
        }
        if (!c.sendPass && c.outcome == Restored) {
            // The server pass queued the start-up checks and cleared the reconnection with them.
            EXPECT_FALSE(worker->initialScanPending());
            EXPECT_EQ(drainChecks(worker->queue()).size(), 2u);
        }
    }
}

TEST_F(LoopTest, TheSendPassWaitsForAServerAnswerAndForNoStop) {
    makeWorker();
    const Poco::Timestamp started = worker->lastPassStart();
    advance(50);
    EXPECT_FALSE(worker->doSendPass(docs, kDocs));
    EXPECT_EQ(worker->getSyncStatus(), "Ostrel..");
    EXPECT_EQ(worker->lastPassStart(), started);
    EXPECT_EQ(sendPasses(), 0);

    LoopTestAccess::setServerStatusReceived(*worker, true);
    worker->setStopFlag(true);
    EXPECT_FALSE(worker->doSendPass(docs, kDocs));
    EXPECT_EQ(worker->getSyncStatus(), "Ostrel..");
    EXPECT_EQ(sendPasses(), 0);
    worker->setStopFlag(false);

    worker->doSendPass(docs, kDocs);
    EXPECT_EQ(sendPasses(), 1);
    EXPECT_EQ(worker->getSyncStatus(), "Idle");
    EXPECT_EQ(worker->lastPassStart(), base + offset.load());
}

TEST_F(LoopTest, ASendPassWhoseUploadsAllGoThroughNeedsNoSignIn) {
    makeWorker();
    firstPass();
    writeFile(docs + "/one.txt", "1");
    writeFile(docs + "/two.txt", "22");
    notify(docs, kDocs);
    iterate();
    settleScans();
    ASSERT_FALSE(worker->sendList().empty());

    LogCapture log;
    advance(30);
    EXPECT_TRUE(worker->doSendPass(docs, kDocs));
    EXPECT_EQ(worker->getSyncStatus(), "Idle");
    EXPECT_EQ(worker->lastPassStart(), base + offset.load());
    EXPECT_FALSE(log.contains("Server connection RESTORED"));
    EXPECT_FALSE(worker->networkReconnected());
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_EQ(server.fileContent(kDocs + "/one.txt"), "1");
    EXPECT_EQ(server.fileContent(kDocs + "/two.txt"), "22");
}

TEST_F(LoopTest, AQuotaRefusalInTheSendPassWaitsFourTimesTheFrequencyWithoutASignIn) {
    makeWorker();
    firstPass();
    writeFile(docs + "/one.txt", "111111111111");
    writeFile(docs + "/two.txt", "222222222222");
    notify(docs, kDocs);
    iterate();
    settleScans();
    ASSERT_FALSE(worker->sendList().empty());

    server.setTransferOptions({{"quota", "1"}});
    LogCapture log;
    const std::size_t logins = requestsTo("/core/loginguest");
    EXPECT_FALSE(worker->doSendPass(docs, kDocs));
    EXPECT_TRUE(worker->quotaExceeded());
    int quotaNotices = 0;
    for (const auto& e : gui.withCode(Brisel::Sync::GUI_NOTIFY))
        if (e.text.find("Quota exceeded, Uploading of the file failed") != std::string::npos) ++quotaNotices;
    EXPECT_EQ(quotaNotices, 1);
    // A refusal for room is no word on the session: the pass keeps it, backs off, and has the
    // folder checked again for what it could not send.
    EXPECT_EQ(requestsTo("/core/loginguest"), logins);
    EXPECT_FALSE(log.contains("Server connection RESTORED"));
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_TRUE(worker->changeHolder().contains(docs));
    EXPECT_EQ(worker->currentInterval(), 4 * 120);
    EXPECT_FALSE(server.exists(kDocs + "/one.txt"));
}

// ---- Start-up -------------------------------------------------------------------------------------

TEST_F(LoopTest, StartupOutcomes) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        bool started;
        bool loggedIn;
        std::vector<std::pair<int, std::string>> events;
        const char* logLine;
    };
    server.addUser(TestServer::User{"dora", "", "DEV-1", true, "", "1"});
    const std::vector<Case> cases = {
        {"signed in", {}, true, true, {}, "Authenticated OK"},
        {"server unreachable", {{"url", "http://127.0.0.1:1"}}, true, false, {}, "Authenticated Failed"},
        {"bad password",
         {{"password", "wrong"}},
         false,
         false,
         {{Brisel::Sync::GUI_NOTIFY, "Login Failed, relogin"}, {Brisel::Sync::GUI_LOGIN_FAILED, ""}},
         "Authenticated Failed or bad 2FA code or bad Device Auth Code"},
        {"device code expired",
         {{"profile", "dora"}, {"loginmode", "1"}, {"devauthcode", "DEV-1"}},
         false,
         false,
         {{Brisel::Sync::GUI_NOTIFY, "Device Session Timedout, relogin"},
          {Brisel::Sync::GUI_DEVICE_SESSION_EXPIRED, ""}},
         "Device Auth Code Session Timeout"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data = dir / ("start" + std::to_string(n++));
        makeWorker({}, false);
        worker->setLoopWait(5);
        const std::size_t before = gui.events().size();
        LogCapture log;
        // The clock stands still: the loop runs but no pass becomes due.
        EXPECT_EQ(worker->startup(config(c.settings), true, "", "", ""), c.started);
        EXPECT_EQ(worker->isRunning(), c.started);
        EXPECT_EQ(worker->isLoggedIn(), c.loggedIn);
        EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        EXPECT_EQ(worker->getSyncStatus(), "Starting Up...");
        std::vector<std::pair<int, std::string>> seen;
        const auto all = gui.events();
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].code != Brisel::Sync::GUI_TASK_IDLE) seen.emplace_back(all[i].code, all[i].text);
        EXPECT_EQ(seen, c.events);
        if (c.loggedIn) {
            EXPECT_EQ(worker->userEmail(), "alice@example.com");
            EXPECT_EQ(worker->userDisplayName(), "Alice");
        } else {
            EXPECT_EQ(worker->userEmail(), "");
        }
        EXPECT_TRUE(worker->stop());
        EXPECT_FALSE(worker->isRunning());
        EXPECT_EQ(worker->getSyncStatus(), "Shutting down...");
    }
}

TEST_F(LoopTest, StartupWatchesEveryEnabledSyncFolder) {
    makeWorker({}, false, true);
    worker->setLoopWait(5);
    LogCapture log("Sync");
    ASSERT_TRUE(worker->startup(settings, true, "", "", ""));
    writeFile(docs + "/seen.txt", "x");
    EXPECT_TRUE(eventually(
        [&] { return log.contains("File Change Notification for " + docs + " --> Remote Path: " + kDocs); }));
    writeFile(photos + "/unseen.txt", "x");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(log.contains("File Change Notification for " + photos));
    EXPECT_TRUE(log.contains("Starting Kw Monitor for: " + docs));
    EXPECT_FALSE(log.contains("Starting Kw Monitor for: " + photos));
}

TEST_F(LoopTest, StartupRemovesOnlyOurOwnUnfinishedDownloads) {
    TempDir outside;
    data = docs + "/.appdata";  // the data folder may lie inside a sync folder
    const std::vector<std::string> removed = {docs + "/.a.txt.dmtmp-abcdefghij",
                                              docs + "/sub/deeper/.b.bin.dmtmp-0123456789",
                                              photos + "/.p.dmtmp-zz00aa11bb"};
    const std::vector<std::string> kept = {
        docs + "/.c.txt.dmtmp-ABCDEFGHIJ", docs + "/a.txt.dmtmp-abcdefghij", docs + "/.d.txt.dmtmp-abcdefghi",
        docs + "/.appdata/.s.xml.dmtmp-abcdefghij", outside.path() + "/.x.dmtmp-abcdefghij"};
    makeDirs(docs + "/sub/deeper");
    makeDirs(docs + "/.e.dmtmp-abcdefghij");
    makeDirs(data);
    for (const auto& path : removed) writeFile(path, "partial");
    for (const auto& path : kept) writeFile(path, "keep");
    ASSERT_EQ(::symlink(outside.path().c_str(), (docs + "/link").c_str()), 0);

    // The walk holds open only the folder it removes from: the folders above it are closed on the
    // way down, or a user's unmount would be refused for the whole walk.
    LogCapture log;
    std::vector<std::string> heldAbove;
    log.onLine([&](const LogCapture::Line& line) {
        const std::string folder =
            folderNamedBy(line.text, "Removed an unfinished download left by an earlier run: ");
        if (folder.empty()) return;
        for (const std::string& held : heldOpenIn(docs)) {
            const std::string path = held.substr(held.find(' ', 3) + 1);  // "fd <n> <path>"
            if (folder.compare(0, path.size() + 1, path + "/") == 0)
                heldAbove.push_back(line.text + ": " + held);
        }
    });

    makeWorker({{"url", "http://127.0.0.1:1"}}, false);
    worker->setLoopWait(5);
    ASSERT_TRUE(worker->startup(settings, true, "", "", ""));
    for (const auto& path : removed) EXPECT_FALSE(fileExists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fileExists(path)) << path;
    EXPECT_TRUE(Poco::File(docs + "/.e.dmtmp-abcdefghij").isDirectory());
    EXPECT_EQ(log.count("Removed an unfinished download left by an earlier run: "), 3) << log.text();
    EXPECT_EQ(heldAbove, std::vector<std::string>{});
}

// ---- Stop -----------------------------------------------------------------------------------------

TEST_F(LoopTest, StopCutsOffARequestTheServerHoldsBack) {
    makeWorker({}, false);
    worker->setLoopWait(5);
    server.scriptFailure({kFolderList, "delay", 0, "", 0, 30000, 1});
    ASSERT_TRUE(worker->startup(settings, true, "", "", ""));
    advance(2);  // the first pass is due
    ASSERT_TRUE(eventually([&] { return worker->getSyncStatus() == "Getting Ostrel Level..."; }));
    // The request is on its way: the server has it, and holds its answer back.
    ASSERT_TRUE(eventually([&] { return !server.requests(kFolderList).empty(); }));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // not the 30 s the server holds back
    EXPECT_FALSE(worker->isRunning());
}

TEST_F(LoopTest, StopDuringAScanStopsWaitsForAndDeletesIt) {
    makeWorker({}, false);
    worker->setLoopWait(5);
    holdScans();
    LogCapture log("Sync");
    ASSERT_TRUE(worker->startup(settings, true, "", "", ""));
    advance(2);
    ASSERT_TRUE(gate.waitForHeldScan());  // the start-up check of the first folder
    EXPECT_TRUE(worker->stop());
    EXPECT_FALSE(worker->isRunning());
    const std::string text = log.text();
    const auto stopped = text.find("[[ STOPPED Activity ]]");
    const auto waited = text.find("[[ WAITED Activity ]]");
    const auto deleted = text.find("[[ DELETED Activity ]]");
    ASSERT_NE(stopped, std::string::npos);
    ASSERT_NE(waited, std::string::npos);
    ASSERT_NE(deleted, std::string::npos);
    EXPECT_LT(stopped, waited);
    EXPECT_LT(waited, deleted);
}

TEST_F(LoopTest, StopFromTheWorkersOwnThreadDoesNotWaitForItself) {
    makeWorker({}, false);
    device.putFile("phone", kDocs + "/a.txt", "aaa", 1700000000);
    std::atomic<bool> stopped{false};
    std::atomic<bool> returned{false};
    gui.setHook([&](const GuiEventLog::Event& e) {
        if (e.code == Brisel::Sync::GUI_TASK_IDLE && e.text == "Getting changes from the server" &&
            !stopped.exchange(true)) {
            worker->stop();
            returned = true;
        }
    });
    worker->setLoopWait(5);
    ASSERT_TRUE(worker->startup(settings, true, "", "", ""));
    advance(2);  // after start-up has started the watchers, which stop() touches
    ASSERT_TRUE(eventually([&] { return returned.load(); }));
    EXPECT_TRUE(eventually([&] { return !worker->isRunning(); }));
    gui.setHook(nullptr);
    EXPECT_TRUE(worker->stop());
}

TEST_F(LoopTest, AStopBetweenTheLoopsCheckAndItsWaitEndsItAtOnce) {
    makeWorker({}, false);
    // A wait longer than the bound of the wait for the stop: only a lost wake-up sleeps through it.
    worker->setLoopWait(150000);
    StopAtLoopWait at(&worker->queue());
    ASSERT_TRUE(worker->startup(settings, true, "", "", ""));
    EXPECT_EQ(at.stopThere([&] { EXPECT_TRUE(worker->stop()); }), "");
    EXPECT_FALSE(worker->isRunning());
}

// On a stick that ignores letter case, the server's NOTES.txt is left out where Notes.txt is.
// Once the server deletes Notes.txt the service asks for NOTES.txt again; that request is lost,
// and nothing else changes on the server. The item is asked for again once a while has passed,
// not before, and comes down.
TEST_F(LoopTest, ALeftOutItemWhoseRequestWasLostIsAskedForAgainAfterAWhile) {
    const std::string rechecks = "/app/sync/recheckrecord";
    Mounts mounts;
    std::string stick;
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(dir / "stick.img", 16, stick));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(stick, docs));
    auto onStick = [&] {
        Tree tree = localTree(docs);
        for (auto item = tree.begin(); item != tree.end();)
            item = item->first.compare(0, 7, ".Trash-") == 0 ? tree.erase(item) : std::next(item);
        return tree;
    };
    // A server pass, due once the sync frequency has passed, and what follows it.
    auto serverPass = [&] {
        advance(121);
        iterate();
        settle();
    };
    device.putFile("phone", kDocs + "/Notes.txt", "notes", 1700000000);
    makeWorker();
    firstPass();
    settle();
    ASSERT_EQ(onStick(), (Tree{{"Notes.txt", "notes"}}));
    device.putFile("phone", kDocs + "/NOTES.txt", "NOTES", 1700000100);
    serverPass();
    ASSERT_EQ(onStick(), (Tree{{"Notes.txt", "notes"}}));
    ASSERT_EQ(requestsTo(rechecks), 0u);

    server.scriptFailure(TestServer::Failure(rechecks, "status", 503, "", 0, 0, 0));
    device.remove("phone", kDocs + "/Notes.txt");
    serverPass();
    EXPECT_EQ(onStick(), Tree{});
    ASSERT_EQ(requestsTo(rechecks), 1u) << "asked for once its name was free";
    server.clearFailures();
    serverPass();
    serverPass();
    EXPECT_EQ(requestsTo(rechecks), 1u) << "asked for again before a while has passed";
    EXPECT_EQ(onStick(), Tree{});

    advance(600);
    serverPass();
    EXPECT_EQ(requestsTo(rechecks), 2u);
    EXPECT_EQ(onStick(), (Tree{{"NOTES.txt", "NOTES"}}));
    serverPass();
    EXPECT_EQ(requestsTo(rechecks), 2u) << "asked for again once it came";
    worker->stop();
    worker.reset();
}

// A file bound in the folder, the user renaming the folder above it while the server's changes are
// placed (as the file placed before it lands): idle, with another device's version of it among
// those changes, or with a write of that version waiting (the bind read-only). Nothing is made at
// the file's old place in that step (a file made there would keep its mount from being followed,
// the folder held for good); the next check follows the mount. Idle, both versions are kept: the
// other device's at the old place, the user's file going up from its new one. With a write
// waiting, the write goes on at the new place once it can be written.
class BoundFileMovedWhilePlaced : public LoopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BoundFileMovedWhilePlaced, IsFollowedByTheNextCheck) {
    {
        const bool writeWaits = GetParam();
        makeDirs(docs + "/a");
        Mounts mounts;
        const std::string source = dir / "vault.bin";
        writeFile(source, "the password safe");
        writeFile(docs + "/a/vault.bin", "");
        MOUNT_OR_SKIP(mounts, mounts.bind(source, docs + "/a/vault.bin"));
        makeWorker();
        firstPass();
        notify(docs, kDocs);
        settle();
        ASSERT_EQ(serverTree(server, kDocs), (Tree{{"a", "<dir>"}, {"a/vault.bin", "the password safe"}}));
        ASSERT_TRUE(storedMounts(*syncDB, kDocs).count(kDocs + "/a/vault.bin")) << "the guard keeps the bind";
        // A server pass and a check of the folder, and what follows them.
        auto serverPass = [&] {
            advance(121);
            iterate();
            notify(docs, kDocs);
            settle();
        };
        if (writeWaits) {
            ASSERT_TRUE(mounts.remountBindReadOnly(docs + "/a/vault.bin")) << mounts.problem();
            device.putFile("phone", kDocs + "/a/vault.bin", "saved on the phone", 1700000900);
            serverPass();
            ASSERT_TRUE(boundWritePending(*syncDB, boundFileKey(kDocs, "a/vault.bin")));
        }

        // z.txt is placed before a/vault.bin (the step places in descending order): the user's
        // rename lands between the two.
        if (!writeWaits) device.putFile("phone", kDocs + "/a/vault.bin", "saved on the phone", 1700000900);
        device.putFile("phone", kDocs + "/z.txt", "z", 1700000900);
        bool renamed = false;
        LoopTestAccess::onPlacement(*worker, [&] {
            if (renamed) return;
            renamed = true;
            ASSERT_EQ(::rename((docs + "/a").c_str(), (docs + "/a2").c_str()), 0);
            mounts.renamed(docs + "/a", docs + "/a2");
        });
        advance(121);
        iterate();
        ASSERT_TRUE(renamed);
        EXPECT_EQ(readFile(docs + "/z.txt"), "z");
        EXPECT_FALSE(std::filesystem::exists(docs + "/a")) << "nothing made at the old place";
        EXPECT_EQ(readFile(source), "the password safe");

        notify(docs, kDocs);
        settle();
        EXPECT_TRUE(storedMounts(*syncDB, kDocs).count(kDocs + "/a2/vault.bin")) << "followed";
        EXPECT_FALSE(storedMounts(*syncDB, kDocs).count(kDocs + "/a/vault.bin"));
        if (writeWaits) {
            ASSERT_TRUE(mounts.remountBindWritable(docs + "/a2/vault.bin")) << mounts.problem();
            for (int i = 0; i < 4; ++i) serverPass();
            EXPECT_EQ(readFile(source), "saved on the phone");
            EXPECT_EQ(serverTree(server, kDocs),
                      (Tree{{"a2", "<dir>"}, {"a2/vault.bin", "saved on the phone"}, {"z.txt", "z"}}));
            EXPECT_FALSE(boundWritePending(*syncDB, boundFileKey(kDocs, "a2/vault.bin")));
        } else {
            for (int i = 0; i < 4; ++i) serverPass();
            EXPECT_EQ(readFile(source), "the password safe");
            EXPECT_EQ(readFile(docs + "/a/vault.bin"), "saved on the phone");
            const Tree onServer = serverTree(server, kDocs);
            EXPECT_EQ(onServer.count("a/vault.bin") ? onServer.at("a/vault.bin") : "", "saved on the phone");
            EXPECT_EQ(onServer.count("a2/vault.bin") ? onServer.at("a2/vault.bin") : "", "the password safe");
        }
        worker->stop();
        worker.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(LoopTest, BoundFileMovedWhilePlaced, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AWriteWaiting") : std::string("Idle");
                         });

}  // namespace
