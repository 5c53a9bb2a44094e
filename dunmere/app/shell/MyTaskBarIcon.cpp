/*
 * Offers the program's commands in two places: the popup menu of the tray icon and, for a window
 * given to standInForTray, a File menu. The popup menu is built from the entries of trayMenuModel,
 * which get the runner's state and totals, and its choices come back through the event table to
 * short handlers. The File menu is built once and answered by lambdas bound to the window. Both
 * reach the runner, the hub and the status window through the application object and test each
 * pointer at the moment of use, so a command whose target does not exist does nothing.
 */
#include "dunmere/app/shell/MyTaskBarIcon.h"

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "dunmere/app/shell/WxActivityStatus.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/TrayMenuModel.h"
#include "dunmere/app/windows/ActivityViewer.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

// N_ only marks the text for translation; the minimise handler at the end of standInForTray
// translates it when it is shown.
const char* const kMinimisedNotice =
    N_("Ostrel is still running.\nTo bring this window back, start Ostrel again.\nTo end it, choose Exit in "
       "the File menu.");

wxBEGIN_EVENT_TABLE(MyTaskBarIcon, wxTaskBarIcon) EVT_MENU(TRAY_OPEN_WEBSITE, MyTaskBarIcon::OnOpenWebsite)
    EVT_MENU(TRAY_SYNC_NOW, MyTaskBarIcon::OnSyncNow)
        EVT_MENU(TRAY_FILE_BROWSER, MyTaskBarIcon::OnFileBrowser)
            EVT_MENU(TRAY_SETTINGS, MyTaskBarIcon::OnShowSettings)
                EVT_TASKBAR_LEFT_DCLICK(MyTaskBarIcon::OnDoubleClick)
                    EVT_MENU(TRAY_SHOW_STATUS, MyTaskBarIcon::OnShowSyncStatus)
                        EVT_MENU(TRAY_AUTO_START, MyTaskBarIcon::OnToggleAutoStart)
                            EVT_UPDATE_UI(TRAY_AUTO_START, MyTaskBarIcon::OnUpdateAutoStart)
                                EVT_MENU(TRAY_EXIT, MyTaskBarIcon::OnExit)
                                    EVT_MENU(TRAY_RECENT_ACTIVITY, MyTaskBarIcon::OnShowRecentActivity)
                                        EVT_MENU(TRAY_RECENT_ERRORS, MyTaskBarIcon::OnShowRecentErrors)
                                            EVT_MENU(TRAY_CHECK_UPDATES, MyTaskBarIcon::OnCheckForUpdates)
                                                EVT_MENU(TRAY_OPEN_DATA_FOLDER, MyTaskBarIcon::OnOpenDataFolder)
                                                    wxEND_EVENT_TABLE()

                                    wxMenu* MyTaskBarIcon::CreatePopupMenu() {
    WxSyncApp& app = wxGetApp();
    KwAppRunner* runner = app.runner;
    // Without a runner the menu is built as for a stopped sync, and the totals text stays empty.
    const bool running = runner && runner->isSyncRunning();
    std::string totals;
    if (running) {
        std::int64_t bytes = 0, files = 0;
        // With no database to ask, both numbers keep their zeros and the totals line is still
        // composed from them.
        if (KwSyncDBPtr db = runner->getSyncDB()) db->getEnabledTotals(bytes, files);
        totals = trayTotalsLine(bytes, files, app.translateStd("Realtime: "), app.translateStd(" files"));
    }
    auto* menu = new wxMenu;
    // The order of the model's entries is the order of the menu, and their ids have to match those
    // in the event table for a choice to reach its handler.
    for (const TrayMenuEntry& entry : trayMenuModel(running, totals)) {
        switch (entry.kind) {
            case TrayMenuEntry::separator:
                menu->AppendSeparator();
                break;
            case TrayMenuEntry::check:
                menu->AppendCheckItem(entry.id, app.translate(entry.label));
                // The toolkit's tray menu gets no update-UI pass before it opens here, so the
                // mark is read from the autostart entry on disk as the menu is built.
                if (entry.id == TRAY_AUTO_START) menu->Check(entry.id, app.isAutoStartEnabled());
                break;
            case TrayMenuEntry::normal:
                // The totals line is composed of translated parts already.
                menu->Append(entry.id, entry.id == TRAY_TOTALS ? wxString::FromUTF8(entry.label)
                                                               : app.translate(entry.label));
                if (!entry.enabled) menu->Enable(entry.id, false);
                break;
        }
    }
    // The toolkit's tray code takes over the menu and deletes it after use, so no pointer to it
    // may be kept here.
    return menu;
}

void MyTaskBarIcon::OnOpenWebsite(wxCommandEvent&) { WxMainDialog::openWebsite(); }

void MyTaskBarIcon::OnSyncNow(wxCommandEvent&) {
    if (KwAppRunner* runner = wxGetApp().runner) runner->syncNow();
}

void MyTaskBarIcon::OnFileBrowser(wxCommandEvent&) {
    if (WxSettingsDialog* hub = wxGetApp().hub) hub->showFileBrowser();
}

void MyTaskBarIcon::OnShowSettings(wxCommandEvent&) {
    if (WxSettingsDialog* hub = wxGetApp().hub) hub->showMainWindow();
}

void MyTaskBarIcon::OnDoubleClick(wxTaskBarIconEvent&) {
    if (WxSettingsDialog* hub = wxGetApp().hub) hub->showMainWindow();
}

