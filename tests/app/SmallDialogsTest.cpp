// The device-code dialog and the proxy dialog, run modally through the toolkit's modal-dialog
// hook; every box they show goes through the scripted prompts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>

#include "AppRunnerFixture.h"
#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "dunmere/app/shell/DevAuthDialog.h"
#include "dunmere/app/shell/ProxyDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/ProxyInput.h"
#include "platform/Launcher.h"
#include "support/TestSupport.h"
#include "synccore/VariantRow.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Types `code` into the dialog's field and presses Login: the dialog ends with wxID_OK only
// when it accepts the code.
class TypeDeviceCode : public wxExpectModalBase<DevAuthDialog, TypeDeviceCode> {
public:
    explicit TypeDeviceCode(const std::vector<std::string>& tries) : tries_(tries) {}

protected:
    int OnInvoked(DevAuthDialog* dialog) const override {
        for (const auto& code : tries_) {
            dialog->codeField->SetValue(wxString::FromUTF8(code));
            if (dialog->takeCode()) return wxID_OK;
        }
        return 0;  // the user gave up: Cancel
    }

private:
    std::vector<std::string> tries_;
};

class FillProxy : public wxExpectModalBase<ProxyDialog, FillProxy> {
public:
    FillProxy(ProxyInput input, bool* accepted) : input_(std::move(input)), accepted_(accepted) {}

protected:
    int OnInvoked(ProxyDialog* dialog) const override {
        dialog->hostField->SetValue(wxString::FromUTF8(input_.host));
        dialog->portField->SetValue(wxString::FromUTF8(input_.port));
        dialog->userField->SetValue(wxString::FromUTF8(input_.user));
        dialog->passwordField->SetValue(wxString::FromUTF8(input_.password));
        *accepted_ = dialog->confirm();
        return *accepted_ ? wxID_OK : wxID_CANCEL;
    }

private:
    ProxyInput input_;
    bool* accepted_;
};

}  // namespace

TEST(DevAuthDialog, EmptyCodeIsRefusedAndACodeOfBlanksIsTakenAsTyped) {
    PromptScript prompts;
    DevAuthDialog* dialog =
        new DevAuthDialog("Nimbrel Sync: Device Authorization Code", "Approve this device on the website",
                          "https://files.example.org");
    EXPECT_EQ(dialog->websiteLink->GetURL(), "https://files.example.org#sets-devi.");
    EXPECT_EQ(dialog->codeField->GetId(), 20012);
    int result = -1;
    wxTEST_DIALOG(result = dialog->ShowModal(), TypeDeviceCode({"", "  "}));
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog->authCode, "  ");
    EXPECT_EQ(prompts->boxes(),
              (std::vector<std::string>{"Failed To Login | Invalid Device Auth Code specified"}));
    EXPECT_EQ(prompts->calls()[0].style, wxOK | wxICON_ERROR);
    dialog->Destroy();
}

namespace {

// What runModalAndDo returns for a dialog that did not end.
constexpr int kNotEnded = -7;

// Runs the dialog modally and, once it is up, does what the user does (`act`). A dialog that has
// not ended within a generous bound is ended by a watchdog timer with kNotEnded, so that the test
// fails instead of waiting on the modal loop for ever.
int runModalAndDo(wxDialog* dialog, std::function<void()> act) {
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [dialog](wxTimerEvent&) {
        if (dialog->IsModal()) dialog->EndModal(kNotEnded);
    });
    watchdog.StartOnce(static_cast<int>(scaledWait(std::chrono::seconds(30)).count()));
    dialog->CallAfter(std::move(act));
    const int result = dialog->ShowModal();
    watchdog.Stop();
    return result;
}

// The dialog's button with that label, as the user sees it.
wxButton* buttonLabelled(wxWindow* dialog, const wxString& label) {
    for (wxWindow* child : dialog->GetChildren()) {
        auto* button = dynamic_cast<wxButton*>(child);
        if (button && button->GetLabelText() == label) return button;
    }
    return nullptr;
}

}  // namespace

