// The main window: a toolbook with the pages Home (account, sync state, status lines, recent
// log, commands), Activity (the activity log with filter, search, sort, details, conflict
// resolution, clear and CSV export), Settings (account, server folders, permission import,
// other settings, resets) and Help (version, update check, log, data folder, configuration).
//
// Made once by the hub on the first request; closing hides it (without a tray, where its File
// menu carries the tray's commands and Exit, minimises it), only the application's exit destroys
// it. While it exists, the toolkit's log goes into its recent log. What the pages decide (texts,
// rows, CSV lines) is in windows/logic; this class reads the engine through the runner and its
// databases and puts the results into controls.
//
// GUI thread only. Engine threads reach it through the hub, which forwards bridge events.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/frame.h>

#include <memory>
#include <string>

#include "dunmere/app/windows/logic/ActivityRows.h"

class PermissionSyncActivity;
class wxBookCtrlEvent;
class wxBoxSizer;
class wxButton;
class wxChoice;
class wxCloseEvent;
class wxGauge;
class wxHyperlinkCtrl;
class wxListCtrl;
class wxListEvent;
class wxLog;
class wxPanel;
class wxSizer;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
class wxToolbook;

namespace Brisel {
namespace Sync {

class ResolveConflictsDialog;

class WxMainDialog : public wxFrame {
public:
    enum {
        ID_TOOLBOOK = 19001,
        // Home
        ID_TOGGLE_SYNC = 10001,
        ID_SYNC_NOW = 10002,
        ID_SYNC_PERMISSIONS = 10003,
        ID_OPEN_WEBSITE = 10004,
        ID_TASK_GAUGE = 10005,
        ID_RECENT_LOG = 10006,
        ID_ACTIVITY_GAUGE = 10007,
        ID_SYNC_STATE = 10008,
        ID_ADD_NETWORK = 10009,
        ID_WARNING = 10010,
        ID_ADD_BACKUP = 10011,
        ID_TASK_STATUS = 10012,
        ID_ACTIVITY_STATUS = 10013,
        ID_SELECT_FOLDERS = 10014,
        ID_VIEW_ERRORS = 10015,
        ID_FILE_BROWSER = 10016,
        ID_CLEAR_LOG = 10017,
        ID_CHANGE_ACCOUNT = 10018,
        ID_VIEW_SKIPPED = 10019,
        // Activity
        ID_DETAILS = 15004,
        ID_FILTER = 20016,
        ID_SEARCH = 20017,
        ID_ACTIVITY_LIST = 20018,
        ID_ACTIVITY_TITLE = 20019,
        ID_CLEAR_ACTIVITY = 20020,
        ID_EXPORT_ACTIVITY = 20021,
        ID_RESOLVE_CONFLICTS = 20022,
        ID_OPEN_LOCATION = 25001,
        ID_RESOLVE_SERVER = 25002,
        ID_RESOLVE_LOCAL = 25003,
        // Settings
        ID_EDIT_ACCOUNT = 31001,
        ID_LOGOUT_RESET = 31002,
        ID_EDIT_FOLDERS = 31003,
        ID_HIDDEN_EDIT = 31004,
        ID_OTHER_SETTINGS = 31007,
        ID_SETTINGS_TITLE = 31008,
        ID_RESET_KEEP_LOGIN = 31009,
        ID_IMPORT_PERMISSIONS = 30006,
        // Help
        ID_CHECK_UPDATES = 30001,
        ID_OPEN_DATA_FOLDER = 30002,
        ID_EXPORT_LOGS = 30003,
        ID_EXPORT_CONFIG = 30004,
        ID_IMPORT_CONFIG = 30005,
        ID_PRODUCT_LINE = 30008,
    };
    // The recent log is emptied, with a notice, once it holds more than this many characters.
    static constexpr int kRecentLogCap = 24000;

    WxMainDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxDEFAULT_DIALOG_STYLE);
    ~WxMainDialog() override;

