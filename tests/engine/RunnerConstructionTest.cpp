// The runner coming up: a first start in an empty data folder, what a second start finds, the
// settings file missing, damaged, unreadable or holding values of the wrong kind, each setting
// read as its kind, the databases failing, and the thread "Sync" with its cycle.
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <regex>

#include "EngineTestSupport.h"
#include "RunnerTestSupport.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/runner/SettingsFile.h"

using namespace Brisel::Sync;
using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

// Each test gets its own RunnerFolders member, so no settings file, database or log carries over
// from another test. Tests that need several unrelated starts make further RunnerFolders of their
// own.
class RunnerConstruction : public ::testing::Test {
protected:
    // The test framework calls this before it destroys the fixture, so the folders still exist
    // when the channels are dropped. The empty name is the root logger, and setting the channel
    // there also sets it on the loggers below it.
    void TearDown() override {
        // The runners' log files belong to the test's folders, which go now.
        Poco::Logger::setChannel("", nullptr);
    }
    std::string db() const { return folders.data() + "/dunmere.db"; }
    // Looks only at the first record, and at() throws if there is none. A missing name comes back
    // as "<absent>", which keeps it apart from a setting that is present but empty.
    std::string field(const Nimbrel::SAXRecordList& records, const std::string& name) {
        return Nimbrel::recordValue(records.at(0), name, "<absent>");
    }
    RunnerFolders folders;
};

// The block is compared as a whole vector, so order and exact spelling count, including the space
// in "Skip NewFolders : 1". A setting that is logged anew, dropped or moved has to be changed here
// too.
const std::vector<std::string> kDefaultBlockAfterPaths = {
    "ProxyHost: ",
    "ProxyPort: ",
    "ProxyUser: ",
    "SyncFrequency: ",
    "Language: english",
    "Remove Unshared: 0",
    "Check Mod Time: 0",
    "Skip Downloads for Advanced Checks: 0",
    "Check CRC: 0",
    "Check CRC Docs Only: 0",
    "Skip Regex: ",
    "Max Threads: 5",
    "Advanced Offline: 0",
    "Skip InUse Check: 0",
    "Skip NewFolders : 1",
    "Skip Delete Approval Check: 0",
    "Scan Remote Before Backup: 0",
    "Total time without scan: ",
    "Delete Approval Percent: 10",
    "Exclude Paths: ",
    "Ignore File Change Notifications: 0",
    "Allow Central Management: 0",
    "Disable Notifications: 0",
    "Always show Error Notifications: 0",
    "Allowed files list: ",
    "Kw Scan Max Threads: 5",
    "Kw Scan Type: single",
};

// Puts the two path lines, the only ones that differ between tests, in front of the fixed
// defaults. An empty sync path gives "SyncPath: " with its trailing space.
std::vector<std::string> defaultBlock(const std::string& syncPath, const std::string& dataPath) {
    std::vector<std::string> block = {"SyncPath: " + syncPath, "SyncDataPath: " + dataPath};
    block.insert(block.end(), kDefaultBlockAfterPaths.begin(), kDefaultBlockAfterPaths.end());
    return block;
}

}  // namespace

