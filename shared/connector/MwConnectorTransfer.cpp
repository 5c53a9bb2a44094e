// What the upload, download and version calls share.
#include <Poco/Logger.h>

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
    if (cookies.empty() || plainHttpAllowsSecrets(function)) return true;
    errorText = ConnectorErrors::kCannotConnectToServer;
    return false;
}

}  // namespace Nimbrel
