#include "connector/TlsSessionCache.h"

#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>

#include <openssl/ssl.h>

#include <Poco/Exception.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/String.h>

namespace Nimbrel {

namespace {

// A handful of servers at most; the bound only keeps a long run from collecting hosts.
constexpr std::size_t kMaxServers = 64;

struct Entry {
    Poco::Net::Context::Ptr context;
    Poco::Net::Session::Ptr session;
};

struct Store {
    std::mutex mutex;
    std::map<std::pair<std::string, Poco::UInt16>, Entry> entries;
    Poco::Net::Context::Ptr clientContext;
};

Store& store() {
    static Store* s = new Store;  // never destroyed: sessions may be left by threads at exit
    return *s;
}

}  // namespace

Poco::Net::Session::Ptr TlsSessionCache::find(const std::string& host, Poco::UInt16 port,
                                              const Poco::Net::Context::Ptr& context) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.entries.find({Poco::toLower(host), port});
    // A session belongs to the context (and so the trust settings) it was made with.
    if (it == s.entries.end() || it->second.context != context) return {};
    return it->second.session;
}

void TlsSessionCache::remember(const std::string& host, Poco::UInt16 port, const Poco::Net::Context::Ptr& context,
                               const Poco::Net::Session::Ptr& session) {
    if (!session || !context || SSL_SESSION_is_resumable(session->sslSession()) != 1) return;
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto key = std::make_pair(Poco::toLower(host), port);
    if (s.entries.size() >= kMaxServers && s.entries.find(key) == s.entries.end()) s.entries.clear();
    s.entries[key] = Entry{context, session};
}

void TlsSessionCache::clear() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.clear();
}

void TlsSessionCache::setClientContext(const Poco::Net::Context::Ptr& context) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.clientContext = context;
}

Poco::Net::Context::Ptr TlsSessionCache::clientContext() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.clientContext;
}

std::size_t TlsSessionCache::size() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entries.size();
}

namespace {
Poco::Net::Context::Ptr setUpClientContext() {
    Poco::Net::Context::Ptr context = TlsSessionCache::clientContext();
    if (!context) throw Poco::IllegalStateException("HTTPS connection before TLS was set up (initSSL)");
    return context;
}
}  // namespace

ResumingHTTPSClientSession::ResumingHTTPSClientSession(const std::string& host, Poco::UInt16 port)
    : ResumingHTTPSClientSession(host, port, setUpClientContext()) {}

ResumingHTTPSClientSession::ResumingHTTPSClientSession(const std::string& host, Poco::UInt16 port,
                                                       Poco::Net::Context::Ptr context)
    : Poco::Net::HTTPSClientSession(host, port, context, TlsSessionCache::find(host, port, context)),
      context_(std::move(context)) {}

void ResumingHTTPSClientSession::connect(const Poco::Net::SocketAddress& address) {
    // On a blocking socket the TLS layer waits twice for the server: first in the read itself,
    // which the socket's receive time-out ends, then once more in a poll of the same length before
    // it gives up. A reply up to twice the time-out late would be waited for. With the descriptor
    // non-blocking underneath (the library still treats the socket as blocking) every read or
    // write that has to wait goes straight to that poll, so one time-out is one wait, as for a
    // plain connection. The handshake runs after the switch, through the library's own steps for
    // a non-blocking connection: complete the handshake, then verify the certificate and host
    // name exactly as the blocking connect would.
    Poco::Net::SecureStreamSocket secure(socket());
    secure.setLazyHandshake(true);
    Poco::Net::HTTPSClientSession::connect(address);
    // Through a proxy the library replaces the socket by one that finished its handshake.
    Poco::Net::SecureStreamSocket connected(socket());
    const int fd = connected.impl()->sockfd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw Poco::IOException("cannot make the connection's socket non-blocking");
    if (!connected.getLazyHandshake()) return;
    if (connected.completeHandshake() != 1)
        throw Poco::Net::SSLConnectionUnexpectedlyClosedException("the server closed the connection in the handshake");
    connected.verifyPeerCertificate();
}

ResumingHTTPSClientSession::~ResumingHTTPSClientSession() {
    try {
        // No session when the connection was never made or its handshake or verification
        // failed; a session without a ticket yet is not resumable and is not kept.
        Poco::Net::SecureStreamSocket socket(this->socket());
        TlsSessionCache::remember(getHost(), getPort(), context_, socket.currentSession());
    } catch (...) {
    }
}

}  // namespace Nimbrel
