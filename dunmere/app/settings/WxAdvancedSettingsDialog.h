// The modal "Settings" window: the "Folders" page (the selective-sync folders, LIMITPATHS, with
// add, remove, disable/enable, permissions and open location, each change followed by an engine
// restart) and the "Advanced" page (sync frequency, notifications, remote management, active
// sync hours and the bandwidth editor). The main window opens it on page 0 or 1, runs it
// modally and destroys it; the user leaves it with the close box.
//
// GUI thread only; the server exchanges it makes (remote configuration, server status) block it.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <string>
#include <utility>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/engine/db/KwLimitPath.h"

class wxPanel;
class wxNotebook;
class wxStaticText;
class wxCheckBox;
class wxListCtrl;
class wxButton;
class wxTextCtrl;
class wxBookCtrlEvent;
class wxListEvent;

namespace Brisel {
namespace Sync {

class WxBandwidthSettingsDialog;

class WxAdvancedSettingsDialog : public wxDialog {
public:
    WxAdvancedSettingsDialog(int initialPage, wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                             long style = wxDEFAULT_DIALOG_STYLE);
    ~WxAdvancedSettingsDialog() override;

    virtual void OnNotebookPageChanged(wxBookCtrlEvent& event);
    virtual void OnAllowRemoteManagement(wxCommandEvent& event);
    virtual void OnFolderSelected(wxListEvent& event);
    virtual void OnAddFolder(wxCommandEvent& event);
    virtual void OnRemoveFolder(wxCommandEvent& event);
    virtual void OnToggleFolderSync(wxCommandEvent& event);
    virtual void OnFolderPermissions(wxCommandEvent& event);
    virtual void OnOpenLocation(wxCommandEvent& event);
    virtual void OnSave(wxCommandEvent& event);
    virtual void OnTimer(wxTimerEvent& event);
    virtual void OnEditSchedule(wxCommandEvent& event);
    virtual void OnActiveHoursChecked(wxCommandEvent& event);
    virtual void OnEditBandwidth(wxCommandEvent& event);

    bool fetchServerStatus(std::string& error);
    bool checkSelectiveSyncSupport(std::string& error);
    void loadFolders();
    void fillFolderList();
    // Puts the engine's current totals into the "Stats" column of the rows shown.
    void refreshFolderTotals();
    // Widens the list (and the dialog with it) where its columns have grown past its edge.
    void fitFolderListToColumns();
    void loadOtherSettings();
    bool isRmcLimitFoldersSet();
    // The selected row, -1 when none names a row of the list.
    int selectedFolder() const;
    // Stores a new folder as "Add Folder" does with what the new-folder dialog handed back.
    void addFolder(const KwLimitPath& folder);

    wxPanel* m_mainPanel = nullptr;
    wxNotebook* m_notebook = nullptr;
    wxPanel* m_foldersPage = nullptr;
    wxStaticText* m_foldersHeading = nullptr;
    wxStaticText* m_foldersDescription = nullptr;
    wxPanel* m_foldersPanel = nullptr;
    wxCheckBox* m_limitSyncCheck = nullptr;
    wxListCtrl* m_folderList = nullptr;
    wxButton* m_addFolderButton = nullptr;
    wxButton* m_removeFolderButton = nullptr;
    wxButton* m_toggleSyncButton = nullptr;
    wxButton* m_folderPermissionsButton = nullptr;
    wxButton* m_openLocationButton = nullptr;
    wxPanel* m_advancedPage = nullptr;
    wxButton* m_saveButton = nullptr;
    wxStaticText* m_otherSettingsHeading = nullptr;
    wxStaticText* m_syncFrequencyLabel = nullptr;
    wxTextCtrl* m_syncFrequencyText = nullptr;
    wxStaticText* m_bandwidthLabel = nullptr;
    wxButton* m_editBandwidthButton = nullptr;
    wxStaticText* m_notificationsLabel = nullptr;
    wxCheckBox* m_disableNotificationsCheck = nullptr;
    wxCheckBox* m_allowRemoteManagementCheck = nullptr;
    wxCheckBox* m_activeHoursCheck = nullptr;
    wxButton* m_editScheduleButton = nullptr;
    wxTimer m_timer;
    WxBandwidthSettingsDialog* m_bandwidthDialog = nullptr;
    KwLimitPathList m_folders;
    Nimbrel::SAXRecordList m_serverStatus;
    bool m_serverStatusFetched = false;
    std::string m_activeSyncSchedule;
    bool m_constructed = false;
    bool m_centralizedConfig = false;

    // The selected row of the folder list across dialogs, -1 for none.
    static int s_selectedFolder;

private:
    void buildFoldersPage();
    void buildAdvancedPage();
    // False (the box shown) when folder changes are locked now.
    bool folderChangeAllowed(const char* lockedText);
    // The selected row, or -1 after telling the user `noSelectionText`.
    int requireSelection(const char* noSelectionText);
    void restartEngine();

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
