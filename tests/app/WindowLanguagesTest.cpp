// Every window, dialog and menu of the desktop program in French and in German, opened as the
// program opens it (through the controls, the tray's and the engine's requests) against a running
// engine signed in to the test server, after it has synced files, met a conflict, left out a name
// with its error code and held a folder that lost its identity file: every text
// each shows (titles, labels, buttons, column headers and cells, tree items, tabs, status lines,
// menus, tool tips, the boxes and menus it brings up) reads in the chosen language, by the entries
// of that language's catalogue; names, paths, the server's data and numbers aside. GTK reports no
// layout fault while they open. Each window is kept as a screenshot, "<window>-<language>".
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>
#include <wx/toolbook.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "AppRunnerFixture.h"
#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "ShownTexts.h"
#include "connector/MwConnector.h"
#include "connector/PoManager.h"
#include "dunmere/app/browser/CloudBrowser.h"
#include "dunmere/app/conflicts/ResolveConflictsDialog.h"
#include "dunmere/app/conflicts/WxResolveConflictDialog.h"
#include "dunmere/app/permissions/WxPermissionImportDialog.h"
#include "dunmere/app/permissions/WxPermissionViewer.h"
#include "dunmere/app/properties/MetadataControls.h"
#include "dunmere/app/properties/PropertiesDialog.h"
#include "dunmere/app/properties/VersionsDialog.h"
#include "dunmere/app/settings/WxAdvancedSettingsDialog.h"
#include "dunmere/app/settings/WxBandwidthSettingsDialog.h"
#include "dunmere/app/settings/WxNewFileServerFolderDialog.h"
#include "dunmere/app/settings/WxRemoteFolderSelector.h"
#include "dunmere/app/settings/WxScheduleDialog.h"
#include "dunmere/app/shell/DevAuthDialog.h"
#include "dunmere/app/shell/DevSessionTimeoutDialog.h"
#include "dunmere/app/shell/MyTaskBarIcon.h"
#include "dunmere/app/shell/ProxyDialog.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxActivityStatus.h"
#include "dunmere/app/shell/WxNotificationDialog.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/ShownValues.h"
#include "dunmere/app/shell/logic/ToolkitLanguage.h"
#include "dunmere/app/windows/ActivityViewer.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "dunmere/app/windows/WxSyncOperationDialog.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/localfs/FolderMarker.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "platform/Launcher.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

