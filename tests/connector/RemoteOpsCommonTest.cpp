// What every remote operation shares: nothing is sent without a session, a lost session (401),
// an error status whatever its body, a reply that is not XML, a cut-off reply and a dropped
// connection all end in a clean failure that leaves the caller's outputs as they were.
#include <Poco/Message.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ConnectorTestSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::SAXRecord;
using Nimbrel::SAXRecordList;
using ::testing::HasSubstr;

namespace {

// Builds a new record on each call, so two lists filled from it share nothing. The field name is
// one that the replies in these tests never carry, which makes any overwrite show up in
// untouched().
SAXRecordList sentinel() { return {Nimbrel::makeSAXRecord({{"untouched", "1"}})}; }
// The size is tested first, which keeps l[0] valid for an emptied list and also catches a record
// appended after the sentinel. If the record was replaced, recordValue finds no such field and
// gives "", which is not "1".
bool untouched(const SAXRecordList& l) {
    return l.size() == 1 && Nimbrel::recordValue(l[0], "untouched") == "1";
}

// One call with sentinel outputs: the result, and whether the outputs kept the sentinels.
struct Outcome {
    bool result;
    // Stays true for calls that hand back no records, since there is nothing to compare. For those
    // rows only the result, the log and the last error say anything.
    bool outputsKept;
    // The error output of a call that hands back records and has one.
    std::optional<std::string> error = std::nullopt;
};

// One row of the table that the tests below loop over. The name is more than a label: some tests
// pick rows by comparing it, for example to attach a metadata set or take a lock first, so a
// renamed row needs those comparisons changed too. The endpoint must be the path the call really
// requests, because failures are scripted and requests counted by it.
struct RemoteCall {
    std::string name;
    std::string endpoint;
    std::string notAuthenticatedLine;  // empty: none expected
    // The connector is a parameter and not a capture, so the same row can run signed in, without a
    // session, against a server that is gone or against another host.
    std::function<Outcome(MwConnector&)> run;
};

// Runs a call that fills one or two record lists. A call with a single list ignores the second
// parameter, and that list then keeps its sentinel by itself, so the check depends on the first
// alone.
Outcome lists(const std::function<bool(SAXRecordList&, SAXRecordList&)>& f) {
    SAXRecordList a = sentinel(), b = sentinel();
    bool r = f(a, b);
    return {r, untouched(a) && untouched(b)};
}

// As lists(), for calls that also report through an error string. The string is handed on in the
// outcome, so a test can look for a status or a message in it; a call that never writes it leaves
// "keep", which matches neither.
Outcome listsWithError(const std::function<bool(SAXRecordList&, SAXRecordList&, std::string&)>& f) {
    SAXRecordList a = sentinel(), b = sentinel();
    std::string error = "keep";
    bool r = f(a, b, error);
    return {r, untouched(a) && untouched(b), error};
}

// For calls whose only output is the error string. The text is not passed on, so error stays empty
// in the outcome and the checks on o.error pass over these rows.
Outcome withError(const std::function<bool(std::string&)>& f) {
    std::string error = "keep";
    bool r = f(error);
    return {r, true};
}

// The table is built once, on first use, and shared by all tests as const. Rows run in this order,
// mostly against one server, so what one row changes there is still in place for the next unless
// the test resets it. A new remote operation gets all the failure tests by adding a row here.
const std::vector<RemoteCall>& allCalls() {
    static const std::vector<RemoteCall> calls = {
        {"remoteFileExists", "/app/explorer/fileexists", "",
         [](MwConnector& c) {
             return Outcome{c.remoteFileExists("/alice/a.txt"), true};
         }},
        {"createRemoteFolder", "/app/explorer/createfolder", "Not authenticated. Cannot create remote folder",
         [](MwConnector& c) {
             return Outcome{c.createRemoteFolder("new", "/alice", "2024-01-02 03:04:05"), true};
         }},
        {"copyRemoteFile", "/app/explorer/copyfile", "Not authenticated. Cannot copy file",
         [](MwConnector& c) {
             return Outcome{c.copyRemoteFile("/alice", "a.txt", "/alice/sub"), true};
         }},
        {"renameOrMoveRemoteFile", "/app/explorer/renameormove",
         "Not authenticated. Cannot rename or move file",
         [](MwConnector& c) {
             return Outcome{c.renameOrMoveRemoteFile("/alice/a.txt", "/alice/b.txt", false), true};
         }},
        {"deleteRemoteFile", "/app/explorer/deletefile", "Not authenticated. Cannot get delete remote file",
         [](MwConnector& c) {
             return Outcome{c.deleteRemoteFile("/alice", "a.txt"), true};
         }},
        {"renameRemoteFile", "/app/explorer/renamefile", "Not authenticated. Cannot rename or move file",
         [](MwConnector& c) {
             return Outcome{c.renameRemoteFile("/alice", "a.txt", "b.txt"), true};
         }},
        {"renameRemoteFileAsync", "/app/explorer/renamefile", "Not authenticated. Cannot rename or move file",
         [](MwConnector& c) {
             // This call gives a value that is not a bool; zero counts as failure, and the
             // comparison turns it into the result the tests expect.
             return Outcome{c.renameRemoteFileAsync("/alice", "a.txt", "b.txt") != 0, true};
         }},
        {"renameRemoteFileWait", "/app/explorer/renamefile", "Not authenticated. Cannot rename or move file",
         [](MwConnector& c) {
             // The last argument takes a duration and returns at once, so a wait made through it
             // costs the test no time.
             return Outcome{c.renameRemoteFileWait("/alice", "a.txt", "b.txt", nullptr, 3,
                                                   [](std::chrono::milliseconds) {}) != 0,
                            true};
         }},
        {"getFileList", "/core/getfilelist", "Not authenticated. Cannot get File list",
         [](MwConnector& c) {
             return listsWithError([&](SAXRecordList& a, SAXRecordList& b, std::string& error) {
                 return c.getFileList("/alice", a, b, error);
             });
         }},
        {"getFileInfo", "/core/fileinfo", "Not authenticated. Cannot get File info",
         [](MwConnector& c) {
             // getFileInfo fills a single record and not a list, so the sentinel is set up here by
             // hand. The call must leave that record's field in place when it fails.
             SAXRecord r = Nimbrel::makeSAXRecord({{"untouched", "1"}});
             bool ok = c.getFileInfo("/alice/a.txt", r);
             return Outcome{ok, Nimbrel::recordValue(r, "untouched") == "1"};
         }},
        {"getAccessDetailsForPath", "/core/getaccessdetailsforpath",
         "Not authenticated. Cannot get access details for path",
         [](MwConnector& c) {
             return lists(
                 [&](SAXRecordList& a, SAXRecordList&) { return c.getAccessDetailsForPath("/alice", a); });
         }},
        {"lockFile", "/core/lock", "Not authenticated. Cannot lock file",
         [](MwConnector& c) {
             return Outcome{c.lockFile("/alice/a.txt", 1, "", -1), true};
         }},
        {"unlockFile", "/core/unlock", "Not authenticated. Cannot unlock file",
         [](MwConnector& c) {
             return Outcome{c.unlockFile("/alice/a.txt"), true};
         }},
        {"quickShare", "/app/quayshelf/quickshare", "Not authenticated. Cannot Share",
         [](MwConnector& c) {
             return lists(
                 [&](SAXRecordList& a, SAXRecordList& b) { return c.quickShare("/alice/a.txt", a, b); });
         }},
        {"getProfileSettings", "/core/getprofilesettings",
         "Nimbrel::MwConnector::getProfileSettingsNot authenticated.",
         [](MwConnector& c) {
             return lists([&](SAXRecordList& a, SAXRecordList&) { return c.getProfileSettings(a); });
         }},
        {"getAvailableMetadataSets", "/core/getavailablemetadatasets",
         "Not authenticated. Cannot get metadata sets",
         [](MwConnector& c) {
             return listsWithError([&](SAXRecordList& a, SAXRecordList& b, std::string& e) {
                 return c.getAvailableMetadataSets("/alice/a.txt", a, b, e);
             });
         }},
        {"getAssociatedMetadataSets", "/core/getmetadatavalues",
         "Not authenticated. Cannot get associated metadata sets",
         [](MwConnector& c) {
             return listsWithError([&](SAXRecordList& a, SAXRecordList& b, std::string& e) {
                 return c.getAssociatedMetadataSets("/alice/a.txt", a, b, e);
             });
         }},
        {"addMetaDatasetToFileObject", "/core/addsettofileobject",
         "Not authenticated. Cannot add metadata set",
         [](MwConnector& c) {
             return withError(
                 [&](std::string& e) { return c.addMetaDatasetToFileObject("/alice/a.txt", "1", e); });
         }},
        {"removeMetaDatasetFromFileObject", "/core/removesetfromfileobject",
         "Not authenticated. Cannot remove metadata set",
         [](MwConnector& c) {
             return withError(
                 [&](std::string& e) { return c.removeMetaDatasetFromFileObject("/alice/a.txt", "1", e); });
         }},
        {"saveMetaDataAttributeValues", "/core/saveattributevalues",
         "Not authenticated. Cannot save metadata set",
         [](MwConnector& c) {
             return withError([&](std::string& e) {
                 return c.saveMetaDataAttributeValues("/alice/a.txt", "1", 5,
                                                      {{"attribute0_attributeid", "11"}}, e);
             });
         }},
        {"sendEmail", "/core/sendemail", "Not authenticated. Cannot send email",
         [](MwConnector& c) {
             return withError([&](std::string& e) {
                 return c.sendEmail("Alice", "alice@example.test", "m", "s", "", "", "alice@example.test", e);
             });
         }},
        {"getACLS", "/core/getacl", "Not authenticated. Cannot get ACLS for Path",
         [](MwConnector& c) {
             return lists(
                 [&](SAXRecordList& a, SAXRecordList& b) { return c.getACLS("/alice", "0", "users", a, b); });
         }},
        {"getACLSForPath", "/core/getallaclsforpath", "Not authenticated. Cannot get ACLS for Path",
         [](MwConnector& c) {
             return lists(
                 [&](SAXRecordList& a, SAXRecordList& b) { return c.getACLSForPath("/alice", a, b); });
         }},
        {"applyACL", "/core/applyacl", "Not authenticated. Cannot apply ACL",
         [](MwConnector& c) {
             return Outcome{
                 c.applyACL("/alice", "<xml><acl><inherit>1</inherit><count>0</count></acl></xml>"), true};
         }},
        {"getAllFavoriteLists", "/core/getallfavoritelists", "Not authenticated. Cannot get favorite lists",
         [](MwConnector& c) {
             return lists(
                 [&](SAXRecordList& a, SAXRecordList&) { return c.getAllFavoriteLists("favorites", a); });
         }},
        {"getFavoritesInList", "/core/getfavoritesinlist", "Not authenticated. Cannot get favorites in list",
         [](MwConnector& c) {
             return lists([&](SAXRecordList& a, SAXRecordList&) { return c.getFavoritesInList("1", a); });
         }},
        {"getVersions", "/core/getversions", "Not authenticated. Cannot get file versions",
         [](MwConnector& c) {
             return listsWithError([&](SAXRecordList& a, SAXRecordList& b, std::string& e) {
                 return c.getVersions("/alice", "a.txt", a, b, e);
             });
         }},
        {"getRmcCommands", "/core/getrmccommands",
         "Nimbrel::MwConnector::getRmcCommands : Not authenticated. Cannot get rmc status",
         [](MwConnector& c) {
             // This row and the next share an endpoint and a log line, so a request count for that
             // endpoint covers both calls. A test that wants to know about one of them has to
             // compare counts before and after it.
             return lists([&](SAXRecordList& a, SAXRecordList&) { return c.getRmcCommands(a); });
         }},
        {"fetchRmcCommands", "/core/getrmccommands",
         "Nimbrel::MwConnector::getRmcCommands : Not authenticated. Cannot get rmc status",
         [](MwConnector& c) {
             return lists([&](SAXRecordList& a, SAXRecordList&) { return c.fetchRmcCommands(a); });
         }},
    };
    return calls;
}

// Gives the calls the file they read, copy, rename, lock or delete, and the folder that
// copyRemoteFile copies into. Paths here and in the table must agree.
void seedTree(TestServer& server) {
    server.putFile("/alice/a.txt", "hello");
    server.makeFolder("/alice/sub");
}

}  // namespace

