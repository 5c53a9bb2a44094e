// The files the build puts beside Dunmere: the tray frames and images decode, the main window's
// pictures are drawings of their own, and the translations archive lists our three catalogues and
// translates through the catalogue.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <map>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "connector/PoManager.h"
#include "dunmere/app/shell/Resources.h"

using namespace dunmere::test;

TEST(Resources, IconFramesAndImagesDecodeAndShow) {
    Brisel::Sync::registerImageHandlers();
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "resources", wxPoint(0, 0), wxSize(300, 80));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (const char* name : {"animico.ico", "animico90.ico", "animico1.ico", "animico180.ico", "kwidle.ico",
                             "syncindicator.png"}) {
        wxImage image;
        ASSERT_TRUE(image.LoadFile(wxString(appDir() + "/" + name))) << name;
        EXPECT_GT(image.GetWidth(), 0) << name;
        row->Add(new wxStaticBitmap(frame, wxID_ANY, wxBitmap(image)), 0, wxALL, 5);
    }
    frame->SetSizer(row);
    frame->Show();
    screenshot("resources");
    frame->Destroy();
    pumpEvents(50);
}

TEST(Resources, TranslationsArchiveHoldsOurCatalogues) {
    Nimbrel::PoManager catalogue;
    ASSERT_TRUE(catalogue.addMasterPoVfs(appDir() + "/translationsqv.zip", "core"));
    EXPECT_EQ(catalogue.getLanguages(), (std::vector<std::string>{"english", "french", "german"}));
    catalogue.setLanguage("german");
    EXPECT_EQ(catalogue.translate("Connect"), "Verbinden");
    catalogue.setLanguage("french");
    EXPECT_EQ(catalogue.translate("Proxy Settings"), "Paramètres du proxy");
    EXPECT_EQ(catalogue.translate("Not in any catalogue"), "Not in any catalogue");
}

// Each of the main window's pictures is a drawing of its own: the white marks on their discs
// differ between any two of one size (a shared stand-in glyph in other colours would not).
TEST(Resources, MainWindowPicturesAreDistinctDrawings) {
    Brisel::Sync::registerImageHandlers();
    const std::vector<std::string> names = {"cbhome32.png",  "cbactivity32.png", "cbsettings32.png",
                                            "cbabout32.png", "cbok30.png",       "cbpause30.png",
                                            "cblogin.png",   "cbprofile.png"};
    std::map<std::string, std::pair<wxSize, std::vector<bool>>> marks;
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "pictures", wxPoint(0, 0), wxSize(600, 100));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (const auto& name : names) {
        wxImage image;
        ASSERT_TRUE(image.LoadFile(wxString(appDir() + "/" + name))) << name;
        std::vector<bool> mark;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                mark.push_back(image.GetAlpha(x, y) > 128 && image.GetRed(x, y) > 200 &&
                               image.GetGreen(x, y) > 200 && image.GetBlue(x, y) > 200);
        marks[name] = {image.GetSize(), mark};
        row->Add(new wxStaticBitmap(frame, wxID_ANY, wxBitmap(image)), 0, wxALL, 5);
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (marks[names[i]].first == marks[names[j]].first) {
                EXPECT_NE(marks[names[i]].second, marks[names[j]].second) << names[i] << " and " << names[j];
            }
    frame->SetSizer(row);
    frame->Show();
    screenshot("main-window-pictures");
    frame->Destroy();
    pumpEvents(50);
}
