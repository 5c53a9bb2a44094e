// Sign-in against the test server: every answer of the sign-in table, the second factor, device
// authorisation, single sign-on, refusals before sending, malformed replies and what reaches the
// log.
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "ConnectorTestSupport.h"
#include "connector/ConnectorErrors.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;

namespace {

// Signs in against a TestServer with a few fixed accounts and checks the return value, the
// connector's state, its last error, the requests sent and the log. Flags takes all six state
// flags at once, so a flag set by mistake fails a case just as a missing one does. The SignIn
// fixture sets up the accounts anew for each test, and its connector() builds a connector from the
// settings of a case. Failures are scripted at the server before the call they should hit.
// takeLastError empties what it returns, so each outcome is read once.
struct Flags {
    bool authenticated, loginFailed, twoFactorRequired, deviceAuthPending, authCodeExpired,
        reauthorizationRequired;
    // Written out by hand: a flag added to the struct but not here would never be compared.
    bool operator==(const Flags& o) const {
        return authenticated == o.authenticated && loginFailed == o.loginFailed &&
               twoFactorRequired == o.twoFactorRequired && deviceAuthPending == o.deviceAuthPending &&
               authCodeExpired == o.authCodeExpired && reauthorizationRequired == o.reauthorizationRequired;
    }
};
// Lets a failed comparison print the flags by name.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "{auth " << f.authenticated << ", failed " << f.loginFailed << ", 2fa "
              << f.twoFactorRequired << ", pending " << f.deviceAuthPending << ", expired "
              << f.authCodeExpired << ", reauth " << f.reauthorizationRequired << "}";
}
// Fills the struct by position, so the order must follow the declaration. The same holds for the
// braces in the tables: {false, true, false, false, false, false} means that only loginFailed is
// set.
Flags flagsOf(const MwConnector& c) {
    return {c.isAuthenticated(),     c.isLoginFailed(),     c.isTwoFactorRequired(),
            c.isDeviceAuthPending(), c.isAuthCodeExpired(), c.isReauthorizationRequired()};
}
// The state of a connector that has no verdict from the server: neither signed in nor refused.
const Flags kNone{false, false, false, false, false, false};

class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        TestServer::User alice;
        alice.name = "alice";
        alice.password = "secret";
        // alice can sign in either way, with the password or with the device code, which lets one
        // account serve both login modes.
        alice.deviceCode = "DEV-111";
        server.addUser(alice);
        TestServer::User bob;  // second factor
        bob.name = "bob";
        // The delimiters test the encoding. The zero sets the password apart from the user name,
        // so the log can be searched for "b0b" without hitting "bob".
        bob.password = "b0b&=pw";
        bob.twoFactorCode = "424242";
        server.addUser(bob);
        TestServer::User carol;  // expired device code, administrator approval
        carol.name = "carol";
        carol.deviceCode = "DEV-333";
        carol.deviceCodeExpired = true;
        carol.deviceAccess = "2";
        server.addUser(carol);
        TestServer::User dave;  // device access refused
        dave.name = "dave";
        dave.password = "pw";
        dave.deviceAccess = "0";
        server.addUser(dave);
    }
    // Settings given here are laid over the account's defaults, so a case can also replace the
    // server URL.
    std::unique_ptr<MwConnector> connector(const std::string& user,
                                           const std::map<std::string, std::string>& s) {
        return makeConnector(accountRecords(server, user, s));
    }
    TestServer server;
};

}  // namespace