TEST_F(RunnerConstruction, FirstStartInAnEmptyDataFolder) {
    // The folder must be absent at this point, otherwise the 0700 check below would not show that
    // the runner creates it with that mode.
    ASSERT_FALSE(fileExists(folders.data()));
    std::string friendlyName, clientId;
    {
        auto runner = folders.makeRunner();
        EXPECT_EQ(fileMode(folders.data()), 0700);
        // Both databases, the log and the key may be read and written by their owner alone.
        for (const char* file : {"dunmere.db", "kwactivity.db", "syncfs.log", "credential.key"})
            EXPECT_EQ(fileMode(folders.data() + "/" + file), 0600) << file;
        EXPECT_EQ(fileMode(folders.settingsFile()), 0600);
        EXPECT_EQ(runner->getConfigFilePath(), folders.settingsFile());
        Brisel::Data::VariantRow settings;
        ASSERT_TRUE(settings.readXmlFile(folders.settingsFile()));
        // The new settings file has no entries. The defaults are applied in memory and are not
        // written out, so a later start reads them from the code again.
        EXPECT_TRUE(settings.entries().empty());

        const auto log = folders.data() + "/syncfs.log";
        EXPECT_EQ(settingsBlock(log), defaultBlock("", folders.data()));
        const auto messages = logMessages(log);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], "***********===== FILESERVER FOLDER SYNC CLIENT LOG STARTUP =====**********");
        // Only the startup banner has a fixed place, as the first message. These lines may stand
        // anywhere in the log, but each must match in full.
        for (const std::string& expected : std::vector<std::string>{
                 "Running Sync Protocol Version: 2", "Using Base Path: " + folders.data(),
                 "Using Sync Path: ", "Setting up DB completed: " + folders.data() + "/dunmere.db",
                 "Setting up Activity DB completed: " + folders.data() + "/kwactivity.db",
                 "Cleaning DB Activity completed", "Using Config File Path: " + folders.settingsFile(),
                 "Settings ipcPort: "})
            EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end()) << expected;

        // Read from the database file while the runner is still up, so the start rows must already
        // be stored by then. at() throws on a missing row, which fails the test.
        const auto rows = configRows(db());
        EXPECT_EQ(rows.at("APP/LIMITSYNC"), "1");
        EXPECT_EQ(rows.at("config/alwaysresolveconflictwith"), "");
        friendlyName = rows.at("config/friendlyname");
        clientId = rows.at("config/hostname");
        // The row named hostname holds a generated identifier in lower-case UUID form, 8-4-4-4-12
        // hex digits. The log calls the same value "Client ID".
        EXPECT_TRUE(std::regex_match(
            clientId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
        EXPECT_TRUE(std::regex_match(friendlyName, std::regex("[A-Za-z0-9]+")));
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Client ID: " + clientId), messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Friendly Name: " + friendlyName),
                  messages.end());
        // LIMITSYNC, alwaysresolveconflictwith, friendlyname and hostname make four. The count
        // catches a start that stores anything more, such as a schedule row when no defaults ask
        // for one.
        EXPECT_EQ(rows.size(), 4u);

        EXPECT_FALSE(runner->isSyncRunning());
        EXPECT_FALSE(runner->currentWorker());
        EXPECT_EQ(runner->getStatusText(), "Idle");
        EXPECT_EQ(runner->getDataPath(), folders.data());
        EXPECT_EQ(runner->getBasePath(), folders.data());
        EXPECT_EQ(runner->getSyncPath(), "");
        EXPECT_EQ(runner->getDateTimeFormat(), "%b %d, %Y %h:%M %A");
        // The runner has to be gone before the second start, because it holds the data folder for
        // as long as it lives. The inner scope sees to that.
        runner->shutdown(true);
    }

    // A second start finds everything as it was left.
    const std::string keyBefore = readFile(folders.data() + "/credential.key");
    // The names and the key are generated on the first start only. If this start made new ones,
    // the client would get another identity and whatever was stored under the old key could no
    // longer be read.
    auto again = folders.makeRunner();
    const auto rows = configRows(db());
    EXPECT_EQ(rows.at("config/friendlyname"), friendlyName);
    EXPECT_EQ(rows.at("config/hostname"), clientId);
    EXPECT_EQ(readFile(folders.data() + "/credential.key"), keyBefore);
    EXPECT_EQ(settingsBlock(folders.data() + "/syncfs.log"), defaultBlock("", folders.data()));
    EXPECT_EQ(fileMode(folders.data() + "/syncfs.log"), 0600);
}

