/*
 * Shows and changes the synced server folders and the general sync settings on two notebook pages.
 * The constructor builds both pages, loads them and starts a timer that keeps the folder totals
 * current. Folder actions check the central lock and the selection, change m_folders, the list and
 * the sync database, and restart the engine where it must take up the change. The general settings
 * are written only by Save, while an edited schedule is stored when its dialog is accepted. Row
 * numbers, item data and s_selectedFolder are all indexes into m_folders, so they hold only until
 * the next rebuild.
 */
#include "dunmere/app/settings/WxAdvancedSettingsDialog.h"

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "connector/MwConnector.h"
#include "connector/MwDefaultCfg.h"
#include "dunmere/app/permissions/WxPermissionViewer.h"
#include "dunmere/app/settings/DialogSignIn.h"
#include "dunmere/app/settings/WxBandwidthSettingsDialog.h"
#include "dunmere/app/settings/WxNewFileServerFolderDialog.h"
#include "dunmere/app/settings/WxScheduleDialog.h"
#include "dunmere/app/settings/logic/FolderRules.h"
#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/ListColumns.h"
#include "dunmere/app/shell/OpenOnCommand.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/GuiBridge.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// The event table at the end of the file ties these ids to their handlers. The limit and
// notification check boxes have no entry there: the first is kept disabled, the second is read on
// Save.
enum {
    kNotebookId = 19001,
    kLimitSyncCheckId = 19014,
    kFolderListId = 19015,
    kAddFolderId = 19016,
    kRemoveFolderId = 19017,
    kDisableNotificationsId = 19019,
    kSaveId = 19020,
    kFolderPermissionsId = 19021,
    kOpenLocationId = 19022,
    kAllowRemoteManagementId = 19023,
    kToggleSyncId = 19024,
    kEditScheduleId = 19100,
    kActiveHoursId = 19101,
    kEditBandwidthId = 19102,
};

const wxColour kDisabledFolderColour(120, 120, 120);
// Kept untranslated, since the application object is needed to translate; the message box does
// that when the text is shown.
const char* const kFoldersLocked =
    N_("RMC is set for Limit Folders. Cannot add or remove Sync folders, or change permissions");
const char* const kCentralSchedule = N_(
    "Centralized Configuration is being applied. Time Active Control Settings cannot be changed. \n Please "
    "contact your administrator for assistance.");

// Null when there is no runner. It is asked for again at each use instead of being kept in a
// member, and callers have to allow for null.
KwAppRunner* settingsRunner() { return wxGetApp().runner; }

}  // namespace

// One value shared by all instances of the dialog, with -1 for no selection. Read it through
// selectedFolder(), which checks it against the present list.
int WxAdvancedSettingsDialog::s_selectedFolder = -1;

WxAdvancedSettingsDialog::WxAdvancedSettingsDialog(int initialPage, wxWindow* parent, wxWindowID id,
                                                   const wxString& title, const wxPoint& pos,
                                                   const wxSize& size, long style) {
    wxDialog::Create(parent, id, title, pos, size, style, "dialog");
    m_timer.SetOwner(this);
    KwAppRunner* runner = settingsRunner();
    // Taken once, when the dialog opens. The active-hours and schedule handlers go by this value,
    // while the folder actions ask the runner again each time.
    m_centralizedConfig = runner && runner->checkRemoteConfig();

    WxSyncApp& app = wxGetApp();
    m_mainPanel = new wxPanel(this, wxID_ANY);
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(m_mainPanel, kNotebookId);
    mainSizer->Add(m_notebook, 1, wxEXPAND | wxALL, 5);
    buildFoldersPage();
    buildAdvancedPage();
    m_notebook->AddPage(m_foldersPage, app.translate("Folders"));
    m_notebook->AddPage(m_advancedPage, app.translate("Advanced"));

    // Must follow buildAdvancedPage, which creates the check box and the button set here. Without
    // a schedule record the box stays unticked and the button disabled.
    if (runner) {
        const Nimbrel::SAXRecordList schedule = runner->getScheduleSettings();
        if (!schedule.empty()) {
            m_activeSyncSchedule = Nimbrel::recordValue(schedule[0], "activesyncschedule");
            if (Nimbrel::recordValue(schedule[0], "timeactivecontrolsset") == "1") {
                m_activeHoursCheck->SetValue(true);
                m_editScheduleButton->Enable();
            }
        }
    }
    // Only the value "0" locks the box; with any other it can be changed.
    if (Nimbrel::MwDefaultCfg().get("allowcentralmgmtusermodify") == "0") {
        m_allowRemoteManagementCheck->Disable();
        m_allowRemoteManagementCheck->SetToolTip(
            app.translate("Disallowed by Admin Policies, Please contact Administrator"));
    }

    m_mainPanel->SetSizer(mainSizer);
    mainSizer->Layout();
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    dialogSizer->Add(m_mainPanel, 1, wxEXPAND | wxALL, 5);
    addCloseButton(this, this, dialogSizer, wxALL | wxALIGN_RIGHT);
    closeOnEscape(this);
    SetSizer(dialogSizer);
    dialogSizer->SetSizeHints(this);
    Centre(wxBOTH);

    // Until now OnNotebookPageChanged ignores page changes, as the controls and the layout were
    // not complete. Both pages are therefore loaded explicitly below.
    m_constructed = true;
    loadOtherSettings();
    loadFolders();
    // ChangeSelection sends no page-change event, so the page just loaded is not loaded a second
    // time. Any number other than 1 opens the Folders page.
    m_notebook->ChangeSelection(initialPage == 1 ? 1 : 0);
    const wxSize client = GetClientSize();
    // The list gets at least 300 x 150, and more when the window or its columns ask for it. A
    // client width of 500 with columns needing 620 gives max(460, 300, 620) = 620.
    m_folderList->SetMinSize(wxSize(std::max({client.x - 40, 300, widthForColumns(m_folderList)}),
                                    std::max(client.y - 200, 150)));
    Layout();
    Fit();
    // A single shot; OnTimer starts the next one.
    m_timer.StartOnce(1000);
}

