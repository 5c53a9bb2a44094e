// The hub's login form: the sign-in (password, two-factor, device code), the server check, the
// form fill, the mode link, the language choice, the proxy link and the login images.
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>

#include "connector/ConnectorErrors.h"
#include "connector/MwConnector.h"
#include "connector/MwDefaultCfg.h"
#include "dunmere/app/browser/CloudBrowser.h"
#include "dunmere/app/shell/DevAuthDialog.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/ProxyDialog.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/ImageFit.h"
#include "dunmere/app/shell/logic/SignInRules.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/ErrorCodes.h"
#include "synccore/GuiBridge.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// N_ marks the text for the translation catalogue but leaves it English here; each message box
// passes it to app.translate at the moment it is shown.
const char* const kFailedToConnect = N_("Failed To Connect");

// The connector is made from the records as they stand at the call, and the caller owns it. Code
// that changes the records and then needs a connector calls this again, as signIn does once the
// device code is known.
std::unique_ptr<Nimbrel::MwConnector> connectorFor(const Nimbrel::SAXRecordList& records) {
    return std::unique_ptr<Nimbrel::MwConnector>(new Nimbrel::MwConnector(records, false, "Ostrel"));
}

// The conversion names UTF-8 explicitly, so accented text in a field gives the same bytes whatever
// the system locale is.
std::string utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

}  // namespace

// Checks the server URL, the account and the password in that order, and stops at the first
// problem with the form still open and its text unchanged. After that signIn does the network work
// and afterSignIn stores the result. A failed sign-in ends either in one message box or, with
// silent set, in none.
void WxSettingsDialog::OnOK(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    auto box = [&](const wxString& text) {
        prompts().messageBox(text, app.translate(kFailedToConnect), wxOK | wxICON_ERROR, nullptr);
    };
    KwAppRunner* runner = app.runner;
    // Plain http is accepted only when the stored value is exactly "1". A missing key, "0" or an
    // absent runner all leave it off.
    const bool allowPlain =
        runner && Nimbrel::recordValue(runner->getConfigRecords()[0], "allowplainhttp") == "1";
    const ServerUrlCheck url = checkServerUrl(utf8(serverUrlField->GetValue()), allowPlain);
    switch (url.problem) {
        case ServerUrlProblem::badScheme:
            box(app.translate("Invalid Server URL specified, URL must be of the form https://") +
                "files.example.com");
            return;
        case ServerUrlProblem::unparsable:
            // A port that is not a number and the like: the first message names the right form.
            box(app.translate("Invalid Server URL specified, URL must be of the form https://") +
                "files.example.com");
            return;
        case ServerUrlProblem::hasPath:
            box(app.translate("Invalid Server URL specified, please specify URL like ") +
                wxString::FromUTF8(url.suggestion));
            return;
        case ServerUrlProblem::plainHttp:
            box(app.translate("Plain http would send the password unencrypted: use an https:// server URL"));
            return;
        case ServerUrlProblem::none:
            break;
    }
    // The emptiness test looks at the normalised account, so input that normalises to nothing is
    // refused like an empty field.
    const std::string account = normaliseAccount(utf8(accountField->GetValue()));
    if (account.empty()) {
        box(app.translate("Invalid account specified"));
        return;
    }
    const std::string password = utf8(passwordField->GetValue());
    // In device mode the password field is hidden, so an empty one is no mistake there.
    if (!deviceAuthMode && password.empty()) {
        box(app.translate("Invalid password specified"));
        return;
    }
    if (!runner) return;
    // The form's values go into these records for the attempt. They are stored as the account only
    // by saveAccount in afterSignIn, after signIn has succeeded.
    Nimbrel::SAXRecordList records = runner->getConfigRecords();
    auto& r = *records[0];
    r["url"] = url.url;
    r["profile"] = account;
    // updateLoginControls reads this value back to choose the form's mode: "1" is the device code,
    // "0" the password.
    r["loginmode"] = deviceAuthMode ? "1" : "0";
    r["password"] = deviceAuthMode ? "" : password;
    // Both forms of the password are blanked in device mode, so one kept from an earlier password
    // sign-in does not go along with the device request.
    if (deviceAuthMode) r["sha1password"] = "";

    std::string error;
    bool silent = false;
    if (signIn(records, url.url, account, error, silent)) {
        afterSignIn(records);
        return;
    }
    if (silent) return;
    // A failure can come back without a text, for example when the connector reports none; the
    // general "cannot connect" text then stands in, so the box is not empty.
    if (error.empty()) error = shownEngineText(CannotConnectToServerErrorCode().getErrorText());
    prompts().messageBox(wxString::FromUTF8(error), app.translate(kFailedToConnect), wxOK | wxICON_ERROR,
                         nullptr);
    // The form keeps what the user typed.
    bringToFront();
}

