// Server e-mail, access-control lists and favourites.
#include <Poco/Message.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <optional>

#include "ConnectorTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::recordValue;
using Nimbrel::SAXRecordList;

namespace {

// Runs a signed-in connector against a test server and checks mail, access-control lists and
// favourites from both ends. What a call returns is compared with what the server recorded, read
// back through requests(), outbox() or item(). Every test builds its own Fixture, so no server
// state passes from one test to the next. Replies the server would not give by itself are queued
// with scriptFailure before the call that is to receive them.
constexpr int kError = Poco::Message::PRIO_ERROR;
constexpr int kInformation = Poco::Message::PRIO_INFORMATION;
constexpr int kTrace = Poco::Message::PRIO_TRACE;

// The order of the members matters: server is built first because signedInConnector needs it, and
// it is destroyed last, so the connector never outlives the server it talks to.
struct Fixture {
    TestServer server;
    std::unique_ptr<MwConnector> c = signedInConnector(server);
};

// Gives one entry per record, in record order, so comparing the result with a vector checks the
// count, the order and the values at once.
std::vector<std::string> fieldOf(const SAXRecordList& records, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(recordValue(r, key));
    return out;
}

}  // namespace

// ---- E-mail -----------------------------------------------------------------------------------

TEST(Email, TheServerSendsTheMail) {
    Fixture f;
    // A sentinel: a successful send must leave the caller's error string alone, so any write to it
    // shows up below.
    std::string error = "untouched";
    LogCapture log;
    // The message holds a space, an ampersand and a newline, so the encoding is tested too: the
    // outbox shows the text after decoding, the request body shows it before.
    ASSERT_TRUE(f.c->sendEmail("Alice Smith", "alice@example.test", "3 folders & 2 files\nwait",
                               "Ostrel Warning!", "", "", "alice@example.test", error));
    EXPECT_EQ(error, "untouched");
    auto mails = f.server.outbox();
    // This has to be an ASSERT, because the lines below index mails[0].
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["from"], "Alice Smith");
    EXPECT_EQ(mails[0]["toemailid"], "alice@example.test");
    EXPECT_EQ(mails[0]["message"], "3 folders & 2 files\nwait");
    EXPECT_EQ(mails[0]["subject"], "Ostrel Warning!");
    EXPECT_EQ(mails[0]["userid"], "");
    EXPECT_EQ(mails[0]["replyto"], "alice@example.test");
    auto req = f.server.requests("/core/sendemail").back();
    EXPECT_EQ(req.version, "HTTP/1.1");
    // Fixes the order of the fields and their encoding: a space becomes %20 rather than a plus
    // sign, and empty fields such as userid and publicshare are still sent.
    EXPECT_EQ(req.body,
              "from=Alice%20Smith&toemailid=alice%40example.test&message=3%20folders%20%26%202%20files%0Await"
              "&subject=Ostrel%20Warning%21&userid=&publicshare=&replyto=alice%40example.test");
    // Addresses stay out of the log; the success needs no timing line.
    EXPECT_FALSE(log.contains("alice@example.test"));
    // The encoded form is looked for as well, because a logged form body would hold %40 and slip
    // past the check above.
    EXPECT_FALSE(log.contains("alice%40example.test"));
    EXPECT_TRUE(log.contains(kTrace, "Email sent to new user *** successfully!"));
    EXPECT_TRUE(log.contains(kTrace, "toemailid=***"));
    EXPECT_FALSE(log.contains("Elapsed time"));
}

