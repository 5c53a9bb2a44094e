// Copies the access lists of a local folder tree up to a server folder, on the user's request:
// the user picks both folders and confirms; the importer's progress lines appear in the dialog's
// log box, which is the process's log target while the dialog lives. Opened modally by the main
// window, which destroys it. GUI thread; the import blocks it until it ends.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxTextCtrl;
class wxLog;

namespace Brisel {
namespace Sync {

// Logs one progress line of the importer (it lands in the dialog's log box).
void logDelegateHandler(const std::string& line);

class WxPermissionImportDialog : public wxDialog {
public:
    WxPermissionImportDialog() = default;
    WxPermissionImportDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(600, 400),
                             long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~WxPermissionImportDialog() override;
    bool Destroy() override;

    void OnOK(wxCommandEvent& event);
    void OnChooseLocalFolder(wxCommandEvent& event);
    void OnSelectRemoteFolder(wxCommandEvent& event);

    // Takes a chosen folder; a shared server folder is refused (the box shown, nothing changed).
    void acceptLocalFolder(const std::string& path);
    bool acceptRemoteFolder(const std::string& path);

    wxButton* m_importButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxButton* m_selectLocalButton = nullptr;
    wxButton* m_selectRemoteButton = nullptr;
    wxTextCtrl* m_localFolderText = nullptr;
    wxTextCtrl* m_remoteFolderText = nullptr;
    wxTextCtrl* m_logText = nullptr;
    wxLog* m_previousLogTarget = nullptr;
    std::string m_remotePath;
    std::string m_localPath;

private:
    void createControls();
    void restoreLogTarget();
    wxLog* m_ownLogTarget = nullptr;

    wxDECLARE_DYNAMIC_CLASS(WxPermissionImportDialog);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
