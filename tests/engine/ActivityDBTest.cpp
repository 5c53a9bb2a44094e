// The activity log: storing entries, pruning, filters, deletes and the skipped-item count.
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Message.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "support/TestSupport.h"
#include "synccore/datasync/StatusSet.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

class ActivityDBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.open(file)); }

    // Entries one second apart from a fixed start, so dates order them.
    KwActivityPtr entry(int second, int type, const std::string& path = "/home/u/Sync/a.txt") {
        Poco::DateTime date(2023, 12, 15, 9, 0, 0);
        date += Poco::Timespan(second, 0);
        return KwActivityPtr(
            new KwActivity(date, 2, type, "message " + std::to_string(second), path, "Local File"));
    }

    // Inserts many rows at once, bypassing addActivity's prune.
    void bulkInsert(int count, int type, int firstSecond) {
        std::string sql = "BEGIN;";
        for (int i = 0; i < count; ++i) {
            Poco::DateTime date(2023, 12, 15, 9, 0, 0);
            date += Poco::Timespan(firstSecond + i, 0);
            sql += "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) VALUES ('" +
                   Poco::DateTimeFormatter::format(date, "%Y-%m-%d %H:%M:%S") + "', 2, " +
                   std::to_string(type) + ", 'm', '/p', 'f');";
        }
        sql += "COMMIT;";
        execSql(file, sql);
    }

    long long count(const std::string& where) {
        return queryInt(file, "select count(*) from ACTIVITY where " + where + ";");
    }

    TempDir dir;
    std::string file = dir / "kwactivity.db";
    KwActivityDB db;
};

TEST_F(ActivityDBTest, EntryRoundTripsWithItsRowId) {
    auto e = entry(7, ACTIVITY_UPLOAD, "/home/u/Sync/it's here.txt");
    e->friendly = "it's";
    ASSERT_TRUE(db.addActivity(e));
    ASSERT_GT(e->itemId, 0);
    EXPECT_EQ(queryText(file, "select DATE from ACTIVITY;"), "2023-12-15 09:00:07");

    std::vector<KwActivityPtr> out;
    ASSERT_TRUE(db.getActivities(out, ACTIVITY_UPLOAD));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->itemId, e->itemId);
    EXPECT_EQ(out[0]->date, e->date);
    EXPECT_EQ(out[0]->level, 2);
    EXPECT_EQ(out[0]->type, ACTIVITY_UPLOAD);
    EXPECT_EQ(out[0]->message, e->message);
    EXPECT_EQ(out[0]->fullPath, "/home/u/Sync/it's here.txt");
    EXPECT_EQ(out[0]->friendly, "it's");

    auto other = entry(8, ACTIVITY_UPLOAD);
    ASSERT_TRUE(db.addActivity(other));
    EXPECT_TRUE(db.deleteActivity(e->itemId));
    EXPECT_EQ(queryColumn(file, "select ITEMID from ACTIVITY;"),
              std::vector<std::string>{std::to_string(other->itemId)});
}

TEST_F(ActivityDBTest, NewEntryIsDatedNowInUtc) {
    const Poco::DateTime before;
    KwActivity e(2, ACTIVITY_DOWNLOAD, "m", "/p", "f");
    const Poco::DateTime after;
    EXPECT_LE(before, e.date);
    EXPECT_LE(e.date, after);
    EXPECT_EQ(e.itemId, 0);

    // The program's clock decides what now is.
    const Poco::DateTime fixed(2024, 2, 29, 23, 59, 58);
    Brisel::DataSync::setVersionClock([&] { return fixed.utcTime(); });
    auto dated = KwActivityPtr(new KwActivity(2, ACTIVITY_DOWNLOAD, "m", "/p", "f"));
    Brisel::DataSync::setVersionClock(Brisel::DataSync::VersionClock());
    EXPECT_EQ(dated->date, fixed);
    ASSERT_TRUE(db.addActivity(dated));
    EXPECT_EQ(queryText(file, "select DATE from ACTIVITY;"), "2024-02-29 23:59:58");
}