// The timer's events go to this dialog, so it is stopped before the dialog is gone.
WxAdvancedSettingsDialog::~WxAdvancedSettingsDialog() { m_timer.Stop(); }

void WxAdvancedSettingsDialog::buildFoldersPage() {
    WxSyncApp& app = wxGetApp();
    wxFont headingFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, _("Segoe UI"));
    m_foldersPage = new wxPanel(m_notebook, wxID_ANY);
    auto* page = new wxBoxSizer(wxVERTICAL);
    m_foldersHeading = new wxStaticText(m_foldersPage, wxID_ANY, app.translate("Server Folders"),
                                        wxDefaultPosition, wxSize(200, -1));
    m_foldersHeading->SetFont(headingFont);
    // As the other page's heading: its font's room reserved now (its height too).
    const wxSize heading = m_foldersHeading->GetTextExtent(m_foldersHeading->GetLabel());
    m_foldersHeading->SetMinSize(wxSize(std::max(200, heading.x), heading.y));
    page->Add(m_foldersHeading, 0, wxALL, 5);
    m_foldersDescription = new wxStaticText(m_foldersPage, wxID_ANY,
                                            app.translate("Select folders to be synced to this Server"));
    page->Add(m_foldersDescription, 0, wxALL, 5);

    m_foldersPanel = new wxPanel(m_foldersPage, wxID_ANY);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    m_limitSyncCheck = new wxCheckBox(m_foldersPanel, kLimitSyncCheckId,
                                      app.translate("Only folders below will sync to this Server"));
    // The user can never change this box: it only shows the stored LIMITSYNC value, which
    // loadFolders puts in.
    m_limitSyncCheck->SetValue(true);
    m_limitSyncCheck->Disable();
    inner->Add(m_limitSyncCheck, 0, wxALL, 5);
    // Single selection, since s_selectedFolder can name just one row.
    m_folderList = new wxListCtrl(m_foldersPanel, kFolderListId, wxDefaultPosition, wxSize(300, 150),
                                  wxLC_REPORT | wxLC_SINGLE_SEL);
    // fillFolderList and refreshFolderTotals address these columns by number, 0 to 4 in this
    // order; a column put in between means changing the numbers there.
    m_folderList->AppendColumn(app.translate("Remote Folder"), wxLIST_FORMAT_LEFT, 180);
    m_folderList->AppendColumn(app.translate("Local Folder"), wxLIST_FORMAT_LEFT, 180);
    m_folderList->AppendColumn(app.translate("Sync Type"), wxLIST_FORMAT_LEFT, 60);
    m_folderList->AppendColumn(app.translate("Sync Permissions"), wxLIST_FORMAT_LEFT, 60);
    m_folderList->AppendColumn(app.translate("Stats"), wxLIST_FORMAT_LEFT, 120);
    inner->Add(m_folderList, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The captions come in marked with N_ and are translated here. The buttons are children of the
    // panel, so hiding the panel hides them together with the list.
    auto button = [&](int id, const char* text) {
        auto* b = new wxButton(m_foldersPanel, id, app.translate(text));
        buttons->Add(b, 0, wxALL, 3);
        return b;
    };
    m_addFolderButton = button(kAddFolderId, N_("Add Folder"));
    m_removeFolderButton = button(kRemoveFolderId, N_("Remove Folder"));
    m_toggleSyncButton = button(kToggleSyncId, N_("Disable Sync"));
    m_folderPermissionsButton = button(kFolderPermissionsId, N_("Folder Permissions"));
    m_openLocationButton = button(kOpenLocationId, N_("Open Location"));
    inner->Add(buttons, 0, wxALL, 5);
    m_foldersPanel->SetSizer(inner);
    page->Add(m_foldersPanel, 1, wxEXPAND);
    m_foldersPage->SetSizer(page);
}

