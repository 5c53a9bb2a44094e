#include "dunmere/app/conflicts/ResolveConflictsDialog.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/sizer.h>

#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

ResolveConflictsDialog::ResolveConflictsDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                               const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    conflictList = new wxCheckListBox(this, wxID_ANY);
    top->Add(conflictList, 1, wxEXPAND | wxALL, 5);
    top->Add(new wxButton(this, wxID_CANCEL, wxGetApp().translate("Close")), 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(top);
}

void ResolveConflictsDialog::fillConflictList(const wxArrayString& paths) {
    conflictList->Clear();
    conflictList->Append(paths);
}

}  // namespace Sync
}  // namespace Brisel