std::string utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// The checker itself, on texts a window could show in French: what it lets pass and what not.
TEST(ShownTextCheck, FindsTheWordsNoEntryGives) {
    const LanguageCatalogue french("french");
    ASSERT_TRUE(french.loaded());
    struct Case {
        const char* text;
        std::vector<std::string> data;
        const char* foreign;
    } cases[] = {
        {"Explorateur de fichiers", {}, ""},
        // Wrapped by the window where it had no room.
        {"Explorateur\nde  fichiers", {}, ""},
        {"File Browser", {}, "File Browser"},
        // A translation with its conversion filled in, and a name as data.
        {"Connecté en tant que : alice", {"alice"}, ""},
        {"Connecté en tant que : alice", {}, "alice"},
        // Numbers are no words; an English unit or date is.
        {"16/12/2026 08:59:17", {}, ""},
        {"Dec 16, 2026 08:59 AM", {}, "Dec AM"},
        {"Explorateur de fichiers : 23 B", {}, "B"},
        // Whole words only: an entry inside another word does not take it.
        {"Inactifs", {}, "Inactifs"},
        // Cut short by the window, in the middle of a word of an entry.
        {"Explorateur de fich...", {}, ""},
        {"Explorer de fich...", {}, "Explorer de"},
        {"", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(french.foreignWords(c.text, c.data), c.foreign) << c.text;
}

// Looks at each dialog the program shows modally once it is on screen, through `onShown`, which
// may open what the dialog opens; the dialog is then ended as cancelled.
class ModalLooks : public wxModalDialogHook {
public:
    std::function<void(wxDialog*)> onShown;
    ModalLooks() { Register(); }
    ~ModalLooks() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override {
        dialog->CallAfter([this, dialog] {
            pumpUntil([&] { return dialog->IsShownOnScreen(); }, 30000);
            if (onShown) onShown(dialog);
            if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

class EveryWindow : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        language = GetParam();
        Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
        catalogue.addMasterPoVfs(appDir() + "/translationsqv.zip", "core");  // once per process
        catalogue.setLanguage(language);
        applyToolkitLanguage(language);
        ASSERT_TRUE(shipped.loaded());
        static bool tls = false;
        if (!tls) Nimbrel::MwConnector::initSSL("", "", appDir());
        tls = true;
        Platform::setLauncher(launcher);
        server.addUser("alice", "secret");
        // No fixed waits: the engine's loop looks at its queue often, scans read the disk at once,
        // and its intervals (between passes) are counted in quarter seconds.
        fixture.options.prepareWorker = [](KwWorker& worker) {
            worker.setLoopWait(20);
            worker.setScanDelays(0, 0);
            worker.setIntervalSecond(250);
        };
        runner = &fixture.start();
        WxSyncApp& app = wxGetApp();
        // As the program makes them at start-up.
        hub = new WxSettingsDialog("Nimbrel" + app.translate(" Ostrel"));
        app.hub = hub;
        app.installBridge();
        app.statusWindow = new WxActivityStatus(hub, wxID_ANY, wxGetTranslation("Sync Status"));
        app.notificationPopup = new WxNotificationDialog(hub, wxID_ANY, "Nimbrel");
        // Names: the user's, the server's and the names its folders have there, the product's, each
        // language's own; the server's own words (the device code's notice).
        data = {"alice",        server.url(),
                fixture.data(), "Nimbrel",
                "127.0.0.1",    "localhost",
                "English",      "Fran\u00e7ais",
                "Deutsch",      "SHARED",
                "EXTERNAL",     "Docs",
                "Other",        "Enter the authorization code shown in your browser",
                "TDNX"};
        // The toolkit's own texts in the language (an Exit command's help line).
        data.push_back(utf8(wxGetStockHelpString(wxID_EXIT)));
        // Whole texts of the toolkit's own controls: the buttons of a list editor.
        for (const char* tool : {"New item", "Edit item", "Delete item", "Move up", "Move down"})
            toolkitTexts.insert(utf8(wxGetTranslation(tool)));
    }
    void TearDown() override {
        WxSyncApp& app = wxGetApp();
        app.removeBridge();
        if (auto* browser = dynamic_cast<CloudBrowser*>(app.fileBrowser)) browser->closeForGood();
        if (app.mainWindow) app.mainWindow->Destroy();
        app.mainWindow = nullptr;
        if (app.deviceSessionDialog) app.deviceSessionDialog->Destroy();
        app.deviceSessionDialog = nullptr;
        if (hub->approvalDialog) hub->approvalDialog->Destroy();
        app.statusWindow->Destroy();
        app.statusWindow = nullptr;
        app.notificationPopup->Destroy();
        app.notificationPopup = nullptr;
        app.hub = nullptr;
        hub->Destroy();
        pumpEvents(100);
        fixture.stop();
        Platform::setLauncher(nullptr);
        Nimbrel::PoManager::instance().setLanguage("english");
        applyToolkitLanguage("english");
    }

    // Notes the texts of `window` (shown) that do not read in the language or that it cuts short,
    // and keeps its picture.
    void look(wxWindow* window, const std::string& name) {
        ASSERT_TRUE(pumpUntil([&] { return window->IsShownOnScreen(); }, 30000)) << name << " never showed";
        pumpEvents(100);
        looked.insert(name);
        screenshot(name + "-" + language);
        std::vector<ShownText> texts = shownTexts(window);
        texts.erase(
            std::remove_if(texts.begin(), texts.end(),
                           [&](const ShownText& shown) { return toolkitTexts.count(shown.text) > 0; }),
            texts.end());
        for (const auto& fault : shipped.untranslated(texts, data)) note(name, fault);
        for (const auto& cut : cutTexts(window))
            if (seenCuts.insert(cut).second) cuts.push_back(name + ": " + cut);
    }
    // The same for every box, prompt and menu the windows brought up through the prompts.
    void lookAtPrompts() {
        for (const PromptCall& call : prompts->calls()) {
            std::vector<ShownText> texts{{call.kind + " caption", call.caption}};
            std::istringstream lines(call.text);
            for (std::string line; std::getline(lines, line);) texts.push_back({call.kind, line});
            for (const auto& fault : shipped.untranslated(texts, data)) note("box", fault);
        }
    }
    // Each text once, with the first window that showed it.
    void note(const std::string& window, const std::string& fault) {
        if (seen.insert(fault).second) faults.push_back(window + ": " + fault);
    }
    void expectAllRead(const std::set<std::string>& windows) {
        lookAtPrompts();
        for (const auto& name : windows) EXPECT_TRUE(looked.count(name)) << name << " was never looked at";
        std::string list;
        for (const auto& fault : faults) list += "\n  " + fault;
        EXPECT_TRUE(faults.empty()) << "shown, but not in " << language << ":" << list;
        std::string cutList;
        for (const auto& cut : cuts) cutList += "\n  " + cut;
        EXPECT_TRUE(cuts.empty()) << "cut short in " << language << ":" << cutList;
        std::string complaints;
        for (const auto& complaint : gtk.taken()) complaints += "\n  " + complaint;
        EXPECT_TRUE(gtk.taken().empty()) << "GTK complained:" << complaints;
    }

    // Signs alice in through the login form, Docs (local `docs`) chosen, and waits for the
    // engine's first pass to bring the server's files.
    void signIn() {
        KwLimitPathList folders{{"/alice/Docs", {"/alice/Docs", docs.path(), 0, 0, false}}};
        ASSERT_TRUE(runner->getSyncDB()->storeLimitPaths(folders, false));
        runner->getSyncDB()->setConfig("APP", "LIMITSYNC", "1");
        hub->serverUrlField->SetValue(wxString::FromUTF8(server.url()));
        hub->accountField->SetValue("alice");
        hub->passwordField->SetValue("secret");
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        hub->OnOK(click);
        ASSERT_TRUE(pumpUntil([&] { return runner->isSyncRunning(); })) << "the engine never ran";
        ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(docs / "a.txt"); })) << "no first pass";
        data.push_back(docs.path());
    }
    void noteFolderNames() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(docs.path()))
            data.push_back(entry.path().filename().string());
    }

    WxMainDialog* mainWindow() { return dynamic_cast<WxMainDialog*>(wxGetApp().mainWindow); }
    template <typename Handler, typename Window>
    void click(Window* window, Handler handler) {
        wxCommandEvent event(wxEVT_BUTTON);
        (window->*handler)(event);
    }

    std::string language;
    LanguageCatalogue shipped{GetParam()};
    std::vector<std::string> data;
    std::set<std::string> toolkitTexts;
    std::vector<std::string> faults;
    std::set<std::string> seen;
    std::vector<std::string> cuts;
    std::set<std::string> seenCuts;
    std::set<std::string> looked;
    GtkComplaints gtk;

    TestServer server;
    AppRunnerFixture fixture;
    TempDir docs;
    KwAppRunner* runner = nullptr;
    WxSettingsDialog* hub = nullptr;
    PromptScript prompts;
    ModalLooks modals;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

