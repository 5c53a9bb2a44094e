// Metadata sets of a remote item: offered sets, attached sets with values, attach, detach, save.
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "ConnectorTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::recordValue;
using Nimbrel::SAXRecordList;
using Values = std::map<std::string, std::string>;

namespace {

constexpr int kTrace = Poco::Message::PRIO_TRACE;
constexpr int kInformation = Poco::Message::PRIO_INFORMATION;

// The server comes first because the connector signs in to it while the fixture is being built.
// Each test starts with one file and no metadata set attached to it.
struct Fixture {
    TestServer server;
    std::unique_ptr<MwConnector> c = signedInConnector(server);
    Fixture() { server.putFile("/alice/a.txt", "hello"); }

    // Returns the ids of the attached sets or, with false, of those still on offer. It also checks
    // that the total in meta agrees with the number of sets, so each use of it tests that as well.
    std::vector<std::string> ids(bool associated) {
        SAXRecordList meta, sets;
        std::string error;
        bool ok = associated ? c->getAssociatedMetadataSets("/alice/a.txt", meta, sets, error)
                             : c->getAvailableMetadataSets("/alice/a.txt", meta, sets, error);
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(ok) << error;
        std::vector<std::string> out;
        for (const auto& s : sets) out.push_back(recordValue(s, "id"));
        // at() throws when meta is empty, where the index operator would be undefined behaviour.
        EXPECT_EQ(recordValue(meta.at(0), "total"), std::to_string(out.size()));
        return out;
    }
};

// Fills three of the five attributes of set 1: a text, a flag and a date. Each attribute takes two
// keys with the same number, one for its id and one for its value.
Values documentValues(const std::string& author) {
    return {{"attribute0_attributeid", "11"}, {"attribute0_value", author},
            {"attribute1_attributeid", "12"}, {"attribute1_value", "true"},
            {"attribute2_attributeid", "13"}, {"attribute2_value", "2023-05-07 00:00:00"}};
}

}  // namespace

TEST(Metadata, OfferedSetsCarryTheirAttributes) {
    Fixture f;
    SAXRecordList meta, sets;
    // Starts with text in it to show that a successful call does not write to the error.
    std::string error = "untouched";
    LogCapture log;
    ASSERT_TRUE(f.c->getAvailableMetadataSets("/alice/a.txt", meta, sets, error));
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(recordValue(meta[0], "total"), "3");
    EXPECT_EQ(recordValue(sets[0], "name"), "Document");
    EXPECT_EQ(recordValue(sets[0], "write"), "1");
    // A set is flattened into one record: attributes_total gives the count, and each attribute has
    // its number in the field name, counted from 0. With a total of 5 the last ones are
    // attribute4_ fields.
    EXPECT_EQ(recordValue(sets[0], "attributes_total"), "5");
    EXPECT_EQ(recordValue(sets[0], "attribute3_predefinedvalue2"), "blue");
    EXPECT_EQ(recordValue(sets[1], "settype"), "2");
    // Set 2 may not be written, and the test of refusals relies on that.
    EXPECT_EQ(recordValue(sets[1], "write"), "0");
    auto req = f.server.requests("/core/getavailablemetadatasets").back();
    EXPECT_EQ(req.body, "fullpath=%2Falice%2Fa.txt");
    EXPECT_EQ(req.version, "HTTP/1.1");
    // Unlike a file listing, this call logs its time even when it is quick.
    EXPECT_TRUE(log.contains(
        kInformation, "Nimbrel::MwConnector::getAvailableMetadataSets : [/alice/a.txt] :  Elapsed time = "));
}

