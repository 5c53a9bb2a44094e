// What a reply to a request made in a session says of that session: whether it is the server's
// (or a proxy's or sign-in portal's in front of it) word that the session is gone, in any of the
// forms such a word takes, rather than an answer of the API.
//
// A signed-in request is answered in the API's own form: XML records, or the short texts of the
// transfers. A session that ended is answered otherwise: HTTP 401 (the server's own form), HTTP
// 403, a web page (a portal's sign-in page, status 200), or a text saying so ("Authentication
// Failed", "Invalid session"). The texts are looked for only in a reply that carried no answer,
// so that a listing naming a file "Invalid session.txt" is never taken for one.
#pragma once

#include <string>

namespace Nimbrel {

// Whether the reply is a web page, by its content type (HTML or XHTML) or, without one that says
// so, by its first characters ("<!DOCTYPE html", "<html"; any case, after blanks).
bool isPageReply(const std::string& contentType, const std::string& body = "");

// Whether a text says the session is gone: "Authentication Failed", "AuthenticationFailed" or
// "Invalid session", in any case, within the text's first 64 KiB.
bool saysSessionEnded(const std::string& text);

// The judgement. `status` and `contentType` are the reply's; `unanswered` is its body (or the
// start of it) when the reply carried no answer of the API, and empty otherwise. True for 401
// and 403, for a page with a 2xx status, and for an unanswered text that says so.
bool replyEndsSession(int status, const std::string& contentType, const std::string& unanswered = "");

}  // namespace Nimbrel
