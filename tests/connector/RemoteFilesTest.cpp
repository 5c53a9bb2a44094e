// Remote items: existence, create folder, copy, rename or move, delete, and rename in place with
// its asynchronous and waiting forms, against the test server's file tree.
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ConnectorTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;

namespace {

// These are the severities the log checks compare with; in Poco a smaller number is more severe.
constexpr int kError = Poco::Message::PRIO_ERROR;
constexpr int kInformation = Poco::Message::PRIO_INFORMATION;
constexpr int kTrace = Poco::Message::PRIO_TRACE;

// Compares the whole line, where LogCapture::contains also accepts a part of one. That matters
// when a test must show that an address was logged on its own line with nothing after it.
bool hasLine(const LogCapture& log, int level, const std::string& text) {
    for (const auto& l : log.lines())
        if (l.priority == level && l.text == text) return true;
    return false;
}

std::string commandReply(const std::string& records) { return "<commands>" + records + "</commands>"; }
// Builds one reply record, with both texts inserted unescaped. The default message is not empty,
// so a success case that expects an empty last error also proves that the text of a successful
// reply is not kept as an error.
std::string command(const std::string& result, const std::string& message = "m") {
    return "<command><type>t</type><result>" + result + "</result><message>" + message +
           "</message></command>";
}

// Starting state for these tests: a connector signed in to its own server, with one file and one
// empty folder in alice's tree. The server is declared before the connector because the
// connector's initializer uses it, and because members are destroyed in reverse order, so the
// server outlives its client.
struct Fixture {
    TestServer server;
    std::unique_ptr<MwConnector> c = signedInConnector(server);
    Fixture() {
        server.putFile("/alice/a.txt", "hello", 1700000000);
        server.makeFolder("/alice/sub");
    }
};

}  // namespace

TEST(RemoteFiles, RequestsCarryEveryValueEncoded) {
    Fixture f;
    // One call with the endpoint it must reach and the exact form body it must send. The body is
    // compared as text, so the order of the fields counts too.
    struct Case {
        std::string endpoint;
        std::function<bool(MwConnector&)> call;
        std::string body;
    };
    const Case cases[] = {
        {"/app/explorer/fileexists", [](MwConnector& c) { return c.remoteFileExists("/alice/a.txt"); },
         "file=%2Falice%2Fa.txt"},
        {"/app/explorer/createfolder",
         [](MwConnector& c) {
             // The arguments are name, parent, date, while the body sends the path first. In the
             // name, "&", "=" and "+" must become %26, %3D and %2B, or the form would split into
             // extra fields or turn the plus into a blank. Blanks are sent as %20.
             return c.createRemoteFolder("Q&A=1 + more", "/alice/sub", "2024-01-02 03:04:05");
         },
         "path=%2Falice%2Fsub&name=Q%26A%3D1%20%2B%20more&date=2024-01-02%2003%3A04%3A05"},
        {"/app/explorer/copyfile",
         [](MwConnector& c) { return c.copyRemoteFile("/alice", "a.txt", "/alice/sub"); },
         "path=%2Falice&name=a.txt&copyto=%2Falice%2Fsub"},
        {"/app/explorer/renameormove",
         [](MwConnector& c) { return c.renameOrMoveRemoteFile("/alice/a.txt", "/alice/a #1.txt", false); },
         "fromname=%2Falice%2Fa.txt&toname=%2Falice%2Fa%20%231.txt"},
        {"/app/explorer/renameormove",
         [](MwConnector& c) { return c.renameOrMoveRemoteFile("/alice/a #1.txt", "/alice/sub/a.txt", true); },
         "fromname=%2Falice%2Fa%20%231.txt&toname=%2Falice%2Fsub%2Fa.txt&overwrite=1"},
        {"/app/explorer/deletefile", [](MwConnector& c) { return c.deleteRemoteFile("/alice/sub", "a.txt"); },
         "path=%2Falice%2Fsub&name=a.txt"},
    };
    // The cases depend on their order. The copy puts a.txt into /alice/sub, the first rename
    // produces "a #1.txt", the second moves that onto the copy and so needs the overwrite flag,
    // and the delete removes the result.
    for (const auto& k : cases) {
        // The renameormove endpoint is used by two cases, so the count is taken before each call
        // and must grow by exactly one.
        const size_t before = f.server.requests(k.endpoint).size();
        EXPECT_TRUE(k.call(*f.c)) << k.endpoint << ": " << f.c->takeLastError();
        auto reqs = f.server.requests(k.endpoint);
        ASSERT_EQ(reqs.size(), before + 1) << k.endpoint;
        EXPECT_EQ(reqs.back().body, k.body);
        EXPECT_EQ(reqs.back().method, "POST");
        EXPECT_EQ(reqs.back().version, "HTTP/1.1");
        EXPECT_EQ(reqs.back().header("Content-Type"), "application/x-www-form-urlencoded");
    }
    // The folder name with "&", "=" and "+" arrived as one value, and the date as the time it names.
    auto folder = f.server.item("/alice/sub/Q&A=1 + more");
    EXPECT_EQ(folder["type"], "folder");
    // The text 2024-01-02 03:04:05 read as UTC: midnight of that day is 1704153600, and 3 h 4 min
    // 5 s add 11045 seconds, which gives 1704164645.
    EXPECT_EQ(folder["modified"], "1704164645");
}

