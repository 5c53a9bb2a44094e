// The transfer pool: slots with connectors of their own, the limit on running jobs, and what a
// failed job does to the jobs after it. Jobs are run by an owner whose jobs the test releases, or
// by the worker itself against the test server.
#include <Poco/ActiveMethod.h>
#include <Poco/Event.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "WorkerTransferSupport.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/worker/KwSimulWorker.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Runs each job on the default thread pool like the worker does (through the starter that marks
// a job's end for the pool), or with the threading library's plain starter, as any owner may;
// the job only ends when the test releases it, and reports what the test chose: ok, failed, or
// an exception.
class GateOwner : public SimulCallbackBase {
public:
    enum Outcome { OK, FAIL, RAISE };
    enum Starter { MARKS_ENDS, PLAIN };

    explicit GateOwner(Starter starter = MARKS_ENDS)
        : starter_(starter), method_(this, &GateOwner::run), plainMethod_(this, &GateOwner::run) {}
    ~GateOwner() override { releaseAll(); }

    TransferResult startJob(const ActiveThreadContext& job) override {
        std::lock_guard<std::mutex> g(lock_);
        log_.push_back("start " + job.name);
        started_[job.name] = job;
        gates_.emplace(job.name, std::make_shared<Poco::Event>(false));
        TransferResult result = starter_ == MARKS_ENDS ? method_(job) : plainMethod_(job);
        results_.emplace(job.name, result);
        return result;
    }

    void setOutcome(const std::string& name, Outcome outcome) {
        std::lock_guard<std::mutex> g(lock_);
        outcomes_[name] = outcome;
    }
    void release(const std::string& name) { gate(name)->set(); }
    void releaseAll() {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [name, gate] : gates_) gate->set();
    }
    // Blocks until the job's result is there.
    void waitEnded(const std::string& name) {
        TransferResult result = this->result(name);
        result.wait();
    }
    TransferResult result(const std::string& name) {
        std::lock_guard<std::mutex> g(lock_);
        return results_.at(name);
    }
    ActiveThreadContext started(const std::string& name) {
        std::lock_guard<std::mutex> g(lock_);
        return started_.at(name);
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> g(lock_);
        return log_;
    }

private:
    std::shared_ptr<Poco::Event> gate(const std::string& name) {
        std::lock_guard<std::mutex> g(lock_);
        return gates_.at(name);
    }

    ActiveThreadContext run(const ActiveThreadContext& job) {
        gate(job.name)->wait();
        Outcome outcome = OK;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (outcomes_.count(job.name)) outcome = outcomes_[job.name];
            log_.push_back("end " + job.name);
        }
        if (outcome == RAISE) throw Poco::IOException("job broke");
        ActiveThreadContext result(job);
        result.ok = outcome == OK;
        return result;
    }

    Starter starter_;
    Poco::ActiveMethod<ActiveThreadContext, ActiveThreadContext, GateOwner, TransferJobStarter<GateOwner>>
        method_;
    Poco::ActiveMethod<ActiveThreadContext, ActiveThreadContext, GateOwner> plainMethod_;
    std::mutex lock_;
    std::vector<std::string> log_;
    std::map<std::string, ActiveThreadContext> started_;
    std::map<std::string, std::shared_ptr<Poco::Event>> gates_;
    std::map<std::string, TransferResult> results_;
    std::map<std::string, Outcome> outcomes_;
};

ActiveThreadContext named(const std::string& name) {
    ActiveThreadContext job;
    job.name = name;
    return job;
}

