// The remote-management poller: its 300 s and 3600 s rules on a clock the test moves, what a
// check sends and receives, sign-in failures at construction, and its thread's start and stop.
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "EngineTestSupport.h"
#include "RunnerTestSupport.h"
#include "dunmere/engine/runner/KwRMCWorker.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

const Poco::Timestamp::TimeDiff kSecond = 1000000;

class RmcWorker : public ::testing::Test {
protected:
    void SetUp() override { server.addUser("alice", "secret"); }
    void TearDown() override {
        if (runner) runner->shutdown(true);
        runner.reset();
    }
    void makeRunner(KwAppRunnerOptions options = {}) {
        runner = folders.makeRunner("trace", true, "", options);
    }
    void signIn(const std::string& password = "secret") {
        runner->saveAccount({Nimbrel::makeSAXRecord(
            {{"url", server.url()}, {"profile", "alice"}, {"password", password}, {"disablesync", "1"}})});
    }
    std::size_t fetches() { return server.requests("/core/getrmccommands").size(); }
    std::size_t statusRefreshes() { return server.requests("/core/getsystemstatus").size(); }

    TestServer server;
    RunnerFolders folders;
    std::unique_ptr<KwAppRunner> runner;
    Poco::Timestamp now;
};

}  // namespace

TEST_F(RmcWorker, ChecksEveryMoreThan300SecondsAndRefreshesAfterMoreThanAnHour) {
    makeRunner();
    signIn();
    const Poco::Timestamp start = now;
    KwRMCWorker worker(runner.get(), [this] { return now; });
    const std::size_t fetchesBefore = fetches();
    const std::size_t refreshesBefore = statusRefreshes();
    struct Step {
        Poco::Timestamp::TimeDiff at;  // seconds after the first check
        bool fetchFails;
        std::size_t fetches;    // checks so far
        std::size_t refreshes;  // server-status refreshes so far
    };
    const Step steps[] = {
        {0, false, 1, 1},     // the first tick checks and refreshes (both clocks start in 2006)
        {300, false, 1, 1},   // exactly 300 whole seconds: nothing
        {301, false, 2, 1},   // a check; the hour is not over
        {3602, true, 3, 1},   // a failed check: no refresh although the hour is over
        {3902, false, 3, 1},  // the failed attempt waits its 300 seconds too
        {3903, false, 4, 2},  // the next successful check refreshes
        {7000, false, 5, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        now = start + step.at * kSecond;
        if (step.fetchFails) server.scriptFailure({"/core/getrmccommands", "status", 500, "down"});
        LogCapture log;
        worker.doRmcCheck();
        EXPECT_EQ(fetches() - fetchesBefore, step.fetches);
        EXPECT_EQ(statusRefreshes() - refreshesBefore, step.refreshes);
        if (step.fetchFails) {
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "RMC Check Error. Message: "));
        }
    }
}

TEST_F(RmcWorker, ACheckReportsTheStatusReportAndCarriesTheCommandsOut) {
    // The report is made twice, by the check and by the test: the free space of a busy disk must
    // not change between the two.
    KwAppRunnerOptions options;
    options.diskFreeSpace = [](std::string& text) {
        text = "12.00 GB";
        return true;
    };
    makeRunner(options);
    signIn();
    server.queueRmcCommand("alice", "n1", "10000", "hello");
    KwRMCWorker worker(runner.get(), [this] { return now; });
    GuiEvents events;
    LogCapture log;
    worker.doRmcCheck();

    std::string health, payload;
    runner->getStatusReport(health, payload);
    const auto reports = server.rmcReports("alice");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status, health);
    EXPECT_EQ(reports.back().message, payload);
    EXPECT_EQ(reports.back().clientId, Nimbrel::recordValue(runner->getConfigRecords()[0], "RMC_CLIENT_ID"));
    EXPECT_EQ(server.acknowledgedRmcCommands("alice"), std::vector<std::string>{"n1"});
    EXPECT_EQ(events.events().front(), std::make_pair(int(GUI_NOTIFY), std::string("hello")));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, " **** RMC CHECK **** "));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "RMC Health: " + health));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "RMC Payload: " + payload));
}

TEST_F(RmcWorker, WithoutAnAccountADueTickOnlyMovesTheClock) {
    makeRunner();
    KwRMCWorker worker(runner.get(), [this] { return now; });
    worker.doRmcCheck();
    EXPECT_EQ(fetches(), 0u);
    // The attempt counted: a later account is not checked before 300 more seconds.
    signIn();
    const std::size_t before = fetches();
    now += 200 * kSecond;
    worker.doRmcCheck();
    EXPECT_EQ(fetches(), before);
}

