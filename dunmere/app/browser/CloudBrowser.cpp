#include "dunmere/app/browser/CloudBrowser.h"

#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

wxBEGIN_EVENT_TABLE(CloudBrowser, wxFrame) EVT_CLOSE(CloudBrowser::OnClose) wxEND_EVENT_TABLE()

    CloudBrowser::CloudBrowser()
    : wxFrame(nullptr, wxID_ANY, wxGetApp().translate("File Browser")) {}

void CloudBrowser::OnClose(wxCloseEvent&) { hideOrDestroy(this); }

}  // namespace Sync
}  // namespace Brisel
