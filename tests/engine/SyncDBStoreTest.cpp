// OBJECT rows and store persistence: round trips, the save's all-or-nothing rule, tombstones,
// read-only folders, folder identities, SYNCFOLDERS and the resets.
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <sstream>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "support/TestSupport.h"
#include "synccore/TimeUtil.h"
#include "synccore/datasync/DataSyncEngine.h"

using namespace dunmere::test;
using Brisel::DataSync::DataSyncRecord;
using Brisel::DataSync::DataSyncRecordPtr;
using Brisel::DataSync::DataSyncStore;
using Brisel::Sync::KwSyncDB;
using Brisel::Sync::KwSyncRecord;
using Brisel::Sync::KwSyncRecordPtr;

namespace {

// Defaults behind the helpers below: `item` and `load` fall back to this folder, `load` passes
// this peer, and the fixture's `save` writes under `kFolder` whichever folder the store was loaded
// for.
const std::string kFolder = "/alice/Docs";
const std::string kPeer = "laptop";

// Every field the OBJECT row holds, as text.
std::string describe(const KwSyncRecord& r) {
    // Joining every field into one string lets a single comparison cover the whole record and
    // print the differing field on failure. A field left out here would drop out of all the
    // round-trip checks without any test failing.
    std::ostringstream out;
    out << r.id.toString() << "|" << r.updatedVersion << "|" << r.updatedPeer << "|" << r.createdVersion
        << "|" << r.createdPeer << "|" << r.deleted << "|" << r.renameFlag << "|" << r.renameText << "|"
        << r.deferredDelete << "|" << r.getType() << "|" << r.getName() << "|" << r.getParent() << "|"
        << r.getFullPath() << "|" << r.getSize() << "|" << r.getModified() << "|" << r.getAttribs() << "|"
        << r.getFlags() << "|" << r.getFriendly() << "|" << r.getSyncFolder() << "|" << r.getLocalParent()
        << "|" << r.getLocalFullPath() << "|" << r.getFileCrc() << "|" << r.getFileMod() << "|"
        << r.getFileId();
    return out.str();
}

// Keyed by id text, so two stores compare equal whatever order their records were added in. The
// reference cast throws `std::bad_cast` on a record that is not a `KwSyncRecord`, so this suits
// only stores of that kind.
std::map<std::string, std::string> describeAll(const DataSyncStore& store) {
    std::map<std::string, std::string> out;
    for (const auto& entry : store.records())
        out[entry.first.toString()] = describe(dynamic_cast<const KwSyncRecord&>(*entry.second));
    return out;
}

// A record of the sync folder at a relative local path, with the id local items get.
KwSyncRecordPtr item(const std::string& relative, int type, Poco::Int64 size = 10,
                     const std::string& folder = kFolder) {
    // For "Work/report.txt" this gives name "report.txt", local parent "Work" and parent
    // "/alice/Docs/Work". For "Old", which has no slash, the local parent is empty and the parent
    // is the folder itself.
    const auto slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string localParent = slash == std::string::npos ? "" : relative.substr(0, slash);
    const std::string parent = localParent.empty() ? folder : folder + "/" + localParent;
    // The id depends only on folder and relative path, so a second call with the same path yields
    // a separate object with the same id. Tests rely on this to update or delete a stored record
    // without looking it up first.
    auto r = boost::make_shared<KwSyncRecord>(
        Brisel::Util::uuidFromString(folder + "|" + relative), type, name, parent, folder + "/" + relative,
        size, 139000000000000000LL, "", "", name, folder, localParent, relative);
    r->setFileCrc("crc:" + relative);
    r->setFileMod("2023-01-02 03:04:05");
    return r;
}

// Each test gets its own fixture object, and with it a fresh directory, database file and clock,
// so no rows carry over between tests.
class SyncDBStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is process-wide state, and this one counts up by one per call, which makes
        // versions distinct and repeatable. The lambda holds `this`, so TearDown has to replace it
        // before the fixture is destroyed.
        Brisel::DataSync::setVersionClock([this] { return ++now; });
        ASSERT_TRUE(db.open(file));
    }
    void TearDown() override { Brisel::DataSync::setVersionClock(Brisel::DataSync::VersionClock()); }

    // Uses EXPECT because ASSERT macros need a function returning void. A failed load therefore
    // marks the test as failed but still hands back the store, and the caller carries on with it.
    boost::shared_ptr<DataSyncStore> load(const std::string& folder = kFolder) {
        auto store = boost::make_shared<DataSyncStore>();
        EXPECT_TRUE(db.loadDataStore(folder, kPeer, *store));
        return store;
    }
    // The count starts at -1 so that a save which never sets it can be told from one that wrote no
    // records. It is handed out even when the save fails.
    bool save(DataSyncStore& store, bool readOnly = false, int* counted = nullptr) {
        int count = -1;
        bool ok = db.saveDataStore(kFolder, store, count, readOnly, dir.path(), false);
        if (counted) *counted = count;
        return ok;
    }

    // Last version given out. Tests also add to it to make server versions newer than the local
    // ones.
    Poco::Int64 now = 139000000000000000LL;
    // Declaration order matters: `file` is built from `dir`, and members are destroyed in reverse,
    // so `db` goes before the directory that holds its file.
    TempDir dir;
    std::string file = dir / "dunmere.db";
    KwSyncDB db;
};

