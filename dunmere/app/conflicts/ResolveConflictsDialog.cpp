/*
 * Lets the user tick conflicting paths and settle them in bulk with one method. Two lists carry
 * the state: m_allConflicts is the full set the search filters, and m_selectedConflicts remembers
 * the ticks, because the visible check list is rebuilt on each search. Ticking, the All and None
 * links and the search keep the check list and the selection in step. The Resolve button then
 * works from m_selectedConflicts, not from the visible rows, and passes the paths as UTF-8 to the
 * conflict-copy functions together with the activity database.
 */
#include "dunmere/app/conflicts/ResolveConflictsDialog.h"

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dunmere/app/conflicts/logic/ConflictCopies.h"
#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

namespace {

// These ids tie the controls to the event table at the end, so a control and its table entry must
// use the same one.
constexpr int kSearchId = 1001;
constexpr int kMethodId = 1002;
constexpr int kResolveId = 1003;
constexpr int kSelectAllId = 1004;
constexpr int kSelectNoneId = 1005;
constexpr int kConflictListId = 1006;

// The conflict-copy functions take UTF-8 std::string paths while the dialog holds wxString, so the
// conversion is fixed to UTF-8 and does not depend on the system locale.
std::vector<std::string> conflictPathsOf(const wxArrayString& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.ToStdString(wxConvUTF8));
    return out;
}

// The bulk functions get their user messages from here. Both boxes have no parent window, because
// the static resolve methods that use them have no dialog to name.
ConflictResolveCallbacks bulkResolveMessages() {
    ConflictResolveCallbacks callbacks;
    callbacks.removeFailed = [](const std::string& path) {
        WxSyncApp& app = wxGetApp();
        prompts().messageBox(app.translate("Failed to remove coflict for ") + wxString::FromUTF8(path) +
                                 app.translate(". Check if the file is in use."),
                             app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
    };
    callbacks.copyNotFound = [](const std::string& path) {
        WxSyncApp& app = wxGetApp();
        prompts().messageBox(app.translate("Failed to find server conflict file for ") +
                                 wxString::FromUTF8(path) + app.translate(" to replace local file"),
                             app.translate("Error"), wxOK | wxICON_INFORMATION, nullptr);
    };
    return callbacks;
}

// Returns a borrowed pointer that `hold` keeps alive, so the caller must keep `hold` in scope for
// as long as it uses the result. Without a runner `hold` stays as passed in, and an empty one
// gives null.
KwActivityDB* runnerActivityDB(KwActivityDBPtr& hold) {
    WxSyncApp& app = wxGetApp();
    if (app.runner) hold = app.runner->getActivityDB();
    return hold.get();
}

}  // namespace

