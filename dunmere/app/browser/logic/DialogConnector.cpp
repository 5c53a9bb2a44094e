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
    auto connector = std::make_shared<Nimbrel::MwConnector>(accountRecords, false, clientName, std::move(cookies));
    loggedIn = true;
    return connector;
}

}  // namespace Sync
}  // namespace Brisel