// In device mode access is requested and the code asked for first; both modes then share one
// Authenticate call. If that fails, the connector is asked why, in this order: two-factor needed,
// wrong device code, expired code, anything else. Success by password, device code or security
// code still has to pass checkServerStatus before this returns true.
bool WxSettingsDialog::signIn(Nimbrel::SAXRecordList& records, const std::string&, const std::string&,
                              std::string& error, bool& silent) {
    WxSyncApp& app = wxGetApp();
    const std::string product = productName;
    if (deviceAuthMode) {
        // This notice covers only the request. It is reset before the outcome is looked at, so it
        // is gone when the code dialog or an error box opens.
        std::unique_ptr<BusyNotice> busy =
            prompts().busy(app.translate("Requesting Device Access, Please wait..."), this);
        std::unique_ptr<Nimbrel::MwConnector> connector = connectorFor(records);
        const bool accepted = connector->requestDeviceAccess();
        busy.reset();
        if (!accepted) {
            error = connector->takeLastError();
            Poco::Logger::get("Sync").error(std::string("WxSettingsDialog::OnOK") +
                                            " : Error requesting Device Access" + error);
            return false;
        }
        Hide();
        // After an accepted request the connector's "last error" slot carries the text to show in
        // the code dialog, not a failure.
        const std::string message = connector->takeLastError();
        // Each request owns its dialog: an earlier one (kept after its OK) goes now.
        if (devAuthDialog) devAuthDialog->Destroy();
        devAuthDialog = new DevAuthDialog(product + app.translateStd(" Sync: Device Authorization Code"),
                                          message, (*records[0])["url"]);
        // On cancel the dialog is destroyed and the pointer cleared, since the next request calls
        // Destroy on whatever it still points to. The form comes back, and silent keeps OnOK from
        // adding an error box to a choice the user made.
        if (devAuthDialog->ShowModal() != wxID_OK) {
            devAuthDialog->Destroy();
            devAuthDialog = nullptr;
            bringToFront();
            silent = true;
            return false;
        }
        (*records[0])["devauthcode"] = devAuthDialog->authCode;
    }

    // Returning destroys this notice, so it is gone before OnOK shows a message. Branches that
    // open a dialog or hand over to another handler reset it themselves first.
    std::unique_ptr<BusyNotice> busy =
        prompts().busy(app.translate("Checking connection, Please wait..."), this);
    std::unique_ptr<Nimbrel::MwConnector> connector = connectorFor(records);
    if (connector->Authenticate(false)) {
        const bool ok = checkServerStatus(*connector, records, error);
        return ok;
    }
    if (connector->isTwoFactorRequired()) {
        Hide();
        busy.reset();
        // A wrong code leads to a message and another question, with no limit on the tries here.
        // An empty entry is the way out: a wrong "123456" followed by an empty entry ends with the
        // "No Security Code Entered" error. The loop keeps the same connector, which then does the
        // status check too.
        for (;;) {
            std::string code;
            askSecurityCode(code);
            if (code.empty()) {
                error = app.translateStd("Failed to connect to ") + product +
                        app.translateStd(" No Security Code Entered");
                return false;
            }
            if (connector->doTwoFactorLogin(code)) break;
            prompts().messageBox(app.translate("Please re-enter the security code"),
                                 app.translate("Incorrect Security Code"), wxOK | wxICON_ERROR, nullptr);
        }
        busy = prompts().busy(app.translate("Checking connection, Please wait..."), this);
        return checkServerStatus(*connector, records, error);
    }
    if (connector->isReauthorizationRequired()) {
        error = app.translateStd(
            "Incorrect Device Code. Please repeat login with the correct Device Authentication Code");
        return false;
    }
    // An expired code is not reported through error. The posted event takes over from here, and
    // silent stops OnOK from showing a second message for the same failure.
    if (connector->isAuthCodeExpired()) {
        Hide();
        busy.reset();
        postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
        silent = true;
        return false;
    }
    busy.reset();
    const std::string last = connector->takeLastError();
    error = app.translateStd("Failed to connect to ") + product + app.translateStd(" Server. ");
    const BadSSLCertificateErrorCode badCertificate;
    // The connector reports an untrusted certificate with its own rendered code, in English (the
    // code's text here is in the user's language).
    if (last.find("certificate verify failed") != std::string::npos ||
        last.find(Nimbrel::ConnectorErrors::kBadSslCertificate) != std::string::npos) {
        error += "\r\n" +
                 app.translateStd(
                     "SSL Verification failed. Check if Server's SSL certificate is valid and not "
                     "expired.") +
                 "\r\n" + badCertificate.getErrorText();
    } else {
        // The connector's error and the code are written in English, as the log has them.
        error += "\r\n\r\n" + shownSignInError(last) + "\r\n\r\n" +
                 shownEngineText(CannotConnectToServerErrorCode().getErrorText());
    }
    return false;
}

