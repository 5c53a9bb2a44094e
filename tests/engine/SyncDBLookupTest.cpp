// OBJECT lookups by path and id, and the status check against the server's folder list.
#include <Poco/Event.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "support/TestSupport.h"
#include "synccore/TimeUtil.h"

using namespace dunmere::test;
using Brisel::Sync::FolderSyncState;
using Brisel::Sync::KwSyncDB;
using Brisel::Sync::KwSyncRecord;
using Brisel::Sync::KwSyncRecordPtr;

namespace {

// The id is derived from folder and path alone, so calling row() again with the same arguments
// gives the id of the stored row, and tests use this instead of keeping ids. For "/F" and
// "Docs/a.txt" the name is "a.txt", the full path "/F/Docs/a.txt" and the local parent "Docs";
// without a slash the name is the whole path and the local parent is empty.
KwSyncRecordPtr row(const std::string& folder, const std::string& relative, int deleted = 0) {
    const Brisel::DataSync::DataSyncRecord base(Brisel::Util::uuidFromString(folder + "|" + relative), 5,
                                                "peer", 4, "peer", deleted, 0, "", 0);
    const auto slash = relative.rfind('/');
    return boost::make_shared<KwSyncRecord>(
        base, 1, slash == std::string::npos ? relative : relative.substr(slash + 1), folder,
        folder + "/" + relative, 1, 0, "", "", "", folder,
        slash == std::string::npos ? "" : relative.substr(0, slash), relative, "", "", "");
}

// Writes each record as "folder:local path", so a mismatch shows both parts. Each pointer is
// dereferenced, so the list must hold no empty ones.
std::vector<std::string> paths(const std::vector<KwSyncRecordPtr>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r->getSyncFolder() + ":" + r->getLocalFullPath());
    return out;
}

// Gives each test a database file of its own in a fresh folder. The members' order matters: the
// file name is built from dir, and db is destroyed before the folder it lives in.
class SyncDBLookupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.open(file)); }
    // A failed assertion in here returns from add() only; the calling test is marked as failed but
    // runs on.
    void add(const std::string& folder, const std::string& relative, int deleted = 0) {
        ASSERT_TRUE(db.addRecord(*row(folder, relative, deleted), ""));
    }

    TempDir dir;
    std::string file = dir / "dunmere.db";
    KwSyncDB db;
};

// A local item and everything below it in the same sync folder, exactly and with letter case;
// never a sibling that starts with the same text, a folder of the same name elsewhere, a
// deleted row, or a match through '%' and '_'.
TEST_F(SyncDBLookupTest, FindRecordsByLocalPathMatchesTheSubtreeOnly) {
    // The order of insertion is part of the test: "Docs/a.txt" goes in before "Docs", so the exact
    // match can come first only if the lookup puts it there. In sort order "Docs.bak/z" lies just
    // before the texts starting with "Docs/" and "Docs2/x.txt" after them, which catches a range
    // with loose ends. "50ab_off/no" would match "50%_off" if the path were used as a LIKE
    // pattern.
    for (const char* path :
         {"Docs/a.txt", "Docs", "Docs/Sub/b.txt", "Other/Docs/c.txt", "Docs2/x.txt", "MyDocs/x", "docs/y",
          "Docs.bak/z", "Docs/Sub", "50%_off", "50%_off/in", "50ab_off/no", "50%_offer", "it's/q"})
        add("/F", path);
    // These rows share the subtree's path text but must stay out of the answers for "/F": one is
    // deleted, two belong to another sync folder. In "/G" the child again goes in before its
    // parent.
    add("/F", "Docs/old.txt", 1);
    add("/G", "Docs/other-folder.txt");
    add("/G", "Docs");

    struct Case {
        const char* folder;
        const char* path;
        std::vector<std::string> expected;
    };
    // A trailing slash changes nothing in the result. "docs" has no row of its own, yet the row
    // below it is found, so the item itself need not be stored. "Doc" is a bare prefix and finds
    // nothing, and the quote in "it's" must reach SQL as data.
    const Case cases[] = {
        {"/F", "Docs", {"/F:Docs", "/F:Docs/a.txt", "/F:Docs/Sub/b.txt", "/F:Docs/Sub"}},
        {"/F", "Docs/", {"/F:Docs", "/F:Docs/a.txt", "/F:Docs/Sub/b.txt", "/F:Docs/Sub"}},
        {"/F", "Docs/Sub", {"/F:Docs/Sub", "/F:Docs/Sub/b.txt"}},
        {"/F", "docs", {"/F:docs/y"}},
        {"/F", "Doc", {}},
        {"/F", "50%_off", {"/F:50%_off", "/F:50%_off/in"}},
        {"/F", "it's", {"/F:it's/q"}},
        {"/G", "Docs", {"/G:Docs", "/G:Docs/other-folder.txt"}},
        {"/H", "Docs", {}},
    };
    for (const Case& c : cases) {
        std::vector<KwSyncRecordPtr> out;
        db.findRecordsByLocalPath(c.folder, c.path, out);
        std::vector<std::string> expected = c.expected;
        // The exact match comes first, then the rows below it in table order.
        EXPECT_EQ(paths(out), expected) << c.folder << " " << c.path;
    }

    // Results are added to what the caller's list already holds: one row before the call plus
    // "Docs/Sub" and "Docs/Sub/b.txt" make three.
    std::vector<KwSyncRecordPtr> out = {row("/X", "kept")};
    db.findRecordsByLocalPath("/F", "Docs/Sub", out);
    EXPECT_EQ(out.size(), 3u);
}

