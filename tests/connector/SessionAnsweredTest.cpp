// What the connector reports of its session besides its end: whether the server has answered a
// request of it since the sign-in. The sync goes by it to tell a session that worked and then
// ended (signed in again at once) from a server that answers "ended" right after each sign-in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConnectorTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::SAXRecordList;

namespace {

constexpr std::int64_t kPiece = 4;

struct Call {
    const char* name;
    const char* endpoint;
    std::function<void(MwConnector&, const std::string& here)> run;
};

const std::vector<Call>& syncCalls() {
    static const std::vector<Call> calls{
        {"remoteFileExists", "/app/explorer/fileexists",
         [](MwConnector& c, const std::string&) { c.remoteFileExists("/alice/a.txt"); }},
        {"createRemoteFolder", "/app/explorer/createfolder",
         [](MwConnector& c, const std::string&) {
             c.createRemoteFolder("new", "/alice", "2024-01-02 03:04:05");
         }},
        {"renameRemoteFile", "/app/explorer/renamefile",
         [](MwConnector& c, const std::string&) { c.renameRemoteFile("/alice", "r.txt", "r2.txt"); }},
        {"getFileList", "/core/getfilelist",
         [](MwConnector& c, const std::string&) {
             SAXRecordList records, meta;
             std::string error;
             c.getFileList("/alice", records, meta, error);
         }},
        {"getFileInfo", "/core/fileinfo",
         [](MwConnector& c, const std::string&) {
             Nimbrel::SAXRecord record;
             c.getFileInfo("/alice/a.txt", record);
         }},
        {"getAccessDetailsForPath", "/core/getaccessdetailsforpath",
         [](MwConnector& c, const std::string&) {
             SAXRecordList records;
             c.getAccessDetailsForPath("/alice/a.txt", records);
         }},
        {"getACLSForPath", "/core/getallaclsforpath",
         [](MwConnector& c, const std::string&) {
             SAXRecordList meta, records;
             c.getACLSForPath("/alice", meta, records);
         }},
        {"uploadFile", "/upload",
         [](MwConnector& c, const std::string& here) {
             std::string error;
             c.uploadFile("/alice", here + "/up.txt", error, "sync");
         }},
        {"chunkedUploadFile", "/upload",
         [](MwConnector& c, const std::string& here) {
             std::string error;
             c.chunkedUploadFile("/alice", here + "/up.txt", error, nullptr, "sync", kPiece);
         }},
        {"downloadFile", "/core/downloadfile",
         [](MwConnector& c, const std::string& here) {
             std::string error;
             c.downloadFile("/alice/a.txt", "a.txt", here + "/down.txt", error, "sync");
         }},
    };
    return calls;
}

// Every call the sync makes counts an answer of the server's, and only that: a reply saying the
// session ended (the server's 401, a proxy's 403, a portal's page) or an error status is none. A
// new sign-in forgets what the session before was answered.
TEST(SessionAnswered, EachCallOfTheSyncCountsTheServersAnswersOnly) {
    TestServer server;
    auto c = signedInConnector(server);
    TempDir here;
    writeFile(here / "up.txt", "ten bytes!");
    server.putFile("/alice/a.txt", "aaa");
    struct Reply {
        const char* what;
        const char* action;  // "" for the server's own answer
        int status;
        const char* body;
        bool answered;
    };
    const std::vector<Reply> replies{
        {"the server's answer", "", 0, "", true},
        {"401", "status", 401, "Authentication Failed", false},
        {"a proxy's 403", "status", 403, "<html><body>Forbidden</body></html>", false},
        {"a sign-in page", "notxml", 200, "", false},
        {"an error status", "status", 500, "<error>busy</error>", false},
    };
    for (const Call& call : syncCalls()) {
        for (const Reply& reply : replies) {
            SCOPED_TRACE(std::string(call.name) + ", " + reply.what);
            server.putFile("/alice/r.txt", "r");
            ASSERT_TRUE(c->Authenticate(true));
            EXPECT_FALSE(c->answeredInSession());
            if (*reply.action) server.scriptFailure({call.endpoint, reply.action, reply.status, reply.body});
            call.run(*c, here.path());
            server.clearFailures();
            EXPECT_EQ(c->answeredInSession(), reply.answered);
            c->takeSessionLost();
            c->takeLastError();
        }
    }
}

// A command the server refuses in its own words was answered in the session; one refused in the
// words of an ended session was not.
TEST(SessionAnswered, ARefusalIsAnAnswerUnlessItSaysTheSessionEnded) {
    TestServer server;
    auto c = signedInConnector(server);
    for (const char* endpoint : {"/app/explorer/createfolder", "/app/explorer/renamefile"}) {
        for (const char* message : {"Item is locked", "Invalid session", "Authentication Failed"}) {
            SCOPED_TRACE(std::string(endpoint) + ", " + message);
            ASSERT_TRUE(c->Authenticate(true));
            server.scriptFailure({endpoint, "body", 200,
                                  std::string("<commands><command><result>0</result><message>") + message +
                                      "</message></command></commands>"});
            if (std::string(endpoint) == "/app/explorer/createfolder")
                EXPECT_FALSE(c->createRemoteFolder("new", "/alice", "2024-01-02 03:04:05"));
            else
                EXPECT_FALSE(c->renameRemoteFile("/alice", "a.txt", "b.txt"));
            EXPECT_EQ(c->answeredInSession(), std::string(message) == "Item is locked");
            c->takeSessionLost();
            c->takeLastError();
        }
    }
}

// An upload in pieces cut by the end of the session was answered as far as the server took its
// pieces; a connector made with the session's cookies starts with nothing answered.
TEST(SessionAnswered, PiecesTakenBeforeTheEndAreAnswers) {
    TestServer server;
    auto c = signedInConnector(server);
    TempDir here;
    writeFile(here / "up.txt", "ten bytes!");
    MwConnector pool(accountRecords(server, "alice"), false, "Ostrel", c->getCookies());
    EXPECT_FALSE(pool.answeredInSession());
    for (const std::string& cutAt : {std::string("0"), std::to_string(kPiece)}) {
        SCOPED_TRACE("cut at " + cutAt);
        MwConnector piece(accountRecords(server, "alice"), false, "Ostrel", c->getCookies());
        TestServer::Failure ended("/upload", "status", 401, "Authentication Failed");
        ended.param = "offset";
        ended.value = cutAt;
        server.scriptFailure(ended);
        std::string error;
        EXPECT_FALSE(piece.chunkedUploadFile("/alice", here / "up.txt", error, nullptr, "sync", kPiece));
        EXPECT_TRUE(piece.takeSessionLost());
        EXPECT_EQ(piece.answeredInSession(), cutAt != "0");
        server.clearFailures();
    }
}

}  // namespace
