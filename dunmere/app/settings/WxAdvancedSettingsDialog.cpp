#include "dunmere/app/settings/WxAdvancedSettingsDialog.h"

#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

WxAdvancedSettingsDialog::WxAdvancedSettingsDialog(int initialPage, wxWindow* parent, wxWindowID id,
                                                   const wxString& title, const wxPoint& pos,
                                                   const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    WxSyncApp& app = wxGetApp();
    auto* top = new wxBoxSizer(wxVERTICAL);
    notebook = new wxNotebook(this, wxID_ANY);
    notebook->AddPage(new wxPanel(notebook), app.translate("Folders"));
    notebook->AddPage(new wxPanel(notebook), app.translate("Other Settings"));
    if (initialPage >= 0 && initialPage < static_cast<int>(notebook->GetPageCount()))
        notebook->SetSelection(initialPage);
    top->Add(notebook, 1, wxEXPAND | wxALL, 5);
    top->Add(new wxButton(this, wxID_OK, app.translate("OK")), 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizerAndFit(top);
    Centre(wxBOTH);
}

}  // namespace Sync
}  // namespace Brisel
