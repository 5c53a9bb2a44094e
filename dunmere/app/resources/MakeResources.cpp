// Build step: draws the tray icon frames and the small images the windows load, and zips the
// program's .po catalogues into the translations archive, all into one output folder.
//   dunmere-resources <output folder> <catalogue.po>...
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cmath>
#include <fstream>
#include <iostream>

// PropertiesIcons.cpp, MainWindowIcons.cpp
bool drawPropertiesIcons(const std::string& out);
bool drawMainWindowIcons(const std::string& out);

namespace {

struct Rgb {
    unsigned char r, g, b;
};

// A ring of 32 x 32 pixels; with `arcDegrees` >= 0 a bright quarter of it starts at that angle,
// so four frames turned by 90 degrees make the busy animation.
wxImage ring(Rgb base, Rgb bright, int arcDegrees) {
    const int size = 32;
    wxImage image(size, size);
    image.InitAlpha();
    const double centre = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - centre;
            const double dy = y - centre;
            const double distance = std::sqrt(dx * dx + dy * dy);
            const bool onRing = distance >= 8.5 && distance <= 14.5;
            Rgb colour = base;
            if (arcDegrees >= 0) {
                double angle = std::atan2(-dy, dx) * 180.0 / M_PI;
                if (angle < 0) angle += 360.0;
                const double from = arcDegrees;
                double offset = angle - from;
                if (offset < 0) offset += 360.0;
                if (offset < 90.0) colour = bright;
            }
            image.SetRGB(x, y, colour.r, colour.g, colour.b);
            image.SetAlpha(x, y, onRing ? 255 : 0);
        }
    }
    return image;
}

wxImage dot(Rgb colour) {
    const int size = 16;
    wxImage image(size, size);
    image.InitAlpha();
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - 7.5;
            const double dy = y - 7.5;
            image.SetRGB(x, y, colour.r, colour.g, colour.b);
            image.SetAlpha(x, y, dx * dx + dy * dy <= 36.0 ? 255 : 0);
        }
    }
    return image;
}

bool save(const wxImage& image, const std::string& path, wxBitmapType type) {
    if (!image.SaveFile(wxString::FromUTF8(path), type)) {
        std::cerr << "dunmere-resources: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: dunmere-resources <output folder> <catalogue.po>...\n";
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk()) return 1;
    wxInitAllImageHandlers();
    const std::string out = argv[1];
    Poco::File(out).createDirectories();

    const Rgb blue{0x1f, 0x6f, 0xc5};
    const Rgb light{0x9c, 0xd2, 0xff};
    const Rgb grey{0x6b, 0x7a, 0x8c};
    // The order the hub cycles through them.
    const char* frames[] = {"animico.ico", "animico90.ico", "animico1.ico", "animico180.ico"};
    bool ok = true;
    for (int i = 0; i < 4; ++i)
        ok = save(ring(blue, light, i * 90), out + "/" + frames[i], wxBITMAP_TYPE_ICO) && ok;
    ok = save(ring(grey, grey, -1), out + "/kwidle.ico", wxBITMAP_TYPE_ICO) && ok;
    ok = save(dot(Rgb{0x2e, 0xa0, 0x43}), out + "/syncindicator.png", wxBITMAP_TYPE_PNG) && ok;
    ok = drawPropertiesIcons(out) && ok;
    ok = drawMainWindowIcons(out) && ok;
    if (!ok) return 1;

    // Entries are the catalogues' file names ("english.po", ...): the archive's language list.
    const std::string archive = out + "/translationsqv.zip";
    const std::string partial = archive + ".part";
    {
        std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
        Poco::Zip::Compress zip(stream, true);
        for (int i = 2; i < argc; ++i) {
            Poco::Path po(argv[i]);
            zip.addFile(po, Poco::Path(po.getFileName()));
        }
        zip.close();
        if (!stream) {
            std::cerr << "dunmere-resources: cannot write " << archive << "\n";
            return 1;
        }
    }
    Poco::File(partial).renameTo(archive);
    return 0;
}