TEST_F(RmcWorker, SignInFailuresAtConstructionAreReportedAndEveryCheckThenFails) {
    struct Case {
        const char* what;
        bool expired;  // a device code that has expired, else a wrong password
        const char* line;
        std::vector<int> events;
    };
    const Case cases[] = {
        {"wrong password",
         false,
         "Authenticated Failed or bad 2FA code or bad Device Auth Code",
         {GUI_NOTIFY, GUI_LOGIN_FAILED}},
        {"expired device code",
         true,
         "Device Auth Code Session Timeout",
         {GUI_NOTIFY, GUI_DEVICE_SESSION_EXPIRED}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer::User user;
        user.name = "carol";
        user.deviceCode = "code-1";
        user.deviceCodeExpired = true;
        user.password = "right";
        server.addUser(user);
        makeRunner();
        runner->saveAccount({Nimbrel::makeSAXRecord(
            c.expired
                ? std::initializer_list<std::pair<const std::string, std::string>>{{"url", server.url()},
                                                                                   {"profile", "carol"},
                                                                                   {"loginmode", "1"},
                                                                                   {"devauthcode", "code-1"},
                                                                                   {"disablesync", "1"}}
                : std::initializer_list<std::pair<const std::string, std::string>>{{"url", server.url()},
                                                                                   {"profile", "carol"},
                                                                                   {"password", "wrong"},
                                                                                   {"disablesync", "1"}})});
        GuiEvents events;
        LogCapture log;
        KwRMCWorker worker(runner.get(), [this] { return now; });
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, c.line));
        std::vector<int> codes;
        for (const auto& e : events.events()) codes.push_back(e.first);
        EXPECT_EQ(codes, c.events);
        worker.doRmcCheck();
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "RMC Check Error. Message: "));
        runner->shutdown(true);
        runner.reset();
    }
}

TEST_F(RmcWorker, TheRunnersPollerChecksSoonAfterItStarts) {
    KwAppRunnerOptions options;
    options.rmcClock = [] { return Poco::Timestamp(); };
    options.rmcTickMilliseconds = 10;
    makeRunner(options);
    signIn();  // starts the engine and with it the poller
    ASSERT_TRUE(runner->hasRemoteManagement());
    EXPECT_TRUE(eventually([&] { return server.rmcReports("alice").size() >= 2 && statusRefreshes() >= 1; }));
}

TEST_F(RmcWorker, AStopBetweenTheLoopsCheckAndItsWaitEndsItAndASecondStopDoesNotWait) {
    makeRunner();
    // A tick longer than the bound of the wait for the stop: only a lost wake-up sleeps through it.
    KwRMCWorker worker(
        runner.get(), [this] { return now; }, 150000);
    StopAtLoopWait at;
    ASSERT_TRUE(worker.start());
    EXPECT_EQ(at.stopThere([&] { EXPECT_TRUE(worker.stop()); }), "");
    LogCapture log;
    EXPECT_TRUE(worker.stop());
    EXPECT_EQ(log.count("Shutdown KwRMCWorker Thread"), 1);
    EXPECT_EQ(log.count("KwRMCWorker Thread exited"), 1);
}

TEST_F(RmcWorker, ARevertInTheDeleteConfirmationRenewsThePoller) {
    makeRunner();
    runner->startSync(true);
    ASSERT_TRUE(runner->hasRemoteManagement());
    {
        LogCapture log;
        runner->confirmDelete({{folders.root() + "/Docs", SYNC_OPERATION_SYNC}}, {});
        EXPECT_EQ(log.count("Shutdown KwRMCWorker Thread"), 0);
    }
    const std::string docs = folders.root() + "/Docs";
    runner->currentWorker()->requestForChangesApproved(docs);
    LogCapture log;
    runner->confirmDelete({{docs, SYNC_OPERATION_REVERT}}, {{docs, runner->currentWorker()->standingApprovalQuestion(docs)}});
    EXPECT_EQ(log.count("Shutdown KwRMCWorker Thread"), 1);
    EXPECT_EQ(log.count("KwRMCWorker Thread exited"), 1);
    EXPECT_EQ(log.count("Startup KwRMCWorker Thread"), 1);
    EXPECT_TRUE(runner->hasRemoteManagement());
    // Stopped with the engine.
    runner->stopSync(true);
    EXPECT_FALSE(runner->hasRemoteManagement());
}
