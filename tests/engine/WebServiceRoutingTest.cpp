// The local web service's routes as a local client meets them (the token and a loopback Host),
// and every request it must turn away, with nothing done on the server, the disk or the screen.
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "WebServiceTestSupport.h"
#include "synccore/GuiBridge.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

// Sends real HTTP requests to the local web service that a fixture starts, and compares the
// answers with what each route or refusal must give. Three of the tests run tables of cases
// through a loop. Beside the answer they look at the test server's request list, the launcher's
// record and the GUI events, which show whether a request did anything behind its reply. One
// fixture starts the service without a user interface callback, the other with one that counts its
// calls. Recorders have to exist before the request is sent, and the server's request count is
// taken before a loop so that set-up traffic is left out.
const char* const kForbidden = "404 Sorry, Forbidden";
// Both page texts begin with 404, yet the forbidden page is expected with status 403. The body
// therefore cannot stand in for the status, and the tests check the two separately.
const char* const kNotFound = "404 Sorry, Page Not Found!";

// The result is fixed at 1 and the message is empty, so this body does not prove that a command
// worked: "/lock" on an unknown top folder answers it together with a "Lock Failed" notice. The
// type names the command and not the path asked for, as "/lockfile" answers with "lock".
std::string commandReply(const std::string& type) {
    return "<commands><command><type>" + type +
           "</type><result>1</result><message></message></command></commands>";
}

// The lines the service logs about routing and access, in order.
std::vector<std::string> serviceLines(const LogCapture& log) {
    std::vector<std::string> out;
    // Other log lines are skipped, so a case can compare the exact list without depending on
    // whatever else is logged during the request. A matching line is kept whole, with its target
    // and reason.
    for (const auto& line : log.lines())
        if (line.text.find("URL Handler not found for ") != std::string::npos ||
            line.text.find("Local web service refused ") != std::string::npos)
            out.push_back(line.text);
    return out;
}

// The reason phrase a status line carries with each status the service answers.
std::string reasonFor(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        default:
            // A status outside the three gives a text that names the number, so the comparison of
            // reasons fails with a readable message.
            return "status " + std::to_string(status) + " is not one the service answers";
    }
}

// The options are left at their defaults here, so no user interface callback is set and "/showui"
// has nothing to call.
class WebServiceRouting : public ::testing::Test {
protected:
    WebServiceFixture web;
    // Members are initialised in the order they are declared, so the fixture has to stand above
    // the path read from it.
    std::string sync = web.syncPath();
};

// A program with a user interface to show.
KwWebServerOptions countingShows(const std::shared_ptr<std::atomic<int>>& shown) {
    KwWebServerOptions options;
    // The lambda holds its own share of the counter, which keeps it alive for as long as the
    // service keeps the callback. The counter is atomic because the call need not come from the
    // test's thread.
    options.showUserInterface = [shown] { ++*shown; };
    return options;
}

// The counter must be declared before the web fixture, whose initialiser already hands it to the
// callback. In the other order an unconstructed pointer would be captured.
class WebServiceWithUi : public ::testing::Test {
protected:
    std::shared_ptr<std::atomic<int>> shown = std::make_shared<std::atomic<int>>(0);
    WebServiceFixture web{"Sync & <Co>", countingShows(shown)};
    std::string sync = web.syncPath();
};

}  // namespace

