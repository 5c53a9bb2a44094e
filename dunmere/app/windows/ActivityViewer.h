// The "Recent Errors" window (and the recent-activity window): the activity rows of one
// selector in a sortable list with a details box; an activated row opens the conflict dialog
// (conflicts) or shows the file in the file manager. Opened modally by the tray's commands
// 10004 (selector -1) and 10005 (selector -2), which no tray menu item carries. Each window
// keeps its own rows, selection and sort direction.
//
// GUI thread only.
#pragma once

#include <wx/dialog.h>

#include "dunmere/app/windows/logic/ActivityRows.h"

class wxListCtrl;
class wxListEvent;
class wxTextCtrl;

namespace Brisel {
namespace Sync {

class ActivityViewer : public wxDialog {
public:
    enum { ID_LIST = 20003, ID_DETAILS = 20004, ID_OPEN_LOCATION = 25001 };

    ActivityViewer();
    ActivityViewer(int filter, wxWindow* parent, wxWindowID id, const wxString& title,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxDEFAULT_DIALOG_STYLE);
    ~ActivityViewer() override;

    void createControls();
    void refresh();
    void populateList(int column, bool ascending);

    void OnItemActivated(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnItemSelected(wxListEvent& event);
    void OnOpenLocation(wxCommandEvent& event);

    // The tray's opener: the window for the selector, modal, destroyed when it closes.
    static void showModal(int filter);

    const ActivityRows& rows() const { return m_rows; }

    int m_filter = 0;
    wxListCtrl* m_list = nullptr;
    wxTextCtrl* m_detailsText = nullptr;

private:
    ActivityRows m_rows;
    int m_selectedRow = 0;
    bool m_sortAscending = false;

    wxDECLARE_DYNAMIC_CLASS(ActivityViewer);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