// Each row uses a new connector, so no flag, cookie or error text carries over from the row
// before.
TEST_F(SignIn, ResultTable) {
    struct Case {
        const char* what;
        std::string user;
        std::map<std::string, std::string> settings;
        bool no2FACode;
        bool result;
        Flags flags;
        std::string lastError;
    };
    // The three failing device codes differ. An expired one sets only authCodeExpired, and a
    // refused one sets both deviceAuthPending and reauthorizationRequired; neither leaves an error
    // text. In mode 7 the same kind of refusal is an ordinary failed login with the server's
    // message. A required second factor is not a failed login either.
    const Case cases[] = {
        {"password accepted",
         "alice",
         {{"password", "secret"}},
         true,
         true,
         {true, false, false, false, false, false},
         ""},
        {"wrong password",
         "alice",
         {{"password", "nope"}},
         true,
         false,
         {false, true, false, false, false, false},
         "Invalid username or password"},
        {"unknown user",
         "zed",
         {{"password", "x"}},
         true,
         false,
         {false, true, false, false, false, false},
         "Invalid username or password"},
        {"second factor required",
         "bob",
         {{"password", "b0b&=pw"}},
         false,
         false,
         {false, false, true, false, false, false},
         ""},
        {"second factor waived",
         "bob",
         {{"password", "b0b&=pw"}},
         true,
         true,
         {true, false, false, false, false, false},
         ""},
        {"device code accepted",
         "alice",
         {{"loginmode", "1"}, {"devauthcode", "DEV-111"}},
         true,
         true,
         {true, false, false, false, false, false},
         ""},
        {"device code timed out",
         "carol",
         {{"loginmode", "1"}, {"devauthcode", "DEV-333"}},
         true,
         false,
         {false, false, false, false, true, false},
         ""},
        {"device code refused",
         "alice",
         {{"loginmode", "1"}, {"devauthcode", "DEV-999"}},
         true,
         false,
         {false, false, false, true, false, true},
         ""},
        {"result 0 in another device mode is a plain refusal",
         "alice",
         {{"loginmode", "7"}, {"devauthcode", "X"}},
         true,
         false,
         {false, true, false, false, false, false},
         "Invalid device authorization code"},
        {"a loginmode that is no number means password",
         "alice",
         {{"loginmode", "abc"}, {"password", "secret"}},
         true,
         true,
         {true, false, false, false, false, false},
         ""},
    };
    for (const auto& k : cases) {
        auto c = connector(k.user, k.settings);
        EXPECT_EQ(c->Authenticate(true, k.no2FACode), k.result) << k.what;
        EXPECT_EQ(flagsOf(*c), k.flags) << k.what;
        EXPECT_EQ(c->takeLastError(), k.lastError) << k.what;
        // The second read must be empty, since the first one took the text away.
        EXPECT_EQ(c->takeLastError(), "") << k.what;
        // Cookies are there exactly when the sign-in succeeded; a refused one must not leave a
        // part of a session behind.
        EXPECT_EQ(c->getCookies().empty(), !k.result) << k.what;
    }
}

TEST_F(SignIn, DeviceCodeIsSentAsDscAndPasswordIsNot) {
    // The password is configured too, so the test can show that mode 1 leaves it out.
    auto c = connector("alice", {{"loginmode", "1"}, {"devauthcode", "DEV-111"}, {"password", "secret"}});
    ASSERT_TRUE(c->Authenticate(true));
    auto reqs = server.requests("/core/loginguest");
    ASSERT_EQ(reqs.size(), 1u);
    // Checks only the beginning of the body; what follows the client id is covered by the request
    // frame tests.
    EXPECT_EQ(reqs[0].body.rfind("userid=alice&dsc=DEV-111&remote_client_id=", 0), 0u) << reqs[0].body;
    EXPECT_EQ(reqs[0].body.find("password"), std::string::npos);
}

TEST_F(SignIn, MissingCredentialsSendNothing) {
    struct Case {
        std::map<std::string, std::string> settings;
        std::string logLine;
    };
    // In mode 1 a password does not help: with an empty device code the sign-in stops instead of
    // falling back to it. A code that is missing and one that is empty are logged differently.
    const Case cases[] = {
        {{}, "Cannot find plain text key for Guest Login"},
        {{{"password", ""}}, "Cannot find plain text key for Guest Login"},
        {{{"loginmode", "1"}}, "Cannot find plain text key for Guest Login"},
        {{{"loginmode", "1"}, {"devauthcode", ""}, {"password", "secret"}}, "No dev auth code available"},
    };
    for (const auto& k : cases) {
        // A capture for each case, so that a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        auto c = connector("alice", k.settings);
        EXPECT_FALSE(c->Authenticate(true));
        EXPECT_EQ(flagsOf(*c), kNone);
        // The reason goes to the log only; the caller sees false with no flag and no text.
        EXPECT_EQ(c->takeLastError(), "");
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, k.logLine));
    }
    // Checked once after the loop, which covers all the cases together.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SignIn, NoConfigurationRecords) {
    LogCapture log;
    // The settings normally come from the first record, so an empty list has to be noticed before
    // that record is read.
    MwConnector c({}, false, "Ostrel");
    EXPECT_FALSE(c.Authenticate(true));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "No configuration data loaded. Authentication cannot be performed"));
}

