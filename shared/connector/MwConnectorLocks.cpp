// Locking and unlocking a remote file.
#include <Poco/Logger.h>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

namespace {
constexpr int kLockTimeoutSeconds = 90;
}

bool MwConnector::lockFile(const std::string& path, int readLock, const std::string& expiration,
                           int relativeExpiration) {
    static const std::string fn = "Nimbrel::MwConnector::lockFile";
    static const std::string uri = "/core/lock";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    // Emptied first so that a success never carries an earlier refusal's text.
    lastError.clear();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot lock file")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(kLockTimeoutSeconds));
        FormBody body;
        body.add("path", path).add("readlock", readLock);
        if (!expiration.empty()) body.add("expiration", expiration);
        if (relativeExpiration > 0) body.add("relative_expiration", relativeExpiration);
        if (log.trace()) log.trace(getServerUrl() + uri + " " + redactFormBody(body.str()));
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        const std::string text = readAll(session->receiveResponse(response));
        if (log.trace()) log.trace(fn + " : DATA = " + redactXmlText(text));
        MwXmlHandler handler("command");
        parseReply(handler, text);
        if (applyCommandReplyRule(handler.getRecords()) != CommandReply::Success) return false;
        log.trace(path + " : lock successful!");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " [" + e.displayText() + "]");
        reportHandshakeFailure(e);
        return false;
    }
}

bool MwConnector::lockFile(const std::string& path, bool readLock, const std::string& expiration,
                           int relativeExpiration) {
    return lockFile(path, readLock ? 1 : 0, expiration, relativeExpiration);
}

bool MwConnector::unlockFile(const std::string& path) {
    static const std::string fn = "Nimbrel::MwConnector::unlockFile";
    static const std::string uri = "/core/unlock";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    lastError.clear();
    if (!remoteCallAllowed(fn, "Not authenticated. Cannot unlock file")) return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        session->setTimeout(seconds(kLockTimeoutSeconds));
        const std::string body = FormBody().add("path", path).str();
        if (log.trace()) log.trace(getServerUrl() + uri + " " + redactFormBody(body));
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        const std::string text = readAll(session->receiveResponse(response));
        if (log.trace()) log.trace(fn + " : DATA = " + redactXmlText(text));
        MwXmlHandler handler("command");
        parseReply(handler, text);
        if (applyCommandReplyRule(handler.getRecords()) != CommandReply::Success) return false;
        log.trace("Unlock successful!");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " [" + e.displayText() + "]");
        reportHandshakeFailure(e);
        return false;
    }
}

}  // namespace Nimbrel
