// Control API of the remote-operations endpoints (on the control listener, like
// ControlEndpoints.cpp). Replies are "OK" or text; multi-field replies are lines of
// "<key>\t<value>" with "\", tab and line breaks in values written as "\\", "\t" and "\n".
//
//   POST /_test/profile      user, email, displayname: the user's profile settings
//   POST /_test/renamebusy   count: asynchronous renames answer -1 this many more times
//   POST /_test/listing      encoding: gzip (default), plain, corrupt, or a word sent as the
//                            "Content-Encoding" of a plain body
//   POST /_test/itemfields   fileinfo, listing: comma-separated fields left out of the item
//                            records of "/core/fileinfo" and of listings ("" none); modified:
//                            "display" (default: "Nov 14, 2023 10:13 PM") or "utc"
//                            ("%Y-%m-%d %H:%M:%S"); each only when given
//   POST /_test/lock         path, user, readlock (default 1): the user holds a lock on the file
//   POST /_test/favorites    user, id, name, type (default favorites), paths (one per line):
//                            adds or replaces a favourites list
//   POST /_test/acl          path, owner, inherit ("1"/"0"), users, groups (one
//                            "name:perm:flag" per line): sets the item's access list
//   POST /_test/metadata     path, setid, values (one "attributeid=value" per line): attaches the
//                            set to the item with these stored values, as another client or the
//                            server's own tools may have left them (not checked)
//   GET  /_test/item?path=P  the item: type, id, version, its sync stamps (createversion,
//                            createpeer, updateversion, updatepeer), size, content, modified, lock fields,
//                            share, "meta <set> <attribute>" values, "acl" and
//                            "acl user|group <name>" entries; empty when there is no such item
//   GET  /_test/outbox       the mails sent, each a "mail" line followed by its fields
#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>

#include <set>
#include <sstream>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

Reply ok() { return Reply::text(200, "OK\n"); }
Reply bad(const std::string& why) { return Reply::text(400, why + "\n"); }