TEST_F(SignIn, TwoFactorFlowSendsTheTokenAndKeepsItOutOfTheLog) {
    LogCapture log;
    auto c = connector("bob", {{"password", "b0b&=pw"}});
    // false asks the server not to waive the second factor, which is what makes it answer with a
    // token instead of a session.
    ASSERT_FALSE(c->Authenticate(false));
    ASSERT_TRUE(c->isTwoFactorRequired());
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, "TWO FA Required"));

    // A wrong code counts as a failed login but does not end the flow: the same connector can try
    // again without a new first step.
    EXPECT_FALSE(c->doTwoFactorLogin("000000"));
    EXPECT_TRUE(c->isLoginFailed());
    EXPECT_FALSE(c->isAuthenticated());
    EXPECT_EQ(c->takeLastError(), "Invalid security code");

    ASSERT_TRUE(c->doTwoFactorLogin("424242"));
    EXPECT_TRUE(c->isAuthenticated());
    // The flag stays set after success, so isAuthenticated is the one to ask whether the sign-in
    // is complete.
    EXPECT_TRUE(c->isTwoFactorRequired());
    EXPECT_EQ(c->getCookies().size(), 2u);

    auto reqs = server.requests("/core/2falogin");
    // The wrong code was sent as well, so the accepted request is the second one.
    ASSERT_EQ(reqs.size(), 2u);
    const std::string& body = reqs[1].body;
    const auto tokenAt = body.find("&token=");
    ASSERT_NE(tokenAt, std::string::npos);
    // Skips the 7 characters of "&token=" and ends before the next "&"; searching from tokenAt + 1
    // keeps it from finding its own "&". In "x&token=ab&r" tokenAt is 1 and the next "&" is at 10,
    // so 10 - 1 - 7 = 2 characters are taken from position 8: "ab".
    const std::string token = body.substr(tokenAt + 7, body.find('&', tokenAt + 1) - tokenAt - 7);
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(body.rfind("userid=bob&code=424242&token=" + token + "&remote_client_id=", 0), 0u) << body;
    // The waiver belongs to the first step only and has no place in the request that carries the
    // code.
    EXPECT_EQ(body.find("no2facode"), std::string::npos);

    // A signed-in session works for calls that need it.
    Nimbrel::SAXRecordList commands;
    EXPECT_TRUE(c->getRmcCommands(commands));

    // Read at the end, so the search covers the wrong code, the right one and the call after them.
    const std::string logged = log.text();
    EXPECT_EQ(logged.find(token), std::string::npos);
    EXPECT_EQ(logged.find("b0b"), std::string::npos);
    EXPECT_EQ(logged.find("424242"), std::string::npos);
}

TEST_F(SignIn, SecretsNeverReachTheLogEvenOnOddReplies) {
    LogCapture log;
    // Two records of a second-factor answer: dumped for diagnosis, but without the tokens.
    server.scriptFailure({"/core/loginguest", "records", 500, "", 2});
    auto c = connector("bob", {{"password", "b0b&=pw"}});
    EXPECT_FALSE(c->Authenticate(false));
    // Both records ask for a second factor, but two of them are no clear answer, so not even
    // twoFactorRequired may be set.
    EXPECT_EQ(flagsOf(*c), kNone);
    EXPECT_TRUE(
        log.contains(Poco::Message::PRIO_ERROR,
                     "Unexpected XML response for loginguest. More than the expected records received!"));
    // The dump keeps the result readable and masks the message, the field in which a second-factor
    // answer carries its token.
    EXPECT_TRUE(log.contains("result : 3"));
    EXPECT_TRUE(log.contains("message : ***"));
    EXPECT_EQ(log.text().find("b0b"), std::string::npos);
}

// true means that the request was taken, not that anyone is signed in: the connector is then
// waiting for the device to be authorised. The text for the user comes through takeLastError in
// both outcomes, so a text there does not by itself mean failure.
TEST_F(SignIn, RequestDeviceAccess) {
    struct Case {
        std::string user;
        bool result;
        Flags flags;
        std::string message;
    };
    const Case cases[] = {
        {"alice",
         true,
         {false, false, false, true, false, false},
         "Enter the authorization code shown in your browser"},
        {"carol",
         true,
         {false, false, false, true, false, false},
         "Your request is waiting for administrator approval"},
        {"dave",
         false,
         {false, true, false, false, false, false},
         "Device access is not allowed for this account"},
    };
    for (const auto& k : cases) {
        // No password and no code are configured; this call needs only the user name.
        auto c = connector(k.user, {});
        EXPECT_EQ(c->requestDeviceAccess(), k.result) << k.user;
        EXPECT_EQ(flagsOf(*c), k.flags) << k.user;
        EXPECT_EQ(c->takeLastError(), k.message) << k.user;
    }
    auto reqs = server.requests("/core/requestdeviceaccess");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].body.rfind("userid=alice&remote_client_id=", 0), 0u) << reqs[0].body;
}

