// Remote-management commands: status report, fetch, acknowledgement.
#include <gtest/gtest.h>

#include <Poco/Message.h>

#include "ConnectorTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::recordValue;

namespace {

// Collects the ids in list order, so one comparison covers which commands a list holds, how many
// and in what order.
std::vector<std::string> rids(const Nimbrel::SAXRecordList& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(recordValue(r, "rid"));
    return out;
}

// Builds a command list from ids alone. A null pointer stands for a record that has no rid field
// at all, which differs from a field with empty text.
Nimbrel::SAXRecordList commandsWithRids(std::initializer_list<const char*> ids) {
    Nimbrel::SAXRecordList out;
    for (const char* id : ids) out.push_back(id ? Nimbrel::makeSAXRecord({{"rid", id}}) : Nimbrel::makeSAXRecord());
    return out;
}

}  // namespace

// No status is set before the fetch, so the values in the request must be the ones a new connector
// starts with. An empty queue counts as a successful fetch with an empty list.
TEST(RemoteManagement, FreshConnectorReportsTheDefaultStatus) {
    TestServer server;
    auto c = signedInConnector(server, {{"RMC_CLIENT_ID", "client-7"}});
    Nimbrel::SAXRecordList commands;
    ASSERT_TRUE(c->getRmcCommands(commands));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(c->getRmcStatus(), "0");
    EXPECT_EQ(c->getRmcStatusMessage(), "No Issues Found");
    auto reqs = server.requests("/core/getrmccommands");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].version, "HTTP/1.1");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].body,
              "remote_client_id=client-7&remote_client_status=0&remote_client_status_message=No%20Issues%20Found");
}

TEST(RemoteManagement, StatusIsEncodedAndKeptUntilSetAnew) {
    TestServer server;
    auto c = signedInConnector(server, {{"RMC_CLIENT_ID", "id&x=1 2"}});
    Nimbrel::SAXRecordList commands;
    // An empty message is sent as an empty field and does not fall back to the default text "No
    // Issues Found".
    c->setRmcStatus("5", "");
    ASSERT_TRUE(c->getRmcCommands(commands));
    // The message holds markup, quotes, "&" and "=", which would break the form or add fields if
    // they were sent unencoded.
    c->setRmcStatus("2", "<r a=\"1\">disk & more=full</r>");
    ASSERT_TRUE(c->getRmcCommands(commands));
    ASSERT_TRUE(c->getRmcCommands(commands));
    auto reqs = server.requests("/core/getrmccommands");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].body, "remote_client_id=id%26x%3D1%202&remote_client_status=5&remote_client_status_message=");
    const std::string second = "remote_client_id=id%26x%3D1%202&remote_client_status=2&remote_client_status_message="
                               "%3Cr%20a%3D%221%22%3Edisk%20%26%20more%3Dfull%3C%2Fr%3E";
    EXPECT_EQ(reqs[1].body, second);
    // The third request repeats the second body without another setRmcStatus, so sending a status
    // does not use it up.
    EXPECT_EQ(reqs[2].body, second);
    // Asks the server what it stored, which shows that the encoded client id decodes back to its
    // original text.
    EXPECT_EQ(server.control("/_test/rmc", {{"user", "alice"}}, true), "status 2\nclient id&x=1 2\n");
}

// fetchRmcCommands combines getRmcCommands and ackRmcCommands: it reads the pending commands and
// then confirms exactly those, in one request for the whole list.
TEST(RemoteManagement, FetchAcknowledgesWhatItFetched) {
    TestServer server;
    auto c = signedInConnector(server, {{"RMC_CLIENT_ID", "client-7"}});
    server.queueRmcCommand("alice", "7", "10000", "Hello & welcome", "");
    server.queueRmcCommand("alice", "8", "10013", "", "<config><a>1</a></config>");
    server.queueRmcCommand("alice", "9", "10008");
    Nimbrel::SAXRecordList commands;
    ASSERT_TRUE(c->fetchRmcCommands(commands));
    ASSERT_EQ(rids(commands), (std::vector<std::string>{"7", "8", "9"}));
    EXPECT_EQ(recordValue(commands[0], "remote_command_id"), "10000");
    EXPECT_EQ(recordValue(commands[0], "message"), "Hello & welcome");
    EXPECT_EQ(recordValue(commands[1], "payload"), "<config><a>1</a></config>");
    auto acks = server.requests("/core/ackrmccommands");
    ASSERT_EQ(acks.size(), 1u);
    // The ids are joined with "#" and then encoded as one value, so 7, 8 and 9 become 7%238%239.
    EXPECT_EQ(acks[0].body, "command_rids=7%238%239&remote_client_id=client-7");
    EXPECT_TRUE(server.pendingRmcCommands("alice").empty());

    // The list still holds three commands, so the empty result shows that a successful fetch
    // replaces its contents. With nothing to confirm, the number of acknowledgements stays at one.
    ASSERT_TRUE(c->fetchRmcCommands(commands));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(server.requests("/core/ackrmccommands").size(), 1u);
}

