// The control API: how tests set the server up and make it misbehave.
//
// It listens on its own plain-http port on 127.0.0.1 (printed as "CONTROL <n>"), so it works the
// same whether the API listener speaks http or https, and its requests never appear in the
// request log or meet a scripted failure. Parameters go in a url-encoded form body (or the
// query). Replies are text: "OK" (200), the asked-for text, or an error (400).
//
//   GET  /_test/ping                        "OK"
//   POST /_test/users       name, password, devicecode, devicecodeexpired ("1"), twofactorcode,
//                           deviceaccess ("1" code in the browser, "2" administrator approval,
//                           else refused); adds or replaces the user and makes "/<name>"
//   POST /_test/status      each parameter sets that field of the status record; "remove" is a
//                           comma-separated list of fields to drop
//   POST /_test/plugins     names: comma-separated plug-in names (empty: none)
//   POST /_test/rmc         user, rid, remote_command_id, message, payload: queues a command
//   GET  /_test/rmc?user=u  the user's pending command ids, one per line, then the last reported
//                           status as "status <code>" and "client <id>"
//   GET  /_test/rmc/history?user=u  the acknowledged ids in order ("acked <rid>"), then the
//                           number of statuses reported with fetches ("reports <n>")
//   GET  /_test/rmc/report?user=u&index=i  the i-th reported status (from 0): "client <id>",
//                           "status <code>", an empty line, then the message's bytes as sent
//   POST /_test/fail        path (the endpoint, e.g. /core/loginguest), action, status, body,
//                           records, delayms, times (default 1; 0 = until cleared). Scripts of
//                           one path queue up. Actions: status (that HTTP status with `body`),
//                           body (200 with `body` as it is), notxml, records (the endpoint's own
//                           reply with `records` records: 0, or copies of the first), drop
//                           (close without a reply), short (the endpoint's reply cut off after
//                           half its body), redirect (302 to the URL in `body`), length (the
//                           endpoint's own reply announcing a Content-Length of `length` bytes,
//                           then the connection closed; not for streamed endpoints), delay
//                           (only the delay), hold (the endpoint's own reply once the scripts
//                           are cleared: the request waits for /_test/fail/clear, for at most
//                           10 minutes, logged as it arrived), holdbody (the same, the wait
//                           starting once the request's body has all arrived, the request logged
//                           with it: the server has the whole upload, its reply still to come).
//                           Every action waits `delayms` first. Each `header`
//                           ("Name: value", repeatable) is added to a status or body reply.
//                           With `param` (and `value`), only the requests whose parameter of
//                           that name is that value meet the script, e.g. param=filepath and
//                           value=/alice/Docs/a.txt: every download of that one file.
//   POST /_test/fail/clear  drops every script
//   POST /_test/fail/release  lets every held request go on; the scripts not met yet stay
//   POST /_test/sessions/clear   user (optional): signs the user (or everybody) out
//   POST /_test/sessions/life    path, requests: from now on every session answers that many
//                           requests to the path (those open now counted from now); the next one
//                           ends the session and is answered as a request without a session (the
//                           "expired" form of /_test/sync: by default 401 "Authentication
//                           Failed"). requests 0: sessions last until signed out
//   POST /_test/files       path, content, modified (seconds): creates or replaces a file
//   POST /_test/folders     path: creates a folder and its parents
//                           (These and the other control calls that change the tree are
//                           stamped with the server's own peer, like changes through the API.)
//   GET  /_test/tree        the file tree, one item per line
//   GET  /_test/tls         "full <n>" and "resumed <n>": API requests so far that came on a
//                           connection with a full TLS handshake, and on one that resumed an
//                           earlier session; "group <name>": the key exchange group of the last
//                           handshake (e.g. X25519)
//   Sync: another device's changes, and how the sync endpoints answer (SyncEndpoints.cpp). A
//   `peer` is the device's peer id: not empty, without ",", ";" or control characters.
//   POST /_test/device/file    peer, path, content, modified (seconds): creates or replaces a
//                              file (and missing parent folders) as that device
//   POST /_test/device/folder  peer, path: creates a folder and its parents as that device
//   POST /_test/device/delete  peer, path: deletes the item and its contents as that device
//                              (tombstones, the contents first)
//   POST /_test/device/move    peer, from, to, overwrite ("1"): moves or renames the item as
//                              that device (same id, stamped anew with its contents; tombstones
//                              at the old paths)
//   POST /_test/sync           pagesize (records per delta reply, 0: all), expired (the answer
//                              to a request without a valid session: "401", "200" for a sync
//                              request's HTTP 200 with "Authentication Failed", "200word" for
//                              its HTTP 200 with "AuthenticationFailed", "403" for HTTP 403 with
//                              a page, "page" for HTTP 200 with a sign-in page, "invalidsession"
//                              for HTTP 200 with the text "Invalid session": see endedSessionReply),
//                              allowsync and message (of the folder replies), peer (the server's
//                              own peer id, for later changes); each only when given
//   GET  /_test/sync           "peer <id>", "pagesize <n>", "expired <form>", "allowsync <a>"
//   GET  /_test/sync/item?path=P  the item's sync facts, one "<key> <value>" per line: id, type
//                              (file|folder), deleted (0|1), createversion, createpeer,
//                              updateversion, updatepeer; for a path without an item, its
//                              newest tombstone (deleted 1); 404 when there is neither
//   GET  /_test/sync/tombstones?path=F  every tombstone below F, one per line: id, path,
//                              updateversion, updatepeer, separated by tabs
//   Remote operations (profiles, listings, locks, favourites, access lists, outbox, items):
//   see endpoints/RemoteOpsControlEndpoints.cpp.
#include <algorithm>
#include <map>
#include <sstream>

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include "Endpoints.h"

