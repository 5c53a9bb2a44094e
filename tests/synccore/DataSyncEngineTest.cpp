/*
 * Runs DataSyncEngine::sync on small in-memory stores and checks what it keeps, replaces, marks as
 * changed and returns. Each test fills a store through loadRecord and statusSet, then hands sync
 * the status the delta was requested with, the server's own status, a group strategy and the delta
 * records. A table walks through single-record decisions; the tests after it cover an empty delta,
 * refused runs, an unresolved conflict in mid-delta, repeated ids and a mixed delta. Records are
 * compared by pointer, so a passing check means that very object is in the store, not an equal
 * copy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "synccore/datasync/DataSyncEngine.h"

using Brisel::DataSync::DataSyncEngine;
using Brisel::DataSync::DataSyncRecord;
using Brisel::DataSync::DataSyncRecordList;
using Brisel::DataSync::DataSyncRecordPtr;
using Brisel::DataSync::DataSyncStore;
using Brisel::DataSync::DataSyncStrategy;
using Brisel::DataSync::DataSyncStrategyPtr;
using Brisel::DataSync::RemoteWinsSyncStrategy;
using Brisel::DataSync::StatusSet;
using dunmere::test::idOf;

namespace {

// These names also appear spelled out inside the status-set texts below ("laptop,100;server,50;"),
// so a change here has to be made there too, or versionOf would look up a peer the texts do not
// contain.
const char* const kLocal = "laptop";
const char* const kServer = "server";

// Records whether the engine marked it, and may carry a strategy of its own.
class TestRecord : public DataSyncRecord {
public:
    // Both version and peer pairs get the same values, so a record looks as if it was created and
    // last updated by one peer at one version.
    TestRecord(int n, const std::string& peer, Poco::Int64 version, int deleted)
        : DataSyncRecord(idOf(n), version, peer, version, peer, deleted, 0, "", 0) {}
    // Null unless a test sets `own`; with null the engine falls back to the strategy passed to
    // sync.
    DataSyncStrategyPtr getSyncStrategy() override { return own; }
    void setConflicted(bool value) override { conflicted.push_back(value); }
    DataSyncStrategyPtr own;
    // Holds one entry per call rather than a flag, so a test can tell one mark from several and
    // sees the value passed.
    std::vector<bool> conflicted;
};
using TestRecordPtr = boost::shared_ptr<TestRecord>;

class LocalWins : public DataSyncStrategy {
public:
    void resolve(const DataSyncRecordPtr& local, const DataSyncRecordPtr&,
                 DataSyncRecordPtr& winner) override {
        winner = local;
    }
};

// Leaves `winner` untouched, which the engine takes as unresolved and answers with false. Rows
// that use it and still expect true thereby show that the engine decided without asking the
// strategy.
class Undecided : public DataSyncStrategy {
public:
    void resolve(const DataSyncRecordPtr&, const DataSyncRecordPtr&, DataSyncRecordPtr&) override {}
};

// `deleted` is 1 for a deletion record and 0 for a live one. For the stored side, `present` false
// means no record is loaded and the other fields are fillers.
struct Side {
    bool present;
    const char* peer;
    Poco::Int64 version;
    int deleted;
};

enum class Strategy { RemoteWins, LocalWins, Undecided, RecordLocalWins };
enum class Outcome { ServerRecord, StoredRecord };

DataSyncStrategyPtr strategyFor(Strategy s) {
    switch (s) {
        case Strategy::LocalWins:
            return DataSyncStrategyPtr(new LocalWins);
        case Strategy::Undecided:
            return DataSyncStrategyPtr(new Undecided);
        // RecordLocalWins lands here on purpose: the group's strategy is then remote-wins, so a
        // stored record that survives can owe it only to its own strategy.
        default:
            return DataSyncStrategyPtr(new RemoteWinsSyncStrategy);
    }
}

// One delta record against one stored record, for every way the engine can decide.
TEST(DataSyncEngine, DecidesEachDeltaRecord) {
    // The letter in `what` names the rule met. A: nothing stored. B: the server's status covers
    // the stored version, as laptop,100 covers 100. C: the stored record is a deletion the server
    // has not seen. D: a server deletion meets an unseen local change, which stays. E: both are
    // live and the local change is unseen (100 against laptop,90), so a strategy decides.
    struct Case {
        const char* what;
        Side stored;
        Side delta;
        const char* remoteStatus;
        Strategy strategy;
        bool result;
        Outcome holds;
        Poco::Int64 serverEntry;  // the store's status-set entry for the server afterwards
        // Also true for the unresolved row, where the stored record stays but is marked; false
        // where the local record is kept by decision.
        bool changed;             // the id is in the changed records
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"A: new item", {false, "", 0, 0}, {true, kServer, 300, 0}, "server,300;", Strategy::RemoteWins, true,
         Outcome::ServerRecord, 300, true},
        {"A: new deletion", {false, "", 0, 0}, {true, kServer, 300, 1}, "server,300;", Strategy::RemoteWins, true,
         Outcome::ServerRecord, 300, true},
        {"B: server saw the local change exactly", {true, kLocal, 100, 0}, {true, kServer, 300, 0},
         "laptop,100;server,300;", Strategy::Undecided, true, Outcome::ServerRecord, 300, true},
        {"B: last changed by the server", {true, kServer, 50, 0}, {true, kServer, 300, 1}, "server,300;",
         Strategy::Undecided, true, Outcome::ServerRecord, 300, true},
        {"C: unseen local deletion, server live", {true, kLocal, 100, 1}, {true, kServer, 300, 0},
         "laptop,90;server,300;", Strategy::Undecided, true, Outcome::ServerRecord, 300, true},
        {"C: deleted on both sides", {true, kLocal, 100, 1}, {true, kServer, 300, 1}, "server,300;",
         Strategy::Undecided, true, Outcome::ServerRecord, 300, true},
        {"D: server deleted a locally changed item", {true, kLocal, 100, 0}, {true, kServer, 300, 1},
         "laptop,90;server,300;", Strategy::RemoteWins, true, Outcome::StoredRecord, 300, false},
        {"E: remote wins", {true, kLocal, 100, 0}, {true, kServer, 300, 0}, "laptop,90;server,300;",
         Strategy::RemoteWins, true, Outcome::ServerRecord, 300, true},
        {"E: remote wins, server never heard of the local peer", {true, kLocal, 100, 0}, {true, kServer, 300, 0},
         "server,300;", Strategy::RemoteWins, true, Outcome::ServerRecord, 300, true},
        {"E: local wins", {true, kLocal, 100, 0}, {true, kServer, 300, 0}, "laptop,90;server,300;",
         Strategy::LocalWins, true, Outcome::StoredRecord, 300, false},
        {"E: the record's own strategy beats the group's", {true, kLocal, 100, 0}, {true, kServer, 300, 0},
         "laptop,90;server,300;", Strategy::RecordLocalWins, true, Outcome::StoredRecord, 300, false},
        {"E: unresolved", {true, kLocal, 100, 0}, {true, kServer, 300, 0}, "laptop,90;server,300;",
         Strategy::Undecided, false, Outcome::StoredRecord, 50, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataSyncStore store;
        store.setLocalPeer(kLocal);
        store.statusSet() = StatusSet("laptop,100;server,50;");
        // A copy, because sync raises the server entry of the store's own set, while the request
        // has to keep the state from before the run.
        const StatusSet requested = store.statusSet();

        TestRecordPtr stored;
        if (c.stored.present) {
            stored.reset(new TestRecord(1, c.stored.peer, c.stored.version, c.stored.deleted));
            if (c.strategy == Strategy::RecordLocalWins) stored->own.reset(new LocalWins);
            // Loading does not count as a change: rows that keep the stored record expect an empty
            // changed list afterwards.
            ASSERT_TRUE(store.loadRecord(stored));
        }
        TestRecordPtr delta(new TestRecord(1, c.delta.peer, c.delta.version, c.delta.deleted));

        DataSyncEngine engine;
        EXPECT_EQ(engine.sync(store, requested, StatusSet(c.remoteStatus), strategyFor(c.strategy), {delta}),
                  c.result);

        const DataSyncRecordPtr held = store.findRecord(idOf(1));
        if (c.holds == Outcome::ServerRecord) {
            EXPECT_EQ(held, delta);
            EXPECT_EQ(delta->updatedVersion, c.delta.version);  // taken with its own versions
            EXPECT_EQ(delta->updatedPeer, c.delta.peer);
        } else {
            EXPECT_EQ(held, stored);
            EXPECT_EQ(stored->updatedVersion, c.stored.version);
            EXPECT_EQ(stored->deleted, c.stored.deleted);
        }
        // The server entry advances to 300 even when the local record is kept, since the delta was
        // still dealt with. It stays at 50 only when the run ends unresolved.
        EXPECT_EQ(store.statusSet().versionOf(kServer), c.serverEntry);
        EXPECT_EQ(store.statusSet().versionOf(kLocal), 100);  // the remote set is not merged
        EXPECT_EQ(store.changedRecords().count(idOf(1)) == 1, c.changed);
        // Together with the count above, this shows that no other id was marked.
        EXPECT_EQ(store.changedRecords().size(), c.changed ? 1u : 0u);
        if (!c.result) {
            // Guards the dereference below, as the rows of kind A load no stored record.
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->conflicted, std::vector<bool>{true});
            EXPECT_TRUE(delta->conflicted.empty());
        }
    }
}

TEST(DataSyncEngine, WithoutDeltaRecordsTheRemoteStatusIsMerged) {
    DataSyncStore store;
    store.statusSet() = StatusSet("laptop,100;server,50;");
    DataSyncEngine engine;
    ASSERT_TRUE(engine.sync(store, StatusSet("laptop,100;server,50;"),
                            StatusSet("laptop,90;server,70;other,5;"),
                            DataSyncStrategyPtr(new RemoteWinsSyncStrategy), {}));
    // Merging takes the higher version per peer: laptop stays 100 over 90, server goes from 50 to
    // 70, and the unknown peer comes in with 5. The text lists peers by name, hence the new order.
    EXPECT_EQ(store.statusSet().toString(), "laptop,100;other,5;server,70;");
    EXPECT_TRUE(store.changedRecords().empty());
}

// A refused run returns false and leaves records, status and changed list as they were.
TEST(DataSyncEngine, RefusesAStoreThatMovedOnOrHoldsChanges) {
    DataSyncStrategyPtr strategy(new RemoteWinsSyncStrategy);
    DataSyncEngine engine;
    {
        DataSyncStore store;
        store.statusSet() = StatusSet("laptop,100;server,50;");
        DataSyncRecordPtr stored(new TestRecord(1, kServer, 40, 0));
        store.loadRecord(stored);
        DataSyncRecordPtr delta(new TestRecord(1, kServer, 300, 0));
        // One entry differs from the store's set, laptop 101 against 100, and that is enough for a
        // refusal.
        EXPECT_FALSE(engine.sync(store, StatusSet("laptop,101;server,50;"), StatusSet("server,300;"),
                                 strategy, {delta}));
        EXPECT_EQ(store.findRecord(idOf(1)), stored);
        EXPECT_EQ(store.statusSet().toString(), "laptop,100;server,50;");
        EXPECT_TRUE(store.changedRecords().empty());
    }
    {
        DataSyncStore store;
        DataSyncRecordPtr stored(new TestRecord(1, kServer, 40, 0));
        store.loadRecord(stored);
        // The mark alone makes the store dirty; the requested set is empty, matching a store that
        // was given no status.
        store.markChanged(stored);
        DataSyncRecordPtr delta(new TestRecord(1, kServer, 300, 0));
        EXPECT_FALSE(engine.sync(store, StatusSet(), StatusSet("server,300;"), strategy, {delta}));
        EXPECT_EQ(store.findRecord(idOf(1)), stored);
        EXPECT_EQ(store.changedRecords().size(), 1u);
    }
}

TEST(DataSyncEngine, AnUnresolvedRecordStopsTheWholeDeltaBeforeAnyChange) {
    DataSyncStore store;
    store.setLocalPeer(kLocal);
    store.statusSet() = StatusSet("laptop,100;server,50;");
    const StatusSet requested = store.statusSet();
    // The server's status below has no laptop entry, so this change counts as unseen and goes to
    // the strategy.
    TestRecordPtr conflicting(new TestRecord(2, kLocal, 100, 0));
    store.loadRecord(conflicting);

    TestRecordPtr fresh(new TestRecord(1, kServer, 200, 0));
    TestRecordPtr clash(new TestRecord(2, kServer, 300, 0));
    DataSyncEngine engine;
    DataSyncStrategyPtr undecided(new Undecided);
    // The harmless new record comes before the clash, so applying records one by one without a
    // prior check would leave id 1 in the store.
    EXPECT_FALSE(engine.sync(store, requested, StatusSet("server,300;"), undecided, {fresh, clash}));
    EXPECT_FALSE(store.findRecord(idOf(1)));  // the dry run applied nothing
    EXPECT_EQ(store.findRecord(idOf(2)), conflicting);
    EXPECT_EQ(store.statusSet().toString(), "laptop,100;server,50;");
    ASSERT_EQ(store.changedRecords().size(), 1u);
    // The local record is what gets marked, not the server's copy.
    EXPECT_EQ(store.changedRecords().begin()->second, conflicting);

    // The marked record makes the store dirty: a second run is refused until it is saved.
    EXPECT_FALSE(engine.sync(store, requested, StatusSet("server,300;"),
                             DataSyncStrategyPtr(new RemoteWinsSyncStrategy), {fresh, clash}));
    EXPECT_FALSE(store.findRecord(idOf(1)));
}

// Each record is decided against the store as the records before it left it: a second copy of
// a new id finds the first one stored and supersedes it.
TEST(DataSyncEngine, ALaterCopyOfTheSameIdSupersedesTheEarlierOne) {
    DataSyncStore store;
    const StatusSet requested = store.statusSet();
    TestRecordPtr first(new TestRecord(1, kServer, 100, 0));
    TestRecordPtr other(new TestRecord(2, kServer, 110, 0));
    TestRecordPtr second(new TestRecord(1, kServer, 120, 1));
    DataSyncEngine engine;
    ASSERT_TRUE(engine.sync(store, requested, StatusSet("server,120;"),
                            DataSyncStrategyPtr(new RemoteWinsSyncStrategy), {first, other, second}));
    EXPECT_EQ(store.findRecord(idOf(1)), second);
    EXPECT_EQ(store.changedRecords().at(idOf(1)), second);
    EXPECT_EQ(store.findRecord(idOf(2)), other);
    EXPECT_EQ(store.statusSet().versionOf(kServer), 120);
    // Three records went in but two remain: the superseded one at version 100 has left the version
    // index as well.
    EXPECT_EQ(store.recordsByVersion().size(), 2u);
}

// Four rules in one run: id 1 was last changed by the server (40, within 230) and is replaced; id
// 2 is an unseen local change (100 over 90) that loses to remote-wins; id 3 keeps its local
// change; id 4 is new.
TEST(DataSyncEngine, ADeltaOfManyRecordsIsAppliedInOrder) {
    DataSyncStore store;
    store.setLocalPeer(kLocal);
    store.statusSet() = StatusSet("laptop,100;server,50;");
    const StatusSet requested = store.statusSet();
    store.loadRecord(DataSyncRecordPtr(new TestRecord(1, kServer, 40, 0)));
    store.loadRecord(DataSyncRecordPtr(new TestRecord(2, kLocal, 100, 0)));
    TestRecordPtr local3(new TestRecord(3, kLocal, 100, 0));
    store.loadRecord(local3);

    DataSyncRecordList delta = {DataSyncRecordPtr(new TestRecord(1, kServer, 200, 0)),
                                DataSyncRecordPtr(new TestRecord(2, kServer, 210, 0)),
                                DataSyncRecordPtr(new TestRecord(3, kServer, 220, 1)),
                                DataSyncRecordPtr(new TestRecord(4, kServer, 230, 0))};
    DataSyncEngine engine;
    ASSERT_TRUE(engine.sync(store, requested, StatusSet("laptop,90;server,230;"),
                            DataSyncStrategyPtr(new RemoteWinsSyncStrategy), delta));
    EXPECT_EQ(store.findRecord(idOf(1)), delta[0]);
    EXPECT_EQ(store.findRecord(idOf(2)), delta[1]);
    EXPECT_EQ(store.findRecord(idOf(3)), local3);  // local change survives the server's deletion
    EXPECT_EQ(store.findRecord(idOf(4)), delta[3]);
    // Ids 1, 2 and 4; the kept local record 3 is not marked.
    EXPECT_EQ(store.changedRecords().size(), 3u);
    // The server entry ends at the delta's highest version, and laptop keeps 100 although the
    // server reported 90.
    EXPECT_EQ(store.statusSet().toString(), "laptop,100;server,230;");
    EXPECT_EQ(store.recordsByVersion().size(), 4u);
}

}  // namespace
