// What the login form decides before and after it talks to the server: the form of the server
// URL (and the address it suggests instead), the account name, the server's status record and
// the policy values it hands the account, and which remote-management commands a sign-in may
// carry out. No toolkit and no network here: the form (WxSettingsDialog) calls these.
#pragma once

#include <string>

#include "connector/MwConnector.h"
#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

// What the login form pre-fills when nothing else names a server.
extern const char* const kServerUrlPrefill;  // "https://"

enum class ServerUrlProblem {
    none,
    badScheme,   // does not begin with "http://" or "https://" (case-sensitive)
    unparsable,  // not a URI (for example a port that is not a number)
    hasPath,     // a path or query after the host: `suggestion` holds scheme://host[:port]
    plainHttp,   // http to a host other than loopback while "allowplainhttp" is off
};

struct ServerUrlCheck {
    ServerUrlProblem problem = ServerUrlProblem::none;
    std::string url;         // the typed URL without leading and trailing blanks
    std::string suggestion;  // for hasPath
};

// Checks the typed server URL. Plain http sends the password in clear: it is accepted only for
// loopback hosts or with `allowPlainHttp` (the connector's own rule).
ServerUrlCheck checkServerUrl(const std::string& typed, bool allowPlainHttp);

// The connector's rule: "localhost", a literal IPv4 address in 127.0.0.0/8, ::1.
using Nimbrel::isLoopbackHost;

// The account as stored: ASCII letters in lower case, then leading and trailing blanks removed.
std::string normaliseAccount(const std::string& typed);

enum class ServerStatusProblem {
    none,
    failed,     // "Error getting server status!"
    empty,      // "Empty Server status received!"
    notOstrel,  // "Server doesn't support Ostrel"
    notCloud,   // "OS" is not "BRISEL_CLOUD"
};

// Judges the first record of a server status; `fetched` is what the status call answered.
ServerStatusProblem judgeServerStatus(bool fetched, const Nimbrel::SAXRecordList& status);
// The untranslated message of the first three problems ("" for none and notCloud, whose text
// names the product and is translated by the form).
std::string serverStatusMessage(ServerStatusProblem problem);

// The connector's error of a failed sign-in as the failure box shows it, in the user's language:
// the network library's name of a failure ("Connection refused", "Host not found: <host>"), a
// text of the connector's own, and the messages of the codes in it; what follows a name (a host,
// the system's words) and the server's own words as they came.
std::string shownSignInError(const std::string& error);

// Whether the status says the server manages its clients remotely ("rmclevel" present).
bool hasRemoteManagement(const Nimbrel::SAXRecord& status);

// Writes the four policy values of a remotely managed server into the account record:
// "disablemyfiles" "0" then the status value when present (even empty); "networkfoldername"
// "Network Folders", "teamfoldername" "Team Folders", "teamfolderaccount" empty, each then the
// status value when present and not empty.
void copyPolicyKeys(const Nimbrel::SAXRecord& status, Nimbrel::SAXRecord& account);

// The remote-management commands fetched during a sign-in, sorted: the server is not trusted
// yet, so a block-and-wipe (10001) or login block (10002) only refuses the sign-in (and resets
// or wipes only the same stored account), and the rest waits until the account is saved.
struct SignInCommands {
    bool block = false;
    bool wipe = false;
    std::string reason;  // the text the sign-in shows for a block
    Nimbrel::SAXRecordList deferred;
};
SignInCommands sortSignInCommands(const Nimbrel::SAXRecordList& commands);

// Whether the typed URL and account are those of the stored account (URL compared without
// blanks around it, account as normalised).
bool sameStoredAccount(const Nimbrel::SAXRecord& stored, const std::string& url, const std::string& account);

}  // namespace Sync
}  // namespace Brisel
