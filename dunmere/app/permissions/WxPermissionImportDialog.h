// The dialog that imports a folder's permissions to the server. For now only its frame, titled
// "Import Permissions"; the caller shows it modally and destroys it.
#pragma once

#include <wx/dialog.h>

namespace Brisel {
namespace Sync {

class WxPermissionImportDialog : public wxDialog {
public:
    // The title argument is not used: the dialog names itself.
    WxPermissionImportDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                             long style = wxDEFAULT_DIALOG_STYLE);
};

}  // namespace Sync
}  // namespace Brisel
