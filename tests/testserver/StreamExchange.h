// Endpoints that move file bodies (uploads, downloads) stream them instead of holding them in
// memory: the router hands such an endpoint the request still unread, and the endpoint reads the
// body and writes its reply itself, in pieces. Bodies pass straight between the socket and the
// disk in large blocks, so the test server keeps up with a client on loopback.
//
// A streaming handler runs WITHOUT the state lock: it takes ServerState::mutex only around its
// reads and changes of state, never while it moves bytes.
//
// The request log gets the request with the first kLoggedBodyLimit bytes of its body, written
// before the first byte of the reply goes out. Scripted failures apply as for other endpoints;
// "short" cuts the streamed reply off after half its announced length, or, for a chunked reply,
// in the middle of a chunk that announces its whole size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>

#include "Exchange.h"
#include "RequestLog.h"

namespace testserver {

class ServerState;
struct Failure;

// The most of a streamed request body that the request log keeps.
inline constexpr std::size_t kLoggedBodyLimit = 65536;

class StreamExchange {
public:
    // `untilClose`: every reply is sent without Content-Length and not chunked, and the
    // connection closes after it (TransferSettings::untilCloseReplies).
    StreamExchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, Call call,
                   std::shared_ptr<RequestLog> log, bool cutShort, bool untilClose = false);
    ~StreamExchange();
    StreamExchange(const StreamExchange&) = delete;
    StreamExchange& operator=(const StreamExchange&) = delete;

    // Everything of the request but its body; `params` holds the query's parameters.
    const Call& call() const { return call_; }

    // ---- request body ----
    // The announced body length, or -1 (chunked).
    std::int64_t contentLength() const { return contentLength_; }
    // Reads up to `size` bytes of the body; 0 at its end. Throws when the client goes away.
    std::size_t read(char* buffer, std::size_t size);
    // Reads and drops the rest of the body.
    void drain();
    // Runs `hook` once, as the body's last byte has been read (a scripted hold after the body).
    // Handlers read without the state lock, so the hook may wait.
    void onBodyEnd(std::function<void()> hook);

    // ---- reply ----
    // A whole reply at once.
    void reply(const Reply& reply);
    // Starts a reply whose body follows through write()/writeFile(); `length` -1 sends it
    // chunked. In the until-close mode the length is not sent (and -1 there means unknown).
    void begin(int status, std::int64_t length, const std::string& contentType,
               const std::vector<std::pair<std::string, std::string>>& headers = {});
    // False once the client is gone or a scripted short reply has been cut off: stop writing.
    bool write(const char* data, std::size_t size);
    // `length` bytes of the open file `fd` from `offset`.
    bool writeFile(int fd, std::int64_t offset, std::int64_t length);

    bool started() const { return out_ != nullptr; }
    // Ends the exchange: closes the connection of a reply that was cut short.
    void finish();
    // Closes the connection without a reply.
    void drop();
    // Writes the request to the log now (once), as a held request must be seen before its reply;
    // a body not yet read is logged as far as it was.
    void logRequest();

private:
    bool sendRaw(const char* data, std::size_t size);
    void bodyEnded();

    Poco::Net::HTTPServerRequest& request_;
    Poco::Net::HTTPServerResponse& response_;
    Call call_;
    std::shared_ptr<RequestLog> log_;
    bool logged_ = false;
    std::function<void()> bodyEndHook_;
    bool cutShort_ = false;
    bool untilClose_ = false;

    std::int64_t contentLength_ = -1;
    std::int64_t bodyLeft_ = 0;
    bool rawBody_ = false;          // read the body from the socket directly
    Poco::Buffer<char> pending_{0};  // body bytes the session had read ahead with the headers
    std::size_t pendingAt_ = 0;

    std::ostream* out_ = nullptr;   // the chunked reply body
    bool rawReply_ = false;         // fixed-length reply written to the socket directly
    std::int64_t replyLeft_ = 0;    // bytes still to write before a cut-short reply stops
    bool broken_ = false;
};

using StreamHandler = std::function<void(StreamExchange&, ServerState&)>;

// Closes a connection whose reply body ends with it. `orderly`: over TLS, a close_notify tells
// the client that the body is complete; without it (a cut) only the TCP connection ends, which a
// TLS client can tell from the end of the body, and a plain http client cannot.
void closeReplyConnection(Poco::Net::StreamSocket socket, bool orderly);

// Runs a streaming endpoint: the request glue of Router.cpp for routes added with addStream.
void serveStream(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                 const StreamHandler& handler, bool sessionRequired, ServerState& state,
                 const std::shared_ptr<RequestLog>& log);

}  // namespace testserver