TEST_F(SignIn, UnexpectedRepliesLeaveNoFlagSet) {
    struct Case {
        TestServer::Failure failure;
        std::string lastError;
        // The class name of the exception, empty when the reply could be parsed but held the wrong
        // number of records.
        std::string exception;
    };
    // Replies with no record or with two are well-formed and leave no text. The 503 has an empty
    // body and fails in the XML parser like the reply that is no XML, so both give the same text
    // and exception.
    const Case cases[] = {
        {{"/core/loginguest", "records", 500, "", 0}, "", ""},
        {{"/core/loginguest", "records", 500, "", 2}, "", ""},
        {{"/core/loginguest", "notxml"}, "Invalid response, check Server.", "Poco::XML::SAXParseException"},
        {{"/core/loginguest", "status", 503, ""},
         "Invalid response, check Server.",
         "Poco::XML::SAXParseException"},
    };
    for (const auto& k : cases) {
        server.scriptFailure(k.failure);
        auto c = connector("alice", {{"password", "secret"}});
        EXPECT_FALSE(c->Authenticate(true)) << k.failure.action;
        // loginFailed must stay clear, so that a broken reply is not shown to the user as a wrong
        // password.
        EXPECT_EQ(flagsOf(*c), kNone) << k.failure.action;
        EXPECT_EQ(c->takeLastError(), k.lastError) << k.failure.action;
        EXPECT_EQ(c->takeLastException(), k.exception) << k.failure.action;
    }
}

TEST_F(SignIn, OnlyTheExactResultOneSignsIn) {
    // Each of these would pass a looser test: "01" and " 1" read as the number 1, and "true" as a
    // yes.
    for (const char* result : {"01", " 1", "true"}) {
        server.scriptFailure({"/core/loginguest", "body", 500,
                              std::string("<commands><command><result>") + result +
                                  "</result><message>m</message></command></commands>"});
        auto c = connector("alice", {{"password", "secret"}});
        EXPECT_FALSE(c->Authenticate(true)) << result;
        // Unlike a broken reply, this one is well-formed, so it counts as a refusal and its
        // message "m" is passed on.
        EXPECT_TRUE(c->isLoginFailed()) << result;
        EXPECT_EQ(c->takeLastError(), "m");
    }
}

TEST_F(SignIn, DroppedConnectionIsAFailureWithTheReason) {
    server.scriptFailure({"/core/loginguest", "drop"});
    auto c = connector("alice", {{"password", "secret"}});
    EXPECT_FALSE(c->Authenticate(true));
    EXPECT_EQ(flagsOf(*c), kNone);
    // Only checked for being there, because the wording comes from the network library and the
    // system.
    EXPECT_FALSE(c->takeLastError().empty());
    EXPECT_FALSE(c->takeLastException().empty());
}

TEST_F(SignIn, ConnectionRefusedIsAFailure) {
    // The url given here takes the place of the test server's, and port 1 is expected to have no
    // listener.
    auto records = accountRecords(server, "alice", {{"password", "secret"}, {"url", "http://127.0.0.1:1"}});
    auto c = makeConnector(records);
    EXPECT_FALSE(c->Authenticate(true));
    EXPECT_FALSE(c->takeLastError().empty());
}

TEST_F(SignIn, MalformedServerUrlIsCaughtByAuthenticate) {
    // The bracket of the IPv6 address is never closed, so the URL cannot be parsed. An exception
    // escaping from Authenticate would fail the test; the caller must get false instead.
    auto c = makeConnector(accountRecords(server, "alice", {{"password", "secret"}, {"url", "http://[::1"}}));
    EXPECT_FALSE(c->Authenticate(true));
}

