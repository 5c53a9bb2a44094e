/*
 * Shows activity rows read from the runner's database and lets the user sort them, read their
 * details and open them. refresh() reads the rows, populateList() sorts m_rows in place and
 * refills the list, and each list item carries its row's index, which the event handlers use to
 * get back to the row. Sorting and filling must therefore stay together: reordering m_rows alone
 * would make the items point at the wrong rows.
 */
#include "dunmere/app/windows/ActivityViewer.h"

#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "dunmere/app/conflicts/WxResolveConflictDialog.h"
#include "dunmere/app/shell/OpenOnCommand.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/ToolkitLanguage.h"
#include "dunmere/app/windows/MainWindowLook.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

// Run-time creation by class name goes through the default constructor, which makes no window;
// m_list and m_detailsText stay null there.
wxIMPLEMENT_DYNAMIC_CLASS(ActivityViewer, wxDialog);

wxBEGIN_EVENT_TABLE(ActivityViewer, wxDialog)
    EVT_LIST_ITEM_ACTIVATED(ActivityViewer::ID_LIST, ActivityViewer::OnItemActivated)
        EVT_LIST_COL_CLICK(ActivityViewer::ID_LIST, ActivityViewer::OnColumnClick)
            EVT_LIST_ITEM_SELECTED(ActivityViewer::ID_LIST, ActivityViewer::OnItemSelected)
                EVT_MENU(ActivityViewer::ID_OPEN_LOCATION, ActivityViewer::OnOpenLocation) wxEND_EVENT_TABLE()

                    ActivityViewer::ActivityViewer() = default;

ActivityViewer::ActivityViewer(int filter, wxWindow* parent, wxWindowID id, const wxString& title,
                               const wxPoint& pos, const wxSize& size, long style)
    : m_filter(filter) {
    // The base was default-constructed, so this style is set before Create() makes the window; it
    // stops command events from travelling on to a parent. m_filter is already set, as
    // createControls() reads it.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, title, pos, size, style, "dialog");
    createControls();
    // The size given to the constructor gives way to the fitted one: the 700-pixel list and its
    // two 10-pixel borders need 720 across.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

ActivityViewer::~ActivityViewer() = default;

void ActivityViewer::createControls() {
    WxSyncApp& app = wxGetApp();
    if (m_filter == ACTIVITY_FILTER_PROBLEMS) SetTitle(app.translate("Recent Errors"));
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    m_list =
        new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxSize(700, 400), wxLC_REPORT | wxLC_SINGLE_SEL);
    // The widths add up to 980, more than the list's 700, so the list scrolls sideways.
    const struct {
        const char* title;
        int width;
    } columns[] = {
        {N_("When"), 160}, {N_("What"), 100}, {N_("Who"), 100}, {N_("Details"), 310}, {N_("Path"), 310}};
    int index = 0;
    for (const auto& column : columns)
        m_list->InsertColumn(index++, app.translate(column.title), wxLIST_FORMAT_LEFT, column.width);
    top->Add(m_list, 6, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 10);
    m_detailsText = new wxTextCtrl(this, ID_DETAILS, wxEmptyString, wxDefaultPosition, wxSize(-1, 10),
                                   wxTE_MULTILINE | wxTE_READONLY);
    top->Add(m_detailsText, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    // Last, because filling uses both the list and the details box.
    refresh();
}

void ActivityViewer::refresh() {
    KwAppRunner* runner = wxGetApp().runner;
    // Without a running sync the old rows stay (none at first opening), and the list is still
    // refilled from them.
    if (runner && runner->isSyncRunning() && runner->getActivityDB()) {
        m_rows.clear();
        runner->getActivityDB()->dropConflictRowsWithoutCopy();
        runner->getActivityDB()->getActivities(m_rows, m_filter);
    }
    populateList(0, false);
}

void ActivityViewer::populateList(int column, bool ascending) {
    WxSyncApp& app = wxGetApp();
    const ActivityDates dates(
        app.runner ? app.runner->getDateTimeFormat() : std::string("%b %d, %Y %h:%M %A"),
        dateLocales(app.getCurrentLanguage(), userTimeLocale()));
    m_detailsText->Clear();
    // Sorts before filling, since the fill stores each row's position at that moment.
    sortActivityRows(m_rows, column, ascending, ActivityColumns::viewer);
    fillActivityList(m_list, m_rows, [&](const KwActivity& row) {
        return std::vector<wxString>{
            wxString::FromUTF8(dates.text(row)), app.translate(activityTypeLabel(row.type)),
            wxString::FromUTF8(shownFriendlyName(row.friendly)),
            wxString::FromUTF8(shownEngineText(row.message)), wxString::FromUTF8(row.fullPath)};
    });
}

void ActivityViewer::OnColumnClick(wxListEvent& event) {
    // One flag serves all columns: the first click sorts ascending and the next descending, even
    // on another column.
    m_sortAscending = !m_sortAscending;
    populateList(event.GetColumn(), m_sortAscending);
}

void ActivityViewer::OnItemSelected(wxListEvent& event) {
    if (!wxGetApp().runner) return;
    const long index = static_cast<long>(event.GetData());
    m_selectedRow = static_cast<int>(index);
    if (index < 0 || index >= static_cast<long>(m_rows.size())) return;
    m_detailsText->SetValue(wxString::FromUTF8(activityDetailsText(*m_rows[index], false, translateStd)));
}

void ActivityViewer::OnItemActivated(wxListEvent& event) {
    KwAppRunner* runner = wxGetApp().runner;
    if (!runner || m_rows.empty()) return;
    const long index = static_cast<long>(event.GetData());
    if (index < 0 || index >= static_cast<long>(m_rows.size())) return;
    // A copy of the pointer, not a reference into m_rows: refresh() below clears that vector while
    // `row` is still in scope.
    const KwActivityPtr row = m_rows[index];
    if (row->type != ACTIVITY_CONFLICT) {
        revealOnCommand(withoutLongPathPrefix(row->fullPath), kLocationNotOpened, this);
        return;
    }
    auto* dialog = new WxResolveConflictDialog(this, row, false, 30000,
                                               wxGetTranslation("Resolve Sync Conflict"), wxDefaultPosition,
                                               wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL);
    // The database is asked for again because events go on being handled while the dialog is open.
    // The row is deleted only after OK; a cancelled conflict stays listed.
    if (dialog->ShowModal() == wxID_OK && runner->getActivityDB()) {
        runner->getActivityDB()->deleteActivity(row->itemId);
        refresh();
    }
    dialog->Destroy();
}

void ActivityViewer::OnOpenLocation(wxCommandEvent&) {
    // A refresh may have left fewer rows than when the selection was recorded, so the index is
    // checked again.
    if (m_selectedRow < 0 || m_selectedRow >= static_cast<int>(m_rows.size())) return;
    revealOnCommand(withoutLongPathPrefix(m_rows[m_selectedRow]->fullPath), kLocationNotOpened, this);
}

void ActivityViewer::showModal(int filter) {
    // Lives on the stack, which works because ShowModal() returns only when the window has closed.
    ActivityViewer viewer(filter, nullptr, 30001, wxGetTranslation("Recent Sync Activity"), wxDefaultPosition,
                          wxSize(600, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    viewer.ShowModal();
}

}  // namespace Sync
}  // namespace Brisel
