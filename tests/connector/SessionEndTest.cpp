// The judgement of whether a reply to a signed-in request is the word that the session ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector/SessionEnd.h"

namespace {

// Feeds replyEndsSession a table of replies, each a status, a content type and some text, and
// checks its verdict; no server or connector takes part. A 401 or 403 ends the session whatever
// comes with it. With a 2xx status, an HTML page or one of the known session phrases does so too.
// Other error statuses do not, even when they bring a page.
TEST(SessionEnd, WhichRepliesSayTheSessionEnded) {
    struct Case {
        const char* what;
        int status;
        std::string contentType;
        // Left empty in the rows that the status or the content type must decide alone.
        std::string unanswered;
        bool ends;
    };
    const std::string page =
        "<!DOCTYPE html>\n<html><body><form><input type=\"password\"></form></body></html>";
    // A page is known by how its text begins, after blanks and a byte order mark, so "<html>"
    // inside "<r>" does not count. The phrases match in any case and inside a record, but only
    // near the start: 70000 blanks push "Invalid session" out of reach.
    const std::vector<Case> cases{
        {"401", 401, "text/xml", "", true},
        {"403 with a page", 403, "text/html", "", true},
        {"403 with nothing", 403, "", "", true},
        {"a page, by its type", 200, "text/html; charset=utf-8", "", true},
        {"a page, by its type in capitals", 200, "Text/HTML", "", true},
        {"an XHTML page", 200, "application/xhtml+xml", "", true},
        {"a page, by its text", 200, "application/octet-stream", page, true},
        {"a page after blanks and a byte order mark", 200, "", "\xef\xbb\xbf \r\n<HTML><body>x", true},
        {"a page with another 2xx", 203, "text/html", "", true},
        {"Invalid session", 200, "text/plain", "Invalid session\n", true},
        {"invalid session, other case, in a record", 200, "text/xml",
         "<commands><command><result>0</result><message>INVALID SESSION</message></command></commands>",
         true},
        {"Authentication Failed", 200, "text/xml", "<r><message>Authentication Failed</message></r>", true},
        {"AuthenticationFailed", 200, "text/xml", "AuthenticationFailed", true},
        {"an XML answer", 200, "text/xml; charset=utf-8", "", false},
        {"a text answer", 200, "text/plain", "", false},
        {"an error page of the server", 500, "text/html", "", false},
        {"a bad gateway page", 502, "text/html", page, false},
        {"a text that is no word of a session", 200, "text/plain", "Service busy, try again later", false},
        {"XML that merely mentions HTML", 200, "text/xml", "<r><html>x</html></r>", false},
        {"a 404", 404, "text/plain", "no endpoint", false},
        {"a session text past what is looked at", 200, "text/plain",
         std::string(70000, ' ') + "Invalid session", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Nimbrel::replyEndsSession(c.status, c.contentType, c.unanswered), c.ends) << c.what;
}

}  // namespace
