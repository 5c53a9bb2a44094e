// The main window's Home page: its controls, the full status refresh, the Settings page's
// connection line, the counts and pictures, and the Home commands.
#include <algorithm>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbook.h>

#include "dunmere/app/settings/WxAdvancedSettingsDialog.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/windows/MainWindowLook.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "dunmere/app/windows/logic/HomeStatus.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/worker/PermissionSyncActivity.h"
#include "synccore/BrowserLaunch.h"

namespace Brisel {
namespace Sync {

namespace {

// Gives callers a newly made record when the list is empty, so they can go straight to recordValue
// without reading past the end. Otherwise the result refers to the same map as the list's first
// entry, and a change made through it would show in both.
Nimbrel::SAXRecord firstRecord(const Nimbrel::SAXRecordList& records) {
    return records.empty() ? Nimbrel::makeSAXRecord() : records[0];
}

// Both fields are required: an account with a url but an empty profile counts as not signed in.
bool signedInWith(const Nimbrel::SAXRecord& account) {
    return !Nimbrel::recordValue(account, "url").empty() && !Nimbrel::recordValue(account, "profile").empty();
}

// Wraps the application's translation as a plain function, so that homeView and connectionLine can
// word their texts without reaching for the application. The lambda captures nothing and fetches
// the application at each call.
Translate appTranslate() {
    return [](const std::string& text) { return wxGetApp().translateStd(text); };
}

// The login or profile picture: the one the last sign-in stored in the data folder, else ours.
wxBitmap accountPicture(const std::string& fallback, const std::string& stored, int width, int height) {
    KwAppRunner* runner = wxGetApp().runner;
    // The stored picture is considered only while an account is signed in, so a file left in the
    // data folder after a sign-out is not shown.
    if (runner && signedInWith(firstRecord(runner->getConfigRecords()))) {
        const std::string path = runner->getDataPath() + "/" + stored;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            // An unreadable file leaves the default picture.
            wxBitmap picture = loadPicture(path);
            // The first load, without a size, serves only to test the file; a picture that passes
            // is loaded again at the size asked for.
            if (picture.IsOk()) return loadPicture(path, width, height);
        }
    }
    // Reached with no runner, with no signed-in account, with no stored file and with one that
    // cannot be read, so the caller gets the default in each of these cases.
    return loadPicture(fallback, width, height);
}

}  // namespace

// Builds the two columns and fills the member pointers that refreshStatus writes to, so it must
// run before the first refresh. Most labels set here are placeholders that a refresh replaces. It
// also redirects wxLog output into the page's log box.
void WxMainDialog::createHomePage(wxSizer* pageSizer) {
    WxSyncApp& app = wxGetApp();
    wxWindow* page = m_homePanel;
    // Read once, while the page is built, and false without a runner. It only selects the wording
    // of a row that stays hidden.
    const bool advancedOffline = app.runner && app.runner->getAdvancedOffline();
    const int centre = wxALIGN_CENTER_VERTICAL | wxALL;
    const int expand = wxEXPAND | wxALL;
    // Used for the gauges: their space is kept while they are hidden, so the rows below do not
    // jump when one disappears.
    const int reserve = wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN;
    // The helper lambdas capture by reference and are used only during this call; caption and
    // count both build on this one, so each control gets the Home panel as its parent.
    auto text = [&](wxWindowID id, const wxString& label, const wxSize& size = wxDefaultSize) {
        return new wxStaticText(page, id, label, wxDefaultPosition, size);
    };
    auto caption = [&](const wxString& label) {
        wxStaticText* t = text(wxID_STATIC, label);
        t->SetForegroundColour(captionColour());
        t->SetFont(tahoma(10, true));
        return t;
    };
    auto count = [&](const wxString& label) {
        wxStaticText* t = text(wxID_STATIC, label);
        t->SetForegroundColour(countColour());
        t->SetFont(tahoma(14, true));
        return t;
    };

    // ---- Left column ----
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    // The 30 by 30 size matches the one refreshStatus loads its pictures at, so a change of state
    // does not move the header.
    m_syncStateBitmap = new wxStaticBitmap(page, wxID_STATIC, loadPicture("./cbok30.png", 30, 30),
                                           wxDefaultPosition, wxSize(30, 30));
    header->Add(m_syncStateBitmap, 0, centre, 5);
    m_syncStateText = text(ID_SYNC_STATE, app.translate("Sync is Running"));
    m_syncStateText->SetFont(tahoma(14, false));
    header->Add(m_syncStateText, 0, centre, 5);
    auto* commands = new wxBoxSizer(wxVERTICAL);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_toggleSyncButton =
        new wxButton(page, ID_TOGGLE_SYNC, app.translate("Pause"), wxDefaultPosition, wxSize(120, 30));
    m_toggleSyncButton->SetToolTip(app.translate("Control whether Sync is enabled or disabled"));
    buttons->Add(m_toggleSyncButton, 0, centre, 5);
    m_syncNowButton = new wxButton(page, ID_SYNC_NOW, wxEmptyString, wxDefaultPosition, wxSize(120, 30));
    m_syncNowButton->SetToolTip(app.translate("Initiate a sync operation manually"));
    buttons->Add(m_syncNowButton, 0, centre, 5);
    // SetLabelText shows the text exactly as given, whereas SetLabel would take an ampersand in a
    // translation as the mark of a shortcut key.
    m_syncNowButton->SetLabelText(app.translate("Sync Now"));
    commands->Add(buttons, 0, wxEXPAND, 0);
    auto* links = new wxBoxSizer(wxHORIZONTAL);
    links->Add(makeMainLink(page, ID_OPEN_WEBSITE, app.translate("Open Website"),
                            app.translate("Open Website to access the files via a web browser")),
               0, centre, 5);
    links->Add(makeMainLink(page, ID_FILE_BROWSER, app.translate("File Browser"),
                            app.translate("Open File Browser app to access the files")),
               0, centre, 5);
    links->Add(makeMainLink(page, ID_SYNC_PERMISSIONS, app.translate("Sync Permissions"),
                            wxGetTranslation("Sync Permissions for local folders")),
               0, centre, 5);
    commands->Add(links, 0, wxEXPAND, 0);
    header->Add(commands, 0, expand, 5);
    left->Add(header, 0, wxEXPAND, 0);

    // Starts out visible; the first refresh shows or hides it according to the schedule settings.
    m_timeActiveText = text(wxID_ANY, app.translate("(Time Active Controls Enabled)"));
    m_timeActiveText->SetFont(tahoma(10, true));
    left->Add(m_timeActiveText, 0, expand, 5);
    // Created empty, and given its text at each refresh from the view's warningText.
    m_warningText = text(ID_WARNING, wxEmptyString);
    m_warningText->SetFont(tahoma(10, true));
    left->Add(m_warningText, 0, expand, 5);
    left->Add(new wxStaticLine(page, wxID_STATIC), 0, expand, 5);

    auto* status = new wxBoxSizer(wxVERTICAL);
    auto* taskBlock = new wxBoxSizer(wxVERTICAL);
    auto* taskRow = new wxBoxSizer(wxHORIZONTAL);
    taskRow->Add(caption(app.translate("Server Folders:")), 0, centre, 5);
    m_taskStatusText = text(ID_TASK_STATUS, app.translate("----------------------------"));
    m_taskStatusText->SetToolTip("----------------------------");
    taskRow->Add(m_taskStatusText, 0, expand, 5);
    taskBlock->Add(taskRow, 0, wxEXPAND, 0);
    // The range is 100, so the starting value of 50 stands at the middle until something sets
    // another.
    m_taskGauge = new wxGauge(page, ID_TASK_GAUGE, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    m_taskGauge->SetValue(50);
    m_taskGauge->SetForegroundColour(gaugeColour());
    taskBlock->Add(m_taskGauge, 1, reserve, 5);
    status->Add(taskBlock, 0, wxEXPAND, 0);

    auto* activityBlock = new wxBoxSizer(wxVERTICAL);
    auto* activityRow = new wxBoxSizer(wxHORIZONTAL);
    wxStaticText* activityCaption = caption(app.translate("Network Folders and Backup:"));
    // Only this local variable points to the caption, while the status text beside it has a
    // member. Code that wants to show the row later would need a pointer to the caption too.
    activityCaption->Hide();
    activityRow->Add(activityCaption, 0, centre, 5);
    m_activityStatusText = text(ID_ACTIVITY_STATUS, app.translate("----------------------------"));
    m_activityStatusText->Hide();
    activityRow->Add(m_activityStatusText, 0, expand, 5);
    activityBlock->Add(activityRow, 0, wxEXPAND, 0);
    m_activityGauge =
        new wxGauge(page, ID_ACTIVITY_GAUGE, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    m_activityGauge->SetValue(50);
    m_activityGauge->SetForegroundColour(gaugeColour());
    activityBlock->Add(m_activityGauge, 1, reserve, 5);
    status->Add(activityBlock, 0, wxEXPAND, 0);

    auto* logHeader = new wxBoxSizer(wxHORIZONTAL);
    logHeader->Add(caption(app.translate("Recent Log")), 1, expand, 5);
    logHeader->Add(makeMainLink(page, ID_CLEAR_LOG, app.translate("Clear"), app.translate("Clear the log")),
                   0, centre, 5);
    status->Add(logHeader, 0, expand, 5);
    // Read-only holds for the user; the program can still append and clear. On Windows the rich
    // style also lifts the 64 KB limit of a plain text control.
    m_recentLogText = new wxTextCtrl(page, ID_RECENT_LOG, wxEmptyString, wxDefaultPosition, wxSize(-1, 200),
                                     wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH);
    status->Add(m_recentLogText, 1, expand, 5);
    // The log target writes into the text control but does not own it, so it must stop being the
    // active target before the control is destroyed.
    m_ownLogTarget = new wxLogTextCtrl(m_recentLogText);
    // SetActiveTarget hands back the previous target and leaves it to the caller, so it is kept
    // here to be put back later. From this line on, wxLog messages appear in the Recent Log box.
    m_oldLogTarget = wxLog::SetActiveTarget(m_ownLogTarget);
    left->Add(status, 1, expand, 5);
    pageSizer->Add(left, 1, expand, 5);

    // ---- Right column ----
    auto* right = new wxBoxSizer(wxVERTICAL);
    auto* account = new wxBoxSizer(wxVERTICAL);
    m_loginBitmap = new wxStaticBitmap(page, wxID_STATIC, getLoginImage());
    account->Add(m_loginBitmap, 0, wxALL, 5);
    account->Add(new wxStaticLine(page, wxID_STATIC), 0, expand, 5);
    auto* profileRow = new wxBoxSizer(wxHORIZONTAL);
    // The fixed 64 by 64 matches the size getProfileImage asks for, so replacing the picture after
    // an account change leaves the row as it was.
    m_profileBitmap =
        new wxStaticBitmap(page, wxID_STATIC, getProfileImage(), wxDefaultPosition, wxSize(64, 64));
    profileRow->Add(m_profileBitmap, 0, wxALL, 5);
    auto* accountLines = new wxBoxSizer(wxVERTICAL);
    m_loginStatusText = text(wxID_STATIC, app.translate("Not Logged in"));
    m_loginStatusText->SetFont(tahoma(10, true));
    accountLines->Add(m_loginStatusText, 0, wxALL, 2);
    // The width of 250 is also the lower bound refreshStatus uses when it widens this line for a
    // longer text.
    m_accountText = text(wxID_STATIC, app.translate("Waiting to load from Server..."), wxSize(250, -1));
    accountLines->Add(m_accountText, 0, wxALL, 2);
    m_changeAccountLink = makeMainLink(page, ID_CHANGE_ACCOUNT, app.translate("Change"),
                                       app.translate("Change Account Settings"));
    accountLines->Add(m_changeAccountLink, 0, wxALL, 2);
    profileRow->Add(accountLines, 0, wxEXPAND, 0);
    account->Add(profileRow, 0, wxEXPAND, 0);
    account->Add(new wxStaticLine(page, wxID_STATIC), 0, expand, 5);

    auto* foldersRow = new wxBoxSizer(wxHORIZONTAL);
    // The count in this label is a placeholder, replaced by the view's serverFoldersText at each
    // refresh.
    m_serverFoldersText = caption(app.translate("Server Folders (1000 folders)"));
    foldersRow->Add(m_serverFoldersText, 1, centre, 5);
    m_selectServerFoldersLink =
        makeMainLink(page, ID_SELECT_FOLDERS, app.translate("Select"),
                     app.translate("Select folders to selective sync from your Server"));
    foldersRow->Add(m_selectServerFoldersLink, 0, centre, 5);
    account->Add(foldersRow, 0, wxEXPAND, 0);
    m_serverTotalsText = count(app.translate("5 Folders, 15 Files"));
    // A least width keeps the column from shrinking when the totals are short; a height of -1
    // leaves the height to the control.
    m_serverTotalsText->SetMinSize(wxSize(250, -1));
    account->Add(m_serverTotalsText, 0, expand, 5);

    // The network-folders and backup-folders rows: made, and never shown.
    auto hiddenRow = [&](const wxString& label, wxWindowID linkId, const wxString& totals,
                         wxStaticText** text, wxHyperlinkCtrl** add, wxStaticText** totalsText) {
        // The controls are handed back through the pointer arguments, so the members are valid
        // even though the rows stay hidden. That matters because refreshStatus calls Hide on the
        // network row's controls. Hidden items without the reserve flag take no room in the
        // layout.
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        *text = caption(label);
        (*text)->Hide();
        row->Add(*text, 1, centre, 5);
        *add = makeMainLink(page, linkId, app.translate("Add"));
        (*add)->Hide();
        row->Add(*add, 0, centre, 5);
        account->Add(row, 0, wxEXPAND, 0);
        *totalsText = count(totals);
        (*totalsText)->Hide();
        account->Add(*totalsText, 0, expand, 5);
    };
    hiddenRow(advancedOffline ? app.translate("Network Folders (1000 folders)")
                              : app.translate("Offline Folders (1000 folders)"),
              ID_ADD_NETWORK, app.translate("345323"), &m_networkFoldersText, &m_addNetworkFoldersLink,
              &m_networkTotalsText);
    hiddenRow(app.translate("Backup Folders (1000 folders)"), ID_ADD_BACKUP, app.translate("5"),
              &m_backupFoldersText, &m_addBackupFoldersLink, &m_backupTotalsText);

    auto* errorsRow = new wxBoxSizer(wxHORIZONTAL);
    errorsRow->Add(caption(app.translate("Recent Errors")), 1, centre, 5);
    errorsRow->Add(
        makeMainLink(page, ID_VIEW_ERRORS, app.translate("View"), app.translate("View Recent Sync Errors")),
        0, centre, 5);
    account->Add(errorsRow, 0, wxEXPAND, 0);
    m_recentErrorsCountText = count(app.translate("None"));
    account->Add(m_recentErrorsCountText, 0, expand, 5);

    auto* skippedRow = new wxBoxSizer(wxHORIZONTAL);
    skippedRow->Add(caption(app.translate("Skipped Files")), 1, centre, 5);
    skippedRow->Add(makeMainLink(page, ID_VIEW_SKIPPED, app.translate("View"),
                                 app.translate("View Recent Ignored Files/Folders")),
                    0, centre, 5);
    account->Add(skippedRow, 0, wxEXPAND, 0);
    m_skippedFilesCountText = count(app.translate("None"));
    account->Add(m_skippedFilesCountText, 0, expand, 5);

    // An empty text with no border acts as a spacer, one text line high, above the bandwidth
    // notice.
    account->Add(text(wxID_STATIC, wxEmptyString), 0, 0, 0);
    m_bandwidthNoticeText = text(wxID_STATIC, app.translate("Bandwidth Limits enabled by user"));
    m_bandwidthNoticeText->SetFont(tahoma(8, true));
    m_bandwidthNoticeText->SetForegroundColour(countColour());
    account->Add(m_bandwidthNoticeText, 0, 0, 0);
    right->Add(account, 0, wxALL, 5);
    pageSizer->Add(right, 0, expand, 5);
}

// ---- Status refresh ------------------------------------------------------------------------

void WxMainDialog::refreshStatus() {
    // Works in three steps: gather the state into HomeInputs, let homeView turn it into texts and
    // flags, then copy those to the controls. A new rule about what to show belongs in homeView;
    // this method should only collect and apply.
    WxSyncApp& app = wxGetApp();
    KwAppRunner* runner = app.runner;
    // Without a runner there is nothing to read, so the page keeps what it shows.
    if (!runner) return;
    const Nimbrel::SAXRecordList records = runner->getConfigRecords();
    const Nimbrel::SAXRecord account = firstRecord(records);
    HomeInputs in;
    in.signedIn = !records.empty() && signedInWith(account);
    // Only the exact text 1 counts as disabled; any other value, or none, means enabled.
    in.syncDisabled = Nimbrel::recordValue(account, "disablesync") == "1";
    in.myFilesDisabled = Nimbrel::recordValue(account, "disablemyfiles") == "1";
    in.recentErrors = countRecentErrors();
    in.skippedFiles = countSkippedFiles();
    in.engineRunning = runner->isSyncRunning();
    // Profile and server status are fetched only for a signed-in account; otherwise these inputs
    // keep the defaults of HomeInputs.
    if (in.signedIn) {
        in.profile = runner->getProfile();
        const Nimbrel::SAXRecordList status = runner->getServerStatusRecords();
        // Usage and limit are taken only as a pair. If the status has just one of the fields,
        // haveStorage is not set and neither value is passed on.
        if (!status.empty() && Nimbrel::hasField(status[0], "storageusage") &&
            Nimbrel::hasField(status[0], "sizelimit")) {
            in.haveStorage = true;
            in.storageUsage = Nimbrel::recordValue(status[0], "storageusage");
            in.sizeLimit = Nimbrel::recordValue(status[0], "sizelimit");
        }
    }
    KwSyncDBPtr db = runner->getSyncDB();
    // The database pointer can be null, in which case totals, limit flag and folder count stay at
    // their defaults.
    if (db) {
        // Totals are queried only while the engine runs, so a paused page works with the defaults
        // for them.
        if (in.engineRunning) db->getEnabledTotals(in.totalBytes, in.totalFiles);
        // The last argument is the value used when the setting is missing, so an unset LIMITSYNC
        // reads as not limited.
        in.limitSync = db->getConfig("APP", "LIMITSYNC", "0") == "1";
        KwLimitPathList paths;
        db->getLimitPaths(paths, false);
        // The number of listed paths is the folder count: three limit paths give 3.
        in.enabledFolders = static_cast<int>(paths.size());
    }
    const Nimbrel::SAXRecordList schedule = runner->getScheduleSettings();
    // The same test on the first schedule record makes OnToggleSync refuse; change both together,
    // or the page and the button will disagree.
    in.timeActiveControls =
        !schedule.empty() && Nimbrel::recordValue(schedule[0], "timeactivecontrolsset") == "1";
    in.insideSchedule = runner->isScheduleActive();
    in.newerVersion = app.newerVersionFound;
    in.uploadLimit = runner->getCurrentUploadLimit();
    in.downloadLimit = runner->getCurrentDownloadLimit();

    const HomeView view = homeView(in, appTranslate());
    m_recentErrorsCountText->SetLabel(wxString::FromUTF8(view.recentErrorsText));
    m_skippedFilesCountText->SetLabel(wxString::FromUTF8(view.skippedFilesText));
    m_loginStatusText->SetLabel(wxString::FromUTF8(view.loginStatusText));
    // When the view has no account to show, this block is skipped, and these controls keep the
    // text and state they had before the call.
    if (view.accountShown) {
        m_accountText->SetLabel(wxString::FromUTF8(view.accountText));
        // At least its first width, and as wide as its text: a translated line is longer.
        m_accountText->SetMinSize(wxSize(std::max(250, m_accountText->GetBestSize().x), -1));
        m_syncNowButton->Enable(view.syncNowEnabled);
        m_selectServerFoldersLink->Show();
        m_serverTotalsText->SetLabel(wxString::FromUTF8(view.serverTotalsText));
        m_syncStateText->SetLabel(wxString::FromUTF8(view.syncStateText));
        m_syncStateBitmap->SetBitmap(loadPicture(view.syncStateImage, 30, 30));
        m_toggleSyncButton->SetLabel(wxString::FromUTF8(view.toggleLabel));
    }
    // From here on the controls are set whether or not an account is shown.
    m_timeActiveText->Show(view.timeActiveShown);
    m_warningText->SetLabel(wxString::FromUTF8(view.warningText));
    m_serverFoldersText->SetLabel(wxString::FromUTF8(view.serverFoldersText));
    // The network row is hidden again at every refresh, so showing it elsewhere would last only
    // until the next one.
    m_networkFoldersText->Hide();
    m_addNetworkFoldersLink->Hide();
    m_networkTotalsText->Hide();
    m_bandwidthNoticeText->Show(view.bandwidthNoticeShown);
    if (view.bandwidthNoticeShown)
        m_bandwidthNoticeText->SetLabel(wxString::FromUTF8(view.bandwidthNoticeText));
    // New labels and changed visibility do not move anything by themselves. The panel is laid out
    // first, so that fitToContents works with the new sizes.
    m_homePanel->Layout();
    fitToContents();
}

// Lets callers ask for a refresh at any time: until m_built is set, the controls may not exist and
// refreshStatus would use pointers that are not filled in.
void WxMainDialog::refreshIfReady() {
    if (m_built) refreshStatus();
}

// Brings everything that depends on the account up to date after it changes: the Home page, the
// Settings line, both pictures and the log box. Like refreshIfReady, it does nothing before the
// window is built.
void WxMainDialog::refreshAccount() {
    if (!m_built) return;
    refreshStatus();
    // The Settings page's account line is set when the page is chosen; it may be the one shown.
    updateConnectionStatus();
    fitToContents();
    // The pictures are reloaded here and not in refreshStatus, so an ordinary refresh does not
    // read these image files.
    m_loginBitmap->SetBitmap(getLoginImage());
    m_profileBitmap->SetBitmap(getProfileImage());
    // Empties only the text control on the page; no log file is touched here.
    m_recentLogText->Clear();
}

// Also works without a runner: url and profile then stay empty, and connectionLine words the line
// from two empty texts. The folders button is enabled whatever the result. The Settings page must
// have been created, since both controls belong to it.
void WxMainDialog::updateConnectionStatus() {
    KwAppRunner* runner = wxGetApp().runner;
    std::string url, profile;
    if (runner) {
        const Nimbrel::SAXRecord account = firstRecord(runner->getConfigRecords());
        url = Nimbrel::recordValue(account, "url");
        profile = Nimbrel::recordValue(account, "profile");
    }
    m_accountLineText->SetLabel(wxString::FromUTF8(connectionLine(url, profile, appTranslate())));
    m_editFoldersButton->Enable();
}

// Returns 0 unless the engine is running with an activity database, so 0 can mean either no
// problems or no way to tell. This is more than a read: rows are dropped from the database first,
// so they are not counted. With five problem rows, two of them dropped, the result is 3.
int WxMainDialog::countRecentErrors() {
    KwAppRunner* runner = wxGetApp().runner;
    if (!runner || !runner->isSyncRunning() || !runner->getActivityDB()) return 0;
    ActivityRows rows;
    runner->getActivityDB()->dropConflictRowsWithoutCopy();
    runner->getActivityDB()->getActivities(rows, ACTIVITY_FILTER_PROBLEMS);
    return static_cast<int>(rows.size());
}

// Has the same conditions as countRecentErrors, but only queries and removes nothing.
int WxMainDialog::countSkippedFiles() {
    KwAppRunner* runner = wxGetApp().runner;
    if (!runner || !runner->isSyncRunning() || !runner->getActivityDB()) return 0;
    ActivityRows rows;
    runner->getActivityDB()->getActivities(rows, ACTIVITY_SKIPPED);
    return static_cast<int>(rows.size());
}

// Passes 0 for both sides, so no particular size is requested; the control it fills is likewise
// created without a fixed one.
wxBitmap WxMainDialog::getLoginImage() { return accountPicture("./cblogin.png", "login.png", 0, 0); }

wxBitmap WxMainDialog::getProfileImage() { return accountPicture("./cbprofile.png", "profile.png", 64, 64); }

// ---- Home commands ----------------------------------------------------------------------------

void WxMainDialog::OnToggleSync(wxCommandEvent&) {
    // Switches sync by what the engine is doing now and stores the choice as disablesync. A
    // running engine is stopped and the field becomes 1; otherwise it becomes 0. No start is
    // called here: the new value goes to the runner through saveAccount.
    WxSyncApp& app = wxGetApp();
    KwAppRunner* runner = app.runner;
    if (!runner) return;
    // The schedule is read afresh instead of relying on the last refresh. While it controls the
    // times, a manual switch is refused before anything is changed.
    const Nimbrel::SAXRecordList schedule = runner->getScheduleSettings();
    if (!schedule.empty() && Nimbrel::recordValue(schedule[0], "timeactivecontrolsset") == "1") {
        prompts().messageBox(app.translate("Time Active Controls are enabled. ") + "\n" +
                                 app.translate(" Please disable the same and then Start/Pause Sync."),
                             app.translate("Warning"), wxOK | wxICON_WARNING, nullptr);
        return;
    }
    Nimbrel::SAXRecordList records = runner->getConfigRecords();
    // An empty list gets a blank record, so that records[0] can be read and replaced below.
    if (records.empty()) records.push_back(Nimbrel::makeSAXRecord());
    // The map is copied because a record only refers to it: writing to the original would change
    // it for every other holder before saveAccount is called.
    Nimbrel::SAXRecord account(new std::map<std::string, std::string>(*records[0]));
    if (runner->isSyncRunning()) {
        runner->stopSync(true);
        (*account)["disablesync"] = "1";
    } else {
        (*account)["disablesync"] = "0";
    }
    records[0] = account;
    // The complete list is saved, so any records after the first are passed on unchanged.
    runner->saveAccount(records);
    // Refreshes at once, so the button label and state picture follow the change without waiting
    // for another event.
    refreshStatus();
}

// The notice is posted before the request goes to the runner, and nothing here waits for the sync
// to finish.
void WxMainDialog::OnSyncNow(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    postGuiEvent(GUI_NOTIFY, app.translateStd("Manual Sync Queued..."), NOTIFY_INFO);
    if (app.runner) app.runner->syncNow();
}

void WxMainDialog::OnOpenWebsite(wxCommandEvent&) { openWebsite(); }

// Separate from its handler, so it can be called without a command event. An account without a
// server address and a browser that will not start each have their own message.
void WxMainDialog::openWebsite() {
    WxSyncApp& app = wxGetApp();
    if (!app.runner) return;
    const std::string url = app.runner->getServerUrl();
    // Tested before the launch, since an empty address gives the browser nothing to open and the
    // user needs to set up the server first.
    if (url.empty()) {
        prompts().messageBox(app.translate("Server settings not setup. Please set it up first."),
                             app.translate("Warning"), wxOK | wxICON_ERROR, nullptr);
        return;
    }
    if (!Brisel::Util::launchDefaultBrowser(url))
        prompts().messageBox(app.translate("The website could not be opened: no web browser could be started."),
                             app.translate("Warning"), wxOK | wxICON_ERROR, nullptr);
}

// The settings dialog does the work; when there is none, the command does nothing.
void WxMainDialog::OnFileBrowser(wxCommandEvent&) {
    if (WxSettingsDialog* hub = wxGetApp().hub) hub->showFileBrowser();
}

// Keeps at most one permission sync per window. While one is running, a further click is ignored
// and does not restart it.
void WxMainDialog::OnSyncPermissions(wxCommandEvent&) {
    KwAppRunner* runner = wxGetApp().runner;
    if (!runner) return;
    if (m_permissionSyncActivity && m_permissionSyncActivity->isRunning()) return;
    // No longer running does not have to mean that its thread has ended, so the old activity is
    // stopped and waited for before the object is destroyed.
    if (m_permissionSyncActivity) {
        m_permissionSyncActivity->stop();
        m_permissionSyncActivity->wait();
        m_permissionSyncActivity.reset();
    }
    // The account records and the database are fetched anew for each run, so a sign-in since the
    // last one is taken into account.
    m_permissionSyncActivity.reset(
        new PermissionSyncActivity(runner->getConfigRecords(), runner->getSyncDB()));
    m_permissionSyncActivity->start();
}

// SetSelection raises no choice event, so the list has to be loaded explicitly. The filter is set
// before loading, so that the control already holds the new selection when the load runs.
void WxMainDialog::OnViewErrors(wxCommandEvent&) {
    m_filterChoice->SetSelection(1);
    selectPage(1);
    loadActivityList("");
}

// Differs from OnViewErrors only in the filter entry; both lead to the same page, so a change in
// the order of the entries or pages affects both.
void WxMainDialog::OnViewSkipped(wxCommandEvent&) {
    m_filterChoice->SetSelection(2);
    selectPage(1);
    loadActivityList("");
}

void WxMainDialog::OnShowAccountSettings(wxCommandEvent&) {
    // The login controls are updated before the dialog comes to the front, so it does not appear
    // with old values.
    if (WxSettingsDialog* hub = wxGetApp().hub) {
        hub->updateLoginControls();
        hub->bringToFront();
    }
}

void WxMainDialog::OnSelectServerFolders(wxCommandEvent&) {
    // Differs from OnOtherSettings in the first argument, 0 here and 1 there. The dialog lives on
    // the stack and is destroyed on return.
    WxAdvancedSettingsDialog dialog(0, nullptr, wxID_ANY, wxGetTranslation("Settings"));
    // Focus and raise must come before ShowModal, which does not return until the dialog is
    // closed.
    dialog.SetFocus();
    dialog.Raise();
    dialog.ShowModal();
}

}  // namespace Sync
}  // namespace Brisel