// The tray's menu, as the tray would open it.
class TrayIcon : public MyTaskBarIcon {
public:
    using MyTaskBarIcon::CreatePopupMenu;
};

}  // namespace

// The login form in both modes, the proxy settings, the device code the device mode asks for and
// the notice of an expired device session; the tray's menu.
TEST_P(EveryWindow, TheLoginFormAndWhatItOpens) {
    hub->Show();
    look(hub, "login-form");
    modals.onShown = [&](wxDialog* dialog) {
        if (dynamic_cast<ProxyDialog*>(dialog)) look(dialog, "proxy-settings");
        if (dynamic_cast<DevAuthDialog*>(dialog)) look(dialog, "device-code");
    };
    wxHyperlinkEvent proxy(hub, WxSettingsDialog::ID_PROXY_LINK, "");
    hub->OnProxySettings(proxy);

    wxHyperlinkEvent mode(hub, WxSettingsDialog::ID_MODE_LINK, "");
    hub->OnToggleLoginMode(mode);
    look(hub, "login-form-device");
    hub->serverUrlField->SetValue(wxString::FromUTF8(server.url()));
    hub->accountField->SetValue("alice");
    wxCommandEvent connect(wxEVT_BUTTON, wxID_OK);
    hub->OnOK(connect);
    // Not signed in: the form comes back.
    hub->Show();
    hub->OnToggleLoginMode(mode);

    postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
    ASSERT_TRUE(pumpUntil(
        [] { return wxGetApp().deviceSessionDialog && wxGetApp().deviceSessionDialog->IsShown(); }));
    look(wxGetApp().deviceSessionDialog, "device-session-expired");

    // The sign-in's failure box, in each of its forms: the password refused, no server at the
    // address, and a certificate not trusted.
    int closedPort = 0;
    {
        Poco::Net::ServerSocket unused(0);
        closedPort = unused.address().port();
    }
    TestServer::Options https;
    https.https = true;
    TestServer untrusted(https);
    untrusted.addUser("alice", "secret");
    const std::vector<std::pair<std::string, std::string>> failures = {
        {server.url(), "wrong"},
        {"http://127.0.0.1:" + std::to_string(closedPort), "secret"},
        {untrusted.url(), "secret"}};
    // The server's own words for a refused password.
    data.insert(data.end(), {untrusted.url(), std::to_string(closedPort), "Invalid username or password"});
    for (const auto& [url, password] : failures) {
        const std::size_t before = prompts->boxes().size();
        hub->serverUrlField->SetValue(wxString::FromUTF8(url));
        hub->accountField->SetValue("alice");
        hub->passwordField->SetValue(wxString::FromUTF8(password));
        hub->OnOK(connect);
        EXPECT_EQ(prompts->boxes().size(), before + 1) << url << ": no failure box";
    }

    TrayIcon tray;
    std::unique_ptr<wxMenu> menu(tray.CreatePopupMenu());
    std::vector<ShownText> items;
    for (wxMenuItem* item : menu->GetMenuItems())
        if (!item->IsSeparator()) items.push_back({"tray menu", utf8(item->GetItemLabelText())});
    for (const auto& fault : shipped.untranslated(items, data)) note("tray", fault);

    expectAllRead(
        {"login-form", "proxy-settings", "login-form-device", "device-code", "device-session-expired"});
}

