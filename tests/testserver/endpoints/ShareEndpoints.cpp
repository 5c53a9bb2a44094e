// "/app/quayshelf/quickshare" (one public link per item, made on the first request and given
// again afterwards) and "/core/getprofilesettings" (the session user's e-mail address and
// display name).
#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

Reply quickShare(const Call& call, ServerState& state) {
    Reply reply;
    reply.element = "share";
    reply.root = "shares";
    const std::string path = normalPath(call.param("sharelocation"));
    // A refused path, one outside the user's reach and a missing item all end as null, so the
    // client gets the same answer for each.
    FileNode* node = path.empty() || !mayAccess(call.user, path) ? nullptr : state.files.find(path);
    // mayAccess accepts "/" for listing, so the root has to be turned away here.
    if (!node || path == "/") {
        reply.meta.push_back({{"result", "0"}, {"message", "Path not found"}});
        return reply;
    }
    // The id is kept on the node, so links already handed out stay the same; once it is set,
    // itemFields reports the item as shared.
    if (node->notes.shareId.empty()) node->notes.shareId = randomHex(8);
    // The link uses the host the client addressed, with the loopback address when the header is
    // absent.
    const std::string host = call.headers.get("Host", "127.0.0.1");
    reply.meta.push_back({{"result", "1"}, {"total", "1"}});
    reply.records.push_back({{"shareid", node->notes.shareId},
                             {"sharename", node->name},
                             {"sharelocation", path},
                             {"shareurl", "https://" + host + "/url/" + node->notes.shareId},
                             {"viewmode", "1"}});
    return reply;
}

Reply profileImage(const Call& call, ServerState& state) {
    const auto it = state.remote.profileImages.find(call.user);
    if (it == state.remote.profileImages.end()) return Reply::text(404, "no profile image");
    // The stored bytes go out unchanged and are labelled PNG whatever they hold.
    return Reply::text(200, it->second, "image/png");
}

Reply customImage(const Call& call, ServerState& state) {
    // An empty login image counts as none set, so it answers 404 just as an unknown type does.
    if (call.param("type") != "login" || state.remote.loginImage.empty())
        return Reply::text(404, "no such image");
    return Reply::text(200, state.remote.loginImage, "image/png");
}

Reply profileSettings(const Call& call, ServerState& state) {
    Reply reply;
    reply.element = "profilesettings";
    reply.root = "settings";
    const Profile profile = state.remote.profileOf(call.user);
    reply.records.push_back(
        {{"username", call.user}, {"email", profile.email}, {"displayname", profile.displayName}});
    return reply;
}

}  // namespace

// Apart from customImage, the handlers act for call.user and read no user parameter, so they
// depend on the session access given here.
void registerShareEndpoints(Router& router) {
    router.add("POST", "/app/quayshelf/quickshare", Access::Session, quickShare);
    router.add("POST", "/core/getprofilesettings", Access::Session, profileSettings);
    router.add("GET", "/core/getprofileimage", Access::Session, profileImage);
    router.add("GET", "/core/getcustomimage", Access::Session, customImage);
}

}  // namespace testserver
