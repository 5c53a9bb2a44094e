/*
 * Builds the login form and serves as the hub through which the engine reaches the shell's
 * windows. Engine events arrive as thread events: OnEngineEvent turns the event's id into an
 * action and hands it to the status window, the main window or a method here, while OnApproval
 * takes a set of folders and questions and opens a dialog for them. A half-second timer keeps the
 * tray icon and the status window current. The main window and the file browser are made when
 * first asked for and then reused. Closing only hides the form until the program is exiting.
 */
#include "dunmere/app/shell/WxSettingsDialog.h"

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/hyperlink.h>
#include <wx/icon.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dunmere/app/browser/CloudBrowser.h"
#include "dunmere/app/properties/PropertiesDialog.h"
#include "dunmere/app/shell/DevAuthDialog.h"
#include "dunmere/app/shell/DevSessionTimeoutDialog.h"
#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/MyTaskBarIcon.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/Resources.h"
#include "dunmere/app/shell/WxActivityStatus.h"
#include "dunmere/app/shell/WxNotificationDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/HubRoutes.h"
#include "dunmere/app/shell/logic/ToolkitLanguage.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "dunmere/app/windows/WxSyncOperationDialog.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

// The first event carries its action in the id, a text in the string and a number in the int; the
// second carries its data as a payload.
wxDEFINE_EVENT(EVT_ENGINE, wxThreadEvent);
wxDEFINE_EVENT(EVT_ENGINE_APPROVAL, wxThreadEvent);

namespace {

// Shown in this order, one per timer tick while the engine is busy, so a full turn takes about two
// seconds.
const char* const kBusyFrames[] = {"animico.ico", "animico90.ico", "animico1.ico", "animico180.ico"};

// The last task and activity status, for a main window opened later.
struct LastStatus {
    // Written only when a task or activity begins or goes idle. The texts are already in the
    // user's language, and the numbers are those the begin event brought; progress in between is
    // not kept.
    std::string taskText;
    int taskNumber = 0;
    std::string activityText;
    int activityNumber = 0;
} lastStatus;

std::unique_ptr<wxIcon> loadIcon(const char* name) {
    // A missing file gives an empty icon, not a null pointer, so the callers can dereference the
    // result without a test.
    if (!programFileFound(name)) return std::unique_ptr<wxIcon>(new wxIcon());
    return std::unique_ptr<wxIcon>(new wxIcon(name, wxBITMAP_TYPE_ICO));
}

// The main window once the hub has made it.
WxMainDialog* madeMainWindow() { return dynamic_cast<WxMainDialog*>(wxGetApp().mainWindow); }

}  // namespace

// The password field's Enter key and the Connect button lead to the same handler. The two engine
// events are not in this table; the constructor binds them.
wxBEGIN_EVENT_TABLE(WxSettingsDialog, wxDialog) EVT_BUTTON(wxID_OK, WxSettingsDialog::OnOK)
    EVT_BUTTON(wxID_EXIT, WxSettingsDialog::OnExit) EVT_CLOSE(WxSettingsDialog::OnClose)
        EVT_TIMER(wxID_ANY, WxSettingsDialog::OnTimer)
            EVT_TEXT_ENTER(WxSettingsDialog::ID_PASSWORD, WxSettingsDialog::OnOK)
                EVT_HYPERLINK(WxSettingsDialog::ID_MODE_LINK, WxSettingsDialog::OnToggleLoginMode)
                    EVT_CHOICE(WxSettingsDialog::ID_LANGUAGE, WxSettingsDialog::OnLanguageChanged)
                        EVT_HYPERLINK(WxSettingsDialog::ID_PROXY_LINK, WxSettingsDialog::OnProxySettings)
                            wxEND_EVENT_TABLE()

                                WxSettingsDialog::WxSettingsDialog(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP, "dialog"),
      timer(this, wxID_ANY) {
    WxSyncApp& app = wxGetApp();
    // One entry is added per name whether or not its file exists, so the list is never empty and
    // the modulo in OnTimer never divides by zero.
    for (const char* name : kBusyFrames) busyFrames.push_back(loadIcon(name));
    idleIcon = loadIcon("kwidle.ico");
    // The tray exists only where the desktop shows one; elsewhere the hub is the window and
    // carries the tray menu's Exit, the only other way out being a signal.
    const bool tray = app.trayAvailable();
    buildForm(!tray);
    // After buildForm, which ends by fitting the window: centring needs the final size.
    Centre(wxBOTH);
    timer.StartOnce(500);
    trayTooltip = wxString::FromUTF8(productName) + app.translate(" Ostrel") + "\n";
    // Without a tray no icon is made; OnTimer and showMainWindow test the pointer to tell the two
    // cases apart.
    if (tray) {
        taskBarIcon = new MyTaskBarIcon;
        taskBarIcon->SetIcon(*idleIcon, trayTooltip);
    }
    updateLoginControls();
    // Bound without an id, so the handler receives the event whatever action its id stands for.
    Bind(EVT_ENGINE, &WxSettingsDialog::OnEngineEvent, this);
    Bind(EVT_ENGINE_APPROVAL, &WxSettingsDialog::OnApproval, this);
}

