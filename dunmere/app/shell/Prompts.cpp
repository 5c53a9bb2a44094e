#include "dunmere/app/shell/Prompts.h"

#include <wx/busyinfo.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace Brisel {
namespace Sync {

namespace {

class WxBusyNotice : public BusyNotice {
public:
    WxBusyNotice(const wxString& text, wxWindow* parent) : info(text, parent) { wxYield(); }

private:
    wxBusyInfo info;
};

class WxPrompts : public Prompts {
public:
    int messageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) override {
        return wxMessageBox(text, caption, style, parent);
    }
    wxString textEntry(const wxString& message, const wxString& caption, const wxString& defaultValue,
                       wxWindow* parent) override {
        return wxGetTextFromUser(message, caption, defaultValue, parent);
    }
    wxString fileChooser(const wxString& message, const wxString& defaultFolder, const wxString& defaultFile,
                         const wxString& wildcard, long style, wxWindow* parent) override {
        if (!(style & wxFD_MULTIPLE))
            return wxFileSelector(message, defaultFolder, defaultFile, wxEmptyString, wildcard, style,
                                  parent);
        wxFileDialog dialog(parent, message, defaultFolder, defaultFile,
                            wildcard.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : wildcard, style);
        if (dialog.ShowModal() != wxID_OK) return wxString();
        wxArrayString paths;
        dialog.GetPaths(paths);
        wxString joined;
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
    static std::unique_ptr<Prompts> prompts(new WxPrompts);
    return prompts;
}

}  // namespace

void Prompts::popupMenu(wxMenu& menu, const wxPoint& at, wxWindow* owner) { owner->PopupMenu(&menu, at); }

Prompts& prompts() { return *current(); }

std::unique_ptr<Prompts> setPrompts(std::unique_ptr<Prompts> next) {
    std::unique_ptr<Prompts> previous = std::move(current());
    current() = next ? std::move(next) : std::unique_ptr<Prompts>(new WxPrompts);
    return previous;
}

}  // namespace Sync
}  // namespace Brisel