TEST(RemoteFiles, ServerTreeFollowsTheCalls) {
    Fixture f;
    // The id is saved while the file is still in its first place, so that the copy and the move
    // can both be compared with it.
    const std::string id = f.server.item("/alice/a.txt")["id"];
    ASSERT_TRUE(f.c->copyRemoteFile("/alice", "a.txt", "/alice/sub"));
    auto copy = f.server.item("/alice/sub/a.txt");
    EXPECT_EQ(copy["content"], "hello");
    // A copy is a new item and must not share the id of its source, otherwise the two could not be
    // told apart by id.
    EXPECT_NE(copy["id"], id);

    ASSERT_TRUE(f.c->renameOrMoveRemoteFile("/alice/a.txt", "/alice/moved.txt", false));
    EXPECT_FALSE(f.server.exists("/alice/a.txt"));
    auto moved = f.server.item("/alice/moved.txt");
    EXPECT_EQ(moved["id"], id);  // the sync protocol tells a move from a new file by the id
    // The id survives the move but the version stands at 2, so the move still shows as a change to
    // the same item.
    EXPECT_EQ(moved["version"], "2");

    EXPECT_TRUE(f.c->remoteFileExists("/alice/moved.txt"));
    // The folder holds the copied file at this point, so this also checks that deleting a folder
    // takes its contents along.
    ASSERT_TRUE(f.c->deleteRemoteFile("/alice", "sub"));
    EXPECT_FALSE(f.server.exists("/alice/sub/a.txt"));
    EXPECT_FALSE(f.c->remoteFileExists("/alice/sub"));
}

