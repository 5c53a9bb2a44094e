// "/app/sync/...": the sync protocol. Each request is a POST with a url-encoded body of declared
// length; parameters are read only from the place listed (query or body).
//
//   POST /app/sync/getsyncfolderlist?v=1&friendly=<name>
//        body: count=N&path1=..&pathN=.. (external paths). One "syncfolder" record for each
//        folder directly under the user's own folder, each folder directly under
//        "/SHARED/<owner>/" of every other owner (the folders shared with the user), and each
//        requested path that is a folder below "/EXTERNAL/" (named as sent).
//   POST /app/sync/getsyncfolderstatusset
//        body: app=<name>&v=1&count=N&path1=..&pathN=..: one "syncfolder" record for each
//        requested path that is a folder the user reaches, named as sent.
//   POST /app/sync/getsyncdelta?friendly=<name>&name=<host>&path=<folder>
//        body: status=<status set text>. The folder's changes the client has not seen, one
//        "record" each, in version order.
//   POST /app/sync/recheckrecord
//        body: path=<item>. Stamps the item anew (or its newest tombstone), so that the next
//        delta brings it again; one "command" record.
//
// Folder records: "name", "statusset", "skipdetect" ("0"), "teamfolder" ("0"),
// "teamfolderaccount" (""); the replies' "meta" holds "allowsync" and, when set, "message".
//
// A status set text is "peer,version;" for each peer in byte order of the peer ids. A folder's set
// is the per-peer maximum of the update versions of every record below it, tombstones
// included, and of the stamps those records carried before their current one (a deletion, a
// move or a new version does not make an earlier change unseen); "statusset" and the delta's
// "remotefullstatusset" are that text.
//
// Delta records: "id", "updateversion", "updatepeer", "createversion", "createpeer",
// "isdeleted", "type" (0 folder, 1 file), "flags" ("READONLY" below "/SHARED"), "name",
// "parent", "fullpath", "size", "modified" (UTC, "%Y-%m-%d %H:%M:%S"), "attribs", "friendly" (who
// made the change: the device's peer id, or the account for a change through the API).
// A record is sent when its update version is above the client's status for its update peer,
// or the client's status lacks that peer. A tombstone is sent only to a folder that no longer
// holds an item of its id (the newest one of each id). Meta: "status" ("SERVEROK"),
// "localstatus" (the status received), "remotestatus", "remotefullstatusset", "remotepeer" (the
// server's peer), "numrecords", "syncprotocolversion" ("2"). With a page size (control API) a
// reply holds at most that many records and "remotestatus" covers exactly those: the client
// asks again until it equals "remotefullstatusset". The reply is gzip-compressed when the client
// accepts gzip.
//
// Refusals: 405 for another method, 411 without a declared Content-Length (or chunked), 415 for
// a body that is not url-encoded, 400 for a missing or malformed parameter, 404 for a delta of a
// folder that does not exist or that the user cannot reach. Without a valid session the answer
// is the form the control API chose (SyncSettings::expiredForm).
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <Poco/Net/MediaType.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

using Params = std::map<std::string, std::string>;
using StatusSet = std::map<std::string, std::int64_t>;  // std::string orders by unsigned bytes

struct SyncItem {
    std::string id;
    std::string path;
    std::string name;
    bool folder = false;
    bool deleted = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    SyncStamp stamp;
    SeenStamps seen;
};

Reply refuse(int status, const std::string& why) { return Reply::text(status, why + "\n"); }

// Parses a url-encoded form strictly: every item is name=value with valid escapes.
bool parseForm(const std::string& text, Params& out) {
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('&', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        std::string name, value;
        try {
            Poco::URI::decode(item.substr(0, eq), name, true);
            Poco::URI::decode(item.substr(eq + 1), value, true);
        } catch (const Poco::Exception&) {
            return false;
        }
        out.emplace(name, value);
    }
    return true;
}

// The checks every sync request passes; an empty optional means go on.
std::optional<Reply> checkRequest(const Call& call, const ServerState& state, Params& query, Params& body) {
    if (call.method != "POST") {
        Reply r = refuse(405, "POST only");
        r.headers.emplace_back("Allow", "POST");
        return r;
    }
    if (call.user.empty()) return endedSessionReply(state.sync.expiredForm, call.path, true);
    if (!call.headers.has("Content-Length") ||
        Poco::icompare(call.headers.get("Transfer-Encoding", ""), "chunked") == 0)
        return refuse(411, "A sync request needs a Content-Length");
    bool form = false;
    try {
        form = Poco::Net::MediaType(call.headers.get("Content-Type", "")).matches("application",
                                                                                    "x-www-form-urlencoded");
    } catch (const Poco::Exception&) {
    }
    if (!form) return refuse(415, "A sync request body is application/x-www-form-urlencoded");
    try {
        for (const auto& [name, value] : Poco::URI(call.uri).getQueryParameters()) query.emplace(name, value);
    } catch (const Poco::Exception&) {
        return refuse(400, "Malformed query");
    }
    if (!parseForm(call.body, body)) return refuse(400, "Malformed form body");
    return std::nullopt;
}