// A route is chosen by how the target begins, letter case included: "/statusx?path=whatever" is
// answered like "/status" and "/lockfile" like "/lock", while "/STATUS" matches nothing. An
// absolute target matches nothing either, since it begins with "http:".
TEST_F(WebServiceRouting, EveryRouteAndItsPrefixQuirks) {
    const std::string port = std::to_string(web.service->getPort());
    // The folder name holds "&", "<" and ">" so that the status reply has to escape them. Only the
    // name is written in escaped form here; the root is used as it is.
    const std::string escapedSync = web.folders.root() + "/Sync &amp; &lt;Co&gt;";
    const std::string status =
        "<system><status><syncfolder>" + escapedSync + "</syncfolder></status></system>";
    // This path lies beside the sync folder, not below it. The routes answer it like a success,
    // with no event.
    const std::string outside = queryValue(web.folders.root() + "/elsewhere/a.txt");
    // This one is below the sync folder, but under a top folder that matches no place on the
    // server. The lock still gets the usual body, and only the notice tells of the failure.
    const std::string unknownTop = queryValue(sync + "/Other/a.txt");
    using Events = std::vector<std::pair<int, std::string>>;
    // Each row holds everything a request may cause. An empty log line or event list means that
    // none may appear, not that it goes unchecked.
    struct Case {
        std::string target;
        int status;
        std::string contentType;
        std::string body;
        std::string logLine;  // what the service logs, or nothing
        Events events;
    };
    // The same route differs by its path. "/lock" is a quiet 200 outside the sync folder, a 200
    // with "Lock Failed" under an unknown top folder, and a 403 with "Lock Failed" on the sync
    // folder itself. The name of the path parameter is read in any letter case: "PATH" is accepted
    // and gives "none" for the sync folder, whereas "/My Files" gives "ok".
    const std::vector<Case> cases = {
        {"/", 404, "text/html", kNotFound, "", {}},
        {"/?a=1", 404, "text/html", kNotFound, "URL Handler not found for /?a=1", {}},
        {"/share", 404, "text/html", kNotFound, "", {}},
        {"/sharelink", 404, "text/html", kNotFound, "", {}},
        {"/status", 200, "text/xml", status, "", {}},
        {"/statusx?path=whatever", 200, "text/xml", status, "", {}},
        {"/STATUS", 404, "text/html", kNotFound, "URL Handler not found for /STATUS", {}},
        {"http://127.0.0.1:" + port + "/status",
         404,
         "text/html",
         kNotFound,
         "URL Handler not found for http://127.0.0.1:" + port + "/status",
         {}},
        // Not a URI at all: the 404 page before any prefix is looked at, and no log line.
        {"/status%zz", 404, "text/html", kNotFound, "", {}},
        // The token given in the query never reaches the log.
        {"/nothing?a=1&token=" + web.service->getToken(),
         404,
         "text/html",
         kNotFound,
         "URL Handler not found for /nothing?a=1&token=***",
         {}},
        {"/syncnow", 200, "text/xml", commandReply("syncnow"), "", {}},
        {"/filechanged", 200, "text/xml", commandReply("filechanged"), "", {}},
        {"/filebrowser", 200, "text/xml", commandReply("filebrowser"), "", {{GUI_OPEN_FILE_BROWSER, ""}}},
        // Nothing to show in a program that set no user interface.
        {"/showui", 200, "text/xml", commandReply("showui"), "", {}},
        {"/getoverlaystatus", 403, "text/html", kForbidden, "", {}},
        {"/getoverlaystatus?path=" + queryValue(sync + "/My Files"),
         200,
         "text/xml",
         "<overlays><overlay><status>ok</status></overlay></overlays>",
         "",
         {}},
        {"/getoverlaystatus?PATH=" + queryValue(sync),
         200,
         "text/xml",
         "<overlays><overlay><status>none</status></overlay></overlays>",
         "",
         {}},
        {"/getsharelink?path=" + outside,
         200,
         "text/xml",
         "<sharelink><share><url></url></share></sharelink>",
         "",
         {}},
        {"/getsharelink?path=" + unknownTop,
         200,
         "text/xml",
         "<sharelink><share><url></url></share></sharelink>",
         "",
         {{GUI_NOTIFY, ""}}},
        {"/getsharelink", 403, "text/html", kForbidden, "", {}},
        {"/getsharelink?path=" + queryValue(sync), 403, "text/html", kForbidden, "", {}},
        {"/lockfile?path=" + outside, 200, "text/xml", commandReply("lock"), "", {}},
        {"/lock?path=" + unknownTop,
         200,
         "text/xml",
         commandReply("lock"),
         "",
         {{GUI_NOTIFY, "Lock Failed"}}},
        {"/lock?path=" + queryValue(sync), 403, "text/html", kForbidden, "", {{GUI_NOTIFY, "Lock Failed"}}},
        {"/unlock", 403, "text/html", kForbidden, "", {{GUI_NOTIFY, "Unlock Failed"}}},
        {"/unlock?path=" + outside, 200, "text/xml", commandReply("unlock"), "", {}},
        {"/viewwebfile", 403, "text/html", kForbidden, "", {}},
        {"/viewwebfile?path=" + outside, 200, "text/xml", commandReply("viewwebfile"), "", {}},
        {"/viewwebfile?path=" + queryValue(sync), 403, "text/html", kForbidden, "", {}},
        {"/webedit", 403, "text/html", kForbidden, "", {}},
        {"/webedit?path=", 200, "text/html", expectedEditPage(false), "", {}},
    };
    // A page of the server calls "/webedit"; the other routes do not look at the Referer.
    const Headers fromServerPage = {{"Referer", web.serverOrigin() + "/"}};
    // Only the growth from here on matters, as signing in during set-up may already have used the
    // server.
    const std::size_t serverRequests = web.server.requests().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A fresh capture and event list for each row keep one request's lines and events from
        // being counted for the next.
        LogCapture log;
        GuiEvents events;
        const WebReply reply = web.get(c.target, fromServerPage);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.reason, reasonFor(c.status));
        EXPECT_EQ(reply.contentType, c.contentType);
        EXPECT_EQ(reply.body, c.body);
        // The whole list is compared, so a second line fails a row just as a missing one does.
        EXPECT_EQ(serviceLines(log),
                  c.logLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logLine});
        EXPECT_EQ(events.events(), c.events);
    }
    // None of these needed the server, and nothing was opened.
    EXPECT_EQ(web.server.requests().size(), serverRequests);
    EXPECT_TRUE(web.launcher->opened().empty());
}

