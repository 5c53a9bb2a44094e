// Routing of requests to endpoint handlers, and the HTTP glue around them.
//
// An endpoint is a method, a path and a handler function; endpoint files register theirs in a
// register*Endpoints function listed in Endpoints.cpp. The glue reads the whole request, builds a
// Call (parameters decoded, session user resolved), writes the request log, applies scripted
// failures, checks the session, runs the handler with the state locked and sends its Reply.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "Exchange.h"
#include "RequestLog.h"
#include "ServerState.h"
#include "StreamExchange.h"

namespace testserver {

enum class Access {
    Public,   // no session needed
    Session,  // without a valid session cookie: endedSessionReply (401 unless set otherwise)
};

// Handlers run with ServerState::mutex held: they must not block.
using Handler = std::function<Reply(const Call&, ServerState&)>;

struct Route {
    Access access = Access::Session;
    Handler handler;
    StreamHandler stream;  // instead of `handler`, for endpoints that stream their bodies
};

class Router {
public:
    // `method` "*" matches every method.
    void add(const std::string& method, const std::string& path, Access access, Handler handler);
    // An endpoint that reads its request body and writes its reply itself (StreamExchange.h).
    void addStream(const std::string& method, const std::string& path, Access access, StreamHandler handler);
    const Route* find(const std::string& method, const std::string& path) const;

private:
    std::map<std::pair<std::string, std::string>, Route> routes_;
};

// The session cookie the sign-in endpoints set and every Access::Session endpoint checks.
extern const char* const kSessionCookie;

// Request handler factory of the API listener (logged, scriptable) or of the control listener.
class ApiHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    ApiHandlerFactory(std::shared_ptr<ServerState> state, std::shared_ptr<Router> router,
                      std::shared_ptr<RequestLog> log);
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    std::shared_ptr<ServerState> state_;
    std::shared_ptr<Router> router_;
    std::shared_ptr<RequestLog> log_;  // null for the control listener
};

}  // namespace testserver
