// Which of the program's windows a message box opens on. A box is modal and comes above the
// window it belongs to; opened on a window that another of the program's windows covers (one
// kept on top, as the approval question is), it would open behind that window, where the user
// does not see it and cannot answer it.
#pragma once

#include <vector>

namespace Brisel {
namespace Sync {

// What the prompt seam knows of one of the program's top-level windows when a box opens.
struct BoxWindow {
    bool shown = false;       // on screen, not minimised
    bool staysOnTop = false;  // kept above ordinary windows (itself, or the window a dialog of it belongs to)
    bool modal = false;       // a dialog running modally
    bool notice = false;      // a passing notice (the popup in the screen's corner): never a box's window
    bool asked = false;       // the window the caller opened the box on
    bool active = false;      // the window that has the focus
};

// The index of the window to open the box on, of `windows` in the order they were made (oldest
// first); -1 when none is shown. The topmost: a window kept on top before an ordinary one, and a
// modal dialog before a window it holds back; among equals, the window the caller asked for, then
// the active one, then the one made last.
int boxParentIndex(const std::vector<BoxWindow>& windows);

}  // namespace Sync
}  // namespace Brisel
