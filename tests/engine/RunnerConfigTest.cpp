// Configuration apply (records to the settings file, the selective-sync folders and CONFIG, all
// or nothing), the folders a configuration may name, its XML forms and log lines, and export and
// import round trips with their exact bytes.
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "RunnerTestSupport.h"
#include "connector/BandwidthLimiter.h"
#include "dunmere/engine/runner/ConfigXml.h"
#include "dunmere/engine/runner/ConfiguredFolder.h"
#include "platform/Folders.h"

using namespace Brisel::Sync;
using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

using Fields = std::map<std::string, std::string>;

// The kind goes into the text so that a comparison also checks the stored type: a frequency saved
// as a number reads "int 60", while the same digits saved as a string read "text 60". A bool has
// no prefix, so "1" alone stands for true and differs from both "int 1" and "text 1".
std::string variantText(const Variant& v) {
    switch (v.kind()) {
        case Variant::KIND_BOOL:
            return v.getBool() ? "1" : "0";
        case Variant::KIND_INT:
            return "int " + std::to_string(v.getInt());
        case Variant::KIND_INT64:
            return "int64 " + std::to_string(v.getInt64());
        case Variant::KIND_STRING:
            return "text " + v.getString();
        default:
            return "kind " + std::to_string(v.kind());
    }
}

// The settings file as "key" -> "int 300", "text de", "1", ...
Fields settingsFile(const std::string& path) {
    Brisel::Data::VariantRow row;
    Fields out;
    // A file that cannot be read gives an empty map and no failure here, so a case can compare the
    // state before and after an apply even when no settings file exists yet.
    if (!row.readXmlFile(path)) return out;
    // Null values are left out, so an entry without a value compares like an entry that is absent.
    for (const auto& [key, value] : row.entries())
        if (!value.isNull()) out[key] = variantText(value);
    return out;
}

// Each row becomes one text in the same five-field form as a limit_folder_N entry, so one string
// can serve as input and as expected output. The rowid order is part of the check: rows that were
// left alone keep their old order, as {b, a}, while a replaced list shows the order of the
// configuration, as {a, b}.
std::vector<std::string> limitPaths(const std::string& db) {
    return queryColumn(
        db,
        "select PATH || '|' || LOCALPATH || '|' || SYNCPERMISSIONS || '|' || SYNCTYPE || '|' || "
        "SYNCDISABLED from LIMITPATHS order by rowid");
}

// Fixture for tests that run against a real runner in a temporary folder tree. SetUp only prepares
// the path text; a test that needs the shared runner must call start() first, because db() and
// storeFolders() work on that runner's database. The table test leaves the shared runner null and
// makes one runner per case instead.
class RunnerConfig : public ::testing::Test {
protected:
    void SetUp() override { local = folders.root() + "/local"; }
    // The runner may be null, when a test never called start(). Otherwise it is shut down and
    // destroyed here, while the folders and the limiter it uses still exist.
    void TearDown() override {
        if (runner) runner->shutdown(true);
        runner.reset();
    }
    // The options carry the plain address of the fixture's limiter, so the runner must not outlive
    // it; the member order and TearDown see to that.
    void start() {
        KwAppRunnerOptions options;
        options.bandwidthLimiter = &limiter;
        runner = folders.makeRunner("trace", true, "", options);
    }
    std::string db() const { return folders.data() + "/dunmere.db"; }
    // Stores exactly the given list: the old rows are cleared first, because setLimitPaths adds to
    // what is there. An empty argument therefore leaves LIMITPATHS empty. The rows go straight to
    // the database, without the checks that applyConfig makes on a configured folder.
    void storeFolders(const std::vector<KwLimitPath>& paths) {
        KwLimitPathList list;
        for (const auto& p : paths) list.emplace_back(p.path, p);
        runner->getSyncDB()->clearLimitPaths();
        runner->getSyncDB()->setLimitPaths(list);
    }
    // The defaults give a row that limitPaths() shows as "path|local|0|0|0". With permissions 1
    // and type 1 it ends in "|1|1|0", and a disabled folder ends in "|1".
    KwLimitPath folder(const std::string& path, const std::string& localPath, int permissions = 0,
                       int type = 0, bool disabled = false) {
        KwLimitPath p;
        p.path = path;
        p.localPath = localPath;
        p.syncPermissions = permissions;
        p.syncType = type;
        p.syncDisabled = disabled;
        return p;
    }

    // Declared before the runner, so it is destroyed after it: members go in reverse order of
    // declaration, and the runner was given this object's address. The runners that tests make
    // themselves share it too.
    Nimbrel::BandwidthLimiter limiter;
    RunnerFolders folders;
    std::string local;
    std::unique_ptr<KwAppRunner> runner;
};

}  // namespace

