// Sign-in: password or device code, the second factor, and the device-access request.
//
// Request bodies of these calls carry passwords, codes and tokens and are never logged; the
// reply of a sign-in that asks for a second factor carries the token in its "message", so record
// dumps of these replies hide "message" as well.
#include <sstream>

#include <Poco/Environment.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/Stopwatch.h>

#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

namespace {
// Signs the client in and keeps the outcome in the connector's cookies and flags. Authenticate
// either relies on cookies already held or runs doGuestLogin, which sends a password or device
// code and turns the result code of the reply into flags. When a second factor is asked for, the
// token of that reply is stored, and doTwoFactorLogin sends it with the user's code, so the guest
// login has to come first. requestDeviceAccess asks for approval of this client and does not sign
// in by itself.
const std::set<std::string> kSignInReplySecrets{"message"};
constexpr int kSignInTimeoutSeconds = 20;

// The stopwatch counts microseconds, so 1500000 becomes "1.5".
std::string elapsedText(const Poco::Stopwatch& sw) {
    std::ostringstream out;
    out << static_cast<double>(sw.elapsed()) / 1000000.0;
    return out.str();
}
}  // namespace

// Has the form "name (host)", so that clients with the same configured name can be told apart by
// their machine.
std::string MwConnector::clientDisplayName() const {
    return setting("RMC_CLIENT_DISP_NAME") + " (" + Poco::Environment::nodeName() + ")";
}

// Appends to a body the caller has begun, so that the guest login, the second factor and the
// device request all describe the client in the same way. A missing type setting is sent as "0".
void MwConnector::addClientDescription(FormBody& body) const {
    body.add("remote_client_id", setting("RMC_CLIENT_ID"))
        .add("remote_client_api_level", "4")
        .add("remote_client_disp_name", clientDisplayName())
        .add("remote_client_app_version", setting("RMC_CLIENT_APP_VERSION"))
        .add("remote_client_os_type", setting("RMC_CLIENT_OS_TYPE"))
        .add("remote_client_os_version", setting("RMC_CLIENT_OS_VERSION"))
        .add("remote_client_type", hasSetting("RMC_CLIENT_TYPE") ? setting("RMC_CLIENT_TYPE") : "0");
}

void MwConnector::takeSessionCookies(const Poco::Net::HTTPResponse& response) {
    // Read into a list of its own first: a Set-Cookie the library cannot read throws, and then
    // neither the old cookies nor a part of the new ones may stand as the session.
    std::vector<Poco::Net::HTTPCookie> received;
    response.getCookies(received);
    // Replaces the whole list, so no cookie of the former session remains beside the new ones.
    cookies = std::move(received);
    // The new session has not yet proved itself with an answered request.
    sessionAnswered = false;
}

// Takes over a session obtained elsewhere, without asking the server. An empty list is ignored and
// leaves the present session and flags as they are.
void MwConnector::useSession(const std::vector<Poco::Net::HTTPCookie>& sessionCookies) {
    if (sessionCookies.empty()) return;
    // Must come before authenticated is set, since it clears that flag too.
    resetSignInFlags();
    cookies = sessionCookies;
    authenticated = true;
    sessionAnswered = false;
}

// Clears the outcome flags only; cookies, twoFactorToken and lastError stay as they are.
void MwConnector::resetSignInFlags() {
    authenticated = false;
    loginFailed = false;
    twoFactorRequired = false;
    deviceAuthPending = false;
    authCodeExpired = false;
    reauthorizationRequired = false;
}

// Returns true only when a session is at hand. On false, the flags tell the caller whether a
// second factor, a new code or a new authorization is needed, as far as the server was reached.
bool MwConnector::Authenticate(bool no2FACode) {
    Poco::Logger& log = Poco::Logger::root();
    log.trace("Nimbrel::MwConnector::Authenticate");
    // What the server answered before counts for the session before, kept or not.
    sessionAnswered = false;
    if (configRecords.empty()) {
        log.error("No configuration data loaded. Authentication cannot be performed");
        return false;
    }
    if (setting("loginmode") == "2") {
        // A single-sign-on account has no password or code to send: its session is the cookies
        // the connector was built with.
        if (authenticated) return true;
        log.error("Cookies not available in SSO mode!");
        return false;
    }
    try {
        // doGuestLogin handles the exceptions of its own exchange. The handler here is for those
        // thrown before its try block, for example while the session is opened.
        return doGuestLogin(no2FACode);
    } catch (const Poco::Exception& e) {
        log.error(e.displayText());
        return false;
    }
}

