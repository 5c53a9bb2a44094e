/*
 * Lays out folder-choosing dialogs as a grid filled cell by cell, from left to right. Each public
 * row method adds exactly five cells, padding with blanks, because one cell too few would shift
 * all rows after it. The controls are children of the owner window, while the sizers are handed to
 * the caller, who must place them in the window's layout.
 */
#include "dunmere/app/settings/FolderPickGrid.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

namespace {
constexpr int kPickCell = wxALL | wxALIGN_CENTER_VERTICAL;
}

// `rows` must match the number of rows the caller goes on to add.
FolderPickGrid::FolderPickGrid(wxWindow* owner, int rows)
    : owner_(owner), grid_(new wxFlexGridSizer(rows, 5, 0, 0)) {}

wxStaticText* FolderPickGrid::addLabel(const char* label) {
    auto* text = new wxStaticText(owner_, wxID_STATIC, wxGetApp().translate(label));
    wxFont font = owner_->GetFont();
    font.SetPointSize(8);
    text->SetFont(font);
    grid_->Add(text, 0, kPickCell, 5);
    return text;
}

void FolderPickGrid::addBlank() { grid_->Add(new wxStaticText(owner_, wxID_STATIC, ""), 0, kPickCell, 5); }

void FolderPickGrid::addFolderRow(const char* label, int textId, int textWidth, int buttonId,
                                  wxTextCtrl*& text, wxButton*& button) {
    // Creation order does not matter for the layout; the cells follow the order of the Add calls
    // below.
    text = new wxTextCtrl(owner_, textId, "", wxDefaultPosition, wxSize(textWidth, -1));
    text->Disable();
    button =
        new wxButton(owner_, buttonId, wxGetApp().translate("Select"), wxDefaultPosition, wxSize(150, -1));
    addLabel(label);
    addBlank();
    grid_->Add(text, 0, kPickCell, 5);
    addBlank();
    grid_->Add(button, 0, kPickCell, 5);
}

wxStaticText* FolderPickGrid::addControlRow(const char* label, wxWindow* control, int extraFlags) {
    wxStaticText* text = addLabel(label);
    addBlank();
    grid_->Add(control, 0, kPickCell | extraFlags, 5);
    // Two blanks fill the fourth and fifth cells, where a folder row has its gap and button.
    addBlank();
    addBlank();
    return text;
}

wxStaticText* folderPickHeading(wxWindow* owner, const wxString& text, int points) {
    auto* heading = new wxStaticText(owner, wxID_STATIC, text);
    wxFont bold = owner->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    bold.SetPointSize(points);
    heading->SetFont(bold);
    return heading;
}

// The standard ids let wxDialog end its modal loop on either button without handlers of its own.
wxBoxSizer* folderPickButtons(wxWindow* owner, const char* okText, wxButton*& ok, wxButton*& cancel) {
    WxSyncApp& app = wxGetApp();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    ok = new wxButton(owner, wxID_OK, app.translate(okText), wxDefaultPosition, wxSize(150, -1));
    cancel = new wxButton(owner, wxID_CANCEL, app.translate("Cancel"), wxDefaultPosition, wxSize(150, -1));
    row->Add(ok, 0, wxALL, 3);
    row->Add(cancel, 0, wxALL, 3);
    return row;
}

}  // namespace Sync
}  // namespace Brisel