void WxAdvancedSettingsDialog::buildAdvancedPage() {
    WxSyncApp& app = wxGetApp();
    wxFont headingFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, _("Segoe UI"));
    m_advancedPage = new wxPanel(m_notebook, wxID_ANY);
    auto* page = new wxBoxSizer(wxVERTICAL);
    m_otherSettingsHeading = new wxStaticText(m_advancedPage, wxID_ANY, app.translate("Other Settings"));
    m_otherSettingsHeading->SetFont(headingFont);
    // The toolkit sizes the text for its font only once the page is first shown, after the layout:
    // the heading font's room is reserved now, so that a longer translation shows whole.
    m_otherSettingsHeading->SetMinSize(
        m_otherSettingsHeading->GetTextExtent(m_otherSettingsHeading->GetLabel()));
    page->Add(m_otherSettingsHeading, 0, wxALL, 5);

    // Two columns, filled in pairs: each label, or the active-hours box, is followed by the
    // control that belongs to it.
    auto* grid = new wxFlexGridSizer(2, 5, 10);
    const int cell = wxALIGN_CENTER_VERTICAL;
    m_bandwidthLabel =
        new wxStaticText(m_advancedPage, wxID_ANY, app.translate("Enable Bandwidth Rate Control"));
    m_editBandwidthButton = new wxButton(m_advancedPage, kEditBandwidthId, app.translate("Edit Settings"));
    grid->Add(m_bandwidthLabel, 0, cell);
    grid->Add(m_editBandwidthButton, 0, cell);
    m_activeHoursCheck =
        new wxCheckBox(m_advancedPage, kActiveHoursId, app.translate("Enable Active Sync Hours"));
    m_editScheduleButton = new wxButton(m_advancedPage, kEditScheduleId, app.translate("Edit Settings"));
    // Enabled only while active hours are ticked, by the constructor for the stored state and by
    // OnActiveHoursChecked afterwards.
    m_editScheduleButton->Disable();
    grid->Add(m_activeHoursCheck, 0, cell);
    grid->Add(m_editScheduleButton, 0, cell);
    m_syncFrequencyLabel = new wxStaticText(m_advancedPage, wxID_ANY, app.translate("Sync Frequency (secs)"));
    m_syncFrequencyText = new wxTextCtrl(m_advancedPage, wxID_ANY, "");
    grid->Add(m_syncFrequencyLabel, 0, cell);
    grid->Add(m_syncFrequencyText, 0, cell);
    m_notificationsLabel = new wxStaticText(m_advancedPage, wxID_ANY, app.translate("Disable Notifications"));
    m_disableNotificationsCheck = new wxCheckBox(m_advancedPage, kDisableNotificationsId, "");
    grid->Add(m_notificationsLabel, 0, cell);
    grid->Add(m_disableNotificationsCheck, 0, cell);
    grid->Add(new wxStaticText(m_advancedPage, wxID_ANY, app.translate("Allow Remote Management")), 0, cell);
    m_allowRemoteManagementCheck = new wxCheckBox(m_advancedPage, kAllowRemoteManagementId, "");
    grid->Add(m_allowRemoteManagementCheck, 0, cell);
    page->Add(grid, 0, wxALL, 10);
    m_saveButton = new wxButton(m_advancedPage, kSaveId, app.translate("Save"));
    page->Add(m_saveButton, 0, wxALL, 10);
    m_advancedPage->SetSizer(page);
}

// ---- Page switching and timer -----------------------------------------------------------------

void WxAdvancedSettingsDialog::OnNotebookPageChanged(wxBookCtrlEvent&) {
    if (!m_constructed) return;
    // Each visit reads its page afresh. Returning to the Advanced page therefore puts the stored
    // frequency, notification and remote management values over edits that were not saved; the
    // active-hours box is not reloaded.
    if (m_notebook->GetSelection() == 0)
        loadFolders();
    else
        loadOtherSettings();
}

void WxAdvancedSettingsDialog::OnTimer(wxTimerEvent&) {
    // Returning before StartOnce ends the chain of timer shots while the application shuts down.
    if (wxGetApp().exiting) return;
    // The engine counts a folder's files as it syncs them: the totals follow while the list is open.
    refreshFolderTotals();
    // Started again only after the totals are done, so a slow database pass cannot make timer
    // events pile up.
    m_timer.StartOnce(1000);
}

// ---- Folders page -------------------------------------------------------------------------------

bool WxAdvancedSettingsDialog::fetchServerStatus(std::string& error) {
    // A fetched status is kept for the life of the dialog, so switching pages does not sign in
    // again. A failure is not kept, and the next load of the page tries once more.
    if (m_serverStatusFetched) return true;
    WxSyncApp& app = wxGetApp();
    bool ok = false;
    {
        // The inner block limits the life of the busy notice, which goes away on leaving it. The
        // sign-in is handed the same notice so that it can close it earlier, before showing a box.
        auto busy = prompts().busy(app.translate("Please wait..."), this);
        bool signedIn = false;
        auto connector = signInDialogConnector(signedIn, &busy);
        if (signedIn) {
            Nimbrel::SAXRecordList status;
            if (connector->getServerStatus(status, true)) {
                // An empty answer counts as a failure, because checkSelectiveSyncSupport reads
                // m_serverStatus[0] without testing it.
                if (!status.empty()) {
                    m_serverStatus = status;
                    m_serverStatusFetched = true;
                    ok = true;
                }
            }
        }
    }
    if (!ok) error = "Cannot connect to server";
    return ok;
}

