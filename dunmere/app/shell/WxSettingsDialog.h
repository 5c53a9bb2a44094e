// The hub: one dialog, made at start-up and kept until exit, that carries the login form, owns
// the tray icon (where the desktop shows a tray) with its 500 ms animation, and receives every
// engine event of the bridge on the GUI thread.
//
// Most of the time it is hidden; closing it hides it, only the application's exit destroys it.
// Without a tray it opens at start and is the program's window: closing it keeps the program
// running, a second start shows it again, and its Exit button (the tray menu's Exit) ends it.
// Once signed in, the main window takes its place, with the tray menu's commands in its File menu.
//
// GUI thread only. Engine threads reach it through the bridge's sink (WxSyncApp::installBridge),
// which queues an EVT_ENGINE event (id = the event code) or an EVT_ENGINE_APPROVAL event.
#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"

class wxButton;
class wxChoice;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;
class wxIcon;
class wxStaticText;
class wxTextCtrl;

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

class DevAuthDialog;
class PropertiesDialog;
class WxSyncOperationDialog;
class MyTaskBarIcon;

wxDECLARE_EVENT(EVT_ENGINE, wxThreadEvent);
wxDECLARE_EVENT(EVT_ENGINE_APPROVAL, wxThreadEvent);

class WxSettingsDialog : public wxDialog {
public:
    enum {
        ID_SERVER_URL = 20001,
        ID_PASSWORD = 20003,
        ID_ACCOUNT = 20004,
        ID_MODE_LINK = 17002,
        ID_LANGUAGE = 17003,
        ID_PROXY_LINK = 17004,
    };

    explicit WxSettingsDialog(const wxString& title);
    ~WxSettingsDialog() override;

    // ---- Public operations -------------------------------------------------------------
    void showMainWindow();
    void showFileBrowser();
    // A server path's properties, in a dialog that replaces the one an earlier request opened.
    void showProperties(const std::string& remotePath);
    void popupNotification(const std::string& text, const std::string& title, bool force);
    void showAbout();
    void getLastStatus(int& taskNumber, int& activityNumber, std::string& taskText,
                       std::string& activityText) const;
    // Gives the hub focus, raises it and shows it.
    void bringToFront();

    // ---- Login form ----------------------------------------------------------------------
    void OnOK(wxCommandEvent& event);
    bool checkServerStatus(Nimbrel::MwConnector& connector, Nimbrel::SAXRecordList& records,
                           std::string& error);
    void askSecurityCode(std::string& code);
    void downloadLoginImage();
    void updateLoginControls();
    void OnToggleLoginMode(wxHyperlinkEvent& event);
    void OnLanguageChanged(wxCommandEvent& event);
    void OnProxySettings(wxHyperlinkEvent& event);

    void OnClose(wxCloseEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);

    MyTaskBarIcon* trayIcon() const { return taskBarIcon; }
    // What the tray icon's tool tip says, kept also where the desktop shows no tray.
    wxString trayTooltip;
    bool deviceAuthMode = false;
    DevAuthDialog* devAuthDialog = nullptr;
    PropertiesDialog* propertiesDialog = nullptr;
    // The open sync-operation question, at most one (shown, or hidden after Continue).
    WxSyncOperationDialog* approvalDialog = nullptr;

    wxTextCtrl* serverUrlField = nullptr;
    wxTextCtrl* accountField = nullptr;
    wxTextCtrl* passwordField = nullptr;
    wxStaticText* passwordLabel = nullptr;
    wxButton* connectButton = nullptr;
    // Only where no tray icon exists.
    wxButton* exitButton = nullptr;
    wxHyperlinkCtrl* modeLink = nullptr;
    wxChoice* languageChoice = nullptr;
    wxHyperlinkCtrl* proxyLink = nullptr;

private:
    void buildForm(bool withExit);
    void setMode(bool deviceMode);
    void OnEngineEvent(wxThreadEvent& event);
    void OnApproval(wxThreadEvent& event);
    void onNotify(int kind, const std::string& text);
    void onCopyToClipboard(const wxString& text);
    void onLoginFailed();
    void onDeviceSessionExpired();
    // The sign-in after the form's own checks; false with `error` set on failure, `silent` when
    // it ended without a message (device dialog cancelled, expired code).
    bool signIn(Nimbrel::SAXRecordList& records, const std::string& url, const std::string& account,
                std::string& error, bool& silent);
    void afterSignIn(const Nimbrel::SAXRecordList& records);

    MyTaskBarIcon* taskBarIcon = nullptr;
    // The last share link could not be put on the clipboard (events arrive in order).
    bool linkNotCopied = false;
    wxTimer timer;
    std::vector<std::unique_ptr<wxIcon>> busyFrames;
    std::size_t nextFrame = 0;
    std::unique_ptr<wxIcon> idleIcon;
    // Commands a sign-in fetched from the server, carried out once the account is saved.
    Nimbrel::SAXRecordList deferredCommands;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
