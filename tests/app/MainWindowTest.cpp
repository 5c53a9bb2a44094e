// The main window, the sync-operation approval and the "Recent Errors" window against a running
// engine signed in to the test server: each page's controls, the status lines fed through the
// bridge, the activity log (filter, search, sort, details, conflicts, clear, CSV export), the
// resets checked in the databases, export and import of the configuration, and the approval
// round trip, also against a worker that asks its own questions; and the same windows with german
// chosen. Boxes and choosers go through the scripted prompts (but for the toolkit's own boxes shown
// above the approval question), modal dialogs through the toolkit's modal-dialog hook. Every page is
// kept as a screenshot.
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/toolbook.h>
#include <wx/tooltip.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include <stdio.h>
#include <unistd.h>

#include "AppRunnerFixture.h"
#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "connector/MwConnector.h"
#include "connector/PoLoader.h"
#include "connector/PoManager.h"
#include "dunmere/app/conflicts/ResolveConflictsDialog.h"
#include "dunmere/app/conflicts/WxResolveConflictDialog.h"
#include "dunmere/app/permissions/WxPermissionImportDialog.h"
#include "dunmere/app/settings/WxAdvancedSettingsDialog.h"
#include "dunmere/app/settings/WxNewFileServerFolderDialog.h"
#include "dunmere/app/settings/WxRemoteFolderSelector.h"
#include "dunmere/app/shell/MyTaskBarIcon.h"
#include "dunmere/app/shell/OpenOnCommand.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/TrayMenuModel.h"
#include "dunmere/app/windows/ActivityViewer.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "dunmere/app/windows/WxSyncOperationDialog.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/worker/PermissionSyncActivity.h"
#include "platform/Launcher.h"
#include "support/SyncServerControl.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Ends the conflict dialog as the user's resolution would (wxID_OK only after one that
// succeeded) and notes the title and id it came up with.
class EndConflictDialog : public wxExpectModalBase<WxResolveConflictDialog, EndConflictDialog> {
public:
    EndConflictDialog(int code, std::string* seen) : code_(code), seen_(seen) {}

protected:
    int OnInvoked(WxResolveConflictDialog* dialog) const override {
        if (seen_)
            *seen_ = dialog->GetTitle().ToStdString(wxConvUTF8) + " " + std::to_string(dialog->GetId());
        return code_;
    }

private:
    int code_;
    std::string* seen_;
};

// Ends a dialog of type T, shown modally, with `code`.
template <typename T>
class EndModalWith : public wxExpectModalBase<T, EndModalWith<T>> {
public:
    explicit EndModalWith(int code) : code_(code) {}

protected:
    int OnInvoked(T*) const override { return code_; }

private:
    int code_;
};

class CloseViewer : public wxExpectModalBase<ActivityViewer, CloseViewer> {
public:
    explicit CloseViewer(std::string* title) : title_(title) {}

protected:
    int OnInvoked(ActivityViewer* viewer) const override {
        *title_ = viewer->GetTitle().ToStdString(wxConvUTF8);
        return wxID_CANCEL;
    }

private:
    std::string* title_;
};

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        static bool tls = false;
        if (!tls) Nimbrel::MwConnector::initSSL("", "", appDir());
        tls = true;
        Platform::setLauncher(launcher);
        runner = &fixture.start();
        hub = new WxSettingsDialog("Nimbrel Ostrel");
        wxGetApp().hub = hub;
        wxGetApp().installBridge();
    }
    void TearDown() override {
        WxSyncApp& app = wxGetApp();
        app.removeBridge();
        if (main) main->Destroy();
        app.mainWindow = nullptr;
        if (hub->approvalDialog) hub->approvalDialog->Destroy();
        app.hub = nullptr;
        hub->Destroy();
        pumpEvents(50);
        fixture.stop();
        Platform::setLauncher(nullptr);
    }

    // Signs alice in through the login form and waits for the engine to run.
    void signIn() {
        server.addUser("alice", "secret");
        hub->serverUrlField->SetValue(wxString::FromUTF8(server.url()));
        hub->accountField->SetValue("alice");
        hub->passwordField->SetValue("secret");
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        hub->OnOK(click);
        ASSERT_TRUE(pumpUntil([&] { return runner->isSyncRunning(); }))
            << "the engine never ran; boxes: " << prompts->boxes().size();
    }
    void openMain() {
        main = new WxMainDialog(hub, wxID_ANY, "Ostrel Settings");
        wxGetApp().mainWindow = main;
        main->Show();
        ASSERT_TRUE(pumpUntil([&] { return main->IsShown(); }));
    }
    KwActivityPtr addActivity(int type, const std::string& message, const std::string& path, int day = 1) {
        KwActivityPtr row(
            new KwActivity(Poco::DateTime(2026, 12, day, 10, 0, 0), 0, type, message, path, "host"));
        EXPECT_TRUE(runner->getActivityDB()->addActivity(row));
        return row;
    }
    int storedActivities() {
        ActivityRows rows;
        runner->getActivityDB()->getActivities(rows, ACTIVITY_FILTER_ALL_BUT_SKIPPED);
        runner->getActivityDB()->getActivities(rows, ACTIVITY_SKIPPED);
        return static_cast<int>(rows.size());
    }
    template <typename T>
    T* control(int id) {
        return dynamic_cast<T*>(main->FindWindow(id));
    }
    void link(int id) {
        wxCommandEvent event(wxEVT_HYPERLINK, id);
        event.SetEventObject(main);
        main->ProcessWindowEvent(event);
    }
    void button(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(main);
        main->ProcessWindowEvent(event);
    }
    wxListEvent listEvent(wxEventType type, long item, int column = -1) {
        wxListEvent event(type, WxMainDialog::ID_ACTIVITY_LIST);
        wxListItem info;
        info.SetId(item);
        info.SetData(main->m_activityList->GetItemData(item));
        event.m_item = info;
        event.m_itemIndex = item;
        event.m_col = column;
        return event;
    }
    std::vector<std::string> listColumn(wxListCtrl* list, int column) {
        std::vector<std::string> out;
        for (long i = 0; i < list->GetItemCount(); ++i)
            out.push_back(list->GetItemText(i, column).ToStdString(wxConvUTF8));
        return out;
    }

    TestServer server;
    AppRunnerFixture fixture;
    KwAppRunner* runner = nullptr;
    WxSettingsDialog* hub = nullptr;
    WxMainDialog* main = nullptr;
    PromptScript prompts;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

}  // namespace

TEST_F(MainWindow, PagesControlsAndScreenshots) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    addActivity(ACTIVITY_SYNC_ERROR, "TDNX-50007-Upload failed", fixture.data() + "/a.txt");
    addActivity(ACTIVITY_SKIPPED, "skipped", fixture.data() + "/~b.tmp");
    ASSERT_NO_FATAL_FAILURE(openMain());

    EXPECT_EQ(main->GetTitle(), "Ostrel Settings");
    ASSERT_EQ(main->m_toolbook->GetPageCount(), 4u);
    const char* pages[] = {"Home", "Activity", "Settings", "Help"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(main->m_toolbook->GetPageText(i), pages[i]);
    EXPECT_EQ(main->m_toolbook->GetId(), WxMainDialog::ID_TOOLBOOK);

    // Home, as the refresh leaves it for a signed-in, running engine.
    const std::pair<int, const char*> homeLabels[] = {
        {WxMainDialog::ID_TOGGLE_SYNC, "Pause"},
        {WxMainDialog::ID_SYNC_NOW, "Sync Now"},
        {WxMainDialog::ID_OPEN_WEBSITE, "Open Website"},
        {WxMainDialog::ID_FILE_BROWSER, "File Browser"},
        {WxMainDialog::ID_SYNC_PERMISSIONS, "Sync Permissions"},
        {WxMainDialog::ID_CLEAR_LOG, "Clear"},
        {WxMainDialog::ID_CHANGE_ACCOUNT, "Change"},
        {WxMainDialog::ID_SELECT_FOLDERS, "Select"},
        {WxMainDialog::ID_SYNC_STATE, "Sync is On"},
    };
    for (const auto& l : homeLabels) {
        wxWindow* window = main->FindWindow(l.first);
        ASSERT_NE(window, nullptr) << l.first;
        EXPECT_EQ(window->GetLabel(), l.second) << l.first;
    }
    EXPECT_EQ(main->m_loginStatusText->GetLabel(), "Logged in as: alice");
    EXPECT_EQ(main->m_recentErrorsCountText->GetLabel(), "1");
    EXPECT_EQ(main->m_skippedFilesCountText->GetLabel(), "1");
    EXPECT_EQ(main->m_taskStatusText->GetLabel(), "Idle");
    EXPECT_FALSE(main->m_taskGauge->IsShown());
    EXPECT_FALSE(main->m_networkFoldersText->IsShown());
    EXPECT_FALSE(main->FindWindow(WxMainDialog::ID_ADD_NETWORK)->IsShown());
    EXPECT_FALSE(main->FindWindow(WxMainDialog::ID_ACTIVITY_STATUS)->IsShown());
    screenshot("main-window-home");

    main->selectPage(1);
    EXPECT_EQ(main->m_activityList->GetItemCount(), 1);  // "All" leaves the skipped row out
    // "When", "What" and "Who" show whole at their first showing.
    EXPECT_EQ(cutColumnTexts(main->m_activityList, {0, 1, 4}), std::vector<std::string>{});
    EXPECT_EQ(main->m_filterChoice->GetString(2), "Skipped");
    EXPECT_FALSE(main->m_resolveConflictsLink->IsShown());
    screenshot("main-window-activity");

    main->selectPage(2);
    EXPECT_EQ(main->m_accountLineText->GetLabel(), "Connected to " + server.url() + " as alice");
    const std::pair<int, const char*> settingsLabels[] = {
        {WxMainDialog::ID_EDIT_ACCOUNT, "Edit"},
        {WxMainDialog::ID_EDIT_FOLDERS, "Edit"},
        {WxMainDialog::ID_IMPORT_PERMISSIONS, "Import"},
        {WxMainDialog::ID_OTHER_SETTINGS, "Edit"},
        {WxMainDialog::ID_RESET_KEEP_LOGIN, "Reset data without Logout"},
    };
    for (const auto& l : settingsLabels)
        EXPECT_EQ(main->FindWindow(l.first)->GetLabel(), l.second) << l.first;
    EXPECT_EQ(control<wxButton>(WxMainDialog::ID_LOGOUT_RESET)->GetLabelText(), "Logout & Reset");
    EXPECT_FALSE(main->m_hiddenEditButton->IsShown());
    EXPECT_TRUE(main->m_editFoldersButton->IsEnabled());
    screenshot("main-window-settings");

    main->selectPage(3);
    EXPECT_EQ(main->FindWindow(WxMainDialog::ID_PRODUCT_LINE)->GetLabel(), "Nimbrel Ostrel");
    const std::pair<int, const char*> helpLabels[] = {
        {WxMainDialog::ID_CHECK_UPDATES, "Check For New Version"},
        {WxMainDialog::ID_EXPORT_LOGS, "Save Log File"},
        {WxMainDialog::ID_OPEN_DATA_FOLDER, "Open Sync Data Folder"},
        {WxMainDialog::ID_EXPORT_CONFIG, "Export Config"},
        {WxMainDialog::ID_IMPORT_CONFIG, "Import Config"},
    };
    for (const auto& l : helpLabels) EXPECT_EQ(main->FindWindow(l.first)->GetLabel(), l.second) << l.first;
    screenshot("main-window-help");

    // Closing only hides, where a tray is there to bring it back; without one the window carries
    // the tray's commands and stays (minimised). The same object comes back.
    main->Close();
    EXPECT_EQ(main->IsShown(), hub->trayIcon() == nullptr);
    hub->showMainWindow();
    EXPECT_EQ(wxGetApp().mainWindow, main);
    EXPECT_TRUE(main->IsShown());
}

