/*
 * Moves HTTP bodies between the caller's buffers and the session's socket, past the library's own
 * stream buffers. The reading buffers first take over, with drainBuffer, the bytes the session
 * read ahead, and turn to the socket once these are used up; otherwise the body would lose its
 * start. SocketReadBuf turns the stream's calls into readSome calls, and the two readSome versions
 * track where the body ends, by a byte count or by the chunk framing. Exceptions thrown on the way
 * are caught by the stream's own read and write functions, which set the bad state.
 */
#include "connector/SocketStreams.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

namespace Nimbrel {

SocketOutputStream::SocketOutputStream(Poco::Net::HTTPClientSession& session)
    : std::ostream(nullptr), buf_(session.socket()) {
    // The base class is built before buf_, so it starts without a buffer and in the bad state;
    // rdbuf attaches buf_ and clears that state.
    rdbuf(&buf_);
}

std::streamsize SocketOutputStream::Buf::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        // The socket call takes an int count and may send only a part, so the loop goes on from
        // where the last call stopped.
        const int chunk = static_cast<int>(std::min<std::streamsize>(n - done, 1 << 30));
        const int sent = socket_.sendBytes(s + done, chunk);  // throws on a broken connection
        if (sent <= 0) break;
        done += sent;
    }
    return done;
}

// No put area is set, so a single character put into the stream lands here and goes out as a
// one-byte send.
SocketOutputStream::Buf::int_type SocketOutputStream::Buf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize SocketReadBuf::xsgetn(char* s, std::streamsize n) {
    std::streamsize done = 0;
    // A byte fetched by underflow has already left the socket and must come out first, or the data
    // would lack it.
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

SocketReadBuf::int_type SocketReadBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (readSome(&one_, 1) != 1) return traits_type::eof();
    setg(&one_, &one_, &one_ + 1);
    return traits_type::to_int_type(one_);
}

SocketInputStream::Buf::Buf(Poco::Net::HTTPClientSession& session, std::int64_t length)
    : session_(session), left_(length) {
    session_.drainBuffer(pending_);
}

// Gives what one source has at hand, and the loop in xsgetn asks again for the rest. With a length
// of 100 and 30 bytes read ahead, a read of 64 gets those 30 (left_ is 70), then up to 34 from the
// socket (left_ is 36).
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

SocketInputStream::SocketInputStream(Poco::Net::HTTPClientSession& session, std::int64_t length)
    : std::istream(nullptr), buf_(session, length) {
    rdbuf(&buf_);
}

namespace {
// Reads of this size or more go straight from the socket into the caller's buffer.
constexpr std::size_t kChunkBufferSize = 65536;
// Chunk-size lines and trailer lines are short; a longer one is not a chunked body.
constexpr std::size_t kMaxFramingLine = 4096;
}  // namespace

ChunkedSocketInputStream::Buf::Buf(Poco::Net::HTTPClientSession& session) : session_(session) {
    session_.drainBuffer(buffer_);
    end_ = buffer_.size();
}

bool ChunkedSocketInputStream::Buf::fill() {
    if (at_ < end_) return true;
    // Reached only when every buffered byte is used, so the resize need not preserve the contents.
    buffer_.resize(kChunkBufferSize, false);
    const int got = session_.socket().receiveBytes(buffer_.begin(), static_cast<int>(kChunkBufferSize));
    at_ = 0;
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    return end_ > 0;
}

std::string ChunkedSocketInputStream::Buf::line() {
    std::string text;
    for (;;) {
        if (!fill()) throw Poco::Net::MessageException("the connection closed inside the chunk framing");
        const char c = buffer_[at_++];
        if (c == '\n') break;
        if (text.size() >= kMaxFramingLine) throw Poco::Net::MessageException("chunk framing line too long");
        text += c;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

std::streamsize ChunkedSocketInputStream::Buf::readSome(char* s, std::streamsize n) {
    if (finished_ || n <= 0) return 0;
    if (chunkLeft_ == 0) {
        // The line end after a chunk's data is read only when more is asked for, so a reader gets
        // the data without waiting for it.
        if (afterChunk_ && !line().empty()) throw Poco::Net::MessageException("no CR LF after chunk data");
        afterChunk_ = false;
        const std::string header = line();
        std::size_t i = 0;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
        std::int64_t size = 0;
        std::size_t digits = 0;
        for (; i < header.size() && std::isxdigit(static_cast<unsigned char>(header[i])); ++i, ++digits) {
            // Fifteen hex digits give at most 2^60 - 1, which fits the signed 64-bit size; leading
            // zeros count as digits too.
            if (digits == 15) throw Poco::Net::MessageException("chunk size too large");
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(header[i])));
            // For "1A" the size goes to 1, then to 1 * 16 + 10 = 26.
            size = size * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (digits == 0 || (i < header.size() && header[i] != ';' && header[i] != ' ' && header[i] != '\t'))
            throw Poco::Net::MessageException("malformed chunk size: " + header.substr(0, 32));
        if (size == 0) {
            // The last chunk: trailer lines up to an empty one. The body is complete; a connection
            // that closes in the trailer loses nothing of it.
            try {
                while (!line().empty()) {
                }
            } catch (const Poco::Net::MessageException&) {
            }
            finished_ = true;
            return 0;
        }
        chunkLeft_ = size;
        afterChunk_ = true;
    }
    // Asking for no more than the chunk still holds keeps framing bytes out of the caller's
    // buffer, even when it is filled straight from the socket.
    std::streamsize want = std::min<std::streamsize>(n, static_cast<std::streamsize>(chunkLeft_));
    std::streamsize got = 0;
    if (at_ < end_) {
        got = std::min<std::streamsize>(want, static_cast<std::streamsize>(end_ - at_));
        std::memcpy(s, buffer_.begin() + at_, static_cast<std::size_t>(got));
        at_ += static_cast<std::size_t>(got);
    } else if (static_cast<std::size_t>(want) >= kChunkBufferSize) {
        got = session_.socket().receiveBytes(s, static_cast<int>(std::min<std::streamsize>(want, 1 << 30)));
    } else if (fill()) {
        got = std::min<std::streamsize>(want, static_cast<std::streamsize>(end_ - at_));
        std::memcpy(s, buffer_.begin() + at_, static_cast<std::size_t>(got));
        at_ += static_cast<std::size_t>(got);
    }
    if (got <= 0) throw Poco::Net::MessageException("the connection closed in the middle of a chunk");
    chunkLeft_ -= got;
    return got;
}

ChunkedSocketInputStream::ChunkedSocketInputStream(Poco::Net::HTTPClientSession& session)
    : std::istream(nullptr), buf_(session) {
    rdbuf(&buf_);
}

// Building either stream moves the session's read-ahead bytes into it, so from then on the body is
// to be read from the returned stream alone, and `holder` must live as long as that stream is
// used.
std::istream& replyBody(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response,
                        std::istream& libraryStream, std::unique_ptr<std::istream>& holder) {
    if (response.getChunkedTransferEncoding()) {
        holder = std::make_unique<ChunkedSocketInputStream>(session);
        return *holder;
    }
    if (!response.hasContentLength()) return libraryStream;
    holder = std::make_unique<SocketInputStream>(session, response.getContentLength64());
    return *holder;
}

}  // namespace Nimbrel
