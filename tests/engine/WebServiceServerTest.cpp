// The routes that act on the server (share link, lock, unlock, quick edit) observed on the test
// server, the web view opened through the launcher, and the sign-in failures of each.
#include <Poco/DirectoryIterator.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "WebServiceTestSupport.h"
#include "synccore/GuiBridge.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

// Sends requests for the routes that act on the server and checks each from several sides: the
// HTTP answer, the state and request list of the test server, the GUI events and what the launcher
// was asked to open. These have to be compared together, because several failures answer exactly
// like a success. The fixture signs in as alice, whose "/My Files" is "/alice" on the server. The
// sign-in test changes that user and the saved account step by step, so its stages depend on their
// order. The last test stops the service while a request is still being answered.
std::string commandReply(const std::string& type) {
    return "<commands><command><type>" + type +
           "</type><result>1</result><message></message></command></commands>";
}

// Lists files only, at any depth, so an empty folder adds nothing. The order is whatever the
// directory gives, and callers must not rely on it.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> out;
    // Poco's iterator throws for a folder that does not exist. Returning early lets a test ask
    // about the edit folder even when nothing ever created it.
    if (!fileExists(folder)) return out;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (it->isDirectory()) {
            for (const auto& f : filesBelow(it->path())) out.push_back(f);
        } else {
            out.push_back(it->path());
        }
    }
    return out;
}

// The local path below corresponds to "/alice/Docs/a.txt", which the fixture puts on the server.
// Set-up makes only its local folder, so a test that needs the file on the disk writes it itself.
class WebServiceServer : public ::testing::Test {
protected:
    WebServiceFixture web;
    std::string sync = web.syncPath();
    std::string localA = sync + "/My Files/Docs/a.txt";
    // What a browser sends when a page of the server sends it here by a link or a script.
    Headers navigationFromServer() const {
        // There is a Referer but no Origin, so "/webedit" has to accept the request on the Referer
        // alone. Routes that require the token get it separately.
        return {{"Referer", web.serverOrigin() + "/#expl-tabl./alice/Docs"},
                {"Sec-Fetch-Site", "cross-site"},
                {"Sec-Fetch-Mode", "navigate"},
                {"Sec-Fetch-Dest", "document"},
                {"Upgrade-Insecure-Requests", "1"},
                {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0"}};
    }
};

}  // namespace

TEST_F(WebServiceServer, ShareLinkMadeOnTheServerAndCopied) {
    writeFile(localA, "alpha");
    GuiEvents events;
    const WebReply reply = web.get("/getsharelink?path=" + queryValue(localA));
    // The identifier is read back from the server after the request, so the expected link is built
    // from the share that was really made. The check that it is not empty keeps a link without an
    // identifier from passing.
    const std::string share = web.server.item("/alice/Docs/a.txt")["share"];
    ASSERT_FALSE(share.empty());
    const std::string link = "https://127.0.0.1:" + std::to_string(web.server.port()) + "/url/" + share;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "text/xml");
    EXPECT_EQ(reply.body, "<sharelink><share><url>" + link + "</url></share></sharelink>");
    // The link reaches the clipboard before the notice names the file.
    EXPECT_EQ(events.events(), (std::vector<std::pair<int, std::string>>{{GUI_COPY_TO_CLIPBOARD, link},
                                                                         {GUI_NOTIFY, "a.txt"}}));
    const auto asked = web.server.requests("/app/quayshelf/quickshare");
    // Asking once matters: a repeated request would be a second attempt to share the same file.
    ASSERT_EQ(asked.size(), 1u);
    // The local "/My Files/Docs/a.txt" must arrive as "/alice/Docs/a.txt", with each slash sent as
    // %2F in the form body.
    EXPECT_NE(asked[0].body.find("sharelocation=%2Falice%2FDocs%2Fa.txt"), std::string::npos)
        << asked[0].body;
    EXPECT_EQ(asked[0].header("User-Agent"), "Cloud Connector");
}

