// Remote-management commands queued on the test server: each carried out once, in order, after
// the whole batch was acknowledged; what each command does (notice, login block, block and wipe,
// log upload, pushed configuration); and the exchange a start of sync makes.
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "EngineTestSupport.h"
#include "RunnerTestSupport.h"
#include "dunmere/engine/runner/KwRMCWorker.h"
#include "dunmere/engine/runner/SettingsFile.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

// Builds the batch that processRmcCommands takes, so a test can run commands without a server
// exchange. Each text goes into both message and payload, whichever of the two a command reads;
// rid counts from 1 in list order.
Nimbrel::SAXRecordList commands(std::initializer_list<std::pair<std::string, std::string>> idsAndTexts) {
    Nimbrel::SAXRecordList out;
    int rid = 0;
    for (const auto& [id, text] : idsAndTexts)
        out.push_back(Nimbrel::makeSAXRecord({{"rid", std::to_string(++rid)},
                                              {"remote_command_id", id},
                                              {"message", text},
                                              {"payload", text}}));
    return out;
}

// Keeps only the GUI_NOTIFY texts, in the order they arrived, so tests can compare the whole list
// and catch an extra or misplaced notice.
std::vector<std::string> notices(const GuiEvents& events) {
    std::vector<std::string> out;
    for (const auto& e : events.events())
        if (e.first == GUI_NOTIFY) out.push_back(e.second);
    return out;
}

// Members are destroyed in reverse order of declaration, so the runner goes before the folders and
// the server it works with. Keep it declared last.
class RmcCommands : public ::testing::Test {
protected:
    void SetUp() override { server.addUser("alice", "secret"); }
    void TearDown() override {
        // The pointer may be null here: a test that makes several runners in a loop shuts down and
        // resets each one itself.
        if (runner) runner->shutdown(true);
        runner.reset();
    }
    void makeRunner(KwAppRunnerOptions options = {}, bool quiet = true) {
        runner = folders.makeRunner("trace", quiet, "", std::move(options));
    }
    // Saving the account with "0" leaves a running sync worker behind; the default "1" stores the
    // account for tests that start sync themselves or need only the exchange.
    void signIn(const std::string& disableSync = "1") {
        runner->saveAccount({Nimbrel::makeSAXRecord({{"url", server.url()},
                                                     {"profile", "alice"},
                                                     {"password", "secret"},
                                                     {"disablesync", disableSync}})});
    }
    // Reads the rows from the database file rather than asking the runner, so the tests see what
    // was really stored. The map is a fresh copy: indexing a missing key gives an empty string and
    // changes nothing on disk.
    std::map<std::string, std::string> config() { return configRows(folders.data() + "/dunmere.db"); }
    // Saves the whole set of general settings; the other arguments are the same on every call, so
    // two calls can differ only in the last flag.
    void allowCentralManagement(bool allow) {
        runner->saveGeneralSettings("", "", "", "", 120, false, false, "english", allow);
    }

    TestServer server;
    RunnerFolders folders;
    std::unique_ptr<KwAppRunner> runner;
};

}  // namespace

