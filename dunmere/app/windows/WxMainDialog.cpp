#include "dunmere/app/windows/WxMainDialog.h"

#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

wxBEGIN_EVENT_TABLE(WxMainDialog, wxDialog) EVT_CLOSE(WxMainDialog::OnClose) wxEND_EVENT_TABLE()

    WxMainDialog::WxMainDialog(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title, wxDefaultPosition, wxSize(640, 480),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {}

void WxMainDialog::OnClose(wxCloseEvent&) { hideOrDestroy(this); }

}  // namespace Sync
}  // namespace Brisel