TEST_F(MainWindow, StatusLinesAndRecentLogThroughTheBridge) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openMain());
    postGuiEvent(GUI_TASK_BEGIN, "Scanning Directories", 100);
    postGuiEvent(GUI_TASK_PROGRESS, "", 7);
    ASSERT_TRUE(pumpUntil([&] {
        return main->m_taskStatusText->GetLabel() == "Scanning Directories : 7 / 100";
    })) << main->m_taskStatusText->GetLabel();
    EXPECT_EQ(main->m_taskStatusText->GetToolTipText(), "Scanning Directories : 7 / 100");
    EXPECT_TRUE(main->m_taskGauge->IsShown());
    EXPECT_EQ(main->m_taskGauge->GetValue(), 7);
    EXPECT_EQ(main->m_taskGauge->GetRange(), 100);

    // A long non-ASCII text is cut at a character, so the line is never blank.
    const std::string accents = std::string(39, 'a') + "\xC3\xA9\xC3\xA9";
    postGuiEvent(GUI_TASK_BEGIN, accents, 10);
    ASSERT_TRUE(pumpUntil([&] { return main->m_taskStatusText->GetLabel() == std::string(39, 'a') + "..."; }))
        << main->m_taskStatusText->GetLabel();

    postGuiEvent(GUI_TASK_IDLE, "", 0);
    postGuiEvent(GUI_TASK_PROGRESS, "", 5);
    ASSERT_TRUE(pumpUntil([&] { return main->m_taskStatusText->GetLabel() == "5 / 0"; }))
        << main->m_taskStatusText->GetLabel();

    main->OnClearLog(*std::make_unique<wxCommandEvent>());
    postGuiEvent(GUI_LOG_MESSAGE, "100%d literal", 0);
    postGuiEvent(GUI_TRANSFER_START, "up.txt", 1);
    postGuiEvent(GUI_TRANSFER_STOP, "down.txt", 2);
    postGuiEvent(GUI_TRANSFER_STOP, "odd.txt", 3);
    postGuiEvent(GUI_NOTIFY, "Manual notice", NOTIFY_INFO);
    ASSERT_TRUE(pumpUntil([&] { return main->m_recentLogText->GetValue().Contains("Manual notice"); }))
        << main->m_recentLogText->GetValue();
    const wxString log = main->m_recentLogText->GetValue();
    EXPECT_TRUE(log.Contains(": 100%d literal\n")) << log;
    EXPECT_TRUE(log.Contains(": Uploading : up.txt\n")) << log;
    EXPECT_TRUE(log.Contains(": Downloading failed for : down.txt\n")) << log;
    EXPECT_FALSE(log.Contains("odd.txt")) << log;

    // Past the cap the log starts again with the notice.
    main->m_recentLogText->SetValue(wxString('x', WxMainDialog::kRecentLogCap + 1));
    main->showNotification("after the cap");
    const wxString capped = main->m_recentLogText->GetValue();
    EXPECT_EQ(capped.find("Clearing log as log size exceeded max..."), capped.find(": ") + 2) << capped;
    EXPECT_TRUE(capped.Contains("after the cap")) << capped;
    EXPECT_LT(capped.length(), 200u);
    screenshot("main-window-home-busy");
}

TEST_F(MainWindow, ActivityPageFilterSearchSortDetailsAndConflicts) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const std::string data = fixture.data();
    addActivity(ACTIVITY_UPLOAD, "Uploaded", data + "/Docs/report.txt", 1);
    addActivity(ACTIVITY_SYNC_ERROR, "TDNX-50021-Bad characters in file name", data + "/Docs/bad:name", 2);
    makeDirs(data + "/Pics");
    writeFile(data + "/Pics/c(Conflict_2024-01-02 03-04-05).jpg", "server");
    const KwActivityPtr conflict =
        addActivity(ACTIVITY_CONFLICT, "Conflict, double-click to resolve conflict", data + "/Pics/c.jpg", 3);
    addActivity(ACTIVITY_SKIPPED, "Skipped", data + "/Pics/thumbs.db", 4);
    runner->getSyncDB()->setIgnoredFileCount(12);
    runner->getSyncDB()->setIgnoredFileSize(2048);
    ASSERT_NO_FATAL_FAILURE(openMain());
    main->selectPage(1);

    EXPECT_EQ(listColumn(main->m_activityList, 1), (std::vector<std::string>{"Conflict", "Error", "Upload"}));
    EXPECT_TRUE(main->m_resolveConflictsLink->IsShown());
    EXPECT_FALSE(main->m_ignoredFilesText->IsShown());

    // Filter: errors, then skipped with the counters line.
    main->m_filterChoice->SetSelection(1);
    main->OnFilterChanged(*std::make_unique<wxCommandEvent>());
    EXPECT_EQ(listColumn(main->m_activityList, 1), (std::vector<std::string>{"Conflict", "Error"}));
    main->m_filterChoice->SetSelection(2);
    main->OnFilterChanged(*std::make_unique<wxCommandEvent>());
    EXPECT_EQ(listColumn(main->m_activityList, 1), (std::vector<std::string>{"Skip"}));
    EXPECT_TRUE(main->m_ignoredFilesText->IsShown());
    EXPECT_EQ(main->m_ignoredFilesText->GetLabel(), "12 files (incl. system files) ignored (2 KB)");
    main->m_filterChoice->SetSelection(0);

    // Search on the path only, any case of ASCII letters.
    auto* search = control<wxTextCtrl>(WxMainDialog::ID_SEARCH);
    search->SetValue("DOCS");
    main->OnSearch(*std::make_unique<wxCommandEvent>());
    EXPECT_EQ(listColumn(main->m_activityList, 1), (std::vector<std::string>{"Error", "Upload"}));
    main->loadActivityList("");

    // Column clicks: the first ascending, the next descending, any column.
    main->OnActivityColumnClick(*std::make_unique<wxListEvent>(listEvent(wxEVT_LIST_COL_CLICK, 0, 1)));
    EXPECT_EQ(listColumn(main->m_activityList, 1), (std::vector<std::string>{"Upload", "Conflict", "Error"}));
    main->OnActivityColumnClick(*std::make_unique<wxListEvent>(listEvent(wxEVT_LIST_COL_CLICK, 0, 0)));
    EXPECT_EQ(listColumn(main->m_activityList, 1), (std::vector<std::string>{"Conflict", "Error", "Upload"}));

    // Details, with the explanation for bad characters.
    wxListEvent selected = listEvent(wxEVT_LIST_ITEM_SELECTED, 1);
    main->OnActivityItemSelected(selected);
    const std::string details = main->m_activityDetailsText->GetValue().ToStdString(wxConvUTF8);
    EXPECT_EQ(details.rfind("Path: " + data + "/Docs/bad:name", 0), 0u) << details;
    EXPECT_NE(details.find("The following filenames will be ignored by Sync: "), std::string::npos)
        << details;

    // An ordinary row is shown in the file manager: the path as one argument, never a command.
    wxListEvent activated = listEvent(wxEVT_LIST_ITEM_ACTIVATED, 2);
    main->OnActivityItemActivated(activated);
    EXPECT_EQ(launcher->revealed, (std::vector<std::string>{data + "/Docs/report.txt"}));

    // A conflict row opens the conflict dialog; cancelled, the row stays.
    std::string seen;
    wxListEvent onConflict = listEvent(wxEVT_LIST_ITEM_ACTIVATED, 0);
    wxTEST_DIALOG(main->OnActivityItemActivated(onConflict), EndConflictDialog(wxID_CANCEL, &seen));
    EXPECT_EQ(seen, "Resolve Sync Conflict 30000");
    EXPECT_EQ(main->m_activityList->GetItemCount(), 3);
    // Resolved from the popup's "using server file", the row goes.
    // (The right click would pop its menu up modally; selecting the row marks it the same way.)
    main->OnActivityItemSelected(*std::make_unique<wxListEvent>(listEvent(wxEVT_LIST_ITEM_SELECTED, 0)));
    wxTEST_DIALOG(main->OnResolveWithServerFile(*std::make_unique<wxCommandEvent>()),
                  EndConflictDialog(wxID_OK, &seen));
    EXPECT_EQ(listColumn(main->m_activityList, 1), (std::vector<std::string>{"Error", "Upload"}));
    EXPECT_FALSE(main->m_resolveConflictsLink->IsShown());
    screenshot("main-window-activity-rows");
}

TEST_F(MainWindow, ActivityClearAndCsvExport) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const std::string data = fixture.data();
    addActivity(ACTIVITY_DOWNLOAD, "=cmd|' /C calc'!A0", data + "/a,b.txt", 1);
    writeFile(data + "/c(Conflict_2024-01-02 03-04-05).txt", "server");
    addActivity(ACTIVITY_CONFLICT, "say \"hi\"", data + "/c.txt", 2);
    ASSERT_NO_FATAL_FAILURE(openMain());
    main->selectPage(1);

    TempDir out;
    const std::string csv = out / "activity.csv";
    writeFile(csv, std::string(5000, 'z'));  // a longer file is replaced whole
    prompts->answer(csv);
    main->OnExportActivity(*std::make_unique<wxCommandEvent>());
    const std::string text = readFile(csv);
    const std::string date1 = main->m_activityList->GetItemText(1, 0).ToStdString(wxConvUTF8);
    const std::string date2 = main->m_activityList->GetItemText(0, 0).ToStdString(wxConvUTF8);
    EXPECT_EQ(text, "\"" + date2 + "\",\"3\",\"" + data + "/c.txt\",\"say \"\"hi\"\"\"\n\"" + date1 +
                        "\",\"1\",\"" + data + "/a,b.txt\",\"'=cmd|' /C calc'!A0\"\n");
    EXPECT_EQ(prompts->boxes().back(), "Export Complete | Activity exported to " + csv);

    // A file that cannot be written is reported, not announced as exported.
    prompts->answer(out / "no such folder/activity.csv");
    main->OnExportActivity(*std::make_unique<wxCommandEvent>());
    EXPECT_EQ(prompts->boxes().back(),
              "Export Failed | Activity export failed: " + (out / "no such folder/activity.csv"));

    // Clear asks first; "No" keeps everything.
    prompts->answer("no");
    link(WxMainDialog::ID_CLEAR_ACTIVITY);
    EXPECT_EQ(storedActivities(), 2);
    // Clear with the engine stopped still clears the open database.
    runner->stopSync(true);
    ASSERT_FALSE(runner->isSyncRunning());
    prompts->answer("yes");
    link(WxMainDialog::ID_CLEAR_ACTIVITY);
    EXPECT_EQ(prompts->boxes().back(), "Confirm Change | Are you sure you want to clear all the entries?");
    EXPECT_EQ(storedActivities(), 0);
    EXPECT_EQ(main->m_activityList->GetItemCount(), 0);
}

