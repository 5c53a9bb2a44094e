/*
 * Serves one HTTP request whose body and reply move in pieces rather than as whole strings.
 * serveStream() parses the request, takes a session and a scripted failure from the shared state
 * under its mutex, then lets either the failure or the endpoint's handler drive one exchange.
 * Bodies of known length bypass the HTTP library's streams and use the socket directly, while
 * chunked ones go through those streams. The order is: read or drain the body, begin() a reply,
 * write its bytes, then finish(), which decides whether the connection may serve another request.
 * A failed or cut-off write marks the exchange broken, and later writes then send nothing.
 */
#include "StreamExchange.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/sendfile.h>
#include <unistd.h>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "Router.h"
#include "ServerState.h"

namespace testserver {

namespace {

Poco::Net::HTTPServerRequestImpl& impl(Poco::Net::HTTPServerRequest& request) {
    return dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request);
}

bool isSecure(Poco::Net::StreamSocket& socket) {
    return dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(socket.impl()) != nullptr;
}

}  // namespace

StreamExchange::StreamExchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                               Call call, std::shared_ptr<RequestLog> log, bool cutShort, bool untilClose)
    : request_(request),
      response_(response),
      call_(std::move(call)),
      log_(std::move(log)),
      cutShort_(cutShort),
      untilClose_(untilClose) {
    if (request.hasContentLength()) contentLength_ = request.getContentLength64();
    // Chunked framing wins over a Content-Length sent beside it, so the body then counts as of
    // unknown length.
    if (request.getChunkedTransferEncoding()) contentLength_ = -1;
    if (contentLength_ >= 0) {
        // A body of known length is read from the socket directly, in the caller's block size,
        // after what the session read ahead together with the headers.
        rawBody_ = true;
        bodyLeft_ = contentLength_;
        // These bytes have already left the socket; without taking them over, direct reads would
        // miss the start of the body.
        impl(request_).session().drainBuffer(pending_);
        // Reserves no more than the log keeps: a 10 GB upload reserves 65536 bytes here.
        call_.body.reserve(static_cast<std::size_t>(std::min<std::int64_t>(contentLength_, kLoggedBodyLimit)));
    } else if (!request.getChunkedTransferEncoding()) {
        contentLength_ = 0;  // no length and not chunked: no body
        rawBody_ = true;
    }
}

// Gets the request into the log even if no reply was begun. Exceptions stop here because one
// leaving a destructor would end the process.
StreamExchange::~StreamExchange() {
    try {
        logRequest();
    } catch (...) {
    }
}

std::size_t StreamExchange::read(char* buffer, std::size_t size) {
    std::size_t n = 0;
    if (rawBody_) {
        if (bodyLeft_ <= 0 || size == 0) return 0;
        // Never asks for bytes past the body, which could belong to the next request on this
        // connection.
        size = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), bodyLeft_));
        // Read-ahead bytes go first and may give a short read. With a length of 100000, 3000 bytes
        // pending and a 1 MiB buffer, the first call returns 3000 and the next asks the socket for
        // at most 97000.
        if (pendingAt_ < pending_.size()) {
            n = std::min(size, pending_.size() - pendingAt_);
            std::memcpy(buffer, pending_.begin() + pendingAt_, n);
            pendingAt_ += n;
        } else {
            const int got = impl(request_).socket().receiveBytes(buffer, static_cast<int>(size));
            if (got <= 0) throw Poco::Net::NetException("the client closed the connection in the middle of the body");
            n = static_cast<std::size_t>(got);
        }
        bodyLeft_ -= static_cast<std::int64_t>(n);
    } else {
        // The library's stream removes the chunk framing; a count of 0 is the only sign of the
        // end.
        std::istream& in = request_.stream();
        in.read(buffer, static_cast<std::streamsize>(size));
        n = static_cast<std::size_t>(in.gcount());
    }
    // Fills the log copy exactly to its limit: with 65000 bytes held, a read of 1000 adds 536.
    if (call_.body.size() < kLoggedBodyLimit)
        call_.body.append(buffer, std::min(n, kLoggedBodyLimit - call_.body.size()));
    // A body of known length ends in the call that delivers its last byte, so the hook runs before
    // the caller gets that data. A chunked body ends one call later, when nothing more comes.
    if (rawBody_ ? bodyLeft_ <= 0 : n == 0) bodyEnded();
    return n;
}

