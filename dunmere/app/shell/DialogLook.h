// What the shell's windows share: heading and body fonts, link colours, closing and placement.
#pragma once

#include <wx/font.h>
#include <wx/hyperlink.h>

class wxButton;
class wxSizer;
class wxTopLevelWindow;

#include "dunmere/app/shell/logic/NotificationQueue.h"

namespace Brisel {
namespace Sync {

wxFont headingFont(const wxWindow* window);
wxFont bodyFont(const wxWindow* window);
// What a window that exists once does on close: hides while the program runs, destroys itself
// once it exits.
void hideOrDestroy(wxWindow* window);

// Every dialog closes with Esc (the toolkit's own Esc only clicks a Cancel or OK button, which
// not every dialog has), as its close box would.
void closeOnEscape(wxTopLevelWindow* window);
// A "Close" button in `sizer` (its controls' parent `parent`) that closes `window` as its close
// box would: without a window manager there is no close box.
wxButton* addCloseButton(wxTopLevelWindow* window, wxWindow* parent, wxSizer* sizer, int flags = wxALL);

// Places a window made once near the bottom right of the primary display, at the point `where`
// computes from the display's size (centred when there is no display).
void placeOnPrimaryDisplay(wxWindow* window, int width, ScreenPoint (*where)(int, int, int));

// Centres `window` on its parent now and again each time it is mapped: a window manager may
// place a window by a rule of its own as it maps it, whatever place the window asked for (seen:
// the screen's corner, when the parent had just moved).
void centreOnParentWhenMapped(wxTopLevelWindow* window);

// A left-aligned link with a context menu and no border, "#0000FF" in every state.
wxHyperlinkCtrl* makeLink(wxWindow* parent, int id, const wxString& label, const wxString& url,
                          const wxString& name = wxHyperlinkCtrlNameStr);

}  // namespace Sync
}  // namespace Brisel
