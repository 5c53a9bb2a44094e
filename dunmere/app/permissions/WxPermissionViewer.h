// A read-only view of one sync folder's permissions: the server's access lists (one row per
// server path, sorted), and for the selected path its server entries beside the access list of
// the matching local folder. Signs in with a connector of its own; changes nothing. GUI thread.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

#include "dunmere/engine/perm/KwACLEntry.h"

class wxListCtrl;
class wxListEvent;

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

class WxPermissionViewer : public wxDialog {
public:
    WxPermissionViewer() = default;
    WxPermissionViewer(const std::string& remotePath, const std::string& localPath, wxWindow* parent,
                       wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(600, 400), long style = wxDEFAULT_DIALOG_STYLE);
    ~WxPermissionViewer() override;

    void loadData();
    void populateInfo(const std::string& path, const std::string& filter, bool listInherited);
    void mergeAclEntries(const KwACLEntryPtr& entry);
    void OnLocationSelected(wxListEvent& event);
    // What OnLocationSelected does for row r.
    void showLocation(long row);

    std::unique_ptr<Nimbrel::MwConnector> m_connector;
    std::string m_remotePath;
    std::string m_localPath;
    wxListCtrl* m_locationList = nullptr;
    wxListCtrl* m_remoteAclList = nullptr;
    wxListCtrl* m_localAclList = nullptr;
    std::vector<KwACLEntryPtr> m_aclEntries;
    std::vector<bool> m_aclLoaded;

private:
    void init(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);
    void createControls();
    void fitAclColumns();

    wxDECLARE_DYNAMIC_CLASS(WxPermissionViewer);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