// The failure shows only as an empty address, for the status stays 200 and no notice is sent. The
// one request to the server proves that the path was passed on and not turned away locally.
TEST_F(WebServiceServer, ShareLinkTheServerCannotMake) {
    GuiEvents events;
    const WebReply reply = web.get("/getsharelink?path=" + queryValue(sync + "/My Files/Docs/missing.txt"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<sharelink><share><url></url></share></sharelink>");
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(web.server.requests("/app/quayshelf/quickshare").size(), 1u);
}

TEST_F(WebServiceServer, LockAndUnlockOnTheServer) {
    GuiEvents events;
    // The file was never written to the local disk in this test. The lock works from the path
    // alone.
    WebReply reply = web.get("/lock?path=" + queryValue(localA));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "text/xml");
    EXPECT_EQ(reply.body, commandReply("lock"));
    auto item = web.server.item("/alice/Docs/a.txt");
    EXPECT_EQ(item["lockedby"], "alice");
    EXPECT_EQ(item["readlock"], "0");
    EXPECT_EQ(item["expiration"], "");

    reply = web.get("/unlock?path=" + queryValue(localA));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, commandReply("unlock"));
    EXPECT_EQ(web.server.item("/alice/Docs/a.txt")["lockedby"], "");
    // One recorder covers both requests, so this also checks that the notices come in the order of
    // the commands.
    EXPECT_EQ(events.events(), (std::vector<std::pair<int, std::string>>{{GUI_NOTIFY, "Lock Successful"},
                                                                         {GUI_NOTIFY, "Unlock Successful"}}));
}

// The replies are the same as for a lock that works, so the user learns of the refusal only from
// the notice.
TEST_F(WebServiceServer, LockTheServerRefusesAnswersTheSame) {
    web.server.lockAs("/alice/Docs/a.txt", "bob");
    GuiEvents events;
    EXPECT_EQ(web.get("/lock?path=" + queryValue(localA)).body, commandReply("lock"));
    EXPECT_EQ(web.get("/unlock?path=" + queryValue(localA)).body, commandReply("unlock"));
    // The unlock must not release a lock that belongs to someone else.
    EXPECT_EQ(web.server.item("/alice/Docs/a.txt")["lockedby"], "bob");
    EXPECT_EQ(events.events(), (std::vector<std::pair<int, std::string>>{{GUI_NOTIFY, "Lock Failed"},
                                                                         {GUI_NOTIFY, "Unlock Failed"}}));
    // One request each shows that the server itself refused, and that the refusal was not followed
    // by another try.
    EXPECT_EQ(web.server.requests("/core/lock").size(), 1u);
    EXPECT_EQ(web.server.requests("/core/unlock").size(), 1u);
}

