// Metadata sets of a remote item: the sets offered, the sets attached with their values,
// attaching and detaching a set, and saving a set's attribute values.
//
// Set ids, attribute keys and values are encoded like every other form value: a value the user
// typed ("x&setid=9") must stay one value and never add or change other fields.
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"
#include "connector/RemoteOpsSupport.h"

namespace Nimbrel {

// Carries out metadata requests of two kinds through one routine. Queries pass lists to be filled
// and get back the records of a chosen element; commands pass null lists and are judged by a
// single "command" record. Each public method describes its request in a MetadataCall, and
// runMetadataCall sends it, interprets the reply and hands failure texts back through error.
// Fields that belong to the other kind stay empty: commands set no element or operation, queries
// no successText.
struct MwConnector::MetadataCall {
    std::string function;
    std::string uri;
    std::string path;
    std::string body;
    // Element whose occurrences become the returned sets. Commands leave it empty because their
    // branch parses "command" whatever is given here.
    std::string element;
    std::string notAuthenticatedLine;
    std::string notAuthenticatedText;
    std::string operation;    // "get metadata sets": completes the unauthorised text
    std::string successText;  // command calls
    // The error text after an exception, given its display text.
    std::function<std::string(const std::string&)> exceptionText;
};

// The sets pointer selects the kind of call: non-null means a query, and meta must then be
// non-null too because both are written. Null means a command, and meta is not touched. The lists
// are assigned only after the reply has been parsed, so a failed query leaves them as they were.
bool MwConnector::runMetadataCall(const MetadataCall& call, std::string& error, SAXRecordList* meta,
                                  SAXRecordList* sets) {
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch watch;
    watch.start();
    auto session = openSession();
    if (!remoteCallAllowed(call.function, call.notAuthenticatedLine, &error, call.notAuthenticatedText))
        return false;
    bool result = false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, call.uri);
        session->setTimeout(seconds(300));
        if (log.trace()) log.trace(getServerUrl() + call.uri + " " + redactFormBody(call.body));
        sendForm(*session, request, call.body);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        noteSessionLost(response);
        if (sets) {
            // Checked before parsing, so that an error page is not taken for an item without
            // metadata sets, which would return true with empty lists.
            if (!badReplyStatus(response, call.function, &error, call.operation)) {
                MwXmlHandler handler(call.element);
                parseReply(handler, rs);
                *meta = handler.getMetaRecords();
                *sets = handler.getRecords();
                result = true;
            }
        } else {
            MwXmlHandler handler("command");
            parseReply(handler, rs);
            const SAXRecordList records = handler.getRecords();
            // No record and several records both count as unexpected and leave result false.
            if (records.size() != 1) {
                log.error("Unexpected XML response. More than the expected records received!");
            } else if (recordValue(records.front(), "result") == "1") {
                log.trace(call.function + call.successText + call.path);
                result = true;
            } else {
                // On a refusal the server's own message becomes the caller's error text.
                error = recordValue(records.front(), "message");
            }
        }
    } catch (const Poco::Exception& e) {
        log.error(call.function + e.displayText());
        // exceptionText is called without a test, and an empty std::function would throw here,
        // inside the handler. Each MetadataCall therefore has to set it.
        error = call.exceptionText(e.displayText());
        reportHandshakeFailure(e);
    }
    // Success and failure both pass through here once the gate is open, so each such call gets a
    // timing line. The reply has been read by now; its stream ends with the session.
    session.reset();
    watch.stop();
    log.information(call.function + " : [" + call.path +
                    "] : " + " Elapsed time = " + RemoteOps::elapsedSeconds(watch) + " secs");
    return result;
}

bool MwConnector::getAvailableMetadataSets(const std::string& path, SAXRecordList& meta, SAXRecordList& sets,
                                           std::string& error) {
    MetadataCall c;
    c.function = "Nimbrel::MwConnector::getAvailableMetadataSets";
    c.uri = "/core/getavailablemetadatasets";
    c.path = path;
    c.body = FormBody().add("fullpath", path).str();
    c.element = "metadataset";
    c.notAuthenticatedLine = "Not authenticated. Cannot get metadata sets";
    c.notAuthenticatedText = "Failed: No Authentication to get metadata sets";
    c.operation = "get metadata sets";
    // Capturing path by reference works because runMetadataCall invokes the function before this
    // method returns. A MetadataCall kept for later use would need a copy.
    c.exceptionText = [&path](const std::string& e) {
        return "Failed getAvailableMetadataSets for: " + path + " " + e;
    };
    return runMetadataCall(c, error, &meta, &sets);
}