TEST_F(MainWindow, ResetsWithAndWithoutSignOut) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    addActivity(ACTIVITY_UPLOAD, "Uploaded", fixture.data() + "/x.txt");
    ASSERT_NO_FATAL_FAILURE(openMain());
    main->selectPage(2);

    prompts->answer("no");
    button(WxMainDialog::ID_RESET_KEEP_LOGIN);
    EXPECT_EQ(storedActivities(), 1);
    EXPECT_TRUE(runner->isSyncRunning());

    prompts->answer("yes");
    button(WxMainDialog::ID_RESET_KEEP_LOGIN);
    EXPECT_EQ(
        prompts->boxes().back(),
        "Confirm Clear Synchronization Data | Do you want to clear all Synchronization Data?\r\n\r\nWarning: "
        "This might require a resync of the all contents in the sync folder once again");
    EXPECT_EQ(storedActivities(), 0);
    EXPECT_EQ(runner->getServerUrl(), server.url());
    EXPECT_TRUE(runner->isSyncRunning());
    EXPECT_TRUE(main->IsShown());

    // A worker held while its thread is not running: the reset still runs (the engine is
    // stopped first whatever it reports), and signing out shows the login form.
    addActivity(ACTIVITY_UPLOAD, "Uploaded again", fixture.data() + "/y.txt");
    runner->stopSync(true);
    runner->getSyncDB()->setConfig("config", "url", "");
    runner->startSync(true);
    ASSERT_TRUE(runner->currentWorker());
    ASSERT_FALSE(runner->isSyncRunning());
    prompts->answer("yes");
    button(WxMainDialog::ID_LOGOUT_RESET);
    EXPECT_EQ(storedActivities(), 0);
    EXPECT_EQ(runner->getServerUrl(), "");
    EXPECT_EQ(runner->getSyncDB()->getConfig("APP", "LIMITSYNC", ""), "1");
    EXPECT_FALSE(main->IsShown());
    EXPECT_TRUE(hub->IsShown());
    EXPECT_EQ(hub->accountField->GetValue(), "");  // refilled from the cleared account
    EXPECT_EQ(prompts->boxes().size(), 3u) << prompts->boxes().back();
}

TEST_F(MainWindow, TheAccountLineFollowsEverySignInAndSignOut) {
    ASSERT_NO_FATAL_FAILURE(openMain());
    main->selectPage(2);
    EXPECT_EQ(main->m_accountLineText->GetLabel(), "Not Logged into server");
    auto line = [&](const std::string& text) {
        return pumpUntil([&] { return main->m_accountLineText->GetLabel() == wxString::FromUTF8(text); },
                         30000);
    };

    // The Settings page stays chosen while the login form signs in.
    ASSERT_NO_FATAL_FAILURE(signIn());
    EXPECT_TRUE(line("Connected to " + server.url() + " as alice")) << main->m_accountLineText->GetLabel();
    server.addUser("bob", "pw");
    hub->accountField->SetValue("bob");
    hub->passwordField->SetValue("pw");
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    hub->OnOK(click);
    EXPECT_TRUE(line("Connected to " + server.url() + " as bob")) << main->m_accountLineText->GetLabel();
    screenshot("main-window-account-line");

    prompts->answer("yes");
    button(WxMainDialog::ID_LOGOUT_RESET);
    EXPECT_EQ(main->m_accountLineText->GetLabel(), "Not Logged into server");
}

TEST_F(MainWindow, HelpPageConfigurationLogAndUpdateCheck) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openMain());
    main->selectPage(3);
    TempDir out;

    // Export, then the export where the file cannot be written.
    const std::string exported = out / "dunmereconfig.xml";
    prompts->answer(exported);
    button(WxMainDialog::ID_EXPORT_CONFIG);
    EXPECT_EQ(prompts->boxes().back(), "Config Export Complete | Config exported to " + exported);
    EXPECT_NE(readFile(exported).find("<dunmere>"), std::string::npos);
    const std::string nowhere = out / "missing/c.xml";
    prompts->answer(nowhere);
    button(WxMainDialog::ID_EXPORT_CONFIG);
    EXPECT_EQ(prompts->boxes().back(), "Config Export Failed | Config export failed.");

    // Import: a configuration applies quietly; text that is none is reported.
    const std::size_t before = prompts->boxes().size();
    writeFile(out / "good.xml", "<xml><dunmere><syncfrequency>120</syncfrequency></dunmere></xml>");
    prompts->answer(out / "good.xml");
    button(WxMainDialog::ID_IMPORT_CONFIG);
    EXPECT_EQ(prompts->boxes().size(), before);
    writeFile(out / "bad.xml", "not a configuration");
    prompts->answer(out / "bad.xml");
    button(WxMainDialog::ID_IMPORT_CONFIG);
    EXPECT_EQ(prompts->boxes().back(),
              "Config Import Failed | The configuration could not be imported: " + (out / "bad.xml"));

    // The log file, copied byte for byte; a target that cannot be written is reported.
    writeFile(fixture.data() + "/syncfs.log", "line one\nline two\n");
    prompts->answer(out / "saved.log");
    button(WxMainDialog::ID_EXPORT_LOGS);
    EXPECT_EQ(readFile(out / "saved.log"), "line one\nline two\n");
    EXPECT_EQ(prompts->boxes().back(), "Log Exported | Log file saved to " + (out / "saved.log"));
    const std::vector<PromptCall> files = prompts->callsOf("file");
    EXPECT_EQ(files.back().text.rfind("Choose Folder to save logs to", 0), 0u) << files.back().text;
    prompts->answer(out / "missing/saved.log");
    button(WxMainDialog::ID_EXPORT_LOGS);
    EXPECT_EQ(prompts->boxes().back(),
              "Log Not Exported | The log file could not be saved to " + (out / "missing/saved.log"));

    // The data folder opens in the desktop's handler; where none can be started (no xdg-open on
    // the machine) the user is told.
    button(WxMainDialog::ID_OPEN_DATA_FOLDER);
    EXPECT_EQ(launcher->opened, (std::vector<std::string>{runner->getBasePath()}));
    {
        Platform::setLauncher(nullptr);
        TempDir nothing;
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", nothing.path().c_str(), 1);
        const std::size_t before = prompts->boxes().size();
        button(WxMainDialog::ID_OPEN_DATA_FOLDER);
        ::setenv("PATH", path.c_str(), 1);
        Platform::setLauncher(launcher);
        ASSERT_EQ(prompts->boxes().size(), before + 1);
        EXPECT_EQ(prompts->boxes().back(),
                  "Warning | The sync data folder could not be opened: no program to open it could be started.");
    }
    // Where the opener starts but fails (no program for folders), the user is told it failed once
    // it has ended; where it opens the folder, nothing is told.
    for (const auto& [body, told] : {std::pair<std::string, bool>{"exit 4", true}, {"exit 0", false}}) {
        StandInOpener opener(body, launcher);
        const std::size_t before = prompts->boxes().size();
        const int running = openersRunning();
        button(WxMainDialog::ID_OPEN_DATA_FOLDER);
        EXPECT_TRUE(pumpUntil([&] { return openersRunning() == running; }, 60000))
            << body << ": the opener never ended";
        EXPECT_EQ(opener.opened(), runner->getBasePath() + "\n") << body;
        ASSERT_EQ(prompts->boxes().size(), before + (told ? 1 : 0)) << body;
        if (told) {
            EXPECT_EQ(
                prompts->boxes().back(),
                "Warning | The sync data folder could not be opened: the program that opens it failed.");
        }
    }

    // A check that cannot reach the manifest says so; it does not claim the version is current.
    const std::string savedUrl = updateUrl;
    updateUrl = "http://127.0.0.1:1/manifest.xml";
    button(WxMainDialog::ID_CHECK_UPDATES);
    updateUrl = savedUrl;
    EXPECT_EQ(prompts->boxes().back(), "Check for New Versions | Could not check for new versions.");
}

