/*
 * Gives the request handlers their common steps, from reading the query to answering after a
 * failure. The runner is looked up anew through one global pointer at each use, so nothing is
 * cached between requests. A local path is first placed against the sync folder, and the remainder
 * is checked piece by piece before it is mapped to the server. A missing runner or an unusable
 * path is reported by a throw, a failed sign-in by a null connector. The two functions meant for a
 * handler's last catch, for logging and for the failure reply, let no exception out.
 */
#include "dunmere/engine/web/WebServiceSupport.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include <stdexcept>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/RunnerServices.h"
#include "dunmere/engine/web/KwWebServerWorker.h"
#include "synccore/CommandReply.h"
#include "synccore/Exception.h"
#include "synccore/GuiBridge.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

KwAppRunner& handlerRunner() {
    // Loaded once, so the check and the returned reference concern the same runner. The reference
    // does not keep that runner alive.
    KwAppRunner* runner = webServerRunner.load();
    if (!runner) throw Poco::NullPointerException("no engine runner for the local web service");
    return *runner;
}

Poco::Net::HTMLForm parseQueryForm(const Poco::Net::HTTPServerRequest& request) {
    const Poco::URI uri(request.getURI());
    // The query is passed on still escaped, so the form decodes it just once: "path=a%26b" gives
    // "a&b", where a query decoded beforehand would be split at the '&'.
    const Poco::Net::HTTPRequest query(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + uri.getRawQuery());
    return Poco::Net::HTMLForm(query);
}

std::string mapRelativePathToRemote(const std::string& relativePath) {
    KwAppRunner& runner = handlerRunner();
    // Converted before the check, which splits at '/' alone.
    const std::string relative = Brisel::Util::toForwardSlashes(relativePath);
    // The mapping keeps every piece as it is: a ".." would climb out of the folder it names on
    // the server (another user's, another share), so such a path has no server path at all.
    // Separators at the end name the same folder (a folder's path is given with one).
    std::size_t length = relative.size();
    while (length > 0 && relative[length - 1] == '/') --length;
    // For "a/b/" the length is trimmed to 3 and the pieces are "a" and "b". "a//b" and a leading
    // '/' yield an empty piece, which is refused. An empty path, or one of separators only, has no
    // pieces and goes to the mapping unchecked.
    for (std::size_t start = 0; start < length;) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos || end > length) end = length;
        if (!Brisel::Util::isSafePathComponent(relative.substr(start, end - start)))
            throw std::invalid_argument("a local path with an unsafe piece has no server path");
        start = end + 1;
    }
    // The trimmed length served the check only; the mapping gets the path with its trailing
    // separators.
    return Brisel::Util::mapDisplayPathToRemote(runner.getProfile(), relative, runner.getNetworkFolderName(),
                                                runner.getTeamFolderName(), runner.getTeamFolderAccount(),
                                                false);
}

bool mapLocalPathToRemote(const std::string& localPath, std::string& serverPath) {
    std::string relative;
    switch (placeInSyncPath(localPath, handlerRunner().getSyncPath(), &relative)) {
        case SyncPathPlace::outside:
            return false;
        case SyncPathPlace::syncFolder:
            throw std::out_of_range("the sync folder itself has no server path");
        case SyncPathPlace::below:
            break;
    }
    // Assigned only once the mapping has succeeded, so the caller's string is unchanged after a
    // throw as well as after false.
    serverPath = mapRelativePathToRemote(relative);
    return true;
}

std::unique_ptr<Nimbrel::MwConnector> openHandlerConnector(const std::string& applicationId,
                                                           const std::string& authFailedText,
                                                           bool logPlainFailure) {
    // Read for each call, so every sign-in works with the records the runner holds at that moment.
    const Nimbrel::SAXRecordList records = handlerRunner().getConfigRecords();
    std::unique_ptr<Nimbrel::MwConnector> connector(new Nimbrel::MwConnector(records, true, applicationId));
    if (connector->Authenticate(true, true)) return connector;

    Poco::Logger& log = Poco::Logger::root();
    // The first matching group wins: an expired device code is reported only when none of these
    // four states holds. The connector must still exist here, as it carries the reason.
    if (connector->isTwoFactorRequired() || connector->isLoginFailed() || connector->isDeviceAuthPending() ||
        connector->isReauthorizationRequired()) {
        log.error(authFailedText);
        postGuiEvent(GUI_LOGIN_FAILED, "", 0);
    } else if (connector->isAuthCodeExpired()) {
        log.error("Device Auth Code Session Timeout");
        postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
    } else if (logPlainFailure) {
        // This kind of failure posts no GUI event; with logPlainFailure false, the null result is
        // its only sign.
        log.error("Login Failed");
    }
    return nullptr;
}

void sendReply(Poco::Net::HTTPServerResponse& response, const std::string& contentType,
               const std::string& body) {
    // Status and content type must be set before send(), which writes the header and returns the
    // stream for the body.
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType(contentType);
    response.send() << body;
}

void sendFailureReply(Poco::Net::HTTPServerResponse& response) noexcept {
    try {
        // Once a header has gone out, the status can no longer change and Poco does not allow a
        // second send(), so a reply already begun is left as it is.
        if (response.sent()) return;
        // The reason phrase goes with the status: the response's default one is "OK".
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        response.setContentType("text/html");
        response.send() << "404 Sorry, Forbidden";
    } catch (...) {
    }
}

std::string commandReply(const std::string& type) { return Brisel::Util::makeCommandReply(type, true, ""); }

void logCaughtException(const std::string& function) noexcept {
    try {
        Poco::Logger& log = Poco::Logger::root();
        try {
            // Rethrows the current exception to sort it by type; with none being handled, this
            // would end the process. Poco::Exception derives from std::exception, so its clause
            // must come before that one. The outer try catches what the logging itself throws,
            // which would otherwise terminate at the noexcept.
            throw;
        } catch (const Poco::Exception& e) {
            log.error("Caught Poco::Exception : " + e.displayText() + ": " + e.className() + " : " +
                      e.message());
        } catch (const Brisel::Exception& e) {
            log.error("Caught Brisel::Exception : " + std::string(e.what()) + ": " + e.className() + " : " +
                      e.message());
        } catch (const std::exception& e) {
            log.error(function + "Unknown Exception caught : " + e.what());
        } catch (...) {
            log.error(function + "Unknown Exception caught : ");
        }
    } catch (...) {
    }
}

}  // namespace Sync
}  // namespace Brisel
