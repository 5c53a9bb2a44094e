// The user's favourites lists and the entries of one list.
#include <Poco/Logger.h>

#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

bool MwConnector::getAllFavoriteLists(const std::string& type, SAXRecordList& records) {
    static const std::string fn = "Nimbrel::MwConnector::getAllFavoriteLists";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot get favorite lists")) return false;
    try {
        const std::string uri = "/core/getallfavoritelists?type=" + encodeFormValue(type);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        prepareGetRequest(request, uri);
        session->setTimeout(seconds(120));
        log.trace(getServerUrl() + uri);
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        log.trace(std::to_string(response.getStatus()) + " " + response.getReason());
        if (sessionLost(response, fn)) return false;
        MwXmlHandler handler("favoritelist");
        parseReply(handler, rs);
        records = handler.getRecords();
        log.trace(std::to_string(records.size()) + " records received ");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : Caught Exception " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

bool MwConnector::getFavoritesInList(const std::string& id, SAXRecordList& records) {
    static const std::string fn = "Nimbrel::MwConnector::getFavoritesInList";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot get favorites in list")) return false;
    try {
        const std::string uri = "/core/getfavoritesinlist?id=" + encodeFormValue(id) + "&fc=1";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        prepareGetRequest(request, uri);
        session->setTimeout(seconds(120));
        log.trace(getServerUrl() + uri);
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        log.trace(std::to_string(response.getStatus()) + " " + response.getReason());
        if (sessionLost(response, fn)) return false;
        MwXmlHandler handler("entry");
        parseReply(handler, rs);
        records = handler.getRecords();
        log.trace(std::to_string(records.size()) + " records received ");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : Caught Exception " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

}  // namespace Nimbrel
