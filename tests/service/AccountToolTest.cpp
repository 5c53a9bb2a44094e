// kwsyncservice-account: it stores only an account the server accepts, keeps the password out of
// its command line, the database and the log, never opens the data folder beside a running
// engine, and refuses, saying what to fix, a local folder that may not be synced, a server folder
// that is not there, and the usual mistakes in the URL and the settings.
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "service/ServiceTestSupport.h"
#include "synccore/wxSQLite3.h"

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

namespace {

// What the data folder's database holds of an account and of selected folders; empty when
// there is no database.
std::string storedAccount(const ServiceInstall& install) {
    const std::string file = install.data() + "/dunmere.db";
    if (!fileExists(file)) return "";
    wxSQLite3Database db;
    db.Open(file);
    std::string out;
    wxSQLite3ResultSet config = db.ExecuteQuery("select VALUE from CONFIG where NAME in ('profile', 'ENC');");
    while (config.NextRow()) out += "config " + config.GetAsString(0) + "\n";
    config.Finalize();
    wxSQLite3ResultSet folders = db.ExecuteQuery("select PATH from LIMITPATHS;");
    while (folders.NextRow()) out += "folder " + folders.GetAsString(0) + "\n";
    return out;
}

}  // namespace

// Every refusal says what to fix, ends with its exit code and stores nothing: no account, no
// folder pair, and for the checks made before signing in, no data folder either.
TEST(AccountTool, RefusalsSayWhatToFixAndStoreNothing) {
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    server.makeFolder("/alice/Docs");
    server.putFile("/alice/notes.txt", "a file");
    // A port nothing listens on: taken from the system, then given back.
    int closedPort = 0;
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = socket.address().port();
    }

    // What is left in the data folder: nothing at all when the check comes before it is opened.
    enum class Left { noDataFolder, noAccount, theFileThere };
    struct Case {
        const char* what;
        // The URL, server folder and local folder.
        std::function<std::vector<std::string>(const ServiceInstall&)> arguments;
        std::function<void(ServiceInstall&)> prepare;
        int exitCode;
        std::string message;
        Left left;
    };
    const std::string https = server.url();
    const std::string home = "/home";  // below the installation's root
    auto folders = [https](std::string serverFolder,
                           std::function<std::string(const ServiceInstall&)> local) {
        return [=](const ServiceInstall& install) {
            return std::vector<std::string>{https, serverFolder, local(install)};
        };
    };
    auto fixed = [](std::string path) { return [=](const ServiceInstall&) { return path; }; };
    auto under = [](std::string path) {
        return [=](const ServiceInstall& install) { return install.root() + path; };
    };
    auto nothing = [](const ServiceInstall&) {};
    const char* const notSyncable = "cannot be synced (";
    const Case cases[] = {
        {"the root", folders("/alice/Docs", fixed("/")), nothing, 1, notSyncable, Left::noDataFolder},
        {"a system folder", folders("/alice/Docs", fixed("/etc")), nothing, 1, notSyncable,
         Left::noDataFolder},
        {"the home folder", folders("/alice/Docs", under(home)), nothing, 1, "(the home folder itself)",
         Left::noDataFolder},
        {"the home folder's parent", folders("/alice/Docs", under("")), nothing, 1,
         "(a folder that holds the home folder)", Left::noDataFolder},
        {"a link to the home folder's parent", folders("/alice/Docs", under("/home/Sync/up")),
         [](const ServiceInstall& install) {
             makeDirs(install.root() + "/home/Sync");
             ASSERT_EQ(::symlink(install.root().c_str(), (install.root() + "/home/Sync/up").c_str()), 0);
         },
         1, "(a folder that holds the home folder)", Left::noDataFolder},
        {"inside the data folder", folders("/alice/Docs", under("/data/Docs")), nothing, 1,
         "(the program's data folder or a folder inside it)", Left::noDataFolder},
        {"a folder holding the data folder", folders("/alice/Docs", under("/Stuff")),
         [](const ServiceInstall& install) {
             install.writeSettings(
                 {{"syncclientlocation", Brisel::Data::Variant(install.root() + "/Stuff/data")},
                  {"ipcport", Brisel::Data::Variant("0")}});
         },
         1, "(a folder that holds the program's data folder)", Left::noDataFolder},
        {"a folder holding the settings folder", folders("/alice/Docs", under("/Conf")),
         [](ServiceInstall& install) { install.overrides()["XDG_CONFIG_HOME"] = install.root() + "/Conf/config"; },
         1, "(a folder that holds the settings folder)", Left::noDataFolder},
        {"inside the settings folder", folders("/alice/Docs", under("/home/.config/Docs")), nothing, 1,
         "(the settings folder or a folder inside it)", Left::noDataFolder},
        {"inside the program folder", folders("/alice/Docs", under("/program/Docs")), nothing, 1,
         "(the program folder or a folder inside it)", Left::noDataFolder},
        {"a URL without a scheme",
         [&](const ServiceInstall&) {
             return std::vector<std::string>{"localhost:" + std::to_string(server.port()), "", ""};
         },
         nothing, 2, "must start with https:// (or http:// for a server on this machine", Left::noDataFolder},
        {"a port nothing listens on",
         [&](const ServiceInstall&) {
             return std::vector<std::string>{"https://localhost:" + std::to_string(closedPort), "", ""};
         },
         nothing, 1,
         "the server did not answer at localhost:" + std::to_string(closedPort) +
             " (connection refused): check the port",
         Left::noAccount},
        {"http on the https port",
         [&](const ServiceInstall&) {
             return std::vector<std::string>{"http://localhost:" + std::to_string(server.port()), "", ""};
         },
         nothing, 1,
         "reset the connection: check the scheme of --url; a server that speaks TLS needs https://",
         Left::noAccount},
        {"a data folder that is a file", folders("/alice/Docs", under("/Docs")),
         [](const ServiceInstall& install) { writeFile(install.data(), "not a folder"); }, 1,
         "is a file, not a folder: name a folder", Left::theFileThere},
        {"a server folder that does not exist", folders("/alice/Documents", under("/Docs")), nothing, 1,
         "the server folder /alice/Documents does not exist on the server", Left::noAccount},
        {"a server folder that is a file", folders("/alice/notes.txt", under("/Docs")), nothing, 1,
         "the server folder /alice/notes.txt is a file on the server, not a folder", Left::noAccount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceInstall install;
        install.writeRunnableSettings();
        install.trustServer(server);
        c.prepare(install);
        const std::vector<std::string> args = c.arguments(install);
        std::string printed;
        EXPECT_EQ(install.accountTool(args[0], "alice", "secret", args[1], args[2], &printed), c.exitCode)
            << printed;
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_EQ(printed.find("syncfs.log"), std::string::npos) << printed;
        switch (c.left) {
            case Left::noDataFolder:
                EXPECT_FALSE(fileExists(install.data()));
                EXPECT_FALSE(fileExists(install.root() + "/Stuff/data"));
                break;
            case Left::noAccount:
                EXPECT_EQ(storedAccount(install), "");
                break;
            case Left::theFileThere:
                EXPECT_EQ(readFile(install.data()), "not a folder");
                break;
        }
        EXPECT_FALSE(fileExists(install.root() + "/Docs"))
            << "the local folder is made only when all is well";
    }

    // The same pair once everything is right: stored.
    ServiceInstall install;
    install.writeRunnableSettings();
    install.trustServer(server);
    std::string printed;
    EXPECT_EQ(
        install.accountTool(https, "alice", "secret", "/alice/Docs", install.root() + "/home/Docs", &printed),
        0)
        << printed;
    EXPECT_NE(storedAccount(install).find("folder /alice/Docs"), std::string::npos);
}

