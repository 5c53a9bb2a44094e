// The handlers that join the local machine with the server's web pages: the web view of a local
// file's folder, and quick editing of a server file from a page of the server.
#include <Poco/File.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <initializer_list>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/RunnerServices.h"
#include "dunmere/engine/web/CoreHandlers.h"
#include "dunmere/engine/web/KwWebServerWorker.h"
#include "dunmere/engine/web/WebServiceSupport.h"
#include "synccore/BrowserLaunch.h"
#include "synccore/EditingDownload.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

// The pieces of each part of the page are joined by two tabs and three blanks.
std::string joinPieces(std::initializer_list<const char*> pieces) {
    // For example, the pieces "a", "" and "b" give a, the separator twice, then b: an empty piece
    // adds no text but keeps its separator.
    std::string out;
    // A flag is used because testing whether out is empty would drop the separator after an empty
    // first piece.
    bool first = true;
    for (const char* piece : pieces) {
        if (!first) out += "\t\t   ";
        out += piece;
        first = false;
    }
    return out;
}

// Joined on the first call and then shared by all requests. C++ makes the initialisation of a
// local static thread-safe, and the text is constant afterwards.
const std::string& pageHead() {
    static const std::string head = joinPieces(
        {"<!DOCTYPE html>",
         "<html>",
         "<head>",
         "<style>",
         "",
         "body",
         "{",
         "font-family: sans-serif;",
         "font-size: 14px;",
         "}",
         "",
         "h2 { border-bottom: 1px solid }",
         "",
         "#statustag{display:inline-block;*display:inline;zoom:1;line-height:normal;white-space:nowrap;"
         "vertical-align:baseline;text-align:center;cursor:pointer;-webkit-user-drag:none;-webkit-user-"
         "select:"
         "none;-moz-user-select:none;-ms-user-select:none;user-select:none}.pure-button::-moz-focus-inner{"
         "padding:0;border:0}",
         "#statustag {",
         "font-family: inherit;",
         "font-size: 100%;",
         "*font-size: 90%; ",
         "*overflow: visible; ",
         "padding: 0.5em 1em;",
         "color: #444; ",
         "color: rgba(0, 0, 0, 0.80); ",
         "*color: #444; ",
         "border: 1px solid #999;  ",
         "border: none rgba(0, 0, 0, 0);  ",
         "background-color: #E6E6E6;",
         "text-decoration: none;",
         "border-radius: 2px;",
         "}",
         "",
         "",
         "</style>",
         "</head>"});
    return head;
}

// Ends inside the open status element, right after "Load ", so that the OK or FAILED written next
// completes the label. pageTail closes the element.
const std::string& pageMiddle() {
    static const std::string middle = joinPieces(
        {"<h2 class=\"btn\">Quick Editing</h2>",
         "<p>For document editing to work properly, you need the latest sync app installed and running on "
         "your "
         "computer. Make sure you are also logged in as the same user account as in the web site.</p>",
         "<div id=\"statustag\">Load "});
    return middle;
}

const std::string& pageTail() {
    static const std::string tail = joinPieces({"</div>", "</body></html>"});
    return tail;
}

}  // namespace

// Errors are caught and logged here, so a caller's own catch does not send another reply after
// this one. No status is set, so the FAILED page also goes out with Poco's default of 200.
void sendEditHTMLResponse(bool ok, Poco::Net::HTTPServerResponse& response) {
    try {
        response.setContentType("text/html");
        std::ostream& out = response.send();
        // The body tag lies between head and middle because it varies: with ok it carries the
        // script that closes the window, without ok the page stays open to be read.
        out << pageHead() << (ok ? "<body onload=\"javascript:window.close();\">" : "<body>") << pageMiddle()
            << (ok ? "OK" : "FAILED") << pageTail();
    } catch (...) {
        logCaughtException("Brisel::Sync::sendEditHTMLResponse");
    }
}

// Checks that the path belongs to the sync folder, turns a file into its folder, then opens the
// matching server page in the default browser.
void CoreViewWebFile::handleRequest(Poco::Net::HTTPServerRequest& request,
                                    Poco::Net::HTTPServerResponse& response) {
    const Poco::Net::HTMLForm form = parseQueryForm(request);
    try {
        std::string path = form.get("path");
        KwAppRunner& runner = handlerRunner();
        // The sync folder itself passes this first test. A path outside it opens nothing, yet the
        // normal reply with result 1 is still sent.
        if (placeInSyncPath(path, runner.getSyncPath()) != SyncPathPlace::outside) {
            // The web view shows folders: a file stands for the folder that holds it.
            try {
                // If the file system cannot be asked, the path is kept and treated as a folder; so
                // is a path that does not exist.
                Poco::File item(path);
                if (item.exists() && !item.isDirectory()) {
                    std::string name, folder;
                    Brisel::Util::splitPath(path, name, folder);
                    path = folder;
                }
            } catch (...) {
            }
            std::string relative;
            // Tested again because the path may have moved up one level: a file directly in the
            // sync folder now stands for the sync folder itself, which is not below it. This call
            // also fills relative.
            if (placeInSyncPath(path, runner.getSyncPath(), &relative) != SyncPathPlace::below)
                throw std::out_of_range("the sync folder itself has no server path");
            // The remote path follows the #, in the URL's fragment, which a browser keeps to
            // itself and does not send in the HTTP request.
            const std::string url = runner.getServerUrl() + "#expl-tabl." + mapRelativePathToRemote(relative);
            Brisel::Util::launchDefaultBrowser(url);
        }
    } catch (...) {
        sendFailureReply(response);
        return;
    }
    // The browser has been launched by now, so trouble with the reply is only logged.
    try {
        sendReply(response, "text/xml",
                  std::string("<commands>") + "<command>" + "<type>viewwebfile</type>" +
                      "<result>1</result>" + "<message></message>" + "</command>" + "</commands>");
    } catch (...) {
        logCaughtException("Brisel::Sync::CoreViewWebFile::handleRequest");
    }
}

// Signs in, downloads the server file into the web-edit folder and reports the outcome as a page.
// Each path through it sends one answer.
void CoreWebEdit::handleRequest(Poco::Net::HTTPServerRequest& request,
                                Poco::Net::HTTPServerResponse& response) {
    const Poco::Net::HTMLForm form = parseQueryForm(request);
    try {
        // A server path here, not a local one.
        const std::string path = form.get("path");
        // An empty path gets the FAILED page. A missing one makes get throw and ends in the
        // failure reply at the bottom.
        if (path.empty()) {
            sendEditHTMLResponse(false, response);
            return;
        }
        std::unique_ptr<Nimbrel::MwConnector> connector = openHandlerConnector(
            "Quick Edit", "Authentication Failed or bad 2FA code or Bad Dev Auth Code", false);
        if (!connector) {
            sendEditHTMLResponse(false, response);
            return;
        }
        const bool ok = Brisel::Util::downloadForEditing(*connector, getWebEditFolder(), path);
        // Releases the connector before the page is written, so that a slow browser does not keep
        // it alive.
        connector.reset();
        sendEditHTMLResponse(ok, response);
    } catch (...) {
        // Covers failures before any page was sent, since sendEditHTMLResponse deals with its own
        // errors.
        sendFailureReply(response);
    }
}

}  // namespace Sync
}  // namespace Brisel