// Records with awkward texts come back field for field, deleted ones included, and a second
// round of local changes lands as well.
TEST_F(SyncDBStoreTest, StoreRoundTripsExactly) {
    // Loading a folder that has no rows yet succeeds and gives a named store with an empty status
    // set, which is how the tests here start a new folder.
    auto store = load();
    EXPECT_EQ(store->name(), "KWDATASTORE");
    EXPECT_TRUE(store->statusSet().empty());

    // A folder, a nested file, both kinds of quote, a backslash, non-ASCII letters and the LIKE
    // wildcards: texts that would be damaged by careless quoting, path splitting or conversion.
    std::vector<KwSyncRecordPtr> items = {
        item("Work", 0, 0),         item("Work/report.txt", 1, 4096), item("it's \"quoted\".txt", 1),
        item("back\\slash.txt", 1), item("Ünïcödé/файл.txt", 1),      item("50%_off.txt", 1)};
    items[1]->setAttribs("x,");
    items[2]->setFriendly("Alice's");
    for (const auto& r : items) ASSERT_TRUE(store->addRecord(r));
    int count = -1;
    ASSERT_TRUE(save(*store, false, &count));
    EXPECT_EQ(count, 6);
    // A good save also clears the store's list of changes, so the next save writes only what
    // changed after it.
    EXPECT_TRUE(store->changedRecords().empty());
    // The name holding '\' keeps it: on this system it is part of the name, not a separator.
    EXPECT_EQ(queryText(file, "select LOCALFULLPATH from OBJECT where NAME like 'back%';"),
              "back\\slash.txt");

    auto loaded = load();
    // Compares the rows read back with the store that was saved, so it also proves that the save
    // left the in-memory records in step with the file.
    EXPECT_EQ(describeAll(*loaded), describeAll(*store));
    EXPECT_EQ(loaded->statusSet().toString(), store->statusSet().toString());
    EXPECT_EQ(loaded->localPeer(), kPeer);
    EXPECT_TRUE(loaded->changedRecords().empty());
    // The index by version has to be filled by the load as well, with an entry for each of the six
    // records.
    EXPECT_EQ(loaded->recordsByVersion().size(), 6u);

    // Second round on the loaded store: a change, a deletion with its local delete deferred,
    // and a server record.
    auto changed = boost::make_shared<KwSyncRecord>(
        dynamic_cast<const KwSyncRecord&>(*loaded->findRecord(items[1]->id)));
    // `changed` is a copy, so the record inside the store keeps its old size until `updateRecord`
    // takes the new one.
    changed->setSize(5000);
    changed->setFileId("1;2;3");
    ASSERT_TRUE(loaded->updateRecord(changed));
    auto gone = boost::make_shared<KwSyncRecord>(
        dynamic_cast<const KwSyncRecord&>(*loaded->findRecord(items[2]->id)));
    gone->deferredDelete = 1;
    ASSERT_TRUE(loaded->deleteRecord(gone));
    auto remote = item("from server.txt", 1);
    // A record from another peer goes in through `insertRecord` with its own peer and version. The
    // status set must then know "server" up to 777, which is checked after the reload below.
    remote->updatedPeer = remote->createdPeer = "server";
    remote->updatedVersion = remote->createdVersion = 777;
    ASSERT_TRUE(loaded->insertRecord(remote));
    ASSERT_TRUE(save(*loaded, false, &count));
    // One update, one deletion and one insertion: the count covers the changed records, not all
    // seven in the store.
    EXPECT_EQ(count, 3);

    auto again = load();
    EXPECT_EQ(describeAll(*again), describeAll(*loaded));
    EXPECT_EQ(again->statusSet().toString(), loaded->statusSet().toString());
    EXPECT_EQ(again->statusSet().versionOf("server"), 777);
    // The two flags are concatenated, so "11" means both deleted and deferred. The doubled quote
    // is SQL's escape for the one in the name.
    EXPECT_EQ(queryText(file, "select ISDELETED || DEFERREDDELETE from OBJECT where NAME like 'it''s%';"),
              "11");
}