namespace {

// Runs the tool with the password in a 0600 file and `extra` arguments after the folder pair.
int runTool(const ServiceInstall& install, const std::string& url, const std::string& serverFolder,
            const std::string& localFolder, const std::vector<std::string>& extra, std::string& printed) {
    const std::string passwordFile = install.root() + "/password";
    writeFile(passwordFile, "secret\n");
    ::chmod(passwordFile.c_str(), 0600);
    std::vector<std::string> args{"--program-folder", install.program(), "--url",           url,
                                  "--user",           "alice",           "--password-file", passwordFile,
                                  "--server-folder",  serverFolder,      "--local-folder",  localFolder};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess tool(DUNMERE_KWSYNCSERVICE_ACCOUNT, args, install.environment(), install.root());
    const std::optional<int> code = tool.waitExit();
    printed = tool.output() + tool.errors();
    return code ? *code : -1;
}

// The LIMITPATHS rows, "PATH -> LOCALPATH permissions type disabled" each.
std::vector<std::string> storedPairs(const ServiceInstall& install) {
    wxSQLite3Database db;
    db.Open(install.data() + "/dunmere.db");
    wxSQLite3ResultSet rs = db.ExecuteQuery(
        "select PATH, LOCALPATH, SYNCPERMISSIONS, SYNCTYPE, SYNCDISABLED from LIMITPATHS order by PATH;");
    std::vector<std::string> out;
    while (rs.NextRow())
        out.push_back(rs.GetAsString(0) + " -> " + rs.GetAsString(1) + " " + rs.GetAsString(2) + " " +
                      rs.GetAsString(3) + " " + rs.GetAsString(4));
    return out;
}

void executeSql(const ServiceInstall& install, const std::string& sql) {
    wxSQLite3Database db;
    db.Open(install.data() + "/dunmere.db");
    db.ExecuteUpdate(sql);
}

}  // namespace

