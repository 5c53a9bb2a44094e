// The server's status: signing in with the stored account, keeping the status records, and
// taking over the server's policy values and date format.
#include <Poco/Logger.h>

#include <memory>

#include "connector/MwConnector.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/RunnerServices.h"

namespace Brisel {
namespace Sync {

// Returns false only when the sign-in needs something from the user: a second factor, other
// credentials or a device code. A server that doesn't answer, an expired device session and a
// failed status request all return true, so true doesn't prove that fresh records were stored. If
// given, `why` is cleared first and filled only when the sign-in fails.
bool KwAppRunner::getServerStatus(bool storePolicy, std::string* why) {
    Poco::Logger& log = Poco::Logger::root();
    const Nimbrel::SAXRecordList account = getConfigRecords();
    std::unique_ptr<Nimbrel::MwConnector> connector(new Nimbrel::MwConnector(account, false, "Ostrel"));
    log.trace("Getting Server Status");
    if (why) why->clear();
    if (!connector->Authenticate(true)) {
        // What the server said (or why it could not be asked), for a caller that shows it.
        const std::string said = connector->takeLastError();
        auto tell = [&](const std::string& fallback) {
            if (why) *why = said.empty() ? fallback : said;
        };
        if (connector->isTwoFactorRequired()) {
            log.error("is2FA Required");
            tell("the server asks for a second sign-in factor");
            return false;
        }
        if (connector->isLoginFailed()) {
            log.error("Bad Login");
            tell("the server refused the sign-in");
            return false;
        }
        if (connector->isDeviceAuthPending() || connector->isReauthorizationRequired()) {
            log.error("Invalid Auth Code Required");
            tell("the server asks for a device authorisation code");
            return false;
        }
        // Unlike the cases above, an expired session doesn't return here. It posts its event, then
        // falls through to the general text and returns true.
        if (connector->isAuthCodeExpired()) {
            log.error("Device Auth Code Session Timeout");
            postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
        }
        tell("the server did not answer");
        return true;
    }
    log.trace("Authentication OK");

    Nimbrel::SAXRecordList status;
    // When this request fails, the records of the previous call stay in place and `why` stays
    // empty.
    if (!connector->getServerStatus(status, true)) return true;
    {
        // One lock covers the records, the worker's profile and the event, so two overlapping
        // calls can't leave the records of one beside the profile of the other. The mutex isn't
        // recursive: nothing called in this block may take serverStatusLock again, as
        // getServerStatusRecords() does.
        std::lock_guard<std::mutex> lock(serverStatusLock);
        serverStatusRecords = status;
        const KwWorkerPtr current = currentWorker();
        if (current) current->setCurrentProfile(profileFrom(account, status));
        postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    }
    // A reply without a record carries no policy and no formats: what is stored stays.
    if (!storePolicy || status.empty()) return true;

    const Nimbrel::SAXRecord& first = status[0];
    // Only fields present in the reply are stored. A missing one keeps its earlier value, while
    // one that is present but empty is still written.
    for (const char* name : {"disablemyfiles", "uploadrestrictions", "uploadrestrictionsfilename",
                             "disabledotdot", "networkfoldername", "teamfoldername", "teamfolderaccount"}) {
        if (Nimbrel::hasField(first, name) && syncDB)
            syncDB->setConfig("config", name, Nimbrel::recordValue(first, name));
    }
    // The fallback depends on the field being present, not on its text: an empty "dateformat" is
    // used as it is and "defaultdateformat" isn't consulted.
    auto firstOf = [&](const char* name, const char* fallback) {
        if (Nimbrel::hasField(first, name)) return Nimbrel::recordValue(first, name);
        return Nimbrel::recordValue(first, fallback);
    };
    const std::string pattern = convertServerDateTimeFormat(firstOf("dateformat", "defaultdateformat"),
                                                            firstOf("timeformat", "defaulttimeformat"));
    std::lock_guard<std::mutex> lock(settingsLock);
    dateTimeFormat = pattern;
    return true;
}

// Returns a copy made under the lock, so the caller can walk through it while getServerStatus()
// replaces the stored list.
Nimbrel::SAXRecordList KwAppRunner::getServerStatusRecords() const {
    std::lock_guard<std::mutex> lock(serverStatusLock);
    return serverStatusRecords;
}

}  // namespace Sync
}  // namespace Brisel
