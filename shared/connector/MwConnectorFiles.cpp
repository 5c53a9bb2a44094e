// Remote items through "/app/explorer/": existence, create folder, copy, rename or move, delete.
//
// All five are the same exchange (a form POST answered by one "command" record) and differ only
// in their request and their log texts, so one routine runs them from a description.
#include <Poco/Logger.h>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

// Runs operations on remote items: each public method fills an ExplorerCommand with its address,
// encoded form body and log texts, and runExplorerCommand carries out the exchange and judges the
// reply. The description holds input only; the outcome comes back as the bool, and the server's
// refusal text through lastError. That member is shared by the connector's calls and emptied at
// the start of each run, so a caller has to read it before issuing the next command.
struct MwConnector::ExplorerCommand {
    // Chooses only the log level of a refusal; the false return and lastError are the same for all
    // three. InformationFor01449 lowers the level just for messages that contain TDNX-01449.
    enum class FailureLevel { Error, Trace, InformationFor01449 };
    // Decides when handler.dump() runs: AfterParse for each parsed reply, before its records are
    // judged, and OnUnexpected only when the record count is not one.
    enum class Dump { Never, AfterParse, OnUnexpected };

    std::string function;  // qualified name
    std::string uri;
    std::string body;
    // A command that may take the server longer sets its own value, as the rename does.
    int timeoutSeconds = 120;
    std::string notAuthenticatedLine;  // empty: nothing is logged
    std::string successLine;
    std::string failureText;  // between the function name and " result="
    FailureLevel failureLevel = FailureLevel::Error;
    Dump dump = Dump::Never;
    // Affects the trace alone: true writes the address and the redacted body as two log entries,
    // false as one.
    bool bodyOnItsOwnLine = false;
};

// Returns true only for a reply with exactly one "command" record whose result is "1". Poco
// exceptions are caught and also give false, so the return value alone does not separate a refusal
// from a broken connection; the server's message reaches lastError only on a refusal.
bool MwConnector::runExplorerCommand(const ExplorerCommand& command) {
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    // Emptied before the gate, so that no call leaves an earlier call's text behind.
    lastError.clear();
    if (!remoteCallAllowed(command.function, command.notAuthenticatedLine)) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, command.uri);
        session->setTimeout(seconds(command.timeoutSeconds));
        if (log.trace()) {
            // Only this logged copy is redacted; sendForm below gets the original body.
            const std::string body = redactFormBody(command.body);
            if (command.bodyOnItsOwnLine) {
                log.trace(getServerUrl() + command.uri);
                log.trace(body);
            } else {
                log.trace(getServerUrl() + command.uri + " " + body);
            }
        }
        sendForm(*session, request, command.body);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        noteSessionLost(response);
        log.trace(std::to_string(response.getStatus()) + " " + response.getReason());
        MwXmlHandler handler("command");
        parseReply(handler, rs);
        if (command.dump == ExplorerCommand::Dump::AfterParse) handler.dump();
        const SAXRecordList records = handler.getRecords();
        // A reply without any "command" element ends here just as one with two does. This branch
        // does not put a text into lastError.
        if (records.size() != 1) {
            log.error("Unexpected XML response. More than the expected records received!");
            if (command.dump == ExplorerCommand::Dump::OnUnexpected) handler.dump();
            return false;
        }
        const std::string result = recordValue(records.front(), "result");
        if (result == "1") {
            noteCommandAnswered(response, "");
            log.trace(command.successLine);
            return true;
        }
        const std::string message = recordValue(records.front(), "message");
        noteSessionEndedText(message);
        noteCommandAnswered(response, message);
        // The function name and failureText are joined without a separator, so failureText brings
        // its own colon: ": Copy failed. " and result "0" give "...copyRemoteFile: Copy failed.
        // result=0 message: ...".
        const std::string line =
            command.function + command.failureText + " result=" + result + " message: " + message;
        switch (command.failureLevel) {
            case ExplorerCommand::FailureLevel::Error:
                log.error(line);
                break;
            case ExplorerCommand::FailureLevel::Trace:
                log.trace(line);
                break;
            case ExplorerCommand::FailureLevel::InformationFor01449:
                // The server's "already exists" answer is routine for callers that create
                // folders on the way down a path.
                if (message.find("TDNX-01449") != std::string::npos)
                    log.information(line);
                else
                    log.error(line);
                break;
        }
        lastError = message;
        return false;
    } catch (const Poco::Exception& e) {
        log.error(command.function + " : Caught Exception " + e.displayText());
        reportHandshakeFailure(e);
        return false;
    }
}

