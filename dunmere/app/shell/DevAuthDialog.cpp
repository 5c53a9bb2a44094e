/*
 * Builds the dialog that shows the server's message and asks for the authorization code. Login,
 * Cancel and closing the window all end in endWith, and the result is wxID_OK only after takeCode
 * has found some text. Nothing beyond emptiness is checked here, so the caller compares the result
 * with wxID_OK and then uses authCode.
 */
#include "dunmere/app/shell/DevAuthDialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "synccore/BrowserLaunch.h"

namespace Brisel {
namespace Sync {

// Cancel carries wxID_EXIT, which wxDialog does not handle by itself; without its entry here the
// button would do nothing.
wxBEGIN_EVENT_TABLE(DevAuthDialog, wxDialog) EVT_BUTTON(wxID_OK, DevAuthDialog::OnOK)
    EVT_BUTTON(wxID_EXIT, DevAuthDialog::OnCancel) EVT_CLOSE(DevAuthDialog::OnClose)
        EVT_HYPERLINK(wxID_ANY, DevAuthDialog::OnOpenWebsite) wxEND_EVENT_TABLE()

            DevAuthDialog::DevAuthDialog(const std::string& title, const std::string& serverMessage,
                                         const std::string& serverUrl)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog"),
      websiteUrl(serverUrl + "#sets-devi.") {
    WxSyncApp& app = wxGetApp();
    // The controls belong to the dialog as their parent, the inner sizers to `top`, and `top` to
    // the dialog from SetSizerAndFit on, so nothing is deleted by hand.
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* texts = new wxFlexGridSizer(3, 1, 0, 0);
    auto* heading = new wxStaticText(this, wxID_STATIC, app.translate("Authorization Code"));
    heading->SetFont(headingFont(this));
    texts->Add(heading, 0, wxBOTTOM, 5);
    auto* message = new wxStaticText(this, wxID_STATIC, wxString::FromUTF8(serverMessage), wxDefaultPosition,
                                     wxSize(400, -1), wxST_NO_AUTORESIZE);
    // Set before Wrap, which measures the text in the control's current font to break it at 400
    // pixels.
    message->SetFont(bodyFont(this));
    message->Wrap(400);
    texts->Add(message, 0, wxBOTTOM, 5);
    auto* help =
        new wxStaticText(this, wxID_STATIC,
                         app.translate("To get the authorization code, login into the website and open "
                                       "the Devices view and then approve device to get the code"),
                         wxDefaultPosition, wxSize(400, -1), wxST_NO_AUTORESIZE);
    help->SetFont(bodyFont(this));
    help->Wrap(400);
    texts->Add(help, 0, wxBOTTOM, 5);
    top->Add(texts, 0, wxALL, 10);

    auto* row = new wxFlexGridSizer(1, 3, 0, 0);
    row->Add(new wxStaticText(this, wxID_STATIC, app.translate("Device Authorization Code:")), 0,
             wxALL | wxALIGN_CENTER_VERTICAL, 5);
    codeField = new wxTextCtrl(this, ID_CODE, wxEmptyString);
    codeField->SetToolTip(app.translate("Enter the device authorization code to proceed"));
    row->Add(codeField, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    websiteLink = makeLink(this, wxID_ANY, app.translate("Open website"), wxString::FromUTF8(websiteUrl));
    row->Add(websiteLink, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    top->Add(row, 0, wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, app.translate("Login")), 0, wxALL, 10);
    buttons->Add(new wxButton(this, wxID_EXIT, app.translate("Cancel")), 0, wxALL, 10);
    top->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);

    // Comes after everything has been added, because the dialog's size is taken from the sizer's
    // contents, and before Centre, which needs the final size.
    SetSizerAndFit(top);
    Centre();
    codeField->SetFocus();
    codeField->SelectAll();
}

DevAuthDialog::~DevAuthDialog() = default;

bool DevAuthDialog::takeCode() {
    // Converted as UTF-8 whatever the locale. The member is overwritten even when the field is
    // empty, so a refused try leaves it "".
    authCode = codeField->GetValue().ToStdString(wxConvUTF8);
    if (!authCode.empty()) return true;
    WxSyncApp& app = wxGetApp();
    prompts().messageBox(app.translate("Invalid Device Auth Code specified"),
                         app.translate("Failed To Login"), wxOK | wxICON_ERROR, nullptr);
    return false;
}

void DevAuthDialog::endWith(int code) {
    // EndModal may be called only while ShowModal is running. When the dialog was shown in another
    // way it is just hidden and `code` is lost.
    if (IsModal())
        EndModal(code);
    else
        Hide();
}

void DevAuthDialog::OnOK(wxCommandEvent&) {
    // With an empty field the dialog stays open, so the user can try again.
    if (takeCode()) endWith(wxID_OK);
}

void DevAuthDialog::OnCancel(wxCommandEvent&) { endWith(0); }

// The event is not skipped and nothing is destroyed here, so the dialog object and its fields
// remain for the caller to read and free.
void DevAuthDialog::OnClose(wxCloseEvent&) { endWith(0); }

// The address comes from the server: it is opened by the program's one launcher, which checks
// it, never by the toolkit's own link handler (which is why the event is not skipped).
void DevAuthDialog::OnOpenWebsite(wxHyperlinkEvent&) { Brisel::Util::launchDefaultBrowser(websiteUrl); }

}  // namespace Sync
}  // namespace Brisel