// The server path keeps every piece of the local one, so a "." or ".." (or an empty piece) would
// name another place on the server than the one the local path is under: another user's folder,
// another share. Each route that acts on a server path refuses such a path as it refuses the sync
// folder itself, and nothing reaches the server or the launcher.
TEST_F(WebServiceRouting, ALocalPathWithAnUnsafePieceIsRefused) {
    // The file really exists, so a path such as "/My Files/./Docs/a.txt" leads to it on the disk.
    // The refusal must then come from the form of the path and not from a missing file.
    makeDirs(sync + "/My Files/Docs");
    writeFile(sync + "/My Files/Docs/a.txt", "alpha");
    // "/My Files" stands for "/alice" on the server, so the first path would become
    // "/alice/../bob/secret.txt", which is a file of bob's. The "." and double slash forms would
    // stay within alice's folder and are refused all the same.
    const std::vector<std::string> paths = {
        sync + "/My Files/../bob/secret.txt",
        sync + "/Shared with Me/bob/../../carol/x",
        sync + "/My Files/Docs/..",
        sync + "/My Files/./Docs/a.txt",
        sync + "/My Files//Docs/a.txt",
        sync + "//My Files/Docs/a.txt",
        sync + "/..",
    };
    using Events = std::vector<std::pair<int, std::string>>;
    struct Route {
        std::string target;
        Events events;
    };
    // Locking and unlocking tell the user that they failed, while the other two routes refuse in
    // silence. The events are therefore kept per route.
    const std::vector<Route> routes = {{"/lock?path=", {{GUI_NOTIFY, "Lock Failed"}}},
                                       {"/unlock?path=", {{GUI_NOTIFY, "Unlock Failed"}}},
                                       {"/getsharelink?path=", {}},
                                       {"/viewwebfile?path=", {}}};
    const std::size_t serverRequests = web.server.requests().size();
    // Seven paths against four routes make 28 requests, and each must get the same 403 page.
    for (const auto& path : paths) {
        for (const auto& route : routes) {
            SCOPED_TRACE(route.target + path);
            GuiEvents events;
            const WebReply reply = web.get(route.target + queryValue(path));
            EXPECT_EQ(reply.status, 403);
            EXPECT_EQ(reply.body, kForbidden);
            EXPECT_EQ(events.events(), route.events);
        }
    }
    EXPECT_EQ(web.server.requests().size(), serverRequests);
    EXPECT_TRUE(web.launcher->opened().empty());
    // Some of these paths would come down to this very file if they were tidied first, so an empty
    // owner shows that no "/lock" was carried out that way.
    EXPECT_EQ(web.server.item("/alice/Docs/a.txt")["lockedby"], "");
}

// "%zz" is no valid escape. In the path it gives the 404 page, as "/status%zz" does above, but in
// the query it ends in a bare 500 with an empty body. Not even the "Lock Failed" notice is sent.
TEST_F(WebServiceRouting, AQueryThatCannotBeDecodedIsLeftToTheServerLibrary) {
    LogCapture log;
    GuiEvents events;
    const WebReply reply = web.get("/lock?path=%zz");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.reason, "Internal Server Error");
    EXPECT_EQ(reply.body, "");
    EXPECT_TRUE(events.events().empty());
    EXPECT_TRUE(serviceLines(log).empty());
}