TEST_F(RunnerConstruction, DamagedSettingsFileIsKeptAsideAndDefaultsApply) {
    // The XML stops inside an entry, so it cannot be parsed, although the name maxthreads is
    // already there. Nothing of a half-read file may be applied: the settings block below still
    // shows 5 threads.
    const std::string broken = "<?xml version=\"1.0\"?>\n<variantrow><rowentry><name>maxthreads</name>";
    makeDirs(folders.root() + "/config/NimbrelOstrel");
    writeFile(folders.settingsFile(), broken);
    auto runner = folders.makeRunner();
    // The damaged text is kept byte for byte under ".bad", and a new, empty settings file takes
    // its place.
    EXPECT_EQ(readFile(folders.settingsFile() + ".bad"), broken);
    Brisel::Data::VariantRow fresh;
    ASSERT_TRUE(fresh.readXmlFile(folders.settingsFile()));
    EXPECT_TRUE(fresh.entries().empty());
    EXPECT_EQ(settingsBlock(folders.data() + "/syncfs.log"), defaultBlock("", folders.data()));
}

TEST_F(RunnerConstruction, UnreadableSettingsFileIsLeftAlone) {
    makeDirs(folders.settingsFile());  // a folder where the file should be: it cannot be read
    auto runner = folders.makeRunner();
    struct stat st;
    ASSERT_EQ(::stat(folders.settingsFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Failing to read is treated differently from reading damaged content. Nothing is moved to
    // ".bad" or replaced, and the runner still comes up on the defaults.
    EXPECT_FALSE(fileExists(folders.settingsFile() + ".bad"));
    EXPECT_EQ(settingsBlock(folders.data() + "/syncfs.log"), defaultBlock("", folders.data()));
}

TEST_F(RunnerConstruction, ValueOfTheWrongKindTakesItsDefault) {
    // Four values are of the wrong kind: text for maxthreads and skipnewfolders, a number for
    // language and a boolean for syncfrequency. The other two are right: removeunshared is a
    // boolean, and deleteapprovalpct is kept as text, so "25" is accepted where "9" for maxthreads
    // is not.
    writeSettings(folders.settingsFile(), {{"maxthreads", Variant("9")},
                                           {"skipnewfolders", Variant("0")},
                                           {"language", Variant(3)},
                                           {"syncfrequency", Variant(true)},
                                           {"removeunshared", Variant(true)},
                                           {"deleteapprovalpct", Variant("25")}});
    // The capture has to exist before the runner does, or warnings given while it comes up would
    // be missed.
    LogCapture log;
    auto runner = folders.makeRunner("trace", true);
    const auto records = runner->getConfigRecords();
    EXPECT_EQ(field(records, "maxthreads"), "5");
    EXPECT_EQ(field(records, "skipnewfolders"), "1");
    EXPECT_EQ(field(records, "language"), "english");
    // The default of syncfrequency is to have no value, so falling back to it leaves the name out
    // of the record instead of giving 0.
    EXPECT_EQ(field(records, "syncfrequency"), "<absent>");
    EXPECT_EQ(field(records, "removeunshared"), "1");
    EXPECT_EQ(field(records, "deleteapprovalpct"), "25");
    for (const char* key : {"maxthreads", "skipnewfolders", "language", "syncfrequency"})
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_WARNING, std::string("\"") + key + "\"")) << key;
    // Exactly four warnings, one for each rejected value. The two accepted values cause none, and
    // asking for the records does not repeat the others.
    EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING).size(), 4u);
}