// Past 2000 informational rows the 200 oldest go; conflicts, errors and skipped rows stay
// however old, and exactly 2000 rows are left alone.
TEST_F(ActivityDBTest, PruneDropsOldestInformationalRowsOnly) {
    bulkInsert(5, ACTIVITY_CONFLICT, -100);
    bulkInsert(5, ACTIVITY_SYNC_ERROR, -100);
    bulkInsert(5, ACTIVITY_TRANSFER_ERROR, -100);
    bulkInsert(5, ACTIVITY_SKIPPED, -100);
    bulkInsert(1999, ACTIVITY_DOWNLOAD, 0);

    ASSERT_TRUE(db.addActivity(entry(5000, ACTIVITY_UPLOAD)));  // the 2000th: no prune
    EXPECT_EQ(count("TYPE IN (1, 2, 4)"), 2000);

    ASSERT_TRUE(db.addActivity(entry(5001, ACTIVITY_DELETE)));  // the 2001st
    EXPECT_EQ(count("TYPE IN (1, 2, 4)"), 1801);
    EXPECT_EQ(queryText(file, "select min(DATE) from ACTIVITY where TYPE = 1;"),
              "2023-12-15 09:03:20");  // 200 s
    EXPECT_EQ(count("TYPE IN (3, 5, 6, 7)"), 20);

    // Kept types never count towards the bound.
    bulkInsert(3000, ACTIVITY_SKIPPED, 6000);
    ASSERT_TRUE(db.addActivity(entry(9999, ACTIVITY_CONFLICT)));
    EXPECT_EQ(count("TYPE IN (1, 2, 4)"), 1801);
}

// The rows are not counted after every insert: the log must still be cut exactly when its
// 2001st informational row arrives, however many came before through the same object, and kept
// rows, deletes and reads on the way must not upset that.
TEST_F(ActivityDBTest, PruneComesAtThe2001stRowWrittenThroughTheLog) {
    for (int i = 0; i < 1990; ++i) ASSERT_TRUE(db.addActivity(entry(i, ACTIVITY_DOWNLOAD)));
    ASSERT_TRUE(db.addActivity(entry(1990, ACTIVITY_CONFLICT)));
    ASSERT_TRUE(db.addActivity(entry(1991, ACTIVITY_UPLOAD, "/home/u/Sync/gone.txt")));
    ASSERT_TRUE(db.deleteActivitiesForPath("/home/u/Sync/gone.txt", ACTIVITY_UPLOAD));
    std::vector<KwActivityPtr> read;
    ASSERT_TRUE(db.getActivities(read, ACTIVITY_FILTER_INFO));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(db.addActivity(entry(2000 + i, ACTIVITY_DELETE)));
    EXPECT_EQ(count("TYPE IN (1, 2, 4)"), 2000);

    ASSERT_TRUE(db.addActivity(entry(3000, ACTIVITY_UPLOAD)));  // the 2001st
    EXPECT_EQ(count("TYPE IN (1, 2, 4)"), 1801);
    EXPECT_EQ(queryText(file, "select min(DATE) from ACTIVITY where TYPE = 1;"), "2023-12-15 09:03:20");
    for (int i = 0; i < 199; ++i) ASSERT_TRUE(db.addActivity(entry(4000 + i, ACTIVITY_UPLOAD)));
    EXPECT_EQ(count("TYPE IN (1, 2, 4)"), 2000);
    ASSERT_TRUE(db.addActivity(entry(5000, ACTIVITY_UPLOAD)));
    EXPECT_EQ(count("TYPE IN (1, 2, 4)"), 1801);
    EXPECT_EQ(count("TYPE = 3"), 1);
}

TEST_F(ActivityDBTest, PruneKeepsRowsOfTheCutSecond) {
    // 2001 rows where the 150 oldest share one second and the next 99 share another: the
    // 201st oldest lies in the second group, so only the 150 older rows go.
    bulkInsert(1751, ACTIVITY_DOWNLOAD, 1000);
    std::string sql = "BEGIN;";
    for (int i = 0; i < 150; ++i)
        sql += "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE) VALUES ('2023-12-15 08:00:00', 2, 1);";
    for (int i = 0; i < 99; ++i)
        sql += "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE) VALUES ('2023-12-15 08:00:01', 2, 1);";
    execSql(file, sql + "COMMIT;");
    ASSERT_TRUE(db.addActivity(entry(5000, ACTIVITY_DOWNLOAD)));
    EXPECT_EQ(count("TYPE = 1"), 2001 - 150);
    EXPECT_EQ(count("DATE = '2023-12-15 08:00:01'"), 99);
}

