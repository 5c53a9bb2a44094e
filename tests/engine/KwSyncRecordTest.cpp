/*
 * Checks that the record of one synced item gives back the values put into it through
 * constructors, setters, a value row, the binary form or a server reply. Two builders feed the
 * tests: one makes a record with its fields filled, the other a well-formed server reply, and a
 * test changes what it is about and reads the outcome through the accessors. The value row is the
 * middle step of the stored forms: the binary form has its size, and a row with a missing or
 * mistyped entry raises. A server reply instead answers true or false, and its paths are turned
 * into paths relative to the sync folder on the way in. Records may share equal values inside, so
 * several tests change one record and then look at the others, at the end from several threads.
 */
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "dunmere/engine/sync/KwSyncRecord.h"
#include "synccore/TimeUtil.h"

using Brisel::Data::RawDataPtr;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;
using Brisel::DataSync::DataSyncRecord;
using Brisel::Sync::KwSyncRecord;

namespace {

using Bytes = std::vector<unsigned char>;

// The records with an id here all carry this one, so the tests tell them apart by their other
// fields.
const Poco::UUID kId("6f1c2b1e-8a45-4d0b-9d1f-2a3b4c5d6e7f");

// Copies the buffer so that two of them compare by content and not by pointer. The pointer is
// followed unchecked: rule out null first, as the round trip test does with ASSERT_TRUE.
Bytes bytesOf(const RawDataPtr& data) { return Bytes(data->data(), data->data() + data->size()); }

// The text fields are all filled and differ from each other, so two swapped columns show up. Keep
// them non-empty when changing them: the test of shared fields requires a value to start from. The
// modification time and the file's time text name the same second, 2023-01-02 03:04:05 UTC.
KwSyncRecord fullRecord() {
    // After the peers come deleted (1), renameFlag (7) with its text, and deferredDelete (3). The
    // compiler accepts these integers in any order, so their different values are what reveals a
    // mix-up.
    DataSyncRecord base(kId, 1234567, "server", 1000, "laptop", 1, 7, "old/name.txt", 3);
    return KwSyncRecord(base, KwSyncRecord::TYPE_FILE, "report.txt", "/alice/Docs/Work",
                        "/alice/Docs/Work/report.txt", 4096, 138919214450000000, "x,", "READONLY",
                        "Alice's report", "/alice/Docs", "Work", "Work/report.txt", "crc-1",
                        "2023-01-02 03:04:05", "dev:ino");
}

// The constructor takes a long run of strings by position, where an exchange of two would still
// compile. Reading each back by name is the guard. The rename pair is read back in the value row
// test.
TEST(KwSyncRecord, StoredValueConstructorPlacesEveryColumn) {
    const KwSyncRecord r = fullRecord();
    EXPECT_EQ(r.id, kId);
    EXPECT_EQ(r.updatedVersion, 1234567);
    EXPECT_EQ(r.updatedPeer, "server");
    EXPECT_EQ(r.createdVersion, 1000);
    EXPECT_EQ(r.createdPeer, "laptop");
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(r.deferredDelete, 3);
    EXPECT_EQ(r.getType(), 1);
    EXPECT_EQ(r.getName(), "report.txt");
    EXPECT_EQ(r.getParent(), "/alice/Docs/Work");
    EXPECT_EQ(r.getFullPath(), "/alice/Docs/Work/report.txt");
    EXPECT_EQ(r.getSize(), 4096);
    EXPECT_EQ(r.getModified(), 138919214450000000);
    EXPECT_EQ(r.getAttribs(), "x,");
    EXPECT_EQ(r.getFlags(), "READONLY");
    EXPECT_EQ(r.getFriendly(), "Alice's report");
    EXPECT_EQ(r.getSyncFolder(), "/alice/Docs");
    EXPECT_EQ(r.getLocalParent(), "Work");
    EXPECT_EQ(r.getLocalFullPath(), "Work/report.txt");
    EXPECT_EQ(r.getFileCrc(), "crc-1");
    EXPECT_EQ(r.getFileMod(), "2023-01-02 03:04:05");
    EXPECT_EQ(r.getFileId(), "dev:ino");

    // The shorter constructor takes an id instead of a base record, so versions stay 0 and peers
    // empty. For an item directly in the sync folder the local parent is empty and the local path
    // is the bare name, with no leading separator.
    const KwSyncRecord scanned(kId, 0, "Work", "/alice/Docs", "/alice/Docs/Work", 0, 5, "", "", "f",
                               "/alice/Docs", "", "Work");
    EXPECT_EQ(scanned.updatedVersion, 0);
    EXPECT_TRUE(scanned.updatedPeer.empty());
    EXPECT_EQ(scanned.getLocalParent(), "");
    EXPECT_EQ(scanned.getLocalFullPath(), "Work");
    EXPECT_TRUE(scanned.getFileId().empty());
    // A record nobody filled has type -1, which is neither the 0 of a folder nor the 1 of a file.
    EXPECT_EQ(KwSyncRecord().getType(), -1);
}

TEST(KwSyncRecord, ValueRowRoundTripCarriesTheFormAndLeavesTheRestAlone) {
    const KwSyncRecord original = fullRecord();
    const VariantRow row = original.toVariantRow();
    // Nine entries from the base record (id, versions, peers, deleted, the rename pair,
    // deferredDelete) and nine of the item itself (type, name, parent, full path, size, modified,
    // attribs, flags, friendly). A new entry changes this count and the binary form with it.
    EXPECT_EQ(row.entries().size(), 18u);
    EXPECT_EQ(row.entries().at("KWFULLPATH").getString(), "/alice/Docs/Work/report.txt");
    // The id travels as text, which is why reading a row can fail on its syntax as well as on its
    // type.
    EXPECT_EQ(row.entries().at("BDR_ID").getString(), kId.toString());

    // The six values set here have no entry in the row. They are given marks beforehand, so that a
    // load that clears or recomputes them is noticed.
    KwSyncRecord copy;
    copy.setSyncFolder("/keep");
    copy.setLocalFullPath("keep/path");
    copy.setLocalParent("keep");
    copy.setFileCrc("c");
    copy.setFileMod("m");
    copy.setFileId("i");
    copy.fromVariantRow(row);

    EXPECT_EQ(copy.id, original.id);
    EXPECT_EQ(copy.updatedVersion, original.updatedVersion);
    EXPECT_EQ(copy.updatedPeer, original.updatedPeer);
    EXPECT_EQ(copy.createdVersion, original.createdVersion);
    EXPECT_EQ(copy.createdPeer, original.createdPeer);
    EXPECT_EQ(copy.deleted, 1);
    EXPECT_EQ(copy.renameFlag, 7);
    EXPECT_EQ(copy.renameText, "old/name.txt");
    EXPECT_EQ(copy.deferredDelete, 3);
    EXPECT_EQ(copy.getType(), original.getType());
    EXPECT_EQ(copy.getName(), original.getName());
    EXPECT_EQ(copy.getParent(), original.getParent());
    EXPECT_EQ(copy.getFullPath(), original.getFullPath());
    EXPECT_EQ(copy.getSize(), original.getSize());
    EXPECT_EQ(copy.getModified(), original.getModified());
    EXPECT_EQ(copy.getAttribs(), original.getAttribs());
    EXPECT_EQ(copy.getFlags(), original.getFlags());
    EXPECT_EQ(copy.getFriendly(), original.getFriendly());
    EXPECT_EQ(copy.getSyncFolder(), "/keep");
    // The load has just changed the name to "report.txt". A local path joined anew from local
    // parent and name would now read "keep/report.txt".
    EXPECT_EQ(copy.getLocalFullPath(), "keep/path");
    EXPECT_EQ(copy.getLocalParent(), "keep");
    EXPECT_EQ(copy.getFileCrc(), "c");
    EXPECT_EQ(copy.getFileMod(), "m");
    EXPECT_EQ(copy.getFileId(), "i");
}

// A record derives its full paths from its parents and name and keeps its time text as a number
// where it can: whatever the values, each accessor gives back exactly what was last set.
TEST(KwSyncRecord, DerivedPathsAndTimeTextGiveBackWhatWasSet) {
    // The rows mix paths that equal the join parent + "/" + name with paths that do not. An empty
    // parent and "a.txt" join to "/a.txt", but the parent "/" would join to "//a.txt", so that
    // path cannot come from the plain join. Locally an empty parent adds no separator, and the
    // sync folder's own record has an empty local path although its name is "Docs".
    struct Case {
        const char* what;
        std::string name, parent, fullPath, localParent, localFullPath;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"nested", "a.txt", "/alice/Docs/Work", "/alice/Docs/Work/a.txt", "Work", "Work/a.txt"},
        {"directly in the folder", "a.txt", "/alice/Docs", "/alice/Docs/a.txt", "", "a.txt"},
        {"parent is the server root", "a.txt", "", "/a.txt", "", "a.txt"},
        {"the sync folder's own record", "Docs", "/alice", "/alice/Docs", "", ""},
        {"parent written as the root", "a.txt", "/", "/a.txt", "", "a.txt"},
        {"paths of another item", "a.txt", "/alice/Docs", "/alice/Docs/b.txt", "Work", "Other/a.txt"},
        {"paths with a prefix of the join", "a.txt", "/alice/Docs", "/alice/Docs/a.tx", "W", "W/a.t"},
        {"paths longer than the join", "a", "/x", "/x/ab", "y", "y/a/"},
        {"a backslash where the join has '/'", "a", "/x", "/x\\a", "y", "y\\a"},
        {"placeholders", "a.txt", "SKIP", "SKIP", "SKIP", "SKIP"},
        {"empty", "", "", "", "", ""},
        {"empty name", "", "/x", "/x/", "y", "y/"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KwSyncRecord r(DataSyncRecord(kId), 1, c.name, c.parent, c.fullPath, 1, 2, "", "", "",
                             "/alice/Docs", c.localParent, c.localFullPath, "", "", "");
        EXPECT_EQ(r.getName(), c.name);
        EXPECT_EQ(r.getParent(), c.parent);
        EXPECT_EQ(r.getFullPath(), c.fullPath);
        EXPECT_EQ(r.getLocalParent(), c.localParent);
        EXPECT_EQ(r.getLocalFullPath(), c.localFullPath);
        // The comparison must agree with the getter over the whole length: "Work/a.txt" matches,
        // "Work/a.txtx" does not, though it begins with the same text.
        EXPECT_TRUE(r.hasLocalFullPath(c.localFullPath));
        EXPECT_FALSE(r.hasLocalFullPath(c.localFullPath + "x"));

        // A change of name or parents moves no path; the path setters do.
        KwSyncRecord moved(r);
        moved.setName("renamed");
        moved.setParent("/elsewhere");
        moved.setLocalParent("elsewhere");
        // Joined at reading time, the path would now be "/elsewhere/renamed". The old path
        // therefore has to be fixed before a part it is derived from changes.
        EXPECT_EQ(moved.getFullPath(), c.fullPath);
        EXPECT_EQ(moved.getLocalFullPath(), c.localFullPath);
        EXPECT_TRUE(moved.hasLocalFullPath(c.localFullPath));
        // These paths equal the join of the present name and parents, so the record may go back to
        // deriving them. The rename that follows checks that they are fixed once more before the
        // name moves.
        moved.setFullPath("/elsewhere/renamed");
        moved.setLocalFullPath("elsewhere/renamed");
        EXPECT_EQ(moved.getFullPath(), "/elsewhere/renamed");
        EXPECT_EQ(moved.getLocalFullPath(), "elsewhere/renamed");
        moved.setName("again");
        EXPECT_EQ(moved.getFullPath(), "/elsewhere/renamed");
        EXPECT_EQ(moved.getLocalFullPath(), "elsewhere/renamed");
        // The copy it came from is its own.
        EXPECT_EQ(r.getFullPath(), c.fullPath);
        EXPECT_EQ(r.getLocalFullPath(), c.localFullPath);
        // The target holds paths of its own by now. Assignment has to replace them together with
        // the name and the parents, or the old text would show through.
        moved = r;
        EXPECT_EQ(moved.getName(), c.name);
        EXPECT_EQ(moved.getFullPath(), c.fullPath);
        EXPECT_EQ(moved.getLocalFullPath(), c.localFullPath);
    }

    // The first rows are real times, with year 0 and the leap days among them. The later ones
    // would come back altered if they were read as numbers leniently: "2023-02-29" would turn into
    // the first of March, and "2023-1-02" would gain a zero. 1900 had no leap day, being a century
    // not divisible by 400. The last row has the 19 characters of a proper time but ends in a NUL,
    // and the explicit length keeps that NUL in the string.
    const std::vector<std::string> times = {
        "2023-01-02 03:04:05", "1970-01-01 00:00:00", "1969-12-31 23:59:59", "0000-01-01 00:00:00",
        "0001-03-01 00:00:00", "9999-12-31 23:59:59", "2024-02-29 12:00:00", "2000-02-29 00:00:00",
        "2100-02-28 23:59:59", "2038-01-19 03:14:08",
        // Texts that are no time of that form stay as they are.
        "2023-02-29 00:00:00", "1900-02-29 00:00:00", "2023-04-31 00:00:00", "2023-00-10 00:00:00",
        "2023-01-00 00:00:00", "2023-01-02 24:00:00", "2023-01-02 03:60:05", "2023-01-02 03:04:60",
        "2023-1-02 03:04:05", "2023-01-02T03:04:05", "2023-01-02 03:04:05 ", "+023-01-02 03:04:05", "m", "",
        std::string("2023-01-02 03:04:0\0", 19)};
    for (const std::string& text : times) {
        SCOPED_TRACE(text);
        // The record starts with a real time in this field, so each text replaces one. Setting a
        // real time again below covers the way back from a text kept as it is.
        KwSyncRecord r = fullRecord();
        r.setFileMod(text);
        EXPECT_EQ(r.getFileMod(), text);
        // The copy is read too, because it must take over the time in whichever way the record
        // holds it.
        EXPECT_EQ(KwSyncRecord(r).getFileMod(), text);
        r.setFileMod("2023-01-02 03:04:05");
        EXPECT_EQ(r.getFileMod(), "2023-01-02 03:04:05");
    }
    // The text the engine writes for a time is given back for any time it writes.
    // From the year 1 (before the 1582 epoch of these values) to 9980, in steps of some 23 years.
    for (Poco::Int64 t = -499000000000000000LL; t < 2650000000000000000LL; t += 7333333333333333LL) {
        const std::string text = Brisel::Util::formatUtcTime(t);
        // No modification time is set on this record, so the texts are held against whatever a new
        // record has, over a span of thousands of years.
        KwSyncRecord r;
        r.setFileMod(text);
        ASSERT_EQ(r.getFileMod(), text);
    }
}

// The time text is held relative to the modification time: a text far from it, or a change of
// the modification time by any means, must leave the text as it was set.
TEST(KwSyncRecord, TimeTextKeepsItsValueWhateverTheModificationTime) {
    // The unit is 100 nanoseconds, counted from 15 October 1582, so one second is 10000000.
    const Poco::Int64 at2023 = 138919214450000000;  // 2023-01-02 03:04:05 UTC
    // Adding 9999999 stays within the same second. -1 and -10000000 lie just before the epoch,
    // where rounding towards zero and rounding down give different seconds. The two limits would
    // overflow a plain subtraction. Of the last four, taken as modification time minus text,
    // 2147483647 and -2147483648 seconds still fit into 32 signed bits, while 2147483648 and
    // -2147483649 do not.
    const std::vector<Poco::Int64> modifiedTimes = {
        0, at2023, at2023 + 9999999, -1, -10000000, std::numeric_limits<Poco::Int64>::min(),
        std::numeric_limits<Poco::Int64>::max(),
        // 68 years from the text, either side of what a 32-bit difference of seconds holds
        at2023 + 21474836470000000LL, at2023 + 21474836480000000LL, at2023 - 21474836480000000LL,
        at2023 - 21474836490000000LL};
    // Near and far times, and two texts that are no time at all, which have no difference to any
    // modification time.
    const std::vector<std::string> texts = {
        "2023-01-02 03:04:05", "0000-01-01 00:00:00", "9999-12-31 23:59:59", "1970-01-01 00:00:00", "m", ""};
    for (const std::string& text : texts) {
        for (Poco::Int64 first : modifiedTimes) {
            SCOPED_TRACE(text + " at " + std::to_string(first));
            // Here the time and the text arrive together through the constructor, so the pair has
            // to be right before any setter runs.
            DataSyncRecord base(kId, 1, "server", 1, "server", 0, 0, "", 0);
            KwSyncRecord r(base, KwSyncRecord::TYPE_FILE, "a", "/x", "/x/a", 1, first, "", "", "", "/x", "",
                           "a", "", text, "");
            ASSERT_EQ(r.getFileMod(), text);
            ASSERT_EQ(r.getModified(), first);
            // One record goes through the whole list, so each change starts from the time before
            // it and not from the first one. An error that builds up over several changes would
            // show as well.
            for (Poco::Int64 then : modifiedTimes) {
                r.setModified(then);
                ASSERT_EQ(r.getModified(), then);
                ASSERT_EQ(r.getFileMod(), text) << "after setModified(" << then << ")";
                ASSERT_EQ(KwSyncRecord(r).getFileMod(), text);
            }
            // The value row and the server's reply set the time too.
            VariantRow row = fullRecord().toVariantRow();
            // The cast settles which type the Variant holds. Poco::Int64 may be another integer
            // type of the same width, and the row is read by type.
            row["KWMODIFIED"] = Variant(static_cast<long long>(first));
            r.fromVariantRow(row);
            EXPECT_EQ(r.getModified(), first);
            EXPECT_EQ(r.getFileMod(), text);
        }
    }
}

// Comparing the second serialization with the first covers the whole form without naming its
// entries. What the row leaves out, such as the local paths, is not part of it.
TEST(KwSyncRecord, BinaryFormRoundTripsExactly) {
    const KwSyncRecord original = fullRecord();
    const RawDataPtr data = original.serialize();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), original.toVariantRow().binarySize());

    KwSyncRecord restored;
    restored.deserialize(data);
    EXPECT_EQ(bytesOf(restored.serialize()), bytesOf(data));
    EXPECT_EQ(restored.getFullPath(), original.getFullPath());
    EXPECT_EQ(restored.renameText, original.renameText);
}

