/*
 * Keeps the server's users, sessions, two-factor tokens and scripted failures, and builds the
 * replies for requests whose session has ended. A request's session id goes through useSession,
 * which may close it, and its path and parameters through takeFailure, which uses up scripts. Held
 * requests sleep in waitForClear until clearFailures or releaseHeld moves the shared counter. Most
 * methods take no lock and rely on the caller holding the mutex; waitForClear locks it itself.
 */
#include "ServerState.h"

#include <atomic>

#include <openssl/objects.h>

#include <Poco/RandomStream.h>

namespace testserver {

// Each byte gives two digits, high half first: 0x3f becomes "3f", and 16 bytes make a 32-character
// id.
std::string randomHex(size_t bytes) {
    static const char* digits = "0123456789abcdef";
    Poco::RandomInputStream rnd;
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned char b = static_cast<unsigned char>(rnd.get());
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {
// Atomic because it lies outside ServerState and its mutex. Zero means no group noted yet, which
// lastTlsGroup turns into an empty string, as it does an id OpenSSL has no name for.
std::atomic<int> g_lastTlsGroup{0};
}

void noteTlsGroup(int nid) { g_lastTlsGroup = nid; }

std::string lastTlsGroup() {
    const int nid = g_lastTlsGroup.load();
    const char* name = nid > 0 ? OBJ_nid2sn(nid) : nullptr;
    return name ? name : "";
}

ServerState::ServerState() {
    statusFields = {
        {"supportostrel", "1"},
        {"OS", "BRISEL_CLOUD"},
        {"rmclevel", "1"},
        {"syncapilevel", "2"},
        {"version", "1.0.0-test"},
        {"disablemyfiles", "0"},
        {"networkfoldername", "Network Folders"},
        {"teamfoldername", "Team Folders"},
        {"teamfolderaccount", ""},
        {"uploadrestrictions", ""},
        {"uploadrestrictionsfilename", ""},
        {"disabledotdot", "0"},
        {"defaultdateformat", "MMM dd, yyyy"},
        {"defaulttimeformat", "h:mm A"},
    };
    plugins = {"sync", "webedit"};
}

// Replacing a user overwrites the entry in place, so earlier pointers from findUser stay valid,
// and open sessions and tokens, which refer to users by name, carry on.
User& ServerState::addUser(const User& user) {
    User& u = users_[user.name] = user;
    files.ensureFolder("/" + user.name);
    return u;
}

User* ServerState::findUser(const std::string& name) {
    auto it = users_.find(name);
    return it == users_.end() ? nullptr : &it->second;
}

std::string ServerState::openSession(const std::string& user) {
    std::string id = randomHex(16);
    sessions_[id] = user;
    return id;
}

std::string ServerState::sessionUser(const std::string& sessionId) const {
    auto it = sessions_.find(sessionId);
    return it == sessions_.end() ? std::string() : it->second;
}

void ServerState::closeSessions(const std::string& user) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (user.empty() || it->second == user) {
            sessionRequests_.erase(it->first);
            // erase returns the next entry; advancing the erased iterator would be undefined.
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void ServerState::setSessionLife(const std::string& path, int requests) {
    sessionLifePath_ = path;
    sessionLifeRequests_ = requests;
    sessionRequests_.clear();
}

std::string ServerState::useSession(const std::string& sessionId, const std::string& path) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return "";
    // The count goes up only for the limited path, since the path is tested first. With a life of
    // 2, two requests pass and the third makes the count 3, which closes the session and gives an
    // empty user.
    if (sessionLifeRequests_ > 0 && path == sessionLifePath_ &&
        ++sessionRequests_[sessionId] > sessionLifeRequests_) {
        sessionRequests_.erase(sessionId);
        sessions_.erase(it);
        return "";
    }
    return it->second;
}

std::string ServerState::newTwoFactorToken(const std::string& user) {
    std::string token = randomHex(12);
    tokens_[token] = user;
    return token;
}

// Looking a token up does not use it up; it stays valid until dropTwoFactorToken.
std::string ServerState::twoFactorTokenUser(const std::string& token) const {
    auto it = tokens_.find(token);
    return it == tokens_.end() ? std::string() : it->second;
}

void ServerState::dropTwoFactorToken(const std::string& token) { tokens_.erase(token); }

void ServerState::addFailure(const std::string& path, const Failure& failure) { failures_[path].push_back(failure); }

void ServerState::clearFailures() {
    failures_.clear();
    ++failuresCleared;
    failuresClearedCv.notify_all();
}

// Call with the mutex held, like clearFailures: the waiting side tests the counter under it.
void ServerState::releaseHeld() {
    ++failuresCleared;
    failuresClearedCv.notify_all();
}

void ServerState::waitForClear(std::uint64_t since) {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait gives up the mutex while it sleeps. Comparing with the caller's earlier count, not
    // with the count on entry, catches a clearing that came in between.
    failuresClearedCv.wait_for(lock, std::chrono::minutes(10), [&] { return failuresCleared != since; });
}

std::optional<Failure> ServerState::takeFailure(const std::string& path,
                                                const std::map<std::string, std::string>& params) {
    auto it = failures_.find(path);
    if (it == failures_.end()) return std::nullopt;
    std::deque<Failure>& scripts = it->second;
    // The first script that fits is taken, and those passed over keep their count. With times 2
    // the second use removes the script; with 0 it stays and hides later scripts that would fit
    // the same requests.
    for (auto script = scripts.begin(); script != scripts.end(); ++script) {
        if (!script->param.empty()) {
            const auto given = params.find(script->param);
            if (given == params.end() || given->second != script->value) continue;
        }
        // Copied first, because erase destroys the original.
        Failure f = *script;
        if (script->times > 0 && --script->times == 0) scripts.erase(script);
        return f;
    }
    return std::nullopt;
}

Reply endedSessionReply(const std::string& form, const std::string& path, bool sync) {
    if (form == "403")
        return Reply::text(
            403, "<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1></body></html>\n",
            "text/html; charset=utf-8");
    if (form == "page")
        return Reply::text(
            200,
            "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>"
            "<form method=\"post\" action=\"/portal/signin\"><input name=\"user\">"
            "<input name=\"password\" type=\"password\"><button>Sign in</button></form></body></html>\n",
            "text/html; charset=utf-8");
    if (form == "invalidsession") return Reply::text(200, "Invalid session\n");
    // Reached by "401", "200" and "200word", and by any unknown form, which therefore answers 401.
    Reply r = Reply::command(path, "0",
                             sync && form == "200word" ? "AuthenticationFailed" : "Authentication Failed");
    r.status = sync && (form == "200" || form == "200word") ? 200 : 401;
    return r;
}

// Must list the same words endedSessionReply tells apart, so a new form has to be added to both.
bool isEndedSessionForm(const std::string& form) {
    return form == "401" || form == "200" || form == "200word" || form == "403" || form == "page" ||
           form == "invalidsession";
}

}  // namespace testserver