TEST(RemoteManagement, AcknowledgementBodies) {
    TestServer server;
    auto c = signedInConnector(server, {{"RMC_CLIENT_ID", "c"}});
    server.queueRmcCommand("alice", "4", "10000");
    EXPECT_TRUE(c->ackRmcCommands(commandsWithRids({"4"})));
    // The record without an id still takes its place in the joined text, giving "7##9" before
    // encoding. The server refuses the request at 7, which was not queued, and its message becomes
    // the last error.
    EXPECT_FALSE(c->ackRmcCommands(commandsWithRids({"7", nullptr, "9"})));
    EXPECT_EQ(c->takeLastError(), "Unknown command id: 7");
    auto acks = server.requests("/core/ackrmccommands");
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].body, "command_rids=4&remote_client_id=c");
    EXPECT_EQ(acks[1].body, "command_rids=7%23%239&remote_client_id=c");
}

TEST(RemoteManagement, EmptyAcknowledgementSendsNothing) {
    TestServer server;
    auto fresh = makeConnector(accountRecords(server, "alice"));
    // This connector has not signed in, yet the call succeeds: an empty list is settled before the
    // sign-in check. A list with entries is refused in that state, as the test for the unsigned
    // connector shows.
    EXPECT_TRUE(fresh->ackRmcCommands({}));
    auto c = signedInConnector(server);
    EXPECT_TRUE(c->ackRmcCommands({}));
    EXPECT_TRUE(server.requests("/core/ackrmccommands").empty());
}

TEST(RemoteManagement, AcknowledgementReplyRule) {
    TestServer server;
    auto c = signedInConnector(server);
    // The text "before" in lastError means that the call left the previous error untouched.
    struct Case {
        std::string body;
        bool result;
        std::string lastError;
    };
    // One record with result 1 is success, and even then the earlier error text stays, unlike the
    // remote file calls, which clear it. Zero or two records fail without changing the text, so a
    // caller cannot take it as the reason for this failure.
    const Case cases[] = {
        {"<commands><command><result>1</result><message>m</message></command></commands>", true, "before"},
        {"<commands><command><result>0</result><message>refused</message></command></commands>", false, "refused"},
        {"<commands/>", false, "before"},
        {"<c><command><result>1</result></command><command><result>1</result></command></c>", false, "before"},
    };
    for (const auto& k : cases) {
        LogCapture log;
        // Leave a known text behind so that "unchanged" is visible.
        server.scriptFailure({"/core/ackrmccommands", "body", 200,
                              "<commands><command><result>0</result><message>before</message></command></commands>"});
        EXPECT_FALSE(c->ackRmcCommands(commandsWithRids({"1"})));
        server.scriptFailure({"/core/ackrmccommands", "body", 200, k.body});
        EXPECT_EQ(c->ackRmcCommands(commandsWithRids({"1"})), k.result) << k.body;
        EXPECT_EQ(c->takeLastError(), k.lastError) << k.body;
        // Picks the replies with a wrong record count: they fail, yet the old text is still there.
        if (k.lastError == "before" && !k.result) {
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                                     "Unexpected XML response. More than the expected records received!"));
        }
        if (k.lastError == "refused") {
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                                     "Nimbrel::MwConnector::ackRmcCommands: Rmc Command ack failed.  result=0 "
                                     "message: refused"));
        }
    }
}

