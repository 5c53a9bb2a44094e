#include "dunmere/app/shell/WxSyncApp.h"

#include "dunmere/app/shell/Resources.h"

namespace Brisel {
namespace Sync {

wxBEGIN_EVENT_TABLE(WxSyncApp, wxApp) wxEND_EVENT_TABLE()

    WxSyncApp::WxSyncApp() = default;
WxSyncApp::~WxSyncApp() = default;

bool WxSyncApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    registerImageHandlers();
    return false;
}

int WxSyncApp::OnExit() { return 0; }

}  // namespace Sync
}  // namespace Brisel
