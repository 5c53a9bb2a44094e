// Build step, part of dunmere-resources: the icons of the properties and versions dialogs, drawn
// pixel by pixel (the build has no display): the large file-type pictures, the small row icons,
// the access-right pairs (permitted and not) and the versions dialog's buttons.
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

namespace {

// Plain RGB without an alpha: Canvas::dot makes each pixel it paints fully opaque.
struct Colour {
    unsigned char r, g, b;
};

const Colour kWhite{255, 255, 255};
const Colour kOutline{0x8a, 0x94, 0xa0};
const Colour kGreen{0x2e, 0xa0, 0x43};
const Colour kGrey{0xa8, 0xb0, 0xb8};
const Colour kRed{0xd0, 0x3b, 0x2f};
const Colour kBlue{0x1f, 0x6f, 0xc5};
const Colour kYellow{0xf2, 0xc1, 0x4e};

// 5 x 7 letters, one row per string, '#' set.
const char* letterRows(char c) {
    // The 35 characters are seven rows of five run together, so character i is column i % 5 of row
    // i / 5. 'A' reads .###. / #...# / #...# / ##### and then #...# three times. A character
    // without a case gives null, which Canvas::text shows as an empty cell, so a label with a new
    // letter needs its case here first.
    switch (c) {
        case 'A':
            return ".###.#...##...#######...##...##...#";
        case 'C':
            return ".####.#...##....#....#....#...#.###.";
        case 'D':
            return "####.#...##...##...##...##...#####.";
        case 'E':
            return "######....#....####.#....#....#####";
        case 'F':
            return "######....#....####.#....#....#....";
        case 'G':
            return ".####.#....#....#.###.#..#.#..#.###";
        case 'I':
            return ".###...#....#....#....#....#...###.";
        case 'L':
            return "#....#....#....#....#....#....#####";
        case 'M':
            return "#...###.###.#.##...##...##...##...#";
        case 'O':
            return ".###.#...##...##...##...##...#.###.";
        case 'P':
            return "####.#...##...#####.#....#....#....";
        case 'R':
            return "####.#...##...#####.#.#..#..#.#...#";
        case 'S':
            return ".#####....#.....###.....#....#####.";
        case 'T':
            return "#####..#....#....#....#....#....#..";
        case 'U':
            return "#...##...##...##...##...##...#.###.";
        case 'V':
            return "#...##...##...##...##...#.#.#...#..";
        case 'W':
            return "#...##...##...##.#.##.#.##.#..#.#.";
        case 'X':
            return "#...##...#.#.#...#...#.#.#...##...#";
        case 'Y':
            return "#...##...#.#.#...#....#....#....#..";
        case 'i':
            return "..#.........##....#....#....#...###";
        default:
            return nullptr;
    }
}

// A transparent image that shapes are painted onto in call order. There is no blending or
// smoothing: a pixel is either transparent or opaque, and a later shape simply replaces what lies
// under it.
class Canvas {
public:
    Canvas(int width, int height) : image_(width, height) {
        // InitAlpha starts the channel opaque, so every pixel is then set transparent; without the
        // loop the unpainted background would come out black.
        image_.InitAlpha();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image_.SetAlpha(x, y, 0);
    }
    // Points outside the image are dropped here, so the shapes built on dot need no clipping of
    // their own.
    void dot(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= image_.GetWidth() || y >= image_.GetHeight()) return;
        image_.SetRGB(x, y, c.r, c.g, c.b);
        image_.SetAlpha(x, y, 255);
    }
    // Only the alpha changes; a later dot on the same pixel makes it visible again.
    void clear(int x, int y) {
        if (x < 0 || y < 0 || x >= image_.GetWidth() || y >= image_.GetHeight()) return;
        image_.SetAlpha(x, y, 0);
    }
    // Both corners are included: box(1, 2, 14, 5) paints 14 x 4 pixels. With x1 < x0 or y1 < y0
    // nothing is painted.
    void box(int x0, int y0, int x1, int y1, Colour c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) dot(x, y, c);
    }
    void frame(int x0, int y0, int x1, int y1, Colour c) {
        box(x0, y0, x1, y0, c);
        box(x0, y1, x1, y1, c);
        box(x0, y0, x0, y1, c);
        box(x1, y0, x1, y1, c);
    }
    // Distances are taken from whole pixel positions, so an even-sized image has its centre at a
    // half: 14.5 for 30 pixels. A distance is at least 0, so the default `inner` of -1 gives a
    // full disc, while a positive one leaves a ring.
    void disc(double cx, double cy, double r, Colour c, double inner = -1) {
        for (int y = 0; y < image_.GetHeight(); ++y)
            for (int x = 0; x < image_.GetWidth(); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d <= r && d > inner) dot(x, y, c);
            }
    }
    void line(double x0, double y0, double x1, double y1, double width, Colour c) {
        for (int y = 0; y < image_.GetHeight(); ++y)
            for (int x = 0; x < image_.GetWidth(); ++x) {
                const double dx = x1 - x0, dy = y1 - y0;
                // t is the place of the pixel's nearest point along the line, 0 at the first end
                // and 1 at the second. Clamping it measures pixels beyond an end from that end,
                // which gives round caps. The two ends must differ, because the divisor is the
                // squared length.
                double t = ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy);
                t = t < 0 ? 0 : t > 1 ? 1 : t;
                if (std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2) dot(x, y, c);
            }
    }
    // Letters of the 5 x 7 font, `scale` pixels per dot, centred on (cx, cy).
    void text(const std::string& word, int cx, int cy, int scale, Colour c) {
        // Each letter takes five dots and a gap of one, and the last gap is left off. "MUS" at
        // scale 3 is 3 * 18 - 3 = 51 pixels wide, so centred on 64 it starts at 64 - 25 = 39.
        const int width = static_cast<int>(word.size()) * 6 * scale - scale;
        int x = cx - width / 2;
        const int y = cy - 7 * scale / 2;
        for (char ch : word) {
            const char* rows = letterRows(ch);
            for (int i = 0; rows && i < 35 && rows[i]; ++i)
                if (rows[i] == '#')
                    box(x + (i % 5) * scale, y + (i / 5) * scale, x + (i % 5 + 1) * scale - 1,
                        y + (i / 5 + 1) * scale - 1, c);
            // The step is taken for a character without a glyph too, so the rest of the word keeps
            // its place.
            x += 6 * scale;
        }
    }
    bool save(const std::string& path) {
        // The PNG handler must be registered with wxImage before the first save.
        if (image_.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) return true;
        std::cerr << "dunmere-resources: cannot write " << path << "\n";
        return false;
    }

