// The files the build puts beside Dunmere: the tray frames and images decode, and the
// translations archive lists our three catalogues and translates through the catalogue.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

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