bool get(const Params& params, const std::string& name, std::string& value) {
    auto it = params.find(name);
    if (it == params.end()) return false;
    value = it->second;
    return true;
}

// The requested paths "path1" .. "path<count>"; false when one is missing or count is no number.
bool requestedPaths(const Params& body, std::vector<std::string>& paths) {
    std::string countText;
    int count = 0;
    if (!get(body, "count", countText) || !Poco::NumberParser::tryParse(countText, count, '\0') || count < 0)
        return false;
    for (int i = 1; i <= count; ++i) {
        std::string path;
        if (!get(body, "path" + std::to_string(i), path)) return false;
        paths.push_back(path);
    }
    return true;
}

bool strictlyBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Every record below the folder that the user reaches: the live items, and the tombstones.
// `visible` gets what a delta may send (tombstones only of ids the folder no longer holds, the
// newest of each id); `all` everything the folder's status set counts.
void recordsBelow(ServerState& state, const std::string& user, const std::string& folder,
                  std::vector<SyncItem>* visible, std::vector<SyncItem>& all) {
    std::set<std::string> liveIds;
    for (auto& [path, node] : state.files.walk(folder)) {
        if (!strictlyBelow(path, folder) || !mayAccess(user, path)) continue;
        SyncItem item{node->id, path, node->name, node->folder, false, node->folder ? 0 : node->size(),
                      node->modified, node->stamp, node->seen};
        liveIds.insert(item.id);
        all.push_back(item);
        if (visible) visible->push_back(item);
    }
    std::map<std::string, const Tombstone*> newest;
    for (const Tombstone& t : state.files.tombstones()) {
        if (!strictlyBelow(t.path, folder) || !mayAccess(user, t.path)) continue;
        all.push_back(SyncItem{t.id, t.path, t.name, t.folder, true, t.size, t.modified, t.stamp, t.seen});
        if (liveIds.count(t.id)) continue;
        const Tombstone*& best = newest[t.id];
        if (!best || t.stamp.updateVersion > best->stamp.updateVersion) best = &t;
    }
    if (!visible) return;
    for (const auto& [id, t] : newest)
        visible->push_back(SyncItem{t->id, t->path, t->name, t->folder, true, t->size, t->modified, t->stamp, t->seen});
}

// Raises the set to an item's stamp and to the changes it was stamped with before, which stay
// seen.
void raiseStatus(StatusSet& set, const SyncStamp& stamp, const SeenStamps& seen) {
    auto raise = [&set](const std::string& peer, std::int64_t version) {
        auto [it, added] = set.emplace(peer, version);
        if (!added) it->second = std::max(it->second, version);
    };
    raise(stamp.updatePeer, stamp.updateVersion);
    for (const auto& [peer, version] : seen) raise(peer, version);
}

StatusSet statusOf(const std::vector<SyncItem>& items) {
    StatusSet set;
    for (const auto& item : items) raiseStatus(set, item.stamp, item.seen);
    return set;
}

std::string statusText(const StatusSet& set) {
    std::string text;
    for (const auto& [peer, version] : set) text += peer + "," + std::to_string(version) + ";";
    return text;
}

// The client's status text: "peer,version;" parts (white space around a part ignored); false
// when a part has no version or one that is not a decimal number.
bool parseStatus(const std::string& text, StatusSet& set) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string part = Poco::trim(text.substr(at, end - at));
        at = end + 1;
        if (part.empty()) continue;
        const auto comma = part.find(',');
        if (comma == std::string::npos) return false;
        const auto next = part.find(',', comma + 1);
        const std::string number = part.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        Poco::Int64 version = 0;
        if (number.empty() || number.find_first_not_of("+-0123456789") != std::string::npos ||
            !Poco::NumberParser::tryParse64(number, version, '\0'))
            return false;
        set.emplace(part.substr(0, comma), version);
    }
    return true;
}

