// The handlers that act on the server copy of a file in the sync folder: share link, lock and
// unlock. Each signs in a connection of its own for the one call.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "dunmere/engine/web/CoreHandlers.h"
#include "dunmere/engine/web/WebServiceSupport.h"
#include "synccore/CommandReply.h"
#include "synccore/GuiBridge.h"
#include "synccore/PathUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kShareAuthFailed = "Authentication Failed or bad 2FA code or Bad Dev Auth Code";
const char* const kLockAuthFailed = "Authentication Failed or bad 2FA code or bad Device Auth Code";

// "/lock" and "/unlock": the same steps around one server call. The reply is the same whatever
// happened; the user learns the outcome from the notice.
void handleLockRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                       bool lock) {
    // Shared by the three ways to fail that post a notice: an empty server path, a false result
    // from the call, and an exception.
    const std::string failed = lock ? "Lock Failed" : "Unlock Failed";
    const Poco::Net::HTMLForm form = parseQueryForm(request);
    try {
        // Poco throws when the form has no "path", so such a request ends in the catch below with
        // a notice and the failure reply.
        const std::string localPath = form.get("path");
        std::string serverPath;
        // If the path cannot be mapped, there is no server call and no notice, but the fixed reply
        // at the end is still sent.
        if (mapLocalPathToRemote(localPath, serverPath)) {
            // A path that maps to an empty server path is turned down before a connection is
            // opened.
            if (serverPath.empty()) {
                postGuiEvent(GUI_NOTIFY, failed, NOTIFY_ERROR);
            } else {
                // The connector lives only inside this block, so it is released before the reply
                // is sent.
                std::unique_ptr<Nimbrel::MwConnector> connector =
                    openHandlerConnector("Cloud Connector", kLockAuthFailed);
                // Without a connection the caller gets the failure reply, and no notice is posted
                // from here.
                if (!connector) {
                    sendFailureReply(response);
                    return;
                }
                const bool done =
                    lock ? connector->lockFile(serverPath, false, "", -1) : connector->unlockFile(serverPath);
                if (done)
                    postGuiEvent(GUI_NOTIFY, lock ? N_("Lock Successful") : N_("Unlock Successful"),
                                 NOTIFY_INFO);
                else
                    postGuiEvent(GUI_NOTIFY, failed, NOTIFY_ERROR);
            }
        }
    } catch (...) {
        // The notice goes first, so it is posted even if the failure reply cannot be sent.
        postGuiEvent(GUI_NOTIFY, failed, NOTIFY_ERROR);
        sendFailureReply(response);
        return;
    }
    // Sending has its own try: a failure here is only logged, because the catch above would start
    // a second reply on a response that may already be under way.
    try {
        const std::string type = lock ? "lock" : "unlock";
        // The result is 1 even when the server refused the lock; only the type differs between the
        // two routes.
        sendReply(response, "text/xml",
                  std::string("<commands>") + "<command>" + "<type>" + type + "</type>" +
                      "<result>1</result>" + "<message></message>" + "</command>" + "</commands>");
    } catch (...) {
        logCaughtException(lock ? "Brisel::Sync::CoreLock::handleRequest"
                                : "Brisel::Sync::CoreUnlock::handleRequest");
    }
}

}  // namespace

// Maps the local path, asks the server for a share and takes the link from the first record. The
// reply carries whatever link holds at the end.
void CoreGetShareLink::handleRequest(Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response) {
    // Stays empty when the path is not mapped, has no server path, or yields no share; the reply
    // then has an empty url but is otherwise normal.
    std::string link;
    const Poco::Net::HTMLForm form = parseQueryForm(request);
    try {
        const std::string localPath = form.get("path");
        std::string serverPath;
        if (mapLocalPathToRemote(localPath, serverPath)) {
            if (serverPath.empty()) {
                postGuiEvent(GUI_NOTIFY, "", NOTIFY_SHARE_LINK);
            } else {
                std::unique_ptr<Nimbrel::MwConnector> connector =
                    openHandlerConnector("Cloud Connector", kShareAuthFailed);
                // This return skips the share reply, so the caller receives one answer only.
                if (!connector) {
                    sendFailureReply(response);
                    return;
                }
                Nimbrel::SAXRecordList records, meta;
                // A failed call or an empty record list posts no notice. The list must be tested
                // before its first record is read.
                if (connector->quickShare(serverPath, records, meta) && !records.empty()) {
                    link = Nimbrel::recordValue(records[0], "shareurl");
                    if (!link.empty()) {
                        std::string name, folder;
                        // The notice shows the local file's name, while the share itself was made
                        // for the server path.
                        Brisel::Util::splitPath(localPath, name, folder);
                        // The copy is posted ahead of the notice that tells the user about the
                        // link.
                        postGuiEvent(GUI_COPY_TO_CLIPBOARD, link, 0);
                        postGuiEvent(GUI_NOTIFY, name, NOTIFY_SHARE_LINK);
                    } else {
                        postGuiEvent(GUI_NOTIFY, "", NOTIFY_SHARE_LINK);
                    }
                }
            }
        }
    } catch (...) {
        sendFailureReply(response);
        return;
    }
    try {
        // The link is escaped because a URL may contain an ampersand, which would break the XML.
        sendReply(
            response, "text/xml",
            "<sharelink><share><url>" + Brisel::Util::escapeReplyText(link) + "</url></share></sharelink>");
    } catch (...) {
        logCaughtException("Brisel::Sync::CoreGetShareLink::handleRequest");
    }
}

// Lock and unlock differ only in this flag, so a change to the helper affects both routes.
void CoreLock::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    handleLockRequest(request, response, true);
}

void CoreUnlock::handleRequest(Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response) {
    handleLockRequest(request, response, false);
}

}  // namespace Sync
}  // namespace Brisel