// Decides whether an authenticated server may be used. It must deliver a valid status and a plugin
// list and, if it has remote management, a command list without a block. Each failure sets error
// and returns false. On the way it adds the server's OS, and at the end the policy keys, to the
// records that afterSignIn saves.
bool WxSettingsDialog::checkServerStatus(Nimbrel::MwConnector& connector, Nimbrel::SAXRecordList& records,
                                         std::string& error) {
    WxSyncApp& app = wxGetApp();
    Nimbrel::SAXRecordList status;
    const bool fetched = connector.getServerStatus(status, true);
    const ServerStatusProblem problem = judgeServerStatus(fetched, status);
    if (problem == ServerStatusProblem::notCloud) {
        error = app.translateStd("Failed to connect to ") + productName +
                app.translateStd(" Server. Not a valid Cloud Server.");
        return false;
    }
    if (problem != ServerStatusProblem::none) {
        error = serverStatusMessage(problem);
        return false;
    }
    (*records[0])["os"] = Nimbrel::recordValue(status[0], "OS");
    Nimbrel::SAXRecordList plugins;
    if (!connector.getPluginLaunchList(plugins)) {
        error = app.translateStd("Failed to connect to ") + productName +
                app.translateStd(" Server. Verify that the sync app is installed on the server");
        return false;
    }
    // Cleared before the early return below, so commands left from an earlier attempt cannot be
    // carried out for this account.
    deferredCommands.clear();
    if (!hasRemoteManagement(status[0])) return true;
    Nimbrel::SAXRecordList commands;
    if (!connector.fetchRmcCommands(commands)) {
        error = connector.takeLastError();
        return false;
    }
    const SignInCommands sorted = sortSignInCommands(commands);
    if (sorted.block) {
        // The server is not trusted yet: its block may reset or wipe only the account it names
        // here when that is the one already stored.
        KwAppRunner* runner = app.runner;
        if (runner &&
            sameStoredAccount(runner->getConfigRecords()[0], Nimbrel::recordValue(records[0], "url"),
                              Nimbrel::recordValue(records[0], "profile"))) {
            if (sorted.wipe)
                runner->processLoginBlockAndWipe();
            else
                runner->processLoginBlock();
        }
        // The sign-in is refused whether or not the block was carried out. If account A is stored
        // and the form names account B, a block for B gives only this reason and leaves A's data
        // alone.
        error = sorted.reason;
        return false;
    }
    // These wait because the account is not saved yet; afterSignIn runs them right after
    // saveAccount.
    deferredCommands = sorted.deferred;
    copyPolicyKeys(status[0], records[0]);
    return true;
}

void WxSettingsDialog::askSecurityCode(std::string& code) {
    WxSyncApp& app = wxGetApp();
    code = utf8(prompts().textEntry(
        app.translate("For additional security, you need to enter the security code sent to you"),
        app.translate("Enter Security Code"), wxEmptyString, this));
}