    bool Show(bool show = true) override;
    void selectPage(int index);
    void restoreStatus();
    bool isBuilt() const { return m_built; }

    // ---- Status lines and recent log -------------------------------------------------------
    static std::string shortenStatusText(const std::string& text, bool dropPrefix);
    void beginTask(const std::string& message, int total);
    void updateTaskProgress(const std::string& message, int value);
    void stepTask(const std::string& message);
    void setTaskIdle();
    void beginActivity(const std::string& message, int total);
    void updateActivityProgress(const std::string& message, int value);
    void stepActivity(const std::string& message);
    void setActivityIdle();
    void showNotification(const std::string& message);
    void startTransit(const std::string& fileName, int direction);
    void stopTransit(const std::string& fileName, int result);

    // ---- Home status -----------------------------------------------------------------------
    void refreshStatus();
    void refreshIfReady();
    void refreshAccount();
    void updateConnectionStatus();
    int countRecentErrors();
    int countSkippedFiles();
    wxBitmap getLoginImage();
    wxBitmap getProfileImage();

    // ---- Activity page ---------------------------------------------------------------------
    void loadActivityList(const std::string& searchText);
    void populateActivityList(int column, bool ascending);
    std::string getActivityLocalPath(const std::string& path);
    const ActivityRows& activityRows() const { return m_activityRows; }

