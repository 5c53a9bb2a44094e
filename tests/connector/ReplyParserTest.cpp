// The reply parser: what records each shape of XML reply gives.
#include <sstream>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <Poco/Message.h>
#include <Poco/SAX/SAXException.h>

#include "connector/BriselXmlParser.h"
#include "connector/MwXmlHandler.h"
#include "support/TestSupport.h"

using namespace Nimbrel;
using dunmere::test::LogCapture;

namespace {

// Holds its own copies of both lists, so the results stay usable after the handler that collected
// them is gone.
struct Parsed {
    SAXRecordList records;
    SAXRecordList meta;
};

// Collects one record for each element with the given name. Nothing is caught here, so an error in
// the XML leaves as an exception; tests of broken input call the parser directly.
Parsed parse(const std::string& element, const std::string& xml) {
    MwXmlHandler handler(element);
    std::istringstream in(xml);
    BriselXmlParser::parse(handler, in);
    return {handler.getRecords(), handler.getMetaRecords()};
}

// Copies out the whole map so that a comparison also fails on a field nobody expected. The record
// must not be null, which is why callers assert the list size first.
std::map<std::string, std::string> fields(const SAXRecord& r) { return *r; }

}  // namespace

TEST(ReplyParser, CommandReplyWithEmptyMessage) {
    auto p = parse("command", "<commands><command><result>1</result><message/></command></commands>");
    ASSERT_EQ(p.records.size(), 1u);
    // An empty element still gives a field, with "" as its value, so a caller can tell an empty
    // message from one that was not sent.
    EXPECT_EQ(fields(p.records[0]), (std::map<std::string, std::string>{{"message", ""}, {"result", "1"}}));
    // Without a meta element the list is empty; it does not hold one blank record.
    EXPECT_TRUE(p.meta.empty());
}

TEST(ReplyParser, MetaAndRecordsInDocumentOrder) {
    auto p = parse("entry",
                   "<list><meta><total>3</total><parent>/a</parent></meta>"
                   "<entry><name>x</name></entry><entry><name>y</name></entry><entry><name>z</name></entry></list>");
    ASSERT_EQ(p.meta.size(), 1u);
    // The fields are kept in a map, so they compare in key order: parent comes before total
    // although the reply has them the other way round. Only the order of records follows the
    // document.
    EXPECT_EQ(fields(p.meta[0]), (std::map<std::string, std::string>{{"parent", "/a"}, {"total", "3"}}));
    ASSERT_EQ(p.records.size(), 3u);
    EXPECT_EQ(recordValue(p.records[0], "name"), "x");
    EXPECT_EQ(recordValue(p.records[1], "name"), "y");
    EXPECT_EQ(recordValue(p.records[2], "name"), "z");
}

TEST(ReplyParser, ShapesOfFields) {
    struct Case {
        const char* what;
        const char* xml;
        std::map<std::string, std::string> expected;
    };
    // The nested case is the least obvious. The end of in1 stores "x" and the end of in2 stores
    // "y"; "tail" is then added to the text still held, and the end of outer stores "ytail" under
    // the last name seen, in2. No field called outer appears. In the entity case, character 233
    // comes out as UTF-8, the two bytes C3 A9.
    const Case cases[] = {
        {"a later duplicate wins", "<r><e><a>1</a><a>2</a></e></r>", {{"a", "2"}}},
        {"white space between children is ignored", "<r><e>\n  <a>1</a>\n  <b>2</b>\n</e></r>", {{"a", "1"}, {"b", "2"}}},
        {"white space inside text stays", "<r><e><a>  two  words </a></e></r>", {{"a", "  two  words "}}},
        {"entities are decoded", "<r><e><a>a &amp; b &lt;c&gt; &#233;</a></e></r>", {{"a", "a & b <c> \xC3\xA9"}}},
        {"CDATA is text", "<r><e><a><![CDATA[<x>&]]></a></e></r>", {{"a", "<x>&"}}},
        {"attributes, comments and PIs are ignored", "<r><e k='v'><!-- c --><?pi x?><a q='1'>t</a></e></r>", {{"a", "t"}}},
        {"a child with children stores its last inner child again",
         "<r><e><outer><in1>x</in1><in2>y</in2>tail</outer></e></r>",
         {{"in1", "x"}, {"in2", "ytail"}}},
        {"namespace prefixes do not matter", "<p:r xmlns:p='urn:x'><p:e><p:a>1</p:a></p:e></p:r>", {{"a", "1"}}},
        {"records nested in wrappers are found", "<r><w1><w2><e><a>1</a></e></w2></w1></r>", {{"a", "1"}}},
    };
    for (const auto& c : cases) {
        auto p = parse("e", c.xml);
        // An assert, because the next line reads records[0]. A wrong field in one case still lets
        // the remaining cases run.
        ASSERT_EQ(p.records.size(), 1u) << c.what;
        EXPECT_EQ(fields(p.records[0]), c.expected) << c.what;
    }
}