// The tests run from the cheapest to the dearest: the account is looked up locally first, so
// without one no sign-in is attempted. On false, `error` holds the reason.
bool WxAdvancedSettingsDialog::checkSelectiveSyncSupport(std::string& error) {
    KwAppRunner* runner = settingsRunner();
    const Nimbrel::SAXRecordList records = runner ? runner->getConfigRecords() : Nimbrel::SAXRecordList();
    if (records.empty() || Nimbrel::recordValue(records[0], "url").empty()) {
        error = "Sync has been disabled or no user account has logged in";
        return false;
    }
    if (!fetchServerStatus(error)) {
        error = "Cannot connect to server";
        return false;
    }
    const bool present = Nimbrel::hasField(m_serverStatus[0], "syncapilevel");
    if (!selectiveSyncSupported(present, Nimbrel::recordValue(m_serverStatus[0], "syncapilevel"))) {
        error = "Server doesn't support selective sync";
        return false;
    }
    return true;
}

void WxAdvancedSettingsDialog::loadFolders() {
    WxSyncApp& app = wxGetApp();
    std::string error;
    if (!checkSelectiveSyncSupport(error)) {
        // All reasons for a refusal end in the same general sentence on the page. Hiding the panel
        // also stops the timer's work, because refreshFolderTotals tests whether it is shown.
        m_foldersPanel->Hide();
        m_foldersDescription->SetLabel(
            app.translate("This feature is not available, please contact your administrator."));
        m_foldersPage->Layout();
        return;
    }
    m_foldersPanel->Show();
    m_foldersDescription->SetLabel(app.translate("Select folders to be synced to this Server"));
    // Not tested for null again: without a runner the config records are empty and the check above
    // has already returned false.
    KwAppRunner* runner = settingsRunner();
    KwSyncDBPtr db = runner->getSyncDB();
    // Without a database, or with the setting absent, this is false and folders can be neither
    // added nor removed.
    const bool limited = db && db->getConfig("APP", "LIMITSYNC", "0") == "1";
    m_limitSyncCheck->SetValue(limited);
    m_addFolderButton->Enable(limited);
    m_removeFolderButton->Enable(limited);
    // Cleared first, so that without a database the page shows an empty list and not the folders
    // of an earlier load.
    m_folders.clear();
    if (db) db->getLimitPaths(m_folders, true);
    fillFolderList();
    // fillFolderList has just dropped the selection. Selecting the first row raises the list's
    // selection event, through which OnFolderSelected sets s_selectedFolder and the caption of the
    // toggle button.
    if (!m_folders.empty()) m_folderList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_foldersPage->Layout();
}

// Rebuilds every row from m_folders. The vector itself is sorted, so that row i and m_folders[i]
// stay the same folder; indexes and iterators taken before the call are no longer valid after it.
void WxAdvancedSettingsDialog::fillFolderList() {
    WxSyncApp& app = wxGetApp();
    sortFolderRecords(m_folders);
    // A rebuild moves rows: an earlier selection would name whatever folder now sits there.
    s_selectedFolder = -1;
    m_folderList->DeleteAllItems();
    KwAppRunner* runner = settingsRunner();
    KwSyncDBPtr db = runner ? runner->getSyncDB() : KwSyncDBPtr();
    const std::string filesWord = app.translateStd(" files");
    for (std::size_t i = 0; i < m_folders.size(); ++i) {
        const KwLimitPath& folder = m_folders[i].second;
        const long row = m_folderList->InsertItem(static_cast<long>(i), wxString::FromUTF8(folder.path));
        m_folderList->SetItem(row, 1, wxString::FromUTF8(folder.localPath));
        m_folderList->SetItem(row, 2, app.translate(syncTypeText(folder.syncType)));
        m_folderList->SetItem(row, 3, app.translate(syncPermissionsText(folder.syncPermissions)));
        std::int64_t size = 0, files = 0;
        // The totals are looked up by the entry's key, not by the displayed path, and stay 0
        // without a database.
        if (db) db->getLimitPathTotals(m_folders[i].first, size, files);
        m_folderList->SetItem(row, 4, wxString::FromUTF8(folderStatsText(size, files, filesWord)));
        if (folder.syncDisabled) m_folderList->SetItemTextColour(row, kDisabledFolderColour);
        // The index is stored with the row as well, and refreshFolderTotals finds the folder by
        // it.
        m_folderList->SetItemData(row, static_cast<long>(i));
    }
    // Type, permissions and totals are translated or computed texts of varying length, so these
    // columns are widened; the two path columns keep their width.
    widenColumnsToFit(m_folderList, {2, 3, 4});
    fitFolderListToColumns();
}

void WxAdvancedSettingsDialog::refreshFolderTotals() {
    // Nothing to do when the feature is not available, which leaves the panel hidden, or when
    // there are no folders.
    if (!m_foldersPanel->IsShown() || m_folders.empty()) return;
    KwAppRunner* runner = settingsRunner();
    KwSyncDBPtr db = runner ? runner->getSyncDB() : KwSyncDBPtr();
    if (!db) return;
    const std::string filesWord = wxGetApp().translateStd(" files");
    bool changed = false;
    for (long row = 0; row < m_folderList->GetItemCount(); ++row) {
        const auto i = static_cast<std::size_t>(m_folderList->GetItemData(row));
        // Guards the vector access for a row whose stored index lies beyond the present list.
        if (i >= m_folders.size()) continue;
        std::int64_t size = 0, files = 0;
        db->getLimitPathTotals(m_folders[i].first, size, files);
        const wxString text = wxString::FromUTF8(folderStatsText(size, files, filesWord));
        // Rows whose text is the same are left alone, so a pass each second neither repaints the
        // list nor redoes the layout while nothing syncs.
        if (m_folderList->GetItemText(row, 4) == text) continue;
        m_folderList->SetItem(row, 4, text);
        changed = true;
    }
    if (!changed) return;
    // Only the totals column can have become wider since the list was filled.
    widenColumnsToFit(m_folderList, {4});
    fitFolderListToColumns();
}

