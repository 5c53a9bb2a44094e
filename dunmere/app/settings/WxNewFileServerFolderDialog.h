// The modal dialog that pairs one server folder with one local folder for a new selective-sync
// folder, with its sync type and whether server permissions are applied locally. It checks both
// choices against the stored folders (disabled ones included) and writes nothing: on "Add
// Folder" it ends with wxID_OK and the caller reads the four values. GUI thread.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <string>

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxTextCtrl;

namespace Brisel {
namespace Sync {

class WxNewFileServerFolderDialog : public wxDialog {
public:
    WxNewFileServerFolderDialog() = default;
    WxNewFileServerFolderDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(600, 400),
                                long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~WxNewFileServerFolderDialog() override;

    void OnOK(wxCommandEvent& event);
    void OnChooseLocalFolder(wxCommandEvent& event);
    void OnSelectRemoteFolder(wxCommandEvent& event);
    void OnSyncPermissionsChecked(wxCommandEvent& event);

    // Takes a chosen folder after the checks; false (the box shown, nothing changed) when refused.
    bool acceptLocalFolder(const std::string& path);
    bool acceptRemoteFolder(const std::string& path);

    wxButton* m_addButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxButton* m_selectLocalButton = nullptr;
    wxButton* m_selectRemoteButton = nullptr;
    wxCheckBox* m_syncPermissionsCheck = nullptr;
    wxComboBox* m_syncTypeCombo = nullptr;
    wxTextCtrl* m_localFolderText = nullptr;
    wxTextCtrl* m_remoteFolderText = nullptr;
    std::string m_remotePath;
    std::string m_localPath;
    std::uint32_t m_syncPermissions = 0;
    std::uint32_t m_syncType = 0;

private:
    void createControls();

    wxDECLARE_DYNAMIC_CLASS(WxNewFileServerFolderDialog);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
