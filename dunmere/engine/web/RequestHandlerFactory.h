// Routing of the local web service: the access rules every request passes first, then the route
// table, matched by prefix on the raw request target.
//
// Access rules. The service is reachable by every local process and, through the user's browser,
// by every web page, so a request is refused (403, "404 Sorry, Forbidden", and a log line) when
//   - its Host is not "127.0.0.1:<port>" or "localhost:<port>" (a page reaching us through a
//     name of its own, by DNS rebinding);
//   - it carries an Origin other than that of the configured server;
//   - it lacks this start's token (header "X-Dunmere-Token" or query parameter "token"), on every
//     route but "/status", "/showui" and "/webedit";
//   - it is "/webedit" without the server's origin in its Origin or, lacking one, its Referer:
//     the server's page opens it by a navigation, which cannot know the token.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Types.h>

#include <functional>
#include <memory>
#include <string>

namespace Brisel {
namespace Sync {

// What the factory checks requests against and hands to the handlers; fixed once the server
// serves.
struct WebServiceAccess {
    std::string token;
    Poco::UInt16 port = 0;
    std::function<void()> showUserInterface;
};

class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit RequestHandlerFactory(std::shared_ptr<const WebServiceAccess> access);
    ~RequestHandlerFactory() override;
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    std::shared_ptr<const WebServiceAccess> access;
};

// Whether `url` (an Origin or a Referer) has the same scheme, host and port as the server URL.
// An Origin carries nothing but those three.
bool hasServerOrigin(const std::string& url, const std::string& serverUrl, bool isOrigin);

// The request target as it may be logged: the value of a "token" parameter replaced.
std::string targetForLog(const std::string& target);

}  // namespace Sync
}  // namespace Brisel
