#include "dunmere/app/browser/logic/DialogConnector.h"

#include <Poco/Logger.h>

namespace Brisel {
namespace Sync {

namespace {

std::string firstRecordValue(const Nimbrel::SAXRecordList& records, const std::string& key) {
    return records.empty() ? std::string() : Nimbrel::recordValue(records.front(), key);
}

}  // namespace

std::shared_ptr<Nimbrel::MwConnector> makeLoggedInConnector(const Nimbrel::SAXRecordList& accountRecords,
                                                            bool& loggedIn, int twoFactorFlag) {
    loggedIn = false;
    Poco::Logger& log = Poco::Logger::get("Sync");
    const std::string clientName = firstRecordValue(accountRecords, "RMC_CLIENT_DISP_NAME");

    if (firstRecordValue(accountRecords, "loginmode") != "2") {
        auto connector = std::make_shared<Nimbrel::MwConnector>(accountRecords, false, clientName);
        if (connector->Authenticate(true, twoFactorFlag != 0))
            loggedIn = true;
        else
            log.error("Failed to authenticate client");
        return connector;
    }

    const std::string cookieText = firstRecordValue(accountRecords, "ssocookie");
    // A cookie text of which no piece reads as "name=value" gives no session either.
    auto cookies = Nimbrel::parseSsoCookies(cookieText);
    if (cookies.empty()) {
        log.error("Cookies not available in SSO mode!");
        return nullptr;
    }
    auto connector =
        std::make_shared<Nimbrel::MwConnector>(accountRecords, false, clientName, std::move(cookies));
    loggedIn = true;
    return connector;
}

SignedInRequest runSignedIn(Nimbrel::MwConnector& connector, const std::function<bool()>& request) {
    // A loss noted by an earlier call is no news about this one.
    connector.takeSessionLost();
    Poco::Logger& log = Poco::Logger::get("Sync");
    // A connector left signed out by an earlier failed sign-in would send nothing at all: it
    // tries the sign-in first, as it would after a lost session.
    const bool signedOut = !connector.isAuthenticated();
    if (!signedOut) {
        if (request()) return SignedInRequest::Done;
        if (!connector.takeSessionLost()) return SignedInRequest::Failed;
        log.warning("The server ended the session: signing in again");
    }
    if (!connector.Authenticate(false, true)) {
        log.error("Signing in again after a lost session failed");
        return SignedInRequest::SessionLost;
    }
    if (request()) return SignedInRequest::Done;
    return connector.takeSessionLost() ? SignedInRequest::SessionLost : SignedInRequest::Failed;
}

}  // namespace Sync
}  // namespace Brisel
