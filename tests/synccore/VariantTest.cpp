/*
 * Checks Variant, VariantRow and the RawData buffer beneath them, mainly the binary form of a row.
 * That form is a 32-bit count followed by key, kind and value for each entry, with numbers in
 * little-endian order. Helpers build such bytes by hand, so the tests can damage counts, lengths
 * and kinds or cut the data short, and then see which entries still load. A buffer keeps a cursor
 * that reads and writes move, so it has to be rewound between filling and reading.
 */
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "synccore/VariantRow.h"

using Brisel::Data::RawData;
using Brisel::Data::RawDataPtr;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

namespace {

using Bytes = std::vector<unsigned char>;

// Returns the buffer with its cursor at the start, ready for a row to read. Without the rewind the
// cursor would stand at the end, and the row would take the buffer for an empty one.
RawDataPtr bufferOf(const Bytes& bytes) {
    RawDataPtr buffer(new RawData(bytes.size()));
    if (!bytes.empty()) buffer->writeBytes(bytes.data(), bytes.size());
    buffer->rewind();
    return buffer;
}

// There is no rewind here, so the cursor stays at the end of the bytes; use bufferOf for data that
// is to be read.
RawDataPtr rawOf(const std::string& text) {
    RawDataPtr raw(new RawData(text.size()));
    raw->writeBytes(text.data(), text.size());
    return raw;
}

// Takes the whole buffer by its size, wherever the cursor stands.
Bytes bytesOf(const RawData& buffer) { return Bytes(buffer.data(), buffer.data() + buffer.size()); }

// Serialises a row into a buffer of exactly its stated size, checking that the size is right.
Bytes serialise(const VariantRow& row) {
    RawDataPtr buffer(new RawData(row.binarySize()));
    EXPECT_TRUE(row.write(buffer));
    EXPECT_EQ(buffer->remaining(), 0) << "binarySize must be exactly what write produces";
    return bytesOf(*buffer);
}

// Little helpers to hand-build damaged data.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// The stated length includes the closing NUL: "A" becomes 2, 0, 0, 0, 'A', 0.
void putString(Bytes& b, const std::string& s) {
    put32(b, static_cast<std::uint32_t>(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// Calls every getter; returns the index of the ones that did not raise.
std::vector<int> gettersThatWork(const Variant& v) {
    // The order matters: position i holds the getter for kind number i, and a test below compares
    // these positions with kind().
    std::vector<std::function<void()>> getters = {
        [&] { v.getBool(); },  [&] { v.getInt(); },    [&] { v.getDouble(); }, [&] { v.getString(); },
        [&] { v.getInt64(); }, [&] { v.getUInt64(); }, [&] { v.getUInt32(); }, [&] { v.getRawData(); },
    };
    std::vector<int> working;
    for (int i = 0; i < static_cast<int>(getters.size()); ++i) {
        // Only the exception for a wrong kind is swallowed; one of another type leaves the helper
        // and fails the test.
        try {
            getters[i]();
            working.push_back(i);
        } catch (const Poco::AssertionViolationException&) {
        }
    }
    return working;
}

// One value of every kind, with extremes where they matter.
VariantRow everyKind() {
    VariantRow row;
    row["bool"] = Variant(true);
    row["boolFalse"] = Variant(false);
    row["int"] = Variant(std::numeric_limits<int>::min());
    // Needs more digits than the XML form keeps; the binary form stores all 64 bits.
    row["double"] = Variant(-1234.5678e-200);
    row["string"] = Variant(std::string("  spaced \"<&>\" \xC3\xA9t\xC3\xA9 "));
    row["emptyString"] = Variant("");
    row["int64"] = Variant(std::numeric_limits<std::int64_t>::min());
    row["uint64"] = Variant(std::numeric_limits<std::uint64_t>::max());
    row["uint32"] = Variant(std::numeric_limits<std::uint32_t>::max());
    // The length is given because the first byte is a NUL, which would otherwise end the text at
    // once.
    row["raw"] = Variant(rawOf(std::string("\0\x01\xff raw", 7)));
    row[""] = Variant(7);
    return row;
}

void expectSameRow(const VariantRow& expected, const VariantRow& actual) {
    // Equal sizes, and each expected key being present, together mean that the key sets are the
    // same. A failed ASSERT leaves only this helper; its caller carries on.
    ASSERT_EQ(expected.entries().size(), actual.entries().size());
    for (const auto& entry : expected.entries()) {
        const std::string& key = entry.first;
        ASSERT_TRUE(actual.exists(key)) << key;
        dunmere::test::expectSameVariant(entry.second, actual.entries().at(key), key);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

TEST(Variant, EachKindAnswersOnlyItsOwnGetter) {
    struct Case {
        Variant value;
        int kind;
    };
    // The long long rows matter where std::int64_t is plain long: the two are then distinct types
    // of equal width, and both have to end up as kind 4. The unsigned pair does the same for kind
    // 5.
    const std::vector<Case> cases = {
        {Variant(true), 0},
        {Variant(-5), 1},
        {Variant(2.5), 2},
        {Variant(std::string("text")), 3},
        {Variant("literal"), 3},
        {Variant(static_cast<std::int64_t>(-1)), 4},
        {Variant(static_cast<long long>(1) << 40), 4},
        {Variant(static_cast<std::uint64_t>(1)), 5},
        {Variant(static_cast<unsigned long long>(2)), 5},
        {Variant(static_cast<std::uint32_t>(3)), 6},
        {Variant(rawOf("x")), 7},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.value.isNull());
        EXPECT_EQ(c.value.kind(), c.kind);
        // Exactly one getter may answer. Comparing the whole list catches both a missing getter
        // and an unwanted conversion.
        EXPECT_EQ(gettersThatWork(c.value), std::vector<int>{c.kind}) << "kind " << c.kind;
    }
    // No conversion between neighbouring kinds.
    EXPECT_THROW(Variant(static_cast<std::uint32_t>(3)).getInt(), Poco::AssertionViolationException);
    EXPECT_THROW(Variant(5).getString(), Poco::AssertionViolationException);
}

TEST(Variant, NullRaisesOnEveryGetterAndAssignmentSetsKind) {
    Variant v;
    EXPECT_TRUE(v.isNull());
    // A null Variant reports the same kind as a bool, so kind() alone cannot tell them apart;
    // isNull() has to be asked first.
    EXPECT_EQ(v.kind(), 0);
    EXPECT_TRUE(gettersThatWork(v).empty()) << "a null Variant holds false but must not give it";

    v = 3.0;
    EXPECT_EQ(v.getDouble(), 3.0);
    // The suffix makes this an unsigned int and so a uint32 value; a plain 7 would become an int.
    v = 7u;
    EXPECT_EQ(v.getUInt32(), 7u);
    v = "now text";
    EXPECT_EQ(v.getString(), "now text");
    EXPECT_FALSE(v.isNull());
    v = Variant();
    EXPECT_TRUE(v.isNull());
}

TEST(Variant, CopiesShareRawDataAndCopyText) {
    Variant a(rawOf("abc"));
    Variant b = a;
    Variant c;
    c = a;
    // Both Variants point to one buffer, cursor included, so reading through one copy moves the
    // position seen by the other.
    EXPECT_EQ(a.getRawData().get(), b.getRawData().get());
    EXPECT_EQ(a.getRawData().get(), c.getRawData().get());

    Variant s("one");
    Variant t = s;
    s = "two";
    EXPECT_EQ(t.getString(), "one");
}

TEST(VariantRow, IndexInsertsNullEntryAndKeysSortByteWise) {
    VariantRow row;
    // Reading without inserting: a missing key is a null value.
    EXPECT_TRUE(row.valueOf("missing").isNull());
    EXPECT_THROW(row.valueOf("missing").getString(), Poco::AssertionViolationException);
    EXPECT_FALSE(row.exists("missing"));
    // The getter raises, but the index has already inserted a null entry, which the next check
    // finds. Code that only wants to look should use valueOf, which leaves the row as it was.
    EXPECT_THROW(row["missing"].getString(), Poco::AssertionViolationException);
    EXPECT_TRUE(row.exists("missing"));
    EXPECT_TRUE(row["missing"].isNull());
    EXPECT_EQ(row.entries().size(), 1u);

    row["b"] = Variant(1);
    row["Z"] = Variant(2);
    row["a"] = Variant(3);
    row["_"] = Variant(4);
    row["b"] = Variant("replaced");
    std::vector<std::string> keys;
    for (const auto& entry : row.entries()) keys.push_back(entry.first);
    // Byte order and not alphabetical order: 'Z' is 0x5A, '_' is 0x5F and 'a' is 0x61. Setting "b"
    // twice leaves one entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "_", "a", "b", "missing"}));
    EXPECT_EQ(row["b"].getString(), "replaced");
    EXPECT_EQ(row.valueOf("b").getString(), "replaced");
}

// ---------------------------------------------------------------------------------------------
// Binary form

TEST(VariantRowBinary, ExactBytesOfSmallRows) {
    VariantRow empty;
    EXPECT_EQ(empty.binarySize(), 4u);
    EXPECT_EQ(serialise(empty), (Bytes{0, 0, 0, 0}));

    VariantRow one;
    one["a"] = Variant(5);
    one["nullEntry"];  // neither counted nor written
    // Four bytes each for the count, the key length, the kind and the value, plus two for "a" and
    // its NUL, make 18.
    EXPECT_EQ(one.binarySize(), 18u);
    EXPECT_EQ(serialise(one), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 5, 0, 0, 0}));

    VariantRow ordered;
    ordered["b"] = Variant(true);
    ordered["A"] = Variant(static_cast<std::uint32_t>(0x01020304));
    ordered["c"] = Variant(1.0);
    // Entries follow key order, so "A" comes first although "b" was inserted before it. A bool
    // takes a full 32-bit word, like an int.
    Bytes expected;
    put32(expected, 3);
    putString(expected, "A");
    put32(expected, 6);
    put32(expected, 0x01020304);
    putString(expected, "b");
    put32(expected, 0);
    put32(expected, 1);
    putString(expected, "c");
    put32(expected, 2);
    put64(expected, 0x3FF0000000000000ull);  // 1.0, little-endian
    EXPECT_EQ(serialise(ordered), expected);
}

TEST(VariantRowBinary, RoundTripOfEveryKind) {
    VariantRow row = everyKind();
    row["leftOut"];
    const Bytes bytes = serialise(row);

    VariantRow back;
    back["stale"] = Variant(1);
    ASSERT_TRUE(back.read(bufferOf(bytes)));
    EXPECT_FALSE(back.exists("stale")) << "read must clear the row first";
    EXPECT_FALSE(back.exists("leftOut"));
    VariantRow expected = everyKind();
    expectSameRow(expected, back);

    // A raw value read back is a new buffer with its cursor at the start.
    const RawDataPtr& raw = back["raw"].getRawData();
    EXPECT_EQ(raw->remaining(), static_cast<std::int64_t>(raw->size()));
}

TEST(VariantRowBinary, DamagedEntriesAreSkippedAndTheRestRead) {
    struct Case {
        const char* what;
        // Each damaged entry ends just where the reader stops on it, so the entry after it begins
        // at the right byte. Kind 99, for instance, is followed by no value, since a reader that
        // does not know the kind could not tell how much to skip.
        std::function<void(Bytes&)> damagedEntry;  // one entry under key "bad"
        std::function<void(const VariantRow&)> check;
    };
    const std::vector<Case> cases = {
        {"bool stored as 2 reads false",
         [](Bytes& b) {
             putString(b, "bad");
             put32(b, 0);
             put32(b, 2);
         },
         [](const VariantRow& r) { EXPECT_FALSE(r.entries().at("bad").getBool()); }},
        {"string length 0 is the empty text",
         [](Bytes& b) {
             putString(b, "bad");
             put32(b, 3);
             put32(b, 0);
         },
         [](const VariantRow& r) { EXPECT_EQ(r.entries().at("bad").getString(), ""); }},
        {"raw bytes of length 0 fail",
         [](Bytes& b) {
             putString(b, "bad");
             put32(b, 7);
             put64(b, 0);
         },
         [](const VariantRow& r) { EXPECT_FALSE(r.exists("bad")); }},
        {"unknown kind stores nothing",
         [](Bytes& b) {
             putString(b, "bad");
             put32(b, 99);
         },
         [](const VariantRow& r) { EXPECT_FALSE(r.exists("bad")); }},
        {"duplicate key keeps the later value",
         [](Bytes& b) {
             putString(b, "last");
             put32(b, 1);
             put32(b, 1);
         },
         [](const VariantRow& r) { EXPECT_EQ(r.entries().at("last").getInt(), 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes;
        // Counts "first", the damaged entry and "last".
        put32(bytes, 3);
        putString(bytes, "first");
        put32(bytes, 1);
        put32(bytes, 1);
        // Put between two good entries, to show that the one before is kept and the one after is
        // still reached.
        c.damagedEntry(bytes);
        putString(bytes, "last");
        put32(bytes, 1);
        put32(bytes, 2);
        VariantRow row;
        // The read reports success even when an entry was dropped; a caller cannot learn of the
        // loss from the result.
        ASSERT_TRUE(row.read(bufferOf(bytes)));
        EXPECT_EQ(row.entries().at("first").getInt(), 1);
        EXPECT_EQ(row.entries().at("last").getInt(), 2);
        c.check(row);
    }
}

TEST(VariantRowBinary, StringWithoutClosingNulFailsItsEntry) {
    Bytes bytes;
    put32(bytes, 1);
    putString(bytes, "key");
    put32(bytes, 3);
    // Three bytes do follow, but the third is 'c' and not the NUL that the length promises.
    put32(bytes, 3);  // claims "ab" + NUL
    bytes.insert(bytes.end(), {'a', 'b', 'c'});
    VariantRow row;
    EXPECT_TRUE(row.read(bufferOf(bytes)));
    EXPECT_TRUE(row.entries().empty());

    // The primitive itself: the length stays consumed, the rest does not.
    RawDataPtr buffer = bufferOf(Bytes{3, 0, 0, 0, 'a', 'b', 'c'});
    std::string text = "unchanged";
    EXPECT_FALSE(buffer->readString(text));
    EXPECT_EQ(text, "unchanged");
    // Seven bytes less the four of the length leave three. After such a failure the cursor stands
    // inside the string, not behind it.
    EXPECT_EQ(buffer->remaining(), 3);
}

TEST(VariantRowBinary, EmptyAndTinyBuffers) {
    VariantRow row;
    row["x"] = Variant(1);
    // A buffer with nothing left is the case that returns false, and the row is cleared even then.
    EXPECT_FALSE(row.read(RawDataPtr(new RawData(0))));
    EXPECT_TRUE(row.entries().empty());

    // One to three bytes are too few for the count, yet the read returns true with no entries. A
    // true result therefore does not prove that the data was complete.
    for (std::size_t n = 1; n <= 3; ++n) {
        row["x"] = Variant(1);
        EXPECT_TRUE(row.read(bufferOf(Bytes(n, 0xff))));
        EXPECT_TRUE(row.entries().empty());
    }
    // A buffer already read to its end counts as empty.
    RawDataPtr spent = bufferOf(Bytes{0, 0, 0, 0});
    // This read consumes the four bytes of a zero count, so the second one starts at the end and
    // fails; rewind a buffer before reading it again.
    EXPECT_TRUE(row.read(spent));
    EXPECT_FALSE(row.read(spent));
}

TEST(VariantRowBinary, DamagedCountStopsAtTheEndOfTheBuffer) {
    VariantRow row;
    row["a"] = Variant(1);
    row["b"] = Variant("two");
    Bytes bytes = serialise(row);
    // The row really holds two entries, so 3 is just one too many and 0x7fffffff far too many.
    for (std::uint32_t count : {0x7fffffffu, 1000000u, 3u}) {
        bytes[0] = static_cast<unsigned char>(count);
        bytes[1] = static_cast<unsigned char>(count >> 8);
        bytes[2] = static_cast<unsigned char>(count >> 16);
        bytes[3] = static_cast<unsigned char>(count >> 24);
        auto start = std::chrono::steady_clock::now();
        VariantRow back;
        EXPECT_TRUE(back.read(bufferOf(bytes)));
        // A loop that went on for the whole stated count after running out of data could take far
        // longer than this.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        expectSameRow(row, back);
    }
    // A count below the real number reads only that many.
    bytes[0] = 1, bytes[1] = bytes[2] = bytes[3] = 0;
    VariantRow first;
    EXPECT_TRUE(first.read(bufferOf(bytes)));
    EXPECT_EQ(first.entries().size(), 1u);
    // "a" is the entry that stays because entries are written in key order.
    EXPECT_TRUE(first.exists("a"));
}

TEST(VariantRowBinary, EveryTruncationReadsAPrefixOfTheRow) {
    VariantRow row = everyKind();
    const Bytes bytes = serialise(row);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        VariantRow back;
        bool ok = back.read(bufferOf(Bytes(bytes.begin(), bytes.begin() + cut)));
        // Only the cut at 0 leaves an empty buffer and so a false result.
        EXPECT_EQ(ok, cut > 0);
        // Whatever was read must be exactly what was written under that key.
        for (const auto& entry : back.entries()) {
            ASSERT_TRUE(row.exists(entry.first)) << entry.first;
            VariantRow single, expected;
            // Packs the entry into a row of its own so that expectSameRow can compare it; the key
            // is known to exist, so the index below inserts nothing.
            single[entry.first] = entry.second;
            expected[entry.first] = row[entry.first];
            expectSameRow(expected, single);
        }
        // Even with only the last byte gone, the entry it belonged to must be dropped and not
        // stored half read.
        EXPECT_LT(back.entries().size(), row.entries().size());
    }
}

TEST(VariantRowBinary, HugeStatedLengthsAllocateNothing) {
    Bytes bytes;
    put32(bytes, 2);
    putString(bytes, "raw");
    put32(bytes, 7);
    // A length of 2^63 - 1 has to be compared with the bytes that are left before a buffer of that
    // size is requested. The failed entry ends right after its length, so "str" is still read as
    // the next one.
    put64(bytes, 0x7fffffffffffffffull);
    putString(bytes, "str");
    put32(bytes, 3);
    put32(bytes, 0x7fffffff);
    VariantRow row;
    EXPECT_TRUE(row.read(bufferOf(bytes)));
    EXPECT_TRUE(row.entries().empty());
}

TEST(RawData, WritesNeverPassTheEnd) {
    // Six bytes hold one int and leave two, too few for the number and string writes that follow.
    RawDataPtr buffer(new RawData(6));
    EXPECT_TRUE(buffer->writeInt32(-2));
    EXPECT_FALSE(buffer->writeInt32(1));
    EXPECT_FALSE(buffer->writeDouble(1.0));
    EXPECT_FALSE(buffer->writeInt64(static_cast<std::int64_t>(1)));
    // Even an empty string needs five bytes: four for the length and one for the NUL.
    EXPECT_FALSE(buffer->writeString(""));
    EXPECT_FALSE(buffer->writeBytes("abc", 3));
    // None of the refused writes moved the cursor or used up part of the room.
    EXPECT_EQ(buffer->remaining(), 2);
    EXPECT_TRUE(buffer->writeBytes("ab", 2));
    EXPECT_EQ(bytesOf(*buffer), (Bytes{0xfe, 0xff, 0xff, 0xff, 'a', 'b'}));

    buffer->rewind();
    int value = 0;
    EXPECT_TRUE(buffer->readInt32(value));
    EXPECT_EQ(value, -2);
    char out[4] = {};
    // Three bytes are more than the two left; a length of 0 and a null target are refused as well,
    // and the cursor stays where it is.
    EXPECT_FALSE(buffer->readBytes(out, 3));
    EXPECT_FALSE(buffer->readBytes(out, 0));
    EXPECT_FALSE(buffer->readBytes(nullptr, 1));
    EXPECT_EQ(buffer->remaining(), 2);
}

TEST(RawData, VariantWriteReportsNullAndShortRoom) {
    RawDataPtr buffer(new RawData(64));
    EXPECT_FALSE(Variant().write(buffer));
    EXPECT_EQ(buffer->remaining(), 64) << "a null Variant writes nothing";

    Variant text("0123456789");
    // One byte less than the value states it needs, so the write has to report failure and not run
    // past the end.
    RawDataPtr small(new RawData(text.binarySize() - 1));
    EXPECT_FALSE(text.write(small));
}
