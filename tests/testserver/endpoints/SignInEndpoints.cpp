// "/core/loginguest", "/core/2falogin", "/core/requestdeviceaccess".
//
// An account signs in by its user name or by the e-mail address of its profile.
//
// A password or device-code sign-in of an account with a second factor answers result "3" with a
// one-time token as its message, unless the request says "no2facode=1"; the token and the user's
// code then complete the sign-in at "/core/2falogin". A successful sign-in sets two cookies, the
// session cookie first.
#include "Endpoints.h"

namespace testserver {

namespace {

Reply signedIn(ServerState& state, const std::string& type, const std::string& user) {
    Reply reply = Reply::command(type, "1", "Login successful");
    Poco::Net::HTTPCookie session(kSessionCookie, state.openSession(user));
    session.setPath("/");
    session.setHttpOnly(true);
    Poco::Net::HTTPCookie lang("tslang", "en");
    lang.setPath("/");
    reply.cookies = {session, lang};
    return reply;
}

// The account a sign-in names: by user name, else by the e-mail address of its profile (the
// session then belongs to the user name, which "currentprofile" reports).
User* signInUser(const Call& call, ServerState& state) {
    const std::string id = call.param("userid");
    if (User* user = state.findUser(id)) return user;
    if (id.find('@') == std::string::npos) return nullptr;
    for (const auto& profile : state.remote.profiles)
        if (profile.second.email == id) return state.findUser(profile.first);
    return nullptr;
}

Reply loginGuest(const Call& call, ServerState& state) {
    static const std::string type = "loginguest";
    User* user = signInUser(call, state);
    if (!user) return Reply::command(type, "0", "Invalid username or password");
    if (call.has("dsc")) {
        if (user->deviceCode.empty() || call.param("dsc") != user->deviceCode)
            return Reply::command(type, "0", "Invalid device authorization code");
        if (user->deviceCodeExpired) return Reply::command(type, "10", "Device authorization code expired");
    } else if (user->password.empty() || call.param("password") != user->password) {
        return Reply::command(type, "0", "Invalid username or password");
    }
    if (!user->twoFactorCode.empty() && call.param("no2facode") != "1")
        return Reply::command(type, "3", state.newTwoFactorToken(user->name));
    return signedIn(state, type, user->name);
}

Reply twoFactorLogin(const Call& call, ServerState& state) {
    static const std::string type = "2falogin";
    const std::string token = call.param("token");
    const std::string owner = state.twoFactorTokenUser(token);
    if (owner.empty() || owner != call.param("userid")) return Reply::command(type, "0", "Invalid or expired token");
    User* user = state.findUser(owner);
    if (!user || call.param("code") != user->twoFactorCode) return Reply::command(type, "0", "Invalid security code");
    state.dropTwoFactorToken(token);
    return signedIn(state, type, owner);
}

Reply requestDeviceAccess(const Call& call, ServerState& state) {
    static const std::string type = "requestdeviceaccess";
    User* user = state.findUser(call.param("userid"));
    if (!user) return Reply::command(type, "0", "Unknown user");
    if (user->deviceAccess == "1")
        return Reply::command(type, "1", "Enter the authorization code shown in your browser");
    if (user->deviceAccess == "2")
        return Reply::command(type, "2", "Your request is waiting for administrator approval");
    return Reply::command(type, user->deviceAccess, "Device access is not allowed for this account");
}

}  // namespace

void registerSignInEndpoints(Router& router) {
    router.add("POST", "/core/loginguest", Access::Public, loginGuest);
    router.add("POST", "/core/2falogin", Access::Public, twoFactorLogin);
    router.add("POST", "/core/requestdeviceaccess", Access::Public, requestDeviceAccess);
}

}  // namespace testserver
