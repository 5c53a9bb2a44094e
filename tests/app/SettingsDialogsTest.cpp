// The "Settings" dialog and the dialogs it opens, against a running engine signed in to the test
// server: server folders added, disabled and removed (the engine restarting and syncing them),
// the new-folder checks and the remote selector, the other settings, the bandwidth limits and
// the active-hours schedule (the engine applying them).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>
#include <wx/timer.h>

#include <functional>

#include <functional>

#include "AppTestSupport.h"
#include "DialogEngineFixture.h"
#include "ScriptedPrompts.h"
#include "dunmere/app/settings/WxAdvancedSettingsDialog.h"
#include "dunmere/app/settings/WxBandwidthSettingsDialog.h"
#include "dunmere/app/settings/WxNewFileServerFolderDialog.h"
#include "dunmere/app/settings/WxRemoteFolderSelector.h"
#include "dunmere/app/settings/WxScheduleDialog.h"
#include "dunmere/app/settings/logic/FolderRules.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "platform/Launcher.h"
#include "synccore/TimeUtil.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Answers the new-folder dialog as a user who picked these folders (through its own checks).
class PickNewFolder : public wxExpectModalBase<WxNewFileServerFolderDialog, PickNewFolder> {
public:
    PickNewFolder(std::string remote, std::string local)
        : remote_(std::move(remote)), local_(std::move(local)) {}

protected:
    int OnInvoked(WxNewFileServerFolderDialog* dialog) const override {
        const bool accepted = dialog->acceptRemoteFolder(remote_) && dialog->acceptLocalFolder(local_);
        dialog->m_syncPermissions = 0;
        dialog->m_syncType = 0;
        return accepted ? wxID_OK : wxID_CANCEL;
    }

private:
    std::string remote_, local_;
};

// Acts on a dialog of class T once the event loop runs it modally, as a user would; a dialog
// still open afterwards is cancelled. When `mustAppear`, a dialog that never comes is a failure.
template <class T>
void whenModal(std::function<void(T*)> act, bool mustAppear = true, int tries = 200) {
    wxTheApp->CallAfter([act, mustAppear, tries] {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<T*>(w);
            if (!dialog || !dialog->IsModal()) continue;
            act(dialog);
            if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
            return;
        }
        if (tries > 0)
            whenModal<T>(act, mustAppear, tries - 1);
        else if (mustAppear)
            ADD_FAILURE() << "the dialog never appeared";
    });
}

KwLimitPathList storedFolders(KwAppRunner& runner) {
    KwLimitPathList list;
    runner.getSyncDB()->getLimitPaths(list, true);
    return list;
}

std::string describeFolders(KwAppRunner& runner) {
    std::string text;
    for (const auto& e : storedFolders(runner))
        text += e.first + "=" + e.second.localPath + (e.second.syncDisabled ? " (disabled) " : " ");
    return text;
}

class RecordingReveal : public Platform::Launcher {
public:
    bool open(const std::string&, std::string*) override { return true; }
    bool run(const std::vector<std::string>&, std::string*) override { return true; }
    bool reveal(const std::string& path, std::string*) override {
        revealed.push_back(path);
        return true;
    }
    std::vector<std::string> revealed;
};

// Lets a modal dialog of type T come and go at once, for a test that works on it afterwards.
template <typename T>
class LeaveAt : public wxExpectModalBase<T, LeaveAt<T>> {
protected:
    int OnInvoked(T*) const override { return wxID_CANCEL; }
};

// A click as the toolkit delivers it: a button event from the button itself.
void press(wxWindow* control, wxEventType type = wxEVT_BUTTON, int checked = 0) {
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(checked);
    control->ProcessWindowEvent(event);
}

// Esc pressed while `focus` has the keyboard: the toolkit first offers it to the window's
// char-hook handlers, from the focused control up.
void pressEscape(wxWindow* focus) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(focus);
    focus->ProcessWindowEvent(key);
}

// Runs `step` once, `milliseconds` from now, from whatever loop runs then (a modal dialog's
// included): a user acting on what has been on screen for a moment.
void after(int milliseconds, std::function<void()> step) {
    auto* timer = new wxTimer;
    timer->Bind(wxEVT_TIMER, [timer, step](wxTimerEvent&) {
        // The step may run a modal loop: the timer goes only once it is through.
        step();
        wxTheApp->CallAfter([timer] { delete timer; });
    });
    timer->StartOnce(milliseconds);
}

class SettingsDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        WxAdvancedSettingsDialog::s_selectedFolder = -1;
        docs = engine.localFolder("Docs");
        engine.device.makeFolder("phone", "/alice/Docs");
        engine.device.putFile("phone", "/alice/Docs/d.txt", "docs file", 1700000000);
        engine.device.makeFolder("phone", "/alice/Photos");
        engine.device.putFile("phone", "/alice/Photos/p.jpg", "photo", 1700000000);
        engine.device.makeFolder("phone", "/alice/Archive");
        engine.start();
        engine.selectFolder("/alice/Docs", docs);
        engine.signIn();
        ASSERT_TRUE(eventually([&] { return fileExists(docs + "/d.txt"); }));
    }
    void TearDown() override {
        Platform::setLauncher(nullptr);
        engine.stop();
    }
    WxAdvancedSettingsDialog* open(int page) {
        return new WxAdvancedSettingsDialog(page, nullptr, wxID_ANY, "Settings");
    }
    void click(WxAdvancedSettingsDialog* dialog, void (WxAdvancedSettingsDialog::*handler)(wxCommandEvent&)) {
        wxCommandEvent event(wxEVT_BUTTON);
        (dialog->*handler)(event);
    }
    void select(WxAdvancedSettingsDialog* dialog, long row) {
        dialog->m_folderList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        pumpEvents(20);
        ASSERT_EQ(WxAdvancedSettingsDialog::s_selectedFolder, row);
    }
    std::vector<std::string> rows(WxAdvancedSettingsDialog* dialog, int column) {
        std::vector<std::string> out;
        for (long i = 0; i < dialog->m_folderList->GetItemCount(); ++i)
            out.push_back(dialog->m_folderList->GetItemText(i, column).ToStdString(wxConvUTF8));
        return out;
    }

    DialogEngineFixture engine;
    std::string docs;
    PromptScript prompts;
};

}  // namespace