void StreamExchange::drain() {
    // With nothing left, read() returns 0 without reaching bodyEnded(), so a request with no body
    // runs its hook from here.
    if (rawBody_ && bodyLeft_ <= 0) {
        bodyEnded();
        return;
    }
    std::unique_ptr<char[]> block(new char[1 << 20]);
    while (read(block.get(), 1 << 20) > 0) {
    }
}

void StreamExchange::onBodyEnd(std::function<void()> hook) { bodyEndHook_ = std::move(hook); }

void StreamExchange::bodyEnded() {
    if (!bodyEndHook_) return;
    // Emptied before the call, so a drain() after the last read cannot run the hook twice; the
    // local copy keeps the callable alive while it runs.
    const std::function<void()> hook = std::move(bodyEndHook_);
    bodyEndHook_ = nullptr;
    hook();
}

void StreamExchange::logRequest() {
    if (logged_) return;
    // Set before writing, so that a write that throws is not tried again by the destructor.
    logged_ = true;
    if (log_) log_->write(call_);
}

void StreamExchange::reply(const Reply& reply) {
    for (const auto& cookie : reply.cookies) response_.addCookie(cookie);
    // The body is rendered first because begin() must announce its exact size. A cut-short
    // exchange halves this reply too.
    const std::string body = reply.element.empty() ? reply.body : reply.renderXml();
    begin(reply.status, static_cast<std::int64_t>(body.size()), reply.contentType, reply.headers);
    write(body.data(), body.size());
}

// Logs the request, then chooses the framing and the byte budget in replyLeft_. A length of 1001
// is announced in full, but a cut-short reply gets a budget of 500; -1 means no limit. Setting
// out_ is what makes started() true.
void StreamExchange::begin(int status, std::int64_t length, const std::string& contentType,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    logRequest();
    response_.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    for (const auto& [name, value] : headers) {
        // One "Connection" header: a scripted one replaces the library's (see Router.cpp).
        if (Poco::icompare(name, "Connection") == 0)
            response_.set(name, value);
        else
            response_.add(name, value);
    }
    // Set after the loop, so it replaces a Content-Type passed among the headers.
    response_.setContentType(contentType);
    if (untilClose_) {
        // No length and no chunks: the library's reply stream then ends with the connection.
        response_.setKeepAlive(false);
        rawReply_ = true;
        replyLeft_ = length < 0 ? -1 : cutShort_ ? length / 2 : length;
    } else if (length >= 0) {
        response_.setContentLength64(length);
        rawReply_ = true;
        replyLeft_ = cutShort_ ? length / 2 : length;
    } else {
        response_.setChunkedTransferEncoding(true);
        replyLeft_ = -1;  // a cut-short chunked reply breaks off in write()
    }
    out_ = &response_.send();
    // For a reply of known length the status line and headers sit in the body stream's buffer;
    // they must be on the socket before the body goes there directly.
    out_->flush();
}

