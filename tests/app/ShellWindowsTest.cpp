// The tray menu's commands, the notification popup and the Sync Status window on a 1920 x 1080
// display with no window manager (so the positions the program asks for are the ones it gets).
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "AppRunnerFixture.h"
#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "connector/PoManager.h"
#include "dunmere/app/properties/PropertiesDialog.h"
#include "dunmere/app/shell/MyTaskBarIcon.h"
#include "dunmere/app/shell/WxActivityStatus.h"
#include "dunmere/app/shell/WxNotificationDialog.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/TrayMenuModel.h"
#include "platform/Autostart.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Reaches the menu the toolkit would open on a right-click.
class OpenTray : public MyTaskBarIcon {
public:
    using MyTaskBarIcon::CreatePopupMenu;
    void choose(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        ProcessEvent(event);
    }
    // The mark as the user sees it on the menu the toolkit opens.
    bool autoStartChecked() {
        std::unique_ptr<wxMenu> menu(CreatePopupMenu());
        return menu->IsChecked(TRAY_AUTO_START);
    }
};

class ShellWindows : public ::testing::Test {
protected:
    void SetUp() override { runner = &fixture.start(); }
    void TearDown() override { fixture.stop(); }
    AppRunnerFixture fixture;
    KwAppRunner* runner = nullptr;
    PromptScript prompts;
};

}  // namespace

TEST_F(ShellWindows, TrayMenuCommands) {
    WxSyncApp& app = wxGetApp();
    app.seams.trayAvailable = [] { return true; };
    WxSettingsDialog* hub = new WxSettingsDialog("Nimbrel Ostrel");
    app.hub = hub;
    ASSERT_NE(hub->trayIcon(), nullptr);
    app.seams.trayAvailable = nullptr;

    OpenTray tray;
    std::unique_ptr<wxMenu> menu(tray.CreatePopupMenu());
    std::vector<int> ids;
    for (const wxMenuItem* item : menu->GetMenuItems())
        ids.push_back(item->IsSeparator() ? 0 : item->GetId());
    EXPECT_EQ(ids, (std::vector<int>{10002, 0, 10022, 0, 10023, 10012, 0, 10008}));
    EXPECT_TRUE(menu->FindItem(TRAY_AUTO_START)->IsCheckable());

    // Auto-start follows the autostart entry at each opening: the entry the first start writes
    // shows checked, one removed outside the program shows unchecked.
    wxGetApp().setAutoStart(true);
    EXPECT_TRUE(tray.autoStartChecked());
    Platform::removeAutostart("NimbrelOstrel");
    EXPECT_FALSE(tray.autoStartChecked());
    tray.choose(TRAY_AUTO_START);
    std::string exec;
    ASSERT_TRUE(Platform::readAutostart("NimbrelOstrel", exec));
    EXPECT_NE(exec.find("test_app"), std::string::npos) << exec;
    EXPECT_TRUE(tray.autoStartChecked());
    tray.choose(TRAY_AUTO_START);
    EXPECT_FALSE(Platform::readAutostart("NimbrelOstrel", exec));

    // No account: "Open Website" warns, "Settings" shows the login form.
    tray.choose(TRAY_OPEN_WEBSITE);
    EXPECT_EQ(prompts->boxes(),
              std::vector<std::string>{"Warning | Server settings not setup. Please set it up first."});
    EXPECT_FALSE(hub->IsShown());
    tray.choose(TRAY_SETTINGS);
    EXPECT_TRUE(hub->IsShown());

    // Exit: the exiting flag, no more posts, the hub gone.
    tray.choose(TRAY_EXIT);
    EXPECT_TRUE(app.exiting);
    EXPECT_TRUE(isApplicationExiting());
    EXPECT_EQ(app.hub, nullptr);
    pumpEvents(100);
    app.exiting = false;
    setApplicationExiting(false);
}

TEST_F(ShellWindows, PopupShowsQueuedNoticesAtTheBottomRight) {
    WxNotificationDialog* popup = new WxNotificationDialog(nullptr, wxID_ANY, "Nimbrel");
    for (int i = 1; i <= 7; ++i) popup->addNotification("Nimbrel Ostrel App", "Notice " + std::to_string(i));
    EXPECT_EQ(popup->queue().queued(), 6u);
    ASSERT_TRUE(pumpUntil([&] { return popup->IsShown(); })) << "the popup never showed its first notice";
    EXPECT_EQ(popup->messageText->GetLabel(), "Notice 2");
    EXPECT_EQ(popup->titleText->GetLabel(), "Nimbrel Ostrel App");
    const wxRect frame = popup->GetRect();
    EXPECT_EQ(frame.GetLeft(), 1900 - frame.GetWidth());
    EXPECT_EQ(frame.GetTop(), 930);
    screenshot("notification-popup");
    // The close box hides it; the next tick shows the next notice.
    popup->Close();
    EXPECT_FALSE(popup->IsShown());
    ASSERT_TRUE(pumpUntil([&] { return popup->IsShown(); })) << "the next notice never showed";
    EXPECT_EQ(popup->messageText->GetLabel(), "Notice 3");
    popup->Destroy();
}