TEST(Metadata, AttachSaveAndDetach) {
    Fixture f;
    std::string error = "untouched";
    LogCapture log;
    ASSERT_TRUE(f.c->addMetaDatasetToFileObject("/alice/a.txt", "1", error));
    EXPECT_EQ(f.server.requests("/core/addsettofileobject").back().body, "fullpath=%2Falice%2Fa.txt&setid=1");
    EXPECT_TRUE(log.contains(kTrace,
                             "Nimbrel::MwConnector::addMetaDatasetToFileObject : Metadataset added "
                             "successfully to : /alice/a.txt"));
    // A set is either attached or on offer, never in both lists: attaching 1 leaves 2 and 3 to
    // offer.
    EXPECT_EQ(f.ids(true), std::vector<std::string>{"1"});
    EXPECT_EQ(f.ids(false), (std::vector<std::string>{"2", "3"}));

    // The count 5 is passed separately and is the size of the set, not the number of attributes in
    // the map, which holds three here.
    ASSERT_TRUE(f.c->saveMetaDataAttributeValues("/alice/a.txt", "1", 5,
                                                 documentValues("Ann & Bob=friends+1"), error));
    EXPECT_EQ(error, "untouched");
    // The value contains all the characters that could break a form body: the space becomes %20,
    // the ampersand %26, the equals sign %3D and the plus sign %2B. The count follows after the
    // map.
    EXPECT_EQ(f.server.requests("/core/saveattributevalues").back().body,
              "fullpath=%2Falice%2Fa.txt&setid=1&attribute0_attributeid=11&attribute0_value=Ann%20%26%20Bob%"
              "3Dfriends%2B1"
              "&attribute1_attributeid=12&attribute1_value=true&attribute2_attributeid=13"
              "&attribute2_value=2023-05-07%2000%3A00%3A00&attributes_total=5");
    // The server keeps each value under "meta", the set id and the attribute id, so "meta 1 11" is
    // attribute 11 of set 1. It must hold the text as it was typed.
    auto item = f.server.item("/alice/a.txt");
    EXPECT_EQ(item["meta 1 11"], "Ann & Bob=friends+1");
    EXPECT_EQ(item["meta 1 12"], "true");
    EXPECT_EQ(item["meta 1 13"], "2023-05-07 00:00:00");

    SAXRecordList meta, sets;
    ASSERT_TRUE(f.c->getAssociatedMetadataSets("/alice/a.txt", meta, sets, error));
    EXPECT_EQ(recordValue(sets[0], "attribute0_value"), "Ann & Bob=friends+1");
    // An attribute that was not sent reads back as empty.
    EXPECT_EQ(recordValue(sets[0], "attribute4_value"), "");

    ASSERT_TRUE(f.c->removeMetaDatasetFromFileObject("/alice/a.txt", "1", error));
    EXPECT_EQ(f.server.requests("/core/removesetfromfileobject").back().body,
              "fullpath=%2Falice%2Fa.txt&setid=1");
    EXPECT_TRUE(f.ids(true).empty());
    // One error variable went through every call of this test, and none of the successful ones
    // changed it.
    EXPECT_EQ(error, "untouched");
}

// Values and set ids come from outside and are encoded, so they cannot add fields to the request
// or replace others.
TEST(Metadata, TypedValuesStayInTheirFields) {
    Fixture f;
    std::string error;
    ASSERT_TRUE(f.c->addMetaDatasetToFileObject("/alice/a.txt", "1", error));
    ASSERT_TRUE(f.c->saveMetaDataAttributeValues("/alice/a.txt", "1", 5, documentValues("first"), error));
    // A value shaped like more form fields is still one value.
    ASSERT_TRUE(f.c->saveMetaDataAttributeValues(
        "/alice/a.txt", "1", 5,
        {{"attribute0_attributeid", "11"}, {"attribute0_value", "x&attribute1_value=false"}}, error))
        << error;
    auto item = f.server.item("/alice/a.txt");
    EXPECT_EQ(item["meta 1 11"], "x&attribute1_value=false");
    EXPECT_EQ(item["meta 1 12"], "true");
    // And a set id cannot name a second set.
    ASSERT_TRUE(f.c->addMetaDatasetToFileObject("/alice/a.txt", "3", error));
    EXPECT_FALSE(f.c->saveMetaDataAttributeValues(
        "/alice/a.txt", "2&setid=3", 1, {{"attribute0_attributeid", "31"}, {"attribute0_value", "P-1"}},
        error));
    EXPECT_EQ(error, "Metadata set is not attached: 2&setid=3");
    // Nothing was stored in set 3, although its number was part of the id that was sent.
    EXPECT_EQ(f.server.item("/alice/a.txt").count("meta 3 31"), 0u);
}