// Loops because the socket may take only part of the data; the cap of 1 << 30 keeps each size
// within int. Library exceptions become false, so callers see a lost client as a result.
bool StreamExchange::sendRaw(const char* data, std::size_t size) {
    Poco::Net::StreamSocket& socket = impl(request_).socket();
    try {
        while (size > 0) {
            const int n = socket.sendBytes(data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool StreamExchange::write(const char* data, std::size_t size) {
    if (broken_ || !out_) return false;
    if (replyLeft_ >= 0) {
        // With a budget of 500, a first write of 300 leaves 200; a second of 300 sends 200, sets
        // broken_ and returns false.
        if (static_cast<std::int64_t>(size) > replyLeft_) {
            size = static_cast<std::size_t>(replyLeft_);
            broken_ = true;  // cut short (or a handler writing past its length): stop after this
        }
        replyLeft_ -= static_cast<std::int64_t>(size);
    }
    // Must come before the chunk code below, where a size of 0 would announce the chunk that ends
    // the body.
    if (size == 0) return !broken_;
    if (!rawReply_ && cutShort_) {
        // Chunked and cut short: what was written before goes out as whole chunks, then a chunk
        // that announces this write's size breaks off after half of it.
        out_->flush();
        char header[32];
        // For a write of 4096 bytes this sends "1000" in hex, then 2048 bytes, leaving the client
        // waiting for the rest.
        const int n = std::snprintf(header, sizeof header, "%zx\r\n", size);
        if (*out_ && sendRaw(header, static_cast<std::size_t>(n))) sendRaw(data, size / 2);
        broken_ = true;
        return false;
    }
    bool ok;
    if (rawReply_) {
        ok = sendRaw(data, size);
    } else {
        out_->write(data, static_cast<std::streamsize>(size));
        ok = static_cast<bool>(*out_);
    }
    if (!ok) broken_ = true;
    return !broken_;
}

bool StreamExchange::writeFile(int fd, std::int64_t offset, std::int64_t length) {
    if (broken_ || !out_) return false;
    Poco::Net::StreamSocket& socket = impl(request_).socket();
    // sendfile() cannot encrypt or add chunk framing, so TLS and chunked replies take the block
    // loop below.
    if (rawReply_ && !isSecure(socket)) {
        // Plain http: the kernel moves the bytes from the file to the socket.
        const std::int64_t allowed = replyLeft_ < 0 ? length : std::min(length, replyLeft_);
        // sendfile() advances this variable and leaves the descriptor's own position alone. A
        // result of 0 means the file ended early, which breaks the reply.
        off_t at = static_cast<off_t>(offset);
        for (std::int64_t todo = allowed; todo > 0;) {
            const ssize_t n = ::sendfile(socket.impl()->sockfd(), fd, &at,
                                         static_cast<size_t>(std::min<std::int64_t>(todo, 1 << 30)));
            if (n <= 0) {
                broken_ = true;
                return false;
            }
            todo -= n;
        }
        if (replyLeft_ >= 0) replyLeft_ -= allowed;
        if (allowed < length) broken_ = true;  // cut short
        return !broken_;
    }
    std::unique_ptr<char[]> block(new char[1 << 20]);
    while (length > 0) {
        // pread() also leaves the descriptor's position alone. The budget and the cut are left to
        // write().
        const ssize_t n = ::pread(fd, block.get(), static_cast<size_t>(std::min<std::int64_t>(length, 1 << 20)),
                                  static_cast<off_t>(offset));
        if (n <= 0) return false;
        if (!write(block.get(), static_cast<std::size_t>(n))) return false;
        offset += n;
        length -= n;
    }
    return true;
}

void closeReplyConnection(Poco::Net::StreamSocket socket, bool orderly) {
    if (!orderly) {
        // On a plain socket the cast gives null, so both cases end in the close() below.
        if (auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(socket.impl())) {
            secure->abort();  // the TCP connection ends, no close_notify
            return;
        }
    }
    socket.close();  // over TLS: close_notify, then the TCP close
}

void StreamExchange::drop() {
    logRequest();
    // Detaching takes the socket away from the session, so it cannot go on to serve another
    // request.
    impl(request_).detachSocket().close();
}

void StreamExchange::finish() {
    if (out_ && !rawReply_ && !broken_) out_->flush();
    if (untilClose_ && out_) {
        // The body ends with the connection; a cut one ends without the TLS close.
        try {
            // Orderly only if nothing failed and no budget is left; -1, a body of unknown length,
            // counts as complete.
            closeReplyConnection(impl(request_).detachSocket(), !broken_ && replyLeft_ <= 0);
        } catch (...) {
        }
        return;
    }
    // A reply that was cut short, or that ended before its announced length, must not leave the
    // connection open for another request: the client would read the rest as the next reply.
    if (broken_ || (rawReply_ && replyLeft_ > 0)) {
        try {
            impl(request_).detachSocket().close();
        } catch (...) {
        }
    }
}

void serveStream(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                 const StreamHandler& handler, bool sessionRequired, ServerState& state,
                 const std::shared_ptr<RequestLog>& log) {
    Call call;
    call.method = request.getMethod();
    call.uri = request.getURI();
    call.version = request.getVersion();
    call.headers = request;
    try {
        Poco::URI uri(call.uri);
        call.path = uri.getPath();
        call.all = uri.getQueryParameters();
    } catch (const Poco::Exception& e) {
        // The call carries no path or parameters here, but the reply still logs it with its raw
        // URI.
        StreamExchange bad(request, response, call, log, false);
        bad.reply(Reply::text(400, "bad request: " + e.displayText()));
        bad.finish();
        return;
    }
    for (const auto& [name, value] : call.all) call.params.emplace(name, value);
    Poco::Net::NameValueCollection cookies;
    request.getCookies(cookies);
    call.sessionId = cookies.get(kSessionCookie, "");

    std::optional<Failure> failure;
    std::optional<std::uint64_t> heldSince;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!call.sessionId.empty()) call.user = state.useSession(call.sessionId, call.path);
        if (log) failure = state.takeFailure(call.path, call.params);
        // Read under the same lock as takeFailure(), so a clear that comes before the wait begins
        // is not missed.
        if (failure &&
            (failure->action == Failure::Action::Hold || failure->action == Failure::Action::HoldBody))
            heldSince = state.failuresCleared;
    }
    bool untilClose = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Without a log, neither this setting nor scripted failures apply.
        untilClose = state.transfers.settings.untilCloseReplies && log;
    }
    StreamExchange ex(request, response, std::move(call), log,
                      failure && failure->action == Failure::Action::Short, untilClose);
    try {
        if (heldSince && failure->action == Failure::Action::Hold) {
            // Logged before the wait with an empty body, as nothing has been read yet.
            ex.logRequest();
            state.waitForClear(*heldSince);
        } else if (heldSince) {
            const std::uint64_t since = *heldSince;
            // The hook is stored inside ex, so its reference to ex cannot outlive the object;
            // state's mutex is not held when it runs.
            ex.onBodyEnd([&ex, &state, since] {
                ex.logRequest();
                state.waitForClear(since);
            });
        }
        if (failure) {
            if (failure->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(failure->delayMs));
            switch (failure->action) {
                case Failure::Action::Drop:
                    ex.drop();
                    return;
                case Failure::Action::Status:
                case Failure::Action::Body: {
                    // Drained before replying because begin() writes the log entry, and unread
                    // body bytes would otherwise be taken for the next request on a kept
                    // connection.
                    ex.drain();
                    Reply scripted =
                        Reply::text(failure->action == Failure::Action::Body ? 200 : failure->status,
                                    failure->body, "text/xml; charset=utf-8");
                    scripted.headers = failure->headers;
                    ex.reply(scripted);
                    ex.finish();
                    return;
                }
                case Failure::Action::NotXml:
                    ex.drain();
                    ex.reply(Reply::text(200, "<html><body>Service temporarily unavailable", "text/html"));
                    ex.finish();
                    return;
                case Failure::Action::Redirect: {
                    ex.drain();
                    Reply redirect = Reply::text(302, "");
                    redirect.headers.emplace_back("Location", failure->body);
                    ex.reply(redirect);
                    ex.finish();
                    return;
                }
                // These go on to the normal handling: Hold has already waited, HoldBody waits in
                // the hook, and Short was passed to the exchange.
                case Failure::Action::None:
                case Failure::Action::Hold:
                case Failure::Action::HoldBody:
                case Failure::Action::Records:
                case Failure::Action::Short:
                case Failure::Action::Length:
                    break;
            }
        }
        // Checked after the failures, so a scripted reply wins over an ended session.
        if (sessionRequired && ex.call().user.empty()) {
            ex.drain();
            std::string form;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                form = state.sync.expiredForm;
            }
            ex.reply(endedSessionReply(form, ex.call().path, false));
            ex.finish();
            return;
        }
        handler(ex, state);
        ex.finish();
    } catch (const std::exception& e) {
        // The client went away, or the handler failed.
        try {
            // Once a reply has begun its status line is out, so a 500 can no longer be sent.
            if (!ex.started()) ex.reply(Reply::text(500, std::string("internal error: ") + e.what() + "\n"));
            ex.finish();
        } catch (...) {
        }
    }
}

}  // namespace testserver