TEST_F(SyncDBLookupTest, SingleRecordLookups) {
    add("/F", "live.txt");
    add("/F", "gone.txt", 1);
    add("/F", "it's.txt");
    add("/G", "live.txt");

    auto gone = db.findRecordByFullPath("/F/gone.txt");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->deleted, 1);  // tombstones are found; the caller looks at the flag
    auto quoted = db.findRecordByFullPath("/F/it's.txt");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->id, row("/F", "it's.txt")->id);
    EXPECT_EQ(quoted->updatedVersion, 5);
    // The full path must match in letter case and in whole: neither another case nor the beginning
    // of a stored path is enough.
    EXPECT_FALSE(db.findRecordByFullPath("/F/LIVE.txt"));
    EXPECT_FALSE(db.findRecordByFullPath("/F/live"));

    // The same local path exists in "/F" and "/G", so the folder argument decides which row is
    // returned. Without it either row would be right, which is why the next lookup is checked only
    // for finding something.
    auto inG = db.findRecordByLocalFullPath("live.txt", "/G");
    ASSERT_TRUE(inG);
    EXPECT_EQ(inG->getSyncFolder(), "/G");
    EXPECT_TRUE(db.findRecordByLocalFullPath("live.txt"));
    EXPECT_FALSE(db.findRecordByLocalFullPath("live.txt", "/H"));

    EXPECT_EQ(db.getLocalFullPath(row("/F", "it's.txt")->id), "it's.txt");
    // An unknown id gives an empty path, not an error.
    EXPECT_EQ(db.getLocalFullPath(Poco::UUID("00000000-0000-0000-0000-00000000abcd")), "");
}

// The row of an id whichever sync folder holds it; the live rows at one local path of one folder.
TEST_F(SyncDBLookupTest, RecordByIdAndLiveRecordsAtAPath) {
    add("/F", "a.txt");
    add("/G", "moved.txt");
    auto again = row("/F", "a.txt");
    // row() would give this record the id of the first one, as folder and path are equal.
    // Replacing the id makes it a second row at the same path; the tombstone below needs the same.
    again->id = Brisel::Util::uuidFromString("second row at a.txt");
    ASSERT_TRUE(db.addRecord(*again, ""));
    auto tomb = row("/F", "a.txt", 1);
    tomb->id = Brisel::Util::uuidFromString("tombstone at a.txt");
    ASSERT_TRUE(db.addRecord(*tomb, ""));
    // A child of the path and the same path in another folder: findLiveRecordsAt must return
    // neither, as it takes the exact path in one folder and no subtree.
    add("/F", "a.txt/inner");
    add("/G", "a.txt");

    auto moved = db.findRecordById(row("/G", "moved.txt")->id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->getSyncFolder(), "/G");
    EXPECT_EQ(moved->getLocalFullPath(), "moved.txt");
    // Looking up by id finds deleted rows too, unlike findLiveRecordsAt below, which leaves this
    // tombstone out.
    EXPECT_TRUE(db.findRecordById(tomb->id));
    EXPECT_FALSE(db.findRecordById(Poco::UUID("00000000-0000-0000-0000-00000000abcd")));

    std::vector<KwSyncRecordPtr> out;
    db.findLiveRecordsAt("/F", "a.txt", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->id, row("/F", "a.txt")->id);
    EXPECT_EQ(out[1]->id, again->id);
    // Emptied first, so that the check below speaks for the "/H" lookup alone.
    out.clear();
    db.findLiveRecordsAt("/H", "a.txt", out);
    EXPECT_TRUE(out.empty());
}

