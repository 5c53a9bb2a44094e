// "/core/getfilelist", "/core/fileinfo", "/core/getaccessdetailsforpath".
//
// A listing holds one "entry" per item of the folder (names starting with "." only with
// showhidden=1) and a "meta" record with "result" ("0" and a "message" when the folder cannot be
// listed), "isroot", "canupload" and "total". The root "/" lists the user's own folder, "SHARED"
// and "EXTERNAL". Listings are gzip-compressed when the client accepts gzip, unless the control
// API says otherwise (RemoteOpsState::listingEncoding). An item's record is the one
// itemFields writes ("size" as people read it, the bytes in "fullsize"), less the fields the
// control API leaves out of file information or of listings.
#include <Poco/String.h>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

Reply refusedListing(const std::string& message) {
    Reply reply;
    reply.element = "entry";
    reply.root = "entries";
    reply.meta.push_back({{"result", "0"}, {"message", message}, {"total", "0"}});
    return reply;
}

void applyEncoding(const Call& call, const ServerState& state, Reply& reply) {
    const std::string& mode = state.remote.listingEncoding;
    const bool accepts =
        Poco::toLower(call.headers.get("Accept-Encoding", "")).find("gzip") != std::string::npos;
    if (mode == "gzip") {
        reply.gzip = accepts;
    } else if (mode == "corrupt") {
        reply.headers.emplace_back("Content-Encoding", "gzip");
    } else if (mode != "plain") {
        reply.headers.emplace_back("Content-Encoding", mode);
    }
}

Reply fileList(const Call& call, ServerState& state) {
    const std::string path = normalPath(call.param("path"));
    Reply reply;
    if (path.empty() || !mayAccess(call.user, path)) {
        reply = refusedListing("Access denied");
    } else {
        const FileNode* folder = state.files.find(path);
        if (!folder || !folder->folder) {
            reply = refusedListing("Folder not found");
        } else {
            reply.element = "entry";
            reply.root = "entries";
            const bool hidden = call.param("showhidden") == "1";
            int files = 0, folders = 0;
            for (const auto& [name, node] : folder->children) {
                const std::string itemPath = joinPath(path, name);
                if (!mayAccess(call.user, itemPath)) continue;
                if (!hidden && !name.empty() && name[0] == '.') continue;
                Fields fields = itemFields(call.user, itemPath, *node, state.remote);
                leaveOut(fields, state.remote.listingLeftOut);
                if (call.param("filestate") == "1")
                    fields.emplace_back("filestate", node->notes.lock ? "locked" : "normal");
                reply.records.push_back(fields);
                ++(node->folder ? folders : files);
            }
            Fields meta{{"result", "1"},
                        {"path", path},
                        {"isroot", path == "/" ? "1" : "0"},
                        {"canupload", mayWrite(call.user, path) ? "1" : "0"},
                        {"total", std::to_string(reply.records.size())}};
            if (call.param("fc") == "1") {
                meta.emplace_back("filecount", std::to_string(files));
                meta.emplace_back("foldercount", std::to_string(folders));
            }
            reply.meta.push_back(meta);
        }
    }
    applyEncoding(call, state, reply);
    return reply;
}

Reply fileInfo(const Call& call, ServerState& state) {
    const std::string path = normalPath(call.param("file"));
    const FileNode* node = path.empty() || !mayAccess(call.user, path) ? nullptr : state.files.find(path);
    if (!node) return refusedListing("File not found");
    Reply reply;
    reply.element = "entry";
    reply.root = "entries";
    reply.meta.push_back({{"result", "1"}, {"total", "1"}});
    Fields fields = itemFields(call.user, path, *node, state.remote);
    leaveOut(fields, state.remote.fileInfoLeftOut);
    reply.records.push_back(fields);
    return reply;
}

Reply accessDetails(const Call& call, ServerState& state) {
    const std::string path = normalPath(call.param("fullpath"));
    Reply reply;
    reply.element = "permission";
    reply.root = "permissions";
    if (path.empty() || !mayAccess(call.user, path) || !state.files.find(path)) {
        reply.meta.push_back({{"result", "0"}, {"message", "Path not found"}});
        return reply;
    }
    const bool own = path == "/" + call.user || path.rfind("/" + call.user + "/", 0) == 0;
    reply.records.push_back({{"path", path},
                             {"read", "1"},
                             {"write", mayWrite(call.user, path) ? "1" : "0"},
                             {"share", own ? "1" : "0"},
                             {"sync", "1"},
                             {"emailnotifications", own ? "1" : "0"}});
    return reply;
}

}  // namespace

void registerListingEndpoints(Router& router) {
    router.add("POST", "/core/getfilelist", Access::Session, fileList);
    router.add("GET", "/core/fileinfo", Access::Session, fileInfo);
    router.add("POST", "/core/getaccessdetailsforpath", Access::Session, accessDetails);
}

}  // namespace testserver
