// CONFIG, LIMITPATHS, EXTERNALPATHS and the scan counters of the sync database.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using Brisel::Sync::KwLimitPath;
using Brisel::Sync::KwLimitPathList;
using Brisel::Sync::KwSyncDB;

namespace {

// Each test starts with an open database in a new directory. The tests also reach the same file
// through execSql and the query helpers while db is open, to plant rows or check what was stored.
// Members are destroyed in reverse order, so db goes before the directory that holds its file;
// keep it declared last.
class SyncDBStateTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a database
    // that did not open.
    void SetUp() override { ASSERT_TRUE(db.open(file)); }

    KwLimitPath limitPath(const std::string& path, const std::string& local, int perms, int type,
                          bool disabled) {
        KwLimitPath p;
        p.path = path;
        p.localPath = local;
        p.syncPermissions = perms;
        p.syncType = type;
        p.syncDisabled = disabled;
        return p;
    }

    TempDir dir;
    std::string file = dir / "dunmere.db";
    KwSyncDB db;
};

TEST_F(SyncDBStateTest, ConfigRowsAreAddressedByExactKeyAndName) {
    EXPECT_FALSE(db.configExists("config", "url"));
    EXPECT_EQ(db.getConfig("config", "url", "default"), "default");

    db.setConfig("config", "url", "https://a");
    db.setConfig("config", "url", "https://b");
    // Storing the same key and name again replaces the value and adds no second row.
    EXPECT_EQ(queryInt(file, "select count(*) from CONFIG;"), 1);
    EXPECT_EQ(db.getConfig("config", "url", "default"), "https://b");

    // Letter case tells rows apart.
    db.setConfig("CONFIG", "url", "upper");
    EXPECT_EQ(db.getConfig("config", "url", ""), "https://b");
    EXPECT_EQ(db.getConfig("CONFIG", "url", ""), "upper");

    // Quotes and SQL in values are data.
    const std::string tricky = "it's '); DROP TABLE CONFIG; --";
    db.setConfig("config", "password", tricky);
    EXPECT_EQ(db.getConfig("config", "password", ""), tricky);

    // The default stands in for a missing row, not for a missing value: a row whose VALUE is NULL
    // reads as an empty string.
    execSql(file, "INSERT INTO CONFIG VALUES ('APP', 'NULLVALUE', NULL);");
    EXPECT_EQ(db.getConfig("APP", "NULLVALUE", "default"), "");

    db.clearConfig();
    EXPECT_EQ(queryInt(file, "select count(*) from CONFIG;"), 0);
}

TEST_F(SyncDBStateTest, LimitPathsRoundTripAndFilterDisabled) {
    // PATH is taken from the first part of the pair, not from the path field inside the entry.
    // "ignored" is therefore lost, and the entry reads back with /A in both places. The apostrophe
    // in /C's would break a statement that pasted the text in unescaped.
    KwLimitPathList paths = {{"/A", limitPath("ignored", "/home/u/A", 1, 0, false)},
                             {"/B", limitPath("", "/home/u/B", 0, 1, true)},
                             {"/C's", limitPath("", "/home/u/C's", 0, 0, false)}};
    db.setLimitPaths(paths);
    execSql(file, "INSERT INTO LIMITPATHS (PATH, LOCALPATH) VALUES ('/N', '/home/u/N');");  // NULL flags

    KwLimitPathList all;
    db.getLimitPaths(all, true);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].first, "/A");
    EXPECT_EQ(all[0].second, limitPath("/A", "/home/u/A", 1, 0, false));
    EXPECT_EQ(all[1].second, limitPath("/B", "/home/u/B", 0, 1, true));
    EXPECT_EQ(all[2].second, limitPath("/C's", "/home/u/C's", 0, 0, false));
    EXPECT_EQ(all[3].second, limitPath("/N", "/home/u/N", 0, 0, false));

    KwLimitPathList enabled = {{"/kept", KwLimitPath()}};
    db.getLimitPaths(enabled, false);
    ASSERT_EQ(enabled.size(), 4u);  // appended; /B left out, NULL counts as enabled
    EXPECT_EQ(enabled[1].first, "/A");
    EXPECT_EQ(enabled[2].first, "/C's");
    EXPECT_EQ(enabled[3].first, "/N");

    db.setLimitPathDisabled("/A", 1);
    db.deleteLimitPath("/C's");
    KwLimitPathList after;
    db.getLimitPaths(after, true);
    // Four rows less /C's leaves /A, /B and /N, so index 0 is still /A.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(after[0].second.syncDisabled);

    // The old content must not survive a lookup. A match overwrites it, and a miss clears it to an
    // empty string, as the loop shows when "/B" is still in the variable.
    std::string path = "stale";
    db.getLimitPathForLocalPath("/home/u/B", path);
    EXPECT_EQ(path, "/B");
    // The match is exact: a different letter case, a trailing slash and the parent folder all
    // count as misses.
    for (const char* near : {"/home/u/b", "/home/u/B/", "/home/u"}) {
        db.getLimitPathForLocalPath(near, path);
        EXPECT_EQ(path, "") << near;
    }
}