// The seven commands cover a notice, an ignored id, an unknown id, an empty id and a block with
// one more notice behind it. That r7 is acknowledged yet not shown tells acknowledging apart from
// carrying out.
TEST_F(RmcCommands, ABatchIsAcknowledgedWholeThenCarriedOutInOrderUntilABlock) {
    makeRunner();
    signIn("0");
    ASSERT_TRUE(runner->isSyncRunning());
    // Read before the block, since the row is compared with this value after the account has been
    // removed.
    const std::string clientId = config()["config/RMC_CLIENT_ID"];
    server.queueRmcCommand("alice", "r1", "10000", "first notice");
    server.queueRmcCommand("alice", "r2", "10008");
    server.queueRmcCommand("alice", "r3", "99999");
    server.queueRmcCommand("alice", "r4", "");
    server.queueRmcCommand("alice", "r5", "10000", "second notice");
    server.queueRmcCommand("alice", "r6", "10002");
    server.queueRmcCommand("alice", "r7", "10000", "never shown");
    // Both recorders are made after signing in, so the exact lists and counts below hold nothing
    // from the sign-in itself.
    GuiEvents events;
    LogCapture log;

    EXPECT_FALSE(runner->checkRemoteConfig());

    // Every command was acknowledged at once, before any was carried out.
    EXPECT_EQ(server.acknowledgedRmcCommands("alice"),
              (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5", "r6", "r7"}));
    EXPECT_TRUE(server.pendingRmcCommands("alice").empty());
    const auto fetches = server.requests("/core/getrmccommands");
    const auto acks = server.requests("/core/ackrmccommands");
    // Starting sync may have fetched too, so the number of fetches is left open. The single
    // acknowledgement must be certain before acks[0] is read, hence the ASSERT.
    ASSERT_FALSE(fetches.empty());
    ASSERT_EQ(acks.size(), 1u);
    // The ids travel in one form field, in queue order, joined by '#', which form encoding turns
    // into %23.
    EXPECT_EQ(acks[0].body, "command_rids=r1%23r2%23r3%23r4%23r5%23r6%23r7&remote_client_id=" + clientId);

    // In order, up to the block; the command after it is not carried out.
    EXPECT_EQ(notices(events), (std::vector<std::string>{"first notice", "second notice",
                                                         "Admin has blocked this client. Login disallowed"}));
    EXPECT_EQ(events.count(GUI_LOGIN_FAILED), 1);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "Ignoring RMC Command Received..10008"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "Unknown RMC Command Received..99999"));
    const auto errors = log.texts(Poco::Message::PRIO_ERROR);
    // The texts are compared whole, so this counts only r4 with its empty id; the line for r3 ends
    // in 99999 and does not match.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Unknown RMC Command Received.."), 1);

    // The block released the running worker and removed the account; the client id stays.
    EXPECT_FALSE(runner->currentWorker());
    // Comparing the whole map shows that url, profile and every other row went with the account.
    EXPECT_EQ(config(), (std::map<std::string, std::string>{{"config/RMC_CLIENT_ID", clientId}}));

    // Carried out once: the next exchange (after signing in again) finds nothing pending.
    signIn();
    // Still the two notices and the block. r7 was never carried out, but it was acknowledged with
    // the batch, so the server does not hand it out again.
    EXPECT_EQ(notices(events).size(), 3u);
    EXPECT_EQ(server.acknowledgedRmcCommands("alice").size(), 7u);
}

TEST_F(RmcCommands, ABlockOrWipeReleasesAWorkerThatIsNotRunning) {
    TempDir sync;
    makeDirs(sync / "My Files/deep");
    writeFile(sync / "My Files/deep/a.txt", "a");
    // The order matters: both passes use the same sync folder, and 10002 must still find the file
    // that 10001 then wipes.
    for (const char* id : {"10002", "10001"}) {
        SCOPED_TRACE(id);
        runner = folders.makeRunner("trace", true, sync.path());
        runner->startSync(true);  // no account yet: a worker is made but not started
        ASSERT_TRUE(runner->currentWorker());
        ASSERT_FALSE(runner->isSyncRunning());
        // Written straight to the database instead of through signIn, so the worker stays
        // unstarted while there is still an account row for the command to remove.
        runner->getSyncDB()->setConfig("config", "url", server.url());
        runner->getSyncDB()->setConfig("config", "profile", "alice");
        GuiEvents events;
        std::string reason;

        EXPECT_FALSE(runner->processRmcCommands(commands({{id, ""}}), reason));

        EXPECT_FALSE(runner->currentWorker());
        EXPECT_EQ(configRows(folders.data() + "/dunmere.db").count("config/url"), 0u);
        // The reason handed back for a plain block is worded differently from the notice the user
        // gets for it; for the wipe the two texts are the same.
        if (std::string(id) == "10002") {
            EXPECT_EQ(reason, "Admin has blocked this client from logging in. Login disallowed");
            EXPECT_TRUE(fileExists(sync / "My Files/deep/a.txt"));
        } else {
            EXPECT_EQ(reason, "Admin has blocked and issued remote wipe of this client. Login disallowed");
            EXPECT_FALSE(fileExists(sync / "My Files"));
            EXPECT_EQ(notices(events),
                      std::vector<std::string>{
                          "Admin has blocked and issued remote wipe of this client. Login disallowed"});
        }
        // The next pass makes a runner on the same data folder, so this one has to be shut down
        // and released first.
        runner->shutdown(true);
        runner.reset();
    }
}

TEST_F(RmcCommands, AnEmptyBatchClearsTheCentralBandwidthFlagOnly) {
    makeRunner();
    ASSERT_TRUE(runner->applyConfig({Nimbrel::makeSAXRecord({{"globalbwforupload", "100"}})}));
    ASSERT_TRUE(runner->isBandwidthCentrallyManaged());
    GuiEvents events;
    // A marker value: an empty batch must return true without writing to the reason.
    std::string reason = "untouched";
    EXPECT_TRUE(runner->processRmcCommands({}, reason));
    EXPECT_EQ(reason, "untouched");
    EXPECT_FALSE(runner->isBandwidthCentrallyManaged());
    EXPECT_TRUE(events.events().empty());
}