TEST_F(SettingsDialogs, FoldersAreAddedDisabledAndRemovedThroughTheEngine) {
    WxAdvancedSettingsDialog* dialog = open(0);
    dialog->Show();
    EXPECT_TRUE(dialog->m_foldersPanel->IsShown());
    EXPECT_EQ(rows(dialog, 0), std::vector<std::string>{"/alice/Docs"});
    EXPECT_EQ(rows(dialog, 2), std::vector<std::string>{"Two-way sync"});
    EXPECT_EQ(rows(dialog, 3), std::vector<std::string>{"No"});
    EXPECT_EQ(cutColumnTexts(dialog->m_folderList, {2, 3, 4}), std::vector<std::string>{});
    EXPECT_EQ(WxAdvancedSettingsDialog::s_selectedFolder, 0);  // row 0 selected on load
    EXPECT_TRUE(dialog->m_addFolderButton->IsEnabled());

    // Add Photos: stored with Docs, the engine restarts and the folder's file arrives.
    const std::string photos = engine.localFolder("Photos");
    KwWorkerPtr before = engine.runner().currentWorker();
    wxTEST_DIALOG(click(dialog, &WxAdvancedSettingsDialog::OnAddFolder),
                  PickNewFolder("/alice/Photos", photos));
    EXPECT_EQ(describeFolders(engine.runner()), "/alice/Docs=" + docs + " /alice/Photos=" + photos + " ");
    EXPECT_NE(engine.runner().currentWorker(), before);
    EXPECT_EQ(rows(dialog, 0), (std::vector<std::string>{"/alice/Docs", "/alice/Photos"}));
    engine.runner().syncNow();
    EXPECT_TRUE(eventually([&] { return fileExists(photos + "/p.jpg"); },
                           [&] { return describeFolders(engine.runner()); }));
    // The totals follow the engine's count while the list is open, and still show whole.
    const std::vector<std::string> totals{folderStatsText(9, 1, " files"), folderStatsText(5, 1, " files")};
    EXPECT_TRUE(pumpUntil([&] { return rows(dialog, 4) == totals; }))
        << ::testing::PrintToString(rows(dialog, 4));
    EXPECT_EQ(cutColumnTexts(dialog->m_folderList, {2, 3, 4}), std::vector<std::string>{});
    // The rebuild left no selection: a stale index would name another folder now.
    EXPECT_EQ(WxAdvancedSettingsDialog::s_selectedFolder, -1);
    click(dialog, &WxAdvancedSettingsDialog::OnRemoveFolder);
    EXPECT_EQ(prompts->boxes().back(), "Warning | Select a folder entry to remove");
    EXPECT_EQ(storedFolders(engine.runner()).size(), 2u);

    // Disable Photos: asked first; No changes nothing, Yes stores it and restarts the engine.
    ASSERT_NO_FATAL_FAILURE(select(dialog, 1));
    prompts->answer("no");
    click(dialog, &WxAdvancedSettingsDialog::OnToggleFolderSync);
    EXPECT_FALSE(storedFolders(engine.runner())[1].second.syncDisabled);
    prompts->answer("yes");
    before = engine.runner().currentWorker();
    click(dialog, &WxAdvancedSettingsDialog::OnToggleFolderSync);
    EXPECT_EQ(describeFolders(engine.runner()),
              "/alice/Docs=" + docs + " /alice/Photos=" + photos + " (disabled) ");
    EXPECT_EQ(dialog->m_toggleSyncButton->GetLabel(), "Enable Sync");
    EXPECT_NE(engine.runner().currentWorker(), before);
    screenshot("settings-folders");
    // Enabling asks nothing.
    click(dialog, &WxAdvancedSettingsDialog::OnToggleFolderSync);
    EXPECT_FALSE(storedFolders(engine.runner())[1].second.syncDisabled);
    EXPECT_EQ(dialog->m_toggleSyncButton->GetLabel(), "Disable Sync");

    // Remove Photos: its row and records go, the files stay on disk and on the server.
    prompts->answer("yes");
    click(dialog, &WxAdvancedSettingsDialog::OnRemoveFolder);
    EXPECT_EQ(describeFolders(engine.runner()), "/alice/Docs=" + docs + " ");
    EXPECT_EQ(rows(dialog, 0), std::vector<std::string>{"/alice/Docs"});
    EXPECT_EQ(WxAdvancedSettingsDialog::s_selectedFolder, -1);
    EXPECT_TRUE(fileExists(photos + "/p.jpg"));
    EXPECT_TRUE(engine.server.fileInfo("/alice/Photos/p.jpg").exists);
    EXPECT_TRUE(engine.runner().isSyncRunning());

    // Open Location shows the selected folder.
    auto reveal = std::make_shared<RecordingReveal>();
    Platform::setLauncher(reveal);
    ASSERT_NO_FATAL_FAILURE(select(dialog, 0));
    click(dialog, &WxAdvancedSettingsDialog::OnOpenLocation);
    EXPECT_EQ(reveal->revealed, std::vector<std::string>{docs});
    dialog->Destroy();
}

