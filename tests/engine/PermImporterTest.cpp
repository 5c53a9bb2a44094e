// The permission importer against the test server: a real tree's folder lists sent as the exact
// XML documents, to the matching server paths, parents first; its settings; folders missing on
// the server or refused by it; sign-in problems. The tree lives under the build folder; skipped
// where that file system keeps no user extended attributes or ACLs.
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/engine/perm/NTFSPermHelper.h"
#include "dunmere/engine/perm/NTFSPermImporter.h"
#include "support/FolderAccessSupport.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

using Fields = std::map<std::string, std::string>;

// Type 0 stands for allow and 1 for deny: entries built with 1 are expected with the flag "deny"
// in the sent documents. The entry's flags stay as its constructor leaves them.
KwACEPtr ace(const std::string& name, int type, const std::string& letters) {
    KwACEPtr a(new KwACE);
    a->m_name = name;
    a->m_aceType = type;
    a->m_permissions = letters;
    return a;
}

// The name goes in as it is, with no XML escaping, so this helper suits names without markup
// characters. The number i is the entry's place in the list, counted from 0, and the three tags of
// an entry share it.
std::string e(int i, const std::string& name, const std::string& flag, const std::string& perm) {
    const std::string n = std::to_string(i);
    return "<ace_name_" + n + ">" + name + "</ace_name_" + n + "><ace_flag_" + n + ">" + flag +
           "</ace_flag_" + n + "><ace_perm_" + n + ">" + perm + "</ace_perm_" + n + ">";
}

// The count comes from the number of entries, while the numbers inside them come from the caller,
// who has to count 0, 1, 2 in step with the vector.
std::string doc(bool inherit, const std::vector<std::string>& entries) {
    std::string out = std::string("<xml><acl><inherit>") + (inherit ? "1" : "0") + "</inherit><count>" +
                      std::to_string(entries.size()) + "</count>";
    for (const auto& x : entries) out += x;
    return out + "</acl></xml>";
}

class PermImporterTest : public ::testing::Test {
protected:
    // GTEST_SKIP and a failed ASSERT both return from SetUp, and googletest then leaves the test
    // body out, so a test runs on a finished tree or not at all.
    void SetUp() override {
        std::string why;
        if (!folderAccessSupported(tree.path(), why)) GTEST_SKIP() << why;
        // Neither account may be the user running the test. That user owns the tree and has an
        // entry of its own in the expected lists, so with daemon or bin as owner two expected
        // entries would fall on one name.
        for (const char* u : {"daemon", "bin"})
            if (userId(u) < 0 || userId(u) == static_cast<long long>(::geteuid()))
                GTEST_SKIP() << "needs the user " << u;
        if (groupId("sudo") < 0) GTEST_SKIP() << "needs the group sudo";
        owner = userName(::geteuid());
        server.addUser("alice", "secret");
        // The folder c is left out here but made locally below, which gives the one folder the
        // importer can't find on the server. The two dots in v..1 are there for the disabledotdot
        // setting.
        for (const std::string f : {"/alice/imp", "/alice/imp/a", "/alice/imp/a/b", "/alice/imp/v..1"})
            server.makeFolder(f);
        root = tree / "imp";
        for (const std::string f : {"a/b", "c", "v..1"}) makeDirs(root + "/" + f);
        // Set explicitly, so the umask has no say in the result. With 0700 the owner's entry goes
        // out as an allow of RW, while Users and EVERYONE are denied.
        for (const std::string f : {"", "/v..1"}) ::chmod((root + f).c_str(), 0700);
        ::chmod((root + "/c").c_str(), 0750);
        NTFSPermHelper helper;
        KwACLEntryPtr a(new KwACLEntry);
        a->m_inherit = true;
        // One denial and one grant in a list that also inherits: the RWM of bin is sent spelled
        // out as RWDSM, and the owner's inherited entry joins the two.
        a->m_aces = {ace("daemon", 1, "W"), ace("bin", 0, "RWM")};
        ASSERT_TRUE(helper.applyPermissions(root + "/a", a));
        KwACLEntryPtr b(new KwACLEntry);
        // The names differ in the case of their last letter, and they stay two entries. m_inherit
        // isn't set here, and the document expected for this folder carries inherit 0.
        b->m_aces = {ace("Administrators", 0, "R"), ace("AdministratorS", 0, "W")};
        ASSERT_TRUE(helper.applyPermissions(root + "/a/b", b));
    }

    Nimbrel::SAXRecordList records(const Fields& settings = {}, const std::string& password = "secret") {
        Nimbrel::SAXRecord r = Nimbrel::makeSAXRecord(
            {{"url", server.url()}, {"profile", "alice"}, {"password", password}, {"hostname", "laptop-1"}});
        // Written last, so a setting that has the key of a sign-in field replaces that field.
        for (const auto& [k, v] : settings) (*r)[k] = v;
        return {r};
    }

    // C++ doesn't let a default argument name a non-static member, so an omitted source folder
    // arrives empty and is replaced by root in the body.
    std::vector<std::string> import(const Nimbrel::SAXRecordList& config, const std::string& from = "",
                                    const std::string& to = "/alice/imp") {
        std::vector<std::string> lines;
        NTFSPermImporter importer;
        // The callback writes to a local by reference, so this relies on importPermissions making
        // its calls before it returns.
        importer.importPermissions(from.empty() ? root : from, to, config,
                                   [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }

    // (path, body) of every ACL sent.
    std::vector<std::pair<std::string, std::string>> sent() {
        std::vector<std::pair<std::string, std::string>> out;
        // The server's list of requests grows over the whole test: after a second import, those of
        // the first still stand in front.
        for (const auto& r : server.requests("/core/applyacl")) out.emplace_back(r.uri, r.body);
        return out;
    }

    TestServer server;
    TempDir tree{buildTreeRoot()};
    // The user running the test, who owns the folders made in SetUp and therefore turns up in the
    // sent lists.
    std::string owner;
    std::string root;
};

TEST_F(PermImporterTest, SendsEachFolderListAsTheServerTakesIt) {
    LogCapture log;
    const auto lines = import(records());
    // The folder c is announced first and then found missing on the server, so it has two lines.
    // There is no line for v..1, because the default settings leave it out.
    EXPECT_EQ(lines, (std::vector<std::string>{"Processing: " + root, "Processing: " + root + "/a",
                                               "Processing: " + root + "/a/b", "Processing: " + root + "/c",
                                               "Remote Path Doesn't exist, skipping: /alice/imp/c", "Done"}));
    const auto expected = std::vector<std::pair<std::string, std::string>>{
        // The root has no list of its own: its POSIX ACL (mode 0700), nothing inherited.
        {"/core/applyacl?path=%2Falice%2Fimp",
         doc(false, {e(0, owner, "allow", "RW"), e(1, "Users", "deny", "RWDSM"),
                     e(2, "EVERYONE", "deny", "RWDSM")})},
        // The inherited entry of the owner goes as well, after the folder's own grants.
        {"/core/applyacl?path=%2Falice%2Fimp%2Fa",
         doc(true, {e(0, "bin", "allow", "RWDSM"), e(1, owner, "allow", "RW"), e(2, "daemon", "deny", "W"),
                    e(3, "Users", "deny", "RWDSM"), e(4, "EVERYONE", "deny", "RWDSM")})},
        // Only the first "Administrator" of the text is written in lower case.
        {"/core/applyacl?path=%2Falice%2Fimp%2Fa%2Fb",
         doc(false, {e(0, "administrators", "allow", "R"), e(1, "AdministratorS", "allow", "W"),
                     e(2, "Users", "deny", "RWDSM"), e(3, "EVERYONE", "deny", "RWDSM")})},
    };
    // Comparing whole vectors checks the order as well as the content: root, a, a/b. Nothing was
    // sent for c.
    EXPECT_EQ(sent(), expected);
    for (const auto& r : server.requests("/core/applyacl")) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    }
    // Each folder is looked for on the server first; files are never sent.
    EXPECT_EQ(server.requests("/app/explorer/fileexists").size(), 4u);
    EXPECT_EQ(log.count("ACL applied successfully!"), 3);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, "Server connection retained"));
    // The first 40 characters of the document for a/b take in inherit 0 and count 4. The root's
    // document has inherit 0 with count 3 and that of a has inherit 1 with count 5, so a match
    // can't come from either.
    EXPECT_TRUE(
        log.contains(Poco::Message::PRIO_INFORMATION, "ACL String: " + expected[2].second.substr(0, 40)));
    // The server keeps what it was sent.
    auto item = server.item("/alice/imp/a");
    EXPECT_EQ(item["acl group bin"], "RWDSM allow");
    EXPECT_EQ(item["acl group daemon"], "W deny");
    EXPECT_EQ(item["acl group EVERYONE"], "RWDSM deny");
}

