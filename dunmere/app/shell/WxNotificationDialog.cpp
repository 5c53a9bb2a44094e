/*
 * Shows queued notices in a popup that is driven by its own timer. addNotification only puts a
 * notice in the queue; on each tick OnTimer tells the queue whether the window is shown and then
 * shows, hides or leaves it as the queue answers. showEntry sets the texts and shows the window,
 * and fitAndPlace sizes it, once at once and once more on the following tick. Closing hides the
 * popup and leaves the timer running, so later notices still appear; when the program exits it is
 * destroyed instead.
 */
#include "dunmere/app/shell/WxNotificationDialog.h"

#include <wx/display.h>

#include <algorithm>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

wxBEGIN_EVENT_TABLE(WxNotificationDialog, wxFrame) EVT_CLOSE(WxNotificationDialog::OnClose)
    EVT_TIMER(wxID_ANY, WxNotificationDialog::OnTimer) wxEND_EVENT_TABLE()

        WxNotificationDialog::WxNotificationDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                                   const wxPoint& pos, const wxSize& size, long)
    : wxFrame(parent, id, title, pos, size,
              wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxRESIZE_BORDER | wxFRAME_TOOL_WINDOW |
                  wxFRAME_NO_TASKBAR),
      timer(this) {
    WxSyncApp& app = wxGetApp();
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(400, 70), wxTAB_TRAVERSAL);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    titleText = new wxStaticText(panel, wxID_ANY, app.translate("Title"), wxDefaultPosition, wxDefaultSize,
                                 wxST_ELLIPSIZE_MIDDLE);
    titleText->SetFont(
        wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Segoe UI"));
    texts->Add(titleText, 0, wxEXPAND | wxALL, 5);
    messageText = new wxStaticText(panel, wxID_ANY, app.translate("Message"), wxDefaultPosition,
                                   wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
    messageText->SetFont(
        wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "Segoe UI"));
    texts->Add(messageText, 0, wxEXPAND | wxALL, 5);
    panel->SetSizer(texts);
    top->Add(panel, 0, wxEXPAND | wxALL, 0);
    SetSizer(top);
    Layout();
    Fit();
    // One shot at a time: OnTimer starts the next one when its work is done.
    timer.StartOnce(500);
    Fit();
    placeOnPrimaryDisplay(this, GetSize().GetWidth(), popupPosition);
}

WxNotificationDialog::~WxNotificationDialog() { timer.Stop(); }

void WxNotificationDialog::addNotification(const std::string& title, const std::string& message) {
    entries.add({title, message});
}

void WxNotificationDialog::showEntry(const std::string& title, const std::string& message) {
    titleText->SetLabel(wxString::FromUTF8(title));
    messageText->SetLabel(wxString::FromUTF8(message));
    // Shown without taking the keyboard focus from the window the user is working in; the plain
    // Show is for when that call did not show it.
    ShowWithoutActivating();
    if (!IsShown()) Show();
    fitAndPlace();
    // A window manager frames the window once it is mapped, places it as it likes and only then
    // tells the size of its borders: the next tick fits and places it again.
    placePending = true;
}

void WxNotificationDialog::fitAndPlace() {
    // At least the panel's 400 x 70, taller when the texts need it (a notice of several lines).
    const int textHeight = titleText->GetBestSize().GetHeight() + messageText->GetBestSize().GetHeight() + 20;
    // The 20 added to the text heights is the 5-pixel border above and below each of the two
    // labels. Texts of 20 and 60 pixels give 100; texts of 18 and 15 give 53, which is raised to
    // 70.
    titleText->GetParent()->SetMinSize(wxSize(400, std::max(70, textHeight)));
    SetClientSize(GetSizer()->GetMinSize());
    Layout();
    placeOnPrimaryDisplay(this, GetSize().GetWidth(), popupPosition);
}

void WxNotificationDialog::OnTimer(wxTimerEvent&) {
    // Leaves without starting the timer again, so the ticks end once the program exits.
    if (wxGetApp().exiting) return;
    if (placePending && IsShown()) fitAndPlace();
    // Cleared before the switch, because showEntry sets it again for the notice this tick may
    // show.
    placePending = false;
    Notice notice;
    switch (entries.tick(IsShown(), notice)) {
        case NotificationQueue::Action::hide:
            Hide();
            break;
        case NotificationQueue::Action::show:
            showEntry(notice.title, notice.message);
            break;
        case NotificationQueue::Action::none:
            break;
    }
    timer.StartOnce(500);
}

void WxNotificationDialog::OnClose(wxCloseEvent&) {
    if (wxGetApp().exiting) {
        timer.Stop();
        Destroy();
        return;
    }
    Hide();
}

}  // namespace Sync
}  // namespace Brisel