WxSettingsDialog::~WxSettingsDialog() {
    timer.Stop();
    if (propertiesDialog) propertiesDialog->Destroy();
    // The tray icon is not a child window, so the toolkit does not delete it along with this one.
    delete taskBarIcon;
}

void WxSettingsDialog::buildForm(bool withExit) {
    WxSyncApp& app = wxGetApp();
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(this, wxID_STATIC, app.translate("Login Information"), wxDefaultPosition,
                                     wxDefaultSize, 0, "staticText");
    heading->SetFont(headingFont(this));
    top->Add(heading, 0, wxALL, 10);

    const int label = wxALIGN_CENTER_VERTICAL | wxALL;
    const int field = wxALIGN_CENTER_VERTICAL | wxEXPAND | wxALL;
    // Cells fill from left to right in the order of the Add calls, two to a row, and the empty
    // texts hold a cell open. Thirteen of the 14 cells are used, the proxy link being the last. A
    // control added or removed in between shifts everything after it to the other column, so
    // change whole pairs.
    auto* grid = new wxFlexGridSizer(7, 2, 0, 0);
    auto text = [&](const wxString& value) {
        return new wxStaticText(this, wxID_STATIC, value, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    };
    grid->Add(text(wxString::FromUTF8(productName) + app.translate(" Server URL:")), 0, label, 5);
    serverUrlField = new wxTextCtrl(this, ID_SERVER_URL, wxEmptyString, wxDefaultPosition, wxSize(200, 25), 0,
                                    wxDefaultValidator, "text");
    serverUrlField->SetToolTip(
        app.translate("Enter the Name of the Account URL (e.g. https://files.example.com)"));
    grid->Add(serverUrlField, 0, field, 5);

    grid->Add(text(app.translate("Account:")), 0, label, 5);
    accountField = new wxTextCtrl(this, ID_ACCOUNT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "text");
    accountField->SetToolTip(app.translate("Enter the name of the ") + wxString::FromUTF8(productName) +
                             app.translate(" Account (e.g. jsmith):"));
    grid->Add(accountField, 0, field, 5);

    passwordLabel = text(app.translate("Password:"));
    // Label and field keep their room when hidden, so the rows below do not jump when the password
    // is not asked for.
    grid->Add(passwordLabel, 0, label | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);
    // wxTE_PROCESS_ENTER is what makes the field send the Enter event that the event table ties to
    // OnOK; without it that entry would not fire.
    passwordField = new wxTextCtrl(this, ID_PASSWORD, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_PASSWORD | wxTE_PROCESS_ENTER, wxDefaultValidator, "text");
    passwordField->SetToolTip(app.translate("Enter the Password for the Account"));
    grid->Add(passwordField, 0, field | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);

    grid->Add(text(wxEmptyString), 0, field, 5);
    modeLink = makeLink(this, ID_MODE_LINK, app.translate("Use Device Authorization Code"), wxEmptyString,
                        "hyperlink");
    grid->Add(modeLink, 0, field, 5);

    auto* options = text(app.translate("Options"));
    options->SetFont(headingFont(this));
    grid->Add(options, 0, field, 5);
    grid->Add(text(wxEmptyString), 0, field, 5);

    grid->Add(text(app.translate("Language:")), 0, label, 5);
    languageChoice = new wxChoice(this, ID_LANGUAGE, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                  wxDefaultValidator, "choice");
    const std::vector<std::string>& languages = app.getLanguages();
    int selected = -1, english = -1;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        // Each language by its own name; the item's place is the catalogue's language's place.
        languageChoice->Append(wxString::FromUTF8(languageOwnName(languages[i])));
        if (languages[i] == app.getCurrentLanguage()) selected = static_cast<int>(i);
        if (languages[i] == "english") english = static_cast<int>(i);
    }
    // The current language if the list has it, else English, else the first entry. For the list
    // english, german, a current "german" selects 1, and a current language not in the list
    // selects 0. An empty list is left without a selection, since there would be no valid index.
    if (!languages.empty())
        languageChoice->SetSelection(selected >= 0 ? selected : english >= 0 ? english : 0);
    grid->Add(languageChoice, 0, field, 5);

    proxyLink = makeLink(this, ID_PROXY_LINK, "Proxy Settings", wxEmptyString, "hyperlink");
    proxyLink->SetLabel(app.translate("Proxy Settings"));
    grid->Add(proxyLink, 0, label, 5);
    top->Add(grid, 0, wxALL, 10);

    // An empty space that keeps the form at least 400 pixels wide and takes up spare height, which
    // holds the buttons at the bottom.
    top->Add(400, 30, 1);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    if (withExit) {
        exitButton = new wxButton(this, wxID_EXIT, app.translate("Exit"), wxDefaultPosition, wxSize(140, 30),
                                  0, wxDefaultValidator, "button");
        buttons->Add(exitButton, 0, wxALL, 10);
    }
    connectButton = new wxButton(this, wxID_OK, app.translate("Connect"), wxDefaultPosition, wxSize(140, 30),
                                 0, wxDefaultValidator, "button");
    buttons->Add(connectButton, 0, wxALL, 10);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    deviceAuthMode = false;
    SetSizer(top);
    // Last, because the size comes from what the sizer holds by now, the optional Exit button
    // included.
    top->Fit(this);
}