// The status of every record below the folder (statusOf over recordsBelow's `all`), without
// copying the records: the folder list asks it of every folder on every pass.
std::string folderStatus(ServerState& state, const std::string& user, const std::string& folder) {
    StatusSet set;
    for (auto& [path, node] : state.files.walk(folder))
        if (strictlyBelow(path, folder) && mayAccess(user, path)) raiseStatus(set, node->stamp, node->seen);
    for (const Tombstone& t : state.files.tombstones())
        if (strictlyBelow(t.path, folder) && mayAccess(user, t.path)) raiseStatus(set, t.stamp, t.seen);
    return statusText(set);
}

Fields folderRecord(const std::string& name, const std::string& status) {
    return {{"name", name}, {"statusset", status}, {"skipdetect", "0"}, {"teamfolder", "0"}, {"teamfolderaccount", ""}};
}

Reply folderReply(const ServerState& state) {
    Reply reply;
    reply.element = "syncfolder";
    reply.root = "syncfolders";
    Fields meta{{"allowsync", state.sync.allowSync}};
    if (!state.sync.message.empty()) meta.emplace_back("message", state.sync.message);
    reply.meta.push_back(meta);
    return reply;
}

bool isFolder(ServerState& state, const std::string& path) {
    const FileNode* node = path.empty() ? nullptr : state.files.find(path);
    return node && node->folder;
}

Reply folderList(const Call& call, ServerState& state) {
    Params query, body;
    if (auto refused = checkRequest(call, state, query, body)) return *refused;
    std::string v, friendly;
    if (!get(query, "v", v) || v != "1" || !get(query, "friendly", friendly))
        return refuse(400, "The folder list takes v=1 and friendly in its query");
    std::vector<std::string> external;
    if (!requestedPaths(body, external)) return refuse(400, "The folder list takes count and path1..pathN");

    Reply reply = folderReply(state);
    std::vector<std::string> folders;
    if (const FileNode* home = state.files.find("/" + call.user))
        for (const auto& [name, node] : home->children)
            if (node->folder) folders.push_back("/" + call.user + "/" + name);
    if (const FileNode* shared = state.files.find("/SHARED"))
        for (const auto& [owner, ownerNode] : shared->children) {
            if (owner == call.user || !ownerNode->folder) continue;
            for (const auto& [name, node] : ownerNode->children)
                if (node->folder) folders.push_back("/SHARED/" + owner + "/" + name);
        }
    for (const auto& folder : folders) reply.records.push_back(folderRecord(folder, folderStatus(state, call.user, folder)));
    for (const auto& path : external) {
        const std::string normal = normalPath(path);
        if (!strictlyBelow(normal, "/EXTERNAL") || !isFolder(state, normal)) continue;
        reply.records.push_back(folderRecord(path, folderStatus(state, call.user, normal)));
    }
    return reply;
}

Reply folderStatusSet(const Call& call, ServerState& state) {
    Params query, body;
    if (auto refused = checkRequest(call, state, query, body)) return *refused;
    std::string app, v;
    if (!get(body, "app", app) || !get(body, "v", v) || v != "1")
        return refuse(400, "The status set request takes app and v=1 in its body");
    std::vector<std::string> paths;
    if (!requestedPaths(body, paths)) return refuse(400, "The status set request takes count and path1..pathN");
    Reply reply = folderReply(state);
    for (const auto& path : paths) {
        const std::string normal = normalPath(path);
        if (normal.empty() || normal == "/" || !mayAccess(call.user, normal) || !isFolder(state, normal)) continue;
        reply.records.push_back(folderRecord(path, folderStatus(state, call.user, normal)));
    }
    return reply;
}

Fields deltaRecord(const SyncItem& item, const std::string& serverPeer) {
    std::string parent, name;
    FileTree::splitParent(item.path, parent, name);
    std::vector<std::string> parts;
    FileTree::split(item.path, parts);
    const bool readOnly = !parts.empty() && parts.front() == "SHARED";
    // Who made the change: a device goes by its peer id; a change through the API (the server's
    // own peer) was made by the account whose tree holds the item.
    const std::string who =
        item.stamp.updatePeer != serverPeer ? item.stamp.updatePeer : (parts.empty() ? "" : parts.front());
    return {
        {"id", item.id},
        {"updateversion", std::to_string(item.stamp.updateVersion)},
        {"updatepeer", item.stamp.updatePeer},
        {"createversion", std::to_string(item.stamp.createVersion)},
        {"createpeer", item.stamp.createPeer},
        {"isdeleted", item.deleted ? "1" : "0"},
        {"type", item.folder ? "0" : "1"},
        {"flags", readOnly ? "READONLY" : ""},
        {"name", item.name},
        {"parent", parent},
        {"fullpath", item.path},
        {"size", std::to_string(item.size)},
        {"modified", formatServerTime(item.modified)},
        {"attribs", ""},
        {"friendly", who},
    };
}

