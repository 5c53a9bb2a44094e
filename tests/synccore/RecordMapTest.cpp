/*
 * Checks a sorted container of records against std::map and against small cases worked out by
 * hand. The tests give the same ids to both containers, compare the results the calls return, and
 * then compare size, order and held records through one shared helper. Records come in either one
 * at a time or as an appended batch that is put in order later, so both routes are driven, alone
 * and mixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "synccore/datasync/RecordMap.h"

using Brisel::DataSync::DataSyncRecord;
using Brisel::DataSync::DataSyncRecordPtr;
using Brisel::DataSync::RecordMap;
using dunmere::test::idOf;

namespace {

// Each call allocates a new record, so two calls with the same number share an id but not the
// object. The tests use this to tell which of two records was kept.
DataSyncRecordPtr recordOf(int n) { return DataSyncRecordPtr(new DataSyncRecord(idOf(n))); }

using Model = std::map<Poco::UUID, DataSyncRecordPtr>;

// The map holds what the model holds, found by id and iterated in id order.
void expectSame(const RecordMap& map, const Model& model, const std::string& when) {
    SCOPED_TRACE(when);
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(map.size(), model.size());
    EXPECT_EQ(map.empty(), model.empty());
    for (const auto& entry : model) {
        // lookup gives a pointer into the map, or null for an id not held, so the assertion must
        // come before the dereference.
        const DataSyncRecordPtr* found = map.lookup(entry.first);
        ASSERT_TRUE(found) << entry.first.toString();
        EXPECT_EQ(*found, entry.second) << entry.first.toString();
    }
    // With both end iterators given, std::equal also fails when one side yields more entries than
    // the other.
    EXPECT_TRUE(std::equal(map.begin(), map.end(), model.begin(), model.end(),
                           [](const RecordMap::value_type& a, const Model::value_type& b) {
                               return a.first == b.first && a.second == b.second;
                           }));
}

TEST(RecordMapTest, InsertsKeepIdOrderAndRefuseDuplicates) {
    struct Case {
        const char* name;
        std::vector<int> ids;  // inserted in this order; a repeated id must be refused
    };
    std::vector<int> ascending, descending, interleaved, sawtooth;
    for (int i = 1; i <= 300; ++i) ascending.push_back(i);
    for (int i = 300; i >= 1; --i) descending.push_back(i);
    // Evens first, then odds: every odd lands between two held ids.
    for (int i = 2; i <= 600; i += 2) interleaved.push_back(i);
    for (int i = 1; i <= 600; i += 2) interleaved.push_back(i);
    // Ascending runs that each span the whole range, as rows written by several saves come back.
    for (int run = 0; run < 5; ++run)
        for (int i = run; i < 500; i += 5) sawtooth.push_back(i + 1);
    // The runs case starts 1, 6, ... 496, then 2, 7, ... 497, and so on: 500 distinct ids, each
    // run starting below the end of the last. In the tail case 5 and 6 arrive after 20, then 5, 6
    // and 10 come again and are refused, which leaves 5, 6, 10, 20.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one", {7}},
        {"ascending", ascending},
        {"descending", descending},
        {"interleaved", interleaved},
        {"runs", sawtooth},
        {"repeats in the ordered part", {1, 2, 3, 2, 1, 3}},
        {"repeats in the tail", {10, 20, 5, 6, 5, 6, 10}},
        {"repeat of the last", {4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordMap map;
        Model model;
        for (int n : c.ids) {
            const DataSyncRecordPtr record = recordOf(n);
            // emplace reports true only for a new id and keeps the old record otherwise; insert is
            // held to the same rule.
            const bool fresh = model.emplace(record->id, record).second;
            EXPECT_EQ(map.insert(record->id, record), fresh) << n;
        }
        expectSame(map, model, "after the inserts");
    }
}

// Every operation, in a long random mix, against std::map: a slip in the tail, in its merge or in
// settling appended records shows as a difference.
TEST(RecordMapTest, RandomMixMatchesAnOrderedMap) {
    // A fixed seed makes a failing step number reproducible.
    std::mt19937 random(20261214);
    RecordMap map;
    Model model;
    // With 4000 possible ids over 20000 steps, hits, misses and repeats all come up often.
    auto anyId = [&] { return idOf(static_cast<int>(random() % 4000)); };
    for (int step = 0; step < 20000; ++step) {
        const Poco::UUID id = anyId();
        const DataSyncRecordPtr record(new DataSyncRecord(id));
        switch (random() % 10) {
            case 0:  // replace or add through assign
                map.assign(id, record);
                model[id] = record;
                break;
            case 1: {  // a batch appended in any order, then settled
                // Holds the first record of each batch id that the model did not hold before the
                // batch.
                Model batchFirst;
                std::size_t repeats = 0;
                for (int i = 0; i < 50; ++i) {
                    const Poco::UUID batchId = anyId();
                    const DataSyncRecordPtr batchRecord(new DataSyncRecord(batchId));
                    map.append(batchId, batchRecord);
                    // An id counts as a repeat if it was held before or came earlier in the batch.
                    // With 7 held, a batch of 7, 8, 8 gives two repeats and leaves only the first
                    // 8 in batchFirst.
                    if (model.count(batchId) || !batchFirst.emplace(batchId, batchRecord).second) ++repeats;
                }
                EXPECT_EQ(map.settle(), repeats);
                // No id in batchFirst is in the model yet, so every entry goes in.
                model.insert(batchFirst.begin(), batchFirst.end());
                break;
            }
            case 2: {
                const DataSyncRecordPtr* found = map.lookup(id);
                const auto expected = model.find(id);
                ASSERT_EQ(found != nullptr, expected != model.end()) << step;
                if (found) {
                    EXPECT_EQ(*found, expected->second);
                }
                break;
            }
            default:
                // Seven of the ten draws end here, so the map keeps growing between batches.
                ASSERT_EQ(map.insert(id, record), model.emplace(id, record).second) << step;
        }
        if (step % 2500 == 0) expectSame(map, model, "step " + std::to_string(step));
    }
    expectSame(map, model, "at the end");
}

TEST(RecordMapTest, AppendedRecordsKeepTheHeldOrFirstAndSettleOnFirstRead) {
    RecordMap map;
    const DataSyncRecordPtr held = recordOf(5);
    ASSERT_TRUE(map.insert(held->id, held));
    const DataSyncRecordPtr first = recordOf(3);
    const DataSyncRecordPtr second = recordOf(3);
    // The batch is out of order on purpose: 9, 3, 5, 3, where 5 is already held and 3 comes twice.
    map.append(idOf(9), recordOf(9));
    map.append(first->id, first);
    map.append(idOf(5), recordOf(5));
    map.append(second->id, second);
    // No settle(): a read settles.
    EXPECT_EQ(map.at(idOf(3)), first);
    EXPECT_EQ(map.at(idOf(5)), held);
    // One held record and four appended make five; the second 5 and the second 3 drop out.
    EXPECT_EQ(map.size(), 3u);
    std::vector<Poco::UUID> order;
    for (const auto& entry : map) order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<Poco::UUID>{idOf(3), idOf(5), idOf(9)}));
    // The reads above have settled the batch already, so no repeats are left to count.
    EXPECT_EQ(map.settle(), 0u);
}

TEST(RecordMapTest, LookupsReplacementsEqualityAndClear) {
    RecordMap map;
    for (int n : {5, 1, 9, 3}) ASSERT_TRUE(map.insert(idOf(n), recordOf(n)));
    const RecordMap copy = map;
    EXPECT_TRUE(map == copy);

    // Replacing through lookup and assign leaves the order and the other records alone.
    const DataSyncRecordPtr newer = recordOf(3);
    *map.lookup(idOf(3)) = newer;
    // The write through the pointer changed the slot in map but not the one in copy. The ids still
    // agree, so equality must look at the records too.
    EXPECT_FALSE(map == copy);
    const DataSyncRecordPtr newest = recordOf(9);
    map.assign(idOf(9), newest);
    EXPECT_EQ(map.at(idOf(3)), newer);
    EXPECT_EQ(map.at(idOf(9)), newest);
    EXPECT_EQ(map.at(idOf(1)), copy.at(idOf(1)));
    EXPECT_EQ(map.count(idOf(9)), 1u);
    EXPECT_EQ(map.count(idOf(2)), 0u);
    // An id not held is reported in three ways: count gives 0, lookup gives null and at throws.
    EXPECT_EQ(map.lookup(idOf(2)), nullptr);
    EXPECT_THROW(map.at(idOf(2)), std::out_of_range);
    EXPECT_EQ(map.size(), 4u);

    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.begin(), map.end());
    EXPECT_EQ(map.lookup(idOf(1)), nullptr);
    // An id held before clear counts as new again.
    EXPECT_TRUE(map.insert(idOf(1), recordOf(1)));
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
