// The server session of a properties or versions dialog: a connector of its own, built from the
// account records and signed in with the stored credentials, or carrying the account's
// single-sign-on cookies.
#pragma once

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

}  // namespace Sync
}  // namespace Brisel
