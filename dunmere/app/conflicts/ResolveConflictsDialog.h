// The "Resolve Conflicts" dialog: every conflicting local path of the activity log in a check
// list with a search box; the ticked paths are resolved on the local disk with the local files
// or with the server's versions (the newest conflict copies), in one go.
//
// Opened modally by the main window, which fills m_allConflicts, calls fillConflictList and
// destroys the dialog afterwards: the dialog ends its modal loop after a resolution or on "Back
// to Activities" and never destroys itself while modal. GUI thread only; nothing is sent to the
// server.
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>

#include <string>
#include <vector>

class wxTextCtrl;
class wxChoice;
class wxButton;
class wxStaticText;
class wxHyperlinkCtrl;
class wxCheckListBox;
class wxHyperlinkEvent;

namespace Brisel {
namespace Sync {

class ResolveConflictsDialog : public wxDialog {
public:
    ResolveConflictsDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(600, 495),
                           long style = wxDEFAULT_DIALOG_STYLE);
    ~ResolveConflictsDialog() override;

    // Shows exactly these paths and ticks those already selected.
    void fillConflictList(const wxArrayString& paths);

    virtual void OnSearchText(wxCommandEvent& event);
    virtual void OnMethodSelected(wxCommandEvent& event);
    virtual void ResolveSelectedConflicts(wxCommandEvent& event);
    virtual void OnSelectAll(wxHyperlinkEvent& event);
    virtual void OnSelectNone(wxHyperlinkEvent& event);
    virtual void OnConflictToggled(wxCommandEvent& event);
    virtual void OnBackToActivities(wxHyperlinkEvent& event);

    // The two resolutions over paths as listed; the number resolved.
    static int resolveConflictsWithLocal(const wxArrayString& paths);
    static int resolveConflictsWithRemote(const wxArrayString& paths);

    wxStaticText* m_searchLabel = nullptr;
    wxTextCtrl* m_searchText = nullptr;
    wxChoice* m_methodChoice = nullptr;
    wxButton* m_resolveButton = nullptr;
    wxStaticText* m_conflictFilesLabel = nullptr;
    wxStaticText* m_selectLabel = nullptr;
    wxHyperlinkCtrl* m_selectAllLink = nullptr;
    wxHyperlinkCtrl* m_selectNoneLink = nullptr;
    wxCheckListBox* m_conflictList = nullptr;
    wxHyperlinkCtrl* m_backLink = nullptr;
    wxArrayString m_allConflicts;
    wxArrayString m_selectedConflicts;

private:
    void addSelected(const wxString& path);
    void removeSelected(const wxString& path);
    // Ends the modal loop (or hides the dialog when it is shown modeless).
    void finish(int code);

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
