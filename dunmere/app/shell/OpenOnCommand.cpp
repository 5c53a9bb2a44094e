#include "dunmere/app/shell/OpenOnCommand.h"

#include <Poco/Logger.h>
#include <wx/app.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <functional>
#include <memory>

#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "platform/Launcher.h"
#include "synccore/BrowserLaunch.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

const OpenFailure kLocationNotOpened = {
    N_("The location could not be opened: no program to open it could be started."),
    N_("The location could not be opened: the program that opens it failed.")};

namespace {

int g_running = 0;  // GUI thread only

// What an opener's end needs on the GUI thread. Made and emptied there: the weak reference is
// released before the last copy may go on the launcher's thread.
struct PendingOpen {
    std::string target;
    OpenFailure failure{};
    wxWeakRef<wxWindow> parent;
};

void tell(const char* text, wxWindow* parent) {
    WxSyncApp& app = wxGetApp();
    prompts().messageBox(app.translate(text), app.translate("Warning"), wxOK | wxICON_ERROR, parent);
}

// `start` starts the opener with the watcher of its end and answers whether one started; where the
// target does not open, the user is told the failure's text for how it did not.
void startWatched(const std::string& target, const OpenFailure& failure, wxWindow* parent,
                  const std::function<bool(const Platform::EndWatcher&)>& start) {
    auto pending = std::make_shared<PendingOpen>();
    pending->target = target;
    pending->failure = failure;
    pending->parent = parent;
    ++g_running;
    const bool started = start([pending](bool failed, const std::string& how) {
        wxAppConsole* app = wxTheApp;
        if (!app) return;
        app->CallAfter([pending, failed, how] {
            --g_running;
            wxWindow* shown = pending->parent.get();
            pending->parent.Release();
            if (!failed) return;
            Poco::Logger::root().error("Opening \"" + pending->target + "\" failed: " + how);
            tell(pending->failure.failed, shown);
        });
    });
    if (started) return;
    --g_running;
    pending->parent.Release();
    tell(failure.notStarted, parent);
}

}  // namespace

void openOnCommand(const std::string& target, const OpenFailure& failure, wxWindow* parent) {
    startWatched(target, failure, parent, [&target](const Platform::EndWatcher& ended) {
        return Util::launchDefaultBrowser(target, ended);
    });
}

void revealOnCommand(const std::string& path, const OpenFailure& failure, wxWindow* parent) {
    startWatched(path, failure, parent, [&path](const Platform::EndWatcher& ended) {
        std::string error;
        if (Platform::launcher().revealWatched(path, ended, &error)) return true;
        Poco::Logger::root().error("Showing \"" + path + "\" failed: " + error);
        return false;
    });
}

int openersRunning() { return g_running; }

}  // namespace Sync
}  // namespace Brisel
