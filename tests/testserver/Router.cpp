/*
 * Takes an HTTP request from a Poco listener to its endpoint and sends the answer. The factory
 * makes one ApiRequestHandler per request, which either passes a streaming endpoint to serveStream
 * or reads the whole request into a Call, resolves the session, picks up a scripted failure, logs,
 * runs the handler and sends its Reply. The state mutex is taken briefly for the session and
 * failure lookup and again for the handler, and is free during logging, waits, delays and sending.
 * Routes are looked up without a lock, so they must be registered before requests arrive.
 */
#include "Router.h"

#include <algorithm>
#include <sstream>
#include <thread>

#include <Poco/DeflatingStream.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace testserver {

const char* const kSessionCookie = "tsid";

// A second registration of the same method and path replaces the first, whether that was an
// ordinary or a streaming route.
void Router::add(const std::string& method, const std::string& path, Access access, Handler handler) {
    routes_[{method, path}] = Route{access, std::move(handler), {}};
}

void Router::addStream(const std::string& method, const std::string& path, Access access, StreamHandler handler) {
    Route route;
    route.access = access;
    route.stream = std::move(handler);
    routes_[{method, path}] = std::move(route);
}

// An exact method wins over a "*" route of the same path. The pointer refers to the map's own
// entry, and adding other routes does not move it.
const Route* Router::find(const std::string& method, const std::string& path) const {
    auto it = routes_.find({method, path});
    if (it == routes_.end()) it = routes_.find({"*", path});
    return it == routes_.end() ? nullptr : &it->second;
}

