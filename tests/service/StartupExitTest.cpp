// Every way the service's start-up ends before it runs, through the built program: its exit code,
// the exact lines of its start-up log, and the reason it gives on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "service/ServiceTestSupport.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

// The start-up log is compared with these lines by equality, so spacing and punctuation count.
// This one stands for five different faults of the settings file (missing, writable by others or
// by the group, malformed, wrong types); only the reason on standard error tells them apart.
const char* const kNoSettings =
    "ERROR: EXITING. Failed to find syncclientconfig.xml in the same location as kwsyncservice.exe";
const char* const kDefaultPaths =
    "ERROR: EXITING. DEFAULT paths specified in config file, please specify absolute paths to data folder";
const char* const kNoAccount = "ERROR: EXITING. Bad Configuration, Sync URL, PROFILE, PASSWORD not set";
const char* const kNoStatus = "ERROR: EXITING. Bad Configuration, Failed to get Server Status";
// Nothing follows the colon in the start-up log; the detail is expected on standard error alone.
const char* const kInitSsl = "ERROR: EXITING. FAILED TO initSSL, bailing : ";
const char* const kLockFailed = "ERROR: EXITING. Sync Already Running... Exiting Application ";

// One way for the start to end. The test calls prepare before the service starts, then reason and
// check after it has exited. The reason is a function because it holds paths and an address that
// exist only once the installation and the server do.
struct Ending {
    const char* name;
    // Prepares the installation (the server runs throughout; alice/secret may sign in).
    std::function<void(ServiceInstall&, TestServer&)> prepare;
    // In the table, 78 goes with settings or an account that cannot be used, 73 with TLS or the
    // lock failing, and 70 with a runner that cannot be created.
    int exitCode;
    // The start-up log: whether the "started" lines come first, then the last line ("" for none).
    bool started;
    // Must not be null, as the test dereferences it to see whether a last line is expected.
    const char* lastLine;
    // The start of the reason the service gives on standard error ("kwsyncservice: cannot start:
    // <reason> (exit code N)").
    std::function<std::string(const ServiceInstall&, const TestServer&)> reason;
    // What else must hold afterwards.
    std::function<void(const ServiceInstall&)> check;
};

// Splits at newlines. Empty lines in the middle are kept, but a final newline adds no entry:
// "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The common base of the rows that need a stored account, each of which then breaks one thing.
// Storing the account already starts one runner on the data folder, so the folder, its database
// and its log exist before the service is started.
void withAccount(ServiceInstall& install, TestServer& server) {
    install.writeRunnableSettings();
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret");
}