// A window manager adds a title bar and borders: the popup still shows its whole message and
// sits where it belongs, its outer frame's right edge 20 px from the screen's and its top 150 px
// above the bottom.
TEST_F(ShellWindows, PopupUnderAWindowManagerFitsItsTextAndKeepsItsPlace) {
    WindowManager manager;
    if (!manager.running()) GTEST_SKIP() << manager.why();
    WxNotificationDialog* popup = new WxNotificationDialog(nullptr, wxID_ANY, "Nimbrel Popup");
    popup->addNotification("Nimbrel Ostrel App", "Sync completed: 3 files uploaded");
    ASSERT_TRUE(pumpUntil([&] { return popup->IsShown(); })) << "the popup never showed its notice";
    // The manager frames the window after it is mapped: it is in its place once framed.
    pumpUntil([] {
        const ScreenRect framed = outerRectOf("Nimbrel Popup");
        return framed.x + framed.width == 1900 && framed.y == 930;
    });
    const ScreenRect outer = outerRectOf("Nimbrel Popup");
    EXPECT_EQ(outer.x + outer.width, 1900) << outer.x << "+" << outer.width;
    EXPECT_EQ(outer.y, 930);
    const wxWindow* panel = popup->messageText->GetParent();
    EXPECT_GE(panel->GetSize().GetHeight(), 70);
    EXPECT_GE(popup->GetClientSize().GetHeight(), panel->GetSize().GetHeight())
        << "the message line is clipped";
    EXPECT_LE(popup->messageText->GetRect().GetBottom(), popup->GetClientSize().GetHeight());
    screenshot("notification-popup-window-manager");
    popup->Destroy();
    pumpEvents(100);
}

// The language is switched only once the settings file holds it: a file that cannot be written
// is reported and the language in force stays, in the program and on the form, which names each
// language in its own language.
TEST_F(ShellWindows, LanguageChangeTakesEffectOnlyWhenStored) {
    Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
    ASSERT_TRUE(catalogue.addMasterPoVfs(appDir() + "/translationsqv.zip", "core"));
    catalogue.setLanguage("english");
    WxSyncApp& app = wxGetApp();
    struct Case {
        bool writable;
        std::string box;  // the first words of the one box shown
        std::string language;
        std::string shown;  // on the form
    } cases[] = {
        {false, "Language | The settings file could not be written; the language is not changed", "english",
         "English"},
        {true, "", "german", "Deutsch"},
    };
    for (const auto& c : cases) {
        PromptScript script;
        if (!c.writable) {
            ::unlink(fixture.settingsFile().c_str());
            makeDirs(fixture.settingsFile());
        }
        WxSettingsDialog* hub = new WxSettingsDialog("Nimbrel Ostrel");
        ASSERT_TRUE(hub->languageChoice->SetStringSelection("Deutsch"));
        wxCommandEvent chosen(wxEVT_CHOICE, hub->languageChoice->GetId());
        chosen.SetEventObject(hub->languageChoice);
        chosen.SetInt(hub->languageChoice->GetSelection());
        hub->languageChoice->ProcessWindowEvent(chosen);
        ASSERT_EQ(script->boxes().size(), 1u) << c.writable;
        if (!c.box.empty()) {
            EXPECT_EQ(script->boxes()[0], c.box);
        }
        EXPECT_EQ(app.getCurrentLanguage(), c.language) << c.writable;
        EXPECT_EQ(hub->languageChoice->GetStringSelection(), c.shown) << c.writable;
        std::string host, port, user, password, stored;
        int frequency = 0;
        bool a = false, b = false, central = false;
        runner->readGeneralSettings(host, port, user, password, frequency, a, b, stored, central);
        if (c.writable) {
            EXPECT_EQ(stored, "german");
        }
        hub->Destroy();
        pumpEvents(50);
        if (!c.writable) Poco::File(fixture.settingsFile()).remove(true);
    }
    catalogue.setLanguage("english");
}

TEST_F(ShellWindows, StatusWindowFollowsTheEngineStatus) {
    WxActivityStatus* status = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status");
    // Placed once, from its size as built.
    const wxRect frame = status->GetRect();
    EXPECT_EQ(frame.GetLeft(), 1920 - status->GetClientSize().GetWidth() - 50);
    EXPECT_EQ(frame.GetTop(), 780);
    status->refreshStatus();
    EXPECT_EQ(status->m_statusText->GetLabel(), "Idle");
    EXPECT_FALSE(status->m_statusGauge->IsShown());
    status->beginActivity("Backup", 4);
    status->updateProgress("file 2", 2);
    EXPECT_TRUE(status->m_activityRowPanel->IsShown());
    EXPECT_EQ(status->m_activityRowGauge->GetValue(), 2);
    status->Show();
    screenshot("status-window");
    status->setIdle();
    EXPECT_FALSE(status->m_activityRowPanel->IsShown());
    status->Close();
    EXPECT_FALSE(status->IsShown());
    status->Destroy();
}

