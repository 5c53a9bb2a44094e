// The request frame: the exact request a call sends, the session headers, cookies, server URL
// handling and proxies.
#include <gtest/gtest.h>

#include <Poco/Environment.h>
#include <Poco/Net/HTTPRequest.h>

#include "ConnectorTestSupport.h"
#include "connector/FormEncoding.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;

namespace {
// Drives connectors against a local TestServer and compares what the server recorded, sometimes
// down to the raw bytes, with what the settings should produce. The usual path is accountRecords
// for the settings, a connector built from them, one call, then server.requests() for a path. The
// helpers here rebuild values that contain this machine's node name, so the expectations hold on
// any host. They call encodeFormValue themselves, so the encoding proper is pinned by the literal
// strings in the tests, such as "p%26ss%3Dw%20rd".
std::string deviceInfo() { return Nimbrel::encodeFormValue("Ostrel(" + Poco::Environment::nodeName() + ")"); }
// Name, blank and brackets are encoded as one value. An empty name still leaves the blank and the
// node name, so the result is never empty.
std::string displayName(const std::string& name) {
    return Nimbrel::encodeFormValue(name + " (" + Poco::Environment::nodeName() + ")");
}
}  // namespace

// Compares the whole request as text, so the order of headers and form items is fixed here too:
// moving one in the connector breaks this test.
TEST(RequestFrame, SignInRequestBytes) {
    TestServer server;
    server.addUser("alice", "p&ss=w rd");
    auto c = makeConnector(accountRecords(server, "alice",
                                          {{"password", "p&ss=w rd"},
                                           {"RMC_CLIENT_ID", "id-1"},
                                           {"RMC_CLIENT_DISP_NAME", "Office PC"},
                                           {"RMC_CLIENT_APP_VERSION", "1.2.3"},
                                           {"RMC_CLIENT_OS_TYPE", "Linux"},
                                           {"RMC_CLIENT_OS_VERSION", "Debian 12"}}));
    // The last argument ends up in the body as no2facode: false gives 0 here, and the true passed
    // in the next test gives 1.
    ASSERT_TRUE(c->Authenticate(true, false));
    auto reqs = server.requests("/core/loginguest");
    ASSERT_EQ(reqs.size(), 1u);
    // A blank must become %20, not "+", and the password's own "&" and "=" must not split the
    // form. No RMC_CLIENT_TYPE is configured, yet the item is sent, with the value 0.
    const std::string body = "userid=alice&password=p%26ss%3Dw%20rd&remote_client_id=id-1&remote_client_api_level=4"
                             "&remote_client_disp_name=" + displayName("Office PC") +
                             "&remote_client_app_version=1.2.3&remote_client_os_type=Linux"
                             "&remote_client_os_version=Debian%2012&remote_client_type=0&no2facode=0";
    // Host and Connection are the HTTP library's; everything else is the frame's own.
    const std::string expected = "POST /core/loginguest HTTP/1.1\r\n"
                                 "User-Agent: Ostrel\r\n"
                                 "Device-Info: " + deviceInfo() + "\r\n"
                                 "Cookie: \r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Connection: Close\r\n"
                                 "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                                 "\r\n" + body;
    // An empty Cookie header is expected as well, because the frame is the same before there is a
    // session.
    EXPECT_EQ(reqs[0].raw, expected);
}

// A type that is configured but empty is sent empty, whereas the missing type in the test above
// became 0, so presence decides and not content. The other client fields that are missing here
// keep their place in the form with an empty value.
TEST(RequestFrame, ClientDescriptionSendsTypeWhenPresentAndEncodesEveryValue) {
    TestServer server;
    server.addUser("al ice", "pw");
    auto c = makeConnector(accountRecords(server, "al ice",
                                          {{"password", "pw"},
                                           {"RMC_CLIENT_ID", "a&b=c"},
                                           {"RMC_CLIENT_TYPE", ""}}));
    ASSERT_TRUE(c->Authenticate(true));
    auto reqs = server.requests("/core/loginguest");
    ASSERT_EQ(reqs.size(), 1u);
    // Sent raw, the id "a&b=c" would reach the server as the id "a" plus a separate item "b".
    EXPECT_EQ(reqs[0].body, "userid=al%20ice&password=pw&remote_client_id=a%26b%3Dc&remote_client_api_level=4"
                            "&remote_client_disp_name=" + displayName("") +
                            "&remote_client_app_version=&remote_client_os_type=&remote_client_os_version="
                            "&remote_client_type=&no2facode=1");
}