// The choices of the new-folder dialog reach the engine through its own OK button.
TEST_F(SettingsDialogs, AddFolderStoresTheSyncTypeAndPermissionsChosenInItsDialog) {
    WxAdvancedSettingsDialog* dialog = open(0);
    dialog->Show();
    const std::string photos = engine.localFolder("Photos");
    whenModal<WxNewFileServerFolderDialog>([&](WxNewFileServerFolderDialog* d) {
        ASSERT_TRUE(d->acceptRemoteFolder("/alice/Photos"));
        ASSERT_TRUE(d->acceptLocalFolder(photos));
        d->m_syncTypeCombo->SetSelection(1);  // "One-way sync (Remote to Local)"
        d->m_syncPermissionsCheck->SetValue(true);
        prompts->answer("yes");
        wxCommandEvent ticked(wxEVT_CHECKBOX, d->m_syncPermissionsCheck->GetId());
        ticked.SetEventObject(d->m_syncPermissionsCheck);
        ticked.SetInt(1);
        d->m_syncPermissionsCheck->ProcessWindowEvent(ticked);
        pumpEvents(200);
        screenshot("add-folder-one-way");
        wxWindow* ok = d->FindWindow(wxID_OK);
        ASSERT_NE(ok, nullptr);
        ASSERT_TRUE(ok->IsEnabled());
        wxCommandEvent pressed(wxEVT_BUTTON, wxID_OK);
        pressed.SetEventObject(ok);
        ok->ProcessWindowEvent(pressed);
        EXPECT_FALSE(d->IsModal());  // the button ended the dialog
    });
    click(dialog, &WxAdvancedSettingsDialog::OnAddFolder);
    const KwLimitPathList folders = storedFolders(engine.runner());
    ASSERT_EQ(folders.size(), 2u) << describeFolders(engine.runner());
    EXPECT_EQ(folders[1].first, "/alice/Photos");
    EXPECT_EQ(folders[1].second.localPath, photos);
    EXPECT_EQ(folders[1].second.syncType, 1);
    EXPECT_EQ(folders[1].second.syncPermissions, 1);
    EXPECT_EQ(rows(dialog, 2), (std::vector<std::string>{"Two-way sync", "One-way sync (Remote to Local)"}));
    dialog->Destroy();
}