Reply delta(const Call& call, ServerState& state) {
    Params query, body;
    if (auto refused = checkRequest(call, state, query, body)) return *refused;
    std::string path, friendly, host, statusIn;
    if (!get(query, "path", path) || path.empty() || !get(query, "friendly", friendly) || !get(query, "name", host))
        return refuse(400, "The delta takes friendly, name and path in its query");
    if (!get(body, "status", statusIn)) return refuse(400, "The delta takes status in its body");
    StatusSet client;
    if (!parseStatus(statusIn, client)) return refuse(400, "Malformed status set");
    const std::string folder = normalPath(path);
    if (folder.empty() || folder == "/" || !mayAccess(call.user, folder) || !isFolder(state, folder))
        return refuse(404, "Folder not found");

    std::vector<SyncItem> visible, all;
    recordsBelow(state, call.user, folder, &visible, all);
    const StatusSet full = statusOf(all);
    std::vector<SyncItem> needed;
    for (const auto& item : visible) {
        auto known = client.find(item.stamp.updatePeer);
        if (known == client.end() || item.stamp.updateVersion > known->second) needed.push_back(item);
    }
    std::stable_sort(needed.begin(), needed.end(), [](const SyncItem& a, const SyncItem& b) {
        return a.stamp.updateVersion < b.stamp.updateVersion;
    });
    const int page = state.sync.pageSize;
    const bool whole = page <= 0 || needed.size() <= static_cast<std::size_t>(page);
    if (!whole) needed.resize(static_cast<std::size_t>(page));

    StatusSet reached = full;
    if (!whole) {
        // Every needed record up to the last one sent went out: for each peer, what the client
        // knew, raised by that peer's records up to there, and never past the folder's set.
        const std::int64_t last = needed.back().stamp.updateVersion;
        reached.clear();
        for (const auto& [peer, top] : full) {
            std::int64_t value = -1;
            bool any = false;
            if (auto known = client.find(peer); known != client.end()) {
                value = known->second;
                any = true;
            }
            auto raise = [&](std::int64_t version) {
                if (version <= last && (!any || version > value)) {
                    value = version;
                    any = true;
                }
            };
            for (const auto& item : all) {
                if (item.stamp.updatePeer == peer) raise(item.stamp.updateVersion);
                if (auto seen = item.seen.find(peer); seen != item.seen.end()) raise(seen->second);
            }
            if (any) reached[peer] = std::min(value, top);
        }
    }

    Reply reply;
    reply.element = "record";
    reply.root = "syncrecords";
    reply.meta.push_back({{"status", "SERVEROK"},
                          {"localstatus", statusIn},
                          {"remotestatus", statusText(reached)},
                          {"remotefullstatusset", statusText(full)},
                          {"remotepeer", state.files.serverPeer()},
                          {"numrecords", std::to_string(needed.size())},
                          {"syncprotocolversion", "2"}});
    for (const auto& item : needed) reply.records.push_back(deltaRecord(item, state.files.serverPeer()));
    reply.gzip = Poco::toLower(call.headers.get("Accept-Encoding", "")).find("gzip") != std::string::npos;
    return reply;
}

Reply recheck(const Call& call, ServerState& state) {
    static const std::string type = "recheckrecord";
    Params query, body;
    if (auto refused = checkRequest(call, state, query, body)) return *refused;
    std::string path;
    if (!get(body, "path", path)) return refuse(400, "The recheck takes path in its body");
    const std::string normal = normalPath(path);
    if (normal.empty() || normal == "/" || !mayAccess(call.user, normal) || !state.files.recheck(normal))
        return Reply::command(type, "0", "File not found");
    return Reply::command(type, "1", "Record rechecked");
}

}  // namespace

void registerSyncEndpoints(Router& router) {
    // Every method reaches the handlers, which refuse all but POST; the session is checked there
    // too, so that an expired one is answered in the form the test chose.
    router.add("*", "/app/sync/getsyncfolderlist", Access::Public, folderList);
    router.add("*", "/app/sync/getsyncfolderstatusset", Access::Public, folderStatusSet);
    router.add("*", "/app/sync/getsyncdelta", Access::Public, delta);
    router.add("*", "/app/sync/recheckrecord", Access::Public, recheck);
}

}  // namespace testserver