TEST_F(RunnerConstruction, EachSettingIsReadAsItsKind) {
    struct Case {
        std::map<std::string, Variant> file;
        std::map<std::string, std::string> record;  // "<absent>" for a name the record lacks
    };
    // Some cases worth knowing: an empty text replaces the default of kwscantype but reads as 0
    // for checkmodtime. The file's checkcrcdocs appears in the record as checkcrcfordocs. A
    // syncfrequency of -30 passes through unclamped. A proxy host without a port is dropped
    // altogether, and a user without a password is dropped while host and port stay.
    const Case cases[] = {
        {{},
         {{"syncfrequency", "<absent>"},
          {"kwscantype", "single"},
          {"checkmodtime", "0"},
          {"alertfreq", "24"},
          {"movetorecyclebin", "1"},
          {"denypermsforeveryonegroup", "1"},
          {"httpproxyhost", "<absent>"}}},
        {{{"kwscantype", Variant("")}, {"checkmodtime", Variant("")}, {"skipregex", Variant("")}},
         {{"kwscantype", ""}, {"checkmodtime", "0"}, {"skipregex", ""}}},
        {{{"checkcrcdocs", Variant("1")}, {"syncfrequency", Variant(-30)}, {"maxthreads", Variant(2)}},
         {{"checkcrcfordocs", "1"}, {"syncfrequency", "-30"}, {"maxthreads", "2"}}},
        {{{"httpproxyhost", Variant("proxy")}},
         {{"httpproxyhost", "<absent>"}, {"httpproxyport", "<absent>"}}},
        {{{"httpproxyhost", Variant("proxy")},
          {"httpproxyport", Variant("3128")},
          {"httpproxyuser", Variant("u")}},
         {{"httpproxyhost", "proxy"},
          {"httpproxyport", "3128"},
          {"httpproxyuser", "<absent>"},
          {"httpproxypassword", "<absent>"}}},
        {{{"httpproxyhost", Variant("proxy")},
          {"httpproxyport", Variant("3128")},
          {"httpproxyuser", Variant("u")},
          {"httpproxypassword", Variant("plain-pw")}},
         {{"httpproxyuser", "u"}, {"httpproxypassword", "plain-pw"}}},
        {{{"ipcport", Variant("")},
          {"language", Variant("german")},
          {"allowedfilelist", Variant("*.txt")},
          {"sendalertmail", Variant(true)},
          {"alertfreq", Variant(6)},
          {"usenewrenamelogic", Variant(true)}},
         {{"ipcport", ""},
          {"language", "german"},
          {"allowedfilelist", "*.txt"},
          {"sendalertmail", "1"},
          {"alertfreq", "6"},
          {"usenewrenamelogic", "1"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Fresh folders for each case keep the settings of one from showing up in the next. The
        // runner is declared after them and so is destroyed first, while its files still exist.
        RunnerFolders own;
        writeSettings(own.settingsFile(), c.file);
        auto runner = own.makeRunner("trace", true);
        const auto records = runner->getConfigRecords();
        for (const auto& expected : c.record)
            EXPECT_EQ(field(records, expected.first), expected.second)
                << "case " << n << ": " << expected.first;
        ++n;
    }
}

TEST_F(RunnerConstruction, QuietRunnerWritesNoLogFile) {
    LogCapture log;
    // The second argument makes the runner quiet: messages still reach the logger, where the
    // capture sees them, but no syncfs.log is made and the lines about system and build are left
    // out.
    auto runner = folders.makeRunner("trace", true, "/home/someone/Sync/");
    EXPECT_FALSE(fileExists(folders.data() + "/syncfs.log"));
    EXPECT_FALSE(log.contains("Running on OS : "));
    EXPECT_FALSE(log.contains("Built on : "));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, "Host Name : "));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, "Using Sync Path: /home/someone/Sync"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, "SyncPath: /home/someone/Sync"));
    EXPECT_EQ(runner->getSyncPath(), "/home/someone/Sync");

    RunnerFolders other;
    // Exactly one trailing slash is taken off, not all of them: "Sync/" becomes "Sync", while
    // "Sync//" becomes "Sync/".
    EXPECT_EQ(other.makeRunner("trace", true, "/home/someone/Sync//")->getSyncPath(), "/home/someone/Sync/");
}