// Counts this process's open descriptors on one file, using the links Linux keeps in
// /proc/self/fd. The link text must equal the path exactly, so journal files beside the database
// are not counted. A descriptor can vanish during the walk; the error code makes that an empty
// path where the other overload would throw.
int openDescriptorsOf(const std::string& path) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() == path) ++n;
    }
    return n;
}

// Lookups keep their statements prepared between calls; a reopened object must read the file
// it now has open, and a closed one nothing.
TEST_F(SyncDBLookupTest, LookupsFollowTheOpenFile) {
    add("/F", "only-in-first.txt");
    ASSERT_TRUE(db.findRecordByFullPath("/F/only-in-first.txt"));
    ASSERT_TRUE(db.recordExists(row("/F", "only-in-first.txt")->id));

    TempDir other;
    // Opened without closing first: open() itself must let go of the earlier file and the
    // statements prepared on it. A statement left over would still find the first file's row.
    ASSERT_TRUE(db.open(other / "dunmere.db"));
    EXPECT_FALSE(db.findRecordByFullPath("/F/only-in-first.txt"));
    EXPECT_FALSE(db.recordExists(row("/F", "only-in-first.txt")->id));
    add("/F", "only-in-second.txt");
    EXPECT_TRUE(db.findRecordByFullPath("/F/only-in-second.txt"));
    EXPECT_EQ(openDescriptorsOf(other / "dunmere.db"), 1);

    // An open that fails leaves no way back to the previous file.
    EXPECT_THROW(db.open(other / "missing-folder/dunmere.db"), wxSQLite3Exception);
    // The failed open has already closed the second file, so the object answers as a closed one
    // does, and no descriptor remains. The row itself is still on disk and is found after the next
    // successful open.
    EXPECT_FALSE(db.findRecordByFullPath("/F/only-in-second.txt"));
    EXPECT_EQ(openDescriptorsOf(other / "dunmere.db"), 0);
    ASSERT_TRUE(db.open(other / "dunmere.db"));
    EXPECT_TRUE(db.findRecordByFullPath("/F/only-in-second.txt"));

    db.close();
    EXPECT_FALSE(db.findRecordByFullPath("/F/only-in-second.txt"));
    std::vector<KwSyncRecordPtr> out;
    db.findRecordsByLocalPath("/F", "only-in-second.txt", out);
    EXPECT_TRUE(out.empty());
    // Closing let go of the file, prepared statements included.
    EXPECT_EQ(openDescriptorsOf(other / "dunmere.db"), 0);
    // With the file deleted, opening the same path starts an empty database. A row found now could
    // come only from something kept across close().
    ASSERT_EQ(std::remove((other / "dunmere.db").c_str()), 0);
    ASSERT_TRUE(db.open(other / "dunmere.db"));
    EXPECT_FALSE(db.findRecordByFullPath("/F/only-in-second.txt"));
}

