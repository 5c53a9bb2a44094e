// The dialogs' own server session: signed in with the stored credentials, or carrying the
// single-sign-on cookies without any request; failures only logged. And a request that meets a
// lost session: one new sign-in and one more try, never more.
#include <gtest/gtest.h>

#include <functional>

#include <Poco/Message.h>

#include "support/TestSupport.h"
#include "dunmere/app/browser/logic/DialogConnector.h"

using namespace dunmere::test;
using Brisel::Sync::makeLoggedInConnector;
using Brisel::Sync::runSignedIn;
using Brisel::Sync::SignedInRequest;

namespace {

// The extra fields are written last, so a case can also override the url or profile set here.
Nimbrel::SAXRecordList account(const TestServer& server, const std::map<std::string, std::string>& extra) {
    auto record = Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}});
    for (const auto& [k, v] : extra) (*record)[k] = v;
    return {record};
}

}  // namespace

// The second and third cases carry cookie text but a mode other than "2", so the cookies must be
// ignored and a normal sign-in made. A refused sign-in still returns a connector; the flag and the
// log tell that it failed.
TEST(DialogConnector, PasswordAccountsSignInAndOnlyExactModeTwoIsSingleSignOn) {
    TestServer server;
    TestServer::User alice;
    alice.name = "alice";
    alice.password = "secret";
    alice.deviceCode = "dev-123";
    server.addUser(alice);
    struct Case {
        std::map<std::string, std::string> fields;
        bool loggedIn;
    } cases[] = {
        {{{"password", "secret"}, {"RMC_CLIENT_DISP_NAME", "Ostrel"}}, true},
        // A device-code account signs in with its code.
        {{{"devauthcode", "dev-123"}, {"loginmode", "1"}, {"ssocookie", "A=1"}}, true},
        {{{"password", "secret"}, {"loginmode", "0"}, {"ssocookie", "A=1"}}, true},
        {{{"password", "wrong"}, {"RMC_CLIENT_DISP_NAME", "Ostrel"}}, false},
    };
    for (const auto& c : cases) {
        LogCapture log("Sync");
        // Starting from the opposite of the expected result proves that the call writes the flag
        // in both directions.
        bool loggedIn = !c.loggedIn;
        auto connector = makeLoggedInConnector(account(server, c.fields), loggedIn, 1);
        ASSERT_TRUE(connector);
        EXPECT_EQ(loggedIn, c.loggedIn);
        EXPECT_EQ(connector->isAuthenticated(), c.loggedIn);
        EXPECT_EQ(log.contains(Poco::Message::PRIO_ERROR, "Failed to authenticate client"), !c.loggedIn);
    }
    // Every sign-in went out under the account's client name.
    auto logins = server.requests();
    ASSERT_FALSE(logins.empty());
    // The first request belongs to the first case, whose display name field is Ostrel.
    EXPECT_EQ(logins.front().header("User-Agent"), "Ostrel");
}

// The text is split at commas and the spaces around names and values are dropped. An entry needs
// exactly one equals sign, so "bad" and "x=y=z" are left out and two cookies remain.
TEST(DialogConnector, SingleSignOnCarriesTheCookiesWithoutARequest) {
    TestServer server;
    const auto before = server.requests().size();
    {
        bool loggedIn = false;
        auto connector = makeLoggedInConnector(
            account(server, {{"loginmode", "2"}, {"ssocookie", "A=1, B = 2 ,bad,x=y=z"}}), loggedIn, 1);
        ASSERT_TRUE(connector);
        // The flag is true although no server has confirmed the cookies; the unchanged request
        // count at the end of the test shows that none was asked.
        EXPECT_TRUE(loggedIn);
        const auto& cookies = connector->getCookies();
        ASSERT_EQ(cookies.size(), 2u);
        EXPECT_EQ(cookies[0].getName(), "A");
        EXPECT_EQ(cookies[0].getValue(), "1");
        EXPECT_EQ(cookies[1].getName(), "B");
        EXPECT_EQ(cookies[1].getValue(), "2");
    }
    // No cookie text, or none that reads as a cookie: no session at all.
    for (const std::string text : {"", "bad, x=y=z"}) {
        LogCapture log("Sync");
        // The flag starts as true, so a false afterwards shows that the failing path resets it and
        // does not merely return an empty connector.
        bool loggedIn = true;
        auto connector = makeLoggedInConnector(account(server, {{"loginmode", "2"}, {"ssocookie", text}}), loggedIn, 1);
        EXPECT_FALSE(connector) << text;
        EXPECT_FALSE(loggedIn) << text;
        EXPECT_EQ(log.count("Cookies not available in SSO mode!"), 1) << text;
    }
    EXPECT_EQ(server.requests().size(), before);
}