// Waits until the pool has taken the result of a job that ended (false after a bound only a
// fault reaches).
bool becomesUnstartable(KwSimulWorker& pool) {
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (pool.canStartJob()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(WorkerPoolSize, SmallerOfSettingAndItemsAsUnsignedAndAtLeastOne) {
    struct Case {
        int maxThreads;
        std::size_t items;
        int expected;
    };
    const Case cases[] = {{0, 5, 1}, {8, 3, 3}, {-1, 5, 5}, {-7, 5, 5},
                          {0, 0, 1}, {8, 0, 1}, {2, 3, 2},  {3, 3, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(transferPoolSize(c.maxThreads, c.items), c.expected) << c.maxThreads << " " << c.items;
}

TEST(WorkerPool, ThirdJobWaitsForAFreedSlotAndEachSlotHasItsOwnSignedInConnector) {
    WorkerFixture f;
    for (auto starter : {GateOwner::MARKS_ENDS, GateOwner::PLAIN}) {
        SCOPED_TRACE(starter);
        // The later job ends first, then the earlier one: each time the next job starts on the
        // slot just freed while the other job still runs.
        for (const char* first : {"A", "B"}) {
            SCOPED_TRACE(first);
            const std::string other = std::string(first) == "A" ? "B" : "A";
            GateOwner owner(starter);
            auto given = f.signedInConnector();
            const std::size_t signIns = f.server.requests("/core/loginguest").size();
            KwSimulWorker pool(&owner, 2, f.config);
            ASSERT_EQ(pool.addConnector(given), 1);

            auto a = named("A"), b = named("B"), c = named("C");
            ASSERT_TRUE(pool.waitForJob(a));
            ASSERT_TRUE(pool.waitForJob(b));
            EXPECT_EQ(a.connectorIndex, 0);
            EXPECT_EQ(b.connectorIndex, 1);
            ASSERT_TRUE(a.connector && b.connector);
            EXPECT_NE(a.connector, b.connector);
            EXPECT_NE(a.connector, given);
            EXPECT_NE(b.connector, given);
            EXPECT_TRUE(a.connector->isAuthenticated());
            EXPECT_TRUE(b.connector->isAuthenticated());
            EXPECT_FALSE(pool.canStartJob());

            // The pool is full: C can only start once one of them has ended, and then on its slot.
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                owner.release(first);
            });
            const bool startedC = pool.waitForJob(c);
            releaser.join();
            ASSERT_TRUE(startedC);
            const auto log = owner.log();
            ASSERT_EQ(log, (std::vector<std::string>{"start A", "start B", std::string("end ") + first,
                                                     "start C"}));
            const ActiveThreadContext& freed = std::string(first) == "A" ? a : b;
            EXPECT_EQ(c.connectorIndex, freed.connectorIndex);
            EXPECT_EQ(c.connector, freed.connector);
            EXPECT_FALSE(owner.result(other).available());

            owner.releaseAll();
            EXPECT_TRUE(pool.waitForAllJobs());

            // The slot's connector works on the session it was given: no sign-in of its own.
            Nimbrel::SAXRecordList access;
            EXPECT_TRUE(c.connector->getAccessDetailsForPath(f.remoteFolder, access));
            EXPECT_EQ(access.size(), 1u);
            EXPECT_EQ(f.server.requests("/core/loginguest").size(), signIns);
        }
    }
}

TEST(WorkerPool, WhatAnEndedJobLeavesForTheNextStart) {
    struct Case {
        GateOwner::Outcome outcome;
        bool nextStarts;
        bool allOk;
    };
    const Case cases[] = {
        {GateOwner::OK, true, true}, {GateOwner::FAIL, false, false}, {GateOwner::RAISE, false, false}};
    WorkerFixture f;
    for (auto starter : {GateOwner::MARKS_ENDS, GateOwner::PLAIN}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(starter);
            SCOPED_TRACE(k.outcome);
            GateOwner owner(starter);
            auto given = f.signedInConnector();
            KwSimulWorker pool(&owner, 2, f.config);
            ASSERT_EQ(pool.addConnector(given), 1);
            owner.setOutcome("A", k.outcome);
            auto a = named("A"), b = named("B");
            ASSERT_TRUE(pool.waitForJob(a));
            owner.release("A");
            owner.waitEnded("A");
            // A job's end is marked for the pool just after its result is there: let the pool
            // wait for it. The plain starter's job is seen on its handle at once.
            if (starter == GateOwner::MARKS_ENDS) pool.waitForAllJobs();

            EXPECT_EQ(pool.waitForJob(b), k.nextStarts);
            EXPECT_EQ(pool.canStartJob(), k.nextStarts);
            const auto log = owner.log();
            EXPECT_EQ(std::count(log.begin(), log.end(), "start B"), k.nextStarts ? 1 : 0);
            if (k.nextStarts) {
                EXPECT_EQ(b.connectorIndex, 0);  // A's slot was freed
            }
            owner.releaseAll();
            EXPECT_EQ(pool.waitForAllJobs(), k.allOk);
            // A failure is never forgotten in the pool's life.
            EXPECT_EQ(pool.waitForAllJobs(), k.allOk);
        }
    }
}

TEST(WorkerPool, UnreachableServerGivesNoSlots) {
    int port = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
    }
    auto record = Nimbrel::makeSAXRecord(
        {{"url", "http://127.0.0.1:" + std::to_string(port)}, {"profile", "alice"}, {"password", "secret"}});
    GateOwner owner;
    KwSimulWorker pool(&owner, 3, {record});
    boost::shared_ptr<Nimbrel::MwConnector> none;
    EXPECT_EQ(pool.addConnector(none), -1);
    EXPECT_FALSE(pool.canStartJob());
    auto a = named("A");
    EXPECT_FALSE(pool.waitForJob(a));
    EXPECT_TRUE(owner.log().empty());
    EXPECT_TRUE(pool.waitForAllJobs());
}