TEST(Email, RefusedAndOddReplies) {
    Fixture f;
    struct Case {
        std::string to;
        // With nullopt the test server answers by itself; a string replaces the body of its reply.
        std::optional<std::string> body;  // scripted reply
        std::string error;
    };
    // The error text is overwritten only when the reply holds exactly one emailstatus record. A
    // record without a reason gives an empty text, while no record or two records leave "before"
    // in place, even when both say status 1.
    const Case cases[] = {
        {"not an address", std::nullopt, "Invalid recipient address"},
        {"a@b.test", "<s><emailstatus><status>0</status><reason>quota</reason></emailstatus></s>", "quota"},
        {"a@b.test", "<s><emailstatus><status>0</status></emailstatus></s>", ""},
        {"a@b.test", "<s/>", "before"},
        {"a@b.test",
         "<s><emailstatus><status>1</status></emailstatus><emailstatus><status>1</status></emailstatus></s>",
         "before"},
    };
    for (const auto& k : cases) {
        if (k.body) f.server.scriptFailure({"/core/sendemail", "body", 200, *k.body});
        // Set afresh on each pass, so that a text left by the previous case cannot satisfy this
        // one.
        std::string error = "before";
        LogCapture log;
        EXPECT_FALSE(f.c->sendEmail("A", k.to, "m", "s", "", "", "", error)) << k.to;
        EXPECT_EQ(error, k.error);
        EXPECT_TRUE(log.contains(kInformation, "Nimbrel::MwConnector::sendEmail :  Elapsed time = "));
    }
    // Covers all the cases above: neither the server's own refusal nor a scripted reply may put a
    // mail in the outbox.
    EXPECT_TRUE(f.server.outbox().empty());

    f.server.scriptFailure({"/core/sendemail", "drop"});
    std::string error;
    EXPECT_FALSE(f.c->sendEmail("A", "a@b.test", "m", "s", "", "", "", error));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text is left open and printed on failure.
    EXPECT_EQ(error.rfind("Failed to send email to new user : a@b.test", 0), 0u) << error;
}

// ---- Access-control lists -----------------------------------------------------------------------

TEST(Acl, ListsAtAndBelowAPath) {
    Fixture f;
    f.server.makeFolder("/alice/team/sub");
    f.server.putFile("/alice/team/doc.txt", "d");
    // Each entry reads name:permissions:flag, with users in the first list and groups in the
    // second. The bool comes back as the inherit field, true as 1 and false as 0.
    f.server.setAcl("/alice/team", "alice", true, {"alice:RWDSM:allow", "carol:R:allow"}, {"Staff:RW:deny"});
    f.server.setAcl("/alice/team/sub", "alice", false, {}, {"Staff:R:allow"});
    SAXRecordList meta, records;
    LogCapture log;
    ASSERT_TRUE(f.c->getACLSForPath("/alice/team", meta, records));
    // The folder itself and the subfolder are listed, but doc.txt is not, since no list was set on
    // it.
    EXPECT_EQ(fieldOf(records, "path"), (std::vector<std::string>{"/alice/team", "/alice/team/sub"}));
    EXPECT_EQ(recordValue(records[0], "usercount"), "2");
    EXPECT_EQ(recordValue(records[0], "inherit"), "1");
    // The suffix counts from 0 in the order the entries were set, so alice is 0 and carol is 1.
    // Groups have their own count, which is why Staff is aceg_flag_0 and not 2.
    EXPECT_EQ(recordValue(records[0], "aceu_username_1"), "carol");
    EXPECT_EQ(recordValue(records[0], "aceu_perm_1"), "R");
    EXPECT_EQ(recordValue(records[0], "aceg_flag_0"), "deny");
    EXPECT_EQ(recordValue(records[1], "inherit"), "0");
    EXPECT_EQ(recordValue(meta.at(0), "total"), "2");
    EXPECT_TRUE(log.contains(kTrace, "2 records received "));
    auto req = f.server.requests("/core/getallaclsforpath").back();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.version, "HTTP/1.1");
    // The path goes in the query with its slashes encoded as %2F, and the GET has no body.
    EXPECT_EQ(req.uri, "/core/getallaclsforpath?path=%2Falice%2Fteam");
    EXPECT_EQ(req.body, "");

    // The same meta and records are passed again on purpose: the two records of the first call
    // must be gone afterwards. A file without a list of its own still counts as a successful call.
    ASSERT_TRUE(f.c->getACLSForPath("/alice/team/doc.txt", meta, records));
    EXPECT_TRUE(records.empty());
    ASSERT_TRUE(f.c->getACLSForPath("/alice/a & b", meta, records));  // no such path: an answer without lists
    // The call returned true although the server reports result 0, so a caller cannot take true as
    // proof that the path exists.
    EXPECT_EQ(recordValue(meta.at(0), "result"), "0");
    EXPECT_EQ(f.server.requests("/core/getallaclsforpath").back().uri,
              "/core/getallaclsforpath?path=%2Falice%2Fa%20%26%20b");
}

