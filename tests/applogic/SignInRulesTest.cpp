// The login form's checks before and after it talks to the server.
#include <gtest/gtest.h>

#include "dunmere/app/shell/logic/SignInRules.h"

using namespace Brisel::Sync;
using Nimbrel::makeSAXRecord;

// Each row gives the typed text and the plain-http setting, then the problem and suggestion that
// checkServerUrl must return. A port is dropped from a suggestion only when it is the default of
// that scheme: https with :443/x suggests no port but https with :80/x keeps :80, and for http it
// is the other way round.
TEST(SignInRules, ServerUrlForms) {
    using P = ServerUrlProblem;
    struct Case {
        std::string typed;
        bool allowPlain;
        P problem;
        // Filled only where the problem is hasPath; for every other outcome the check must leave
        // it empty.
        std::string suggestion;
    } cases[] = {
        {"https://files.example.org", false, P::none, ""},
        {"  https://files.example.org:8443 \t", false, P::none, ""},
        {"HTTPS://files.example.org", false, P::badScheme, ""},
        {"files.example.org", false, P::badScheme, ""},
        {"ftp://files.example.org", false, P::badScheme, ""},
        {"https://files.example.org/", false, P::hasPath, "https://files.example.org"},
        {"https://files.example.org:443/x", false, P::hasPath, "https://files.example.org"},
        {"https://files.example.org:80/x", false, P::hasPath, "https://files.example.org:80"},
        {"http://127.0.0.1:80/?a=b", false, P::hasPath, "http://127.0.0.1"},
        {"http://127.0.0.1:443/", false, P::hasPath, "http://127.0.0.1:443"},
        {"https://files.example.org:9000/core", false, P::hasPath, "https://files.example.org:9000"},
        {"https://files.example.org:notaport", false, P::unparsable, ""},
        {"https://", false, P::unparsable, ""},
        // Plain http carries the password in clear: loopback or the setting only.
        {"http://files.example.org", false, P::plainHttp, ""},
        {"http://files.example.org", true, P::none, ""},
        {"http://localhost:8080", false, P::none, ""},
        {"http://127.0.0.1:8080", false, P::none, ""},
        {"http://127.1.2.3", false, P::none, ""},
        {"http://127.example.org", false, P::plainHttp, ""},
        {"http://[::1]:8080", false, P::none, ""},
        {"http://[0:0:0:0:0:0:0:1]", false, P::none, ""},
        {"http://LocalHost", false, P::none, ""},
        {"http://127.255.255.254", false, P::none, ""},
        // Not addresses: these are names, looked up through DNS.
        {"http://127.0.0.999", false, P::plainHttp, ""},
        {"http://127.0.0.256", false, P::plainHttp, ""},
        {"http://127.0.0.09", false, P::plainHttp, ""},
        {"http://127..0.1", false, P::plainHttp, ""},
        {"http://127.1", false, P::plainHttp, ""},
        {"http://127.0.0.1.", false, P::plainHttp, ""},
        {"http://localhost.", false, P::plainHttp, ""},
        {"http://[::2]", false, P::plainHttp, ""},
        {"http://[::ffff:127.0.0.1]", false, P::plainHttp, ""},
        // An IPv6 suggestion keeps its brackets, and the form accepts its own suggestion.
        {"https://[::1]:8443/core", false, P::hasPath, "https://[::1]:8443"},
        {"http://[::1]/", false, P::hasPath, "http://[::1]"},
    };
    for (const auto& c : cases) {
        const ServerUrlCheck check = checkServerUrl(c.typed, c.allowPlain);
        EXPECT_EQ(check.problem, c.problem) << c.typed;
        EXPECT_EQ(check.suggestion, c.suggestion) << c.typed;
    }
    for (const auto& c : cases)
        if (!c.suggestion.empty()) {
            EXPECT_EQ(checkServerUrl(c.suggestion, c.allowPlain).problem, P::none) << c.suggestion;
        }
    // The table compares only problem and suggestion, so the trimming of the address handed back
    // is checked here.
    EXPECT_EQ(checkServerUrl("  https://a.example  ", false).url, "https://a.example");
    EXPECT_STREQ(kServerUrlPrefill, "https://");
}

TEST(SignInRules, AccountIsLowerCasedInAsciiAndTrimmed) {
    EXPECT_EQ(normaliseAccount("  Alice.Smith \t"), "alice.smith");
    EXPECT_EQ(normaliseAccount("ÉMILE"), "Émile");  // letters outside ASCII keep their case
    // Blanks alone trim down to an empty account name.
    EXPECT_EQ(normaliseAccount("   "), "");
}

