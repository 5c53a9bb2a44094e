#include "connector/TlsSessionCache.h"

#include <map>
#include <mutex>
#include <utility>

#include <openssl/ssl.h>

#include <Poco/Exception.h>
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
