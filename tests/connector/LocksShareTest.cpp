// Locks, share links and profile settings.
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "ConnectorTestSupport.h"
#include "connector/LogRedaction.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::recordValue;
using Nimbrel::SAXRecordList;

namespace {

constexpr int kTrace = Poco::Message::PRIO_TRACE;

// Declares the server first, since the connector signs in to it during construction and must be
// gone before it. The user bob exists so that a test can let somebody else hold a lock.
struct Fixture {
    TestServer server;
    std::unique_ptr<MwConnector> c = signedInConnector(server);
    Fixture() {
        server.putFile("/alice/a b.txt", "hello");
        server.makeFolder("/alice/folder");
        server.addUser("bob", "pw");
    }
};

// Leaves a refusal's text in the connector's last error.
void leaveLastError(Fixture& f, const std::string& text) {
    // The scripted body replaces the server's real answer, so the file "x" need not exist. Result
    // 0 makes the delete fail and its message becomes the last error.
    f.server.scriptFailure({"/app/explorer/deletefile", "body", 200,
                            "<c><command><result>0</result><message>" + text + "</message></command></c>"});
    // A failed ASSERT leaves only this helper, not the test that called it. It also needs a
    // function returning void.
    ASSERT_FALSE(f.c->deleteRemoteFile("/alice", "x"));
}

}  // namespace

// Checks each lock twice: by the exact body sent and by what the server stored from it.
TEST(Locks, LockBodiesAndWhatTheServerKeeps) {
    Fixture f;
    struct Case {
        std::function<bool(MwConnector&)> call;
        std::string body;
        std::string readLock, expiration, relative;
    };
    const std::string p = "path=%2Falice%2Fa%20b.txt";
    // An empty expiration and a relative expiration of -1 or 0 are left out of the body. The
    // read-lock flag is always sent, as 1 or 0, whether it is passed as a number or a bool. When
    // both expirations are given, both are sent, the absolute one first.
    const Case cases[] = {
        {[](MwConnector& c) { return c.lockFile("/alice/a b.txt", 1, "", -1); }, p + "&readlock=1", "1", "",
         ""},
        {[](MwConnector& c) { return c.lockFile("/alice/a b.txt", false, "", 0); }, p + "&readlock=0", "0",
         "", ""},
        {[](MwConnector& c) { return c.lockFile("/alice/a b.txt", true, "2030-01-02 03:04:05", -1); },
         p + "&readlock=1&expiration=2030-01-02%2003%3A04%3A05", "1", "2030-01-02 03:04:05", ""},
        {[](MwConnector& c) { return c.lockFile("/alice/a b.txt", 0, "", 3600); },
         p + "&readlock=0&relative_expiration=3600", "0", "", "3600"},
        {[](MwConnector& c) { return c.lockFile("/alice/a b.txt", 1, "2030-01-02 03:04:05", 60); },
         p + "&readlock=1&expiration=2030-01-02%2003%3A04%3A05&relative_expiration=60", "1",
         "2030-01-02 03:04:05", "60"},
    };
    // The cases lock the same file one after another, so they also show that the holder may lock
    // again and that a new lock replaces the old one. The third case stores 2030-01-02 03:04:05,
    // and the fourth, which sends no expiration, must find it empty again.
    for (const auto& k : cases) {
        LogCapture log;
        ASSERT_TRUE(k.call(*f.c)) << k.body << ": " << f.c->takeLastError();
        // The server keeps the earlier lock requests too, so the last one is the one made by this
        // case.
        auto req = f.server.requests("/core/lock").back();
        EXPECT_EQ(req.body, k.body);
        EXPECT_EQ(req.version, "HTTP/1.1");
        auto item = f.server.item("/alice/a b.txt");
        EXPECT_EQ(item["lockedby"], "alice");
        EXPECT_EQ(item["readlock"], k.readLock) << k.body;
        EXPECT_EQ(item["expiration"], k.expiration) << k.body;
        EXPECT_EQ(item["relativeexpiration"], k.relative) << k.body;
        EXPECT_TRUE(log.contains(kTrace, "/alice/a b.txt : lock successful!"));
        EXPECT_TRUE(log.contains(kTrace, "Nimbrel::MwConnector::lockFile : DATA = <?xml"));
    }
    LogCapture log;
    ASSERT_TRUE(f.c->unlockFile("/alice/a b.txt"));
    // Unlocking sends the path alone, without any of the lock fields.
    EXPECT_EQ(f.server.requests("/core/unlock").back().body, p);
    EXPECT_TRUE(log.contains(kTrace, "Unlock successful!"));
    // The field must be gone, not merely empty, so its presence is counted.
    EXPECT_EQ(f.server.item("/alice/a b.txt").count("lockedby"), 0u);
}