private:
    wxImage image_;
};

// A page with a folded corner filling a `size` square, and a coloured band naming its type.
Canvas page(int size, const std::string& label, Colour band) {
    Canvas c(size, size);
    // Worked for 128: left 21, right 106, top 8, bottom 119, and a fold of 32. For 16: 2, 13, 1,
    // 14 and a fold of 4.
    const int left = size / 6, right = size - size / 6 - 1, top = size / 16, bottom = size - size / 16 - 1;
    const int fold = size / 4;
    c.box(left, top, right, bottom, kWhite);
    c.frame(left, top, right, bottom, kOutline);
    // The folded corner: the page's corner cut away, the fold below it.
    for (int y = top; y <= top + fold; ++y) {
        // Row by row the cut moves right by one pixel. At size 128 the top row clears x 75 to 106
        // and the last row of the fold clears nothing; the pixels left of the cut are painted as
        // the turned-down paper.
        for (int x = right - fold + (y - top) + 1; x <= right; ++x) c.clear(x, y);
        for (int x = right - fold; x <= right - fold + (y - top); ++x) c.dot(x, y, Colour{0xe4, 0xe7, 0xeb});
    }
    // The cut took part of the frame with it, so the diagonal and the two inner edges of the fold
    // are drawn last to close the outline again.
    c.line(right - fold, top, right, top + fold, size >= 64 ? 2 : 1, kOutline);
    c.box(right - fold, top, right - fold, top + fold, kOutline);
    c.box(right - fold, top + fold, right, top + fold, kOutline);
    if (label.empty()) {
        // Grey lines stand in for text, but a page under 32 pixels stays blank. At 128 they start
        // at y 52, 64, 77, 90 and 103: row * size is multiplied before the division, so the
        // rounding does not add up.
        for (int row = 0; size >= 32 && row < 5; ++row) {
            const int y = top + fold + size / 10 + row * size / 10;
            c.box(left + size / 10, y, right - size / 10, y + std::max(1, size / 40), kGrey);
        }
    } else {
        // The band stays one pixel inside the frame on both sides. At 128 it runs from y 77 to 103
        // and the label is centred on 90.
        c.box(left + 1, bottom - size / 3, right - 1, bottom - size / 8, band);
        c.text(label, size / 2, bottom - size / 3 + (size / 3 - size / 8) / 2, std::max(1, size / 40), kWhite);
    }
    return c;
}

Canvas folder(int size) {
    Canvas c(size, size);
    const int top = size / 4, bottom = size - size / 6;
    // The tab goes first: the body and then its frame are painted over the tab's lowest row, so
    // the two join without a gap.
    c.box(size / 10, top - size / 10, size / 2, top, Colour{0xd9, 0xa4, 0x2c});
    c.box(size / 10, top, size - size / 10 - 1, bottom, kYellow);
    c.frame(size / 10, top, size - size / 10 - 1, bottom, Colour{0xd9, 0xa4, 0x2c});
    return c;
}

