// The desktop program's application object: start-up and exit, the objects it owns for the life
// of the process (runner, local web service, hub, status window, popup, and once made the main
// window, file browser and device-session dialog) and the services every window reaches through
// wxGetApp (translations, auto-start, hand-off to a running instance, update check).
//
// GUI thread only. Engine threads reach the GUI through the bridge's sink, which the application
// installs once the hub exists and removes before the hub goes (also on a failed start-up).
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>

#include "dunmere/app/shell/logic/UpdateRules.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxFrame;
class wxTopLevelWindow;

namespace Platform {
class InstanceLock;
}

namespace Brisel {
namespace Sync {

class KwAppRunner;
class KwWebServerWorker;
class WxSettingsDialog;
class WxActivityStatus;
class WxNotificationDialog;
class DevSessionTimeoutDialog;

// What tests may replace.
struct WxSyncAppSeams {
    // Whether the desktop shows a tray. Empty: the toolkit's answer.
    std::function<bool()> trayAvailable;
    // The program folder (resources, the settings file an administrator places). Empty: the
    // folder of the executable.
    std::string programFolder;
};

class WxSyncApp : public wxApp {
public:
    WxSyncApp();
    ~WxSyncApp() override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    virtual void showFileBrowser();

    // Begins an orderly exit: sets the exiting flag and closes the windows, which destroy
    // themselves; the end of the loop then runs OnExit.
    void exitApp();
    void OnEndSession(wxCloseEvent& event);

    // ---- Auto-start, second instance, update check ---------------------------------------
    bool isAutoStartEnabled();
    void setAutoStart(bool on);
    // Asks the instance serving the local web service on `port` to show itself. Throws when it
    // cannot be reached (the caller reports that).
    void showRunningInstance(int port);
    UpdateCheckResult LoadURL(bool interactive);

    // ---- Translations ----------------------------------------------------------------------
    wxString translate(const std::string& text) const;
    std::string translateStd(const std::string& text) const;
    std::string getCurrentLanguage() const;
    const std::vector<std::string>& getLanguages() const;
    // Stores the language and switches the texts to it; false (nothing changed) when it could
    // not be stored.
    bool changeLanguage(const std::string& language);

    // Whether a tray icon can be shown (through the seam in tests).
    bool trayAvailable() const;
    // The hub's sink for engine events; installed once the hub exists.
    void installBridge();
    void removeBridge();

    // ---- Members other windows read through wxGetApp -------------------------------------
    bool exiting = false;
    KwAppRunner* runner = nullptr;
    KwWebServerWorker* webServerWorker = nullptr;
    WxSettingsDialog* hub = nullptr;
    WxActivityStatus* statusWindow = nullptr;
    WxNotificationDialog* notificationPopup = nullptr;
    wxTopLevelWindow* mainWindow = nullptr;
    wxTopLevelWindow* fileBrowser = nullptr;
    DevSessionTimeoutDialog* deviceSessionDialog = nullptr;
    bool newerVersionFound = false;

    std::string resourcePath;
    std::string dataFolder;
    std::string settingsFile;
    WxSyncAppSeams seams;

private:
    // Sets the exiting flag everywhere it is read (the bridge reads its own copy).
    void markExiting();
    // Stops and frees what a start-up made before it failed (web service, runner, lock).
    void undoStartup();
    // The runner's thread and engine, then the local web service (its handlers use the runner),
    // the runner, the bandwidth limiter's thread and the lock, in that order.
    void stopEngine();
    std::string executablePath() const;

    std::shared_ptr<Platform::InstanceLock> instanceLock;
    bool bridgeInstalled = false;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel

wxDECLARE_APP(Brisel::Sync::WxSyncApp);
