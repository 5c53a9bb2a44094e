// The service program running: its help, a sync both ways against the test server ended by a
// stop signal with its local web service beside it, a web service port that another program
// holds, the bandwidth limiter's thread ended before the program, a server that cannot be
// reached, a second instance, a start as a daemon, the
// administrator's defaults merged into the settings file, and a start-up log that cannot be
// turned against another file.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

// The start-up log is compared as a whole list of lines, so these texts have to match what the
// service writes to the letter. This one is what a run without a settings file leaves, the next
// what a run with settings but no stored account leaves.
const char* const kNoSettings =
    "ERROR: EXITING. Failed to find syncclientconfig.xml in the same location as kwsyncservice.exe";
const char* const kNoAccount = "ERROR: EXITING. Bad Configuration, Sync URL, PROFILE, PASSWORD not set";
// The space at the end belongs to the text: readLines does not trim, so without it the comparison
// of the second service's log would fail.
const char* const kAlreadyRunning = "Error: Sync Already Running... Exiting Application ";
// Written by the worker when it starts: the engine runs (step 12 is behind the service).
const char* const kWorkerStarting = "-- SYNC STATUS: Starting Up...";

// The status of a GET from the local web service; -1 when nothing answers.
int webGet(int port, const std::string& path) {
    // An answer with an error status still counts as an answer and gives its number. A Poco
    // exception, such as a refused connection or ten seconds of silence, gives -1, which is how
    // the sync test sees that the port is closed after the stop.
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        // The body is read to its end before the status is returned, so an answer that breaks off
        // on the way is not cut short by this side closing the session first.
        body.ignore(std::numeric_limits<std::streamsize>::max());
        return response.getStatus();
    } catch (const Poco::Exception&) {
        return -1;
    }
}

// Whether a process that is not our child has ended (gone, or a zombie nobody reaps yet).
bool processEnded(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still passes this
    // test, which is why its state is read from /proc below.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The process can vanish between the signal and this read; a stat file that cannot be opened
    // or has no line therefore means it has ended.
    if (!std::getline(stat, line)) return true;
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
    // last ')' is the one that ends it. In "812 (kwsync) Z 1" that is index 11, and the state
    // letter follows two further on, at index 13.
    const std::size_t afterName = line.rfind(')');
    return afterName != std::string::npos && afterName + 2 < line.size() && line[afterName + 2] == 'Z';
}

// Settings naming the data folder, alice's account stored, and the worker's fixed waits short.
void runnableWithAccount(ServiceInstall& install, const TestServer& server) {
    // All of this has to be done before start(): the service reads the settings and the account as
    // it comes up, and the override is for processes started afterwards. No folder pair is given,
    // so callers wait for the service's own messages and not for a synced file.
    install.writeRunnableSettings();
    install.storeAccount(server.url(), "alice", "secret");
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
}

}  // namespace