// The order matters. The old browser goes while its account is still the stored one, then the new
// account is saved, then the deferred commands run against it. The login images come after the
// save because downloadLoginImage reads the account back from the runner.
void WxSettingsDialog::afterSignIn(const Nimbrel::SAXRecordList& records) {
    WxSyncApp& app = wxGetApp();
    Hide();
    KwAppRunner* runner = app.runner;
    if (!runner) return;
    // The browser of the earlier sign-in goes before the new account is used, with its queued
    // and running jobs: they belong to that account. The next "File Browser" makes a new one.
    if (auto* browser = dynamic_cast<CloudBrowser*>(app.fileBrowser))
        browser->closeForGood();
    else if (app.fileBrowser)
        app.fileBrowser->Destroy();
    app.fileBrowser = nullptr;
    runner->saveAccount(records);
    if (!deferredCommands.empty()) {
        std::string reason;
        runner->processRmcCommands(deferredCommands, reason);
        deferredCommands.clear();
    }
    downloadLoginImage();
    runner->getServerStatus(false);
    postGuiEvent(GUI_ACCOUNT_CHANGED, "", 0);
    // Without a tray nothing else would be left on screen: the main window, which then carries
    // the tray's commands, takes the form's place.
    if (!taskBarIcon) showMainWindow();
}

// ---- Form fill and mode ---------------------------------------------------------------------

void WxSettingsDialog::setMode(bool deviceMode) {
    WxSyncApp& app = wxGetApp();
    // OnOK reads this flag to decide which kind of sign-in the button starts, so it has to change
    // together with the labels. The hidden password field keeps its text, and Layout closes or
    // reopens the gap it leaves.
    deviceAuthMode = deviceMode;
    passwordLabel->Show(!deviceMode);
    passwordField->Show(!deviceMode);
    connectButton->SetLabel(app.translate(deviceMode ? "Request Access" : "Login"));
    modeLink->SetLabel(app.translate(deviceMode ? "Use Password" : "Use Device Authorization Code"));
    Layout();
}

// Fills each field from the stored account first and from the defaults second. Only the URL has a
// third source, the built-in prefill; without a stored or default account that field stays empty.
void WxSettingsDialog::updateLoginControls() {
    WxSyncApp& app = wxGetApp();
    if (!app.runner) return;
    Nimbrel::MwDefaultCfg defaults;
    const Nimbrel::SAXRecordList records = app.runner->getConfigRecords();
    if (records.empty()) return;
    const Nimbrel::SAXRecord& r = records[0];
    std::string url = Nimbrel::recordValue(r, "url");
    if (url.empty()) url = defaults.getExpanded("url");
    if (url.empty()) url = kServerUrlPrefill;
    serverUrlField->SetValue(wxString::FromUTF8(url));
    std::string profile = Nimbrel::recordValue(r, "profile");
    if (profile.empty()) profile = defaults.getExpanded("profile");
    accountField->SetValue(wxString::FromUTF8(profile));
    bool mode = deviceAuthMode;
    const std::string stored = Nimbrel::recordValue(r, "loginmode");
    if (!stored.empty()) {
        if (stored == "1") mode = true;
    } else {
        // The default mode counts only while no login mode is stored. Empty or "password" selects
        // the password and "devauth" the device code; another value leaves the current mode as it
        // is.
        const std::string authMode = defaults.getExpanded("authmode");
        if (authMode.empty() || authMode == "password")
            mode = false;
        else if (authMode == "devauth")
            mode = true;
    }
    setMode(mode);
    if (!mode) passwordField->SetValue(wxString::FromUTF8(Nimbrel::recordValue(r, "password")));
}

void WxSettingsDialog::OnToggleLoginMode(wxHyperlinkEvent&) { setMode(!deviceAuthMode); }

void WxSettingsDialog::OnLanguageChanged(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    const std::vector<std::string>& languages = app.getLanguages();
    const int chosen = languageChoice->GetSelection();
    // GetSelection gives -1 when nothing is selected. The index is used directly on the language
    // list, so the choice control must list the languages in the same order.
    if (chosen < 0 || chosen >= static_cast<int>(languages.size())) return;
    if (!app.changeLanguage(languages[chosen])) {
        // The choice goes back to the language still in force.
        const auto current = std::find(languages.begin(), languages.end(), app.getCurrentLanguage());
        // SetSelection sends no event, so putting the choice back does not call this handler
        // again.
        if (current != languages.end())
            languageChoice->SetSelection(static_cast<int>(current - languages.begin()));
        prompts().messageBox(
            app.translate("The settings file could not be written; the language is not changed"),
            app.translate("Language"), wxOK | wxICON_ERROR, nullptr);
        return;
    }
    prompts().messageBox(app.translate("Restart sync app to select the new language"),
                         app.translate("Language Changed"), wxOK, nullptr);
}

