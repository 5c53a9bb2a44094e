// The device-session dialog: shown (not modal) when the device's authorisation ran out; asks
// the user to log in on the website and, on OK, signs in again with the stored account and hands
// it back to the runner. Made once, reused, hidden on close unless the program exits.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxHyperlinkEvent;
class wxStaticText;

namespace Brisel {
namespace Sync {

class DevSessionTimeoutDialog : public wxDialog {
public:
    enum { ID_OPEN_WEBSITE = 21001 };
    explicit DevSessionTimeoutDialog(const wxString& title);

    void setMessage(const std::string& serverUrl, const std::string& profile);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnOpenWebsite(wxHyperlinkEvent& event);

    std::string serverUrl;
    std::string profile;
    wxStaticText* messageText = nullptr;

private:
    void closeOrHide();
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
