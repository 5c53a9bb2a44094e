// What the upload, download and version calls share.
#include <Poco/Logger.h>
#include <Poco/Net/Socket.h>

#include "connector/BandwidthLimiter.h"
#include "connector/ConnectorErrors.h"
#include "connector/MwConnector.h"

namespace Nimbrel {

BandwidthLimiter& MwConnector::limiter() const {
    return bandwidthLimiter ? *bandwidthLimiter : BandwidthLimiter::getInstance();
}

namespace {

// Longer than the pause between one slot's transfers, shorter than the idle time after which
// common servers close a kept-alive connection (5 seconds and more), so that a request rarely
// goes out on a connection the server is closing.
const Poco::Timespan kKeptIdleLimit(3, 0);

}  // namespace

std::unique_ptr<Poco::Net::HTTPClientSession> MwConnector::takeTransferSession() {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    {
        std::lock_guard<std::mutex> lock(keptSessionLock);
        session.swap(keptSession);
    }
    if (session) {
        // A connection with something to read before a request went out has been closed by the
        // server (or holds what no request asked for): it is not used again.
        bool usable = false;
        try {
            usable = session->connected() &&
                     !session->socket().poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ);
        } catch (const Poco::Exception&) {
        }
        if (usable) return session;
        session.reset();
    }
    session = openSession();
    session->setKeepAlive(true);
    session->setKeepAliveTimeout(kKeptIdleLimit);
    return session;
}

void MwConnector::keepTransferSession(std::unique_ptr<Poco::Net::HTTPClientSession> session) {
    if (!session || !session->getKeepAlive() || !session->connected()) return;
    std::lock_guard<std::mutex> lock(keptSessionLock);
    keptSession = std::move(session);
}

void MwConnector::setTransferTimeout(Poco::Net::HTTPClientSession& session, Poco::Timespan timeout) {
    session.setTimeout(timeout);
    if (!session.connected()) return;
    session.socket().setReceiveTimeout(timeout);
    session.socket().setSendTimeout(timeout);
}

bool MwConnector::transferAllowed(const std::string& function, const std::string& notAuthenticatedLine,
                                  const std::string& notAuthenticatedText, std::string& errorText) const {
    if (!authenticated) {
        Poco::Logger::root().error(function + " : " + notAuthenticatedLine);
        errorText = notAuthenticatedText;
        return false;
    }
    return transferCookiesMayTravel(function, errorText);
}

bool MwConnector::transferCookiesMayTravel(const std::string& function, std::string& errorText) const {
    if (cookies.empty() || plainHttpAllowsSecrets(function)) return true;
    errorText = ConnectorErrors::kCannotConnectToServer;
    return false;
}

}  // namespace Nimbrel
