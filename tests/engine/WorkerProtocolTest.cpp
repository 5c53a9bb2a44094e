// The worker's sync protocol requests against the test server: the folder list and the status
// sets (STEP 1), the delta (STEP 2) and the re-check, with every malformed or refused reply.
#include <gtest/gtest.h>

#include <Poco/Message.h>
#include <Poco/Net/HTTPClientSession.h>

#include <map>
#include <set>
#include <sstream>

#include "EngineTestSupport.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/db/KwActivity.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

using Fields = std::map<std::string, std::string>;

// The count of 100-nanosecond steps between the start of UUID time, 15 October 1582, and the Unix
// epoch. Adding it turns a Unix time in those steps into the UUID time scale that getModified() is
// compared in.
constexpr long long kUuidEpochOffset = 122192928000000000LL;

// Works one character at a time, so the '&' of an entity just written is not escaped again: "a&b"
// becomes "a&amp;b". Quotes stay as they are, which is enough because deltaXml puts the result
// between tags and not into an attribute.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// A delta reply as a server writes it; no meta element when `meta` is null.
std::string deltaXml(const Fields* meta, const std::vector<Fields>& records) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><syncrecords>";
    // Fields is a std::map, so the children come out in key order whatever order the caller listed
    // them in. Values are escaped, but names are written as given and must already be valid
    // element names.
    auto element = [&](const std::string& name, const Fields& fields) {
        out << "<" << name << ">";
        for (const auto& [k, v] : fields) out << "<" << k << ">" << xmlEscape(v) << "</" << k << ">";
        out << "</" << name << ">";
    };
    // The meta element goes ahead of the records. With a null `meta` the reply is still
    // well-formed XML, which sets the "no meta record" case apart from the broken XML cases.
    if (meta) element("meta", *meta);
    for (const auto& r : records) element("record", r);
    out << "</syncrecords>";
    return out.str();
}

// The meta element of a reply the worker accepts; tests then alter single fields to get a refused
// one. Both remote statuses are "pc,9;", the text later expected from remoteStatus(). The count is
// a string so that a test can pass "two" or "1,000".
Fields deltaMeta(const std::string& numRecords) {
    return {{"status", "SERVEROK"},        {"localstatus", ""},   {"remotestatus", "pc,9;"},
            {"remotefullstatusset", "pc,9;"}, {"remotepeer", "srv"}, {"numrecords", numRecords},
            {"syncprotocolversion", "2"}};
}

// A file record below "/alice/docs"; `n` makes the id and version unique.
Fields fileRecord(const std::string& name, int n, const std::string& folder = "/alice/docs") {
    // The prefix has 24 characters and the number is padded to 12, giving the 36 of a UUID plus
    // the terminator. No int needs more than 11 characters, so 40 bytes suffice: n = 4 ends in
    // "-000000000004".
    char id[40];
    std::snprintf(id, sizeof id, "6e3a1f00-0000-4000-8000-%012d", n);
    // The update and create versions both grow with `n`, so n = 3 gives 139000000000000003.
    // Records of one reply need different `n` values, or they would share an id and a version.
    return {{"id", id},
            {"updateversion", std::to_string(139000000000000000LL + n)},
            {"updatepeer", "pc"},
            {"createversion", std::to_string(139000000000000000LL + n)},
            {"createpeer", "pc"},
            {"isdeleted", "0"},
            {"type", "1"},
            {"flags", ""},
            {"name", name},
            {"parent", folder},
            {"fullpath", folder + "/" + name},
            {"size", "3"},
            {"modified", "2024-01-02 03:04:05"},
            {"attribs", ""},
            {"friendly", name}};
}

// Each test gets its own server, temporary directory and databases. A test first shapes the server
// through `sync`, then calls startWorker, and last makes single protocol calls on the worker and
// compares its members, the databases and the server's request log. The databases outlive a
// worker, so a second startWorker in one test meets the state the first one stored.
class WorkerProtocolTest : public ::testing::Test {
protected:
    // Both databases must be open before startWorker uses them. A failed ASSERT here makes
    // googletest skip the test body, so no test runs on a closed database.
    void SetUp() override {
        server.addUser("alice", "secret");
        ASSERT_TRUE(syncDB->open(dbFile));
        ASSERT_TRUE(activityDB->open(data / "kwactivity.db"));
    }

    // The worker goes while the server, the directory and the databases it was given are still
    // there.
    void TearDown() override { worker.reset(); }

    // A worker syncing these server folders (LIMITPATHS rows), signed in as alice.
    void startWorker(const std::vector<std::string>& folders, const Fields& extra = {}, bool signIn = true) {
        // Each server folder gets its own local folder by position: the first maps to "local0",
        // the second to "local1".
        KwLimitPathList paths;
        int i = 0;
        for (const auto& f : folders) {
            KwLimitPath p;
            p.path = f;
            p.localPath = data / ("local" + std::to_string(i++));
            paths.emplace_back(f, p);
        }
        syncDB->setLimitPaths(paths);
        auto record = Nimbrel::makeSAXRecord({{"url", server.url()},
                                              {"profile", "alice"},
                                              {"password", "secret"},
                                              {"hostname", "laptop-1"},
                                              {"friendlyname", "Alice's Laptop"},
                                              {"syncfrequency", "60"}});
        // Runs after the defaults are in place, so an extra setting replaces one of the same name,
        // as {"password", "wrong"} does, or adds a new one such as "httpproxyhost".
        for (const auto& [k, v] : extra) (*record)[k] = v;
        // Replaces the worker of an earlier call, and with it the session, folder list and
        // statuses it held in memory. The same two database objects are passed on, so status sets
        // stored before remain and the new worker is judged against them.
        worker.reset(new KwWorker(data / "sync", data.path(), syncDB, activityDB, false));
        worker->loadSettings({record}, "", "", "");
        // A failed ASSERT leaves only this helper, not the calling test, which would go on with a
        // worker that is not signed in.
        if (signIn) {
            ASSERT_TRUE(worker->connectToServer());
        }
    }

    // Keeps the order of the worker's list, so comparisons with it check the order as well as the
    // names.
    std::vector<std::string> listedFolders() const {
        std::vector<std::string> out;
        for (const auto& f : worker->syncFolderList()) out.push_back(f.name);
        return out;
    }

    // Tests compare the result as a whole, so an unexpected extra message fails them just as a
    // missing one does.
    std::vector<std::string> activities() {
        std::vector<KwActivityPtr> rows;
        activityDB->getActivities(rows, ACTIVITY_FILTER_ALL_BUT_SKIPPED);
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r->message);
        return out;
    }

    std::vector<std::string> downloadedPaths() const {
        std::vector<std::string> out;
        for (const auto& r : worker->downloadList()) out.push_back(r->getFullPath());
        return out;
    }

    // EXPECT is used because googletest's ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    std::string storedStatus(const std::string& folder) {
        std::string text;
        EXPECT_TRUE(syncDB->getStatusSet(folder, text));
        return text;
    }

    // What EndSync stores after a delta was applied.
    void storeReachedStatus(const std::string& folder) {
        // Takes the status of the last delta, so it belongs after a doGetSyncDelta and before the
        // worker is replaced. The next delta request sends this text as the point already reached.
        ASSERT_TRUE(syncDB->setStatusSet(folder, worker->remoteStatus()));
    }

    // Counts requests and not successes, so a refused sign-in counts too. Tests take the number
    // before an action and compare it afterwards to show how many sign-ins the action caused.
    std::size_t logins() { return server.requests("/core/loginguest").size(); }

    // Members are destroyed in reverse order, so the server and the directory, declared first,
    // outlast the databases and the worker that use them.
    TestServer server;
    SyncServerControl sync{server};
    TempDir data;
    std::string dbFile = data / "dunmere.db";
    KwSyncDBPtr syncDB{new KwSyncDB};
    KwActivityDBPtr activityDB{new KwActivityDB};
    KwWorkerPtr worker;
};