// The main window after a pass that downloaded a file, met a conflict and left out a name, and
// with its folder held: its pages, its menu, the tray's tool tip, the status window and the
// notice; then every dialog it opens: the
// Settings dialog, and from it Add Folder with its server folder picker, the bandwidth limits,
// the active hours and a folder's permissions; the permission import, the conflict list and a
// conflict, "Recent Errors", and the question of a large deletion.
TEST_P(EveryWindow, TheMainWindowAndWhatItOpens) {
    server.putFile("/alice/Docs/a.txt", std::string(22, 'a'), 1700000000);
    server.putFile("/alice/Docs/c.txt", "server c", 1700000000);
    server.makeFolder("/alice/Other");
    // Its permissions name an account this machine does not have, and everyone.
    server.setAcl("/alice/Docs", "alice", false, {"nobody-here:RW:allow"}, {"Everyone:R:allow"});
    // The accounts' names, and the letters of their rights as the server writes them ("A RW": allowed
    // read and write).
    data.insert(data.end(), {"nobody-here", ::getpwuid(::geteuid())->pw_name,
                             ::getgrgid(::getegid())->gr_name, "A RW", "A R", "D W"});
    ASSERT_NO_FATAL_FAILURE(signIn());
    hub->showMainWindow();
    WxMainDialog* main = mainWindow();
    ASSERT_TRUE(main);

    // Paused, the server and the user both change c.txt and the server gains a file; started
    // again, the pass brings the file and a conflict.
    ASSERT_TRUE(pumpUntil([&] { return runner->getStatusText() == "Idle"; }));
    click(main, &WxMainDialog::OnToggleSync);
    ASSERT_TRUE(pumpUntil([&] { return !runner->isSyncRunning(); }));
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(docs / "c.txt"); }));
    server.putFile("/alice/Docs/c.txt", "server c, changed", 1700000500);
    writeFile(docs / "c.txt", "local c, changed too");
    server.putFile("/alice/Docs/d.txt", "new on the server", 1700000600);
    // A name no server takes: left out, with its error code.
    writeFile(docs / "bad\x01name.txt", "left here");
    click(main, &WxMainDialog::OnToggleSync);
    ASSERT_TRUE(pumpUntil([&] {
        const std::string log = utf8(main->m_recentLogText->GetValue());
        return std::filesystem::exists(docs / "d.txt") && runner->getStatusText() == "Idle" &&
               std::count(log.begin(), log.end(), '\n') >= 3;
    })) << utf8(main->m_recentLogText->GetValue());
    noteFolderNames();
    // The folder then loses its identity file: held, which the notice, the Home page's log, the
    // Activity page and the recent errors tell.
    const std::string marker = readFile(docs / kFolderMarkerName);
    std::filesystem::remove(docs / kFolderMarkerName);
    writeFile(docs / "e.txt", "new here");
    data.push_back(kFolderMarkerName);
    ASSERT_TRUE(pumpUntil([&] {
        std::vector<KwActivityPtr> rows;
        runner->getActivityDB()->getActivities(rows, ACTIVITY_FILTER_PROBLEMS);
        return std::any_of(rows.begin(), rows.end(), [](const KwActivityPtr& row) {
            return row->message.find(kFolderMarkerName) != std::string::npos;
        });
    })) << "the folder was never held";
    ASSERT_TRUE(pumpUntil([&] { return hub->approvalDialog && hub->approvalDialog->IsShown(); }));
    look(hub->approvalDialog, "held-folder");
    pumpEvents(1500);  // the hub's timer: the tool tip and the status window

    for (int page = 0; page < 4; ++page) {
        main->selectPage(page);
        look(main, "main-window-page-" + std::to_string(page));
    }
    std::vector<ShownText> tip{{"tray tool tip", utf8(hub->trayTooltip)}};
    for (const auto& fault : shipped.untranslated(tip, data)) note("tray", fault);
    wxGetApp().statusWindow->Show();
    look(wxGetApp().statusWindow, "status-window");
    if (wxGetApp().notificationPopup->IsShown()) look(wxGetApp().notificationPopup, "notice");

    // The permission sync, from the Home page: its start and end there and in the notice.
    click(main, &WxMainDialog::OnSyncPermissions);
    const wxString completed = wxGetApp().translate("Permission Sync Completed");
    ASSERT_TRUE(pumpUntil([&] { return main->m_recentLogText->GetValue().Contains(completed); }))
        << utf8(main->m_recentLogText->GetValue());
    main->selectPage(0);
    look(main, "main-window-permission-sync");
    if (wxGetApp().notificationPopup->IsShown()) look(wxGetApp().notificationPopup, "notice-permission-sync");
    modals.onShown = [&](wxDialog* dialog) {
        if (auto* settings = dynamic_cast<WxAdvancedSettingsDialog*>(dialog)) {
            for (int page = 0; page < 2; ++page) {
                settings->m_notebook->SetSelection(page);
                look(settings, "settings-page-" + std::to_string(page));
            }
            click(settings, &WxAdvancedSettingsDialog::OnAddFolder);
            click(settings, &WxAdvancedSettingsDialog::OnEditBandwidth);
            click(settings, &WxAdvancedSettingsDialog::OnEditSchedule);
            settings->m_folderList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, settings->m_folderList->GetId());
            selected.m_itemIndex = 0;
            settings->OnFolderSelected(selected);
            click(settings, &WxAdvancedSettingsDialog::OnFolderPermissions);
        } else if (auto* add = dynamic_cast<WxNewFileServerFolderDialog*>(dialog)) {
            look(add, "add-folder");
            click(add, &WxNewFileServerFolderDialog::OnSelectRemoteFolder);
        } else if (dynamic_cast<WxRemoteFolderSelector*>(dialog)) {
            look(dialog, "server-folder-picker");
        } else if (dynamic_cast<WxBandwidthSettingsDialog*>(dialog)) {
            look(dialog, "bandwidth-settings");
        } else if (dynamic_cast<WxScheduleDialog*>(dialog)) {
            look(dialog, "active-hours");
        } else if (auto* viewer = dynamic_cast<WxPermissionViewer*>(dialog)) {
            // The folder's lists on the server and here, each with its accounts.
            EXPECT_GT(viewer->m_remoteAclList->GetItemCount(), 0);
            EXPECT_GT(viewer->m_localAclList->GetItemCount(), 0);
            look(dialog, "folder-permissions");
        } else if (dynamic_cast<WxPermissionImportDialog*>(dialog)) {
            look(dialog, "permission-import");
        } else if (dynamic_cast<ResolveConflictsDialog*>(dialog)) {
            look(dialog, "conflict-list");
        } else if (dynamic_cast<WxResolveConflictDialog*>(dialog)) {
            look(dialog, "conflict");
        } else if (dynamic_cast<ActivityViewer*>(dialog)) {
            look(dialog, looked.count("recent-activity") ? "recent-errors" : "recent-activity");
        }
    };
    click(main, &WxMainDialog::OnSelectServerFolders);
    click(main, &WxMainDialog::OnImportPermissions);
    main->selectPage(1);
    click(main, &WxMainDialog::OnResolveConflicts);
    for (long row = 0; row < main->m_activityList->GetItemCount(); ++row) {
        if (main->m_activityList->GetItemText(row, 1) != wxGetApp().translate("Conflict")) continue;
        wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, WxMainDialog::ID_ACTIVITY_LIST);
        wxListItem item;
        item.SetId(row);
        item.SetData(main->m_activityList->GetItemData(row));
        activated.m_item = item;
        activated.m_itemIndex = row;
        main->OnActivityItemActivated(activated);
        break;
    }
    // From the tray's menu: the recent activity and the recent errors.
    ActivityViewer::showModal(ACTIVITY_FILTER_INFO);
    ActivityViewer::showModal(ACTIVITY_FILTER_PROBLEMS);
    // The skipped files, from the Home page: their line over the Activity page's list.
    click(main, &WxMainDialog::OnViewSkipped);
    look(main, "activity-skipped");
    // The files the Help and Activity pages save: each chooser, and the box that tells where.
    TempDir exports;
    data.push_back(exports.path());
    for (const auto handler :
         {&WxMainDialog::OnExportLogs, &WxMainDialog::OnExportConfig, &WxMainDialog::OnExportActivity}) {
        const std::size_t before = prompts->callsOf("file").size();
        const std::string chosen = exports / ("export" + std::to_string(before));
        data.push_back(chosen);
        prompts->answer(chosen);
        click(main, handler);
        EXPECT_EQ(prompts->callsOf("file").size(), before + 1) << "no chooser";
    }

    // The identity file back, the hold lifts and its question goes.
    writeFile(docs / kFolderMarkerName, marker);
    writeFile(docs / "e.txt", "new here, changed");
    ASSERT_TRUE(pumpUntil([&] {
        std::vector<KwActivityPtr> rows;
        runner->getActivityDB()->getActivities(rows, ACTIVITY_FILTER_PROBLEMS);
        return !hub->approvalDialog && std::none_of(rows.begin(), rows.end(), [](const KwActivityPtr& row) {
            return row->message.find(kFolderMarkerName) != std::string::npos;
        });
    })) << "the hold never lifted";
    ApprovalQuestions questions;
    questions[docs.path()].id = newApprovalQuestionId();
    questions[docs.path()].deletions = 120;
    questions[docs.path()].totalFiles = 130;
    postSyncOperationApproval({{docs.path(), SYNC_OPERATION_PENDING}}, questions);
    ASSERT_TRUE(pumpUntil([&] { return hub->approvalDialog && hub->approvalDialog->IsShown(); }));
    look(hub->approvalDialog, "large-deletion");

    expectAllRead(
        {"main-window-page-0",   "main-window-page-1", "main-window-page-2", "main-window-page-3",
         "status-window",        "settings-page-0",    "settings-page-1",    "add-folder",
         "server-folder-picker", "bandwidth-settings", "active-hours",       "folder-permissions",
         "permission-import",    "conflict-list",      "conflict",           "recent-activity",
         "recent-errors",        "held-folder",        "large-deletion",     "main-window-permission-sync",
         "activity-skipped"});
}

