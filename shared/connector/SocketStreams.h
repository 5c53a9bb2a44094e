// Request and reply bodies straight between a file stream and the connection's socket.
//
// The HTTP library moves bodies through 4 KiB buffers, a system call for every 4 KiB; for file
// bodies of known length these streams hand the socket whole copy blocks instead. Both work for
// plain and TLS sessions alike (the socket of a TLS session encrypts and decrypts itself).
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

namespace Nimbrel {

// Writes to the session's socket. Use it for the body of a request of known length after the
// request stream (with the headers and anything written before) has been flushed.
class SocketOutputStream : public std::ostream {
public:
    explicit SocketOutputStream(Poco::Net::HTTPClientSession& session);

private:
    class Buf : public std::streambuf {
    public:
        explicit Buf(Poco::Net::StreamSocket& socket) : socket_(socket) {}

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int_type overflow(int_type c) override;

    private:
        Poco::Net::StreamSocket& socket_;
    };
    Buf buf_;
};

// The read side both socket reply streams share: bulk reads go from readSome straight into the
// caller's buffer, and a look at the next byte (underflow) holds just that one byte.
class SocketReadBuf : public std::streambuf {
protected:
    // Up to `n` bytes of the body; 0 once it has ended.
    virtual std::streamsize readSome(char* s, std::streamsize n) = 0;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    int_type underflow() override;

private:
    char one_ = 0;
};

// Reads the body of a reply of known length from the session's socket, after what the session
// read ahead with the headers. Ends after `length` bytes, or early when the connection closes
// (a short body, which the copy then reports as failed). A broken connection or a time-out sets
// the stream's bad state.
class SocketInputStream : public std::istream {
public:
    SocketInputStream(Poco::Net::HTTPClientSession& session, std::int64_t length);

private:
    class Buf : public SocketReadBuf {
    public:
        Buf(Poco::Net::HTTPClientSession& session, std::int64_t length);

    protected:
        std::streamsize readSome(char* s, std::streamsize n) override;

    private:
        Poco::Net::HTTPClientSession& session_;
        std::int64_t left_;
        Poco::Buffer<char> pending_{0};
        std::size_t pendingAt_ = 0;
    };
    Buf buf_;
};

// Reads a chunked reply body from the session's socket, after what the session read ahead with
// the headers, and ends at the last (empty) chunk. A connection that closes before it, in the
// middle of a chunk or between chunks, and a malformed chunk header set the stream's bad state:
// the library's own chunked stream takes such a cut for the end of the body, and a download would
// save the piece it got as the whole file.
class ChunkedSocketInputStream : public std::istream {
public:
    explicit ChunkedSocketInputStream(Poco::Net::HTTPClientSession& session);

private:
    class Buf : public SocketReadBuf {
    public:
        explicit Buf(Poco::Net::HTTPClientSession& session);

    protected:
        std::streamsize readSome(char* s, std::streamsize n) override;

    private:
        // More bytes into the buffer; false when the connection has ended.
        bool fill();
        // One line of chunk framing without its CR LF; throws when the connection ends first.
        std::string line();
        Poco::Net::HTTPClientSession& session_;
        Poco::Buffer<char> buffer_{0};
        std::size_t at_ = 0;
        std::size_t end_ = 0;
        std::int64_t chunkLeft_ = 0;
        bool afterChunk_ = false;  // a chunk's data ended: its CR LF comes next
        bool finished_ = false;
    };
    Buf buf_;
};

// The stream to read a reply body from: a SocketInputStream for a reply of known length or a
// ChunkedSocketInputStream for a chunked one (kept in `holder`), else (a body that runs until the
// connection closes) the library's own reply stream.
std::istream& replyBody(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response,
                        std::istream& libraryStream, std::unique_ptr<std::istream>& holder);

}  // namespace Nimbrel