TEST(RemoteFiles, AnItemGivenByFolderAndNameNeedsAName) {
    // An empty or dot name is no item of the folder: taken for the folder itself, a delete would
    // take the folder with everything in it.
    Fixture f;
    // A file inside the folder makes the damage visible if a bad name is taken for the folder,
    // since an empty folder could vanish unnoticed by the content check below.
    f.server.putFile("/alice/sub/inner.txt", "keep me");
    f.server.makeFolder("/alice/other");
    // The same three names go through delete, copy and rename, each of which must refuse with the
    // same text. takeLastError is called after every refusal, so that each check reads the text of
    // its own call.
    for (const char* name : {"", ".", ".."}) {
        SCOPED_TRACE(std::string("name \"") + name + "\"");
        EXPECT_FALSE(f.c->deleteRemoteFile("/alice/sub", name));
        EXPECT_EQ(f.c->takeLastError(), "Invalid name");
        EXPECT_FALSE(f.c->copyRemoteFile("/alice/sub", name, "/alice/other"));
        EXPECT_EQ(f.c->takeLastError(), "Invalid name");
        EXPECT_FALSE(f.c->renameRemoteFile("/alice/sub", name, "renamed"));
        EXPECT_EQ(f.c->takeLastError(), "Invalid name");
    }
    EXPECT_EQ(f.server.item("/alice/sub/inner.txt")["content"], "keep me");
    // If the copy had taken the name for the folder itself, the whole folder would now be here as
    // /alice/other/sub.
    EXPECT_FALSE(f.server.exists("/alice/other/sub"));
    EXPECT_FALSE(f.server.exists("/alice/sub/renamed"));
}

TEST(RemoteFiles, RefusalsLeaveTheServersMessageAndLogTheirLine) {
    Fixture f;
    f.server.putFile("/alice/b.txt", "other");
    // Besides the return value, each refusal has two visible results: the text for the caller and
    // a log line at a given level. The line field may be just a part of the logged text.
    struct Case {
        std::string name;
        std::function<bool(MwConnector&)> call;
        std::string lastError;
        int level;
        std::string line;
    };
    // The levels differ by call. An existing folder is logged as information and a copy onto a
    // taken name as trace, while the others here are errors. In the date case the caller has
    // encoded the date beforehand; the connector encodes it again, so the server receives the
    // percent signs literally and rejects it.
    const Case cases[] = {
        {"missing path", [](MwConnector& c) { return c.remoteFileExists("/alice/none"); }, "File not found",
         kError,
         "Nimbrel::MwConnector::remoteFileExists: Remote Path Doesn't Exist. /alice/none result=0 message: "
         "File not found"},
        {"folder exists", [](MwConnector& c) { return c.createRemoteFolder("sub", "/alice", ""); },
         "TDNX-01449-A file or folder with this name already exists", kInformation,
         "Nimbrel::MwConnector::createRemoteFolder: Folder create failed.  result=0 message: TDNX-01449-"},
        {"no parent", [](MwConnector& c) { return c.createRemoteFolder("x", "/alice/none", ""); },
         "Parent folder not found", kError,
         "Nimbrel::MwConnector::createRemoteFolder: Folder create failed.  result=0 message: Parent folder "
         "not found"},
        {"pre-encoded date",
         [](MwConnector& c) { return c.createRemoteFolder("x", "/alice", "2024-01-02%2003%3A04%3A05"); },
         "Invalid date: 2024-01-02%2003%3A04%3A05", kError, "Folder create failed."},
        {"copy onto a name", [](MwConnector& c) { return c.copyRemoteFile("/alice", "a.txt", "/alice"); },
         "An item named a.txt already exists in the destination folder", kTrace,
         "Nimbrel::MwConnector::copyRemoteFile: Copy failed.  result=0 message: An item named a.txt"},
        {"move onto a name",
         [](MwConnector& c) { return c.renameOrMoveRemoteFile("/alice/a.txt", "/alice/b.txt", false); },
         "An item named b.txt already exists", kError,
         "Nimbrel::MwConnector::renameOrMoveRemoteFile: Rename or Move failed.  result=0 message: An item "
         "named b.txt"},
        {"other user's tree", [](MwConnector& c) { return c.deleteRemoteFile("/bob", "x"); }, "Access denied",
         kError, "Nimbrel::MwConnector::deleteRemoteFile: Delete failed.  result=0 message: Access denied"},
    };
    // A new capture for each case keeps a line from an earlier refusal from satisfying a later
    // check. Refused calls leave the tree as it was, so the cases need no fresh server.
    for (const auto& k : cases) {
        LogCapture log;
        EXPECT_FALSE(k.call(*f.c)) << k.name;
        EXPECT_EQ(f.c->takeLastError(), k.lastError) << k.name;
        EXPECT_TRUE(log.contains(k.level, k.line)) << k.name << "\n" << log.text();
    }
    // With the overwrite flag the same move replaces the other file.
    ASSERT_TRUE(f.c->renameOrMoveRemoteFile("/alice/a.txt", "/alice/b.txt", true));
    // The target held "other" before, so "hello" shows that the moved file's content took its
    // place.
    EXPECT_EQ(f.server.item("/alice/b.txt")["content"], "hello");
}

