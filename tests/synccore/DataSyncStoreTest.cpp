/*
 * Drives a record store through loading, local changes and changes received from another peer, and
 * checks which versions, peers and objects it ends up with. Each test starts from a fresh store
 * whose local peer is "me", with a clock that stands still until the test moves it, so stamped
 * versions are exact numbers. Loading and receiving leave a record's version alone, while local
 * adds, updates and deletes stamp it. Along the way the tests compare the id map, the version
 * index and the set of changed records, which must agree on the objects they refer to.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "synccore/datasync/DataSyncStore.h"

using Brisel::DataSync::DataSyncRecord;
using Brisel::DataSync::DataSyncRecordPtr;
using Brisel::DataSync::DataSyncStore;
using Brisel::DataSync::StatusSet;
using dunmere::test::FixedClock;
using dunmere::test::idOf;

namespace {

// Version and peer go in twice, for the created and the updated fields, so a test can see
// afterwards which of the two pairs an operation changed.
DataSyncRecordPtr record(int n, Poco::Int64 version = 0, const std::string& peer = "", int deleted = 0) {
    return DataSyncRecordPtr(new DataSyncRecord(idOf(n), version, peer, version, peer, deleted, 0, "", 0));
}

// Every record sits in the version index exactly once, under its own updatedVersion, and every
// changed record is the object the store holds.
void expectConsistent(const DataSyncStore& store) {
    // The walk below sees only what the index contains; a record missing from the index shows up
    // in this size comparison alone.
    EXPECT_EQ(store.recordsByVersion().size(), store.records().size());
    for (const auto& entry : store.recordsByVersion()) {
        EXPECT_EQ(entry.first, entry.second->updatedVersion);
        const DataSyncRecordPtr* held = store.records().lookup(entry.second->id);
        // An id unknown to the store must end the helper here, because held is dereferenced next.
        // ASSERT leaves only this function, and the calling test goes on.
        ASSERT_TRUE(held);
        EXPECT_EQ(*held, entry.second);
    }
    for (const auto& entry : store.changedRecords()) EXPECT_EQ(store.findRecord(entry.first), entry.second);
}

class DataSyncStoreTest : public ::testing::Test {
protected:
    // The clock starts far above the 10 held for "me", so the first local stamp is the clock's
    // 1000 and not one more than the last known version.
    DataSyncStoreTest() : clock(1000) {
        store.setLocalPeer("me");
        store.statusSet() = StatusSet("me,10;server,50;");
    }
    // Declared ahead of store, so it is constructed first and destroyed last.
    FixedClock clock;
    DataSyncStore store;
};

TEST_F(DataSyncStoreTest, LoadingTakesRecordsAsTheyAre) {
    EXPECT_TRUE(store.loadRecord(record(1, 40, "server")));
    EXPECT_TRUE(store.loadRecord(record(2, 40, "server", 1)));
    // The first record of an id wins, even against a higher version: 99 is refused and 40 stays.
    EXPECT_FALSE(store.loadRecord(record(1, 99, "x")));
    EXPECT_EQ(store.findRecord(idOf(1))->updatedVersion, 40);
    EXPECT_EQ(store.records().size(), 2u);
    EXPECT_TRUE(store.changedRecords().empty());
    // A loaded version of 40 does not pull server's entry down from 50; loading leaves the status
    // set as it was given.
    EXPECT_EQ(store.statusSet().toString(), "me,10;server,50;");
    EXPECT_FALSE(store.findRecord(idOf(3)));
    expectConsistent(store);
}

TEST_F(DataSyncStoreTest, LoadingManyInAnyOrderKeepsTheFirstOfAnId) {
    const DataSyncRecordPtr held = record(4, 40, "server");
    ASSERT_TRUE(store.loadRecord(held));
    // Asking for the index here makes it exist before the bulk load, so the final consistency
    // check also covers bringing an existing index up to date.
    ASSERT_EQ(store.recordsByVersion().size(), 1u);
    const DataSyncRecordPtr first = record(2, 41, "server");
    for (const DataSyncRecordPtr& r :
         {record(9, 42, "server"), first, record(4, 43, "x"), record(2, 44, "x"), record(1, 45, "server", 1)})
        store.loadRecordUnchecked(r);
    // Five records were queued. The one for id 4 collides with the held record and the second one
    // for id 2 with the first, so two are dropped. A second call has nothing left to do.
    EXPECT_EQ(store.finishLoading(), 2u);
    EXPECT_EQ(store.finishLoading(), 0u);

    std::vector<Poco::UUID> order;
    for (const auto& entry : store.records()) order.push_back(entry.first);
    // The store iterates in id order, whatever the order of loading.
    EXPECT_EQ(order, (std::vector<Poco::UUID>{idOf(1), idOf(2), idOf(4), idOf(9)}));
    EXPECT_EQ(store.findRecord(idOf(4)), held);
    EXPECT_EQ(store.findRecord(idOf(2)), first);
    EXPECT_TRUE(store.changedRecords().empty());
    EXPECT_EQ(store.statusSet().toString(), "me,10;server,50;");
    expectConsistent(store);
}

TEST_F(DataSyncStoreTest, LocalCreationsAreStampedByTheLocalPeer) {
    DataSyncRecordPtr a = record(1, 77, "other");
    // Version, peer and deletion mark are all set to values that a local creation must overwrite.
    a->deleted = 1;
    ASSERT_TRUE(store.addRecord(a));
    EXPECT_EQ(a->createdVersion, 1000);
    EXPECT_EQ(a->updatedVersion, 1000);
    EXPECT_EQ(a->createdPeer, "me");
    EXPECT_EQ(a->updatedPeer, "me");
    EXPECT_EQ(a->deleted, 0);

    // Same tick: the next change is one above, and the status set follows the later one.
    DataSyncRecordPtr b = record(2);
    ASSERT_TRUE(store.addRecord(b));
    // The clock still reads 1000 and "me" already stands at 1000, so the stamp becomes 1000 + 1.
    // Two local changes thus never share a version.
    EXPECT_EQ(b->updatedVersion, 1001);
    EXPECT_EQ(store.statusSet().versionOf("me"), 1001);
    EXPECT_EQ(store.changedRecords().size(), 2u);
    expectConsistent(store);

    // A live record with a present id is refused and changes nothing.
    store.clearChanges();
    DataSyncRecordPtr again = record(1, 5, "x");
    EXPECT_FALSE(store.addRecord(again));
    EXPECT_EQ(store.findRecord(idOf(1)), a);
    // The refused object keeps its own version, so the refusal has to come before any stamping.
    EXPECT_EQ(again->updatedVersion, 5);
    EXPECT_TRUE(store.changedRecords().empty());
    EXPECT_EQ(store.statusSet().versionOf("me"), 1001);
}

TEST_F(DataSyncStoreTest, AddingADeletionOfAPresentIdRevivesTheStoredRecord) {
    DataSyncRecordPtr stored = record(1, 40, "server", 1);
    store.loadRecord(stored);
    // The marker only names the id to revive. Its version 3 and peer "x" must not reach the stored
    // record, and it does not become the held object.
    DataSyncRecordPtr marker = record(1, 3, "x", 1);
    ASSERT_TRUE(store.addRecord(marker));
    EXPECT_EQ(store.findRecord(idOf(1)), stored);
    EXPECT_EQ(stored->deleted, 0);
    EXPECT_EQ(stored->updatedVersion, 1000);
    EXPECT_EQ(stored->updatedPeer, "me");
    EXPECT_EQ(stored->createdVersion, 40);  // the created fields stay
    EXPECT_EQ(stored->createdPeer, "server");
    EXPECT_EQ(store.changedRecords().at(idOf(1)), stored);
    expectConsistent(store);
}

TEST_F(DataSyncStoreTest, UpdatesAndDeletesStampAndMoveTheIndex) {
    DataSyncRecordPtr r = record(1, 40, "server", 1);
    store.loadRecord(r);
    // r is the very object the store holds, so stamping it changes the version its index entry is
    // filed under. The entry has to move from 40 to 1000 along with it.
    ASSERT_TRUE(store.updateRecord(r));  // an update revives a tombstone
    EXPECT_EQ(r->deleted, 0);
    EXPECT_EQ(r->updatedVersion, 1000);
    EXPECT_EQ(r->updatedPeer, "me");
    EXPECT_EQ(r->createdPeer, "server");
    expectConsistent(store);

    // Without this step the deletion would be stamped 1001, one above the last version, instead of
    // the clock's time.
    clock.now = 2000;
    ASSERT_TRUE(store.deleteRecord(r));
    EXPECT_EQ(r->deleted, 1);
    EXPECT_EQ(r->updatedVersion, 2000);
    EXPECT_EQ(store.statusSet().versionOf("me"), 2000);
    EXPECT_EQ(store.findRecord(idOf(1)), r);  // stays as a tombstone
    expectConsistent(store);

    // Deleting a tombstone again is refused unless its deletion is deferred.
    store.clearChanges();
    EXPECT_FALSE(store.deleteRecord(r));
    EXPECT_EQ(r->updatedVersion, 2000);
    EXPECT_TRUE(store.changedRecords().empty());
    r->deferredDelete = 1;
    ASSERT_TRUE(store.deleteRecord(r));
    EXPECT_EQ(r->deleted, 1);
    EXPECT_EQ(r->deferredDelete, 1);
    // The clock still stands at 2000, which the first deletion used up, so this one gets 2001.
    EXPECT_EQ(r->updatedVersion, 2001);
    expectConsistent(store);

    // Unknown ids are refused.
    EXPECT_FALSE(store.updateRecord(record(9)));
    EXPECT_FALSE(store.deleteRecord(record(9)));
    EXPECT_FALSE(store.findRecord(idOf(9)));
}

TEST_F(DataSyncStoreTest, ANewObjectForAStoredIdTakesItsPlace) {
    store.loadRecord(record(1, 40, "server"));
    // Equal in every field to the loaded record but a different object, so the pointer comparison
    // below shows which of the two is held.
    DataSyncRecordPtr replacement = record(1, 40, "server");
    ASSERT_TRUE(store.updateRecord(replacement));
    EXPECT_EQ(store.findRecord(idOf(1)), replacement);
    expectConsistent(store);

    // markChanged keeps the object the store holds, so a save writes the current state.
    DataSyncRecordPtr newer = record(1, 1000, "me");
    store.markChanged(newer);
    EXPECT_EQ(store.changedRecords().at(idOf(1)), newer);
}

TEST_F(DataSyncStoreTest, RecordsFromTheOtherSideKeepTheirVersions) {
    DataSyncRecordPtr incoming = record(1, 60, "server", 1);
    ASSERT_TRUE(store.insertRecord(incoming));
    // The clock reads 1000, yet 60 stays: a received record is not stamped.
    EXPECT_EQ(incoming->updatedVersion, 60);
    EXPECT_EQ(incoming->updatedPeer, "server");
    EXPECT_EQ(incoming->deleted, 1);
    EXPECT_EQ(store.statusSet().versionOf("server"), 60);
    EXPECT_FALSE(store.insertRecord(record(1, 70, "server")));
    EXPECT_EQ(store.findRecord(idOf(1)), incoming);

    // A replacement sets the peer's entry to its version, also when that is lower.
    DataSyncRecordPtr older = record(1, 30, "server");
    ASSERT_TRUE(store.replaceRecord(older));
    EXPECT_EQ(store.findRecord(idOf(1)), older);
    EXPECT_EQ(older->updatedVersion, 30);
    // The entry goes from 60 down to 30, so it is assigned and not raised to a maximum. The entry
    // of "me" is not involved.
    EXPECT_EQ(store.statusSet().versionOf("server"), 30);
    EXPECT_EQ(store.statusSet().versionOf("me"), 10);
    EXPECT_EQ(store.changedRecords().at(idOf(1)), older);
    expectConsistent(store);

    // Replacing needs a stored id. A refused record must leave server's entry at 30 and not lift
    // it to 80.
    EXPECT_FALSE(store.replaceRecord(record(2, 80, "server")));
    EXPECT_FALSE(store.findRecord(idOf(2)));
    EXPECT_EQ(store.statusSet().versionOf("server"), 30);
}

// The version index is built when first asked for; every change after that must keep it.
TEST_F(DataSyncStoreTest, AVersionIndexAskedForEarlyFollowsEveryChange) {
    store.loadRecord(record(1, 40, "server"));
    store.loadRecord(record(2, 41, "server", 1));
    ASSERT_EQ(store.recordsByVersion().size(), 2u);

    // The steps build on each other: "delete" needs the record 3 that "load" brought in, and
    // "replace" needs the 5 from "insert". Reordering them makes a step fail.
    struct Step {
        const char* what;
        std::function<bool()> change;
    };
    const Step steps[] = {
        {"load", [&] { return store.loadRecord(record(3, 42, "server")); }},
        {"add", [&] { return store.addRecord(record(4)); }},
        {"add reviving", [&] { return store.addRecord(record(2, 0, "", 1)); }},
        {"update with another object", [&] { return store.updateRecord(record(1, 40, "server")); }},
        {"delete", [&] { return store.deleteRecord(record(3, 42, "server")); }},
        {"insert", [&] { return store.insertRecord(record(5, 70, "server")); }},
        {"replace", [&] { return store.replaceRecord(record(5, 20, "server")); }},
    };
    for (const Step& step : steps) {
        clock.now += 10;
        ASSERT_TRUE(step.change()) << step.what;
        SCOPED_TRACE(step.what);
        expectConsistent(store);
    }
    // Ids 1 and 2 were there at the start and 3, 4 and 5 came in; reviving, updating, deleting and
    // replacing add no entries, since a deleted record stays indexed.
    EXPECT_EQ(store.recordsByVersion().size(), 5u);
}

}  // namespace
