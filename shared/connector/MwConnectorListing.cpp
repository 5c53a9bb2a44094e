// Listing of a remote folder, the record of one item, and the user's access to a path.
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"
#include "connector/RemoteOpsSupport.h"
#include "connector/SessionEnd.h"

namespace Nimbrel {

// Asks the server for a folder's entries, for one item's record and for the access entries of a
// path. Each method passes the gate, sends its request, checks the reply's status, parses the
// records of one element name and then calls noteAnswered. The record outputs are assigned only
// after a successful parse, so on failure they keep what the caller passed in. The folder listing
// also accepts a compressed reply and reports an ended session separately from other bad statuses.
bool MwConnector::getFileList(const std::string& path, SAXRecordList& records, SAXRecordList& meta,
                              std::string& error, int showHidden, bool fc, bool fileState, int* status) {
    static const std::string fn = "Nimbrel::MwConnector::getFileList";
    static const std::string uri = "/core/getfilelist";
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch watch;
    watch.start();
    auto session = openSession();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot get File list", &error,
                           "Failed: No Authentication to get filelist"))
        return false;
    bool ok = false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(300));
        FormBody body;
        body.add("path", path).add("showhidden", showHidden);
        // Optional flags are sent as 1 or left out. With both false the body holds only path and
        // showhidden.
        if (fc) body.add("fc", 1);
        if (fileState) body.add("filestate", 1);
        if (log.trace()) log.trace(getServerUrl() + uri + " " + redactFormBody(body.str()));
        // This only offers compression. The server may still answer uncompressed, so the reply's
        // own Content-Encoding decides below how it is read.
        request.set("Accept-Encoding", "gzip");
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        if (replyEndsSession(response.getStatus(), response.getContentType())) {
            // An expired session must not look like an empty folder (nor must an error page).
            log.error("  Unauthorized - Session timeout");
            sessionLost = true;
            // The caller gets 401 whatever status the reply itself carried. On other outcomes
            // *status is not written, so it has to be initialised before the call.
            if (status) *status = Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED;
            error = RemoteOps::unauthorizedText("get filelist");
        } else if (!badReplyStatus(response, fn, &error, "get filelist")) {
            MwXmlHandler handler("entry");
            if (response.get("Content-Encoding", "") == "gzip") {
                // STREAM_GZIP makes Poco expect a gzip header. Without this stage the XML parser
                // would be fed compressed bytes.
                Poco::InflatingInputStream inflated(rs, Poco::InflatingStreamBuf::STREAM_GZIP);
                parseReply(handler, inflated);
            } else {
                parseReply(handler, rs);
            }
            records = handler.getRecords();
            meta = handler.getMetaRecords();
            noteAnswered();
            ok = true;
        }
    } catch (const Poco::Exception& e) {
        log.error(fn + " : Exception: " + e.displayText());
        error = "Trouble retrieving file list.";
        reportHandshakeFailure(e);
    }
    // The reply stream belongs to the session, so anything that still reads from it has to stay
    // above this line.
    session.reset();
    watch.stop();
    // Poco gives the elapsed time in microseconds: 2,500,000 becomes 2.5 and is logged, 1,500,000
    // becomes 1.5 and is not.
    if (static_cast<float>(watch.elapsed()) / 1000000.0f > 2.0f)
        log.information(fn + " : [" + path + "] : " + " Elapsed time = " + RemoteOps::elapsedSeconds(watch) +
                        " secs");
    return ok;
}

// Lets the caller tell a missing item from a failed query. False with *absent true means that the
// server answered without an entry; false with *absent false means a refused gate, a bad status,
// an exception or more than one entry. The record is written only when true is returned.
bool MwConnector::getFileInfo(const std::string& path, SAXRecord& record, bool* absent) {
    static const std::string fn = "Nimbrel::MwConnector::getFileInfo";
    if (absent) *absent = false;
    auto session = openSession();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot get File info")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        // The path travels in the query string, so an "&" in a file name has to be encoded or it
        // would start a new parameter.
        prepareGetRequest(request, "/core/fileinfo?file=" + encodeFormValue(path));
        session->setTimeout(seconds(120));
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        if (badReplyStatus(response, fn)) return false;
        MwXmlHandler handler("entry");
        parseReply(handler, rs);
        const SAXRecordList records = handler.getRecords();
        noteAnswered();
        if (absent) *absent = records.empty();
        if (records.size() != 1) return false;
        record = records.front();
        return true;
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error(fn + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

// The number of records is not checked, so true can come with an empty list. Callers have to treat
// that as an answer without permission entries and not as a failed call.
bool MwConnector::getAccessDetailsForPath(const std::string& path, SAXRecordList& records) {
    static const std::string fn = "Nimbrel::MwConnector::getAccessDetailsForPath";
    static const std::string uri = "/core/getaccessdetailsforpath";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot get access details for path")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(120));
        const std::string body = FormBody().add("fullpath", path).str();
        if (log.trace()) log.trace(getServerUrl() + uri + " " + redactFormBody(body));
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        if (badReplyStatus(response, fn)) return false;
        MwXmlHandler handler("permission");
        parseReply(handler, rs);
        records = handler.getRecords();
        noteAnswered();
        handler.dump();
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

}  // namespace Nimbrel
