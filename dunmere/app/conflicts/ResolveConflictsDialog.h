// The bulk conflict dialog: the conflict paths in a check list. For now it lists them and
// resolves nothing.
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>

class wxCheckListBox;

namespace Brisel {
namespace Sync {

class ResolveConflictsDialog : public wxDialog {
public:
    ResolveConflictsDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                           long style = wxDEFAULT_DIALOG_STYLE);

    // Every conflict path; the caller sets it before fillConflictList.
    wxArrayString m_conflictPaths;
    void fillConflictList(const wxArrayString& paths);

    wxCheckListBox* conflictList = nullptr;
};

}  // namespace Sync
}  // namespace Brisel
