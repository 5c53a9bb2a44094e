// The login form against the test server: every sign-in result, the server checks, device
// access, and a block sent by a server the client does not trust yet. Boxes and prompts go
// through the scripted prompts; the device-code dialog through the modal-dialog hook.
#include <gtest/gtest.h>
#include <wx/accel.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <memory>

#include "AppRunnerFixture.h"
#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "connector/MwConnector.h"
#include "dunmere/app/properties/PropertiesDialog.h"
#include "dunmere/app/shell/DevAuthDialog.h"
#include "dunmere/app/shell/DevSessionTimeoutDialog.h"
#include "dunmere/app/shell/Resources.h"
#include "dunmere/app/shell/WxActivityStatus.h"
#include "dunmere/app/shell/WxNotificationDialog.h"
#include "dunmere/app/shell/logic/TrayMenuModel.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "support/SyncServerControl.h"
#include "synccore/GuiBridge.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

class EnterDeviceCode : public wxExpectModalBase<DevAuthDialog, EnterDeviceCode> {
public:
    explicit EnterDeviceCode(std::string code, std::string* message = nullptr)
        : code_(std::move(code)), message_(message) {}

protected:
    int OnInvoked(DevAuthDialog* dialog) const override {
        if (message_) *message_ = dialog->GetTitle().ToStdString(wxConvUTF8);
        if (code_.empty()) return 0;  // Cancel
        dialog->codeField->SetValue(wxString::FromUTF8(code_));
        return dialog->takeCode() ? wxID_OK : 0;
    }

private:
    std::string code_;
    std::string* message_;
};

class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        // Trusts the system store only: the test server's own CA is unknown to this process.
        static bool tls = false;
        if (!tls) Nimbrel::MwConnector::initSSL("", "", appDir());
        tls = true;
        runner = &fixture.start();
        hub = new WxSettingsDialog("Nimbrel Ostrel");
        wxGetApp().hub = hub;
    }
    void TearDown() override {
        WxSyncApp& app = wxGetApp();
        app.removeBridge();
        if (app.fileBrowser) app.fileBrowser->Destroy();
        app.fileBrowser = nullptr;
        if (app.statusWindow) app.statusWindow->Destroy();
        app.statusWindow = nullptr;
        if (app.notificationPopup) app.notificationPopup->Destroy();
        app.notificationPopup = nullptr;
        app.hub = nullptr;
        // A test that ended the program through Exit left no hub.
        if (hub && hub->devAuthDialog) hub->devAuthDialog->Destroy();
        if (hub) hub->Destroy();
        fixture.stop();
        pumpEvents(50);
    }
    void fill(const std::string& url, const std::string& account, const std::string& password) {
        hub->serverUrlField->SetValue(wxString::FromUTF8(url));
        hub->accountField->SetValue(wxString::FromUTF8(account));
        hub->passwordField->SetValue(wxString::FromUTF8(password));
    }
    void connect() {
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        hub->OnOK(click);
    }
    std::string stored(const std::string& key) {
        return Nimbrel::recordValue(runner->getConfigRecords()[0], key);
    }

    AppRunnerFixture fixture;
    KwAppRunner* runner = nullptr;
    WxSettingsDialog* hub = nullptr;
    PromptScript prompts;
};

}  // namespace