TEST(Locks, ExpirationIsOneValue) {
    Fixture f;
    // Written raw, this expiration would also have set readlock to 0.
    EXPECT_FALSE(f.c->lockFile("/alice/a b.txt", 1, "2030-01-02 03:04:05&readlock=0", -1));
    EXPECT_EQ(f.c->takeLastError(), "Invalid expiration: 2030-01-02 03:04:05&readlock=0");
    EXPECT_EQ(f.server.requests("/core/lock").back().body,
              "path=%2Falice%2Fa%20b.txt&readlock=1&expiration=2030-01-02%2003%3A04%3A05%26readlock%3D0");
    // A refused lock must leave nothing behind on the item.
    EXPECT_EQ(f.server.item("/alice/a b.txt").count("lockedby"), 0u);
}

// The server's reason for a refusal reaches the caller through takeLastError, since lockFile and
// unlockFile return only a bool.
TEST(Locks, RefusalsAndStaleTexts) {
    Fixture f;
    f.server.putFile("/alice/bobs.txt", "x");
    // The lock is set directly on the server, because the connector is signed in as alice and
    // could lock only in her name.
    f.server.lockAs("/alice/bobs.txt", "bob");
    struct Case {
        std::function<bool(MwConnector&)> call;
        std::string lastError;
    };
    // The order counts for "File is not locked": a b.txt has not been locked yet at that point.
    // The successful lock comes after the loop.
    const Case cases[] = {
        {[](MwConnector& c) { return c.lockFile("/alice/bobs.txt", 1, "", -1); }, "File is locked by bob"},
        {[](MwConnector& c) { return c.unlockFile("/alice/bobs.txt"); }, "File is locked by bob"},
        {[](MwConnector& c) { return c.lockFile("/alice/folder", 1, "", -1); }, "Folders cannot be locked"},
        {[](MwConnector& c) { return c.unlockFile("/alice/a b.txt"); }, "File is not locked"},
        {[](MwConnector& c) { return c.lockFile("/alice/none", 1, "", -1); }, "File not found"},
    };
    for (const auto& k : cases) {
        EXPECT_FALSE(k.call(*f.c)) << k.lastError;
        EXPECT_EQ(f.c->takeLastError(), k.lastError);
    }
    // A refusal's text does not outlive the next call, successful or not.
    leaveLastError(f, "stale");
    EXPECT_TRUE(f.c->lockFile("/alice/a b.txt", 1, "", -1));
    EXPECT_EQ(f.c->takeLastError(), "");
    leaveLastError(f, "stale");
    // A reply with two records is a failure without a single message to report. The last error
    // must then be empty and not "stale", or the caller would show the reason of an earlier call.
    f.server.scriptFailure({"/core/unlock", "records", 200, "", 2});
    EXPECT_FALSE(f.c->unlockFile("/alice/a b.txt"));
    EXPECT_EQ(f.c->takeLastError(), "");
    // A reply without any command is a failure too, not a success with nothing to say.
    f.server.scriptFailure({"/core/unlock", "body", 200, "<commands/>"});
    EXPECT_FALSE(f.c->unlockFile("/alice/a b.txt"));
}

// The text of an error page is worth keeping, as it may be the only hint of what went wrong. The
// raw body goes to the trace log and the failure is logged as an error as well.
TEST(Locks, ErrorPagesAreLoggedBeforeParsing) {
    Fixture f;
    f.server.scriptFailure({"/core/lock", "status", 503, "<html>down for maintenance"});
    LogCapture log;
    EXPECT_FALSE(f.c->lockFile("/alice/a b.txt", 1, "", -1));
    EXPECT_TRUE(log.contains(kTrace, "Nimbrel::MwConnector::lockFile : DATA = <html>down for maintenance"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "Nimbrel::MwConnector::lockFile ["));
}

