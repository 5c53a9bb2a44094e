// The main window's Activity page: the activity log with its filter, path search, sort,
// details, conflict resolution, clear and CSV export.
#include <sys/stat.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fstream>

#include "dunmere/app/conflicts/ResolveConflictsDialog.h"
#include "dunmere/app/conflicts/WxResolveConflictDialog.h"
#include "dunmere/app/shell/ListColumns.h"
#include "dunmere/app/shell/OpenOnCommand.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/ToolkitLanguage.h"
#include "dunmere/app/windows/MainWindowLook.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// Fills and serves the Activity page from m_activityRows, the rows last read from the activity
// database. loadActivityList reads the rows for the chosen filter, narrows them by the search text
// and hands over to populateActivityList, which sorts them, fills the list and shows or hides the
// conflict link. The list handlers use an event's item data as an index into those same rows, and
// a right click keeps it in m_selectedRow for the menu command that follows. Clearing the log or
// resolving a conflict changes the database first and then reloads, while the export writes the
// rows as they are held.
bool activityPathExists(const std::string& path) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as
    // existing. An empty path is refused before the system call.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Needs m_activityPanel to exist. Every control that loadActivityList and populateActivityList
// touch must be made before the load at the end, because neither of them tests its controls for
// null.
void WxMainDialog::createActivityPage(wxSizer* pageSizer) {
    WxSyncApp& app = wxGetApp();
    wxWindow* page = m_activityPanel;
    const int centre = wxALIGN_CENTER_VERTICAL | wxALL;

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* controls = new wxBoxSizer(wxHORIZONTAL);
    controls->Add(makeHeading(page, ID_ACTIVITY_TITLE, app.translate("Activity Log")), 0, centre, 5);
    controls->Add(new wxStaticText(page, wxID_STATIC, app.translate("Filter")), 0, centre, 5);
    // The order is fixed: loadActivityList passes the position to activitySelectorFor and treats
    // position 2, "Skipped", as the one that shows the ignored files line.
    const wxString filters[] = {app.translate("All"), app.translate("Errors"), app.translate("Skipped")};
    m_filterChoice = new wxChoice(page, ID_FILTER, wxDefaultPosition, wxDefaultSize, 3, filters);
    m_filterChoice->SetSelection(0);
    controls->Add(m_filterChoice, 0, wxEXPAND | wxALL, 5);
    controls->Add(new wxStaticText(page, wxID_STATIC, app.translate("Search")), 0, centre, 5);
    // The box is not kept in a member; OnSearch finds it again by ID_SEARCH. wxTE_PROCESS_ENTER
    // makes Enter arrive as an event of the box.
    controls->Add(
        new wxTextCtrl(page, ID_SEARCH, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER),
        0, centre, 5);
    top->Add(controls, 1, centre, 5);
    m_resolveConflictsLink =
        new wxHyperlinkCtrl(page, ID_RESOLVE_CONFLICTS, app.translate("Resolve Conflicts"), wxEmptyString,
                            wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
    top->Add(m_resolveConflictsLink, 0, centre, 5);
    top->Add(makeMainLink(page, ID_CLEAR_ACTIVITY, app.translate("Clear")), 0, centre, 5);
    top->Add(makeMainLink(page, ID_EXPORT_ACTIVITY, app.translate("Export")), 0, centre, 5);
    pageSizer->Add(top, 0, wxEXPAND | wxALL, 5);

    m_ignoredFilesText = new wxStaticText(page, wxID_ANY, app.translate("280000 Files ignored (3000.08 GB)"),
                                          wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    pageSizer->Add(m_ignoredFilesText, 0, wxALL, 10);
    m_ignoredFilesText->Show();

    m_activityList = new wxListCtrl(page, ID_ACTIVITY_LIST, wxDefaultPosition, wxSize(500, 300), wxLC_REPORT);
    // The column order is shared with populateActivityList, which supplies its five cell texts in
    // this order, widens columns 0, 1 and 4, and receives the clicked column's number as its sort
    // key. N_ only marks a title for translation; the lookup happens when the column is inserted.
    const struct {
        const char* title;
        int width;
    } columns[] = {
        {N_("When"), 120}, {N_("What"), 90}, {N_("Details"), 310}, {N_("Path"), 310}, {N_("Who"), 100}};
    int index = 0;
    for (const auto& column : columns)
        m_activityList->InsertColumn(index++, app.translate(column.title), wxLIST_FORMAT_LEFT, column.width);
    pageSizer->Add(m_activityList, 6, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 10);

    m_activityDetailsText = new wxTextCtrl(page, ID_DETAILS, wxEmptyString, wxDefaultPosition, wxSize(-1, 10),
                                           wxTE_MULTILINE | wxTE_READONLY);
    // The proportions 6 and 1 divide the height left over by the fixed rows: with 700 pixels to
    // share, borders aside, the list gets 600 and the details 100.
    pageSizer->Add(m_activityDetailsText, 1, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 10);

    loadActivityList("");
}

// Works in two stages: the filter selects rows in the database, the search text then narrows them
// in memory. A reload ends sorted on column 0 with ascending false, whichever column was clicked
// before.
void WxMainDialog::loadActivityList(const std::string& searchText) {
    KwAppRunner* runner = wxGetApp().runner;
    const int selection = m_filterChoice->GetSelection();
    const int selector = activitySelectorFor(selection);
    if (selection == 2) {
        // Without a runner or an open sync database the line is still shown, with zero files and
        // zero size.
        KwSyncDBPtr db = runner ? runner->getSyncDB() : KwSyncDBPtr();
        m_ignoredFilesText->SetLabel(wxString::FromUTF8(
            ignoredFilesLine(db ? db->getIgnoredFileCount() : 0, db ? db->getIgnoredFileSize() : 0)));
        // The line does not resize itself: it takes the room its text needs at the next layout,
        // whatever room the text it was made with took in the user's language.
        m_ignoredFilesText->InvalidateBestSize();
        m_ignoredFilesText->Show();
    } else {
        m_ignoredFilesText->Hide();
    }
    // If the engine is not running or its activity database is not open, the rows already held
    // stay, and the steps below work on those.
    if (runner && runner->isSyncRunning() && runner->getActivityDB()) {
        m_activityRows.clear();
        // Must come before the read, so that the conflict rows it drops are not fetched into the
        // list.
        runner->getActivityDB()->dropConflictRowsWithoutCopy();
        runner->getActivityDB()->getActivities(m_activityRows, selector);
    }
    narrowActivityRows(m_activityRows, searchText);
    populateActivityList(0, false);
    m_activityPanel->Layout();
}

void WxMainDialog::populateActivityList(int column, bool ascending) {
    WxSyncApp& app = wxGetApp();
    KwAppRunner* runner = app.runner;
    // Made once per fill and used for each row. The fixed pattern stands in when there is no
    // runner to give the user's format.
    const ActivityDates dates(runner ? runner->getDateTimeFormat() : std::string("%b %d, %Y %h:%M %A"),
                              dateLocales(app.getCurrentLanguage(), userTimeLocale()));
    m_activityDetailsText->Clear();
    // Sorts m_activityRows itself, not a copy, and does so before the list is filled: the handlers
    // index these rows by item data, so list and rows must share one order.
    sortActivityRows(m_activityRows, column, ascending, ActivityColumns::page);
    // Judged from the rows held after filter and search, not from the whole database, so a search
    // that leaves out every conflict also hides the link.
    m_hasConflicts = false;
    for (const KwActivityPtr& row : m_activityRows)
        m_hasConflicts = m_hasConflicts || row->type == ACTIVITY_CONFLICT;
    fillActivityList(m_activityList, m_activityRows, [&](const KwActivity& row) {
        return std::vector<wxString>{wxString::FromUTF8(dates.text(row)),
                                     app.translate(activityTypeLabel(row.type)),
                                     wxString::FromUTF8(shownEngineText(row.message)),
                                     wxString::FromUTF8(withoutLongPathPrefix(row.fullPath)),
                                     wxString::FromUTF8(shownFriendlyName(row.friendly))};
    });
    // "When", "What" and "Who" show whole; the free-text columns keep their width.
    widenColumnsToFit(m_activityList, {0, 1, 4});
    m_resolveConflictsLink->Show(m_hasConflicts);
    // Showing or hiding the link changes the room its neighbours have, so the page is laid out
    // again.
    m_activityPanel->Layout();
}

// Passes the existence test in as a function. Without a runner the sync folder is given as an
// empty string.
std::string WxMainDialog::getActivityLocalPath(const std::string& path) {
    KwAppRunner* runner = wxGetApp().runner;
    return activityLocalPath(path, runner ? runner->getSyncPath() : std::string(), activityPathExists);
}

void WxMainDialog::OnActivityColumnClick(wxListEvent& event) {
    // One flag serves all columns and starts false: a first click on "What" sorts ascending, a
    // following click on "Path" sorts descending, and the next click on either ascends again.
    m_sortAscending = !m_sortAscending;
    populateActivityList(event.GetColumn(), m_sortAscending);
}

void WxMainDialog::OnActivityItemSelected(wxListEvent& event) {
    if (!wxGetApp().runner) return;
    const long index = static_cast<long>(event.GetData());
    // Stored before the range check, so m_selectedRow can hold an index outside the rows; the menu
    // commands check it again before use.
    m_selectedRow = static_cast<int>(index);
    if (index < 0 || index >= static_cast<long>(m_activityRows.size())) return;
    m_activityDetailsText->SetValue(
        wxString::FromUTF8(activityDetailsText(*m_activityRows[index], true, translateStd)));
}

void WxMainDialog::OnActivityItemActivated(wxListEvent& event) {
    if (!wxGetApp().runner || m_activityRows.empty()) return;
    const long index = static_cast<long>(event.GetData());
    if (index < 0 || index >= static_cast<long>(m_activityRows.size())) return;
    // A copy of the pointer rather than a reference into m_activityRows, which the reload after a
    // resolved conflict clears.
    const KwActivityPtr row = m_activityRows[index];
    if (row->type == ACTIVITY_CONFLICT)
        resolveConflict(row, false);
    else
        revealRow(row);
}

// preselectRemote tells the dialog which side to start from: true from the menu's server file
// command, false from its local file command and from activating a row.
void WxMainDialog::resolveConflict(const KwActivityPtr& row, bool preselectRemote) {
    KwAppRunner* runner = wxGetApp().runner;
    auto* dialog = new WxResolveConflictDialog(this, row, preselectRemote, 30000,
                                               wxGetTranslation("Resolve Sync Conflict"), wxDefaultPosition,
                                               wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL);
    if (dialog->ShowModal() == wxID_OK && runner && runner->getActivityDB()) {
        // The row's id is read before the reload, which replaces the rows. The reload passes an
        // empty search, so the list returns to all rows of the current filter.
        runner->getActivityDB()->deleteActivity(row->itemId);
        loadActivityList("");
    }
    dialog->Destroy();
}

void WxMainDialog::revealRow(const KwActivityPtr& row) {
    // Never a command line built from the path: the file manager is asked over D-Bus (or the
    // folder opened) with the path as one argument.
    revealOnCommand(getActivityLocalPath(withoutLongPathPrefix(row->fullPath)), kLocationNotOpened, this);
}

void WxMainDialog::OnActivityRightClick(wxListEvent& event) {
    if (!wxGetApp().runner || m_activityRows.empty()) return;
    const long index = static_cast<long>(event.GetData());
    // The menu's command events carry no row, so the index is kept here for OnOpenActivityLocation
    // and the two resolve commands.
    m_selectedRow = static_cast<int>(index);
    if (index < 0 || index >= static_cast<long>(m_activityRows.size())) return;
    WxSyncApp& app = wxGetApp();
    wxMenu menu;
    menu.Append(ID_OPEN_LOCATION, app.translate("Open Location"));
    if (m_activityRows[index]->type == ACTIVITY_CONFLICT) {
        menu.Append(ID_RESOLVE_LOCAL, app.translate("Resolve conflict using local file"));
        menu.Append(ID_RESOLVE_SERVER, app.translate("Resolve conflict using server file"));
    }
    // The mouse position is in screen coordinates, while a popup menu is placed relative to its
    // window.
    prompts().popupMenu(menu, ScreenToClient(wxGetMousePosition()), this);
}

// Needs no runner check of its own, as getActivityLocalPath copes with a missing runner.
void WxMainDialog::OnOpenActivityLocation(wxCommandEvent&) {
    if (m_selectedRow < 0 || m_selectedRow >= static_cast<int>(m_activityRows.size())) return;
    revealRow(m_activityRows[m_selectedRow]);
}

void WxMainDialog::OnResolveWithServerFile(wxCommandEvent&) {
    if (!wxGetApp().runner || m_selectedRow < 0 || m_selectedRow >= static_cast<int>(m_activityRows.size()))
        return;
    resolveConflict(m_activityRows[m_selectedRow], true);
}

void WxMainDialog::OnResolveWithLocalFile(wxCommandEvent&) {
    if (!wxGetApp().runner || m_selectedRow < 0 || m_selectedRow >= static_cast<int>(m_activityRows.size()))
        return;
    resolveConflict(m_activityRows[m_selectedRow], false);
}

void WxMainDialog::OnFilterChanged(wxCommandEvent&) {
    m_activityDetailsText->Clear();
    loadActivityList("");
}

void WxMainDialog::OnSearch(wxCommandEvent&) {
    auto* search = dynamic_cast<wxTextCtrl*>(FindWindow(ID_SEARCH));
    // The text is converted to UTF-8, the encoding in which the rows' texts are handled. If the
    // box is not found, the search is empty.
    loadActivityList(search ? search->GetValue().ToStdString(wxConvUTF8) : std::string());
}

void WxMainDialog::OnResolveConflicts(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    KwAppRunner* runner = app.runner;
    auto* dialog = new ResolveConflictsDialog(this, wxID_ANY, app.translate("Resolve Conflicts"),
                                              wxDefaultPosition, wxSize(600, 495), wxDEFAULT_DIALOG_STYLE);
    m_resolveConflictsDialog = dialog;
    if (runner && runner->isSyncRunning() && runner->getActivityDB()) {
        // A separate set of rows, so the dialog offers the database's conflicts whatever filter or
        // search the page has, and m_activityRows stays as it is. With the engine stopped the
        // dialog opens without this list.
        ActivityRows conflicts;
        runner->getActivityDB()->dropConflictRowsWithoutCopy();
        runner->getActivityDB()->getActivities(conflicts, ACTIVITY_CONFLICT);
        wxArrayString paths;
        for (const KwActivityPtr& row : conflicts)
            paths.Add(wxString::FromUTF8(withoutLongPathPrefix(row->fullPath)));
        dialog->m_allConflicts = paths;
        dialog->fillConflictList(paths);
    }
    dialog->ShowModal();
    // The dialog is not kept open: its resolutions reload this page through the bridge.
    m_resolveConflictsDialog = nullptr;
    // The member is reset first, so it does not point to a dialog that is being destroyed.
    dialog->Destroy();
}

void WxMainDialog::OnClearActivity(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    if (prompts().messageBox(app.translate("Are you sure you want to clear all the entries?"),
                             app.translate("Confirm Change"), wxYES_NO | wxICON_QUESTION, nullptr) != wxYES)
        return;
    KwAppRunner* runner = app.runner;
    // The log is cleared whenever its database is open, whether the engine runs or not.
    if (runner && runner->getActivityDB() && runner->getActivityDB()->clearActivities())
        m_activityRows.clear();
    loadActivityList("");
    // The Home page's figures are refreshed only once the window is fully built.
    if (m_built) refreshStatus();
}

// Writes the rows held, in their present order, so the filter, search and last sort shape the
// file. No rows give an empty file, which is still reported as exported.
void WxMainDialog::OnExportActivity(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    const wxString chosen =
        prompts().fileChooser(app.translate("Choose Export Path"), wxEmptyString, "activity.csv",
                              wxFileSelectorDefaultWildcardStr, wxFD_SAVE | wxFD_OVERWRITE_PROMPT, nullptr);
    if (chosen.empty()) return;
    KwAppRunner* runner = app.runner;
    const std::string pattern = runner ? runner->getDateTimeFormat() : std::string("%b %d, %Y %h:%M %A");
    const std::string path = chosen.ToStdString(wxConvUTF8);
    // Binary mode writes the line ends exactly as activityCsvLine gives them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        for (const KwActivityPtr& row : m_activityRows)
            out << activityCsvLine(*row, activityDateText(*row, pattern));
        // Closed before the stream is tested, since buffered data may reach the disk only now: a
        // full disk can show up at this point. The one test below then covers a failed open, write
        // or close.
        out.close();
    }
    if (!out) {
        prompts().messageBox(app.translate("Activity export failed: ") + chosen,
                             app.translate("Export Failed"), wxOK | wxICON_ERROR, nullptr);
        return;
    }
    prompts().messageBox(app.translate("Activity exported to ") + chosen, app.translate("Export Complete"),
                         wxOK, nullptr);
}

}  // namespace Sync
}  // namespace Brisel
