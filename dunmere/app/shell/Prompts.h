// The one seam for every message box, text prompt, file or folder chooser, busy notice and popup menu of
// the desktop program. Windows never call the toolkit's box functions directly: they call
// prompts(), which the program sets to the toolkit's own boxes and tests to a scripted stand-in
// that records each caption and text and answers as the test says.
//
// GUI thread only.
#pragma once

#include <wx/string.h>

#include <memory>

class wxMenu;
class wxPoint;
class wxWindow;

namespace Brisel {
namespace Sync {

// A busy notice stays on screen while the object lives.
class BusyNotice {
public:
    virtual ~BusyNotice() = default;
};

class Prompts {
public:
    virtual ~Prompts() = default;
    // A modal message box; `style` as the toolkit's (wxOK, wxYES_NO, wxICON_ERROR, wxCENTRE ...).
    // Returns wxOK, wxYES, wxNO or wxCANCEL. The toolkit's box opens on the program's topmost
    // shown window (a window kept on top, a modal dialog), so that no window of the program hides
    // it, whichever `parent` the caller gives (logic/BoxParent.h).
    virtual int messageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) = 0;
    // A one-line text entry; the text typed, or empty after Cancel.
    virtual wxString textEntry(const wxString& message, const wxString& caption, const wxString& defaultValue,
                               wxWindow* parent) = 0;
    // A file chooser (`style`: wxFD_OPEN, wxFD_SAVE ...); the path, or empty after Cancel. With
    // wxFD_MULTIPLE the chosen paths, one per line.
    virtual wxString fileChooser(const wxString& message, const wxString& defaultFolder,
                                 const wxString& defaultFile, const wxString& wildcard, long style,
                                 wxWindow* parent) = 0;
    // A folder chooser; the folder, or empty after Cancel.
    virtual wxString folderChooser(const wxString& message, const wxString& defaultFolder,
                                   wxWindow* parent) = 0;
    virtual std::unique_ptr<BusyNotice> busy(const wxString& text, wxWindow* parent) = 0;
    // A popup menu at `at`, in `owner`'s own client coordinates; returns once it is closed, the
    // chosen item having reached `owner` as a menu command.
    virtual void popupMenu(wxMenu& menu, const wxPoint& at, wxWindow* owner);
};

// The prompts in force: the toolkit's boxes unless replaced.
Prompts& prompts();
// Replaces them (tests); returns the ones in force before.
std::unique_ptr<Prompts> setPrompts(std::unique_ptr<Prompts> next);

}  // namespace Sync
}  // namespace Brisel