TEST(Acl, ServerAlsoTakesThePostForm) {
    // Other callers ask for the same lists with a POST; the test server answers both.
    Fixture f;
    f.server.setAcl("/alice", "alice", true, {"alice:RWDSM:allow"}, {});
    // Goes round the connector's own request code with a plain Poco session, because
    // getACLSForPath sends a GET.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(f.server.port()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/core/getallaclsforpath?path=%2Falice",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    // Puts the connector's signed-in state on the hand-made request, so the connector must already
    // be signed in, as the Fixture ensures.
    ASSERT_TRUE(f.c->addSessionHeaders(request));
    // The path is in the query, so the POST declares an empty body.
    request.setContentLength(0);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    // The stream belongs to the session and has to be read while the session lives.
    // receiveResponse also fills in response, so the status can be checked only after this line.
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_NE(body.find("<aceu_username_0>alice</aceu_username_0>"), std::string::npos) << body;
}

TEST(Acl, EntriesOwnOrInherited) {
    Fixture f;
    f.server.putFile("/alice/team/doc.txt", "d");
    f.server.setAcl("/alice/team", "alice", true, {"alice:RWDSM:allow"}, {"Staff:RW:allow", "Guests:R:deny"});
    struct Case {
        // The arguments are text and go into the form as given, apart from the encoding.
        std::string path, listInherited, filter;
        std::vector<std::string> names;
        std::string body;
    };
    // doc.txt has no list of its own: with listInherited 1 it shows the groups of /alice/team,
    // with 0 it shows none. In the last case the ampersand inside the filter is sent as %26, so
    // the server sees one unknown filter and lists nothing, instead of reading a second filter
    // field and listing the groups.
    const Case cases[] = {
        {"/alice/team", "0", "users", {"alice"}, "path=%2Falice%2Fteam&listInherited=0&filter=users"},
        {"/alice/team",
         "0",
         "groups",
         {"Staff", "Guests"},
         "path=%2Falice%2Fteam&listInherited=0&filter=groups"},
        {"/alice/team/doc.txt",
         "1",
         "groups",
         {"Staff", "Guests"},
         "path=%2Falice%2Fteam%2Fdoc.txt&listInherited=1&filter=groups"},
        {"/alice/team/doc.txt",
         "0",
         "groups",
         {},
         "path=%2Falice%2Fteam%2Fdoc.txt&listInherited=0&filter=groups"},
        {"/alice/team",
         "0",
         "users&filter=groups",
         {},
         "path=%2Falice%2Fteam&listInherited=0&filter=users%26filter%3Dgroups"},
    };
    for (const auto& k : cases) {
        SAXRecordList meta, records;
        ASSERT_TRUE(f.c->getACLS(k.path, k.listInherited, k.filter, meta, records)) << k.body;
        EXPECT_EQ(f.server.requests("/core/getacl").back().body, k.body);
        // User records keep the name under "user" and group records under "groupname", so the key
        // follows the filter. The odd filter of the last case takes the group key and expects no
        // records.
        EXPECT_EQ(fieldOf(records, k.filter == "users" ? "user" : "groupname"), k.names) << k.body;
        ASSERT_FALSE(meta.empty());
    }
    SAXRecordList meta, records;
    ASSERT_TRUE(f.c->getACLS("/alice/team", "0", "groups", meta, records));
    EXPECT_EQ(recordValue(meta[0], "groupcount"), "2");
    // Records keep the order used in setAcl, so index 1 is Guests, the denied group.
    EXPECT_EQ(recordValue(records[1], "flag"), "deny");
}

TEST(Acl, OnlyTheExactOneListsInheritedEntries) {
    Fixture f;
    // One reply carries both kinds of entry, so the result depends only on which kind the
    // connector picks.
    const std::string body =
        "<aces><ace><user>own</user></ace><inherited_ace><user>up</user></inherited_ace></aces>";
    struct Case {
        std::string listInherited;
        std::string user;
    };
    // The value is compared as text, not as a number or a truth value: "01" and "true" pick the
    // entry's own list just as "0" does.
    const Case cases[] = {{"1", "up"}, {"0", "own"}, {"true", "own"}, {"", "own"}, {"01", "own"}};
    for (const auto& k : cases) {
        f.server.scriptFailure({"/core/getacl", "body", 200, body});
        SAXRecordList meta, records;
        ASSERT_TRUE(f.c->getACLS("/alice", k.listInherited, "users", meta, records));
        EXPECT_EQ(fieldOf(records, "user"), std::vector<std::string>{k.user}) << k.listInherited;
    }
}

