/*
 * Checks how a VariantRow is saved to and loaded from an XML settings file: the exact layout, the
 * reading rule of each value type, and what is left behind after a failure. Expected files are put
 * together as text by small helpers and compared byte for byte, or written to a temporary folder
 * and read back. Two rules run through the tests: a failed write keeps the old file unchanged, and
 * a failed read leaves the row empty. Several tests count the files in the folder to see that no
 * temporary one remains, and one lowers a process limit to make a write stop part-way.
 */
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tinyxml.h>

#include <csignal>
#include <limits>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "support/TestSupport.h"
#include "synccore/Exception.h"
#include "synccore/VariantRow.h"

using namespace dunmere::test;
using Brisel::Data::BadVariantRequest;
using Brisel::Data::RawData;
using Brisel::Data::RawDataPtr;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

namespace {

// The first line the writer puts out, character for character; the layout tests compare whole
// files, so even the blank before the closing question mark matters.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// One entry in the writer's own layout, tabs included. Nothing is escaped, so a caller can pass
// ready-made references or broken text straight to the parser.
std::string entryXml(const std::string& name, const std::string& type, const std::string& value) {
    return "\t<rowentry>\n\t\t<name>" + name + "</name>\n\t\t<type>" + type + "</type>\n\t\t<value>" + value +
           "</value>\n\t</rowentry>\n";
}

// An empty entries text still gives separate opening and closing tags here, while the writer
// closes an empty root in a single tag.
std::string fileOf(const std::string& entries, const std::string& root = "variantrow") {
    return kDeclaration + "<" + root + ">\n" + entries + "</" + root + ">\n";
}

// Reads a file holding the given text; fails the test when the read does not succeed.
VariantRow readText(const TempDir& dir, const std::string& text) {
    // The same file name is overwritten on each call, so a loop can share one folder. The check
    // below does not stop the caller: after a failed read it still gets the row, and has to test
    // for its key before using it.
    writeFile(dir / "row.xml", text);
    VariantRow row;
    EXPECT_TRUE(row.readXmlFile(dir / "row.xml")) << text;
    return row;
}

// Keeps only the permission bits and drops the file type, so the result compares directly with
// 0600. If stat fails, the zeroed struct yields 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

}  // namespace

TEST(VariantRowXml, WritesTheSettingsFileLayout) {
    TempDir dir;
    VariantRow row;
    row["server"] = Variant("https://files.example.test");
    // The capital is deliberate for the ordering check: keys sort by byte value, so "Port" comes
    // before "big" in the expected file.
    row["Port"] = Variant(443);
    row["verbose"] = Variant(true);
    // Doubles are written with six significant digits, so this one comes back as 3.14159 and
    // 1234567.0 becomes 1.23457e+06. The XML form therefore loses precision.
    row["ratio"] = Variant(3.14159265);
    row["big"] = Variant(1234567.0);
    row["quota"] = Variant(static_cast<std::uint64_t>(18446744073709551615ull));
    row["offset"] = Variant(static_cast<std::int64_t>(-42));
    row["mask"] = Variant(static_cast<std::uint32_t>(4294967295u));
    row["empty"] = Variant("");
    // Indexing alone inserts a null entry, and the writer leaves it out. The "empty" entry above
    // holds a text of length zero and is written, with an empty value.
    row["unset"];
    ASSERT_TRUE(row.writeXmlFile(dir / "syncclientconfig.xml"));

    EXPECT_EQ(
        readFile(dir / "syncclientconfig.xml"),
        fileOf(entryXml("Port", "int", "443") + entryXml("big", "double", "1.23457e+06") +
               entryXml("empty", "string", "") + entryXml("mask", "uint32", "4294967295") +
               entryXml("offset", "int64", "-42") + entryXml("quota", "uint64", "18446744073709551615") +
               entryXml("ratio", "double", "3.14159") +
               entryXml("server", "string", "https://files.example.test") +
               entryXml("verbose", "bool", "1")));
    // Such a file can hold a password, so only its owner may read or write it.
    EXPECT_EQ(modeOf(dir / "syncclientconfig.xml"), 0600u);
}

