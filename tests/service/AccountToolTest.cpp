// kwsyncservice-account: it stores only an account the server accepts, keeps the password out of
// its command line, the database and the log, and never opens the data folder beside a running
// engine.
#include <gtest/gtest.h>
#include <signal.h>

#include "service/ServiceTestSupport.h"

using namespace dunmere::test;

TEST(AccountTool, StoresOnlyWhatTheServerAcceptsAndNeverBesideARunningEngine) {
    const std::string password = "pw-7f3a9c1e-only-in-a-file";
    TestServer server;
    server.addUser("alice", password);
    ServiceInstall install;
    install.writeRunnableSettings();

    // A password on the command line is refused outright.
    ChildProcess onCommandLine(DUNMERE_KWSYNCSERVICE_ACCOUNT,
                               {"--program-folder", install.program(), "--url", server.url(), "--user",
                                "alice", "--password", password},
                               install.environment(), install.root());
    ASSERT_EQ(onCommandLine.waitExit(), std::optional<int>(2));
    EXPECT_FALSE(fileExists(install.data()));

    // Refused by the server: nothing is stored, so the service finds no account.
    std::string printed;
    EXPECT_EQ(install.accountTool(server.url(), "alice", "wrong", "", "", &printed), 1);
    EXPECT_NE(printed.find("the server did not accept the account"), std::string::npos) << printed;
    EXPECT_EQ(install.runToEnd(), 78);
    EXPECT_EQ(install.startupLog().back(),
              "ERROR: EXITING. Bad Configuration, Sync URL, PROFILE, PASSWORD not set");

    // Accepted: stored, sealed, and the service signs in with it.
    const std::string local = install.root() + "/Docs";
    EXPECT_EQ(install.accountTool(server.url(), "alice", password, "/alice", local, &printed), 0) << printed;
    EXPECT_TRUE(fileExists(local));
    for (const char* file : {"/dunmere.db", "/syncfs.log"})
        EXPECT_EQ(readFile(install.data() + file).find(password), std::string::npos) << file;

    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    const int earlierStarts = install.runnerStarts();
    auto service = install.start();
    ASSERT_TRUE(eventually([&] { return install.runnerStarts() > earlierStarts || !service->running(); },
                           [&] { return install.seen(*service); }));
    ASSERT_TRUE(service->running()) << service->errors();

    // While it runs, the tool keeps its hands off the data folder.
    const int startsWhileRunning = install.runnerStarts();
    EXPECT_EQ(install.accountTool(server.url(), "alice", password, "", "", &printed), 1);
    EXPECT_NE(printed.find("is running"), std::string::npos) << printed;
    EXPECT_EQ(install.runnerStarts(), startsWhileRunning);

    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(), std::optional<int>(0));
}