// A record whose every column holds a value of its own, so that reading one column for another
// shows.
KwSyncRecordPtr distinctRow(const std::string& relative, int n) {
    // The number n goes into each column with its own prefix or offset: for n = 2 the updated
    // version is 102, the created version 202, the size 302 and the modified time 402. Name and
    // parent deliberately do not follow from the path, so a value computed from the path would
    // show as well.
    const std::string k = std::to_string(n);
    const Brisel::DataSync::DataSyncRecord base(Brisel::Util::uuidFromString("distinct " + relative), 100 + n,
                                                "updater-" + k, 200 + n, "creator-" + k, 0, 0, "", 1);
    const auto slash = relative.rfind('/');
    return boost::make_shared<KwSyncRecord>(base, 1, "name-" + k, "/F/parent-" + k, "/F/" + relative, 300 + n,
                                            400 + n, "attribs-" + k, "flags-" + k, "friendly-" + k, "/F",
                                            slash == std::string::npos ? "" : relative.substr(0, slash),
                                            relative, "crc-" + k, "mod-" + k, "fileid-" + k);
}

// Every stored field of the records, in order.
std::string describe(const std::vector<KwSyncRecordPtr>& records) {
    std::string out;
    for (const auto& r : records) {
        // Single lookups return an empty pointer when nothing matches. It gets a line of its own,
        // so a miss in one lookup stays visible in the text.
        if (!r) {
            out += "(none)\n";
            continue;
        }
        out += r->id.toString() + "|" + std::to_string(r->getType()) + "|" + r->getName() + "|" +
               r->getParent() + "|" + r->getFullPath() + "|" + std::to_string(r->getSize()) + "|" +
               std::to_string(r->getModified()) + "|" + r->getAttribs() + "|" + r->getFlags() + "|" +
               r->getFriendly() + "|" + std::to_string(r->updatedVersion) + "|" + r->updatedPeer + "|" +
               std::to_string(r->createdVersion) + "|" + r->createdPeer + "|" + std::to_string(r->deleted) +
               "|" + r->getSyncFolder() + "|" + r->getLocalParent() + "|" + r->getLocalFullPath() + "|" +
               r->getFileCrc() + "|" + r->getFileMod() + "|" + r->getFileId() + "|" +
               std::to_string(r->deferredDelete) + "\n";
    }
    return out;
}

// What every lookup of the database answers about a few paths, present and absent.
std::string everyLookup(KwSyncDB& db) {
    // Puts the answers of all these lookups into one text, always in the same order, so two states
    // of the database can be compared as strings. For "missing" the four single lookups give four
    // "(none)" lines, followed by an empty path and " absent".
    std::string out;
    for (const std::string relative : {"Docs/a.txt", "Docs", "Docs/Sub/b.txt", "missing"}) {
        std::vector<KwSyncRecordPtr> rows;
        db.findRecordsByLocalPath("/F", relative, rows);
        rows.push_back(db.findRecordByFullPath("/F/" + relative));
        rows.push_back(db.findRecordByLocalFullPath(relative));
        rows.push_back(db.findRecordByLocalFullPath(relative, "/F"));
        rows.push_back(db.findRecordById(Brisel::Util::uuidFromString("distinct " + relative)));
        db.findLiveRecordsAt("/F", relative, rows);
        out +=
            describe(rows) + db.getLocalFullPath(Brisel::Util::uuidFromString("distinct " + relative)) +
            (db.recordExists(Brisel::Util::uuidFromString("distinct " + relative)) ? " exists" : " absent") +
            "\n";
    }
    return out;
}

// Takes the lookups' answers once in the plain state, outside a batch and with the original table.
// The tests then change the circumstances and expect the same text.
class SyncDBBatchTest : public SyncDBLookupTest {
protected:
    void SetUp() override {
        SyncDBLookupTest::SetUp();
        addDistinctRows();
        expected = everyLookup(db);
        // Makes sure the reference text holds real data; if the lookups found nothing, every later
        // comparison would pass without proving anything. "Docs/a.txt" is the second path added,
        // hence name-2 and parent-2.
        ASSERT_NE(expected.find("name-2|/F/parent-2|/F/Docs/a.txt"), std::string::npos) << expected;
    }
    // Numbers start at 1 on each call and the paths keep their order, so filling an empty table
    // again gives the same rows in the same order and the same reference text.
    void addDistinctRows() {
        int n = 0;
        for (const char* path : {"Docs", "Docs/a.txt", "Docs/Sub", "Docs/Sub/b.txt", "Other/c.txt"}) {
            const auto record = distinctRow(path, ++n);
            ASSERT_TRUE(db.addRecord(*record, record->getFileId()));
        }
    }
    std::string expected;
};