TEST_F(SignIn, PasswordStoresTheAccountAndStartsTheEngine) {
    TestServer server;
    server.addUser("alice", "pw with spaces ");
    // A folder of the account chosen before, with a file another device put there: the engine
    // started by the sign-in shows that it runs with the new account by fetching it.
    SyncServerControl device{server};
    device.makeFolder("phone", "/alice/Docs");
    device.putFile("phone", "/alice/Docs/note.txt", "from the phone", 1700000000);
    TempDir docs;
    KwLimitPathList paths{{"/alice/Docs", {"/alice/Docs", docs.path(), 0, 0, false}}};
    ASSERT_TRUE(runner->getSyncDB()->storeLimitPaths(paths, true));
    hub->Show();
    fill(" " + server.url() + " ", "  Alice ", "pw with spaces ");
    screenshot("login-form");
    connect();
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
    EXPECT_EQ(stored("url"), server.url());
    EXPECT_EQ(stored("profile"), "alice");
    EXPECT_EQ(stored("password"), "pw with spaces ");
    EXPECT_EQ(stored("loginmode"), "0");
    EXPECT_FALSE(hub->IsShown());
    EXPECT_EQ(prompts->callsOf("busy").size(), 1u);
    EXPECT_EQ(prompts->busyNow(), 0);
    // The engine runs with the new account: its worker signs in on its own, with the password as
    // it was stored, and its first pass brings the folder's file. (Its sign-in is over before the
    // form returns; the sign-ins that follow are the remote-management checks', on their own
    // schedule, so their count says nothing of the worker.)
    EXPECT_TRUE(runner->isSyncRunning());
    EXPECT_TRUE(runner->currentWorker());
    const std::string note = docs.path() + "/note.txt";
    EXPECT_TRUE(pumpUntil([&] { return fileExists(note) && readFile(note) == "from the phone"; }))
        << "the engine never fetched the account's file";
}

// Without a tray, signing in must leave a window: the main window, whose File menu carries the
// tray menu's commands, from which the file browser, the status window and Exit (last, Ctrl+Q)
// are reached. Its close box does not take it off the screen, and once minimised it says how it
// comes back.
TEST_F(SignIn, WithoutATrayTheMainWindowStaysWithTheTraysCommands) {
    WxSyncApp& app = wxGetApp();
    ASSERT_EQ(hub->trayIcon(), nullptr) << "this display has a tray";
    app.statusWindow = new WxActivityStatus(hub, wxID_ANY, "Sync Status");
    app.notificationPopup = new WxNotificationDialog(hub, wxID_ANY, "Nimbrel");
    TestServer server;
    server.addUser("alice", "pw");
    hub->Show();
    fill(server.url(), "alice", "pw");
    connect();
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
    EXPECT_FALSE(hub->IsShown());
    ASSERT_NE(app.mainWindow, nullptr) << "signing in left no window on screen";
    auto* main = dynamic_cast<wxFrame*>(app.mainWindow);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return main->IsShownOnScreen(); })) << "the main window never showed";
    wxMenuBar* bar = main->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0).ToStdString(), "&File");
    std::vector<std::string> labels;
    const wxMenuItemList& items = bar->GetMenu(0)->GetMenuItems();
    for (const wxMenuItem* item : items)
        if (!item->IsSeparator()) labels.push_back(item->GetItemLabelText().ToStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"Open Website", "Sync Now", "File Browser",
                                                "Show Syncing Status", "Start at Login", "Exit"}));
    const wxMenuItem* exit = items.GetLast()->GetData();
    EXPECT_EQ(exit->GetId(), wxID_EXIT);
    std::unique_ptr<wxAcceleratorEntry> keys(exit->GetAccel());
    ASSERT_TRUE(keys) << "Exit has no shortcut";
    EXPECT_EQ(keys->GetFlags(), wxACCEL_CTRL);
    EXPECT_EQ(keys->GetKeyCode(), 'Q');
    screenshot("main-window-without-tray");

    main->Close();
    pumpEvents(100);
    EXPECT_TRUE(main->IsShown()) << "the close box left no window";
    // Minimised (here the toolkit's event, as a window manager's minimising sends it), the window
    // says how to bring it back and how to end the program.
    wxIconizeEvent minimised(main->GetId(), true);
    minimised.SetEventObject(main);
    main->HandleWindowEvent(minimised);
    const std::string notice =
        "Ostrel is still running.\nTo bring this window back, start Ostrel again.\nTo end it, choose Exit in "
        "the File menu.";
    EXPECT_TRUE(pumpUntil([&] {
        return app.notificationPopup->IsShown() && app.notificationPopup->messageText->GetLabel() == notice;
    })) << "no notice on minimising: "
        << app.notificationPopup->messageText->GetLabel();
    EXPECT_EQ(app.notificationPopup->titleText->GetLabel().ToStdString(), "Nimbrel Ostrel");

    auto choose = [&](int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(main);
        main->ProcessWindowEvent(event);
    };
    choose(TRAY_SHOW_STATUS);
    EXPECT_TRUE(app.statusWindow->IsShown());
    choose(TRAY_FILE_BROWSER);
    ASSERT_NE(app.fileBrowser, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return app.fileBrowser->IsShownOnScreen(); })) << "no file browser";
    screenshot("main-window-without-tray-browser-and-status");

    // Exit ends the program as the tray's Exit does.
    choose(wxID_EXIT);
    EXPECT_TRUE(app.exiting);
    EXPECT_TRUE(isApplicationExiting());
    EXPECT_EQ(app.hub, nullptr);
    EXPECT_EQ(app.mainWindow, nullptr);
    EXPECT_EQ(app.fileBrowser, nullptr);
    EXPECT_EQ(app.notificationPopup, nullptr);
    hub = nullptr;  // the exit closed it
    pumpEvents(100);
    app.exiting = false;
    setApplicationExiting(false);
}

// What a user does under a window manager without a tray: the File menu opens from the keyboard,
// the close box minimises the window with a notice, a second start (its "/showui" request, which
// reaches the hub through the bridge) brings the window back, and Ctrl+Q ends the program.
TEST_F(SignIn, WithoutATrayUnderAWindowManagerTheMinimisedWindowComesBackAndCtrlQEnds) {
    WindowManager manager;
    if (!manager.running()) GTEST_SKIP() << manager.why();
    WxSyncApp& app = wxGetApp();
    ASSERT_EQ(hub->trayIcon(), nullptr) << "this display has a tray";
    app.notificationPopup = new WxNotificationDialog(hub, wxID_ANY, "Nimbrel");
    TestServer server;
    server.addUser("alice", "pw");
    fill(server.url(), "alice", "pw");
    connect();
    ASSERT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
    auto* main = dynamic_cast<wxFrame*>(app.mainWindow);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return main->IsShownOnScreen() && main->IsActive(); }, 30000))
        << "the main window never showed active";
    pumpEvents(500);

    bool menuOpened = false;
    main->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        menuOpened = true;
        event.Skip();
    });
    wxUIActionSimulator user;
    user.Char('f', wxMOD_ALT);
    EXPECT_TRUE(pumpUntil([&] { return menuOpened; }, 30000)) << "Alt+F did not open the File menu";
    pumpEvents(500);
    screenshot("main-window-file-menu");
    user.Char(WXK_ESCAPE);
    pumpEvents(500);

    main->Close();
    ASSERT_TRUE(pumpUntil([&] { return main->IsIconized(); }, 30000)) << "the close box did not minimise";
    EXPECT_TRUE(pumpUntil([&] {
        return app.notificationPopup->IsShown() &&
               app.notificationPopup->messageText->GetLabel().Contains("start Ostrel again");
    })) << "no notice on minimising";
    pumpEvents(500);
    screenshot("main-window-minimised-notice");

    app.installBridge();
    postGuiEvent(GUI_SHOW_MAIN_WINDOW, "", 0);
    EXPECT_TRUE(pumpUntil([&] { return !main->IsIconized() && main->IsShownOnScreen(); }, 30000))
        << "a second start did not bring the window back";

    ASSERT_TRUE(pumpUntil([&] { return main->IsActive(); }, 30000)) << "the main window is not active";
    user.Char('q', wxMOD_CONTROL);
    EXPECT_TRUE(pumpUntil([&] { return app.exiting; }, 30000)) << "Ctrl+Q did not end the program";
    EXPECT_EQ(app.hub, nullptr);
    EXPECT_EQ(app.mainWindow, nullptr);
    if (app.exiting) hub = nullptr;  // the exit closed it
    pumpEvents(100);
    app.exiting = false;
    setApplicationExiting(false);
}

// Under a window manager the file browser opened from the main window's own link comes above
// the main window, and the main window comes back above it when raised: both are ordinary
// windows, neither kept on top of the other.
TEST_F(SignIn, UnderAWindowManagerTheLastWindowRaisedIsOnTop) {
    WindowManager manager;
    if (!manager.running()) GTEST_SKIP() << manager.why();
    WxSyncApp& app = wxGetApp();
    TestServer server;
    server.addUser("alice", "pw");
    fill(server.url(), "alice", "pw");
    connect();
    hub->showMainWindow();
    auto* main = dynamic_cast<WxMainDialog*>(app.mainWindow);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return main->IsShownOnScreen(); })) << "the main window never showed";
    pumpEvents(500);
    wxCommandEvent link(wxEVT_HYPERLINK, WxMainDialog::ID_FILE_BROWSER);
    link.SetEventObject(main->FindWindow(WxMainDialog::ID_FILE_BROWSER));
    main->ProcessWindowEvent(link);
    ASSERT_NE(app.fileBrowser, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return app.fileBrowser->IsShownOnScreen(); })) << "no file browser";
    pumpEvents(1000);
    auto above = [](const std::string& upper, const std::string& lower) {
        const std::vector<std::string> order = stackingOrder();
        const auto u = std::find(order.begin(), order.end(), upper);
        const auto l = std::find(order.begin(), order.end(), lower);
        return u != order.end() && l != order.end() && u > l;
    };
    const std::string mainTitle = main->GetTitle().ToStdString();
    const std::string browserTitle = app.fileBrowser->GetTitle().ToStdString();
    EXPECT_TRUE(above(browserTitle, mainTitle)) << "the browser opened behind the main window";
    screenshot("browser-above-main-window");
    main->Raise();
    EXPECT_TRUE(pumpUntil([&] { return above(mainTitle, browserTitle); }, 5000))
        << "the main window could not be raised above the browser";
    app.fileBrowser->Raise();
    EXPECT_TRUE(pumpUntil([&] { return above(browserTitle, mainTitle); }, 5000))
        << "the browser could not be raised above the main window";

    // Properties, opened last, come on top; the browser and the main window can be raised above
    // them again.
    hub->showProperties("/alice");
    ASSERT_NE(hub->propertiesDialog, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return hub->propertiesDialog->IsShownOnScreen(); })) << "no properties";
    const std::string propertiesTitle = hub->propertiesDialog->GetTitle().ToStdString();
    EXPECT_TRUE(pumpUntil([&] { return above(propertiesTitle, browserTitle); }, 5000))
        << "the properties opened behind the browser";
    for (wxTopLevelWindow* window : {static_cast<wxTopLevelWindow*>(app.fileBrowser), static_cast<wxTopLevelWindow*>(main)}) {
        const std::string title = window->GetTitle().ToStdString();
        window->Raise();
        EXPECT_TRUE(pumpUntil([&] { return above(title, propertiesTitle); }, 5000))
            << title << " could not be raised above the properties";
    }
}

TEST_F(SignIn, FormChecksComeBeforeTheServer) {
    struct Case {
        std::string url, account, password, box;
    } cases[] = {
        {"HTTPS://a.example", "a", "p",
         "Failed To Connect | Invalid Server URL specified, URL must be of the form "
         "https://files.example.com"},
        {"https://a.example/", "a", "p",
         "Failed To Connect | Invalid Server URL specified, please specify URL like https://a.example"},
        {"https://a.example:notaport", "a", "p",
         "Failed To Connect | Invalid Server URL specified, URL must be of the form "
         "https://files.example.com"},
        {"http://a.example", "a", "p",
         "Failed To Connect | Plain http would send the password unencrypted: use an https:// server URL"},
        {"https://a.example", "  ", "p", "Failed To Connect | Invalid account specified"},
        {"https://a.example", "a", "", "Failed To Connect | Invalid password specified"},
    };
    for (const auto& c : cases) {
        PromptScript script;
        fill(c.url, c.account, c.password);
        connect();
        EXPECT_EQ(script->boxes(), std::vector<std::string>{c.box}) << c.url;
        EXPECT_TRUE(script->callsOf("busy").empty());
    }
    EXPECT_EQ(stored("url"), "");
}

