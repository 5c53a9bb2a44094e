// The main window's Settings page: account, server folders, permission import, other settings
// and the two resets, plus the change of the sync location (command 31008, which no control of
// the page sends).
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "dunmere/app/permissions/WxPermissionImportDialog.h"
#include "dunmere/app/settings/WxAdvancedSettingsDialog.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/windows/MainWindowLook.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

namespace {

// One row of the Settings and Help pages: a heading with a description on the left, buttons on
// the right. Returns the sizer of the button column.
wxSizer* addSettingsRow(wxWindow* page, wxSizer* pageSizer, const wxString& heading,
                        wxStaticText** description, const wxString& descriptionText) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    // An empty heading leaves the control out altogether, as the hidden row of the Settings page
    // needs.
    if (!heading.empty()) texts->Add(makeHeading(page, wxID_STATIC, heading), 0, wxEXPAND | wxALL, 5);
    // A null pointer means no description. Otherwise the new control is written through it, and
    // since the page owns that control, the caller may drop or overwrite the pointer.
    if (description) {
        *description = new wxStaticText(page, wxID_STATIC, descriptionText);
        texts->Add(*description, 0, wxEXPAND | wxALL, 5);
    }
    row->Add(texts, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    row->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    pageSizer->Add(row, 0, wxEXPAND | wxALL, 5);
    return buttons;
}

// Returns the line so that the caller can hide it together with its row; most calls ignore the
// result.
wxStaticLine* addSeparator(wxWindow* page, wxSizer* pageSizer) {
    auto* line = new wxStaticLine(page, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    pageSizer->Add(line, 0, wxEXPAND | wxALL, 5);
    return line;
}

// Returns the button for callers that enable or hide it later. Without a tooltip text none is set,
// so the default argument leaves the button plain.
wxButton* addButton(wxWindow* page, wxSizer* column, wxWindowID id, const wxString& label,
                    const wxString& tooltip = wxEmptyString) {
    auto* button = new wxButton(page, id, label);
    if (!tooltip.empty()) button->SetToolTip(tooltip);
    column->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return button;
}

}  // namespace

// Creates the controls on m_settingsPanel, which must exist by then. It has to run before
// updateConnectionStatus, which writes to m_accountLineText and enables m_editFoldersButton, both
// set here.
void WxMainDialog::createSettingsPage(wxSizer* pageSizer) {
    WxSyncApp& app = wxGetApp();
    wxWindow* page = m_settingsPanel;
    auto* title = new wxBoxSizer(wxHORIZONTAL);
    title->Add(makeHeading(page, ID_SETTINGS_TITLE, app.translate("Settings")), 0,
               wxALIGN_CENTER_VERTICAL | wxALL, 5);
    pageSizer->Add(title, 0, wxEXPAND | wxALL, 5);

    // The description goes straight into the member, as this is the one line on the page whose
    // text changes later. The text given here stands until updateConnectionStatus runs.
    wxSizer* column = addSettingsRow(page, pageSizer, app.translate("Account Settings"), &m_accountLineText,
                                     app.translate("Not Logged into server"));
    addButton(page, column, ID_EDIT_ACCOUNT, app.translate("Edit"));
    addSeparator(page, pageSizer);

    // A throwaway target: its address only tells addSettingsRow to create a description. Later
    // rows overwrite it, which loses nothing because the page owns the texts.
    wxStaticText* description = nullptr;
    column = addSettingsRow(page, pageSizer, app.translate("Server Folders"), &description,
                            app.translate("Select folders to sync to this Server"));
    m_editFoldersButton = addButton(page, column, ID_EDIT_FOLDERS, app.translate("Edit"));
    addSeparator(page, pageSizer);

    // This row has neither heading nor description, and its button and separator are hidden, so
    // only the borders of its sizers can take up room. The member still points to a real button.
    column = addSettingsRow(page, pageSizer, wxEmptyString, nullptr, wxEmptyString);
    m_hiddenEditButton = addButton(page, column, ID_HIDDEN_EDIT, app.translate("Edit"));
    m_hiddenEditButton->Hide();
    addSeparator(page, pageSizer)->Hide();

    column = addSettingsRow(page, pageSizer, app.translate("Import Permissions"), &description,
                            app.translate("Import Folder Permissions (ACLs) to Remote Server"));
    m_importPermissionsButton = addButton(page, column, ID_IMPORT_PERMISSIONS, app.translate("Import"));
    addSeparator(page, pageSizer);

    column = addSettingsRow(page, pageSizer, app.translate("Other Settings"), &description,
                            app.translate("Miscellaneous Settings"));
    addButton(page, column, ID_OTHER_SETTINGS, app.translate("Edit"));
    addButton(page, column, ID_RESET_KEEP_LOGIN, app.translate("Reset data without Logout"),
              app.translate("Reset all sync settings and restore to initial state, without logging out"));
    // The doubled ampersand is shown as a single one; on its own it would mark the next character
    // as a shortcut key.
    addButton(page, column, ID_LOGOUT_RESET, app.translate("Logout && Reset"),
              app.translate("Reset all sync settings and restore to initial state"));
}

// Opens the advanced settings with 1 as the first argument, where the Home page's folder selection
// passes 0.
void WxMainDialog::OnOtherSettings(wxCommandEvent&) {
    WxAdvancedSettingsDialog dialog(1, nullptr, wxID_ANY, wxGetTranslation("Settings"));
    dialog.SetFocus();
    dialog.Raise();
    dialog.ShowModal();
}

// The dialog is a child of this window and can be resized from its starting size of 600 by 400.
// The handler does not look at how it was closed.
void WxMainDialog::OnImportPermissions(wxCommandEvent&) {
    WxPermissionImportDialog dialog(this, 29510, wxEmptyString, wxDefaultPosition, wxSize(600, 400),
                                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    dialog.ShowModal();
}

// Shared by both resets. Anything but an explicit yes counts as a refusal, so callers may clear
// data only on true.
bool WxMainDialog::confirmReset() {
    WxSyncApp& app = wxGetApp();
    const wxString message =
        app.translate("Do you want to clear all Synchronization Data?") + "\r\n\r\n" +
        app.translate(
            "Warning: This might require a resync of the all contents in the sync folder once "
            "again");
    return prompts().messageBox(message, app.translate("Confirm Clear Synchronization Data"),
                                wxYES_NO | wxICON_QUESTION, nullptr) == wxYES;
}

// Used by both resets when the runner reports that it did not clear the data, so the wording must
// fit either command.
void WxMainDialog::reportResetRefused() {
    WxSyncApp& app = wxGetApp();
    prompts().messageBox(app.translate("The synchronization data could not be cleared. Please try again."),
                         wxString::FromUTF8(productName) + app.translate(" Sync: Error"), wxOK | wxICON_ERROR,
                         nullptr);
}

// The full reset, which also removes the account. Nothing is touched before the user confirms;
// then sync is stopped, the data cleared, and the user is taken from this window to the settings
// dialog.
void WxMainDialog::OnClearSyncData(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    if (!confirmReset()) return;
    KwAppRunner* runner = app.runner;
    if (!runner) return;
    // Stopped whatever isSyncRunning says: a worker held after its thread ended would make the
    // reset refuse.
    runner->stopSync(true);
    if (!runner->resetSyncData()) {
        // Nothing was cleared: the account and its data stay, and so does the window.
        reportResetRefused();
        // Sync was stopped for the reset, so it is started again before the status is restored and
        // the window stays open.
        runner->startSync(true);
        restoreStatus();
        return;
    }
    // From here the reset has succeeded. Unlike OnResetSyncData, this path does not start sync
    // again, because there is no account left to sync.
    Hide();
    restoreStatus();
    // The account is gone: the Settings page must not name it when the window comes back.
    updateConnectionStatus();
    // With this window hidden, the settings dialog is where the user goes on; its login controls
    // are updated to match the removed account.
    if (WxSettingsDialog* hub = app.hub) {
        hub->bringToFront();
        hub->updateLoginControls();
    }
}

// Clears the data but keeps the login, so sync can continue with the same account and this window
// stays open.
void WxMainDialog::OnResetSyncData(wxCommandEvent&) {
    KwAppRunner* runner = wxGetApp().runner;
    if (!confirmReset() || !runner) return;
    runner->stopSync(true);
    // The result is kept instead of acted on at once: sync is started again either way, and the
    // message comes last, so sync does not stay stopped while it waits for an answer.
    const bool reset = runner->resetSyncDataKeepLogin();
    restoreStatus();
    runner->startSync(true);
    if (!reset) reportResetRefused();
}

void WxMainDialog::OnChooseSyncLocation(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    KwAppRunner* runner = app.runner;
    // Without a runner the chooser simply opens with no starting folder.
    const std::string current = runner ? runner->getSyncPath() : std::string();
    const wxString chosen =
        prompts().folderChooser("Choose Sync Location", wxString::FromUTF8(current), nullptr);
    if (chosen.empty()) return;
    // The user picks the parent, and the sync folder's own name is added to it: choosing /mnt/disk
    // gives /mnt/disk/ followed by userDataName. The question below shows this full path.
    const std::string target = chosen.ToStdString(wxConvUTF8) + "/" + userDataName;
    if (prompts().messageBox(app.translate("This will copy the Sync folder and all the files inside from its "
                                           "current location into the folder ") +
                                 wxString::FromUTF8(target),
                             "Change Sync Location?", wxYES_NO | wxICON_QUESTION, nullptr) != wxYES ||
        !runner)
        return;
    bool changed = false;
    {
        // The notice lasts as long as this object, and the block ends its life before the result
        // is reported, so the two are not on screen together.
        std::unique_ptr<BusyNotice> busy = prompts().busy("Changing Sync Location, Please wait...", nullptr);
        changed = runner->changeSyncFolder(target);
    }
    // The runner's bool is all that is known of the outcome, so the failure message cannot give a
    // cause.
    if (changed)
        prompts().messageBox(app.translate("Folder Location Changed Successfully!"),
                             app.translate("Sync Location changed"), wxOK | wxICON_INFORMATION, nullptr);
    else
        prompts().messageBox(app.translate("Folder Location Change Failed!"),
                             app.translate("Sync Location Not Changed"), wxOK | wxICON_INFORMATION, nullptr);
}

}  // namespace Sync
}  // namespace Brisel