// A central configuration that arrives while the dialog is open locks the folder commands at
// the moment the user gives one: the dialog asks the server again each time.
TEST_F(SettingsDialogs, APendingCentralConfigurationLocksTheFolderCommands) {
    engine.runner().saveGeneralSettings("", "", "", "", 120, false, false, "english", true);
    WxAdvancedSettingsDialog* dialog = open(0);
    dialog->Show();
    ASSERT_FALSE(dialog->m_centralizedConfig);  // nothing was pending when it opened
    ASSERT_TRUE(dialog->m_allowRemoteManagementCheck->GetValue());
    const std::string locked =
        "Warning | RMC is set for Limit Folders. Cannot add or remove Sync folders, or change ";
    const std::string before = describeFolders(engine.runner());
    struct Case {
        const char* what;
        void (WxAdvancedSettingsDialog::*handler)(wxCommandEvent&);
        const char* lockedWhat;
    } cases[] = {
        {"Add Folder", &WxAdvancedSettingsDialog::OnAddFolder, "permissions"},
        {"Remove Folder", &WxAdvancedSettingsDialog::OnRemoveFolder, "permissions"},
        {"Disable Sync", &WxAdvancedSettingsDialog::OnToggleFolderSync, "settings"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine.server.queueRmcCommand(
            "alice", "pending" + std::to_string(++n), "10013", "",
            "<xml><dunmere><globalbwforupload>200</globalbwforupload></dunmere></xml>");
        ASSERT_NO_FATAL_FAILURE(select(dialog, 0));
        prompts->answer("yes");
        whenModal<WxNewFileServerFolderDialog>(
            [](WxNewFileServerFolderDialog*) { ADD_FAILURE() << "the new-folder dialog opened"; }, false);
        const std::size_t boxes = prompts->boxes().size();
        click(dialog, c.handler);
        ASSERT_EQ(prompts->boxes().size(), boxes + 1);
        EXPECT_EQ(prompts->boxes().back(), locked + c.lockedWhat);
        EXPECT_EQ(describeFolders(engine.runner()), before);
    }
    pumpEvents(50);
    // Without a configuration pending, the same command goes through.
    ASSERT_NO_FATAL_FAILURE(select(dialog, 0));
    prompts->answer("yes");
    click(dialog, &WxAdvancedSettingsDialog::OnToggleFolderSync);
    EXPECT_TRUE(storedFolders(engine.runner())[0].second.syncDisabled);
    dialog->Destroy();
}

// A stored schedule is shown as the engine applies it; one the engine cannot read (and so
// applies as none) is shown as no schedule, and Save gives it back unchanged unless the user
// changed the choice.
TEST_F(SettingsDialogs, TheScheduleDialogShowsWhatTheEngineAppliesAndKeepsWhatItCannotRead) {
    struct Case {
        std::string text;
        std::vector<int> checked;
        const char* from;
        const char* to;
        std::string saved;
    } cases[] = {
        {"Custom Schedule =1,5@08:00:00-18:30:00",
         {2, 6},
         "08:00:00",
         "18:30:00",
         "Custom Schedule =1,5@08:00:00-18:30:00"},
        {"Custom Schedule =-1@07:15-19:00",
         {0},
         "07:15:00",
         "19:00:00",
         "Custom Schedule =-1@07:15:00-19:00:00"},
        {"Custom Schedule =1,2,3,4,5,@08:00:00-18:00:00",
         {},
         "08:00:00",
         "20:00:00",
         "Custom Schedule =1,2,3,4,5,@08:00:00-18:00:00"},
        {"Custom Schedule =Mon@08:00:00-18:00:00",
         {},
         "08:00:00",
         "20:00:00",
         "Custom Schedule =Mon@08:00:00-18:00:00"},
        {"Custom Schedule =1@10:60:00-18:00:00",
         {},
         "08:00:00",
         "20:00:00",
         "Custom Schedule =1@10:60:00-18:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto* schedule = new WxScheduleDialog(1);
        schedule->setSchedule(c.text);
        std::vector<int> checked;
        for (int i = 0; i < 8; ++i)
            if (schedule->m_dayList->IsChecked(i)) checked.push_back(i);
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(schedule->m_fromPicker->GetValue().FormatISOTime().ToStdString(), c.from);
        EXPECT_EQ(schedule->m_toPicker->GetValue().FormatISOTime().ToStdString(), c.to);
        ASSERT_TRUE(schedule->buildSchedule());
        EXPECT_EQ(schedule->m_schedule, c.saved);
        schedule->Destroy();
    }

    // Once the user chooses, the choice is saved in place of the unreadable text.
    auto* schedule = new WxScheduleDialog(1);
    schedule->setSchedule("Custom Schedule =1,2,3,4,5,@08:00:00-18:00:00");
    schedule->Show();
    screenshot("schedule-unreadable");
    schedule->m_dayList->Check(2);
    wxCommandEvent toggled(wxEVT_CHECKLISTBOX);
    schedule->OnDayToggled(toggled);
    ASSERT_TRUE(schedule->buildSchedule());
    EXPECT_EQ(schedule->m_schedule, "Custom Schedule =1@08:00:00-20:00:00");
    schedule->Destroy();
}

// Stored times are shown as the engine reads them ("06:00" is 06:00:00); a time the engine
// cannot read stays stored as it is through a Save that did not touch its picker.
TEST_F(SettingsDialogs, TheBandwidthDialogShowsStoredTimesAsTheEngineReadsThem) {
    engine.runner().saveBandwidthSettings(-1, -1, 100, -1, "06:00", "22:00:60", -1);
    WxAdvancedSettingsDialog* settings = open(1);
    wxCommandEvent event(wxEVT_BUTTON);
    // The dialog is modal on top of Settings; it is kept once made, so what it showed stays.
    wxTEST_DIALOG(settings->OnEditBandwidth(event), LeaveAt<WxBandwidthSettingsDialog>());
    WxBandwidthSettingsDialog* dialog = settings->m_bandwidthDialog;
    ASSERT_NE(dialog, nullptr);
    auto picker = [&](int id) { return static_cast<wxTimePickerCtrl*>(dialog->FindWindow(id)); };
    auto shown = [&](int id) { return picker(id)->GetValue().FormatISOTime().ToStdString(); };
    EXPECT_EQ(shown(19113), "06:00:00");
    EXPECT_EQ(shown(19114), "20:00:00");  // its own time: the stored one is no time
    // The stored limit is on and can be changed; the ones off are empty and cannot.
    auto* altUpload = static_cast<wxSpinCtrl*>(dialog->FindWindow(19110));
    EXPECT_TRUE(static_cast<wxCheckBox*>(dialog->FindWindow(19108))->GetValue());
    EXPECT_TRUE(altUpload->IsEnabled());
    EXPECT_EQ(altUpload->GetValue(), 100);
    for (int off : {19106, 19107, 19111}) EXPECT_FALSE(dialog->FindWindow(off)->IsEnabled()) << off;
    // The hook above ended it before it came up: shown for the picture only.
    dialog->Show();
    screenshot("bandwidth-unreadable-time");
    dialog->Hide();
    auto stored = [&] {
        std::int64_t gu = 0, gd = 0, au = 0, ad = 0;
        std::string from, to;
        int day = 9;
        engine.runner().readBandwidthSettings(gu, gd, au, ad, from, to, day);
        return from + "-" + to;
    };
    EXPECT_TRUE(dialog->saveSettings());
    EXPECT_EQ(stored(), "06:00-22:00:60");
    setPickerTime(picker(19114), 21, 0, 0);
    EXPECT_TRUE(dialog->saveSettings());
    EXPECT_EQ(stored(), "06:00-21:00:00");
    settings->Destroy();
}

TEST_F(SettingsDialogs, AnotherLocalFolderForAServerFolderSendsNoDeletions) {
    // Photos synced to one local folder, then its row dropped while its records stayed (as an
    // older program left them); choosing another local folder must not read as deletions.
    const std::string first = engine.localFolder("PhotosOld");
    engine.selectFolder("/alice/Photos", first);
    engine.runner().stopSync(true);
    engine.runner().startSync(true);
    engine.runner().syncNow();
    ASSERT_TRUE(eventually([&] { return fileExists(first + "/p.jpg"); }));
    engine.runner().stopSync(true);
    engine.runner().getSyncDB()->deleteLimitPath("/alice/Photos");
    engine.runner().startSync(true);

    WxAdvancedSettingsDialog* dialog = open(0);
    const std::string second = engine.localFolder("PhotosNew");
    wxTEST_DIALOG(click(dialog, &WxAdvancedSettingsDialog::OnAddFolder),
                  PickNewFolder("/alice/Photos", second));
    engine.runner().syncNow();
    EXPECT_TRUE(eventually([&] { return fileExists(second + "/p.jpg"); }));
    EXPECT_TRUE(engine.server.fileInfo("/alice/Photos/p.jpg").exists);
    EXPECT_TRUE(fileExists(first + "/p.jpg"));
    dialog->Destroy();
}

TEST_F(SettingsDialogs, NewFolderChecksAndTheRemoteSelector) {
    engine.selectFolder("/alice/Archive", engine.localFolder("Archive"));
    engine.runner().getSyncDB()->setLimitPathDisabled("/alice/Archive", 1);
    auto* dialog = new WxNewFileServerFolderDialog(nullptr, 29500, "ignored");
    EXPECT_EQ(dialog->GetTitle(), "Add new Server Folder");
    EXPECT_FALSE(dialog->m_addButton->IsEnabled());
    EXPECT_FALSE(dialog->acceptLocalFolder(docs));
    EXPECT_FALSE(dialog->acceptLocalFolder(docs + "/sub"));
    EXPECT_FALSE(dialog->acceptLocalFolder(engine.root() + "/Archive"));  // disabled ones count
    EXPECT_FALSE(dialog->acceptRemoteFolder("/alice/Docs"));
    EXPECT_FALSE(dialog->acceptRemoteFolder("/alice/Docs/2024"));
    EXPECT_FALSE(dialog->acceptRemoteFolder("/alice"));
    EXPECT_TRUE(dialog->acceptLocalFolder(docs + "2"));
    EXPECT_FALSE(dialog->m_addButton->IsEnabled());
    EXPECT_TRUE(dialog->acceptRemoteFolder("/alice/Docs2"));
    EXPECT_TRUE(dialog->m_addButton->IsEnabled());
    EXPECT_EQ(
        prompts->boxes(),
        (std::vector<std::string>{
            "Error | This folder has already been added",
            "Error | Selected folder or sub folder has already been added",
            "Error | This folder has already been added", "Warning | This folder has already been added.",
            "Warning | A parent folder for this folder has already been added.",
            "Warning | A sub folder of this folder has already been added, remove that sub folder first "
            "before re-adding"}));
    // Folders that hold the program's own files are refused, as everywhere else.
    const ScopedEnv settings("XDG_CONFIG_HOME", engine.root() + "/Conf/config");
    const std::string own[] = {engine.root() + "/Conf", engine.root() + "/Conf/config/Docs",
                               engine.runner().getDataPath() + "/Docs"};
    for (const std::string& folder : own) {
        EXPECT_FALSE(dialog->acceptLocalFolder(folder)) << folder;
        EXPECT_EQ(prompts->boxes().back().rfind("Error | This folder cannot be synced (", 0), 0u)
            << prompts->boxes().back();
    }
    EXPECT_EQ(dialog->m_localPath, docs + "2");
    // Ticking the permissions box and answering No leaves it clear.
    dialog->m_syncPermissionsCheck->SetValue(true);
    wxCommandEvent ticked(wxEVT_CHECKBOX, 29508);
    prompts->answer("no");
    dialog->OnSyncPermissionsChecked(ticked);
    EXPECT_FALSE(dialog->m_syncPermissionsCheck->GetValue());
    EXPECT_EQ(dialog->m_syncPermissions, 0u);
    dialog->Destroy();

    // The selector lists the home folder's children lazily, once per folder. The home folder and
    // the shares' root show by the program's names for them.
    auto* selector = new WxRemoteFolderSelector("SYNCABLE", nullptr, 21402, "Select Remote Folder");
    wxTreeCtrl* tree = selector->m_folderTree;
    wxTreeItemIdValue cookie;
    std::vector<std::string> top;
    wxTreeItemId home;
    for (wxTreeItemId i = tree->GetFirstChild(tree->GetRootItem(), cookie); i.IsOk();
         i = tree->GetNextChild(tree->GetRootItem(), cookie)) {
        top.push_back(tree->GetItemText(i).ToStdString());
        if (tree->GetItemText(i) == "My Files") home = i;
    }
    EXPECT_EQ(top, (std::vector<std::string>{"Shared with Me", "My Files"}));
    ASSERT_TRUE(home.IsOk()) << testing::PrintToString(top);
    tree->Expand(home);
    pumpEvents(50);
    std::vector<std::string> children;
    wxTreeItemIdValue c2;
    for (wxTreeItemId i = tree->GetFirstChild(home, c2); i.IsOk(); i = tree->GetNextChild(home, c2))
        children.push_back(tree->GetItemText(i).ToStdString());
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<std::string>{"Archive", "Docs", "Photos"}));
    tree->SelectItem(tree->GetFirstChild(home, c2));
    pumpEvents(20);
    EXPECT_EQ(selector->getSelectedPath().rfind("/alice/", 0), 0u);
    EXPECT_TRUE(selector->m_selectButton->IsEnabled());
    selector->Show();
    screenshot("remote-folder-selector");
    selector->Destroy();
}

