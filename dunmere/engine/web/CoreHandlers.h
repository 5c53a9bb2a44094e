// The request handlers of the local web service, one class per route. The factory makes one per
// request; they keep nothing between requests.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <functional>

namespace Poco {
namespace Net {
// The signatures below take the response by reference only, so this declaration is enough; a
// source file that calls its members includes the Poco header itself.
class HTTPServerResponse;
}
}  // namespace Poco

namespace Brisel {
namespace Sync {

// Ignores the request and answers with status 404 and a fixed line of text.
class Core404RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

// A request the access rules turned away.
class CoreRefusedRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

// Reports the runner's sync folder as XML, read afresh for each request.
class CoreStatusRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

// Needs no parameters. The reply has the same content with or without a runner, so it does not
// show that a sync took place.
class CoreSyncNow : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

// The runner is told that something changed, but not what: the request is not read.
class CoreFileChanged : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

class CoreFileBrowser : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

// Looks in the overlay cache first and asks the runner only on a miss.
class CoreOverlayStatusRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

// Unlike the other routes with a "path", this one takes a server path, and its usual answer is an
// HTML page instead of XML.
class CoreWebEdit : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

// The link goes out twice, in the reply and to the clipboard; an empty url in the reply means that
// none was made.
class CoreGetShareLink : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

class CoreUnlock : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

class CoreLock : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

class CoreViewWebFile : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

class CoreShowUI : public Poco::Net::HTTPRequestHandler {
public:
    // The function may be empty, in which case the route only replies.
    explicit CoreShowUI(std::function<void()> showUserInterface) : show(std::move(showUserInterface)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    // Runs on the thread that serves the request and before the reply, so a slow function keeps
    // the caller waiting.
    std::function<void()> show;
};

// The "/webedit" page: it closes its window when the download worked, and says OK or FAILED.
void sendEditHTMLResponse(bool ok, Poco::Net::HTTPServerResponse& response);

}  // namespace Sync
}  // namespace Brisel