// Inside a batch, nested or not, every lookup answers what it answers on its own, and the
// database is read-only: a change fails and leaves nothing behind, until the outermost batch
// ends.
TEST_F(SyncDBBatchTest, LookupsInsideABatchAnswerAsOutsideAndChangesWaitForItsEnd) {
    // The number 9 is used by none of the fixture's rows, which have 1 to 5, so "name-9" later
    // identifies this record.
    const auto extra = distinctRow("Docs/new.txt", 9);
    {
        KwSyncDB::LookupBatch batch(db);
        EXPECT_EQ(everyLookup(db), expected);
        {
            KwSyncDB::LookupBatch inner(db);
            EXPECT_EQ(everyLookup(db), expected);
        }
        // The inner end must neither end the read transaction nor make the file writable.
        EXPECT_EQ(everyLookup(db), expected);
        LogCapture log("Sync");
        EXPECT_FALSE(db.addRecord(*extra, ""));
        EXPECT_FALSE(db.setStatusSet("/F", "s,1;"));
        Brisel::DataSync::DataSyncStore store;
        // Loading a store only reads, so it must succeed inside the batch; only saving it is
        // refused.
        ASSERT_TRUE(db.loadDataStore("/F", "peer", store));
        store.loadRecord(extra);
        store.markChanged(extra);
        // A value no real count has: if it is still -1 afterwards, the refused save did not write
        // to the caller's variable.
        int count = -1;
        EXPECT_FALSE(db.saveDataStore("/F", store, count, false, "", false));
        EXPECT_EQ(count, -1);
        EXPECT_TRUE(log.contains("readonly")) << log.text();
        EXPECT_FALSE(db.findRecordByFullPath("/F/Docs/new.txt"));
        EXPECT_EQ(everyLookup(db), expected);
    }
    // Asked of the file after the outer batch has ended, so a change that was merely held back and
    // written at the end would be found here too.
    EXPECT_EQ(queryInt(file, "select count(*) from OBJECT where FULLPATH = '/F/Docs/new.txt';"), 0);
    EXPECT_EQ(queryInt(file, "select count(*) from SYNCFOLDERS;"), 0);

    // Once it has ended, changes are made and kept as ever.
    EXPECT_EQ(everyLookup(db), expected);
    ASSERT_TRUE(db.addRecord(*extra, ""));
    ASSERT_TRUE(db.setStatusSet("/F", "s,1;"));
    EXPECT_EQ(queryText(file, "select NAME from OBJECT where FULLPATH = '/F/Docs/new.txt';"), "name-9");
    EXPECT_EQ(queryText(file, "select STATUSSET from SYNCFOLDERS where NAME = '/F';"), "s,1;");
}