// Three ways a row can be unfit: an entry is absent, an entry has the wrong type, or the type is
// right and the text cannot be read. The first two raise the same exception, the last one the
// syntax error of the id.
TEST(KwSyncRecord, IncompleteOrMistypedFormsRaise) {
    VariantRow missing = fullRecord().toVariantRow();
    VariantRow partial;
    // Copies the row without its size entry, as a row written by something that does not know that
    // column would look.
    for (const auto& entry : missing.entries())
        if (entry.first != "KWSIZE") partial[entry.first] = entry.second;
    KwSyncRecord r;
    EXPECT_THROW(r.fromVariantRow(partial), Poco::AssertionViolationException);

    VariantRow mistyped = fullRecord().toVariantRow();
    // The text "1" does not pass for the number 1: nothing is converted on reading.
    mistyped["KWTYPE"] = Variant("1");
    EXPECT_THROW(r.fromVariantRow(mistyped), Poco::AssertionViolationException);

    VariantRow badId = fullRecord().toVariantRow();
    badId["BDR_ID"] = Variant("not-a-uuid");
    EXPECT_THROW(r.fromVariantRow(badId), Poco::SyntaxException);

    // An empty or truncated buffer yields no row, which cannot be a record.
    RawDataPtr data = fullRecord().serialize();
    RawDataPtr truncated(new Brisel::Data::RawData(10));
    truncated->writeBytes(data->data(), 10);
    // Only the fact that it raises is fixed here, not the exception type. The null pointer below
    // must end the same way.
    EXPECT_ANY_THROW(r.deserialize(truncated));
    EXPECT_ANY_THROW(r.deserialize(RawDataPtr()));
}