TEST(Acl, ApplySendsTheDocumentAsItIs) {
    Fixture f;
    f.server.makeFolder("/alice/a & b");
    // The document does not say which names are users and which are groups; the server sorts that
    // out, as the item checks at the end show.
    const std::string acl =
        "<xml><acl><inherit>1</inherit><count>2</count><ace_name_0>alice</ace_name_0><ace_flag_0>allow</"
        "ace_flag_0>"
        "<ace_perm_0>RWDSM</ace_perm_0><ace_name_1>EVERYONE</ace_name_1><ace_flag_1>deny</ace_flag_1>"
        "<ace_perm_1>RWDSM</ace_perm_1></acl></xml>";
    LogCapture log;
    ASSERT_TRUE(f.c->applyACL("/alice/a & b", acl));
    EXPECT_TRUE(log.contains(kTrace, "Apply ACL Successful!"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_DEBUG, " === RECORD DATA  ==="));
    auto req = f.server.requests("/core/applyacl").back();
    // The path travels in the query because the body is taken up by the document.
    EXPECT_EQ(req.uri, "/core/applyacl?path=%2Falice%2Fa%20%26%20b");
    EXPECT_EQ(req.method, "POST");
    // This call uses HTTP/1.0, unlike the list calls above, which use 1.1.
    EXPECT_EQ(req.version, "HTTP/1.0");
    // The document must arrive byte for byte, without form encoding; the length below is therefore
    // its plain size.
    EXPECT_EQ(req.body, acl);
    EXPECT_EQ(req.header("Content-Length"), std::to_string(acl.size()));
    EXPECT_FALSE(req.hasHeader("Content-Type"));
    auto item = f.server.item("/alice/a & b");
    EXPECT_EQ(item["acl user alice"], "RWDSM allow");
    EXPECT_EQ(item["acl group EVERYONE"], "RWDSM deny");
}

TEST(Acl, ApplyNeverLeavesALastError) {
    Fixture f;
    struct Case {
        // With nullopt the server judges the document itself; a string stands in for its answer,
        // whatever the document says.
        std::optional<std::string> reply;
        std::string acl;
        bool result;
        std::string line;
        int level;
    };
    const std::string good = "<xml><acl><inherit>0</inherit><count>0</count></acl></xml>";
    // A refusal by the server is logged at trace level with its message, and a reply that cannot
    // be used is logged as an error. Exactly one command record is accepted, so none and two end
    // in the same line. In the second case the count promises one entry and none follows, hence
    // "entry 0", counted from 0.
    const Case cases[] = {
        {std::nullopt, good, true, "Apply ACL Successful!", kTrace},
        {std::nullopt, "<xml><acl><inherit>1</inherit><count>1</count></acl></xml>", false,
         "Apply ACL failed.  result=0 message: Invalid ACL document: entry 0", kTrace},
        {std::nullopt, "not xml", false, "Apply ACL failed.  result=0 message: Invalid ACL document", kTrace},
        {"<c/>", good, false, "Unexpected XML response. More than the expected records received!", kError},
        {"<c><command><result>1</result></command><command><result>1</result></command></c>", good, false,
         "Unexpected XML response. More than the expected records received!", kError},
        {"<html>", good, false, "SAXParseException", kError},
    };
    for (const auto& k : cases) {
        // A stale text first: applyACL clears it whatever happens.
        f.server.scriptFailure({"/app/explorer/deletefile", "body", 200,
                                "<c><command><result>0</result><message>stale</message></command></c>"});
        // The delete has to fail, since the failure is what leaves the stale text for applyACL to
        // clear.
        ASSERT_FALSE(f.c->deleteRemoteFile("/alice", "x"));
        if (k.reply) f.server.scriptFailure({"/core/applyacl", "body", 200, *k.reply});
        LogCapture log;
        EXPECT_EQ(f.c->applyACL("/alice", k.acl), k.result) << k.acl;
        // The text is empty after failures too, so the bool and the log are the only places where
        // a failed applyACL shows.
        EXPECT_EQ(f.c->takeLastError(), "") << k.acl;
        EXPECT_TRUE(log.contains(k.level, k.line)) << k.acl << "\n" << log.text();
    }
}