// The column positions kept with a statement must follow the statement: when SQLite compiles it
// again after the table changed shape (here by another connection), and when the statements are
// dropped for a reopened file whose table has another column order.
TEST_F(SyncDBBatchTest, LookupsReadTheRightColumnsAfterTheTableChangesShape) {
    // Rebuilds OBJECT with its columns in reverse order. Both column lists of the INSERT are
    // spelled out, so each value stays with its name while its position changes: DEFERREDDELETE is
    // now first and OBJID last. SQLite drops a table's indexes along with it, so the lookups also
    // have to work here without them.
    const char* const reversed =
        "CREATE TABLE OBJECT_NEW (DEFERREDDELETE integer, FILEID TEXT, FILEMOD TEXT, FILECRC TEXT, "
        "LOCALFULLPATH TEXT, LOCALPARENT TEXT, SYNCFOLDER TEXT, ISDELETED integer, CREATEDPEER TEXT, "
        "CREATEDVERSION integer, UPDATEDPEER TEXT, UPDATEDVERSION integer, FRIENDLY TEXT, FLAGS TEXT, "
        "ATTRIBS TEXT, MODIFIED INTEGER, SIZE INTEGER, FULLPATH TEXT, PARENT TEXT, NAME TEXT, TYPE INTEGER, "
        "OBJID TEXT PRIMARY KEY);"
        "INSERT INTO OBJECT_NEW (OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, "
        "FRIENDLY, UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, "
        "LOCALPARENT, LOCALFULLPATH, FILECRC, FILEMOD, FILEID, DEFERREDDELETE) SELECT OBJID, TYPE, NAME, "
        "PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, UPDATEDVERSION, UPDATEDPEER, "
        "CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, LOCALPARENT, LOCALFULLPATH, FILECRC, FILEMOD, "
        "FILEID, DEFERREDDELETE FROM OBJECT;"
        "DROP TABLE OBJECT;"
        "ALTER TABLE OBJECT_NEW RENAME TO OBJECT;";

    // Compiled again while the statements are kept.
    execSql(file, reversed);
    // Confirms that the table really changed shape; otherwise the comparisons below would test
    // nothing new.
    ASSERT_EQ(tableColumns(file, "OBJECT").front(), "DEFERREDDELETE");
    EXPECT_EQ(everyLookup(db), expected);
    {
        KwSyncDB::LookupBatch batch(db);
        EXPECT_EQ(everyLookup(db), expected);
    }

    // Dropped with the statements: another file, then this one again in the original order.
    TempDir other;
    const std::string otherFile = other / "dunmere.db";
    // The copy keeps the reversed table, while the original path is deleted and created anew
    // below. That gives two files with equal rows but opposite column order.
    ASSERT_TRUE(std::filesystem::copy_file(file, otherFile));
    db.close();
    std::remove(file.c_str());
    ASSERT_TRUE(db.open(file));
    addDistinctRows();
    ASSERT_EQ(tableColumns(file, "OBJECT").front(), "OBJID");
    EXPECT_EQ(everyLookup(db), expected);
    // Switches between the two orders on one object. Positions remembered from the file before
    // would read DEFERREDDELETE where OBJID is meant, so they must be found anew after each open.
    ASSERT_TRUE(db.open(otherFile));
    EXPECT_EQ(everyLookup(db), expected);
    ASSERT_TRUE(db.open(file));
    EXPECT_EQ(everyLookup(db), expected);
}

// A batch holds the database for its thread: another thread's change waits for the batch to
// end, the batch's lookups do not see it half-way, and it is made and seen once the batch ends.
TEST_F(SyncDBBatchTest, AnotherThreadsChangeWaitsForTheBatchAndIsSeenAfterIt) {
    const auto extra = distinctRow("Docs/new.txt", 9);
    Poco::Event starting;
    // Atomic because this thread reads it while the writer may be setting it.
    std::atomic<bool> done{false};
    std::atomic<bool> added{false};
    // Declared outside the batch's scope so that it can be joined after the batch has ended.
    // Joining inside would never return, since the writer is waiting for that end.
    std::thread writer;
    {
        KwSyncDB::LookupBatch batch(db);
        // The last fatal assertion before the thread starts. Between start and join only EXPECT is
        // used: an early return would destroy a joinable std::thread, which terminates the
        // program.
        ASSERT_FALSE(db.findRecordByFullPath("/F/Docs/new.txt"));
        writer = std::thread([&] {
            starting.set();
            added = db.addRecord(*extra, extra->getFileId());
            done = true;
        });
        starting.wait();
        // The event says only that the writer is about to call addRecord; the pause gives it time
        // to get there and block. A slow machine cannot make the check fail wrongly, because the
        // writer cannot finish while the batch lasts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
        EXPECT_FALSE(db.findRecordByFullPath("/F/Docs/new.txt"));
        EXPECT_EQ(everyLookup(db), expected);
    }
    writer.join();
    EXPECT_TRUE(added.load());
    const auto found = db.findRecordByFullPath("/F/Docs/new.txt");
    // Compares all the described fields, so the record must have arrived whole.
    EXPECT_EQ(describe({found}), describe({extra}));
    EXPECT_EQ(queryText(file, "select NAME from OBJECT where FULLPATH = '/F/Docs/new.txt';"), "name-9");
}