TEST_F(RunnerConstruction, DatabaseThatCannotBeOpenedStopsConstruction) {
    // Construction ends with the code the programs turn into their start-up message.
    auto refused = [](RunnerFolders& own) -> testing::AssertionResult {
        try {
            own.makeRunner("trace", true);
        } catch (int code) {
            // Only the code 42 counts as a refusal. Another number is reported with its value, and
            // an exception of another type is not caught here, so it fails the test by itself.
            if (code == 42) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "threw " << code;
        }
        return testing::AssertionFailure() << "constructed";
    };
    // A folder under the database's name makes the opening fail whatever rights the user running
    // the test has, which removing file permissions would not do for root.
    makeDirs(folders.data() + "/dunmere.db");
    LogCapture log;
    EXPECT_TRUE(refused(folders));
    EXPECT_TRUE(log.contains("Failed opening DB: " + folders.data() + "/dunmere.db"));

    RunnerFolders activity;
    // The main database can be opened here, so construction gets as far as the activity database
    // and fails there with the same code.
    makeDirs(activity.data() + "/kwactivity.db");
    EXPECT_TRUE(refused(activity));
    EXPECT_TRUE(log.contains("Failed opening Activity DB: " + activity.data() + "/kwactivity.db"));

    // A file that is not a database opens without an error; its tables cannot be made. It is
    // left as it was.
    RunnerFolders garbage;
    makeDirs(garbage.data());
    writeFile(garbage.data() + "/dunmere.db", std::string(4096, 'x'));
    EXPECT_TRUE(refused(garbage));
    EXPECT_TRUE(log.contains("Failed opening DB: " + garbage.data() + "/dunmere.db"));
    EXPECT_EQ(readFile(garbage.data() + "/dunmere.db"), std::string(4096, 'x'));
}

TEST_F(RunnerConstruction, QuickCheckRunsOnlyWhenAskedFor) {
    // This start only creates the database. Resetting the temporary runner at once closes it, so
    // that the file can be filled and damaged directly.
    folders.makeRunner("trace", true).reset();
    // A table of its own, filled and then damaged: opening the database does not read it, the
    // quick check does.
    execSql(db(), "create table FILLER (DATA text);");
    // 200 rows of 500 characters come to 100,000 bytes of text, well over the 40,000 the size
    // check below asks for.
    for (int i = 0; i < 200; ++i)
        execSql(db(),
                "insert into FILLER values ('" + std::string(500, static_cast<char>('a' + i % 26)) + "');");
    {
        std::string bytes = readFile(db());
        ASSERT_GT(bytes.size(), 40000u);
        // Overwrites 15,904 bytes near the end and leaves the last 4,096 alone. In a file of
        // 120,000 bytes that is offset 100,000 up to 115,903. The start of the file, which opening
        // needs, stays as it was.
        for (size_t at = bytes.size() - 20000; at < bytes.size() - 4096; ++at) bytes[at] = '\x55';
        writeFile(db(), bytes);
    }
    // Without the setting the damage goes unnoticed and construction succeeds. The temporary
    // runner is gone at the end of the statement, which frees the data folder for the next start.
    EXPECT_NO_THROW(folders.makeRunner("trace", true));

    writeSettings(folders.settingsFile(), {{"dbquickcheck", Variant(true)}});
    LogCapture log;
    try {
        folders.makeRunner("trace", true);
        ADD_FAILURE() << "constructed";
    } catch (int code) {
        EXPECT_EQ(code, 42);
    }
    const auto lines = log.texts(Poco::Message::PRIO_INFORMATION);
    const auto check = std::find(lines.begin(), lines.end(), "DB Failed QUICK Check: " + db());
    ASSERT_NE(check, lines.end());
    // The opening failure must come directly after the failed check, so the next line is looked at
    // by position. Both end checks are needed before it is read.
    ASSERT_NE(check + 1, lines.end());
    EXPECT_EQ(*(check + 1), "Failed opening DB: " + db());
}