// An access right: a disc with the right's letter, green when permitted, grey with a red bar when not.
Canvas accessIcon(const std::string& letter, bool permitted) {
    Canvas c(30, 30);
    c.disc(14.5, 14.5, 13, permitted ? kGreen : kGrey);
    // Passing 15 puts the 10 x 14 letter on x 10 to 19 and y 8 to 21, which is centred on 14.5
    // like the disc. The bar comes after it and so crosses the letter.
    c.text(letter, 15, 15, 2, kWhite);
    if (!permitted) c.line(6, 24, 24, 6, 3, kRed);
    return c;
}

}  // namespace

bool drawPropertiesIcons(const std::string& out) {
    bool ok = true;
    // save stands before `&& ok` so that one failed file does not keep the later ones from being
    // written; the result is true only when all were.
    auto put = [&](Canvas canvas, const char* name) { ok = canvas.save(out + "/" + name) && ok; };
    put(page(128, "", kGrey), "generic.png");
    put(folder(128), "folder.png");
    put(page(128, "MUS", Colour{0x8e, 0x44, 0xad}), "music.png");
    put(page(128, "VID", Colour{0xc0, 0x39, 0x2b}), "video.png");
    put(page(128, "IMG", Colour{0x16, 0xa0, 0x85}), "image.png");
    put(page(128, "DOC", kBlue), "doc.png");
    put(page(128, "PDF", kRed), "pdf.png");
    put(page(128, "XLS", kGreen), "xls.png");
    put(page(128, "PPT", Colour{0xe6, 0x7e, 0x22}), "ppt.png");

    put(page(16, "", kGrey), "file.png");
    put(folder(16), "folder_name.png");
    Canvas calendar(16, 16);
    calendar.box(1, 2, 14, 14, kWhite);
    calendar.frame(1, 2, 14, 14, kOutline);
    // Painted after the frame, so the red head covers the frame's top edge and the upper part of
    // its sides.
    calendar.box(1, 2, 14, 5, kRed);
    for (int y = 7; y <= 12; y += 3)
        for (int x = 3; x <= 12; x += 3) calendar.box(x, y, x + 1, y + 1, kOutline);
    put(calendar, "calendar.png");
    Canvas arrow(16, 16);
    arrow.line(2, 8, 12, 8, 3, kGreen);
    arrow.line(8, 3, 13, 8, 3, kGreen);
    arrow.line(8, 13, 13, 8, 3, kGreen);
    put(arrow, "arrow.png");
    Canvas history(16, 16);
    // The ring is made of the pixels more than 5.5 and at most 7 from the centre; both hands start
    // at that centre.
    history.disc(7.5, 7.5, 7, kOutline, 5.5);
    history.line(7.5, 7.5, 7.5, 3.5, 1.5, kOutline);
    history.line(7.5, 7.5, 10.5, 9, 1.5, kOutline);
    put(history, "history.png");
    Canvas info(16, 16);
    info.disc(7.5, 7.5, 7.5, kBlue);
    info.text("i", 8, 8, 1, kWhite);
    put(info, "info.png");

    const std::pair<const char*, const char*> rights[] = {
        {"R", "read"}, {"W", "write"}, {"S", "share"}, {"Y", "sync"}, {"E", "email"}};
    for (const auto& [letter, name] : rights) {
        // The two names are built differently, readpermitted.png but read_disabled.png. The
        // temporary string lives until put returns, so its c_str may be passed.
        put(accessIcon(letter, true), (std::string(name) + "permitted.png").c_str());
        put(accessIcon(letter, false), (std::string(name) + "_disabled.png").c_str());
    }

    Canvas edit(30, 27);
    edit.line(8, 20, 21, 7, 4, kYellow);
    // Starts where the yellow line ends and is drawn after it, so red covers the yellow's round
    // cap.
    edit.line(21, 7, 24, 4, 4, kRed);
    edit.line(6, 22, 8, 20, 2, kOutline);
    put(edit, "edit.png");
    Canvas download(30, 20);
    download.line(15, 2, 15, 13, 3, kBlue);
    download.line(10, 9, 15, 14, 3, kBlue);
    download.line(20, 9, 15, 14, 3, kBlue);
    download.box(8, 16, 22, 17, kBlue);
    put(download, "download.png");
    Canvas remove(30, 20);
    remove.line(10, 4, 20, 15, 3, kRed);
    remove.line(20, 4, 10, 15, 3, kRed);
    put(remove, "delete.png");
    Canvas live(30, 20);
    live.line(9, 10, 13, 15, 3, kGreen);
    // Begins at the end point of the first stroke, so the round caps merge into one corner.
    live.line(13, 15, 21, 4, 3, kGreen);
    put(live, "makelive.png");
    return ok;
}