TEST_F(SignIn, RefusedPasswordAndUntrustedCertificate) {
    TestServer plain;
    plain.addUser("alice", "right");
    fill(plain.url(), "alice", "wrong");
    connect();
    ASSERT_EQ(prompts->boxes().size(), 1u);
    const std::string refused = prompts->boxes()[0];
    EXPECT_EQ(refused.rfind("Failed To Connect | Failed to connect to Nimbrel Server. \r\n\r\n", 0), 0u)
        << refused;
    EXPECT_NE(refused.find("\r\n\r\nTDNX-50030-"), std::string::npos) << refused;
    EXPECT_TRUE(hub->IsShown());

    TestServer::Options https;
    https.https = true;
    TestServer tls(https);
    tls.addUser("alice", "right");
    PromptScript script;
    fill(tls.url(), "alice", "right");
    connect();
    ASSERT_EQ(script->boxes().size(), 1u);
    EXPECT_EQ(
        script->boxes()[0],
        "Failed To Connect | Failed to connect to Nimbrel Server. \r\nSSL Verification failed. Check if "
        "Server's SSL certificate is valid and not expired.\r\nTDNX-50201-Invalid SSL Certificate on Server");
    EXPECT_EQ(stored("url"), "");
}

TEST_F(SignIn, TwoFactorRightWrongAndCancelledCodes) {
    TestServer server;
    TestServer::User user;
    user.name = "bob";
    user.password = "pw";
    user.twoFactorCode = "123456";
    server.addUser(user);

    fill(server.url(), "bob", "pw");
    prompts->answer("");  // cancelled
    connect();
    EXPECT_EQ(prompts->boxes(),
              std::vector<std::string>{
                  "Failed To Connect | Failed to connect to Nimbrel No Security Code Entered"});
    ASSERT_EQ(prompts->callsOf("text").size(), 1u);
    EXPECT_EQ(prompts->callsOf("text")[0].caption, "Enter Security Code");
    EXPECT_EQ(prompts->callsOf("text")[0].text,
              "For additional security, you need to enter the security code sent to you");
    EXPECT_EQ(stored("url"), "");

    PromptScript wrong;
    wrong->answer("000000");  // refused: asked again
    wrong->answer("");
    connect();
    EXPECT_EQ(wrong->boxes(),
              (std::vector<std::string>{
                  "Incorrect Security Code | Please re-enter the security code",
                  "Failed To Connect | Failed to connect to Nimbrel No Security Code Entered"}));
    EXPECT_EQ(wrong->callsOf("text").size(), 2u);
    EXPECT_EQ(stored("url"), "");

    PromptScript right;
    right->answer("123456");
    connect();
    EXPECT_TRUE(right->boxes().empty()) << right->boxes()[0];
    EXPECT_EQ(stored("profile"), "bob");
    EXPECT_FALSE(hub->IsShown());
}

TEST_F(SignIn, ServerChecksRefuseAServerOfTheWrongKind) {
    TestServer server;
    server.addUser("alice", "pw");
    struct Case {
        std::function<void()> prepare;
        std::string box;
    } cases[] = {
        {[&] { server.setStatusFields({}, {"supportostrel"}); },
         "Failed To Connect | Server doesn't support Ostrel"},
        {[&] {
             server.setStatusFields({{"supportostrel", "1"}, {"OS", "OTHER"}});
         },
         "Failed To Connect | Failed to connect to Nimbrel Server. Not a valid Cloud Server."},
        {[&] {
             server.setStatusFields({{"OS", "BRISEL_CLOUD"}});
             server.setPlugins({"other"});
         },
         "Failed To Connect | Failed to connect to Nimbrel Server. Verify that the sync app is installed on "
         "the "
         "server"},
    };
    for (const auto& c : cases) {
        c.prepare();
        PromptScript script;
        fill(server.url(), "alice", "pw");
        connect();
        EXPECT_EQ(script->boxes(), std::vector<std::string>{c.box});
    }
    EXPECT_EQ(stored("url"), "");
}