TEST(RemoteOps, EveryCallWorksWhenSignedIn) {
    // The baseline for the failure tests below: with a session each call gets through.
    TestServer server;
    auto c = signedInConnector(server);
    // The list id "1" is the one the getFavoritesInList row asks for.
    server.setFavoriteList("alice", "1", "Mine", {"/alice/a.txt"});
    for (const auto& call : allCalls()) {
        // Clears what earlier rows leave behind: b.txt from a rename, "new" from the folder row,
        // and sub with the copy inside it. The results are ignored because on most passes some of
        // these names do not exist. seedTree then puts back a.txt and sub, so each row starts from
        // the same tree.
        for (const char* name : {"a.txt", "b.txt", "sub", "new"}) c->deleteRemoteFile("/alice", name);
        seedTree(server);
        // Counted after the cleanup on purpose. The four deletes above go to the same endpoint as
        // the deleteRemoteFile row, and three rename rows share another, so only a rise from this
        // point shows that the row itself sent a request.
        const size_t before = server.requests(call.endpoint).size();
        // These two rows work on set "1" of the file, so it is attached first. The file has just
        // been deleted and put again, so they do not lean on the row that adds the set.
        if (call.name == "removeMetaDatasetFromFileObject" || call.name == "saveMetaDataAttributeValues") {
            std::string e;
            ASSERT_TRUE(c->addMetaDatasetToFileObject("/alice/a.txt", "1", e)) << e;
        }
        // Unlocking needs a lock to release. It is taken here with the same arguments as the
        // lockFile row, on the file just put back.
        if (call.name == "unlockFile") {
            ASSERT_TRUE(c->lockFile("/alice/a.txt", 1, "", -1));
        }
        EXPECT_TRUE(call.run(*c).result) << call.name << ": " << c->takeLastError();
        EXPECT_GT(server.requests(call.endpoint).size(), before) << call.name;
    }
}

