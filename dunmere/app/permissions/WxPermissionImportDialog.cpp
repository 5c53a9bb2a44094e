/*
 * Gathers a local and a server folder, then runs the permission import between them after a
 * confirmation. The two accept methods store the chosen paths and enable the Import button once
 * both are present, so OnOK can rely on them. Building the controls also redirects wxWidgets
 * logging into the dialog's text box, which is how progress lines reach the user. That redirection
 * has to be undone before the text box dies, so both Destroy and the destructor restore the
 * earlier target.
 */
#include "dunmere/app/permissions/WxPermissionImportDialog.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dunmere/app/settings/FolderPickGrid.h"
#include "dunmere/app/settings/WxRemoteFolderSelector.h"
#include "dunmere/app/settings/logic/SelectorRules.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/perm/NTFSPermImporter.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {
// The two button ids link the controls built in createControls to their entries in the event table
// below, so both places must use the same constants.
constexpr int kImportLocalTextId = 29511;
constexpr int kImportRemoteTextId = 29512;
constexpr int kImportSelectLocalId = 29513;
constexpr int kImportSelectRemoteId = 29514;
constexpr int kImportLogId = 29515;
}  // namespace

// The line is passed as an argument and not as the format, so a percent sign in a file name is
// printed as it stands.
void logDelegateHandler(const std::string& line) { wxLogMessage("%s", wxString::FromUTF8(line)); }

wxIMPLEMENT_DYNAMIC_CLASS(WxPermissionImportDialog, wxDialog);

// The title parameter is unnamed because it is ignored: the dialog sets its own translated title.
WxPermissionImportDialog::WxPermissionImportDialog(wxWindow* parent, wxWindowID id, const wxString&,
                                                   const wxPoint& pos, const wxSize& size, long style) {
    wxDialog::Create(parent, id, wxGetApp().translate("Import Permissions"), pos, size, style, "dialog");
    createControls();
    m_importButton->Disable();
    Centre(wxBOTH);
}

// Runs before the base class deletes the child windows, so the log target never outlives the text
// control it writes to. After Destroy it finds nothing left to do.
WxPermissionImportDialog::~WxPermissionImportDialog() { restoreLogTarget(); }

bool WxPermissionImportDialog::Destroy() {
    // The deletion itself may come late (after the toolkit's own clean-up at exit, which deletes
    // the active target): the earlier target goes back now.
    restoreLogTarget();
    return wxDialog::Destroy();
}

void WxPermissionImportDialog::restoreLogTarget() {
    if (!m_ownLogTarget) return;
    // If another target was installed in the meantime, it stays active. Setting a target does not
    // delete the one it replaces, so the dialog deletes its own in either case, and clearing the
    // pointer makes a second call harmless.
    if (wxLog::GetActiveTarget() == m_ownLogTarget) wxLog::SetActiveTarget(m_previousLogTarget);
    delete m_ownLogTarget;
    m_ownLogTarget = nullptr;
}

void WxPermissionImportDialog::createControls() {
    WxSyncApp& app = wxGetApp();
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(folderPickHeading(this, app.translate("Import Folder Permissions (ACLs) to Remote Server"), 9),
             0, wxALL, 10);

    FolderPickGrid grid(this, 8);
    grid.addFolderRow(N_("Remote Folder:"), kImportRemoteTextId, 400, kImportSelectRemoteId,
                      m_remoteFolderText, m_selectRemoteButton);
    grid.addFolderRow(N_("Local Folder:"), kImportLocalTextId, 400, kImportSelectLocalId, m_localFolderText,
                      m_selectLocalButton);
    m_logText = new wxTextCtrl(this, kImportLogId, "", wxDefaultPosition, wxSize(400, 200),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH);
    // The text control must exist first. The target being replaced is remembered, not deleted, so
    // that restoreLogTarget can put it back.
    m_ownLogTarget = new wxLogTextCtrl(m_logText);
    m_previousLogTarget = wxLog::SetActiveTarget(m_ownLogTarget);
    grid.addControlRow(N_("Log:"), m_logText);
    top->Add(grid.sizer(), 0);
    top->Add(folderPickButtons(this, N_("Import"), m_importButton, m_cancelButton), 0, wxALL, 10);
    SetSizer(top);
    top->SetSizeHints(this);
    Fit();
}

// The folders may be chosen in either order: whichever accept method runs second finds the other
// path set and enables the button.
void WxPermissionImportDialog::acceptLocalFolder(const std::string& path) {
    m_localFolderText->SetValue(wxString::FromUTF8(path));
    m_localPath = path;
    if (!m_remotePath.empty()) m_importButton->Enable();
}

bool WxPermissionImportDialog::acceptRemoteFolder(const std::string& path) {
    WxSyncApp& app = wxGetApp();
    // Checked before anything is stored, so a refusal leaves an earlier valid choice and the
    // button's state as they were.
    if (isSharedServerFolder(path)) {
        prompts().messageBox(
            app.translate("Selected folder is a shared folder. Importing folder permissions to shared "
                          "folders is not allowed"),
            app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    m_remoteFolderText->SetValue(wxString::FromUTF8(path));
    m_remotePath = path;
    if (!m_localPath.empty()) m_importButton->Enable();
    return true;
}

void WxPermissionImportDialog::OnChooseLocalFolder(wxCommandEvent&) {
    const wxString chosen =
        prompts().folderChooser(wxGetApp().translate("Choose Folder Location"), "", nullptr);
    // An empty result means nothing was chosen, and the previous folder is kept.
    if (!chosen.empty()) acceptLocalFolder(chosen.ToStdString(wxConvUTF8));
}

void WxPermissionImportDialog::OnSelectRemoteFolder(wxCommandEvent&) {
    const std::string path = WxRemoteFolderSelector::chooseSyncableFolder(this);
    if (!path.empty()) acceptRemoteFolder(path);
}

// Handles wxID_OK without skipping the event or ending the modal loop, so the dialog stays open
// after the import and its log can still be read.
void WxPermissionImportDialog::OnOK(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    if (prompts().messageBox(
            app.translate("Are you sure you want to import folder permissions to the selected server "
                          "folder? \nThis will over-write server side permissions."),
            app.translate("Confirm?"), wxYES_NO | wxICON_QUESTION, nullptr) != wxYES)
        return;
    wxLogMessage("%s", "Starting import...");
    NTFSPermImporter importer;
    const NTFSPermImporter::Progress progress = logDelegateHandler;
    // Without a runner the importer receives an empty record list instead of the configured ones.
    const Nimbrel::SAXRecordList records =
        app.runner ? app.runner->getConfigRecords() : Nimbrel::SAXRecordList();
    importer.importPermissions(m_localPath, m_remotePath, records, progress);
}

// clang-format off
wxBEGIN_EVENT_TABLE(WxPermissionImportDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxPermissionImportDialog::OnOK)
    EVT_BUTTON(kImportSelectLocalId, WxPermissionImportDialog::OnChooseLocalFolder)
    EVT_BUTTON(kImportSelectRemoteId, WxPermissionImportDialog::OnSelectRemoteFolder)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