void WxSettingsDialog::OnProxySettings(wxHyperlinkEvent&) {
    WxSyncApp& app = wxGetApp();
    // Without a runner the dialog gets an empty record list.
    const Nimbrel::SAXRecordList records =
        app.runner ? app.runner->getConfigRecords() : Nimbrel::SAXRecordList();
    ProxyDialog* dialog = new ProxyDialog(wxString::FromUTF8(productName) + app.translate(" Proxy Settings"));
    dialog->loadSettings(records);
    dialog->ShowModal();
    dialog->Destroy();
}

// ---- Login images ---------------------------------------------------------------------------

namespace {

// Downloads to a temporary file beside the target, checks that it decodes, scales it, and only
// then puts it in place: a broken or half-written image never replaces a good one.
bool fetchImage(Nimbrel::MwConnector& connector, const std::string& what, const std::string& target,
                bool profile) {
    Poco::Logger& log = Poco::Logger::root();
    const std::string prefix = "WxSettingsDialog::downloadLoginImage";
    const std::string partial = target + ".part";
    std::string errorText;
    if (!connector.downloadToFile(what, partial, errorText)) {
        log.error(prefix + ": Unable to download to file  " + target + " " + errorText);
        Poco::File(partial).remove(false);
        return false;
    }
    wxImage image;
    {
        // Keeps wxWidgets from popping up its own message for a file that does not decode. The
        // block ends the silence right after loading; the failure is noticed by IsOk and goes to
        // the log.
        wxLogNull quiet;
        image.LoadFile(wxString::FromUTF8(partial), wxBITMAP_TYPE_PNG);
    }
    bool ok = image.IsOk();
    if (ok) {
        // The profile size does not depend on the picture, while the login size is worked out from
        // the picture's own width and height.
        const PixelSize size =
            profile ? profileImageSize() : loginImageSize({image.GetWidth(), image.GetHeight()});
        // An image that already fits is not resampled. Rescale needs positive sizes, so a very
        // flat picture whose fitted height came to 0 gets a height of 1.
        if (size.width != image.GetWidth() || size.height != image.GetHeight())
            image.Rescale(size.width > 0 ? size.width : 1, size.height > 0 ? size.height : 1,
                          wxIMAGE_QUALITY_NORMAL);
        ok = image.SaveFile(wxString::FromUTF8(partial), wxBITMAP_TYPE_PNG);
    }
    if (!ok) {
        log.error(prefix + ": Failed to resize image  " + target + " ");
        Poco::File(partial).remove(false);
        return false;
    }
    // The partial file lies in the target's folder, "profile.png.part" beside "profile.png", so
    // this is a rename within one folder and not a copy.
    Poco::File(partial).renameTo(target);
    return true;
}

}  // namespace

// The images are extras, so problems here go to the log at most and a finished sign-in stands. The
// handlers below also catch what fetchImage throws, such as a file error from Poco.
void WxSettingsDialog::downloadLoginImage() {
    WxSyncApp& app = wxGetApp();
    if (!app.runner) return;
    try {
        const Nimbrel::SAXRecordList records = app.runner->getConfigRecords();
        if (records.empty()) return;
        const Nimbrel::SAXRecord& r = records[0];
        // One credential is enough: after a device sign-in the password is empty but the device
        // code is set, and the download goes on.
        if (Nimbrel::recordValue(r, "url").empty() || Nimbrel::recordValue(r, "profile").empty() ||
            (Nimbrel::recordValue(r, "password").empty() && Nimbrel::recordValue(r, "devauthcode").empty()))
            return;
        // The values are copied into a new record, so the connector works on its own record and
        // not on the one r refers to.
        Nimbrel::SAXRecordList copy{Nimbrel::makeSAXRecord()};
        *copy[0] = *r;
        std::unique_ptr<Nimbrel::MwConnector> connector = connectorFor(copy);
        if (!connector->Authenticate(true)) return;
        const std::string data = app.runner->getDataPath();
        // The login image is requested only after the profile image has arrived and been put in
        // place.
        if (!fetchImage(*connector, "/core/getprofileimage", data + "/profile.png", true)) return;
        fetchImage(*connector, "/core/getcustomimage?type=login", data + "/login.png", false);
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("WxSettingsDialog::downloadLoginImage Exception " + e.displayText());
    } catch (const std::exception&) {
        Poco::Logger::root().error("WxSettingsDialog::downloadLoginImagestd::exception ");
    }
}

}  // namespace Sync
}  // namespace Brisel