TEST_F(ShellWindows, HubCarriesTheTraysExitOnlyWithoutATray) {
    WxSyncApp& app = wxGetApp();
    {
        // With a tray the form is the login form alone: Exit is in the tray's menu.
        app.seams.trayAvailable = [] { return true; };
        WxSettingsDialog* hub = new WxSettingsDialog("Nimbrel Ostrel");
        app.seams.trayAvailable = nullptr;
        ASSERT_NE(hub->trayIcon(), nullptr);
        EXPECT_EQ(hub->exitButton, nullptr);
        EXPECT_EQ(hub->FindWindow(wxID_EXIT), nullptr);
        hub->Destroy();
        pumpEvents(100);
    }
    app.seams.trayAvailable = [] { return false; };
    WxSettingsDialog* hub = new WxSettingsDialog("Nimbrel Ostrel");
    app.seams.trayAvailable = nullptr;
    app.hub = hub;
    app.statusWindow = new WxActivityStatus(hub, wxID_ANY, "Sync Status");
    ASSERT_EQ(hub->trayIcon(), nullptr);
    ASSERT_NE(hub->exitButton, nullptr);
    EXPECT_EQ(hub->exitButton->GetLabel(), "Exit");
    EXPECT_EQ(hub->FindWindow(wxID_EXIT), hub->exitButton);
    hub->bringToFront();
    ASSERT_TRUE(pumpUntil([&] { return hub->IsShown(); })) << "the hub never showed";
    EXPECT_TRUE(hub->exitButton->IsShownOnScreen());
    // Beside Connect, inside the form.
    EXPECT_EQ(hub->exitButton->GetPosition().y, hub->connectButton->GetPosition().y);
    EXPECT_LT(hub->exitButton->GetPosition().x, hub->connectButton->GetPosition().x);
    EXPECT_LE(hub->connectButton->GetRect().GetRight(), hub->GetClientSize().GetWidth());
    screenshot("hub-without-tray");

    // Closing keeps the program running, as the tray's hide would.
    hub->Close();
    EXPECT_FALSE(app.exiting);
    EXPECT_EQ(app.hub, hub);
    hub->bringToFront();

    // A click on Exit ends the application as the tray's Exit does.
    wxCommandEvent click(wxEVT_BUTTON, wxID_EXIT);
    click.SetEventObject(hub->exitButton);
    hub->exitButton->ProcessWindowEvent(click);
    EXPECT_TRUE(app.exiting);
    EXPECT_TRUE(isApplicationExiting());
    EXPECT_EQ(app.hub, nullptr);
    EXPECT_EQ(app.statusWindow, nullptr);
    pumpEvents(100);
    app.exiting = false;
    setApplicationExiting(false);
}

TEST_F(ShellWindows, PropertiesOfAServerPathReplaceTheEarlierOnes) {
    WxSettingsDialog* hub = new WxSettingsDialog("Nimbrel Ostrel");
    LogCapture log;
    hub->showProperties("");
    EXPECT_EQ(hub->propertiesDialog, nullptr);
    EXPECT_EQ(log.count("WxSettingsDialog::OnShowMwPropertiesDialog Server path empty"), 1);

    hub->showProperties("/alice/Docs/a.txt");
    PropertiesDialog* first = hub->propertiesDialog;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTitle(), "Ostrel Properties");
    EXPECT_EQ(first->remotePath, "/alice/Docs/a.txt");
    EXPECT_EQ(first->GetParent(), nullptr);
    // No account here: the dialog says it could not connect.
    ASSERT_FALSE(prompts->boxes().empty());
    EXPECT_EQ(prompts->boxes()[0], "Error | Connection to server failed");
    ASSERT_TRUE(pumpUntil([&] { return first->IsShown(); })) << "the properties never showed";
    EXPECT_EQ(log.count("WxSettingsDialog::OnShowMwPropertiesDialogProperties for path: /alice/Docs/a.txt"),
              1);
    // A second request replaces the first dialog, closed or not.
    first->Close();
    hub->showProperties("/alice/Docs/b.txt");
    ASSERT_NE(hub->propertiesDialog, nullptr);
    EXPECT_EQ(hub->propertiesDialog->remotePath, "/alice/Docs/b.txt");
    auto countDialogs = [] {
        int dialogs = 0;
        for (wxWindow* window : wxTopLevelWindows)
            if (dynamic_cast<PropertiesDialog*>(window)) ++dialogs;
        return dialogs;
    };
    // The replaced dialog goes at the next idle time; the last one goes with the hub.
    EXPECT_TRUE(pumpUntil([&] { return countDialogs() == 1; })) << countDialogs() << " dialogs";
    hub->Destroy();
    EXPECT_TRUE(pumpUntil([&] { return countDialogs() == 0; })) << countDialogs() << " dialogs";
}