void WxAdvancedSettingsDialog::fitFolderListToColumns() {
    const int needed = widthForColumns(m_folderList);
    const wxSize least = m_folderList->GetMinSize();
    // Nothing to do when the minimum already holds all columns. The minimum is only ever raised,
    // so the list does not shrink again when a text gets shorter.
    if (least.x >= needed || !GetSizer()) return;
    m_folderList->SetMinSize(wxSize(needed, least.y));
    // Grows only: a dialog the user made larger keeps its size.
    const wxSize fitting = GetSizer()->ComputeFittingWindowSize(this);
    // Set before the size, so that the user cannot drag the dialog below what the columns need. If
    // 700 is needed, a dialog 900 wide stays at 900 and one 600 wide grows to 700.
    SetMinSize(fitting);
    SetSize(wxSize(std::max(GetSize().x, fitting.x), std::max(GetSize().y, fitting.y)));
    Layout();
}

// The shared index may come from another instance or a longer list, so it is checked against
// m_folders on each call. Callers take a negative result as no selection.
int WxAdvancedSettingsDialog::selectedFolder() const {
    return validFolderSelection(s_selectedFolder, m_folders.size());
}

bool WxAdvancedSettingsDialog::isRmcLimitFoldersSet() {
    // The runner's exchange carries the fetched commands out (a configuration that arrives is
    // applied), so asking here consumes nothing.
    KwAppRunner* runner = settingsRunner();
    // Both must hold: a remote configuration is in force and remote management is ticked. The box
    // is read as it stands on screen, so ticking or clearing it counts at once, before Save.
    return runner && runner->checkRemoteConfig() && m_allowRemoteManagementCheck->GetValue();
}

// The gate at the start of the folder actions that change something: true lets the action go on,
// false means the user has already been shown `lockedText` and the caller only has to return.
bool WxAdvancedSettingsDialog::folderChangeAllowed(const char* lockedText) {
    KwAppRunner* runner = settingsRunner();
    const bool central = isRmcLimitFoldersSet();
    // Without a runner both `central` and the user's permission are passed as false.
    if (!isFolderChangeLocked(central, true, runner && runner->isUserConfigForSyncAllowed())) return true;
    WxSyncApp& app = wxGetApp();
    prompts().messageBox(app.translate(lockedText), app.translate("Warning"), wxOK | wxICON_WARNING, nullptr);
    return false;
}

// Returns the index into m_folders, or a negative number after telling the user; callers must stop
// on the latter before indexing.
int WxAdvancedSettingsDialog::requireSelection(const char* noSelectionText) {
    const int selected = selectedFolder();
    if (selected < 0) {
        WxSyncApp& app = wxGetApp();
        prompts().messageBox(app.translate(noSelectionText), app.translate("Warning"), wxOK | wxICON_ERROR,
                             nullptr);
    }
    return selected;
}

// Stops the engine and starts it again, so that it takes up a changed folder list. The refresh
// event goes out without a runner too. OnRemoveFolder has the same steps written out, because it
// must clear records between the stop and the start.
void WxAdvancedSettingsDialog::restartEngine() {
    if (KwAppRunner* runner = settingsRunner()) {
        runner->stopSync(true);
        runner->startSync(true);
    }
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
}

void WxAdvancedSettingsDialog::OnFolderSelected(wxListEvent& event) {
    // Works as an index because fillFolderList keeps the rows in the order of m_folders.
    s_selectedFolder = static_cast<int>(event.GetIndex());
    const int selected = selectedFolder();
    if (selected < 0) return;
    WxSyncApp& app = wxGetApp();
    // The caption names what a click would do, not the present state: a disabled folder offers
    // "Enable Sync".
    m_toggleSyncButton->SetLabel(
        app.translate(m_folders[selected].second.syncDisabled ? "Enable Sync" : "Disable Sync"));
}