// ---- Requests on the wire -------------------------------------------------------------------------

TEST_F(WorkerProtocolTest, EachRequestIsAFormPostOfDeclaredLengthWithTheSessionHeaders) {
    // The folder name holds spaces and an '&', both of which would damage a query or a form body
    // if they were sent unencoded.
    sync.putFile("pc", "/alice/my docs & more/a.txt", "a");
    startWorker({"/alice/my docs & more", "/alice/other"});
    // The row is added after the worker was loaded and signed in, yet the folder list request
    // below carries it. The external paths are therefore read when the request is made.
    execSql(dbFile, "insert into EXTERNALPATHS (PATH) values ('/EXTERNAL/net 1');");
    ASSERT_TRUE(syncDB->setStatusSet("/alice/my docs & more", "a+b&c,5;"));

    // The results do not matter here, only what reaches the server. The order does matter, because
    // the checks below find each request by its index.
    bool received = false;
    worker->doGetSyncFolderList(received);
    worker->doGetSyncFolderStatusSet(received);
    worker->doGetSyncDelta("/alice/my docs & more", received);
    worker->doRecheckRecord("/alice/my docs & more/a.txt");

    const auto reqs = server.requests();
    std::vector<LoggedRequest> calls;
    // The log also holds the requests of the sign-in, so only paths that begin with the sync
    // prefix are kept; rfind with position 0 matches at the start alone.
    for (const auto& r : reqs)
        if (r.path.rfind("/app/sync/", 0) == 0) calls.push_back(r);
    ASSERT_EQ(calls.size(), 4u);
    // The two STEP 1 requests differ in what they name. The folder list sends the external paths,
    // here one, and the status sets send the limit paths, here two; `count` tells how many pathN
    // fields follow. Spaces are written as %20 in the query and in the body alike.
    EXPECT_EQ(calls[0].uri, "/app/sync/getsyncfolderlist?v=1&friendly=Alice%27s%20Laptop");
    EXPECT_EQ(calls[0].body, "count=1&path1=%2FEXTERNAL%2Fnet%201");
    EXPECT_EQ(calls[1].uri, "/app/sync/getsyncfolderstatusset");
    EXPECT_EQ(calls[1].body, "app=dunmere&v=1&count=2&path1=%2Falice%2Fmy%20docs%20%26%20more&path2=%2Falice%2Fother");
    EXPECT_EQ(calls[2].uri, "/app/sync/getsyncdelta?friendly=Alice%27s%20Laptop&name=laptop-1&path=%2Falice%2Fmy%20docs%20%26%20more");
    // The stored status text goes through the form encoder: '+' and '&' arrive intact.
    EXPECT_EQ(calls[2].body, "status=a%2Bb%26c%2C5%3B");
    EXPECT_EQ(calls[2].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(worker->localStatus(), "a+b&c,5;");
    EXPECT_EQ(calls[3].uri, "/app/sync/recheckrecord");
    EXPECT_EQ(calls[3].body, "path=%2Falice%2Fmy%20docs%20%26%20more%2Fa.txt");
    // HTTP/1.0 has no chunked transfer, so the declared length is what tells the server where the
    // body ends. It must count the encoded bytes, which is why it is compared with the body as
    // received.
    for (const auto& r : calls) {
        EXPECT_EQ(r.method, "POST") << r.uri;
        EXPECT_EQ(r.version, "HTTP/1.0") << r.uri;
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded") << r.uri;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << r.uri;
        EXPECT_FALSE(r.hasHeader("Transfer-Encoding")) << r.uri;
        EXPECT_EQ(r.header("User-Agent"), "Ostrel") << r.uri;
        EXPECT_NE(r.header("Cookie").find("tsid="), std::string::npos) << r.uri;
    }
}

TEST_F(WorkerProtocolTest, SessionsHaveTheTimeOutAndTheProxyOfTheSettings) {
    struct Case {
        Fields settings;
        std::string host;
        int port;
        std::string user, password;
    };
    // A host without a port sets no proxy at all, so the second row expects an empty host. A user
    // without a password setting is dropped, while a password that is present but empty counts as
    // given and keeps the user.
    const std::vector<Case> cases{
        {{}, "", 0, "", ""},
        {{{"httpproxyhost", "proxy.test"}}, "", 0, "", ""},
        {{{"httpproxyhost", "proxy.test"}, {"httpproxyport", "3128"}}, "proxy.test", 3128, "", ""},
        {{{"httpproxyhost", "proxy.test"}, {"httpproxyport", "3128"}, {"httpproxyuser", "u"}}, "proxy.test", 3128, "",
         ""},
        {{{"httpproxyhost", "proxy.test"},
          {"httpproxyport", "8080"},
          {"httpproxyuser", "u"},
          {"httpproxypassword", ""}},
         "proxy.test",
         8080,
         "u",
         ""},
    };
    for (const auto& c : cases) {
        // No sign-in, because the proxy host of these settings is not there to be reached. The
        // session below is only configured and sends nothing, so its address and port are of no
        // account.
        startWorker({}, c.settings, false);
        Poco::Net::HTTPClientSession session("127.0.0.1", 1);
        worker->setupHTTPSession(session);
        EXPECT_EQ(session.getTimeout().totalSeconds(), 300);
        EXPECT_EQ(session.getProxyHost(), c.host);
        // Without a proxy host the port of the session is left out of the comparison; the 0 in
        // those rows only fills the field and is not an expected value.
        if (!c.host.empty()) {
            EXPECT_EQ(session.getProxyPort(), c.port);
        }
        EXPECT_EQ(session.getProxyUsername(), c.user);
        EXPECT_EQ(session.getProxyPassword(), c.password);
    }
}

TEST_F(WorkerProtocolTest, WithoutASessionNothingIsSent) {
    // The wrong password replaces the default one, so the sign-in is refused and the worker has no
    // session to send the four requests in.
    startWorker({"/alice/docs"}, {{"password", "wrong"}}, false);
    EXPECT_FALSE(worker->connectToServer());
    LogCapture log("Sync");
    bool received = false;
    EXPECT_FALSE(worker->doGetSyncFolderList(received));
    EXPECT_FALSE(worker->doGetSyncFolderStatusSet(received));
    EXPECT_FALSE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_FALSE(worker->doRecheckRecord("/alice/docs/a.txt"));
    EXPECT_FALSE(received);
    for (const char* name : {"doGetSyncFolderList", "doGetSyncFolderStatusSet", "doGetSyncDelta", "doRecheckRecord"})
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                                 std::string("Brisel::Sync::KwWorker::") + name + " ERROR Preparing HTTP"))
            << name;
    // The refused sign-in is in the server's log too, so the log as a whole cannot be expected to
    // be empty; only the sync paths must be missing from it.
    for (const auto& r : server.requests()) EXPECT_NE(r.path.rfind("/app/sync/", 0), 0u) << r.path;
}

// ---- STEP 1 ---------------------------------------------------------------------------------------

