/*
 * Supplies the icons, font and text conversion the properties controls share, and the constructors
 * that need more than the toolkit's own. Those constructors pass the toolkit's arguments on and
 * keep an id or name beside them, by which the dialog's handlers later find the windows that
 * belong together.
 */
#include "dunmere/app/properties/MetadataControls.h"

#include <wx/filefn.h>

#include "dunmere/app/shell/Resources.h"

namespace Brisel {
namespace Sync {

wxBitmap propertiesImage(const char* name) {
    // A missing icon must not raise the toolkit's error box: it simply shows nothing.
    if (!programFileFound(name)) return wxBitmap();
    // A file that is present but does not load as a PNG also ends as an empty bitmap.
    wxBitmap bitmap(name, wxBITMAP_TYPE_PNG);
    return bitmap.IsOk() ? bitmap : wxBitmap();
}

wxFont propertiesBoldFont() { return wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD); }

std::string utf8Of(const wxString& text) {
    // The length is passed on with the bytes, so a text holding a zero character is not cut there.
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

customHyperLinkCtrl::customHyperLinkCtrl(int pane, int label, wxWindow* parent, wxWindowID id,
                                         const wxString& text, const wxString& url, const wxPoint& pos,
                                         const wxSize& size, long style, const wxString& name)
    : wxGenericHyperlinkCtrl(parent, id, text, url, pos, size, style, name), paneId(pane), labelId(label) {
    // One colour serves all three states, so the link looks the same before, under and after a
    // click.
    const wxColour blue("#0000FF");
    SetNormalColour(blue);
    SetHoverColour(blue);
    SetVisitedColour(blue);
}

// setName is taken from the label, so it holds the name that OnRemoveMetadataSet puts back on
// offer.
metadataSetCollapsiblePane::metadataSetCollapsiblePane(wxWindow* parent, wxWindowID id, const wxString& label,
                                                       const wxPoint& pos, const wxSize& size, long style,
                                                       const wxValidator& validator, const wxString& name)
    : wxCollapsiblePane(parent, id, label, pos, size, style, validator, name), setName(utf8Of(label)) {}

attributeCalendarCtrl::attributeCalendarCtrl(int text, wxWindow* parent, wxWindowID id,
                                             const wxDateTime& date, const wxPoint& pos, const wxSize& size,
                                             long style, const wxString& name)
    : wxCalendarCtrl(parent, id, date, pos, size, style, name), textId(text) {}

}  // namespace Sync
}  // namespace Brisel