TEST(RemoteOps, NothingIsSentWithoutASession) {
    TestServer server;
    // The account exists on the server, so the only thing the connector lacks is a session:
    // makeConnector is given the account but nothing here signs it in.
    server.addUser("alice", "secret");
    auto c = makeConnector(accountRecords(server, "alice"));
    for (const auto& call : allCalls()) {
        // A new capture for each row. Several rows expect the same line, and one left from an
        // earlier call would otherwise satisfy the check for a later one.
        LogCapture log;
        Outcome o = call.run(*c);
        EXPECT_FALSE(o.result) << call.name;
        EXPECT_TRUE(o.outputsKept) << call.name;
        if (!call.notAuthenticatedLine.empty()) {
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, call.notAuthenticatedLine)) << call.name;
        }
        // A missing session is told in the log only. The last error stays empty, so a caller does
        // not take it for an answer from the server.
        EXPECT_EQ(c->takeLastError(), "") << call.name;
    }
    // Asks for requests to any endpoint, after all rows have run, so it also catches a call that
    // contacts the server by some path other than its own.
    EXPECT_TRUE(server.requests().empty());
}

// An ended session in the server's form (401) or a portal's (403, a sign-in page) is what a
// caller's new sign-in goes by, told once. A text "Invalid session" where XML belongs is no
// answer either: the call fails and keeps its outputs.
TEST(RemoteOps, LostSessionFailsAndKeepsOutputs) {
    // The loop variable is a std::string, not a const char*, so that the comparison with
    // "invalidsession" below compares text and not pointers.
    for (const std::string form : {"401", "403", "page", "invalidsession"}) {
        SCOPED_TRACE(form);
        TestServer server;
        auto c = signedInConnector(server);
        seedTree(server);
        // Chooses how the server answers once a session is gone, before the sessions are cleared,
        // so the first call already meets the chosen form.
        SyncServerControl(server).setExpiredForm(form);
        // Only the server forgets the session. The connector still holds its cookies and so still
        // sends each request, unlike in the test without a session, where calls stop before the
        // network.
        server.clearSessions("alice");
        for (const auto& call : allCalls()) {
            Outcome o = call.run(*c);
            EXPECT_FALSE(o.result) << call.name;
            EXPECT_TRUE(o.outputsKept) << call.name;
            if (form != "invalidsession") {
                // Taking the flag also resets it: the first take gives true and the second false.
                // Without the reset, one lost session would be reported again after a later call
                // that failed for another reason.
                EXPECT_TRUE(c->takeSessionLost()) << call.name;
                EXPECT_FALSE(c->takeSessionLost()) << call.name;
            }
            // For "invalidsession" nothing above has taken the flag, and the test makes no claim
            // about it. It is dropped here, with the last error, so that no row sees what the one
            // before it left.
            c->takeSessionLost();
            c->takeLastError();
        }
        // Each call did ask, and was turned away.
        for (const auto& call : allCalls()) EXPECT_FALSE(server.requests(call.endpoint).empty()) << call.name;
    }
}

