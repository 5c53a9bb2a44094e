// The "Settings" dialog with its pages "Folders" (0) and "Other Settings" (1). For now only its
// frame: the pages carry no controls yet. The caller shows it modally and destroys it.
#pragma once

#include <wx/dialog.h>

class wxNotebook;

namespace Brisel {
namespace Sync {

class WxAdvancedSettingsDialog : public wxDialog {
public:
    WxAdvancedSettingsDialog(int initialPage, wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                             long style = wxDEFAULT_DIALOG_STYLE);

    wxNotebook* notebook = nullptr;
};

}  // namespace Sync
}  // namespace Brisel
