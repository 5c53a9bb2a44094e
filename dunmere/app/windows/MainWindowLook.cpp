#include "dunmere/app/windows/MainWindowLook.h"

#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/stattext.h>

#include <sys/stat.h>

namespace Brisel {
namespace Sync {

wxColour mainBackground() { return wxColour(227, 231, 237); }
wxColour captionColour() { return wxColour(60, 60, 60); }
wxColour countColour() { return wxColour(128, 128, 128); }
wxColour gaugeColour() { return wxColour(52, 152, 219); }

wxFont tahoma(int points, bool bold) {
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL,
                  false, "Tahoma");
}

wxStaticText* makeHeading(wxWindow* parent, wxWindowID id, const wxString& label) {
    auto* text = new wxStaticText(parent, id, label);
    text->SetForegroundColour(countColour());
    text->SetFont(tahoma(14, true));
    return text;
}

wxHyperlinkCtrl* makeMainLink(wxWindow* parent, wxWindowID id, const wxString& label, const wxString& tooltip) {
    auto* link = new wxHyperlinkCtrl(parent, id, label, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxHL_DEFAULT_STYLE);
    const wxColour blue("#0000FF");
    link->SetNormalColour(blue);
    link->SetHoverColour(blue);
    link->SetVisitedColour(blue);
    if (!tooltip.empty()) link->SetToolTip(tooltip);
    return link;
}

wxBitmap loadPicture(const std::string& path, int width, int height) {
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        wxLogNull quiet;
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        wxImage image;
        if (image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG) && image.IsOk()) {
            if (width > 0 && height > 0 && (image.GetWidth() != width || image.GetHeight() != height))
                image.Rescale(width, height, wxIMAGE_QUALITY_HIGH);
            return wxBitmap(image);
        }
    }
    if (width <= 0 || height <= 0) return wxBitmap();
    wxImage clear(width, height);
    clear.InitAlpha();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) clear.SetAlpha(x, y, 0);
    return wxBitmap(clear);
}

}  // namespace Sync
}  // namespace Brisel
