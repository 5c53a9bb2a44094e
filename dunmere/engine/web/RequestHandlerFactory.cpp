/*
 * Chooses the handler object that answers each request to the local web service. The raw target is
 * first sorted into a route, because the token and Referer rules depend on it; then the access
 * rules run, and only a request they let through reaches the switch that creates the route's
 * handler. A refusal is logged with its reason, while the client just gets the refusing handler.
 * Nothing is remembered between requests: the factory holds only the shared read-only access data,
 * and the server URL is fetched from the runner when a rule needs it.
 */
#include "dunmere/engine/web/RequestHandlerFactory.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "connector/LogRedaction.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/web/CoreHandlers.h"
#include "dunmere/engine/web/KwWebServerWorker.h"
#include "dunmere/engine/web/WebServiceSupport.h"

namespace Brisel {
namespace Sync {

namespace {

enum class Route {
    status,
    share,
    overlayStatus,
    shareLink,
    viewWebFile,
    webEdit,
    syncNow,
    lock,
    unlock,
    fileBrowser,
    fileChanged,
    showUi,
    notFound,  // no prefix matched
    page404,   // a target that gets the 404 page without a log line
};

// In the order they are tried: the first prefix that begins the target wins, so "/statusx" is
// "/status" and "/lockfile" is "/lock".
const struct {
    // No prefix here begins another one, so the order does not yet decide anything. A longer
    // prefix such as "/lockall" would have to stand before "/lock" to be reached.
    const char* prefix;
    Route route;
} kRoutes[] = {
    {"/status", Route::status},
    {"/share", Route::share},
    {"/getoverlaystatus", Route::overlayStatus},
    {"/getsharelink", Route::shareLink},
    {"/viewwebfile", Route::viewWebFile},
    {"/webedit", Route::webEdit},
    {"/syncnow", Route::syncNow},
    {"/lock", Route::lock},
    {"/unlock", Route::unlock},
    {"/filebrowser", Route::fileBrowser},
    {"/filechanged", Route::fileChanged},
    {"/showui", Route::showUi},
};

// Matches the target undecoded and with regard to case, query included: "/lock?path=a" is "/lock",
// but "/Lock" and "/%6Cock" match nothing.
Route routeOf(const std::string& target) {
    try {
        // Parsed only to see whether it throws; the matching below uses the raw text.
        Poco::URI check(target);
    } catch (const Poco::Exception&) {
        return Route::page404;
    }
    if (target == "/") return Route::page404;
    // A target shorter than the prefix is compared with its whole length and simply differs, so no
    // length check is needed.
    for (const auto& entry : kRoutes)
        if (target.compare(0, std::char_traits<char>::length(entry.prefix), entry.prefix) == 0)
            return entry.route;
    return Route::notFound;
}

// Routes a page of any site could trigger harmlessly, or that cannot carry the token.
bool needsToken(Route route) {
    // Unlisted routes need the token by default, notFound and page404 included: without it an
    // unknown path is refused before it can get the 404 page.
    return route != Route::status && route != Route::showUi && route != Route::webEdit;
}

// Compares in time independent of where the texts first differ.
bool sameSecret(const std::string& given, const std::string& expected) {
    // An empty expected token matches nothing, so a service without a token refuses these routes
    // instead of accepting an empty one. Equal sizes also keep the indexing below within both
    // texts.
    if (given.size() != expected.size() || expected.empty()) return false;
    unsigned char difference = 0;
    // Differing bits are gathered and never cleared: 'a' against 'c' (0x61 and 0x63) leaves 0x02,
    // whatever follows.
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// A header that is present decides alone: when it is wrong, a right "token" in the query does not
// help. A malformed query counts as no token, which sameSecret refuses.
std::string givenToken(const Poco::Net::HTTPServerRequest& request) {
    if (request.has("X-Dunmere-Token")) return request.get("X-Dunmere-Token");
    try {
        return parseQueryForm(request).get("token", "");
    } catch (const Poco::Exception&) {
        return "";
    }
}

// Without a runner the URL is empty, which hasServerOrigin matches with nothing, so the origin
// rules then refuse instead of throwing.
std::string configuredServerUrl() {
    KwAppRunner* runner = webServerRunner.load();
    return runner ? runner->getServerUrl() : std::string();
}

// Why the request may not be served; empty when it may.
std::string refusalOf(const Poco::Net::HTTPServerRequest& request, Route route,
                      const WebServiceAccess& access) {
    const std::string port = std::to_string(access.port);
    // A missing Host becomes "" and is refused. The port has to be written out: on port 8123,
    // "LOCALHOST:8123" passes and "localhost" does not.
    const std::string host = request.get("Host", "");
    if (Poco::icompare(host, "127.0.0.1:" + port) != 0 && Poco::icompare(host, "localhost:" + port) != 0)
        return "a Host that is not this service: \"" + host + "\"";

    std::string serverUrl;
    bool serverUrlRead = false;
    // Asks the runner only when an origin has to be compared, so a plain "/status" request never
    // touches it.
    auto server = [&]() -> const std::string& {
        if (!serverUrlRead) serverUrl = configuredServerUrl();
        serverUrlRead = true;
        return serverUrl;
    };
    // Holds for every route, even those without a token. The Origin "null" has no scheme and is
    // refused too.
    if (request.has("Origin") && !hasServerOrigin(request.get("Origin"), server(), true))
        return "an Origin that is not the server's: \"" + request.get("Origin") + "\"";

    if (needsToken(route) && !sameSecret(givenToken(request), access.token))
        return "a missing or wrong token";

    // An Origin that is present has already passed the check above, so only the Referer is left to
    // judge. A missing one is read as "" and fails.
    if (route == Route::webEdit && !request.has("Origin") &&
        !hasServerOrigin(request.get("Referer", ""), server(), false))
        return "neither an Origin nor a Referer of the server";
    return std::string();
}

}  // namespace

bool hasServerOrigin(const std::string& url, const std::string& serverUrl, bool isOrigin) {
    try {
        const Poco::URI given(url);
        const Poco::URI server(serverUrl);
        // Two missing hosts would otherwise compare as equal.
        if (given.getScheme().empty() || given.getHost().empty() || server.getHost().empty()) return false;
        // The path, query and fragment must all be empty, so even a trailing "/" disqualifies an
        // Origin, while a Referer may carry them.
        if (isOrigin && (!given.getUserInfo().empty() || !given.getPathEtc().empty())) return false;
        // Poco gives the scheme's own port where none is written.
        return Poco::icompare(given.getScheme(), server.getScheme()) == 0 &&
               Poco::icompare(given.getHost(), server.getHost()) == 0 && given.getPort() == server.getPort();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Only the part after the first '?' is redacted; the path is logged as it came. For
// "/lock?token=abc" the cut falls after "/lock?" and "token=abc" goes to the redaction.
std::string targetForLog(const std::string& target) {
    const std::size_t query = target.find('?');
    if (query == std::string::npos) return target;
    return target.substr(0, query + 1) + Nimbrel::redactFormBody(target.substr(query + 1));
}

// The pointer must not be null: each request dereferences it unchecked.
RequestHandlerFactory::RequestHandlerFactory(std::shared_ptr<const WebServiceAccess> access)
    : access(std::move(access)) {}

RequestHandlerFactory::~RequestHandlerFactory() = default;

// Poco's server owns the returned handler and deletes it after the request, so each call makes a
// new one.
Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
    const std::string& target = request.getURI();
    const Route route = routeOf(target);

    const std::string refusal = refusalOf(request, route, *access);
    if (!refusal.empty()) {
        Poco::Logger::get("Sync").warning("Local web service refused " + targetForLog(target) + ": " +
                                          refusal);
        // A null result would make Poco answer 501 instead of the refusal.
        return new CoreRefusedRequestHandler;
    }

    switch (route) {
        case Route::status:
            return new CoreStatusRequestHandler;
        case Route::overlayStatus:
            return new CoreOverlayStatusRequestHandler;
        case Route::shareLink:
            return new CoreGetShareLink;
        case Route::viewWebFile:
            return new CoreViewWebFile;
        case Route::webEdit:
            return new CoreWebEdit;
        case Route::syncNow:
            return new CoreSyncNow;
        case Route::lock:
            return new CoreLock;
        case Route::unlock:
            return new CoreUnlock;
        case Route::fileBrowser:
            return new CoreFileBrowser;
        case Route::fileChanged:
            return new CoreFileChanged;
        case Route::showUi:
            return new CoreShowUI(access->showUserInterface);
        case Route::notFound:
            Poco::Logger::get("Sync").error("URL Handler not found for " + targetForLog(target));
            return new Core404RequestHandler;
        // Kept in the route table, so "/share" gets the 404 page without the error line of
        // notFound.
        case Route::share:  // switched off
        case Route::page404:
            break;
    }
    return new Core404RequestHandler;
}

}  // namespace Sync
}  // namespace Brisel