TEST_F(PermImporterTest, SettingsChangeWhatIsScannedAndSent) {
    struct Case {
        Fields settings;
        bool dotDotSent;
        bool everyoneDenied;
    };
    // Settings left out show the defaults: v..1 isn't sent in the first case, and EVERYONE is
    // denied in the third. In the last case "yes" doesn't switch the denial on.
    const std::vector<Case> cases = {
        {{{"denypermsforeveryonegroup", "0"}}, false, false},
        {{{"denypermsforeveryonegroup", "1"}, {"disabledotdot", "0"}}, true, true},
        {{{"disabledotdot", "1"}, {"kwscantype", "multi"}}, false, true},
        {{{"disabledotdot", "0"}, {"kwscantype", "multi"}, {"denypermsforeveryonegroup", "yes"}},
         true,
         false},
    };
    for (const auto& c : cases) {
        // The imports of all cases go to one server, so the position where this one starts is kept
        // and the earlier requests are cut off below.
        const std::size_t before = server.requests("/core/applyacl").size();
        const auto lines = import(records(c.settings));
        EXPECT_EQ(lines.back(), "Done");
        const auto all = sent();
        std::vector<std::pair<std::string, std::string>> mine(all.begin() + static_cast<long>(before),
                                                              all.end());
        // Fatal on purpose: with fewer requests, mine[0] or mine[3] below would read past the end
        // of the vector.
        ASSERT_EQ(mine.size(), c.dotDotSent ? 4u : 3u);
        EXPECT_EQ(mine[0].second,
                  doc(false, c.everyoneDenied ? std::vector<std::string>{e(0, owner, "allow", "RW"),
                                                                         e(1, "Users", "deny", "RWDSM"),
                                                                         e(2, "EVERYONE", "deny", "RWDSM")}
                                              : std::vector<std::string>{e(0, owner, "allow", "RW"),
                                                                         e(1, "Users", "deny", "RWDSM")}));
        for (const auto& [uri, body] : mine)
            EXPECT_EQ(body.find("EVERYONE") != std::string::npos, c.everyoneDenied) << uri;
        if (c.dotDotSent) {
            // In path order v..1 follows c, so its list is the fourth sent and its line stands
            // directly before "Done".
            EXPECT_EQ(mine[3].first, "/core/applyacl?path=%2Falice%2Fimp%2Fv..1");
            EXPECT_EQ(lines[lines.size() - 2], "Processing: " + root + "/v..1");
        }
    }
}

TEST_F(PermImporterTest, RefusedListsAndUnreadableFoldersAreReportedAndTheImportGoesOn) {
    // The HTTP status is 200 and the refusal is the result 0 in the body. The script serves one
    // request: the lists for a and a/b, sent after the root's, go through.
    server.scriptFailure({"/core/applyacl", "body", 200,
                          "<?xml version=\"1.0\"?><commands><command><type>applyacl</type><result>0</result>"
                          "<message>no</message></command></commands>"});
    const auto lines = import(records());
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Processing: " + root, "Remote Path Apply ACL failed for : /alice/imp",
                  "Processing: " + root + "/a", "Processing: " + root + "/a/b", "Processing: " + root + "/c",
                  "Remote Path Doesn't exist, skipping: /alice/imp/c", "Done"}));
    // The refused request counts too: root, a and a/b.
    EXPECT_EQ(server.requests("/core/applyacl").size(), 3u);

    // A root that is not there: one line for it, and still the end.
    const auto missing = import(records(), tree / "missing");
    // The / binds tighter than the +, so the path is built before the text is put in front of it.
    EXPECT_EQ(missing, (std::vector<std::string>{"Processing: " + tree / "missing",
                                                 "ACL extraction failed for: " + tree / "missing", "Done"}));
}

TEST_F(PermImporterTest, SignInProblemsEndItBeforeAnyScan) {
    struct Case {
        std::string name;
        Nimbrel::SAXRecordList config;
        std::string reply;  // scripted sign-in reply, or ""
        std::string line;
        // Whether this capture also sees the line as an error. Without a server the line reaches
        // the callback but isn't expected here.
        bool rootLogged;
    };
    // The result number picks the message: 3 gives the same line as a wrong password, 10 the one
    // about the timeout.
    auto signInReply = [](const std::string& result) {
        return "<?xml version=\"1.0\"?><commands><command><type>loginguest</type><result>" + result +
               "</result><message>m</message></command></commands>";
    };
    Nimbrel::SAXRecordList nowhere = records();
    (*nowhere[0])["url"] = "http://127.0.0.1:1";
    const std::vector<Case> cases = {
        {"second factor", records(), signInReply("3"), "2FA needed or Bad Login or Bad Device Auth Code",
         true},
        {"wrong password", records({}, "wrong"), "", "2FA needed or Bad Login or Bad Device Auth Code", true},
        {"code expired", records(), signInReply("10"), "Device Auth Code Session Timeout", true},
        {"no server", nowhere, "", "Failed to connect to server", false},
    };
    for (const auto& c : cases) {
        if (!c.reply.empty()) server.scriptFailure({"/core/loginguest", "body", 200, c.reply});
        LogCapture log;
        EXPECT_EQ(import(c.config), std::vector<std::string>{c.line}) << c.name;
        EXPECT_EQ(log.contains(Poco::Message::PRIO_ERROR, c.line), c.rootLogged) << c.name;
        // This name in the log would show that a folder's list had been read before the sign-in
        // was settled.
        EXPECT_FALSE(log.contains("getKwACLEntryForPath")) << c.name;
    }
    // Checked after the loop, so the two totals cover all the cases together.
    EXPECT_EQ(server.requests("/app/explorer/fileexists").size(), 0u);
    EXPECT_EQ(server.requests("/core/applyacl").size(), 0u);
}

}  // namespace
