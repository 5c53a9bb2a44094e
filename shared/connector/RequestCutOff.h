// The connections of one connector's requests, kept so that another thread can cut them off
// (MwConnector::cutOff): a window that goes while its reads wait on a slow server, or on one that
// does not answer, ends them at once instead of waiting out their time-outs.
//
// Cutting shuts the connections down; it never closes them: each request's own thread still owns
// its session, sees its read or write fail at once and closes the session as after any cut-off
// reply. Once cut, a connection that is still being made is shut down as soon as it is made, and
// no new one is made at all. Any thread.
#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetException.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace Nimbrel {

class RequestCutOff {
public:
    // Shuts down every connection open now and refuses those to come. May be called again, for
    // a connection whose socket the system was still making at the first call.
    void cut();
    bool isCut() const;

    // The sessions' own bookkeeping (CuttableSession).
    void add(Poco::Net::HTTPClientSession* session);
    void remove(Poco::Net::HTTPClientSession* session);
    // Throws when cut: the session is not to connect. Else its connection is being made (anew).
    void beforeConnect(Poco::Net::HTTPClientSession* session);
    // Shuts the session's new connection down when the cut came while it was being made.
    void afterConnect(Poco::Net::HTTPClientSession* session);

private:
    static void shutDown(Poco::Net::HTTPClientSession* session);

    mutable std::mutex lock_;
    bool cut_ = false;
    // Each session of the connector, and whether its connection has been made.
    std::map<Poco::Net::HTTPClientSession*, bool> sessions_;
};

// A session (plain or TLS) that its connector can cut off from another thread.
template <class Session>
class CuttableSession : public Session {
public:
    template <class... Arguments>
    explicit CuttableSession(std::shared_ptr<RequestCutOff> cutOff, Arguments&&... arguments)
        : Session(std::forward<Arguments>(arguments)...), cutOff_(std::move(cutOff)) {
        cutOff_->add(this);
    }
    // Leaves the list before the base class closes the socket: a cut never meets a closed one.
    ~CuttableSession() override { cutOff_->remove(this); }

protected:
    void connect(const Poco::Net::SocketAddress& address) override {
        cutOff_->beforeConnect(this);
        Session::connect(address);
        cutOff_->afterConnect(this);
    }

private:
    std::shared_ptr<RequestCutOff> cutOff_;
};

}  // namespace Nimbrel