TEST_F(WorkerProtocolTest, TheFolderListListsFoldersOutOfStepAndForgetsThoseTheServerDropped) {
    // Each item stands for one kind of entry: docs has no stored status, photos will be brought
    // into step, readme.txt is a file beside the folders, and the last two lie outside alice's own
    // tree.
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    sync.putFile("pc", "/alice/photos/p.jpg", "p");
    server.putFile("/alice/readme.txt", "a file, no folder");
    server.makeFolder("/SHARED/bob/project");
    server.makeFolder("/EXTERNAL/net1");
    startWorker({"/alice/docs", "/alice/photos"});
    execSql(dbFile, "insert into EXTERNALPATHS (PATH) values ('/EXTERNAL/net1');");
    execSql(dbFile, "insert into EXTERNALPATHS (PATH) values ('/EXTERNAL/missing');");
    // photos was brought up to date by an earlier pass; gone is a folder the server no longer has.
    bool received = false;
    worker->doGetSyncDelta("/alice/photos", received);
    storeReachedStatus("/alice/photos");
    ASSERT_TRUE(syncDB->setStatusSet("/alice/gone", "pc,1;"));

    // Set back because the delta above used the same variable; otherwise the check below could
    // pass on its old value.
    received = false;
    EXPECT_TRUE(worker->doGetSyncFolderList(received));
    EXPECT_TRUE(received);
    // Photos is missing because its stored status matches the server, and /EXTERNAL/missing
    // because the server has no such folder, although it was asked for by name.
    EXPECT_EQ(listedFolders(), (std::vector<std::string>{"/alice/docs", "/SHARED/bob/project", "/EXTERNAL/net1"}));
    std::vector<std::string> stored;
    syncDB->getSyncFolders(stored);
    // Only folders with a status set are returned. Docs has none yet, and the status of
    // /alice/gone was removed because the server's list no longer names that folder.
    EXPECT_EQ(stored, (std::vector<std::string>{"/alice/photos"}));

    // Another device's change puts photos out of step again.
    sync.putFile("phone", "/alice/photos/q.jpg", "q");
    // The new worker has an empty list but the same database, so the status stored for photos is
    // what gets compared with the server's newer one.
    startWorker({"/alice/docs", "/alice/photos"});
    EXPECT_TRUE(worker->doGetSyncFolderList(received));
    EXPECT_EQ(listedFolders(),
              (std::vector<std::string>{"/alice/docs", "/alice/photos", "/SHARED/bob/project", "/EXTERNAL/net1"}));
}

TEST_F(WorkerProtocolTest, StatusSetsAreAskedForTheEnabledLimitPaths) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    // The second path does not exist on the server. It is asked for along with docs, but gets no
    // entry in the list.
    startWorker({"/alice/docs", "/alice/missing"});
    bool received = false;
    EXPECT_TRUE(worker->doGetSyncFolderStatusSet(received));
    EXPECT_TRUE(received);
    EXPECT_EQ(listedFolders(), (std::vector<std::string>{"/alice/docs"}));

    // In step after the delta was applied: listed no more.
    worker->doGetSyncDelta("/alice/docs", received);
    storeReachedStatus("/alice/docs");
    startWorker({"/alice/docs", "/alice/missing"});
    received = false;
    // Being in step is no failure: the server's answer was usable, so both the result and
    // `received` are true although the list stays empty.
    EXPECT_TRUE(worker->doGetSyncFolderStatusSet(received));
    EXPECT_TRUE(received);
    EXPECT_TRUE(listedFolders().empty());
}

TEST_F(WorkerProtocolTest, NoLimitPathsOrNoFoldersSendNothingOrReportIt) {
    // Without a limit path there is nothing to ask, so the call succeeds without a request and
    // leaves only a log line. The second half has one path, but the server knows no such folder;
    // that request is sent, and the user gets a warning.
    startWorker({});
    LogCapture log("Sync");
    bool received = false;
    EXPECT_TRUE(worker->doGetSyncFolderStatusSet(received));
    EXPECT_TRUE(log.contains("Brisel::Sync::KwWorker::doGetSyncFolderStatusSet Limit folders enabled, but no Limited "
                             "Paths Found, Nothing to Sync"));
    EXPECT_TRUE(server.requests("/app/sync/getsyncfolderstatusset").empty());

    startWorker({"/alice/missing"});
    // The result and `received` are separate answers. True with `received` false means that the
    // request went through but brought no folder to work on; a false result marks a request that
    // failed or was turned down.
    EXPECT_TRUE(worker->doGetSyncFolderStatusSet(received));
    EXPECT_FALSE(received);
    EXPECT_EQ(activities(), (std::vector<std::string>{"TDNX-50003-Warning: No Folders available for synchronization"}));
}

TEST_F(WorkerProtocolTest, SyncDisabledByTheServerStopsThePassWithItsMessage) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    sync.setAllowSync("0", "Maintenance until noon");
    startWorker({"/alice/docs"});
    LogCapture log("Sync");
    // Starts as true so that the check below proves the call cleared it, and not merely that it
    // left it alone.
    bool received = true;
    EXPECT_FALSE(worker->doGetSyncFolderStatusSet(received));
    EXPECT_FALSE(received);
    EXPECT_EQ(activities(), (std::vector<std::string>{"Warning: Syncing disabled. Maintenance until noon"}));
    EXPECT_TRUE(log.contains("Brisel::Sync::KwWorker::doGetSyncFolderStatusSet Sync Disabled, Skipping.. : Server "
                             "Message: Maintenance until noon"));

    received = true;
    EXPECT_FALSE(worker->doGetSyncFolderList(received));
    EXPECT_FALSE(received);
    EXPECT_TRUE(log.contains("Brisel::Sync::KwWorker::doGetSyncFolderList Sync Disabled, Skipping.. "));
    EXPECT_TRUE(worker->syncFolderList().empty());
    // A server that has switched syncing off has still answered within the session, so the worker
    // stays signed in and can ask again later.
    EXPECT_TRUE(worker->isLoggedIn());
}

// A reply that is empty, refused or broken never reaches the folder check: every stored folder
// keeps its status set and its records. None of them is the server's word that the session is
// gone: the session stays, and nobody signs in.
TEST_F(WorkerProtocolTest, AnEmptyOrFailedFolderReplyLeavesTheStoredFoldersAsTheyWere) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    startWorker({"/alice/docs"});
    ASSERT_TRUE(syncDB->setStatusSet("/alice/docs", "pc,1;"));
    // This folder is not on the server. A valid folder list would remove it, as it removes
    // /alice/gone in the test of the dropped folders, so its survival shows that the reply never
    // got as far as that check.
    ASSERT_TRUE(syncDB->setStatusSet("/alice/old", "pc,2;"));
    KwSyncRecord kept(Poco::UUID("0f0e0d0c-0b0a-4908-8706-050403020100"), 1, "k.txt", "/alice/old",
                      "/alice/old/k.txt", 1, 0, "", "", "k.txt", "/alice/old", "", "k.txt");
    ASSERT_TRUE(syncDB->addRecord(kept, ""));
    // Every row must leave the database equal to this dump, which covers the two status sets and
    // the record at once.
    const std::string before = dumpDatabase(dbFile);

    struct Case {
        std::string what;
        std::function<void()> script;
        bool result;
    };
    const std::string list = "/app/sync/getsyncfolderlist";
    const std::string sets = "/app/sync/getsyncfolderstatusset";
    // The expected result divides the rows in two. A reply that arrived with status 200 but holds
    // nothing usable gives true, while an HTTP error, an excessive length or a missing reply gives
    // false. Both leave `received` false and the folder list empty.
    const std::vector<Case> cases{
        {"no records",
         [&] {
             server.scriptFailure({list, "records", 500, "", 0});
         },
         true},
        {"no records at all",
         [&] {
             server.scriptFailure({list, "body", 200, "<syncfolders/>"});
         },
         true},
        {"not XML",
         [&] {
             server.scriptFailure({list, "body", 200, "Service busy, try again later"});
         },
         true},
        {"cut off",
         [&] {
             server.scriptFailure({list, "short"});
         },
         true},
        {"a record after malformed XML",
         [&] {
             // The first folder is complete and readable, but the element after it is never
             // closed. Nothing of such a reply is used, not even the part before the error.
             server.scriptFailure({list, "body", 200,
                                   "<syncfolders><syncfolder><name>/alice/docs</name><statusset/></syncfolder><oops>"});
         },
         true},
        {"HTTP 500",
         [&] {
             server.scriptFailure({list, "status", 500, "busy"});
         },
         false},
        {"too long", [&] { sync.announceLength(list, 104857601); }, false},
        {"dropped",
         [&] {
             server.scriptFailure({list, "drop"});
         },
         false},
        {"status sets: no records",
         [&] {
             server.scriptFailure({sets, "records", 500, "", 0});
         },
         true},
        {"status sets: cut off",
         [&] {
             server.scriptFailure({sets, "short"});
         },
         true},
        {"status sets: HTTP 503",
         [&] {
             server.scriptFailure({sets, "status", 503});
         },
         false},
    };
    for (const auto& c : cases) {
        // All rows share one worker and one session. The sign-ins are therefore counted anew in
        // each row, and a session lost in one row would show in the rows that follow.
        c.script();
        const std::size_t signIns = logins();
        bool received = false;
        // The start of the row's name selects the request, so a new row for the status sets must
        // begin with "status sets" or it would call the folder list instead.
        const bool result = c.what.rfind("status sets", 0) == 0 ? worker->doGetSyncFolderStatusSet(received)
                                                                  : worker->doGetSyncFolderList(received);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_FALSE(received) << c.what;
        EXPECT_TRUE(worker->isLoggedIn()) << c.what;
        EXPECT_EQ(logins(), signIns) << c.what;
        EXPECT_TRUE(worker->syncFolderList().empty()) << c.what;
        EXPECT_EQ(dumpDatabase(dbFile), before) << c.what;
        server.clearFailures();
    }
}

TEST_F(WorkerProtocolTest, ADeclaredLengthOverTheLimitFailsTheFolderRequest) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    startWorker({"/alice/docs"});
    LogCapture log("Sync");
    // One byte more than 100 MiB, since 100 * 1024 * 1024 is 104857600. Only the announced length
    // is that large, and it is enough for the request to be refused.
    sync.announceLength("/app/sync/getsyncfolderstatusset", 104857601);
    bool received = false;
    EXPECT_FALSE(worker->doGetSyncFolderStatusSet(received));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Brisel::Sync::KwWorker::doGetSyncFolderStatusSet Bad response Get Content Length "));
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_TRUE(worker->syncFolderList().empty());
}

// No reply at all (the server down, or the request dropped) says nothing of the session: it stays,
// nobody signs in, and the next pass waits four times the sync frequency. The user is told once
// for a run of such failures; a reply ends the run, and every folder is then looked at anew.
TEST_F(WorkerProtocolTest, AFolderRequestWithoutAReplyKeepsTheSessionAndWaits) {
    startWorker({"/alice/docs"});
    LogCapture log("Sync");
    const std::size_t before = logins();
    const std::string list = "/app/sync/getsyncfolderlist";
    const std::string told = "TDNX-50030-Unable to connect to Server : ";
    // Counts by the fixed beginning of the message, as the text after it is not under test. The
    // comparison yields 0 or 1, which is added to the sum.
    auto toldCount = [&] {
        int n = 0;
        for (const std::string& a : activities()) n += a.rfind(told, 0) == 0;
        return n;
    };
    struct Step {
        const char* what;
        bool dropped;
        int toldSoFar;
        bool reconnected;
    };
    // The rows build on one another and their order is part of the test. The first drop raises the
    // count to 1, the second keeps it there, and the next answer ends the run and sets the
    // reconnected flag. Only then does a further drop raise the count to 2.
    for (const Step& step : {Step{"answered before", false, 0, false}, Step{"dropped", true, 1, false},
                             Step{"dropped again", true, 1, false}, Step{"answered", false, 1, true},
                             Step{"answered again", false, 1, false}, Step{"dropped after an answer", true, 2, false}}) {
        SCOPED_TRACE(step.what);
        // Both values are put back in each step so that what is read afterwards comes from that
        // step alone. With 60 set, a dropped request must leave 4 * 60 = 240 and an answered one
        // must leave 60.
        worker->setInterval(60);  // the sync frequency
        worker->setNetworkReconnected(false);
        if (step.dropped) server.scriptFailure({list, "drop"});
        bool received = false;
        EXPECT_EQ(worker->doGetSyncFolderList(received), !step.dropped);
        EXPECT_EQ(worker->currentInterval(), step.dropped ? 240 : 60);
        EXPECT_EQ(toldCount(), step.toldSoFar);
        EXPECT_EQ(worker->networkReconnected(), step.reconnected);
        EXPECT_EQ(logins(), before);
        EXPECT_TRUE(worker->isLoggedIn());
    }
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Brisel::Sync::KwWorker::doGetSyncFolderListPoco Exception caught : "));
}

// ---- Expired sessions -------------------------------------------------------------------------------

// Every form in which a server (or a portal in front of it) answers an ended session ends it: the
// pass then ends with a new sign-in, after which the request goes through. A re-check's failure
// never disturbs its caller, nor the session.
TEST_F(WorkerProtocolTest, AnExpiredSessionInAnyFormIsRecoveredByTheSignInRules) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    enum Request { List, Sets, Delta, Recheck };
    for (const std::string form : {"401", "200", "200word", "403", "page", "invalidsession"}) {
        for (Request request : {List, Sets, Delta, Recheck}) {
            const std::string what = form + " #" + std::to_string(request);
            // Each pair of form and request starts with a newly signed-in worker, because the pair
            // before it may have ended its session.
            startWorker({"/alice/docs"});
            ASSERT_TRUE(activityDB->clearActivities());
            sync.setExpiredForm(form);
            // Ends the session on the server only, after the worker has signed in. The worker
            // still believes in its session and must learn of the end from the reply.
            server.clearSessions("alice");
            const std::size_t before = logins();
            bool received = false;
            bool result = false;
            switch (request) {
                case List: result = worker->doGetSyncFolderList(received); break;
                case Sets: result = worker->doGetSyncFolderStatusSet(received); break;
                case Delta: result = worker->doGetSyncDelta("/alice/docs", received); break;
                case Recheck: result = worker->doRecheckRecord("/alice/docs/a.txt"); break;
            }
            EXPECT_FALSE(received) << what;
            // The re-check reports success and keeps the worker signed in whatever the reply was.
            // There is then no ended session to recover from, so the rest of the loop is skipped.
            if (request == Recheck) {
                EXPECT_TRUE(result) << what;
                EXPECT_TRUE(worker->isLoggedIn()) << what;
                continue;
            }
            EXPECT_FALSE(result) << what;
            EXPECT_FALSE(worker->isLoggedIn()) << what;
            // The request only marks the session as ended and does not sign in itself. The sign-in
            // is a step of its own, made below by connectToServer.
            EXPECT_EQ(logins(), before) << what;
            // The delta leaves an activity when the end is told by an error status, 401 or 403.
            // The other forms leave none, nor do the folder requests in any form.
            const bool errorStatus = form == "401" || form == "403";
            EXPECT_EQ(activities(),
                      (errorStatus && request == Delta
                           ? std::vector<std::string>{"Error: TDNX-50004-Unexpected server response"}
                           : std::vector<std::string>{}))
                << what;
            ASSERT_TRUE(worker->connectToServer()) << what;
            received = false;
            // The default branch stands for the delta alone, as a re-check has already left this
            // round of the loop.
            switch (request) {
                case List: EXPECT_TRUE(worker->doGetSyncFolderList(received)) << what; break;
                case Sets: EXPECT_TRUE(worker->doGetSyncFolderStatusSet(received)) << what; break;
                default: EXPECT_TRUE(worker->doGetSyncDelta("/alice/docs", received)) << what; break;
            }
            EXPECT_TRUE(received) << what;
        }
    }
    sync.setExpiredForm("401");
}

// A server that goes on answering as if the session had ended after the new sign-in costs one
// sign-in per period, never one per pass; the wait is told once. A folder request answered in
// the session ends such a run, so that the next ended session is signed in again at once.
TEST_F(WorkerProtocolTest, AServerThatGoesOnAnsweringSoCostsOneSignInPerPeriod) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    startWorker({"/alice/docs"});
    Poco::Timestamp now;
    // The worker reads its time from `now`, so time moves only where the test adds to it and the
    // period can be crossed at an exact minute. The second function does nothing.
    worker->setClock([&] { return now; }, [](long) {});
    LogCapture log("Sync");
    const std::string list = "/app/sync/getsyncfolderlist";
    const std::string waits = "The server answers again as if the session had ended";
    const Poco::Timestamp::TimeDiff minute = 60LL * 1000000;
    // The steps below are laid out for a period of five minutes: four passes inside it and one at
    // its end. Should the constant change, the test stops here and not with misleading counts
    // further down.
    ASSERT_EQ(KwWorker::kEndedSessionSignInPeriod, 5 * minute);
    const std::size_t first = logins();

    for (const char* action : {"status", "notxml", "body"}) {
        SCOPED_TRACE(action);
        // Every folder list refused (403), answered with a page, or with "Invalid session".
        server.scriptFailure(TestServer::Failure(list, action, 403, "Invalid session", 0, 0, 0));
        const std::size_t before = logins();
        const int told = log.count(waits);
        // The first refusal is signed in again at once. The new session then meets the same
        // refusal in each later pass, which is what starts the back-off.
        worker->doServerPass();
        EXPECT_EQ(logins(), before + 1);
        EXPECT_TRUE(worker->isLoggedIn());
        // Minutes 1 to 4 lie within the period, so none of these passes signs in, and together
        // they add a single log line. The pass after the loop is at minute 5 and makes the second
        // sign-in.
        for (int i = 0; i < 4; ++i) {
            now += minute;
            worker->doServerPass();
            EXPECT_EQ(logins(), before + 1) << "minute " << i + 1;
            EXPECT_TRUE(worker->isLoggedIn());
        }
        EXPECT_EQ(log.count(waits), told + 1);
        now += minute;
        worker->doServerPass();
        EXPECT_EQ(logins(), before + 2);
        // Answered again: the run is over, and the next ended session is signed in again at once.
        server.clearFailures();
        bool received = false;
        EXPECT_TRUE(worker->doGetSyncFolderList(received));
        EXPECT_TRUE(received);
        // The next round starts only one minute after the last sign-in, well within the period,
        // and still expects a sign-in in its first pass. That works only because the folder list
        // answered just above has ended the run.
        now += minute;
    }

    EXPECT_GT(logins(), first);
}

// The back-off is only for a server that answers so right after a new sign-in, with nothing
// answered between. Any request the server answers in the new session ends that run, whatever
// reply began it (here a 403 to a connector call, as a proxy refuses one request): the next end is
// a new one, signed in again at once. An answer to a request of the session before the sign-in (a
// transfer whose connector still holds its cookies, which the server still takes) says nothing of
// the new session.
TEST_F(WorkerProtocolTest, AnAnswerInTheNewSessionEndsTheRunWhateverBeganIt) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    startWorker({"/alice/docs"});
    Poco::Timestamp now;
    worker->setClock([&] { return now; }, [](long) {});
    LogCapture log("Sync");
    const std::string waits = "The server answers again as if the session had ended";
    const Poco::Timestamp::TimeDiff minute = 60LL * 1000000;
    auto config =
        Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}});
    const std::string up = data / "up";
    makeDirs(up);
    int uploads = 0;
    // Sends a new small file on a connector holding `cookies`, as a job of session `number`.
    auto upload = [&](const std::vector<Poco::Net::HTTPCookie>& cookies, std::uint64_t number) {
        // The counter gives each upload a new file name, and with 900 added also an id and version
        // of its own: the first is up-1.txt with number 901.
        const std::string name = "up-" + std::to_string(++uploads) + ".txt";
        writeFile(up + "/" + name, "up");
        Nimbrel::SAXRecord fields = Nimbrel::makeSAXRecord();
        for (const auto& [key, value] : fileRecord(name, 900 + uploads)) (*fields)[key] = value;
        KwSyncRecord record;
        ASSERT_TRUE(record.fromSAXRecord("/alice/docs", fields));
        ActiveThreadContext job;
        job.setJob(TRANSFER_UPLOAD, "/alice/docs", up + "/" + name, record, false);
        // The job has a connector of its own that presents the given cookies, so it can speak for
        // a session the worker itself has already left. `session` tells the worker which one the
        // answer belongs to, and the two values must come from the same session.
        job.connector.reset(new Nimbrel::MwConnector({config}, false, "Ostrel", cookies));
        job.session = number;
        worker->transferFile(job);
        // Shows that the server really took the upload. Without this, a failed transfer would look
        // like a row in which nothing was answered.
        ASSERT_TRUE(server.exists("/alice/docs/" + name)) << name;
    };

    enum Between { Nothing, FolderList, ConnectorCall, Transfer, TransferOfTheSessionBefore };
    // The last column is what the worker does when the session ends again one minute after the
    // sign-in. The two false rows are those without an answer in the new session: one has none at
    // all, the other only one that belongs to the session before.
    const struct {
        const char* what;
        Between between;
        bool signsInAtOnce;
    } rows[] = {
        {"nothing answered", Nothing, false},
        {"a folder list answered", FolderList, true},
        {"a call of the worker's connector answered", ConnectorCall, true},
        {"an upload in the session", Transfer, true},
        {"an upload in the session before", TransferOfTheSessionBefore, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Six minutes are longer than the five-minute period, so a sign-in of the row before
        // cannot hold back the first one of this row.
        now += 6 * minute;
        // Saved before the new sign-in replaces them; the last row needs the cookies and the
        // number of the old session.
        const std::vector<Poco::Net::HTTPCookie> cookiesBefore = worker->connector()->getCookies();
        const std::uint64_t sessionBefore = worker->session();
        // A proxy refuses one request with a 403: the pass ends with a new sign-in.
        server.scriptFailure({"/app/explorer/fileexists", "status", 403});
        // The refused call itself does not sign in. The pass that follows does, giving one more
        // login and a different session number.
        EXPECT_FALSE(worker->connector()->remoteFileExists("/alice/docs/a.txt"));
        const std::size_t before = logins();
        worker->doServerPass();
        ASSERT_EQ(logins(), before + 1);
        ASSERT_NE(worker->session(), sessionBefore);

        // One minute after the sign-in is still inside the period. A sign-in at this point can
        // therefore only mean that the run was ended by an answer.
        now += minute;
        switch (row.between) {
            case Nothing:
                break;
            case FolderList: {
                bool received = false;
                EXPECT_TRUE(worker->doGetSyncFolderList(received));
                break;
            }
            case ConnectorCall:
                EXPECT_TRUE(worker->connector()->remoteFileExists("/alice/docs/a.txt"));
                break;
            case Transfer:
                upload(worker->connector()->getCookies(), worker->session());
                break;
            case TransferOfTheSessionBefore:
                // The old cookies still work because the 403 was scripted for a single request and
                // the server's own sessions were not touched. They are cleared only after this
                // switch.
                upload(cookiesBefore, sessionBefore);
                break;
        }

        // Then the session ends: the folder list is answered 401 "Authentication Failed".
        const int told = log.count(waits);
        server.clearSessions("alice");
        worker->doServerPass();
        // Counted from before the first sign-in of the row: 2 when the worker signs in at once, 1
        // when it waits. In the waiting rows the log line appears exactly once more.
        EXPECT_EQ(logins(), before + (row.signsInAtOnce ? 2 : 1));
        EXPECT_EQ(log.count(waits), told + (row.signsInAtOnce ? 0 : 1));
        // This holds in the waiting rows too: while the back-off lasts, the worker keeps the
        // session it has and does not count as signed out.
        EXPECT_TRUE(worker->isLoggedIn());
        if (!row.signsInAtOnce) {
            // The run's back-off still holds: the sign-in comes once its time is up.
            now += 5 * minute;
            worker->doServerPass();
            EXPECT_EQ(logins(), before + 2);
        }
        // The new session works.
        bool received = false;
        EXPECT_TRUE(worker->doGetSyncFolderList(received));
        EXPECT_TRUE(received);
    }
}

// ---- STEP 2 -----------------------------------------------------------------------------------------

TEST_F(WorkerProtocolTest, AFirstDeltaBringsEveryRecordOfTheFolder) {
    // The order of these changes is the order in which the records are expected below. The folder
    // comes ahead of the file in it, and gone.txt comes last because its removal is the latest
    // change.
    sync.makeFolder("pc", "/alice/docs/sub");
    sync.putFile("pc", "/alice/docs/sub/b.txt", "bee", 1700000000);
    sync.putFile("pc", "/alice/docs/a.txt", "ay", 1700000100);
    sync.putFile("pc", "/alice/docs/gone.txt", "x");
    sync.remove("pc", "/alice/docs/gone.txt");
    startWorker({"/alice/docs"});

    bool received = false;
    EXPECT_TRUE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_TRUE(received);
    EXPECT_EQ(downloadedPaths(), (std::vector<std::string>{"/alice/docs/sub", "/alice/docs/sub/b.txt",
                                                          "/alice/docs/a.txt", "/alice/docs/gone.txt"}));
    const auto& list = worker->downloadList();
    // The path of the synced folder is taken off, so what remains can be appended to the local
    // folder.
    EXPECT_EQ(list[1]->getLocalFullPath(), "sub/b.txt");
    EXPECT_EQ(list[1]->getType(), KwSyncRecord::TYPE_FILE);
    EXPECT_EQ(list[1]->getSize(), 3);
    // Seconds become steps of 100 nanoseconds and are moved to the UUID epoch: 1700000000 *
    // 10000000 + 122192928000000000 = 139192928000000000.
    EXPECT_EQ(list[1]->getModified(), 1700000000LL * 10000000 + kUuidEpochOffset);
    EXPECT_EQ(list[1]->id.toString(), sync.item("/alice/docs/sub/b.txt").id);
    EXPECT_EQ(list[1]->updatedPeer, "pc");
    EXPECT_EQ(list[0]->getType(), KwSyncRecord::TYPE_FOLDER);
    // A first delta includes deletions as well, even of files this device never had.
    EXPECT_EQ(list[3]->deleted, 1);
    EXPECT_EQ(worker->localStatus(), "");
    // The status names each peer with the highest version seen from it. All changes came from "pc"
    // and the removal of gone.txt was the last, so its version stands for the whole folder. The
    // full set is the same text because one reply held everything.
    EXPECT_EQ(worker->remoteStatus(), "pc," + std::to_string(sync.item("/alice/docs/gone.txt").updateVersion) + ";");
    EXPECT_EQ(worker->remoteFullStatusSet(), worker->remoteStatus());
    EXPECT_EQ(worker->remotePeer(), sync.serverPeer());
    EXPECT_EQ(worker->currentInterval(), 60);
    // The worker asks for gzip and the server sends it so: the reply above came compressed.
    EXPECT_EQ(server.requests("/app/sync/getsyncdelta").back().header("Accept-Encoding"), "gzip");
}

TEST_F(WorkerProtocolTest, AnotherDevicesChangesComeInTheNextDelta) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    sync.putFile("pc", "/alice/docs/sub/b.txt", "b");
    startWorker({"/alice/docs"});
    bool received = false;
    ASSERT_TRUE(worker->doGetSyncDelta("/alice/docs", received));
    storeReachedStatus("/alice/docs");
    // Taken before the edit, to show below that a changed file keeps its id and its creating peer
    // while the updating peer becomes the phone.
    const std::string idA = sync.item("/alice/docs/a.txt").id;

    sync.putFile("phone-7", "/alice/docs/a.txt", "a, edited on the phone");
    sync.putFile("phone-7", "/alice/docs/c.txt", "c");
    sync.remove("phone-7", "/alice/docs/sub/b.txt");
    received = false;
    EXPECT_TRUE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_TRUE(received);
    EXPECT_EQ(downloadedPaths(),
              (std::vector<std::string>{"/alice/docs/a.txt", "/alice/docs/c.txt", "/alice/docs/sub/b.txt"}));
    const auto& list = worker->downloadList();
    EXPECT_EQ(list[0]->id.toString(), idA);
    EXPECT_EQ(list[0]->updatedPeer, "phone-7");
    EXPECT_EQ(list[0]->createdPeer, "pc");
    EXPECT_EQ(list[0]->getSize(), 22);
    EXPECT_EQ(list[2]->deleted, 1);
    // The status sent with the request is the stored one, which is how the server knows to leave
    // out what the first delta already brought.
    EXPECT_EQ(worker->localStatus(), storedStatus("/alice/docs"));
    EXPECT_NE(worker->remoteStatus().find("phone-7,"), std::string::npos);

    // Nothing more: no work, yet the server answered.
    storeReachedStatus("/alice/docs");
    received = false;
    // False means that there is nothing to do, not that the request failed; `received` is what
    // tells the two apart.
    EXPECT_FALSE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_TRUE(received);
    EXPECT_TRUE(worker->downloadList().empty());
}

TEST_F(WorkerProtocolTest, APagedDeltaIsAskedForUntilTheRemoteStatusIsComplete) {
    // Five files in pages of two take three requests, of 2, 2 and 1 records. Two peers take turns
    // writing them, so the status reached between pages has to keep a position for each peer.
    sync.setPageSize(2);
    for (int i = 1; i <= 5; ++i) sync.putFile(i % 2 ? "pc" : "phone", "/alice/docs/" + std::to_string(i) + ".txt", "x");
    startWorker({"/alice/docs"});
    std::vector<std::string> all;
    int rounds = 0;
    // The bound of 10 only stops a delta that never completes from looping for ever.
    for (; rounds < 10; ++rounds) {
        bool received = false;
        ASSERT_TRUE(worker->doGetSyncDelta("/alice/docs", received));
        EXPECT_LE(worker->downloadList().size(), 2u);
        for (const auto& p : downloadedPaths()) all.push_back(p);
        // Storing the status after each page is what moves the paging on, since the next request
        // would otherwise ask from the same point again.
        storeReachedStatus("/alice/docs");
        if (worker->remoteStatus() == worker->remoteFullStatusSet()) break;
    }
    // The loop is left by break before the counter goes up, so the third and last request ends it
    // with 2.
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(all, (std::vector<std::string>{"/alice/docs/1.txt", "/alice/docs/2.txt", "/alice/docs/3.txt",
                                             "/alice/docs/4.txt", "/alice/docs/5.txt"}));
    startWorker({"/alice/docs"});
    bool received = false;
    // A new worker finds the folder in step, so the status left by the last page is as good as
    // that of a single complete delta.
    EXPECT_TRUE(worker->doGetSyncFolderStatusSet(received));
    EXPECT_TRUE(listedFolders().empty());
}

TEST_F(WorkerProtocolTest, ARecheckBringsTheItemInTheNextDelta) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    sync.putFile("pc", "/alice/docs/b.txt", "b");
    startWorker({"/alice/docs"});
    bool received = false;
    ASSERT_TRUE(worker->doGetSyncDelta("/alice/docs", received));
    storeReachedStatus("/alice/docs");

    LogCapture log("Sync");
    // The folder was fully in step before. The re-check gives a.txt a new change under the
    // server's own peer, so the next delta holds that file and not b.txt.
    EXPECT_TRUE(worker->doRecheckRecord("/alice/docs/a.txt"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_DEBUG, "Recheck Response: "));
    EXPECT_TRUE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_EQ(downloadedPaths(), (std::vector<std::string>{"/alice/docs/a.txt"}));
    EXPECT_EQ(worker->downloadList()[0]->updatedPeer, sync.serverPeer());

    // A failed re-check is only logged.
    server.scriptFailure({"/app/sync/recheckrecord", "drop"});
    // True although no reply came, so a caller cannot tell from the result whether the re-check
    // reached the server.
    EXPECT_TRUE(worker->doRecheckRecord("/alice/docs/b.txt"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Brisel::Sync::KwWorker::doRecheckRecordPoco Exception caught Ignoring for Recheck : "));
    EXPECT_TRUE(worker->isLoggedIn());
}

// Every reply the delta step refuses, and those it takes in part; each leaves the stored status
// set alone, and a refused one stores none of its status texts.
TEST_F(WorkerProtocolTest, MalformedOrRefusedDeltaReplies) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    startWorker({"/alice/docs"});
    ASSERT_TRUE(syncDB->setStatusSet("/alice/docs", "before,1;"));
    const std::string deltaPath = "/app/sync/getsyncdelta";
    auto body = [&](const std::string& xml) { server.scriptFailure({deltaPath, "body", 200, xml}); };
    // Starts from an acceptable meta element and overwrites the named fields, so that each row
    // departs from a good reply only in what it tests.
    auto meta = [](const std::string& n, const Fields& changes = {}) {
        Fields m = deltaMeta(n);
        for (const auto& [k, v] : changes) m[k] = v;
        return m;
    };
    Fields badVersion = fileRecord("v.txt", 3);
    badVersion["updateversion"] = "soon";
    Fields outside = fileRecord("x.txt", 4, "/alice/other");
    // This path does begin with "/alice/docs/", so a comparison of the beginning alone would
    // accept it; the ".." after that leads out of the folder.
    Fields climbing = fileRecord("x.txt", 5);
    climbing["fullpath"] = "/alice/docs/../x.txt";
    climbing["parent"] = "/alice/docs/..";
    // Lower case and deleted, unlike the "Thumbs.db" it is sent with, to show that neither the
    // case of the name nor the deletion flag changes how it is treated.
    Fields deletedThumbs = fileRecord("thumbs.db", 6);
    deletedThumbs["isdeleted"] = "1";

    const std::string e50004 = "Error: TDNX-50004-Unexpected server response";
    const std::string e50005 = "Error: TDNX-50005-Unexpected server response (Response is too large)";
    const std::string e50006 = "Error: TDNX-50006-Unexpected server response (Invalid XML response)";
    const std::string e50007 = "Error: TDNX-50007-Unexpected server response (Bad Data Record)";
    const std::string e50008 = "Error: TDNX-50008-Unexpected server response (Invalid Num Records)";
    const std::string e50009 =
        "Error: TDNX-50009-Server Protocol version mismatch! Please upgrade server and client to latest version";
    const std::string unsafe = "Skipped a server item whose path cannot be used here";

    struct Case {
        std::string what;
        std::function<void()> script;
        bool result;
        std::vector<std::string> activity;
        bool loggedIn;
        std::vector<std::string> names;  // of the records kept
        bool statusStored;
    };
    // Rows with `statusStored` false must leave the remote status empty. Where the list of
    // activities is empty as well, the user is told nothing: that covers a missing meta element, a
    // status other than SERVEROK, unreadable XML and a dropped reply.
    const std::vector<Case> cases{
        {"HTTP 500",
         [&] {
             server.scriptFailure({deltaPath, "status", 500, "busy"});
         },
         false,
         {e50004},
         true,
         {},
         false},
        {"HTTP 401: the session is gone",
         [&] {
             server.scriptFailure({deltaPath, "status", 401, "busy"});
         },
         false,
         {e50004},
         false,
         {},
         false},
        {"the session is gone, said in a reply of 200",
         [&] {
             body("<?xml version=\"1.0\"?><commands><command><type>getsyncdelta</type><result>0</result>"
                  "<message>Authentication Failed</message></command></commands>");
         },
         false,
         {},
         false,
         {},
         false},
        {"a declared length over 500 MiB",
         [&] { sync.announceLength(deltaPath, 524288001); },
         false,
         {e50005},
         true,
         {},
         false},
        {"numrecords not a number",
         [&] {
             const Fields m = meta("two");
             body(deltaXml(&m, {fileRecord("a.txt", 1)}));
         },
         false,
         {e50006},
         true,
         {},
         false},
        {"a record that cannot be read",
         [&] {
             // The first record is sound, but one that cannot be read refuses the whole reply and
             // its statuses. An unusable path costs only the record concerned.
             const Fields m = meta("2");
             body(deltaXml(&m, {fileRecord("a.txt", 1), badVersion}));
         },
         false,
         {e50007},
         true,
         {},
         false},
        {"more records announced than sent",
         [&] {
             // Three are announced and two arrive. Storing the status of such a reply would mark
             // the missing record as received, and it would not be asked for again.
             const Fields m = meta("3");
             body(deltaXml(&m, {fileRecord("a.txt", 1), fileRecord("b.txt", 2)}));
         },
         false,
         {e50008},
         true,
         {},
         false},
        {"records left out of the real reply",
         [&] {
             server.scriptFailure({deltaPath, "records", 500, "", 0});
         },
         false,
         {e50008},
         true,
         {},
         false},
        {"protocol version 3",
         [&] {
             // Unlike the other refusals, this one keeps its record and its statuses although the
             // result is false.
             const Fields m = meta("1", {{"syncprotocolversion", "3"}});
             body(deltaXml(&m, {fileRecord("a.txt", 1)}));
         },
         false,
         {e50009},
         true,
         {"a.txt"},
         true},
        {"Thumbs.db files are left out of the count",
         [&] {
             // Three are announced, one is kept and two are skipped. The sum must match, so
             // skipped records still count towards numrecords and the reply is not refused as
             // incomplete.
             const Fields m = meta("3");
             body(deltaXml(&m, {fileRecord("a.txt", 1), fileRecord("Thumbs.db", 2), deletedThumbs}));
         },
         true,
         {},
         true,
         {"a.txt"},
         true},
        {"items below a folder named like the identity file are left out of the count, at any depth",
         [&] {
             // Six are announced, two kept and four skipped. A folder or file named
             // ".dunmere-folder-id" is skipped, as is a folder with a dot and more after that
             // name, but "-notes" after it makes an ordinary name and b.txt stays.
             const Fields m = meta("6");
             body(deltaXml(&m, {fileRecord("a.txt", 1), fileRecord("x.txt", 2, "/alice/docs/.dunmere-folder-id"),
                                fileRecord("y.txt", 3, "/alice/docs/sub/.dunmere-folder-id"),
                                fileRecord("z.txt", 4, "/alice/docs/sub/.dunmere-folder-id.Ab12Cd/deep"),
                                fileRecord(".dunmere-folder-id", 5, "/alice/docs/sub"),
                                fileRecord("b.txt", 6, "/alice/docs/.dunmere-folder-id-notes")}));
         },
         true,
         {},
         true,
         {"a.txt", "b.txt"},
         true},
        {"unsafe records are left out, reported, and the rest stays",
         [&] {
             // One record is kept and two are reported, which together make the three announced.
             // The result is true because a.txt is still there to be worked on.
             const Fields m = meta("3");
             body(deltaXml(&m, {outside, fileRecord("a.txt", 1), climbing}));
         },
         true,
         {unsafe, unsafe},
         true,
         {"a.txt"},
         true},
        {"no meta record",
         [&] { body(deltaXml(nullptr, {fileRecord("a.txt", 1)})); },
         false,
         {},
         true,
         {},
         false},
        {"a status other than SERVEROK",
         [&] {
             const Fields m = meta("1", {{"status", "SERVERBUSY"}});
             body(deltaXml(&m, {fileRecord("a.txt", 1)}));
         },
         false,
         {},
         true,
         {},
         false},
        {"not XML",
         [&] {
             server.scriptFailure({deltaPath, "body", 200, "Service busy, try again later"});
         },
         false,
         {},
         true,
         {},
         false},
        {"cut off",
         [&] {
             server.scriptFailure({deltaPath, "short"});
         },
         false,
         {},
         true,
         {},
         false},
        {"dropped",
         [&] {
             server.scriptFailure({deltaPath, "drop"});
         },
         false,
         {},
         true,
         {},
         false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(activityDB->clearActivities());
        startWorker({"/alice/docs"});  // signed in, with fresh status members
        c.script();
        bool received = false;
        EXPECT_EQ(worker->doGetSyncDelta("/alice/docs", received), c.result) << c.what;
        // In all of these rows a reply counts as received exactly when the result is true. A delta
        // without any work would differ, but none of the rows has one.
        EXPECT_EQ(received, c.result) << c.what;
        EXPECT_EQ(activities(), c.activity) << c.what;
        EXPECT_EQ(worker->isLoggedIn(), c.loggedIn) << c.what;
        std::vector<std::string> names;
        // What a refused reply leaves in the download list is not checked. The list is read only
        // where the delta succeeded or the row names records it expects, as the one for protocol
        // version 3 does.
        if (c.result || !c.names.empty())
            for (const auto& r : worker->downloadList()) names.push_back(r->getName());
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(worker->remoteStatus(), c.statusStored ? "pc,9;" : "") << c.what;
        // Even the accepted replies leave the stored status alone. Storing it is a later step, so
        // a pass that breaks off before that asks for the same changes again.
        EXPECT_EQ(storedStatus("/alice/docs"), "before,1;") << c.what;
        server.clearFailures();
    }
}

TEST_F(WorkerProtocolTest, ProtocolMismatchKeepsTheStatusesAndSlowsThePasses) {
    startWorker({"/alice/docs"});
    // There are no records, so the version is the only thing that can refuse this reply. The
    // statuses and the peer get values of their own to show that they are taken over in spite of
    // the refusal.
    Fields m = deltaMeta("0");
    m["syncprotocolversion"] = "3";
    m["localstatus"] = "me,1;";
    m["remotepeer"] = "srv-9";
    server.scriptFailure({"/app/sync/getsyncdelta", "body", 200, deltaXml(&m, {})});
    bool received = false;
    EXPECT_FALSE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_FALSE(received);
    EXPECT_EQ(worker->localStatus(), "me,1;");
    EXPECT_EQ(worker->remoteStatus(), "pc,9;");
    EXPECT_EQ(worker->remoteFullStatusSet(), "pc,9;");
    EXPECT_EQ(worker->remotePeer(), "srv-9");
    // Four times the 60 seconds of the settings.
    EXPECT_EQ(worker->currentInterval(), 240);
}

TEST_F(WorkerProtocolTest, NumRecordsWithAThousandsSeparatorIsANumber) {
    startWorker({"/alice/docs"});
    std::vector<Fields> records;
    // A full thousand records are needed because the count must agree. Were the number read only
    // up to the comma, it would be 1, and the reply would not match its records.
    for (int i = 0; i < 1000; ++i) records.push_back(fileRecord("f" + std::to_string(i) + ".txt", i));
    const Fields m = deltaMeta("1,000");
    server.scriptFailure({"/app/sync/getsyncdelta", "body", 200, deltaXml(&m, records)});
    bool received = false;
    EXPECT_TRUE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_EQ(worker->downloadList().size(), 1000u);
}

TEST_F(WorkerProtocolTest, AnEmptyRemoteStatusTakesTheFullSetAndTheOtherWayRound) {
    startWorker({"/alice/docs"});
    struct Case {
        std::string remote, full, expectRemote, expectFull;
    };
    // An empty status takes the value of the other one, in either direction. Two empty ones stay
    // empty, and two that are set stay as they are even when they differ, since that difference is
    // how an incomplete delta is recognised.
    for (const auto& c : {Case{"", "pc,7;", "pc,7;", "pc,7;"}, Case{"pc,3;", "", "pc,3;", "pc,3;"},
                          Case{"", "", "", ""}, Case{"pc,3;", "pc,7;", "pc,3;", "pc,7;"}}) {
        Fields m = deltaMeta("0");
        m["remotestatus"] = c.remote;
        m["remotefullstatusset"] = c.full;
        server.scriptFailure({"/app/sync/getsyncdelta", "body", 200, deltaXml(&m, {})});
        bool received = false;
        // No records means no work, so the result is false, while `received` shows that the reply
        // was good.
        EXPECT_FALSE(worker->doGetSyncDelta("/alice/docs", received));
        EXPECT_TRUE(received);
        EXPECT_EQ(worker->remoteStatus(), c.expectRemote);
        EXPECT_EQ(worker->remoteFullStatusSet(), c.expectFull);
    }
}

TEST_F(WorkerProtocolTest, AnUnsafeRecordIsLoggedAsAnError) {
    startWorker({"/alice/docs"});
    Fields outside = fileRecord("x.txt", 4, "/alice/other");
    const Fields m = deltaMeta("1");
    server.scriptFailure({"/app/sync/getsyncdelta", "body", 200, deltaXml(&m, {outside})});
    LogCapture log("Sync");
    bool received = false;
    // The only record is left out, so no work remains and the result is false. The reply itself
    // was well-formed and its count agreed, so it still counts as received.
    EXPECT_FALSE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_TRUE(received);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Brisel::Sync::KwWorker::doGetSyncDelta Skipped server record with an unsafe path, ID "
                             "6e3a1f00-0000-4000-8000-000000000004: fullpath \"/alice/other/x.txt\""));
    std::vector<KwActivityPtr> rows;
    activityDB->getActivities(rows, ACTIVITY_SYNC_ERROR);
    ASSERT_EQ(rows.size(), 1u);
    // The activity carries the path as the server sent it, so the item can be found there although
    // nothing was downloaded for it.
    EXPECT_EQ(rows[0]->fullPath, "/alice/other/x.txt");
}

TEST_F(WorkerProtocolTest, ANetworkFailureOfTheDeltaIsLoggedAndKeepsTheSession) {
    startWorker({"/alice/docs"});
    LogCapture log("Sync");
    server.scriptFailure({"/app/sync/getsyncdelta", "drop"});
    bool received = false;
    EXPECT_FALSE(worker->doGetSyncDelta("/alice/docs", received));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "Brisel::Sync::KwWorker::doGetSyncDelta Poco Exception caught : "));
    EXPECT_TRUE(worker->isLoggedIn());
    // A dropped delta is only logged. This differs from a dropped folder request, which also tells
    // the user that the server cannot be reached.
    EXPECT_TRUE(activities().empty());
}

// ---- Over HTTPS ---------------------------------------------------------------------------------------

TEST(WorkerProtocolHttpsTest, TheFolderListAndADeltaOverHttps) {
    // Built by hand because the server of the test class is created without the HTTPS option.
    TestServer::Options options;
    options.https = true;
    TestServer server(options);
    server.addUser("alice", "secret");
    SyncServerControl sync(server);
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    TempDir tls;
    writeFile(tls / "clientca.pem", readFile(server.caFile()));
    // The server's CA certificate must already lie in this directory as clientca.pem, and the call
    // has to come before the worker's first connection; strict verification could not accept the
    // test server otherwise.
    Nimbrel::MwConnector::initSSL("CLIENT_USE", "VERIFY_STRICT", tls.path());

    TempDir data;
    KwSyncDBPtr syncDB(new KwSyncDB);
    KwActivityDBPtr activityDB(new KwActivityDB);
    ASSERT_TRUE(syncDB->open(data / "dunmere.db"));
    ASSERT_TRUE(activityDB->open(data / "kwactivity.db"));
    // Declared after the databases and the server, so it is destroyed before them. No limit paths
    // are stored here, and the folder list still reports the one folder.
    KwWorker worker(data / "sync", data.path(), syncDB, activityDB, false);
    worker.loadSettings({Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}})},
                        "", "", "");
    ASSERT_TRUE(worker.connectToServer());
    bool received = false;
    EXPECT_TRUE(worker.doGetSyncFolderList(received));
    // ASSERT and not EXPECT, because the next line reads the first element and an empty list would
    // make that undefined.
    ASSERT_EQ(worker.syncFolderList().size(), 1u);
    EXPECT_EQ(worker.syncFolderList()[0].name, "/alice/docs");
    EXPECT_TRUE(worker.doGetSyncDelta("/alice/docs", received));
    ASSERT_EQ(worker.downloadList().size(), 1u);
    EXPECT_EQ(worker.downloadList()[0]->getName(), "a.txt");
}

}  // namespace