TEST(RemoteFiles, OnlyOneRecordWithResultOneIsSuccess) {
    Fixture f;
    // A reply body with the outcome it must give. The unexpectedLine flag tells a reply with the
    // wrong number of records from an ordinary refusal.
    struct Case {
        std::string body;
        bool result;
        std::string lastError;
        bool unexpectedLine;
    };
    // The result is compared as text, so "01", " 1" and "true" are refusals although a number
    // parser would read the first two as 1. A single record without a result is a refusal too and
    // keeps its message. With no record or with two there is no message to trust, so the last
    // error is empty.
    const Case cases[] = {
        {commandReply(command("1")), true, "", false},
        {commandReply(command("01", "zero-one")), false, "zero-one", false},
        {commandReply(command(" 1", "blank")), false, "blank", false},
        {commandReply(command("true", "word")), false, "word", false},
        {commandReply("<command><message>no result</message></command>"), false, "no result", false},
        {commandReply("<command><result>0</result></command>"), false, "", false},
        {commandReply(""), false, "", true},
        {commandReply(command("1") + command("1")), false, "", true},
        {"<error>500</error>", false, "", true},
    };
    for (const auto& k : cases) {
        // A refusal first, so that a stale text would show.
        f.server.scriptFailure(
            {"/app/explorer/deletefile", "body", 200, commandReply(command("0", "stale"))});
        // The text of this refusal is deliberately not taken, so it is still pending when the real
        // case starts.
        EXPECT_FALSE(f.c->deleteRemoteFile("/alice", "a.txt"));
        f.server.scriptFailure({"/app/explorer/deletefile", "body", 200, k.body});
        LogCapture log;
        EXPECT_EQ(f.c->deleteRemoteFile("/alice", "a.txt"), k.result) << k.body;
        EXPECT_EQ(f.c->takeLastError(), k.lastError) << k.body;
        // The same log line is expected for zero records as for two, although its words speak only
        // of more than expected.
        EXPECT_EQ(log.contains(kError, "Unexpected XML response. More than the expected records received!"),
                  k.unexpectedLine)
            << k.body;
    }
    EXPECT_TRUE(f.server.exists("/alice/a.txt"));  // every answer was scripted
}

TEST(RemoteFiles, TransportFailureLogsAndLeavesNoText) {
    Fixture f;
    // Leaves "stale" as the last error, so the empty text after the dropped connection proves that
    // the second call cleared it before failing.
    f.server.scriptFailure({"/app/explorer/renameormove", "body", 200, commandReply(command("0", "stale"))});
    EXPECT_FALSE(f.c->renameOrMoveRemoteFile("/alice/a.txt", "/alice/z.txt", false));
    f.server.scriptFailure({"/app/explorer/renameormove", "drop"});
    LogCapture log;
    EXPECT_FALSE(f.c->renameOrMoveRemoteFile("/alice/a.txt", "/alice/z.txt", false));
    EXPECT_EQ(f.c->takeLastError(), "");
    EXPECT_TRUE(log.contains(kError, "Nimbrel::MwConnector::renameOrMoveRemoteFile : Caught Exception "));
}