// One table for all the ways a single record can end: applied, partly left out, or refused as a
// whole. Every case gets its own folders, database and runner, so the order of the cases does not
// matter. From the fixture it takes the limiter, folder() and the text of the local path.
TEST_F(RunnerConfig, RecordsToSettingsFoldersAndSchedule) {
    struct Case {
        const char* what;
        // The values pass through std::stoi and are written as numbers, so they must be whole
        // numbers: "60" here is "int 60" in the file.
        Fields fileBefore;                // settings file written before the runner starts
        std::vector<std::string> before;  // LIMITPATHS rows stored first ("path|local|perm|type|disabled")
        // Set on the runner before the record is applied, in every case, also when it is the
        // default schedule. It shows what happens to a limit that the record does not name.
        KwBandwidthSchedule limitsBefore;
        Fields record;
        // False goes with a record of which nothing is applied, even its valid settings. True does
        // not mean that something changed: an unchanged value, or a schedule that cannot be read
        // and is left out, also ends in true.
        bool result;
        // Laid over the file as it was before the apply, and the whole file is compared. An empty
        // map therefore means "the file must stay as it was", not "the file must be empty", and an
        // unexpected extra key fails the case.
        Fields file;                       // entries expected in the settings file afterwards
        std::vector<std::string> folders;  // LIMITPATHS afterwards
        // Laid over the CONFIG rows from before the apply, like the file entries: rows not named
        // here must be unchanged.
        Fields config;                     // CONFIG rows expected afterwards
        // Only the keys named here are checked. Memory can differ from the file: "300s" stays
        // "300s" in the record, while the file gets the number 300.
        Fields inMemory;                   // values of the configuration record afterwards
        // Compared as a whole, so number and order of the events count. An empty list demands that
        // no event is sent, which is how a case shows that nothing was found to have changed.
        std::vector<int> events;
        // True in the cases whose record brings at least one usable limit; false when the
        // alternative limits were left out for want of readable times.
        bool centrallyManaged;
    };
    // These texts are in the exact form limitPaths() returns, so they can be a record's entry, a
    // row stored beforehand and an expected result at once.
    const std::string a = "/alice/A|" + local + "/A|1|0|0";
    const std::string b = "/alice/B|" + local + "/B|0|1|0";
    // A change of the bandwidth limits alone is expected without GUI_ACCOUNT_CHANGED; the other
    // applied changes are expected to send it first.
    const std::vector<int> restart = {GUI_ACCOUNT_CHANGED, GUI_REFRESH_STATUS, GUI_NOTIFY};
    const std::vector<int> bandwidth = {GUI_REFRESH_STATUS, GUI_NOTIFY};
    const KwBandwidthSchedule none;
    // Some inputs mark exact borders. The rate 9007199254740991 is 2^53 - 1; times 1024 it is 2^63
    // - 1024 and still fits a signed 64-bit number, while 9007199254740992 times 1024 is 2^63, one
    // too many. Numbers are read leniently where the cases say so: " 0,001" counts as 1, "8
    // threads" as 8 and "3rd" as 3, but the rate "12a" is refused. "8 threads" over a stored 8 is
    // no change, so memory keeps "8" and no event follows.
    const Case cases[] = {
        {"an unchanged frequency changes nothing",
         {{"syncfrequency", "60"}},
         {},
         none,
         {{"syncfrequency", "60"}},
         true,
         {{"syncfrequency", "int 60"}},
         {},
         {},
         {{"syncfrequency", "60"}},
         {},
         false},
        {"a frequency with a unit: its number in the file, its text in memory",
         {},
         {},
         none,
         {{"syncfrequency", "300s"}},
         true,
         {{"syncfrequency", "int 300"}},
         {},
         {},
         {{"syncfrequency", "300s"}},
         restart,
         false},
        {"two folders replace none",
         {},
         {},
         none,
         {{"limit_folder_count", "2"},
          {"limit_folder_1", "/alice/A|" + local + "/A|1|0|0"},
          {"limit_folder_2", "/alice/B|" + local + "/B|0|1"}},
         false,
         {},
         {},
         {},
         {},
         {},
         false},  // the second entry has four fields: nothing applied
        {"two folders",
         {},
         {},
         none,
         {{"limit_folder_count", "2"},
          {"limit_folder_1", "/alice/A|" + local + "/A|1|0|0"},
          {"limit_folder_2", "/alice/B|" + local + "/B|0|1|0"}},
         true,
         {},
         {a, b},
         {},
         {},
         restart,
         false},
        {"the same folders in another order",
         {},
         {b, a},
         none,
         {{"limit_folder_count", "2"},
          {"limit_folder_1", "/alice/A|" + local + "/A|1|0|0"},
          {"limit_folder_2", "/alice/B|" + local + "/B|0|1|0"}},
         true,
         {},
         {b, a},
         {},
         {},
         {},
         false},
        {"one changed sync type replaces the list",
         {},
         {b, "/alice/A|" + local + "/A|1|1|0"},
         none,
         {{"limit_folder_count", "2"},
          {"limit_folder_1", "/alice/A|" + local + "/A|1|0|0"},
          {"limit_folder_2", "/alice/B|" + local + "/B|0|1|0"}},
         true,
         {},
         {a, b},
         {},
         {},
         restart,
         false},
        {"a missing entry applies nothing",
         {},
         {b},
         none,
         {{"limit_folder_count", "3"}, {"limit_folder_1", a}, {"limit_folder_3", a}, {"checkcrc", "1"}},
         false,
         {},
         {b},
         {},
         {{"checkcrc", "0"}},
         {},
         false},
        {"a count that does not parse applies nothing",
         {},
         {b},
         none,
         {{"limit_folder_count", "two"}, {"checkcrc", "1"}},
         false,
         {},
         {b},
         {},
         {{"checkcrc", "0"}},
         {},
         false},
        {"a negative count applies nothing",
         {},
         {b},
         none,
         {{"limit_folder_count", "-1"}},
         false,
         {},
         {b},
         {},
         {},
         {},
         false},
        {"a count with a thousands separator",
         {},
         {},
         none,
         {{"limit_folder_count", " 0,001"}, {"limit_folder_1", a}},
         true,
         {},
         {a},
         {},
         {},
         restart,
         false},
        {"a system folder applies nothing",
         {},
         {b},
         none,
         {{"limit_folder_count", "1"}, {"limit_folder_1", "/alice/E|/etc/dunmere|0|0|0"}},
         false,
         {},
         {b},
         {},
         {},
         {},
         false},
        {"a relative folder applies nothing",
         {},
         {b},
         none,
         {{"limit_folder_count", "1"}, {"limit_folder_1", "/alice/E|local/E|0|0|0"}},
         false,
         {},
         {b},
         {},
         {},
         {},
         false},
        {"a folder with .. applies nothing",
         {},
         {b},
         none,
         {{"limit_folder_count", "1"}, {"limit_folder_1", "/alice/E|" + local + "/../../etc|0|0|0"}},
         false,
         {},
         {b},
         {},
         {},
         {},
         false},
        {"the same server folder twice applies nothing",
         {},
         {b},
         none,
         {{"limit_folder_count", "2"},
          {"limit_folder_1", a},
          {"limit_folder_2", "/alice/A|" + local + "/X|0|0|0"}},
         false,
         {},
         {b},
         {},
         {},
         {},
         false},
        {"user configuration allowed: the folder list is not applied",
         {},
         {b},
         none,
         {{"allowuserconfigforsync", "1"}, {"limit_folder_count", "1"}, {"limit_folder_1", a}},
         true,
         {},
         {b},
         {},
         {},
         {},
         false},
        {"only a global upload limit: the others count as none",
         {},
         {},
         KwBandwidthSchedule(-1, 50, -1, -1, "", "", -1),
         {{"globalbwforupload", "100"}},
         true,
         {{"globalbwforupload", "int64 100"},
          {"globalbwfordownload", "int64 -1"},
          {"altbwforupload", "int64 -1"},
          {"altbwfordownload", "int64 -1"},
          {"altbwfromtime", "text "},
          {"altbwtotime", "text "},
          {"altbwschedule_dayofweek", "int -1"}},
         {},
         {},
         {},
         bandwidth,
         true},
        {"a rate that is not a whole number applies nothing",
         {},
         {},
         none,
         {{"checkcrc", "1"}, {"globalbwforupload", "12a"}},
         false,
         {},
         {},
         {},
         {{"checkcrc", "0"}},
         {},
         false},
        {"an empty rate applies nothing",
         {},
         {},
         none,
         {{"checkcrc", "1"}, {"globalbwfordownload", ""}},
         false,
         {},
         {},
         {},
         {{"checkcrc", "0"}},
         {},
         false},
        {"a rate beyond 64 bits applies nothing",
         {},
         {},
         none,
         {{"altbwforupload", "99999999999999999999"}},
         false,
         {},
         {},
         {},
         {},
         {},
         false},
        {"a rate whose bytes per second do not fit 64 bits applies nothing",
         {},
         {},
         none,
         {{"checkcrc", "1"}, {"globalbwfordownload", "9007199254740992"}},
         false,
         {},
         {},
         {},
         {{"checkcrc", "0"}},
         {},
         false},
        {"the largest rate whose bytes per second fit applies",
         {},
         {},
         none,
         {{"globalbwfordownload", "9007199254740991"}},
         true,
         {{"globalbwforupload", "int64 -1"},
          {"globalbwfordownload", "int64 9007199254740991"},
          {"altbwforupload", "int64 -1"},
          {"altbwfordownload", "int64 -1"},
          {"altbwfromtime", "text "},
          {"altbwtotime", "text "},
          {"altbwschedule_dayofweek", "int -1"}},
         {},
         {},
         {},
         bandwidth,
         true},
        {"alternative limits without their times: left out, the rest applies",
         {},
         {},
         none,
         {{"altbwforupload", "5"}, {"altbwfromtime", "08:00:00"}, {"checkcrc", "1"}},
         true,
         {{"checkcrc", "text 1"}},
         {},
         {},
         {{"checkcrc", "1"}},
         restart,
         false},
        {"alternative limits with a time nobody reads: left out, the rest applies",
         {},
         {},
         none,
         {{"altbwforupload", "5"},
          {"altbwfromtime", "22:00:60"},
          {"altbwtotime", "06:00"},
          {"checkcrc", "1"}},
         true,
         {{"checkcrc", "text 1"}},
         {},
         {},
         {{"checkcrc", "1"}},
         restart,
         false},
        {"alternative limits with their times",
         {},
         {},
         none,
         {{"altbwfordownload", "-5"},
          {"altbwfromtime", "08:00"},
          {"altbwtotime", "09:00:00"},
          {"altbwschedule_dayofweek", "3rd"}},
         true,
         {{"globalbwforupload", "int64 -1"},
          {"globalbwfordownload", "int64 -1"},
          {"altbwforupload", "int64 -1"},
          {"altbwfordownload", "int64 -5"},
          {"altbwfromtime", "text 08:00"},
          {"altbwtotime", "text 09:00:00"},
          {"altbwschedule_dayofweek", "int 3"}},
         {},
         {},
         {},
         bandwidth,
         true},
        {"language lower-cased under its own key",
         {},
         {},
         none,
         {{"currentlanguage", "DE"}},
         true,
         {{"language", "text de"}},
         {},
         {},
         {{"language", "de"}},
         restart,
         false},
        {"threads by their number",
         {{"maxthreads", "8"}},
         {},
         none,
         {{"maxthreads", "8 threads"}},
         true,
         {{"maxthreads", "int 8"}},
         {},
         {},
         {{"maxthreads", "8"}},
         {},
         false},
        {"threads changed",
         {},
         {},
         none,
         {{"maxthreads", "8 threads"}},
         true,
         {{"maxthreads", "int 8"}},
         {},
         {},
         {{"maxthreads", "8 threads"}},
         restart,
         false},
        {"flags and texts",
         {},
         {},
         none,
         {{"disablenotifications", "1"},
          {"removeunshared", "1"},
          {"skipdeleteapproval", "yes"},
          {"movetorecyclebin", "0"},
          {"allowuncpaths", "1"},
          {"checkmodtime", "1"},
          {"deleteapprovalpct", "25"}},
         true,
         {{"disablenotifications", "1"},
          {"removeunshared", "1"},
          {"movetorecyclebin", "0"},
          {"allowuncpaths", "1"},
          {"checkmodtime", "text 1"},
          {"deleteapprovalpct", "text 25"}},
         {},
         {},
         {{"removeunshared", "1"},
          {"skipdeleteapproval", "0"},
          {"movetorecyclebin", "0"},
          {"allowuncpaths", "1"},
          {"checkmodtime", "1"},
          {"deleteapprovalpct", "25"}},
         restart,
         false},
        {"a sync schedule",
         {},
         {},
         none,
         {{"timeactivecontrolsset", "1"},
          {"activesync_daysofweek", "1,2"},
          {"activesync_timeofday", "09:00:00-17:00:00"}},
         true,
         {},
         {},
         {{"config/timeactivecontrolsset", "1"},
          {"config/activesyncschedule", "Custom Schedule =1,2@09:00:00-17:00:00"}},
         {},
         restart,
         false},
        // A schedule the engine cannot read would be shown by the schedule dialog as another one.
        {"weekdays without a time of day: not stored",
         {},
         {},
         none,
         {{"activesync_daysofweek", "3"}},
         true,
         {},
         {},
         {},
         {},
         {},
         false},
        {"a weekday list with a trailing comma: not stored",
         {},
         {},
         none,
         {{"activesync_daysofweek", "1,2,3,4,5,"}, {"activesync_timeofday", "08:00:00-18:00:00"}},
         true,
         {},
         {},
         {},
         {},
         {},
         false},
        {"a time of day with minute 60: not stored",
         {},
         {},
         none,
         {{"activesync_daysofweek", "1"}, {"activesync_timeofday", "10:60:00-18:00:00"}},
         true,
         {},
         {},
         {},
         {},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case and declared before the runner, so the folders are still there when
        // the runner is destroyed at the end of the pass.
        RunnerFolders caseFolders;
        std::map<std::string, Variant> before;
        for (const auto& [key, value] : c.fileBefore) before[key] = Variant(std::stoi(value));
        // Skipped for an empty map, so those cases begin without a settings file written by the
        // test rather than with an empty one.
        if (!before.empty()) writeSettings(caseFolders.settingsFile(), before);
        KwAppRunnerOptions options;
        options.bandwidthLimiter = &limiter;
        auto r = caseFolders.makeRunner("trace", true, "", options);
        const std::string database = caseFolders.data() + "/dunmere.db";
        for (const auto& row : c.before) {
            std::vector<std::string> f;
            std::size_t start = 0;
            // Splits at each bar: "/alice/A|/x/A|1|0|0" yields its first four fields in the loop.
            // When no further bar is found, start stands behind the last one, and the rest of the
            // text, here "0", is added as the fifth field after the loop.
            for (std::size_t cut; (cut = row.find('|', start)) != std::string::npos; start = cut + 1)
                f.push_back(row.substr(start, cut - start));
            f.push_back(row.substr(start));
            // A stored row needs all five fields, since f[0] to f[4] are read without a check and
            // the middle two numbers go through std::stoi.
            KwLimitPath p = folder(f[0], f[1], std::stoi(f[2]), std::stoi(f[3]), f[4] == "1");
            // One call per row keeps the order of the case, and the rows add up: the case that
            // stores {b, a} finds both of them afterwards. No clearing is needed, because the
            // database is new.
            r->getSyncDB()->setLimitPaths({{p.path, p}});
        }
        const KwBandwidthSchedule& l = c.limitsBefore;
        r->setBandwidthSchedule(l.globalUpload, l.globalDownload, l.altUpload, l.altDownload, l.altFromTime,
                                l.altToTime, l.altDayOfWeek);
        // Must come before the snapshots below. The rows it makes are then on both sides of the
        // CONFIG comparison and do not look like an effect of the applied record.
        r->getConfigRecords();  // makes the client identity rows
        // Taken after the runner has started, so that whatever the start itself wrote to the file
        // is not counted as a change made by the record.
        const Fields fileBefore = settingsFile(caseFolders.settingsFile());
        const auto configBefore = configRows(database);

        Nimbrel::SAXRecord record = Nimbrel::makeSAXRecord();
        for (const auto& [key, value] : c.record) (*record)[key] = value;
        // Created only now, so that events from the runner's start and from the preparation above
        // stay out of the list compared below.
        GuiEvents events;
        EXPECT_EQ(r->applyConfig({record}), c.result);

        Fields expectedFile = fileBefore;
        for (const auto& [key, value] : c.file) expectedFile[key] = value;
        EXPECT_EQ(settingsFile(caseFolders.settingsFile()), expectedFile);
        // An empty expectation with rows stored beforehand falls back to those rows, as
        // "unchanged". A case in which the configuration empties the list could therefore not be
        // written with an empty vector.
        EXPECT_EQ(limitPaths(database), c.folders.empty() && !c.before.empty() ? c.before : c.folders);
        auto expectedConfig = configBefore;
        for (const auto& [key, value] : c.config) expectedConfig[key] = value;
        auto configAfter = configRows(database);
        configAfter.erase("config/disablesync");  // written by nothing here, read by the restart
        expectedConfig.erase("config/disablesync");
        EXPECT_EQ(configAfter, expectedConfig);
        // Read through the runner and not from the disk, because this is where the configured text
        // is kept as it came, such as "8 threads" for a file entry of "int 8".
        const auto records = r->getConfigRecords();
        for (const auto& [key, value] : c.inMemory)
            EXPECT_EQ(Nimbrel::recordValue(records[0], key), value) << key;
        // Only the code of each event is kept; what else the event carries is not compared.
        std::vector<int> codes;
        for (const auto& e : events.events()) codes.push_back(e.first);
        EXPECT_EQ(codes, c.events);
        EXPECT_EQ(r->isBandwidthCentrallyManaged(), c.centrallyManaged);
        // Ends this case's runner before its folders go. The checks above are EXPECTs, which do
        // not leave the loop on failure, so this line is reached after a failed comparison too.
        r->shutdown(true);
    }
}

// Three records go to the same runner, because the point is what it remembers between them:
// permission for the user's own folder list, given by one record, also holds for a later record
// that does not mention it.
TEST_F(RunnerConfig, UserConfigurationAllowedStaysUntilARecordTakesItBack) {
    start();
    const std::string entry = "/alice/A|" + local + "/A|0|0|0";
    EXPECT_TRUE(runner->applyConfig({Nimbrel::makeSAXRecord({{"allowuserconfigforsync", "1"}})}));
    EXPECT_TRUE(runner->isUserConfigForSyncAllowed());
    // This record is accepted with true although its folder is not stored: the permission from the
    // first record still applies, and the skipped list is not a failure.
    EXPECT_TRUE(runner->applyConfig(
        {Nimbrel::makeSAXRecord({{"limit_folder_count", "1"}, {"limit_folder_1", entry}})}));
    EXPECT_TRUE(limitPaths(db()).empty());
    // The "0" counts for the list in the same record. The folder is stored at once, without a
    // second apply after the permission was withdrawn.
    EXPECT_TRUE(runner->applyConfig({Nimbrel::makeSAXRecord(
        {{"allowuserconfigforsync", "0"}, {"limit_folder_count", "1"}, {"limit_folder_1", entry}})}));
    EXPECT_EQ(limitPaths(db()), std::vector<std::string>{entry});
}

// The placeholder is replaced in the server path and in the local path alike, and the stored rows
// and the log lines show the replaced text, never "${USERID}".
TEST_F(RunnerConfig, FolderPathsTakeTheUserIdAndEveryChangeIsLogged) {
    start();
    runner->getSyncDB()->setConfig("config", "url", "http://127.0.0.1:1");
    // This value takes the place of ${USERID}, so it must be stored before the configuration is
    // applied.
    runner->getSyncDB()->setConfig("config", "profile", "jdoe");
    // Gives the configuration a folder to remove. It is absent from the new list, which must
    // produce the "removed" line next to the "set" line of the new folder.
    storeFolders({folder("/old", local + "/old")});
    LogCapture log;
    EXPECT_TRUE(runner->applyConfig(
        {Nimbrel::makeSAXRecord({{"limit_folder_count", "1"},
                                 {"limit_folder_1", "/${USERID}/Docs|" + local + "/${USERID}|1|0|0"}})}));
    EXPECT_EQ(limitPaths(db()), std::vector<std::string>{"/jdoe/Docs|" + local + "/jdoe|1|0|0"});
    EXPECT_TRUE(log.contains("Selective sync folder removed by configuration: /old -> " + local + "/old"));
    EXPECT_TRUE(log.contains("Selective sync folder set by configuration: /jdoe/Docs -> " + local + "/jdoe"));
    EXPECT_TRUE(
        log.contains(Poco::Message::PRIO_TRACE, " #### ==== Applying New Limited Paths to Selective Sync"));
}

// A configuration that points a synced server folder at another local folder: the new folder
// holds none of the stored items, so the folder's records and status set go with the old row,
// or the next pass would send every item as a local deletion.
TEST_F(RunnerConfig, ANewLocalFolderForASyncedServerFolderDropsItsRecords) {
    start();
    storeFolders({folder("/alice/Moved", local + "/Moved"), folder("/alice/Kept", local + "/Kept"),
                  folder("/alice/Dropped", local + "/Dropped")});
    // "/alice/Back" was selected earlier and unselected: its records stayed.
    for (const char* name : {"/alice/Moved", "/alice/Kept", "/alice/Dropped", "/alice/Back"}) {
        // Each folder gets a status row and one item, written by SQL so that no sync has to run.
        // Both tables are filled for all four folders; whichever rows are missing later were
        // dropped by the apply.
        execSql(db(), std::string("insert into SYNCFOLDERS values ('") + name + "', 'status');");
        execSql(db(), std::string("insert into OBJECT (OBJID, TYPE, NAME, SYNCFOLDER, FULLPATH) values ('") +
                          name + "-1', 0, 'f', '" + name + "', '" + name + "/f');");
    }
    LogCapture log;
    // The three entries differ in what is stored for them: "Moved" has a row with another local
    // folder, "Kept" has the same local folder with other permissions and another type, and "Back"
    // has records but no row in LIMITPATHS. "Dropped" is not named at all.
    EXPECT_TRUE(runner->applyConfig({Nimbrel::makeSAXRecord({
        {"limit_folder_count", "3"},
        {"limit_folder_1", "/alice/Moved|" + local + "/Elsewhere|0|0|0"},
        {"limit_folder_2", "/alice/Kept|" + local + "/Kept|1|1|0"},  // another type, same folder
        {"limit_folder_3", "/alice/Back|" + local + "/Back|0|0|0"},
    })}));
    EXPECT_EQ(limitPaths(db()), (std::vector<std::string>{"/alice/Moved|" + local + "/Elsewhere|0|0|0",
                                                          "/alice/Kept|" + local + "/Kept|1|1|0",
                                                          "/alice/Back|" + local + "/Back|0|0|0"}));
    // "/alice/Dropped" leaves the sync, its records with it.
    const std::vector<std::string> remaining{"/alice/Kept"};
    // Only the folder whose local side is unchanged keeps its status and items; a change of
    // permissions and type does not cost it its records. "Back" loses its old ones, since nothing
    // stored says that its new local folder holds those items.
    EXPECT_EQ(queryColumn(db(), "select NAME from SYNCFOLDERS order by NAME"), remaining);
    EXPECT_EQ(queryColumn(db(), "select SYNCFOLDER from OBJECT order by SYNCFOLDER"), remaining);
    for (const char* name : {"/alice/Moved", "/alice/Back"})
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION,
                                 std::string("Selective sync folder ") + name +
                                     " syncs with a new local folder: its stored records were dropped and "
                                     "its next sync is a first sync"))
            << name;
}

