// Engine control: the states off, paused, not signed in and syncing against the test server with
// a folder selected through LIMITPATHS, switching sync off and on, starts and stops from several
// threads at once, a start that gives up while a stop is under way, and shutdown from any
// thread, the runner's own included.
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "EngineTestSupport.h"
#include "RunnerTestSupport.h"
#include "support/SyncServerControl.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

Nimbrel::SAXRecordList account(std::initializer_list<std::pair<const std::string, std::string>> fields) {
    return {Nimbrel::makeSAXRecord(fields)};
}

class RunnerEngine : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        device.makeFolder("phone", "/alice/Docs");
        device.putFile("phone", "/alice/Docs/hello.txt", "hello from the server", 1700000000);
        device.makeFolder("phone", "/alice/Other");
        device.putFile("phone", "/alice/Other/not-selected.txt", "stays on the server", 1700000000);
        local = folders.root() + "/Docs";
        makeDirs(local);
    }
    void TearDown() override {
        if (runner) runner->shutdown(true);
        runner.reset();
        Poco::Logger::setChannel("", nullptr);
    }
    void selectDocs() { runner->getSyncDB()->setLimitPaths(syncPairs({{"/alice/Docs", local}})); }
    Nimbrel::SAXRecordList alice(const std::string& disableSync = "0") {
        return account({{"url", server.url()},
                        {"profile", "alice"},
                        {"password", "secret"},
                        {"disablesync", disableSync}});
    }

    TestServer server;
    SyncServerControl device{server};
    RunnerFolders folders;
    std::string local;
    std::unique_ptr<KwAppRunner> runner;
};

}  // namespace

TEST_F(RunnerEngine, StatesOffPausedNotSignedInAndSyncing) {
    runner = folders.makeRunner();

    // Off: as constructed.
    EXPECT_FALSE(runner->currentWorker());
    EXPECT_FALSE(runner->isSyncRunning());
    EXPECT_EQ(runner->getStatusText(), "Idle");
    EXPECT_FALSE(runner->hasRemoteManagement());
    runner->syncNow();
    runner->fileChanged();

    // Not signed in: no account, so a worker is made but not started.
    runner->startSync(true);
    KwWorkerPtr unstarted = runner->currentWorker();
    ASSERT_TRUE(unstarted);
    EXPECT_FALSE(runner->isSyncRunning());
    EXPECT_EQ(runner->getStatusText(), unstarted->getSyncStatus());
    runner->syncNow();
    EXPECT_EQ(unstarted->queue().size(), 0);

    // Paused: sync switched off.
    GuiEvents events;
    runner->setDisableSync("1");
    EXPECT_FALSE(runner->currentWorker());
    EXPECT_FALSE(runner->isSyncRunning());
    EXPECT_EQ(runner->getStatusText(), "Idle");
    EXPECT_EQ(configRows(folders.data() + "/dunmere.db")["config/disablesync"], "1");
    EXPECT_EQ(events.count(GUI_REFRESH_STATUS), 1);
    EXPECT_NE(readFile(folders.data() + "/syncfs.log")
                  .find("Sync has been disabled on client, Not Starting My Files Sync"),
              std::string::npos);

    // Syncing: an account and a selected folder; the folder's file arrives, the other folder's
    // does not.
    selectDocs();
    runner->saveAccount(alice());
    ASSERT_TRUE(runner->isSyncRunning());
    runner->syncNow();
    EXPECT_TRUE(eventually([&] { return fileExists(local + "/hello.txt"); }));
    EXPECT_EQ(readFile(local + "/hello.txt"), "hello from the server");
    EXPECT_FALSE(fileExists(folders.root() + "/Other"));

    // A local file goes up.
    writeFile(local + "/from-laptop.txt", "written on the laptop");
    runner->syncNow();
    EXPECT_TRUE(eventually([&] { return server.fileInfo("/alice/Docs/from-laptop.txt").exists; }));
    EXPECT_EQ(server.fileContent("/alice/Docs/from-laptop.txt"), "written on the laptop");

    // Stopped again, and a second runner on the same folders finds everything as it was left.
    runner->stopSync(false);
    EXPECT_FALSE(runner->currentWorker());
    EXPECT_FALSE(runner->isSyncRunning());
    runner->shutdown(true);
    runner.reset();
    runner = folders.makeRunner();
    EXPECT_EQ(runner->getServerUrl(), server.url());
    runner->startSync(true);
    EXPECT_TRUE(runner->isSyncRunning());
    EXPECT_EQ(configRows(folders.data() + "/dunmere.db")["APP/LIMITSYNC"], "1");
}