// A failure anywhere in a save leaves the file and the store exactly as they were, and the
// same store saves fine once the cause is gone.
TEST_F(SyncDBStoreTest, FailedSaveLeavesDatabaseAndStoreUnchanged) {
    struct Case {
        const char* name;
        const char* trigger;  // makes one statement of the save fail
    };
    // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the surrounding
    // transaction open. The rows written before it vanish only if the save itself rolls back, and
    // that is what these cases test.
    const Case cases[] = {
        {"first insert",
         "CREATE TRIGGER t BEFORE INSERT ON OBJECT BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;"},
        {"an insert after others",
         "CREATE TRIGGER t BEFORE INSERT ON OBJECT WHEN NEW.NAME = 'new2.txt' "
         "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;"},
        {"an update",
         "CREATE TRIGGER t BEFORE UPDATE ON OBJECT BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;"},
        {"the status set",
         "CREATE TRIGGER t BEFORE UPDATE ON SYNCFOLDERS BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database file, so each starts by emptying both tables.
        execSql(file, "DELETE FROM OBJECT; DELETE FROM SYNCFOLDERS;");
        {
            // This first save gives the update and the deletion rows to act on. It also creates
            // the folder's SYNCFOLDERS row, without which the last case's BEFORE UPDATE trigger
            // would have nothing to fire on.
            auto initial = load();
            for (const char* path : {"kept.txt", "changed.txt", "deleted.txt"})
                ASSERT_TRUE(initial->addRecord(item(path, 1)));
            ASSERT_TRUE(save(*initial));
        }
        auto store = load();
        // Three additions, one update and one deletion make the five changes that the retry has to
        // write.
        for (const char* path : {"new1.txt", "new2.txt", "new3.txt"})
            ASSERT_TRUE(store->addRecord(item(path, 1)));
        auto changed = item("changed.txt", 1, 999);
        ASSERT_TRUE(store->updateRecord(changed));
        ASSERT_TRUE(store->deleteRecord(item("deleted.txt", 1)));

        const std::string dbBefore = dumpDatabase(file);
        const auto recordsBefore = describeAll(*store);
        const auto changedBefore = store->changedRecords();
        const std::string statusBefore = store->statusSet().toString();

        execSql(file, c.trigger);
        // The trigger shows up in the dump as part of the schema, so a second snapshot is needed:
        // this one is compared right after the failure, `dbBefore` once the trigger is dropped.
        const std::string dbWithTrigger = dumpDatabase(file);
        LogCapture log("Sync");
        // An arbitrary mark: a failed save must leave the caller's count untouched.
        int count = 42;
        // Called with the read-only flag on, so that a save which flagged the records in memory
        // before its writes succeeded would be caught by the comparison below.
        EXPECT_FALSE(db.saveDataStore(kFolder, *store, count, true, dir.path(), false));
        EXPECT_EQ(log.count("Exception in DataStoreSave"), 1);
        EXPECT_EQ(log.count("disk on fire"), 1);
        EXPECT_EQ(count, 42);
        EXPECT_EQ(dumpDatabase(file), dbWithTrigger);
        EXPECT_EQ(describeAll(*store), recordsBefore);  // flags not turned to READONLY either
        // The changes must still be pending, otherwise the retry would report success and write
        // nothing.
        EXPECT_EQ(store->changedRecords(), changedBefore);
        EXPECT_EQ(store->statusSet().toString(), statusBefore);

        // The connection is usable and no transaction was left open: the retry goes through.
        execSql(file, "DROP TRIGGER t;");
        EXPECT_EQ(dumpDatabase(file), dbBefore);
        ASSERT_TRUE(db.saveDataStore(kFolder, *store, count, false, dir.path(), false));
        EXPECT_EQ(count, 5);
        auto reloaded = load();
        EXPECT_EQ(describeAll(*reloaded), describeAll(*store));
        // Saving stores the status set as it stands and does not advance it, so the text from
        // before the failed attempt is still the right one.
        EXPECT_EQ(reloaded->statusSet().toString(), statusBefore);
    }
}

// The end-sync path: a loaded store reconciled with a server delta and saved comes back exactly,
// status set included; the same reconciliation with a save that fails leaves the file as it was.
TEST_F(SyncDBStoreTest, ReconciledStoreRoundTrips) {
    {
        auto initial = load();
        for (const char* path : {"keep.txt", "server-changes.txt", "server-deletes.txt"})
            ASSERT_TRUE(initial->addRecord(item(path, 1)));
        ASSERT_TRUE(save(*initial));
    }
    // Builds the server's copy of a path. The id matches the local record's because it comes from
    // the path, and the size of 3000 shows later whose fields won.
    auto remoteVersion = [](const std::string& path, Poco::Int64 version, int deleted) {
        auto r = item(path, 1, 3000);
        r->updatedPeer = "server";
        r->updatedVersion = version;
        r->createdPeer = "server";
        r->createdVersion = 1;
        r->deleted = deleted;
        return r;
    };
    // Versions from `now + 100` upward lie above everything the local clock has given out so far.
    // The three entries cover a change, a deletion and a path unknown here.
    const Brisel::DataSync::DataSyncRecordList delta = {remoteVersion("server-changes.txt", now + 100, 0),
                                                        remoteVersion("server-deletes.txt", now + 101, 1),
                                                        remoteVersion("server-new.txt", now + 102, 0)};
    // The failing pass comes first on purpose: the good pass then loads the same file and only
    // works out the same if the failure left nothing behind.
    for (bool failSave : {true, false}) {
        SCOPED_TRACE(failSave ? "failing save" : "good save");
        auto store = load();
        // The remote status set starts as a copy of the local one and adds the server's own
        // version: the server knows all that is known here, plus its changes up to `now + 102`.
        Brisel::DataSync::StatusSet remote = store->statusSet();
        remote.setVersion("server", now + 102);
        const Brisel::DataSync::StatusSet requested = store->statusSet();
        Brisel::DataSync::DataSyncEngine engine;
        ASSERT_TRUE(engine.sync(*store, requested, remote,
                                boost::make_shared<Brisel::DataSync::RemoteWinsSyncStrategy>(), delta));
        // Only the three paths in the delta count as changed; "keep.txt" is left alone.
        ASSERT_EQ(store->changedRecords().size(), 3u);

        if (failSave) {
            // An insert trigger is enough to break this save, because "server-new.txt" has no row
            // yet while the other two do.
            execSql(file, "CREATE TRIGGER t BEFORE INSERT ON OBJECT BEGIN SELECT RAISE(ABORT, 'no'); END;");
            const std::string before = dumpDatabase(file);
            int count = 0;
            EXPECT_FALSE(db.saveDataStore(kFolder, *store, count, false, "", false));
            EXPECT_EQ(dumpDatabase(file), before);
            EXPECT_EQ(store->changedRecords().size(), 3u);
            execSql(file, "DROP TRIGGER t;");
            continue;
        }
        ASSERT_TRUE(save(*store));
        auto reloaded = load();
        EXPECT_EQ(describeAll(*reloaded), describeAll(*store));
        EXPECT_EQ(reloaded->statusSet().toString(), store->statusSet().toString());
        // `now` is read again here, so the check also relies on the sync and the save drawing no
        // version from the clock.
        EXPECT_EQ(reloaded->statusSet().versionOf("server"), now + 102);
        // Size 3000 followed by the deleted flag 1: the tombstone row carries the server's fields,
        // not the size of 10 it had locally.
        EXPECT_EQ(queryText(file, "select SIZE || ISDELETED from OBJECT where NAME='server-deletes.txt';"),
                  "30001");
    }
}

TEST_F(SyncDBStoreTest, RecordOfAnotherKindFailsTheSaveWithoutWriting) {
    auto store = load();
    ASSERT_TRUE(store->addRecord(item("a.txt", 1)));
    // A plain base record has none of the fields an OBJECT row needs. Its high id puts it behind
    // "a.txt" in id order, and the valid record must not reach the file either.
    ASSERT_TRUE(store->addRecord(
        boost::make_shared<DataSyncRecord>(Poco::UUID("ffffffff-0000-0000-0000-000000000000"))));
    const std::string before = dumpDatabase(file);
    int count = -1;
    EXPECT_FALSE(db.saveDataStore(kFolder, *store, count, false, "", false));
    EXPECT_EQ(dumpDatabase(file), before);
    EXPECT_EQ(store->changedRecords().size(), 2u);
}

TEST_F(SyncDBStoreTest, TombstonesStayAsRows) {
    auto store = load();
    ASSERT_TRUE(store->addRecord(item("a.txt", 1)));
    ASSERT_TRUE(save(*store));

    auto loaded = load();
    // The store finds its record by id, so a freshly built item is enough to delete it.
    ASSERT_TRUE(loaded->deleteRecord(item("a.txt", 1)));
    // A deletion never stored before arrives from the server.
    auto remoteGone = item("never-seen.txt", 1);
    // Inserted already deleted. The save must add a row for it although there was never a live
    // one, so that the deletion is still known after a reload.
    remoteGone->deleted = 1;
    ASSERT_TRUE(loaded->insertRecord(remoteGone));
    ASSERT_TRUE(save(*loaded));
    EXPECT_EQ(queryColumn(file, "select NAME || ISDELETED from OBJECT order by NAME;"),
              (std::vector<std::string>{"a.txt1", "never-seen.txt1"}));
    auto again = load();
    EXPECT_EQ(again->records().size(), 2u);
    for (const auto& entry : again->records()) EXPECT_EQ(entry.second->deleted, 1);
}

TEST_F(SyncDBStoreTest, EmptySaveStoresTheStatusSetAndLogsProgress) {
    LogCapture log("Sync");
    auto store = load();
    // No record changes, only the status set. It must be saved all the same, in its text form of
    // peer, comma, version and semicolon.
    store->statusSet().setVersion("server", 5);
    int count = -1;
    ASSERT_TRUE(db.saveDataStore(kFolder, *store, count, false, "", false));
    EXPECT_EQ(count, 0);
    std::string status;
    EXPECT_TRUE(db.getStatusSet(kFolder, status));
    EXPECT_EQ(status, "server,5;");
    EXPECT_EQ(log.count("KwSyncDB saveDataStore DONE OK with 0 records"), 1);

    // With 1001 records the index runs from 0 to 1000, so a progress line every thousand gives
    // exactly two. The log capture spans both saves, which also proves that the empty one wrote no
    // progress line.
    for (int i = 0; i < 1001; ++i) ASSERT_TRUE(store->addRecord(item("f" + std::to_string(i), 1)));
    ASSERT_TRUE(db.saveDataStore(kFolder, *store, count, false, "", false));
    EXPECT_EQ(count, 1001);
    EXPECT_EQ(log.count("KwSyncDB Completed Processing: 0"), 1);
    EXPECT_EQ(log.count("KwSyncDB Completed Processing: 1000"), 1);
    EXPECT_EQ(log.count("KwSyncDB Completed Processing: "), 2);
    EXPECT_EQ(log.count("KwSyncDB Add: "), 1001);
}

TEST_F(SyncDBStoreTest, ReadOnlySaveFlagsRowsAndRecords) {
    auto store = load();
    ASSERT_TRUE(store->addRecord(item("a.txt", 1)));
    ASSERT_TRUE(store->addRecord(item("b", 0)));
    ASSERT_TRUE(save(*store, true));
    // DISTINCT returns a single row only if every row carries the same flag. The loop below checks
    // that the records in memory were changed along with the file.
    EXPECT_EQ(queryColumn(file, "select distinct FLAGS from OBJECT;"), std::vector<std::string>{"READONLY"});
    for (const auto& entry : store->records())
        EXPECT_EQ(dynamic_cast<const KwSyncRecord&>(*entry.second).getFlags(), "READONLY");
}

TEST_F(SyncDBStoreTest, NewFolderRecordsGetTheFolderIdentity) {
    // The identity is read from the real directory, found by joining the local root given to the
    // save with the record's local path, so the folders must exist on disk.
    makeDirs(dir / "Work/Sub");
    auto store = load();
    auto existing = item("Old", 0);
    ASSERT_TRUE(store->addRecord(existing));
    ASSERT_TRUE(save(*store));

    auto loaded = load();
    auto oldAgain = boost::make_shared<KwSyncRecord>(
        dynamic_cast<const KwSyncRecord&>(*loaded->findRecord(existing->id)));
    // A record that already has a row keeps the file id it brings: only folders new to the
    // database have theirs read from disk.
    oldAgain->setFileId("9;9;9");
    ASSERT_TRUE(loaded->updateRecord(oldAgain));
    for (const auto& r : {item("Work", 0), item("Work/Sub", 0), item("Work/file.txt", 1), item("Missing", 0)})
        ASSERT_TRUE(loaded->addRecord(r));
    // A directory whose name merely begins with "Missing" must not supply an identity for it. The
    // file is really created, so its empty id below comes from its type and not from its absence.
    makeDirs(dir / "Missing-not");
    writeFile(dir / "Work/file.txt", "x");
    int count = 0;
    ASSERT_TRUE(db.saveDataStore(kFolder, *loaded, count, false, dir.path(), true));

    const std::string workId = Brisel::Sync::readFolderIdentity(dir / "Work");
    // An identity has three parts, hence two semicolons.
    EXPECT_EQ(std::count(workId.begin(), workId.end(), ';'), 2);
    EXPECT_EQ(queryText(file, "select FILEID from OBJECT where LOCALFULLPATH='Work';"), workId);
    EXPECT_EQ(queryText(file, "select FILEID from OBJECT where LOCALFULLPATH='Work/Sub';"),
              Brisel::Sync::readFolderIdentity(dir / "Work/Sub"));
    EXPECT_NE(workId, Brisel::Sync::readFolderIdentity(dir / "Work/Sub"));
    EXPECT_EQ(queryText(file, "select FILEID from OBJECT where LOCALFULLPATH='Work/file.txt';"), "");
    EXPECT_EQ(queryText(file, "select FILEID from OBJECT where LOCALFULLPATH='Missing';"), "");
    EXPECT_EQ(queryText(file, "select FILEID from OBJECT where LOCALFULLPATH='Old';"), "9;9;9");
}

TEST_F(SyncDBStoreTest, LoadSelectsTheFolderOrEverything) {
    auto a = boost::make_shared<DataSyncStore>();
    ASSERT_TRUE(db.loadDataStore("/A", kPeer, *a));
    ASSERT_TRUE(a->addRecord(item("x", 1, 1, "/A")));
    int count;
    ASSERT_TRUE(db.saveDataStore("/A", *a, count, false, "", false));
    // `addRecord` writes the OBJECT row alone, which leaves "/B" with a record but no stored
    // status set. Loading it must still succeed.
    ASSERT_TRUE(db.addRecord(*item("y", 1, 1, "/B"), ""));  // a folder without a SYNCFOLDERS row

    auto b = load("/B");
    EXPECT_EQ(b->records().size(), 1u);
    EXPECT_TRUE(b->statusSet().empty());
    // An empty folder name selects the rows of all folders. A status set belongs to one folder, so
    // none is loaded here.
    auto all = load("");
    EXPECT_EQ(all->records().size(), 2u);
    EXPECT_TRUE(all->statusSet().empty());
}

// Rows come back in the order they were written, which is no id order once several saves added
// them; the loaded store is in id order all the same, and a row that repeats another's id in
// capitals is left out rather than taking the first one's place.
TEST_F(SyncDBStoreTest, RowsWrittenOutOfIdOrderLoadInIdOrder) {
    std::vector<Poco::UUID> ids;
    // One save per record fixes the order of the rows: a single save of all forty could have
    // written them in id order already.
    for (int i = 0; i < 40; ++i) {
        auto store = load();
        auto r = item("f" + std::to_string(i) + ".txt", 1);
        ids.push_back(r->id);
        ASSERT_TRUE(store->addRecord(r));
        ASSERT_TRUE(save(*store));
    }
    // Guards the test itself: if the ids happened to be sorted, the order check below would prove
    // nothing.
    ASSERT_FALSE(std::is_sorted(ids.begin(), ids.end()));
    // The text id in capitals differs for the table but parses to the same UUID. Naming the row
    // 'copy' shows which of the two was kept. The INSERT lists no target columns, so the SELECT
    // must follow the table's column order.
    execSql(
        file,
        "INSERT INTO OBJECT SELECT upper(OBJID), TYPE, 'copy', PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, "
        "FLAGS, FRIENDLY, UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, "
        "LOCALPARENT, LOCALFULLPATH, FILECRC, FILEMOD, FILEID, DEFERREDDELETE FROM OBJECT "
        "WHERE NAME = 'f7.txt';");

    auto loaded = load();
    std::vector<Poco::UUID> order;
    for (const auto& entry : loaded->records()) order.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    // Equality with the forty sorted ids rules out a wrong order, a lost row and a duplicate all
    // at once.
    EXPECT_EQ(order, ids);
    for (int i = 0; i < 40; ++i) {
        const auto r = boost::dynamic_pointer_cast<KwSyncRecord>(
            loaded->findRecord(Brisel::Util::uuidFromString(kFolder + "|f" + std::to_string(i) + ".txt")));
        ASSERT_TRUE(r) << i;
        // For index 7 this would read "copy" if the later row had replaced the first.
        EXPECT_EQ(r->getName(), "f" + std::to_string(i) + ".txt");
    }
}

TEST_F(SyncDBStoreTest, UnreadableRowsFailTheLoad) {
    auto store = load();
    ASSERT_TRUE(store->addRecord(item("a.txt", 1)));
    ASSERT_TRUE(save(*store));

    // A status set that cannot be parsed fails the load before the store is touched: it has
    // neither records nor a name afterwards.
    execSql(file, "UPDATE SYNCFOLDERS SET STATUSSET = 'server,notanumber;';");
    auto untouched = boost::make_shared<DataSyncStore>();
    EXPECT_FALSE(db.loadDataStore(kFolder, kPeer, *untouched));
    EXPECT_TRUE(untouched->records().empty());
    EXPECT_EQ(untouched->name(), "");

    // The status set is made readable again, so that the id 'zz', which is no UUID, is the only
    // cause of failure. Just the result is checked here; callers must not count on what the store
    // holds after a failed load.
    execSql(file,
            "UPDATE SYNCFOLDERS SET STATUSSET = ''; INSERT INTO OBJECT (OBJID, SYNCFOLDER) VALUES ('zz', '" +
                kFolder + "');");
    auto partial = boost::make_shared<DataSyncStore>();
    EXPECT_FALSE(db.loadDataStore(kFolder, kPeer, *partial));
}

TEST_F(SyncDBStoreTest, SingleRowOperations) {
    auto r = item("a.txt", 1);
    EXPECT_FALSE(db.recordExists(r->id));
    ASSERT_TRUE(db.addRecord(*r, "1;2;3"));
    EXPECT_TRUE(db.recordExists(r->id));
    {
        LogCapture log("Sync");
        // A duplicate id is reported through the log and the return value, not by an exception.
        EXPECT_FALSE(db.addRecord(*r, ""));  // the row exists
        EXPECT_EQ(log.count("Exception in KwSyncRecordAdd "), 1);
    }
    r->setSize(77);
    ASSERT_TRUE(db.updateRecord(*r));
    // A plain update leaves FILEID alone, so "1;2;3" survives the change of size; replacing it
    // takes `updateRecordWithFileId`.
    EXPECT_EQ(queryText(file, "select SIZE || ',' || FILEID from OBJECT;"), "77,1;2;3");
    ASSERT_TRUE(db.updateRecordWithFileId(*r, "4;5;6"));
    EXPECT_EQ(queryText(file, "select FILEID from OBJECT;"), "4;5;6");
    r->deferredDelete = 1;
    ASSERT_TRUE(db.setDeferredDelete(*r));
    EXPECT_EQ(queryText(file, "select DEFERREDDELETE from OBJECT;"), "1");

    auto missing = item("missing.txt", 1);
    // These two insist that a row was matched and throw otherwise, while `updateRecord` returns
    // true even when it changed nothing.
    EXPECT_THROW(db.updateRecordWithFileId(*missing, ""), Poco::AssertionViolationException);
    EXPECT_THROW(db.setDeferredDelete(*missing), Poco::AssertionViolationException);
    EXPECT_TRUE(db.updateRecord(*missing));  // the count of changed rows is not its concern
}

TEST_F(SyncDBStoreTest, SyncFolderRowsAndResets) {
    std::string status = "stale";
    // An unknown folder is no error: the call succeeds and empties the output, so an old value
    // cannot pass for a stored one.
    EXPECT_TRUE(db.getStatusSet("/none", status));
    EXPECT_EQ(status, "");
    ASSERT_TRUE(db.setStatusSet("/A", "s,1;"));
    ASSERT_TRUE(db.setStatusSet("/A", "s,2;"));
    ASSERT_TRUE(db.setStatusSet("/B", "s,3;"));
    EXPECT_TRUE(db.getStatusSet("/A", status));
    EXPECT_EQ(status, "s,2;");
    std::vector<std::string> names = {"first"};
    // The names are appended to what the vector already holds. "/A" appears once although it was
    // set twice, because the second call replaced the first.
    ASSERT_TRUE(db.getSyncFolders(names));
    EXPECT_EQ(names, (std::vector<std::string>{"first", "/A", "/B"}));

    ASSERT_TRUE(db.addRecord(*item("a", 1, 1, "/A"), ""));
    ASSERT_TRUE(db.addRecord(*item("b", 1, 1, "/B"), ""));
    auto store = load("/A");
    ASSERT_TRUE(db.removeSyncFolder("/A", *store));
    EXPECT_EQ(queryColumn(file, "select SYNCFOLDER from OBJECT;"), std::vector<std::string>{"/B"});
    EXPECT_EQ(queryColumn(file, "select NAME from SYNCFOLDERS;"), std::vector<std::string>{"/B"});
    // Only the database forgets the folder; the store passed in keeps its record.
    EXPECT_EQ(store->records().size(), 1u);

    // Every table and both counters get content first, since a reset of something already empty
    // would prove nothing.
    db.setConfig("config", "url", "u");
    db.setLimitPaths({{"/B", Brisel::Sync::KwLimitPath()}});
    execSql(file, "INSERT INTO EXTERNALPATHS VALUES ('/E'); INSERT INTO ACTIVITY (DATE) VALUES ('d');");
    db.setIgnoredFileCount(3);
    db.setIgnoredFileSize(4);
    // With true, the configuration, the limit paths and the schema version outlive the reset,
    // while the folder data and the ignored-file counters go. With false, further down, CONFIG is
    // emptied too.
    db.clearAll(true);
    for (const char* table : {"ACTIVITY", "OBJECT", "SYNCFOLDERS", "EXTERNALPATHS"})
        EXPECT_EQ(queryInt(file, std::string("select count(*) from ") + table + ";"), 0) << table;
    EXPECT_EQ(queryInt(file, "select count(*) from CONFIG;"), 1);
    EXPECT_EQ(queryInt(file, "select count(*) from LIMITPATHS;"), 1);
    EXPECT_EQ(queryInt(file, "select count(*) from VERSION;"), 1);
    EXPECT_EQ(db.getIgnoredFileCount(), 0u);
    EXPECT_EQ(db.getIgnoredFileSize(), 0u);
    db.clearAll(false);
    EXPECT_EQ(queryInt(file, "select count(*) from CONFIG;"), 0);
}

// Every way of forgetting a folder takes its records and its status set together or not at all:
// a status set left without its records would tell the server that they are known here.
TEST_F(SyncDBStoreTest, ForgettingAFolderIsAllOrNothing) {
    ASSERT_TRUE(db.setStatusSet("/A", "s,1;"));
    ASSERT_TRUE(db.addRecord(*item("a", 1, 1, "/A"), ""));
    const auto store = load("/A");
    // Blocking each table in turn catches a missing rollback whichever of the two deletes runs
    // first.
    for (const char* table : {"OBJECT", "SYNCFOLDERS"}) {
        SCOPED_TRACE(table);
        execSql(file, std::string("CREATE TRIGGER t BEFORE DELETE ON ") + table +
                          " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
        const std::string before = dumpDatabase(file);
        EXPECT_FALSE(db.removeSyncFolder("/A", *store));
        EXPECT_EQ(dumpDatabase(file), before);
        // The purge's result is not looked at, so the unchanged dump is the only evidence that it
        // undid its work.
        db.purgeSyncFolder("/data/A", "/A");
        EXPECT_EQ(dumpDatabase(file), before);
        std::vector<Brisel::Sync::FolderSyncState> out;
        // With an empty folder list, "/A" is a folder the database knows and the caller no longer
        // has, so this call tries to forget it as well.
        EXPECT_FALSE(db.checkSyncStatus({}, out));
        EXPECT_EQ(dumpDatabase(file), before);
        execSql(file, "DROP TRIGGER t;");
    }
}

// Purging a folder takes its activity rows (the folder and below it) and its records, not those
// of a sibling whose name merely starts the same or holds wildcard characters.
TEST_F(SyncDBStoreTest, PurgeSyncFolderStaysInsideTheFolder) {
    // Only the first three rows belong to the folder. The rest are near misses: a longer sibling
    // name, a different case, the same path deeper inside another one, and an underscore where the
    // letter differs.
    execSql(
        file,
        "INSERT INTO ACTIVITY (FULLPATH) VALUES ('/data/Sync'), ('/data/Sync/a'), ('/data/Sync/d/b'), "
        "('/data/Sync2/c'), ('/data/SyncX'), ('/data/sync/e'), ('/other/data/Sync/f'), ('/data/S_nc/g');");
    ASSERT_TRUE(db.addRecord(*item("a", 1, 1, "/Sync"), ""));
    ASSERT_TRUE(db.addRecord(*item("c", 1, 1, "/Sync2"), ""));
    ASSERT_TRUE(db.setStatusSet("/Sync", "s,1;"));
    ASSERT_TRUE(db.setStatusSet("/Sync2", "s,1;"));

    // The first argument is the path matched against ACTIVITY, the second the folder name used in
    // OBJECT and SYNCFOLDERS.
    db.purgeSyncFolder("/data/Sync", "/Sync");
    EXPECT_EQ(queryColumn(file, "select FULLPATH from ACTIVITY order by FULLPATH;"),
              (std::vector<std::string>{"/data/S_nc/g", "/data/Sync2/c", "/data/SyncX", "/data/sync/e",
                                        "/other/data/Sync/f"}));
    EXPECT_EQ(queryColumn(file, "select SYNCFOLDER from OBJECT;"), std::vector<std::string>{"/Sync2"});
    EXPECT_EQ(queryColumn(file, "select NAME from SYNCFOLDERS;"), std::vector<std::string>{"/Sync2"});

    // As a LIKE pattern the underscore would match any character, and "/data/sync/e" would go too,
    // since LIKE ignores ASCII case. Taken literally, only "/data/S_nc/g" is removed and four of
    // the five rows remain.
    db.purgeSyncFolder("/data/S_nc", "/none");
    EXPECT_EQ(queryInt(file, "select count(*) from ACTIVITY;"), 4);
}

}  // namespace