// A configuration names a server folder however it likes: "/alice/Docs/" and "/alice//Docs" are
// the stored "/alice/Docs", which keeps its records when its local folder stays; a row stored
// under another spelling by an older version gives way to the one row; two spellings of one
// folder in a configuration are one folder named twice.
TEST_F(RunnerConfig, ServerFolderPathsAreStoredInOneSpelling) {
    start();
    storeFolders({folder("/alice/Docs", local + "/Docs")});
    // Inserted by SQL, so that the trailing slash stands in the table exactly as written here.
    execSql(db(),
            "insert into LIMITPATHS (PATH, LOCALPATH, SYNCPERMISSIONS, SYNCTYPE, SYNCDISABLED) values "
            "('/alice/Old/', '" +
                local + "/Old', 0, 0, 0);");
    // The records use the stored spellings, one with and one without the trailing slash, because
    // they belong to a folder by the text of its path.
    for (const char* name : {"/alice/Docs", "/alice/Old/"}) {
        execSql(db(), std::string("insert into SYNCFOLDERS values ('") + name + "', 'status');");
        execSql(db(), std::string("insert into OBJECT (OBJID, TYPE, NAME, SYNCFOLDER, FULLPATH) values ('") +
                          name + "-1', 0, 'f', '" + name + "', '" + name + "/f');");
    }
    // The first entry has a doubled slash and a trailing one, and still means the stored
    // "/alice/Docs" with the same local folder. It must come out as an update of that row, here
    // with type 1, and not as a second folder.
    EXPECT_TRUE(runner->applyConfig({Nimbrel::makeSAXRecord({
        {"limit_folder_count", "2"},
        {"limit_folder_1", "/alice//Docs/|" + local + "/Docs|0|1|0"},
        {"limit_folder_2", "/alice/Old|" + local + "/Old|0|0|0"},
    })}));
    EXPECT_EQ(limitPaths(db()), (std::vector<std::string>{"/alice/Docs|" + local + "/Docs|0|1|0",
                                                          "/alice/Old|" + local + "/Old|0|0|0"}));
    // "/alice/Docs" keeps its item. The item of "/alice/Old/" goes with the row of that spelling,
    // although the local folder is the same, and "/alice/Old" starts without records.
    EXPECT_EQ(queryColumn(db(), "select SYNCFOLDER from OBJECT order by SYNCFOLDER"),
              std::vector<std::string>{"/alice/Docs"});

    // The local folders differ, so the refusal rests on the server path alone: both entries become
    // "/alice/Docs". The list stored by the previous apply must still be there in full.
    EXPECT_FALSE(runner->applyConfig({Nimbrel::makeSAXRecord({
        {"limit_folder_count", "2"},
        {"limit_folder_1", "/alice/Docs|" + local + "/Docs|0|1|0"},
        {"limit_folder_2", "/alice/Docs/|" + local + "/Second|0|0|0"},
    })}));
    EXPECT_EQ(limitPaths(db()), (std::vector<std::string>{"/alice/Docs|" + local + "/Docs|0|1|0",
                                                          "/alice/Old|" + local + "/Old|0|0|0"}));
}