TEST_F(RmcCommands, PushedConfigurationNeedsCentralManagementAndASectionForThisProgram) {
    makeRunner();
    signIn();
    const std::string settingsFile = folders.settingsFile();
    const std::string config = "<xml><dunmere><syncfrequency>60</syncfrequency></dunmere></xml>";
    struct Case {
        bool allow;
        std::string payload;
        bool policy;          // checkRemoteConfig's answer
        bool applied;         // syncfrequency 60 in the settings file afterwards
        const char* logLine;  // expected in the log
        const char* notice;   // expected notice, or null
    };
    // The second and third rows share a log line: text that is not XML ends the same way as XML
    // without a section for this program. Only the last row meets both conditions.
    const Case cases[] = {
        {false, config, false, false, "Ignoring RMC APPLY CONFIG because Central Management is disabled: 0",
         "Failed setting remote policy because central management is disabled"},
        {true, "<xml><other><syncfrequency>60</syncfrequency></other></xml>", false, false,
         " Ignoring RMC APPLY CONFIG since it does not contain commands for tarnwick. Please verify the same",
         nullptr},
        {true, "not xml at all", false, false,
         " Ignoring RMC APPLY CONFIG since it does not contain commands for tarnwick. Please verify the same",
         nullptr},
        {true, config, true, true, "Apply RMC Config: ", nullptr},
    };
    int rid = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload + (c.allow ? " allowed" : " not allowed"));
        allowCentralManagement(c.allow);
        server.queueRmcCommand("alice", "c" + std::to_string(++rid), "10013", "", c.payload);
        GuiEvents events;
        LogCapture log;
        EXPECT_EQ(runner->checkRemoteConfig(), c.policy);
        EXPECT_TRUE(log.contains(c.logLine));
        const auto shown = notices(events);
        // A null notice means that nothing is checked, not that no notice may appear. A given one
        // is searched for, so others may stand beside it.
        if (c.notice) {
            EXPECT_NE(std::find(shown.begin(), shown.end(), c.notice), shown.end());
        }
        Brisel::Data::VariantRow row;
        ASSERT_TRUE(row.readXmlFile(settingsFile));
        int frequency = 0;
        readInt(row, "syncfrequency", frequency);
        // Checked in the file and in both directions: an accepted payload must have been written
        // out, and a refused one must have left some other value there.
        EXPECT_EQ(frequency == 60, c.applied);
        // Refused payloads are acknowledged as well, so they do not come back with the next
        // exchange.
        EXPECT_TRUE(server.pendingRmcCommands("alice").empty());
    }
}

TEST_F(RmcCommands, AStartKeepsThePollerWhenAPolicyCameInAndRenewsItOtherwise) {
    makeRunner();
    signIn();
    allowCentralManagement(true);
    // The poller has to exist before the first start; otherwise there would be no shutdown to
    // count.
    ASSERT_TRUE(runner->hasRemoteManagement());
    {
        // This capture ends with its block, so the counts for the second start begin at zero.
        LogCapture log;
        runner->startSync(true);
        EXPECT_EQ(log.count("Shutdown KwRMCWorker Thread"), 1);
        EXPECT_EQ(log.count("Startup KwRMCWorker Thread"), 1);
    }
    server.queueRmcCommand("alice", "p1", "10013", "",
                           "<xml><dunmere><checkcrc>1</checkcrc></dunmere></xml>");
    LogCapture log;
    runner->startSync(true);
    EXPECT_EQ(log.count("Shutdown KwRMCWorker Thread"), 0);
    EXPECT_TRUE(runner->hasRemoteManagement());
    // Shows that the policy was really applied during the start, so the poller was not kept merely
    // because no exchange took place.
    EXPECT_EQ(Nimbrel::recordValue(runner->getConfigRecords()[0], "checkcrc"), "1");
}

TEST_F(RmcCommands, AFailedFetchCarriesNothingOut) {
    makeRunner();
    signIn();
    // A block is used because its effect is easy to see: had it been carried out, the
    // config/profile row would be gone.
    server.queueRmcCommand("alice", "k1", "10002");
    server.scriptFailure({"/core/getrmccommands", "status", 500, "down"});
    EXPECT_FALSE(runner->checkRemoteConfig());
    EXPECT_EQ(server.pendingRmcCommands("alice"), std::vector<std::string>{"k1"});
    EXPECT_EQ(config()["config/profile"], "alice");
    // Acknowledged but refused: nothing is carried out either.
    server.scriptFailure({"/core/ackrmccommands", "status", 500, "down"});
    EXPECT_FALSE(runner->checkRemoteConfig());
    EXPECT_EQ(config()["config/profile"], "alice");
}