// "Open Location", wherever it is offered (the Settings dialog's folder list, a conflict's dialog,
// an Activity row), tells the user over its window where the location does not open: at once
// where nothing can be started to open it, once the opener has ended where it started but failed.
// Where the folder opens, nothing is told.
TEST_F(MainWindow, OpenLocationTellsTheUserWhereTheLocationDoesNotOpen) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const std::string docs = fixture.data() + "/Docs";
    makeDirs(docs);
    writeFile(docs + "/c.txt", "local c");
    KwLimitPathList paths{{"/alice/Docs", {"/alice/Docs", docs, 0, 0, false}}};
    ASSERT_TRUE(runner->getSyncDB()->storeLimitPaths(paths, true));
    addActivity(ACTIVITY_DOWNLOAD, "Downloaded", docs + "/c.txt");
    const KwActivityPtr conflict(new KwActivity(Poco::DateTime(2026, 12, 1, 10, 0, 0), 0, ACTIVITY_CONFLICT,
                                                "Conflict", docs + "/c.txt", ""));
    ASSERT_NO_FATAL_FAILURE(openMain());
    main->selectPage(1);
    auto* settings = new WxAdvancedSettingsDialog(0, nullptr, wxID_ANY, "Settings");
    auto* resolve = new WxResolveConflictDialog(main, conflict, false, 30000, "Resolve Sync Conflict");
    const struct {
        const char* name;
        wxWindow* window;
        std::function<void()> open;
        std::string folder;  // what the opener is given: the folder that holds the location
    } sites[] = {
        {"folder list", settings,
         [&] {
             wxCommandEvent click(wxEVT_BUTTON);
             settings->OnOpenLocation(click);
         },
         fixture.data()},
        {"conflict dialog", resolve,
         [&] {
             wxCommandEvent click(wxEVT_BUTTON, 30005);
             resolve->OnOpenLocation(click);
         },
         docs},
        {"activity row", main,
         [&] {
             // The engine adds rows of its own meanwhile ("No Folders available…", no path), newer
             // than this one: the row is found by its path.
             const std::vector<std::string> paths = listColumn(main->m_activityList, 3);
             const auto row = std::find(paths.begin(), paths.end(), docs + "/c.txt");
             ASSERT_NE(row, paths.end());
             main->OnActivityItemSelected(
                 *std::make_unique<wxListEvent>(listEvent(wxEVT_LIST_ITEM_SELECTED, row - paths.begin())));
             wxCommandEvent chosen(wxEVT_MENU, WxMainDialog::ID_OPEN_LOCATION);
             main->OnOpenActivityLocation(chosen);
         },
         docs},
    };
    const struct {
        const char* body;  // the stand-in opener's; none: no opener on the machine
        const char* told;
    } outcomes[] = {
        {nullptr, "Warning | The location could not be opened: no program to open it could be started."},
        {"exit 3", "Warning | The location could not be opened: the program that opens it failed."},
        {"exit 0", nullptr},
    };
    TempDir nothing;
    // No file manager on the session bus: the location's folder is opened instead.
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nothing.path() + "/no-bus");
    for (const auto& site : sites)
        for (const auto& outcome : outcomes) {
            SCOPED_TRACE(std::string(site.name) + ", " + (outcome.body ? outcome.body : "no opener"));
            const std::size_t before = prompts->callsOf("message").size();
            if (outcome.body) {
                StandInOpener opener(outcome.body, launcher);
                const int running = openersRunning();
                site.open();
                EXPECT_TRUE(pumpUntil([&] { return openersRunning() == running; }, 60000))
                    << "the opener never ended";
                EXPECT_EQ(opener.opened(), site.folder + "\n");
            } else {
                Platform::setLauncher(nullptr);
                const ScopedEnv noPrograms("PATH", nothing.path());
                site.open();
                Platform::setLauncher(launcher);
            }
            const std::vector<PromptCall> calls = prompts->callsOf("message");
            ASSERT_EQ(calls.size(), before + (outcome.told ? 1 : 0));
            if (!outcome.told) continue;
            EXPECT_EQ(prompts->boxes().back(), outcome.told);
            EXPECT_EQ(calls.back().parent, site.window);
            EXPECT_EQ(calls.back().style, wxOK | wxICON_ERROR);
        }
    resolve->Destroy();
    settings->Destroy();
}

TEST_F(MainWindow, ApprovalRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const std::string plain = fixture.data() + "/Plain";
    const std::string ampersand = fixture.data() + "/R&D";
    KwLimitPathList paths{{"/alice/Plain", {"/alice/Plain", plain, 0, 0, false}},
                          {"/alice/R&D", {"/alice/R&D", ampersand, 0, 0, false}}};
    ASSERT_TRUE(runner->getSyncDB()->storeLimitPaths(paths, true));

    const std::size_t busyBefore = prompts->callsOf("busy").size();  // the sign-in's
    ApprovalQuestions questions;
    questions[plain].id = 101;
    questions[ampersand].id = 102;
    postSyncOperationApproval({{plain, SYNC_OPERATION_PENDING}, {ampersand, SYNC_OPERATION_PENDING}}, questions);
    ASSERT_TRUE(pumpUntil([&] { return hub->approvalDialog && hub->approvalDialog->IsShown(); }))
        << "no approval dialog";
    WxSyncOperationDialog* dialog = hub->approvalDialog;
    EXPECT_EQ(dialog->GetTitle(), "Select Sync Operation");
    ASSERT_EQ(dialog->rowLabels.size(), 2u);
    EXPECT_EQ(dialog->rowLabels[1]->GetLabelText(), wxString::FromUTF8(ampersand));
    EXPECT_EQ(dialog->rowLabels[1]->GetToolTipText(), wxString::FromUTF8(ampersand));
    EXPECT_EQ(dialog->rowChoices[0]->GetString(1), "Revert");
    EXPECT_EQ(dialog->continueButton->GetId(), WxSyncOperationDialog::ID_CONTINUE);
    screenshot("approval-dialog");

    // A newer question while this one is up: a busy notice, then the new one only. A held folder
    // gets its own row, which keeps it held unless the user confirms.
    const std::string held = fixture.data() + "/Held";
    questions[held].id = 103;
    questions[held].hold = true;
    questions[held].heldFolders = {held + "/photos"};
    postSyncOperationApproval({{plain, SYNC_OPERATION_PENDING},
                               {ampersand, SYNC_OPERATION_PENDING},
                               {held, SYNC_OPERATION_PENDING},
                               {fixture.data() + "/Done", SYNC_OPERATION_SYNC}},
                              questions);
    ASSERT_TRUE(pumpUntil([&] { return hub->approvalDialog && hub->approvalDialog != dialog; }));
    EXPECT_EQ(prompts->callsOf("busy").size(), busyBefore + 1);
    EXPECT_EQ(prompts->callsOf("busy").back().text,
              "Please wait...More changes made to Sync folder, Refreshing the list");
    dialog = hub->approvalDialog;
    std::vector<std::string> keys;
    for (const ApprovalRow& row : dialog->rows) keys.push_back(row.key);
    EXPECT_EQ(keys, (std::vector<std::string>{held, plain, ampersand}));
    ASSERT_EQ(dialog->rowChoices.size(), 3u);
    EXPECT_EQ(dialog->rowChoices[0]->GetString(0), "Keep held");
    EXPECT_EQ(dialog->rowChoices[0]->GetString(1), "Confirm");
    EXPECT_EQ(dialog->rowChoices[0]->GetSelection(), 0) << "confirming is never preselected";
    screenshot("approval-dialog-hold");

    // Revert the folder whose name holds '&': the answer reaches the engine under the folder's own
    // name. The engine never asked these questions (this test posted them), so nothing is reset.
    dialog->rowChoices[2]->SetSelection(1);
    LogCapture log;
    wxCommandEvent click(wxEVT_BUTTON, WxSyncOperationDialog::ID_CONTINUE);
    dialog->OnContinue(click);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_TRUE(dialog->folderMap.empty());
    EXPECT_TRUE(log.contains("The revert of " + ampersand + " answers a question no longer asked: nothing is reset"))
        << log.text();
    EXPECT_FALSE(log.contains("Resetting local folder")) << log.text();
    EXPECT_TRUE(runner->isSyncRunning());

    // An empty map only closes the question.
    postSyncOperationApproval({}, {});
    ASSERT_TRUE(pumpUntil([&] { return hub->approvalDialog == nullptr; }));
    EXPECT_EQ(prompts->callsOf("busy").size(), busyBefore + 1);
}

// The approval dialog against a running engine whose worker asks the questions itself: Continue
// answers exactly the rows the dialog showed, each with its question's id, and nothing else.
class ApprovalAnswers : public MainWindow {
protected:
    void SetUp() override {
        // No fixed waits: the loop looks at its queue often, scans read the disk at once, and its
        // intervals (between passes) are counted in quarter seconds.
        fixture.options.prepareWorker = [](KwWorker& worker) {
            worker.setLoopWait(20);
            worker.setScanDelays(0, 0);
            worker.setIntervalSecond(250);
        };
        MainWindow::SetUp();
    }
    std::string folder(const std::string& name) const { return sync.path() + "/" + name; }
    std::vector<std::string> rowKeys() const {
        std::vector<std::string> keys;
        if (hub->approvalDialog)
            for (const ApprovalRow& row : hub->approvalDialog->rows) keys.push_back(row.key);
        return keys;
    }
    // The folder's question was asked again of the worker (it is still held).
    std::string awaiting(const std::string& name) const {
        return "Awaiting user approval for proceeding with sync operation for :" + folder(name);
    }
    std::string confirmed(const std::string& name) const {
        return "The user confirmed the deletion of the vanished items of " + folder(name);
    }

    TempDir sync;
    TempDir aside;
};