TEST_F(RunnerConfig, EmptyConfiguration) {
    start();
    LogCapture log;
    // No records at all is a failure, unlike a record that holds nothing new, which ends in true.
    EXPECT_FALSE(runner->applyConfig({}));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, " #### ==== Empty Configuration provided"));
    // A text that is not well-formed gives no records: the same end.
    EXPECT_FALSE(runner->applyConfigXml("<xml><dunmere><syncfrequency>60</dunmere>"));
    // The capture spans both calls, so two lines mean that each of them logged the message once.
    EXPECT_EQ(log.count(" #### ==== Empty Configuration provided"), 2);
}

// The check works on paths that may not exist yet, so each way into a kept-out folder is tried:
// its own name, a path inside it, a folder above it, and the same places reached through symbolic
// links.
TEST(ConfiguredFolder, WhichFoldersMayBeSynced) {
    TempDir temp;
    const std::string home = Platform::homeFolder();
    const std::string data = temp / "data";
    // The link targets must exist on disk where the test needs them resolved. "nowhere" is
    // deliberately not made, so that one link leads to nothing.
    makeDirs(data);
    makeDirs(temp / "real");
    ASSERT_EQ(::symlink("/etc", (temp / "to-etc").c_str()), 0);
    ASSERT_EQ(::symlink(home.c_str(), (temp / "to-home").c_str()), 0);
    ASSERT_EQ(::symlink((temp / "real").c_str(), (temp / "to-real").c_str()), 0);
    // A link without a target gives no folder to judge, and the cases below expect a path through
    // it to be refused, while a plain path that does not exist yet is accepted.
    ASSERT_EQ(::symlink((temp / "nowhere").c_str(), (temp / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink(data.c_str(), (temp / "to-data").c_str()), 0);
    // For a home folder "/home/u" this is "/home". A home directly under the root, such as
    // "/root", would give an empty text, and the cases built from it would have no meaning; the
    // assertion below stops the test then.
    const std::string homeParent = home.substr(0, home.rfind('/'));
    ASSERT_FALSE(homeParent.empty()) << home;
    // With the last part of the home path appended, this link leads to the home folder itself,
    // which must be refused, and with "/Sync" after that to a folder below it, which is allowed.
    ASSERT_EQ(::symlink(homeParent.c_str(), (temp / "to-home-parent").c_str()), 0);
    // Leads from an acceptable folder back to the one that holds the data folder. The link itself
    // is refused as a sync folder, because syncing it would take in the data folder.
    ASSERT_EQ(::symlink(temp.path().c_str(), (temp / "real/to-temp").c_str()), 0);
    // The settings folder outside the home folder, and the program folder.
    const ScopedEnv settings("XDG_CONFIG_HOME", temp / "outer/config");
    const std::string program = temp / "install/program";
    makeDirs(temp / "outer/config");
    makeDirs(program);
    ASSERT_EQ(::symlink((temp / "outer").c_str(), (temp / "real/to-outer").c_str()), 0);
    // Data, settings and program folders are refused with everything inside and above them. The
    // home folder and its parent are refused too, but folders below home are fine. Names are
    // compared part by part: "outer/config2" and "install/program2" are accepted although their
    // text begins with a refused path. A ".." is refused even where "real/../real" would end in an
    // accepted folder, while "." does no harm.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"relative/folder", false},
        {"/", false},
        {"//", false},
        {"/etc", false},
        {"/etc/dunmere", false},
        {"/usr/local/sync", false},
        {"/lib64/x", false},
        {"/var/tmp/x", false},
        {"/proc/self", false},
        {"/root/x", false},
        {home, false},
        {home + "/", false},
        {home + "/Sync", true},
        {home + "/Sync/deeper/still", true},
        {homeParent, false},
        {homeParent + "/", false},
        {homeParent + "/./", false},
        {temp / "to-home-parent", false},
        {temp / "to-home-parent/" + home.substr(home.rfind('/') + 1), false},
        {temp / "to-home-parent/" + home.substr(home.rfind('/') + 1) + "/Sync", true},
        {temp / "real/../real", false},
        {temp / "to-etc/x", false},
        {temp / "to-home", false},
        {temp / "dangling/x", false},
        {data, false},
        {data + "/inside", false},
        {temp / "to-data/inside", false},
        {temp.path(), false},
        {temp / "real/to-temp", false},
        {temp / "to-real/to-temp", false},
        {temp / "real", true},
        {temp / "to-real/new/./folder", true},
        {temp / "not/yet/there", true},
        {temp / "outer", false},
        {temp / "real/to-outer", false},
        {temp / "outer/config", false},
        {temp / "outer/config/dunmere", false},
        {temp / "outer/config2", true},
        {temp / "outer/other", true},
        {temp / "install", false},
        {program, false},
        {program + "/Docs", false},
        {temp / "install/program2", true},
    };
    for (const auto& [path, accepted] : cases) {
        // Filled by the check with its reason and printed with the path when a case fails. It is
        // new for each case, so no reason is carried over from the one before.
        std::string why;
        EXPECT_EQ(isAcceptableSyncFolder(path, data, program, why), accepted) << path << ": " << why;
    }
    // Without a program folder, only the others are kept out.
    std::string why;
    // The same path was refused in the table, where the program folder was given. An empty text
    // turns that one rule off and must not be taken for a folder that contains everything.
    EXPECT_TRUE(isAcceptableSyncFolder(program + "/Docs", data, "", why)) << why;
}

TEST(ConfigXml, ParseLogAndWriteRecords) {
    // The second argument names the elements that become records, and each child of such an
    // element becomes one entry, its name the key and its text the value.
    const auto one =
        parseConfigXml("<xml><dunmere><syncfrequency>60</syncfrequency></dunmere></xml>", "dunmere");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(*one[0], (std::map<std::string, std::string>{{"syncfrequency", "60"}}));

    // Two matching elements give two records in document order, and the "other" element between
    // them is skipped. The entities are decoded on the way in: "p&amp;w" is held as "p&w".
    const auto two = parseConfigXml(
        "<a><dunmere><password>p&amp;w</password><RMC_CLIENT_ID>id</RMC_CLIENT_ID><devauthcode>dc</"
        "devauthcode>"
        "<zeta>z &lt; y</zeta></dunmere><other><x>1</x></other><dunmere><b>2</b></dunmere></a>",
        "dunmere");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(Nimbrel::recordValue(two[0], "password"), "p&w");
    LogCapture log("root");
    logConfigRecords(two);
    // The mask says nothing about the length of a value: "id" and "p&w" both become nine stars,
    // and "devauthcode" has a fixed mask of its own. Within a record the keys come in byte order,
    // so the upper-case name stands before the lower-case ones, whatever their order in the XML.
    const std::vector<std::string> expected = {"==== RECORD 0 =====================",
                                               "RMC_CLIENT_ID : *********",
                                               "devauthcode : ***",
                                               "password : *********",
                                               "zeta : z < y",
                                               "==== RECORD 1 =====================",
                                               "b : 2",
                                               "==================================="};
    EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION), expected);

    LogCapture errors;
    // Text that is not well-formed gives an empty list, not the part read before the error, and
    // exactly one error line.
    EXPECT_TRUE(parseConfigXml("<xml><dunmere><a>1</dunmere>", "dunmere").empty());
    EXPECT_EQ(errors.texts(Poco::Message::PRIO_ERROR).size(), 1u);

    // No entries still give the outer element, so the result is never an empty text.
    EXPECT_EQ(recordsToXml({}), "<dunmere></dunmere>");
    // The entries come out sorted by name in byte order, "A" before "b", although "b" was given
    // first. The line break inside a value is kept.
    EXPECT_EQ(recordsToXml({{"b", "2\n"}, {"A", "<1>"}}),
              "<dunmere><record><name>A</name><value><1></value></record>"
              "<record><name>b</name><value>2\n</value></record></dunmere>");
}