// Leaf elements before and after the record have the same shape as its fields, so only their
// position keeps a and c out of the result.
TEST(ReplyParser, TextOutsideRecordsIsIgnored) {
    auto p = parse("e", "<r><a>outside</a><e><b>in</b></e><c>after</c></r>");
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(fields(p.records[0]), (std::map<std::string, std::string>{{"b", "in"}}));
}

TEST(ReplyParser, RecordNameIsMatchedExactlyWithCase) {
    // Command differs from the wanted name in case only, and commands by one letter at the end;
    // neither may start a record.
    auto p = parse("command", "<r><Command><result>1</result></Command><commands/></r>");
    EXPECT_TRUE(p.records.empty());
}

// The first document leaves one record and one meta record in the handler. If they were not
// dropped when the second begins, there would be two records and a stale meta entry.
TEST(ReplyParser, SameHandlerStartsEachDocumentEmpty) {
    MwXmlHandler handler("e");
    std::istringstream first("<r><e><a>1</a></e><meta><m>1</m></meta></r>");
    BriselXmlParser::parse(handler, first);
    std::istringstream second("<r><e><a>2</a></e></r>");
    BriselXmlParser::parse(handler, second);
    ASSERT_EQ(handler.getRecords().size(), 1u);
    EXPECT_EQ(recordValue(handler.getRecords()[0], "a"), "2");
    EXPECT_TRUE(handler.getMetaRecords().empty());
}

// A consumer takes each record as its element ends; the handler itself keeps none of them, so
// that a long reply need never be held whole.
TEST(ReplyParser, AConsumerTakesEachRecordAtItsEndAndTheHandlerKeepsNone) {
    MwXmlHandler handler("e");
    std::vector<std::string> names;
    // Weak pointers watch the records without keeping them alive, so expired() tells whether
    // anyone else still holds one.
    std::vector<boost::weak_ptr<SAXRecord::element_type>> seen;
    SAXRecord kept;
    // Must be set before the parse, since records are handed over while the document is being
    // read.
    handler.setRecordConsumer([&](SAXRecord record) {
        names.push_back(recordValue(record, "name") + "/" + recordValue(record, "size"));
        seen.push_back(record);
        // True for the second record alone, so y is kept while x and z are let go.
        if (names.size() == 2) kept = record;
    });
    std::istringstream in(
        "<r><e><name>x</name><size>1</size></e><meta><total>3</total></meta>"
        "<e><name>y</name><size>2</size></e><e><name>z</name></e></r>");
    BriselXmlParser::parse(handler, in);
    // The third entry ends in a bare slash because z has no size. The meta element between the
    // records does not reach the consumer; it is still collected by the handler.
    EXPECT_EQ(names, (std::vector<std::string>{"x/1", "y/2", "z/"}));
    EXPECT_TRUE(handler.getRecords().empty());
    ASSERT_EQ(handler.getMetaRecords().size(), 1u);
    EXPECT_EQ(recordValue(handler.getMetaRecords()[0], "total"), "3");
    // Only the record the consumer kept is still alive: nothing else holds one.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].expired());
    // Compares pointers, not contents: the consumer was given the very record that was built, not
    // a copy of it.
    EXPECT_EQ(seen[1].lock(), kept);
    EXPECT_TRUE(seen[2].expired());
}

TEST(ReplyParser, MalformedInputThrowsFromParse) {
    // In order: no input, text without any markup, a root that is never closed, and an element
    // closed by the wrong tag.
    for (const char* bad : {"", "not xml at all", "<r><e><a>1</a></e>", "<r><e></r>"}) {
        MwXmlHandler handler("e");
        std::istringstream in(bad);
        EXPECT_THROW(BriselXmlParser::parse(handler, in), Poco::Exception) << bad;
    }
}