TEST(RequestFrame, SessionCookiesTravelWithLaterRequestsInTheirOrder) {
    TestServer server;
    auto c = signedInConnector(server);
    // Stops the test before the indexing below if a cookie is missing.
    ASSERT_EQ(c->getCookies().size(), 2u);
    EXPECT_EQ(c->getCookies()[0].getName(), "tsid");
    EXPECT_EQ(c->getCookies()[1].getName(), "tslang");
    Nimbrel::SAXRecordList commands;
    ASSERT_TRUE(c->getRmcCommands(commands));
    auto reqs = server.requests("/core/getrmccommands");
    ASSERT_EQ(reqs.size(), 1u);
    // The session id is taken from the connector because the server chooses it; the "; " between
    // the cookies and their order are what is tested.
    EXPECT_EQ(reqs[0].header("Cookie"), "tsid=" + c->getCookies()[0].getValue() + "; tslang=en");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Ostrel");
    EXPECT_EQ(reqs[0].header("Device-Info"), deviceInfo());
}

// Cookies handed to the constructor stand in for a sign-in: the status call demands a session and
// goes out although Authenticate was never called.
TEST(RequestFrame, ConnectorBuiltWithCookiesIsSignedInAndSendsThem) {
    TestServer server;
    MwConnector c(accountRecords(server, "alice"), false, "My Agent",
                  {Poco::Net::HTTPCookie("A", "1"), Poco::Net::HTTPCookie("B", "2")});
    EXPECT_TRUE(c.isAuthenticated());
    Nimbrel::SAXRecordList status;
    ASSERT_TRUE(c.getServerStatus(status, true));
    auto reqs = server.requests("/core/getsystemstatus");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Cookie"), "A=1; B=2");
    // The agent name replaces "Ostrel" in Device-Info, with its blank and the brackets encoded.
    // Encoding works character by character, so the expected text can be put together from pieces.
    EXPECT_EQ(reqs[0].header("Device-Info"),
              "My%20Agent%28" + Nimbrel::encodeFormValue(Poco::Environment::nodeName()) + "%29");
}

// Without a session the call returns false and must leave the caller's request as it was; with one
// it adds its three headers and changes nothing else.
TEST(RequestFrame, AddSessionHeaders) {
    TestServer server;
    auto fresh = makeConnector(accountRecords(server, "alice"));
    // HTTP/1.0 differs from the version the connector uses for its sign-in, so a rewritten version
    // would show in the second half.
    Poco::Net::HTTPRequest untouched(Poco::Net::HTTPRequest::HTTP_POST, "/app/sync/x", Poco::Net::HTTPMessage::HTTP_1_0);
    EXPECT_FALSE(fresh->addSessionHeaders(untouched));
    EXPECT_FALSE(untouched.has("User-Agent"));
    EXPECT_FALSE(untouched.has("Device-Info"));
    EXPECT_FALSE(untouched.has("Cookie"));

    auto c = signedInConnector(server);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/app/sync/x", Poco::Net::HTTPMessage::HTTP_1_0);
    ASSERT_TRUE(c->addSessionHeaders(request));
    EXPECT_EQ(request.getMethod(), "POST");
    EXPECT_EQ(request.getURI(), "/app/sync/x");
    EXPECT_EQ(request.getVersion(), "HTTP/1.0");
    EXPECT_EQ(request.get("User-Agent"), "Ostrel");
    EXPECT_EQ(request.get("Device-Info"), deviceInfo());
    // rfind with position 0 can match only at the start, so the result 0 means "begins with
    // tsid=".
    EXPECT_EQ(request.get("Cookie").rfind("tsid=", 0), 0u);
}

// Unlike addSessionHeaders, the prepare methods work without a session and then set an empty
// Cookie header. has() is checked apart from the value to tell an empty header from a missing one.
TEST(RequestFrame, PrepareGetAndPost) {
    TestServer server;
    auto c = makeConnector(accountRecords(server, "alice"));
    Poco::Net::HTTPRequest get;
    c->prepareGetRequest(get, "/core/x?y=1");
    EXPECT_EQ(get.getMethod(), "GET");
    EXPECT_EQ(get.getURI(), "/core/x?y=1");
    EXPECT_TRUE(get.has("Cookie"));
    EXPECT_EQ(get.get("Cookie"), "");
    Poco::Net::HTTPRequest post;
    c->preparePostRequest(post, "/core/z");
    EXPECT_EQ(post.getMethod(), "POST");
    EXPECT_EQ(post.getURI(), "/core/z");
}

