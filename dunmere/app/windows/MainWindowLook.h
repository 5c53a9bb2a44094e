// The main window's look, shared by its pages and the "Recent Errors" window: colours, the
// "Tahoma" fonts, links and pictures loaded by relative name.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/hyperlink.h>

#include <functional>
#include <string>
#include <vector>

#include "dunmere/app/windows/logic/ActivityRows.h"

class wxListCtrl;
class wxStaticText;

namespace Brisel {
namespace Sync {

wxColour mainBackground();  // RGB (227, 231, 237)
wxColour captionColour();   // RGB (60, 60, 60)
wxColour countColour();     // RGB (128, 128, 128), also the headings'
wxColour gaugeColour();     // RGB (52, 152, 219)

// "Tahoma", Swiss family, upright, at the size and weight given.
wxFont tahoma(int points, bool bold);
// A static text in the heading style (grey, Tahoma 14 bold).
wxStaticText* makeHeading(wxWindow* parent, wxWindowID id, const wxString& label);
// A link with an empty URL and the default style, "#0000FF" in every state.
wxHyperlinkCtrl* makeMainLink(wxWindow* parent, wxWindowID id, const wxString& label,
                              const wxString& tooltip = wxEmptyString);

// A PNG by path (relative names are looked up in the current folder); an empty bitmap of the
// given size when the file is missing or unreadable, so a missing picture never raises a box.
wxBitmap loadPicture(const std::string& path, int width = 0, int height = 0);

// Refills an activity list: item i shows row i (the texts `columns` gives for it) and carries i
// as its data.
void fillActivityList(wxListCtrl* list, const ActivityRows& rows,
                      const std::function<std::vector<wxString>(const KwActivity&)>& columns);

}  // namespace Sync
}  // namespace Brisel