TEST_F(SettingsDialogs, SignInFailuresAndALostSession) {
    const std::string refused = "Error | Failed to Login with credentials, please relogin";
    auto child = [](wxTreeCtrl* tree, const wxTreeItemId& parent, const wxString& name) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId i = tree->GetFirstChild(parent, cookie); i.IsOk();
             i = tree->GetNextChild(parent, cookie))
            if (tree->GetItemText(i) == name) return i;
        return wxTreeItemId();
    };
    int busyAtBox = -1;
    auto lookAtTheBox = [&](const std::string& shot) {
        prompts->answer([&, shot](const PromptCall&) {
            busyAtBox = prompts->busyNow();
            screenshot(shot);
            return std::string("ok");
        });
    };

    // The server ends the session while the selector is open: its connector signs in again.
    auto* selector = new WxRemoteFolderSelector("SYNCABLE", nullptr, 21402, "Select Remote Folder");
    wxTreeCtrl* tree = selector->m_folderTree;
    const wxTreeItemId home = child(tree, tree->GetRootItem(), "My Files");
    ASSERT_TRUE(home.IsOk());
    engine.server.clearSessions();
    tree->Expand(home);
    pumpEvents(50);
    EXPECT_TRUE(child(tree, home, "Docs").IsOk());
    EXPECT_TRUE(prompts->boxes().empty());

    // The password changed on the server as well: the user is told, after the notice has gone.
    engine.server.addUser("alice", "changed");
    engine.server.clearSessions();
    lookAtTheBox("remote-folder-selector-session-lost");
    const wxTreeItemId photos = child(tree, home, "Photos");
    ASSERT_TRUE(photos.IsOk());
    tree->Expand(photos);
    pumpEvents(50);
    EXPECT_EQ(prompts->boxes(), std::vector<std::string>{refused});
    EXPECT_EQ(busyAtBox, 0);
    selector->Destroy();

    // A selector opened now cannot sign in: it says so and lists nothing.
    selector = new WxRemoteFolderSelector("SYNCABLE", nullptr, 21402, "Select Remote Folder");
    EXPECT_EQ(prompts->boxes(), (std::vector<std::string>{refused, refused}));
    EXPECT_EQ(selector->m_folderTree->GetChildrenCount(selector->m_folderTree->GetRootItem()), 0u);
    selector->Destroy();

    // The Settings dialog's folder page: the box after the notice, then the page says why.
    busyAtBox = -1;
    lookAtTheBox("settings-folders-sign-in-refused");
    WxAdvancedSettingsDialog* dialog = open(0);
    EXPECT_EQ(prompts->boxes(), (std::vector<std::string>{refused, refused, refused}));
    EXPECT_EQ(busyAtBox, 0);
    EXPECT_EQ(prompts->busyNow(), 0);
    EXPECT_EQ(dialog->m_foldersDescription->GetLabel(),
              "This feature is not available, please contact your administrator.");
    dialog->Show();
    pumpEvents(50);
    screenshot("settings-folders-not-available");
    dialog->Destroy();
}

