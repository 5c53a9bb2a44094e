#include "dunmere/app/conflicts/WxResolveConflictDialog.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

WxResolveConflictDialog::WxResolveConflictDialog(wxWindow* parent, KwActivityPtr conflictRow,
                                                 bool preselectRemote, wxWindowID id, const wxString& title,
                                                 const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style), conflict(std::move(conflictRow)) {
    WxSyncApp& app = wxGetApp();
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_STATIC, wxString::FromUTF8(conflict ? conflict->fullPath : "")), 0,
             wxALL, 5);
    keepLocal = new wxRadioButton(this, wxID_ANY, app.translate("Keep the local file"), wxDefaultPosition,
                                  wxDefaultSize, wxRB_GROUP);
    useRemote = new wxRadioButton(this, wxID_ANY, app.translate("Use the newest conflict copy"));
    (preselectRemote ? useRemote : keepLocal)->SetValue(true);
    top->Add(keepLocal, 0, wxALL, 5);
    top->Add(useRemote, 0, wxALL, 5);
    top->Add(new wxButton(this, wxID_CANCEL, app.translate("Cancel")), 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(top);
    Fit();
    Centre(wxBOTH);
}

}  // namespace Sync
}  // namespace Brisel
