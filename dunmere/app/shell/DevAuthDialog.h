// The device authorisation code dialog: shown modally by the sign-in once the server accepted
// a device-access request; shows the server's message and takes the code the user got on the
// website. GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;

namespace Brisel {
namespace Sync {

class DevAuthDialog : public wxDialog {
public:
    enum { ID_CODE = 20012 };

    DevAuthDialog(const std::string& title, const std::string& serverMessage, const std::string& serverUrl);
    ~DevAuthDialog() override;

    // Takes the field's text (as typed, not trimmed) into authCode; false, after telling the
    // user, when it is empty.
    bool takeCode();

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnOpenWebsite(wxHyperlinkEvent& event);

    std::string authCode;
    wxTextCtrl* codeField = nullptr;
    wxHyperlinkCtrl* websiteLink = nullptr;

private:
    void endWith(int code);
    std::string websiteUrl;
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
