// Steps shared by the remote operations: the gate before a request and the lost-session check.
#include <Poco/Logger.h>

#include "connector/MwConnector.h"

namespace Nimbrel {

bool MwConnector::remoteCallAllowed(const std::string& function, const std::string& notAuthenticatedLine,
                                    std::string* error, const std::string& notAuthenticatedText) {
    if (!authenticated) {
        if (!notAuthenticatedLine.empty()) Poco::Logger::root().error(notAuthenticatedLine);
        if (error) *error = notAuthenticatedText;
        return false;
    }
    if (!cookiesMayTravel(function)) {
        // The reason is in the last error; callers with an error output show it there too.
        if (error) *error = lastError;
        return false;
    }
    return true;
}

bool MwConnector::sessionLost(const Poco::Net::HTTPResponse& response, const std::string& function) {
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) return false;
    Poco::Logger::root().error(function + " : Unauthorized - Session timeout");
    return true;
}

}  // namespace Nimbrel
