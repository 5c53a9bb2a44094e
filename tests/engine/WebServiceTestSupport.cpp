/*
 * Supplies what the web service tests share: a launcher that records instead of opening, a fixture
 * that brings up a test server, a runner and the real service, and the page quick editing is
 * expected to return. The constructor builds these in order of dependence and the destructor takes
 * them down in reverse. Tests then talk to the service through a full HTTP client or, for requests
 * such a client would not send, through a plain socket.
 */
#include "WebServiceTestSupport.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <stdexcept>

namespace dunmere::test {

// Success is reported every time, so the service goes on as if the target had opened. The lock is
// needed because a request may be served on another thread than the one reading the record.
bool RecordingLauncher::open(const std::string& target, std::string*) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(target);
    return true;
}

bool RecordingLauncher::run(const std::vector<std::string>& argv, std::string*) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the last argument is kept. An empty command is recorded as an empty string, so that the
    // call still counts.
    opened_.push_back(argv.empty() ? std::string() : argv.back());
    return true;
}

std::vector<std::string> RecordingLauncher::opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy is returned, so a test can look at it while further requests add to the record.
    return opened_;
}

std::string queryValue(const std::string& value) {
    std::string out;
    // Besides what Poco escapes anyway, this escapes the characters that would split or end a
    // query value: "/Sync & <Co>" becomes "%2FSync%20%26%20%3CCo%3E".
    Poco::URI::encode(value, "&=+?#%;/", out);
    return out;
}

WebServiceFixture::WebServiceFixture(const std::string& syncFolderName,
                                     Brisel::Sync::KwWebServerOptions options) {
    server.addUser("alice", "secret");
    server.makeFolder("/alice/Docs");
    server.putFile("/alice/Docs/a.txt", "alpha", 1700000000);
    // Port 0: the system picks one, so that tests can run side by side.
    writeSettings(folders.settingsFile(), {{"ipcport", Brisel::Data::Variant("0")}});
    // An empty name means no sync folder: the path stays empty and nothing is created.
    syncPath_ = syncFolderName.empty() ? std::string() : folders.root() + "/" + syncFolderName;
    if (!syncPath_.empty()) makeDirs(syncPath_ + "/My Files/Docs");
    Platform::setLauncher(launcher);
    runner = folders.makeRunner("trace", false, syncPath_);
    // The folder names as the sign-in takes them from the server's status; no worker runs.
    runner->saveAccount({Nimbrel::makeSAXRecord({{"url", server.url()},
                                                 {"profile", "alice"},
                                                 {"password", "secret"},
                                                 {"networkfoldername", "Network Folders"},
                                                 {"teamfoldername", "Team Folders"},
                                                 {"disablesync", "1"}})});
    service.reset(new Brisel::Sync::KwWebServerWorker(folders.root() + "/resources", webEditFolder(),
                                                      runner.get(), std::move(options)));
    // Throwing here ends the test during set-up, before requests go to a service that is not
    // listening.
    if (!service->start()) throw std::runtime_error("the local web service did not start");
}

WebServiceFixture::~WebServiceFixture() {
    // The service was given a bare pointer to the runner, so it must be stopped and destroyed
    // before the runner is.
    if (service) service->stop();
    service.reset();
    if (runner) runner->shutdown(true);
    runner.reset();
    Platform::setLauncher(nullptr);
    // The empty name is the root logger, so this detaches the log channel from all loggers before
    // the next test sets its own.
    Poco::Logger::setChannel("", nullptr);
}

WebReply WebServiceFixture::get(const std::string& target, const Headers& headers, bool withToken) const {
    Poco::Net::HTTPClientSession session("127.0.0.1", service->getPort());
    session.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (withToken) request.set("X-Dunmere-Token", service->getToken());
    // Set replaces a header of the same name, so a case can override the token. A Host given here
    // is kept too, since the session adds one only when it is absent.
    for (const auto& h : headers) request.set(h.first, h.second);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    WebReply reply;
    reply.status = response.getStatus();
    reply.reason = response.getReason();
    reply.contentType = response.getContentType();
    // The body is read from the session's own stream, so this has to happen before the session
    // goes out of scope.
    Poco::StreamCopier::copyToString(in, reply.body);
    return reply;
}

std::string WebServiceFixture::raw(const std::string& request) const {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", service->getPort()));
    socket.setReceiveTimeout(Poco::Timespan(60, 0));
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string reply;
    char buffer[4096];
    // Reading goes on until the service closes the connection, so the request must be one after
    // which it does, such as HTTP/1.0 without keep-alive.
    for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    return reply;
}

std::string expectedEditPage(bool ok) {
    // This separates the pieces of the page in place of line breaks. The page is compared byte for
    // byte, so the spaces at the end of some style lines below count too.
    const std::string sep = "\t\t   ";
    std::string head =
        std::string("<!DOCTYPE html>") + sep + "<html>" + sep + "<head>" + sep + "<style>" + sep + sep +
        "body" + sep + "{" + sep + "font-family: sans-serif;" + sep + "font-size: 14px;" + sep + "}" + sep +
        sep + "h2 { border-bottom: 1px solid }" + sep + sep +
        "#statustag{display:inline-block;*display:inline;zoom:1;line-height:normal;white-space:nowrap;"
        "vertical-align:baseline;text-align:center;cursor:pointer;-webkit-user-drag:none;"
        "-webkit-user-select:none;-moz-user-select:none;-ms-user-select:none;user-select:none}"
        ".pure-button::-moz-focus-inner{padding:0;border:0}" +
        sep + "#statustag {" + sep + "font-family: inherit;" + sep + "font-size: 100%;" + sep +
        "*font-size: 90%; " + sep + "*overflow: visible; " + sep + "padding: 0.5em 1em;" + sep +
        "color: #444; " + sep + "color: rgba(0, 0, 0, 0.80); " + sep + "*color: #444; " + sep +
        "border: 1px solid #999;  " + sep + "border: none rgba(0, 0, 0, 0);  " + sep +
        "background-color: #E6E6E6;" + sep + "text-decoration: none;" + sep + "border-radius: 2px;" + sep +
        "}" + sep + sep + sep + "</style>" + sep + "</head>";
    // The two forms of the page differ in two places: the success page closes its own window on
    // loading, and the status text reads OK or FAILED.
    const std::string body = ok ? "<body onload=\"javascript:window.close();\">" : "<body>";
    const std::string middle =
        std::string("<h2 class=\"btn\">Quick Editing</h2>") + sep +
        "<p>For document editing to work properly, you need the latest sync app installed and running on "
        "your "
        "computer. Make sure you are also logged in as the same user account as in the web site.</p>" +
        sep + "<div id=\"statustag\">Load ";
    const std::string tail = std::string("</div>") + sep + "</body></html>";
    return head + body + middle + (ok ? "OK" : "FAILED") + tail;
}

}  // namespace dunmere::test
