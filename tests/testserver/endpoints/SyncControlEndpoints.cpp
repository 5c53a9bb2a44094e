// Control API of the sync endpoints: changes made as another device, and the switches of the
// sync replies. The routes are listed at the top of ControlEndpoints.cpp.
#include <Poco/NumberParser.h>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

Reply ok() { return Reply::text(200, "OK\n"); }
Reply bad(const std::string& why) { return Reply::text(400, why + "\n"); }

// Peer ids end up in status set texts of the form "peer,version;", so a separator inside one would
// break them: "a,b" at version 5 would read "a,b,5;", where parseStatus takes "b" for the version
// and rejects the text.
bool validPeer(const std::string& peer) {
    if (peer.empty()) return false;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and fail the
    // test for control characters.
    for (unsigned char c : peer)
        if (c == ',' || c == ';' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Runs `change` with the tree's changes stamped by the request's device peer.
template <typename Change>
Reply asDevice(const Call& call, ServerState& state, Change change) {
    const std::string peer = call.param("peer");
    // Checked before the change runs, so a refused peer leaves the tree untouched.
    if (!validPeer(peer)) return bad("peer: a device peer id without ',' or ';'");
    // Has to be a named object: it lives until change() has returned, while a temporary would end
    // with this statement.
    FileTree::ActingPeer acting(state.files, peer);
    return change();
}

Reply deviceFile(const Call& call, ServerState& state) {
    // Capturing by reference is enough, as asDevice runs the lambda before it returns.
    return asDevice(call, state, [&] {
        Poco::Int64 modified = 0;
        // Without the parameter the time stays 0; a value that does not parse is refused before
        // the file is written.
        if (call.has("modified") && !Poco::NumberParser::tryParse64(call.param("modified"), modified))
            return bad("modified: seconds since the epoch");
        if (!state.files.putFile(call.param("path"), call.param("content"), modified)) return bad("bad path");
        return ok();
    });
}

Reply deviceFolder(const Call& call, ServerState& state) {
    return asDevice(call, state, [&] {
        return state.files.ensureFolder(call.param("path")) ? ok() : bad("bad path");
    });
}

Reply deviceDelete(const Call& call, ServerState& state) {
    return asDevice(call, state, [&] {
        return state.files.remove(call.param("path")) ? ok() : Reply::text(404, "no such item\n");
    });
}

Reply deviceMove(const Call& call, ServerState& state) {
    return asDevice(call, state, [&] {
        std::string why;
        // Only "1" allows overwriting; a value such as "true" counts as no. On failure `why`
        // becomes the text of the 400 reply.
        if (!state.files.move(call.param("from"), call.param("to"), call.param("overwrite") == "1", why))
            return bad(why);
        return ok();
    });
}

// Applies the switches in the order below and leaves those not sent as they are. A bad value ends
// the call at once, but what was set before it stays: "pagesize=5" with the peer "a,b" answers 400
// and the page size is 5.
Reply setSync(const Call& call, ServerState& state) {
    SyncSettings& s = state.sync;
    if (call.has("pagesize")) {
        int size = 0;
        if (!Poco::NumberParser::tryParse(call.param("pagesize"), size) || size < 0)
            return bad("pagesize: records per delta reply, 0 for all");
        s.pageSize = size;
    }
    if (call.has("expired")) {
        const std::string form = call.param("expired");
        if (!isEndedSessionForm(form)) return bad("expired: 401, 200, 200word, 403, page or invalidsession");
        s.expiredForm = form;
    }
    if (call.has("allowsync")) s.allowSync = call.param("allowsync");
    // An empty text switches the message off, since folderReply adds the field only when it is not
    // empty.
    if (call.has("message")) s.message = call.param("message");
    if (call.has("peer")) {
        if (!validPeer(call.param("peer"))) return bad("peer: a peer id without ',' or ';'");
        // The delta reports this id as "remotepeer" and names the account, not the peer, for
        // records whose update peer equals it.
        state.files.setServerPeer(call.param("peer"));
    }
    return ok();
}

Reply showSync(const Call&, ServerState& state) {
    return Reply::text(200, "peer " + state.files.serverPeer() + "\npagesize " + std::to_string(state.sync.pageSize) +
                                "\nexpired " + state.sync.expiredForm + "\nallowsync " + state.sync.allowSync + "\n");
}

std::string stampLines(const SyncStamp& s) {
    return "createversion " + std::to_string(s.createVersion) + "\ncreatepeer " + s.createPeer + "\nupdateversion " +
           std::to_string(s.updateVersion) + "\nupdatepeer " + s.updatePeer + "\n";
}

Reply syncItem(const Call& call, ServerState& state) {
    const std::string path = call.param("path");
    // A live item goes before any tombstone of the same path, so a file deleted and made again
    // shows "deleted 0".
    if (const FileNode* node = state.files.find(path))
        return Reply::text(200, "id " + node->id + "\ntype " + (node->folder ? "folder" : "file") + "\ndeleted 0\n" +
                                    stampLines(node->stamp));
    if (const Tombstone* t = state.files.newestTombstone(path))
        return Reply::text(200, "id " + t->id + "\ntype " + (t->folder ? "folder" : "file") + "\ndeleted 1\n" +
                                    stampLines(t->stamp));
    return Reply::text(404, "no such item\n");
}

Reply tombstones(const Call& call, ServerState& state) {
    const std::string folder = normalPath(call.param("path"));
    if (folder.empty()) return bad("bad path");
    std::string text;
    // Lists every tombstone below the folder, also several of one path or id, where a delta sends
    // just the newest of an id.
    for (const Tombstone& t : state.files.tombstones()) {
        // The slash test keeps siblings out: for "/a/b", "/a/b/c" matches but "/a/bcd" has 'c' at
        // index 4. The size test comes first, so that index exists and the folder itself is left
        // out. The root is a case of its own because its slash is already the last character.
        const bool below = folder == "/" || (t.path.size() > folder.size() + 1 &&
                                             t.path.compare(0, folder.size(), folder) == 0 && t.path[folder.size()] == '/');
        if (below)
            text += t.id + "\t" + t.path + "\t" + std::to_string(t.stamp.updateVersion) + "\t" + t.stamp.updatePeer + "\n";
    }
    return Reply::text(200, text);
}

}  // namespace

void registerSyncControlEndpoints(Router& router) {
    router.add("POST", "/_test/device/file", Access::Public, deviceFile);
    router.add("POST", "/_test/device/folder", Access::Public, deviceFolder);
    router.add("POST", "/_test/device/delete", Access::Public, deviceDelete);
    router.add("POST", "/_test/device/move", Access::Public, deviceMove);
    router.add("POST", "/_test/sync", Access::Public, setSync);
    router.add("GET", "/_test/sync", Access::Public, showSync);
    router.add("GET", "/_test/sync/item", Access::Public, syncItem);
    router.add("GET", "/_test/sync/tombstones", Access::Public, tombstones);
}

}  // namespace testserver