TEST(ShareLinks, LinkForAPath) {
    Fixture f;
    SAXRecordList records, meta;
    LogCapture log;
    ASSERT_TRUE(f.c->quickShare("/alice/a b.txt", records, meta));
    ASSERT_EQ(records.size(), 1u);
    const std::string link = recordValue(records[0], "shareurl");
    // Compares with the share token the server stored for the item, so the link must belong to
    // this very file.
    EXPECT_NE(link.find("/url/" + f.server.item("/alice/a b.txt")["share"]), std::string::npos);
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(recordValue(meta[0], "result"), "1");
    auto req = f.server.requests("/app/quayshelf/quickshare").back();
    EXPECT_EQ(req.body, "sharelocation=%2Falice%2Fa%20b.txt");
    EXPECT_EQ(req.version, "HTTP/1.1");
    // The link is a bearer secret: the reply is logged at trace level without it.
    EXPECT_FALSE(log.contains(link));
    // These checks go with the one above: without them, a connector that logged nothing would
    // pass. The line must be there, with its value masked.
    EXPECT_TRUE(log.contains(kTrace, "Nimbrel::MwConnector::quickShare : "));
    EXPECT_TRUE(log.contains(kTrace, "<shareurl>***</shareurl>"));
    // Even the masked reply has to stay below information level.
    EXPECT_FALSE(log.contains(Poco::Message::PRIO_INFORMATION, "shareurl"));

    // Asking again gives the same link.
    SAXRecordList again, againMeta;
    // Repeating the call must not create a new share, which could leave two valid links to one
    // file.
    ASSERT_TRUE(f.c->quickShare("/alice/a b.txt", again, againMeta));
    EXPECT_EQ(recordValue(again[0], "shareurl"), link);

    // A reply whose elements carry a namespace prefix gives the same field, and keeps it out of
    // the log just the same.
    const std::string prefixed = "https://h.test/url/prefixed-secret";
    // Here the field is written q:shareurl. The record must hold it as shareurl, and the redaction
    // has to match it in the same way. Otherwise the link would be parsed correctly and still end
    // up in the log.
    f.server.scriptFailure({"/app/quayshelf/quickshare", "body", 200,
                            "<q:shares xmlns:q=\"urn:q\"><q:share><q:shareurl>" + prefixed +
                                "</q:shareurl></q:share></q:shares>"});
    // A second capture, so this check covers the reply with the prefix.
    LogCapture prefixedLog;
    ASSERT_TRUE(f.c->quickShare("/alice/a b.txt", again, againMeta));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(recordValue(again[0], "shareurl"), prefixed);
    EXPECT_FALSE(prefixedLog.contains(prefixed));
}

// Two answers to tell apart: a refusal returns true with no records and result 0 in meta, while a
// reply that is not XML returns false and leaves the records alone.
TEST(ShareLinks, AnswersWithoutALink) {
    Fixture f;
    SAXRecordList records, meta;
    ASSERT_TRUE(f.c->quickShare("/alice/none", records, meta));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(recordValue(meta[0], "result"), "0");

    f.server.scriptFailure({"/app/quayshelf/quickshare", "body", 200, "Service temporarily unavailable"});
    LogCapture log;
    SAXRecordList keep{Nimbrel::makeSAXRecord({{"untouched", "1"}})};
    EXPECT_FALSE(f.c->quickShare("/alice/a b.txt", keep, meta));
    EXPECT_EQ(recordValue(keep[0], "untouched"), "1");
    // The text holds no element to mask, so it must be logged unchanged even though it passes the
    // redaction.
    EXPECT_TRUE(log.contains(kTrace, "Nimbrel::MwConnector::quickShare : Service temporarily unavailable"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "Nimbrel::MwConnector::quickShare"));
}

// Unlike the lock calls, quickShare and getProfileSettings do not reset the last error, neither on
// success nor on failure. A message waiting to be read survives them.
TEST(ShareLinks, ShareAndProfileLeaveTheLastErrorAlone) {
    Fixture f;
    SAXRecordList a, b;
    leaveLastError(f, "kept");
    ASSERT_TRUE(f.c->quickShare("/alice/a b.txt", a, b));
    ASSERT_TRUE(f.c->getProfileSettings(a));
    f.server.scriptFailure({"/core/getprofilesettings", "notxml"});
    EXPECT_FALSE(f.c->getProfileSettings(a));
    EXPECT_EQ(f.c->takeLastError(), "kept");
}

