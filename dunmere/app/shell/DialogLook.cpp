#include "dunmere/app/shell/DialogLook.h"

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