// Storing a pair again keeps how it syncs (a one-way setting the server pushed stays one-way)
// unless an option changes it, and a server folder is one row however its path is spelled: given
// again with another local folder, the pair moves there.
TEST(AccountTool, AStoredPairKeepsHowItSyncsAndOneServerFolderIsOneRow) {
    TestServer server;
    server.addUser("alice", "secret");
    server.makeFolder("/alice/Docs");
    ServiceInstall install;
    install.writeRunnableSettings();
    const std::string docs = install.root() + "/Docs";
    const std::string second = install.root() + "/Second";
    std::string printed;
    ASSERT_EQ(runTool(install, server.url(), "/alice/Docs", docs, {}, printed), 0) << printed;
    EXPECT_EQ(storedPairs(install), (std::vector<std::string>{"/alice/Docs -> " + docs + " 0 0 0"}));
    // As a pushed configuration leaves it.
    executeSql(install, "update LIMITPATHS set SYNCPERMISSIONS = 1, SYNCTYPE = 1, SYNCDISABLED = 1;");

    struct Step {
        const char* what;
        std::string serverFolder;
        std::string local;
        std::vector<std::string> options;
        std::string expected;
    };
    const Step steps[] = {
        {"the same pair again", "/alice/Docs", docs, {}, "/alice/Docs -> " + docs + " 1 1 1"},
        {"a trailing slash", "/alice/Docs/", docs, {}, "/alice/Docs -> " + docs + " 1 1 1"},
        {"a trailing slash and a new local folder",
         "/alice/Docs/",
         second,
         {},
         "/alice/Docs -> " + second + " 1 1 1"},
        {"a repeated separator", "/alice//Docs", docs, {}, "/alice/Docs -> " + docs + " 1 1 1"},
        {"options change it",
         "/alice/Docs",
         docs,
         {"--sync-type", "two-way", "--sync-permissions", "off", "--sync-disabled", "no"},
         "/alice/Docs -> " + docs + " 0 0 0"},
        {"one option changes only its own",
         "/alice/Docs",
         docs,
         {"--sync-type", "one-way"},
         "/alice/Docs -> " + docs + " 0 1 0"},
        {"options with another spelling",
         "//alice/Docs//",
         docs,
         {"--sync-permissions", "on", "--sync-disabled", "yes"},
         "/alice/Docs -> " + docs + " 1 1 1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(runTool(install, server.url(), step.serverFolder, step.local, step.options, printed), 0)
            << printed;
        EXPECT_EQ(storedPairs(install), std::vector<std::string>{step.expected});
        EXPECT_NE(printed.find("Selected /alice/Docs <-> " + step.local), std::string::npos) << printed;
    }

    // Two rows for one folder, as an older version could leave them: storing the pair leaves one.
    executeSql(install,
               "insert into LIMITPATHS (PATH, LOCALPATH, SYNCPERMISSIONS, SYNCTYPE, SYNCDISABLED) "
               "values ('/alice/Docs/', '" +
                   second + "', 0, 0, 0);");
    ASSERT_EQ(runTool(install, server.url(), "/alice/Docs", second, {}, printed), 0) << printed;
    EXPECT_EQ(storedPairs(install), (std::vector<std::string>{"/alice/Docs -> " + second + " 1 1 1"}));

    // Wrong values are refused before anything is looked at.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--sync-type", "1"},
                                                  {"--sync-permissions", "yes"},
                                                  {"--sync-disabled", "on"}}) {
        SCOPED_TRACE(wrong[0]);
        EXPECT_EQ(runTool(install, server.url(), "/alice/Docs", docs, wrong, printed), 2) << printed;
    }
    EXPECT_EQ(storedPairs(install), (std::vector<std::string>{"/alice/Docs -> " + second + " 1 1 1"}));
}

TEST(AccountTool, HelpListsTheExitCodes) {
    ServiceInstall install;
    ChildProcess help(DUNMERE_KWSYNCSERVICE_ACCOUNT, {"--help"}, install.environment(), install.root());
    ASSERT_EQ(help.waitExit(60000), std::optional<int>(0));
    for (const char* line :
         {"Exit codes:\n", "  0  the account", "  1  nothing is stored", "  2  wrong arguments"})
        EXPECT_NE(help.output().find(line), std::string::npos) << line << "\n" << help.output();
}
