/*
 * Lets the user edit the four proxy values and passes them to the runner to be saved. A caller may
 * fill the fields with loadSettings before showing the dialog. OK runs confirm, which trims and
 * judges the input, saves it through saveProxySettings and reports the outcome in a box; only a
 * successful save closes the dialog. Cancel and the close box skip all that, and each way out goes
 * through endWith.
 */
#include "dunmere/app/shell/ProxyDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/ProxyInput.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/ErrorCodes.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

wxBEGIN_EVENT_TABLE(ProxyDialog, wxDialog) EVT_BUTTON(wxID_OK, ProxyDialog::OnOK)
    EVT_BUTTON(wxID_EXIT, ProxyDialog::OnCancel) EVT_CLOSE(ProxyDialog::OnClose) wxEND_EVENT_TABLE()

        ProxyDialog::ProxyDialog(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU) {
    WxSyncApp& app = wxGetApp();
    // The sizer fills row by row, so each label must be added just before its field. Four such
    // pairs and the two buttons take ten of the twelve cells.
    auto* grid = new wxFlexGridSizer(6, 2, 0, 0);
    auto label = [&](const char* text) {
        grid->Add(new wxStaticText(this, wxID_STATIC, app.translate(text)), 0,
                  wxALL | wxALIGN_CENTER_VERTICAL, 10);
    };
    auto field = [&](int id, long style, const char* tip) {
        auto* text = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(200, -1), style);
        text->SetToolTip(app.translate(tip));
        grid->Add(text, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 10);
        return text;
    };
    label(N_("Proxy Server:"));
    hostField = field(ID_HOST, wxTE_PROCESS_ENTER, N_("Enter the proxy server URL (proxy.example.com)"));
    label(N_("Proxy Port:"));
    portField = field(ID_PORT, 0, N_("Enter the port to use for proxy server (e.g. 9000)"));
    label(N_("Proxy User:"));
    userField = field(ID_USER, 0, N_("Enter user name to connect to the proxy server"));
    label(N_("Proxy Password:"));
    passwordField = field(ID_PASSWORD, wxTE_PASSWORD, N_("Enter password for the proxy server user"));
    grid->Add(new wxButton(this, wxID_OK, app.translate("Ok")), 0, wxALL, 10);
    // The button's id is wxID_EXIT, which the event table sends to OnCancel; the code a modal
    // caller gets is still wxID_CANCEL.
    grid->Add(new wxButton(this, wxID_EXIT, app.translate("Cancel")), 0, wxALL, 10);
    SetSizerAndFit(grid);
    Centre();
}

void ProxyDialog::loadSettings(const Nimbrel::SAXRecordList& records) {
    // With no record the fields keep what they hold; they are not cleared.
    if (records.empty()) return;
    const Nimbrel::SAXRecord& r = records[0];
    hostField->SetValue(wxString::FromUTF8(Nimbrel::recordValue(r, "httpproxyhost")));
    portField->SetValue(wxString::FromUTF8(Nimbrel::recordValue(r, "httpproxyport")));
    userField->SetValue(wxString::FromUTF8(Nimbrel::recordValue(r, "httpproxyuser")));
    passwordField->SetValue(wxString::FromUTF8(Nimbrel::recordValue(r, "httpproxypassword")));
}

// The getters convert to UTF-8 whatever the locale, matching loadSettings, so that names with
// accents come back unchanged.
std::string ProxyDialog::getProxyHost() const { return hostField->GetValue().ToStdString(wxConvUTF8); }
std::string ProxyDialog::getProxyPort() const { return portField->GetValue().ToStdString(wxConvUTF8); }
std::string ProxyDialog::getProxyUser() const { return userField->GetValue().ToStdString(wxConvUTF8); }
std::string ProxyDialog::getProxyPassword() const {
    return passwordField->GetValue().ToStdString(wxConvUTF8);
}

bool ProxyDialog::saveProxySettings(const std::string& host, const std::string& port, const std::string& user,
                                    const std::string& password) {
    KwAppRunner* runner = wxGetApp().runner;
    if (!runner) return false;
    std::string oldHost, oldPort, oldUser, oldPassword, language;
    int frequency = 120;
    bool noNotifications = false, whiteIcon = false, centralMgmt = false;
    // The runner saves the general settings all together, so the current ones are read first and
    // those this dialog does not show are handed back below. The old proxy values only fill the
    // call's parameters and are dropped.
    runner->readGeneralSettings(oldHost, oldPort, oldUser, oldPassword, frequency, noNotifications, whiteIcon,
                                language, centralMgmt);
    return runner->saveGeneralSettings(host, port, user, password, frequency, noNotifications, whiteIcon,
                                       language, centralMgmt);
}

bool ProxyDialog::confirm() {
    WxSyncApp& app = wxGetApp();
    // The trimmed values are both judged and saved; the text in the fields themselves is not
    // changed.
    const ProxyInput input =
        trimmedProxyInput({getProxyHost(), getProxyPort(), getProxyUser(), getProxyPassword()});
    // Only this verdict is refused here, before anything is written; the dialog stays open with
    // the entries so that the user can complete them.
    if (judgeProxyInput(input) == ProxyVerdict::incomplete) {
        prompts().messageBox(wxString::FromUTF8(InvalidProxyInputErrorCode().getErrorText()),
                             app.translate("Error"), wxOK | wxICON_WARNING, nullptr);
        return false;
    }
    if (!saveProxySettings(input.host, input.port, input.user, input.password)) {
        // The old settings stay in force and in the file; the user may try again or cancel.
        prompts().messageBox(
            app.translate("The settings file could not be written; the proxy settings are not saved"),
            app.translate("Proxy Settings"), wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    // The box comes only after the save has succeeded, since the new values take effect at the
    // next start.
    prompts().messageBox(app.translate("Restart sync app to apply proxy server settings"),
                         app.translate("Proxy Settings"), wxOK | wxICON_ERROR, nullptr);
    return true;
}

void ProxyDialog::endWith(int code) {
    // EndModal is allowed only while the dialog runs modally; shown any other way, it is just
    // hidden and `code` goes unused. The object survives in both cases, so its fields can still be
    // read, and whoever made it has to destroy it.
    if (IsModal())
        EndModal(code);
    else
        Hide();
}

void ProxyDialog::OnOK(wxCommandEvent&) {
    // When confirm fails it has already told the user why, so nothing more is done here.
    if (confirm()) endWith(wxID_OK);
}

void ProxyDialog::OnCancel(wxCommandEvent&) { endWith(wxID_CANCEL); }

// The event is not skipped and the window not destroyed, so the close box ends the dialog just as
// Cancel does.
void ProxyDialog::OnClose(wxCloseEvent&) { endWith(wxID_CANCEL); }

}  // namespace Sync
}  // namespace Brisel