TEST_F(SettingsDialogs, OtherSettingsAreSavedOrRefused) {
    WxAdvancedSettingsDialog* dialog = open(1);
    EXPECT_EQ(dialog->m_notebook->GetSelection(), 1);
    EXPECT_EQ(dialog->m_folderList->GetItemCount(), 1);  // both pages filled
    dialog->Show();
    screenshot("settings-advanced");
    struct Case {
        std::string typed;
        int stored;  // 0: refused
    } cases[] = {{"29", 0}, {"-30", 0}, {"abc", 0}, {"30", 30}, {"45s", 45}, {" 60", 60}};
    for (const auto& c : cases) {
        dialog->m_syncFrequencyText->SetValue(c.typed);
        click(dialog, &WxAdvancedSettingsDialog::OnSave);
        std::string host, port, user, password, language;
        int frequency = 0;
        bool a = false, b = false, d = false;
        engine.runner().readGeneralSettings(host, port, user, password, frequency, a, b, language, d);
        if (c.stored) {
            EXPECT_EQ(frequency, c.stored) << c.typed;
            EXPECT_EQ(prompts->boxes().back(),
                      "Advanced Settings Set | Restart Ostrel app to apply the new settings");
        } else {
            EXPECT_EQ(prompts->boxes().back(),
                      "Sync Frequency | Sync Frequency cannot be lower than 30 seconds")
                << c.typed;
        }
    }
    // A settings file that is there but cannot be read is not written over.
    const std::string file = engine.runner().getConfigFilePath();
    ASSERT_EQ(::rename(file.c_str(), (file + ".moved").c_str()), 0);
    makeDirs(file);
    dialog->m_syncFrequencyText->SetValue("90");
    click(dialog, &WxAdvancedSettingsDialog::OnSave);
    EXPECT_EQ(prompts->boxes().back(),
              "Advanced Settings | The settings file could not be read; the settings are not saved");
    ::rmdir(file.c_str());
    ::rename((file + ".moved").c_str(), file.c_str());

    // Remote management asks first; No unchecks it again.
    dialog->m_allowRemoteManagementCheck->SetValue(true);
    prompts->answer("no");
    wxCommandEvent ticked(wxEVT_CHECKBOX);
    dialog->OnAllowRemoteManagement(ticked);
    EXPECT_FALSE(dialog->m_allowRemoteManagementCheck->GetValue());
    dialog->Destroy();
}

