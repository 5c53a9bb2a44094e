/*
 * Gives the program's dialogs one look and one set of habits for closing and placement. Escape and
 * the Close button both go through window->Close(), so the window's own close handler decides what
 * closing means. The handlers attached here hold a plain pointer to their window, which must
 * therefore outlive them.
 */
#include "dunmere/app/shell/DialogLook.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

wxFont headingFont(const wxWindow* window) {
    // A copy: the window's own font does not change until the caller sets the result on a control.
    wxFont font = window->GetFont();
    font.SetPointSize(10);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    return font;
}

wxFont bodyFont(const wxWindow* window) {
    wxFont font = window->GetFont();
    font.SetPointSize(8);
    font.SetWeight(wxFONTWEIGHT_NORMAL);
    return font;
}

// For a top-level window Destroy only queues the deletion, so this may be called from the window's
// own close handler.
void hideOrDestroy(wxWindow* window) {
    if (wxGetApp().exiting)
        window->Destroy();
    else
        window->Hide();
}

void closeOnEscape(wxTopLevelWindow* window) {
    window->Bind(wxEVT_CHAR_HOOK, [window](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
            window->Close();
            return;
        }
        // Passes other keys on; without it the controls in the window would receive no typing.
        event.Skip();
    });
}

wxButton* addCloseButton(wxTopLevelWindow* window, wxWindow* parent, wxSizer* sizer, int flags) {
    auto* button = new wxButton(parent, wxID_CLOSE, wxGetApp().translate("Close"));
    button->Bind(wxEVT_BUTTON, [window](wxCommandEvent&) { window->Close(); });
    sizer->Add(button, 0, flags, 5);
    return button;
}

void placeOnPrimaryDisplay(wxWindow* window, int width, ScreenPoint (*where)(int, int, int)) {
    // Remains as the placement when no display is reported.
    window->Centre();
    if (wxDisplay::GetCount() == 0) return;
    // 0u selects the constructor that takes an index; a plain 0 could also mean a null window
    // pointer.
    const wxRect display = wxDisplay(0u).GetGeometry();
    const ScreenPoint at = where(display.GetWidth(), display.GetHeight(), width);
    window->Move(at.x, at.y);
}

namespace {

gboolean centreOnceMapped(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<wxTopLevelWindow*>(data);
    // Once the window manager's placement has reached the window: centring earlier would be
    // taken for the place it already has.
    window->CallAfter([window] { window->Centre(wxBOTH); });
    // FALSE lets GTK go on handling the event.
    return FALSE;
}

}  // namespace

void centreOnParentWhenMapped(wxTopLevelWindow* window) {
    window->Centre(wxBOTH);
    // The handler stays connected, so the window is centred again each time it is mapped. Call
    // this once per window, or the handlers add up.
    g_signal_connect(window->GetHandle(), "map-event", G_CALLBACK(centreOnceMapped), window);
}

wxHyperlinkCtrl* makeLink(wxWindow* parent, int id, const wxString& label, const wxString& url,
                          const wxString& name) {
    // No click handler is attached: unless the caller handles the hyperlink event without skipping
    // it, the toolkit opens `url` itself.
    auto* link = new wxHyperlinkCtrl(parent, id, label, url, wxDefaultPosition, wxDefaultSize,
                                     wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU | wxNO_BORDER, name);
    const wxColour blue("#0000FF");
    // One colour for all three states, so neither hovering nor an earlier visit changes the link's
    // look.
    link->SetNormalColour(blue);
    link->SetHoverColour(blue);
    link->SetVisitedColour(blue);
    return link;
}

}  // namespace Sync
}  // namespace Brisel
