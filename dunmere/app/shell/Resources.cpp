#include "dunmere/app/shell/Resources.h"

#include <wx/image.h>
#include <wx/imagpng.h>

namespace Brisel {
namespace Sync {

void registerImageHandlers() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO)) wxImage::AddHandler(new wxICOHandler);
}

}  // namespace Sync
}  // namespace Brisel
