// "/core/lock" and "/core/unlock": a file has at most one lock, held by one user; only that user
// can lock it again (which updates the lock) or unlock it. Folders cannot be locked.
// "readlock" must be "0" or "1", "expiration" a server time ("%Y-%m-%d %H:%M:%S") and
// "relative_expiration" a positive number of seconds, when given.
#include <Poco/NumberParser.h>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

FileNode* lockable(const Call& call, ServerState& state, std::string& why) {
    const std::string path = call.param("path");
    FileNode* node = mayAccess(call.user, path) ? state.files.find(path) : nullptr;
    if (!node) {
        why = "File not found";
        return nullptr;
    }
    if (node->folder) {
        why = "Folders cannot be locked";
        return nullptr;
    }
    if (node->notes.lock && node->notes.lock->user != call.user) {
        why = "File is locked by " + node->notes.lock->user;
        return nullptr;
    }
    return node;
}

Reply lock(const Call& call, ServerState& state) {
    static const std::string type = "lock";
    std::string why;
    FileNode* node = lockable(call, state, why);
    if (!node) return Reply::command(type, "0", why);
    const std::string readLock = call.param("readlock");
    if (readLock != "0" && readLock != "1")
        return Reply::command(type, "0", "Invalid readlock value: " + readLock);
    std::int64_t when = 0;
    if (call.has("expiration") && !parseServerTime(call.param("expiration"), when))
        return Reply::command(type, "0", "Invalid expiration: " + call.param("expiration"));
    int seconds = 0;
    if (call.has("relative_expiration") &&
        (!Poco::NumberParser::tryParse(call.param("relative_expiration"), seconds) || seconds <= 0))
        return Reply::command(type, "0", "Invalid relative expiration: " + call.param("relative_expiration"));
    node->notes.lock =
        ItemLock{call.user, readLock, call.param("expiration"), call.param("relative_expiration")};
    return Reply::command(type, "1", "File locked");
}

Reply unlock(const Call& call, ServerState& state) {
    static const std::string type = "unlock";
    std::string why;
    FileNode* node = lockable(call, state, why);
    if (!node) return Reply::command(type, "0", why);
    if (!node->notes.lock) return Reply::command(type, "0", "File is not locked");
    node->notes.lock.reset();
    return Reply::command(type, "1", "File unlocked");
}

}  // namespace

void registerLockEndpoints(Router& router) {
    router.add("POST", "/core/lock", Access::Session, lock);
    router.add("POST", "/core/unlock", Access::Session, unlock);
}

}  // namespace testserver