TEST(Service, HelpPrintsTheOptionsAndStartsNothing) {
    for (const char* option : {"--help", "-h"}) {
        // A new installation for each spelling, since a log or data folder left by the first run
        // would spoil the check of the second.
        ServiceInstall install;
        // With runnable settings a start that went past the help would leave a start-up log, so
        // its absence below shows that the program stopped at the help.
        install.writeRunnableSettings();
        std::string output;
        EXPECT_EQ(install.runToEnd({option}, &output), 0) << option;
        EXPECT_NE(output.find("usage: kwsyncservice OPTIONS\nOstrel Service Application\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("-h, --help"), std::string::npos) << output;
        EXPECT_NE(output.find("display help information on command line arguments"), std::string::npos);
        EXPECT_NE(output.find("--daemon"), std::string::npos) << "the framework's own options are listed";
        EXPECT_FALSE(fileExists(install.startupLogFile())) << option;
        EXPECT_FALSE(fileExists(install.data())) << option;
    }
}

TEST(Service, SyncsBothWaysAndStopsOnSigterm) {
    // The first option makes this an HTTPS server. That is why trustServer comes before the
    // account is stored and the service started.
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    SyncServerControl phone(server);
    phone.makeFolder("phone", "/alice/Docs");
    phone.putFile("phone", "/alice/Docs/from-server.txt", "written on the phone", 1700000000);

    ServiceInstall install;
    const std::string local = install.root() + "/Docs";
    install.writeRunnableSettings({{"syncfrequency", Variant(0)}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";

    auto service = install.start();
    // The wait also ends when the service dies, so a crash shows at once and not after the whole
    // time limit. The assertion after it tells the two outcomes apart.
    ASSERT_TRUE(eventually([&] { return fileExists(local + "/from-server.txt") || !service->running(); },
                           [&] { return install.seen(*service); }));
    ASSERT_TRUE(service->running()) << service->errors();
    EXPECT_EQ(readFile(local + "/from-server.txt"), "written on the phone");

    // Written only once the first download is here, so this upload comes from a change that the
    // running service noticed itself and not from its first comparison of the two sides.
    writeFile(local + "/from-laptop.txt", "written on the laptop");
    EXPECT_TRUE(eventually([&] { return server.fileInfo("/alice/Docs/from-laptop.txt").exists; },
                           [&] { return install.seen(*service); }));
    EXPECT_EQ(server.fileContent("/alice/Docs/from-laptop.txt"), "written on the laptop");

    // The local web service runs beside the engine; "/showui" only answers in the service.
    const int webPort = install.publishedWebPort();
    // Zero means that no port was published, as the test with the taken port expects, and there
    // would be nothing to ask in the next line.
    ASSERT_GT(webPort, 0);
    EXPECT_EQ(webGet(webPort, "/showui"), 200);

    service->signal(SIGTERM);
    const std::optional<int> code = service->waitExit();
    ASSERT_TRUE(code) << "no orderly stop";
    EXPECT_EQ(*code, 0) << service->errors();
    // An orderly run adds nothing to the start-up log after its opening lines; the failing starts
    // in the tests below add one line with the reason.
    EXPECT_EQ(install.startupLog(), install.startedLines());
    const std::string log = install.syncLogOfLastStart();
    const std::size_t workerEnded = log.find("KwWorker Thread exited");
    const std::size_t webEnded = log.find("KwWebServerWorker Thread exited");
    EXPECT_NE(workerEnded, std::string::npos) << "the worker was stopped before the process ended";
    EXPECT_NE(webEnded, std::string::npos) << "the web service was stopped before the process ended";
    // The two checks for npos before this one are needed: npos is the largest value, so a missing
    // line of the web service would otherwise pass as "later" than the worker's.
    EXPECT_LT(workerEnded, webEnded) << "the engine stops first";
    EXPECT_EQ(webGet(webPort, "/showui"), -1) << "nothing listens any more";

    // Each step's outcome on standard error, in order.
    const std::string printed = service->errors();
    // The search for a step begins where the last one found ended, which is what enforces the
    // order while still allowing other lines in between. A missing step leaves the position alone,
    // so the steps after it are still looked for and reported on their own.
    std::size_t at = 0;
    // The plain literals in this list are wrapped in std::string because a braced list in a
    // range-for needs elements of one type.
    for (const std::string& step :
         {"kwsyncservice: settings read from " + install.settingsFile() + "; data folder " + install.data() +
              "\n",
          "kwsyncservice: TLS set up with " + install.program() + "/clientca.pem\n",
          "kwsyncservice: single-instance lock taken: " + install.environment().at("XDG_RUNTIME_DIR") +
              "/Global_BriselCloudOstrelClient.lock\n",
          "kwsyncservice: engine started on the data folder " + install.data() +
              " (log: " + install.syncLog() + ")\n",
          "kwsyncservice: signed in as alice at " + server.url() + "\n",
          std::string("kwsyncservice: syncing; SIGTERM or Ctrl-C stops it\n"),
          std::string("kwsyncservice: stopping\n"), std::string("kwsyncservice: stopped\n")}) {
        const std::size_t found = printed.find(step, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << step << "in:\n" << printed;
        if (found != std::string::npos) at = found + step.size();
    }
}

TEST(Service, ATakenWebServicePortLeavesTheServiceSyncing) {
    // Another program listens on the port the settings name.
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
    // Port 0 let the system choose a free port, and the socket has been listening on it since it
    // was constructed. It is declared before the service and stays open to the end of the test, so
    // the service cannot get the port later on.
    const int port = taken.address().port();

    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    SyncServerControl phone(server);
    phone.makeFolder("phone", "/alice/Docs");
    phone.putFile("phone", "/alice/Docs/from-server.txt", "written on the phone", 1700000000);

    ServiceInstall install;
    const std::string local = install.root() + "/Docs";
    install.writeRunnableSettings({{"syncfrequency", Variant(0)}, {"ipcport", Variant(std::to_string(port))}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";

    auto service = install.start();
    ASSERT_TRUE(eventually([&] { return fileExists(local + "/from-server.txt") || !service->running(); },
                           [&] { return install.seen(*service); }));
    // The failed web service must not take the engine with it: the download has to arrive with the
    // process still alive.
    ASSERT_TRUE(service->running()) << service->errors();
    EXPECT_EQ(readFile(local + "/from-server.txt"), "written on the phone");
    EXPECT_NE(install.syncLogOfLastStart().find("Brisel::Sync::KwWebServerWorker::run"), std::string::npos)
        << "the web service says why it does not serve";
    EXPECT_EQ(install.publishedWebPort(), 0) << "a port it does not hold is not published";
    // The engine's errors reach the terminal too while it runs.
    EXPECT_TRUE(eventually([&] {
        return service->errors().find("kwsyncservice: error: ") != std::string::npos &&
               service->errors().find("Brisel::Sync::KwWebServerWorker::run") != std::string::npos;
    })) << service->errors();

    service->signal(SIGTERM);
    const std::optional<int> code = service->waitExit();
    ASSERT_TRUE(code) << "no orderly stop";
    // A web service that never served changes neither the exit code nor the start-up log; its
    // failure is told in the sync log and on standard error only.
    EXPECT_EQ(*code, 0) << service->errors();
    EXPECT_EQ(install.startupLog(), install.startedLines());
}

TEST(Service, AnUnreachableServerIsNoConfigurationError) {
    // Both stop signals end the run in order; the first run also waits for the worker's retry.
    for (const int stopSignal : {SIGTERM, SIGINT}) {
        ServiceInstall install;
        install.writeRunnableSettings();
        {
            // The server lives just long enough for an account with its URL to be stored. When the
            // block ends it is destroyed, so the service starts with a complete configuration
            // whose server does not answer.
            TestServer server;
            server.addUser("alice", "secret");
            install.storeAccount(server.url(), "alice", "secret");
        }
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        // Counted right before the start, so that syncLogOfStartAfter gives the log of this
        // service's run and nothing logged earlier can satisfy the wait.
        const int earlierStarts = install.runnerStarts();
        auto service = install.start();
        // The server status answers true without a server (the status step and the worker's
        // start each try to sign in once, the remote-management check may too); the worker then
        // tries again on its own.
        const int signIns = stopSignal == SIGTERM ? 3 : 2;
        ASSERT_TRUE(eventually(
            [&] {
                // The log is read once per attempt, so both conditions are judged on the same text
                // while the service goes on writing.
                const std::string log = install.syncLogOfStartAfter(earlierStarts);
                return (log.find(kWorkerStarting) != std::string::npos &&
                        occurrences(log, "Nimbrel::MwConnector::Authenticate") >= signIns) ||
                       !service->running();
            },
            [&] { return install.seen(*service); }));
        ASSERT_TRUE(service->running()) << service->errors();
        EXPECT_NE(install.syncLogOfStartAfter(earlierStarts).find(kWorkerStarting), std::string::npos);
        service->signal(stopSignal);
        const std::optional<int> code = service->waitExit();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0) << service->errors();
        EXPECT_EQ(install.startupLog(), install.startedLines());
    }
}

TEST(Service, ASecondInstanceEndsBeforeItOpensTheDataFolderUnlessTheLockIsOff) {
    TestServer server;
    server.addUser("alice", "secret");
    ServiceInstall install;
    install.writeRunnableSettings();
    install.storeAccount(server.url(), "alice", "secret");
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";

    const int earlierStarts = install.runnerStarts();
    auto first = install.start();
    ASSERT_TRUE(eventually(
        [&] {
            return install.syncLogOfStartAfter(earlierStarts).find(kWorkerStarting) != std::string::npos ||
                   !first->running();
        },
        [&] { return install.seen(*first); }));
    ASSERT_TRUE(first->running()) << first->errors();
    // Taken while the first service runs, as the number that must not change: the second instance
    // has to give up before it makes a runner on the shared data folder.
    const int runnerStarts = install.runnerStarts();

    // The second service uses the same installation and so writes the same start-up log. As that
    // log keeps the last run only, what is read below is the second one's lines and not the first
    // one's.
    auto second = install.start();
    const std::optional<int> code = second->waitExit();
    ASSERT_TRUE(code);
    // 73 stands for "already running" here and differs from the 78 that a run without settings or
    // account ends with, so a broken configuration cannot pass for a refused second instance.
    EXPECT_EQ(*code, 73) << second->errors();
    std::vector<std::string> expected = install.startedLines();
    expected.push_back(kAlreadyRunning);
    EXPECT_EQ(install.startupLog(), expected);
    EXPECT_EQ(install.runnerStarts(), runnerStarts)
        << "the second instance made no runner on the data folder";
    EXPECT_NE(second->errors().find("kwsyncservice: cannot start: kwsyncservice or the desktop program is "
                                    "already running for this user (another process holds the lock " +
                                    install.environment().at("XDG_RUNTIME_DIR") +
                                    "/Global_BriselCloudOstrelClient.lock) (exit code 73)\n"),
              std::string::npos)
        << second->errors();

    // With "lockmutex" off, another installation of the same user runs beside the first.
    ServiceInstall unlocked;
    unlocked.writeRunnableSettings({{"lockmutex", Variant(false)}});
    unlocked.storeAccount(server.url(), "alice", "secret");
    // The runtime folder is shared on purpose, so that both installations would meet at the same
    // lock file. With a folder of its own this service would start even if the setting had no
    // effect.
    unlocked.overrides()["XDG_RUNTIME_DIR"] = install.environment().at("XDG_RUNTIME_DIR");
    unlocked.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    const int unlockedStarts = unlocked.runnerStarts();
    auto beside = unlocked.start();
    ASSERT_TRUE(eventually(
        [&] {
            return unlocked.syncLogOfStartAfter(unlockedStarts).find(kWorkerStarting) != std::string::npos ||
                   !beside->running();
        },
        [&] { return unlocked.seen(*beside); }));
    EXPECT_TRUE(beside->running()) << beside->errors();
    beside->signal(SIGTERM);
    EXPECT_EQ(beside->waitExit(), std::optional<int>(0)) << beside->errors();

    // The first service must have outlived both the refused start and the neighbour that ran and
    // stopped beside it.
    EXPECT_TRUE(first->running());
    first->signal(SIGTERM);
    const std::optional<int> firstCode = first->waitExit();
    ASSERT_TRUE(firstCode);
    EXPECT_EQ(*firstCode, 0);
}

namespace {

// Whether the service's standard error says it syncs (or it ended).
bool syncingOrEnded(ChildProcess& service) {
    // True does not mean success, as an ended service counts too, so callers check running() next.
    // The message does not show that a server was reached either: it also comes when the server is
    // down, which the test of the unreachable server relies on.
    return service.errors().find("kwsyncservice: syncing;") != std::string::npos || !service.running();
}

// A missing file gives an empty list, so a log that was never written shows up as a difference in
// the comparison. It takes a path because the services started with another TMPDIR write their log
// there and not at the installation's usual place.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(fileExists(path) ? readFile(path) : std::string());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Service, OneEngineOnADataFolderWhateverTheEnvironment) {
    TestServer server;
    server.addUser("alice", "secret");
    ServiceInstall install;
    runnableWithAccount(install, server);
    auto first = install.start();
    ASSERT_TRUE(eventually([&] { return syncingOrEnded(*first); })) << first->errors();
    ASSERT_TRUE(first->running()) << first->errors();
    // The first engine's own start is in this count already, so any increase later would come from
    // a second engine that got as far as the log.
    const int runnerStarts = install.runnerStarts();

    // Started from another terminal: another runtime folder (or none) and another temporary
    // folder, so the single-instance lock is another file.
    const std::string otherTmp = install.root() + "/other-tmp";
    const std::string otherRun = install.root() + "/other-run";
    makeDirs(otherTmp);
    makeDirs(otherRun);
    ::chmod(otherRun.c_str(), 0700);
    for (const std::string& runtime : {otherRun, std::string()}) {
        // The overrides affect only what is started from now on; the first service keeps the
        // environment it was started with. Neither round meets its lock file, so it is the data
        // folder itself that has to turn the second service away.
        install.overrides()["XDG_RUNTIME_DIR"] = runtime;
        install.overrides()["TMPDIR"] = otherTmp;
        auto second = install.start();
        const std::optional<int> code = second->waitExit(300000);
        ASSERT_TRUE(code) << "the second service did not end: " << second->errors();
        EXPECT_EQ(*code, 73) << second->errors();
        // The exit code is the same as for a held single-instance lock, so the text decides which
        // barrier stopped the start: this one names the data folder, the other one the lock file.
        EXPECT_NE(second->errors().find("kwsyncservice: cannot start: already running: another engine "
                                        "(kwsyncservice, kwsyncservice-account or the desktop program) has "
                                        "the data folder " +
                                        install.data() + " open (exit code 73)\n"),
                  std::string::npos)
            << second->errors();
        // Both rounds write to the same log in the other temporary folder, and the expected lines
        // are not doubled in the second round because a run replaces the log of the one before.
        std::vector<std::string> expected = install.startedLines();
        expected.push_back(kAlreadyRunning);
        EXPECT_EQ(readLines(otherTmp + "/kwservicestartup.log"), expected);
        EXPECT_EQ(install.runnerStarts(), runnerStarts) << "the second engine wrote nothing into the log";

        // The account tool on the same folder ends the same way, and stores nothing.
        std::string printed;
        // The tool is given the same account again and fails with 1, not with the service's 73, so
        // the message checked next is what shows the reason.
        EXPECT_EQ(install.accountTool(server.url(), "alice", "secret", "", "", &printed), 1);
        EXPECT_NE(printed.find("has the data folder " + install.data() + " open; stop it first"),
                  std::string::npos)
            << printed;
    }

    EXPECT_TRUE(first->running());
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitExit(60000), std::optional<int>(0)) << first->errors();
}

TEST(Service, ALockFileInTheTemporaryFolderDoesNotKeepItFromStarting) {
    TestServer server;
    server.addUser("alice", "secret");
    ServiceInstall install;
    runnableWithAccount(install, server);
    install.overrides()["XDG_RUNTIME_DIR"] = "";
    // Where the lock was without a runtime folder, held by another process (a second open file
    // description conflicts as another process's does) and readable by all, as another user's
    // would be.
    const std::string old =
        install.tmp() + "/Global_BriselCloudOstrelClient-" + std::to_string(::geteuid()) + ".lock";
    const int held = ::open(old.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    // LOCK_NB makes a lock that is already taken fail at once, where the plain call would wait.
    // The descriptor stays open until the service has ended, because closing it would release the
    // lock and the test would prove nothing.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    auto service = install.start();
    EXPECT_TRUE(eventually([&] { return syncingOrEnded(*service); })) << service->errors();
    EXPECT_TRUE(service->running()) << service->errors();
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(60000), std::optional<int>(0)) << service->errors();
    ::close(held);
}

TEST(Service, AnUnreachableServerIsSaidOnStandardError) {
    ServiceInstall install;
    std::string url;
    {
        TestServer server;
        server.addUser("alice", "secret");
        runnableWithAccount(install, server);
        // The URL is copied out because the message expected below names it when the server object
        // no longer exists.
        url = server.url();
    }
    auto service = install.start();
    ASSERT_TRUE(eventually([&] { return syncingOrEnded(*service); })) << service->errors();
    EXPECT_TRUE(service->running()) << service->errors();
    // The reason between the parentheses comes from the failed connection and can differ, so only
    // the fixed text before and after it is looked for, in two searches.
    EXPECT_NE(service->errors().find("kwsyncservice: the server " + url + " cannot be reached now ("),
              std::string::npos)
        << service->errors();
    EXPECT_NE(service->errors().find("); the engine keeps trying\n"), std::string::npos) << service->errors();
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(60000), std::optional<int>(0)) << service->errors();
}

TEST(Service, AsADaemonItLogsTheServiceStart) {
    ServiceInstall install;
    install.writeRunnableSettings();
    const std::string pidFile = install.root() + "/kwsyncservice.pid";
    // This waits for the process that was launched, not for the daemon it leaves behind. The
    // daemon's own exit code cannot be collected here, so its log and pid file are watched below.
    EXPECT_EQ(install.runToEnd({"--daemon", "--pidfile=" + pidFile}), 0) << "the starting process returns at once";

    // The daemon goes on without an account to the end of its start-up; it is no child of this
    // test. Its pid file can come and go before the test looks (it is removed as the daemon
    // ends), so the daemon's end shows as its log complete and its pid file gone.
    const std::vector<std::string> expected{"Starting Cloud Sync App as service...: Resource Path: " + install.program(),
                                            "about to init SSL ", kNoAccount};
    EXPECT_TRUE(eventually([&] { return install.startupLog() == expected; },
                           [&] {
                               std::string lines;
                               for (const auto& line : install.startupLog()) lines += line + "\n";
                               return lines;
                           }));
    EXPECT_TRUE(eventually([&] {
        // The file can go between any two looks at it: one open decides whether it is there.
        std::ifstream in(pidFile);
        // A missing file can be taken for an ended daemon because the wait above has already seen
        // its log complete; before that it could just as well mean that the file was not written
        // yet.
        if (!in) return true;
        std::string text;
        // Half written: look again.
        if (!std::getline(in, text) || in.eof() || text.empty()) return false;
        return processEnded(static_cast<pid_t>(std::stol(text)));
    })) << "the daemon did not end";
    // Looked at once more now that the daemon is gone, so that a line added during its last
    // moments would show.
    EXPECT_EQ(install.startupLog(), expected);
}

TEST(Service, TheAdministratorsDefaultsAreMergedIntoTheSettingsFile) {
    ServiceInstall install;
    writeFile(install.environment().at("DUNMERE_DEFAULTS_FILE"),
              "<registrykey>\n"
              "  <value name=\"syncclientlocation\" type=\"string\">" +
                  install.data() +
                  "</value>\n"
                  "  <value name=\"syncremoveunshared\" type=\"string\">1</value>\n"
                  "  <value name=\"checkupdates\" type=\"string\">true</value>\n"
                  "  <value name=\"httpproxyhost\" type=\"string\">proxy.example</value>\n"
                  "  <value name=\"globalbwforupload\" type=\"string\">100</value>\n"
                  "</registrykey>\n");
    // The user's file has no data folder, only an empty proxy host. The empty value still counts
    // as the user's own choice, so the default "proxy.example" must not replace it.
    install.writeSettings({{"httpproxyhost", Variant("")}});

    // The data folder comes from the defaults: the run gets as far as the missing account.
    EXPECT_EQ(install.runToEnd(), 78);
    std::vector<std::string> expected = install.startedLines();
    expected.push_back(kNoAccount);
    EXPECT_EQ(install.startupLog(), expected);

    const auto settings = install.readSettings();
    EXPECT_EQ(settings.at("syncclientlocation").getString(), install.data());
    // The default is named "syncremoveunshared" and holds the text "1"; it arrives as the setting
    // "removeunshared" and reads as true. The last check of this test makes sure that the
    // default's own name is not copied into the file as well.
    EXPECT_TRUE(settings.at("removeunshared").getBool());
    EXPECT_FALSE(settings.at("checkupdates").getBool()) << "only \"1\" is true";
    EXPECT_EQ(settings.at("httpproxyhost").getString(), "") << "the user's own value stays";
    EXPECT_EQ(settings.count("globalbwforupload"), 0u) << "the service does not take the bandwidth defaults";
    EXPECT_EQ(settings.count("syncremoveunshared"), 0u);
}

namespace {

// One row for each thing that can wait at the log's name before the service starts. The test runs
// the service over it and compares the bytes of the file that plant returned; an empty path means
// that there is no file to compare.
struct PlantedLog {
    // It becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // no two rows may share one.
    const char* name;
    // Plants something at the start-up log's name; returns the file whose bytes must stay.
    std::function<std::string(const ServiceInstall&)> plant;
    // Giving a file away with chown takes root, so such a row is skipped for an ordinary user.
    bool needsRoot;
};

const PlantedLog kPlantedLogs[] = {
    {"SymbolicLinkToAnotherFile",
     [](const ServiceInstall& install) {
         const std::string victim = install.root() + "/victim.txt";
         writeFile(victim, "precious");
         // A service that opened the log through this link would empty or overwrite the victim.
         EXPECT_EQ(::symlink(victim.c_str(), install.startupLogFile().c_str()), 0);
         return victim;
     },
     false},
    {"HardLinkToAnotherFile",
     [](const ServiceInstall& install) {
         const std::string victim = install.root() + "/victim.txt";
         writeFile(victim, "precious");
         // Unlike a symbolic link, this name is an ordinary file of the user's own; only its link
         // count of 2 tells that the same bytes are also reachable as the victim.
         EXPECT_EQ(::link(victim.c_str(), install.startupLogFile().c_str()), 0);
         return victim;
     },
     false},
    {"FileOfAnotherUser",
     [](const ServiceInstall& install) {
         writeFile(install.startupLogFile(), "precious");
         // The log file is its own victim here. The test runs as root in this row, so file
         // permissions would not stop the service from writing; it has to notice the owner.
         EXPECT_EQ(::chown(install.startupLogFile().c_str(), 65534, 65534), 0);
         return install.startupLogFile();
     },
     true},
    {"NamedPipe",
     [](const ServiceInstall& install) {
         // Opening a pipe for writing normally waits until somebody reads from it, and nobody does
         // here. The row therefore checks that the service still comes to its end.
         EXPECT_EQ(::mkfifo(install.startupLogFile().c_str(), 0600), 0);
         return std::string();
     },
     false},
};

// GoogleTest finds this function by the argument's type, so it has to stay in the namespace of
// PlantedLog. Without it a failing row would be shown as raw bytes.
void PrintTo(const PlantedLog& planted, std::ostream* out) { *out << planted.name; }

class StartupLogPlanted : public ::testing::TestWithParam<PlantedLog> {};

}  // namespace

TEST_P(StartupLogPlanted, IsLeftAloneAndTheServiceStillEnds) {
    const PlantedLog& planted = GetParam();
    if (planted.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    ServiceInstall install;
    const std::string victim = planted.plant(install);
    // No settings are written, so the run ends by itself with 78, the same code as in the last
    // test without anything planted: a log that cannot be used does not change how the service
    // ends.
    EXPECT_EQ(install.runToEnd(), 78);
    if (!victim.empty()) {
        EXPECT_EQ(readFile(victim), "precious");
    }
}

INSTANTIATE_TEST_SUITE_P(Service, StartupLogPlanted, ::testing::ValuesIn(kPlantedLogs),
                         [](const ::testing::TestParamInfo<PlantedLog>& info) {
                             return std::string(info.param.name);
                         });

TEST(Service, TheStartupLogHoldsTheLastRunOnlyAndIsTheUsersAlone) {
    ServiceInstall install;
    // The old file has other lines and, after the chmod, is readable by all, so the first run has
    // to replace its content and also tighten its mode. A log that was only added to would fail
    // the comparison with a single line.
    writeFile(install.startupLogFile(), "a line of an earlier run\nand another one\n");
    ::chmod(install.startupLogFile().c_str(), 0644);
    EXPECT_EQ(install.runToEnd(), 78);
    EXPECT_EQ(install.startupLog(), std::vector<std::string>{kNoSettings});
    struct stat st;
    ASSERT_EQ(::stat(install.startupLogFile().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
    // 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second run finds no file and has to create one, which is a separate case from tightening
    // the mode of an existing log.
    std::remove(install.startupLogFile().c_str());
    EXPECT_EQ(install.runToEnd(), 78);
    ASSERT_EQ(::stat(install.startupLogFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new log is made private";
}
