/*
 * Judges from a reply's status, content type and text whether the session behind it is gone.
 * replyEndsSession asks the cheapest question first, the status, then isPageReply, then
 * saysSessionEnded; both look at the body through a lower-cased prefix of limited length, so a
 * long one costs little.
 */
#include "connector/SessionEnd.h"

#include <algorithm>
#include <cctype>

namespace Nimbrel {

namespace {

constexpr std::size_t kSessionTextLookedAt = 65536;

std::string sessionLowerPrefix(const std::string& text, std::size_t length) {
    std::string out = text.substr(0, std::min(length, text.size()));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool sessionTextAt(const std::string& text, std::size_t at, const char* part) {
    return text.compare(at, std::char_traits<char>::length(part), part) == 0;
}

}  // namespace

bool isPageReply(const std::string& contentType, const std::string& body) {
    // Without a ';' find gives npos, which the helper cuts to the text's length; "Text/HTML;
    // charset=x" becomes "text/html".
    std::string type = sessionLowerPrefix(contentType, contentType.find(';'));
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
               type.end());
    if (type == "text/html" || type == "application/xhtml+xml") return true;
    const std::string start = sessionLowerPrefix(body, 1024);
    // A UTF-8 byte order mark would hide the tag behind it, so its three bytes are stepped over.
    std::size_t at = sessionTextAt(start, 0, "\xef\xbb\xbf") ? 3 : 0;
    while (at < start.size() && std::isspace(static_cast<unsigned char>(start[at]))) ++at;
    return sessionTextAt(start, at, "<!doctype html") || sessionTextAt(start, at, "<html");
}

bool saysSessionEnded(const std::string& text) {
    const std::string start = sessionLowerPrefix(text, kSessionTextLookedAt);
    return start.find("authentication failed") != std::string::npos ||
           start.find("authenticationfailed") != std::string::npos ||
           start.find("invalid session") != std::string::npos;
}

bool replyEndsSession(int status, const std::string& contentType, const std::string& unanswered) {
    if (status == 401 || status == 403) return true;
    // An HTML page with status 500 does not count here, but its text still goes through the next
    // check.
    if (status >= 200 && status <= 299 && isPageReply(contentType, unanswered)) return true;
    return !unanswered.empty() && saysSessionEnded(unanswered);
}

}  // namespace Nimbrel
