// Access-control lists: the entries of one path, every list at or below a path, and storing the
// list of one path.
#include <Poco/Logger.h>

#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

namespace {
// Applies to the two list calls only. applyACL does not use it and runs with the library's default
// time-outs.
constexpr int kAclTimeoutSeconds = 120;
}

// Posts the three values as a form and parses the XML reply. meta and records are assigned only
// after parsing has succeeded, so every return of false leaves the caller's lists as they were.
bool MwConnector::getACLS(const std::string& path, const std::string& listInherited,
                          const std::string& filter, SAXRecordList& meta, SAXRecordList& records) {
    static const std::string fn = "Nimbrel::MwConnector::getACLS";
    static const std::string uri = "/core/getacl";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot get ACLS for Path")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(kAclTimeoutSeconds));
        FormBody body;
        body.add("path", path).add("listInherited", listInherited).add("filter", filter);
        // The complete body is handed over as one string, so all fields must be added before this
        // call.
        sendForm(*session, request, body.str());
        log.trace(getServerUrl() + uri);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        if (badReplyStatus(response, fn)) return false;
        // The handler collects elements of a single name, and the same flag that went to the
        // server picks it. With "1" it gathers inherited_ace; any other value, including an empty
        // one, gathers ace.
        MwXmlHandler handler(listInherited == "1" ? "inherited_ace" : "ace");
        parseReply(handler, rs);
        records = handler.getRecords();
        meta = handler.getMetaRecords();
        log.trace(std::to_string(records.size()) + " records received ");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : Caught Exception " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

// Differs from getACLS in that the path travels in the query string and getRecordList does the
// whole exchange. The path must be encoded here, because a raw "&" in a folder name would end the
// path parameter early.
bool MwConnector::getACLSForPath(const std::string& path, SAXRecordList& meta, SAXRecordList& records) {
    return getRecordList("Nimbrel::MwConnector::getACLSForPath", "Not authenticated. Cannot get ACLS for Path",
                         "/core/getallaclsforpath?path=" + encodeFormValue(path), kAclTimeoutSeconds, "acl", records,
                         &meta);
}

// Returns true only when the server answers with exactly one command record whose result is "1".
bool MwConnector::applyACL(const std::string& path, const std::string& aclText) {
    static const std::string fn = "Nimbrel::MwConnector::applyACL";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    // Callers report a failed apply in their own words; no text of this call outlives it.
    lastError.clear();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot apply ACL")) {
        lastError.clear();
        return false;
    }
    try {
        const std::string uri = "/core/applyacl?path=" + encodeFormValue(path);
        // Sent in the library's default protocol version (HTTP/1.0), with the library's default
        // time-outs, and without a content type: the body is the ACL document as it is.
        Poco::Net::HTTPRequest request;
        preparePostRequest(request, uri);
        log.trace(getServerUrl() + uri);
        // The length must be set before sendRequest, which writes the headers ahead of the body.
        // It counts bytes, not characters, which matters for names outside ASCII.
        request.setContentLength(static_cast<std::streamsize>(aclText.size()));
        sendRequest(*session, request) << aclText;
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        log.trace(std::to_string(response.getStatus()) + " " + response.getReason());
        // The HTTP status does not decide the outcome here. It is logged and passed to
        // noteSessionLost, while the result comes from the parsed body.
        noteSessionLost(response);
        MwXmlHandler handler("command");
        parseReply(handler, rs);
        handler.dump();
        const SAXRecordList records = handler.getRecords();
        // A reply with no command record ends here too, not only one with several, so front()
        // below always has an element.
        if (records.size() != 1) {
            log.error("Unexpected XML response. More than the expected records received!");
            return false;
        }
        // The comparison is on text: "1" is success, and a different or empty value counts as a
        // refusal, whose message goes to the trace log only.
        const std::string result = recordValue(records.front(), "result");
        if (result == "1") {
            log.trace("Apply ACL Successful!");
            return true;
        }
        log.trace("Apply ACL failed.  result=" + result +
                  " message: " + recordValue(records.front(), "message"));
        return false;
    } catch (const Poco::Exception& e) {
        log.error(e.displayText());
        return false;
    }
}

}  // namespace Nimbrel
