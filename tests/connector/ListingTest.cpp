// Listing a remote folder (with and without gzip), the record of one item, and access details.
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <optional>

#include "ConnectorTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::recordValue;
using Nimbrel::SAXRecordList;

namespace {

constexpr int kError = Poco::Message::PRIO_ERROR;
constexpr int kInformation = Poco::Message::PRIO_INFORMATION;

// A list with known content for out-parameters. An empty list could not show whether a failed call
// cleared it or left it alone.
SAXRecordList sentinel() { return {Nimbrel::makeSAXRecord({{"untouched", "1"}})}; }
// Both checks are needed: the size catches a record added behind the sentinel, the field catches
// one put in its place.
bool untouched(const SAXRecordList& l) { return l.size() == 1 && recordValue(l[0], "untouched") == "1"; }

// Keeps the order of the records, so comparisons with it check the sort order of a listing as well
// as its content.
std::vector<std::string> names(const SAXRecordList& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(recordValue(r, "name"));
    return out;
}

// The order of the members matters: the server must exist before the connector signs in to it, and
// it is destroyed after the connector. The files are added in the constructor body, so after the
// sign-in.
struct Fixture {
    TestServer server;
    std::unique_ptr<MwConnector> c = signedInConnector(server);
    Fixture() {
        // The tests read these numbers back: five bytes of content give the size "5 B" and the
        // fullsize "5", and the last argument comes back as modifiedepoch.
        server.putFile("/alice/docs/a b.txt", "hello", 1700000000);
        // The leading dot keeps this file out of a listing unless the request says showhidden=1.
        server.putFile("/alice/docs/.hidden", "h");
        server.makeFolder("/alice/docs/sub");
        server.putFile("/SHARED/bob/shared.txt", "s");
    }
};

}  // namespace

TEST(FileList, ListsAFolderAskingForGzip) {
    Fixture f;
    SAXRecordList records, meta;
    std::string error;
    // ASSERT rather than EXPECT, because the lines below index into the lists and would read past
    // the end after a failure.
    ASSERT_TRUE(f.c->getFileList("/alice/docs", records, meta, error)) << error;
    EXPECT_EQ(names(records), (std::vector<std::string>{"a b.txt", "sub"}));
    EXPECT_EQ(recordValue(records[0], "type"), "file");
    EXPECT_EQ(recordValue(records[0], "size"), "5 B");
    EXPECT_EQ(recordValue(records[0], "fullsize"), "5");
    EXPECT_EQ(recordValue(records[0], "path"), "/alice/docs/a b.txt");
    EXPECT_EQ(recordValue(records[0], "modifiedepoch"), "1700000000");
    EXPECT_EQ(recordValue(records[1], "type"), "dir");
    EXPECT_FALSE(recordValue(records[0], "id").empty());
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(recordValue(meta[0], "result"), "1");
    EXPECT_EQ(recordValue(meta[0], "canupload"), "1");
    EXPECT_EQ(error, "");
    auto reqs = f.server.requests("/core/getfilelist");
    // One call must make exactly one request, so a silent second attempt would fail here.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].version, "HTTP/1.1");
    EXPECT_EQ(reqs[0].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(reqs[0].body, "path=%2Falice%2Fdocs&showhidden=0");
}

// showhidden is sent with either value, while fc and filestate appear only when set. The first
// case passes the defaults explicitly and gives the same body as the call in the test above.
TEST(FileList, BodyFollowsTheFlags) {
    Fixture f;
    struct Case {
        int showHidden;
        bool fc;
        bool fileState;
        std::string body;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, false, false, "path=%2Falice%2Fdocs&showhidden=0", {"a b.txt", "sub"}},
        {1, false, false, "path=%2Falice%2Fdocs&showhidden=1", {".hidden", "a b.txt", "sub"}},
        {0, true, false, "path=%2Falice%2Fdocs&showhidden=0&fc=1", {"a b.txt", "sub"}},
        {1, true, true, "path=%2Falice%2Fdocs&showhidden=1&fc=1&filestate=1", {".hidden", "a b.txt", "sub"}},
    };
    for (const auto& k : cases) {
        SAXRecordList records, meta;
        std::string error;
        ASSERT_TRUE(f.c->getFileList("/alice/docs", records, meta, error, k.showHidden, k.fc, k.fileState));
        EXPECT_EQ(f.server.requests("/core/getfilelist").back().body, k.body);
        EXPECT_EQ(names(records), k.names) << k.body;
        // The presence of the field is checked, not its value: filestate belongs to the item
        // records, filecount to the meta record.
        EXPECT_EQ(Nimbrel::hasField(records[0], "filestate"), k.fileState) << k.body;
        EXPECT_EQ(Nimbrel::hasField(meta[0], "filecount"), k.fc) << k.body;
    }
}