TEST_F(SignIn, DeviceCodeAccessResults) {
    TestServer server;
    TestServer::User approved;
    approved.name = "carol";
    approved.deviceCode = "DEV-42";
    approved.deviceAccess = "1";
    server.addUser(approved);
    TestServer::User refused = approved;
    refused.name = "dave";
    refused.deviceAccess = "0";
    server.addUser(refused);

    wxHyperlinkEvent toggle(hub, WxSettingsDialog::ID_MODE_LINK, "");
    hub->OnToggleLoginMode(toggle);
    ASSERT_TRUE(hub->deviceAuthMode);

    // Refused by the server: its message is the box.
    fill(server.url(), "dave", "");
    connect();
    ASSERT_EQ(prompts->boxes().size(), 1u);
    EXPECT_EQ(prompts->boxes()[0].rfind("Failed To Connect | ", 0), 0u);
    EXPECT_EQ(stored("url"), "");

    // Cancelled at the code dialog: no box, the form comes back.
    PromptScript cancelled;
    fill(server.url(), "carol", "");
    wxTEST_DIALOG(connect(), EnterDeviceCode(""));
    EXPECT_TRUE(cancelled->boxes().empty());
    EXPECT_TRUE(hub->IsShown());
    EXPECT_EQ(hub->devAuthDialog, nullptr);

    // A wrong code: the server refuses it.
    PromptScript wrong;
    wxTEST_DIALOG(connect(), EnterDeviceCode("NOPE"));
    EXPECT_EQ(wrong->boxes(),
              std::vector<std::string>{"Failed To Connect | Incorrect Device Code. Please repeat login "
                                       "with the correct Device Authentication Code"});

    PromptScript right;
    std::string title;
    wxTEST_DIALOG(connect(), EnterDeviceCode("DEV-42", &title));
    EXPECT_TRUE(right->boxes().empty()) << right->boxes()[0];
    EXPECT_EQ(title, "Nimbrel Sync: Device Authorization Code");
    EXPECT_EQ(stored("profile"), "carol");
    EXPECT_EQ(stored("loginmode"), "1");
    EXPECT_EQ(stored("devauthcode"), "DEV-42");
}

TEST_F(SignIn, BlockFromAServerNotYetTrustedLeavesTheStoredAccountAlone) {
    TestServer server;
    server.addUser("alice", "pw");
    server.addUser("mallory", "pw");
    fill(server.url(), "alice", "pw");
    connect();
    ASSERT_EQ(stored("profile"), "alice");

    server.setStatusFields({{"rmclevel", "1"}});
    server.queueRmcCommand("mallory", "1", "10001");
    PromptScript script;
    hub->Show();
    fill(server.url(), "mallory", "pw");
    connect();
    EXPECT_EQ(
        script->boxes(),
        std::vector<std::string>{
            "Failed To Connect | Admin has blocked and issued remote wipe of this client. Login disallowed"});
    EXPECT_EQ(stored("profile"), "alice");
    EXPECT_EQ(stored("url"), server.url());
    EXPECT_FALSE(stored("password").empty());
}

