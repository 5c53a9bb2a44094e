// Steps shared by the remote operations: the gate before a request, the lost-session check and
// the plain GET of a record list.
#include <Poco/Logger.h>

#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"
#include "connector/RemoteOpsSupport.h"
#include "connector/SessionEnd.h"

namespace Nimbrel {

// Gates a remote call on local state, then judges the HTTP status of the reply, so that a body is
// parsed only after both checks pass. The gate asks for an authenticated session first and for
// cookiesMayTravel second, and fills the optional error text in either case. getRecordList runs
// gate, GET, status check and parse in that order. badReplyStatus marks a lost session in
// sessionLost although it is const, so that member must stay changeable from const methods.
bool MwConnector::remoteCallAllowed(const std::string& function, const std::string& notAuthenticatedLine,
                                    std::string* error, const std::string& notAuthenticatedText) {
    if (!authenticated) {
        // An empty line means that the caller wants no log entry for this case; the false result
        // is the same.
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

bool MwConnector::getRecordList(const std::string& function, const std::string& notAuthenticatedLine,
                                const std::string& uri, int timeoutSeconds, const std::string& element,
                                SAXRecordList& records, SAXRecordList* meta) {
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(function, notAuthenticatedLine)) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        prepareGetRequest(request, uri);
        session->setTimeout(seconds(timeoutSeconds));
        log.trace(getServerUrl() + uri);
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        log.trace(std::to_string(response.getStatus()) + " " + response.getReason());
        // An error page must not be read as an empty list. On this return the caller's records and
        // meta still hold what they held before.
        if (badReplyStatus(response, function)) return false;
        MwXmlHandler handler(element);
        parseReply(handler, rs);
        records = handler.getRecords();
        if (meta) *meta = handler.getMetaRecords();
        noteAnswered();
        log.trace(std::to_string(records.size()) + " records received ");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(function + " : Caught Exception " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

// Returns true when the reply must not be used. The optional error gets the text for the named
// operation; it is left alone when the status is good.
bool MwConnector::badReplyStatus(const Poco::Net::HTTPResponse& response, const std::string& function,
                                 std::string* error, const std::string& operation) const {
    const int status = response.getStatus();
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
        sessionLost = true;
        Poco::Logger::root().error(function + " : Unauthorized - Session timeout");
        if (error) *error = RemoteOps::unauthorizedText(operation);
        return true;
    }
    // Asked before the 2xx test below, so a reply that counts as the end of the session is refused
    // even with status 200.
    if (replyEndsSession(status, response.getContentType())) {
        sessionLost = true;
        Poco::Logger::root().error(function + " : The session has ended: HTTP " + std::to_string(status) +
                                   " " + response.getContentType());
        if (error) *error = RemoteOps::unauthorizedText(operation);
        return true;
    }
    // For example 204 passes, while 302 and 404 go on to the error below. Such a status does not
    // set sessionLost.
    if (status >= 200 && status <= 299) return false;
    Poco::Logger::root().error(function + " : Bad HTTP Status: " + std::to_string(status));
    if (error) *error = RemoteOps::badStatusText(operation, status);
    return true;
}

}  // namespace Nimbrel