void MyTaskBarIcon::OnShowSyncStatus(wxCommandEvent&) {
    if (WxActivityStatus* status = wxGetApp().statusWindow) {
        // A status window already on screen is left as it is; this neither hides nor raises it.
        if (!status->IsShown()) status->Show();
    }
}

void MyTaskBarIcon::OnToggleAutoStart(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    // The new state is the opposite of what the application reports, not of the mark in the menu,
    // so a mark that has gone stale cannot turn the command round.
    app.setAutoStart(!app.isAutoStartEnabled());
}

void MyTaskBarIcon::OnUpdateAutoStart(wxUpdateUIEvent& event) {
    event.Check(wxGetApp().isAutoStartEnabled());
}

void MyTaskBarIcon::OnExit(wxCommandEvent&) { wxGetApp().exitApp(); }

void MyTaskBarIcon::OnShowRecentActivity(wxCommandEvent&) { ActivityViewer::showModal(ACTIVITY_FILTER_INFO); }

void MyTaskBarIcon::OnShowRecentErrors(wxCommandEvent&) { ActivityViewer::showModal(ACTIVITY_FILTER_PROBLEMS); }

void MyTaskBarIcon::OnCheckForUpdates(wxCommandEvent&) { WxMainDialog::checkForUpdates(); }

void MyTaskBarIcon::OnOpenDataFolder(wxCommandEvent&) { WxMainDialog::openDataFolder(); }

void standInForTray(wxFrame* window) {
    WxSyncApp& app = wxGetApp();
    // The commands sit in the menu a user looks in first on any desktop, Exit last with its usual
    // shortcut; a menu named after the program would read as a caption on GTK.
    auto* menu = new wxMenu;
    // These items use the tray menu's ids, but the tray icon's event table does not serve this
    // window. The lambdas bound below repeat the actions of the tray handlers, so a change to a
    // command has to be made in both places to keep the two menus alike.
    menu->Append(TRAY_OPEN_WEBSITE, app.translate("Open Website"));
    menu->Append(TRAY_SYNC_NOW, app.translate("Sync Now"));
    menu->Append(TRAY_FILE_BROWSER, app.translate("File Browser"));
    menu->Append(TRAY_SHOW_STATUS, app.translate("Show Syncing Status"));
    menu->AppendCheckItem(TRAY_AUTO_START, app.translate("Start at Login"));
    menu->AppendSeparator();
    // The shortcut follows a tab, where the toolkit looks for it, and is joined on after
    // translation so that no translated text has to carry it. The id is wxID_EXIT here, not
    // TRAY_EXIT, and the binding below has to use the same one.
    menu->Append(wxID_EXIT, app.translate("Exit") + "\tCtrl+Q");
    auto* bar = new wxMenuBar;
    bar->Append(menu, app.translate("&File"));
    // From here the window owns the bar and the bar owns the menu. The pointer captured by the
    // menu-open handler below is therefore valid only while this bar stays with the window.
    window->SetMenuBar(bar);
    // The menu takes room from the window's contents: fit the window to them again.
    if (wxSizer* sizer = window->GetSizer()) sizer->SetSizeHints(window);
    // The mark follows the autostart entry on disk each time the menu opens.
    window->Bind(wxEVT_MENU_OPEN, [menu](wxMenuEvent& event) {
        menu->Check(TRAY_AUTO_START, wxGetApp().isAutoStartEnabled());
        // Skipping the event lets other handlers of the menu's opening run as well.
        event.Skip();
    });
    window->Bind(wxEVT_MENU, [](wxCommandEvent&) { WxMainDialog::openWebsite(); }, TRAY_OPEN_WEBSITE);
    window->Bind(
        wxEVT_MENU,
        [](wxCommandEvent&) {
            if (KwAppRunner* runner = wxGetApp().runner) runner->syncNow();
        },
        TRAY_SYNC_NOW);
    window->Bind(
        wxEVT_MENU,
        [](wxCommandEvent&) {
            if (WxSettingsDialog* hub = wxGetApp().hub) hub->showFileBrowser();
        },
        TRAY_FILE_BROWSER);
    window->Bind(
        wxEVT_MENU,
        [](wxCommandEvent&) {
            if (WxActivityStatus* status = wxGetApp().statusWindow) {
                if (!status->IsShown()) status->Show();
            }
        },
        TRAY_SHOW_STATUS);
    window->Bind(
        wxEVT_MENU,
        [](wxCommandEvent&) {
            WxSyncApp& app = wxGetApp();
            app.setAutoStart(!app.isAutoStartEnabled());
        },
        TRAY_AUTO_START);
    window->Bind(wxEVT_MENU, [](wxCommandEvent&) { wxGetApp().exitApp(); }, wxID_EXIT);
    // Minimised on a desktop without a task bar the window is out of sight while the program
    // runs on: say how it comes back (a second start shows it) and how the program ends.
    window->Bind(wxEVT_ICONIZE, [](wxIconizeEvent& event) {
        // This comes before the early return, so that the toolkit's own handling of the event goes
        // on in either case.
        event.Skip();
        WxSyncApp& app = wxGetApp();
        // The event also arrives when the window is restored, which needs no notice. None is shown
        // during exit either, nor without a hub, which is what displays it.
        if (!event.IsIconized() || app.exiting || !app.hub) return;
        app.hub->popupNotification(app.translateStd(kMinimisedNotice), "Ostrel", true);
    });
}

}  // namespace Sync
}  // namespace Brisel