// Only the exact word "gzip" makes the connector inflate the body. With "GZIP" the body is parsed
// as it came, and the listing still succeeds.
TEST(FileList, OnlyAnExactGzipEncodingIsInflated) {
    Fixture f;
    struct Case {
        std::string encoding;
        bool result;
    };
    const Case cases[] = {
        {"gzip", true},      // compressed and announced
        {"plain", true},     // no header
        {"GZIP", true},      // another word: the body is taken as it is
        {"deflate", true},   //
        {"corrupt", false},  // announced as gzip, but it is not
    };
    for (const auto& k : cases) {
        f.server.setListingEncoding(k.encoding);
        // Set up anew in each round, because a successful case replaces the sentinels and would
        // spoil the check of a later failing one.
        SAXRecordList records = sentinel(), meta = sentinel();
        std::string error = "before";
        LogCapture log;
        EXPECT_EQ(f.c->getFileList("/alice/docs", records, meta, error), k.result) << k.encoding;
        if (k.result) {
            EXPECT_EQ(names(records), (std::vector<std::string>{"a b.txt", "sub"})) << k.encoding;
            // Success does not clear the error text, so a caller must go by the return value and
            // not by an empty string.
            EXPECT_EQ(error, "before");
        } else {
            EXPECT_TRUE(untouched(records) && untouched(meta));
            EXPECT_EQ(error, "Trouble retrieving file list.");
            EXPECT_TRUE(log.contains(kError, "Nimbrel::MwConnector::getFileList : Exception: "));
        }
    }
}

// A 401 must return false and keep the caller's lists. Were it reported as an empty listing, a
// caller could take every remote file for deleted.
TEST(FileList, LostSessionIsNotAnEmptyFolder) {
    Fixture f;
    f.server.clearSessions();
    SAXRecordList records = sentinel(), meta = sentinel();
    std::string error;
    int status = 0;
    LogCapture log;
    // The three values before the status pointer are there only to reach that last parameter.
    EXPECT_FALSE(f.c->getFileList("/alice/docs", records, meta, error, 0, false, false, &status));
    EXPECT_EQ(status, 401);
    EXPECT_EQ(error, "Failed: Got Server Unauthorized Error. No Authentication to get filelist");
    EXPECT_TRUE(untouched(records) && untouched(meta));
    EXPECT_TRUE(log.contains(kError, "  Unauthorized - Session timeout"));
    // Without a status pointer the same; with a good answer the status is left alone.
    EXPECT_FALSE(f.c->getFileList("/alice/docs", records, meta, error));
    // The sessions were cleared on the server, so the first connector can no longer list. A new
    // sign-in gives one that can.
    auto again = signedInConnector(f.server);
    // No HTTP status is negative, so finding -7 afterwards proves that a successful call did not
    // write the status.
    status = -7;
    EXPECT_TRUE(again->getFileList("/alice/docs", records, meta, error, 0, false, false, &status));
    EXPECT_EQ(status, -7);
}

