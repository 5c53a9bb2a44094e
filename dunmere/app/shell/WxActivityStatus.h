// The "Sync Status" window: one line of what the engine does, with a pulsing gauge while it is
// busy, refreshed on every hub tick from the engine's status text (read without blocking); a
// second row follows the bridge's activity events. Hidden on close unless the program exits.
// GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxGauge;
class wxPanel;
class wxStaticText;

namespace Brisel {
namespace Sync {

class WxActivityStatus : public wxDialog {
public:
    WxActivityStatus(wxWindow* parent, wxWindowID id, const wxString& title,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                     long style = wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX);

    void refreshStatus();
    void beginActivity(const wxString& message, int total);
    void updateProgress(const wxString& message, int value);
    void stepActivity(const wxString& message);
    void setIdle();
    void OnClose(wxCloseEvent& event);

    wxStaticText* m_statusText = nullptr;
    wxGauge* m_statusGauge = nullptr;
    wxPanel* m_activityRowPanel = nullptr;
    wxStaticText* m_activityTitleText = nullptr;
    wxStaticText* m_activityDetailText = nullptr;
    wxGauge* m_activityRowGauge = nullptr;
    std::string m_lastStatusText;

private:
    void OnActivityClose(wxCommandEvent&) {}
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
