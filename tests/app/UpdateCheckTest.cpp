// The update check against a manifest served on 127.0.0.1: newer, not newer, a failed fetch,
// and which manifest and download addresses the check refuses.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/Branding.h"
#include "platform/Launcher.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Serves one manifest text (or a status other than 200) and counts the requests.
class ManifestServer {
public:
    ManifestServer() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        server_.reset(
            new Poco::Net::HTTPServer(new Factory(*this), socket_, new Poco::Net::HTTPServerParams));
        server_->start();
    }
    ~ManifestServer() { server_->stopAll(true); }
    void serve(int status, const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
        body_ = body;
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(socket_.address().port()) + "/m.xml";
    }
    int requests() const { return requests_; }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(ManifestServer& owner) : owner_(owner) {}
        void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
            ++owner_.requests_;
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(owner_.status_));
            response.sendBuffer(owner_.body_.data(), owner_.body_.size());
        }

    private:
        ManifestServer& owner_;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(ManifestServer& owner) : owner_(owner) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            return new Handler(owner_);
        }

    private:
        ManifestServer& owner_;
    };

    Poco::Net::ServerSocket socket_;
    std::unique_ptr<Poco::Net::HTTPServer> server_;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::atomic<int> requests_{0};
};

class RecordingLauncher : public Platform::Launcher {
public:
    bool open(const std::string& target, std::string* = nullptr) override {
        opened.push_back(target);
        return true;
    }
    bool run(const std::vector<std::string>& argv, std::string* = nullptr) override {
        opened.push_back(argv.empty() ? "" : argv.back());
        return true;
    }
    std::vector<std::string> opened;
};

std::string manifest(const std::string& version, const std::string& download) {
    return "<r><info><version>" + version + "</version><win32url>" + download + "</win32url></info></r>";
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        savedUrl = updateUrl;
        Platform::setLauncher(launcher);
        wxGetApp().newerVersionFound = false;
    }
    void TearDown() override {
        updateUrl = savedUrl;
        Platform::setLauncher(nullptr);
        wxGetApp().newerVersionFound = false;
    }
    std::string savedUrl;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    ManifestServer server;
};

}  // namespace

TEST_F(UpdateCheck, NewerNotNewerAndFailedFetches) {
    PromptScript prompts;
    updateUrl = server.url();
    struct Case {
        const char* what;
        int status;
        std::string body;
        UpdateCheckResult result;
    } cases[] = {
        {"newer", 200, manifest("999.0.0.0", "https://d.example/setup"), UpdateCheckResult::newer},
        {"same version", 200, manifest(programVersionText(), "https://d.example/setup"),
         UpdateCheckResult::notNewer},
        {"older", 200, manifest("0.0.0.1", "https://d.example/setup"), UpdateCheckResult::notNewer},
        {"not found", 404, manifest("999.0.0.0", "https://d.example/setup"), UpdateCheckResult::failed},
        {"not a manifest", 200, "<html>maintenance</html>", UpdateCheckResult::failed},
        {"cut short", 200, "<r><info><version>999.0", UpdateCheckResult::failed},
    };
    for (const auto& c : cases) {
        wxGetApp().newerVersionFound = false;
        server.serve(c.status, c.body);
        EXPECT_EQ(wxGetApp().LoadURL(false), c.result) << c.what;
        EXPECT_EQ(wxGetApp().newerVersionFound, c.result == UpdateCheckResult::newer) << c.what;
    }
    EXPECT_EQ(server.requests(), 6);
    // The quiet check never asks or opens anything.
    EXPECT_TRUE(prompts->calls().empty());
    EXPECT_TRUE(launcher->opened.empty());

    // Nothing listening: no answer, no wait beyond the refused connection.
    updateUrl = "http://127.0.0.1:1/m.xml";
    EXPECT_EQ(wxGetApp().LoadURL(true), UpdateCheckResult::failed);
    EXPECT_TRUE(prompts->calls().empty());
}

TEST_F(UpdateCheck, PlainHttpFromAnotherHostIsNeverFetched) {
    PromptScript prompts;
    // Not loopback and no "allowplainhttp": refused before any connection (the address is one
    // that never answers, so a fetch would show as a long wait and a failure, not a refusal).
    updateUrl = "http://192.0.2.1/m.xml";
    EXPECT_EQ(wxGetApp().LoadURL(true), UpdateCheckResult::failed);
    EXPECT_TRUE(prompts->calls().empty());
}

TEST_F(UpdateCheck, DownloadAddressIsOpenedOnlyWhenHttps) {
    updateUrl = server.url();
    server.serve(200, manifest("999.0.0.0", "http://d.example/setup"));
    {
        // The user says yes, but a download address over plain http is not opened.
        PromptScript prompts;
        prompts->answer("yes");
        EXPECT_EQ(wxGetApp().LoadURL(true), UpdateCheckResult::newer);
        EXPECT_EQ(prompts->boxes(), (std::vector<std::string>{
                                        "Nimbrel Sync: New Update Available | A new sync application is now "
                                        "available. Updating is highly recommended. Download the new "
                                        "version now?"}));
        EXPECT_EQ(prompts->calls()[0].style, wxYES_NO | wxICON_QUESTION);
        EXPECT_TRUE(launcher->opened.empty());
        EXPECT_FALSE(wxGetApp().exiting);
    }
    {
        // An https address: "no" leaves it unopened and the program running.
        server.serve(200, manifest("999.0.0.0", "https://d.example/setup"));
        PromptScript prompts;
        prompts->answer("no");
        EXPECT_EQ(wxGetApp().LoadURL(true), UpdateCheckResult::newer);
        EXPECT_EQ(prompts->calls().size(), 1u);
        EXPECT_TRUE(launcher->opened.empty());
        EXPECT_FALSE(wxGetApp().exiting);
    }
    {
        // An https address and "yes": the browser opens it, the user is told, and the program ends.
        PromptScript prompts;
        prompts->answer("yes");
        EXPECT_EQ(wxGetApp().LoadURL(true), UpdateCheckResult::newer);
        EXPECT_EQ(launcher->opened, (std::vector<std::string>{"https://d.example/setup"}));
        ASSERT_EQ(prompts->boxes().size(), 2u);
        EXPECT_EQ(prompts->boxes()[1],
                  "Download Started | Please start the installer once download is complete. Sync will now exit.");
        EXPECT_TRUE(wxGetApp().exiting);
        pumpEvents(100);
        wxGetApp().exiting = false;
        Brisel::Sync::setApplicationExiting(false);
    }
}
