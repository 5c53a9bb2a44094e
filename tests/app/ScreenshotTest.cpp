// What the window tests' screenshots keep: a window that opens wholly within another shows as
// the window drew itself, not black. The main window opens over the one the sign-in opened, at
// the same place, and a dialog centred on its parent lies within it, so most pictures depend on
// it.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <cstdio>
#include <functional>
#include <string>

#include "AppTestSupport.h"

using namespace dunmere::test;

namespace {

// A top-level window of one colour: a panel filling it draws the colour.
template <typename Window>
Window* coloured(Window* window, const wxColour& colour) {
    auto* panel = new wxPanel(window);
    panel->SetBackgroundColour(colour);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    window->SetSizer(sizer);
    return window;
}

long rgb(const wxColour& colour) { return colour.Red() << 16 | colour.Green() << 8 | colour.Blue(); }

// The colour (0xRRGGBB) of a picture at (x, y), as ImageMagick reads the file; -1 when it cannot.
long colourIn(const std::string& picture, int x, int y) {
    const std::string command = "convert '" + picture + "' -crop 1x1+" + std::to_string(x) + "+" +
                                std::to_string(y) + " -depth 8 rgb:-";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    unsigned char bytes[3];
    const std::size_t read = fread(bytes, 1, 3, pipe);
    const int status = pclose(pipe);
    if (read != 3 || status != 0) return -1;
    return bytes[0] << 16 | bytes[1] << 8 | bytes[2];
}

}  // namespace

TEST(Screenshot, AWindowOpenedWhollyWithinAnotherShowsAsDrawn) {
    const wxColour under(40, 160, 60), over(200, 40, 120);
    const wxPoint origin(300, 200);
    const wxSize size(600, 400);
    struct Case {
        const char* what;
        // Opens a window of the colour `over` within `below`; `look` runs while it is shown.
        std::function<void(wxFrame* below, const std::function<void(wxWindow*)>& look)> open;
    } cases[] = {
        {"a frame at the same place, a little less high",
         [&](wxFrame* below, const std::function<void(wxWindow*)>& look) {
             auto* frame =
                 coloured(new wxFrame(below, wxID_ANY, "over", origin, wxSize(size.x, size.y - 25)), over);
             frame->Show();
             look(frame);
             frame->Destroy();
         }},
        {"a modal dialog centred on it",
         [&](wxFrame* below, const std::function<void(wxWindow*)>& look) {
             auto* dialog =
                 coloured(new wxDialog(below, wxID_ANY, "over", wxDefaultPosition, wxSize(300, 200)), over);
             dialog->CentreOnParent();
             // Looked at from within the dialog's own loop, as the tests' modal hooks do.
             dialog->CallAfter([&] {
                 look(dialog);
                 dialog->EndModal(wxID_CANCEL);
             });
             dialog->ShowModal();
             dialog->Destroy();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* below = coloured(new wxFrame(nullptr, wxID_ANY, "below", origin, size), under);
        below->Show();
        const std::string alone = screenshot("screenshot-below");
        ASSERT_FALSE(alone.empty());
        ASSERT_EQ(colourIn(alone, origin.x + size.x / 2, origin.y + size.y / 2), rgb(under));
        bool looked = false;
        c.open(below, [&](wxWindow* window) {
            const std::string picture = screenshot("screenshot-window-within-another");
            ASSERT_FALSE(picture.empty());
            const wxRect rect = window->GetScreenRect();
            EXPECT_TRUE(wxRect(origin, size).Contains(rect)) << rect.x << "," << rect.y;
            // Its middle and a point near its corner: the whole window, not a part, is drawn.
            EXPECT_EQ(colourIn(picture, rect.x + rect.width / 2, rect.y + rect.height / 2), rgb(over));
            EXPECT_EQ(colourIn(picture, rect.x + 10, rect.y + 10), rgb(over));
            // And the window below, where it shows beside it.
            EXPECT_EQ(colourIn(picture, origin.x + size.x / 2, origin.y + size.y - 5), rgb(under));
            looked = true;
        });
        EXPECT_TRUE(looked);
        below->Destroy();
        pumpEvents(100);
    }
}
