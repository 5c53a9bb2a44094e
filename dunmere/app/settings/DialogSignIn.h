// The sign-in of a settings or permission dialog's own connector, and what the user is told when
// it fails: "Failed to Login with credentials, please relogin" for a refused sign-in (second
// factor, bad credentials, device authorisation pending or to renew), "Device Session Timedout,
// please re-login into browser" (and GUI_DEVICE_SESSION_EXPIRED to the hub) for an expired
// authentication code, nothing otherwise. GUI thread.
//
// And the requests of the desktop program's own connectors (browser, dialogs) on the GUI thread:
// a lost session is signed in again once and the request repeated (runSignedIn); when that fails
// too, the user is told.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "connector/MwConnector.h"

class wxWindow;

namespace Brisel {
namespace Sync {
class BusyNotice;
}
}  // namespace Brisel

namespace Brisel {
namespace Sync {

// A new connector ("Ostrel") for the runner's account, signed in when `signedIn` comes back
// true. Without a runner: null. `busy`, when given, is the caller's notice of the sign-in: it is
// closed before a box comes up, which it would otherwise cover.
std::unique_ptr<Nimbrel::MwConnector> signInDialogConnector(bool& signedIn,
                                                            std::unique_ptr<BusyNotice>* busy = nullptr);

// Runs `request` (a call on `connector`) through runSignedIn. When the session cannot be had
// again, an error box "Failed to Login with credentials, please relogin" comes up over `parent`
// and `logLine`, when given, gets the same text for the window's own log; `told`, when given, is
// then set, so that the caller shows no second box of its own. The request's result; false
// without a connector.
bool requestSignedIn(Nimbrel::MwConnector* connector, const std::function<bool()>& request, wxWindow* parent,
                     const std::function<void(const std::string&)>& logLine = {}, bool* told = nullptr);

}  // namespace Sync
}  // namespace Brisel