TEST_F(ApprovalAnswers, ContinueAnswersTheRowsShownEachWithItsOwnQuestion) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    // Two folders of 55 files where moving "old" away is a mass change (7 of 55 items), and three
    // of one file each, which are held once it is gone.
    SyncServerControl device{server};
    KwLimitPathList paths;
    for (const std::string name : {"Bulk", "Undo", "Gone", "Keep", "Late"}) {
        device.makeFolder("phone", "/alice/" + name);
        paths.emplace_back("/alice/" + name, KwLimitPath{"/alice/" + name, folder(name), 0, 0, false});
        makeDirs(folder(name));
    }
    for (const std::string name : {"Bulk", "Undo"}) {
        for (int i = 0; i < 49; ++i)
            device.putFile("phone", "/alice/" + name + "/f" + std::to_string(i) + ".txt", "f" + std::to_string(i),
                           1700000000);
        for (int i = 0; i < 6; ++i)
            device.putFile("phone", "/alice/" + name + "/old/o" + std::to_string(i) + ".txt",
                           "o" + std::to_string(i), 1700000000);
    }
    for (const std::string name : {"Gone", "Keep", "Late"})
        device.putFile("phone", "/alice/" + name + "/only.txt", name + "'s only file", 1700000000);
    ASSERT_TRUE(runner->getSyncDB()->storeLimitPaths(paths, true));
    LogCapture startLog;
    runner->startSync(true);
    runner->syncNow();
    ASSERT_TRUE(pumpUntil([&] {
        for (const std::string name : {"Bulk", "Undo"})
            if (!fileExists(folder(name) + "/old/o5.txt") || !fileExists(folder(name) + "/f48.txt")) return false;
        for (const std::string name : {"Gone", "Keep", "Late"})
            if (!fileExists(folder(name) + "/only.txt")) return false;
        return runner->currentWorker() && runner->currentWorker()->passesCompleted() > 0;
    })) << "the folders never synced\n" << startLog.text();

    // Each change is one step on the disk, so no scan sees half of it.
    LogCapture log;
    ASSERT_EQ(::rename((folder("Bulk") + "/old").c_str(), (aside.path() + "/bulk-old").c_str()), 0);
    for (const std::string name : {"Gone", "Keep"}) ASSERT_EQ(::unlink((folder(name) + "/only.txt").c_str()), 0);
    runner->syncNow();
    ASSERT_TRUE(pumpUntil([&] {
        return rowKeys() == std::vector<std::string>{folder("Bulk"), folder("Gone"), folder("Keep")};
    })) << "rows: " << rowKeys().size() << "\n" << log.text();
    WxSyncOperationDialog* dialog = hub->approvalDialog;

    // "Sync" for the mass change (preselected), "Confirm" for one hold, the other left on "Keep held".
    dialog->rowChoices[1]->SetSelection(1);
    EXPECT_EQ(dialog->rowChoices[0]->GetSelection(), 0);
    EXPECT_EQ(dialog->rowChoices[2]->GetSelection(), 0);
    screenshot("approval-dialog-answers");

    // Asked after the dialog opened: the worker's question is on its way, not yet shown (the
    // toolkit does not run until Continue).
    ASSERT_EQ(::unlink((folder("Late") + "/only.txt").c_str()), 0);
    runner->syncNow();
    ASSERT_TRUE(eventually(
        [&] { return log.contains("Displaying list of folders for user approval ; " + folder("Late") + "added to list"); },
        [&] { return log.text(); }));
    ASSERT_EQ(hub->approvalDialog, dialog);
    const int keepAwaited = log.count(awaiting("Keep"));
    const int lateAwaited = log.count(awaiting("Late"));
    wxCommandEvent click(wxEVT_BUTTON, WxSyncOperationDialog::ID_CONTINUE);
    dialog->OnContinue(click);
    EXPECT_FALSE(dialog->IsShown());
    runner->syncNow();
    // The answered questions are used: the mass change goes to the server, and the confirmed hold's
    // file is deleted there. The others are asked again, still held.
    ASSERT_TRUE(eventually(
        [&] {
            if (log.contains(confirmed("Keep")) || log.contains(confirmed("Late"))) return true;
            return !server.fileInfo("/alice/Bulk/old").exists && !server.fileInfo("/alice/Gone/only.txt").exists &&
                   log.count(awaiting("Keep")) > keepAwaited && log.count(awaiting("Late")) > lateAwaited;
        },
        [&] { return log.text(); }));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_WARNING, confirmed("Gone")));
    EXPECT_FALSE(log.contains(confirmed("Keep"))) << "a hold left on \"Keep held\" was confirmed";
    EXPECT_FALSE(log.contains(confirmed("Late"))) << "a question the dialog never showed was answered";
    EXPECT_EQ(log.count("the answer is not kept"), 0) << "an answer named another question\n" << log.text();
    EXPECT_TRUE(server.fileInfo("/alice/Keep/only.txt").exists);
    EXPECT_TRUE(server.fileInfo("/alice/Late/only.txt").exists);
    EXPECT_TRUE(server.fileInfo("/alice/Bulk/f0.txt").exists);

    // "Revert" for a mass change asked now: the folder is reset to the server's contents, which
    // only a revert naming the question standing does. The holds shown beside it stay unanswered.
    ASSERT_EQ(::rename((folder("Undo") + "/old").c_str(), (aside.path() + "/undo-old").c_str()), 0);
    runner->syncNow();
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<std::string> keys = rowKeys();
        return !keys.empty() && keys.back() == folder("Undo");
    })) << "rows: " << rowKeys().size() << "\n" << log.text();
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{folder("Keep"), folder("Late"), folder("Undo")}));
    dialog = hub->approvalDialog;
    dialog->rowChoices.back()->SetSelection(1);
    screenshot("approval-dialog-revert");
    dialog->OnContinue(click);
    EXPECT_TRUE(log.contains("Resetting local folder " + folder("Undo") + " with server contents")) << log.text();
    EXPECT_FALSE(log.contains("Resetting local folder " + folder("Keep")));
    EXPECT_FALSE(log.contains("Resetting local folder " + folder("Late")));
    EXPECT_FALSE(log.contains("answers a question no longer asked")) << log.text();
    EXPECT_EQ(log.count("the answer is not kept"), 0) << "a hold left on \"Keep held\" was answered\n" << log.text();
    EXPECT_TRUE(runner->isSyncRunning());
    runner->syncNow();
    EXPECT_TRUE(pumpUntil([&] { return fileExists(folder("Undo") + "/old/o5.txt"); })) << log.text();
    EXPECT_TRUE(server.fileInfo("/alice/Undo/old/o0.txt").exists);
    EXPECT_FALSE(log.contains(confirmed("Keep")));
}

TEST_F(MainWindow, RecentErrorsWindowKeepsItsOwnRows) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    addActivity(ACTIVITY_UPLOAD, "Uploaded", "\\\\?\\C:\\Data\\a.txt", 1);
    addActivity(ACTIVITY_SYNC_ERROR, "TDNX-50021-Bad characters in file name", fixture.data() + "/e", 2);

    std::string title;
    MyTaskBarIcon tray;
    wxCommandEvent errors(wxEVT_MENU, TRAY_RECENT_ERRORS);
    wxTEST_DIALOG(tray.ProcessEvent(errors), CloseViewer(&title));
    EXPECT_EQ(title, "Recent Errors");

    auto* viewer =
        new ActivityViewer(ACTIVITY_FILTER_INFO, nullptr, 30001, "Recent Sync Activity", wxDefaultPosition,
                           wxSize(600, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    EXPECT_EQ(viewer->GetTitle(), "Recent Sync Activity");
    EXPECT_EQ(listColumn(viewer->m_list, 4), (std::vector<std::string>{"\\\\?\\C:\\Data\\a.txt"}));
    viewer->Show();
    screenshot("recent-activity-window");
    viewer->Destroy();

    // With the engine stopped, a new errors window shows nothing of the activity window's rows.
    runner->stopSync(true);
    auto* errorsWindow = new ActivityViewer(ACTIVITY_FILTER_PROBLEMS, nullptr, 30001, "Recent Sync Activity");
    EXPECT_EQ(errorsWindow->GetTitle(), "Recent Errors");
    EXPECT_EQ(errorsWindow->m_list->GetItemCount(), 0);
    errorsWindow->Destroy();
    pumpEvents(50);
}

TEST_F(MainWindow, HomeCommandsAndDialogs) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    addActivity(ACTIVITY_TRANSFER_ERROR, "TDNX-50007-Download failed", fixture.data() + "/d.txt");
    ASSERT_NO_FATAL_FAILURE(openMain());

    // Pause stops the engine and stores "disablesync"; Start undoes both.
    button(WxMainDialog::ID_TOGGLE_SYNC);
    EXPECT_FALSE(runner->isSyncRunning());
    EXPECT_EQ(Nimbrel::recordValue(runner->getConfigRecords()[0], "disablesync"), "1");
    EXPECT_EQ(main->m_toggleSyncButton->GetLabel(), "Start");
    EXPECT_EQ(main->m_warningText->GetLabel(), "WARNING: Sync is disabled, nothing will be synced");
    EXPECT_FALSE(main->m_syncNowButton->IsEnabled());
    button(WxMainDialog::ID_TOGGLE_SYNC);
    ASSERT_TRUE(pumpUntil([&] { return runner->isSyncRunning(); })) << "the engine did not start again";
    EXPECT_EQ(Nimbrel::recordValue(runner->getConfigRecords()[0], "disablesync"), "0");
    EXPECT_EQ(main->m_toggleSyncButton->GetLabel(), "Pause");

    // Sync Now: the notice reaches the recent log through the bridge.
    button(WxMainDialog::ID_SYNC_NOW);
    ASSERT_TRUE(pumpUntil([&] {
        return main->m_recentLogText->GetValue().Contains("Manual Sync Queued...");
    })) << main->m_recentLogText->GetValue();

    link(WxMainDialog::ID_OPEN_WEBSITE);
    EXPECT_EQ(launcher->opened, (std::vector<std::string>{server.url()}));
    // Where no browser can be started (no xdg-open on the machine) the user is told.
    {
        Platform::setLauncher(nullptr);
        TempDir nothing;
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", nothing.path().c_str(), 1);
        const std::size_t before = prompts->boxes().size();
        link(WxMainDialog::ID_OPEN_WEBSITE);
        ::setenv("PATH", path.c_str(), 1);
        Platform::setLauncher(launcher);
        ASSERT_EQ(prompts->boxes().size(), before + 1);
        EXPECT_EQ(prompts->boxes().back(),
                  "Warning | The website could not be opened: no web browser could be started.");
    }

    // Sync Permissions runs in the background and tells its start and end; a click after it
    // ended starts a new run.
    auto runs = [&](const char* what) {
        const wxString log = main->m_recentLogText->GetValue();
        int count = 0;
        for (std::size_t at = log.find(what); at != wxString::npos; at = log.find(what, at + 1)) ++count;
        return count;
    };
    link(WxMainDialog::ID_SYNC_PERMISSIONS);
    ASSERT_TRUE(pumpUntil([&] { return runs("Permission Sync Completed") == 1; }))
        << main->m_recentLogText->GetValue();
    ASSERT_TRUE(pumpUntil([&] { return !main->m_permissionSyncActivity->isRunning(); }));
    link(WxMainDialog::ID_SYNC_PERMISSIONS);
    ASSERT_TRUE(pumpUntil([&] { return runs("Permission Sync Completed") == 2; }))
        << main->m_recentLogText->GetValue();
    EXPECT_EQ(runs("Permission Sync Starting.."), 2);

    // "View" under Recent Errors: the Activity page, filtered to errors.
    link(WxMainDialog::ID_VIEW_ERRORS);
    EXPECT_EQ(main->m_toolbook->GetSelection(), 1);
    EXPECT_EQ(main->m_filterChoice->GetSelection(), 1);
    EXPECT_EQ(listColumn(main->m_activityList, 1), (std::vector<std::string>{"Error"}));

    // The dialogs the pages open, each shown modally and gone afterwards.
    wxTEST_DIALOG(link(WxMainDialog::ID_SELECT_FOLDERS), EndModalWith<WxAdvancedSettingsDialog>(wxID_OK));
    wxTEST_DIALOG(button(WxMainDialog::ID_OTHER_SETTINGS), EndModalWith<WxAdvancedSettingsDialog>(wxID_OK));
    wxTEST_DIALOG(button(WxMainDialog::ID_IMPORT_PERMISSIONS),
                  EndModalWith<WxPermissionImportDialog>(wxID_CANCEL));
    wxTEST_DIALOG(link(WxMainDialog::ID_RESOLVE_CONFLICTS),
                  EndModalWith<ResolveConflictsDialog>(wxID_CANCEL));
    EXPECT_EQ(main->m_resolveConflictsDialog, nullptr);

    // Change of sync location, reached by its command only: cancelled, and refused by "No".
    button(WxMainDialog::ID_SETTINGS_TITLE);
    EXPECT_EQ(prompts->callsOf("folder").back().text, "Choose Sync Location");
    prompts->answer(fixture.data() + "/elsewhere");
    prompts->answer("no");
    button(WxMainDialog::ID_SETTINGS_TITLE);
    EXPECT_EQ(
        prompts->boxes().back(),
        "Change Sync Location? | This will copy the Sync folder and all the files inside from its current "
        "location into the folder " +
            fixture.data() + "/elsewhere/" + userDataName);
    EXPECT_TRUE(runner->isSyncRunning());

    // "Change" brings the login form forward.
    link(WxMainDialog::ID_CHANGE_ACCOUNT);
    EXPECT_TRUE(hub->IsShown());
    EXPECT_EQ(hub->accountField->GetValue(), "alice");

    // The tray's commands without menu items: the data folder, and the update check.
    MyTaskBarIcon tray;
    wxCommandEvent dataFolder(wxEVT_MENU, TRAY_OPEN_DATA_FOLDER);
    tray.ProcessEvent(dataFolder);
    EXPECT_EQ(launcher->opened.back(), runner->getBasePath());
    const std::string savedUrl = updateUrl;
    updateUrl = "http://127.0.0.1:1/manifest.xml";
    wxCommandEvent check(wxEVT_MENU, TRAY_CHECK_UPDATES);
    tray.ProcessEvent(check);
    updateUrl = savedUrl;
    EXPECT_EQ(prompts->boxes().back(), "Check for New Versions | Could not check for new versions.");
}

