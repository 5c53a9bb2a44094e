// The "Resolve Sync Conflict" dialog: one conflict row of the activity log, the local file and
// the newest conflict copy (the server's version) side by side; "Resolve" keeps the chosen one on
// the local disk. Opened modally by the main window and the recent-errors list, which destroy it.
//
// GUI thread only. Nothing is sent to the server; the next sync pass uploads what the file holds.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "dunmere/engine/db/KwActivity.h"

class wxRadioButton;
class wxHyperlinkEvent;

namespace Brisel {
namespace Sync {

class WxResolveConflictDialog : public wxDialog {
public:
    WxResolveConflictDialog() = default;
    WxResolveConflictDialog(wxWindow* parent, const KwActivityPtr& activity, bool preselectRemote,
                            wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                            const wxSize& size = wxDefaultSize,
                            long style = wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL);
    ~WxResolveConflictDialog() override;

    // The conflict-copy helpers under this dialog's name (its log lines name it).
    static bool deleteAllConflicts(const std::string& path);
    static std::string getLatestConflictFile(const std::string& path, std::string& timeText);

    bool resolveWithLocal();
    bool resolveWithRemote();

    void OnOK(wxCommandEvent& event);
    void OnOpenLocal(wxHyperlinkEvent& event);
    void OnOpenRemote(wxHyperlinkEvent& event);
    void OnOpenLocation(wxCommandEvent& event);

    KwActivityPtr m_activity;
    bool m_preselectRemote = false;
    wxRadioButton* m_localRadio = nullptr;
    wxRadioButton* m_remoteRadio = nullptr;
    // The information lines as built (for tests and screenshots).
    wxString m_localInfo;
    wxString m_remoteInfo;
    wxString m_remoteLabel;

private:
    void createControls();
    std::string localPath() const;
    // Opens the file (or, for a program file, its folder) in the desktop's program for it; tells
    // the user when none could be started.
    void openFile(const std::string& path);

    wxDECLARE_DYNAMIC_CLASS(WxResolveConflictDialog);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
