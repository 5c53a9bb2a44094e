/*
 * Keeps the Prompts object in force and supplies the default one, which shows the toolkit's own
 * boxes. Callers reach it through prompts(), and setPrompts swaps it and hands back the one
 * before. Only message boxes have their parent chosen anew: boxParent gathers facts about the open
 * top-level windows and lets boxParentIndex pick one. The choosers, the text entry and the busy
 * notice open on the parent they are given.
 */
#include "dunmere/app/shell/Prompts.h"

#include <wx/busyinfo.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <vector>

#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/BoxParent.h"

namespace Brisel {
namespace Sync {

namespace {

class WxBusyNotice : public BusyNotice {
public:
    // A caller usually blocks the GUI thread next, so the yield gives the notice its chance to be
    // painted. It also runs other pending events, so handlers may be entered before this
    // constructor returns.
    WxBusyNotice(const wxString& text, wxWindow* parent) : info(text, parent) { wxYield(); }

private:
    wxBusyInfo info;
};

// Kept on top itself, or a dialog of a window kept on top (which the desktop keeps above it).
bool staysOnTop(wxWindow* window) {
    for (; window; window = window->GetParent()) {
        if (window->IsTopLevel() && window->HasFlag(wxSTAY_ON_TOP)) return true;
        // Only dialogs pass the question on to their parent. A dialog over a frame with the flag
        // gives true; one over a plain frame ends the walk at that frame with false.
        if (!dynamic_cast<wxDialog*>(window)) return false;
    }
    return false;
}

// The program's topmost shown window (boxParentIndex): the box opens above it, whichever window
// the caller asked for; the caller's when none is shown.
wxWindow* boxParent(wxWindow* asked) {
    wxWindow* askedTop = asked ? wxGetTopLevelParent(asked) : nullptr;
    wxWindow* active = wxGetTopLevelParent(wxGetActiveWindow());
    std::vector<wxWindow*> windows;
    std::vector<BoxWindow> facts;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(window);
        // A window already due for deletion must not become the parent of a box, which would
        // outlast it.
        if (!top || top->IsBeingDeleted()) continue;
        BoxWindow fact;
        fact.shown = top->IsShown() && !top->IsIconized();
        fact.staysOnTop = staysOnTop(top);
        auto* dialog = dynamic_cast<wxDialog*>(top);
        fact.modal = dialog && dialog->IsModal();
        fact.notice = dynamic_cast<wxFrame*>(top) && top->HasFlag(wxFRAME_TOOL_WINDOW);
        fact.asked = top == askedTop;
        fact.active = top == active || top->IsActive();
        // Both lists grow together, since the index chosen from the facts is used to look up the
        // window.
        windows.push_back(top);
        facts.push_back(fact);
    }
    const int chosen = boxParentIndex(facts);
    return chosen < 0 ? asked : windows[chosen];
}

class WxPrompts : public Prompts {
public:
    int messageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) override {
        return wxMessageBox(text, caption, style, boxParent(parent));
    }
    wxString textEntry(const wxString& message, const wxString& caption, const wxString& defaultValue,
                       wxWindow* parent) override {
        return wxGetTextFromUser(message, caption, defaultValue, parent);
    }
    wxString fileChooser(const wxString& message, const wxString& defaultFolder, const wxString& defaultFile,
                         const wxString& wildcard, long style, wxWindow* parent) override {
        // The toolkit's simple selector returns a single path, so a multiple choice needs the
        // dialog itself.
        if (!(style & wxFD_MULTIPLE))
            return wxFileSelector(message, defaultFolder, defaultFile, wxEmptyString, wildcard, style,
                                  parent);
        wxFileDialog dialog(parent, message, defaultFolder, defaultFile,
                            wildcard.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : wildcard, style);
        if (dialog.ShowModal() != wxID_OK) return wxString();
        wxArrayString paths;
        dialog.GetPaths(paths);
        wxString joined;
        // The line break goes before each path but the first: "a" and "b" give "a\nb", with none
        // at the end.
        for (const auto& path : paths) joined += (joined.empty() ? "" : "\n") + path;
        return joined;
    }
    wxString folderChooser(const wxString& message, const wxString& defaultFolder,
                           wxWindow* parent) override {
        return wxDirSelector(message, defaultFolder, wxDD_DEFAULT_STYLE, wxDefaultPosition, parent);
    }
    std::unique_ptr<BusyNotice> busy(const wxString& text, wxWindow* parent) override {
        return std::unique_ptr<BusyNotice>(new WxBusyNotice(text, parent));
    }
};

std::unique_ptr<Prompts>& current() {
    // Made at the first call, so the order in which static objects are set up does not matter.
    static std::unique_ptr<Prompts> prompts(new WxPrompts);
    return prompts;
}

}  // namespace

void Prompts::popupMenu(wxMenu& menu, const wxPoint& at, wxWindow* owner) {
    // Once the program is ending its windows close from under any menu's loop: none opens then.
    auto* app = dynamic_cast<WxSyncApp*>(wxTheApp);
    if (app && app->exiting) return;
    owner->PopupMenu(&menu, at);
}

Prompts& prompts() { return *current(); }

std::unique_ptr<Prompts> setPrompts(std::unique_ptr<Prompts> next) {
    // The slot is empty until the next line fills it, with fresh toolkit boxes when `next` is
    // null, so prompts() always finds an object. A reference taken from prompts() earlier lives
    // only as long as the returned pointer is kept.
    std::unique_ptr<Prompts> previous = std::move(current());
    current() = next ? std::move(next) : std::unique_ptr<Prompts>(new WxPrompts);
    return previous;
}

}  // namespace Sync
}  // namespace Brisel