TEST_F(SignIn, PlainHttpCarriesCredentialsOnlyToLoopbackOrWhenAllowed) {
    // 0.0.0.0 is not a loopback address, but on Linux a connection to it reaches the server
    // listening on 127.0.0.1, so "allowed" is visible at the server.
    const std::string remoteUrl = "http://0.0.0.0:" + std::to_string(server.port());
    {
        LogCapture log;
        auto c = connector("alice", {{"password", "secret"}, {"url", remoteUrl}});
        EXPECT_FALSE(c->Authenticate(true));
        EXPECT_EQ(c->takeLastError(), Nimbrel::ConnectorErrors::kCannotConnectToServer);
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                                 "Refusing to send credentials over plain http to 0.0.0.0"));
        // Asking for device access sends the user name and client details, and is held to the same
        // rule although no password goes with it.
        EXPECT_FALSE(c->requestDeviceAccess());
        EXPECT_TRUE(server.requests().empty());
    }
    {
        // Same address, with the one setting that lifts the rule; the request now arrives, which
        // shows that the block above was stopped by the connector and not by the network.
        auto c = connector("alice", {{"password", "secret"}, {"url", remoteUrl}, {"allowplainhttp", "1"}});
        EXPECT_TRUE(c->Authenticate(true));
        EXPECT_EQ(server.requests("/core/loginguest").size(), 1u);
    }
    {
        // Cookies from single sign-on follow the same rule.
        auto c = connector("alice", {{"url", remoteUrl}, {"loginmode", "2"}, {"ssocookie", "tsid=abc"}});
        Nimbrel::SAXRecordList out;
        // This connector holds a cookie and would otherwise be ready to send, so these refusals
        // come from the address and not from a missing session.
        EXPECT_FALSE(c->getServerStatus(out, true));
        EXPECT_FALSE(c->getRmcCommands(out));
        EXPECT_FALSE(c->getPluginLaunchList(out));
        Poco::Net::HTTPRequest r;
        EXPECT_FALSE(c->addSessionHeaders(r));
        // The single request is the allowed sign-in of the block before; none of the four calls
        // here added one.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// The resolver reads "127.1" as 127.0.0.1, so the request would reach the test server; but it is
// no address the form or the update check accept as loopback, and the connector holds to the same.
TEST_F(SignIn, ShortenedLoopbackAddressesAreNamesAndGetNoPassword) {
    for (const char* host : {"127.1", "127.0.1"}) {
        SCOPED_TRACE(host);
        LogCapture log;
        auto c = connector("alice",
                           {{"password", "secret"},
                            {"url", std::string("http://") + host + ":" + std::to_string(server.port())}});
        EXPECT_FALSE(c->Authenticate(true));
        // The log names the host as configured, which shows that the check looks at the text of
        // the address and not at what it resolves to.
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                                 std::string("Refusing to send credentials over plain http to ") + host));
        EXPECT_TRUE(server.requests().empty());
    }
    // The full forms do pass, and the IPv6 one is expected with its brackets, as it stands in a
    // URL.
    EXPECT_TRUE(Nimbrel::isLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(Nimbrel::isLoopbackHost("[::1]"));
}

TEST_F(SignIn, SingleSignOnUsesTheStoredCookiesAndSendsNoSignIn) {
    // A session made by a real sign-in, handed over the way a browser sign-in would.
    auto first = connector("alice", {{"password", "secret"}});
    ASSERT_TRUE(first->Authenticate(true));
    // The setting separates the cookies with ", " whereas the Cookie header uses "; ". The
    // connector therefore has to take the setting apart rather than pass it on, which the header
    // check below confirms.
    const std::string sso = "tsid=" + first->getCookies()[0].getValue() + ", tslang=en";

    auto c = connector("alice", {{"loginmode", "2"}, {"ssocookie", sso}});
    // True straight after construction: in mode 2 the cookies are the session.
    EXPECT_TRUE(c->isAuthenticated());
    EXPECT_TRUE(c->Authenticate(true, true));
    Nimbrel::SAXRecordList commands;
    EXPECT_TRUE(c->getRmcCommands(commands));
    // The one sign-in is that of the first connector; Authenticate returned true here without
    // sending anything.
    EXPECT_EQ(server.requests("/core/loginguest").size(), 1u);
    auto reqs = server.requests("/core/getrmccommands");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Cookie"), "tsid=" + first->getCookies()[0].getValue() + "; tslang=en");

    LogCapture log;
    // An empty cookie setting leaves no session, and the configured password is not used in its
    // place, so the count of sign-ins below stays at one.
    auto none = connector("alice", {{"loginmode", "2"}, {"ssocookie", ""}, {"password", "secret"}});
    EXPECT_FALSE(none->isAuthenticated());
    EXPECT_FALSE(none->Authenticate(true));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "Cookies not available in SSO mode!"));
    EXPECT_EQ(server.requests("/core/loginguest").size(), 1u);
}

