// The rows the two folder-pair dialogs (new server folder, permission import) are built of: a
// small label, a disabled text that shows the chosen folder and a "Select" button, or a label and
// one control, in a grid of five columns with blank cells between; and the button row under it.
#pragma once

#include <wx/sizer.h>
#include <wx/string.h>

class wxButton;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

namespace Brisel {
namespace Sync {

class FolderPickGrid {
public:
    FolderPickGrid(wxWindow* owner, int rows);
    wxFlexGridSizer* sizer() const { return grid_; }

    // label | blank | text (disabled) | blank | "Select".
    void addFolderRow(const char* label, int textId, int textWidth, int buttonId, wxTextCtrl*& text,
                      wxButton*& button);
    // label | blank | control | blank | blank; the label.
    wxStaticText* addControlRow(const char* label, wxWindow* control, int extraFlags = 0);

private:
    wxStaticText* addLabel(const char* label);
    void addBlank();

    wxWindow* owner_;
    wxFlexGridSizer* grid_;
};

// The dialog's heading: the window font, bold, at `points`.
wxStaticText* folderPickHeading(wxWindow* owner, const wxString& text, int points);

// The confirming button (wxID_OK) and "Cancel", 150 wide each.
wxBoxSizer* folderPickButtons(wxWindow* owner, const char* okText, wxButton*& ok, wxButton*& cancel);

}  // namespace Sync
}  // namespace Brisel
