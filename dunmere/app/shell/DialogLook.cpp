#include "dunmere/app/shell/DialogLook.h"

#include <wx/display.h>

#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

wxFont headingFont(const wxWindow* window) {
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

void hideOrDestroy(wxWindow* window) {
    if (wxGetApp().exiting)
        window->Destroy();
    else
        window->Hide();
}

void placeOnPrimaryDisplay(wxWindow* window, int width, ScreenPoint (*where)(int, int, int)) {
    window->Centre();
    if (wxDisplay::GetCount() == 0) return;
    const wxRect display = wxDisplay(0u).GetGeometry();
    const ScreenPoint at = where(display.GetWidth(), display.GetHeight(), width);
    window->Move(at.x, at.y);
}

wxHyperlinkCtrl* makeLink(wxWindow* parent, int id, const wxString& label, const wxString& url,
                          const wxString& name) {
    auto* link = new wxHyperlinkCtrl(parent, id, label, url, wxDefaultPosition, wxDefaultSize,
                                     wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU | wxNO_BORDER, name);
    const wxColour blue("#0000FF");
    link->SetNormalColour(blue);
    link->SetHoverColour(blue);
    link->SetVisitedColour(blue);
    return link;
}

}  // namespace Sync
}  // namespace Brisel
