// The desktop program's application object: start-up and exit, the objects it owns for the life
// of the process (runner, local web service, hub, status window, popup) and the services every
// window reaches through wxGetApp (translations, auto-start, hand-off, update check).
//
// GUI thread only. Engine threads reach the GUI through the bridge's sink, which the
// application installs once the hub exists and removes before the hub goes.
#pragma once

#include <wx/app.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

class WxSyncApp : public wxApp {
public:
    WxSyncApp();
    ~WxSyncApp() override;

    bool OnInit() override;
    int OnExit() override;

private:
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel

wxDECLARE_APP(Brisel::Sync::WxSyncApp);