void WxSettingsDialog::OnTimer(wxTimerEvent&) {
    WxSyncApp& app = wxGetApp();
    // Returns without starting the timer again, so nothing touches the other windows once the
    // program is exiting.
    if (app.exiting) return;
    if (app.runner) {
        const std::string status = app.runner->getStatusText();
        trayTooltip = app.translate(status);
        if (taskBarIcon) {
            // Tested on the runner's own text, not on the translated tooltip, so it works in every
            // language.
            if (status != "Idle") {
                taskBarIcon->SetIcon(*busyFrames[nextFrame], trayTooltip);
                // Runs 0, 1, 2, 3 and back to 0. An idle spell does not reset it: the next busy
                // one goes on from the frame where the last stopped.
                nextFrame = (nextFrame + 1) % busyFrames.size();
            } else {
                taskBarIcon->SetIcon(*idleIcon, trayTooltip);
            }
        }
    }
    if (!app.exiting && app.statusWindow) app.statusWindow->refreshStatus();
    // Started at the end, so the half second counts from the end of this tick's work.
    timer.StartOnce(500);
}

void WxSettingsDialog::OnClose(wxCloseEvent&) {
    WxSyncApp& app = wxGetApp();
    if (!app.exiting) {
        Hide();
        return;
    }
    timer.Stop();
    // The destructor looks after the properties window and the tray icon only, so the approval and
    // device dialogs are taken down here.
    if (approvalDialog) {
        approvalDialog->Destroy();
        approvalDialog = nullptr;
    }
    if (devAuthDialog) {
        // A modal dialog runs an event loop of its own; EndModal lets that loop finish before the
        // dialog is destroyed.
        if (devAuthDialog->IsModal()) devAuthDialog->EndModal(wxID_CANCEL);
        devAuthDialog->Destroy();
        devAuthDialog = nullptr;
    }
    Destroy();
}