bool MwConnector::getAssociatedMetadataSets(const std::string& path, SAXRecordList& meta, SAXRecordList& sets,
                                            std::string& error) {
    MetadataCall c;
    c.function = "Nimbrel::MwConnector::getAssociatedMetadataSets";
    c.uri = "/core/getmetadatavalues";
    c.path = path;
    c.body = FormBody().add("fullpath", path).str();
    // This query reads "metadatasetvalue" elements, not the "metadataset" used for the available
    // sets; a wrong name here would give empty lists and not an error.
    c.element = "metadatasetvalue";
    c.notAuthenticatedLine = "Not authenticated. Cannot get associated metadata sets";
    c.notAuthenticatedText = "Failed: No Authentication to get associated metadata sets";
    c.operation = "get associated metadata sets";
    c.exceptionText = [&path](const std::string& e) {
        return "Failed getAssociatedMetadataSets: " + path + " " + e;
    };
    return runMetadataCall(c, error, &meta, &sets);
}

bool MwConnector::addMetaDatasetToFileObject(const std::string& path, const std::string& setId,
                                             std::string& error) {
    MetadataCall c;
    c.function = "Nimbrel::MwConnector::addMetaDatasetToFileObject";
    c.uri = "/core/addsettofileobject";
    c.path = path;
    c.body = FormBody().add("fullpath", path).add("setid", setId).str();
    c.notAuthenticatedLine = "Not authenticated. Cannot add metadata set";
    c.notAuthenticatedText = "Failed: No Authentication to add metadata set";
    // Placed between the function name and the path in the trace, so it carries its own leading
    // separator and trailing space.
    c.successText = " : Metadataset added successfully to : ";
    c.exceptionText = [&path](const std::string& e) {
        return "Failed addMetaDatasetToFileObject for: " + path + e;
    };
    return runMetadataCall(c, error, nullptr, nullptr);
}

bool MwConnector::removeMetaDatasetFromFileObject(const std::string& path, const std::string& setId,
                                                  std::string& error) {
    MetadataCall c;
    c.function = "Nimbrel::MwConnector::removeMetaDatasetFromFileObject";
    c.uri = "/core/removesetfromfileobject";
    c.path = path;
    c.body = FormBody().add("fullpath", path).add("setid", setId).str();
    c.notAuthenticatedLine = "Not authenticated. Cannot remove metadata set";
    c.notAuthenticatedText = "Failed: No Authentication to remove metadata set";
    c.successText = " : Metadataset removed successfully from : ";
    c.exceptionText = [&path](const std::string& e) {
        return "Failed removeMetaDatasetFromFileObject for : " + path + " " + e;
    };
    return runMetadataCall(c, error, nullptr, nullptr);
}

bool MwConnector::saveMetaDataAttributeValues(const std::string& path, const std::string& setId,
                                              int attributesTotal,
                                              const std::map<std::string, std::string>& values,
                                              std::string& error) {
    MetadataCall c;
    c.function = "Nimbrel::MwConnector::saveMetaDataAttributeValues";
    c.uri = "/core/saveattributevalues";
    c.path = path;
    FormBody body;
    body.add("fullpath", path).add("setid", setId);
    // Attribute keys become field names and are encoded here explicitly, so that a key containing
    // "&" or "=" cannot add another field. The map gives each key once, in sorted order, and an
    // empty map sends no attribute fields.
    for (const auto& [key, value] : values) body.add(encodeFormValue(key), value);
    // The total comes from the caller and is not derived from values: with a total of 5 and two
    // entries in the map, 5 is sent.
    body.add("attributes_total", attributesTotal);
    c.body = body.str();
    c.notAuthenticatedLine = "Not authenticated. Cannot save metadata set";
    c.notAuthenticatedText = "Failed: No Authentication to save metadata set";
    c.successText = " : Metadataset attribute values saved successfully for : ";
    c.exceptionText = [](const std::string& e) { return "Failed saveMetaDataAttributeValues: " + e; };
    return runMetadataCall(c, error, nullptr, nullptr);
}

}  // namespace Nimbrel