TEST_F(RunnerConstruction, EveryStartCleansActivityAndSetsTheStartRows) {
    writeSettings(folders.settingsFile(), {{"alwaysresolveconflictwith", Variant("server")}});
    {
        auto runner = folders.makeRunner("trace", true);
        // Of these types the next start removes 5 and 7 and keeps 1 and 3. The query sorts by
        // type, so the order of adding does not matter.
        for (int type : {1, 5, 7, 3})
            runner->getActivityDB()->addActivity(KwActivityPtr(new KwActivity(2, type, "m", "/p", "f")));
        // Stored as "0" so that the "1" found after the second start can only come from that
        // start, which sets the row again and does not keep what it finds.
        runner->getSyncDB()->setConfig("APP", "LIMITSYNC", "0");
    }
    auto runner = folders.makeRunner("trace", true);
    const auto types =
        queryColumn(folders.data() + "/kwactivity.db", "select TYPE from ACTIVITY order by TYPE");
    EXPECT_EQ(types, (std::vector<std::string>{"1", "3"}));
    const auto rows = configRows(db());
    EXPECT_EQ(rows.at("APP/LIMITSYNC"), "1");
    EXPECT_EQ(rows.at("config/alwaysresolveconflictwith"), "server");
}

TEST_F(RunnerConstruction, DefaultScheduleFromTheAdministratorsDefaults) {
    struct Case {
        // Written to the defaults file as name and value pairs.
        std::map<std::string, std::string> defaults;
        std::map<std::string, std::string> stored;    // CONFIG before the start
        std::map<std::string, std::string> expected;  // "<none>": no row
    };
    // Days "1,2" without a time give "Custom Schedule =1,2@", with nothing after the @, and an
    // empty row for the flag. With neither days nor time in the defaults no schedule row is made.
    // A stored flag or schedule survives a start whose defaults do not mention it.
    const Case cases[] = {
        {{}, {}, {{"config/timeactivecontrolsset", "<none>"}, {"config/activesyncschedule", "<none>"}}},
        {{{"activesync_daysofweek", "1,2"}},
         {},
         {{"config/timeactivecontrolsset", ""}, {"config/activesyncschedule", "Custom Schedule =1,2@"}}},
        {{{"activesync_daysofweek", "-1"},
          {"activesync_timeofday", "08:00:00-17:00:00"},
          {"timeactivecontrolsset", "1"}},
         {},
         {{"config/timeactivecontrolsset", "1"},
          {"config/activesyncschedule", "Custom Schedule =-1@08:00:00-17:00:00"}}},
        {{},
         {{"timeactivecontrolsset", "1"}},
         {{"config/timeactivecontrolsset", "1"}, {"config/activesyncschedule", "<none>"}}},
        {{{"timeactivecontrolsset", "1"}},
         {{"activesyncschedule", "Custom Schedule =3@09:00:00-10:00:00"}},
         {{"config/timeactivecontrolsset", "1"},
          {"config/activesyncschedule", "Custom Schedule =3@09:00:00-10:00:00"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        RunnerFolders own;
        std::string xml = "<registrykey>";
        for (const auto& d : c.defaults)
            xml += "<value name=\"" + d.first + "\" type=\"string\">" + d.second + "</value>";
        xml += "</registrykey>";
        writeFile(own.root() + "/defaults.xml", xml);
        // Set before the first runner and restored at the end of the case, so it covers the
        // seeding start as well as the one under test.
        ScopedEnv env("DUNMERE_DEFAULTS_FILE", own.root() + "/defaults.xml");
        // The stored rows are put in through a runner, after its own start has applied the
        // defaults. It must be closed again before the start under test, hence the block.
        if (!c.stored.empty()) {
            auto first = own.makeRunner("trace", true);
            for (const auto& s : c.stored) first->getSyncDB()->setConfig("config", s.first, s.second);
        }
        auto runner = own.makeRunner("trace", true);
        const auto rows = configRows(own.data() + "/dunmere.db");
        for (const auto& e : c.expected) {
            const auto it = rows.find(e.first);
            // Keeps a missing row apart from a row with an empty value, since the cases expect
            // both.
            EXPECT_EQ(it == rows.end() ? "<none>" : it->second, e.second) << "case " << n << " " << e.first;
        }
        ++n;
    }
}

TEST_F(RunnerConstruction, DefaultsAreLoggedWithSecretsHidden) {
    writeFile(folders.root() + "/defaults.xml",
              "<registrykey><value name=\"url\" type=\"string\">https://files.example.org</value>"
              "<value name=\"password\" type=\"string\">admin-pw</value>"
              "<value name=\"proxypasswd\" type=\"string\">x</value>"
              "<value name=\"passwd\" type=\"string\">admin-pw2</value></registrykey>");
    ScopedEnv env("DUNMERE_DEFAULTS_FILE", folders.root() + "/defaults.xml");
    // Not quiet, because the test reads the log file itself.
    auto runner = folders.makeRunner();
    const std::string log = readFile(folders.data() + "/syncfs.log");
    EXPECT_NE(log.find("DefaultCfg: url ==> https://files.example.org"), std::string::npos);
    EXPECT_NE(log.find("DefaultCfg: password ==> ***"), std::string::npos);
    EXPECT_NE(log.find("DefaultCfg: passwd ==> ***"), std::string::npos);
    // One search covers both passwords, as "admin-pw" is also the beginning of "admin-pw2".
    EXPECT_EQ(log.find("admin-pw"), std::string::npos);
}

TEST_F(RunnerConstruction, BandwidthScheduleFromTheSettingsFile) {
    {
        auto runner = folders.makeRunner("trace", true);
        // Without settings the schedule equals a default-constructed one.
        EXPECT_EQ(runner->getBandwidthSchedule(), KwBandwidthSchedule());
    }
    RunnerFolders other;
    // The limits are written as 64-bit numbers, the times as text and the day as a plain number.
    // The period from 22:00 to 06:00 runs over midnight and must come through with its ends in
    // that order.
    writeSettings(other.settingsFile(), {{"globalbwforupload", Variant(100LL)},
                                         {"globalbwfordownload", Variant(200LL)},
                                         {"altbwforupload", Variant(10LL)},
                                         {"altbwfordownload", Variant(20LL)},
                                         {"altbwfromtime", Variant("22:00:00")},
                                         {"altbwtotime", Variant("06:00:00")},
                                         {"altbwschedule_dayofweek", Variant(3)}});
    auto runner = other.makeRunner("trace", true);
    EXPECT_EQ(runner->getBandwidthSchedule(),
              KwBandwidthSchedule(100, 200, 10, 20, "22:00:00", "06:00:00", 3));
}

TEST_F(RunnerConstruction, ThreadCyclesThroughItsSeamAndShutdownEndsIt) {
    // Shared between the test and the runner's thread. The mutex guards the fields, and the one
    // condition variable serves both directions: "a sleep has begun" and "the sleep may end".
    struct Cycles {
        std::mutex mutex;
        std::condition_variable changed;
        int sleeps = 0;
        bool release = false;
        long asked = 0;
    };
    // Both callbacks hold the shared pointer, so the state lives as long as a copy of either does.
    auto cycles = std::make_shared<Cycles>();
    KwAppRunnerOptions options;
    // Stands in for the pause between cycles. The sleep is counted before the wait, so a count of
    // n tells the test that the nth sleep has been entered. Clearing release afterwards makes each
    // wake end one sleep only, and a wake that comes before the wait is not lost, since the
    // condition is tested first.
    options.cycleSleep = [cycles](long ms) {
        std::unique_lock<std::mutex> lock(cycles->mutex);
        cycles->asked = ms;
        ++cycles->sleeps;
        cycles->changed.notify_all();
        cycles->changed.wait(lock, [&] { return cycles->release; });
        cycles->release = false;
    };
    options.cycleWake = [cycles] {
        std::lock_guard<std::mutex> lock(cycles->mutex);
        cycles->release = true;
        cycles->changed.notify_all();
    };
    auto runner = folders.makeRunner("trace", true, "", options);
    auto waitForSleeps = [&](int n) {
        std::unique_lock<std::mutex> lock(cycles->mutex);
        // Gives up after kEventWait and returns false, so a thread that never gets to its sleep
        // fails the test instead of hanging it.
        return cycles->changed.wait_for(lock, kEventWait, [&] { return cycles->sleeps >= n; });
    };
    ASSERT_TRUE(waitForSleeps(1));
    // The thread is held in its first sleep here and changes nothing until it is woken, so the
    // value can be read without the lock. It is one minute in milliseconds.
    EXPECT_EQ(cycles->asked, 60000);
    // Three wakes take the count from 1 to 4. Waiting after each is necessary, because two wakes
    // in a row would set the same flag and count as one.
    for (int next = 2; next <= 4; ++next) {
        options.cycleWake();  // the minute is over
        ASSERT_TRUE(waitForSleeps(next));
    }
    runner->shutdown(true);
    // Only cycleWake sets release, so shutdown has to call it for the thread to leave its fourth
    // sleep. The count stays at 4: the thread ends without starting another pause.
    EXPECT_EQ(cycles->sleeps, 4);
    runner->shutdown(true);  // the thread has ended: only the engine stop again
    runner.reset();
}

TEST_F(RunnerConstruction, OneEngineOnADataFolderAtATime) {
    auto first = folders.makeRunner("information");
    // Taken before the second engine tries, for comparison afterwards.
    const std::string logBefore = readFile(folders.data() + "/syncfs.log");

    // Another environment (runtime folder, temporary folder, home) changes nothing: the lock is
    // in the data folder itself.
    TempDir elsewhere;
    ScopedEnv run("XDG_RUNTIME_DIR", elsewhere / "run");
    ScopedEnv tmp("TMPDIR", elsewhere / "tmp");
    ScopedEnv home("HOME", elsewhere.path());
    // Both ways are tried because a runner that is not quiet also opens the log. The refusal has
    // to come before that, or the first engine's log would be touched.
    for (const bool quiet : {false, true}) {
        try {
            folders.makeRunner("trace", quiet);
            ADD_FAILURE() << "a second engine opened the data folder";
        } catch (const DataFolderLocked& e) {
            EXPECT_TRUE(e.heldElsewhere());
            EXPECT_NE(std::string(e.what()).find("has the data folder " + folders.data() + " open"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(readFile(folders.data() + "/syncfs.log"), logBefore) << "the second engine wrote no log line";

    // Held until the runner is gone, databases closed.
    first.reset();
    // Destroying the first runner gives up the lock, so the same folder can be opened again within
    // the same process.
    EXPECT_NO_THROW(folders.makeRunner("trace", true));

    // A lock file that is not the user's own plain file is refused, not used.
    RunnerFolders planted;
    makeDirs(planted.data());
    ::chmod(planted.data().c_str(), 0700);
    writeFile(planted.root() + "/target", "kept");
    // The lock's name now leads to a file outside the data folder, whose content shows whether the
    // link was followed and written to.
    ASSERT_EQ(::symlink((planted.root() + "/target").c_str(), (planted.data() + "/dunmere.lock").c_str()), 0);
    try {
        planted.makeRunner("trace", true);
        ADD_FAILURE() << "constructed on a linked lock file";
    } catch (const DataFolderLocked& e) {
        // False sets this refusal apart from the one above: no other engine has the folder, the
        // lock file itself is not acceptable.
        EXPECT_FALSE(e.heldElsewhere());
        EXPECT_NE(std::string(e.what()).find("is a symbolic link"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(planted.root() + "/target"), "kept");
    // The lock is settled before a database is created, so a refused start leaves none behind.
    EXPECT_FALSE(fileExists(planted.data() + "/dunmere.db"));
}
