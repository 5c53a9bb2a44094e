// The sign-in of a settings or permission dialog's own connector, and what the user is told when
// it fails: "Failed to Login with credentials, please relogin" for a refused sign-in (second
// factor, bad credentials, device authorisation pending or to renew), "Device Session Timedout,
// please re-login into browser" (and GUI_DEVICE_SESSION_EXPIRED to the hub) for an expired
// authentication code, nothing otherwise. GUI thread.
#pragma once

#include <memory>

#include "connector/MwConnector.h"

namespace Brisel {
namespace Sync {

// A new connector ("Ostrel") for the runner's account, signed in when `signedIn` comes back
// true. Without a runner: null.
std::unique_ptr<Nimbrel::MwConnector> signInDialogConnector(bool& signedIn);

}  // namespace Sync
}  // namespace Brisel