TEST(ProfileSettings, EmailAndDisplayName) {
    Fixture f;
    SAXRecordList records;
    ASSERT_TRUE(f.c->getProfileSettings(records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(recordValue(records[0], "email"), "alice@example.test");
    EXPECT_EQ(recordValue(records[0], "displayname"), "alice");
    // The profile changes between two calls into the same list. Reading the new values at index 0
    // shows that the second call replaced the old record, as one added behind it would not be seen
    // there.
    f.server.setProfile("alice", "a.smith@example.test", "Alice Smith");
    ASSERT_TRUE(f.c->getProfileSettings(records));
    EXPECT_EQ(recordValue(records[0], "email"), "a.smith@example.test");
    EXPECT_EQ(recordValue(records[0], "displayname"), "Alice Smith");
    auto req = f.server.requests("/core/getprofilesettings").back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.version, "HTTP/1.1");
    // The call is a POST without content, and the zero length has to be stated in the header.
    EXPECT_EQ(req.header("Content-Length"), "0");
    EXPECT_EQ(req.body, "");
}

TEST(LogRedaction, XmlReplyText) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Attributes stay, since only the text between the tags is masked. A value cut off before its
    // closing tag is masked up to the end, because a truncated reply can still hold most of a
    // link. An empty element and an unfinished tag have no text and stay as they are.
    const Case cases[] = {
        {"<s><share><shareurl>https://h/url/ab</shareurl><sharename>a</sharename></share></s>",
         "<s><share><shareurl>***</shareurl><sharename>a</sharename></share></s>"},
        {"<share><shareurl a=\"1\">https://h/1</shareurl><shareurl>https://h/2</shareurl>",
         "<share><shareurl a=\"1\">***</shareurl><shareurl>***</shareurl>"},
        {"<share><shareurl>https://h/url/cut", "<share><shareurl>***"},
        {"<share><shareurl/><x>1</x>", "<share><shareurl/><x>1</x>"},
        {"<r><password>pw</password><cookie>c</cookie></r>",
         "<r><password>***</password><cookie>***</cookie></r>"},
        {"not xml at all", "not xml at all"},
        {"<shareurl", "<shareurl"},
        // The parser reads fields by their local name, so a prefixed element is the same field.
        {"<s:share xmlns:s=\"u\"><s:shareurl>https://h/3</s:shareurl><s:x>1</s:x></s:share>",
         "<s:share xmlns:s=\"u\"><s:shareurl>***</s:shareurl><s:x>1</s:x></s:share>"},
        {"<r><a:password>pw</a:password></r>", "<r><a:password>***</a:password></r>"},
    };
    // Only shareurl is passed in, yet the password and cookie cases expect masking too: the
    // function covers those names by itself, and the argument adds to them.
    for (const auto& k : cases) EXPECT_EQ(Nimbrel::redactXmlText(k.in, {"shareurl"}), k.out) << k.in;
}

// These four calls write the raw reply to the trace log, so each is tried with a reply that
// carries secrets. A new call that logs its reply belongs in this table.
TEST(LogRedaction, CommandReplyTextsLoseTheirSecrets) {
    Fixture f;
    // Result 1 makes every call succeed, so the masking is checked on the ordinary path. The
    // cookie has a namespace prefix and the token has none, which covers both spellings.
    const std::string reply =
        "<commands xmlns:a=\"u\"><command><result>1</result><token>tok-secret</token>"
        "<a:cookie>ck-secret</a:cookie></command></commands>";
    struct Case {
        const char* path;
        std::function<bool(MwConnector&)> call;
    };
    const Case cases[] = {
        {"/core/lock", [](MwConnector& c) { return c.lockFile("/alice/a b.txt", 1, "", -1); }},
        {"/core/unlock", [](MwConnector& c) { return c.unlockFile("/alice/a b.txt"); }},
        {"/core/makeversionlive",
         [](MwConnector& c) {
             std::string error;
             return c.makeFileVersionLive("/alice", "a b.txt", "1", error);
         }},
        {"/core/deleteversion",
         [](MwConnector& c) {
             std::string error;
             return c.deleteVersion("/alice", "a b.txt", "1", error);
         }},
    };
    for (const auto& k : cases) {
        f.server.scriptFailure({k.path, "body", 200, reply});
        LogCapture log;
        EXPECT_TRUE(k.call(*f.c)) << k.path;
        // The result must stay readable, so the masking may touch the secrets but not the rest of
        // the reply.
        EXPECT_TRUE(log.contains(kTrace, "<command><result>1</result><token>***</token><a:cookie>***</a:cookie>"))
            << k.path << "\n" << log.text();
        // No level is given, so the secret may not appear at any level, not just at trace.
        EXPECT_FALSE(log.contains("tok-secret")) << k.path;
        EXPECT_FALSE(log.contains("ck-secret")) << k.path;
    }
}