TEST_F(SignIn, CallsWithoutSessionAreRefusedByTheServer) {
    // The server answers 401 without a valid session; the connector reports the refusal.
    auto c = connector("alice", {{"password", "secret"}});
    ASSERT_TRUE(c->Authenticate(true));
    // Ends the session at the server only. The connector still counts itself as signed in, so the
    // request goes out and the refusal has to come from the reply.
    server.clearSessions();
    Nimbrel::SAXRecordList commands{Nimbrel::makeSAXRecord({{"rid", "1"}})};
    EXPECT_FALSE(c->ackRmcCommands(commands));
    EXPECT_EQ(c->takeLastError(), "Authentication Failed");
    auto reqs = server.requests("/core/ackrmccommands");
    // Sent once: the refused command is not repeated.
    ASSERT_EQ(reqs.size(), 1u);
}

TEST_F(SignIn, AcceptedReplyWithUnreadableCookiesSignsNobodyIn) {
    // The server says yes, but its session cookie cannot be read: there is no session to use, so
    // the connector must not count as signed in (nor keep part of the cookies).
    const std::string accepted =
        "<commands><command><result>1</result><message>ok</message></command></commands>";
    // Goes through the server's control path because the scripted reply needs a header of its own
    // besides the body.
    auto scriptAccepted = [&](const std::string& path, const std::string& cookie) {
        server.control(
            "/_test/fail",
            {{"path", path}, {"action", "body"}, {"body", accepted}, {"header", "Set-Cookie: " + cookie}});
    };
    // The name and value could be read in both; it is the attribute that is broken, a Max-Age that
    // is no number or an Expires that is no date. The whole cookie has to be turned down.
    for (const std::string cookie : {"tsid=abc; Max-Age=soon", "tsid=abc; Expires=some day"}) {
        scriptAccepted("/core/loginguest", cookie);
        auto c = connector("alice", {{"password", "secret"}});
        EXPECT_FALSE(c->Authenticate(true)) << cookie;
        // loginFailed stays clear too: the server did accept the password, so this is not a
        // refusal.
        EXPECT_EQ(flagsOf(*c), kNone) << cookie;
        EXPECT_TRUE(c->getCookies().empty()) << cookie;
        EXPECT_FALSE(c->takeLastError().empty()) << cookie;

        auto bob = connector("bob", {{"password", "b0b&=pw"}});
        // alice's sign-in has used up the scripted reply, so the server answers this first step
        // itself and asks for the code.
        ASSERT_FALSE(bob->Authenticate(false));
        ASSERT_TRUE(bob->isTwoFactorRequired());
        scriptAccepted("/core/2falogin", cookie);
        EXPECT_FALSE(bob->doTwoFactorLogin("424242")) << cookie;
        // twoFactorRequired is left from the first step; the failed second step must add nothing
        // to it.
        EXPECT_EQ(flagsOf(*bob), (Flags{false, false, true, false, false, false})) << cookie;
        EXPECT_TRUE(bob->getCookies().empty()) << cookie;
    }
}

TEST_F(SignIn, DeviceCodeAndSecondFactorCodeAreEncoded) {
    // Codes holding form delimiters must arrive whole: sent raw, "&" and "=" would split them
    // into other form items and the server would refuse them.
    TestServer::User erin;
    erin.name = "erin";
    // Holds a "+" as well, which form decoding would turn into a blank if it were sent raw.
    erin.deviceCode = "K&y=1 2+/";
    erin.twoFactorCode = "4 2&=";
    server.addUser(erin);
    auto c = connector("erin", {{"loginmode", "1"}, {"devauthcode", erin.deviceCode}});
    // A correct device code does not replace the second factor, so this account goes through both
    // codes in one flow.
    ASSERT_FALSE(c->Authenticate(false));
    ASSERT_TRUE(c->isTwoFactorRequired());
    ASSERT_TRUE(c->doTwoFactorLogin(erin.twoFactorCode));
    EXPECT_TRUE(c->isAuthenticated());

    auto login = server.requests("/core/loginguest");
    ASSERT_EQ(login.size(), 1u);
    // The successful sign-in already shows that the server could read the codes; this pins the
    // exact bytes, "K&y=1 2+/" becoming "K%26y%3D1%202%2B%2F".
    EXPECT_EQ(login[0].body.rfind("userid=erin&dsc=K%26y%3D1%202%2B%2F&remote_client_id=", 0), 0u)
        << login[0].body;
    auto second = server.requests("/core/2falogin");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].body.rfind("userid=erin&code=4%202%26%3D&token=", 0), 0u) << second[0].body;
}
