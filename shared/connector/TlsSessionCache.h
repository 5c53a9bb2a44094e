// Resumption of TLS sessions across the connector's connections.
//
// Every connector call opens a connection of its own, and without resumption each one pays a
// full handshake: the server's certificate chain is sent, parsed and verified again, which for
// many small transfers costs more than the transfer. A connection offers the session of the last
// connection to the same host and port, made with the same client TLS context; a server that
// accepts it skips the certificate exchange, one that does not (another server on that port, a
// restart) gets a full handshake with full verification.
//
// What the first handshake verified (the chain against the trusted CAs) belongs to the session;
// the host name is checked again against the session's certificate on every connection. A
// session is never offered to another host name or port, and a new client context (initSSL, with
// possibly other trust settings) forgets every session.
#pragma once

#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/Session.h>

namespace Nimbrel {

// The process-wide store: one session per host name (case-insensitive) and port. Thread-safe.
class TlsSessionCache {
public:
    // The session to offer for a connection to `host`:`port` through `context`, or null.
    static Poco::Net::Session::Ptr find(const std::string& host, Poco::UInt16 port,
                                        const Poco::Net::Context::Ptr& context);
    // Keeps `session` (when resumable) for the next connection to `host`:`port`.
    static void remember(const std::string& host, Poco::UInt16 port, const Poco::Net::Context::Ptr& context,
                         const Poco::Net::Session::Ptr& session);
    // Forgets every session.
    static void clear();
    // The client context set up by initSSL, which every HTTPS connection uses; null until then.
    static void setClientContext(const Poco::Net::Context::Ptr& context);
    static Poco::Net::Context::Ptr clientContext();
    // The number of servers with a session kept (for tests).
    static std::size_t size();
};

// An HTTPS client session through the client context of initSSL that offers the cached session of
// its server and, when it goes, leaves the session of its connection there for the next one
// (read after the reply, so that a TLS 1.3 server's session ticket has arrived).
//
// It also keeps the session's time-outs as a plain connection keeps them: no wait for the server
// (handshake, reply, body) lasts longer than the receive (or send) time-out.
class ResumingHTTPSClientSession : public Poco::Net::HTTPSClientSession {
public:
    // Throws Poco::IllegalStateException when initSSL was never called: the library's own default
    // context would handle an unverified certificate its own way (even by asking on the console).
    ResumingHTTPSClientSession(const std::string& host, Poco::UInt16 port);
    ~ResumingHTTPSClientSession() override;

protected:
    void connect(const Poco::Net::SocketAddress& address) override;

private:
    ResumingHTTPSClientSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context);
    Poco::Net::Context::Ptr context_;
};

}  // namespace Nimbrel