TEST_F(SignIn, DeviceSessionDialogOkSignsInAgainOrSaysWhy) {
    TestServer server;
    TestServer::User erin;
    erin.name = "erin";
    erin.deviceCode = "DEV-7";
    erin.deviceAccess = "1";
    server.addUser(erin);
    wxHyperlinkEvent toggle(hub, WxSettingsDialog::ID_MODE_LINK, "");
    hub->OnToggleLoginMode(toggle);
    fill(server.url(), "erin", "");
    wxTEST_DIALOG(connect(), EnterDeviceCode("DEV-7"));
    ASSERT_EQ(stored("devauthcode"), "DEV-7") << (prompts->boxes().empty() ? "" : prompts->boxes()[0]);

    auto* dialog = new DevSessionTimeoutDialog("Nimbrel Sync");
    dialog->setMessage(server.url(), "erin");
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    {
        // The code has expired on the server: the user is asked to log in on the website first,
        // and the dialog stays up for another try.
        erin.deviceCodeExpired = true;
        server.addUser(erin);
        PromptScript expired;
        dialog->Show();
        dialog->OnOK(ok);
        EXPECT_EQ(expired->boxes(), std::vector<std::string>{
                                        "Message | Website login required to continue using this device!"});
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_EQ(stored("devauthcode"), "DEV-7");
    }
    {
        // Approved again on the website: OK signs in, the dialog goes and the account stays.
        erin.deviceCodeExpired = false;
        server.addUser(erin);
        PromptScript approved;
        dialog->OnOK(ok);
        EXPECT_TRUE(approved->boxes().empty()) << approved->boxes()[0];
        EXPECT_FALSE(dialog->IsShown());
        EXPECT_EQ(stored("profile"), "erin");
        EXPECT_EQ(stored("devauthcode"), "DEV-7");
    }
    {
        // Refused outright (the stored code no longer holds): the dialog goes, and the sign-in
        // failure reaches the hidden hub through the bridge, which says so and brings the form
        // back.
        erin.deviceCode = "DEV-8";
        server.addUser(erin);
        PromptScript refused;
        hub->Hide();
        wxGetApp().installBridge();
        dialog->Show();
        dialog->OnOK(ok);
        EXPECT_FALSE(dialog->IsShown());
        EXPECT_TRUE(pumpUntil([&] { return hub->IsShown(); })) << "the hub did not come back";
        EXPECT_EQ(refused->boxes(),
                  std::vector<std::string>{
                      "NimbrelSync: Error | Failed to Login with credentials, please relogin"});
        wxGetApp().removeBridge();
    }
    dialog->Destroy();
}

namespace {

std::string pngBytes(int width, int height) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 200, 30, 30);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

wxSize imageSize(const std::string& file) {
    wxImage image(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
    return image.IsOk() ? image.GetSize() : wxSize();
}

}  // namespace

TEST_F(SignIn, LoginImagesAreFittedAndABadOneKeepsTheOld) {
    registerImageHandlers();  // as the program's start-up does
    TestServer server;
    server.addUser("alice", "secret");
    server.setImage("profile", "alice", pngBytes(300, 300));
    server.setImage("login", "", pngBytes(400, 100));
    fill(server.url(), "alice", "secret");
    connect();
    ASSERT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
    const std::string data = runner->getDataPath();
    EXPECT_EQ(imageSize(data + "/profile.png"), wxSize(64, 64));
    EXPECT_EQ(imageSize(data + "/login.png"), wxSize(200, 50));
    const std::string good = readFile(data + "/login.png");

    // Bytes that are no image, and an image cut short: the old one stays, nothing half-written
    // is left beside it.
    const std::string whole = pngBytes(100, 40);
    for (const std::string& bad :
         {std::string("<html>maintenance</html>"), whole.substr(0, whole.size() / 2)}) {
        server.setImage("login", "", bad);
        hub->downloadLoginImage();
        EXPECT_EQ(readFile(data + "/login.png"), good);
        EXPECT_FALSE(fileExists(data + "/login.png.part"));
        EXPECT_FALSE(fileExists(data + "/profile.png.part"));
    }
    // A good one replaces it.
    server.setImage("login", "", whole);
    hub->downloadLoginImage();
    EXPECT_EQ(imageSize(data + "/login.png"), wxSize(100, 40));
}