// Takes over a folder in four steps: into m_folders, into the list, into the database, and then to
// the engine by a restart. The notice stays up until the function returns.
void WxAdvancedSettingsDialog::addFolder(const KwLimitPath& folder) {
    WxSyncApp& app = wxGetApp();
    auto busy = prompts().busy(app.translate("Please wait..."), this);
    // A server folder that is selected already (however its path is spelled) moves to the new
    // local folder: one row per server folder.
    KwLimitPath added = folder;
    added.path = normalServerFolderPath(folder.path);
    // The stored keys are normalised for the comparison as well, since they may have been saved in
    // another spelling. A match then gets the normalised key in place of its old one.
    const auto same = std::find_if(m_folders.begin(), m_folders.end(), [&](const auto& entry) {
        return normalServerFolderPath(entry.first) == added.path;
    });
    if (same != m_folders.end())
        *same = {added.path, added};
    else
        m_folders.emplace_back(added.path, added);
    // Sorts m_folders, so `same` must not be used after this call. It also leaves no row selected.
    fillFolderList();
    KwAppRunner* runner = settingsRunner();
    if (runner) {
        if (KwSyncDBPtr db = runner->getSyncDB()) {
            // One transaction; a folder that now syncs with another local folder loses its stored
            // records, so the new local folder's missing files never read as deletions.
            std::vector<std::string> reset;
            // The whole list is handed over, not just the added folder. `reset` comes back with
            // the folders whose stored records were dropped, and each of them is logged.
            if (!db->storeLimitPaths(m_folders, true, &reset))
                Poco::Logger::get("Sync").error(
                    "WxAdvancedSettingsDialog::OnAddFolder: the folders were not stored");
            for (const auto& path : reset)
                Poco::Logger::get("Sync").information(
                    "Selective sync folder " + path +
                    " syncs with a new local folder: its stored records were "
                    "dropped");
        }
    }
    // Comes after the database step, so that the engine starts with the stored folders.
    restartEngine();
}