namespace {

// Parameters of the type do not matter: "application/x-www-form-urlencoded; charset=utf-8" still
// counts as a form. A header that cannot be parsed means no form, not an error.
bool isFormBody(const Poco::Net::HTTPServerRequest& request) {
    if (!request.has("Content-Type")) return false;
    try {
        Poco::Net::MediaType type(request.getContentType());
        return type.matches("application", "x-www-form-urlencoded");
    } catch (...) {
        return false;
    }
}

Call buildCall(Poco::Net::HTTPServerRequest& request) {
    Call call;
    call.method = request.getMethod();
    call.uri = request.getURI();
    call.version = request.getVersion();
    call.headers = request;
    // The request stream can be read only once, so the body is kept here and the form below is
    // parsed from this copy; the log needs the same bytes.
    Poco::StreamCopier::copyToString(request.stream(), call.body);

    Poco::URI uri(call.uri);
    call.path = uri.getPath();
    std::vector<std::pair<std::string, std::string>> params;
    if (isFormBody(request)) {
        Poco::Net::HTMLForm form;
        form.setFieldLimit(0);  // a sync request may name many folders
        form.setValueLengthLimit(64 << 20);  // a scripted reply body may be large
        std::istringstream body(call.body);
        form.load(request, body);
        for (const auto& [name, value] : form) params.emplace_back(name, value);
    } else {
        params = uri.getQueryParameters();
    }
    call.all = params;
    // emplace keeps the first value of a repeated name: "a=1&a=2" leaves a=1 in params, while all
    // holds both pairs.
    for (const auto& [name, value] : params) call.params.emplace(name, value);
    return call;
}

// Sends the reply; with `cutOff` only the first half of the body goes out (the announced length
// is the whole) and the connection is closed. With `cutOff` and `announced` >= 0 the reply
// announces that length instead and the whole body goes out before the connection is closed.
// With `untilClose` no length is announced and the body ends when the connection closes
// (TransferSettings::untilCloseReplies); cut off, it closes without the TLS close.
void send(Poco::Net::HTTPServerResponse& response, const Reply& reply, Poco::Net::HTTPServerRequest* cutOff = nullptr,
          Poco::Net::HTTPServerRequest* untilClose = nullptr, std::int64_t announced = -1) {
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    for (const auto& [name, value] : reply.headers) {
        // One "Connection" header: a scripted one replaces the library's, and the connection is
        // closed after the reply when it says "close".
        if (Poco::icompare(name, "Connection") == 0)
            response.set(name, value);
        else
            response.add(name, value);
    }
    for (const auto& cookie : reply.cookies) response.addCookie(cookie);
    std::string body = reply.element.empty() ? reply.body : reply.renderXml();
    // Packing comes before the length is set, so the announced length counts compressed bytes. The
    // deflater must be closed before packed.str(), or the end of the gzip stream would be missing.
    if (reply.gzip) {
        std::ostringstream packed;
        Poco::DeflatingOutputStream deflate(packed, Poco::DeflatingStreamBuf::STREAM_GZIP);
        deflate << body;
        deflate.close();
        body = packed.str();
        response.set("Content-Encoding", "gzip");
    }
    response.setContentType(reply.contentType);
    // An announced length takes precedence over ending the body by closing, so a Length script
    // still shows its number here.
    if (untilClose && announced < 0) {
        response.setKeepAlive(false);
        std::ostream& out = response.send();
        out.write(body.data(), static_cast<std::streamsize>(cutOff ? body.size() / 2 : body.size()));
        out.flush();
        closeReplyConnection(dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(*untilClose).detachSocket(), !cutOff);
        return;
    }
    response.setContentLength64(announced >= 0 ? announced : static_cast<Poco::Int64>(body.size()));
    std::ostream& out = response.send();
    if (!cutOff) {
        out << body;
        return;
    }
    // No more than the announced length is sent. For a body of 100 bytes, announcing 150 sends all
    // 100 and closes 50 short, and announcing 40 sends 40. With no announced length, 50 go out
    // under a length of 100.
    const std::size_t sent = announced >= 0 ? std::min<std::size_t>(body.size(), static_cast<std::size_t>(announced))
                                            : body.size() / 2;
    out.write(body.data(), static_cast<std::streamsize>(sent));
    out.flush();
    // Detaching takes the socket away from the server's connection handling, so the close happens
    // here and the connection is not kept for another request.
    dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(*cutOff).detachSocket().close();
}

// Notes the connection the request came on (by the client's address and port) and counts the
// request under a full TLS handshake or a resumed session (nothing for plain http).
void countTlsSession(Poco::Net::HTTPServerRequest& request, ServerState& state) {
    auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(
        dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket().impl());
    std::lock_guard<std::mutex> lock(state.mutex);
    state.apiConnections.insert(request.clientAddress().toString());
    if (!secure) return;
    ++(secure->sessionWasReused() ? state.tlsResumed : state.tlsFullHandshakes);
}

// Serves both listeners. A null log marks the control listener, whose requests are not counted,
// not logged and not met by scripts, so a test can still clear the failures it has set.
class ApiRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    ApiRequestHandler(std::shared_ptr<ServerState> state, std::shared_ptr<Router> router,
                      std::shared_ptr<RequestLog> log)
        : state_(std::move(state)), router_(std::move(router)), log_(std::move(log)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        if (log_) countTlsSession(request, *state_);
        // Decided before buildCall, which would read the whole body into memory and leave the
        // streaming handler nothing to read.
        if (const Route* streamed = streamRoute(request)) {
            serveStream(request, response, streamed->stream, streamed->access == Access::Session, *state_, log_);
            return;
        }
        Call call;
        try {
            call = buildCall(request);
        } catch (const Poco::Exception& e) {
            send(response, Reply::text(400, "bad request: " + e.displayText()));
            return;
        }
        Poco::Net::NameValueCollection cookies;
        request.getCookies(cookies);
        call.sessionId = cookies.get(kSessionCookie, "");

        std::optional<Failure> failure;
        std::optional<std::uint64_t> heldSince;
        bool untilClose = false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // This counts against the session's life and may end the session, so it must run once
            // per request. It comes before any script is applied: a request that is then dropped
            // has still been counted.
            if (!call.sessionId.empty()) call.user = state_->useSession(call.sessionId, call.path);
            if (log_) failure = state_->takeFailure(call.path, call.params);
            // The body was read with the request: a hold after it is a hold at once.
            if (failure &&
                (failure->action == Failure::Action::Hold || failure->action == Failure::Action::HoldBody))
                heldSince = state_->failuresCleared;
            untilClose = log_ && state_->transfers.settings.untilCloseReplies;
        }
        // Written before any hold or delay, so a test can see in the log that a request has
        // arrived while it is still waiting for its answer.
        if (log_) log_->write(call);
        // Must stay outside the locked block above: waitForClear locks the mutex itself, and the
        // request that clears the scripts needs it too.
        if (heldSince) state_->waitForClear(*heldSince);
        auto answer = [&](const Reply& r, bool cutOff = false) {
            send(response, r, cutOff ? &request : nullptr, untilClose ? &request : nullptr);
        };