TEST(RemoteFiles, LogsNameItemsUnencoded) {
    Fixture f;
    LogCapture log;
    ASSERT_TRUE(f.c->copyRemoteFile("/alice", "a.txt", "/alice/sub"));
    // The name contains blanks to show both forms in the log: plain in the success message,
    // encoded as n%20e%20w in the request line.
    ASSERT_TRUE(f.c->createRemoteFolder("n e w", "/alice", ""));
    EXPECT_TRUE(log.contains(kTrace, "Copy  File a.txt in folder /alice to /alice/sub Successful!"));
    EXPECT_TRUE(log.contains(kTrace, "Folder n e w in Path /alice create Successful!"));
    // The copy logs its request on two lines: the address, then the body.
    EXPECT_TRUE(hasLine(log, kTrace, f.server.url() + "/app/explorer/copyfile"));
    EXPECT_TRUE(hasLine(log, kTrace, "path=%2Falice&name=a.txt&copyto=%2Falice%2Fsub"));
    // Unlike the copy, folder creation logs address and body on one line. An empty date is still
    // sent, as "date=" with no value.
    EXPECT_TRUE(hasLine(log, kTrace,
                        f.server.url() + "/app/explorer/createfolder path=%2Falice&name=n%20e%20w&date="));
}

// ---- Rename in place ---------------------------------------------------------------------------

TEST(RemoteRename, RenamesInPlaceOverHttp10) {
    Fixture f;
    const std::string id = f.server.item("/alice/a.txt")["id"];
    LogCapture log;
    ASSERT_TRUE(f.c->renameRemoteFile("/alice", "a.txt", "b & c.txt"));
    EXPECT_TRUE(log.contains(kTrace, "Rename Item Successful!"));
    auto reqs = f.server.requests("/app/explorer/renamefile");
    ASSERT_EQ(reqs.size(), 1u);
    // Rename in place goes out as HTTP/1.0, where the other file calls in this group use HTTP/1.1.
    EXPECT_EQ(reqs[0].version, "HTTP/1.0");
    EXPECT_EQ(reqs[0].body, "path=%2Falice&name=a.txt&newname=b%20%26%20c.txt");
    // The same id under the new name shows that the item was renamed and not copied and deleted.
    EXPECT_EQ(f.server.item("/alice/b & c.txt")["id"], id);

    // The asynchronous form uses the same endpoint and adds async=1 at the end of the body. It
    // returns the server's number instead of a bool, here 1 for done.
    EXPECT_EQ(f.c->renameRemoteFileAsync("/alice", "b & c.txt", "d.txt"), 1);
    EXPECT_EQ(f.server.requests("/app/explorer/renamefile").back().body,
              "path=%2Falice&name=b%20%26%20c.txt&newname=d.txt&async=1");
    EXPECT_TRUE(f.server.exists("/alice/d.txt"));
}

TEST(RemoteRename, RefusedRename) {
    Fixture f;
    f.server.putFile("/alice/b.txt", "x");
    LogCapture log;
    // The taken name must come back as false with the server's text, and the failure is logged at
    // trace level, not as an error.
    EXPECT_FALSE(f.c->renameRemoteFile("/alice", "a.txt", "b.txt"));
    EXPECT_EQ(f.c->takeLastError(), "An item named b.txt already exists");
    EXPECT_TRUE(
        log.contains(kTrace, "Rename Item failed.  result=0 message: An item named b.txt already exists"));
    // For the asynchronous form a refusal is 0, and the message is available just as with the
    // plain form.
    EXPECT_EQ(f.c->renameRemoteFileAsync("/alice", "a.txt", "bad/name"), 0);
    EXPECT_EQ(f.c->takeLastError(), "Invalid name");
}