std::string escape(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

void line(std::ostringstream& out, const std::string& key, const std::string& value) {
    out << key << '\t' << escape(value) << '\n';
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    Poco::StringTokenizer tok(text, "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& t : tok) out.push_back(t);
    return out;
}

Reply setProfile(const Call& call, ServerState& state) {
    if (!state.findUser(call.param("user"))) return bad("no such user");
    state.remote.profiles[call.param("user")] = {call.param("email"), call.param("displayname")};
    return ok();
}

// "kind": "profile" (with "user") or "login"; "hex": the image's bytes, two hex digits each (an
// image holds bytes a form field would not carry).
Reply setImage(const Call& call, ServerState& state) {
    const std::string hex = call.param("hex");
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        if (!Poco::NumberParser::tryParseHex(hex.substr(i, 2), value))
            return bad("hex: two hex digits a byte");
        bytes.push_back(static_cast<char>(value));
    }
    if (call.param("kind") == "login") {
        state.remote.loginImage = bytes;
        return ok();
    }
    if (call.param("kind") != "profile" || !state.findUser(call.param("user")))
        return bad("kind: profile (of a user) or login");
    state.remote.profileImages[call.param("user")] = bytes;
    return ok();
}

Reply renameBusy(const Call& call, ServerState& state) {
    int count = 0;
    if (!Poco::NumberParser::tryParse(call.param("count"), count) || count < 0) return bad("count: a number");
    state.remote.renameBusyAnswers = count;
    return ok();
}

Reply listing(const Call& call, ServerState& state) {
    if (call.param("encoding").empty()) return bad("encoding needed");
    state.remote.listingEncoding = call.param("encoding");
    return ok();
}

Reply itemFieldSwitches(const Call& call, ServerState& state) {
    auto fieldSet = [](const std::string& text) {
        std::set<std::string> out;
        Poco::StringTokenizer tok(text, ",",
                                  Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
        for (const auto& t : tok) out.insert(t);
        return out;
    };
    if (call.has("modified")) {
        const std::string form = call.param("modified");
        if (form != "display" && form != "utc") return bad("modified: display or utc");
        state.remote.modifiedAsUtc = form == "utc";
    }
    if (call.has("fileinfo")) state.remote.fileInfoLeftOut = fieldSet(call.param("fileinfo"));
    if (call.has("listing")) state.remote.listingLeftOut = fieldSet(call.param("listing"));
    return ok();
}

Reply lockAs(const Call& call, ServerState& state) {
    FileNode* node = state.files.find(call.param("path"));
    if (!node || node->folder) return bad("no such file");
    node->notes.lock = ItemLock{call.param("user"), call.param("readlock", "1"), "", ""};
    return ok();
}

Reply favorites(const Call& call, ServerState& state) {
    FavoriteList list;
    list.id = call.param("id");
    list.name = call.param("name");
    list.type = call.param("type", "favorites");
    list.paths = lines(call.param("paths"));
    auto& all = state.remote.favorites[call.param("user")];
    for (auto& l : all)
        if (l.id == list.id) {
            l = list;
            return ok();
        }
    all.push_back(list);
    return ok();
}

bool parseEntries(const std::string& text, std::vector<AclEntry>& out) {
    for (const auto& l : lines(text)) {
        Poco::StringTokenizer parts(l, ":");
        if (parts.count() != 3) return false;
        out.push_back({parts[0], parts[1], parts[2]});
    }
    return true;
}

Reply setAcl(const Call& call, ServerState& state) {
    FileNode* node = state.files.find(call.param("path"));
    if (!node) return bad("no such item");
    ItemAcl acl;
    acl.id = std::to_string(state.remote.nextAclId++);
    acl.owner = call.param("owner");
    acl.inherit = call.param("inherit", "1") == "1";
    acl.created = nowSeconds();
    if (!parseEntries(call.param("users"), acl.users) || !parseEntries(call.param("groups"), acl.groups))
        return bad("entries are name:perm:flag lines");
    node->notes.acl = acl;
    return ok();
}

Reply storeMetadata(const Call& call, ServerState& state) {
    FileNode* node = state.files.find(call.param("path"));
    if (!node) return bad("no such item");
    if (!state.remote.findSet(call.param("setid"))) return bad("no such metadata set");
    std::map<std::string, std::string> values;
    for (const auto& l : lines(call.param("values"))) {
        const auto eq = l.find('=');
        if (eq == std::string::npos) return bad("values are attributeid=value lines");
        values[l.substr(0, eq)] = l.substr(eq + 1);
    }
    node->notes.metadata[call.param("setid")] = values;
    return ok();
}

Reply showItem(const Call& call, ServerState& state) {
    const FileNode* node = state.files.find(call.param("path"));
    if (!node) return Reply::text(200, "");
    std::ostringstream out;
    line(out, "type", node->folder ? "folder" : "file");
    line(out, "id", node->id);
    line(out, "version", std::to_string(node->version));
    line(out, "createversion", std::to_string(node->stamp.createVersion));
    line(out, "createpeer", node->stamp.createPeer);
    line(out, "updateversion", std::to_string(node->stamp.updateVersion));
    line(out, "updatepeer", node->stamp.updatePeer);
    line(out, "size", std::to_string(node->size()));
    line(out, "content", node->content);
    line(out, "modified", std::to_string(node->modified));
    if (node->notes.lock) {
        line(out, "lockedby", node->notes.lock->user);
        line(out, "readlock", node->notes.lock->readLock);
        line(out, "expiration", node->notes.lock->expiration);
        line(out, "relativeexpiration", node->notes.lock->relativeExpiration);
    }
    if (!node->notes.shareId.empty()) line(out, "share", node->notes.shareId);
    for (const auto& [set, values] : node->notes.metadata) {
        line(out, "meta " + set, "attached");
        for (const auto& [attribute, value] : values) line(out, "meta " + set + " " + attribute, value);
    }
    if (node->notes.acl) {
        const ItemAcl& acl = *node->notes.acl;
        line(out, "acl", acl.id + " owner=" + acl.owner + " inherit=" + (acl.inherit ? "1" : "0"));
        for (const auto& e : acl.users) line(out, "acl user " + e.name, e.perm + " " + e.flag);
        for (const auto& e : acl.groups) line(out, "acl group " + e.name, e.perm + " " + e.flag);
    }
    return Reply::text(200, out.str());
}

Reply showOutbox(const Call&, ServerState& state) {
    std::ostringstream out;
    for (const auto& m : state.remote.outbox) {
        out << "mail\n";
        line(out, "user", m.user);
        line(out, "from", m.from);
        line(out, "toemailid", m.to);
        line(out, "message", m.message);
        line(out, "subject", m.subject);
        line(out, "userid", m.userId);
        line(out, "publicshare", m.publicShare);
        line(out, "replyto", m.replyTo);
    }
    return Reply::text(200, out.str());
}

}  // namespace

void registerRemoteOpsControlEndpoints(Router& router) {
    router.add("POST", "/_test/profile", Access::Public, setProfile);
    router.add("POST", "/_test/images", Access::Public, setImage);
    router.add("POST", "/_test/renamebusy", Access::Public, renameBusy);
    router.add("POST", "/_test/listing", Access::Public, listing);
    router.add("POST", "/_test/itemfields", Access::Public, itemFieldSwitches);
    router.add("POST", "/_test/lock", Access::Public, lockAs);
    router.add("POST", "/_test/favorites", Access::Public, favorites);
    router.add("POST", "/_test/acl", Access::Public, setAcl);
    router.add("POST", "/_test/metadata", Access::Public, storeMetadata);
    router.add("GET", "/_test/item", Access::Public, showItem);
    router.add("GET", "/_test/outbox", Access::Public, showOutbox);
}

}  // namespace testserver