TEST(Acl, TheServerTakesOnlyTheDocumentItKnows) {
    Fixture f;
    f.server.setAcl("/alice", "alice", true, {"alice:RWDSM:allow"}, {});
    // A snapshot for the comparison after the loop, which shows that no refused document was
    // applied even in part.
    const auto before = f.server.item("/alice");
    // Builds one entry as name, flag and permissions, in that order, all three with the same
    // index. For example, ace(0, "Staff", "allow", "R") gives ace_name_0, ace_flag_0 and
    // ace_perm_0.
    auto ace = [](int i, const std::string& name, const std::string& flag, const std::string& perm) {
        const std::string n = std::to_string(i);
        return "<ace_name_" + n + ">" + name + "</ace_name_" + n + "><ace_flag_" + n + ">" + flag + "</ace_flag_" +
               n + "><ace_perm_" + n + ">" + perm + "</ace_perm_" + n + ">";
    };
    auto doc = [](const std::string& inside) { return "<xml><acl>" + inside + "</acl></xml>"; };
    // Promises two entries, so documents built on it go wrong in entry 1, in a repeated name or in
    // a surplus third entry.
    const std::string head = "<inherit>1</inherit><count>2</count>";
    // Each document breaks one rule. Names are filled in and used once, flags are lower case,
    // permissions are upper case and not empty, and the elements keep a fixed order with inherit
    // before count. The number of entries must match the count, and nothing else may stand beside
    // them or beside the acl element.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {doc(head + ace(0, "Staff", "allow", "R") + ace(1, "Staff", "deny", "W")), "Staff twice"},
        {doc(head + ace(0, "Staff", "allow", "R") + ace(1, "Guests", "allow", "")), "entry 1"},
        {doc(head + ace(0, "Staff", "allow", "R") + ace(1, "Guests", "Allow", "R")), "entry 1"},
        {doc(head + ace(0, "Staff", "allow", "R") + ace(1, "Guests", "allow", "rw")), "entry 1"},
        {doc(head + ace(0, "Staff", "allow", "R") + ace(1, "", "allow", "R")), "entry 1"},
        {doc(head + ace(0, "Staff", "allow", "R") + ace(1, "Guests", "allow", "R") + ace(2, "More", "allow", "R")),
         "unexpected <ace_name_2>"},
        {doc(head + ace(0, "Staff", "allow", "R") + "<ace_flag_1>allow</ace_flag_1><ace_name_1>G</ace_name_1>"
                                                    "<ace_perm_1>R</ace_perm_1>"),
         "entry 1"},
        {doc("<count>0</count><inherit>1</inherit>"), "inherit"},
        {doc("<inherit>yes</inherit><count>0</count>"), "inherit"},
        {doc("<inherit>1</inherit><count>-1</count>"), "count"},
        {doc("<inherit>1</inherit><count> 0</count>"), "count"},
        {doc("<inherit>1</inherit><count>0</count><note/>"), "unexpected <note>"},
        {doc("<inherit>1</inherit><count>0</count>text"), "no <xml><acl>"},
        {"<xml><acl><inherit>1</inherit><count>0</count></acl><acl/></xml>", "no <xml><acl>"},
        {"<doc><acl><inherit>1</inherit><count>0</count></acl></doc>", "no <xml><acl>"},
    };
    for (const auto& [body, why] : refused) {
        LogCapture log;
        EXPECT_FALSE(f.c->applyACL("/alice", body)) << body;
        // The second text need only be the start of the server's reason, because the log is
        // searched for a part of the line.
        EXPECT_TRUE(log.contains(kTrace, "Apply ACL failed.  result=0 message: Invalid ACL document: " + why))
            << body << "\n" << log.text();
    }
    // Compares the whole item, so a change to the inherit setting or to any entry the item holds
    // would be noticed.
    EXPECT_EQ(f.server.item("/alice"), before);
    // What a client writes is taken.
    ASSERT_TRUE(f.c->applyACL("/alice", doc(head + ace(0, "Staff", "allow", "RWDSM") + ace(1, "alice", "deny", "W"))));
    auto item = f.server.item("/alice");
    EXPECT_EQ(item["acl group Staff"], "RWDSM allow");
    // Alice began with RWDSM allow, so this also shows that the new document replaces her old
    // entry.
    EXPECT_EQ(item["acl user alice"], "W deny");
}

