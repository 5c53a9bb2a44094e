// Locking and unlocking a remote file.
#include <Poco/Logger.h>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

namespace {
// Locks and unlocks a remote file by posting a form and judging the "command" reply. The public
// methods only build the body and texts; lockCommand does the exchange, with one timeout for both
// directions. It empties lastError before the gate, and applyCommandReplyRule decides from the
// parsed records whether the call succeeded.
constexpr int kLockTimeoutSeconds = 90;
}

bool MwConnector::lockCommand(const std::string& function, const std::string& uri,
                              const std::string& notAuthenticatedLine, const std::string& body,
                              const std::string& successLine) {
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    // Emptied first so that a success never carries an earlier refusal's text.
    lastError.clear();
    if (!remoteCallAllowed(function, notAuthenticatedLine)) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(kLockTimeoutSeconds));
        if (log.trace()) log.trace(getServerUrl() + uri + " " + redactFormBody(body));
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        // Read in full because the text is used twice, for the trace and for the parser; a stream
        // consumed by the first would leave nothing for the second.
        const std::string text = readAll(session->receiveResponse(response));
        noteSessionLost(response);
        if (log.trace()) log.trace(function + " : DATA = " + redactXmlText(text));
        MwXmlHandler handler("command");
        parseReply(handler, text);
        if (applyCommandReplyRule(handler.getRecords()) != CommandReply::Success) return false;
        log.trace(successLine);
        return true;
    } catch (const Poco::Exception& e) {
        log.error(function + " [" + e.displayText() + "]");
        reportHandshakeFailure(e);
        return false;
    }
}

bool MwConnector::lockFile(const std::string& path, int readLock, const std::string& expiration,
                           int relativeExpiration) {
    FormBody body;
    body.add("path", path).add("readlock", readLock);
    // Each expiry is sent only if given: an empty string or a relative value of 0 or less leaves
    // its field out. The two are tested independently, so both can be sent together.
    if (!expiration.empty()) body.add("expiration", expiration);
    if (relativeExpiration > 0) body.add("relative_expiration", relativeExpiration);
    return lockCommand("Nimbrel::MwConnector::lockFile", "/core/lock", "Not authenticated. Cannot lock file",
                       body.str(), path + " : lock successful!");
}

bool MwConnector::lockFile(const std::string& path, bool readLock, const std::string& expiration,
                           int relativeExpiration) {
    // The conversion to int selects the other overload; passing the bool on unchanged would make
    // this function call itself without end.
    return lockFile(path, readLock ? 1 : 0, expiration, relativeExpiration);
}

bool MwConnector::unlockFile(const std::string& path) {
    return lockCommand("Nimbrel::MwConnector::unlockFile", "/core/unlock", "Not authenticated. Cannot unlock file",
                       FormBody().add("path", path).str(), "Unlock successful!");
}

}  // namespace Nimbrel
