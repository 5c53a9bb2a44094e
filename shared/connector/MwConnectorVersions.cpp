// The stored versions of a remote file: list them, make one live, delete one, download one.
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"
#include "connector/RemoteOpsSupport.h"
#include "connector/SocketStreams.h"

namespace Nimbrel {

namespace {

// Each request sets this on its session before sending, so it covers the wait for the reply as
// well as the send. It does not bound the whole call, because a socket timeout applies to each
// blocking read or write.
constexpr int kVersionTimeoutSeconds = 300;

// The texts that differ between the operations, so that the log and error wording stays apart from
// the request code. All are string literals, hence the bare pointers. successText is read only by
// versionCommand, which is why the listing and the download leave it empty.
struct VersionCall {
    const char* name;
    const char* notAuthenticatedLine;
    const char* notAuthenticatedText;
    const char* successText;
    const char* exceptionText;
    const char* exceptionSeparator;  // between folder path and file name in the exception text
};

// The separator here is a blank where the other calls have a slash: folder "/docs" and file
// "a.txt" give "Failed getVersions for: /docs a.txt", with the exception text following directly.
const VersionCall kGetVersions{"Nimbrel::MwConnector::getVersions", "Not authenticated. Cannot get file versions",
                               "Failed: No Authentication to get file versions", "", "Failed getVersions for: ",
                               " "};
const VersionCall kMakeLive{"Nimbrel::MwConnector::makeFileVersionLive",
                            "Not authenticated. Cannot make file version live",
                            "Failed: No Authentication to make file version live", " : make live version successful!",
                            "Failed make live verrsion for: ", "/"};
const VersionCall kDelete{"Nimbrel::MwConnector::deleteVersion", "Not authenticated. Cannot delete file version",
                          "Failed: No Authentication to delete file version", " : delete version successful!",
                          "Failed deleteVersion for: ", "/"};
const VersionCall kDownload{"Nimbrel::MwConnector::downloadVersionedFile",
                            "Not authenticated. Cannot download file version",
                            "Failed: No Authentication to download file version", "", "Failed downloadVersion for: ",
                            "/"};

// The information line every call but a successful command writes at its end.
void elapsedLine(const VersionCall& call, Poco::Stopwatch& sw, const std::string& folder, const std::string& name) {
    sw.stop();
    Poco::Logger::root().information(std::string(call.name) + " : [" + folder + "/" + name + "] : " +
                                     " Elapsed time = " + RemoteOps::elapsedSeconds(sw) + " secs");
}

}  // namespace

// Asks for the versions of one file and fills both lists from a single reply. The lists are
// replaced, not appended to, and only once the whole reply has been parsed; on a false return they
// still hold what the caller passed in.
bool MwConnector::getVersions(const std::string& folderPath, const std::string& fileName, SAXRecordList& meta,
                              SAXRecordList& versions, std::string& errorText) {
    const VersionCall& call = kGetVersions;
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch sw;
    sw.start();
    // Opened outside the try block, so an exception raised here goes to the caller instead of
    // becoming errorText.
    auto session = openSession();
    // Nothing has been sent at this point. The two texts go to the check along with errorText, so
    // a refusal ends here with no request and no elapsed line.
    if (!transferAllowed(call.name, call.notAuthenticatedLine, call.notAuthenticatedText, errorText)) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, "/core/getversions");
        session->setTimeout(seconds(kVersionTimeoutSeconds));
        FormBody body;
        body.add("filepath", folderPath).add("filename", fileName);
        // The test spares the redaction work when tracing is off. The body goes to the log only
        // through redactFormBody, while the request carries it unchanged.
        if (log.trace()) log.trace(getServerUrl() + "/core/getversions " + redactFormBody(body.str()));
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        // The stream belongs to the session, so the session has to stay alive and unused for other
        // requests until parsing is over.
        std::istream& rs = session->receiveResponse(response);
        // The status is judged before the body is parsed, so an error page never reaches the XML
        // parser as if it were a version list.
        if (badReplyStatus(response, call.name, &errorText, "get file versions")) {
            elapsedLine(call, sw, folderPath, fileName);
            return false;
        }
        // Every "version" element becomes one record; "meta" elements are collected separately by
        // the same handler.
        MwXmlHandler handler("version");
        parseReply(handler, rs);
        // Assigned after parseReply, so a parse that throws leaves the caller's lists alone.
        meta = handler.getMetaRecords();
        versions = handler.getRecords();
        elapsedLine(call, sw, folderPath, fileName);
        return true;
    } catch (const Poco::Exception& e) {
        // Only Poco exceptions are turned into a false return here; other exception types pass
        // through to the caller.
        log.error(call.name + e.displayText());
        errorText = call.exceptionText + folderPath + call.exceptionSeparator + fileName + e.displayText();
        elapsedLine(call, sw, folderPath, fileName);
        return false;
    }
}

// The path does double duty: it is the address of the request, and versionCommand compares it to
// choose the texts. Change the literal in both places together.
bool MwConnector::makeFileVersionLive(const std::string& folderPath, const std::string& fileName,
                                      const std::string& versionId, std::string& errorText) {
    return versionCommand("/core/makeversionlive", folderPath, fileName, versionId, errorText);
}

