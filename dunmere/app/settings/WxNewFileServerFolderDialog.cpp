#include "dunmere/app/settings/WxNewFileServerFolderDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dunmere/app/settings/FolderPickGrid.h"
#include "dunmere/app/settings/WxRemoteFolderSelector.h"
#include "dunmere/app/settings/logic/FolderRules.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/ConfiguredFolder.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/PathUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

constexpr int kLocalTextId = 29501;
constexpr int kRemoteTextId = 29502;
constexpr int kSelectLocalId = 29503;
constexpr int kSelectRemoteId = 29504;
constexpr int kSyncPermissionsId = 29508;

KwLimitPathList storedFoldersForCheck() {
    KwLimitPathList stored;
    WxSyncApp& app = wxGetApp();
    if (app.runner)
        if (auto db = app.runner->getSyncDB()) db->getLimitPaths(stored, true);
    return stored;
}

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(WxNewFileServerFolderDialog, wxDialog);

WxNewFileServerFolderDialog::WxNewFileServerFolderDialog(wxWindow* parent, wxWindowID id, const wxString&,
                                                         const wxPoint& pos, const wxSize& size, long style) {
    wxDialog::Create(parent, id, wxGetApp().translate("Add new Server Folder"), pos, size, style, "dialog");
    createControls();
    m_addButton->Disable();
    Centre(wxBOTH);
}

WxNewFileServerFolderDialog::~WxNewFileServerFolderDialog() = default;

void WxNewFileServerFolderDialog::createControls() {
    WxSyncApp& app = wxGetApp();
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(folderPickHeading(this, app.translate("New Server Folder"), 10), 0, wxALL, 10);

    FolderPickGrid grid(this, 9);
    grid.addFolderRow(N_("Remote Folder:"), kRemoteTextId, 250, kSelectRemoteId, m_remoteFolderText,
                      m_selectRemoteButton);
    grid.addFolderRow(N_("Local Folder:"), kLocalTextId, 250, kSelectLocalId, m_localFolderText,
                      m_selectLocalButton);
    const wxString types[] = {app.translate("Two-way sync"), app.translate("One-way sync (Remote to Local)")};
    m_syncTypeCombo = new wxComboBox(this, wxID_ANY, app.translate("Sync Type"), wxDefaultPosition,
                                     wxDefaultSize, 2, types, wxCB_READONLY);
    m_syncTypeCombo->SetSelection(0);
    grid.addControlRow(N_("Sync Type:"), m_syncTypeCombo, wxEXPAND);
    // The tooltip is shown as written.
    const wxString tip = app.translate("Sync permissions from server to local NTFS folder");
    m_syncPermissionsCheck = new wxCheckBox(this, kSyncPermissionsId, "");
    m_syncPermissionsCheck->SetToolTip(tip);
    grid.addControlRow(N_("Sync Permissions\nFrom Remote Folder:"), m_syncPermissionsCheck, wxEXPAND)
        ->SetToolTip(tip);
    top->Add(grid.sizer(), 0);
    top->Add(folderPickButtons(this, N_("Add Folder"), m_addButton, m_cancelButton), 0, wxALL, 10);
    SetSizer(top);
    top->SetSizeHints(this);
    Fit();
}

bool WxNewFileServerFolderDialog::acceptLocalFolder(const std::string& path) {
    WxSyncApp& app = wxGetApp();
    const std::string refusal = checkNewLocalFolder(path, storedFoldersForCheck());
    if (!refusal.empty()) {
        prompts().messageBox(app.translate(refusal), app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    // The same folders are kept out here as from the account tool and a pushed configuration.
    std::string why;
    if (!isAcceptableSyncFolder(path, app.runner ? app.runner->getDataPath() : std::string(), app.resourcePath,
                                why)) {
        prompts().messageBox(wxString::FromUTF8("This folder cannot be synced (" + why +
                                                "): choose a folder of your own, such as one inside your "
                                                "home folder"),
                             app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    m_localFolderText->SetValue(wxString::FromUTF8(path));
    m_localPath = path;
    if (!m_remotePath.empty()) m_addButton->Enable();
    return true;
}

bool WxNewFileServerFolderDialog::acceptRemoteFolder(const std::string& path) {
    WxSyncApp& app = wxGetApp();
    const std::string refusal = checkNewServerFolder(path, storedFoldersForCheck());
    if (!refusal.empty()) {
        prompts().messageBox(app.translate(refusal), app.translate("Warning"), wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    m_remoteFolderText->SetValue(wxString::FromUTF8(path));
    m_remotePath = path;
    if (!m_localPath.empty()) m_addButton->Enable();
    return true;
}

void WxNewFileServerFolderDialog::OnChooseLocalFolder(wxCommandEvent&) {
    const wxString chosen =
        prompts().folderChooser(wxGetApp().translate("Choose Folder Location"), "", nullptr);
    if (chosen.empty()) return;
    const std::string path = chosen.ToStdString(wxConvUTF8);
    WxSyncApp& app = wxGetApp();
    if (Brisel::Util::isUncPath(path)) {
        const auto records = app.runner ? app.runner->getConfigRecords() : Nimbrel::SAXRecordList();
        if (records.empty() || Nimbrel::recordValue(records[0], "allowuncpaths") != "1") {
            prompts().messageBox(
                app.translate("Selected folder is a UNC (network) path. Please choose a local folder"),
                app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
            return;
        }
    }
    acceptLocalFolder(path);
}

void WxNewFileServerFolderDialog::OnSelectRemoteFolder(wxCommandEvent&) {
    const std::string path = WxRemoteFolderSelector::chooseSyncableFolder(this);
    if (!path.empty()) acceptRemoteFolder(path);
}

void WxNewFileServerFolderDialog::OnSyncPermissionsChecked(wxCommandEvent&) {
    if (!m_syncPermissionsCheck->GetValue()) {
        m_syncPermissions = 0;
        return;
    }
    WxSyncApp& app = wxGetApp();
    if (prompts().messageBox(
            app.translate("Warning: Server Permissions will overwrite any locally defined NTFS "
                          "Permissions. Are you sure you want to enable this option?"),
            app.translate("Confirm"), wxYES_NO | wxICON_QUESTION, nullptr) == wxYES)
        m_syncPermissions = 1;
    else
        m_syncPermissionsCheck->SetValue(false);
}

void WxNewFileServerFolderDialog::OnOK(wxCommandEvent&) {
    m_syncPermissions = m_syncPermissionsCheck->GetValue() ? 1 : 0;
    m_syncType = m_syncTypeCombo->GetSelection() != 0 ? 1 : 0;
    if (!m_remotePath.empty() && !m_localPath.empty()) EndModal(wxID_OK);
}

// clang-format off
wxBEGIN_EVENT_TABLE(WxNewFileServerFolderDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxNewFileServerFolderDialog::OnOK)
    EVT_BUTTON(kSelectLocalId, WxNewFileServerFolderDialog::OnChooseLocalFolder)
    EVT_BUTTON(kSelectRemoteId, WxNewFileServerFolderDialog::OnSelectRemoteFolder)
    EVT_CHECKBOX(kSyncPermissionsId, WxNewFileServerFolderDialog::OnSyncPermissionsChecked)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
