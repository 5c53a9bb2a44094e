// The proxy settings dialog of the login form: host, port, user and password, all four or none,
// written to the settings file through the runner for the next start. GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "connector/SAXRecord.h"

class wxTextCtrl;

namespace Brisel {
namespace Sync {

class ProxyDialog : public wxDialog {
public:
    enum { ID_HOST = 17005, ID_PORT = 17006, ID_USER = 17007, ID_PASSWORD = 17008 };

    explicit ProxyDialog(const wxString& title);

    // Fills the fields from the first record (a missing key gives an empty field).
    void loadSettings(const Nimbrel::SAXRecordList& records);
    std::string getProxyHost() const;
    std::string getProxyPort() const;
    std::string getProxyUser() const;
    std::string getProxyPassword() const;
    // Writes the four values with the other general settings unchanged; false when nothing was
    // written (no runner, or a settings file that cannot be read).
    bool saveProxySettings(const std::string& host, const std::string& port, const std::string& user,
                           const std::string& password);
    // What OK does; true when the dialog is done.
    bool confirm();

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    wxTextCtrl* hostField = nullptr;
    wxTextCtrl* portField = nullptr;
    wxTextCtrl* userField = nullptr;
    wxTextCtrl* passwordField = nullptr;

private:
    void endWith(int code);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
