// "/core/getallfavoritelists?type=T" (the session user's lists of that type) and
// "/core/getfavoritesinlist?id=I&fc=1" (one "entry" per favourite that still exists, in the
// listing's form, with "dirpath" the folder of a file).
#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

// A user with no stored lists still gets result "1" with total "0"; only the records are missing.
// The "count" of a list is the number of stored paths, so it can be higher than the number of
// entries listEntries returns for the same list.
Reply allLists(const Call& call, ServerState& state) {
    Reply reply;
    reply.element = "favoritelist";
    reply.root = "favoritelists";
    const std::string type = call.param("type");
    auto it = state.remote.favorites.find(call.user);
    if (it != state.remote.favorites.end())
        for (const auto& list : it->second)
            if (list.type == type)
                reply.records.push_back({{"id", list.id},
                                         {"name", list.name},
                                         {"type", list.type},
                                         {"count", std::to_string(list.paths.size())}});
    reply.meta.push_back({{"result", "1"}, {"total", std::to_string(reply.records.size())}});
    return reply;
}

Reply listEntries(const Call& call, ServerState& state) {
    Reply reply;
    reply.element = "entry";
    reply.root = "entries";
    // Only the session user's own lists are searched, so the id of another user's list is answered
    // as unknown. The pointer refers into state.remote.favorites and stays valid as long as that
    // list is not changed.
    const FavoriteList* found = nullptr;
    auto it = state.remote.favorites.find(call.user);
    if (it != state.remote.favorites.end())
        for (const auto& list : it->second)
            if (list.id == call.param("id")) found = &list;
    if (!found) {
        reply.meta.push_back({{"result", "0"}, {"message", "Unknown favourites list"}, {"total", "0"}});
        return reply;
    }
    // Stored paths are checked anew on each request, and those that are gone or no longer
    // accessible are skipped without an error. With three stored paths and one deleted item,
    // "total" is 2.
    for (const auto& path : found->paths) {
        const FileNode* node = mayAccess(call.user, path) ? state.files.find(path) : nullptr;
        if (node) reply.records.push_back(itemFields(call.user, path, *node, state.remote));
    }
    reply.meta.push_back({{"result", "1"}, {"total", std::to_string(reply.records.size())}});
    return reply;
}

}  // namespace

void registerFavoriteEndpoints(Router& router) {
    router.add("GET", "/core/getallfavoritelists", Access::Session, allLists);
    router.add("GET", "/core/getfavoritesinlist", Access::Session, listEntries);
}

}  // namespace testserver