TEST(VariantRowXml, RoundTripOfEveryWritableKind) {
    TempDir dir;
    VariantRow row;
    row["bool"] = Variant(false);
    row["int"] = Variant(std::numeric_limits<int>::min());
    // 0.5 prints exactly within six digits; a longer fraction would not come back equal.
    row["double"] = Variant(0.5);
    row["int64"] = Variant(std::numeric_limits<std::int64_t>::min());
    row["uint64"] = Variant(std::numeric_limits<std::uint64_t>::max());
    row["uint32"] = Variant(std::numeric_limits<std::uint32_t>::max());
    row[""] = Variant("the empty key");
    // TinyXML folds runs of white space by default, which would damage this value, so the blanks
    // have to survive both the writing and the reading.
    row["blanks"] = Variant("  two leading,   three inside, one trailing ");
    row["markup"] = Variant("a<b>&c\"d'e");
    // Control characters cannot stand in the file as plain text without being lost or folded, yet
    // they must come back as the same bytes.
    row["controls"] = Variant("line\nnext\ttab\x01");
    row["utf8"] = Variant("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
    row["password"] = Variant("p&ss<>word ");
    row["nullEntry"];
    ASSERT_TRUE(row.writeXmlFile(dir / "row.xml"));

    VariantRow back;
    // Shows that reading replaces the row and does not merge into it.
    back["stale"] = Variant(1);
    ASSERT_TRUE(back.readXmlFile(dir / "row.xml"));
    EXPECT_FALSE(back.exists("stale"));
    EXPECT_FALSE(back.exists("nullEntry"));
    // One fewer, because the null entry was not written.
    EXPECT_EQ(back.entries().size(), row.entries().size() - 1);
    EXPECT_FALSE(back["bool"].getBool());
    EXPECT_EQ(back["int"].getInt(), std::numeric_limits<int>::min());
    EXPECT_EQ(back["double"].getDouble(), 0.5);
    EXPECT_EQ(back["int64"].getInt64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(back["uint64"].getUInt64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(back["uint32"].getUInt32(), std::numeric_limits<std::uint32_t>::max());
    for (const char* key : {"", "blanks", "markup", "controls", "utf8", "password"})
        EXPECT_EQ(back[key].getString(), row[key].getString()) << key;
}

TEST(VariantRowXml, AllNullRowIsAnEmptyRoot) {
    TempDir dir;
    VariantRow row;
    row["a"];
    row["b"];
    ASSERT_TRUE(row.writeXmlFile(dir / "row.xml"));
    // With no entry to write, TinyXML prints the root as one self-closed tag, and that must still
    // load as a valid empty row.
    EXPECT_EQ(readFile(dir / "row.xml"), kDeclaration + "<variantrow />\n");
    VariantRow back;
    EXPECT_TRUE(back.readXmlFile(dir / "row.xml"));
    EXPECT_TRUE(back.entries().empty());
}

// The types do not share one number parser, so the same text can give different results: "12abc"
// is 12 as int and uint32 but 0 as int64. Files already saved depend on these differences, so a
// change to one rule changes what an existing file means.
TEST(VariantRowXml, ValueTextsAreReadByTheRuleOfTheirType) {
    TempDir dir;
    struct Case {
        const char* type;
        const char* text;
        Variant expected;
    };
    // The int and bool rules take leading digits and give 0 when there are none, which makes the
    // word "true" read as false. The 64-bit types and double need the whole text to fit and
    // otherwise give 0, though "-1" wraps to the largest uint64. The uint32 rule accepts
    // hexadecimal and octal prefixes, so "010" is 8, and caps what is too large: 4294967296
    // becomes 4294967295. A string of blanks only reads as empty, but leading blanks before other
    // text stay.
    const std::vector<Case> cases = {
        {"bool", "1", Variant(true)},
        {"bool", "true", Variant(false)},
        {"bool", " 7", Variant(true)},
        {"int", "12abc", Variant(12)},
        {"int", "  -3", Variant(-3)},
        {"int", "abc", Variant(0)},
        {"int", "", Variant(0)},
        {"int64", "12abc", Variant(static_cast<std::int64_t>(0))},
        {"int64", "-9223372036854775808", Variant(std::numeric_limits<std::int64_t>::min())},
        {"int64", "9223372036854775808", Variant(static_cast<std::int64_t>(0))},
        {"uint64", "-1", Variant(std::numeric_limits<std::uint64_t>::max())},
        {"uint64", "18446744073709551616", Variant(static_cast<std::uint64_t>(0))},
        {"uint32", "0x10", Variant(static_cast<std::uint32_t>(16))},
        {"uint32", "010", Variant(static_cast<std::uint32_t>(8))},
        {"uint32", "4294967296", Variant(std::numeric_limits<std::uint32_t>::max())},
        {"uint32", "0x1ffffffff", Variant(std::numeric_limits<std::uint32_t>::max())},
        {"uint32", "99999999999999999999999", Variant(std::numeric_limits<std::uint32_t>::max())},
        {"uint32", "-1", Variant(std::numeric_limits<std::uint32_t>::max())},
        {"uint32", " -2", Variant(static_cast<std::uint32_t>(4294967294u))},
        {"uint32", "-4294967297", Variant(std::numeric_limits<std::uint32_t>::max())},
        {"uint32", "12abc", Variant(static_cast<std::uint32_t>(12))},
        {"double", "3.14159", Variant(3.14159)},
        {"double", "1.5x", Variant(0.0)},
        {"string", "   ", Variant("")},
        {"string", "  lead", Variant("  lead")},
        {"string", "a&amp;b&#x41;", Variant("a&bA")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
        VariantRow row = readText(dir, fileOf(entryXml("k", c.type, c.text)));
        // Must stop here on a missing key, since the index in the next step would insert a null
        // entry and blur the cause.
        ASSERT_TRUE(row.exists("k"));
        expectSameVariant(c.expected, row["k"]);
    }
}

TEST(VariantRowXml, LenientStructure) {
    TempDir dir;
    // Other tag names, a missing type, a missing value, duplicates, comments and stray text.
    VariantRow row =
        readText(dir, kDeclaration +
                          "<settings>\n<!-- note -->\n<item><name>untyped</name><value>v</value></item>\n"
                          "<rowentry><name>novalue</name><type>int</type></rowentry>\n"
                          "<rowentry><name>dup</name><type>int</type><value>1</value></rowentry>\n"
                          "<rowentry><name>dup</name><type>string</type><value>2</value></rowentry>\n"
                          "<rowentry><type>int</type><value>5</value></rowentry>\n"
                          "<rowentry><value>no name, no type</value></rowentry>\n"
                          "<rowentry><name>after</name><type>bool</type><value>1</value></rowentry>\n"
                          "</settings>\n");
    // An entry without a type element counts as a string. Its tag is "item" and the root is
    // "settings", so neither name is checked.
    EXPECT_EQ(row["untyped"].getString(), "v");
    // A missing value is read like an empty text, which the int rule turns into 0.
    EXPECT_EQ(row["novalue"].getInt(), 0);
    // The later duplicate wins together with its type: the first was an int, the second a string.
    EXPECT_EQ(row["dup"].getString(), "2");
    EXPECT_TRUE(row["after"].getBool());
    EXPECT_EQ(row.entries().size(), 4u) << "entries without a name element are left out";
}

TEST(VariantRowXml, FailedReadsLeaveTheRowEmpty) {
    TempDir dir;
    makeDirs(dir / "folder.xml");
    // A good entry placed before the damage, so that a reader which kept what it had read so far
    // would be caught. In the truncated file, 104 characters come before the value line, so a cut
    // at 120 falls inside that entry's closing value tag.
    const std::string valid = entryXml("kept", "int", "1");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty file", ""},
        {"declaration only", kDeclaration},
        {"not XML", "server=example\n"},
        {"truncated", fileOf(valid + entryXml("x", "int", "2")).substr(0, 120)},
        {"unclosed root", kDeclaration + "<variantrow>\n" + valid},
        {"unknown type", fileOf(valid + entryXml("x", "float", "2") + entryXml("z", "int", "3"))},
        {"type in other case", fileOf(valid + entryXml("x", "Int", "2"))},
        {"binary garbage", std::string("\0\xff\xfe<\x01", 5)},
        // The XML reader recurses per level; this deep a file would overflow its stack.
        {"nested too deeply", fileOf([] {
             std::string s;
             // That is 2,000,000 characters of tags, none of them closed. The content is invalid
             // anyway; what matters is that the read returns false and does not crash.
             for (int i = 0; i < 200000; ++i) s += "<rowentry>";
             return s;
         }())},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        writeFile(dir / "bad.xml", f.second);
        VariantRow row;
        // An entry from before the read, to show that failure clears the row and does not leave
        // the old content in place.
        row["previous"] = Variant(1);
        EXPECT_FALSE(row.readXmlFile(dir / "bad.xml"));
        EXPECT_TRUE(row.entries().empty());
    }
    // Failures from before any parsing: no file, a folder under that name, and an empty path.
    for (const std::string& path : {dir / "missing.xml", dir / "folder.xml", std::string()}) {
        SCOPED_TRACE("path '" + path + "'");
        VariantRow row;
        row["previous"] = Variant(1);
        EXPECT_FALSE(row.readXmlFile(path));
        EXPECT_TRUE(row.entries().empty());
    }
}

TEST(VariantRowXml, UnknownTypeRaisesInFromXml) {
    TiXmlDocument document;
    // Parses with TinyXML directly to reach fromXml without readXmlFile, which turns the same
    // content into a false result and an empty row.
    document.Parse(fileOf(entryXml("a", "int", "1") + entryXml("b", "float", "2")).c_str(), nullptr,
                   TIXML_ENCODING_UTF8);
    ASSERT_FALSE(document.Error());
    VariantRow row;
    // fromXml does not undo its work: "a" was stored before "b" raised. A caller that needs all or
    // nothing has to clear the row itself.
    EXPECT_THROW(row.fromXml(*document.FirstChildElement()), Poco::AssertionViolationException);
    EXPECT_EQ(row["a"].getInt(), 1) << "entries before the bad one stay";
}

TEST(VariantRowXml, RawBytesCannotBeWritten) {
    TempDir dir;
    // An older file under the target name, to see that the exception comes before it is touched.
    writeFile(dir / "row.xml", "old settings");
    VariantRow row;
    row["a"] = Variant(1);
    RawDataPtr raw(new RawData(3));
    // Key order puts "blob" between "a" and "c", so exactly one entry is handled before the raw
    // value raises.
    row["blob"] = Variant(raw);
    row["c"] = Variant(2);

    EXPECT_THROW(row.writeXmlFile(dir / "row.xml"), BadVariantRequest);
    EXPECT_EQ(readFile(dir / "row.xml"), "old settings");
    std::vector<std::string> names;
    Poco::File(dir.path()).list(names);
    // Only row.xml may be there; a second name would be a temporary file left by the failed write.
    EXPECT_EQ(names.size(), 1u);

    TiXmlElement parent("variantrow");
    EXPECT_THROW(row.toXml(parent), BadVariantRequest);
    int entries = 0;
    for (const TiXmlElement* e = parent.FirstChildElement(); e; e = e->NextSiblingElement()) ++entries;
    EXPECT_EQ(entries, 1) << "entries before the raw value were already appended";
}

TEST(VariantRowXml, FailedWritesReportFalseAndKeepTheOldFile) {
    TempDir dir;
    VariantRow row;
    row["proxypassword"] = Variant("secret");
    // Makes the file larger than the 1024-byte limit set further down, so the write has to break
    // off in the middle.
    row["padding"] = Variant(std::string(4096, 'x'));

    // No folder to write in, and a folder in place of the file.
    EXPECT_FALSE(row.writeXmlFile(dir / "missing/row.xml"));
    // The folder is not empty, so replacing it with a file cannot succeed, and its content has to
    // remain.
    makeDirs(dir / "folder.xml/inner");
    EXPECT_FALSE(row.writeXmlFile(dir / "folder.xml"));
    EXPECT_TRUE(Poco::File(dir / "folder.xml/inner").exists());

    // A write that fails part-way (as on a full disk): the old file must survive untouched.
    VariantRow old;
    old["proxypassword"] = Variant("old secret");
    ASSERT_TRUE(old.writeXmlFile(dir / "row.xml"));
    const std::string before = readFile(dir / "row.xml");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write call fail with an error that the code under test can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Starts from the saved limits so that only the soft one drops; a process without privileges
    // could not raise a lowered hard limit again.
    struct rlimit tight = saved;
    tight.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The result is kept and checked only after limit and signal handler are restored, so the
    // tight limit does not affect output from the test framework.
    bool written = row.writeXmlFile(dir / "row.xml");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(dir / "row.xml"), before);
    std::vector<std::string> names;
    Poco::File(dir.path()).list(names);
    // The two names are folder.xml and row.xml.
    EXPECT_EQ(names.size(), 2u) << "no temporary file may be left beside the settings";
}

TEST(VariantRowXml, ReplacingAFileMakesItPrivate) {
    TempDir dir;
    writeFile(dir / "row.xml", "old");
    ::chmod((dir / "row.xml").c_str(), 0644);
    VariantRow row;
    row["proxypassword"] = Variant("secret");
    ASSERT_TRUE(row.writeXmlFile(dir / "row.xml"));
    // The new file does not take over mode 0644 from the one it replaces.
    EXPECT_EQ(modeOf(dir / "row.xml"), 0600u);
    VariantRow back;
    ASSERT_TRUE(back.readXmlFile(dir / "row.xml"));
    EXPECT_EQ(back["proxypassword"].getString(), "secret");
}

TEST(VariantRowXml, AWrittenFileReadsBackAsWritten) {
    // Text that is not UTF-8 (a local path in another encoding) is printed byte for byte; a byte
    // that opens a multi-byte character swallows what follows it: an end tag (the whole file would
    // no longer read) or an escaped character (the value would read back changed, and change
    // again on every save). A NUL is printed as a reference that does not read back as one. Such
    // a write must fail and keep the old file; text that reads back as it was is written.
    struct Case {
        // Key and text are std::string and not character pointers, because some rows carry a NUL
        // in the middle and need an explicit length.
        std::string key;
        std::string text;
        bool readsBack;
    };
    // In UTF-8 the byte E9 opens a three-byte character. At the end of a value it takes two bytes
    // of the closing tag with it, but in "caf", E9, blank, "x" it takes only the blank and the x,
    // so that text reads back. CB opens a two-byte character: before an escaped ampersand it takes
    // the "&" and leaves "amp;" as plain text. The row that looks like references must come back
    // as those very characters, not decoded.
    const std::vector<Case> cases = {
        {"path", "/home/u/caf\xe9", false},
        {"path", "\xe9", false},
        {"path", "a\xc3", false},
        {"path", "x\xf0", false},
        {"caf\xe9", "value", false},
        {"path", "\xcb&", false},
        {"path", "/home/u/Caf\xe9&Co", false},
        {"path", "\xe9<x>", false},
        {"a\xcb&b", "value", false},
        {"path", std::string("a\0b", 3), false},
        {"path", std::string("\0", 1), false},
        {std::string("pa\0th", 6), "value", false},
        {"path", "caf\xe9 x", true},
        {"path", "&#x41; &amp;", true},
        {"path", "caf\xc3\xa9 & Co <x> \"q\" 'a'", true},
        {"path", "line\r\nbreak\ttab\x01", true},
        {"a&b<c>", "value", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.text);
        TempDir dir;
        VariantRow old;
        old["path"] = Variant("old");
        old["proxypassword"] = Variant("kept");
        ASSERT_TRUE(old.writeXmlFile(dir / "row.xml"));
        const std::string before = readFile(dir / "row.xml");

        // Starts from the old row and changes one key, so "proxypassword" can show whether damage
        // in one entry spreads to its neighbour.
        VariantRow row = old;
        row[c.key] = Variant(c.text);
        const bool written = row.writeXmlFile(dir / "row.xml");
        EXPECT_EQ(written, c.readsBack);
        VariantRow back;
        // Holds for both outcomes: the file on disk is either the new one or the old one, and each
        // has to load.
        ASSERT_TRUE(back.readXmlFile(dir / "row.xml")) << "the file on disk no longer reads";
        if (written) {
            EXPECT_EQ(back.entries().size(), row.entries().size());
            if (back.exists(c.key))
                EXPECT_EQ(back.valueOf(c.key).getString(), c.text);
            else
                ADD_FAILURE() << "the key does not read back";
            EXPECT_EQ(back["proxypassword"].getString(), "kept");
            const std::string saved = readFile(dir / "row.xml");
            ASSERT_TRUE(back.writeXmlFile(dir / "row.xml"));
            EXPECT_EQ(readFile(dir / "row.xml"), saved) << "writing what was read changes nothing";
        } else {
            EXPECT_EQ(readFile(dir / "row.xml"), before);
        }
    }

    // A value of white space only has always read back empty; it is written all the same.
    TempDir dir;
    VariantRow row;
    row["blank"] = Variant(" \t\r\n ");
    ASSERT_TRUE(row.writeXmlFile(dir / "row.xml"));
    VariantRow back;
    ASSERT_TRUE(back.readXmlFile(dir / "row.xml"));
    EXPECT_EQ(back["blank"].getString(), "");
}

// A settings file that is there but cannot be read now is not a damaged one. Whoever reads it
// before rewriting it sets a damaged file aside and starts afresh; doing that to a file that
// merely could not be read would throw away every setting in it, so the reader tells them apart.
TEST(VariantRowXml, CannotReadIsToldFromCannotParse) {
    using State = VariantRow::FileState;
    TempDir dir;
    VariantRow good;
    good["server"] = Variant("https://files.example.test");
    ASSERT_TRUE(good.writeXmlFile(dir / "good.xml"));
    ASSERT_TRUE(good.writeXmlFile(dir / "locked.xml"));
    ::chmod((dir / "locked.xml").c_str(), 0);
    // The declaration takes 40 characters and the root tag with its line end 13, so 60 stops seven
    // characters into the first entry.
    writeFile(dir / "truncated.xml", readFile(dir / "good.xml").substr(0, 60));
    writeFile(dir / "empty.xml", "");
    writeFile(dir / "unknown.xml", fileOf(entryXml("x", "float", "2")));
    makeDirs(dir / "folder.xml");
    struct Case {
        std::string what, path;
        State state;
        // Read while the process has no file descriptor to spare. The file itself is the good one,
        // so only the state can tell the caller not to replace it.
        bool exhausted;
    };
    std::vector<Case> cases = {
        {"readable", dir / "good.xml", State::loaded, false},
        {"missing", dir / "none.xml", State::missing, false},
        {"no path", "", State::missing, false},
        {"truncated", dir / "truncated.xml", State::unparsable, false},
        {"empty", dir / "empty.xml", State::unparsable, false},
        {"unknown type name", dir / "unknown.xml", State::unparsable, false},
        {"a folder in its place", dir / "folder.xml", State::unreadable, false},
        {"no file descriptor left", dir / "good.xml", State::unreadable, true},
    };
    // Root reads any file whatever its mode.
    if (::geteuid() != 0) cases.push_back({"no read permission", dir / "locked.xml", State::unreadable, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VariantRow row;
        row["previous"] = Variant(1);
        // Starts as the success value, so a failing read that forgot to set the state would be
        // noticed.
        State state = State::loaded;
        bool loaded;
        if (c.exhausted) {
            // Lives just for this one read; the checks below run with descriptors available again.
            NoFreeFileDescriptors none;
            loaded = row.readXmlFile(c.path, &state);
        } else {
            loaded = row.readXmlFile(c.path, &state);
        }
        EXPECT_EQ(state, c.state);
        // The plain result and the state must agree: true goes with loaded and with no other
        // state.
        EXPECT_EQ(loaded, c.state == State::loaded);
        if (loaded)
            EXPECT_EQ(row["server"].getString(), "https://files.example.test");
        else
            EXPECT_TRUE(row.entries().empty());
    }
}