// The first argument is ignored; the call is the same as the one with a single argument.
bool MwConnector::Authenticate(bool, bool no2FACode) { return Authenticate(no2FACode); }

// Sends the first sign-in step and sorts the reply by its result: "1" is signed in, "3" wants a
// second factor, "10" is an expired code, "0" in mode 1 needs a new authorization, and the rest is
// a failed login. Only "1" returns true, so callers must read the flags after a false.
bool MwConnector::doGuestLogin(bool no2FACode) {
    static const std::string fn = "Nimbrel::MwConnector::doGuestLogin";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    Poco::Stopwatch sw;
    sw.start();
    lastError.clear();

    FormBody body;
    body.add("userid", setting("profile"));
    int mode = 0;
    if (hasSetting("loginmode")) {
        // A mode that is no number is treated as 0, the password sign-in. The assignment makes
        // sure of it whatever the failed parse left in the variable.
        if (!Poco::NumberParser::tryParse(setting("loginmode"), mode)) mode = 0;
    }
    // Any mode but 0 signs in with the device code in place of the password. Mode "2" does not get
    // here through Authenticate, which settles it earlier.
    if (mode != 0) {
        if (!hasSetting("devauthcode")) {
            log.error("Cannot find plain text key for Guest Login");
            return false;
        }
        if (setting("devauthcode").empty()) {
            log.error("No dev auth code available");
            return false;
        }
        body.add("dsc", setting("devauthcode"));
    } else {
        if (setting("password").empty()) {
            log.error("Cannot find plain text key for Guest Login");
            return false;
        }
        body.add("password", setting("password"));
    }
    addClientDescription(body);
    body.add("no2facode", no2FACode ? "1" : "0");

    // The body already holds the password or code, so this has to be decided before anything is
    // sent.
    if (!secretsMayTravel(fn)) return false;

    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, "/core/loginguest");
        session->setTimeout(seconds(kSignInTimeoutSeconds));
        // Cleared just before sending, so that a flag set below belongs to this attempt. The
        // earlier returns, such as the one for a missing password, leave the flags of the last
        // attempt standing.
        resetSignInFlags();
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        std::string text = readAll(rs);
        MwXmlHandler handler("command");
        parseReply(handler, text);
        SAXRecordList records = handler.getRecords();
        sw.stop();
        log.debug(fn + " : Elapsed time = " + elapsedText(sw) + " secs");

        // An empty reply ends here too. No outcome flag is set, because the server gave no usable
        // verdict.
        if (records.size() != 1) {
            log.error("Unexpected XML response for loginguest. More than the expected records received!");
            handler.dump(kSignInReplySecrets);
            return false;
        }
        const SAXRecord& record = records.front();
        const std::string result = recordValue(record, "result");
        if (result == "1") {
            // The cookies come first because reading them can throw; authenticated then stays
            // false and the handlers below end the attempt.
            takeSessionCookies(response);
            authenticated = true;
            return true;
        }
        if (result == "3") {
            twoFactorRequired = true;
            // Here "message" is no text for the user but the token that doTwoFactorLogin has to
            // send back.
            twoFactorToken = recordValue(record, "message");
            log.information("TWO FA Required");
            return false;
        }
        if (result == "10") {
            authCodeExpired = true;
            log.information("Authentication code timed out (Requires user to refresh login in browser)");
            return false;
        }
        // The mode matters: "0" for a device code starts a new authorization, while "0" for a
        // password falls through to the failed login below.
        if (result == "0" && mode == 1) {
            deviceAuthPending = true;
            reauthorizationRequired = true;
            log.information("Authorization code is invalid. Required re authorization flow");
            return false;
        }
        // Takes each result not handled above, an empty one included.
        loginFailed = true;
        lastError = recordValue(record, "message");
        log.error("Guest Login failed.  result=" + result + " message: " + lastError);
        return false;
    } catch (const Poco::XML::SAXException& e) {
        // This handler has to stand before the general one, because a SAXException is also a
        // Poco::Exception. The raw parser text goes to the log, and lastError gets a plainer one
        // unless reportHandshakeFailure returns true.
        log.error(e.displayText());
        if (!reportHandshakeFailure(e)) lastError = "Invalid response, check Server.";
        lastException = exceptionClassName(e);
        return false;
    } catch (const Poco::Exception& e) {
        log.information(" MwConnector::doGuestLogin - exception received");
        log.error("Exception text = " + e.displayText());
        if (!reportHandshakeFailure(e)) lastError = e.displayText();
        lastException = exceptionClassName(e);
        return false;
    }
}

