// The main window's frame (toolbook, pages, show, close, destruction), its two status lines and
// the recent log. The pages are in WxMainDialogHome/Activity/Settings/Help.cpp.
#include "dunmere/app/windows/WxMainDialog.h"

#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbook.h>

#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/windows/MainWindowLook.h"
#include "dunmere/app/windows/logic/StatusLines.h"
#include "dunmere/engine/worker/PermissionSyncActivity.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

// Command events from the controls on the pages climb through their panels to this frame, so one
// table serves them all. Links are matched by wxEVT_HYPERLINK and buttons by EVT_BUTTON: changing
// a control from one kind to the other needs a change here too. Some handlers serve one of each,
// such as OnSelectServerFolders for the link ID_SELECT_FOLDERS and the button ID_EDIT_FOLDERS.
wxBEGIN_EVENT_TABLE(WxMainDialog, wxFrame) EVT_TOOLBOOK_PAGE_CHANGED(
    WxMainDialog::ID_TOOLBOOK,
    WxMainDialog::OnPageChanged) EVT_COMMAND(WxMainDialog::ID_SYNC_PERMISSIONS, wxEVT_HYPERLINK,
                                             WxMainDialog::
                                                 OnSyncPermissions) EVT_COMMAND(WxMainDialog::ID_FILE_BROWSER,
                                                                                wxEVT_HYPERLINK,
                                                                                WxMainDialog::OnFileBrowser)
    EVT_COMMAND(WxMainDialog::ID_OPEN_WEBSITE, wxEVT_HYPERLINK, WxMainDialog::OnOpenWebsite) EVT_BUTTON(
        WxMainDialog::ID_SYNC_NOW,
        WxMainDialog::OnSyncNow) EVT_BUTTON(WxMainDialog::ID_TOGGLE_SYNC,
                                            WxMainDialog::
                                                OnToggleSync) EVT_COMMAND(WxMainDialog::ID_SELECT_FOLDERS,
                                                                          wxEVT_HYPERLINK,
                                                                          WxMainDialog::OnSelectServerFolders)
        EVT_COMMAND(WxMainDialog::ID_ADD_NETWORK, wxEVT_HYPERLINK, WxMainDialog::OnNothing) EVT_COMMAND(
            WxMainDialog::ID_ADD_BACKUP, wxEVT_HYPERLINK,
            WxMainDialog::OnNothing) EVT_COMMAND(WxMainDialog::ID_VIEW_ERRORS, wxEVT_HYPERLINK,
                                                 WxMainDialog::OnViewErrors)
            EVT_COMMAND(WxMainDialog::ID_CLEAR_LOG, wxEVT_HYPERLINK, WxMainDialog::OnClearLog) EVT_COMMAND(
                WxMainDialog::ID_CHANGE_ACCOUNT, wxEVT_HYPERLINK,
                WxMainDialog::OnShowAccountSettings) EVT_COMMAND(WxMainDialog::ID_VIEW_SKIPPED,
                                                                 wxEVT_HYPERLINK, WxMainDialog::OnViewSkipped)
                EVT_LIST_ITEM_ACTIVATED(
                    WxMainDialog::ID_ACTIVITY_LIST,
                    WxMainDialog::OnActivityItemActivated) EVT_LIST_COL_CLICK(WxMainDialog::ID_ACTIVITY_LIST,
                                                                              WxMainDialog::
                                                                                  OnActivityColumnClick)
                    EVT_LIST_ITEM_SELECTED(
                        WxMainDialog::ID_ACTIVITY_LIST,
                        WxMainDialog::
                            OnActivityItemSelected) EVT_LIST_ITEM_RIGHT_CLICK(WxMainDialog::ID_ACTIVITY_LIST,
                                                                              WxMainDialog::
                                                                                  OnActivityRightClick)
                        EVT_MENU(WxMainDialog::ID_OPEN_LOCATION,
                                 WxMainDialog::
                                     OnOpenActivityLocation) EVT_MENU(WxMainDialog::ID_RESOLVE_SERVER,
                                                                      WxMainDialog::OnResolveWithServerFile)
                            EVT_MENU(WxMainDialog::ID_RESOLVE_LOCAL,
                                     WxMainDialog::OnResolveWithLocalFile) EVT_CHOICE(WxMainDialog::ID_FILTER,
                                                                                      WxMainDialog::
                                                                                          OnFilterChanged)
                                EVT_COMMAND(WxMainDialog::ID_CLEAR_ACTIVITY, wxEVT_HYPERLINK,
                                            WxMainDialog::
                                                OnClearActivity) EVT_COMMAND(WxMainDialog::ID_EXPORT_ACTIVITY,
                                                                             wxEVT_HYPERLINK,
                                                                             WxMainDialog::OnExportActivity)
                                    EVT_TEXT_ENTER(
                                        WxMainDialog::ID_SEARCH,
                                        WxMainDialog::
                                            OnSearch) EVT_COMMAND(WxMainDialog::ID_RESOLVE_CONFLICTS,
                                                                  wxEVT_HYPERLINK,
                                                                  WxMainDialog::OnResolveConflicts)
                                        EVT_BUTTON(WxMainDialog::ID_EDIT_ACCOUNT,
                                                   WxMainDialog::
                                                       OnShowAccountSettings) EVT_BUTTON(WxMainDialog::
                                                                                             ID_LOGOUT_RESET,
                                                                                         WxMainDialog::
                                                                                             OnClearSyncData)
                                            EVT_BUTTON(
                                                WxMainDialog::ID_RESET_KEEP_LOGIN,
                                                WxMainDialog::
                                                    OnResetSyncData) EVT_BUTTON(WxMainDialog::ID_EDIT_FOLDERS,
                                                                                WxMainDialog::
                                                                                    OnSelectServerFolders)
                                                EVT_BUTTON(
                                                    WxMainDialog::ID_HIDDEN_EDIT,
                                                    WxMainDialog::
                                                        OnNothing) EVT_BUTTON(WxMainDialog::
                                                                                  ID_IMPORT_PERMISSIONS,
                                                                              WxMainDialog::
                                                                                  OnImportPermissions)
                                                    EVT_BUTTON(WxMainDialog::ID_OTHER_SETTINGS,
                                                               WxMainDialog::OnOtherSettings)
                                                        EVT_BUTTON(WxMainDialog::ID_SETTINGS_TITLE,
                                                                   WxMainDialog::OnChooseSyncLocation)
                                                            EVT_BUTTON(WxMainDialog::ID_CHECK_UPDATES,
                                                                       WxMainDialog::OnCheckForUpdates)
                                                                EVT_BUTTON(WxMainDialog::ID_OPEN_DATA_FOLDER,
                                                                           WxMainDialog::OnOpenDataFolder)
                                                                    EVT_BUTTON(WxMainDialog::ID_EXPORT_LOGS,
                                                                               WxMainDialog::OnExportLogs)
                                                                        EVT_BUTTON(
                                                                            WxMainDialog::ID_EXPORT_CONFIG,
                                                                            WxMainDialog::OnExportConfig)
                                                                            EVT_BUTTON(
                                                                                WxMainDialog::
                                                                                    ID_IMPORT_CONFIG,
                                                                                WxMainDialog::OnImportConfig)
                                                                                EVT_CLOSE(
                                                                                    WxMainDialog::OnClose)
                                                                                    wxEND_EVENT_TABLE()

                                                                                        WxMainDialog::
                                                                                            WxMainDialog(
                                                                                                wxWindow*
                                                                                                    parent,
                                                                                                wxWindowID id,
                                                                                                const wxString&
                                                                                                    title,
                                                                                                const wxPoint&
                                                                                                    pos,
                                                                                                const wxSize&
                                                                                                    size,
                                                                                                long style)
    // A frame, not a dialog: window managers keep a dialog above the program's other windows, and
    // the file browser and the properties opened from here must be able to come on top of it.
    : wxFrame(parent, id, title, pos, size, style | wxMINIMIZE_BOX | wxMAXIMIZE_BOX, "dialog") {
    WxSyncApp& app = wxGetApp();
    wxIcon icon;
    // No size is asked for on purpose of the test below: a missing file then gives an invalid
    // bitmap. With a size, loadPicture() would give a clear picture that passes IsOk() and
    // replaces the default icon.
    icon.CopyFromBitmap(loadPicture("syncindicator.png"));
    if (icon.IsOk()) SetIcon(icon);
    SetBackgroundColour(mainBackground());

    m_mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    m_mainPanel->SetBackgroundColour(mainBackground());
    m_toolbook = new wxToolbook(m_mainPanel, ID_TOOLBOOK, wxDefaultPosition, wxDefaultSize, 0);
    m_toolbook->SetBackgroundColour(mainBackground());
    // A picture's position here is its page's image number. loadPicture() with a size gives a 32
    // by 32 bitmap even for a missing file, so a lost picture leaves a blank button and does not
    // shift the ones after it.
    auto* images = new wxImageList(32, 32, true, 1);
    for (const char* picture :
         {"./cbhome32.png", "./cbactivity32.png", "./cbsettings32.png", "./cbabout32.png"})
        images->Add(loadPicture(picture, 32, 32));
    // The toolbook takes ownership of the list, so nothing deletes it here. It has to be in place
    // before the pages are added with image numbers.
    m_toolbook->AssignImageList(images);

    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(m_toolbook, 0, wxEXPAND | wxALL, 5);

    // The order of this table fixes the page numbers: Home 0, Activity 1, Settings 2, Help 3.
    // OnPageChanged(), the callers of selectPage() and the picture list above depend on it, so a
    // page inserted in the middle means changing them as well.
    struct Page {
        const char* label;
        wxPanel** panel;
        int orientation;
        void (WxMainDialog::*build)(wxSizer*);
    } pages[] = {
        {N_("Home"), &m_homePanel, wxHORIZONTAL, &WxMainDialog::createHomePage},
        {N_("Activity"), &m_activityPanel, wxVERTICAL, &WxMainDialog::createActivityPage},
        {N_("Settings"), &m_settingsPanel, wxVERTICAL, &WxMainDialog::createSettingsPage},
        {N_("Help"), &m_helpPanel, wxVERTICAL, &WxMainDialog::createHelpPage},
    };
    int image = 0;
    for (const Page& page : pages) {
        // The panel is stored through `page.panel` before the page is built: the builder receives
        // just the sizer, so the member is where it can find its panel.
        auto* panel =
            new wxPanel(m_toolbook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
        panel->SetBackgroundColour(mainBackground());
        *page.panel = panel;
        // Even with `false` the book may select its first page by itself and raise a page change
        // while the later pages do not exist yet; m_built keeps OnPageChanged() quiet until then.
        m_toolbook->AddPage(panel, app.translate(page.label), false, image++);
        auto* sizer = new wxBoxSizer(page.orientation);
        // These tests compare the addresses of the members, not the panels, to tell which page is
        // in hand. The sizer is kept before the builder runs, so it is already available there.
        if (page.panel == &m_homePanel) m_homeSizer = sizer;
        if (page.panel == &m_activityPanel) m_activitySizer = sizer;
        panel->SetSizer(sizer);
        (this->*page.build)(sizer);
    }
    m_mainPanel->SetSizer(panelSizer);
    m_mainPanel->Layout();

    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 0 in a vertical sizer means that a wider window stretches the panel but a taller
    // one does not.
    m_mainSizer->Add(m_mainPanel, 0, wxEXPAND | wxALL, 5);
    // Clears earlier limits first. Fit() then sizes the frame to its contents, in place of the
    // `size` given to the constructor, and the sizer's SetSizeHints() makes that size the minimum.
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    SetAutoLayout(true);
    SetSizer(m_mainSizer);
    m_mainSizer->Fit(this);
    m_mainSizer->SetSizeHints(this);
    Centre(wxBOTH);

    // From here on the status and log methods act on their controls; calls that came earlier were
    // dropped, not queued. restoreStatus() makes no such test and uses the gauges at once, so it
    // must come after the pages are built.
    m_built = true;
    restoreStatus();
    // Set after restoreStatus(), so the window opens with "Idle" whatever that call left in these
    // texts; the message and range it restored are kept for the next progress call.
    m_taskStatusText->SetLabel(app.translate("Idle"));
    m_taskStatusText->SetToolTip(app.translate("Idle"));
    m_activityStatusText->SetLabel(app.translate("Idle"));
}

WxMainDialog::~WxMainDialog() {
    // The order matters: stop() asks the activity to end, wait() holds the destructor until it
    // has, and only then is the object released. The frame's controls are still alive meanwhile,
    // because the base class destroys them after this body.
    if (m_permissionSyncActivity) {
        m_permissionSyncActivity->stop();
        m_permissionSyncActivity->wait();
        m_permissionSyncActivity.reset();
    }
    if (m_ownLogTarget) {
        // The earlier target comes back only if ours is still the active one, so a target
        // installed since then is left in place. wxLog does not delete a target that is replaced,
        // hence the delete below, which comes second so that wxLog is not left holding a freed
        // object.
        if (wxLog::GetActiveTarget() == m_ownLogTarget) wxLog::SetActiveTarget(m_oldLogTarget);
        delete m_ownLogTarget;
    }
    WxSyncApp& app = wxGetApp();
    // The test protects a newer window that may already have taken over the pointer.
    if (app.mainWindow == this) app.mainWindow = nullptr;
}

// The status is brought up to date before the window appears. That also hides both gauges; if work
// is under way, its next progress call shows them again. Hiding the window leaves the status
// alone.
bool WxMainDialog::Show(bool show) {
    if (show) restoreStatus();
    return wxFrame::Show(show);
}

// SetSelection() raises a page change event, unlike ChangeSelection(), so OnPageChanged() also
// refreshes a page opened from code. `index` is a position in the constructor's page table.
void WxMainDialog::selectPage(int index) { m_toolbook->SetSelection(index); }

void WxMainDialog::restoreStatus() {
    // The hub's last status replaces this window's own, so a window opened halfway through a task
    // has the message and total that updateTaskProgress() and stepTask() build on. Without a hub
    // the window keeps what it had.
    if (WxSettingsDialog* hub = wxGetApp().hub)
        hub->getLastStatus(m_taskRange, m_activityRange, m_taskMessage, m_activityMessage);
    // A range of 0 means that no total is known, as after setTaskIdle(); the gauge then keeps its
    // former range.
    if (m_taskRange > 0) m_taskGauge->SetRange(m_taskRange);
    if (m_activityRange > 0) m_activityGauge->SetRange(m_activityRange);
    m_taskGauge->Hide();
    m_activityGauge->Hide();
    refreshStatus();
}

void WxMainDialog::OnPageChanged(wxBookCtrlEvent&) {
    if (!m_built) return;
    // Activity (1) and Settings (2) are brought up to date on being opened, as their contents may
    // have changed while another page was shown. Home and Help need nothing here.
    switch (m_toolbook->GetSelection()) {
        case 1:
            loadActivityList("");
            break;
        case 2:
            updateConnectionStatus();
            break;
        default:
            break;
    }
}

// Handling the event without Skip() replaces wx's default, which would destroy the frame, so
// outside an exit the window and its contents survive a close. On exit Destroy() is used rather
// than delete, since a frame may still have events waiting. With a tray icon, or without a hub,
// the window is just hidden.
void WxMainDialog::OnClose(wxCloseEvent&) {
    WxSyncApp& app = wxGetApp();
    if (app.exiting)
        Destroy();
    else if (app.hub && !app.hub->trayIcon())
        // Without a tray this window carries the tray's commands: hidden, nothing would be left
        // to reach the program by.
        Iconize();
    else
        Show(false);
}

// Not the same as having no table entry: it marks the click as handled, and an unhandled
// wxHyperlinkCtrl click would start the default browser.
void WxMainDialog::OnNothing(wxCommandEvent&) {}

// For use after the contents have changed size: the frame is fitted to them again and that size
// becomes its new minimum.
void WxMainDialog::fitToContents() {
    SetSizer(m_mainSizer, false);
    m_mainSizer->SetSizeHints(this);
}

// ---- Status lines -------------------------------------------------------------------------

std::string WxMainDialog::shortenStatusText(const std::string& text, bool dropPrefix) {
    // The qualified name is needed. Inside the class the bare name finds this member first, and
    // the call would repeat without end.
    return Brisel::Sync::shortenStatusText(text, dropPrefix);
}

// Starts a task's run on the upper status line: beginTask(), then any number of
// updateTaskProgress() or stepTask() calls, then setTaskIdle(). The message and total are
// remembered because the later calls add to them. The label takes a shortened text, and the
// tooltip keeps the whole one.
void WxMainDialog::beginTask(const std::string& message, int total) {
    if (!m_built) return;
    m_taskGauge->Show();
    m_taskStatusText->SetLabel(wxString::FromUTF8(shortenStatusText(message, false)));
    m_taskStatusText->SetToolTip(wxString::FromUTF8(message));
    m_taskMessage = message;
    m_taskRange = total;
    m_taskGauge->SetRange(total);
    m_taskGauge->SetValue(0);
}

// The text argument is ignored; the line is built from the message given to beginTask(). With a
// total of 10, values 3 and then 4 move the gauge to 3/10 and 4/10, and the second text replaces
// the first because m_taskMessage itself is not changed.
void WxMainDialog::updateTaskProgress(const std::string&, int value) {
    if (!m_built) return;
    // The gauge may have been hidden by restoreStatus() when the window was shown in the middle of
    // a task.
    if (!m_taskGauge->IsShown()) m_taskGauge->Show();
    m_taskGauge->SetValue(value);
    const std::string text = composeStatusText(m_taskMessage, progressDetail(value, m_taskRange));
    m_taskStatusText->SetLabel(wxString::FromUTF8(shortenStatusText(text, false)));
    m_taskStatusText->SetToolTip(wxString::FromUTF8(text));
}

// Progress without a number: `message` takes the place of the count behind the task's own message.
void WxMainDialog::stepTask(const std::string& message) {
    if (!m_built) return;
    if (!m_taskGauge->IsShown()) m_taskGauge->Show();
    const std::string text = composeStatusText(m_taskMessage, message);
    m_taskStatusText->SetLabel(wxString::FromUTF8(shortenStatusText(text, false)));
    m_taskStatusText->SetToolTip(wxString::FromUTF8(text));
    // Pulse() puts the gauge into its indeterminate mode; the next SetValue(), from a numbered
    // update or a new task, brings it back to showing a position.
    m_taskGauge->Pulse();
}

void WxMainDialog::setTaskIdle() {
    if (!m_built) return;
    m_taskStatusText->SetLabel(wxGetApp().translate("Idle"));
    m_taskStatusText->SetToolTip(wxGetApp().translate("Idle"));
    m_taskGauge->SetValue(0);
    m_taskGauge->Hide();
    // Forgetting both keeps a finished task's message and total out of later status texts. The
    // gauge's own range is left as it is, since beginTask() sets it again.
    m_taskMessage.clear();
    m_taskRange = 0;
}

// The activity line follows the same order of calls as the task line but has its own message,
// total and gauge, so the two can run and end independently. Its label is shortened with the
// prefix dropped, and no tooltip is set, so the full text is not shown.
void WxMainDialog::beginActivity(const std::string& message, int total) {
    if (!m_built) return;
    m_activityGauge->Show();
    m_activityStatusText->SetLabel(wxString::FromUTF8(shortenStatusText(message, true)));
    m_activityMessage = message;
    m_activityRange = total;
    m_activityGauge->SetRange(total);
    m_activityGauge->SetValue(0);
}

void WxMainDialog::updateActivityProgress(const std::string&, int value) {
    if (!m_built) return;
    if (!m_activityGauge->IsShown()) m_activityGauge->Show();
    m_activityGauge->SetValue(value);
    // Built afresh from the remembered message on each call, so details do not pile up. The text
    // argument is ignored here too.
    const std::string text = composeStatusText(m_activityMessage, progressDetail(value, m_activityRange));
    m_activityStatusText->SetLabel(wxString::FromUTF8(shortenStatusText(text, true)));
}

// The counterpart of stepTask(): it changes the shown text and pulses, but leaves
// m_activityMessage and m_activityRange for the next numbered update.
void WxMainDialog::stepActivity(const std::string& message) {
    if (!m_built) return;
    if (!m_activityGauge->IsShown()) m_activityGauge->Show();
    const std::string text = composeStatusText(m_activityMessage, message);
    m_activityStatusText->SetLabel(wxString::FromUTF8(shortenStatusText(text, true)));
    m_activityGauge->Pulse();
}

// Ends the activity line alone; a task still running keeps its text and gauge.
void WxMainDialog::setActivityIdle() {
    if (!m_built) return;
    m_activityStatusText->SetLabel(wxGetApp().translate("Idle"));
    m_activityGauge->SetValue(0);
    m_activityGauge->Hide();
    m_activityMessage.clear();
    m_activityRange = 0;
}

// ---- Recent log ---------------------------------------------------------------------------

void WxMainDialog::logLine(const wxString& line) {
    // The length is tested before the new line is written, so the text can stand above the cap
    // until the next call. It is counted in characters, not bytes. The whole text is then dropped
    // rather than its oldest part, and the notice is logged ahead of the new line.
    if (m_recentLogText->GetValue().length() > static_cast<std::size_t>(kRecentLogCap)) {
        m_recentLogText->Clear();
        wxLogMessage("%s", wxGetApp().translate("Clearing log as log size exceeded max..."));
    }
    // The line goes in as an argument, not as the format: a file name such as "50% done.txt" would
    // otherwise be read as a format instruction.
    wxLogMessage("%s", line);
}

void WxMainDialog::showNotification(const std::string& message) {
    if (!m_built) return;
    logLine(wxString::FromUTF8(message));
}

void WxMainDialog::startTransit(const std::string& fileName, int direction) {
    if (!m_built) return;
    WxSyncApp& app = wxGetApp();
    // Only 1 means an upload; other values are reported as downloads. The spaces and colon belong
    // to the text that is looked up, so a translation has to carry them too.
    logLine(app.translate(direction == 1 ? "Uploading : " : "Downloading : ") + wxString::FromUTF8(fileName));
}

void WxMainDialog::stopTransit(const std::string& fileName, int result) {
    if (!m_built) return;
    // The prefixes are only marked for translation in the switch and are translated once, where
    // the line is logged. The result code itself tells a failed upload (1) from a failed download
    // (2), so the direction given to startTransit() is not needed again. Other codes log nothing.
    const char* prefix = nullptr;
    switch (result) {
        case 0:
            prefix = N_("Completed : ");
            break;
        case 1:
            prefix = N_("Uploading failed for : ");
            break;
        case 2:
            prefix = N_("Downloading failed for : ");
            break;
        default:
            return;
    }
    logLine(wxGetApp().translate(prefix) + wxString::FromUTF8(fileName));
}

// Empties the box without the notice that logLine() writes when it clears a full one.
void WxMainDialog::OnClearLog(wxCommandEvent&) { m_recentLogText->Clear(); }

}  // namespace Sync
}  // namespace Brisel