// A command refused with a message saying the session ended is what a new sign-in goes by; a
// refusal in other words is the item's own.
TEST(RemoteOps, ARefusalSayingTheSessionEndedSaysSo) {
    TestServer server;
    auto c = signedInConnector(server);
    seedTree(server);
    struct Call {
        const char* endpoint;
        std::function<bool(MwConnector&)> run;
    };
    // The three calls cover a lock, a new folder and a rename, each answered by a command reply
    // with a result and a message.
    const std::vector<Call> calls{
        {"/core/lock", [](MwConnector& m) { return m.lockFile("/alice/a.txt", 1, "", -1); }},
        {"/app/explorer/createfolder",
         [](MwConnector& m) { return m.createRemoteFolder("new", "/alice", "2024-01-01 00:00:00"); }},
        {"/app/explorer/renamefile",
         [](MwConnector& m) { return m.renameRemoteFile("/alice", "a.txt", "b.txt"); }},
    };
    for (const auto& call : calls) {
        for (const char* message : {"Invalid session", "Authentication Failed", "Item is locked"}) {
            // The status is 200 and the XML is well formed, so the refusal lies only in the result
            // 0 and its message. The connector has to read the message to tell an ended session
            // from an ordinary refusal.
            server.scriptFailure({call.endpoint, "body", 200,
                                  std::string("<commands><command><result>0</result><message>") + message +
                                      "</message></command></commands>"});
            EXPECT_FALSE(call.run(*c)) << call.endpoint;
            // The message is made a std::string so that the text is compared. "Invalid session"
            // and "Authentication Failed" expect true, "Item is locked" expects false. Since
            // taking resets the flag, the false case also shows that nothing is left over from the
            // two messages before it.
            EXPECT_EQ(c->takeSessionLost(), std::string(message) != "Item is locked")
                << call.endpoint << " " << message;
            c->takeLastError();
        }
    }
}

TEST(RemoteOps, ErrorStatusFailsWhateverTheBody) {
    // An error page in XML that holds one record of every kind the calls read: taken for an
    // answer it would pass for a result (or for an empty one, had it held no record).
    std::string body = "<?xml version=\"1.0\"?><error><meta><message>Service Unavailable</message></meta>";
    // Each name adds an element such as <entry><name>x</name><rid>1</rid></entry>. A new call that
    // reads another record element needs its name added here, or the test no longer proves that
    // its error body is ignored.
    for (const char* element : {"entry", "permission", "share", "profilesettings", "metadataset", "metadatasetvalue",
                                "ace", "acl", "favoritelist", "version", "rmc_command"})
        body += std::string("<") + element + "><name>x</name><rid>1</rid></" + element + ">";
    body += "</error>";
    TestServer server;
    auto c = signedInConnector(server);
    seedTree(server);
    for (int status : {404, 500, 503}) {
        for (const auto& call : allCalls()) {
            server.scriptFailure({call.endpoint, "status", status, body});
            Outcome o = call.run(*c);
            EXPECT_FALSE(o.result) << call.name << " " << status;
            EXPECT_TRUE(o.outputsKept) << call.name << " " << status;
            // An error status is not a lost session. If it were reported as one, a caller would
            // sign in again because of a server that is merely failing.
            EXPECT_FALSE(c->takeSessionLost()) << call.name << " " << status;
            // Only rows run through listsWithError carry a text here. It must name the status, for
            // example "503"; the initial "keep" holds no digits, so an error left unwritten fails
            // the check.
            if (o.error) {
                EXPECT_THAT(*o.error, HasSubstr(std::to_string(status))) << call.name;
            }
            // Removes the scripted failure before the next row, so that none is left waiting for a
            // later call to the same endpoint.
            server.clearFailures();
            c->takeLastError();
        }
    }
    // A status of 2xx other than 200 is an answer like 200.
    server.scriptFailure({"/core/getallfavoritelists", "status", 203,
                          "<lists><favoritelist><name>Mine</name></favoritelist></lists>"});
    SAXRecordList lists;
    ASSERT_TRUE(c->getAllFavoriteLists("favorites", lists));
    // Stops the test here if the list is not one record long, since the next line reads lists[0].
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Nimbrel::recordValue(lists[0], "name"), "Mine");
}

TEST(RemoteOps, BrokenRepliesFailCleanly) {
    TestServer server;
    auto c = signedInConnector(server);
    seedTree(server);
    for (const char* action : {"notxml", "drop", "short"}) {
        for (const auto& call : allCalls()) {
            // Sets only the endpoint and the action; the other members of the failure keep their
            // defaults, as no status or body matters for these three.
            server.scriptFailure({call.endpoint, action});
            // Captured per row, so an error logged for an earlier row cannot stand in for one this
            // call failed to log.
            LogCapture log;
            Outcome o = call.run(*c);
            EXPECT_FALSE(o.result) << call.name << " " << action;
            EXPECT_TRUE(o.outputsKept) << call.name << " " << action;
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "")) << call.name << " " << action;
            server.clearFailures();
        }
    }
}

TEST(RemoteOps, ConnectionRefusedFailsCleanly) {
    // Declared outside the block so the address outlives the server. That server is destroyed at
    // the closing brace, which leaves a well-formed URL with nothing listening behind it.
    std::string url;
    {
        TestServer gone;
        url = gone.url();
    }
    TestServer server;
    // This second server exists only to give a real session, whose cookies are passed on below.
    auto c = signedInConnector(server, {});
    // The same session against a server that is no longer there.
    auto records = accountRecords(server, "alice");
    (*records[0])["url"] = url;
    // The cookies make this connector count as signed in. Without them each call would stop at the
    // missing session and never try to connect, and the test would pass for the wrong reason.
    MwConnector lost(records, false, "Ostrel", c->getCookies());
    for (const auto& call : allCalls()) {
        Outcome o = call.run(lost);
        EXPECT_FALSE(o.result) << call.name;
        EXPECT_TRUE(o.outputsKept) << call.name;
        // A refused connection leaves the last error empty. This differs from the cookie test
        // below, where the refusal to send is reported there.
        EXPECT_EQ(lost.takeLastError(), "") << call.name;
    }
}

TEST(RemoteOps, SessionCookiesStayOffPlainHttpToOtherHosts) {
    // A signed-in session pointed at a plain-http server that is not this machine: no call may
    // send the session cookie, and none tries to.
    TestServer server;
    auto c = signedInConnector(server);
    // The .invalid domain is reserved and never resolves, so even a call that did try to connect
    // would reach no real host.
    auto records = accountRecords(server, "alice");
    (*records[0])["url"] = "http://files.example.invalid:1";
    // Given the session's cookies so that each call gets past the session check and arrives at the
    // point where sending them is refused.
    MwConnector remote(records, false, "Ostrel", c->getCookies());
    for (const auto& call : allCalls()) {
        Outcome o = call.run(remote);
        EXPECT_FALSE(o.result) << call.name;
        EXPECT_TRUE(o.outputsKept) << call.name;
        // The refusal is told through the last error, or through the error output of a call
        // that reports there.
        const std::string refused = "TDNX-50030-Unable to connect to Server";
        // Taken once into a variable because taking clears it, and both the check and its message
        // need the text. It also leaves the next row with a clean start.
        const std::string last = remote.takeLastError();
        // applyACL must fail like the rest, but the text it reports is not checked.
        if (call.name != "applyACL") {
            // For rows without an error text o.error is an empty optional, which compares unequal
            // to any string, so those rows must report through the last error.
            EXPECT_TRUE(last == refused || o.error == refused) << call.name << ": " << last;
        }
    }
}