// A sync moves hundreds of files a second: when the 201st oldest row shares the oldest rows'
// second, a cut by date alone removes nothing, then or ever after.
TEST_F(ActivityDBTest, PruneBoundsALogWrittenFasterThanItsDatesTick) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < 2000; ++i)
        sql += "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE) VALUES ('2023-12-15 08:00:00', 2, 1);";
    execSql(file, sql + "COMMIT;");
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(db.addActivity(entry(0, ACTIVITY_UPLOAD)));  // one second too
    EXPECT_EQ(count("TYPE IN (1, 2, 4)"), 2000);
    EXPECT_EQ(count("TYPE = 2"), 400);  // the oldest went first
}

TEST_F(ActivityDBTest, FiltersSelectTypesNewestFirst) {
    for (int type = 1; type <= 7; ++type) {
        ASSERT_TRUE(db.addActivity(entry(type, type)));
        ASSERT_TRUE(db.addActivity(entry(100 + type, type)));
    }
    struct Case {
        int filter;
        std::vector<int> types;
    };
    const Case cases[] = {{ACTIVITY_FILTER_INFO, {4, 2, 1, 4, 2, 1}},
                          {ACTIVITY_FILTER_PROBLEMS, {6, 5, 3, 6, 5, 3}},
                          {ACTIVITY_FILTER_ALL_BUT_SKIPPED, {6, 5, 4, 3, 2, 1, 6, 5, 4, 3, 2, 1}},
                          {ACTIVITY_SKIPPED, {7, 7}},
                          {ACTIVITY_CONFLICT, {3, 3}},
                          {42, {}}};
    for (const Case& c : cases) {
        std::vector<KwActivityPtr> out;
        ASSERT_TRUE(db.getActivities(out, c.filter));
        std::vector<int> types;
        for (const auto& a : out) types.push_back(a->type);
        EXPECT_EQ(types, c.types) << "filter " << c.filter;
        for (size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i - 1]->date, out[i]->date);
    }
}

TEST_F(ActivityDBTest, ReadsAtMost2000RowsAndSkipsUnreadableDates) {
    bulkInsert(2100, ACTIVITY_SKIPPED, 0);
    execSql(file,
            "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE) VALUES ('not a date', 2, 5), "
            "('2023-12-15 10:00:00x', 2, 5), ('2023-12-15 10:00:00', 2, 5);");
    std::vector<KwActivityPtr> out;
    ASSERT_TRUE(db.getActivities(out, ACTIVITY_SKIPPED));
    EXPECT_EQ(out.size(), 2000u);
    EXPECT_EQ(out.front()->date, Poco::DateTime(2023, 12, 15, 9, 34, 59));  // the newest of 2100

    LogCapture log("Sync");
    out.clear();
    ASSERT_TRUE(db.getActivities(out, ACTIVITY_SYNC_ERROR));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->date, Poco::DateTime(2023, 12, 15, 10, 0, 0));
    EXPECT_EQ(log.count("unreadable date: "), 2);
}

TEST_F(ActivityDBTest, DeletesByTypePathAndConflict) {
    ASSERT_TRUE(db.addActivity(entry(1, ACTIVITY_CONFLICT, "/s/a")));
    ASSERT_TRUE(db.addActivity(entry(2, ACTIVITY_CONFLICT, "/s/b")));
    ASSERT_TRUE(db.addActivity(entry(3, ACTIVITY_SKIPPED, "/s/a")));
    ASSERT_TRUE(db.addActivity(entry(4, ACTIVITY_SYNC_ERROR, "/s/a")));

    db.deleteConflictActivity("/s/a");
    EXPECT_EQ(count("TYPE = 3"), 1);
    EXPECT_TRUE(db.deleteActivitiesForPath("/s/a", ACTIVITY_SKIPPED));
    EXPECT_EQ(count("FULLPATH = '/s/a'"), 1);
    EXPECT_TRUE(db.deleteActivitiesOfType(ACTIVITY_SYNC_ERROR));
    EXPECT_EQ(count("1"), 1);
    EXPECT_TRUE(db.clearActivities());
    EXPECT_EQ(count("1"), 0);
}