TEST(WorkerPool, EmptyPointerIsSignedInByThePoolOrAsksForASecondFactor) {
    WorkerFixture f;
    {
        GateOwner owner;
        KwSimulWorker pool(&owner, 2, f.config);
        boost::shared_ptr<Nimbrel::MwConnector> connector;
        ASSERT_EQ(pool.addConnector(connector), 1);
        ASSERT_TRUE(connector);
        EXPECT_TRUE(connector->isAuthenticated());
        auto a = named("A");
        ASSERT_TRUE(pool.waitForJob(a));
        EXPECT_NE(a.connector, connector);
        EXPECT_TRUE(a.connector->isAuthenticated());
        owner.releaseAll();
        EXPECT_TRUE(pool.waitForAllJobs());
    }
    f.server.scriptFailure({"/core/loginguest", "body", 200,
                            "<commands><command><type>loginguest</type><result>3</result>"
                            "<message>token</message></command></commands>"});
    GateOwner owner;
    KwSimulWorker pool(&owner, 2, f.config);
    boost::shared_ptr<Nimbrel::MwConnector> connector;
    EXPECT_EQ(pool.addConnector(connector), -2);
    EXPECT_FALSE(pool.canStartJob());
}

// With the worker as the owner: a download that fails stops the pool, an upload that fails
// does not.
TEST(WorkerPool, FailedDownloadStopsTheWorkersPool) {
    WorkerFixture f;
    f.server.putFile(f.remoteFolder + "/good.txt", "good", 1700000000);
    KwSimulWorker pool(f.worker.get(), 2, f.config);
    boost::shared_ptr<Nimbrel::MwConnector> connector = f.worker->connector();
    ASSERT_EQ(pool.addConnector(connector), 1);

    const std::string cache = f.dir / "cache";
    makeDirs(cache);
    auto missing = f.fileRecord("missing.txt", 4, 1700000000, 5);
    ActiveThreadContext first;
    first.setJob(TRANSFER_DOWNLOAD, missing->getFullPath(), cache + "/missing", *missing, true);
    ASSERT_TRUE(pool.waitForJob(first));
    ASSERT_TRUE(becomesUnstartable(pool));

    auto good = f.fileRecord("good.txt", 4, 1700000000, 6);
    ActiveThreadContext second;
    second.setJob(TRANSFER_DOWNLOAD, good->getFullPath(), cache + "/good", *good, true);
    EXPECT_FALSE(pool.waitForJob(second));
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_EQ(f.server.requests("/core/downloadfile").size(), 1u);
    EXPECT_FALSE(fileExists(cache + "/good"));
}

TEST(WorkerPool, FailedUploadKeepsTheWorkersPoolGoing) {
    WorkerFixture f;
    KwSimulWorker pool(f.worker.get(), 1, f.config);
    boost::shared_ptr<Nimbrel::MwConnector> connector = f.worker->connector();
    ASSERT_EQ(pool.addConnector(connector), 1);

    writeFile(f.localFolder + "/a.txt", "aaa");
    writeFile(f.localFolder + "/b.txt", "bbbb");
    auto a = f.recordIn("/alice/Nowhere", "a.txt", KwSyncRecord::TYPE_FILE, 3, 1700000000, 0);
    auto b = f.fileRecord("b.txt", 4, 1700000000, 0);
    ActiveThreadContext first, second;
    first.setJob(TRANSFER_UPLOAD, "/alice/Nowhere", f.localFolder + "/a.txt", *a, false);
    second.setJob(TRANSFER_UPLOAD, f.remoteFolder, f.localFolder + "/b.txt", *b, false);
    ASSERT_TRUE(pool.waitForJob(first));
    ASSERT_TRUE(pool.waitForJob(second));  // waits for the first, which failed but says ok
    EXPECT_TRUE(pool.waitForAllJobs());

    EXPECT_EQ(f.server.fileContent(f.remoteFolder + "/b.txt"), "bbbb");
    EXPECT_EQ(f.activities(ACTIVITY_TRANSFER_ERROR).size(), 1u);
    EXPECT_EQ(f.activities(ACTIVITY_UPLOAD).size(), 1u);
}
