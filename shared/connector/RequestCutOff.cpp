#include "connector/RequestCutOff.h"

#include <sys/socket.h>

namespace Nimbrel {

void RequestCutOff::cut() {
    std::lock_guard<std::mutex> guard(lock_);
    cut_ = true;
    for (const auto& [session, connected] : sessions_) {
        // A connection made through a proxy gets a socket of its own while it is being made; it
        // is shut down once made (afterConnect). Any other keeps its socket throughout, and a
        // connect still waiting for the server ends as soon as its socket is shut down.
        if (!connected && !session->getProxyHost().empty()) continue;
        shutDown(session);
    }
}

bool RequestCutOff::isCut() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cut_;
}

void RequestCutOff::add(Poco::Net::HTTPClientSession* session) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.emplace(session, false);
}

void RequestCutOff::remove(Poco::Net::HTTPClientSession* session) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.erase(session);
}

void RequestCutOff::beforeConnect(Poco::Net::HTTPClientSession* session) {
    std::lock_guard<std::mutex> guard(lock_);
    if (cut_) throw Poco::Net::ConnectionAbortedException("the connector's requests were cut off");
    // A session connects again after its kept connection closed: until it is made, a connection
    // through a proxy may replace the session's socket (freeing the one before), so a cut must
    // not touch it meanwhile.
    const auto found = sessions_.find(session);
    if (found != sessions_.end()) found->second = false;
}

void RequestCutOff::afterConnect(Poco::Net::HTTPClientSession* session) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = sessions_.find(session);
    if (found != sessions_.end()) found->second = true;
    if (cut_) shutDown(session);
}

void RequestCutOff::shutDown(Poco::Net::HTTPClientSession* session) {
    try {
        Poco::Net::SocketImpl* socket = session->socket().impl();
        if (socket && socket->sockfd() != POCO_INVALID_SOCKET) ::shutdown(socket->sockfd(), SHUT_RDWR);
    } catch (...) {
        // No socket yet: the session's connect sees the cut.
    }
}

}  // namespace Nimbrel
