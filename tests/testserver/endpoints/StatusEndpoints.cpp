// "/core/getsystemstatus" (open to anyone; "currentprofile" names the session's user) and
// "/core/getpluginlaunchlist".
#include "Endpoints.h"

namespace testserver {

namespace {

Reply systemStatus(const Call& call, ServerState& state) {
    Reply reply;
    reply.element = "status";
    reply.root = "systemstatus";
    // A copy, so that the user's name added for this reply does not stay in the shared state and
    // pile up from call to call.
    Fields fields = state.statusFields;
    fields.emplace_back("currentprofile", call.user);
    reply.records.push_back(fields);
    return reply;
}

Reply pluginList(const Call&, ServerState& state) {
    Reply reply;
    reply.element = "plugin";
    reply.root = "plugins";
    // The name goes into the URL as it stands: a plugin "notes" gets "/ui/notes".
    for (const auto& name : state.plugins) reply.records.push_back({{"name", name}, {"launchurl", "/ui/" + name}});
    return reply;
}

}  // namespace

void registerStatusEndpoints(Router& router) {
    // Public, so call.user may be empty here, and "currentprofile" is then sent empty.
    router.add("GET", "/core/getsystemstatus", Access::Public, systemStatus);
    router.add("GET", "/core/getpluginlaunchlist", Access::Session, pluginList);
}

}  // namespace testserver
