/*
 * Signs in the connectors that dialogs use and turns a failed sign-in into a message for the user.
 * One function makes and authenticates a new connector; the other runs a request on an existing
 * one and reports a session that could not be restored. Both show their boxes through prompts(),
 * with texts translated by the application object.
 */
#include "dunmere/app/settings/DialogSignIn.h"

#include <Poco/Logger.h>
#include <wx/msgdlg.h>

#include "dunmere/app/browser/logic/DialogConnector.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/GuiBridge.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

// A refused sign-in still returns the connector, so callers must test `signedIn` and not the
// pointer.
std::unique_ptr<Nimbrel::MwConnector> signInDialogConnector(bool& signedIn,
                                                            std::unique_ptr<BusyNotice>* busy) {
    signedIn = false;
    WxSyncApp& app = wxGetApp();
    if (!app.runner) return nullptr;
    auto connector = std::make_unique<Nimbrel::MwConnector>(app.runner->getConfigRecords(), false, "Ostrel");
    signedIn = connector->Authenticate(true, true);
    if (signedIn) return connector;
    // Closed on every failure, also on one for which no box follows.
    if (busy) busy->reset();
    // These states are tested before the expired code, so they win when both are set.
    if (connector->isTwoFactorRequired() || connector->isLoginFailed() || connector->isDeviceAuthPending() ||
        connector->isReauthorizationRequired()) {
        Poco::Logger::root().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        prompts().messageBox(app.translate("Failed to Login with credentials, please relogin"),
                             app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
    } else if (connector->isAuthCodeExpired()) {
        Poco::Logger::root().error("Device Auth Code Session Timeout");
        postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
        prompts().messageBox(app.translate("Device Session Timedout, please re-login into browser"),
                             app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
    }
    return connector;
}

bool requestSignedIn(Nimbrel::MwConnector* connector, const std::function<bool()>& request, wxWindow* parent,
                     const std::function<void(const std::string&)>& logLine, bool* told) {
    if (!connector) return false;
    const SignedInRequest outcome = runSignedIn(*connector, request);
    // Any outcome other than Done or SessionLost returns false without a box and leaves `told`
    // alone, so the caller reports it.
    if (outcome != SignedInRequest::SessionLost) return outcome == SignedInRequest::Done;
    const char* const text = N_("Failed to Login with credentials, please relogin");
    // The log gets the untranslated text, the box the translated one.
    if (logLine) logLine(text);
    WxSyncApp& app = wxGetApp();
    prompts().messageBox(app.translate(text), app.translate("Error"), wxOK | wxICON_ERROR, parent);
    // Only ever set to true here; the caller must start it at false.
    if (told) *told = true;
    return false;
}

}  // namespace Sync
}  // namespace Brisel