TEST_F(SyncDBStateTest, SetLimitPathsStopsAtDuplicatePath) {
    db.setLimitPaths({{"/B", limitPath("", "/b", 0, 0, false)}});
    LogCapture log("Sync");
    // The entries are inserted in order, on top of the rows already there. /A goes in, /B hits the
    // primary key and ends the call, and /C is not tried. Nothing is rolled back, so the table
    // ends with /A/a and the old /B/b. storeLimitPaths, tested below, undoes everything instead.
    db.setLimitPaths({{"/A", limitPath("", "/a", 0, 0, false)},
                      {"/B", limitPath("", "/b2", 0, 0, false)},
                      {"/C", limitPath("", "/c", 0, 0, false)}});
    EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR).size(), 1u);
    EXPECT_EQ(queryColumn(file, "select PATH || LOCALPATH from LIMITPATHS order by PATH;"),
              (std::vector<std::string>{"/A/a", "/B/b"}));
    db.clearLimitPaths();
    EXPECT_EQ(queryInt(file, "select count(*) from LIMITPATHS;"), 0);
}

// Storing selected folders: a server folder whose local folder changes (or that had no row)
// loses its records and status set with the old row, in one transaction; a failed store leaves
// rows, records and status sets as they were.
TEST_F(SyncDBStateTest, StoringLimitPathsDropsTheRecordsOfAFolderWithANewLocalFolder) {
    db.setLimitPaths({{"/A", limitPath("", "/a", 0, 0, false)}, {"/B", limitPath("", "/b", 0, 0, false)}});
    // Gives the three folders one status row and one record each, using the folder path as OBJID.
    // The deletes come first so that planting again does not collide with primary keys. LIMITPATHS
    // is left alone, so its rows carry over from one stage of the test to the next.
    const auto plant = [&] {
        execSql(file, "DELETE FROM OBJECT; DELETE FROM SYNCFOLDERS;");
        for (const char* folder : {"/A", "/B", "/C"}) {
            execSql(file, std::string("INSERT INTO SYNCFOLDERS VALUES ('") + folder + "', 'status');");
            execSql(file, std::string("INSERT INTO OBJECT (OBJID, TYPE, SYNCFOLDER) VALUES ('") + folder +
                              "', 1, '" + folder + "');");
        }
    };
    // Sorting by the first result column makes the lists independent of the order in which rows
    // were stored.
    const auto folders = [&](const char* table, const char* column) {
        return queryColumn(file, std::string("select ") + column + " from " + table + " order by 1;");
    };
    // Path, local folder and type are run together: "/A/a1" is /A, /a and type 1.
    const auto rows = [&] { return folders("LIMITPATHS", "PATH || LOCALPATH || SYNCTYPE"); };

    // One folder replaced, the others' rows kept: /A keeps its folder, /C is new.
    plant();
    std::vector<std::string> reset;
    // With false the given entries are merged into the table, so /B keeps its row. /A has the same
    // local folder as before: its type changes from 0 to 1 and its records stay. /C had no row, so
    // its planted record and status are dropped and it is reported in reset.
    EXPECT_TRUE(db.storeLimitPaths(
        {{"/A", limitPath("", "/a", 0, 1, false)}, {"/C", limitPath("", "/c", 0, 0, false)}}, false, &reset));
    EXPECT_EQ(rows(), (std::vector<std::string>{"/A/a1", "/B/b0", "/C/c0"}));
    EXPECT_EQ(reset, std::vector<std::string>{"/C"});
    EXPECT_EQ(folders("SYNCFOLDERS", "NAME"), (std::vector<std::string>{"/A", "/B"}));
    EXPECT_EQ(folders("OBJECT", "SYNCFOLDER"), (std::vector<std::string>{"/A", "/B"}));

    // The whole list replaced: /B moves to another folder, /A and /C leave the sync and their rows
    // go along, what was kept of them between passes too; a folder never selected keeps its own.
    plant();
    reset.clear();
    execSql(file,
            "INSERT INTO OBJECT (OBJID, TYPE, SYNCFOLDER) VALUES ('/D', 1, '/D');"
            "INSERT INTO CONFIG VALUES ('BOUNDWRITE', '/A/vault.kdbx', 'phone 2');");
    // With true the given list becomes the whole table. The three folders lose their records for
    // different reasons: /B because its local folder changed, /A and /C because they are gone from
    // the list. /D survives because it had no LIMITPATHS row to be removed.
    EXPECT_TRUE(db.storeLimitPaths({{"/B", limitPath("", "/elsewhere/b", 0, 0, false)}}, true, &reset));
    EXPECT_EQ(rows(), std::vector<std::string>{"/B/elsewhere/b0"});
    // The list names the stored folder that has to start afresh. Folders that were merely removed,
    // here /A and /C, are not in it.
    EXPECT_EQ(reset, std::vector<std::string>{"/B"});
    EXPECT_TRUE(folders("SYNCFOLDERS", "NAME").empty());
    EXPECT_EQ(folders("OBJECT", "SYNCFOLDER"), (std::vector<std::string>{"/D"}));
    EXPECT_EQ(queryInt(file, "select count(*) from CONFIG where KEY = 'BOUNDWRITE';"), 0);

    // Two entries for one server folder cannot be stored: nothing changes.
    plant();
    const std::string before = dumpDatabase(file);
    LogCapture log("Sync");
    // The first /A entry could be stored by itself, and the call would also remove /B. The equal
    // dump shows that this work is undone when the second entry fails.
    EXPECT_FALSE(db.storeLimitPaths(
        {{"/A", limitPath("", "/new-a", 0, 0, false)}, {"/A", limitPath("", "/other-a", 0, 0, false)}},
        true));
    EXPECT_EQ(dumpDatabase(file), before);
    EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR).size(), 1u);
}