// A refusal by the server is still a completed call: it returns true, empties the records and puts
// result 0 with the reason into meta. Callers have to read meta before they take an empty list for
// an empty folder.
TEST(FileList, RefusedListingIsAnAnswerWithItsMeta) {
    Fixture f;
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {{"/alice/none", "Folder not found"},
                          {"/bob", "Access denied"},
                          {"/alice/docs/a b.txt", "Folder not found"}};
    for (const auto& k : cases) {
        // The records start with a sentinel here to show the opposite of the failure tests: a
        // refused listing does clear them.
        SAXRecordList records = sentinel(), meta;
        std::string error;
        ASSERT_TRUE(f.c->getFileList(k.path, records, meta, error)) << k.path;
        EXPECT_TRUE(records.empty()) << k.path;
        ASSERT_EQ(meta.size(), 1u);
        EXPECT_EQ(recordValue(meta[0], "result"), "0") << k.path;
        EXPECT_EQ(recordValue(meta[0], "message"), k.message) << k.path;
    }
    // The root lists the user's own tree beside the shared areas.
    SAXRecordList records, meta;
    std::string error;
    ASSERT_TRUE(f.c->getFileList("/", records, meta, error));
    EXPECT_EQ(names(records), (std::vector<std::string>{"EXTERNAL", "SHARED", "alice"}));
    EXPECT_EQ(recordValue(meta[0], "isroot"), "1");
}

TEST(FileList, SlowCallsLogTheirTime) {
    Fixture f;
    SAXRecordList records, meta;
    std::string error;
    {
        // The braces end this capture before the slow call starts, so the two checks cannot see
        // each other's log lines.
        LogCapture log;
        ASSERT_TRUE(f.c->getFileList("/alice/docs", records, meta, error));
        EXPECT_FALSE(log.contains("Elapsed time"));
    }
    // More than two seconds, and ending in a failure: the time is logged all the same.
    f.server.scriptFailure({"/core/getfilelist", "notxml", 200, "", 0, 2100});
    // The scripted reply takes 2100 ms, just over the two-second limit, and is not XML. The time
    // must therefore be logged on the failure path too.
    LogCapture log;
    EXPECT_FALSE(f.c->getFileList("/alice/docs", records, meta, error));
    EXPECT_TRUE(
        log.contains(kInformation, "Nimbrel::MwConnector::getFileList : [/alice/docs] :  Elapsed time = "));
}

TEST(FileInfo, OneRecordOrNothing) {
    Fixture f;
    Nimbrel::SAXRecord record = Nimbrel::makeSAXRecord({{"untouched", "1"}});
    ASSERT_TRUE(f.c->getFileInfo("/alice/docs/a b.txt", record));
    EXPECT_EQ(recordValue(record, "name"), "a b.txt");
    EXPECT_EQ(recordValue(record, "size"), "5 B");
    EXPECT_EQ(recordValue(record, "type"), "file");
    EXPECT_EQ(recordValue(record, "ext"), "txt");
    // Compared with the server's own record, since the id is not a value the test chooses.
    EXPECT_EQ(recordValue(record, "id"), f.server.item("/alice/docs/a b.txt")["id"]);
    auto reqs = f.server.requests("/core/fileinfo");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].version, "HTTP/1.1");
    // The path travels as one query value: slashes become %2F and the space becomes %20, not a
    // plus sign.
    EXPECT_EQ(reqs[0].uri, "/core/fileinfo?file=%2Falice%2Fdocs%2Fa%20b.txt");
    EXPECT_EQ(reqs[0].body, "");

    // Only a reply that says there is no such item is told apart from a failed call.
    struct Case {
        std::string path;
        std::optional<TestServer::Failure> failure;
        // The value expected in the optional third argument of getFileInfo, which tells a missing
        // item from a failed call. Both return false.
        bool absent;
    };
    // Only the first case is a real answer about a missing path. The others name a file that
    // exists and spoil the reply: two records, status 500, status 401, text that is not XML, a
    // dropped connection. None of them may count as absence.
    const Case cases[] = {
        {"/alice/none", std::nullopt, true},  // no such item: no record
        {"/alice/docs/a b.txt", TestServer::Failure{"/core/fileinfo", "records", 200, "", 2}, false},
        {"/alice/docs/a b.txt", TestServer::Failure{"/core/fileinfo", "status", 500, "<entries/>"}, false},
        {"/alice/docs/a b.txt", TestServer::Failure{"/core/fileinfo", "status", 401, "<entries/>"}, false},
        {"/alice/docs/a b.txt", TestServer::Failure{"/core/fileinfo", "notxml"}, false},
        {"/alice/docs/a b.txt", TestServer::Failure{"/core/fileinfo", "drop"}, false},
    };
    for (const auto& k : cases) {
        if (k.failure) f.server.scriptFailure(*k.failure);
        Nimbrel::SAXRecord keep = Nimbrel::makeSAXRecord({{"untouched", "1"}});
        EXPECT_FALSE(f.c->getFileInfo(k.path, keep)) << k.path;
        EXPECT_EQ(recordValue(keep, "untouched"), "1");
        // Starts as the opposite of the expected value, so the check passes only if the call
        // writes it. For a spoiled reply it starts true and must become false.
        bool absent = !k.absent;
        // The failure is scripted again for the second call, which differs from the first only in
        // passing the pointer.
        if (k.failure) f.server.scriptFailure(*k.failure);
        EXPECT_FALSE(f.c->getFileInfo(k.path, keep, &absent)) << k.path;
        EXPECT_EQ(absent, k.absent) << k.path;
        // Keeps a scripted failure that was not used up from spoiling the next case.
        f.server.clearFailures();
    }
    // Starts true, so success has to reset it. A caller may reuse the same variable across calls.
    bool absent = true;
    ASSERT_TRUE(f.c->getFileInfo("/alice/docs/a b.txt", record, &absent));
    EXPECT_FALSE(absent);
}

