// The tray icon and its context menu (built afresh at each opening from TrayMenuModel). The hub
// makes it only where the desktop shows a tray, and sets its image and tooltip.
#pragma once

#include <wx/taskbar.h>

class wxFrame;

namespace Brisel {
namespace Sync {

class MyTaskBarIcon : public wxTaskBarIcon {
public:
    MyTaskBarIcon() = default;

    void OnOpenWebsite(wxCommandEvent& event);
    void OnSyncNow(wxCommandEvent& event);
    void OnFileBrowser(wxCommandEvent& event);
    void OnShowSettings(wxCommandEvent& event);
    void OnDoubleClick(wxTaskBarIconEvent& event);
    void OnShowSyncStatus(wxCommandEvent& event);
    void OnToggleAutoStart(wxCommandEvent& event);
    void OnUpdateAutoStart(wxUpdateUIEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnShowRecentActivity(wxCommandEvent& event);
    void OnShowRecentErrors(wxCommandEvent& event);
    void OnCheckForUpdates(wxCommandEvent& event);
    void OnOpenDataFolder(wxCommandEvent& event);

protected:
    wxMenu* CreatePopupMenu() override;

private:
    wxDECLARE_EVENT_TABLE();
};

// Without a tray the main window stands in for it: a "File" menu with the tray menu's commands
// (the same ids and actions) and Exit last (wxID_EXIT, Ctrl+Q), so that the browser, the status
// window and Exit stay within reach; and, each time the window is minimised, a notice saying how
// to bring it back and how to end the program.
void standInForTray(wxFrame* window);

// The text of that notice (English source, translated where it is shown).
extern const char* const kMinimisedNotice;

}  // namespace Sync
}  // namespace Brisel