TEST_F(RunnerEngine, SwitchingSyncOffAndOnRestartsTheWorker) {
    runner = folders.makeRunner("trace", true);
    selectDocs();
    runner->saveAccount(alice());
    const KwWorkerPtr first = runner->currentWorker();
    ASSERT_TRUE(first && first->isRunning());
    GuiEvents events;
    runner->setDisableSync("1");
    EXPECT_FALSE(runner->currentWorker());
    EXPECT_FALSE(first->isRunning());
    runner->setDisableSync("0");
    ASSERT_TRUE(runner->currentWorker());
    EXPECT_NE(runner->currentWorker(), first);
    EXPECT_TRUE(runner->isSyncRunning());
    EXPECT_EQ(events.count(GUI_REFRESH_STATUS), 2);
}

TEST_F(RunnerEngine, StartAndStopFromThreeThreadsAtOnce) {
    runner = folders.makeRunner("information");
    selectDocs();
    runner->saveAccount(alice());
    std::atomic<bool> go{false};
    auto wait = [&] {
        while (!go) std::this_thread::yield();
    };
    std::vector<std::future<void>> threads;
    threads.push_back(std::async(std::launch::async, [&] {
        wait();
        for (int i = 0; i < 8; ++i) runner->startSync(i % 2 == 0);
    }));
    threads.push_back(std::async(std::launch::async, [&] {
        wait();
        for (int i = 0; i < 8; ++i) runner->stopSync(i % 3 == 0);
    }));
    threads.push_back(std::async(std::launch::async, [&] {
        wait();
        for (int i = 0; i < 8; ++i) {
            runner->setDisableSync(i % 2 == 0 ? "1" : "0");
            runner->syncNow();
            runner->isSyncRunning();
            runner->getStatusText();
            runner->getConfigRecords();
        }
    }));
    go = true;
    for (auto& t : threads) ASSERT_EQ(t.wait_for(kEventWait), std::future_status::ready);
    for (auto& t : threads) t.get();

    // Whatever state the race left, one more start gives a running worker, and a shutdown from
    // another thread ends everything.
    runner->setDisableSync("0");
    EXPECT_TRUE(runner->isSyncRunning());
    const KwWorkerPtr last = runner->currentWorker();
    std::thread([&] { runner->shutdown(true); }).join();
    EXPECT_FALSE(runner->currentWorker());
    EXPECT_FALSE(last->isRunning());
    runner->shutdown(true);
}

TEST_F(RunnerEngine, AStartWhileAStopIsUnderWayGivesUpAtOnce) {
    KwAppRunner* self = nullptr;
    std::atomic<bool> armed{false};
    KwAppRunnerOptions options;
    options.whileStopping = [&] {
        if (!armed.exchange(false)) return;
        // The stopping thread waits for this thread to end, as it would for a thread it stops.
        std::thread([&] { self->startSync(true); }).join();
    };
    runner = folders.makeRunner("trace", true, "", options);
    self = runner.get();
    runner->startSync(true);  // a worker made but not started (no account)
    ASSERT_TRUE(runner->currentWorker());
    LogCapture log;
    armed = true;
    runner->stopSync(true);
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_WARNING,
        "Brisel::Sync::KwAppRunner::startSync : given up, the engine is being stopped by another thread"));
    EXPECT_FALSE(runner->currentWorker());
    runner->startSync(true);  // once the stop is over, starts go through again
    EXPECT_TRUE(runner->currentWorker());
}

TEST_F(RunnerEngine, ShutdownFromTheRunnersOwnThread) {
    struct Shared {
        std::atomic<KwAppRunner*> runner{nullptr};
        std::atomic<bool> done{false};
        std::atomic<int> cycles{0};
        std::shared_ptr<std::atomic<bool>> threadEnded = std::make_shared<std::atomic<bool>>(false);
    };
    auto shared = std::make_shared<Shared>();
    KwAppRunnerOptions options;
    options.cycleSleep = [shared](long) {
        if (++shared->cycles == 1) {
            markThreadEnd(shared->threadEnded);
            KwAppRunner* self = nullptr;
            while (!(self = shared->runner.load())) std::this_thread::yield();
            self->shutdown(true);  // on the thread "Sync" itself: it must not join itself
            shared->done = true;
        }
    };
    runner = folders.makeRunner("trace", true, "", options);
    shared->runner = runner.get();
    EXPECT_TRUE(eventually([&] { return shared->done.load(); }));
    // The loop has ended by itself; the runner still joins its thread before it is gone.
    runner.reset();
    EXPECT_TRUE(shared->threadEnded->load()) << "the runner was destroyed before its thread had ended";
    EXPECT_EQ(shared->cycles.load(), 1);
}
