// Server status and the plug-in list.
#include <sstream>

#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include "connector/BriselXmlParser.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

// Two GET queries to the server, each over a session of its own whose reply is parsed from the
// stream as XML. The status query hands the parsed records to the caller; the plug-in query only
// reads its list argument, for session settings, and answers whether a plug-in named "sync" is
// listed. Either returns false on a refused precondition, an unaccepted HTTP status or a caught
// exception, so false from the plug-in query does not prove that "sync" is absent.
bool MwConnector::getServerStatus(SAXRecordList& records, bool requireLogin) {
    static const std::string fn = "Nimbrel::MwConnector::getServerStatus";
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch sw;
    sw.start();
    // Outside the try block: an exception from opening the session, as for a malformed server URL,
    // reaches the caller.
    auto session = openSession();
    auto elapsedLine = [&] {
        sw.stop();
        std::ostringstream line;
        // Poco counts microseconds, so 1500000 is logged as 1.5 secs.
        line << fn << " : Elapsed time = " << static_cast<double>(sw.elapsed()) / 1000000.0 << " secs";
        log.information(line.str());
    };
    if (requireLogin && !authenticated) {
        log.error(fn + " : Not authenticated. Cannot get server status");
        return false;
    }
    if (!cookiesMayTravel(fn)) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        prepareGetRequest(request, "/core/getsystemstatus?nousage=0");
        session->setTimeout(seconds(90));
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) return false;
        MwXmlHandler handler("status");
        parseReply(handler, rs);
        // Assigned only after parsing has finished; every failure path leaves the caller's records
        // as they were.
        records = handler.getRecords();
        elapsedLine();
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : Caught Exception " + e.displayText());
        reportHandshakeFailure(e);
        elapsedLine();
        return false;
    }
}

bool MwConnector::getPluginLaunchList(SAXRecordList& settings) {
    try {
        Poco::Net::HTTPRequest request;
        if (!addSessionHeaders(request)) return false;
        // An empty list has no front(), so a blank record stands in.
        auto session = openSession(settings.empty() ? SAXRecord() : settings.front(), true);
        session->setTimeout(seconds(300));
        request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
        request.setURI("/core/getpluginlaunchlist");
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        const int status = response.getStatus();
        if (status < 200 || status > 299) return false;
        for (const auto& plugin : BriselXmlParser::parseBriselXML("plugin", rs))
            if (recordValue(plugin, "name") == "sync") return true;
        return false;
    } catch (const std::exception& e) {
        reportHandshakeFailure(e);
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace Nimbrel