// A reset that the runner refuses (another thread is stopping the engine) changes nothing and
// says so, instead of passing for done.
TEST(MainWindowResets, ARefusedResetIsShown) {
    static bool tls = false;
    if (!tls) Nimbrel::MwConnector::initSSL("", "", appDir());
    tls = true;
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false, stopping = false, release = false;
    AppRunnerFixture fixture;
    fixture.options.whileStopping = [&] {
        std::unique_lock<std::mutex> guard(lock);
        if (!armed) return;
        stopping = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    };
    KwAppRunner* runner = &fixture.start();
    PromptScript prompts;
    TestServer server;
    server.addUser("alice", "secret");
    auto* hub = new WxSettingsDialog("Nimbrel Ostrel");
    wxGetApp().hub = hub;
    hub->serverUrlField->SetValue(wxString::FromUTF8(server.url()));
    hub->accountField->SetValue("alice");
    hub->passwordField->SetValue("secret");
    wxCommandEvent connect(wxEVT_BUTTON, wxID_OK);
    hub->OnOK(connect);
    ASSERT_TRUE(pumpUntil([&] { return runner->isSyncRunning(); })) << "the engine never ran";
    KwActivityPtr row(new KwActivity(0, ACTIVITY_UPLOAD, "Uploaded", fixture.data() + "/x.txt", "host"));
    ASSERT_TRUE(runner->getActivityDB()->addActivity(row));
    auto* main = new WxMainDialog(hub, wxID_ANY, "Ostrel Settings");
    wxGetApp().mainWindow = main;

    {
        std::lock_guard<std::mutex> guard(lock);
        armed = true;
    }
    std::thread other([&] { runner->stopSync(true); });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, scaledWait(std::chrono::minutes(2)), [&] { return stopping; }))
            << "the other thread never began to stop the engine";
    }
    prompts->answer("yes");
    wxCommandEvent reset(wxEVT_BUTTON, WxMainDialog::ID_RESET_KEEP_LOGIN);
    main->ProcessWindowEvent(reset);
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        armed = false;
    }
    changed.notify_all();
    other.join();
    ActivityRows rows;
    runner->getActivityDB()->getActivities(rows, ACTIVITY_FILTER_ALL_BUT_SKIPPED);
    EXPECT_EQ(rows.size(), 1u);
    ASSERT_EQ(prompts->boxes().size(), 2u);
    EXPECT_EQ(prompts->boxes()[1],
              "Nimbrel Sync: Error | The synchronization data could not be cleared. Please try again.");

    wxGetApp().mainWindow = nullptr;
    main->Destroy();
    wxGetApp().hub = nullptr;
    hub->Destroy();
    pumpEvents(50);
    fixture.stop();
}

namespace {

std::string utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// What a window shows in one of the shipped languages.
struct Language {
    const char* name;
    const char* login;      // the login form's connect button
    const char* pages[4];   // the main window's pages
    const char* pause;      // Home's toggle button, while the engine runs
    const char* signedIn;   // Home's login line for alice
    const char* addFolder;  // the Settings dialog's first folder button
    const char* mainTitle;  // the main window's title, looked up through the toolkit
    const char* account;    // Home's account line with the storage the server reports
    const char* folders;    // Home's line of selected server folders, one of them
    const char* stats;      // the folder list's totals of that folder
    // GTK's and the toolkit's own: a question's buttons, a file chooser's buttons and places
    const char* yes;
    const char* no;
    const char* cancel;
    const char* open;
    const char* otherPlaces;
    // The Activity page: its filter, a conflict's and a download's kind, a date of 16 Dec 2026
    // 10:00 (UTC), the details' two labels and the row menu's first command
    const char* filters[3];
    const char* conflict;
    const char* download;
    const char* date;
    const char* pathLabel;
    const char* messageLabel;
    const char* openLocation;
    // The conflict dialog's line on the local file, up to the time and from its end up to the size
    const char* modifiedOn;
    const char* size;
    // Add Folder's heading, and the remote folder picker's top folders as the server lists them
    const char* newServerFolder;
    std::vector<std::string> topFolders;
};

const Language kLanguages[] = {
    {"german",
     "Anmelden",
     {"Übersicht", "Aktivität", "Einstellungen", "Hilfe"},
     "Pausieren",
     "Angemeldet als: alice",
     "Ordner hinzufügen",
     "Ostrel-Einstellungen",
     "Belegt: 103 B von unbegrenztem Speicher",
     "Serverordner (1 Ordner)\n",
     "88 B, 4 Dateien",
     "Ja",
     "Nein",
     "Abbrechen",
     "Öffnen",
     "Andere Orte",
     {"Alle", "Fehler", "Übersprungen"},
     "Konflikt",
     "Herunterladen",
     "16.12.2026 10:00:00",
     "Pfad: ",
     "Meldung: ",
     "Speicherort öffnen",
     "Geändert am: ",
     ", Größe: ",
     "Neuer Serverordner",
     {"Für mich freigegeben", "Meine Dateien"}},
    {"french",
     "Connexion",
     {"Accueil", "Activité", "Paramètres", "Aide"},
     "Suspendre",
     "Connecté en tant que : alice",
     "Ajouter un dossier",
     "Paramètres d'Ostrel",
     "Utilisation : 103 B sur stockage illimité",
     "Dossiers serveur (1 dossier)\n",
     "88 o, 4 fichiers",
     "Oui",
     "Non",
     "Annuler",
     "Ouvrir",
     "Autres emplacements",
     {"Tout", "Erreurs", "Ignorés"},
     "Conflit",
     "Télécharger",
     "16/12/2026 10:00:00",
     "Chemin : ",
     "Message : ",
     "Ouvrir l'emplacement",
     "Modifié le : ",
     ", taille : ",
     "Nouveau dossier serveur",
     {"Partagés avec moi", "Mes fichiers"}},
};

void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }

// The windows built while the parameter is the catalogue's language: the login form, the main
// window and the Settings dialog.
class InLanguage : public MainWindow, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
        catalogue.addMasterPoVfs(appDir() + "/translationsqv.zip", "core");
        ASSERT_EQ(catalogue.getLanguages(), (std::vector<std::string>{"english", "french", "german"}));
        catalogue.setLanguage(GetParam().name);
        applyToolkitLanguage(GetParam().name);
        translations = catalogue.loadPo(appDir() + "/translationsqv.zip", "core");
        ASSERT_TRUE(translations->isLoaded());
        MainWindow::SetUp();
    }
    void TearDown() override {
        MainWindow::TearDown();
        Nimbrel::PoManager::instance().setLanguage("english");
        applyToolkitLanguage("english");
    }

    // The texts `window` and its shown children show that the catalogue would have shown
    // translated: each one went past the translation. `asWritten`: texts these windows show
    // untranslated on purpose.
    std::vector<std::string> leftInEnglish(wxWindow* window, const std::vector<std::string>& asWritten = {}) {
        std::vector<std::string> english;
        auto check = [&](const wxString& shown, const std::string& what) {
            const std::string text = shown.ToStdString(wxConvUTF8);
            if (std::find(asWritten.begin(), asWritten.end(), text) != asWritten.end()) return;
            const std::string translation = translations->translate(text);
            if (!translation.empty() && translation != text) english.push_back(what + " \"" + text + "\"");
        };
        std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
            if (!w->IsShown()) return;
            // A window's title is its caller's: those of these windows are looked up in the
            // toolkit's own catalogue, as they always were.
            if (!w->IsTopLevel())
                check(w->GetLabel(), wxString(w->GetClassInfo()->GetClassName()).ToStdString());
            if (wxToolTip* tip = w->GetToolTip()) check(tip->GetTip(), "tooltip");
            if (auto* book = dynamic_cast<wxBookCtrlBase*>(w))
                for (std::size_t i = 0; i < book->GetPageCount(); ++i) check(book->GetPageText(i), "page");
            if (auto* list = dynamic_cast<wxListCtrl*>(w))
                for (int c = 0; c < list->GetColumnCount(); ++c) {
                    wxListItem column;
                    column.SetMask(wxLIST_MASK_TEXT);
                    list->GetColumn(c, column);
                    check(column.GetText(), "column");
                }
            for (wxWindow* child : w->GetChildren()) visit(child);
        };
        visit(window);
        return english;
    }
    // The labels and buttons of `window` narrower than their text, which is then cut.
    std::vector<std::string> cutShort(wxWindow* window) {
        std::vector<std::string> cut;
        std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
            if (!w->IsShown()) return;
            const bool ellipsized =
                w->HasFlag(wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END);
            if ((dynamic_cast<wxStaticText*>(w) && !ellipsized) || dynamic_cast<wxButton*>(w)) {
                wxClientDC dc(w);
                dc.SetFont(w->GetFont());
                const int needed = dc.GetMultiLineTextExtent(wxControl::RemoveMnemonics(w->GetLabel())).x;
                if (w->GetSize().x < needed)
                    cut.push_back(utf8(wxControl::RemoveMnemonics(w->GetLabel())) + " " +
                                  std::to_string(w->GetSize().x) + " < " + std::to_string(needed));
            }
            for (wxWindow* child : w->GetChildren()) visit(child);
        };
        visit(window);
        return cut;
    }
    std::string shot(const std::string& window) { return window + "-" + GetParam().name; }

    // The texts GTK shows in `dialog` while it runs modally (a screenshot of it kept); the
    // dialog is then cancelled.
    std::vector<std::string> shownTexts(wxDialog* dialog, const std::string& name) {
        std::vector<std::string> texts;
        dialog->CallAfter([&, dialog] {
            auto widget = [dialog] { return reinterpret_cast<GtkWidget*>(dialog->GetHandle()); };
            EXPECT_TRUE(pumpUntil([&] { return widget() && gtk_widget_get_mapped(widget()); })) << name;
            pumpEvents(300);
            screenshot(shot(name));
            if (GtkWidget* shown = widget()) {
                gtkLabels(shown, texts);
                gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
            }
        });
        dialog->ShowModal();
        return texts;
    }
    static void gtkLabels(GtkWidget* widget, std::vector<std::string>& texts) {
        if (GTK_IS_LABEL(widget)) texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
        if (GTK_IS_CONTAINER(widget))
            gtk_container_forall(
                GTK_CONTAINER(widget),
                [](GtkWidget* child, gpointer out) { gtkLabels(child, *static_cast<std::vector<std::string>*>(out)); },
                &texts);
    }

    std::shared_ptr<Nimbrel::PoLoader> translations;
};

}  // namespace