// The fields go out in the order of the map, which compares keys byte by byte and not by number.
// After "attribute1", the digit 0 sorts before the underscore, so attribute10_ comes before
// attribute1_.
TEST(Metadata, KeysGoInTheirByteOrder) {
    Fixture f;
    Values values;
    for (int i = 0; i <= 10; ++i) {
        values["attribute" + std::to_string(i) + "_attributeid"] = std::to_string(100 + i);
        values["attribute" + std::to_string(i) + "_value"] = "v";
    }
    std::string error;
    // The save is refused because set 1 is not attached. That does not matter here, as the request
    // was sent and its body can be read.
    EXPECT_FALSE(f.c->saveMetaDataAttributeValues("/alice/a.txt", "1", 11, values, error));
    const std::string body = f.server.requests("/core/saveattributevalues").back().body;
    const auto p0 = body.find("attribute0_value=v");
    const auto p10 = body.find("attribute10_attributeid=110");
    const auto p1 = body.find("attribute1_attributeid=101");
    EXPECT_LT(p0, p10);
    EXPECT_LT(p10, p1);
    // The count is compared with the end of the body: it is added after the map and does not take
    // part in the sorting.
    EXPECT_EQ(body.substr(body.size() - std::string("&attributes_total=11").size()), "&attributes_total=11");

    // Only the body is of interest, so the result is ignored. An empty map still sends the set id
    // and a count of 0.
    f.c->saveMetaDataAttributeValues("/alice/a.txt", "1", 0, {}, error);
    EXPECT_EQ(f.server.requests("/core/saveattributevalues").back().body,
              "fullpath=%2Falice%2Fa.txt&setid=1&attributes_total=0");
}

TEST(Metadata, RefusalsGoToTheErrorTextOnly) {
    Fixture f;
    std::string error;
    // Both sets are attached up front, as several cases depend on it: 2 for attaching twice and
    // for the refusals to remove or write it, 3 for the missing required value. Set 1 stays
    // unattached for the case that removes it.
    ASSERT_TRUE(f.c->addMetaDatasetToFileObject("/alice/a.txt", "2", error));
    ASSERT_TRUE(f.c->addMetaDatasetToFileObject("/alice/a.txt", "3", error));
    // Leave a known last error: these calls must not touch it.
    f.server.scriptFailure({"/app/explorer/deletefile", "body", 200,
                            "<c><command><result>0</result><message>kept</message></command></c>"});
    ASSERT_FALSE(f.c->deleteRemoteFile("/alice", "x"));
    struct Case {
        std::function<bool(MwConnector&, std::string&)> call;
        std::string error;
    };
    const Case cases[] = {
        {[](MwConnector& c, std::string& e) { return c.addMetaDatasetToFileObject("/alice/a.txt", "9", e); },
         "Unknown metadata set: 9"},
        {[](MwConnector& c, std::string& e) { return c.addMetaDatasetToFileObject("/alice/a.txt", "2", e); },
         "Metadata set is already attached"},
        {[](MwConnector& c, std::string& e) {
             return c.removeMetaDatasetFromFileObject("/alice/a.txt", "1", e);
         },
         "Metadata set is not attached: 1"},
        {[](MwConnector& c, std::string& e) {
             return c.removeMetaDatasetFromFileObject("/alice/a.txt", "2", e);
         },
         "Metadata set cannot be removed"},
        {[](MwConnector& c, std::string& e) {
             return c.saveMetaDataAttributeValues("/alice/a.txt", "2", 1, {{"attribute0_attributeid", "21"}},
                                                  e);
         },
         "Metadata set is read-only"},
        {[](MwConnector& c, std::string& e) {
             return c.saveMetaDataAttributeValues(
                 "/alice/a.txt", "3", 1, {{"attribute0_attributeid", "31"}, {"attribute0_value", ""}}, e);
         },
         "Code is required"},
        {[](MwConnector& c, std::string& e) { return c.addMetaDatasetToFileObject("/bob/x", "1", e); },
         "Path not found"},
    };
    for (const auto& k : cases) {
        // Different from all the expected texts, so the refusal must really have replaced it.
        std::string e = "before";
        EXPECT_FALSE(k.call(*f.c, e)) << k.error;
        EXPECT_EQ(e, k.error);
    }
    // Read once after all the cases: if any of them had cleared or replaced the last error, "kept"
    // would be gone.
    EXPECT_EQ(f.c->takeLastError(), "kept");
}

TEST(Metadata, CommandRepliesFollowTheCommandRule) {
    Fixture f;
    struct Case {
        std::string body;
        bool result;
        std::string error;
    };
    // Success takes exactly one command with result 1. A single refusal copies its message into
    // the error, and without a message the error becomes empty. With no command, or with two that
    // both succeeded, the call fails and the caller's text stays as it was, so a false result does
    // not promise a fresh reason.
    const Case cases[] = {
        {"<c><command><result>1</result><message>m</message></command></c>", true, "before"},
        {"<c><command><result>0</result><message>refused</message></command></c>", false, "refused"},
        {"<c><command><result>0</result></command></c>", false, ""},
        {"<c/>", false, "before"},
        {"<c><command><result>1</result></command><command><result>1</result></command></c>", false,
         "before"},
    };
    // All three commands must treat their replies alike, so every body is tried on each of them,
    // 15 calls in all.
    for (const char* endpoint :
         {"/core/addsettofileobject", "/core/removesetfromfileobject", "/core/saveattributevalues"}) {
        for (const auto& k : cases) {
            f.server.scriptFailure({endpoint, "body", 200, k.body});
            std::string e = "before";
            bool r = false;
            // Wrapped in a string because comparing two char pointers would compare addresses, not
            // text.
            if (std::string(endpoint) == "/core/addsettofileobject")
                r = f.c->addMetaDatasetToFileObject("/alice/a.txt", "1", e);
            else if (std::string(endpoint) == "/core/removesetfromfileobject")
                r = f.c->removeMetaDatasetFromFileObject("/alice/a.txt", "1", e);
            else
                r = f.c->saveMetaDataAttributeValues("/alice/a.txt", "1", 5, {}, e);
            // The endpoint and the body are printed because the nested loops would otherwise not
            // show which pair failed.
            EXPECT_EQ(r, k.result) << endpoint << " " << k.body;
            EXPECT_EQ(e, k.error) << endpoint << " " << k.body;
        }
    }
}