TEST(RemoteManagement, FailedFetchSendsNoAcknowledgement) {
    TestServer server;
    auto c = signedInConnector(server);
    server.queueRmcCommand("alice", "1", "10000");
    // The two actions cover a reply with status 200 whose body is not XML, and a connection
    // dropped without a reply. Both must end as a failed fetch, not as an empty command list.
    for (const char* action : {"body", "drop"}) {
        LogCapture log;
        server.scriptFailure({"/core/getrmccommands", action, 200, "Service temporarily unavailable"});
        auto out = commandsWithRids({"keep"});
        EXPECT_FALSE(c->fetchRmcCommands(out)) << action;
        // The caller's list keeps its old entry, so a failed fetch cannot be mistaken for news
        // from the server.
        EXPECT_EQ(rids(out), std::vector<std::string>{"keep"}) << action;
        EXPECT_EQ(c->takeLastError(), "") << action;
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "Nimbrel::MwConnector::getRmcCommands : Caught Exception "));
    }
    EXPECT_TRUE(server.requests("/core/ackrmccommands").empty());
    // The command is still pending because nothing confirmed it, so a later fetch can deliver it.
    EXPECT_EQ(server.pendingRmcCommands("alice"), std::vector<std::string>{"1"});
}

TEST(RemoteManagement, FailedAcknowledgementKeepsTheFetchedCommands) {
    TestServer server;
    auto c = signedInConnector(server);
    server.queueRmcCommand("alice", "1", "10000");
    server.queueRmcCommand("alice", "2", "10002");
    // The fetch itself works and only the confirmation fails, which separates the two halves of
    // fetchRmcCommands.
    server.scriptFailure({"/core/ackrmccommands", "status", 500, "oops"});
    Nimbrel::SAXRecordList commands;
    EXPECT_FALSE(c->fetchRmcCommands(commands));
    // False does not mean an empty list here: the commands have arrived and are handed over. The
    // server still holds them as pending, so a caller that acts on them may receive the same ids
    // again at the next fetch.
    EXPECT_EQ(rids(commands), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(server.pendingRmcCommands("alice"), (std::vector<std::string>{"1", "2"}));
}

TEST(RemoteManagement, AnErrorStatusOrALostSessionIsNoAnswer) {
    // Read as an answer, the reply of a server in trouble would say which commands are pending
    // (here a wrong one), and a lost session would say that none is.
    TestServer server;
    auto c = signedInConnector(server);
    server.queueRmcCommand("alice", "7", "10008");
    // The body is a well-formed command list with id 5, so only the status 500 can tell the
    // connector to reject it.
    server.scriptFailure({"/core/getrmccommands", "status", 500,
                          "<rmc_commands><rmc_command><rid>5</rid></rmc_command></rmc_commands>"});
    auto commands = commandsWithRids({"keep"});
    EXPECT_FALSE(c->fetchRmcCommands(commands));
    EXPECT_EQ(rids(commands), std::vector<std::string>{"keep"});
    // The connector still believes it is signed in, so the loss shows only in the server's reply
    // to the next request.
    server.clearSessions("alice");
    EXPECT_FALSE(c->fetchRmcCommands(commands));
    EXPECT_EQ(rids(commands), std::vector<std::string>{"keep"});
    EXPECT_TRUE(server.requests("/core/ackrmccommands").empty());
    EXPECT_EQ(server.pendingRmcCommands("alice"), std::vector<std::string>{"7"});
}

TEST(RemoteManagement, NotSignedInSendsNothing) {
    TestServer server;
    auto c = makeConnector(accountRecords(server, "alice"));
    LogCapture log;
    // The list must have an entry, because acknowledging an empty one succeeds without a sign-in
    // and would not reach the check.
    auto out = commandsWithRids({"keep"});
    EXPECT_FALSE(c->getRmcCommands(out));
    EXPECT_FALSE(c->ackRmcCommands(out));
    EXPECT_FALSE(c->fetchRmcCommands(out));
    EXPECT_EQ(rids(out), std::vector<std::string>{"keep"});
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Nimbrel::MwConnector::getRmcCommands : Not authenticated. Cannot get rmc status"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Nimbrel::MwConnector::ackRmcCommands : Not authenticated. Cannot get rmc status"));
    // No request of any kind was sent, so the calls do not try to sign in by themselves.
    EXPECT_TRUE(server.requests().empty());
}

TEST(RemoteManagement, StatusMessageIsNeverLogged) {
    TestServer server;
    auto c = signedInConnector(server);
    LogCapture log;
    // The status is set after the capture starts, so a log line written by setRmcStatus would be
    // caught as well as one from the fetch that sends the text.
    c->setRmcStatus("1", "status-report-text-xyz");
    Nimbrel::SAXRecordList commands;
    ASSERT_TRUE(c->fetchRmcCommands(commands));
    // No level is given here, in contrast to the checks for a particular line, because the text
    // must not turn up at any severity.
    EXPECT_FALSE(log.contains("status-report-text-xyz"));
}