void WxSettingsDialog::OnExit(wxCommandEvent&) { wxGetApp().exitApp(); }

void WxSettingsDialog::bringToFront() {
    SetFocus();
    Raise();
    Show();
}

// ---- Engine events ------------------------------------------------------------------------

void WxSettingsDialog::OnEngineEvent(wxThreadEvent& event) {
    WxSyncApp& app = wxGetApp();
    const wxString text = event.GetString();
    const int number = event.GetInt();
    WxActivityStatus* status = app.statusWindow;
    // Null until the main window has been made, so each use tests it. Progress, steps and
    // transfers that arrive before then are not kept for later.
    WxMainDialog* main = madeMainWindow();
    const std::string utf8 = text.ToStdString(wxConvUTF8);
    // The engine writes its messages in English: each is shown in the user's language. A step's
    // text and a transfer's are the names of files.
    const std::string shown = app.translateStd(utf8);
    switch (hubActionFor(event.GetId())) {
        case HubAction::activityBegin:
            // Recorded before any window is told and whether or not one exists, so getLastStatus
            // can report an activity that began unseen.
            lastStatus.activityText = shown;
            lastStatus.activityNumber = number;
            if (status) status->beginActivity(wxString::FromUTF8(shown), number);
            if (main) main->beginActivity(shown, number);
            break;
        case HubAction::activityProgress:
            if (status) status->updateProgress(text, number);
            if (main) main->updateActivityProgress(utf8, number);
            break;
        case HubAction::activityStep:
            if (status) status->stepActivity(text);
            if (main) main->stepActivity(utf8);
            break;
        case HubAction::activityIdle:
            lastStatus.activityText.clear();
            lastStatus.activityNumber = 0;
            if (status) status->setIdle();
            if (main) main->setActivityIdle();
            break;
        case HubAction::notify:
            onNotify(number, shown);
            break;
        case HubAction::copyToClipboard:
            // The text as it came, not the translated one: a link has to reach the clipboard
            // unchanged.
            onCopyToClipboard(text);
            break;
        case HubAction::loginFailed:
            onLoginFailed();
            break;
        case HubAction::deviceSessionExpired:
            onDeviceSessionExpired();
            break;
        case HubAction::openFileBrowser:
            showFileBrowser();
            break;
        case HubAction::taskBegin:
            lastStatus.taskText = shown;
            lastStatus.taskNumber = number;
            if (main) main->beginTask(shown, number);
            break;
        case HubAction::taskProgress:
            if (main) main->updateTaskProgress(utf8, number);
            break;
        case HubAction::taskStep:
            if (main) main->stepTask(utf8);
            break;
        case HubAction::taskIdle:
            lastStatus.taskText.clear();
            lastStatus.taskNumber = 0;
            if (main) main->setTaskIdle();
            break;
        case HubAction::transferStart:
            if (main) main->startTransit(utf8, number);
            break;
        case HubAction::transferStop:
            if (main) main->stopTransit(utf8, number);
            break;
        case HubAction::refreshStatus:
            if (main) main->refreshIfReady();
            break;
        case HubAction::accountChanged:
            if (main) main->refreshAccount();
            break;
        case HubAction::logMessage:
            if (main) main->showNotification(shown);
            break;
        case HubAction::reloadActivity:
            if (main) main->loadActivityList("");
            break;
        case HubAction::showMainWindow:
            showMainWindow();
            // Asked for again because main was read before showMainWindow could make the window.
            // It may still be null: without a server URL the login form comes up instead.
            if (WxMainDialog* shown = madeMainWindow()) shown->selectPage(0);
            break;
        case HubAction::showProperties:
            showProperties(utf8);
            break;
        // Listed by name, with no default, so a compiler that checks switches over enums can point
        // out an action added later.
        case HubAction::nothing:
        case HubAction::dropped:
            break;
    }
}