TEST(ReplyParser, TruncatedReplyYieldsCompletedRecordsAndLogsTheError) {
    LogCapture log;
    std::istringstream in("<r><e><a>1</a></e><e><a>2");
    // Unlike parse, this call does not throw on broken input. It logs the error and returns the
    // records that had ended by then: the first e is complete, while the second is cut off inside
    // its field, so its "2" is lost.
    auto records = BriselXmlParser::parseBriselXML("e", in);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(recordValue(records[0], "a"), "1");
    // Only the prefix is checked, as the rest is the XML parser's own wording.
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "Nimbrel::BriselXmlParser::parseBriselXML : "));
}

TEST(ReplyParser, EmptyStreamGivesNoRecords) {
    std::istringstream in("");
    // The same empty input makes parse throw; here it turns into an empty list.
    EXPECT_TRUE(BriselXmlParser::parseBriselXML("e", in).empty());
}

TEST(ReplyParser, ExternalEntitiesAreNeverLoaded) {
    dunmere::test::TempDir dir;
    dunmere::test::writeFile(dir / "secret.txt", "TOP-SECRET");
    // Declares the file both as a general entity, used inside the field, and as a parameter
    // entity. The file really exists, so an entity that was loaded would show its text in a
    // record.
    const std::string xml = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY ext SYSTEM 'file://" + dir.path() +
                            "/secret.txt'><!ENTITY % pe SYSTEM 'file://" + dir.path() +
                            "/secret.txt'>]><r><e><a>x&ext;y</a></e></r>";
    MwXmlHandler handler("e");
    std::istringstream in(xml);
    try {
        BriselXmlParser::parse(handler, in);
    } catch (const Poco::Exception&) {
        // Refusing the document outright is as good as skipping the entity.
    }
    // Runs whether or not the parse threw, so records finished before an exception are searched as
    // well.
    for (const auto& r : handler.getRecords())
        for (const auto& [k, v] : *r) EXPECT_EQ(v.find("TOP-SECRET"), std::string::npos) << k;
}

TEST(ReplyParser, InternalEntityExpansionBombIsRefused) {
    std::string xml = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a0 'aaaaaaaaaa'>";
    for (int i = 1; i <= 9; ++i) {
        // Each level repeats the one below ten times: a0 is 10 characters, a1 is 100, and a9 would
        // be 10 to the power 10, ten billion characters from an input of under a kilobyte. The
        // parser has to stop before expanding it.
        std::string prev = "&a" + std::to_string(i - 1) + ";";
        std::string value;
        for (int k = 0; k < 10; ++k) value += prev;
        xml += "<!ENTITY a" + std::to_string(i) + " '" + value + "'>";
    }
    xml += "]><r><e><a>&a9;</a></e></r>";
    MwXmlHandler handler("e");
    std::istringstream in(xml);
    EXPECT_THROW(BriselXmlParser::parse(handler, in), Poco::Exception);
}

TEST(ReplyParser, DumpWritesBothListsAndHidesSecrets) {
    LogCapture log;
    MwXmlHandler handler("command");
    std::istringstream in(
        "<r><meta><total>1</total></meta><command><result>3</result><message>tok-123</message>"
        "<password>pw-456</password></command></r>");
    BriselXmlParser::parse(handler, in);
    // The argument names a field whose value is to be hidden. The password is not named and must
    // stay out of the log all the same.
    handler.dump({"message"});
    const std::string text = log.text();
    EXPECT_NE(text.find(" === META DATA  ==="), std::string::npos);
    EXPECT_NE(text.find("total : 1"), std::string::npos);
    EXPECT_NE(text.find(" === RECORD DATA  ==="), std::string::npos);
    EXPECT_NE(text.find("result : 3"), std::string::npos);
    EXPECT_NE(text.find(" ********************************** "), std::string::npos);
    EXPECT_EQ(text.find("tok-123"), std::string::npos);
    EXPECT_EQ(text.find("pw-456"), std::string::npos);
}

TEST(SAXRecordHelpers, LookupsNeverInsert) {
    auto r = makeSAXRecord({{"a", "1"}});
    // Holds the same record as r, so a lookup that inserted a blank field would be seen by every
    // other holder; the size of 1 checked below rules that out.
    SAXRecordList shared{r};
    EXPECT_EQ(recordValue(r, "missing"), "");
    EXPECT_EQ(recordValue(r, "missing", "dflt"), "dflt");
    EXPECT_FALSE(hasField(r, "missing"));
    EXPECT_EQ(shared[0]->size(), 1u);
    // A null record is accepted and gives the default, here an empty string.
    EXPECT_EQ(recordValue(SAXRecord(), "a"), "");
}