ResolveConflictsDialog::ResolveConflictsDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                               const wxPoint& pos, const wxSize& size, long style) {
    wxDialog::Create(parent, id, title, pos, size, style, "dialog");
    WxSyncApp& app = wxGetApp();
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    SetBackgroundColour(wxColour(227, 231, 237));
    wxFont font(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    // Static texts share this font and colour; wxST_NO_AUTORESIZE keeps a label's size when its
    // text changes later.
    auto label = [&](const wxString& text) {
        auto* t =
            new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        t->SetFont(font);
        t->SetForegroundColour(*wxBLACK);
        return t;
    };
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* row1 = new wxBoxSizer(wxHORIZONTAL);
    m_searchLabel = label(app.translate("Search"));
    row1->Add(m_searchLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_searchText = new wxTextCtrl(this, kSearchId, "");
    row1->Add(m_searchText, 0, wxALL, 5);
    row1->AddStretchSpacer();
    // The order matters: ResolveSelectedConflicts reads the index, where 0 is the prompt, 1 local
    // and 2 remote. A new method inserted in between would shift these meanings.
    const wxString methods[] = {app.translate("Select Method"), app.translate("Resolve with Local"),
                                app.translate("Resolve with Remote")};
    m_methodChoice = new wxChoice(this, kMethodId, wxDefaultPosition, wxDefaultSize, 3, methods);
    // Starting on the prompt means that nothing can be resolved until the user has picked a
    // method.
    m_methodChoice->SetSelection(0);
    row1->Add(m_methodChoice, 0, wxALL, 5);
    m_resolveButton = new wxButton(this, kResolveId, app.translate("Resolve"));
    row1->Add(m_resolveButton, 0, wxALL, 5);
    top->Add(row1, 0, wxEXPAND);

    auto* row2 = new wxBoxSizer(wxHORIZONTAL);
    m_conflictFilesLabel = label(app.translate("Conflict Files"));
    row2->Add(m_conflictFilesLabel, 0, wxALL, 5);
    row2->AddStretchSpacer();
    m_selectLabel = label(app.translate("Select:"));
    row2->Add(m_selectLabel, 0, wxALL, 5);
    // The links carry no address of their own. Their handlers do not skip the event, which keeps
    // wxWidgets from opening a browser for the click.
    m_selectAllLink = new wxHyperlinkCtrl(this, kSelectAllId, app.translate("All"), "");
    row2->Add(m_selectAllLink, 0, wxALL, 5);
    m_selectNoneLink = new wxHyperlinkCtrl(this, kSelectNoneId, app.translate("None"), "");
    row2->Add(m_selectNoneLink, 0, wxALL, 5);
    top->Add(row2, 0, wxEXPAND);

    m_conflictList = new wxCheckListBox(this, kConflictListId, wxDefaultPosition, wxSize(-1, 350), 0, nullptr,
                                        wxLB_NEEDED_SB | wxLB_HSCROLL);
    m_conflictList->SetFont(font);
    top->Add(m_conflictList, 0, wxEXPAND | wxALL, 5);

    // This link has no id of its own, so its event table entry matches wxID_ANY, which would also
    // match the All and None links. Their entries must therefore stand before it in the table.
    m_backLink = new wxHyperlinkCtrl(this, wxID_ANY, app.translate("Back to Activities"), "about:blank");
    m_backLink->SetNormalColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    m_backLink->SetHoverColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    top->Add(m_backLink, 1, wxALL | wxALIGN_RIGHT, 5);

    SetSizer(top);
    Layout();
    centreOnParentWhenMapped(this);
}

ResolveConflictsDialog::~ResolveConflictsDialog() = default;

// Clearing the check list loses its ticks but leaves m_selectedConflicts alone, and the second
// loop puts the ticks back from there. If /a/x is ticked, a search hides it and the search is then
// emptied, /a/x comes back ticked.
void ResolveConflictsDialog::fillConflictList(const wxArrayString& paths) {
    m_conflictList->Clear();
    for (const auto& p : paths) m_conflictList->Append(p);
    for (unsigned i = 0; i < m_conflictList->GetCount(); ++i)
        if (m_selectedConflicts.Index(m_conflictList->GetString(i), true) != wxNOT_FOUND)
            m_conflictList->Check(i);
}

// Filters the full list on each change and not the rows now shown, so shortening the search text
// brings hidden rows back. An empty search skips the filter.
void ResolveConflictsDialog::OnSearchText(wxCommandEvent&) {
    const std::string search = m_searchText->GetValue().ToStdString(wxConvUTF8);
    if (search.empty()) {
        fillConflictList(m_allConflicts);
        return;
    }
    wxArrayString shown;
    for (const auto& p : filterConflictPaths(conflictPathsOf(m_allConflicts), search))
        shown.Add(wxString::FromUTF8(p));
    fillConflictList(shown);
}

// The choice is not stored here; ResolveSelectedConflicts reads it from the control when the
// button is pressed.
void ResolveConflictsDialog::OnMethodSelected(wxCommandEvent& event) { event.Skip(); }

// Keeps a path in the selection at most once, so its count is the number of distinct paths and a
// single removal is enough to deselect. The comparison is case-sensitive, as paths differing only
// in case can be different files.
void ResolveConflictsDialog::addSelected(const wxString& path) {
    if (m_selectedConflicts.Index(path, true) == wxNOT_FOUND) m_selectedConflicts.Add(path);
}

void ResolveConflictsDialog::removeSelected(const wxString& path) {
    const int at = m_selectedConflicts.Index(path, true);
    if (at != wxNOT_FOUND) m_selectedConflicts.RemoveAt(at);
}

// The event carries the row index, which is checked against the current list: with three rows, -1
// and 3 are both ignored. The row already has its new tick state, so the selection just follows
// it.
void ResolveConflictsDialog::OnConflictToggled(wxCommandEvent& event) {
    const int item = event.GetInt();
    if (item < 0 || static_cast<unsigned>(item) >= m_conflictList->GetCount()) return;
    if (m_conflictList->IsChecked(item))
        addSelected(m_conflictList->GetString(item));
    else
        removeSelected(m_conflictList->GetString(item));
}

// Works on the rows shown, so with a search active it adds the matches to what was selected
// before.
void ResolveConflictsDialog::OnSelectAll(wxHyperlinkEvent&) {
    for (unsigned i = 0; i < m_conflictList->GetCount(); ++i) {
        // Checking a row from code sends no toggle event, so the selection has to be updated here
        // as well.
        m_conflictList->Check(i, true);
        addSelected(m_conflictList->GetString(i));
    }
}

// Deselects the rows shown; a path hidden by the search stays selected and comes back ticked when
// it is listed again.
void ResolveConflictsDialog::OnSelectNone(wxHyperlinkEvent&) {
    for (unsigned i = 0; i < m_conflictList->GetCount(); ++i) {
        m_conflictList->Check(i, false);
        removeSelected(m_conflictList->GetString(i));
    }
}

void ResolveConflictsDialog::OnBackToActivities(wxHyperlinkEvent&) { finish(wxID_CANCEL); }

// EndModal is valid only while a modal loop runs, hence the test. A modeless dialog is only
// hidden, so the code is dropped and the owner still has to destroy it.
void ResolveConflictsDialog::finish(int code) {
    if (IsModal())
        EndModal(code);
    else
        Hide();
}

// Needs no dialog instance, since the paths come in as an argument. `hold` lives until the call
// returns and keeps the database object valid for it.
int ResolveConflictsDialog::resolveConflictsWithLocal(const wxArrayString& paths) {
    KwActivityDBPtr hold;
    return Brisel::Sync::resolveConflictsWithLocal(conflictPathsOf(paths), runnerActivityDB(hold),
                                                   bulkResolveMessages());
}

int ResolveConflictsDialog::resolveConflictsWithRemote(const wxArrayString& paths) {
    KwActivityDBPtr hold;
    return Brisel::Sync::resolveConflictsWithRemote(conflictPathsOf(paths), runnerActivityDB(hold),
                                                    bulkResolveMessages());
}

// Checks the method, then the selection, then asks for confirmation; no file is touched before the
// user answers Yes. An early return leaves the dialog open with its ticks as they were.
void ResolveConflictsDialog::ResolveSelectedConflicts(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    const int method = m_methodChoice->GetSelection();
    // Covers both the prompt at index 0 and wxNOT_FOUND (-1), which wxChoice gives when nothing is
    // selected.
    if (method <= 0) {
        prompts().messageBox(app.translate("Please select a Resolve Method"), app.translate("Error"),
                             wxOK | wxICON_ERROR | wxCENTRE, this);
        return;
    }
    if (m_selectedConflicts.IsEmpty()) {
        prompts().messageBox(app.translate("Please select atlease one conflict"), app.translate("Error"),
                             wxOK | wxICON_ERROR | wxCENTRE, this);
        return;
    }
    const bool local = method == 1;
    if (prompts().messageBox(
            app.translate("Are you sure you want to resolve all the selected conflicts with ") +
                app.translate(local ? "Local files" : "Remote files"),
            app.translate("Confirm"), wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    // Counts hidden selections too, since the selection outlives the search. If 5 paths are
    // selected and 3 get resolved, the log line ends in 3/5 and the summary is built from the same
    // two numbers.
    const int selected = static_cast<int>(m_selectedConflicts.GetCount());
    const int resolved = local ? resolveConflictsWithLocal(m_selectedConflicts)
                               : resolveConflictsWithRemote(m_selectedConflicts);
    Poco::Logger::get("ResolveConflicts")
        .debug(std::string("ResolveConflictsDialog::ResolveSelectedConflicts") +
               (local ? " -> Resolved with local: " : " -> Resolved with remote: ") +
               std::to_string(resolved) + "/" + std::to_string(selected));
    prompts().messageBox(wxString::FromUTF8(bulkResolveSummary(resolved, selected)),
                         app.translate("Conflicts Resolved"), wxOK | wxICON_INFORMATION | wxCENTRE, this);
    // The dialog closes after the summary whatever the count, and the caller sees wxID_OK.
    finish(wxID_OK);
}

// clang-format off
wxBEGIN_EVENT_TABLE(ResolveConflictsDialog, wxDialog)
    EVT_TEXT(kSearchId, ResolveConflictsDialog::OnSearchText)
    EVT_CHOICE(kMethodId, ResolveConflictsDialog::OnMethodSelected)
    EVT_BUTTON(kResolveId, ResolveConflictsDialog::ResolveSelectedConflicts)
    EVT_HYPERLINK(kSelectAllId, ResolveConflictsDialog::OnSelectAll)
    EVT_HYPERLINK(kSelectNoneId, ResolveConflictsDialog::OnSelectNone)
    EVT_CHECKLISTBOX(kConflictListId, ResolveConflictsDialog::OnConflictToggled)
    EVT_HYPERLINK(wxID_ANY, ResolveConflictsDialog::OnBackToActivities)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