TEST_F(SettingsDialogs, BandwidthLimitsAreAppliedAtOnce) {
    WxAdvancedSettingsDialog* settings = open(1);
    wxCommandEvent event(wxEVT_BUTTON);
    wxTEST_DIALOG(settings->OnEditBandwidth(event), LeaveAt<WxBandwidthSettingsDialog>());
    WxBandwidthSettingsDialog* dialog = settings->m_bandwidthDialog;
    ASSERT_NE(dialog, nullptr);
    wxTEST_DIALOG(settings->OnEditBandwidth(event), LeaveAt<WxBandwidthSettingsDialog>());
    EXPECT_EQ(settings->m_bandwidthDialog, dialog);  // the same dialog both times
    auto check = [&](int id) { return static_cast<wxCheckBox*>(dialog->FindWindow(id)); };
    auto spin = [&](int id) { return static_cast<wxSpinCtrl*>(dialog->FindWindow(id)); };
    EXPECT_FALSE(check(19104)->GetValue());
    EXPECT_FALSE(spin(19106)->IsEnabled());
    EXPECT_FALSE(dialog->FindWindow(19113)->IsEnabled());

    // A checked limit of 0 is refused.
    check(19104)->SetValue(true);
    wxCommandEvent upChecked(wxEVT_CHECKBOX, 19104);
    upChecked.SetInt(1);
    dialog->OnGlobalUploadChecked(upChecked);
    EXPECT_TRUE(spin(19106)->IsEnabled());
    spin(19106)->SetValue(0);
    EXPECT_FALSE(dialog->saveSettings());
    EXPECT_EQ(prompts->boxes().back(), "Warning | Please set Bandwidth values to a non-zero value");

    // 512 up, alternative download 100 on Sundays 09:00 to 17:00.
    spin(19106)->SetValue(512);
    check(19109)->SetValue(true);
    wxCommandEvent altChecked(wxEVT_CHECKBOX, 19109);
    altChecked.SetInt(1);
    dialog->OnAltDownloadChecked(altChecked);
    EXPECT_TRUE(dialog->FindWindow(19113)->IsEnabled());
    spin(19111)->SetValue(100);
    setPickerTime(static_cast<wxTimePickerCtrl*>(dialog->FindWindow(19113)), 9, 0, 0);
    setPickerTime(static_cast<wxTimePickerCtrl*>(dialog->FindWindow(19114)), 9, 0, 0);
    EXPECT_FALSE(dialog->saveSettings());  // equal times
    EXPECT_EQ(prompts->boxes().back(), "Error | From: time is later than To: time");
    setPickerTime(static_cast<wxTimePickerCtrl*>(dialog->FindWindow(19114)), 17, 0, 0);
    static_cast<wxComboBox*>(dialog->FindWindow(19118))->SetSelection(7);
    dialog->Show();
    screenshot("bandwidth-settings");
    EXPECT_TRUE(dialog->saveSettings());
    EXPECT_EQ(prompts->boxes().back().rfind("Warning | Please note : Bandwidth value that is not checked", 0),
              0u);

    std::int64_t gu = 0, gd = 0, au = 0, ad = 0;
    std::string from, to;
    int day = 9;
    engine.runner().readBandwidthSettings(gu, gd, au, ad, from, to, day);
    EXPECT_EQ(gu, 512);
    EXPECT_EQ(gd, -1);
    EXPECT_EQ(au, -1);
    EXPECT_EQ(ad, 100);
    EXPECT_EQ(from, "09:00:00");
    EXPECT_EQ(to, "17:00:00");
    EXPECT_EQ(day, 0);
    // Applied at once: the runner's limits in force now.
    EXPECT_EQ(engine.runner().getBandwidthSchedule().globalUpload, 512);
    settings->Destroy();
}

// The user's path: Settings runs modal (as the main window shows it), "Edit Settings" opens the
// bandwidth dialog, which must take input on top of it and close by its own buttons and Esc;
// Settings then closes with its Close button or Esc too.
TEST_F(SettingsDialogs, BandwidthDialogTakesInputOnTopOfTheModalSettings) {
    WxAdvancedSettingsDialog* settings = open(1);
    WxBandwidthSettingsDialog* bandwidth = nullptr;
    bool modalOnTop = false, offFieldsEmpty = false, escClosedBandwidth = false;
    std::string offText;
    auto spin = [&](int id) { return static_cast<wxSpinCtrl*>(bandwidth->FindWindow(id)); };
    // Each step runs from the innermost loop, as a user acts on what is shown.
    auto typeLimitAndSave = [&] {
        bandwidth = settings->m_bandwidthDialog;
        modalOnTop = bandwidth && bandwidth->IsShown() && bandwidth->IsModal();
        if (!modalOnTop) return;
        // A limit that is off shows no "-1".
        offText = spin(19106)->GetTextValue().ToStdString();
        offFieldsEmpty = offText.empty() && !spin(19106)->IsEnabled();
        auto* upload = static_cast<wxCheckBox*>(bandwidth->FindWindow(19104));
        upload->SetValue(true);
        press(upload, wxEVT_CHECKBOX, 1);
        spin(19106)->SetValue(300);
        screenshot("bandwidth-on-top-of-settings");
        press(bandwidth->FindWindow(19119));  // Save Changes
    };
    after(600, [&] {
        after(600, typeLimitAndSave);
        press(settings->m_editBandwidthButton);
        // Once more, left with Esc; a dialog Esc did not close is ended here.
        after(600, [&] {
            if (!bandwidth || !bandwidth->IsModal()) return;
            pressEscape(spin(19107));
            escClosedBandwidth = !bandwidth->IsModal() && !bandwidth->IsShown();
            if (bandwidth->IsModal()) bandwidth->EndModal(wxID_CANCEL);
        });
        press(settings->m_editBandwidthButton);
        // Settings itself: its Close button is on screen; Esc closes it.
        EXPECT_TRUE(settings->FindWindow(wxID_CLOSE) && settings->FindWindow(wxID_CLOSE)->IsShownOnScreen());
        screenshot("settings-with-close");
        pressEscape(settings->m_saveButton);
        if (settings->IsModal()) {
            ADD_FAILURE() << "Esc did not close Settings";
            settings->EndModal(wxID_OK);
        }
    });
    EXPECT_NE(settings->ShowModal(), wxID_OK);  // Esc leaves without the fallback's OK
    pumpEvents(100);                              // the last step's timer goes
    EXPECT_TRUE(modalOnTop) << "the bandwidth dialog was not modal on top of Settings";
    EXPECT_TRUE(offFieldsEmpty) << "an unlimited field shows \"" << offText << "\"";
    EXPECT_TRUE(escClosedBandwidth) << "Esc did not close the bandwidth dialog";

    // Stored in the settings file and in force.
    std::int64_t gu = 0, gd = 0, au = 0, ad = 0;
    std::string from, to;
    int day = 9;
    engine.runner().readBandwidthSettings(gu, gd, au, ad, from, to, day);
    EXPECT_EQ(gu, 300);
    EXPECT_EQ(gd, -1);
    EXPECT_EQ(engine.runner().getBandwidthSchedule().globalUpload, 300);
    settings->Destroy();
}