// A conflict found again keeps its row (and the row's date) while the row says the same; any
// change of what it says writes it afresh, and a path is left with one conflict row.
TEST_F(ActivityDBTest, AConflictRowIsWrittenAgainOnlyWhenItChanges) {
    ASSERT_TRUE(db.addActivity(entry(1, ACTIVITY_SKIPPED, "/s/a")));
    auto conflict = [&](int second, const std::string& message, const std::string& friendly, int level = 2) {
        auto e = entry(second, ACTIVITY_CONFLICT, "/s/a");
        e->message = message;
        e->friendly = friendly;
        e->level = level;
        return e;
    };
    auto dates = [&] { return queryColumn(file, "select DATE from ACTIVITY where TYPE = 3;"); };
    EXPECT_TRUE(db.keepConflictActivity(conflict(2, "a", "")));
    EXPECT_FALSE(db.keepConflictActivity(conflict(3, "a", "")));
    EXPECT_EQ(dates(), std::vector<std::string>{"2023-12-15 09:00:02"});
    const struct {
        const char* what;
        KwActivityPtr entry;
    } changes[] = {
        {"its message", conflict(4, "File Conflict found a", "")},
        {"its friendly name", conflict(5, "File Conflict found a", "Docs")},
        {"its level", conflict(6, "File Conflict found a", "Docs", 1)},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        EXPECT_TRUE(db.keepConflictActivity(change.entry));
        EXPECT_EQ(dates(), std::vector<std::string>{
                               Poco::DateTimeFormatter::format(change.entry->date, "%Y-%m-%d %H:%M:%S")});
    }
    // Two rows of one path (written by an earlier program) are made one, even when one says the same.
    ASSERT_TRUE(db.addActivity(conflict(7, "a", "")));
    EXPECT_TRUE(db.keepConflictActivity(conflict(8, "a", "")));
    EXPECT_EQ(dates(), std::vector<std::string>{"2023-12-15 09:00:08"});
    EXPECT_EQ(count("TYPE = 7 and FULLPATH = '/s/a'"), 1) << "other rows of the path stay";
}

// A conflict row stays while a copy of its file waits in the folder, and goes once none does;
// a row whose folder cannot be listed is kept (its disk may be away).
TEST_F(ActivityDBTest, ConflictRowsWithoutACopyAreDropped) {
    const std::string sync = dir / "Sync";
    makeDirs(sync);
    writeFile(sync + "/kept.txt", "local");
    writeFile(sync + "/kept(Conflict_2024-01-02 03-04-05).txt", "server");
    writeFile(sync + "/older.txt", "local");
    writeFile(sync + "/Conflict_older.txt", "server");
    writeFile(sync + "/resolved.txt", "local");
    writeFile(sync + "/lookalike.txt", "local");
    writeFile(sync + "/lookalike(Conflict_ mine).txt", "the user's own");
    makeDirs(sync + "/folder(Conflict_2024-01-02 03-04-05).txt");
    const std::vector<std::string> kept = {sync + "/kept.txt", sync + "/older.txt", dir / "away/a.txt"};
    const std::vector<std::string> dropped = {sync + "/resolved.txt", sync + "/lookalike.txt", sync + "/folder.txt"};
    int second = 0;
    for (const auto& path : kept) ASSERT_TRUE(db.addActivity(entry(++second, ACTIVITY_CONFLICT, path)));
    for (const auto& path : dropped) ASSERT_TRUE(db.addActivity(entry(++second, ACTIVITY_CONFLICT, path)));
    ASSERT_TRUE(db.addActivity(entry(++second, ACTIVITY_SYNC_ERROR, sync + "/resolved.txt")));

    db.dropConflictRowsWithoutCopy();
    std::vector<KwActivityPtr> rows;
    ASSERT_TRUE(db.getActivities(rows, ACTIVITY_CONFLICT));
    std::set<std::string> paths;
    for (const auto& row : rows) paths.insert(row->fullPath);
    EXPECT_EQ(paths, std::set<std::string>(kept.begin(), kept.end()));
    EXPECT_EQ(count("TYPE = 5"), 1);
}

// Skipped rows of the folder and below it count; a sibling that starts with the same text, a
// different letter case, and wildcard characters in the folder's name do not widen the match.
TEST_F(ActivityDBTest, CountSkippedUnderMatchesTheSubtreeOnly) {
    const char* paths[] = {
        "/data/Sync",    "/data/Sync/a.txt", "/data/Sync/deep/b.txt", "/data/Sync2/c.txt", "/data/sync/d.txt",
        "/data/SyncX/e", "/data/50%_off/f",  "/data/50ab_off/g",      "/data/50%_offer/h", "/data/Sync/x"};
    int second = 0;
    for (const char* path : paths) ASSERT_TRUE(db.addActivity(entry(second++, ACTIVITY_SKIPPED, path)));
    ASSERT_TRUE(db.addActivity(entry(second++, ACTIVITY_UPLOAD, "/data/Sync/up.txt")));

    struct Case {
        const char* folder;
        int expected;
    };
    const Case cases[] = {{"/data/Sync", 4},    {"/data/Sync/", 4}, {"/data/sync", 1},
                          {"/data/50%_off", 1}, {"/data/Syn", 0},   {"/nothing", 0}};
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_TRUE(db.countSkippedUnder(c.folder, n));
        EXPECT_EQ(n, c.expected) << c.folder;
    }
}

// The table is looked up once, not before every insert; one dropped by another connection
// afterwards still makes an insert a quiet false, and the table made again is used again.
TEST_F(ActivityDBTest, InsertIntoADroppedTableIsAQuietFalse) {
    ASSERT_TRUE(db.addActivity(entry(0, ACTIVITY_DOWNLOAD)));
    execSql(file, "DROP TABLE ACTIVITY;");
    LogCapture log("Sync");
    KwActivityPtr lost = entry(1, ACTIVITY_DOWNLOAD);
    EXPECT_FALSE(db.addActivity(lost));
    EXPECT_FALSE(db.addActivity(entry(2, ACTIVITY_DOWNLOAD)));
    EXPECT_EQ(lost->itemId, 0);
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_ERROR).empty()) << log.text();

    ASSERT_TRUE(db.open(file));
    ASSERT_TRUE(db.addActivity(entry(3, ACTIVITY_DOWNLOAD)));
    EXPECT_EQ(count("1"), 1);
}

TEST(ActivityDBClosedTest, OperationsWithoutDatabaseReportFalse) {
    KwActivityDB db;
    std::vector<KwActivityPtr> out;
    int n = 5;
    EXPECT_FALSE(db.addActivity(KwActivityPtr(new KwActivity(2, 1, "m", "/p", "f"))));
    EXPECT_FALSE(db.getActivities(out, 1));
    EXPECT_FALSE(db.deleteActivity(1));
    EXPECT_FALSE(db.clearActivities());
    EXPECT_FALSE(db.deleteActivitiesOfType(1));
    EXPECT_FALSE(db.deleteActivitiesForPath("/p", 1));
    EXPECT_FALSE(db.countSkippedUnder("/p", n));
    EXPECT_EQ(n, 0);
    db.deleteConflictActivity("/p");
}

TEST(ActivityDBFileTest, FileIsCreatedOwnerOnlyWithTheActivityTable) {
    TempDir dir;
    KwActivityDB db;
    ASSERT_TRUE(db.open(dir / "kwactivity.db"));
    EXPECT_EQ(
        tableColumns(dir / "kwactivity.db", "ACTIVITY"),
        (std::vector<std::string>{"ITEMID", "DATE", "LEVEL", "TYPE", "MESSAGE", "FULLPATH", "FRIENDLY"}));
    struct stat st;
    ASSERT_EQ(::stat((dir / "kwactivity.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A row for every file a sync moves: in a rollback journal each would cost several syncs of the
// disk. The log beside the database is as private as the database.
TEST(ActivityDBFileTest, RowsAreWrittenAheadIntoAnOwnerOnlyLog) {
    TempDir dir;
    KwActivityDB db;
    ASSERT_TRUE(db.open(dir / "kwactivity.db"));
    KwActivityPtr entry(
        new KwActivity(2, ACTIVITY_DOWNLOAD, "a.txt (1 KB)", "/home/u/Sync/a.txt", "Local File"));
    ASSERT_TRUE(db.addActivity(entry));
    EXPECT_EQ(queryText(dir / "kwactivity.db", "PRAGMA journal_mode;"), "wal");
    struct stat st;
    ASSERT_EQ(::stat((dir / "kwactivity.db-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(queryInt(dir / "kwactivity.db", "select count(*) from ACTIVITY;"), 1);
}

}  // namespace