// ---- Favourites ---------------------------------------------------------------------------------

TEST(Favorites, ListsAndTheirEntries) {
    Fixture f;
    f.server.putFile("/alice/docs/plan.txt", "p");
    f.server.makeFolder("/alice/photos");
    // gone.txt is never created on the server; it is there to show that entries without a file are
    // left out of the answer.
    f.server.setFavoriteList("alice", "7", "Work",
                             {"/alice/docs/plan.txt", "/alice/photos", "/alice/gone.txt"});
    // The space and the ampersand in this id test how the id is encoded in the query further down.
    f.server.setFavoriteList("alice", "a b&c", "Odd id", {"/alice/photos"});
    // A list of another type, which must not appear when "favorites" is asked for.
    f.server.setFavoriteList("alice", "9", "Recent", {"/alice/photos"}, "recent");
    SAXRecordList lists;
    LogCapture log;
    ASSERT_TRUE(f.c->getAllFavoriteLists("favorites", lists));
    EXPECT_EQ(fieldOf(lists, "id"), (std::vector<std::string>{"7", "a b&c"}));
    EXPECT_EQ(fieldOf(lists, "name"), (std::vector<std::string>{"Work", "Odd id"}));
    EXPECT_TRUE(log.contains(kTrace, "2 records received "));
    auto req = f.server.requests("/core/getallfavoritelists").back();
    EXPECT_EQ(req.uri, "/core/getallfavoritelists?type=favorites");
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.version, "HTTP/1.1");

    SAXRecordList entries;
    ASSERT_TRUE(f.c->getFavoritesInList("7", entries));
    // Two entries for three stored paths: the missing file is skipped and the others keep their
    // order.
    EXPECT_EQ(fieldOf(entries, "name"), (std::vector<std::string>{"plan.txt", "photos"}));
    EXPECT_EQ(fieldOf(entries, "type"), (std::vector<std::string>{"file", "dir"}));
    EXPECT_EQ(recordValue(entries[0], "path"), "/alice/docs/plan.txt");
    EXPECT_EQ(recordValue(entries[0], "dirpath"), "/alice/docs");
    EXPECT_EQ(f.server.requests("/core/getfavoritesinlist").back().uri, "/core/getfavoritesinlist?id=7&fc=1");

    // Reuses entries, so the single name expected below also proves that the two earlier records
    // were replaced and not added to.
    ASSERT_TRUE(f.c->getFavoritesInList("a b&c", entries));
    EXPECT_EQ(fieldOf(entries, "name"), std::vector<std::string>{"photos"});
    EXPECT_EQ(f.server.requests("/core/getfavoritesinlist").back().uri,
              "/core/getfavoritesinlist?id=a%20b%26c&fc=1");
}

TEST(Favorites, EmptyAnswers) {
    Fixture f;
    // Starts with a record in place, so an empty result means that the call cleared it.
    SAXRecordList records{Nimbrel::makeSAXRecord({{"x", "1"}})};
    LogCapture log;
    ASSERT_TRUE(f.c->getAllFavoriteLists("favorites", records));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(log.contains(kTrace, "0 records received "));
    // Filled again because the call above emptied it; otherwise the next check would prove
    // nothing.
    records = {Nimbrel::makeSAXRecord({{"x", "1"}})};
    // An unknown list id is not a failure: the call returns true with no records.
    ASSERT_TRUE(f.c->getFavoritesInList("none", records));
    EXPECT_TRUE(records.empty());
    // Meta records are not handed back.
    f.server.scriptFailure({"/core/getallfavoritelists", "body", 200,
                            "<l><meta><total>2</total></meta><favoritelist><id>1</id></favoritelist>"
                            "<favoritelist><id>2</id></favoritelist></l>"});
    ASSERT_TRUE(f.c->getAllFavoriteLists("favorites", records));
    EXPECT_EQ(fieldOf(records, "id"), (std::vector<std::string>{"1", "2"}));
}
