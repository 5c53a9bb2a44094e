// Build step, part of dunmere-resources: the main window's pictures (the four page pictures, the
// two sync-state pictures and the default login and profile pictures), each a filled disc with a
// white square in its middle.
#include <wx/image.h>

#include <cmath>
#include <iostream>
#include <string>

namespace {

struct Shade {
    unsigned char r, g, b;
};

wxImage badge(int size, Shade colour) {
    wxImage image(size, size);
    image.InitAlpha();
    const double centre = (size - 1) / 2.0;
    const double radius = size / 2.0 - 1;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - centre;
            const double dy = y - centre;
            const bool inMark = std::fabs(dx) < size / 6.0 && std::fabs(dy) < size / 6.0;
            const Shade c = inMark ? Shade{0xff, 0xff, 0xff} : colour;
            image.SetRGB(x, y, c.r, c.g, c.b);
            image.SetAlpha(x, y, dx * dx + dy * dy <= radius * radius ? 255 : 0);
        }
    }
    return image;
}

}  // namespace

bool drawMainWindowIcons(const std::string& out) {
    const Shade blue{0x1f, 0x6f, 0xc5};
    const Shade grey{0x6b, 0x7a, 0x8c};
    const struct {
        const char* name;
        int size;
        Shade colour;
    } badges[] = {
        {"cbhome32.png", 32, blue},
        {"cbactivity32.png", 32, Shade{0x34, 0x98, 0xdb}},
        {"cbsettings32.png", 32, grey},
        {"cbabout32.png", 32, Shade{0x8e, 0x44, 0xad}},
        {"cbok30.png", 30, Shade{0x2e, 0xa0, 0x43}},
        {"cbpause30.png", 30, Shade{0xe6, 0x7e, 0x22}},
        {"cblogin.png", 64, blue},
        {"cbprofile.png", 64, grey},
    };
    bool ok = true;
    for (const auto& b : badges) {
        const std::string path = out + "/" + b.name;
        if (!badge(b.size, b.colour).SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) {
            std::cerr << "dunmere-resources: cannot write " << path << "\n";
            ok = false;
        }
    }
    return ok;
}
