/*
 * Checks the set of peer versions that is written as "peer,version;" text, and the record base
 * that is stored as a row of typed values. The set is tested for parsing, printing, merging,
 * comparing and choosing the next version for a peer. Tests that depend on time put a FixedClock
 * in place, which replaces the version clock for as long as it lives; one test measures the system
 * clock itself.
 */
#include <Poco/Exception.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "synccore/datasync/DataSyncRecord.h"
#include "synccore/datasync/StatusSet.h"

using Brisel::Data::Variant;
using Brisel::Data::VariantRow;
using Brisel::DataSync::DataSyncRecord;
using Brisel::DataSync::StatusSet;
using dunmere::test::FixedClock;

namespace {

using Versions = std::map<std::string, Poco::Int64>;

TEST(StatusSet, ParsesTheTextForm) {
    struct Case {
        const char* text;
        bool ok;
        // Compared only when ok is true; rejected texts leave it empty.
        Versions versions;
    };
    // Blanks around an entry are trimmed and empty entries skipped, but a blank inside one, as in
    // "a, 5", is an error. For a repeated peer the first version counts, and a third field is
    // ignored. An empty peer name is accepted, while a version must be a whole decimal number that
    // fits 64 signed bits.
    const std::vector<Case> cases = {
        {"", true, {}},
        {" a,5 ; b,7;;", true, {{"a", 5}, {"b", 7}}},
        {"\ta,5\n", true, {{"a", 5}}},
        {"a,5;a,9;", true, {{"a", 5}}},
        {"a,5,7;", true, {{"a", 5}}},
        {",5;", true, {{"", 5}}},
        {"a,-3;", true, {{"a", -3}}},
        {"a,+4;", true, {{"a", 4}}},
        {"a,-9223372036854775808;", true, {{"a", std::numeric_limits<Poco::Int64>::min()}}},
        {"a,9223372036854775807;", true, {{"a", std::numeric_limits<Poco::Int64>::max()}}},
        {"host.example,139000000000000000;", true, {{"host.example", 139000000000000000}}},
        {"a, 5;", false, {}},
        {"a,;", false, {}},
        {"a;", false, {}},
        {"a,5;b", false, {}},
        {"a,1x;", false, {}},
        {"a,0x10;", false, {}},
        {"a,9223372036854775808;", false, {}},
        {"a,5.0;", false, {}},
    };
    for (const Case& c : cases) {
        // Adds the input text to a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.text);
        if (!c.ok) {
            EXPECT_THROW(StatusSet{c.text}, boost::bad_lexical_cast);
            continue;
        }
        const StatusSet set(c.text);
        EXPECT_EQ(set.versions(), c.versions);
        // What was parsed prints and parses back to the same set.
        EXPECT_EQ(StatusSet(set.toString()).versions(), c.versions);
    }
}

TEST(StatusSet, PrintsPeersInByteOrder) {
    StatusSet set;
    EXPECT_EQ(set.toString(), "");
    set.setVersion("b", 7);
    set.setVersion("a", 5);
    set.setVersion("B", -1);
    // Order follows byte values, not insertion or alphabet: "B" is 0x42 and sorts before "a" at
    // 0x61. A stored -1 is printed like any other version.
    EXPECT_EQ(set.toString(), "B,-1;a,5;b,7;");
}

TEST(StatusSet, VersionsMergingAndComparison) {
    StatusSet set("a,5;a,9;");
    EXPECT_EQ(set.versionOf("a"), 5);
    // An unknown peer reads as -1, so versionOf alone cannot tell it from a peer stored with -1.
    EXPECT_EQ(set.versionOf("missing"), -1);

    set.merge(StatusSet("a,9;"));
    EXPECT_EQ(set.versionOf("a"), 9);
    // Merging takes the larger version per peer and adds unknown peers: "a" stays at 9 against 3,
    // and "c" arrives with 1.
    set.merge(StatusSet("a,3;c,1;"));
    EXPECT_EQ(set.versionOf("a"), 9);
    EXPECT_EQ(set.versionOf("c"), 1);

    // setVersion replaces, also with a lower value; only merge keeps the larger one.
    set.setVersion("a", 2);
    EXPECT_EQ(set.versionOf("a"), 2);

    EXPECT_FALSE(statusSetsDiffer(StatusSet("a,5;b,7;"), StatusSet("b,7;a,5;")));
    EXPECT_TRUE(statusSetsDiffer(StatusSet("a,5;b,7;"), StatusSet("a,5;b,8;")));
    // A peer present on one side only counts as a difference, even when the shared peers agree.
    EXPECT_TRUE(statusSetsDiffer(StatusSet("a,5;"), StatusSet("a,5;b,7;")));
    EXPECT_FALSE(statusSetsDiffer(StatusSet(), StatusSet("")));
}

// The result is the larger of the clock and the held version plus one, so a peer's versions keep
// rising even when its clock lags.
TEST(StatusSet, NextVersionStaysAheadOfWhatTheSetHolds) {
    FixedClock clock(1000);
    StatusSet set;
    EXPECT_EQ(set.nextVersion("me"), 1000);  // absent: now
    set.setVersion("me", 500);
    EXPECT_EQ(set.nextVersion("me"), 1000);  // behind now: now
    set.setVersion("me", 1000);
    EXPECT_EQ(set.nextVersion("me"), 1001);  // same tick: one above
    set.setVersion("me", 5000);
    EXPECT_EQ(set.nextVersion("me"), 5001);  // clock behind: one above, until the clock passes it
    EXPECT_EQ(set.nextVersion("me"), 5001);  // nothing stored
    clock.now = 6000;
    EXPECT_EQ(set.nextVersion("me"), 6000);
    // A version at the very top (the server may send one) does not wrap round.
    set.setVersion("me", std::numeric_limits<Poco::Int64>::max());
    // Adding one here would overflow the signed 64-bit value, so the maximum itself is returned.
    EXPECT_EQ(set.nextVersion("me"), std::numeric_limits<Poco::Int64>::max());
}

TEST(StatusSet, SystemClockUsesTheUuidTimeBase) {
    const Poco::Int64 before = Poco::Timestamp().epochMicroseconds();
    const Poco::Int64 version = Brisel::DataSync::systemVersionNow();
    const Poco::Int64 after = Poco::Timestamp().epochMicroseconds();
    // Versions count 100-nanosecond steps from the UUID epoch in October 1582. The constant is the
    // distance to 1970 in microseconds, and the factor 10 converts the unit, so Unix time 0
    // becomes 122192928000000000. Readings before and after bracket the call, as its exact moment
    // is unknown.
    EXPECT_GE(version, (before + 12219292800000000LL) * 10);
    EXPECT_LE(version, (after + 12219292800000000LL) * 10);
    EXPECT_EQ(version % 10, 0);  // microsecond resolution
    {
        // The block ends the fixed clock's life, after which versionNow must follow the system
        // clock again.
        FixedClock clock(42);
        EXPECT_EQ(Brisel::DataSync::versionNow(), 42);
    }
    EXPECT_GE(Brisel::DataSync::versionNow(), version);
}

TEST(DataSyncRecord, BaseValueRowRoundTrip) {
    const Poco::UUID id("6f1c2b1e-8a45-4d0b-9d1f-2a3b4c5d6e7f");
    // Neighbouring fields get different values, so columns swapped between saving and loading
    // would show. The large version also does not fit 32 bits and would be rounded in a double.
    const DataSyncRecord original(id, -7, "server", 1234567890123456789, "laptop", 1, 2, "renamed from", 5);
    VariantRow row;
    original.saveBase(row);
    EXPECT_EQ(row.entries().size(), 9u);

    DataSyncRecord copy;
    copy.loadBase(row);
    EXPECT_EQ(copy.id, id);
    EXPECT_EQ(copy.updatedVersion, -7);
    EXPECT_EQ(copy.updatedPeer, "server");
    EXPECT_EQ(copy.createdVersion, 1234567890123456789);
    EXPECT_EQ(copy.createdPeer, "laptop");
    EXPECT_EQ(copy.deleted, 1);
    EXPECT_EQ(copy.renameFlag, 2);
    EXPECT_EQ(copy.renameText, "renamed from");
    EXPECT_EQ(copy.deferredDelete, 5);

    // The base record supplies neither serialized data nor a sync strategy.
    EXPECT_FALSE(copy.serialize());
    EXPECT_FALSE(copy.getSyncStrategy());

    VariantRow missing;
    // Only the id is present; loadBase must raise for the absent columns instead of filling in
    // defaults.
    missing["BDR_ID"] = Variant(id.toString());
    EXPECT_THROW(copy.loadBase(missing), Poco::AssertionViolationException);
    // The other columns are still complete from saveBase, so the exception can only come from this
    // value's type: loadBase checks the stored type and does not widen it.
    row["BDR_UTS"] = Variant(5);  // a 32-bit value where a 64-bit one belongs
    EXPECT_THROW(copy.loadBase(row), Poco::AssertionViolationException);
}

}  // namespace