// Three kinds of failed sign-in are set up one after another, and each stage first undoes or
// replaces what the one before it left. In all of them quick editing still answers 200 with its
// failure page, while the other routes answer 403.
TEST_F(WebServiceServer, SignInFailures) {
    const std::string lock = "/lock?path=" + queryValue(localA);
    const std::string unlock = "/unlock?path=" + queryValue(localA);
    const std::string share = "/getsharelink?path=" + queryValue(localA);
    const std::string edit = "/webedit?path=" + queryValue("/alice/Docs/a.txt");
    const std::string forbidden = "404 Sorry, Forbidden";
    const std::string lockText = "Authentication Failed or bad 2FA code or bad Device Auth Code";
    // This differs from the text above in its last words. Locking and unlocking log the first one,
    // sharing and quick editing the second, so the two cannot be merged.
    const std::string shareText = "Authentication Failed or bad 2FA code or Bad Dev Auth Code";
    const std::string timeout = "Device Auth Code Session Timeout";
    using Events = std::vector<std::pair<int, std::string>>;
    struct Case {
        std::string target;
        int status;
        std::string body;
        Events events;
        std::string logged;  // the one line the route logs about the sign-in, if any
    };
    // The headers of a server page go with every case, because "/webedit" would otherwise be
    // refused before it tried to sign in.
    auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.target);
            LogCapture log;
            GuiEvents events;
            const WebReply reply = web.get(c.target, navigationFromServer());
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.body, c.body);
            EXPECT_EQ(events.events(), c.events);
            const auto errors = log.texts(Poco::Message::PRIO_ERROR);
            // Each of the four texts is counted: the expected one must appear once and the other
            // three not at all. With an empty expectation all four must be absent. The last text
            // is wrapped in a string because a braced list in a loop needs elements of one type.
            for (const std::string& text : {lockText, shareText, timeout, std::string("Login Failed")})
                EXPECT_EQ(std::count(errors.begin(), errors.end(), text), text == c.logged ? 1 : 0) << text;
        }
    };

    // A refused login: the login-failed event, and no notice of the route.
    web.server.addUser("alice", "changed");
    check({{lock, 403, forbidden, {{GUI_LOGIN_FAILED, ""}}, lockText},
           {unlock, 403, forbidden, {{GUI_LOGIN_FAILED, ""}}, lockText},
           {share, 403, forbidden, {{GUI_LOGIN_FAILED, ""}}, shareText},
           {edit, 200, expectedEditPage(false), {{GUI_LOGIN_FAILED, ""}}, shareText}});

    // A sign-in that fails for another reason: "Login Failed", except for quick editing.
    web.server.addUser("alice", "secret");
    web.server.scriptFailure(TestServer::Failure("/core/loginguest", "status", 503, "", 0, 0, 0));
    check({{lock, 403, forbidden, {}, "Login Failed"},
           {share, 403, forbidden, {}, "Login Failed"},
           {edit, 200, expectedEditPage(false), {}, ""}});
    // Left in place, the 503 would answer the next sign-ins too and hide the expired session.
    web.server.clearFailures();

    // A device code whose session has run out.
    TestServer::User device;
    device.name = "alice";
    device.deviceCode = "device-code-1";
    device.deviceCodeExpired = true;
    web.server.addUser(device);
    // The account now signs in with the device code in place of a password. The code equals the
    // one given to the server's user, so the sign-in fails because the session expired and not
    // because the code is unknown.
    web.runner->saveAccount({Nimbrel::makeSAXRecord({{"url", web.server.url()},
                                                     {"profile", "alice"},
                                                     {"loginmode", "1"},
                                                     {"devauthcode", "device-code-1"},
                                                     {"disablesync", "1"}})});
    check({{lock, 403, forbidden, {{GUI_DEVICE_SESSION_EXPIRED, ""}}, timeout},
           {edit, 200, expectedEditPage(false), {{GUI_DEVICE_SESSION_EXPIRED, ""}}, timeout}});

    // These lists cover all three stages: no route went on to its own request after a failed
    // sign-in.
    EXPECT_TRUE(web.server.requests("/core/lock").empty());
    EXPECT_TRUE(web.server.requests("/core/unlock").empty());
    EXPECT_TRUE(web.server.requests("/app/quayshelf/quickshare").empty());
    EXPECT_TRUE(web.server.requests("/core/downloadfile").empty());
    EXPECT_TRUE(web.launcher->opened().empty());
}

TEST_F(WebServiceServer, QuickEditFromAPageOfTheServer) {
    GuiEvents events;
    const WebReply reply =
        web.get("/webedit?path=" + queryValue("/alice/Docs/a.txt"), navigationFromServer(), false);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "text/html");
    EXPECT_EQ(reply.body, expectedEditPage(true));

    // Downloaded into a folder of its own, described beside it, and opened.
    const auto files = filesBelow(web.webEditFolder());
    // One file is the download and the other its description. The assertion also guards the two
    // indexes used next.
    ASSERT_EQ(files.size(), 2u);
    // The directory order is not fixed, so the download is found by its last path piece:
    // ".../a.txt" gives "/a.txt".
    const std::string downloaded = files[0].substr(files[0].rfind('/')) == "/a.txt" ? files[0] : files[1];
    EXPECT_EQ(readFile(downloaded), "alpha");
    EXPECT_EQ(web.launcher->opened(), std::vector<std::string>{downloaded});
    EXPECT_EQ(
        events.events(),
        (std::vector<std::pair<int, std::string>>{{GUI_NOTIFY, "a.txt downloaded from cloud for editing"}}));

    // A script of the server's page, which sends its Origin.
    EXPECT_EQ(
        web.get("/webedit?path=" + queryValue("/alice/Docs/a.txt"), {{"Origin", web.serverOrigin()}}, false)
            .body,
        expectedEditPage(true));
    // The record still holds the first opening, so two in total means that the second request
    // opened its file once more.
    EXPECT_EQ(web.launcher->opened().size(), 2u);
}