TEST(RemoteRename, NumericResults) {
    Fixture f;
    // Expected outcome of both rename forms for one scripted reply. The last error and the two log
    // flags belong to the asynchronous call.
    struct Case {
        std::string records;
        int async;
        bool plain;
        std::string lastError;
        bool successLine;
        bool failureLine;
    };
    // The asynchronous form reads the result as a leading number: "  -1x" gives -1 and "abc" gives
    // 0. Success is still logged only for the exact text "1", so "01" returns 1 without the
    // success line and fails in the plain form. A message is kept just when a single record gives
    // 0, so "busy" with -1 is not an error text. No record or two records also give 0, but without
    // text or failure line.
    const Case cases[] = {
        {command("1"), 1, true, "", true, false},
        {command("01"), 1, false, "", false, false},
        {command("-1", "busy"), -1, false, "", false, false},
        {command("  -1x", "busy"), -1, false, "", false, false},
        {command("2", "two"), 2, false, "", false, false},
        {command("0", "refused"), 0, false, "refused", false, true},
        {command("abc", "word"), 0, false, "word", false, true},
        {"<command><message>none</message></command>", 0, false, "none", false, true},
        {"", 0, false, "", false, false},
        {command("1") + command("1"), 0, false, "", false, false},
    };
    for (const auto& k : cases) {
        LogCapture log;
        f.server.scriptFailure({"/app/explorer/renamefile", "body", 200, commandReply(k.records)});
        EXPECT_EQ(f.c->renameRemoteFileAsync("/alice", "a.txt", "b.txt"), k.async) << k.records;
        EXPECT_EQ(f.c->takeLastError(), k.lastError) << k.records;
        EXPECT_EQ(log.contains(kTrace, "Rename Item Successful!"), k.successLine) << k.records;
        EXPECT_EQ(log.contains(kTrace, "Rename Item failed. "), k.failureLine) << k.records;
        // The reply is scripted a second time because each scripted answer serves one request.
        f.server.scriptFailure({"/app/explorer/renamefile", "body", 200, commandReply(k.records)});
        EXPECT_EQ(f.c->renameRemoteFile("/alice", "a.txt", "b.txt"), k.plain) << k.records;
        // Throws away the text the plain form may have left, so the next case starts with none.
        f.c->takeLastError();
    }
    // The plain form fails any text but "1", with the server's message.
    f.server.scriptFailure(
        {"/app/explorer/renamefile", "body", 200, commandReply(command("-1", "still busy"))});
    EXPECT_FALSE(f.c->renameRemoteFile("/alice", "a.txt", "b.txt"));
    // The same -1 that leaves no text in the asynchronous form is a plain refusal here, so its
    // message is kept.
    EXPECT_EQ(f.c->takeLastError(), "still busy");
}

// The server answers busy twice and then renames, so three equal requests are sent with two pauses
// between them.
TEST(RemoteRename, WaitAsksAgainWhileTheServerIsBusy) {
    Fixture f;
    f.server.setRenameBusyAnswers(2);
    std::chrono::milliseconds slept{0};
    // Adds up the requested pauses instead of waiting, so the test checks the waiting time without
    // spending it.
    auto sleep = [&](std::chrono::milliseconds d) { slept += d; };
    EXPECT_EQ(f.c->renameRemoteFileWait("/alice", "a.txt", "b.txt", nullptr,
                                        MwConnector::kRenameWaitMaxAttempts, sleep),
              1);
    auto reqs = f.server.requests("/app/explorer/renamefile");
    ASSERT_EQ(reqs.size(), 3u);
    for (const auto& r : reqs) EXPECT_EQ(r.body, "path=%2Falice&name=a.txt&newname=b.txt&async=1");
    // Two pauses add up to 40 seconds.
    EXPECT_EQ(slept, std::chrono::seconds(40));
    EXPECT_TRUE(f.server.exists("/alice/b.txt"));
    EXPECT_EQ(f.c->takeLastError(), "");
}