TEST(KwSyncRecord, CopiesAreIndependent) {
    KwSyncRecord a = fullRecord();
    KwSyncRecord b(a);
    KwSyncRecord c;
    c = a;
    // Assigning a record to itself must not release its values before taking them again; the name
    // is read afterwards to see that they are still there.
    c = c;
    b.setName("other");
    b.setLocalFullPath("x");
    // The peers are public members, written without a setter, and must be as independent between
    // copies as the fields behind accessors.
    b.updatedPeer = "p";
    c.setFileId("changed");
    EXPECT_EQ(a.getName(), "report.txt");
    EXPECT_EQ(a.getLocalFullPath(), "Work/report.txt");
    EXPECT_EQ(a.updatedPeer, "server");
    EXPECT_EQ(a.getFileId(), "dev:ino");
    EXPECT_EQ(c.getName(), "report.txt");
}

// Records built apart with equal values share them: a setter gives one record its new value and
// leaves every other record with its own, whichever record brought the value first.
TEST(KwSyncRecord, SharedFieldsStayPerRecordAcrossSetters) {
    using Get = std::function<const std::string&(const KwSyncRecord&)>;
    using Set = std::function<void(KwSyncRecord&, const std::string&)>;
    // Get hands back a reference, so the lambdas for the public members spell out their return
    // type. Without it they would return a copy, and the reference would point to a temporary
    // already gone.
    struct Field {
        const char* what;
        Get get;
        Set set;
    };
    const Field fields[] = {
        {"parent", &KwSyncRecord::getParent, &KwSyncRecord::setParent},
        {"localParent", &KwSyncRecord::getLocalParent, &KwSyncRecord::setLocalParent},
        {"syncFolder", &KwSyncRecord::getSyncFolder, &KwSyncRecord::setSyncFolder},
        {"friendly", &KwSyncRecord::getFriendly, &KwSyncRecord::setFriendly},
        {"attribs", &KwSyncRecord::getAttribs, &KwSyncRecord::setAttribs},
        {"flags", &KwSyncRecord::getFlags, &KwSyncRecord::setFlags},
        {"fileId", &KwSyncRecord::getFileId, &KwSyncRecord::setFileId},
        {"updatedPeer", [](const KwSyncRecord& r) -> const std::string& { return r.updatedPeer; },
         [](KwSyncRecord& r, const std::string& v) { r.updatedPeer = v; }},
        {"createdPeer", [](const KwSyncRecord& r) -> const std::string& { return r.createdPeer; },
         [](KwSyncRecord& r, const std::string& v) { r.createdPeer = v; }},
        {"renameText", [](const KwSyncRecord& r) -> const std::string& { return r.renameText; },
         [](KwSyncRecord& r, const std::string& v) { r.renameText = v; }},
    };
    for (const Field& f : fields) {
        KwSyncRecord a = fullRecord();
        // This one is built apart from a, the next one is copied from it. They may come to share a
        // value in different ways, and a change to a must reach neither.
        const KwSyncRecord b = fullRecord();
        const KwSyncRecord copy(a);
        // A copy on purpose: the getter returns a reference into the record, which the next setter
        // would change or leave dangling.
        const std::string was = f.get(a);
        ASSERT_FALSE(was.empty()) << f.what;

        f.set(a, was + " (changed)");
        EXPECT_EQ(f.get(a), was + " (changed)") << f.what;
        EXPECT_EQ(f.get(b), was) << f.what;
        EXPECT_EQ(f.get(copy), was) << f.what;

        KwSyncRecord c = fullRecord();
        f.set(c, was + " (changed)");  // now the value a brought
        // Now a gives up the value that it brought first, while c still uses it. The value has to
        // live on for c.
        f.set(a, "");
        EXPECT_EQ(f.get(a), "") << f.what;
        EXPECT_EQ(f.get(c), was + " (changed)") << f.what;
        // Going back to a value that other records still hold must give the same text and leave
        // theirs alone.
        f.set(c, was);
        EXPECT_EQ(f.get(c), was) << f.what;
        EXPECT_EQ(f.get(b), was) << f.what;
    }
}

