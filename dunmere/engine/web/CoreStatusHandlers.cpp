// The handlers that answer without the server: the 404 page, refusals, the sync path, the
// overlay state and the command routes.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/web/CoreHandlers.h"
#include "dunmere/engine/web/KwWebServerWorker.h"
#include "dunmere/engine/web/OverlayStatusCache.h"
#include "dunmere/engine/web/WebServiceSupport.h"
#include "synccore/CommandReply.h"
#include "synccore/GuiBridge.h"

namespace Brisel {
namespace Sync {

void Core404RequestHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                          Poco::Net::HTTPServerResponse& response) {
    try {
        // Status and content type must be set before send(), which writes the header and returns
        // the stream for the body.
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentType("text/html");
        response.send() << "404 Sorry, Page Not Found!";
    } catch (...) {
        logCaughtException("Brisel::Sync::Core404RequestHandler::handleRequest");
    }
}

// The caller gets the same failure reply as from a handler whose own work failed.
void CoreRefusedRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                              Poco::Net::HTTPServerResponse& response) {
    sendFailureReply(response);
}

void CoreStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                             Poco::Net::HTTPServerResponse& response) {
    try {
        // An exception here is logged and no reply is sent by this handler, unlike the overlay
        // route, which answers with a failure.
        const std::string syncPath = handlerRunner().getSyncPath();
        sendReply(response, "text/xml",
                  "<system><status><syncfolder>" + Brisel::Util::escapeReplyText(syncPath) +
                      "</syncfolder></status></system>");
    } catch (...) {
        logCaughtException("Brisel::Sync::CoreStatusRequestHandler::handleRequest");
    }
}

// Two stages: first find the state, from the cache or the runner, then send it. Only a failure in
// the first stage produces the failure reply.
void CoreOverlayStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                    Poco::Net::HTTPServerResponse& response) {
    const Poco::Net::HTMLForm form = parseQueryForm(request);
    std::string state;
    try {
        const std::string path = form.get("path");
        // A hit fills state and skips the runner, so the answer can lag behind the file's real
        // state until the cache entry expires.
        if (!overlayStatusCache().get(path, state)) {
            // Worked out without the cache's lock: two requests for one path may both ask, and
            // the later answer stays.
            state = handlerRunner().getOverlayStatus(path);
            // Reached only when the runner has answered. If it throws, nothing is stored and the
            // next request asks again.
            overlayStatusCache().add(path, state);
        }
    } catch (...) {
        sendFailureReply(response);
        return;
    }
    // Kept apart from the lookup so that an error while sending is logged, not followed by a
    // second reply on the same response.
    try {
        sendReply(response, "text/xml",
                  "<overlays><overlay><status>" + Brisel::Util::escapeReplyText(state) +
                      "</status></overlay></overlays>");
    } catch (...) {
        logCaughtException("Brisel::Sync::CoreOverlayStatusRequestHandler::handleRequest");
    }
}

void CoreSyncNow::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    try {
        // The pointer is loaded once, so the test and the call use the same value even if another
        // thread stores a new one between them. With no runner the command is skipped and still
        // confirmed.
        if (KwAppRunner* runner = webServerRunner.load()) runner->syncNow();
        sendReply(response, "text/xml", commandReply("syncnow"));
    } catch (...) {
        logCaughtException("Brisel::Sync::CoreSyncNow::handleRequest");
    }
}

void CoreFileChanged::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    try {
        // The runner is told first; if that throws, the confirmation below is not sent.
        handlerRunner().fileChanged();
        sendReply(response, "text/xml", commandReply("filechanged"));
    } catch (...) {
        logCaughtException("Brisel::Sync::CoreFileChanged::handleRequest");
    }
}

void CoreFileBrowser::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    try {
        // The reply confirms that the event was posted, not that a file browser has opened.
        postGuiEvent(GUI_OPEN_FILE_BROWSER, "", 0);
        sendReply(response, "text/xml", commandReply("filebrowser"));
    } catch (...) {
        logCaughtException("Brisel::Sync::CoreFileBrowser::handleRequest");
    }
}

void CoreShowUI::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    try {
        // Calling an empty std::function throws, so without this test a program that sets no
        // function would log an error and send no reply.
        if (show) show();
        sendReply(response, "text/xml", commandReply("showui"));
    } catch (...) {
        logCaughtException("Brisel::Sync::CoreShowUI::handleRequest");
    }
}

}  // namespace Sync
}  // namespace Brisel