bool MwConnector::deleteVersion(const std::string& folderPath, const std::string& fileName,
                                const std::string& versionId, std::string& errorText) {
    return versionCommand("/core/deleteversion", folderPath, fileName, versionId, errorText);
}

// Runs a command that answers with a single "command" record. The outcome is read from that
// record, so unlike getVersions there is no early return on the HTTP status.
bool MwConnector::versionCommand(const std::string& path, const std::string& folderPath, const std::string& fileName,
                                 const std::string& versionId, std::string& errorText) {
    // Any path other than the make-live one gets the delete texts, so a third command needs its
    // own case here.
    const VersionCall& call = path == "/core/makeversionlive" ? kMakeLive : kDelete;
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch sw;
    sw.start();
    auto session = openSession();
    if (!transferAllowed(call.name, call.notAuthenticatedLine, call.notAuthenticatedText, errorText)) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, path);
        session->setTimeout(seconds(kVersionTimeoutSeconds));
        FormBody body;
        // The version id travels under the field name "fileid".
        body.add("filepath", folderPath).add("filename", fileName).add("fileid", versionId);
        if (log.trace()) log.trace(getServerUrl() + path + " " + redactFormBody(body.str()));
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        // Read into a string because the reply is used twice, for the trace line and for the
        // parser, and a network stream can be consumed only once.
        const std::string text = readAll(session->receiveResponse(response));
        noteSessionLost(response);
        if (log.trace()) log.trace(std::string(call.name) + " : DATA = " + redactXmlText(text));
        MwXmlHandler handler("command");
        parseReply(handler, text);
        const SAXRecordList records = handler.getRecords();
        // Success returns from inside the switch; the other two cases set errorText and break to
        // the shared elapsed line and false return below.
        switch (applyCommandReplyRule(records)) {
            case CommandReply::Success:
                log.trace(folderPath + "/" + fileName + call.successText);
                return true;
            case CommandReply::Refused:
                // front() needs a non-empty list, so this depends on applyCommandReplyRule
                // answering Refused only when there is a record.
                errorText = recordValue(records.front(), "message");
                break;
            case CommandReply::Unexpected:
                // No record, or several: the server's answer is not a command reply.
                log.error(std::string(call.name) +
                          " : Unexpected XML response. Expected one command record, received " +
                          std::to_string(records.size()));
                errorText = "Invalid response, check Server.";
                break;
        }
        elapsedLine(call, sw, folderPath, fileName);
        return false;
    } catch (const Poco::Exception& e) {
        log.error(call.name + e.displayText());
        errorText = call.exceptionText + folderPath + call.exceptionSeparator + fileName + e.displayText();
        elapsedLine(call, sw, folderPath, fileName);
        return false;
    }
}

// Fetches one stored version with a GET and writes the body to localPath. The status is checked
// here directly, and nothing is saved unless it is 200.
bool MwConnector::downloadVersionedFile(const std::string& folderPath, const std::string& fileName,
                                        const std::string& versionId, const std::string& localPath,
                                        std::string& errorText) {
    const VersionCall& call = kDownload;
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch sw;
    sw.start();
    auto session = openSession();
    if (!transferAllowed(call.name, call.notAuthenticatedLine, call.notAuthenticatedText, errorText)) return false;
    try {
        // The values are part of the URI, so each is encoded on its own: a raw "&" in a file name
        // such as "a&b.txt" would end the filename parameter after "a".
        const std::string uri = "/core/downloadversionedfile?filepath=" + encodeFormValue(folderPath) +
                                "&filename=" + encodeFormValue(fileName) + "&fileid=" + encodeFormValue(versionId);
        log.trace(getServerUrl() + "/core/downloadversionedfile " + uri);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        prepareGetRequest(request, uri);
        session->setTimeout(seconds(kVersionTimeoutSeconds));
        request.setContentType("application/x-www-form-urlencoded");
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        const int status = response.getStatus();
        if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
            // This flag outlives the call, so the connector still knows about the lost session
            // after this download has returned.
            sessionLost = true;
            log.error(std::string(call.name) + " : Invalid Credentials");
            errorText = "Failed: Got Server Unauthorized Error. No Authentication to Download File";
            return false;
        }
        // No range is asked for: a part of the file (206) would be saved as the whole.
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            log.error(std::string(call.name) + " : Bad HTTP Status: " + std::to_string(status));
            errorText = "Failed: Bad HTTP Status for Download File";
            return false;
        }
        // Declared outside the save call so that a stream replyBody places in it lives until the
        // copy to disk has finished.
        std::unique_ptr<std::istream> holder;
        // Without a Content-Length header Poco reports the length as -1, so the expected size may
        // be unknown here. On failure errorText is left to saveResponseToFile.
        if (!saveResponseToFile(replyBody(*session, response, rs, holder), localPath, -1,
                                response.getContentLength64(), errorText, nullptr, ""))
            return false;
        elapsedLine(call, sw, folderPath, fileName);
        return true;
    } catch (const Poco::Exception& e) {
        log.error(call.name + e.displayText());
        errorText = call.exceptionText + folderPath + call.exceptionSeparator + fileName + e.displayText();
        elapsedLine(call, sw, folderPath, fileName);
        return false;
    }
}

}  // namespace Nimbrel
