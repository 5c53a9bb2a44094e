// The update check against a manifest served on 127.0.0.1: newer, not newer, a failed fetch,
// and which manifest and download addresses the check refuses.
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include "AppRunnerFixture.h"
#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/Branding.h"
#include "platform/Launcher.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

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
    CannedHttpServer server;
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

TEST_F(UpdateCheck, PlainHttpFromAnotherHostIsFetchedOnceTheSettingAllowsIt) {
    // "127.1" reaches this machine but is not written as a loopback address, so it counts as
    // another host: only "allowplainhttp" lets a manifest come from it over plain http.
    updateUrl = "http://127.1:" + std::to_string(Poco::URI(server.url()).getPort()) + "/m.xml";
    server.serve(200, manifest("999.0.0.0", "https://d.example/setup"));
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "not allowed");
        AppRunnerFixture fixture;
        fixture.writeSettings({{"allowplainhttp", Brisel::Data::Variant(allow)}});
        fixture.start();
        const int before = server.requests();
        EXPECT_EQ(wxGetApp().LoadURL(false), allow ? UpdateCheckResult::newer : UpdateCheckResult::failed);
        EXPECT_EQ(server.requests() - before, allow ? 1 : 0);
        fixture.stop();
    }
}

TEST_F(UpdateCheck, DownloadAddressIsOpenedOnlyWhenHttps) {
    updateUrl = server.url();
    server.serve(200, manifest("999.0.0.0", "http://d.example/setup"));
    {
        // The user says yes, but a download address over plain http is not opened, and a box
        // says why.
        PromptScript prompts;
        prompts->answer("yes");
        EXPECT_EQ(wxGetApp().LoadURL(true), UpdateCheckResult::newer);
        EXPECT_EQ(prompts->boxes(), (std::vector<std::string>{
                                        "Nimbrel Sync: New Update Available | A new sync application is now "
                                        "available. Updating is highly recommended. Download the new "
                                        "version now?",
                                        "Nimbrel Sync: New Update Available | The new version cannot be "
                                        "downloaded: its download address is not a secure (https) "
                                        "address.\n\nhttp://d.example/setup"}));
        EXPECT_EQ(prompts->calls()[0].style, wxYES_NO | wxICON_QUESTION);
        EXPECT_EQ(prompts->calls()[1].style, wxOK | wxICON_ERROR);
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
        EXPECT_EQ(
            prompts->boxes()[1],
            "Download Started | Please start the installer once download is complete. Sync will now exit.");
        EXPECT_TRUE(wxGetApp().exiting);
        pumpEvents(100);
        wxGetApp().exiting = false;
        Brisel::Sync::setApplicationExiting(false);
    }
}
