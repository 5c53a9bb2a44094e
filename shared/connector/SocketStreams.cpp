#include "connector/SocketStreams.h"

#include <algorithm>
#include <cstring>

#include <Poco/Exception.h>

namespace Nimbrel {

SocketOutputStream::SocketOutputStream(Poco::Net::HTTPClientSession& session)
    : std::ostream(nullptr), buf_(session.socket()) {
    rdbuf(&buf_);
}

std::streamsize SocketOutputStream::Buf::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        const int chunk = static_cast<int>(std::min<std::streamsize>(n - done, 1 << 30));
        const int sent = socket_.sendBytes(s + done, chunk);  // throws on a broken connection
        if (sent <= 0) break;
        done += sent;
    }
    return done;
}

SocketOutputStream::Buf::int_type SocketOutputStream::Buf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

SocketInputStream::Buf::Buf(Poco::Net::HTTPClientSession& session, std::int64_t length)
    : session_(session), left_(length) {
    session_.drainBuffer(pending_);
}

std::streamsize SocketInputStream::Buf::readSome(char* s, std::streamsize n) {
    if (left_ <= 0 || n <= 0) return 0;
    n = std::min<std::streamsize>(n, static_cast<std::streamsize>(left_));
    std::streamsize got = 0;
    if (pendingAt_ < pending_.size()) {
        got = std::min<std::streamsize>(n, static_cast<std::streamsize>(pending_.size() - pendingAt_));
        std::memcpy(s, pending_.begin() + pendingAt_, static_cast<std::size_t>(got));
        pendingAt_ += static_cast<std::size_t>(got);
    } else {
        got = session_.socket().receiveBytes(s, static_cast<int>(std::min<std::streamsize>(n, 1 << 30)));
        if (got <= 0) {
            left_ = 0;  // the connection closed: the body ends here, short
            return 0;
        }
    }
    left_ -= got;
    return got;
}

std::streamsize SocketInputStream::Buf::xsgetn(char* s, std::streamsize n) {
    std::streamsize done = 0;
    if (n > 0 && gptr() < egptr()) {
        *s = *gptr();  // the byte underflow() looked at
        gbump(1);
        done = 1;
    }
    while (done < n) {
        const std::streamsize got = readSome(s + done, n - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

SocketInputStream::Buf::int_type SocketInputStream::Buf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (readSome(&one_, 1) != 1) return traits_type::eof();
    setg(&one_, &one_, &one_ + 1);
    return traits_type::to_int_type(one_);
}

SocketInputStream::SocketInputStream(Poco::Net::HTTPClientSession& session, std::int64_t length)
    : std::istream(nullptr), buf_(session, length) {
    rdbuf(&buf_);
}

std::istream& replyBody(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response,
                        std::istream& libraryStream, std::unique_ptr<std::istream>& holder) {
    if (response.getChunkedTransferEncoding() || !response.hasContentLength()) return libraryStream;
    holder = std::make_unique<SocketInputStream>(session, response.getContentLength64());
    return *holder;
}

}  // namespace Nimbrel