// The file browser with its tree, a folder's files, the log of what it did and the queue of a
// download, its menus and a file's menu; a file's properties (each page) and its previous
// versions.
TEST_P(EveryWindow, TheFileBrowserAndAFilesProperties) {
    server.putFile("/alice/Docs/a.txt", std::string(23, 'a'), 1700000000);
    server.putFile("/alice/Docs/a.txt", std::string(23, 'b'), 1700000100);
    server.putFile("/alice/Docs/Sub/b.txt", "b", 1700000200);
    server.putFile("/alice/Docs/c.bin", std::string(1572864, 'c'), 1700000300);
    ASSERT_NO_FATAL_FAILURE(signIn());
    // As a desktop maps it: a window manager may size the frame small for a moment (where none is
    // installed, the window opens without one).
    WindowManager manager;
    // The server's metadata sets, their attributes and values are named by the server.
    data.insert(
        data.end(),
        {"Sub",         "a.txt",          "b.txt",        "c.bin",        "Document",
         "Project",     "Author",         "Who wrote it", "Reviewed",     "Checked by a second person",
         "Due",         "When it is due", "Colour",       "Label colour", "red",
         "green",       "blue",           "Tags",         "Free tags",    "Code",
         "Project code"});
    // An empty list of favourites.
    server.setFavoriteList("alice", "7", "Work", {});
    data.push_back("Work");

    hub->showFileBrowser();
    auto* browser = dynamic_cast<CloudBrowser*>(wxGetApp().fileBrowser);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(pumpUntil([&] { return browser->IsShownOnScreen(); }));
    browser->pathText()->SetValue("/alice/Docs");
    wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_BROWSER_PATH);
    browser->OnPathEntered(enter);
    // The listings come off the window's thread.
    ASSERT_TRUE(pumpUntil([&] { return !browser->reading() && browser->currentPath() == "/alice/Docs"; }));
    wxListCtrl* files = browser->fileList();
    long row = -1;
    for (long i = 0; i < files->GetItemCount(); ++i)
        if (files->GetItemText(i) == "a.txt") row = i;
    ASSERT_NE(row, -1);
    files->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // The file's menu, its download chosen: into a folder of the test's.
    TempDir saved;
    data.push_back(saved.path());
    prompts->answer(utf8(wxGetApp().translate("Download")));
    prompts->answer(saved.path());
    wxListEvent right(wxEVT_LIST_ITEM_RIGHT_CLICK, ID_BROWSER_LIST);
    right.m_itemIndex = row;
    browser->OnListItemRightClick(right);
    // Once the file is in place, the log's last line says so.
    ASSERT_TRUE(pumpUntil([&] {
        const std::string log = utf8(browser->logText()->GetValue());
        return std::filesystem::exists(saved / "a.txt") &&
               log.find("/alice/Docs/a.txt" + utf8(wxGetApp().translate(" OK"))) != std::string::npos;
    })) << utf8(browser->logText()->GetValue());
    look(browser, "file-browser");
    // Sizes with the decimal point of the language's locale, where the machine has it.
    const std::map<std::string, std::string> sizes = {{"french", "1,50 Mo"}, {"german", "1,50 MB"}};
    const bool hasLocale = decimalPointOf(dateLocales(language, "")) != ".";
    wxString listedDate;
    for (long i = 0; i < files->GetItemCount(); ++i) {
        if (files->GetItemText(i) == "c.bin" && hasLocale) {
            EXPECT_EQ(utf8(files->GetItemText(i, 3)), sizes.at(language));
        }
        if (files->GetItemText(i) == "a.txt") listedDate = files->GetItemText(i, 2);
    }
    // The favourites menu is never an empty box.
    wxMenuBar* menus = browser->GetMenuBar();
    wxMenu* favourites = menus->GetMenu(menus->GetMenuCount() - 1);
    ASSERT_EQ(favourites->GetMenuItemCount(), 1u);
    ASSERT_TRUE(favourites->FindItemByPosition(0)->GetSubMenu());
    EXPECT_EQ(favourites->FindItemByPosition(0)->GetSubMenu()->GetMenuItemCount(), 1u);

    hub->showProperties("/alice/Docs/a.txt");
    PropertiesDialog* properties = hub->propertiesDialog;
    ASSERT_TRUE(properties);
    auto* pages = dynamic_cast<wxNotebook*>(properties->FindWindow(PropertiesDialog::ID_NOTEBOOK));
    ASSERT_TRUE(pages);
    for (std::size_t page = 0; page < pages->GetPageCount(); ++page) {
        pages->SetSelection(page);
        look(properties, "properties-page-" + std::to_string(page));
    }
    // The file's date as its row in the browser shows it.
    auto* date = dynamic_cast<wxStaticText*>(properties->FindWindow(PropertiesDialog::ID_DATE_TEXT));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->GetLabel(), listedDate);
    // Both sets the server offers added (the choice has none left), then each saved: one with a
    // value it requires left empty, one whole.
    pages->SetSelection(1);
    auto* choice = dynamic_cast<wxChoice*>(properties->FindWindow(PropertiesDialog::ID_ADD_CHOICE));
    ASSERT_TRUE(choice);
    for (int set = 0; set < 2; ++set) {
        choice->SetSelection(0);
        click(properties, &PropertiesDialog::OnAddMetadataSet);
    }
    EXPECT_FALSE(choice->IsEnabled()) << "a set is still on offer";
    std::vector<customButton*> saves;
    std::function<void(wxWindow*)> findSaves = [&](wxWindow* window) {
        if (auto* save = dynamic_cast<customButton*>(window)) saves.push_back(save);
        for (wxWindow* child : window->GetChildren()) findSaves(child);
    };
    findSaves(properties);
    ASSERT_EQ(saves.size(), 2u);
    for (customButton* save : saves) {
        wxCommandEvent clicked(wxEVT_BUTTON, save->GetId());
        properties->OnSaveMetadataValues(clicked);
    }
    look(properties, "properties-metadata-added");
    click(properties, &PropertiesDialog::OnShowVersions);
    VersionsDialog* versions = nullptr;
    for (wxWindow* child : properties->GetChildren())
        if (auto* found = dynamic_cast<VersionsDialog*>(child)) versions = found;
    ASSERT_TRUE(versions);
    look(versions, "previous-versions");
    // The times the server sent ("2023-11-14 22:15:00") in the locale's form.
    const std::map<std::string, std::string> times = {{"french", "14/11/2023 22:15:00"},
                                                      {"german", "14.11.2023 22:15:00"}};
    std::vector<std::string> cells;
    std::function<void(wxWindow*)> readCells = [&](wxWindow* window) {
        if (auto* text = dynamic_cast<wxStaticText*>(window)) cells.push_back(utf8(text->GetLabel()));
        for (wxWindow* child : window->GetChildren()) readCells(child);
    };
    readCells(versions);
    if (hasLocale) {
        EXPECT_NE(std::find(cells.begin(), cells.end(), times.at(language)), cells.end())
            << "no time " << times.at(language) << " among the versions' texts";
    }

    expectAllRead({"file-browser", "properties-page-0", "properties-page-1", "properties-metadata-added",
                   "previous-versions"});
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryWindow, ::testing::Values("french", "german"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });
