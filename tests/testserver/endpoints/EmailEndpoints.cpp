// "/core/sendemail": the server's mail transport. Accepted mails go to the outbox
// (RemoteOpsState::outbox), which tests read through the control API. A recipient or reply-to
// that is not an address is refused with an "emailstatus" of "0" and the reason.
#include "Endpoints.h"

namespace testserver {

namespace {

bool isAddress(const std::string& text) {
    auto at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= text.size() ||
        text.find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F || c == ',' || c == ';' || c == '<' || c == '>') return false;
    return true;
}

Reply status(const std::string& value, const std::string& reason) {
    Reply reply;
    reply.element = "emailstatus";
    reply.root = "emailstatuses";
    reply.records.push_back({{"status", value}, {"reason", reason}});
    return reply;
}

Reply sendEmail(const Call& call, ServerState& state) {
    if (!isAddress(call.param("toemailid"))) return status("0", "Invalid recipient address");
    if (!call.param("replyto").empty() && !isAddress(call.param("replyto")))
        return status("0", "Invalid reply-to address");
    state.remote.outbox.push_back({call.user, call.param("from"), call.param("toemailid"),
                                   call.param("message"), call.param("subject"), call.param("userid"),
                                   call.param("publicshare"), call.param("replyto")});
    return status("1", "");
}

}  // namespace

void registerEmailEndpoints(Router& router) {
    router.add("POST", "/core/sendemail", Access::Session, sendEmail);
}

}  // namespace testserver