TEST_F(SyncDBStateTest, TotalsComeFromLiveUnskippedFileRecords) {
    db.setLimitPaths({{"/A", limitPath("", "/a", 0, 0, false)},
                      {"/B", limitPath("", "/b", 0, 0, true)},
                      {"/C", limitPath("", "/c", 0, 0, false)}});
    // In /A the sizes 10 and 20 count; 40 is skipped, 80 is a folder and 160 is deleted. The
    // values double, so the sum tells which row slipped in: counting the skipped file, for
    // example, would give 70 instead of 30.
    execSql(file,
            "INSERT INTO OBJECT (OBJID, TYPE, SIZE, FLAGS, ISDELETED, SYNCFOLDER) VALUES "
            "('1', 1, 10, '', 0, '/A'), ('2', 1, 20, '', 0, '/A'), ('3', 1, 40, 'SKIP', 0, '/A'),"
            "('4', 0, 80, '', 0, '/A'), ('5', 1, 160, '', 1, '/A'), ('6', 1, 1000, '', 0, '/B'),"
            "('7', 1, 5, '', 0, '/unlisted');");
    db.updateLimitPathTotals();

    std::int64_t size = -1, files = -1;
    // Size comes before files. Both are 64-bit references, so swapping them would compile without
    // complaint.
    db.getStatsForPath("/A", size, files);
    EXPECT_EQ(size, 30);
    EXPECT_EQ(files, 2);
    // A path without a row sets both outputs to 0 and does not leave the previous 30 and 2 in
    // place.
    db.getStatsForPath("/nothing", size, files);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(files, 0);

    db.getEnabledTotals(size, files);  // /B is disabled
    EXPECT_EQ(size, 30);
    EXPECT_EQ(files, 2);

    // A folder whose last file went keeps its old totals until they are reset.
    execSql(file, "UPDATE OBJECT SET ISDELETED = 1 WHERE SYNCFOLDER = '/A';");
    db.updateLimitPathTotals();
    db.getStatsForPath("/A", size, files);
    EXPECT_EQ(files, 2);
    // Updating writes totals just where there are records to count, so a folder that has become
    // empty needs this reset to get from 2 files back to 0.
    db.resetLimitPathTotals();
    db.getStatsForPath("/A", size, files);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(files, 0);
}

TEST_F(SyncDBStateTest, ExternalPathsAndCounters) {
    execSql(file, "INSERT INTO EXTERNALPATHS VALUES ('/EXTERNAL/one'), ('/EXTERNAL/two');");
    // The entry already in the vector shows that results are appended, not put in its place.
    std::vector<std::string> out = {"first"};
    db.getExternalPaths(out);
    EXPECT_EQ(out, (std::vector<std::string>{"first", "/EXTERNAL/one", "/EXTERNAL/two"}));

    EXPECT_EQ(db.getIgnoredFileCount(), 0u);
    db.setIgnoredFileCount(12);
    // This value does not fit in 32 bits, so the size counter has to keep its full width on the
    // way in and out.
    db.setIgnoredFileSize(1ULL << 40);
    EXPECT_EQ(db.getIgnoredFileCount(), 12u);
    EXPECT_EQ(db.getIgnoredFileSize(), 1ULL << 40);
}

// Uses no fixture, so the object never gets a connection. The call to setConfig has no expectation
// of its own; it passes by returning without an exception.
TEST(SyncDBClosedTest, OperationsWithoutConnectionDoNothing) {
    KwSyncDB db;
    EXPECT_FALSE(db.configExists("a", "b"));
    EXPECT_EQ(db.getConfig("a", "b", "d"), "d");
    db.setConfig("a", "b", "c");
    KwLimitPathList out;
    db.getLimitPaths(out, true);
    EXPECT_TRUE(out.empty());
    // Without a connection the outputs keep the caller's values, unlike a lookup of an unknown
    // path on an open database, which sets them to 0.
    std::int64_t size = 5, files = 5;
    db.getEnabledTotals(size, files);
    EXPECT_EQ(size, 5);
    std::string version;
    // The result is the same -1 as for an empty VERSION table, so the return value alone does not
    // tell the two situations apart.
    EXPECT_EQ(db.readVersion(version, version), -1);
}

}  // namespace
