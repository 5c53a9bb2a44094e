// Helpers of the local web service's tests: a runner with a sync folder and an account on the
// test server, a web service started in the test process, a plain HTTP client for it, and a
// launcher that records what would have been opened.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "RunnerTestSupport.h"
#include "dunmere/engine/web/KwWebServerWorker.h"
#include "platform/Launcher.h"
#include "support/TestSupport.h"

namespace dunmere::test {

// Records every target instead of opening it.
class RecordingLauncher : public Platform::Launcher {
public:
    bool open(const std::string& target, std::string* error = nullptr) override;
    bool run(const std::vector<std::string>& argv, std::string* error = nullptr) override;
    std::vector<std::string> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

struct WebReply {
    int status = 0;
    std::string reason;  // the status line's reason phrase
    std::string contentType;
    std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes a query value (the characters that would end or change it included).
std::string queryValue(const std::string& value);

// A running web service for alice's account on the test server, whose sync folder has a "&" and
// a "<" in its name. Files on the server: /alice/Docs/a.txt ("alpha").
class WebServiceFixture {
public:
    explicit WebServiceFixture(const std::string& syncFolderName = "Sync & <Co>",
                               Brisel::Sync::KwWebServerOptions options = {});
    ~WebServiceFixture();

    // GET `target` as a local client would: Host "127.0.0.1:<port>", the token in
    // "X-Dunmere-Token" unless `withToken` is false, then `headers` (which replace those).
    WebReply get(const std::string& target, const Headers& headers = {}, bool withToken = true) const;
    // The bytes written to the service and all it sent back, over a plain socket.
    std::string raw(const std::string& request) const;

    std::string syncPath() const { return syncPath_; }
    std::string webEditFolder() const { return folders.data() + "/webedit"; }
    std::string databaseFile() const { return folders.data() + "/dunmere.db"; }
    // The configured server's origin, as a browser writes it.
    std::string serverOrigin() const { return server.url(); }

    TestServer server;
    RunnerFolders folders;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::unique_ptr<Brisel::Sync::KwAppRunner> runner;
    std::unique_ptr<Brisel::Sync::KwWebServerWorker> service;

private:
    std::string syncPath_;
};

// The page "/webedit" answers with, written out piece by piece.
std::string expectedEditPage(bool ok);

}  // namespace dunmere::test