TEST_F(SettingsDialogs, ActiveHoursScheduleIsStoredAndApplied) {
    WxAdvancedSettingsDialog* settings = open(1);
    EXPECT_FALSE(settings->m_editScheduleButton->IsEnabled());
    settings->m_activeHoursCheck->SetValue(true);
    wxCommandEvent ticked(wxEVT_CHECKBOX);
    settings->OnActiveHoursChecked(ticked);
    EXPECT_TRUE(settings->m_editScheduleButton->IsEnabled());

    // The schedule dialog: every weekday ticked becomes "Every day"; equal times are refused.
    auto* schedule = new WxScheduleDialog(1);
    EXPECT_EQ(schedule->GetTitle(), "Select Active Sync Hours");
    for (int i = 1; i <= 7; ++i) {
        schedule->m_dayList->Check(i);
        wxCommandEvent toggled(wxEVT_CHECKLISTBOX);
        schedule->OnDayToggled(toggled);
    }
    EXPECT_TRUE(schedule->m_dayList->IsChecked(0));
    EXPECT_FALSE(schedule->m_dayList->IsChecked(3));
    schedule->setSchedule("Custom Schedule =1,5@10:00:00-10:00:00");
    EXPECT_FALSE(schedule->buildSchedule());
    EXPECT_EQ(prompts->boxes().back(), "Error | From: time is later than To: time");
    schedule->Destroy();

    // Through the Settings dialog: a window that holds now except on today's weekday.
    const Poco::LocalDateTime now;
    const int today = now.dayOfWeek();
    class ChooseDays : public wxExpectModalBase<WxScheduleDialog, ChooseDays> {
    public:
        explicit ChooseDays(int skip) : skip_(skip) {}

    protected:
        int OnInvoked(WxScheduleDialog* d) const override {
            for (int i = 0; i < 8; ++i) d->m_dayList->Check(i, i >= 1 && i - 1 != skip_);
            d->m_fromPicker->SetTime(0, 0, 0);
            d->m_toPicker->SetTime(23, 59, 59);
            return d->buildSchedule() ? wxID_OK : wxID_CANCEL;
        }

    private:
        int skip_;
    };
    wxCommandEvent edit(wxEVT_BUTTON);
    wxTEST_DIALOG(settings->OnEditSchedule(edit), ChooseDays(today));
    const std::string stored =
        Nimbrel::recordValue(engine.runner().getScheduleSettings()[0], "activesyncschedule");
    EXPECT_EQ(stored, settings->m_activeSyncSchedule);
    EXPECT_EQ(stored.rfind("Custom Schedule =", 0), 0u);
    EXPECT_FALSE(Brisel::Util::isInCustomSchedule(stored, now));  // today is not among the days

    // Saving switches the hours on: the engine stops syncing outside them.
    settings->m_syncFrequencyText->SetValue("120");
    click(settings, &WxAdvancedSettingsDialog::OnSave);
    EXPECT_EQ(Nimbrel::recordValue(engine.runner().getScheduleSettings()[0], "timeactivecontrolsset"), "1");
    EXPECT_EQ(engine.runner().getSyncDB()->getConfig("config", "disablesync", ""), "1");
    EXPECT_FALSE(engine.runner().isSyncRunning());
    settings->Destroy();
}

TEST_F(SettingsDialogs, ACentralConfigurationInForceLocksHoursAndBandwidth) {
    engine.runner().saveGeneralSettings("", "", "", "", 120, false, false, "english", true);
    engine.server.queueRmcCommand("alice", "r1", "10013", "",
                                  "<xml><dunmere><globalbwforupload>200</globalbwforupload></dunmere></xml>");
    WxAdvancedSettingsDialog* settings = open(1);
    EXPECT_TRUE(settings->m_centralizedConfig);
    EXPECT_TRUE(engine.runner().isBandwidthCentrallyManaged());
    const std::string locked =
        "Warning | Centralized Configuration is being applied. Time Active Control Settings "
        "cannot be changed. \n Please contact your administrator for assistance.";

    // The active-hours box goes back to what it was.
    settings->m_activeHoursCheck->SetValue(true);
    wxCommandEvent ticked(wxEVT_CHECKBOX);
    settings->OnActiveHoursChecked(ticked);
    EXPECT_FALSE(settings->m_activeHoursCheck->GetValue());
    EXPECT_EQ(prompts->boxes().back(), locked);

    // A schedule edited anyway is not stored.
    class SaveEveryDay : public wxExpectModalBase<WxScheduleDialog, SaveEveryDay> {
    protected:
        int OnInvoked(WxScheduleDialog* d) const override {
            return d->buildSchedule() ? wxID_OK : wxID_CANCEL;
        }
    };
    wxCommandEvent edit(wxEVT_BUTTON);
    wxTEST_DIALOG(settings->OnEditSchedule(edit), SaveEveryDay());
    EXPECT_EQ(prompts->boxes().back(), locked);
    EXPECT_EQ(Nimbrel::recordValue(engine.runner().getScheduleSettings()[0], "activesyncschedule"), "");

    // The bandwidth editor opens read-only, with the central values.
    wxTEST_DIALOG(settings->OnEditBandwidth(edit), LeaveAt<WxBandwidthSettingsDialog>());
    WxBandwidthSettingsDialog* bandwidth = settings->m_bandwidthDialog;
    ASSERT_NE(bandwidth, nullptr);
    EXPECT_EQ(prompts->boxes().back(),
              "Warning | Centralized Configuration is being applied. Bandwidth Settings "
              "cannot be changed. \n Please contact your administrator for assistance.");
    EXPECT_TRUE(static_cast<wxCheckBox*>(bandwidth->FindWindow(19104))->GetValue());
    EXPECT_EQ(static_cast<wxSpinCtrl*>(bandwidth->FindWindow(19106))->GetValue(), 200);
    for (int id : {19104, 19105, 19106, 19107, 19108, 19109, 19110, 19111, 19113, 19114, 19118, 19119})
        EXPECT_FALSE(bandwidth->FindWindow(id)->IsEnabled()) << id;
    settings->Destroy();
}
