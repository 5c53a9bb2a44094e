#include "dunmere/app/shell/WxSyncApp.h"

#include "dunmere/app/shell/Resources.h"
#include "platform/InstanceLock.h"

namespace Brisel {
namespace Sync {

wxBEGIN_EVENT_TABLE(WxSyncApp, wxApp) EVT_END_SESSION(WxSyncApp::OnEndSession) wxEND_EVENT_TABLE()

    WxSyncApp::WxSyncApp() = default;
WxSyncApp::~WxSyncApp() = default;

bool WxSyncApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    registerImageHandlers();
    return false;
}

int WxSyncApp::OnExit() { return 0; }

void WxSyncApp::OnInitCmdLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "displays help on the command line parameters", wxCMD_LINE_VAL_NONE,
         wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_SWITCH, "u", "uninstall", "removes any options during install", wxCMD_LINE_VAL_NONE,
         wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0}};
    parser.SetDesc(entries);
    parser.SetSwitchChars("-");
}

bool WxSyncApp::OnCmdLineParsed(wxCmdLineParser&) { return true; }

void WxSyncApp::showFileBrowser() {}
void WxSyncApp::exitApp() {}
void WxSyncApp::OnEndSession(wxCloseEvent&) {}

}  // namespace Sync
}  // namespace Brisel