void WxSettingsDialog::OnApproval(wxThreadEvent& event) {
    // The type named here must be exactly the one the sender put in the event, since the payload
    // is stored by type.
    const auto posted = event.GetPayload<std::pair<SyncOperationMap, ApprovalQuestions>>();
    const SyncOperationMap& folders = posted.first;
    if (approvalDialog && approvalDialog->IsShown()) {
        std::unique_ptr<BusyNotice> notice = prompts().busy(
            wxGetApp().translate("Please wait...More changes made to Sync folder, Refreshing the list"), nullptr);
        // The notice is held until the end of this block, so this pause decides how long it stays
        // before the old dialog is replaced.
        wxMilliSleep(2000);
    }
    if (approvalDialog) {
        approvalDialog->Destroy();
        approvalDialog = nullptr;
    }
    // Comes after the old dialog is removed, so an empty set of folders withdraws an open question
    // without asking a new one.
    if (folders.empty()) return;
    approvalDialog = new WxSyncOperationDialog(folders, posted.second);
    // Shown without waiting for an answer: the handler returns and further engine events keep
    // arriving while the dialog is open.
    approvalDialog->Show();
}

void WxSettingsDialog::onNotify(int kind, const std::string& text) {
    WxSyncApp& app = wxGetApp();
    KwAppRunner* runner = app.runner;
    // Without a runner the "show all errors" setting counts as off. The last argument tells the
    // route whether the link reached the clipboard, as onCopyToClipboard recorded it.
    const NoticeRoute route =
        routeNotice(kind, text, runner && runner->getShowAllErrorNotifications(), !linkNotCopied);
    // The flag applies to one share-link notice. After a failed copy, the next such notice is
    // routed as not copied and the one after it as copied again; notices of other kinds in between
    // leave the flag alone.
    if (kind == NOTIFY_SHARE_LINK) linkNotCopied = false;
    if (route.show)
        popupNotification(app.translateStd(route.text), app.translateStd(route.title), route.force);
    // Independent of the popup: a notice can go to both places, to one or to neither.
    if (route.toMainWindowLog) {
        if (WxMainDialog* main = madeMainWindow()) main->showNotification(text);
    }
}

void WxSettingsDialog::onCopyToClipboard(const wxString& text) {
    WxSyncApp& app = wxGetApp();
    // Opening can fail, for instance while another program holds the clipboard.
    if (wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object, so it must not be deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
        linkNotCopied = false;
        return;
    }
    // The notice that follows would say the link was copied: say it was not, and show it.
    linkNotCopied = true;
    popupNotification(
        app.translateStd("The link could not be copied to the clipboard: ") + text.ToStdString(wxConvUTF8),
        app.translateStd("Ostrel App"), true);
}

void WxSettingsDialog::onLoginFailed() {
    // With the form already on screen the user can log in again at once, so neither the message
    // nor the switch of windows is needed.
    if (IsShown()) return;
    WxSyncApp& app = wxGetApp();
    prompts().messageBox(app.translate("Failed to Login with credentials, please relogin"),
                         wxString::FromUTF8(productName) + app.translate("Sync: Error"), wxOK | wxICON_ERROR,
                         this);
    if (app.mainWindow && app.mainWindow->IsShown()) app.mainWindow->Hide();
    updateLoginControls();
    bringToFront();
}

void WxSettingsDialog::onDeviceSessionExpired() {
    WxSyncApp& app = wxGetApp();
    // Made once and reused; the server and profile below are filled in on each call, so the dialog
    // follows a changed configuration.
    if (!app.deviceSessionDialog) {
        app.deviceSessionDialog = new DevSessionTimeoutDialog(wxString::FromUTF8(productName) +
                                                              wxGetTranslation(app.translate(" Sync:")) +
                                                              app.translate("Device Session Expired"));
    }
    if (app.runner) {
        const Nimbrel::SAXRecordList records = app.runner->getConfigRecords();
        // An empty list gives an empty record, since reading its first entry would be out of
        // bounds.
        const Nimbrel::SAXRecord first = records.empty() ? Nimbrel::SAXRecord() : records[0];
        app.deviceSessionDialog->setMessage(Nimbrel::recordValue(first, "url"),
                                            Nimbrel::recordValue(first, "profile"));
    }
    app.deviceSessionDialog->Show();
}

