// What the upload, download and version calls share.
#include <Poco/Logger.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "connector/BandwidthLimiter.h"
#include "connector/ConnectorErrors.h"
#include "connector/MwConnector.h"

namespace Nimbrel {

BandwidthLimiter& MwConnector::limiter() const {
    return bandwidthLimiter ? *bandwidthLimiter : BandwidthLimiter::getInstance();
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
    if (cookies.empty()) return true;
    Poco::URI uri(getServerUrl());
    Poco::Net::IPAddress ip;
    const bool loopback = Poco::icompare(uri.getHost(), "localhost") == 0 ||
                          (Poco::Net::IPAddress::tryParse(uri.getHost(), ip) && ip.isLoopback());
    if (uri.getScheme() == "https" || loopback || setting("allowplainhttp") == "1") return true;
    Poco::Logger::root().error(function + " : Refusing to send credentials over plain http to " + uri.getHost() +
                               "; use an https server URL or set \"allowplainhttp\" to \"1\"");
    errorText = ConnectorErrors::kCannotConnectToServer;
    return false;
}

}  // namespace Nimbrel