// A lost session costs at most two listings and one sign-in. If the new sign-in is refused, the
// listing is not repeated, hence 1 and 1; a plain server error gets no sign-in at all.
TEST(DialogConnector, ALostSessionIsSignedInAgainOnceAndTheRequestRepeatedOnce) {
    TestServer server;
    server.addUser("alice", "pw");
    server.makeFolder("/alice/Docs");
    struct Case {
        std::string name;
        std::function<void()> before;  // what the server does before the request
        SignedInRequest outcome;
        std::size_t listings, signIns;  // requests the call sent
        bool signedInFirst = true;      // the connector's own sign-in went through
    } cases[] = {
        {"a live session", [] {}, SignedInRequest::Done, 1, 0},
        {"the session ended", [&] { server.clearSessions(); }, SignedInRequest::Done, 2, 1},
        {"an error that is no lost session",
         [&] {
             // Status 500 does not say that the session is gone, so it ends as Failed after a
             // single listing.
             server.scriptFailure({"/core/getfilelist", "status", 500, "down"});
         },
         SignedInRequest::Failed, 1, 0},
        {"the session ends again at once",
         [&] {
             // Both the first listing and its repetition meet a 401, and the second one is final:
             // the result is SessionLost without another sign-in.
             server.scriptFailure({"/core/getfilelist", "status", 401, "", 0, 0, 2});
         },
         SignedInRequest::SessionLost, 2, 1},
        {"the new sign-in is refused",
         [&] {
             server.clearSessions();
             server.addUser("alice", "changed");
         },
         SignedInRequest::SessionLost, 1, 1},
        {"a connector whose sign-in had failed", [&] { server.addUser("alice", "pw"); }, SignedInRequest::Done, 1, 1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases and some of them change the password, so it is set
        // anew each time. With "other" the connector's own sign-in with "pw" fails, which is the
        // start the last case needs.
        server.addUser("alice", c.signedInFirst ? "pw" : "other");
        bool loggedIn = false;
        auto connector = makeLoggedInConnector(account(server, {{"password", "pw"}}), loggedIn, 1);
        ASSERT_EQ(loggedIn, c.signedInFirst);
        c.before();
        // Counted after the connector is made and the server prepared, so that the differences
        // below cover only what runSignedIn sends.
        const std::size_t listings = server.requests("/core/getfilelist").size();
        const std::size_t signIns = server.requests("/core/loginguest").size();
        Nimbrel::SAXRecordList records, meta;
        std::string error;
        // The request is handed over as a callable because it may have to run twice. In the last
        // case its single listing succeeds, so the sign-in must have come before it.
        EXPECT_EQ(
            runSignedIn(*connector, [&] { return connector->getFileList("/alice", records, meta, error); }),
            c.outcome);
        EXPECT_EQ(server.requests("/core/getfilelist").size() - listings, c.listings);
        EXPECT_EQ(server.requests("/core/loginguest").size() - signIns, c.signIns);
        EXPECT_EQ(!records.empty(), c.outcome == SignedInRequest::Done);
        // A scripted failure that was not used up would otherwise hit the next case.
        server.clearFailures();
    }
}
