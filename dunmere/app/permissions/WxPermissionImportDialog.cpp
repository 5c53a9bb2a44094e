#include "dunmere/app/permissions/WxPermissionImportDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

WxPermissionImportDialog::WxPermissionImportDialog(wxWindow* parent, wxWindowID id, const wxString&,
                                                   const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, wxGetApp().translate("Import Permissions"), pos, size, style) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->AddStretchSpacer(1);
    top->Add(new wxButton(this, wxID_CANCEL, wxGetApp().translate("Close")), 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(top);
    Centre(wxBOTH);
}

}  // namespace Sync
}  // namespace Brisel