// The checks run in a fixed order: the fetch, an empty list, the supportostrel key, then OS. The
// third row has the right OS but still ends as notOstrel because the key is absent. Only the key's
// presence counts: its value is empty, "1" or "0" in the rows that get past that step.
TEST(SignInRules, ServerStatusRecords) {
    using P = ServerStatusProblem;
    struct Case {
        // Tells the two rows with an empty list apart: false gives failed, true gives empty.
        bool fetched;
        Nimbrel::SAXRecordList status;
        P problem;
        // Empty for notCloud as well as for none, so a caller must test the problem and not take
        // an empty message for success.
        std::string message;
    } cases[] = {
        {false, {}, P::failed, "Error getting server status!"},
        {true, {}, P::empty, "Empty Server status received!"},
        {true, {makeSAXRecord({{"OS", "BRISEL_CLOUD"}})}, P::notOstrel, "Server doesn't support Ostrel"},
        {true, {makeSAXRecord({{"supportostrel", ""}, {"OS", "OTHER"}})}, P::notCloud, ""},
        {true, {makeSAXRecord({{"supportostrel", "1"}})}, P::notCloud, ""},
        {true, {makeSAXRecord({{"supportostrel", "0"}, {"OS", "BRISEL_CLOUD"}})}, P::none, ""},
    };
    for (const auto& c : cases) {
        const P problem = judgeServerStatus(c.fetched, c.status);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(serverStatusMessage(problem), c.message);
    }
}

// A key the server leaves out gets its default. One sent empty depends on the key:
// networkfoldername falls back to "Network Folders", while disablemyfiles stays empty.
TEST(SignInRules, PolicyKeysOfARemotelyManagedServer) {
    struct Case {
        Nimbrel::SAXRecord status;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {makeSAXRecord({{"rmclevel", "1"}}),
         {{"disablemyfiles", "0"},
          {"networkfoldername", "Network Folders"},
          {"teamfoldername", "Team Folders"},
          {"teamfolderaccount", ""}}},
        {makeSAXRecord({{"rmclevel", "1"},
                        {"disablemyfiles", ""},
                        {"networkfoldername", ""},
                        {"teamfoldername", "Teams"},
                        {"teamfolderaccount", "tf"}}),
         {{"disablemyfiles", ""},
          {"networkfoldername", "Network Folders"},
          {"teamfoldername", "Teams"},
          {"teamfolderaccount", "tf"}}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(hasRemoteManagement(c.status));
        // The account starts with an older folder name, which must be replaced even when the
        // status has no such key, and with a url, which is no policy key and must survive the
        // copy.
        Nimbrel::SAXRecord account = makeSAXRecord({{"url", "u"}, {"networkfoldername", "Old"}});
        copyPolicyKeys(c.status, account);
        // The fallback text separates a key stored with an empty value, as teamfolderaccount is in
        // the first row, from one never written.
        for (const auto& e : c.expected)
            EXPECT_EQ(Nimbrel::recordValue(account, e.first, "<absent>"), e.second) << e.first;
        EXPECT_EQ(Nimbrel::recordValue(account, "url"), "u");
    }
    // Unlike the records above, this one has no rmclevel key.
    EXPECT_FALSE(hasRemoteManagement(makeSAXRecord({{"supportostrel", ""}})));
}

// Ids 10001 and 10002 block the sign-in, and 10001 also asks for a wipe. The other ids used here
// are handed back in deferred.
TEST(SignInRules, CommandsOfAnUntrustedServerAreSorted) {
    const auto command = [](const std::string& id, const std::string& message = "") {
        return makeSAXRecord({{"remote_command_id", id}, {"message", message}});
    };
    SignInCommands none = sortSignInCommands({command("10005"), command("10008")});
    EXPECT_FALSE(none.block);
    EXPECT_EQ(none.deferred.size(), 2u);

    // The block comes second, yet it takes effect and the command before it is still kept in
    // deferred.
    SignInCommands block = sortSignInCommands({command("10005"), command("10002")});
    EXPECT_TRUE(block.block);
    EXPECT_FALSE(block.wipe);
    EXPECT_EQ(block.reason, "Admin has blocked this client from logging in. Login disallowed");
    // ASSERT ends the test here on a wrong size, since the next line would read past the end of an
    // empty list.
    ASSERT_EQ(block.deferred.size(), 1u);
    EXPECT_EQ(Nimbrel::recordValue(block.deferred[0], "remote_command_id"), "10005");

    // With both ids present the wipe decides the reason: the block that follows neither clears the
    // flag nor replaces the text.
    SignInCommands wipe = sortSignInCommands({command("10001"), command("10002")});
    EXPECT_TRUE(wipe.block);
    EXPECT_TRUE(wipe.wipe);
    EXPECT_EQ(wipe.reason, "Admin has blocked and issued remote wipe of this client. Login disallowed");
}

TEST(SignInRules, SameStoredAccount) {
    const auto stored = makeSAXRecord({{"url", "https://a.example"}, {"profile", "alice"}});
    // The typed values are compared after trimming, and the account name without regard to case,
    // so " Alice " matches the stored "alice".
    EXPECT_TRUE(sameStoredAccount(stored, " https://a.example ", " Alice "));
    EXPECT_FALSE(sameStoredAccount(stored, "https://b.example", "alice"));
    EXPECT_FALSE(sameStoredAccount(stored, "https://a.example", "bob"));
    // Empty values on both sides are equal as text but must not count as a stored account.
    EXPECT_FALSE(sameStoredAccount(makeSAXRecord({{"url", ""}, {"profile", ""}}), "", ""));
}