// ---- Public operations --------------------------------------------------------------------

void WxSettingsDialog::showMainWindow() {
    WxSyncApp& app = wxGetApp();
    // Only a runner with an empty server URL leads to the login form; with no runner at all the
    // main window opens.
    if (app.runner && app.runner->getServerUrl().empty()) {
        updateLoginControls();
        bringToFront();
        return;
    }
    if (!app.mainWindow) {
        auto* main = new WxMainDialog(this, wxID_ANY, wxGetTranslation("Ostrel Settings"));
        if (!taskBarIcon) standInForTray(main);
        app.mainWindow = main;
    }
    if (app.mainWindow->IsShown()) {
        // A minimised window still counts as shown, so it has to be restored before focus and
        // Raise can bring it into view.
        if (app.mainWindow->IsIconized()) app.mainWindow->Restore();
        app.mainWindow->SetFocus();
        app.mainWindow->Raise();
    } else {
        app.mainWindow->Show();
    }
}

void WxSettingsDialog::showProperties(const std::string& remotePath) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    if (remotePath.empty()) {
        log.error("WxSettingsDialog::OnShowMwPropertiesDialog Server path empty");
        return;
    }
    log.debug("WxSettingsDialog::OnShowMwPropertiesDialogProperties for path: " + remotePath);
    // One properties window at a time: a new request replaces the old window, even for the same
    // path.
    if (propertiesDialog) propertiesDialog->Destroy();
    WxSyncApp& app = wxGetApp();
    // A window of its own, without parent; the hub destroys it with itself.
    propertiesDialog = new PropertiesDialog(
        remotePath, app.runner ? app.runner->getConfigRecords() : Nimbrel::SAXRecordList(), "Ostrel");
    propertiesDialog->loadProperties();
    propertiesDialog->Show();
}

void WxSettingsDialog::showFileBrowser() {
    WxSyncApp& app = wxGetApp();
    // Differs from showMainWindow, which opens the login form in this case; here the user gets
    // only a message.
    if (app.runner && app.runner->getServerUrl().empty()) {
        prompts().messageBox(app.translate("Account not configured"), app.translate("ERROR"), wxOK | wxCENTRE,
                             nullptr);
        return;
    }
    if (!app.fileBrowser) app.fileBrowser = new CloudBrowser;
    if (app.fileBrowser->IsShown()) {
        if (app.fileBrowser->IsIconized()) app.fileBrowser->Restore();
        app.fileBrowser->SetFocus();
        app.fileBrowser->Raise();
    } else {
        app.fileBrowser->Show();
    }
}

void WxSettingsDialog::popupNotification(const std::string& text, const std::string& title, bool force) {
    WxSyncApp& app = wxGetApp();
    // Without a runner, notifications count as switched off, and force is what is left for
    // noticeShown to decide on.
    const bool enabled = app.runner && app.runner->notificationsEnabled();
    if (!noticeShown(enabled, force) || !app.notificationPopup) return;
    // Only queued here; the popup shows it on one of its own ticks, after the notices ahead of it.
    app.notificationPopup->addNotification(productName + " " + title, text);
}

void WxSettingsDialog::showAbout() {
    WxSyncApp& app = wxGetApp();
    // Goes straight to the popup's queue and not through popupNotification, so the version is
    // shown even with notifications switched off.
    if (app.notificationPopup)
        app.notificationPopup->addNotification(productName + app.translateStd(" Ostrel App"),
                                               "v" + programVersionText() + "\n\n");
}

void WxSettingsDialog::getLastStatus(int& taskNumber, int& activityNumber, std::string& taskText,
                                     std::string& activityText) const {
    // After an idle event the text is empty and the number 0, which is how a caller can tell that
    // nothing is running.
    taskNumber = lastStatus.taskNumber;
    activityNumber = lastStatus.activityNumber;
    taskText = lastStatus.taskText;
    activityText = lastStatus.activityText;
}

}  // namespace Sync
}  // namespace Brisel
