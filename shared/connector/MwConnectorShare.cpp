// Share links and the user's profile settings.
//
// A share link is a bearer secret: whoever has it reaches the file. The reply that carries it is
// logged at trace level only, with the link taken out.
#include <Poco/Logger.h>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

// Creates a share link for a path and reads the profile settings, both by a form POST with a 90
// second timeout. Each call passes the gate, sends, checks the status and only then parses, and
// the output lists are assigned after the parse, so a failure before that leaves them as they
// were. quickShare reads the whole reply into a string because the trace line and the parser both
// need it.
bool MwConnector::quickShare(const std::string& path, SAXRecordList& records, SAXRecordList& meta) {
    static const std::string fn = "Nimbrel::MwConnector::quickShare";
    static const std::string uri = "/app/quayshelf/quickshare";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot Share")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(90));
        const std::string body = FormBody().add("sharelocation", path).str();
        // The level is asked first so that the redacted copy of the body is built only when it
        // will be written.
        if (log.trace()) log.trace(getServerUrl() + uri + " " + redactFormBody(body));
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        const std::string text = readAll(session->receiveResponse(response));
        // Comes before the trace below, so the body of a refused reply is neither logged nor
        // parsed.
        if (badReplyStatus(response, fn)) return false;
        // Only the elements named here are hidden. If the reply gains another secret element, its
        // name must be added to this list.
        if (log.trace()) log.trace(fn + " : " + redactXmlText(text, {"shareurl"}));
        MwXmlHandler handler("share");
        parseReply(handler, text);
        records = handler.getRecords();
        meta = handler.getMetaRecords();
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

bool MwConnector::getProfileSettings(SAXRecordList& records) {
    static const std::string fn = "Nimbrel::MwConnector::getProfileSettings";
    static const std::string uri = "/core/getprofilesettings";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(fn, fn + "Not authenticated.")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(90));
        log.trace(getServerUrl() + uri);
        // The call has no parameters, but it is still sent as a form with an empty body.
        sendForm(*session, request, "");
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        // Without this check an error page could pass for a profile without settings.
        if (badReplyStatus(response, fn)) return false;
        MwXmlHandler handler("profilesettings");
        parseReply(handler, rs);
        records = handler.getRecords();
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

}  // namespace Nimbrel
