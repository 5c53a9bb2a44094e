// Everything the test server knows: users and their sessions, the status record, the plug-in
// list, remote-management commands, the file tree and the scripted failures. One mutex guards it
// all; handlers hold the lock only while they read or change state, never while they sleep or
// do network I/O.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Exchange.h"
#include "FileTree.h"
#include "TransferStore.h"
#include "RemoteOpsState.h"

namespace testserver {

struct RmcCommand {
    std::string rid;
    std::string commandId;  // "remote_command_id"
    std::string message;
    std::string payload;
};

struct RmcReport {
    std::string clientId;  // "remote_client_id"
    std::string status;    // "remote_client_status"
    std::string message;   // "remote_client_status_message"
};

struct User {
    std::string name;
    std::string password;       // empty: password sign-in refused
    std::string deviceCode;     // the device authorisation code ("dsc"); empty: none issued
    bool deviceCodeExpired = false;
    std::string twoFactorCode;  // non-empty: the account has a second factor
    // Result of a device-access request: "1" (user code in the browser), "2" (administrator
    // approval first) or anything else (refused).
    std::string deviceAccess = "1";
    std::deque<RmcCommand> rmcPending;
    // The last status the client reported with a command fetch.
    std::string rmcClientId, rmcStatus, rmcStatusMessage;
    // Every status reported with a fetch, in arrival order, and every acknowledged command id
    // in the order the acknowledgements named them.
    std::vector<RmcReport> rmcReports;
    std::vector<std::string> rmcAcknowledged;
};

// A scripted misbehaviour of one endpoint, applied to the next `times` requests of its path
// (0: to every request until cleared). Scripts of a path are used in the order they were added.
// A script with a `param` meets only the requests whose parameter of that name is `value` (one
// file of the download endpoint, as a server fails a file it cannot read); the others pass it by.
struct Failure {
    enum class Action {
        None,      // only the delay
        Status,    // reply with `status` and `body`
        Body,      // reply 200 with `body` as it is
        NotXml,    // reply 200 with a body that is not XML
        Records,   // the endpoint's own reply with `records` records (0, or 2 copies of the first)
        Drop,      // read the request, then close the connection without a reply
        Short,     // the endpoint's own reply, cut off after half its body (the length says all)
        Redirect,  // 302 to the URL in `body`
        Length,    // the endpoint's own reply announcing `length` bytes, then the connection closed
        Hold,      // the endpoint's own reply once the scripts are cleared (the request waits till then)
        HoldBody,  // as Hold, the wait starting once the request's body has all arrived
    };
    Action action = Action::None;
    int status = 500;
    std::string body;
    int records = 0;
    int delayMs = 0;
    int times = 1;
    std::int64_t length = 0;
    // Extra reply headers of a status or body reply (name, value), e.g. a malformed Set-Cookie.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string param;
    std::string value;
};

// How the sync endpoints ("/app/sync/...") answer, as the control API sets it.
struct SyncSettings {
    // Records per delta reply; 0: all in one.
    int pageSize = 0;
    // The answer to a request without a valid session (endedSessionReply): "401", "200",
    // "200word", "403", "page" or "invalidsession".
    std::string expiredForm = "401";
    // The "allowsync" and "message" of the folder list and status-set replies.
    std::string allowSync = "1";
    std::string message;
};

class ServerState {
public:
    ServerState();

    std::mutex mutex;
    // Counts the clearings of the scripts; a held request waits for it to move.
    std::uint64_t failuresCleared = 0;
    std::condition_variable failuresClearedCv;
    // Waits (the mutex not held) until the scripts are cleared after `since`, or for a bound only a
    // test that never clears them reaches.
    void waitForClear(std::uint64_t since);

    // ---- users and sessions (call with the mutex held) ----
    User& addUser(const User& user);  // replaces an existing user of that name
    User* findUser(const std::string& name);
    std::string openSession(const std::string& user);  // a new session id
    std::string sessionUser(const std::string& sessionId) const;
    void closeSessions(const std::string& user);        // empty: every user
    // Sessions that last a fixed number of requests, as a server whose sessions last a fixed time
    // (which a test cannot wait for in real time): from now on every session answers `requests`
    // requests to `path` (the sessions open now counted from now), and the next such request
    // ends it, answered as a request without a session. 0 requests: sessions last until closed.
    void setSessionLife(const std::string& path, int requests);
    // The user of the session for a request to `path`, after counting the request against the
    // session's life: "" when there is no such session or its life is over (it is then closed).
    std::string useSession(const std::string& sessionId, const std::string& path);
    std::string newTwoFactorToken(const std::string& user);
    // The user whose pending token this is (consumed on success by the caller).
    std::string twoFactorTokenUser(const std::string& token) const;
    void dropTwoFactorToken(const std::string& token);

    // ---- server status and plug-ins ----
    Fields statusFields;
    std::vector<std::string> plugins;

    // ---- files ----
    FileTree files;
    SyncSettings sync;
    TransferStore transfers;  // uploads in progress, download tickets, transfer settings

    // ---- remote operations: profiles, metadata sets, outbox, favourites, switches ----
    RemoteOpsState remote;

    // ---- TLS: API requests that came on a connection with a full handshake, or one that
    // resumed an earlier session ----
    std::uint64_t tlsFullHandshakes = 0;
    std::uint64_t tlsResumed = 0;
    // The client address and port of every connection that carried an API request.
    std::set<std::string> apiConnections;

    // ---- scripted failures ----
    void addFailure(const std::string& path, const Failure& failure);
    void clearFailures();
    // Lets the held requests go on, as a clearing does, keeping the scripts not met yet.
    void releaseHeld();
    // The script for the next request of the path with these parameters, if any (its use is
    // counted).
    std::optional<Failure> takeFailure(const std::string& path,
                                       const std::map<std::string, std::string>& params);

private:
    std::map<std::string, User> users_;
    std::map<std::string, std::string> sessions_;  // session id -> user
    std::string sessionLifePath_;
    int sessionLifeRequests_ = 0;
    std::map<std::string, int> sessionRequests_;   // session id -> requests to sessionLifePath_
    std::map<std::string, std::string> tokens_;    // two-factor token -> user
    std::map<std::string, std::deque<Failure>> failures_;
};

// The reply to a request that needs a session and has none, in the `form` the control API chose
// (SyncSettings::expiredForm), to the endpoint `path` (a sync endpoint when `sync`):
//   "401"      HTTP 401 with the command "Authentication Failed" (every endpoint's default);
//   "200"      a sync endpoint: HTTP 200 with the command "Authentication Failed";
//   "200word"  a sync endpoint: HTTP 200 with the command "AuthenticationFailed";
//              the other endpoints answer these two as "401";
//   "403"      HTTP 403 with a short page, as a proxy in front of the server refuses;
//   "page"     HTTP 200 with a sign-in page, as a sign-in portal in front of the server answers;
//   "invalidsession"  HTTP 200 with the text "Invalid session" (text/plain), as a proxy answers.
Reply endedSessionReply(const std::string& form, const std::string& path, bool sync);
bool isEndedSessionForm(const std::string& form);

// Random lower-case hex text for ids and tokens.
std::string randomHex(size_t bytes);

// The key exchange group of the last completed TLS handshake (OpenSSL's short name, e.g.
// "X25519"; empty before the first), noted by the TLS context's handshake callback.
void noteTlsGroup(int nid);
std::string lastTlsGroup();

}  // namespace testserver
