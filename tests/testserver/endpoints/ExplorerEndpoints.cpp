// "/app/explorer/...": existence, create folder, copy, rename or move, delete, and rename in
// place ("renamefile"). Each answers one "command" record: result "1", or "0" with the reason.
// An item given as a folder "path" and a "name" needs a name of its own: an empty, "." or ".."
// name is refused, never taken for the folder itself.
//
// An asynchronous rename ("async=1") that is valid answers "-1" (still running) while the
// server's busy count (RemoteOpsState::renameBusyAnswers, set through the control API) is above
// zero, counting it down, and is carried out by the first request after that.
#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

bool topLevel(const std::string& path) { return normalPath(path).find('/', 1) == std::string::npos; }

// Why the user may not change the item at `path` (rename, move, delete), or "" when allowed.
std::string cannotChange(const std::string& user, const std::string& path) {
    if (!mayAccess(user, path)) return "Access denied";
    if (topLevel(path)) return "Top-level folders cannot be changed";
    if (!mayWrite(user, path)) return "Access denied";
    return "";
}

Reply fileExists(const Call& call, ServerState& state) {
    static const std::string type = "fileexists";
    const std::string path = call.param("file");
    if (!mayAccess(call.user, path) || !state.files.find(path))
        return Reply::command(type, "0", "File not found");
    return Reply::command(type, "1", "File exists");
}

Reply createFolder(const Call& call, ServerState& state) {
    static const std::string type = "createfolder";
    const std::string parent = call.param("path");
    const std::string name = call.param("name");
    if (!mayWrite(call.user, parent)) return Reply::command(type, "0", "Access denied");
    std::int64_t modified = nowSeconds();
    if (!call.param("date").empty() && !parseServerTime(call.param("date"), modified))
        return Reply::command(type, "0", "Invalid date: " + call.param("date"));
    std::string why;
    if (!state.files.makeFolder(parent, name, modified, why)) return Reply::command(type, "0", why);
    return Reply::command(type, "1", "Folder created");
}

Reply copyFile(const Call& call, ServerState& state) {
    static const std::string type = "copyfile";
    if (!FileTree::validName(call.param("name"))) return Reply::command(type, "0", "Invalid name");
    const std::string source = joinPath(call.param("path"), call.param("name"));
    const std::string target = call.param("copyto");
    if (!mayAccess(call.user, source) || !mayWrite(call.user, target))
        return Reply::command(type, "0", "Access denied");
    std::string why;
    if (!state.files.copyInto(source, target, why)) return Reply::command(type, "0", why);
    return Reply::command(type, "1", "Copied");
}

Reply renameOrMove(const Call& call, ServerState& state) {
    static const std::string type = "renameormove";
    const std::string from = call.param("fromname");
    const std::string to = call.param("toname");
    std::string why = cannotChange(call.user, from);
    if (why.empty()) why = cannotChange(call.user, to);
    if (!why.empty()) return Reply::command(type, "0", why);
    if (!state.files.move(from, to, call.param("overwrite") == "1", why))
        return Reply::command(type, "0", why);
    return Reply::command(type, "1", "Moved");
}

Reply deleteFile(const Call& call, ServerState& state) {
    static const std::string type = "deletefile";
    if (!FileTree::validName(call.param("name"))) return Reply::command(type, "0", "Invalid name");
    const std::string path = joinPath(call.param("path"), call.param("name"));
    std::string why = cannotChange(call.user, path);
    if (!why.empty()) return Reply::command(type, "0", why);
    if (!state.files.remove(path)) return Reply::command(type, "0", "File not found");
    return Reply::command(type, "1", "Deleted");
}

Reply renameFile(const Call& call, ServerState& state) {
    static const std::string type = "renamefile";
    if (!FileTree::validName(call.param("name"))) return Reply::command(type, "0", "Invalid name");
    const std::string from = joinPath(call.param("path"), call.param("name"));
    const std::string newName = call.param("newname");
    std::string why = cannotChange(call.user, from);
    if (!why.empty()) return Reply::command(type, "0", why);
    if (!state.files.find(from)) return Reply::command(type, "0", "File not found");
    if (!FileTree::validName(newName)) return Reply::command(type, "0", "Invalid name");
    const std::string to = joinPath(call.param("path"), newName);
    if (to != from && state.files.find(to))
        return Reply::command(type, "0", "An item named " + newName + " already exists");
    if (call.param("async") == "1" && state.remote.renameBusyAnswers > 0) {
        --state.remote.renameBusyAnswers;
        return Reply::command(type, "-1", "Rename in progress");
    }
    if (!state.files.move(from, to, false, why)) return Reply::command(type, "0", why);
    return Reply::command(type, "1", "Renamed");
}

}  // namespace

void registerExplorerEndpoints(Router& router) {
    router.add("POST", "/app/explorer/fileexists", Access::Session, fileExists);
    router.add("POST", "/app/explorer/createfolder", Access::Session, createFolder);
    router.add("POST", "/app/explorer/copyfile", Access::Session, copyFile);
    router.add("POST", "/app/explorer/renameormove", Access::Session, renameOrMove);
    router.add("POST", "/app/explorer/deletefile", Access::Session, deleteFile);
    router.add("POST", "/app/explorer/renamefile", Access::Session, renameFile);
}

}  // namespace testserver