// Finishes a sign-in that doGuestLogin left at twoFactorRequired. It sends the same user id with
// the stored token, and the token stays stored after a refused code.
bool MwConnector::doTwoFactorLogin(const std::string& code) {
    static const std::string fn = "Nimbrel::MwConnector::doTwoFactorLogin";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    lastError.clear();
    if (!secretsMayTravel(fn)) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, "/core/2falogin");
        session->setTimeout(seconds(kSignInTimeoutSeconds));
        FormBody body;
        body.add("userid", setting("profile")).add("code", code).add("token", twoFactorToken);
        log.debug(" RMC Display Name = " + clientDisplayName());
        addClientDescription(body);
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        log.trace(std::to_string(static_cast<int>(response.getStatus())) + " " + response.getReason());
        MwXmlHandler handler("command");
        parseReply(handler, rs);
        SAXRecordList records = handler.getRecords();
        if (records.size() != 1) {
            log.error("Unexpected XML response for 2falogin. More than the expected records received!");
            handler.dump(kSignInReplySecrets);
            return false;
        }
        const std::string result = recordValue(records.front(), "result");
        if (result == "1") {
            log.trace("2FA Login successful!");
            // As in the guest login, a cookie that cannot be read throws before authenticated is
            // set.
            takeSessionCookies(response);
            authenticated = true;
            return true;
        }
        lastError = recordValue(records.front(), "message");
        log.error("2FA login failed.  result=" + result + " message: " + lastError);
        // A refused code also drops the flag of a session that was authenticated before. An
        // exception or an unexpected reply does not touch it.
        authenticated = false;
        loginFailed = true;
        return false;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

// True means that the request was accepted, not that the client is signed in; a sign-in has to
// follow once the approval is given.
bool MwConnector::requestDeviceAccess() {
    static const std::string fn = "Nimbrel::MwConnector::requestDeviceAccess";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    lastError.clear();
    if (!secretsMayTravel(fn)) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, "/core/requestdeviceaccess");
        session->setTimeout(seconds(kSignInTimeoutSeconds));
        FormBody body;
        body.add("userid", setting("profile"));
        addClientDescription(body);
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        MwXmlHandler handler("command");
        parseReply(handler, rs);
        SAXRecordList records = handler.getRecords();
        if (records.size() != 1) {
            log.error(fn + " : Unexpected XML response for requestdeviceaccess. Expected one record, received " +
                      std::to_string(records.size()));
            handler.dump(kSignInReplySecrets);
            return false;
        }
        const std::string result = recordValue(records.front(), "result");
        // Stored for accepted requests too, so a filled lastError does not mean failure here;
        // callers must go by the return value.
        lastError = recordValue(records.front(), "message");
        // Both codes count as submitted. They differ only in the log line: "2" waits for an
        // administrator first, "1" for the user's code.
        if (result == "1" || result == "2") {
            deviceAuthPending = true;
            // The client now waits for approval, so an earlier session no longer counts as signed
            // in and earlier outcomes are cleared. The cookies are not touched.
            authenticated = false;
            loginFailed = false;
            twoFactorRequired = false;
            authCodeExpired = false;
            reauthorizationRequired = false;
            log.debug(result == "2" ? "Authorization submitted. Admin Approval Required first"
                                    : "Authorization submitted. Require User Auth code");
            return true;
        }
        // deviceAuthPending and twoFactorRequired are not reset here and keep their former values.
        authenticated = false;
        loginFailed = true;
        authCodeExpired = false;
        reauthorizationRequired = false;
        log.error("Authorization  failed.  result=" + result + " message: " + lastError);
        return false;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

}  // namespace Nimbrel
