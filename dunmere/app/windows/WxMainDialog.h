// The main window. For now only what the hub needs: the window titled "Ostrel Settings" with
// the hub as parent, hidden on close while the program runs, destroyed at exit.
#pragma once

#include <wx/dialog.h>

namespace Brisel {
namespace Sync {

class WxMainDialog : public wxDialog {
public:
    WxMainDialog(wxWindow* parent, wxWindowID id, const wxString& title);
    void OnClose(wxCloseEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