// An unknown path is not a failure here: the call returns true and the list comes back empty, with
// the sentinel gone.
TEST(AccessDetails, PermissionsOfAPath) {
    Fixture f;
    struct Case {
        std::string path;
        size_t records;
        std::string write;
        std::string share;
    };
    const Case cases[] = {
        {"/alice/docs", 1, "1", "1"},
        {"/SHARED/bob/shared.txt", 1, "0", "0"},
        {"/alice/none", 0, "", ""},
    };
    for (const auto& k : cases) {
        SAXRecordList records = sentinel();
        LogCapture log;
        ASSERT_TRUE(f.c->getAccessDetailsForPath(k.path, records)) << k.path;
        ASSERT_EQ(records.size(), k.records) << k.path;
        // The missing path yields no record, so indexing is limited to cases that have one.
        if (k.records) {
            EXPECT_EQ(recordValue(records[0], "read"), "1");
            EXPECT_EQ(recordValue(records[0], "write"), k.write) << k.path;
            EXPECT_EQ(recordValue(records[0], "share"), k.share) << k.path;
        }
        // The reply is dumped whatever it holds.
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_DEBUG, " === RECORD DATA  ==="));
    }
    auto reqs = f.server.requests("/core/getaccessdetailsforpath");
    // The first request belongs to the first case, /alice/docs.
    EXPECT_EQ(reqs[0].body, "fullpath=%2Falice%2Fdocs");
    EXPECT_EQ(reqs[0].version, "HTTP/1.1");
}

// Builds its own server because the fixture takes no options. One gzip listing, one rename and one
// ACL change go through the same connector over TLS, so a listing that disturbed the connection
// would show in the calls after it.
TEST(FileList, GzipListingAndOtherCallsOverHttps) {
    TestServer::Options o;
    o.https = true;
    TestServer server(o);
    auto c = signedInConnector(server);
    server.putFile("/alice/docs/a.txt", "hello");
    SAXRecordList records, meta;
    std::string error;
    ASSERT_TRUE(c->getFileList("/alice/docs", records, meta, error)) << error;
    EXPECT_EQ(names(records), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(c->renameRemoteFile("/alice/docs", "a.txt", "b.txt"));
    EXPECT_TRUE(c->applyACL("/alice/docs", "<xml><acl><inherit>1</inherit><count>0</count></acl></xml>"));
    // Asks the server itself, so the rename is proved by its effect and not only by the returned
    // value.
    EXPECT_TRUE(server.exists("/alice/docs/b.txt"));
}
