/*
 * Supplies the shared colours, fonts, links and pictures of the program's windows, and the routine
 * that fills their activity lists. The helpers keep no state of their own. The controls they make
 * belong to the parent window passed in, and loadPicture() turns a failed load into a clear or
 * invalid bitmap instead of an error.
 */
#include "dunmere/app/windows/MainWindowLook.h"

#include <sys/stat.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/stattext.h>

#include "dunmere/app/shell/Resources.h"

namespace Brisel {
namespace Sync {

wxColour mainBackground() { return wxColour(227, 231, 237); }
wxColour captionColour() { return wxColour(60, 60, 60); }
wxColour countColour() { return wxColour(128, 128, 128); }
wxColour gaugeColour() { return wxColour(52, 152, 219); }

// The Swiss family guides the choice of a substitute where no "Tahoma" is installed.
wxFont tahoma(int points, bool bold) {
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL,
                  bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL, false, "Tahoma");
}

wxStaticText* makeHeading(wxWindow* parent, wxWindowID id, const wxString& label) {
    auto* text = new wxStaticText(parent, id, label);
    text->SetForegroundColour(countColour());
    text->SetFont(tahoma(14, true));
    return text;
}

// With an empty URL the click must be handled by the window: wxHyperlinkCtrl starts the default
// browser for an unhandled link event.
wxHyperlinkCtrl* makeMainLink(wxWindow* parent, wxWindowID id, const wxString& label,
                              const wxString& tooltip) {
    auto* link = new wxHyperlinkCtrl(parent, id, label, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxHL_DEFAULT_STYLE);
    const wxColour blue("#0000FF");
    link->SetNormalColour(blue);
    link->SetHoverColour(blue);
    // A clicked link counts as visited and would otherwise change colour.
    link->SetVisitedColour(blue);
    if (!tooltip.empty()) link->SetToolTip(tooltip);
    return link;
}

wxBitmap loadPicture(const std::string& path, int width, int height) {
    struct stat st;
    // A relative name is one of the program folder's own pictures; an absolute path is the
    // account's stored picture, which may well not be there.
    const bool found = path.empty() || path[0] == '/' ? ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                                      : programFileFound(path);
    if (found) {
        // Silences wx's log messages, such as PNG warnings, until the end of this block.
        wxLogNull quiet;
        // Loading needs a registered PNG handler; wxImage takes ownership of it, and the test
        // keeps it to one.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        wxImage image;
        if (image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG) && image.IsOk()) {
            // Both sides are set without keeping proportions: 64 by 32 asked for as 32 by 32 is
            // squeezed.
            if (width > 0 && height > 0 && (image.GetWidth() != width || image.GetHeight() != height))
                image.Rescale(width, height, wxIMAGE_QUALITY_HIGH);
            return wxBitmap(image);
        }
    }
    // Without a size the result is an invalid bitmap, which callers can detect with IsOk().
    if (width <= 0 || height <= 0) return wxBitmap();
    wxImage clear(width, height);
    // A new image has no alpha channel, and InitAlpha() makes it opaque, so each pixel is then set
    // to 0.
    clear.InitAlpha();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) clear.SetAlpha(x, y, 0);
    return wxBitmap(clear);
}

void fillActivityList(wxListCtrl* list, const ActivityRows& rows,
                      const std::function<std::vector<wxString>(const KwActivity&)>& columns) {
    list->DeleteAllItems();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<wxString> texts = columns(*rows[i]);
        // Inserting sets column 0, so the loop below starts at 1; a row without texts still gets a
        // blank item, which keeps items and rows in step.
        const long item = list->InsertItem(static_cast<long>(i), texts.empty() ? wxString() : texts[0]);
        for (std::size_t c = 1; c < texts.size(); ++c) list->SetItem(item, static_cast<int>(c), texts[c]);
        list->SetItemData(item, static_cast<long>(i));
    }
}

}  // namespace Sync
}  // namespace Brisel