// Asks for the folder only when changes are allowed. The dialog's fields are copied out before
// Destroy, since the dialog may not be touched after that.
void WxAdvancedSettingsDialog::OnAddFolder(wxCommandEvent&) {
    if (!folderChangeAllowed(kFoldersLocked)) return;
    auto* dialog =
        new WxNewFileServerFolderDialog(this, 29500, _("New Server Folder"), wxDefaultPosition,
                                        wxSize(600, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    if (dialog->ShowModal() == wxID_OK) {
        KwLimitPath folder;
        folder.path = dialog->m_remotePath;
        folder.localPath = dialog->m_localPath;
        folder.syncPermissions = static_cast<int>(dialog->m_syncPermissions);
        folder.syncType = static_cast<int>(dialog->m_syncType);
        // A chosen folder always starts enabled. As addFolder replaces a matching entry whole,
        // adding a disabled folder again also enables it.
        folder.syncDisabled = false;
        addFolder(folder);
    }
    dialog->Destroy();
}

// The lock, the selection and the question come first, so that a refusal at any point leaves
// everything as it was.
void WxAdvancedSettingsDialog::OnRemoveFolder(wxCommandEvent&) {
    if (!folderChangeAllowed(kFoldersLocked)) return;
    const int selected = requireSelection(N_("Select a folder entry to remove"));
    if (selected < 0) return;
    WxSyncApp& app = wxGetApp();
    if (prompts().messageBox(
            app.translate("Do you want to remove this Server Folder? \r\n\r\nWarning: This might "
                          "require a re-synchronization from the server if added later."),
            app.translate("Confirm Remove"), wxYES_NO | wxICON_QUESTION, nullptr) != wxYES)
        return;
    auto busy = prompts().busy(app.translate("Please wait..."), this);
    // Copied before the erase, which destroys the entry; the database and the runner still need
    // the key afterwards.
    const std::string key = m_folders[selected].first;
    m_folders.erase(m_folders.begin() + selected);
    fillFolderList();
    KwAppRunner* runner = settingsRunner();
    // The stored path is deleted before the engine is restarted below, so that it does not come
    // back with the removed folder.
    if (runner)
        if (KwSyncDBPtr db = runner->getSyncDB()) db->deleteLimitPath(key);
    s_selectedFolder = -1;
    if (runner) {
        runner->stopSync(true);
        // The folder's records are cleared while the engine is stopped, between stopSync and
        // startSync, so that no running sync works on them at the same time.
        runner->resetFolderRecords(key);
        runner->startSync(true);
    }
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
}

void WxAdvancedSettingsDialog::OnToggleFolderSync(wxCommandEvent&) {
    if (!folderChangeAllowed(
            N_("RMC is set for Limit Folders. Cannot add or remove Sync folders, or change settings")))
        return;
    const int selected = requireSelection(N_("Select a folder entry to enable/disable"));
    if (selected < 0) return;
    WxSyncApp& app = wxGetApp();
    // The new state is the opposite of the present one. Only disabling asks for confirmation;
    // enabling goes straight ahead.
    const bool disable = !m_folders[selected].second.syncDisabled;
    if (disable && prompts().messageBox(
                       app.translate("Do you want to disable this Server Folder? \r\n\r\nWarning: This might "
                                     "require a re-synchronization from the server if enabled later."),
                       app.translate("Confirm Disable"), wxYES_NO | wxICON_QUESTION, nullptr) != wxYES)
        return;
    auto busy = prompts().busy(app.translate("Please wait..."), this);
    // Entry, row colour and caption are changed in place. The list is not rebuilt, so the row
    // stays selected and the user can switch it back at once.
    m_folders[selected].second.syncDisabled = disable;
    m_folderList->SetItemTextColour(selected, disable ? kDisabledFolderColour : *wxBLACK);
    m_toggleSyncButton->SetLabel(disable ? "Enable Sync" : "Disable Sync");
    KwAppRunner* runner = settingsRunner();
    if (runner)
        if (KwSyncDBPtr db = runner->getSyncDB())
            db->setLimitPathDisabled(m_folders[selected].first, disable ? 1 : 0);
    restartEngine();
}

void WxAdvancedSettingsDialog::OnFolderPermissions(wxCommandEvent&) {
    if (!folderChangeAllowed(kFoldersLocked)) return;
    const int selected = requireSelection(N_("Select a folder entry first"));
    if (selected < 0) return;
    // A copy of the entry, so the paths given to the viewer do not depend on the list while it is
    // open.
    const KwLimitPath folder = m_folders[selected].second;
    auto* viewer = new WxPermissionViewer(folder.path, folder.localPath, this, 22402, _("Folder Permissions"),
                                          wxDefaultPosition, wxSize(600, 400), wxDEFAULT_DIALOG_STYLE);
    viewer->ShowModal();
    viewer->Destroy();
}

// No lock is tested here, unlike in the other folder actions: opening the local folder changes no
// setting.
void WxAdvancedSettingsDialog::OnOpenLocation(wxCommandEvent&) {
    const int selected = requireSelection(N_("Select a folder entry first"));
    if (selected < 0) return;
    revealOnCommand(m_folders[selected].second.localPath, kLocationNotOpened, this);
}

// ---- Advanced page ------------------------------------------------------------------------------

void WxAdvancedSettingsDialog::loadOtherSettings() {
    std::string host, port, user, password, language;
    // Shown when there is no runner to read the stored value from.
    int frequency = 120;
    bool disableNotifications = false, whiteIcon = false, allowCentral = false;
    // The reader delivers all general settings at once; the page shows only the frequency, the
    // notifications and the remote management flag, and drops the rest.
    if (KwAppRunner* runner = settingsRunner())
        runner->readGeneralSettings(host, port, user, password, frequency, disableNotifications, whiteIcon,
                                    language, allowCentral);
    m_syncFrequencyText->SetValue(wxString::Format("%d", frequency));
    m_disableNotificationsCheck->SetValue(disableNotifications);
    m_allowRemoteManagementCheck->SetValue(allowCentral);
}

void WxAdvancedSettingsDialog::OnSave(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    // The field is free text, so the number is taken from it here; 30 is accepted, 29 is refused,
    // and a refusal saves nothing at all.
    const int frequency = leadingInteger(m_syncFrequencyText->GetValue().ToStdString(wxConvUTF8));
    if (frequency < 30) {
        prompts().messageBox(app.translate("Sync Frequency cannot be lower than 30 seconds"),
                             app.translate("Sync Frequency"), wxOK | wxICON_ERROR, nullptr);
        return;
    }
    const bool disableNotifications = m_disableNotificationsCheck->GetValue();
    const bool allowCentral = m_allowRemoteManagementCheck->GetValue();
    KwAppRunner* runner = settingsRunner();
    if (runner) {
        std::string host, port, user, password, language;
        int storedFrequency = 120;
        bool storedNotifications = false, whiteIcon = false, storedCentral = false;
        // saveGeneralSettings writes the whole set, so the values this page does not show (host,
        // port, user, password, icon colour, language) are read first and passed back unchanged.
        // The three stored values that the page does show are read only to satisfy the call and
        // are replaced by those on screen.
        runner->readGeneralSettings(host, port, user, password, storedFrequency, storedNotifications,
                                    whiteIcon, language, storedCentral);
        // A file that is there but cannot be read is not written over: its proxy and language
        // would be lost to the reader's defaults.
        if (!runner->saveGeneralSettings(host, port, user, password, frequency, disableNotifications,
                                         whiteIcon, language, allowCentral)) {
            prompts().messageBox(
                app.translate("The settings file could not be read; the settings are not saved"),
                app.translate("Advanced Settings"), wxOK | wxICON_ERROR, nullptr);
            // Leaves the schedule untouched too, so a failed save does not store half of the page.
            return;
        }
        Nimbrel::SAXRecordList schedule = runner->getScheduleSettings();
        if (!schedule.empty()) {
            const std::string before = Nimbrel::recordValue(schedule[0], "timeactivecontrolsset");
            const std::string now = m_activeHoursCheck->GetValue() ? "1" : "0";
            // Written only when the box differs from the stored flag, so an ordinary save does not
            // set the schedule again. The rest of the record is kept as it was read.
            if (now != before) {
                (*schedule[0])["timeactivecontrolsset"] = now;
                runner->setSchedule(schedule);
                // Follows setSchedule, so that the check works with the new flag.
                runner->checkSyncSchedule();
            }
        }
    }
    prompts().messageBox(app.translate("Restart Ostrel app to apply the new settings"),
                         app.translate("Advanced Settings Set"), wxOK | wxICON_ERROR, nullptr);
}

// Only ticking the box asks for confirmation; clearing it needs none. The box is not stored until
// Save, but isRmcLimitFoldersSet goes by it from this moment on.
void WxAdvancedSettingsDialog::OnAllowRemoteManagement(wxCommandEvent&) {
    if (!m_allowRemoteManagementCheck->GetValue()) return;
    WxSyncApp& app = wxGetApp();
    if (prompts().messageBox(
            app.translate("Warning: Allowing centralized management allows your Server administrator "
                          "potential access to your local data"),
            app.translate("Confirm Allowing Centralized Management?"), wxYES_NO | wxICON_QUESTION,
            nullptr) != wxYES)
        m_allowRemoteManagementCheck->SetValue(false);
}

void WxAdvancedSettingsDialog::OnActiveHoursChecked(wxCommandEvent&) {
    // The normal case: the edit button follows the box, and the flag itself waits for Save.
    if (!m_centralizedConfig) {
        m_editScheduleButton->Enable(m_activeHoursCheck->GetValue());
        return;
    }
    WxSyncApp& app = wxGetApp();
    prompts().messageBox(app.translate(kCentralSchedule), app.translate("Warning"), wxOK | wxICON_WARNING,
                         nullptr);
    // The toolkit has already flipped the box when this handler runs, so flipping it again
    // restores the former state. SetValue raises no check box event, so the handler is not entered
    // a second time.
    m_activeHoursCheck->SetValue(!m_activeHoursCheck->GetValue());
}

void WxAdvancedSettingsDialog::OnEditSchedule(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    auto* dialog = new WxScheduleDialog(1);
    // Hands over the schedule last read or edited; an empty one leaves the dialog with its own
    // start values.
    if (!m_activeSyncSchedule.empty()) dialog->setSchedule(m_activeSyncSchedule);
    dialog->SetFocus();
    dialog->Raise();
    // Under central configuration the dialog still opens, so that the schedule can be viewed, but
    // the condition below discards its result even on OK.
    if (m_centralizedConfig)
        prompts().messageBox(app.translate(kCentralSchedule), app.translate("Warning"), wxOK | wxICON_WARNING,
                             nullptr);
    if (dialog->ShowModal() == wxID_OK && !m_centralizedConfig) {
        m_activeSyncSchedule = dialog->m_schedule;
        if (KwAppRunner* runner = settingsRunner()) {
            // Read afresh, so that only the schedule field changes and the active-hours flag goes
            // back as stored, not as the box on screen shows it.
            Nimbrel::SAXRecordList schedule = runner->getScheduleSettings();
            if (!schedule.empty() &&
                Nimbrel::recordValue(schedule[0], "activesyncschedule") != m_activeSyncSchedule) {
                (*schedule[0])["activesyncschedule"] = m_activeSyncSchedule;
                // Stored as soon as the dialog is accepted, without waiting for Save, and only
                // when the schedule really differs. The check after it lets the runner act on the
                // new hours.
                runner->setSchedule(schedule);
                runner->checkSyncSchedule();
            }
        }
    }
    dialog->Destroy();
}

void WxAdvancedSettingsDialog::OnEditBandwidth(wxCommandEvent&) {
    KwAppRunner* runner = settingsRunner();
    const bool centrallyManaged = runner && runner->isBandwidthCentrallyManaged();
    // Created on the first use, with this dialog as its parent, and used again on later clicks.
    if (!m_bandwidthDialog) m_bandwidthDialog = new WxBandwidthSettingsDialog(centrallyManaged, this);
    // Asked on every click, so the warning comes up each time while bandwidth is centrally
    // managed. The settings open after it all the same.
    if (centrallyManaged) {
        WxSyncApp& app = wxGetApp();
        prompts().messageBox(
            app.translate("Centralized Configuration is being applied. Bandwidth Settings cannot be "
                          "changed. \n Please contact your administrator for assistance."),
            app.translate("Warning"), wxOK | wxICON_WARNING, nullptr);
    }
    // Modal on top of this dialog: this dialog runs modal itself, and the toolkit gives no input
    // to a modeless window opened from inside a modal loop. Its close (Save, Close, Esc, the close
    // box) hides it, which ends the loop; it is kept for the next time.
    m_bandwidthDialog->ShowModal();
}

// clang-format off
wxBEGIN_EVENT_TABLE(WxAdvancedSettingsDialog, wxDialog)
    EVT_TIMER(wxID_ANY, WxAdvancedSettingsDialog::OnTimer)
    EVT_NOTEBOOK_PAGE_CHANGED(kNotebookId, WxAdvancedSettingsDialog::OnNotebookPageChanged)
    EVT_LIST_ITEM_SELECTED(kFolderListId, WxAdvancedSettingsDialog::OnFolderSelected)
    EVT_BUTTON(kAddFolderId, WxAdvancedSettingsDialog::OnAddFolder)
    EVT_BUTTON(kRemoveFolderId, WxAdvancedSettingsDialog::OnRemoveFolder)
    EVT_BUTTON(kToggleSyncId, WxAdvancedSettingsDialog::OnToggleFolderSync)
    EVT_BUTTON(kFolderPermissionsId, WxAdvancedSettingsDialog::OnFolderPermissions)
    EVT_BUTTON(kOpenLocationId, WxAdvancedSettingsDialog::OnOpenLocation)
    EVT_CHECKBOX(kAllowRemoteManagementId, WxAdvancedSettingsDialog::OnAllowRemoteManagement)
    EVT_BUTTON(kSaveId, WxAdvancedSettingsDialog::OnSave)
    EVT_BUTTON(kEditScheduleId, WxAdvancedSettingsDialog::OnEditSchedule)
    EVT_CHECKBOX(kActiveHoursId, WxAdvancedSettingsDialog::OnActiveHoursChecked)
    EVT_BUTTON(kEditBandwidthId, WxAdvancedSettingsDialog::OnEditBandwidth)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