TEST(DevAuthDialog, CloseBoxAndCancelEndWithZero) {
    const struct {
        const char* what;
        std::function<void(DevAuthDialog*)> act;
    } cases[] = {
        // A click on Cancel: the button's own event, passed up to the dialog as the toolkit does.
        {"Cancel",
         [](DevAuthDialog* dialog) {
             wxButton* cancel = buttonLabelled(dialog, "Cancel");
             ASSERT_NE(cancel, nullptr) << "no Cancel button";
             wxCommandEvent click(wxEVT_BUTTON, cancel->GetId());
             click.SetEventObject(cancel);
             cancel->ProcessWindowEvent(click);
         }},
        // The window manager's close box: the toolkit turns it into a close request that may be
        // vetoed.
        {"close box", [](DevAuthDialog* dialog) { dialog->Close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A box the dialog shows is recorded, never left waiting on the screen.
        PromptScript prompts;
        DevAuthDialog* dialog =
            new DevAuthDialog("Nimbrel Sync: Device Authorization Code", "Approve this device on the website",
                              "https://files.example.org");
        const int result = runModalAndDo(dialog, [&] {
            screenshot("devauth-dialog");
            c.act(dialog);
        });
        EXPECT_NE(result, kNotEnded) << "the dialog did not end";
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(dialog->IsModal());
        EXPECT_FALSE(dialog->IsShown());
        EXPECT_EQ(dialog->authCode, "");
        EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
        dialog->Destroy();
        pumpEvents(20);
    }
}

TEST(DevAuthDialog, WebsiteLinkOpensOnlyThroughTheLauncher) {
    const struct {
        const char* serverUrl;
        std::vector<std::string> opened;
    } cases[] = {
        {"https://files.example.org", {"https://files.example.org#sets-devi."}},
        // The address comes from the server: the launcher refuses what is not a web address.
        {"file:///etc/passwd", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverUrl);
        auto launcher = std::make_shared<RecordingLauncher>();
        Platform::setLauncher(launcher);
        DevAuthDialog* dialog = new DevAuthDialog("Nimbrel Sync: Device Authorization Code",
                                                  "Approve this device on the website", c.serverUrl);
        dialog->Show();
        pumpEvents(20);
        // What the toolkit does on a click: the link's event, opened by the toolkit unless handled.
        dialog->websiteLink->SendEvent();
        Platform::setLauncher(nullptr);
        EXPECT_EQ(launcher->opened, c.opened);
        dialog->Destroy();
        pumpEvents(20);
    }
}

class ProxyDialogTest : public ::testing::Test {
protected:
    void SetUp() override { runner = &fixture.start(); }
    std::map<std::string, std::string> proxyOfFile() {
        Brisel::Data::VariantRow row;
        std::map<std::string, std::string> out;
        if (!row.readXmlFile(fixture.settingsFile())) return {{"<unreadable>", ""}};
        for (const char* key : {"httpproxyhost", "httpproxyport", "httpproxyuser"}) {
            if (row.entries().count(key)) out[key] = row[key].getString();
        }
        return out;
    }
    AppRunnerFixture fixture;
    KwAppRunner* runner = nullptr;
    PromptScript prompts;
};

TEST_F(ProxyDialogTest, AllFourOrNoneAreSavedTrimmedAndAMixIsRefused) {
    const std::string restart = "Proxy Settings | Restart sync app to apply proxy server settings";
    const std::string incomplete =
        "Error | TDNX-50031-Please provide URL, port, username and password for the proxy server!";
    struct Case {
        ProxyInput typed;
        bool accepted;
        std::string box;
        std::map<std::string, std::string> file;  // the proxy keys of the file afterwards
    } cases[] = {
        {{"proxy.example.com", "3128", "", ""}, false, incomplete, {}},
        {{"  proxy.example.com \t", "not-a-number", "pu", "pp"},
         true,
         restart,
         {{"httpproxyhost", "proxy.example.com"},
          {"httpproxyport", "not-a-number"},
          {"httpproxyuser", "pu"}}},
        {{" ", "\t", "", "\n"},
         true,
         restart,
         {{"httpproxyhost", ""}, {"httpproxyport", ""}, {"httpproxyuser", ""}}},
    };
    for (const auto& c : cases) {
        ::unlink(fixture.settingsFile().c_str());
        PromptScript script;
        ProxyDialog* dialog = new ProxyDialog("Nimbrel Proxy Settings");
        bool accepted = false;
        int result = 0;
        wxTEST_DIALOG(result = dialog->ShowModal(), FillProxy(c.typed, &accepted));
        EXPECT_EQ(result, c.accepted ? wxID_OK : wxID_CANCEL);
        EXPECT_EQ(accepted, c.accepted) << c.typed.host;
        EXPECT_EQ(script->boxes(), std::vector<std::string>{c.box}) << c.typed.host;
        const std::map<std::string, std::string> expected =
            c.accepted ? c.file : std::map<std::string, std::string>{{"<unreadable>", ""}};
        EXPECT_EQ(proxyOfFile(), expected) << c.typed.host;
        // The fields keep what was typed.
        EXPECT_EQ(dialog->getProxyHost(), c.typed.host);
        dialog->Destroy();
    }
}

TEST_F(ProxyDialogTest, SettingsFileThatCannotBeReadIsReportedNotSaved) {
    ::unlink(fixture.settingsFile().c_str());
    makeDirs(fixture.settingsFile());
    ProxyDialog* dialog = new ProxyDialog("Nimbrel Proxy Settings");
    bool accepted = true;
    wxTEST_DIALOG(dialog->ShowModal(), FillProxy({"proxy", "3128", "u", "p"}, &accepted));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(
        prompts->boxes(),
        (std::vector<std::string>{
            "Proxy Settings | The settings file could not be written; the proxy settings are not saved"}));
    EXPECT_EQ(runner->getConfigRecords()[0]->count("httpproxyhost"), 0u);
    dialog->Destroy();
}

TEST_F(ProxyDialogTest, OpensWithTheValuesTheEngineLoaded) {
    fixture.stop();
    fixture.writeSettings({{"httpproxyhost", Brisel::Data::Variant("proxy.example.com")},
                           {"httpproxyport", Brisel::Data::Variant("3128")},
                           {"httpproxyuser", Brisel::Data::Variant("pu")},
                           {"httpproxypassword", Brisel::Data::Variant("secret")}});
    runner = &fixture.start();
    ProxyDialog* dialog = new ProxyDialog("Nimbrel Proxy Settings");
    dialog->loadSettings(runner->getConfigRecords());
    EXPECT_EQ(dialog->getProxyHost(), "proxy.example.com");
    EXPECT_EQ(dialog->getProxyPassword(), "secret");
    dialog->Show();
    screenshot("proxy-dialog");
    dialog->Destroy();
}
