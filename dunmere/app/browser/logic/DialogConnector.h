// The server session of a properties or versions dialog: a connector of its own, built from the
// account records and signed in with the stored credentials, or carrying the account's
// single-sign-on cookies. And the rule every connector of the desktop program's own (browser,
// transfer jobs, dialogs) follows when the server ends its session: sign in once again and repeat
// the request once.
#pragma once

#include <functional>
#include <memory>

#include "connector/MwConnector.h"
#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

// A new connector for the account of `accountRecords` (record 0 holds the settings; the whole
// list goes into the connector), named by its "RMC_CLIENT_DISP_NAME". A password or device-code
// account ("loginmode" other than "2") is signed in with `twoFactorFlag` as the no-second-factor
// flag; the connector comes back even when that fails, with `loggedIn` false. A single-sign-on
// account ("loginmode" "2") carries the cookies of its "ssocookie" and sends nothing; without
// them the result is empty. Failures go to the log only: the caller tells the user.
std::shared_ptr<Nimbrel::MwConnector> makeLoggedInConnector(const Nimbrel::SAXRecordList& accountRecords,
                                                            bool& loggedIn, int twoFactorFlag);

enum class SignedInRequest {
    Done,         // the request succeeded (perhaps after a new sign-in)
    Failed,       // it failed for another reason than a lost session
    SessionLost,  // the session was gone, and signing in again was refused or did not help
};

// Runs `request`, a call on `connector`. When it fails and the connector says the server ended
// the session (a server restart, an expired session), signs the connector in again once and runs
// the request once more. A connector that is signed out (its last sign-in failed) signs in
// first. Never more than one new sign-in per call, so a server that keeps refusing the session
// costs one extra sign-in and request, not a loop. The connector's thread.
SignedInRequest runSignedIn(Nimbrel::MwConnector& connector, const std::function<bool()>& request);

}  // namespace Sync
}  // namespace Brisel