// The scanners and the worker build records on several threads at once, from the same few
// parents, sync folder and peer.
TEST(KwSyncRecord, RecordsBuiltOnSeveralThreadsKeepTheirValues) {
    // Seven folders and two peer names spread over thousands of records, so the threads keep
    // meeting the same values at the same time.
    const int kThreads = 4;
    const int kRecords = 3000;
    const int kFolders = 7;
    auto folder = [](int n) { return "Projects/a folder with a long name " + std::to_string(n % kFolders); };
    std::vector<std::vector<KwSyncRecord>> built(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop moves on while the thread runs. Each thread
        // touches only its own inner vector, and the outer one has its full size already, so the
        // test needs no lock; whatever the records share inside is what gets exercised.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) {
                const std::string parent = folder(i + t);
                const std::string name = "file " + std::to_string(i);
                KwSyncRecord record(kId, KwSyncRecord::TYPE_FILE, name, "/alice/Docs/" + parent,
                                    "/alice/Docs/" + parent + "/" + name, i, i, "", "", "Docs", "/alice/Docs",
                                    parent, parent + "/" + name);
                record.updatedPeer = "peer " + std::to_string(t % 2);
                built[t].push_back(record);
                // Changing and dropping values on one thread while others take them.
                if (i % 3 == 0) built[t].back().setLocalParent(folder(i + t + 1));
                // At i = 8 this sets "READONLY", at i = 4 "SKIP"; at i = 5 the flags stay empty.
                if (i % 4 == 0) built[t].back().setFlags(i % 8 == 0 ? "READONLY" : "SKIP");
                // One record in five is destroyed right after its changes, which leaves 2400 of
                // 3000 per thread and lets shared values lose users while other threads take them.
                if (i % 5 == 0) built[t].pop_back();
            }
        });
    }
    // The vectors may be read only once every thread has ended.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        std::size_t at = 0;
        // Repeats the rules of the building loop, so a change there has to be made here as well.
        // For t = 1 and i = 3 the parent is folder 4, the local parent folder 5, the flags are
        // empty and the peer is "peer 1".
        for (int i = 0; i < kRecords; ++i) {
            // The dropped records have no place in the vector, so `at` must not advance for them:
            // i = 6 is found at position 4.
            if (i % 5 == 0) continue;
            ASSERT_LT(at, built[t].size());
            const KwSyncRecord& r = built[t][at++];
            const std::string parent = folder(i + t);
            ASSERT_EQ(r.getName(), "file " + std::to_string(i));
            EXPECT_EQ(r.getParent(), "/alice/Docs/" + parent);
            EXPECT_EQ(r.getLocalParent(), i % 3 == 0 ? folder(i + t + 1) : parent);
            EXPECT_EQ(r.getSyncFolder(), "/alice/Docs");
            EXPECT_EQ(r.getFriendly(), "Docs");
            EXPECT_EQ(r.getFlags(), i % 4 != 0 ? "" : i % 8 == 0 ? "READONLY" : "SKIP");
            EXPECT_EQ(r.updatedPeer, "peer " + std::to_string(t % 2));
        }
        // Nothing may be left over either: the loop has used up exactly the records that were
        // kept.
        EXPECT_EQ(at, built[t].size());
    }
}