        if (failure) {
            // Applies to every action, and sleeps without the mutex so that other requests go on
            // meanwhile.
            if (failure->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(failure->delayMs));
            switch (failure->action) {
                case Failure::Action::Drop:
                    dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request).detachSocket().close();
                    return;
                case Failure::Action::Status:
                case Failure::Action::Body: {
                    // Body always answers 200 and ignores the script's status; Status uses it.
                    // Both carry the script's extra headers and are labelled as XML whatever the
                    // text is.
                    Reply scripted = Reply::text(failure->action == Failure::Action::Body ? 200 : failure->status,
                                                 failure->body, "text/xml; charset=utf-8");
                    scripted.headers = failure->headers;
                    answer(scripted);
                    return;
                }
                case Failure::Action::NotXml:
                    answer(Reply::text(200, "<html><body>Service temporarily unavailable", "text/html"));
                    return;
                case Failure::Action::Redirect: {
                    Reply redirect = Reply::text(302, "");
                    redirect.headers.emplace_back("Location", failure->body);
                    answer(redirect);
                    return;
                }
                // These go on to the endpoint's own reply. A hold is over by now, and the last
                // three change the reply or the way it is sent further down.
                case Failure::Action::None:
                case Failure::Action::Hold:
                case Failure::Action::HoldBody:
                case Failure::Action::Records:
                case Failure::Action::Short:
                case Failure::Action::Length:
                    break;
            }
        }

        // Looked up only after the scripts, so a script can answer for a path that has no
        // endpoint.
        const Route* route = router_->find(call.method, call.path);
        if (!route) {
            answer(Reply::text(404, "no endpoint " + call.method + " " + call.path + "\n"));
            return;
        }
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // The user is empty both without a cookie and when useSession has just ended the
            // session. Passing false for sync makes the forms "200" and "200word" answer 401 here.
            if (route->access == Access::Session && call.user.empty()) {
                reply = endedSessionReply(state_->sync.expiredForm, call.path, false);
            } else {
                reply = route->handler(call, *state_);
            }
        }
        // Only replies built as XML are changed. Zero or less empties the records; otherwise all
        // become copies of the first, so five records with a script of 2 turn into the first one
        // twice. Without a first record the copies are empty.
        if (failure && failure->action == Failure::Action::Records && !reply.element.empty()) {
            if (failure->records <= 0) {
                reply.records.clear();
            } else {
                // A copy, because assign must not be given a reference to an element of the vector
                // it overwrites.
                Fields first = reply.records.empty() ? Fields{} : reply.records.front();
                reply.records.assign(static_cast<size_t>(failure->records), first);
            }
        }
        if (failure && failure->action == Failure::Action::Length) {
            send(response, reply, &request, nullptr, failure->length);
            return;
        }
        answer(reply, failure && failure->action == Failure::Action::Short);
    }

private:
    // The null for a malformed URI leads to buildCall, where parsing the same URI throws again and
    // becomes the 400 reply.
    const Route* streamRoute(const Poco::Net::HTTPServerRequest& request) const {
        try {
            const Route* route = router_->find(request.getMethod(), Poco::URI(request.getURI()).getPath());
            return route && route->stream ? route : nullptr;
        } catch (const Poco::Exception&) {
            return nullptr;  // a malformed URI: answered by the ordinary path
        }
    }

    std::shared_ptr<ServerState> state_;
    std::shared_ptr<Router> router_;
    std::shared_ptr<RequestLog> log_;
};

}  // namespace

ApiHandlerFactory::ApiHandlerFactory(std::shared_ptr<ServerState> state, std::shared_ptr<Router> router,
                                     std::shared_ptr<RequestLog> log)
    : state_(std::move(state)), router_(std::move(router)), log_(std::move(log)) {}

// Poco's server takes ownership of the returned handler and deletes it after the request; the
// shared pointers keep state, router and log alive meanwhile.
Poco::Net::HTTPRequestHandler* ApiHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&) {
    return new ApiRequestHandler(state_, router_, log_);
}

}  // namespace testserver
