#include "dunmere/app/shell/WxSyncApp.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/taskbar.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "connector/BandwidthLimiter.h"
#include "connector/BriselXmlParser.h"
#include "connector/MwConnector.h"
#include "connector/PoManager.h"
#include "dunmere/app/shell/DevSessionTimeoutDialog.h"
#include "dunmere/app/shell/MyTaskBarIcon.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/Resources.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxActivityStatus.h"
#include "dunmere/app/shell/WxNotificationDialog.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/logic/TrayMenuModel.h"
#include "dunmere/app/shell/logic/UpdateRules.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/ClientDefaults.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "dunmere/engine/web/KwWebServerWorker.h"
#include "platform/Autostart.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "synccore/BrowserLaunch.h"
#include "synccore/ErrorCodes.h"
#include "synccore/GuiBridge.h"
#include "synccore/PathUtil.h"
#include "synccore/RegistryKey.h"
#include "synccore/VariantRow.h"

namespace Brisel {
namespace Sync {

namespace {

// The auto-start entry's name (the per-user "Run" value).
const char* const kAutoStartName = "NimbrelOstrel";

bool makeFolder(const std::string& path) {
    try {
        Poco::File(path).createDirectories();
        return Poco::File(path).isDirectory();
    } catch (...) {
        return false;
    }
}

// SIGTERM (the end of the session) reaches the GUI thread through the toolkit's own signal pipe.
// The handler is in place from the first step of the start-up, so a SIGTERM then never kills the
// process outright; it is carried out once the start-up is through, when every window it closes
// exists.
bool startupDone = false;
bool terminateDuringStartup = false;
// The menus the exit has closed so far.
std::vector<GtkWidget*> menusClosed;

// Ends one open modal dialog or box as its Cancel or close box would, without running its
// handlers: nothing half filled in is saved or sent, and the code that opened it takes the answer
// as cancelled.
void cancelModal(wxDialog* dialog) {
    if (dialog->IsModal()) {
        dialog->EndModal(wxID_CANCEL);
        return;
    }
    // The toolkit's message box runs GTK's own loop, which only an answer ends.
    auto* widget = static_cast<GtkWidget*>(dialog->GetHandle());
    if (widget && GTK_IS_DIALOG(widget)) gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
}

// The modal dialogs and boxes open now, the innermost last. The program ends only once each has
// returned to the code that opened it: a window destroyed under a dialog's loop (the dialog's
// parent, or the window whose handler opened it) leaves that code running on a window that is
// gone, and a window closed while a dialog's loop runs does not end the program until the user
// closes the dialog.
//
// Once the program is told to end they are cancelled one at a time, innermost first, each when
// the one above it has returned: the toolkit ends only the innermost loop, so a dialog under
// another, cancelled with it, would be marked ended while its loop runs on for good.
class OpenModals : public wxModalDialogHook {
public:
    std::vector<wxDialog*> open;
    // Set while they are being cancelled.
    bool cancelling = false;
    // Run once the last of them has returned.
    std::function<void()> whenNoneOpen;

protected:
    int Enter(wxDialog* dialog) override {
        // Nothing is asked any more once the program is told to end: the question is answered
        // as cancelled without being shown.
        if (terminateDuringStartup || (wxTheApp && wxGetApp().exiting)) return wxID_CANCEL;
        open.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        const auto found = std::find(open.rbegin(), open.rend(), dialog);
        if (found != open.rend()) open.erase(std::next(found).base());
        if (!open.empty()) {
            // The file chooser is announced twice (its own loop, then its dialog base's): the
            // second announcement returns by itself right after the first.
            if (cancelling && open.back() != dialog) cancelModal(open.back());
            return;
        }
        cancelling = false;
        if (!whenNoneOpen) return;
        std::function<void()> next = std::move(whenNoneOpen);
        whenNoneOpen = nullptr;
        next();
    }
};

std::unique_ptr<OpenModals> openModals;

// Cancels the innermost open modal dialog or box; the rest follow, each as the one above it
// returns, and then `whenNoneOpen` runs. False when none was open.
bool cancelOpenModals(std::function<void()> whenNoneOpen) {
    if (!openModals || openModals->open.empty()) return false;
    openModals->cancelling = true;
    openModals->whenNoneOpen = std::move(whenNoneOpen);
    cancelModal(openModals->open.back());
    return true;
}

// Closes the menus open now (a popup menu, the tray's, a menu bar's, a choice's list) as Escape
// would: nothing is chosen. A popup menu runs a loop of its own until it closes; the window that
// opened it must outlive that loop, and a menu whose window is gone never closes. False when
// none was open but those closed before (a menu that stays shown once closed is not waited for).
bool closeOpenMenus() {
    bool closed = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) g_object_ref(at->data);
    for (GList* at = windows; at; at = at->next) {
        auto* window = static_cast<GtkWidget*>(at->data);
        GtkWidget* menu = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        if (!menu || !GTK_IS_MENU(menu) || !gtk_widget_get_visible(window)) continue;
        // A menu bar's menu closes through its bar, which holds the pointer while it is open.
        GtkWidget* shell = menu;
        for (;;) {
            GtkWidget* item = GTK_IS_MENU(shell) ? gtk_menu_get_attach_widget(GTK_MENU(shell)) : nullptr;
            GtkWidget* parent = item && GTK_IS_MENU_ITEM(item) ? gtk_widget_get_parent(item) : nullptr;
            if (!parent || !GTK_IS_MENU_SHELL(parent)) break;
            shell = parent;
        }
        gtk_menu_shell_cancel(GTK_MENU_SHELL(shell));
        if (std::find(menusClosed.begin(), menusClosed.end(), menu) != menusClosed.end()) continue;
        menusClosed.push_back(menu);
        closed = true;
    }
    g_list_free_full(windows, g_object_unref);
    return closed;
}

void onTerminate(int) {
    if (!wxTheApp) return;
    if (!startupDone) {
        // A box of the start-up waits for no one: the start-up goes on and then ends the program.
        terminateDuringStartup = true;
        cancelOpenModals(nullptr);
        return;
    }
    wxGetApp().exitApp();
}

// Process tests cannot click a tray: with DUNMERE_TEST_TRAY set ("available" or "none") the
// desktop's answer is replaced, and SIGUSR1 sends the tray menu's Exit to the tray icon's own
// handler, or without a tray clicks the hub's Exit button, as a click on either would.
const char* testTray() { return std::getenv("DUNMERE_TEST_TRAY"); }

void onTestTrayExit(int) {
    if (!wxTheApp) return;
    WxSettingsDialog* hub = wxGetApp().hub;
    if (!hub) return;
    if (hub->trayIcon()) {
        wxCommandEvent click(wxEVT_MENU, TRAY_EXIT);
        hub->trayIcon()->ProcessEvent(click);
    } else if (hub->exitButton) {
        wxCommandEvent click(wxEVT_BUTTON, wxID_EXIT);
        click.SetEventObject(hub->exitButton);
        hub->exitButton->ProcessWindowEvent(click);
    }
}

}  // namespace

wxBEGIN_EVENT_TABLE(WxSyncApp, wxApp) EVT_END_SESSION(WxSyncApp::OnEndSession) wxEND_EVENT_TABLE()

