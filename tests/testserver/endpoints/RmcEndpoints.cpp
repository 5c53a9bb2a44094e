// "/core/getrmccommands" and "/core/ackrmccommands": a user's queued remote-management commands
// are handed out by every fetch until acknowledged by their ids ("#"-separated). Every status a
// fetch reports, and every acknowledged id, is kept with the user. A fetch must carry the client
// id and both status fields; an acknowledgement its ids and the client id.
#include "Endpoints.h"

#include <algorithm>

namespace testserver {

namespace {

Reply getCommands(const Call& call, ServerState& state) {
    Reply reply;
    reply.element = "rmc_command";
    reply.root = "rmc_commands";
    User* user = state.findUser(call.user);
    if (!user) return reply;
    for (const char* name : {"remote_client_id", "remote_client_status", "remote_client_status_message"})
        if (!call.has(name)) return Reply::text(400, std::string("missing ") + name + "\n");
    user->rmcClientId = call.param("remote_client_id");
    user->rmcStatus = call.param("remote_client_status");
    user->rmcStatusMessage = call.param("remote_client_status_message");
    user->rmcReports.push_back({user->rmcClientId, user->rmcStatus, user->rmcStatusMessage});
    for (const auto& c : user->rmcPending)
        reply.records.push_back(
            {{"rid", c.rid}, {"remote_command_id", c.commandId}, {"message", c.message}, {"payload", c.payload}});
    return reply;
}

Reply ackCommands(const Call& call, ServerState& state) {
    static const std::string type = "ackrmccommands";
    User* user = state.findUser(call.user);
    if (!user) return Reply::command(type, "0", "Unknown user");
    if (!call.has("command_rids") || !call.has("remote_client_id"))
        return Reply::command(type, "0", "Missing command_rids or remote_client_id");
    std::vector<std::string> rids;
    const std::string text = call.param("command_rids");
    size_t start = 0;
    while (true) {
        size_t end = text.find('#', start);
        rids.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    auto& pending = user->rmcPending;
    for (const auto& rid : rids) {
        auto known = std::any_of(pending.begin(), pending.end(), [&](const RmcCommand& c) { return c.rid == rid; });
        if (!known) return Reply::command(type, "0", "Unknown command id: " + rid);
    }
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const RmcCommand& c) {
                                     return std::find(rids.begin(), rids.end(), c.rid) != rids.end();
                                 }),
                  pending.end());
    user->rmcAcknowledged.insert(user->rmcAcknowledged.end(), rids.begin(), rids.end());
    return Reply::command(type, "1", "Acknowledged");
}

}  // namespace

void registerRmcEndpoints(Router& router) {
    router.add("POST", "/core/getrmccommands", Access::Session, getCommands);
    router.add("POST", "/core/ackrmccommands", Access::Session, ackCommands);
}

}  // namespace testserver