TEST(RequestFrame, ServerUrlPathIsNotPartOfTheRequest) {
    TestServer server;
    auto records = accountRecords(server, "alice");
    (*records[0])["url"] = server.url() + "/base/path?q=1";
    auto c = makeConnector(records);
    Nimbrel::SAXRecordList status;
    // false waives the need for a session, so the status request is the only one the server sees.
    ASSERT_TRUE(c->getServerStatus(status, false));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].uri, "/core/getsystemstatus?nousage=0");
    EXPECT_EQ(reqs[0].version, "HTTP/1.1");
    // Only the request drops the path and query; the configured URL is still reported unchanged.
    EXPECT_EQ(c->getServerUrl(), server.url() + "/base/path?q=1");
}

TEST(RequestFrame, ProxyIsUsedWhenHostAndPortAreSet) {
    // The test server stands in for the proxy: the request reaches it with the absolute URI of
    // the (unreachable) server.
    TestServer proxy;
    proxy.addUser("alice", "pw");
    // viaProxy is also the expected result of the sign-in, since the configured server itself
    // cannot be reached.
    struct Case {
        std::map<std::string, std::string> settings;
        bool viaProxy;
        bool credentials;
    };
    const std::string port = std::to_string(proxy.port());
    // Host and port are both needed: the last case has no port and goes direct despite its
    // credentials. An empty user means no credentials, even with a password set.
    const Case cases[] = {
        {{{"httpproxyhost", "127.0.0.1"}, {"httpproxyport", port}}, true, false},
        {{{"httpproxyhost", "127.0.0.1"}, {"httpproxyport", port}, {"httpproxyuser", "u"}, {"httpproxypassword", "p"}},
         true, true},
        {{{"httpproxyhost", "127.0.0.1"}, {"httpproxyport", port}, {"httpproxyuser", ""}, {"httpproxypassword", "p"}},
         true, false},
        {{{"httpproxyhost", "127.0.0.1"}, {"httpproxyuser", "u"}, {"httpproxypassword", "p"}}, false, false},
    };
    for (const auto& k : cases) {
        auto settings = k.settings;
        settings["password"] = "pw";
        // Replaces the test server's own URL. Nothing is expected to listen on port 1, so only a
        // request through the proxy can succeed.
        settings["url"] = "http://127.0.0.1:1";
        auto c = makeConnector(accountRecords(proxy, "alice", settings));
        // The proxy keeps its requests across the cases, so each case counts from here.
        const size_t before = proxy.requests().size();
        EXPECT_EQ(c->Authenticate(true), k.viaProxy);
        auto reqs = proxy.requests();
        if (!k.viaProxy) {
            EXPECT_EQ(reqs.size(), before);
            continue;
        }
        // Makes sure that back() below is this case's request and not one left from an earlier
        // case.
        ASSERT_EQ(reqs.size(), before + 1);
        EXPECT_EQ(reqs.back().uri, "http://127.0.0.1:1/core/loginguest");
        // "dTpw" is base64 of "u:p"; without credentials the library sends empty ones at most.
        EXPECT_EQ(reqs.back().header("Proxy-Authorization") == "Basic dTpw", k.credentials) << reqs.back().raw;
    }
}

TEST(RequestFrame, StreamFactoriesAreRegisteredOnce) {
    TestServer server;
    // Both connectors pass true as the second argument, where the cookie test above passes false.
    // An exception from either constructor would fail the test.
    MwConnector a(accountRecords(server, "alice"), true, "Ostrel");
    MwConnector b(accountRecords(server, "alice"), true, "Ostrel");
    SUCCEED();  // a second registration would have thrown
}

TEST(RequestFrame, MissingSettingsAreNeverAddedToTheSharedRecord) {
    TestServer server;
    server.addUser("alice", "pw");
    auto records = accountRecords(server, "alice", {{"password", "pw"}});
    // A copy of the record's content, not of the pointer: the connector shares the record, so
    // comparing pointers would prove nothing.
    const auto before = *records[0];
    auto c = makeConnector(records);
    ASSERT_TRUE(c->Authenticate(true));
    Nimbrel::SAXRecordList out;
    // The results do not matter here; the calls run so that their lookups of missing settings
    // happen. A lookup that inserts what it misses, as operator[] of std::map does, would show in
    // the comparison below.
    c->getServerStatus(out, true);
    c->fetchRmcCommands(out);
    EXPECT_EQ(*records[0], before);
}