TEST(RemoteRename, WaitReturnsOtherResultsAtOnce) {
    Fixture f;
    int pauses = 0;
    auto sleep = [&](std::chrono::milliseconds) { ++pauses; };
    // The number 2 is neither success nor busy. The wait hands it straight to the caller and keeps
    // no error text, as the asynchronous form does.
    f.server.scriptFailure({"/app/explorer/renamefile", "body", 200, commandReply(command("2", "two"))});
    EXPECT_EQ(f.c->renameRemoteFileWait("/alice", "a.txt", "b.txt", nullptr, 5, sleep), 2);
    EXPECT_EQ(f.c->takeLastError(), "");
    f.server.putFile("/alice/b.txt", "x");
    // A taken name gives 0, which is also final: asking again could not change it, so there is no
    // pause and just one more request.
    EXPECT_EQ(f.c->renameRemoteFileWait("/alice", "a.txt", "b.txt", nullptr, 5, sleep), 0);
    EXPECT_EQ(f.c->takeLastError(), "An item named b.txt already exists");
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(f.server.requests("/app/explorer/renamefile").size(), 2u);
}

TEST(RemoteRename, WaitGivesUpAfterItsAttempts) {
    Fixture f;
    // Far more busy answers than attempts, so the limit of three alone ends the loop.
    f.server.setRenameBusyAnswers(100);
    std::chrono::milliseconds slept{0};
    LogCapture log;
    EXPECT_EQ(f.c->renameRemoteFileWait("/alice", "a.txt", "b.txt", nullptr, 3,
                                        [&](std::chrono::milliseconds d) { slept += d; }),
              0);
    EXPECT_EQ(f.server.requests("/app/explorer/renamefile").size(), 3u);
    // Three attempts make only two pauses: the wait does not pause after the last answer, when no
    // further request would follow.
    EXPECT_EQ(slept, std::chrono::seconds(40));
    // Giving up returns 0 like a refusal, so the wait must leave a text of its own to explain the
    // result. The busy answers by themselves leave none.
    EXPECT_FALSE(f.c->takeLastError().empty());
    EXPECT_TRUE(log.contains(kError, "Nimbrel::MwConnector::renameRemoteFileWait : "));
    EXPECT_TRUE(f.server.exists("/alice/a.txt"));
}

TEST(RemoteRename, StopEndsTheWaitPromptly) {
    Fixture f;
    f.server.setRenameBusyAnswers(100);
    std::atomic<bool> stop{false};
    std::chrono::milliseconds slept{0};
    // The worker is told to stop during the first pause.
    auto sleep = [&](std::chrono::milliseconds d) {
        slept += d;
        if (slept >= std::chrono::seconds(1)) stop = true;
    };
    EXPECT_EQ(f.c->renameRemoteFileWait("/alice", "a.txt", "b.txt", &stop, 100, sleep), 0);
    EXPECT_EQ(f.server.requests("/app/explorer/renamefile").size(), 1u);
    EXPECT_LE(slept, std::chrono::seconds(1));
    // A stopped wait also returns 0 and must leave a text, so that the caller does not get a bare
    // failure.
    EXPECT_FALSE(f.c->takeLastError().empty());

    // Already stopped: nothing is sent.
    EXPECT_EQ(f.c->renameRemoteFileWait("/alice", "a.txt", "b.txt", &stop, 100, sleep), 0);
    EXPECT_EQ(f.server.requests("/app/explorer/renamefile").size(), 1u);
}

TEST(RemoteRename, RealPauseWakesOnStop) {
    Fixture f;
    f.server.setRenameBusyAnswers(100);
    std::atomic<bool> stop{false};
    // Uses a real thread and the default pause, which the tests with a counting sleep do not
    // reach. The flag is atomic because this thread writes it while the wait reads it.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // A non-fatal check is needed here: leaving the test early would destroy a thread that was not
    // joined, which ends the program.
    EXPECT_EQ(f.c->renameRemoteFileWait("/alice", "a.txt", "b.txt", &stop), 0);
    stopper.join();
    // The limit of five seconds leaves room for a slow machine but is far below the 40 seconds
    // that two full pauses take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