TEST_F(RmcCommands, LogUploadSendsACopyOfTheLogUnderAPlainFileName) {
    // A user signed in by mail address: the log copy takes the user name the server reports, of
    // which only plain file-name characters are kept.
    server.addUser("bob smith!~", "pw");
    server.setProfile("bob smith!~", "bob@example.com", "Bob");
    server.makeFolder("/bob smith!~/logs");
    KwAppRunnerOptions options;
    // A fixed clock makes the upload's name predictable: 2024, 3, 5, 14, 7, 9 becomes
    // 2024-03-05_14-07-09, padded with zeros.
    options.localNow = [] { return Poco::LocalDateTime(2024, 3, 5, 14, 7, 9); };
    makeRunner(options, false);
    runner->saveAccount({Nimbrel::makeSAXRecord(
        {{"url", server.url()}, {"profile", "bob@example.com"}, {"password", "pw"}, {"disablesync", "1"}})});
    ASSERT_TRUE(runner->getServerStatus(true));
    ASSERT_EQ(runner->getProfile(), "bob smith!~");
    // "bob smith!~" loses its space, '!' and '~' and becomes bobsmith.
    const std::string name = "Ostrel_bobsmith_2024-03-05_14-07-09.log";
    server.queueRmcCommand("bob smith!~", "u1", "10012", "", "/bob smith!~/logs");
    server.queueRmcCommand("bob smith!~", "u2", "10012", "", "/bob smith!~/no such folder");

    LogCapture log;
    runner->checkRemoteConfig();

    const std::string uploaded = server.fileContent("/bob smith!~/logs/" + name);
    EXPECT_FALSE(uploaded.empty());
    // The log goes on growing after the copy is taken, so the upload must equal the beginning of
    // the present file, not all of it.
    EXPECT_EQ(readFile(folders.data() + "/syncfs.log").compare(0, uploaded.size(), uploaded), 0);
    // The local copy made for the upload must not stay behind in the data folder.
    EXPECT_FALSE(fileExists(folders.data() + "/" + name));
    EXPECT_EQ(log.count("Sending Server Logs to "), 2);
    EXPECT_EQ(log.count("Uploading Sync Log File OK "), 1);
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_ERROR,
        "Uploading Sync Log File Failed: Failed: Folder does not exist: /bob smith!~/no such folder"));
}

TEST_F(RmcCommands, LogUploadWithoutALogFileSendsNothing) {
    makeRunner();  // quiet: no log file
    signIn();
    server.makeFolder("/alice/logs");
    server.queueRmcCommand("alice", "u1", "10012", "", "/alice/logs");
    LogCapture log;
    runner->checkRemoteConfig();
    EXPECT_TRUE(log.contains("Sending Server Logs to /alice/logs"));
    // Success and failure lines both begin with this text, so its absence rules out either
    // outcome.
    EXPECT_FALSE(log.contains("Uploading Sync Log File"));
    EXPECT_TRUE(server.requests("/upload").empty());
}

TEST_F(RmcCommands, ABlockAndWipeQueuedOnTheServerWipesTheSyncFolderOnce) {
    TempDir sync;
    // Three of the folders are to be wiped and "Elsewhere" is to survive. Each file holds its own
    // path as content, which lets the survivor be checked for being unchanged.
    for (const char* file :
         {"My Files/a.txt", "Shared with Me/b.txt", "Team Folders/c.txt", "Elsewhere/d.txt"}) {
        makeDirs(sync / std::string(file).substr(0, std::string(file).find('/')));
        writeFile(sync / file, file);
    }
    runner = folders.makeRunner("trace", true, sync.path());
    signIn("0");
    const std::string clientId = config()["config/RMC_CLIENT_ID"];
    server.queueRmcCommand("alice", "w1", "10001");
    server.queueRmcCommand("alice", "w2", "10000", "after the wipe");
    GuiEvents events;

    runner->checkRemoteConfig();

    // The notice queued behind the wipe is acknowledged with it but, as the single notice below
    // shows, not carried out.
    EXPECT_EQ(server.acknowledgedRmcCommands("alice"), (std::vector<std::string>{"w1", "w2"}));
    EXPECT_FALSE(fileExists(sync / "My Files"));
    EXPECT_FALSE(fileExists(sync / "Shared with Me"));
    EXPECT_FALSE(fileExists(sync / "Team Folders"));
    EXPECT_EQ(readFile(sync / "Elsewhere/d.txt"), "Elsewhere/d.txt");
    EXPECT_EQ(notices(events),
              std::vector<std::string>{
                  "Admin has blocked and issued remote wipe of this client. Login disallowed"});
    EXPECT_EQ(config(), (std::map<std::string, std::string>{{"APP/LIMITSYNC", "1"},
                                                            {"config/RMC_CLIENT_ID", clientId}}));
}