    WxSyncApp::WxSyncApp() = default;
WxSyncApp::~WxSyncApp() = default;

bool WxSyncApp::trayAvailable() const {
    return seams.trayAvailable ? seams.trayAvailable() : wxTaskBarIcon::IsAvailable();
}

std::string WxSyncApp::executablePath() const { return Platform::executablePath(); }

void WxSyncApp::installBridge() {
    WxSettingsDialog* target = hub;
    if (!target) return;
    GuiSink sink;
    // Runs on the posting thread under the bridge's lock: only queue.
    sink.onEvent = [target](int code, const std::string& message, int value) {
        auto* event = new wxThreadEvent(EVT_ENGINE, code);
        event->SetString(wxString::FromUTF8(message));
        event->SetInt(value);
        wxQueueEvent(target, event);
    };
    sink.onApproval = [target](const SyncOperationMap& operations, const ApprovalQuestions& questions) {
        auto* event = new wxThreadEvent(EVT_ENGINE_APPROVAL);
        event->SetPayload(std::make_pair(operations, questions));
        wxQueueEvent(target, event);
    };
    installGuiSink(std::move(sink));
    bridgeInstalled = true;
}

void WxSyncApp::removeBridge() {
    if (!bridgeInstalled) return;
    removeGuiSink();
    bridgeInstalled = false;
}

void WxSyncApp::markExiting() {
    exiting = true;
    setApplicationExiting(true);
}

bool WxSyncApp::OnInit() {
    exiting = false;
    newerVersionFound = false;
    if (!wxApp::OnInit()) return false;
    registerImageHandlers();
    startupDone = false;
    terminateDuringStartup = false;
    menusClosed.clear();
    openModals.reset(new OpenModals);
    openModals->Register();
    SetSignalHandler(SIGTERM, onTerminate);
    SetSignalHandler(SIGINT, onTerminate);
    if (testTray() && !seams.trayAvailable) {
        const bool available = std::string(testTray()) == "available";
        seams.trayAvailable = [available] { return available; };
    }

    resourcePath = seams.programFolder.empty() ? Brisel::Util::setCurrentDirectoryToProgramFolder()
                                               : seams.programFolder;
    if (!seams.programFolder.empty()) ::chdir(resourcePath.c_str());
    applyBranding(desktopBranding(), resourcePath + "/custom.xml");
    const wxString product = wxString::FromUTF8(productName);
    auto fail = [&](const wxString& caption, const std::string& message, long icon) {
        prompts().messageBox(wxString::FromUTF8(message), caption, wxOK | icon, nullptr);
        undoStartup();
        return false;
    };

    // Settings file: the program folder's when it may be trusted, else the per-user one.
    settingsFile = findClientConfigFile(resourcePath);
    const std::string settingsFolder = Poco::Path(settingsFile).parent().toString();
    if (settingsFolder != resourcePath + "/" && !makeFolder(settingsFolder))
        return fail(product + translate(" Sync: Warning"),
                    FailedCreatingDataDirectoryErrorCode().getErrorText(), wxICON_ERROR);

    dataFolder = Platform::configHome() + "/" + storeData + "/client";
    StartupSettings settings;
    try {
        Brisel::Data::VariantRow row;
        std::string why;
        if (readSettingsForUpdate(settingsFile, row, &why) == SettingsRead::unreadable) {
            Poco::Logger::root().error("Settings file " + why);
            throw std::runtime_error(why);
        }
        applyDefaultClientConfig(row);
        settings = readStartupSettings(row, StartingProgram::desktop);
        if (settings.dataFolderNamed()) dataFolder = settings.syncClientLocation;
        writeSettingsFile(settingsFile, row, dataFolder);
    } catch (...) {
        return fail(product + translate(" Sync: Error"), FailedWritingConfigFileErrorCode().getErrorText(),
                    wxICON_WARNING);
    }

    try {
        Nimbrel::MwConnector::initSSL(settings.sslLevel, settings.sslVerify, resourcePath);
    } catch (...) {
        return fail(product + translate(" Sync: Error"), FailedInitializingSSLErrorCode().getErrorText(),
                    wxICON_WARNING);
    }

    if (settings.lockMutex && settings.singleInstance) {
        const std::string running = productName + AppAlreadyRunningErrorCode().getErrorText();
        try {
            instanceLock = std::make_shared<Platform::InstanceLock>(kInstanceLockName);
            const Platform::InstanceLock::Outcome outcome = instanceLock->tryLock();
            if (outcome == Platform::InstanceLock::Outcome::heldElsewhere) {
                instanceLock.reset();
                // The port the running program published, else the setting.
                std::string port;
                RegistryKey key(RegistryKey::CurrentUser, "NimbrelSync", "Quenzar");
                key.readString("ipcport", port, "");
                if (port.empty()) port = settings.ipcPort;
                showRunningInstance(ipcPortNumber(port));
                // Handed over: a start that did what it was asked, so it ends with 0 through the
                // loop (a false here is the toolkit's failed start, exit code 255). OnExit frees
                // what was made so far.
                markExiting();
                CallAfter([this] { ExitMainLoop(); });
                return true;
            }
            if (outcome != Platform::InstanceLock::Outcome::acquired) throw std::runtime_error("lock");
        } catch (...) {
            instanceLock.reset();
            return fail(product + translate(" Ostrel: Error"), running, wxICON_WARNING);
        }
    }

    if (!preparePrivateFolder(dataFolder))
        return fail(product + translate(" Sync: Warning"),
                    FailedCreatingDataDirectoryErrorCode().getErrorText(), wxICON_ERROR);

    if (!Nimbrel::PoManager::instance().addMasterPoVfs(Nimbrel::kTranslationsArchive, "core"))
        Poco::Logger::root().error("Failed to load translations PO Directory");
    Nimbrel::PoManager::instance().init(settings.language);
    applyToolkitLanguage(Nimbrel::PoManager::instance().getLanguage());

    try {
        KwAppRunnerOptions options;
        options.programFolder = resourcePath;
        runner = new KwAppRunner(resourcePath, dataFolder, "", settings.logLevel, false, options);
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("Caught Poco::Exception : " + e.displayText() + ": " + e.name() + " : " +
                                   e.message());
        return fail(
            product + " Ostrel: Warning",
            translateStd("Failed to initialize Ostrel engine. Check Folder Settings. Exiting Application."),
            wxICON_ERROR);
    } catch (...) {
        return fail(product + translate(" Ostrel: Warning"),
                    FailedInitializingSyncEngineErrorCode().getErrorText(), wxICON_ERROR);
    }

    if (!makeFolder(dataFolder + "/webedit") || !makeFolder(dataFolder + "/temp"))
        return fail(product + translate(" Ostrel: Warning"),
                    FailedCreatingDataDirectoryErrorCode().getErrorText(), wxICON_ERROR);

    KwWebServerOptions webOptions;
    webOptions.showUserInterface = [] { postGuiEvent(GUI_SHOW_MAIN_WINDOW, "", 0); };
    webServerWorker = new KwWebServerWorker(resourcePath, dataFolder + "/webedit", runner, webOptions);
    // A port another program holds: the program goes on without the local web service.
    webServerWorker->start();

    hub = new WxSettingsDialog(product + translate(" Ostrel"));
    installBridge();
    const bool tray = trayAvailable();
    if (!tray) Poco::Logger::root().information("No system tray is available: the login window stays open");

    bool showHub = false;
    const Nimbrel::SAXRecordList records = runner->getConfigRecords();
    bool complete = false;
    for (const auto& r : records) {
        complete = complete ||
                   (!Nimbrel::recordValue(r, "url").empty() && !Nimbrel::recordValue(r, "profile").empty() &&
                    (!Nimbrel::recordValue(r, "password").empty() ||
                     !Nimbrel::recordValue(r, "devauthcode").empty()));
    }
    if (complete) {
        if (runner->getServerStatus(true)) {
            runner->startSync(true);
        } else {
            prompts().messageBox(wxString::FromUTF8(FailedInvalidCredentialsErrorCode().getErrorText()),
                                 product + translate(" Sync: Error"), wxOK | wxICON_ERROR, nullptr);
            showHub = true;
        }
    } else {
        showHub = true;
    }
    if (showHub) hub->bringToFront();

    statusWindow = new WxActivityStatus(hub, wxID_ANY, wxGetTranslation("Sync Status"));
    notificationPopup = new WxNotificationDialog(hub, wxID_ANY, product);
    // Without a tray a signed-in start shows the main window, which then carries the tray's
    // commands; the login form is shown only when there is no usable account.
    if (!tray && !showHub) hub->showMainWindow();

    if (KwSyncDBPtr db = runner->getSyncDB()) {
        if (db->getConfig("APP", "STARTUPDONEPF", "0") == "0") {
            setAutoStart(true);
            db->setConfig("APP", "STARTUPDONEPF", "1");
        }
    }

    if (settings.checkUpdates && LoadURL(false) == UpdateCheckResult::newer) {
        hub->popupNotification("New version is available, select check for updates to download now",
                               "New Version Available!", settings.showAllErrorNotifications);
    }
    if (testTray()) SetSignalHandler(SIGUSR1, onTestTrayExit);
    startupDone = true;
    if (terminateDuringStartup) CallAfter([this] { exitApp(); });
    return true;
}

void WxSyncApp::undoStartup() {
    markExiting();
    removeBridge();
    if (hub) {
        hub->Destroy();
        hub = nullptr;
    }
    stopEngine();
    openModals.reset();
}

void WxSyncApp::stopEngine() {
    if (runner) runner->shutdown(true);
    if (webServerWorker) {
        webServerWorker->stop();
        delete webServerWorker;
        webServerWorker = nullptr;
    }
    delete runner;
    runner = nullptr;
    Nimbrel::BandwidthLimiter::getInstance().shutdown();
    if (instanceLock) instanceLock->release();
    instanceLock.reset();
}

void WxSyncApp::exitApp() {
    if (exiting && !hub) return;
    markExiting();
    // No post may reach the hub from here on; the windows go below.
    removeBridge();
    // The windows close once every open menu, dialog and box has returned to its opener, from
    // the event loop: the opener's code after it runs on windows that still exist. A menu's loop
    // ends as soon as the menu has closed.
    if (closeOpenMenus()) {
        CallAfter([this] { exitApp(); });
        return;
    }
    // With no menu open the tray's icon goes at once, so that no click opens its menu again
    // while the windows close: the icon would go with the hub from under its own menu's loop.
    if (hub && hub->trayIcon()) hub->trayIcon()->RemoveIcon();
    if (cancelOpenModals([this] { CallAfter([this] { exitApp(); }); })) return;
    auto close = [](wxWindow* window) {
        if (window) window->Close(true);
    };
    close(fileBrowser);
    close(deviceSessionDialog);
    close(statusWindow);
    close(hub);
    close(mainWindow);
    close(notificationPopup);
    fileBrowser = nullptr;
    deviceSessionDialog = nullptr;
    statusWindow = nullptr;
    hub = nullptr;
    mainWindow = nullptr;
    notificationPopup = nullptr;
    // Whatever top-level window is left (a stray dialog) must not keep the loop alive.
    CallAfter([this] { ExitMainLoop(); });
}

int WxSyncApp::OnExit() {
    markExiting();
    removeBridge();
    stopEngine();
    openModals.reset();
    return wxApp::OnExit();
}

void WxSyncApp::OnEndSession(wxCloseEvent&) {
    markExiting();
    removeBridge();
    ExitMainLoop();
}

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

void WxSyncApp::showFileBrowser() {
    if (runner && hub) hub->showFileBrowser();
}

// ---- Auto-start, second instance, update check ---------------------------------------------

bool WxSyncApp::isAutoStartEnabled() {
    std::string value;
    if (!Platform::readAutostart(kAutoStartName, value)) value = "__no_result_found";
    const std::string expected = Platform::execLineFromArgv({executablePath()});
    Poco::Logger::root().information("Get HKCU Entry: " + value + " Expected: " + expected);
    return value == expected;
}

void WxSyncApp::setAutoStart(bool on) {
    if (on)
        Platform::setAutostart(kAutoStartName, Platform::execLineFromArgv({executablePath()}));
    else
        Platform::removeAutostart(kAutoStartName);
}

void WxSyncApp::showRunningInstance(int port) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(120, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/showui",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    body.ignore(std::numeric_limits<std::streamsize>::max());
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        const wxString product = wxString::FromUTF8(productName);
        prompts().messageBox(product + translate(" Sync Application is already running. Exiting!"),
                             product + translate(" Sync: Error"), wxOK | wxICON_WARNING, nullptr);
    }
}