// With a language chosen, every text the login form, the main window's pages and the Settings
// dialog show through the catalogue is in that language; each is kept as a screenshot.
TEST_P(InLanguage, TheWindowsShowTheCataloguesLanguage) {
    const Language& language = GetParam();
    hub->Show();
    ASSERT_TRUE(pumpUntil([&] { return hub->IsShown(); }));
    EXPECT_EQ(utf8(hub->connectButton->GetLabel()), language.login);
    EXPECT_EQ(leftInEnglish(hub), std::vector<std::string>{});
    EXPECT_EQ(cutShort(hub), std::vector<std::string>{});
    screenshot(shot("login-form"));

    // A selected folder of four files (88 B) and the storage the server reports: Home's account
    // and folder lines and the folder list's totals as a user's account shows them.
    server.addUser("alice", "secret");
    SyncServerControl device(server);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        device.putFile("phone", std::string("/alice/Docs/") + name, std::string(22, 'x'), 1700000000);
    server.setStatusFields({{"storageusage", "103 B"}, {"sizelimit", "0 B"}});
    TempDir docs;
    KwLimitPathList folders;
    KwLimitPath docsFolder;
    docsFolder.path = "/alice/Docs";
    docsFolder.localPath = docs.path();
    folders.emplace_back(docsFolder.path, docsFolder);
    ASSERT_TRUE(runner->getSyncDB()->storeLimitPaths(folders, false));
    runner->getSyncDB()->setConfig("APP", "LIMITSYNC", "1");
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto fileTotal = [&] {
        std::int64_t size = 0, files = 0;
        runner->getSyncDB()->getLimitPathTotals("/alice/Docs", size, files);
        return files;
    };
    ASSERT_TRUE(pumpUntil([&] { return fileTotal() == 4; })) << fileTotal();

    // Opened as the program opens it, with the title it looks up through the toolkit.
    hub->showMainWindow();
    main = dynamic_cast<WxMainDialog*>(wxGetApp().mainWindow);
    ASSERT_TRUE(main && pumpUntil([&] { return main->IsShown(); }));
    EXPECT_EQ(utf8(main->GetTitle()), language.mainTitle);
    EXPECT_TRUE(pumpUntil([&] { return utf8(main->m_accountText->GetLabel()) == language.account; }))
        << utf8(main->m_accountText->GetLabel());
    EXPECT_EQ(utf8(main->m_serverFoldersText->GetLabel()), language.folders);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(utf8(main->m_toolbook->GetPageText(i)), language.pages[i]);
    EXPECT_EQ(utf8(main->FindWindow(WxMainDialog::ID_TOGGLE_SYNC)->GetLabel()), language.pause);
    EXPECT_EQ(utf8(main->m_loginStatusText->GetLabel()), language.signedIn);
    const char* pages[] = {"main-window-home", "main-window-activity", "main-window-settings",
                           "main-window-help"};
    for (int page = 0; page < 4; ++page) {
        main->selectPage(page);
        pumpEvents(50);
        EXPECT_EQ(leftInEnglish(main), std::vector<std::string>{}) << pages[page];
        EXPECT_EQ(cutShort(main), std::vector<std::string>{}) << pages[page];
        screenshot(shot(pages[page]));
    }

    auto* settings = new WxAdvancedSettingsDialog(0, nullptr, wxID_ANY, "Settings");
    settings->Show();
    ASSERT_TRUE(pumpUntil([&] { return settings->IsShown(); }));
    EXPECT_EQ(utf8(settings->m_addFolderButton->GetLabel()), language.addFolder);
    EXPECT_EQ(listColumn(settings->m_folderList, 4), std::vector<std::string>{language.stats});
    for (int page = 0; page < 2; ++page) {
        settings->m_notebook->SetSelection(page);
        pumpEvents(50);
        EXPECT_EQ(leftInEnglish(settings), std::vector<std::string>{}) << page;
        EXPECT_EQ(cutShort(settings), std::vector<std::string>{}) << page;
        if (page == 0) {
            EXPECT_EQ(cutColumnTexts(settings->m_folderList, {2, 3, 4}), std::vector<std::string>{});
        }
        screenshot(shot(page == 0 ? "settings-folders" : "settings-other"));
    }
    settings->Destroy();
    pumpEvents(50);
}

// The toolkit's and GTK's own texts follow the program's language: a question's Yes and No, a
// file chooser's buttons and places, and the titles looked up through the toolkit.
TEST_P(InLanguage, TheToolkitsOwnTextsFollowTheLanguage) {
    const Language& language = GetParam();
    for (const char* title : {"Sync Status", "Settings", "Folder Permissions", "Ostrel Settings",
                              "Recent Sync Activity", "Resolve Sync Conflict", "Select Remote Folder",
                              "New Server Folder", "Remote Permissions"})
        EXPECT_EQ(utf8(wxGetTranslation(title)), translations->translate(title)) << title;

    wxMessageDialog question(nullptr, wxGetApp().translate("Do you want to clear all Synchronization Data?"),
                             wxGetApp().translate("Warning"), wxYES_NO | wxICON_QUESTION);
    const std::vector<std::string> buttons = shownTexts(&question, "question");
    for (const char* text : {language.yes, language.no})
        EXPECT_NE(std::find(buttons.begin(), buttons.end(), text), buttons.end()) << text;

    wxFileDialog chooser(nullptr, wxGetApp().translate("Choose Configuration to Import"), "", "",
                         "*.xml", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    const std::vector<std::string> texts = shownTexts(&chooser, "file-chooser");
    for (const char* text : {language.cancel, language.open, language.otherPlaces})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
}

// What the user reads on the Activity page, in the conflict dialog, in Add Folder and its remote
// folder picker, and in the login form's list of languages is in the chosen language: labels,
// the filter, the kinds, the dates in the language's own form, the details, the row menu; each kept
// as a screenshot.
TEST_P(InLanguage, TheActivityPageAndTheFolderDialogsShowTheLanguage) {
    const Language& language = GetParam();
    // Dates in a known zone, in the language's own locale rather than the user's region.
    const ScopedEnv utc("TZ", "UTC0");
    const ScopedEnv all = ScopedEnv::unset("LC_ALL"), times = ScopedEnv::unset("LC_TIME"),
                    lang = ScopedEnv::unset("LANG");
    std::vector<std::string> languages;
    for (unsigned i = 0; i < hub->languageChoice->GetCount(); ++i)
        languages.push_back(utf8(hub->languageChoice->GetString(i)));
    EXPECT_EQ(languages, (std::vector<std::string>{"English", "Français", "Deutsch"}));
    EXPECT_EQ(utf8(hub->languageChoice->GetStringSelection()), languages[language.name[0] == 'f' ? 1 : 2]);

    ASSERT_NO_FATAL_FAILURE(signIn());
    const std::string data = fixture.data();
    makeDirs(data + "/Docs");
    writeFile(data + "/Docs/c.txt", "local c");
    writeFile(data + "/Docs/c(Conflict_2026-12-16 10-00-00).txt", "server c");
    const KwActivityPtr conflict = addActivity(ACTIVITY_CONFLICT, "Conflict", data + "/Docs/c.txt", 16);
    addActivity(ACTIVITY_DOWNLOAD, "Downloaded", data + "/Docs/d.txt", 16);
    ASSERT_NO_FATAL_FAILURE(openMain());
    main->selectPage(1);
    pumpEvents(50);
    std::vector<std::string> filters;
    for (unsigned i = 0; i < main->m_filterChoice->GetCount(); ++i)
        filters.push_back(utf8(main->m_filterChoice->GetString(i)));
    EXPECT_EQ(filters, (std::vector<std::string>{language.filters, language.filters + 3}));
    main->OnActivityColumnClick(*std::make_unique<wxListEvent>(listEvent(wxEVT_LIST_COL_CLICK, 0, 1)));
    EXPECT_EQ(listColumn(main->m_activityList, 1),
              (std::vector<std::string>{language.download, language.conflict}));
    EXPECT_EQ(listColumn(main->m_activityList, 0), (std::vector<std::string>{language.date, language.date}));
    EXPECT_EQ(cutColumnTexts(main->m_activityList, {0, 1}), std::vector<std::string>{});
    main->OnActivityItemSelected(*std::make_unique<wxListEvent>(listEvent(wxEVT_LIST_ITEM_SELECTED, 0)));
    const std::string details = utf8(main->m_activityDetailsText->GetValue());
    EXPECT_EQ(details.rfind(language.pathLabel + data + "/Docs/d.txt", 0), 0u) << details;
    const std::string message = language.messageLabel + std::string("Downloaded");
    EXPECT_EQ(details.substr(details.size() - std::min(details.size(), message.size())), message) << details;
    EXPECT_EQ(leftInEnglish(main), std::vector<std::string>{});
    screenshot(shot("main-window-activity-rows"));
    // The row menu, and its first command chosen: the row's place is shown.
    prompts->answer(language.openLocation);
    main->OnActivityRightClick(*std::make_unique<wxListEvent>(listEvent(wxEVT_LIST_ITEM_RIGHT_CLICK, 1)));
    ASSERT_FALSE(prompts->callsOf("menu").empty());
    std::istringstream menu(prompts->callsOf("menu").back().text);
    std::vector<std::string> commands;
    for (std::string line; std::getline(menu, line);) {
        EXPECT_EQ(translations->translate(line), "") << "left in English: " << line;
        commands.push_back(line);
    }
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], language.openLocation);
    EXPECT_EQ(launcher->revealed, std::vector<std::string>{data + "/Docs/c.txt"});

    // The conflict dialog: both files' lines.
    auto* dialog = new WxResolveConflictDialog(main, conflict, false, 30000, "Resolve Sync Conflict");
    for (const wxString& info : {dialog->m_localInfo, dialog->m_remoteInfo}) {
        const std::string line = utf8(info);
        EXPECT_EQ(line.rfind(language.modifiedOn, 0), 0u) << line;
        EXPECT_NE(line.find(language.size), std::string::npos) << line;
    }
    dialog->Show();
    EXPECT_EQ(leftInEnglish(dialog), std::vector<std::string>{});
    EXPECT_EQ(cutShort(dialog), std::vector<std::string>{});
    screenshot(shot("conflict-dialog"));
    dialog->Destroy();

    // Add Folder, as the Settings dialog opens it, and the picker of its server folder.
    auto* add = new WxNewFileServerFolderDialog(nullptr, 29500, _("New Server Folder"));
    add->Show();
    ASSERT_TRUE(pumpUntil([&] { return add->IsShown(); }));
    std::vector<std::string> labels;
    for (wxWindow* child : add->GetChildren())
        if (dynamic_cast<wxStaticText*>(child)) labels.push_back(utf8(child->GetLabel()));
    EXPECT_NE(std::find(labels.begin(), labels.end(), language.newServerFolder), labels.end())
        << testing::PrintToString(labels);
    EXPECT_EQ(leftInEnglish(add), std::vector<std::string>{});
    EXPECT_EQ(cutShort(add), std::vector<std::string>{});
    screenshot(shot("add-server-folder"));
    auto* picker =
        new WxRemoteFolderSelector("SYNCABLE", add, 21402, _("Select Remote Folder"), wxDefaultPosition,
                                   wxSize(600, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    wxTreeCtrl* tree = picker->m_folderTree;
    std::vector<std::string> top;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId i = tree->GetFirstChild(tree->GetRootItem(), cookie); i.IsOk();
         i = tree->GetNextChild(tree->GetRootItem(), cookie))
        top.push_back(utf8(tree->GetItemText(i)));
    EXPECT_EQ(top, language.topFolders);
    picker->Show();
    EXPECT_EQ(leftInEnglish(picker), std::vector<std::string>{});
    screenshot(shot("remote-folder-selector"));
    picker->Destroy();
    add->Destroy();
    pumpEvents(50);
}