// Every row gets the same 403 page, so only the logged reason tells which check refused it. Most
// Host and Origin rows carry the right token, and those without it use "/status", which needs
// none, or "/showui", likewise, so a missing token cannot be the cause.
TEST_F(WebServiceWithUi, RefusedRequestsDoNothing) {
    const std::string port = std::to_string(web.service->getPort());
    const std::string token = web.service->getToken();
    // This has the right length but differs from the first character on: a token that starts with
    // "a" gives all "b", and one with another start gives all "a". A check of the length alone
    // would let it pass.
    const std::string wrongToken = std::string(token.size(), token[0] == 'a' ? 'b' : 'a');
    const std::string file = queryValue(sync + "/My Files/Docs/a.txt");
    // The file is there on both sides, so a request let through by mistake would find something to
    // lock, share or open.
    makeDirs(sync + "/My Files/Docs");
    writeFile(sync + "/My Files/Docs/a.txt", "alpha");
    const std::string serverFile = queryValue("/alice/Docs/a.txt");
    // The neighbouring port makes an origin that differs in nothing but the port. 65535 has no
    // valid successor, so 1 is used instead.
    const std::string otherPort = std::to_string(web.server.port() == 65535 ? 1 : web.server.port() + 1);
    const std::string serverHostPort = web.serverOrigin().substr(web.serverOrigin().find("://") + 3);
    const std::string page = web.serverOrigin() + "/index.html";

    struct Case {
        std::string target;
        Headers headers;
        // Whether the token header is sent by the fixture. The rows with a wrong token set it to
        // false and supply their own.
        bool withToken;
        std::string reason;
    };
    // In the last row the Referer is a real page of the server but the Origin is foreign. The
    // Origin decides, so a good Referer does not make up for it.
    const std::vector<Case> cases = {
        // No token, or not this start's.
        {"/lock?path=" + file, {}, false, "a missing or wrong token"},
        {"/lock?path=" + file, {{"X-Dunmere-Token", wrongToken}}, false, "a missing or wrong token"},
        {"/lock?path=" + file, {{"X-Dunmere-Token", token.substr(1)}}, false, "a missing or wrong token"},
        {"/lock?path=" + file + "&token=" + wrongToken, {}, false, "a missing or wrong token"},
        {"/unlock?path=" + file, {}, false, "a missing or wrong token"},
        {"/getsharelink?path=" + file, {}, false, "a missing or wrong token"},
        {"/viewwebfile?path=" + file, {}, false, "a missing or wrong token"},
        {"/getoverlaystatus?path=" + file, {}, false, "a missing or wrong token"},
        {"/syncnow", {}, false, "a missing or wrong token"},
        {"/filebrowser", {}, false, "a missing or wrong token"},
        {"/filechanged", {}, false, "a missing or wrong token"},
        {"/share", {}, false, "a missing or wrong token"},
        // Another Host: a page that reached us through a name of its own.
        {"/lock?path=" + file,
         {{"Host", "evil.example:" + port}},
         true,
         "a Host that is not this service: \"evil.example:" + port + "\""},
        {"/lock?path=" + file,
         {{"Host", "localhost.evil.example:" + port}},
         true,
         "a Host that is not this service: \"localhost.evil.example:" + port + "\""},
        {"/lock?path=" + file,
         {{"Host", "127.0.0.1"}},
         true,
         "a Host that is not this service: \"127.0.0.1\""},
        {"/status",
         {{"Host", "evil.example:" + port}},
         false,
         "a Host that is not this service: \"evil.example:" + port + "\""},
        {"/showui",
         {{"Host", "evil.example:" + port}},
         false,
         "a Host that is not this service: \"evil.example:" + port + "\""},
        // An Origin other than the server's.
        {"/lock?path=" + file,
         {{"Origin", "https://evil.example"}},
         true,
         "an Origin that is not the server's: \"https://evil.example\""},
        {"/getsharelink?path=" + file,
         {{"Origin", "null"}},
         true,
         "an Origin that is not the server's: \"null\""},
        {"/status",
         {{"Origin", "https://evil.example"}},
         false,
         "an Origin that is not the server's: \"https://evil.example\""},
        {"/getsharelink?path=" + file,
         {{"Origin", web.serverOrigin() + "/path"}},
         true,
         "an Origin that is not the server's: \"" + web.serverOrigin() + "/path\""},
        // "/webedit" only from the server's pages.
        {"/webedit?path=" + serverFile, {}, false, "neither an Origin nor a Referer of the server"},
        {"/webedit?path=" + serverFile, {}, true, "neither an Origin nor a Referer of the server"},
        {"/webedit?path=" + serverFile,
         {{"Referer", "https://evil.example/index.html"}},
         false,
         "neither an Origin nor a Referer of the server"},
        {"/webedit?path=" + serverFile,
         {{"Referer", "http://127.0.0.1:" + otherPort + "/"}},
         false,
         "neither an Origin nor a Referer of the server"},
        {"/webedit?path=" + serverFile,
         {{"Referer", "https://" + serverHostPort + "/"}},
         false,
         "neither an Origin nor a Referer of the server"},
        {"/webedit?path=" + serverFile,
         {{"Referer", page}, {"Origin", "https://evil.example"}},
         false,
         "an Origin that is not the server's: \"https://evil.example\""},
    };

    // This recorder spans the whole table, so a single event from any row is still there for the
    // check at the end.
    GuiEvents events;
    const std::size_t serverRequests = web.server.requests().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        LogCapture log;
        const WebReply reply = web.get(c.target, c.headers, c.withToken);
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.reason, "Forbidden");
        EXPECT_EQ(reply.contentType, "text/html");
        EXPECT_EQ(reply.body, kForbidden);
        // The log shows "***" for the value of the token parameter, so "/lock?path=X&token=bbb" is
        // expected as "/lock?path=X&token=***". Cutting at the parameter is enough because it
        // comes last in the rows that have it.
        const std::string shownTarget = c.target.find("&token=") == std::string::npos
                                            ? c.target
                                            : c.target.substr(0, c.target.find("&token=")) + "&token=***";
        EXPECT_EQ(serviceLines(log),
                  std::vector<std::string>{"Local web service refused " + shownTarget + ": " + c.reason});
        // The real token must stay out of the log as well, including in rows where the request
        // carried it in a header.
        EXPECT_EQ(log.count(token), 0);
    }
    // Without a Host at all.
    {
        LogCapture log;
        // The HTTP client session fills in a Host when the request has none, so this request has
        // to be written to the socket by hand.
        const std::string reply = web.raw("GET /status HTTP/1.0\r\n\r\n");
        // 24 is the length of the status line with its line break, so the headers that follow are
        // not compared here.
        EXPECT_EQ(reply.compare(0, 24, "HTTP/1.0 403 Forbidden\r\n"), 0) << reply;
        EXPECT_EQ(reply.substr(reply.size() - std::string(kForbidden).size()), kForbidden);
        EXPECT_EQ(serviceLines(log),
                  std::vector<std::string>{
                      "Local web service refused /status: a Host that is not this service: \"\""});
    }

    // Nothing reached the server, nothing was opened or downloaded, nobody was told anything.
    EXPECT_EQ(web.server.requests().size(), serverRequests);
    EXPECT_EQ(web.server.item("/alice/Docs/a.txt")["lockedby"], "");
    EXPECT_EQ(web.server.item("/alice/Docs/a.txt")["share"], "");
    EXPECT_TRUE(web.launcher->opened().empty());
    // The folder itself must not exist: a refused "/webedit" stops before any place for a download
    // is made.
    EXPECT_FALSE(fileExists(web.webEditFolder()));
    EXPECT_TRUE(events.events().empty());
    // "/showui" with a foreign Host was among the rows, and it must not have run the callback.
    EXPECT_EQ(*shown, 0);
}

