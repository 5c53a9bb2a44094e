// Every way the service's start-up ends before it runs, through the built program: its exit code
// and the exact lines of its start-up log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "service/ServiceTestSupport.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

const char* const kNoSettings =
    "ERROR: EXITING. Failed to find syncclientconfig.xml in the same location as kwsyncservice.exe";
const char* const kDefaultPaths =
    "ERROR: EXITING. DEFAULT paths specified in config file, please specify absolute paths to data folder";
const char* const kNoAccount = "ERROR: EXITING. Bad Configuration, Sync URL, PROFILE, PASSWORD not set";
const char* const kNoStatus = "ERROR: EXITING. Bad Configuration, Failed to get Server Status";
const char* const kInitSsl = "ERROR: EXITING. FAILED TO initSSL, bailing : ";
const char* const kLockFailed = "ERROR: EXITING. Sync Already Running... Exiting Application ";

struct Ending {
    const char* name;
    // Prepares the installation (the server runs throughout; alice/secret may sign in).
    std::function<void(ServiceInstall&, TestServer&)> prepare;
    int exitCode;
    // The start-up log: whether the "started" lines come first, then the last line ("" for none).
    bool started;
    const char* lastLine;
    // What else must hold afterwards.
    std::function<void(const ServiceInstall&)> check;
};

void withAccount(ServiceInstall& install, TestServer& server) {
    install.writeRunnableSettings();
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret");
}

const Ending kEndings[] = {
    {"NoSettingsFile", [](ServiceInstall&, TestServer&) {}, 78, false, kNoSettings, nullptr},
    {"SettingsFileOthersMayChange",
     [](ServiceInstall& install, TestServer&) {
         install.writeRunnableSettings();
         ::chmod(install.settingsFile().c_str(), 0666);
     },
     78, false, kNoSettings, nullptr},
    {"SettingsFileDoesNotParse",
     [](ServiceInstall& install, TestServer&) {
         writeFile(install.settingsFile(), "<variantrow><rowentry>");
     },
     78, false, kNoSettings,
     [](const ServiceInstall& install) {
         EXPECT_EQ(readFile(install.settingsFile()), "<variantrow><rowentry>")
             << "a damaged file is left as it is";
     }},
    {"DataFolderOfAnotherKind",
     [](ServiceInstall& install, TestServer&) {
         install.writeSettings({{"syncclientlocation", Variant(7)}});
     },
     78, false, kNoSettings, nullptr},
    {"LockFlagOfAnotherKind",
     [](ServiceInstall& install, TestServer&) {
         install.writeRunnableSettings({{"lockmutex", Variant("yes")}});
     },
     78, false, kNoSettings, nullptr},
    {"NoDataFolder",
     [](ServiceInstall& install, TestServer&) {
         install.writeSettings({{"loglevel", Variant("information")}});
     },
     78, false, kDefaultPaths,
     [](const ServiceInstall& install) {
         // The merge stored the default, and the file was written back with it.
         const auto settings = install.readSettings();
         ASSERT_EQ(settings.count("syncclientlocation"), 1u);
         EXPECT_EQ(settings.at("syncclientlocation").getString(), "DEFAULT");
         EXPECT_EQ(settings.at("loglevel").getString(), "information");
         EXPECT_FALSE(fileExists(install.data()));
     }},
    {"EmptyDataFolder",
     [](ServiceInstall& install, TestServer&) {
         install.writeSettings({{"syncclientlocation", Variant("")}});
     },
     78, false, kDefaultPaths, nullptr},
    {"NoAccount", [](ServiceInstall& install, TestServer&) { install.writeRunnableSettings(); }, 78, true,
     kNoAccount,
     [](const ServiceInstall& install) {
         // The runner was made (and destroyed again) before the account was looked at.
         EXPECT_TRUE(fileExists(install.data() + "/dunmere.db"));
     }},
    {"PasswordRefusedAtTheServerStatus",
     [](ServiceInstall& install, TestServer& server) {
         withAccount(install, server);
         server.addUser("alice", "changed-on-the-server");
     },
     78, true, kNoStatus, nullptr},
    {"TlsSetUpFails",
     [](ServiceInstall& install, TestServer& server) {
         withAccount(install, server);
         writeFile(install.program() + "/clientca.pem", "-----BEGIN CERTIFICATE-----\nnot a certificate\n");
     },
     73, true, kInitSsl, nullptr},
    {"LockCannotBeTaken",
     [](ServiceInstall& install, TestServer& server) {
         withAccount(install, server);
         install.overrides()["XDG_RUNTIME_DIR"] = install.root() + "/no-such-folder";
     },
     73, true, kLockFailed,
     [](const ServiceInstall& install) {
         // The lock is tried before the runner exists: the data folder was not opened again.
         EXPECT_EQ(install.runnerStarts(), 1) << "only the account's runner ran on it";
     }},
    {"RunnerCannotBeCreated",
     [](ServiceInstall& install, TestServer& server) {
         withAccount(install, server);
         // The database is not a database: the runner refuses to start on it.
         std::remove((install.data() + "/dunmere.db").c_str());
         makeDirs(install.data() + "/dunmere.db");
     },
     70, true, "",
     [](const ServiceInstall& install) {
         // The framework reports what ended the run, in the log the runner had set up.
         const std::string log = install.syncLogOfLastStart();
         EXPECT_NE(log.find("Failed opening DB: " + install.data() + "/dunmere.db"), std::string::npos);
         EXPECT_NE(log.find("system exception"), std::string::npos);
     }},
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class StartupEnding : public ::testing::TestWithParam<Ending> {};

}  // namespace

TEST_P(StartupEnding, ExitCodeAndStartupLog) {
    const Ending& ending = GetParam();
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    ServiceInstall install;
    ending.prepare(install, server);

    std::unique_ptr<ChildProcess> service = install.start();
    const std::optional<int> code = service->waitExit();
    ASSERT_TRUE(code) << "the service did not end";
    EXPECT_EQ(*code, ending.exitCode) << service->errors();

    std::vector<std::string> expected;
    if (ending.started) expected = install.startedLines();
    if (*ending.lastLine) expected.push_back(ending.lastLine);
    EXPECT_EQ(install.startupLog(), expected);
    if (ending.check) ending.check(install);
}

INSTANTIATE_TEST_SUITE_P(Service, StartupEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });
