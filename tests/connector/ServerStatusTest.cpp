// Server status and the plug-in list.
#include <gtest/gtest.h>

#include <Poco/Message.h>

#include "ConnectorTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::recordValue;

namespace {
// Checks how getServerStatus and getPluginLaunchList turn replies, good and bad, into a result.
// The status tests fill the caller's list with sentinel() first; untouched() then proves that a
// failed call left it alone, while a successful one replaces its content. Replies are shaped
// through setStatusFields, setPlugins or scriptFailure before the call, and server.requests()
// shows afterwards whether anything was sent.
Nimbrel::SAXRecordList sentinel() { return {Nimbrel::makeSAXRecord({{"untouched", "1"}})}; }
bool untouched(const Nimbrel::SAXRecordList& l) { return l.size() == 1 && recordValue(l[0], "untouched") == "1"; }
}  // namespace

TEST(ServerStatus, SignedInStatusCarriesTheServerFields) {
    TestServer server;
    // The first argument sets fields of the reply, the second names fields to leave out.
    server.setStatusFields({{"rmclevel", "3"}, {"dateformat", "dd.MM.yyyy"}}, {"teamfolderaccount"});
    auto c = signedInConnector(server);
    LogCapture log;
    Nimbrel::SAXRecordList status;
    ASSERT_TRUE(c->getServerStatus(status, true));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(recordValue(status[0], "currentprofile"), "alice");
    EXPECT_EQ(recordValue(status[0], "OS"), "BRISEL_CLOUD");
    EXPECT_EQ(recordValue(status[0], "rmclevel"), "3");
    EXPECT_EQ(recordValue(status[0], "dateformat"), "dd.MM.yyyy");
    // Asks for the field itself, because an empty value would not prove that it is absent.
    EXPECT_FALSE(Nimbrel::hasField(status[0], "teamfolderaccount"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, "Nimbrel::MwConnector::getServerStatus : Elapsed time = "));
    auto reqs = server.requests("/core/getsystemstatus");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].uri, "/core/getsystemstatus?nousage=0");
    EXPECT_EQ(reqs[0].version, "HTTP/1.1");
    EXPECT_TRUE(reqs[0].body.empty());
}

// With true the call needs a session and is refused before anything is sent; with false the same
// connector asks anyway and gets a status without a profile name.
TEST(ServerStatus, LoginRequirement) {
    TestServer server;
    auto c = makeConnector(accountRecords(server, "alice"));
    LogCapture log;
    auto out = sentinel();
    EXPECT_FALSE(c->getServerStatus(out, true));
    EXPECT_TRUE(untouched(out));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Nimbrel::MwConnector::getServerStatus : Not authenticated. Cannot get server status"));
    EXPECT_TRUE(server.requests().empty());

    ASSERT_TRUE(c->getServerStatus(out, false));
    // Still one record: the reply replaced the sentinel and was not appended to it.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(recordValue(out[0], "currentprofile"), "");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ServerStatus, OddReplies) {
    TestServer server;
    auto c = signedInConnector(server);
    struct Case {
        TestServer::Failure failure;
        bool result;
        size_t records;  // when true
    };
    // The 404 carries a body that would parse as a record, so the status alone must reject it. An
    // empty but well-formed status is a success with no records, and a late answer still counts.
    const Case cases[] = {
        {{"/core/getsystemstatus", "status", 404, "<x><status><a>1</a></status></x>"}, false, 0},
        {{"/core/getsystemstatus", "status", 500, ""}, false, 0},
        {{"/core/getsystemstatus", "body", 200, "<systemstatus/>"}, true, 0},
        {{"/core/getsystemstatus", "records", 200, "", 2}, true, 2},
        {{"/core/getsystemstatus", "notxml"}, false, 0},
        {{"/core/getsystemstatus", "drop"}, false, 0},
        {{"/core/getsystemstatus", "short"}, false, 0},
        {{"/core/getsystemstatus", "redirect", 0, "http://127.0.0.1:1/elsewhere"}, false, 0},
        {{"/core/getsystemstatus", "delay", 200, "", 0, 300}, true, 1},
    };
    for (const auto& k : cases) {
        server.scriptFailure(k.failure);
        auto out = sentinel();
        EXPECT_EQ(c->getServerStatus(out, true), k.result) << k.failure.action << " " << k.failure.status;
        if (k.result)
            EXPECT_EQ(out.size(), k.records) << k.failure.action;
        else
            EXPECT_TRUE(untouched(out)) << k.failure.action;
        // Even the failing cases leave no error text; callers learn of them from the return value
        // alone.
        EXPECT_EQ(c->takeLastError(), "") << k.failure.action;
    }
}

// The name must match exactly and in lower case, but may stand anywhere in the list: "webedit",
// "sync" is found, "syncs" and "Sync" are not.
TEST(PluginList, FindsTheSyncPlugin) {
    TestServer server;
    auto c = signedInConnector(server);
    struct Case {
        std::vector<std::string> names;
        bool result;
    };
    const Case cases[] = {
        {{"sync"}, true},
        {{"webedit", "sync"}, true},
        {{"Sync", "syncs", "SYNC", "synC", "ync"}, false},
        {{}, false},
    };
    for (const auto& k : cases) {
        server.setPlugins(k.names);
        auto settings = accountRecords(server, "alice");
        EXPECT_EQ(c->getPluginLaunchList(settings), k.result) << (k.names.empty() ? "" : k.names[0]);
    }
    auto reqs = server.requests("/core/getpluginlaunchlist");
    // One request for each case, so the list is fetched anew on every call and not remembered.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].version, "HTTP/1.0");
    EXPECT_FALSE(reqs[0].header("Cookie").empty());
}

TEST(PluginList, FailuresAnswerFalse) {
    TestServer server;
    auto c = signedInConnector(server);
    auto settings = accountRecords(server, "alice");
    for (const char* action : {"notxml", "drop"}) {
        server.scriptFailure({"/core/getpluginlaunchlist", action});
        EXPECT_FALSE(c->getPluginLaunchList(settings)) << action;
    }
    // An error reply is no list, whatever its body names; a lost session neither.
    for (int status : {401, 404, 500, 503}) {
        // The body names the plug-in on purpose, so that only the status can make the answer
        // false. The 401 does not stop the connector from asking again: the calls after this loop
        // succeed.
        server.scriptFailure(
            {"/core/getpluginlaunchlist", "status", status, "<plugins><plugin><name>sync</name></plugin></plugins>"});
        EXPECT_FALSE(c->getPluginLaunchList(settings)) << status;
    }
    // A truncated list still yields the records before the break.
    server.scriptFailure({"/core/getpluginlaunchlist", "body", 200, "<plugins><plugin><name>sync</name></plugin><plu"});
    // The first plug-in element is closed before the text breaks off at "<plu", so its record is
    // already complete.
    EXPECT_TRUE(c->getPluginLaunchList(settings));
    Nimbrel::SAXRecordList empty;
    EXPECT_TRUE(c->getPluginLaunchList(empty));  // no settings record: no proxy, still asked

    auto fresh = makeConnector(accountRecords(server, "alice"));
    // Earlier calls have left requests at the server; an unchanged count shows that a connector
    // without a session sends nothing.
    const size_t before = server.requests().size();
    EXPECT_FALSE(fresh->getPluginLaunchList(settings));
    EXPECT_EQ(server.requests().size(), before);
}
