// Mail sent by the server on the client's behalf (the client has no mail transport).
//
// Addresses are personal data: the logged request and the success line show them redacted.
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"
#include "connector/RemoteOpsSupport.h"

namespace Nimbrel {

// Posts the mail's fields to the server as a form and reads a single "emailstatus" record back as
// the outcome. The gate comes first: when remoteCallAllowed refuses, the function returns false
// before any request is built. True needs exactly one record whose status is "1"; a single record
// with another status hands its reason to the caller through error. A Poco exception is caught
// here and becomes an error text and a false return.
bool MwConnector::sendEmail(const std::string& from, const std::string& to, const std::string& message,
                            const std::string& subject, const std::string& userId,
                            const std::string& publicShare, const std::string& replyTo, std::string& error) {
    static const std::string fn = "Nimbrel::MwConnector::sendEmail";
    static const std::string uri = "/core/sendemail";
    // Form fields whose values are masked in the trace. The names must match those given to
    // body.add below, so a field renamed there has to be renamed here too.
    static const std::set<std::string> addressFields{"toemailid", "replyto"};
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch watch;
    watch.start();
    auto session = openSession();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot send email", &error,
                           "Failed: No Authentication to send email"))
        return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(300));
        FormBody body;
        body.add("from", from)
            .add("toemailid", to)
            .add("message", message)
            .add("subject", subject)
            .add("userid", userId)
            .add("publicshare", publicShare)
            .add("replyto", replyTo);
        if (log.trace()) log.trace(getServerUrl() + uri + " " + redactFormBody(body.str(), addressFields));
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        // The stream belongs to the session, so the reply has to be parsed before session.reset()
        // further down.
        std::istream& rs = session->receiveResponse(response);
        noteSessionLost(response);
        MwXmlHandler handler("emailstatus");
        parseReply(handler, rs);
        const SAXRecordList records = handler.getRecords();
        if (records.size() == 1 && recordValue(records.front(), "status") == "1") {
            log.trace(std::string("Email sent to new user ") + kRedacted + " successfully!");
            return true;
        }
        if (records.size() == 1) error = recordValue(records.front(), "reason");
    } catch (const Poco::Exception& e) {
        log.error(fn + e.displayText());
        error = "Failed to send email to new user : " + to + e.displayText();
        reportHandshakeFailure(e);
    }
    // Success has already returned, so the timing line below is written only after a refusal, an
    // unexpected record count or an exception.
    session.reset();
    watch.stop();
    log.information(fn + " : " + " Elapsed time = " + RemoteOps::elapsedSeconds(watch) + " secs");
    return false;
}

}  // namespace Nimbrel
