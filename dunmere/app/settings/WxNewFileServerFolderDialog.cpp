#include "dunmere/app/settings/WxNewFileServerFolderDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dunmere/app/settings/WxRemoteFolderSelector.h"
#include "dunmere/app/settings/logic/FolderRules.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/PathUtil.h"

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

wxBEGIN_EVENT_TABLE(WxNewFileServerFolderDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxNewFileServerFolderDialog::OnOK)
    EVT_BUTTON(kSelectLocalId, WxNewFileServerFolderDialog::OnChooseLocalFolder)
    EVT_BUTTON(kSelectRemoteId, WxNewFileServerFolderDialog::OnSelectRemoteFolder)
    EVT_CHECKBOX(kSyncPermissionsId, WxNewFileServerFolderDialog::OnSyncPermissionsChecked)
wxEND_EVENT_TABLE()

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
    auto* heading = new wxStaticText(this, wxID_STATIC, "New Server Folder");
    wxFont bold = GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    bold.SetPointSize(10);
    heading->SetFont(bold);
    top->Add(heading, 0, wxALL, 10);

    auto* grid = new wxFlexGridSizer(9, 5, 0, 0);
    wxFont labelFont = GetFont();
    labelFont.SetPointSize(8);
    const int cell = wxALL | wxALIGN_CENTER_VERTICAL;
    auto label = [&](const wxString& text) {
        auto* t = new wxStaticText(this, wxID_STATIC, text);
        t->SetFont(labelFont);
        return t;
    };
    auto blank = [&] { grid->Add(new wxStaticText(this, wxID_STATIC, ""), 0, cell, 5); };

    m_remoteFolderText = new wxTextCtrl(this, kRemoteTextId, "", wxDefaultPosition, wxSize(250, -1));
    m_remoteFolderText->Disable();
    m_selectRemoteButton = new wxButton(this, kSelectRemoteId, app.translate("Select"), wxDefaultPosition,
                                        wxSize(150, -1));
    grid->Add(label(app.translate("Remote Folder:")), 0, cell, 5);
    blank();
    grid->Add(m_remoteFolderText, 0, cell, 5);
    blank();
    grid->Add(m_selectRemoteButton, 0, cell, 5);

    m_localFolderText = new wxTextCtrl(this, kLocalTextId, "", wxDefaultPosition, wxSize(250, -1));
    m_localFolderText->Disable();
    m_selectLocalButton = new wxButton(this, kSelectLocalId, app.translate("Select"), wxDefaultPosition,
                                       wxSize(150, -1));
    grid->Add(label(app.translate("Local Folder:")), 0, cell, 5);
    blank();
    grid->Add(m_localFolderText, 0, cell, 5);
    blank();
    grid->Add(m_selectLocalButton, 0, cell, 5);

    const wxString types[] = {app.translate("Two-way sync"), app.translate("One-way sync (Remote to Local)")};
    m_syncTypeCombo = new wxComboBox(this, wxID_ANY, app.translate("Sync Type"), wxDefaultPosition, wxDefaultSize, 2,
                                     types, wxCB_READONLY);
    m_syncTypeCombo->SetSelection(0);
    grid->Add(label(app.translate("Sync Type:")), 0, cell, 5);
    blank();
    grid->Add(m_syncTypeCombo, 0, cell | wxEXPAND, 5);
    blank();
    blank();

    const wxString tip = "Sync permissions from server to local NTFS folder";
    auto* permLabel = label(app.translate("Sync Permissions\nFrom Remote Folder:"));
    permLabel->SetToolTip(tip);
    m_syncPermissionsCheck = new wxCheckBox(this, kSyncPermissionsId, "");
    m_syncPermissionsCheck->SetToolTip(tip);
    grid->Add(permLabel, 0, cell, 5);
    blank();
    grid->Add(m_syncPermissionsCheck, 0, cell | wxEXPAND, 5);
    blank();
    blank();
    top->Add(grid, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_addButton = new wxButton(this, wxID_OK, app.translate("Add Folder"), wxDefaultPosition, wxSize(150, -1));
    m_cancelButton = new wxButton(this, wxID_CANCEL, app.translate("Cancel"), wxDefaultPosition, wxSize(150, -1));
    buttons->Add(m_addButton, 0, wxALL, 3);
    buttons->Add(m_cancelButton, 0, wxALL, 3);
    top->Add(buttons, 0, wxALL, 10);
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
    const wxString chosen = prompts().folderChooser(wxGetApp().translate("Choose Folder Location"), "", nullptr);
    if (chosen.empty()) return;
    const std::string path = chosen.ToStdString(wxConvUTF8);
    WxSyncApp& app = wxGetApp();
    if (Brisel::Util::isUncPath(path)) {
        const auto records = app.runner ? app.runner->getConfigRecords() : Nimbrel::SAXRecordList();
        if (records.empty() || Nimbrel::recordValue(records[0], "allowuncpaths") != "1") {
            prompts().messageBox(app.translate("Selected folder is a UNC (network) path. Please choose a local folder"),
                                 app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
            return;
        }
    }
    acceptLocalFolder(path);
}

void WxNewFileServerFolderDialog::OnSelectRemoteFolder(wxCommandEvent&) {
    auto* selector = new WxRemoteFolderSelector("SYNCABLE", this, 21402, _("Select Remote Folder"),
                                                wxDefaultPosition, wxSize(600, 400),
                                                wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    if (selector->ShowModal() == wxID_OK) {
        const std::string path = selector->getSelectedPath();
        if (!path.empty()) acceptRemoteFolder(path);
    }
    selector->Destroy();
}

void WxNewFileServerFolderDialog::OnSyncPermissionsChecked(wxCommandEvent&) {
    if (!m_syncPermissionsCheck->GetValue()) {
        m_syncPermissions = 0;
        return;
    }
    WxSyncApp& app = wxGetApp();
    if (prompts().messageBox(app.translate("Warning: Server Permissions will overwrite any locally defined NTFS "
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

}  // namespace Sync
}  // namespace Brisel