TEST_F(WebServiceServer, QuickEditThatFails) {
    // The server has no such file: nothing is left behind and nothing opens.
    WebReply reply =
        web.get("/webedit?path=" + queryValue("/alice/Docs/missing.txt"), navigationFromServer(), false);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, expectedEditPage(false));
    // A name that could not be a file here.
    reply = web.get("/webedit?path=" + queryValue("/alice/Docs/.."), navigationFromServer(), false);
    EXPECT_EQ(reply.body, expectedEditPage(false));
    // This holds both when the edit folder was never made and when it holds no files.
    EXPECT_TRUE(filesBelow(web.webEditFolder()).empty());
    EXPECT_TRUE(web.launcher->opened().empty());
}

// A file on the disk opens its parent folder and a folder opens itself. For "/top.txt" the parent
// is the sync folder, which has no place of its own on the server, so the address ends after the
// bare prefix. A top folder the server does not know ends the same way.
TEST_F(WebServiceServer, WebViewOfTheFolderOfALocalPath) {
    // Both files must exist before the loop, since the route treats a path that is on the disk
    // differently from one that is not.
    writeFile(localA, "alpha");
    writeFile(sync + "/top.txt", "top");
    const std::string base = web.serverOrigin() + "#expl-tabl.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {localA, base + "/alice/Docs"},
        {sync + "/My Files/Docs", base + "/alice/Docs"},
        {sync + "/top.txt", base},
        // Not on the disk: the path itself.
        {sync + "/My Files/Docs/later.txt", base + "/alice/Docs/later.txt"},
        {sync + "/Elsewhere/x.txt", base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::size_t before = web.launcher->opened().size();
        const WebReply reply = web.get("/viewwebfile?path=" + queryValue(c.first));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, commandReply("viewwebfile"));
        // Exactly one more opening is required before the last entry is read, so the comparison
        // cannot pick up the address of an earlier case.
        ASSERT_EQ(web.launcher->opened().size(), before + 1);
        EXPECT_EQ(web.launcher->opened().back(), c.second);
    }
}

// The owner deletes the runner once stop returns: a request under way must be done by then.
TEST_F(WebServiceServer, StopWaitsForTheRequestUnderWay) {
    // The delay holds the share request open at the server, leaving time to call stop while the
    // route is still waiting.
    web.server.scriptFailure(TestServer::Failure("/app/quayshelf/quickshare", "delay", 200, "", 0, 300));
    GuiEvents events;
    // The client call blocks until the answer arrives, so it needs a thread of its own.
    auto answer =
        std::async(std::launch::async, [&] { return web.get("/getsharelink?path=" + queryValue(localA)); });
    // Without this wait, stop could come before the request had reached the service, and the test
    // would show nothing about requests under way.
    ASSERT_TRUE(eventually([&] { return !web.server.requests("/app/quayshelf/quickshare").empty(); }))
        << "the share link was not asked for";
    EXPECT_TRUE(web.service->stop());
    // This is checked before the client's answer is collected, so it shows that the route had
    // finished when stop returned and not merely some time later.
    EXPECT_EQ(events.count(GUI_COPY_TO_CLIPBOARD), 1);
    EXPECT_EQ(answer.get().status, 200);
    EXPECT_EQ(web.service->getPort(), 0);
}