// The export is compared byte by byte, then imported on a second client and exported again. Both
// directions must agree on escaping, numbering and line ends for the last comparison to hold.
TEST_F(RunnerConfig, ExportAndImportRoundTrips) {
    start();
    const std::string file = folders.root() + "/export.xml";
    // The frame lines end in "\r\n\n" and the entries between them, seen further down, in "\r\n"
    // alone. Changing either breaks the comparisons with the exact bytes.
    const std::string frame = "<xml>\r\n\n<dunmere>\r\n\n</dunmere>\r\n\n</xml>\r\n\n";

    // With LIMITSYNC "0" the folder list is not exported, not even its count. The stored folder
    // shows that the setting decides this and not an empty table.
    runner->getSyncDB()->setConfig("APP", "LIMITSYNC", "0");
    storeFolders({folder("/alice/A", local + "/A")});
    EXPECT_TRUE(runner->exportConfig(file));
    EXPECT_EQ(readFile(file), frame);

    runner->getSyncDB()->setConfig("APP", "LIMITSYNC", "1");
    // The opposite state: LIMITSYNC is "1" but there are no folders. The file then carries a count
    // of 0, which differs from the bare frame above.
    storeFolders({});
    runner->exportConfig(file);
    EXPECT_EQ(readFile(file),
              "<xml>\r\n\n<dunmere>\r\n\n<limit_folder_count>0</limit_folder_count>\r\n"
              "</dunmere>\r\n\n</xml>\r\n\n");

    // Between them the paths hold all five characters that XML escapes. The disabled folder stands
    // in the middle on purpose: it is left out, the count is 2, and the third folder is written as
    // limit_folder_2, so the numbers have no gap for an importer to fail on.
    storeFolders({folder("/alice/R&D", local + "/R&D \"<1>\"", 1, 1),
                  folder("/alice/Off", local + "/Off", 0, 0, true),
                  folder("/alice/it's", local + "/it's", 0, 1)});
    runner->exportConfig(file);
    const std::string golden =
        "<xml>\r\n\n<dunmere>\r\n\n<limit_folder_count>2</limit_folder_count>\r\n"
        "<limit_folder_1>/alice/R&amp;D|" +
        local +
        "/R&amp;D &quot;&lt;1&gt;&quot;|1|1|0</limit_folder_1>\r\n"
        "<limit_folder_2>/alice/it&apos;s|" +
        local +
        "/it&apos;s|0|1|0</limit_folder_2>\r\n"
        "</dunmere>\r\n\n</xml>\r\n\n";
    EXPECT_EQ(readFile(file), golden);

    // Imported on another client: its folder list becomes the exported one; its LIMITSYNC stays.
    RunnerFolders other;
    KwAppRunnerOptions options;
    options.bandwidthLimiter = &limiter;
    auto importer = other.makeRunner("trace", true, "", options);
    // Set to the opposite of the exporting client, so that a value carried over by the import
    // would be noticed.
    importer->getSyncDB()->setConfig("APP", "LIMITSYNC", "0");
    EXPECT_TRUE(importer->applyConfigXml(readFile(file)));
    // The paths are back in their unescaped form and in the exported order. The disabled folder is
    // missing, because the file never named it.
    EXPECT_EQ(limitPaths(other.data() + "/dunmere.db"),
              (std::vector<std::string>{"/alice/R&D|" + local + "/R&D \"<1>\"|1|1|0",
                                        "/alice/it's|" + local + "/it's|0|1|0"}));
    EXPECT_EQ(importer->getSyncDB()->getConfig("APP", "LIMITSYNC", ""), "0");
    // And exported again, the same bytes.
    importer->getSyncDB()->setConfig("APP", "LIMITSYNC", "1");
    // Needs the "1" set just before; with "0" the export would be the bare frame and could not
    // equal the first file.
    importer->exportConfig(other.root() + "/again.xml");
    EXPECT_EQ(readFile(other.root() + "/again.xml"), golden);
    // TearDown knows only the fixture's runner, so this one has to be shut down here, before its
    // folders go at the end of the test.
    importer->shutdown(true);

    // A file that cannot be written is logged, and an earlier export is left whole.
    LogCapture log;
    // The target's parent folder does not exist, and the export does not make it: it returns false
    // and logs the path it was given.
    EXPECT_FALSE(runner->exportConfig(folders.root() + "/no such folder/export.xml"));
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_INFORMATION,
        "Failed to create exported config xml at " + folders.root() + "/no such folder/export.xml exiting"));
}
