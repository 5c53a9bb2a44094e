#include "DrivenProgram.h"

#include <signal.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textdlg.h>
#include <wx/timectrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "UserInput.h"
#include "dunmere/app/browser/CloudBrowser.h"
#include "dunmere/app/browser/logic/BrowserRules.h"
#include "dunmere/app/conflicts/WxResolveConflictDialog.h"
#include "dunmere/app/permissions/WxPermissionImportDialog.h"
#include "dunmere/app/properties/PropertiesDialog.h"
#include "dunmere/app/properties/VersionsDialog.h"
#include "dunmere/app/settings/WxAdvancedSettingsDialog.h"
#include "dunmere/app/settings/WxBandwidthSettingsDialog.h"
#include "dunmere/app/settings/WxNewFileServerFolderDialog.h"
#include "dunmere/app/settings/WxRemoteFolderSelector.h"
#include "dunmere/app/settings/WxScheduleDialog.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "synccore/GuiBridge.h"

namespace dunmere::test {

namespace {

using namespace Brisel::Sync;

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The shown top-level window of that class (none while it is being deleted).
template <class Window>
Window* shown() {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* found = dynamic_cast<Window*>(window);
        if (found && !found->IsBeingDeleted() && found->IsShown()) return found;
    }
    return nullptr;
}

// The modal dialogs and boxes open now, the innermost last, as the toolkit announces them: the
// file chooser is not among the shown top-level windows.
class SeenModals : public wxModalDialogHook {
public:
    std::vector<wxDialog*> open;

protected:
    int Enter(wxDialog* dialog) override {
        open.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        const auto found = std::find(open.rbegin(), open.rend(), dialog);
        if (found != open.rend()) open.erase(std::next(found).base());
    }
};

SeenModals* seenModals = nullptr;

// The innermost open modal dialog of that class.
template <class Dialog>
Dialog* modal() {
    if (!seenModals) return nullptr;
    for (auto dialog = seenModals->open.rbegin(); dialog != seenModals->open.rend(); ++dialog)
        if (auto* found = dynamic_cast<Dialog*>(*dialog)) return found;
    return nullptr;
}

WxMainDialog* shownMain() {
    auto* window = dynamic_cast<WxMainDialog*>(wxGetApp().mainWindow);
    return window && window->IsShown() && window->isBuilt() ? window : nullptr;
}

// What a click on the control sends.
void press(wxWindow* control) {
    if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(control)) {
        wxHyperlinkEvent click(link, link->GetId(), link->GetURL());
        link->ProcessWindowEvent(click);
        return;
    }
    wxCommandEvent click(wxEVT_BUTTON, control->GetId());
    click.SetEventObject(control);
    control->ProcessWindowEvent(click);
}

wxWindow* findBelow(wxWindow* top, const std::function<bool(wxWindow*)>& match) {
    for (wxWindow* child : top->GetChildren()) {
        if (match(child)) return child;
        if (wxWindow* found = findBelow(child, match)) return found;
    }
    return nullptr;
}

// The first control below `top` of that class, optionally with that label.
template <class Control>
Control* below(wxWindow* top, const wxString& label = wxEmptyString) {
    return static_cast<Control*>(findBelow(top, [&label](wxWindow* w) {
        return dynamic_cast<Control*>(w) && (label.empty() || w->GetLabel() == label);
    }));
}

// A real click (through the X server, as a mouse's) at that point of the window's client area.
void clickOn(wxWindow* window, const wxPoint& at, unsigned button) {
    const wxPoint screen = window->ClientToScreen(at);
    if (!clickAt(screen.x, screen.y, button)) say("DRIVEN cannot click: the display has no XTest");
}

// The server folders the picker lists, once it has listed them.
bool pickerListed(WxRemoteFolderSelector* picker) { return picker && picker->m_folderTree->GetCount() > 1; }

// The row of the main window's activity list that a double-click resolves as a conflict; -1.
long conflictRow(wxListCtrl* list) {
    for (long row = 0; row < list->GetItemCount(); ++row)
        if (list->GetItemText(row, 2).Contains("resolve conflict")) return row;
    return -1;
}

struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

