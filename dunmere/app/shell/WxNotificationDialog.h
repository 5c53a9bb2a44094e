// The notification popup: a small always-on-top window near the bottom right corner of the
// primary display that shows queued notices one at a time, each for 16 ticks of 500 ms. The
// queue and the tick machine are NotificationQueue's; this class only shows what a tick says.
// GUI thread only.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <string>

#include "dunmere/app/shell/logic/NotificationQueue.h"

class wxStaticText;

namespace Brisel {
namespace Sync {

class WxNotificationDialog : public wxFrame {
public:
    WxNotificationDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                         long style = 0);
    ~WxNotificationDialog() override;

    void addNotification(const std::string& title, const std::string& message);
    void showEntry(const std::string& title, const std::string& message);

    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);

    const NotificationQueue& queue() const { return entries; }
    wxStaticText* titleText = nullptr;
    wxStaticText* messageText = nullptr;

private:
    // Sizes the window to its texts and puts it at its place from its outer size (a window
    // manager's borders included).
    void fitAndPlace();

    wxTimer timer;
    // A notice was just shown: its place is checked once more on the next tick.
    bool placePending = false;
    NotificationQueue entries;
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
