// Opening a file, a folder or a web page with the desktop's handler on the user's command, or
// showing a file in the file manager, and telling the user when it does not open: at once when
// nothing can be started to open it, and later when the opener started but ended with an error
// (xdg-open finding no program for the target's type). The opener's end is awaited on a thread of
// the launcher's own and brought back to the GUI thread as an event; the GUI never waits for it.
// An opener that keeps running (it opened the target) is never told as a failure.
//
// GUI thread only.
#pragma once

#include <string>

class wxWindow;

namespace Brisel {
namespace Sync {

// What the user is told where a target does not open: English texts, translated as they are shown.
struct OpenFailure {
    const char* notStarted;  // nothing could be started to open it
    const char* failed;      // the opener started but ended with an error
};

// What "Open Location" tells, wherever it is offered.
extern const OpenFailure kLocationNotOpened;

// Opens `target`. Where it does not open, a box with the failure's text comes over `parent`, or
// over the program's topmost window once `parent` is gone.
void openOnCommand(const std::string& target, const OpenFailure& failure, wxWindow* parent);

// Shows the local file or folder `path` in the file manager, or opens the folder that holds it;
// where neither happens, tells the user as openOnCommand does.
void revealOnCommand(const std::string& path, const OpenFailure& failure, wxWindow* parent);

// Openers started here whose end has not yet been handled on the GUI thread.
int openersRunning();

}  // namespace Sync
}  // namespace Brisel