// Each row gets its own server and installation, so the rows do not depend on their order. Rows
// that end at the settings or the data folder's path expect no "started" lines; those that get
// further do.
const Ending kEndings[] = {
    {"NoSettingsFile", [](ServiceInstall&, TestServer&) {}, 78, false, kNoSettings,
     [](const ServiceInstall& i, const TestServer&) {
         return "the settings file " + i.settingsFile() + " does not exist";
     },
     nullptr},
    {"SettingsFileOthersMayChange",
     [](ServiceInstall& install, TestServer&) {
         // The content is usable, so the mode alone causes the refusal. It is changed after the
         // writing because the settings are written with 0600.
         install.writeRunnableSettings();
         ::chmod(install.settingsFile().c_str(), 0666);
     },
     78, false, kNoSettings,
     [](const ServiceInstall& i, const TestServer&) {
         return "the settings file " + i.settingsFile() +
                " may be changed by other users (mode 0666), so it is ignored; make it yours alone: chmod "
                "go-w " +
                i.settingsFile();
     },
     nullptr},
    {"SettingsFileItsGroupMayChange",
     [](ServiceInstall& install, TestServer&) {
         // 0620 gives write permission to the group alone. The 0666 of the row before gives it to
         // group and others both, and there the reason names the other users, so they take
         // precedence.
         install.writeRunnableSettings();
         ::chmod(install.settingsFile().c_str(), 0620);
     },
     78, false, kNoSettings,
     [](const ServiceInstall& i, const TestServer&) {
         return "the settings file " + i.settingsFile() + " may be changed by its group (mode 0620)";
     },
     nullptr},
    {"SettingsFileDoesNotParse",
     [](ServiceInstall& install, TestServer&) {
         // Both tags stay open, so the parse must fail. The check compares the content because a
         // start that merges in defaults writes the file back, which must not happen to one it
         // could not read.
         writeFile(install.settingsFile(), "<variantrow><rowentry>");
     },
     78, false, kNoSettings,
     [](const ServiceInstall& i, const TestServer&) {
         return "the settings file " + i.settingsFile() + " is not a well-formed settings file";
     },
     [](const ServiceInstall& install) {
         EXPECT_EQ(readFile(install.settingsFile()), "<variantrow><rowentry>")
             << "a damaged file is left as it is";
     }},
    {"DataFolderOfAnotherKind",
     [](ServiceInstall& install, TestServer&) {
         // The last line is the one for unusable settings, not the one for default paths: types
         // are checked before the data folder's value is looked at.
         install.writeSettings({{"syncclientlocation", Variant(7)}});
     },
     78, false, kNoSettings,
     [](const ServiceInstall& i, const TestServer&) {
         return "the settings in " + i.settingsFile() + " cannot be used: \"syncclientlocation\" must be of type string";
     },
     nullptr},
    {"LockFlagOfAnotherKind",
     [](ServiceInstall& install, TestServer&) {
         // A string is not converted to a bool. The data folder is valid here, so the flag is the
         // only fault.
         install.writeRunnableSettings({{"lockmutex", Variant("yes")}});
     },
     78, false, kNoSettings,
     [](const ServiceInstall& i, const TestServer&) {
         return "the settings in " + i.settingsFile() + " cannot be used: \"lockmutex\" must be of type bool";
     },
     nullptr},
    {"NoDataFolder",
     [](ServiceInstall& install, TestServer&) {
         install.writeSettings({{"loglevel", Variant("information")}});
     },
     78, false, kDefaultPaths,
     [](const ServiceInstall& i, const TestServer&) {
         return i.settingsFile() + " names no data folder: set \"syncclientlocation\" to an absolute folder";
     },
     [](const ServiceInstall& install) {
         // The merge stored the default, and the file was written back with it.
         const auto settings = install.readSettings();
         // Stops here when the entry is missing, since at() on the next line would throw.
         ASSERT_EQ(settings.count("syncclientlocation"), 1u);
         EXPECT_EQ(settings.at("syncclientlocation").getString(), "DEFAULT");
         EXPECT_EQ(settings.at("loglevel").getString(), "information");
         EXPECT_FALSE(fileExists(install.data()));
     }},
    {"EmptyDataFolder",
     [](ServiceInstall& install, TestServer&) {
         install.writeSettings({{"syncclientlocation", Variant("")}});
     },
     78, false, kDefaultPaths,
     [](const ServiceInstall& i, const TestServer&) { return i.settingsFile() + " names no data folder"; },
     nullptr},
    {"DataFolderNotAbsolute",
     [](ServiceInstall& install, TestServer&) {
         // Only a shell expands the tilde, and the settings pass through none. The path does not
         // start with '/', so it is refused.
         install.writeSettings({{"syncclientlocation", Variant("~/.local/share/kwsyncservice")}});
     },
     78, false, kDefaultPaths,
     [](const ServiceInstall& i, const TestServer&) {
         return "the data folder \"~/.local/share/kwsyncservice\" in " + i.settingsFile() +
                " is not an absolute path; write it in full, starting with '/'";
     },
     [](const ServiceInstall& install) {
         EXPECT_FALSE(fileExists(install.program() + "/~")) << "no data folder inside the program folder";
     }},
    {"NoAccount", [](ServiceInstall& install, TestServer&) { install.writeRunnableSettings(); }, 78, true,
     kNoAccount,
     [](const ServiceInstall& i, const TestServer&) {
         return "no account (server, user name and password) is stored in the data folder " + i.data() +
                "; store one with kwsyncservice-account";
     },
     [](const ServiceInstall& install) {
         // The runner was made (and destroyed again) before the account was looked at.
         EXPECT_TRUE(fileExists(install.data() + "/dunmere.db"));
     }},
    {"PasswordRefusedAtTheServerStatus",
     [](ServiceInstall& install, TestServer& server) {
         withAccount(install, server);
         // Changed after the account was stored, so the data folder keeps the old password and the
         // sign-in at the start is refused.
         server.addUser("alice", "changed-on-the-server");
     },
     78, true, kNoStatus,
     // What the server said, not only that it said no.
     [](const ServiceInstall&, const TestServer& server) {
         return "the server " + server.url() + " refused the sign-in of alice: Invalid username or password";
     },
     nullptr},
    {"TlsSetUpFails",
     [](ServiceInstall& install, TestServer& server) {
         withAccount(install, server);
         // Damaged only after the account is stored, so the account tool still had the server's
         // real CA.
         writeFile(install.program() + "/clientca.pem", "-----BEGIN CERTIFICATE-----\nnot a certificate\n");
     },
     73, true, kInitSsl,
     [](const ServiceInstall& i, const TestServer&) {
         // Ends with a colon and a space: the test then demands that some detail follows, without
         // fixing its wording.
         return "TLS cannot be set up with " + i.program() + "/clientca.pem: ";
     },
     nullptr},
    {"LockCannotBeTaken",
     [](ServiceInstall& install, TestServer& server) {
         withAccount(install, server);
         // Set after the account is stored, so only the service's own start sees the missing
         // folder.
         install.overrides()["XDG_RUNTIME_DIR"] = install.root() + "/no-such-folder";
     },
     73, true, kLockFailed,
     [](const ServiceInstall& i, const TestServer&) {
         return "the single-instance lock cannot be taken: the lock folder " + i.root() +
                "/no-such-folder cannot be used: No such file or directory";
     },
     [](const ServiceInstall& install) {
         // The lock is tried before the runner exists: the data folder was not opened again.
         EXPECT_EQ(install.runnerStarts(), 1) << "only the account's runner ran on it";
     }},
    {"RunnerCannotBeCreated",
     [](ServiceInstall& install, TestServer& server) {
         withAccount(install, server);
         // The database is not a database: the runner refuses to start on it.
         std::remove((install.data() + "/dunmere.db").c_str());
         // The file has to go first, as a folder cannot be made under its name. A folder cannot be
         // opened as a database even by root, whom file permissions would not stop.
         makeDirs(install.data() + "/dunmere.db");
     },
     70, true, "",
     [](const ServiceInstall& i, const TestServer&) {
         return "the engine cannot open the data folder " + i.data() + "; see " + i.data() + "/syncfs.log";
     },
     [](const ServiceInstall& install) {
         // The framework reports what ended the run, in the log the runner had set up.
         const std::string log = install.syncLogOfLastStart();
         EXPECT_NE(log.find("Failed opening DB: " + install.data() + "/dunmere.db"), std::string::npos);
         EXPECT_NE(log.find("system exception"), std::string::npos);
     }},
};