// ---- Server replies ------------------------------------------------------------------------

using Fields = std::map<std::string, std::string>;

// Starts from a live file that is accepted as it stands, so a refusal comes from what a case
// changed. Overrides go in first and drops come last: a key named in both ends up absent.
Nimbrel::SAXRecord reply(const Fields& overrides, const std::vector<std::string>& drop = {}) {
    Fields fields = {
        {"id", kId.toString()},
        {"updateversion", "139000000000000000"},
        {"updatepeer", "server"},
        {"createversion", "138000000000000000"},
        {"createpeer", "laptop"},
        {"isdeleted", "0"},
        {"type", "1"},
        {"flags", ""},
        {"name", "report.txt"},
        {"parent", "/alice/Docs/Work"},
        {"fullpath", "/alice/Docs/Work/report.txt"},
        {"size", "4096"},
        {"modified", "2023-01-02 03:04:05"},
        {"attribs", "x,"},
        {"friendly", "Report"},
    };
    for (const auto& o : overrides) fields[o.first] = o.second;
    for (const auto& d : drop) fields.erase(d);
    return Nimbrel::SAXRecord(new Fields(fields));
}

TEST(KwSyncRecordReply, AcceptedRecordsFillEveryField) {
    KwSyncRecord r;
    // Both times look alike but are separate: the reply's "modified" becomes the number of the
    // modification time, while this text belongs to the local file and must survive.
    r.setFileMod("1999-12-31 23:59:59");  // not part of the reply: kept
    Nimbrel::SAXRecord record = reply({});
    ASSERT_TRUE(r.fromSAXRecord("/alice/Docs", record));
    EXPECT_EQ(record->size(), 15u);  // only read, nothing added
    EXPECT_EQ(r.id, kId);
    EXPECT_EQ(r.updatedVersion, 139000000000000000);
    EXPECT_EQ(r.updatedPeer, "server");
    EXPECT_EQ(r.createdVersion, 138000000000000000);
    EXPECT_EQ(r.createdPeer, "laptop");
    EXPECT_EQ(r.deleted, 0);
    EXPECT_EQ(r.getType(), 1);
    EXPECT_EQ(r.getName(), "report.txt");
    EXPECT_EQ(r.getParent(), "/alice/Docs/Work");
    // The local paths are what remains after cutting the sync folder and one separator:
    // "/alice/Docs/Work" gives "Work". The server's own paths stay whole beside them.
    EXPECT_EQ(r.getLocalParent(), "Work");
    EXPECT_EQ(r.getFullPath(), "/alice/Docs/Work/report.txt");
    EXPECT_EQ(r.getLocalFullPath(), "Work/report.txt");
    EXPECT_EQ(r.getSyncFolder(), "/alice/Docs");
    EXPECT_EQ(r.getSize(), 4096);
    EXPECT_EQ(r.getModified(), 138919214450000000);  // 2023-01-02 03:04:05 UTC
    EXPECT_EQ(r.getFileMod(), "1999-12-31 23:59:59");
    EXPECT_EQ(r.getAttribs(), "x,");
    EXPECT_EQ(r.getFriendly(), "Report");
}