TEST_F(WebServiceWithUi, WhatIsAcceptedWithoutTheTokenOrThroughOtherForms) {
    const std::string port = std::to_string(web.service->getPort());
    const std::string token = web.service->getToken();

    // "/status" and "/showui" need no token: a second start of the program has none.
    EXPECT_EQ(web.get("/status", {}, false).status, 200);
    EXPECT_EQ(web.get("/showui", {}, false).body, commandReply("showui"));
    // The reply is the same whether or not anything is shown, so only the counter proves that the
    // callback ran, and that it ran once.
    EXPECT_EQ(*shown, 1);

    // The token as a query parameter, in any letter case of its name; "localhost" as the Host;
    // the server's own Origin.
    EXPECT_EQ(web.get("/syncnow?token=" + token, {}, false).body, commandReply("syncnow"));
    EXPECT_EQ(web.get("/syncnow?Token=" + token, {}, false).body, commandReply("syncnow"));
    EXPECT_EQ(web.get("/syncnow", {{"Host", "localhost:" + port}}).body, commandReply("syncnow"));
    EXPECT_EQ(web.get("/syncnow", {{"Host", "LOCALHOST:" + port}}).body, commandReply("syncnow"));
    EXPECT_EQ(web.get("/syncnow", {{"Origin", web.serverOrigin()}}).body, commandReply("syncnow"));
    // A token of the right length that merely begins like this one does not pass.
    EXPECT_EQ(
        web.get("/syncnow?token=" + token.substr(0, 31) + (token[31] == '0' ? "1" : "0"), {}, false).status,
        403);
}