namespace testserver {

namespace {

Reply ok() { return Reply::text(200, "OK\n"); }
Reply bad(const std::string& why) { return Reply::text(400, why + "\n"); }

int intParam(const Call& call, const std::string& name, int fallback) {
    int value = fallback;
    if (call.has(name) && !Poco::NumberParser::tryParse(call.param(name), value)) return fallback;
    return value;
}

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> out;
    Poco::StringTokenizer tok(text, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& t : tok) out.push_back(t);
    return out;
}

Reply addUser(const Call& call, ServerState& state) {
    User user;
    user.name = call.param("name");
    if (user.name.empty() || user.name.find('/') != std::string::npos) return bad("a user needs a name without '/'");
    user.password = call.param("password");
    user.deviceCode = call.param("devicecode");
    user.deviceCodeExpired = call.param("devicecodeexpired") == "1";
    user.twoFactorCode = call.param("twofactorcode");
    user.deviceAccess = call.param("deviceaccess", "1");
    state.addUser(user);
    return ok();
}

Reply setStatus(const Call& call, ServerState& state) {
    for (const auto& name : commaList(call.param("remove"))) {
        auto& f = state.statusFields;
        f.erase(std::remove_if(f.begin(), f.end(), [&](const auto& p) { return p.first == name; }), f.end());
    }
    for (const auto& [name, value] : call.all) {
        if (name == "remove") continue;
        bool found = false;
        for (auto& field : state.statusFields)
            if (field.first == name) {
                field.second = value;
                found = true;
            }
        if (!found) state.statusFields.emplace_back(name, value);
    }
    return ok();
}

Reply setPlugins(const Call& call, ServerState& state) {
    state.plugins = commaList(call.param("names"));
    return ok();
}

Reply queueRmc(const Call& call, ServerState& state) {
    User* user = state.findUser(call.param("user"));
    if (!user) return bad("no such user");
    user->rmcPending.push_back(
        {call.param("rid"), call.param("remote_command_id"), call.param("message"), call.param("payload")});
    return ok();
}

Reply showRmc(const Call& call, ServerState& state) {
    User* user = state.findUser(call.param("user"));
    if (!user) return bad("no such user");
    std::string text;
    for (const auto& c : user->rmcPending) text += "pending " + c.rid + "\n";
    text += "status " + user->rmcStatus + "\n";
    text += "client " + user->rmcClientId + "\n";
    return Reply::text(200, text);
}

Reply showRmcHistory(const Call& call, ServerState& state) {
    User* user = state.findUser(call.param("user"));
    if (!user) return bad("no such user");
    std::string text;
    for (const auto& rid : user->rmcAcknowledged) text += "acked " + rid + "\n";
    text += "reports " + std::to_string(user->rmcReports.size()) + "\n";
    return Reply::text(200, text);
}

Reply showRmcReport(const Call& call, ServerState& state) {
    User* user = state.findUser(call.param("user"));
    if (!user) return bad("no such user");
    const int index = intParam(call, "index", -1);
    if (index < 0 || static_cast<size_t>(index) >= user->rmcReports.size()) return bad("no such report");
    const RmcReport& report = user->rmcReports[static_cast<size_t>(index)];
    return Reply::text(200, "client " + report.clientId + "\nstatus " + report.status + "\n\n" + report.message);
}

Reply addFailure(const Call& call, ServerState& state) {
    const std::string path = call.param("path");
    if (path.empty() || path[0] != '/') return bad("path must name an endpoint, e.g. /core/loginguest");
    static const std::map<std::string, Failure::Action> actions{
        {"status", Failure::Action::Status},    {"body", Failure::Action::Body},
        {"notxml", Failure::Action::NotXml},    {"records", Failure::Action::Records},
        {"drop", Failure::Action::Drop},        {"delay", Failure::Action::None},
        {"short", Failure::Action::Short},      {"redirect", Failure::Action::Redirect},
        {"length", Failure::Action::Length},    {"hold", Failure::Action::Hold},
        {"holdbody", Failure::Action::HoldBody}};
    auto it = actions.find(call.param("action"));
    if (it == actions.end()) return bad("unknown action '" + call.param("action") + "'");
    Failure f;
    f.action = it->second;
    f.status = intParam(call, "status", 500);
    f.body = call.param("body");
    f.records = intParam(call, "records", 0);
    f.delayMs = intParam(call, "delayms", 0);
    f.times = intParam(call, "times", 1);
    f.param = call.param("param");
    f.value = call.param("value");
    if (f.action == Failure::Action::Length) {
        Poco::Int64 length = 0;
        if (!Poco::NumberParser::tryParse64(call.param("length"), length) || length < 0)
            return bad("action length takes a byte count in `length`");
        f.length = length;
    }
    for (const auto& [name, value] : call.all) {
        if (name != "header") continue;
        const auto colon = value.find(':');
        if (colon == std::string::npos || colon == 0) return bad("a header is \"Name: value\"");
        f.headers.emplace_back(value.substr(0, colon), Poco::trim(value.substr(colon + 1)));
    }
    state.addFailure(path, f);
    return ok();
}

Reply clearFailures(const Call&, ServerState& state) {
    state.clearFailures();
    return ok();
}

Reply releaseHeld(const Call&, ServerState& state) {
    state.releaseHeld();
    return ok();
}

Reply clearSessions(const Call& call, ServerState& state) {
    state.closeSessions(call.param("user"));
    return ok();
}

Reply setSessionLife(const Call& call, ServerState& state) {
    int requests = 0;
    if (call.param("path").empty() || !Poco::NumberParser::tryParse(call.param("requests"), requests) ||
        requests < 0)
        return bad("path and requests (0 or more) wanted");
    state.setSessionLife(call.param("path"), requests);
    return ok();
}

Reply putFile(const Call& call, ServerState& state) {
    Poco::Int64 modified = 0;
    Poco::NumberParser::tryParse64(call.param("modified", "0"), modified);
    if (!state.files.putFile(call.param("path"), call.param("content"), modified)) return bad("bad path");
    return ok();
}

Reply makeFolder(const Call& call, ServerState& state) {
    if (!state.files.ensureFolder(call.param("path"))) return bad("bad path");
    return ok();
}

Reply showTree(const Call&, ServerState& state) { return Reply::text(200, state.files.describe()); }

}  // namespace

