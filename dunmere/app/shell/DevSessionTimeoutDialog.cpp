/*
 * Asks the user to log in on the website and, on OK, tries the sign-in again with the runner's
 * configuration records. setMessage should run before the dialog is shown, since it supplies the
 * account name and the address; until then the notice shows its blank and the link does nothing.
 * OnOK either succeeds and saves the account, keeps the dialog open while the website login is
 * still needed, or gives up and reports a failed login.
 */
#include "dunmere/app/shell/DevSessionTimeoutDialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

#include "connector/MwConnector.h"
#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/BrowserLaunch.h"
#include "synccore/GuiBridge.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// The notice with the account's name in the place the catalogue's text keeps for it.
std::string sessionMessage(const std::string& account) {
    // This literal is the key looked up for translation and matches the one in the constructor;
    // change both together, or the notice may be translated in one place and not in the other.
    std::string text = translateStd(
        "Please log in to your __________ account using your web browser and then click OK to continue!");
    const std::size_t blank = text.find("__________");
    // 10 is the length of the blank. A translation without the blank is shown as it is, without
    // the account name.
    if (blank != std::string::npos) text.replace(blank, 10, account);
    return text;
}

}  // namespace

wxBEGIN_EVENT_TABLE(DevSessionTimeoutDialog, wxDialog) EVT_BUTTON(wxID_OK, DevSessionTimeoutDialog::OnOK)
    EVT_BUTTON(wxID_EXIT, DevSessionTimeoutDialog::OnCancel) EVT_CLOSE(DevSessionTimeoutDialog::OnClose)
        EVT_HYPERLINK(DevSessionTimeoutDialog::ID_OPEN_WEBSITE, DevSessionTimeoutDialog::OnOpenWebsite)
            wxEND_EVENT_TABLE()

                DevSessionTimeoutDialog::DevSessionTimeoutDialog(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
    WxSyncApp& app = wxGetApp();
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* head = new wxFlexGridSizer(3, 1, 0, 0);
    auto* heading = new wxStaticText(this, wxID_STATIC,
                                     app.translate("Login into Website to continue using this device"));
    heading->SetFont(headingFont(this));
    head->Add(heading, 0, wxBOTTOM, 5);
    top->Add(head, 0, wxALL, 10);
    auto* body = new wxFlexGridSizer(2, 3, 0, 0);
    messageText =
        new wxStaticText(this, wxID_STATIC,
                         app.translate("Please log in to your __________ account using your web browser and "
                                       "then click OK to continue!"),
                         wxDefaultPosition, wxSize(300, -1), wxST_NO_AUTORESIZE);
    messageText->SetFont(bodyFont(this));
    messageText->Wrap(300);
    body->Add(messageText, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // The link gets no address because none is known yet. OnOpenWebsite reads serverUrl at the
    // click, so a later setMessage is enough to change where it leads.
    body->Add(makeLink(this, ID_OPEN_WEBSITE, app.translate("Open website"), wxEmptyString), 0,
              wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    top->Add(body, 0, wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, app.translate("&OK")), 0, wxALL, 10);
    top->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    SetSizerAndFit(top);
    Centre();
}

void DevSessionTimeoutDialog::setMessage(const std::string& url, const std::string& account) {
    serverUrl = url;
    profile = account;
    messageText->SetLabel(wxString::FromUTF8(sessionMessage(account)));
    // The new label has none of the line breaks that Wrap put into the old one, so it is wrapped
    // again.
    messageText->Wrap(300);
}

// The event is not skipped, which keeps the toolkit from opening the link itself.
void DevSessionTimeoutDialog::OnOpenWebsite(wxHyperlinkEvent&) {
    if (!serverUrl.empty()) Brisel::Util::launchDefaultBrowser(serverUrl);
}

void DevSessionTimeoutDialog::OnOK(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    // Without a runner there are no records to sign in with; OK then does nothing and the dialog
    // stays.
    if (!app.runner) return;
    // One list serves both the sign-in and saveAccount, so the records saved are the ones that
    // were just accepted.
    const Nimbrel::SAXRecordList records = app.runner->getConfigRecords();
    std::unique_ptr<Nimbrel::MwConnector> connector(new Nimbrel::MwConnector(records, false, "Ostrel"));
    if (connector->Authenticate(true)) {
        Hide();
        app.runner->saveAccount(records);
    } else if (connector->isAuthCodeExpired()) {
        prompts().messageBox(wxGetApp().translate("Website login required to continue using this device!"),
                             wxGetApp().translate("Message"), wxOK | wxCENTRE, nullptr);
    } else {
        // Hidden before the event is posted, so this notice does not linger beside whatever
        // answers the failed login.
        Hide();
        postGuiEvent(GUI_LOGIN_FAILED, "", 0);
    }
}

// While the program runs the dialog is only hidden, so its address, account and text last until
// the next setMessage.
void DevSessionTimeoutDialog::closeOrHide() { hideOrDestroy(this); }

void DevSessionTimeoutDialog::OnCancel(wxCommandEvent&) { closeOrHide(); }
void DevSessionTimeoutDialog::OnClose(wxCloseEvent&) { closeOrHide(); }

}  // namespace Sync
}  // namespace Brisel