// The wording differs from call to call, down to the spaces and colons, and callers may show it as
// it is. The table pins each text separately, so bringing them into line would be a visible
// change.
TEST(Metadata, FailureTexts) {
    Fixture f;
    struct Case {
        std::string endpoint;
        std::function<bool(MwConnector&, std::string&)> call;
        std::string prefix;
    };
    const Case cases[] = {
        {"/core/getavailablemetadatasets",
         [](MwConnector& c, std::string& e) {
             SAXRecordList m, s;
             return c.getAvailableMetadataSets("/alice/a.txt", m, s, e);
         },
         "Failed getAvailableMetadataSets for: /alice/a.txt "},
        {"/core/getmetadatavalues",
         [](MwConnector& c, std::string& e) {
             SAXRecordList m, s;
             return c.getAssociatedMetadataSets("/alice/a.txt", m, s, e);
         },
         "Failed getAssociatedMetadataSets: /alice/a.txt "},
        {"/core/addsettofileobject",
         [](MwConnector& c, std::string& e) { return c.addMetaDatasetToFileObject("/alice/a.txt", "1", e); },
         "Failed addMetaDatasetToFileObject for: /alice/a.txtSAXParseException"},
        {"/core/removesetfromfileobject",
         [](MwConnector& c, std::string& e) {
             return c.removeMetaDatasetFromFileObject("/alice/a.txt", "1", e);
         },
         "Failed removeMetaDatasetFromFileObject for : /alice/a.txt "},
        {"/core/saveattributevalues",
         [](MwConnector& c, std::string& e) {
             return c.saveMetaDataAttributeValues("/alice/a.txt", "1", 5, {}, e);
         },
         "Failed saveMetaDataAttributeValues: SAXParseException"},
    };
    for (const auto& k : cases) {
        // Status 200 with plain text, so the failure arises in parsing and not from the status.
        f.server.scriptFailure({k.endpoint, "body", 200, "Service temporarily unavailable"});
        std::string e;
        LogCapture log;
        EXPECT_FALSE(k.call(*f.c, e)) << k.endpoint;
        // Matches only the start of the text, since the details from the parser follow it.
        // Searching backwards from position 0 can find the prefix only there.
        EXPECT_EQ(e.rfind(k.prefix, 0), 0u) << e;
        // The time is logged although the call failed.
        EXPECT_TRUE(log.contains(kInformation, " Elapsed time = ")) << k.endpoint;
    }
    // A lost session: the list calls say so in their error text.
    f.server.clearSessions();
    SAXRecordList m, s;
    std::string e;
    // After a lost session the list call names what it could not fetch, while the command below
    // gives only a short general text.
    EXPECT_FALSE(f.c->getAssociatedMetadataSets("/alice/a.txt", m, s, e));
    EXPECT_EQ(e, "Failed: Got Server Unauthorized Error. No Authentication to get associated metadata sets");
    EXPECT_FALSE(f.c->addMetaDatasetToFileObject("/alice/a.txt", "1", e));
    EXPECT_EQ(e, "Authentication Failed");
}

TEST(Metadata, NotSignedInTexts) {
    TestServer server;
    // Built from the account records without signing in, in contrast to the fixture of the other
    // tests.
    auto c = makeConnector(accountRecords(server, "alice"));
    SAXRecordList m, s;
    struct Case {
        std::function<bool(std::string&)> call;
        std::string error;
    };
    // The path "/a" does not exist on the server and need not: the missing sign-in is reported
    // before the path matters. These texts also differ from the ones for a session that was lost
    // later.
    const Case cases[] = {
        {[&](std::string& e) { return c->getAvailableMetadataSets("/a", m, s, e); },
         "Failed: No Authentication to get metadata sets"},
        {[&](std::string& e) { return c->getAssociatedMetadataSets("/a", m, s, e); },
         "Failed: No Authentication to get associated metadata sets"},
        {[&](std::string& e) { return c->addMetaDatasetToFileObject("/a", "1", e); },
         "Failed: No Authentication to add metadata set"},
        {[&](std::string& e) { return c->removeMetaDatasetFromFileObject("/a", "1", e); },
         "Failed: No Authentication to remove metadata set"},
        {[&](std::string& e) { return c->saveMetaDataAttributeValues("/a", "1", 0, {}, e); },
         "Failed: No Authentication to save metadata set"},
    };
    for (const auto& k : cases) {
        std::string e;
        LogCapture log;
        EXPECT_FALSE(k.call(e));
        EXPECT_EQ(e, k.error);
        // The timing line appears even for quick metadata calls, so its absence shows that the
        // call gave up before the timed part.
        EXPECT_FALSE(log.contains("Elapsed time"));
    }
}