TEST(KwSyncRecordReply, PathsNumbersDatesAndSkipRecords) {
    // The expected values have defaults, so a refused case can stop at `accepted`.
    struct Case {
        const char* what;
        std::string syncFolder;
        Fields fields;
        std::vector<std::string> drop;
        bool accepted;
        std::string parent{}, localParent{}, fullPath{}, localFullPath{};
        Poco::Int64 size = 0, modified = 0;
    };
    // The time of the standard reply as a number. It is expected even for a SKIP record, and 0
    // takes its place only for the folder whose date cannot be read.
    const Poco::Int64 kDate = 138919214450000000;
    // clang-format off
    const std::vector<Case> cases = {
        {"directly in the sync folder", "/alice/Docs",
         {{"parent", "/alice/Docs"}, {"fullpath", "/alice/Docs/a.txt"}, {"name", "a.txt"}}, {}, true,
         "/alice/Docs", "", "/alice/Docs/a.txt", "a.txt", 4096, kDate},
        {"sync folder with a trailing slash", "/alice/Docs/", {}, {}, true,
         "/alice/Docs/Work", "Work", "/alice/Docs/Work/report.txt", "Work/report.txt", 4096, kDate},
        // '\' is part of a name on the server, never a separator.
        {"sync folder ending in a backslash", "/alice/Do\\",
         {{"parent", "/alice/Do\\/Work"}, {"fullpath", "/alice/Do\\/Work/report.txt"}}, {}, true,
         "/alice/Do\\/Work", "Work", "/alice/Do\\/Work/report.txt", "Work/report.txt", 4096, kDate},
        {"sync folder with several trailing slashes", "/alice/Docs///", {}, {}, true,
         "/alice/Docs/Work", "Work", "/alice/Docs/Work/report.txt", "Work/report.txt", 4096, kDate},
        {"item name shorter than the trailing slashes", "/a///",
         {{"parent", "/a"}, {"fullpath", "/a/bcd"}, {"name", "bcd"}}, {}, true,
         "/a", "", "/a/bcd", "bcd", 4096, kDate},
        {"sync folder text longer than the item's path", "/alice/Docs////////",
         {{"parent", "/alice/Docs"}, {"fullpath", "/alice/Docs/a"}, {"name", "a"}}, {}, true,
         "/alice/Docs", "", "/alice/Docs/a", "a", 4096, kDate},
        {"parent is the server root", "/",
         {{"parent", "/"}, {"fullpath", "/a.txt"}, {"name", "a.txt"}}, {}, true,
         "", "", "/a.txt", "a.txt", 4096, kDate},
        {"size with thousands separator", "/alice/Docs", {{"size", "1,024"}}, {}, true,
         "/alice/Docs/Work", "Work", "/alice/Docs/Work/report.txt", "Work/report.txt", 1024, kDate},
        {"folder ignores a malformed date", "/alice/Docs", {{"type", "0"}, {"modified", "garbage"}}, {}, true,
         "/alice/Docs/Work", "Work", "/alice/Docs/Work/report.txt", "Work/report.txt", 4096, 0},
        {"SKIP ignores the paths", "/alice/Docs",
         {{"flags", "SKIP"}, {"parent", "/etc"}, {"fullpath", "../../x"}}, {}, true,
         "SKIP", "SKIP", "SKIP", "SKIP", 4096, kDate},
        {"SKIP still needs a size", "/alice/Docs", {{"flags", "SKIP"}, {"size", ""}}, {}, false},
        {"empty size", "/alice/Docs", {{"size", ""}}, {}, false},
        {"size not a number", "/alice/Docs", {{"size", "12a"}}, {}, false},
        {"no id", "/alice/Docs", {}, {"id"}, false},
        {"bad update version", "/alice/Docs", {{"updateversion", "x"}}, {}, false},
        {"bad create version", "/alice/Docs", {{"createversion", ""}}, {}, false},
        {"bad isdeleted", "/alice/Docs", {{"isdeleted", "yes"}}, {}, false},
        {"bad type", "/alice/Docs", {}, {"type"}, false},
        {"file with malformed date", "/alice/Docs", {{"modified", "garbage"}}, {}, false},
        {"file with a date of another shape", "/alice/Docs", {{"modified", "2023/01/02 03:04:05"}}, {}, false},
        {"file with an impossible date", "/alice/Docs", {{"modified", "2023-13-02 03:04:05"}}, {}, false},
        {"file without a date", "/alice/Docs", {}, {"modified"}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KwSyncRecord r;
        // Trailing slashes of the sync folder have to go before its length is used for cutting:
        // with them that text can be longer than the item's path, and the cut would start behind
        // its end. A parent given as "/" is kept as the empty string. For SKIP, all four paths
        // become "SKIP" and those in the reply are not examined, yet a size must still be
        // readable.
        ASSERT_EQ(r.fromSAXRecord(c.syncFolder, reply(c.fields, c.drop)), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(r.getParent(), c.parent);
        EXPECT_EQ(r.getLocalParent(), c.localParent);
        EXPECT_EQ(r.getFullPath(), c.fullPath);
        EXPECT_EQ(r.getLocalFullPath(), c.localFullPath);
        EXPECT_EQ(r.getSize(), c.size);
        EXPECT_EQ(r.getModified(), c.modified);
    }
}

// The server names the paths that are later written and deleted locally: anything that is not
// plainly one item below the sync folder is refused, live or deleted.
TEST(KwSyncRecordReply, HostilePathsAreRefused) {
    // In many rows parent, path and name agree with each other, so comparing them is not enough to
    // refuse the item. "/alice/Docs2/a" also begins with the text "/alice/Docs", so the sync
    // folder has to match up to a separator. The last rows are the reverse: the path alone would
    // do, but the name or parent contradicts it.
    struct Case {
        const char* what;
        std::string parent, fullPath, name;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"dot-dot out of the folder", "/alice/Docs/..", "/alice/Docs/../secret", "secret"},
        {"dot-dot deeper", "/alice/Docs/a/..", "/alice/Docs/a/../../b", "b"},
        {"dot component", "/alice/Docs/.", "/alice/Docs/./a", "a"},
        {"name is dot-dot", "/alice/Docs", "/alice/Docs/..", ".."},
        {"empty component", "/alice/Docs/", "/alice/Docs//a", "a"},
        {"trailing slash", "/alice/Docs/a", "/alice/Docs/a/", ""},
        {"outside the sync folder", "/etc", "/etc/passwd", "passwd"},
        {"sibling with a common prefix", "/alice/Docs2", "/alice/Docs2/a", "a"},
        {"the sync folder itself", "/alice", "/alice/Docs", "Docs"},
        {"relative path", "alice/Docs", "alice/Docs/a", "a"},
        {"empty paths", "", "", ""},
        {"backslash in a component", "/alice/Docs", "/alice/Docs/..\\..\\x", "..\\..\\x"},
        {"NUL in a component", "/alice/Docs", std::string("/alice/Docs/a\0b", 14), std::string("a\0b", 3)},
        {"control character", "/alice/Docs", "/alice/Docs/a\nb", "a\nb"},
        {"DEL character", "/alice/Docs", "/alice/Docs/a\x7f", "a\x7f"},
        {"name differs from the path", "/alice/Docs", "/alice/Docs/a.txt", "../../a.txt"},
        {"name with a separator", "/alice/Docs", "/alice/Docs/a.txt", "x/a.txt"},
        {"parent differs from the path", "/alice/Docs/Other", "/alice/Docs/a.txt", "a.txt"},
        {"parent root for a nested item", "/", "/alice/Docs/a.txt", "a.txt"},
        {"parent with a trailing slash", "/alice/Docs/", "/alice/Docs/a.txt", "a.txt"},
    };
    // clang-format on
    for (const char* deleted : {"0", "1"}) {
        // The same rows run for deleted items, because a deletion acts on a local path too.
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " isdeleted=" + deleted);
            KwSyncRecord r;
            EXPECT_FALSE(r.fromSAXRecord("/alice/Docs", reply({{"parent", c.parent},
                                                               {"fullpath", c.fullPath},
                                                               {"name", c.name},
                                                               {"isdeleted", deleted}})));
            // The answer alone is not all: a refused reply must leave no local path behind in the
            // new record for a caller to pick up.
            EXPECT_TRUE(r.getLocalFullPath().empty());
            EXPECT_TRUE(r.getLocalParent().empty());
        }
    }
    // Names that merely look odd are ordinary names.
    KwSyncRecord r;
    // A component is refused for being exactly "." or "..", not for beginning with dots, so "..a"
    // and "...b c" pass, the space included.
    EXPECT_TRUE(r.fromSAXRecord(
        "/alice/Docs",
        reply({{"parent", "/alice/Docs/..a"}, {"fullpath", "/alice/Docs/..a/...b c"}, {"name", "...b c"}})));
    EXPECT_EQ(r.getLocalFullPath(), "..a/...b c");
}

TEST(KwSyncRecordReply, NullRecordIsRefused) {
    KwSyncRecord r;
    // A reply that holds no record gives false like any other refusal, so it must be tested before
    // its fields are read.
    EXPECT_FALSE(r.fromSAXRecord("/alice/Docs", Nimbrel::SAXRecord()));
}

}  // namespace