    // ---- Handlers (public so that the tray and tests reach them as a click would) ----------
    virtual void OnPageChanged(wxBookCtrlEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnNothing(wxCommandEvent& event);
    void OnSyncPermissions(wxCommandEvent& event);
    void OnFileBrowser(wxCommandEvent& event);
    void OnOpenWebsite(wxCommandEvent& event);
    void OnSyncNow(wxCommandEvent& event);
    void OnToggleSync(wxCommandEvent& event);
    void OnSelectServerFolders(wxCommandEvent& event);
    void OnViewErrors(wxCommandEvent& event);
    void OnClearLog(wxCommandEvent& event);
    void OnShowAccountSettings(wxCommandEvent& event);
    void OnViewSkipped(wxCommandEvent& event);
    void OnActivityItemActivated(wxListEvent& event);
    void OnActivityColumnClick(wxListEvent& event);
    void OnActivityItemSelected(wxListEvent& event);
    void OnActivityRightClick(wxListEvent& event);
    void OnOpenActivityLocation(wxCommandEvent& event);
    void OnResolveWithServerFile(wxCommandEvent& event);
    void OnResolveWithLocalFile(wxCommandEvent& event);
    void OnFilterChanged(wxCommandEvent& event);
    void OnClearActivity(wxCommandEvent& event);
    void OnExportActivity(wxCommandEvent& event);
    void OnSearch(wxCommandEvent& event);
    void OnResolveConflicts(wxCommandEvent& event);
    void OnClearSyncData(wxCommandEvent& event);
    void OnResetSyncData(wxCommandEvent& event);
    void OnImportPermissions(wxCommandEvent& event);
    void OnOtherSettings(wxCommandEvent& event);
    void OnChooseSyncLocation(wxCommandEvent& event);
    void OnCheckForUpdates(wxCommandEvent& event);
    void OnOpenDataFolder(wxCommandEvent& event);
    void OnExportLogs(wxCommandEvent& event);
    void OnExportConfig(wxCommandEvent& event);
    void OnImportConfig(wxCommandEvent& event);

    // What the tray's website, update-check and data-folder commands run; they need no window.
    static void openWebsite();
    static void checkForUpdates();
    static void openDataFolder();

    // ---- Frame -----------------------------------------------------------------------------
    wxPanel* m_mainPanel = nullptr;
    wxToolbook* m_toolbook = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    wxBoxSizer* m_activitySizer = nullptr;
    wxPanel* m_homePanel = nullptr;
    wxPanel* m_activityPanel = nullptr;
    wxPanel* m_settingsPanel = nullptr;
    wxPanel* m_helpPanel = nullptr;
    wxBoxSizer* m_homeSizer = nullptr;

    // ---- Home ------------------------------------------------------------------------------
    wxStaticBitmap* m_syncStateBitmap = nullptr;
    wxStaticText* m_syncStateText = nullptr;
    wxButton* m_toggleSyncButton = nullptr;
    wxButton* m_syncNowButton = nullptr;
    wxStaticText* m_timeActiveText = nullptr;
    wxStaticText* m_warningText = nullptr;
    wxStaticText* m_taskStatusText = nullptr;
    wxGauge* m_taskGauge = nullptr;
    wxStaticText* m_activityStatusText = nullptr;
    wxGauge* m_activityGauge = nullptr;
    wxTextCtrl* m_recentLogText = nullptr;
    wxStaticBitmap* m_loginBitmap = nullptr;
    wxStaticBitmap* m_profileBitmap = nullptr;
    wxStaticText* m_loginStatusText = nullptr;
    wxStaticText* m_accountText = nullptr;
    wxHyperlinkCtrl* m_changeAccountLink = nullptr;
    wxStaticText* m_serverFoldersText = nullptr;
    wxHyperlinkCtrl* m_selectServerFoldersLink = nullptr;
    wxStaticText* m_serverTotalsText = nullptr;
    wxStaticText* m_networkFoldersText = nullptr;
    wxHyperlinkCtrl* m_addNetworkFoldersLink = nullptr;
    wxStaticText* m_networkTotalsText = nullptr;
    wxStaticText* m_backupFoldersText = nullptr;
    wxHyperlinkCtrl* m_addBackupFoldersLink = nullptr;
    wxStaticText* m_backupTotalsText = nullptr;
    wxStaticText* m_recentErrorsCountText = nullptr;
    wxStaticText* m_skippedFilesCountText = nullptr;
    wxStaticText* m_bandwidthNoticeText = nullptr;

    // ---- Activity --------------------------------------------------------------------------
    wxChoice* m_filterChoice = nullptr;
    wxStaticText* m_ignoredFilesText = nullptr;
    wxListCtrl* m_activityList = nullptr;
    wxTextCtrl* m_activityDetailsText = nullptr;
    wxHyperlinkCtrl* m_resolveConflictsLink = nullptr;
    ResolveConflictsDialog* m_resolveConflictsDialog = nullptr;
    bool m_hasConflicts = false;

    // ---- Settings --------------------------------------------------------------------------
    wxStaticText* m_accountLineText = nullptr;
    wxButton* m_editFoldersButton = nullptr;
    wxButton* m_importPermissionsButton = nullptr;
    wxButton* m_hiddenEditButton = nullptr;

    std::unique_ptr<PermissionSyncActivity> m_permissionSyncActivity;

private:
    void createHomePage(wxSizer* pageSizer);
    void createActivityPage(wxSizer* pageSizer);
    void createSettingsPage(wxSizer* pageSizer);
    void createHelpPage(wxSizer* pageSizer);
    void fitToContents();
    // Appends one line to the recent log (after the size cap).
    void logLine(const wxString& line);
    // The conflict dialog for a row; on a resolution deletes the row and reloads.
    void resolveConflict(const KwActivityPtr& row, bool preselectRemote);
    void revealRow(const KwActivityPtr& row);
    bool confirmReset();
    // The reset's refusal, shown to the user.
    void reportResetRefused();

    wxLog* m_oldLogTarget = nullptr;
    wxLog* m_ownLogTarget = nullptr;
    bool m_built = false;
    int m_taskRange = 0;
    int m_activityRange = 0;
    std::string m_taskMessage;
    std::string m_activityMessage;

    // This window's rows (each window keeps its own), the selected row and the sort direction.
    ActivityRows m_activityRows;
    int m_selectedRow = 0;
    bool m_sortAscending = false;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
