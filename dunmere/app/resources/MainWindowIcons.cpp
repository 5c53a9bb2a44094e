// Build step, part of dunmere-resources: the main window's pictures, one drawing each: the four
// page pictures (a house, a pulse line, a gear, an "i"), the two sync states (a tick, a pause
// sign) and the default login and profile pictures (a padlock, a head and shoulders). Each is a
// white mark on a filled disc, drawn from shapes in coordinates from -1 to 1 across the picture
// and smoothed by sampling every pixel 4 x 4 times.
#include <wx/image.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <string>

namespace {

struct Shade {
    unsigned char r, g, b;
};

// Whether the point (x, y) lies on the mark; x grows rightwards, y downwards.
using Mark = std::function<bool(double x, double y)>;

bool inBox(double x, double y, double left, double top, double right, double bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
}

bool inCircle(double x, double y, double cx, double cy, double r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Distance of (x, y) from the segment (ax, ay) - (bx, by).
double toSegment(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double px = ax + t * dx - x, py = ay + t * dy - y;
    return std::sqrt(px * px + py * py);
}

bool house(double x, double y) {
    const bool roof = y >= -0.55 && y <= 0.0 && std::fabs(x) <= (y + 0.55) * 1.1;
    const bool walls = inBox(x, y, -0.4, -0.05, 0.4, 0.5);
    const bool door = inBox(x, y, -0.1, 0.18, 0.1, 0.5);
    return (roof || walls) && !door;
}

bool pulse(double x, double y) {
    const double points[][2] = {{-0.6, 0.05}, {-0.3, 0.05}, {-0.15, -0.45},
                                {0.08, 0.45}, {0.25, 0.05}, {0.6, 0.05}};
    for (int i = 0; i + 1 < 6; ++i)
        if (toSegment(x, y, points[i][0], points[i][1], points[i + 1][0], points[i + 1][1]) <= 0.09)
            return true;
    return false;
}

bool gear(double x, double y) {
    const double r = std::sqrt(x * x + y * y);
    const double angle = std::atan2(y, x);
    // Eight teeth round a ring with a hole.
    const bool tooth = std::cos(angle * 8) > 0.3 && r <= 0.6;
    return (r <= 0.45 || tooth) && r >= 0.18;
}

bool info(double x, double y) {
    return inCircle(x, y, 0, -0.38, 0.1) || inBox(x, y, -0.09, -0.15, 0.09, 0.45) ||
           inBox(x, y, -0.2, -0.15, 0.09, -0.05) || inBox(x, y, -0.2, 0.35, 0.2, 0.45);
}

bool tick(double x, double y) {
    return toSegment(x, y, -0.42, 0.0, -0.12, 0.3) <= 0.1 || toSegment(x, y, -0.12, 0.3, 0.45, -0.3) <= 0.1;
}

bool pauseSign(double x, double y) {
    return inBox(x, y, -0.3, -0.35, -0.08, 0.35) || inBox(x, y, 0.08, -0.35, 0.3, 0.35);
}

bool padlock(double x, double y) {
    const double r = std::sqrt(x * x + (y + 0.1) * (y + 0.1));
    const bool shackle = y <= -0.1 && r >= 0.2 && r <= 0.32;
    const bool body = inBox(x, y, -0.38, -0.1, 0.38, 0.45);
    const bool keyhole = inCircle(x, y, 0, 0.1, 0.07) || inBox(x, y, -0.03, 0.1, 0.03, 0.28);
    return shackle || (body && !keyhole);
}

bool person(double x, double y) {
    const bool head = inCircle(x, y, 0, -0.25, 0.22);
    const bool shoulders = y >= 0.08 && y <= 0.6 && ((x * x) / 0.25 + ((y - 0.5) * (y - 0.5)) / 0.18) <= 1.0;
    return head || shoulders;
}

wxImage picture(int size, Shade colour, const Mark& mark) {
    wxImage image(size, size);
    image.InitAlpha();
    constexpr int kSamples = 4;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int inDisc = 0, onMark = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = ((px + (sx + 0.5) / kSamples) / size) * 2 - 1;
                    const double y = ((py + (sy + 0.5) / kSamples) / size) * 2 - 1;
                    if (x * x + y * y > 0.97 * 0.97) continue;
                    ++inDisc;
                    if (mark(x, y)) ++onMark;
                }
            }
            // The mark's white blended over the disc's colour by how much of the pixel it covers.
            const double white = inDisc ? static_cast<double>(onMark) / inDisc : 0;
            auto blend = [white](unsigned char c) {
                return static_cast<unsigned char>(c + (255 - c) * white + 0.5);
            };
            image.SetRGB(px, py, blend(colour.r), blend(colour.g), blend(colour.b));
            image.SetAlpha(px, py, static_cast<unsigned char>(255.0 * inDisc / (kSamples * kSamples) + 0.5));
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
        Mark mark;
    } pictures[] = {
        {"cbhome32.png", 32, blue, house},
        {"cbactivity32.png", 32, Shade{0x34, 0x98, 0xdb}, pulse},
        {"cbsettings32.png", 32, grey, gear},
        {"cbabout32.png", 32, Shade{0x8e, 0x44, 0xad}, info},
        {"cbok30.png", 30, Shade{0x2e, 0xa0, 0x43}, tick},
        {"cbpause30.png", 30, Shade{0xe6, 0x7e, 0x22}, pauseSign},
        {"cblogin.png", 64, blue, padlock},
        {"cbprofile.png", 64, grey, person},
    };
    bool ok = true;
    for (const auto& p : pictures) {
        const std::string path = out + "/" + p.name;
        if (!picture(p.size, p.colour, p.mark).SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) {
            std::cerr << "dunmere-resources: cannot write " << path << "\n";
            ok = false;
        }
    }
    return ok;
}