UpdateCheckResult WxSyncApp::LoadURL(bool interactive) {
    const Nimbrel::SAXRecordList records = runner ? runner->getConfigRecords() : Nimbrel::SAXRecordList();
    const Nimbrel::SAXRecord first = records.empty() ? Nimbrel::makeSAXRecord() : records[0];
    try {
        if (!manifestUrlAllowed(updateUrl, Nimbrel::recordValue(first, "allowplainhttp") == "1")) {
            Poco::Logger::root().error("LoadURL: the update address must be an https URL: " + updateUrl);
            return UpdateCheckResult::failed;
        }
        const Poco::URI uri(updateUrl);
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (uri.getScheme() == "https")
            session.reset(new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort()));
        else
            session.reset(new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
        session->setTimeout(Poco::Timespan(120, 0));
        if (Nimbrel::hasField(first, "httpproxyhost") && Nimbrel::hasField(first, "httpproxyport")) {
            session->setProxy(
                Nimbrel::recordValue(first, "httpproxyhost"),
                static_cast<Poco::UInt16>(std::atoi(Nimbrel::recordValue(first, "httpproxyport").c_str())));
            if (Nimbrel::hasField(first, "httpproxyuser") && Nimbrel::hasField(first, "httpproxypassword"))
                session->setProxyCredentials(Nimbrel::recordValue(first, "httpproxyuser"),
                                             Nimbrel::recordValue(first, "httpproxypassword"));
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                       uri.getPath().empty() ? "/" : uri.getPath(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            Poco::Logger::root().error("LoadURL: Downloaded Manifest, Bad HTTP Get Status");
            return UpdateCheckResult::failed;
        }
        const Nimbrel::SAXRecordList manifest = Nimbrel::BriselXmlParser::parseBriselXML("info", body);
        // A reply without a version is a check that could not be made, not "no newer version".
        if (manifest.empty() || !manifest[0] || Nimbrel::recordValue(manifest[0], "version").empty()) {
            Poco::Logger::root().error("LoadURL: the manifest names no version");
            return UpdateCheckResult::failed;
        }
        const ManifestVerdict verdict = judgeManifest(manifest, programVersionText());
        if (!verdict.newer) return UpdateCheckResult::notNewer;
        if (interactive) {
            const wxString product = wxString::FromUTF8(productName);
            const int answer = prompts().messageBox(
                translate(
                    "A new sync application is now available. Updating is highly recommended. Download the "
                    "new version now?"),
                product + translate(" Sync: New Update Available"), wxYES_NO | wxICON_QUESTION, nullptr);
            if (answer == wxYES) {
                if (downloadUrlAllowed(verdict.downloadUrl)) {
                    Brisel::Util::launchDefaultBrowser(verdict.downloadUrl);
                    prompts().messageBox(
                        translate("Please start the installer once download is complete. Sync will "
                                  "now exit."),
                        translate("Download Started"), wxOK | wxICON_INFORMATION, nullptr);
                    exitApp();
                } else {
                    Poco::Logger::root().error("LoadURL: the download address is not an https URL: " +
                                               verdict.downloadUrl);
                    // The user asked for the download: say why nothing opens.
                    prompts().messageBox(
                        translate("The new version cannot be downloaded: its download address is not a "
                                  "secure (https) address.") +
                            "\n\n" + wxString::FromUTF8(verdict.downloadUrl),
                        product + translate(" Sync: New Update Available"), wxOK | wxICON_ERROR, nullptr);
                }
            }
        }
        newerVersionFound = true;
        return UpdateCheckResult::newer;
    } catch (...) {
        return UpdateCheckResult::failed;
    }
}

}  // namespace Sync
}  // namespace Brisel
