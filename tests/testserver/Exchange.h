// One request as an endpoint handler sees it, and the reply it gives back.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/NameValueCollection.h>

namespace testserver {

// A record of an XML reply: child-element name and text, in document order.
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Call {
    std::string method;   // "GET", "POST", ...
    std::string uri;      // as requested, with the query
    std::string path;     // decoded path without the query
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    Poco::Net::NameValueCollection headers;
    std::string body;  // raw body bytes
    // Query parameters and, for url-encoded form bodies, the form's parameters (decoded). A name
    // given more than once keeps its first value here; `all` keeps every one.
    std::map<std::string, std::string> params;
    std::vector<std::pair<std::string, std::string>> all;
    // The signed-in user of the request's session cookie; empty without a valid session.
    std::string user;
    std::string sessionId;

    std::string param(const std::string& name, const std::string& fallback = "") const {
        auto it = params.find(name);
        return it == params.end() ? fallback : it->second;
    }
    bool has(const std::string& name) const { return params.count(name) > 0; }
};

struct Reply {
    int status = 200;
    // XML reply: <root><meta>..</meta><element>..</element>...</root>. Used when `element`
    // is set; otherwise `body` is sent as it is with `contentType`.
    std::string root;     // default: element + "s"
    std::string element;  // record element name ("command", "status", ...)
    std::vector<Fields> records;
    std::vector<Fields> meta;
    std::string body;
    std::string contentType = "text/xml; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<Poco::Net::HTTPCookie> cookies;
    // Send the body gzip-compressed, with "Content-Encoding: gzip".
    bool gzip = false;

    // The usual one-record command reply.
    static Reply command(const std::string& type, const std::string& result, const std::string& message) {
        Reply r;
        r.element = "command";
        r.records.push_back({{"type", type}, {"result", result}, {"message", message}});
        return r;
    }
    static Reply text(int status, const std::string& body, const std::string& contentType = "text/plain") {
        Reply r;
        r.status = status;
        r.body = body;
        r.contentType = contentType;
        return r;
    }
    // The XML text of an element reply.
    std::string renderXml() const;
};

}  // namespace testserver