// False is not proof that the path is absent: a refused gate, an exception and a reply without
// exactly one record give it too. No notAuthenticatedLine is set, so a refused gate does not
// supply a line to log.
bool MwConnector::remoteFileExists(const std::string& path) {
    ExplorerCommand c;
    c.function = "Nimbrel::MwConnector::remoteFileExists";
    c.uri = "/app/explorer/fileexists";
    c.body = FormBody().add("file", path).str();
    c.successLine = "Remote " + path + " Exists!";
    c.failureText = ": Remote Path Doesn't Exist. " + path;
    c.dump = ExplorerCommand::Dump::AfterParse;
    return runExplorerCommand(c);
}

bool MwConnector::createRemoteFolder(const std::string& name, const std::string& parentPath,
                                     std::string date) {
    ExplorerCommand c;
    c.function = "Nimbrel::MwConnector::createRemoteFolder";
    c.uri = "/app/explorer/createfolder";
    c.body = FormBody().add("path", parentPath).add("name", name).add("date", date).str();
    c.notAuthenticatedLine = "Not authenticated. Cannot create remote folder";
    c.successLine = "Folder " + name + " in Path " + parentPath + " create Successful!";
    c.failureText = ": Folder create failed. ";
    // Changes only how an existing folder is logged. The call still returns false then, with the
    // server's message in lastError, so a caller that accepts an existing folder has to check for
    // that itself.
    c.failureLevel = ExplorerCommand::FailureLevel::InformationFor01449;
    return runExplorerCommand(c);
}

bool MwConnector::copyRemoteFile(const std::string& folderPath, const std::string& name,
                                 const std::string& destFolderPath) {
    ExplorerCommand c;
    c.function = "Nimbrel::MwConnector::copyRemoteFile";
    c.uri = "/app/explorer/copyfile";
    c.body = FormBody().add("path", folderPath).add("name", name).add("copyto", destFolderPath).str();
    c.notAuthenticatedLine = "Not authenticated. Cannot copy file";
    c.successLine =
        "Copy  File " + name + " in folder " + folderPath + " to " + destFolderPath + " Successful!";
    c.failureText = ": Copy failed. ";
    c.failureLevel = ExplorerCommand::FailureLevel::Trace;
    c.bodyOnItsOwnLine = true;
    return runExplorerCommand(c);
}

bool MwConnector::renameOrMoveRemoteFile(const std::string& fromPath, const std::string& toPath,
                                         bool overwrite) {
    ExplorerCommand c;
    c.function = "Nimbrel::MwConnector::renameOrMoveRemoteFile";
    c.uri = "/app/explorer/renameormove";
    FormBody body;
    body.add("fromname", fromPath).add("toname", toPath);
    // The field is sent only when overwriting is wanted; otherwise it is left out, not sent as 0.
    if (overwrite) body.add("overwrite", 1);
    c.body = body.str();
    // Five times the default of 120 seconds, so that a move that keeps the server busy for several
    // minutes is not cut off by the client's own timeout.
    c.timeoutSeconds = 600;
    c.notAuthenticatedLine = "Not authenticated. Cannot rename or move file";
    c.successLine = "Rename or Move of File " + fromPath + " to " + toPath + " Successful!";
    c.failureText = ": Rename or Move failed. ";
    c.dump = ExplorerCommand::Dump::OnUnexpected;
    return runExplorerCommand(c);
}

bool MwConnector::deleteRemoteFile(const std::string& folderPath, const std::string& name) {
    ExplorerCommand c;
    c.function = "Nimbrel::MwConnector::deleteRemoteFile";
    c.uri = "/app/explorer/deletefile";
    c.body = FormBody().add("path", folderPath).add("name", name).str();
    c.notAuthenticatedLine = "Not authenticated. Cannot get delete remote file";
    c.successLine = "Delete of file " + name + " in folder " + folderPath + " Successful!";
    c.failureText = ": Delete failed. ";
    c.dump = ExplorerCommand::Dump::OnUnexpected;
    return runExplorerCommand(c);
}

}  // namespace Nimbrel