void registerControlEndpoints(Router& router) {
    router.add("GET", "/_test/ping", Access::Public, [](const Call&, ServerState&) { return ok(); });
    router.add("POST", "/_test/users", Access::Public, addUser);
    router.add("POST", "/_test/status", Access::Public, setStatus);
    router.add("POST", "/_test/plugins", Access::Public, setPlugins);
    router.add("POST", "/_test/rmc", Access::Public, queueRmc);
    router.add("GET", "/_test/rmc", Access::Public, showRmc);
    router.add("GET", "/_test/rmc/history", Access::Public, showRmcHistory);
    router.add("GET", "/_test/rmc/report", Access::Public, showRmcReport);
    router.add("POST", "/_test/fail", Access::Public, addFailure);
    router.add("POST", "/_test/fail/clear", Access::Public, clearFailures);
    router.add("POST", "/_test/fail/release", Access::Public, releaseHeld);
    router.add("POST", "/_test/sessions/clear", Access::Public, clearSessions);
    router.add("POST", "/_test/sessions/life", Access::Public, setSessionLife);
    router.add("POST", "/_test/files", Access::Public, putFile);
    router.add("POST", "/_test/folders", Access::Public, makeFolder);
    router.add("GET", "/_test/tree", Access::Public, showTree);
    router.add("GET", "/_test/tls", Access::Public, [](const Call&, ServerState& state) {
        return Reply::text(200, "full " + std::to_string(state.tlsFullHandshakes) + "\nresumed " +
                                    std::to_string(state.tlsResumed) + "\ngroup " + lastTlsGroup() + "\n");
    });
    router.add("GET", "/_test/connections", Access::Public, [](const Call&, ServerState& state) {
        return Reply::text(200, "connections " + std::to_string(state.apiConnections.size()) + "\n");
    });
    registerRemoteOpsControlEndpoints(router);
    registerTransferControlEndpoints(router);  // /_test/file, /_test/fileinfo, /_test/transfers
    registerSyncControlEndpoints(router);      // /_test/device/..., /_test/sync...
}

}  // namespace testserver