// Lets the test framework print a row by its name instead of its raw bytes. It is found through
// the namespace of Ending, so it must stay beside it.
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
    // An end by a signal fails here too: waitExit gives -1000 minus the signal, so signal 11 shows
    // as -1011.
    EXPECT_EQ(*code, ending.exitCode) << service->errors();

    std::vector<std::string> expected;
    if (ending.started) expected = install.startedLines();
    if (*ending.lastLine) expected.push_back(ending.lastLine);
    // The whole log is compared, so an additional line fails as well as a missing one.
    EXPECT_EQ(install.startupLog(), expected);

    // Standard error: plain lines of the service, one of them the reason, with the exit code.
    std::vector<std::string> reasons;
    for (const std::string& line : lines(service->errors())) {
        EXPECT_EQ(line.rfind("kwsyncservice: ", 0), 0u) << line;
        // 29 is the length of "kwsyncservice: cannot start: "; it must change together with that
        // text.
        if (line.rfind("kwsyncservice: cannot start: ", 0) == 0) reasons.push_back(line.substr(29));
    }
    ASSERT_EQ(reasons.size(), 1u) << service->errors();
    const std::string start = ending.reason(install, server);
    EXPECT_EQ(reasons[0].substr(0, start.size()), start) << reasons[0];
    const std::string exitText = " (exit code " + std::to_string(ending.exitCode) + ")";
    // An open reason must be longer than its start and the exit text together. With code 73 the
    // exit text has 15 characters, so at least one more must stand between them; without this, a
    // reason with no detail would pass.
    if (start.size() >= 2 && start.compare(start.size() - 2, 2, ": ") == 0) {
        ASSERT_GT(reasons[0].size(), start.size() + exitText.size()) << "the reason goes on: " << reasons[0];
    }
    // Keeps the subtraction on the next line from wrapping below zero, which would make substr
    // throw.
    ASSERT_GE(reasons[0].size(), exitText.size());
    EXPECT_EQ(reasons[0].substr(reasons[0].size() - exitText.size()), exitText);
    // Rows without a check hold an empty function, and calling that would throw.
    if (ending.check) ending.check(install);
}

INSTANTIATE_TEST_SUITE_P(Service, StartupEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             // The row's name becomes the end of the test's name, so it must be
                             // unique and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// A writable program folder only brings a warning, where a writable settings file ends the start.
// No account is stored, so each start still ends by itself, with 78.
TEST(Service, AProgramFolderOthersMayWriteIsUsedWithAWarning) {
    const struct {
        mode_t mode;
        // Of the write bits for group and others (0022), 0775 has 0020, 0757 has 0002 and 0755 has
        // neither, so the last case expects no warning.
        const char* who;
    } cases[] = {{0775, "its group"}, {0757, "other users"}, {0755, nullptr}};
    for (const auto& c : cases) {
        ServiceInstall install;
        install.writeRunnableSettings();
        ASSERT_EQ(::chmod(install.program().c_str(), c.mode), 0);
        std::unique_ptr<ChildProcess> service = install.start();
        const std::optional<int> code = service->waitExit(120000);
        ASSERT_TRUE(code) << "the service did not end";
        // Accepted: the start went on to the account, which is missing.
        EXPECT_EQ(*code, 78) << service->errors();
        const std::vector<std::string> printed = lines(service->errors());
        ASSERT_FALSE(printed.empty());
        char mode[8];
        // Four octal digits with a leading zero, as the service prints the mode: 0775 becomes
        // "0775", which fits the buffer with its end mark.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        // Also built for the case without a warning, where it goes unused; the null name is
        // replaced because it cannot be appended to a string.
        const std::string warning = "kwsyncservice: warning: the program folder " + install.program() +
                                    " may be written by " + (c.who ? c.who : "") + " (mode " + mode + ")";
        if (c.who) {
            // The warning must be the first line, ahead of the reason the start failed.
            EXPECT_EQ(printed[0].substr(0, warning.size()), warning) << printed[0];
        } else {
            // Searches the whole output, so a warning on a later line is caught too.
            EXPECT_EQ(service->errors().find("warning: the program folder"), std::string::npos)
                << service->errors();
        }
    }
}
