// Remote-management commands: report the client's status, fetch the commands an administrator
// queued for this client, acknowledge them.
//
// The status message is the engine's whole status report; it is sent but never logged here.
#include <Poco/Logger.h>

#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

namespace {
// Reports the client's status, brings back the commands queued for it and acknowledges them, each
// step being a form POST answered in XML. The status lives in two members that setRmcStatus fills
// and getRmcCommands sends. fetchRmcCommands ties the steps together: it fetches first, then
// acknowledges the same records by their "rid" values, and succeeds only when both requests do.
constexpr int kRmcTimeoutSeconds = 120;
}

// Sends nothing; the pair goes out with the next getRmcCommands. An empty status makes that call
// replace both values with its default, so a message given with an empty status is lost.
void MwConnector::setRmcStatus(std::string status, std::string message) {
    rmcStatus = std::move(status);
    rmcStatusMessage = std::move(message);
}

// True with an empty list means that no command is pending; false means that nothing is known, and
// commands is then unchanged.
bool MwConnector::getRmcCommands(SAXRecordList& commands) {
    static const std::string fn = "Nimbrel::MwConnector::getRmcCommands";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(fn, fn + " : Not authenticated. Cannot get rmc status")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, "/core/getrmccommands");
        session->setTimeout(seconds(kRmcTimeoutSeconds));
        // The default is written into the members, not just into this request, so it is sent again
        // until setRmcStatus replaces it.
        if (rmcStatus.empty()) {
            rmcStatus = "0";
            rmcStatusMessage = "No Issues Found";
        }
        FormBody body;
        body.add("remote_client_id", setting("RMC_CLIENT_ID"))
            .add("remote_client_status", rmcStatus)
            .add("remote_client_status_message", rmcStatusMessage);
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        // A lost session or an error page must not read as "no command pending": a wipe that
        // waits would be missed.
        if (badReplyStatus(response, fn)) return false;
        std::string text = readAll(rs);
        MwXmlHandler handler("rmc_command");
        parseReply(handler, text);
        commands = handler.getRecords();
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : Caught Exception " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

bool MwConnector::ackRmcCommands(const SAXRecordList& commands) {
    static const std::string fn = "Nimbrel::MwConnector::ackRmcCommands";
    // Nothing to acknowledge counts as success, without a request and even without a session.
    if (commands.empty()) return true;
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(fn, fn + " : Not authenticated. Cannot get rmc status")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, "/core/ackrmccommands");
        session->setTimeout(seconds(kRmcTimeoutSeconds));
        std::string rids;
        // The separator goes only between values: rids 12, 15 and 20 give "12#15#20", and a single
        // 12 gives "12".
        for (size_t i = 0; i < commands.size(); ++i) {
            if (i > 0) rids += '#';
            rids += recordValue(commands[i], "rid");
        }
        FormBody body;
        body.add("command_rids", rids).add("remote_client_id", setting("RMC_CLIENT_ID"));
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        std::string text = readAll(rs);
        MwXmlHandler handler("command");
        parseReply(handler, text);
        SAXRecordList records = handler.getRecords();
        switch (applyCommandReplyRule(records)) {
            case CommandReply::Success:
                return true;
            case CommandReply::Refused:
                // front() needs a record here, so the rule may answer Refused only for a list that
                // is not empty.
                log.error(fn + ": Rmc Command ack failed.  result=" + recordValue(records.front(), "result") +
                          " message: " + lastError);
                return false;
            case CommandReply::Unexpected:
                log.error("Unexpected XML response. More than the expected records received!");
                return false;
        }
        // Reached only if the rule returns a value outside the cases above; it counts as a
        // failure.
        return false;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : Caught Exception " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

// When the acknowledgement fails the result is false but commands is already filled, so a caller
// must go by the result and not by the list.
bool MwConnector::fetchRmcCommands(SAXRecordList& commands) {
    if (!getRmcCommands(commands)) return false;
    return ackRmcCommands(commands);
}

}  // namespace Nimbrel