class DrivenApp : public WxSyncApp {
public:
    bool OnInit() override {
        seams.programFolder = appDir();
        seen_.reset(new SeenModals);
        seen_->Register();
        seenModals = seen_.get();
        if (!WxSyncApp::OnInit()) return false;
        if (exiting) return true;  // handed over to a running program
        hand_.reset(new wxTimer);
        hand_->Bind(wxEVT_TIMER, &DrivenApp::onTick, this);
        hand_->Start(100);
        SetSignalHandler(SIGUSR2, [](int) { static_cast<DrivenApp&>(wxGetApp()).drive(); });
        say("DRIVEN up");
        return true;
    }
    int OnExit() override {
        if (hand_) hand_->Stop();
        hand_.reset();
        steps_.clear();
        seenModals = nullptr;
        seen_.reset();
        return WxSyncApp::OnExit();
    }

private:
    void then(std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(ready), std::move(act)});
    }

    // The main window's Activity page, and a double-click on the conflict's row once a pass
    // has found it: the conflict dialog opens.
    void driveToConflict() {
        then(shownMain, [] { shownMain()->selectPage(1); });
        // The row comes with the pass that finds the copy: the user looks again.
        then(
            [] {
                auto* list =
                    dynamic_cast<wxListCtrl*>(shownMain()->FindWindow(WxMainDialog::ID_ACTIVITY_LIST));
                if (list && conflictRow(list) >= 0) return true;
                shownMain()->selectPage(0);
                shownMain()->selectPage(1);
                return false;
            },
            [] {
                auto* list =
                    dynamic_cast<wxListCtrl*>(shownMain()->FindWindow(WxMainDialog::ID_ACTIVITY_LIST));
                const long row = conflictRow(list);
                wxListEvent doubleClick(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
                doubleClick.SetEventObject(list);
                doubleClick.m_itemIndex = row;
                doubleClick.m_item.SetId(row);
                doubleClick.m_item.SetData(static_cast<long>(list->GetItemData(row)));
                list->ProcessWindowEvent(doubleClick);
            });
    }

    // The Settings page's other settings: the settings dialog opens on its Advanced page.
    void openOtherSettings() {
        then(shownMain, [] {
            shownMain()->selectPage(2);
            press(shownMain()->FindWindow(WxMainDialog::ID_OTHER_SETTINGS));
        });
    }

    // The user's way to the window DUNMERE_DRIVE names, one step as soon as the window it acts on
    // is there.
    void drive() {
        const char* named = std::getenv("DUNMERE_DRIVE");
        const std::string name = named ? named : "";
        if (name == "conflict") {
            driveToConflict();
            // Half done: the server's version chosen, OK not pressed.
            then(modal<WxResolveConflictDialog>, [] {
                modal<WxResolveConflictDialog>()->m_remoteRadio->SetValue(true);
                say("DRIVEN conflict ready");
            });
        } else if (name == "failed open") {
            then(shownMain, [] {
                shownMain()->selectPage(3);
                say("DRIVEN failed open ready");
                press(shownMain()->FindWindow(WxMainDialog::ID_OPEN_DATA_FOLDER));
            });
        } else if (name == "file chooser") {
            then(shownMain, [] {
                shownMain()->selectPage(3);
                press(shownMain()->FindWindow(WxMainDialog::ID_EXPORT_LOGS));
            });
            // Half done: the folder and the name chosen, Save not pressed.
            then(modal<wxFileDialog>, [] {
                const char* home = std::getenv("HOME");
                modal<wxFileDialog>()->SetDirectory(home ? home : "/tmp");
                modal<wxFileDialog>()->SetFilename("exported.log");
                say("DRIVEN file chooser ready");
            });
        } else if (name == "folder list") {
            then(shownMain, [] {
                shownMain()->selectPage(2);
                press(shownMain()->FindWindow(WxMainDialog::ID_EDIT_FOLDERS));
            });
            // Half done: the folder picked and Remove pressed, the question not answered.
            then(
                [] {
                    auto* settings = modal<WxAdvancedSettingsDialog>();
                    return settings && settings->m_folderList->GetItemCount() > 0;
                },
                [] {
                    auto* settings = modal<WxAdvancedSettingsDialog>();
                    settings->m_folderList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                    say("DRIVEN folder list ready");
                    press(settings->m_removeFolderButton);
                });
        } else if (name == "properties") {
            // What the browser's Properties command posts.
            then([] { return wxGetApp().hub != nullptr; },
                 [] { postGuiEvent(GUI_SHOW_PROPERTIES, "/alice/Docs/a.txt", 1); });
            then(
                [] {
                    auto* properties = shown<PropertiesDialog>();
                    return properties && properties->FindWindow(PropertiesDialog::ID_VERSIONS);
                },
                [] { press(shown<PropertiesDialog>()->FindWindow(PropertiesDialog::ID_VERSIONS)); });
            // Half done: Delete pressed on the older version, the question not answered.
            auto deleteButton = []() -> wxWindow* {
                auto* versions = shown<VersionsDialog>();
                if (!versions) return nullptr;
                return findBelow(versions, [](wxWindow* w) {
                    return dynamic_cast<versionInfoButton*>(w) &&
                           w->GetToolTipText() == "Delete this version";
                });
            };
            then([deleteButton] { return deleteButton() != nullptr; },
                 [deleteButton] {
                     say("DRIVEN properties ready");
                     press(deleteButton());
                 });
        } else if (name == "browser") {
            then(shownMain, [] {
                shownMain()->selectPage(0);
                press(shownMain()->FindWindow(WxMainDialog::ID_FILE_BROWSER));
            });
            then([] { return shown<CloudBrowser>() != nullptr; },
                 [] {
                     wxCommandEvent create(wxEVT_MENU, ID_BROWSER_CREATE_FOLDER);
                     shown<CloudBrowser>()->ProcessWindowEvent(create);
                 });
            // Half done: a name typed, OK not pressed.
            then(modal<wxTextEntryDialog>, [] {
                modal<wxTextEntryDialog>()->SetValue("Half typed");
                say("DRIVEN browser ready");
            });
        } else if (name == "browser open") {
            // Open, whatever the server has answered so far.
            then(shownMain, [] {
                shownMain()->selectPage(0);
                press(shownMain()->FindWindow(WxMainDialog::ID_FILE_BROWSER));
            });
            then([] { return shown<CloudBrowser>() != nullptr; }, [] { say("DRIVEN browser open ready"); });
        } else if (name == "bandwidth") {
            openOtherSettings();
            then(modal<WxAdvancedSettingsDialog>,
                 [] { press(modal<WxAdvancedSettingsDialog>()->m_editBandwidthButton); });
            // Half done: the upload limit ticked and a rate typed, Save not pressed.
            then(modal<WxBandwidthSettingsDialog>, [] {
                auto* bandwidth = modal<WxBandwidthSettingsDialog>();
                below<wxCheckBox>(bandwidth)->SetValue(true);
                below<wxSpinCtrl>(bandwidth)->SetValue(77);
                say("DRIVEN bandwidth ready");
            });
        } else if (name == "hours box") {
            openOtherSettings();
            then(modal<WxAdvancedSettingsDialog>,
                 [] { press(modal<WxAdvancedSettingsDialog>()->m_editScheduleButton); });
            // Hours the other way round and Save pressed: the box says so, over the dialog.
            then(modal<WxScheduleDialog>, [] {
                auto* hours = modal<WxScheduleDialog>();
                setPickerTime(hours->m_fromPicker, 20, 0, 0);
                setPickerTime(hours->m_toPicker, 8, 0, 0);
                say("DRIVEN hours box ready");
                press(below<wxButton>(hours, "Save Changes"));
            });
        } else if (name == "server folder picker" || name == "local folder chooser") {
            then(shownMain, [] {
                shownMain()->selectPage(2);
                press(shownMain()->FindWindow(WxMainDialog::ID_EDIT_FOLDERS));
            });
            then(modal<WxAdvancedSettingsDialog>,
                 [] { press(modal<WxAdvancedSettingsDialog>()->m_addFolderButton); });
            // Half done: a local folder typed in the new folder's form.
            then(modal<WxNewFileServerFolderDialog>, [name] {
                auto* add = modal<WxNewFileServerFolderDialog>();
                const char* home = std::getenv("HOME");
                add->m_localFolderText->SetValue(std::string(home ? home : "/tmp") + "/Added");
                press(name == "server folder picker" ? add->m_selectRemoteButton : add->m_selectLocalButton);
            });
            if (name == "server folder picker") {
                then([] { return pickerListed(modal<WxRemoteFolderSelector>()); },
                     [] { say("DRIVEN server folder picker ready"); });
            } else {
                then(modal<wxDirDialog>, [] { say("DRIVEN local folder chooser ready"); });
            }
        } else if (name == "import picker") {
            then(shownMain, [] {
                shownMain()->selectPage(2);
                press(shownMain()->FindWindow(WxMainDialog::ID_IMPORT_PERMISSIONS));
            });
            then(modal<WxPermissionImportDialog>,
                 [] { press(modal<WxPermissionImportDialog>()->m_selectRemoteButton); });
            then([] { return pickerListed(modal<WxRemoteFolderSelector>()); },
                 [] { say("DRIVEN import picker ready"); });
        } else if (name == "versions folder chooser") {
            then([] { return wxGetApp().hub != nullptr; },
                 [] { postGuiEvent(GUI_SHOW_PROPERTIES, "/alice/Docs/a.txt", 1); });
            then(
                [] {
                    auto* properties = shown<PropertiesDialog>();
                    return properties && properties->FindWindow(PropertiesDialog::ID_VERSIONS);
                },
                [] { press(shown<PropertiesDialog>()->FindWindow(PropertiesDialog::ID_VERSIONS)); });
            auto downloadButton = []() -> wxWindow* {
                auto* versions = shown<VersionsDialog>();
                if (!versions) return nullptr;
                return findBelow(versions, [](wxWindow* w) {
                    return dynamic_cast<versionInfoButton*>(w) &&
                           w->GetToolTipText() == "Click here to download version";
                });
            };
            then([downloadButton] { return downloadButton() != nullptr; },
                 [downloadButton] { press(downloadButton()); });
            then(modal<wxDirDialog>, [] { say("DRIVEN versions folder chooser ready"); });
        } else if (name == "conflict question") {
            driveToConflict();
            // The user's own version chosen and OK pressed: the question stands over the dialog.
            then(modal<WxResolveConflictDialog>, [] {
                auto* conflict = modal<WxResolveConflictDialog>();
                conflict->m_localRadio->SetValue(true);
                say("DRIVEN conflict question ready");
                press(conflict->FindWindow(wxID_OK));
            });
        } else if (name == "browser menu") {
            then(shownMain, [] {
                shownMain()->selectPage(0);
                press(shownMain()->FindWindow(WxMainDialog::ID_FILE_BROWSER));
            });
            // The synced folder typed into the path field, Enter pressed.
            then([] { return shown<CloudBrowser>() != nullptr; },
                 [] {
                     CloudBrowser* browser = shown<CloudBrowser>();
                     browser->pathText()->SetValue("/alice/Docs");
                     wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_BROWSER_PATH);
                     enter.SetEventObject(browser->pathText());
                     browser->pathText()->ProcessWindowEvent(enter);
                 });
            // A right-click on the first row of the browser's list, as a mouse's.
            then(
                [] {
                    auto* browser = shown<CloudBrowser>();
                    return browser && browser->fileList()->GetItemCount() > 0;
                },
                [] {
                    wxListCtrl* list = shown<CloudBrowser>()->fileList();
                    wxRect row;
                    list->GetItemRect(0, row);
                    say("DRIVEN browser menu ready");
                    clickOn(list, wxPoint(row.x + 30, row.y + row.height / 2), 3);
                });
        } else if (name == "menu bar") {
            // A click on the main window's first menu, as a mouse's.
            then(shownMain, [] {
                const wxRect bar = shownMain()->GetMenuBar()->GetScreenRect();
                say("DRIVEN menu bar ready");
                if (!clickAt(bar.x + 15, bar.y + bar.height / 2, 1))
                    say("DRIVEN cannot click: the display has no XTest");
            });
        } else {
            say("DRIVEN cannot drive \"" + name + "\"");
        }
    }

    void onTick(wxTimerEvent&) {
        if (exiting) {
            steps_.clear();
            return;
        }
        if (steps_.empty() || !steps_.front().ready()) return;
        std::function<void()> act = steps_.front().act;
        steps_.pop_front();
        // Carried out from the event queue, not from the timer: a window the step opens runs a
        // loop of its own, in which the timer has to go on ticking for the next step.
        CallAfter(act);
    }

    std::unique_ptr<SeenModals> seen_;
    std::unique_ptr<wxTimer> hand_;
    std::deque<Step> steps_;
};

}  // namespace

int runDrivenProgram(int argc, char** argv) {
    wxApp::SetInstance(new DrivenApp);
    return wxEntry(argc, argv);
}

}  // namespace dunmere::test
