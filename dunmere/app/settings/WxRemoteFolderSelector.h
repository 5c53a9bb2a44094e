// The modal dialog in which the user picks one folder on the server: a lazily listed tree (a
// folder is asked for when first expanded) of the folders the selector's rules list, of which
// only some may be chosen. Signs in with a connector of its own for its life. GUI thread.
#pragma once

#include <wx/dialog.h>
#include <wx/treectrl.h>

#include <memory>
#include <string>

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

class MyTreeItemData : public wxTreeItemData {
public:
    MyTreeItemData(const std::string& path, bool selectable) : m_path(path), m_selectable(selectable) {}
    std::string m_path;
    bool m_listed = false;
    bool m_selectable = false;
};

class WxRemoteFolderSelector : public wxDialog {
public:
    WxRemoteFolderSelector();
    WxRemoteFolderSelector(const std::string& mode, wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                           long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~WxRemoteFolderSelector() override;

    std::string getSelectedPath() const { return m_selectedPath; }
    // Runs a selector ("SYNCABLE", "Select Remote Folder", 600 x 400, resizable) over `parent`
    // and destroys it; the chosen server path, or "" when none was chosen.
    static std::string chooseSyncableFolder(wxWindow* parent);

    void OnOK(wxCommandEvent& event);
    void OnItemExpanding(wxTreeEvent& event);
    void OnSelectionChanged(wxTreeEvent& event);
    // Lists one folder under its item (the root: the server's top level).
    void listFolder(const wxTreeItemId& parent, const std::string& serverPath);

    std::unique_ptr<Nimbrel::MwConnector> m_connector;
    std::string m_selectedPath;
    wxButton* m_selectButton = nullptr;
    wxTreeCtrl* m_folderTree = nullptr;
    std::string m_mode;

private:
    void init(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);
    void createControls();

    wxDECLARE_DYNAMIC_CLASS(WxRemoteFolderSelector);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