namespace {

// Runs `whileShown` once a message box the program opens is up (the box still modal), and notes
// the window each box opened on.
class MessageBoxWatch : public wxModalDialogHook {
public:
    explicit MessageBoxWatch(std::function<void(wxDialog*)> whileShown) : whileShown_(std::move(whileShown)) {
        Register();
    }
    ~MessageBoxWatch() override { Unregister(); }
    std::vector<wxWindow*> parents;

protected:
    int Enter(wxDialog* dialog) override {
        if (dynamic_cast<wxMessageDialogBase*>(dialog)) {
            parents.push_back(dialog->GetParent());
            dialog->CallAfter([this, dialog] { whileShown_(dialog); });
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void(wxDialog*)> whileShown_;
};

// A machine where nothing can be started to open a file, a folder or a web page.
class NothingOpens : public Platform::Launcher {
public:
    bool open(const std::string&, std::string* error) override { return refuse(error); }
    bool run(const std::vector<std::string>&, std::string* error) override { return refuse(error); }
    bool reveal(const std::string&, std::string* error) override { return refuse(error); }

private:
    static bool refuse(std::string* error) {
        if (error) *error = "xdg-open cannot be started";
        return false;
    }
};

}  // namespace

// Under a window manager, with the approval question up (kept on top) and the user in the main
// window: a link that cannot open what it should tells the user in a box that comes above the
// question, not behind it, in the program's language: the website, the sync data folder and a
// conflict's local file, where nothing can be started to open them, and the sync data folder and a
// conflict's location where the opener started but failed; each box kept as a screenshot.
TEST_P(InLanguage, AFailedOpenIsToldAboveTheApprovalQuestion) {
    WindowManager manager;
    if (!manager.running()) GTEST_SKIP() << manager.why();
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(openMain());
    const std::string folder = fixture.data() + "/Plain";
    ApprovalQuestions questions;
    questions[folder].id = 101;
    postSyncOperationApproval({{folder, SYNC_OPERATION_PENDING}}, questions);
    ASSERT_TRUE(pumpUntil([&] { return hub->approvalDialog && hub->approvalDialog->IsShownOnScreen(); }))
        << "no approval question";
    WxSyncOperationDialog* question = hub->approvalDialog;
    main->Raise();
    main->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return main->IsActive(); }, 30000)) << "the main window never had the focus";
    pumpEvents(500);

    auto above = [](const std::string& upper, const std::string& lower) {
        const std::vector<std::string> order = stackingOrder();
        const auto u = std::find(order.begin(), order.end(), upper);
        const auto l = std::find(order.begin(), order.end(), lower);
        return u != order.end() && l != order.end() && u > l;
    };
    const std::string caption = utf8(wxGetApp().translate("Warning"));
    const std::string questionTitle = utf8(question->GetTitle());
    std::string picture;
    std::vector<std::string> texts;
    bool wasAbove = false;
    MessageBoxWatch watch([&](wxDialog* box) {
        auto widget = [box] { return reinterpret_cast<GtkWidget*>(box->GetHandle()); };
        EXPECT_TRUE(pumpUntil([&] { return widget() && gtk_widget_get_mapped(widget()); }, 30000)) << picture;
        wasAbove = pumpUntil([&] { return above(caption, questionTitle); }, 5000);
        pumpEvents(300);
        EXPECT_NE(screenshot(shot(picture)), "") << picture;
        texts.clear();
        if (GtkWidget* shown = widget()) {
            gtkLabels(shown, texts);
            gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
        }
    });
    std::unique_ptr<Prompts> scripted = setPrompts(nullptr);  // the toolkit's own boxes
    const auto nothingOpens = std::make_shared<NothingOpens>();
    Platform::setLauncher(nothingOpens);
    struct Case {
        std::string name;
        std::function<void()> open;
        const char* text;
    } cases[] = {
        {"website-box-above-approval", [&] { link(WxMainDialog::ID_OPEN_WEBSITE); },
         "The website could not be opened: no web browser could be started."},
        {"data-folder-box-above-approval",
         [&] {
             main->selectPage(3);
             button(WxMainDialog::ID_OPEN_DATA_FOLDER);
         },
         "The sync data folder could not be opened: no program to open it could be started."},
        // The opener starts but finds no program for folders: the box comes once it has ended.
        {"data-folder-opener-failed-box-above-approval",
         [&] {
             StandInOpener opener("exit 4", nothingOpens);
             const int running = openersRunning();
             main->selectPage(3);
             button(WxMainDialog::ID_OPEN_DATA_FOLDER);
             EXPECT_TRUE(pumpUntil([&] { return openersRunning() == running; }, 60000))
                 << "the opener never ended";
         },
         "The sync data folder could not be opened: the program that opens it failed."},
        // A conflict's own dialog, modal over the main window, and its link to the local file.
        {"conflict-file-box-above-approval",
         [&] {
             const std::string file = fixture.data() + "/Plain/a.txt";
             makeDirs(fixture.data() + "/Plain");
             writeFile(file, "local");
             writeFile(fixture.data() + "/Plain/a(Conflict_2024-01-02 03-04-05).txt", "server");
             KwActivityPtr row = addActivity(ACTIVITY_CONFLICT, "Conflict", file);
             auto* dialog = new WxResolveConflictDialog(main, row, false, 30000, "Resolve Sync Conflict");
             dialog->CallAfter([dialog] {
                 wxHyperlinkEvent openLocal(dialog, 30003, "");
                 dialog->OnOpenLocal(openLocal);
                 dialog->EndModal(wxID_CANCEL);
             });
             dialog->ShowModal();
             dialog->Destroy();
         },
         "The file could not be opened: no program to open it could be started."},
        // The same dialog's "Open Location", where the opener starts but fails (no file manager
        // on the session bus, so the file's folder is opened).
        {"location-opener-failed-box-above-approval",
         [&] {
             TempDir none;
             const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + none.path() + "/no-bus");
             StandInOpener opener("exit 3", nothingOpens);
             const std::string file = fixture.data() + "/Plain/b.txt";
             makeDirs(fixture.data() + "/Plain");
             writeFile(file, "local");
             KwActivityPtr row = addActivity(ACTIVITY_CONFLICT, "Conflict", file);
             auto* dialog = new WxResolveConflictDialog(main, row, false, 30000, "Resolve Sync Conflict");
             dialog->CallAfter([&, dialog] {
                 const int running = openersRunning();
                 wxCommandEvent openLocation(wxEVT_BUTTON, 30005);
                 dialog->OnOpenLocation(openLocation);
                 EXPECT_TRUE(pumpUntil([&] { return openersRunning() == running; }, 60000))
                     << "the opener never ended";
                 dialog->EndModal(wxID_CANCEL);
             });
             dialog->ShowModal();
             dialog->Destroy();
         },
         "The location could not be opened: the program that opens it failed."},
    };
    for (const Case& c : cases) {
        picture = c.name;
        wasAbove = false;
        const std::size_t boxes = watch.parents.size();
        c.open();
        ASSERT_EQ(watch.parents.size(), boxes + 1) << c.name << ": no box";
        EXPECT_EQ(watch.parents.back(), question) << c.name << ": the box did not open on the question";
        EXPECT_TRUE(wasAbove) << c.name << ": the box opened behind the question";
        const std::string told = utf8(wxGetApp().translate(c.text));
        EXPECT_NE(told, c.text) << "not translated";
        EXPECT_NE(std::find(texts.begin(), texts.end(), told), texts.end()) << c.name << ": " << told;
    }
    Platform::setLauncher(launcher);
    setPrompts(std::move(scripted));
}

INSTANTIATE_TEST_SUITE_P(Shipped, InLanguage, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// Runs `whileShown` once a dialog of class T the program opens modally is on screen, then ends it
// as cancelled.
template <typename T>
class ModalWatch : public wxModalDialogHook {
public:
    explicit ModalWatch(std::function<void(T*)> whileShown) : whileShown_(std::move(whileShown)) {
        Register();
    }
    ~ModalWatch() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* watched = dynamic_cast<T*>(dialog))
            dialog->CallAfter([this, watched] {
                whileShown_(watched);
                if (watched->IsModal()) watched->EndModal(wxID_CANCEL);
            });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void(T*)> whileShown_;
};

}  // namespace

// Under a window manager, the conflict list opens centred on the main window it was opened from,
// wherever that window stands, not at the screen's corner.
TEST_F(MainWindow, TheConflictListOpensOnTheMainWindow) {
    WindowManager manager;
    if (!manager.running()) GTEST_SKIP() << manager.why();
    ASSERT_NO_FATAL_FAILURE(openMain());
    const std::string mainTitle = utf8(main->GetTitle());
    main->Move(500, 300);
    ASSERT_TRUE(pumpUntil([&] { return outerRectOf(mainTitle).x >= 400; }, 30000))
        << "the main window never moved";
    ScreenRect parent, own;
    ModalWatch<ResolveConflictsDialog> watch([&](ResolveConflictsDialog* dialog) {
        const std::string title = utf8(dialog->GetTitle());
        // Placed by the window manager once it is mapped, and by the dialog after that.
        pumpUntil(
            [&] {
                own = outerRectOf(title);
                parent = outerRectOf(mainTitle);
                return own.width > 0 &&
                       std::abs((own.x + own.width / 2) - (parent.x + parent.width / 2)) <= 8 &&
                       std::abs((own.y + own.height / 2) - (parent.y + parent.height / 2)) <= 8;
            },
            10000);
        screenshot("conflict-list-on-the-main-window");
    });
    link(WxMainDialog::ID_RESOLVE_CONFLICTS);
    ASSERT_GT(own.width, 0) << "the conflict list never showed";
    EXPECT_NEAR(own.x + own.width / 2, parent.x + parent.width / 2, 8)
        << "at " << own.x << "," << own.y << " over the main window at " << parent.x << "," << parent.y;
    EXPECT_NEAR(own.y + own.height / 2, parent.y + parent.height / 2, 8)
        << "at " << own.x << "," << own.y << " over the main window at " << parent.x << "," << parent.y;
}