TEST_F(SyncDBLookupTest, MalformedIdsAreLeftOut) {
    add("/F", "Docs/a");
    // Written with plain SQL because a KwSyncRecord carries a parsed UUID and could not hold the
    // id "bad". The lookups must pass over such a row without throwing and still return its valid
    // neighbour.
    execSql(file,
            "INSERT INTO OBJECT (OBJID, FULLPATH, LOCALFULLPATH, SYNCFOLDER, ISDELETED) VALUES "
            "('bad', '/F/Docs/b', 'Docs/b', '/F', 0);");
    std::vector<KwSyncRecordPtr> out;
    db.findRecordsByLocalPath("/F", "Docs", out);
    EXPECT_EQ(paths(out), std::vector<std::string>{"/F:Docs/a"});
    EXPECT_FALSE(db.findRecordByFullPath("/F/Docs/b"));
}

// The lookups run once per item in the scans: they must use the indexes, not scan the table.
TEST_F(SyncDBLookupTest, LookupsUseTheIndexes) {
    wxSQLite3Database raw;
    raw.Open(file);
    // Returns SQLite's description of how it would run a statement, which names any index used.
    // The statement itself is not executed.
    auto plan = [&](const std::string& sql) {
        std::string text;
        wxSQLite3ResultSet rs = raw.ExecuteQuery("EXPLAIN QUERY PLAN " + sql);
        while (rs.NextRow()) text += rs.GetString("detail") + "\n";
        return text;
    };
    // The unary plus keeps SQLite from choosing the index on SYNCFOLDER, leaving the range on
    // LOCALFULLPATH to pick the index. The statements are spelled out here, so the test speaks for
    // the lookups only as long as theirs have the same form.
    EXPECT_NE(
        plan("select * FROM OBJECT WHERE ISDELETED = 0 AND +SYNCFOLDER = 'a' AND LOCALFULLPATH >= 'b' AND "
             "LOCALFULLPATH < 'c' ORDER BY rowid;")
            .find("OBJECT_LOCALFULLPATH"),
        std::string::npos);
    EXPECT_NE(plan("select * FROM OBJECT WHERE FULLPATH='x';").find("OBJECT_FULLPATH"), std::string::npos);
    EXPECT_NE(plan("select * FROM OBJECT where SYNCFOLDER='x';").find("OBJECT_SYNCFOLDER"),
              std::string::npos);
}

// Builds one folder entry as the server would send it. A field left out is absent from the map,
// which is not the same as an empty value.
Nimbrel::SAXRecord folder(std::initializer_list<std::pair<const std::string, std::string>> fields) {
    return boost::make_shared<std::map<std::string, std::string>>(fields);
}

// Appends "+skip" to the names with skipDetect set, so a single list comparison covers names,
// order and flag.
std::vector<std::string> listed(const std::vector<FolderSyncState>& out) {
    std::vector<std::string> names;
    for (const auto& f : out) names.push_back(f.name + (f.skipDetect ? "+skip" : ""));
    return names;
}

TEST_F(SyncDBLookupTest, StatusCheckListsChangedAndNewFolders) {
    ASSERT_TRUE(db.setStatusSet("/Same", "srv,5;"));
    ASSERT_TRUE(db.setStatusSet("/Changed", "srv,5;"));
    ASSERT_TRUE(db.setStatusSet("/EmptyStored", ""));
    ASSERT_TRUE(db.setStatusSet("/NonEmptyStored", "srv,1;"));
    ASSERT_TRUE(db.setStatusSet("/case", "srv,1;"));

    // "/Same" equals its stored status set, and "/EmptyStored" sends none, which counts as equal
    // to the stored empty one; neither is listed. "/NonEmptyStored" sends none but has one stored,
    // so it is. Only "1" sets the skip flag here; "yes" and "01" do not. "/CASE" does not match
    // the stored "/case" and counts as new.
    const Nimbrel::SAXRecordList server = {
        folder({{"name", "/Same"}, {"statusset", "srv,5;"}, {"skipdetect", "1"}}),
        folder({{"name", "/Changed"}, {"statusset", "srv,5;x,1;"}, {"skipdetect", "1"}}),
        folder({{"name", "/New"}, {"statusset", "srv,1;"}, {"skipdetect", "yes"}}),
        folder({{"name", "/EmptyStored"}}),
        folder({{"name", "/NonEmptyStored"}, {"skipdetect", "01"}}),
        folder({{"name", "/CASE"}, {"statusset", "srv,1;"}}),
        folder({{"name", "/New"}, {"statusset", "srv,1;"}, {"skipdetect", "1"}}),
    };
    LogCapture log("Sync");
    // The entry already present must survive, as results are appended. Of the seven folders sent,
    // two are up to date, so five follow it, in the server's order and with "/New" twice because
    // it was sent twice.
    std::vector<FolderSyncState> out = {{"/earlier", false}};
    ASSERT_TRUE(db.checkSyncStatus(server, out));
    EXPECT_EQ(listed(out), (std::vector<std::string>{"/earlier", "/Changed+skip", "/New", "/NonEmptyStored",
                                                     "/CASE", "/New+skip"}));
    // The message gives the server's status set first and the stored one second.
    EXPECT_EQ(
        log.count(
            "Check SyncStatus: /Changed : srv,5;x,1; with remote: srv,5; is NOT UP TO DATE. SKIP DETECT: 1 "
            "TEAM FOLDER: 0 TEAM FOLDER ACCT: "),
        1);
    EXPECT_EQ(log.count("Check SyncStatus: /Same : srv,5; with remote: srv,5; is OK. SKIP DETECT 1"), 1);
    // Once for each time the folder was sent. The check does not store new folders: "/New" is
    // absent from SYNCFOLDERS below, so the second entry is reported as missing too.
    EXPECT_EQ(log.count("Check SyncStatus: /New : srv,1; is missing in local and is NOT UP TO DATE."), 2);
    // "/case" differs from "/CASE" only in letter case: the stored form is not listed and goes.
    EXPECT_EQ(queryColumn(file, "select NAME from SYNCFOLDERS order by NAME;"),
              (std::vector<std::string>{"/Changed", "/EmptyStored", "/NonEmptyStored", "/Same"}));
    // The records sent with the server's folders are not changed.
    EXPECT_EQ(server[3]->size(), 1u);
}

TEST_F(SyncDBLookupTest, StatusCheckForgetsFoldersTheServerNoLongerLists) {
    db.setLimitPaths({{"/Kept", Brisel::Sync::KwLimitPath()}, {"/Gone", Brisel::Sync::KwLimitPath()}});
    add("/Kept", "a");
    add("/Gone", "b");
    add("/Gone", "c", 1);
    ASSERT_TRUE(db.setStatusSet("/Kept", "s,1;"));
    ASSERT_TRUE(db.setStatusSet("/Gone", "s,1;"));
    db.updateLimitPathTotals();
    // One, not two: "b" counts and the deleted "c" does not.
    EXPECT_EQ(queryText(file, "select TOTALFILES from LIMITPATHS where PATH='/Gone';"), "1");

    std::vector<FolderSyncState> out;
    ASSERT_TRUE(db.checkSyncStatus({folder({{"name", "/Kept"}, {"statusset", "s,1;"}})}, out));
    EXPECT_TRUE(out.empty());
    // No row of "/Gone" is left, the tombstone included.
    EXPECT_EQ(queryColumn(file, "select distinct SYNCFOLDER from OBJECT;"),
              std::vector<std::string>{"/Kept"});
    EXPECT_EQ(queryColumn(file, "select NAME from SYNCFOLDERS;"), std::vector<std::string>{"/Kept"});

    // An empty list means that the server has no folders, and everything stored is removed. A
    // caller must therefore not pass an empty list for an answer it failed to get.
    ASSERT_TRUE(db.checkSyncStatus({}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(queryInt(file, "select count(*) from SYNCFOLDERS;"), 0);
    EXPECT_EQ(queryInt(file, "select count(*) from OBJECT;"), 0);

    // On an object that was never opened the check reports failure, which keeps it apart from a
    // successful check that lists nothing.
    KwSyncDB closed;
    EXPECT_FALSE(closed.checkSyncStatus({}, out));
}

}  // namespace
