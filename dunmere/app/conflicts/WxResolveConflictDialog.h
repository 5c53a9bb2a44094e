// The dialog that resolves one file's conflict. For now it resolves nothing: it shows the file
// and the two choices, and ends with wxID_CANCEL (wxID_OK is kept for a resolution that
// succeeded, which has then removed the file's conflict rows).
#pragma once

#include <wx/dialog.h>

#include "dunmere/engine/db/KwActivity.h"

class wxRadioButton;

namespace Brisel {
namespace Sync {

class WxResolveConflictDialog : public wxDialog {
public:
    WxResolveConflictDialog(wxWindow* parent, KwActivityPtr conflict, bool preselectRemote, wxWindowID id,
                            const wxString& title, const wxPoint& pos = wxDefaultPosition,
                            const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

    KwActivityPtr conflict;
    wxRadioButton* keepLocal = nullptr;
    wxRadioButton* useRemote = nullptr;
};

}  // namespace Sync
}  // namespace Brisel
