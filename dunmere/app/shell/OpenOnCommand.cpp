#include "dunmere/app/shell/OpenOnCommand.h"

#include <Poco/Logger.h>
#include <wx/app.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <memory>

#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "synccore/BrowserLaunch.h"

namespace Brisel {
namespace Sync {

namespace {

int g_running = 0;  // GUI thread only

// What an opener's end needs on the GUI thread. Made and emptied there: the weak reference is
// released before the last copy may go on the launcher's thread.
struct PendingOpen {
    std::string target;
    std::string failure;
    wxWeakRef<wxWindow> parent;
};

void tell(const std::string& failure, wxWindow* parent) {
    WxSyncApp& app = wxGetApp();
    prompts().messageBox(app.translate(failure), app.translate("Warning"), wxOK | wxICON_ERROR, parent);
}

}  // namespace

void openOnCommand(const std::string& target, const std::string& failure, wxWindow* parent) {
    auto pending = std::make_shared<PendingOpen>();
    pending->target = target;
    pending->failure = failure;
    pending->parent = parent;
    ++g_running;
    const bool started =
        Util::launchDefaultBrowser(target, [pending](bool failed, const std::string& how) {
            wxAppConsole* app = wxTheApp;
            if (!app) return;
            app->CallAfter([pending, failed, how] {
                --g_running;
                wxWindow* shown = pending->parent.get();
                pending->parent.Release();
                if (!failed) return;
                Poco::Logger::root().error("Opening \"" + pending->target + "\" failed: " + how);
                tell(pending->failure, shown);
            });
        });
    if (started) return;
    --g_running;
    pending->parent.Release();
    tell(failure, parent);
}

int openersRunning() { return g_running; }

}  // namespace Sync
}  // namespace Brisel
