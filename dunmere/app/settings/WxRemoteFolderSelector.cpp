#include "dunmere/app/settings/WxRemoteFolderSelector.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>

#include "connector/MwConnector.h"
#include "dunmere/app/settings/DialogSignIn.h"
#include "dunmere/app/settings/logic/SelectorRules.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

namespace {
constexpr int kSelectButtonId = 21000;
constexpr int kFolderTreeId = 21404;
}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(WxRemoteFolderSelector, wxDialog);

WxRemoteFolderSelector::WxRemoteFolderSelector() = default;

WxRemoteFolderSelector::WxRemoteFolderSelector(const std::string& mode, wxWindow* parent, wxWindowID id,
                                               const wxString& title, const wxPoint& pos, const wxSize& size,
                                               long style)
    : m_mode(mode) {
    init(parent, id, title, pos, size, style);
}

WxRemoteFolderSelector::~WxRemoteFolderSelector() = default;

void WxRemoteFolderSelector::init(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                  const wxSize& size, long style) {
    wxDialog::Create(parent, id, title, pos, size, style);
    createControls();
    Centre(wxBOTH);
    bool signedIn = false;
    m_connector = signInDialogConnector(signedIn);
    if (signedIn) listFolder(m_folderTree->GetRootItem(), "");
}

void WxRemoteFolderSelector::createControls() {
    m_selectButton = new wxButton(this, kSelectButtonId, wxGetApp().translate("Select"));
    m_folderTree = new wxTreeCtrl(this, kFolderTreeId, wxDefaultPosition, wxSize(200, 200),
                                  wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT);
    auto* images = new wxImageList(16, 16, true);
    wxBitmap folder = wxArtProvider::GetBitmap(wxART_FOLDER, wxART_LIST, wxSize(16, 16));
    if (folder.IsOk() && (folder.GetWidth() != 16 || folder.GetHeight() != 16))
        folder = wxBitmap(folder.ConvertToImage().Rescale(16, 16));
    images->Add(folder);
    images->Add(folder);
    m_folderTree->AssignImageList(images);
    m_folderTree->AddRoot("Root", 0, 0, new MyTreeItemData("Root", false));

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_folderTree, 1, wxEXPAND | wxALL, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(m_selectButton, 0, wxALL, 10);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    SetSizer(top);
    Layout();
    Fit();
}

void WxRemoteFolderSelector::listFolder(const wxTreeItemId& parent, const std::string& serverPath) {
    if (!m_connector || !m_connector->isAuthenticated()) return;
    WxSyncApp& app = wxGetApp();
    const bool advancedOffline = app.runner && app.runner->getAdvancedOffline();
    Nimbrel::SAXRecordList records, meta;
    std::string error;
    // The notice goes before a box about the session comes up.
    if (!requestSignedIn(
            m_connector.get(),
            [&] {
                auto busy = prompts().busy(app.translate("Please wait..."), this);
                return m_connector->getFileList(serverPath, records, meta, error, 0, false, false);
            },
            this))
        return;
    const std::string profile = app.runner ? app.runner->getProfile() : std::string();
    for (const auto& entry : records) {
        const std::string path = Nimbrel::recordValue(entry, "path");
        const SelectorListing listing =
            selectorListing(Nimbrel::recordValue(entry, "type"), path,
                            Nimbrel::recordValue(entry, "issyncable"), m_mode, advancedOffline);
        if (!listing.listed) continue;
        const std::string own = selectorOwnFolderName(path, profile);
        const wxString name =
            own.empty() ? wxString::FromUTF8(Nimbrel::recordValue(entry, "name")) : app.translate(own);
        const wxTreeItemId item =
            m_folderTree->AppendItem(parent, name, 0, 0, new MyTreeItemData(path, listing.selectable));
        m_folderTree->SetItemHasChildren(item, true);
    }
}

void WxRemoteFolderSelector::OnItemExpanding(wxTreeEvent& event) {
    auto* data = dynamic_cast<MyTreeItemData*>(m_folderTree->GetItemData(event.GetItem()));
    if (!data || data->m_listed) return;
    data->m_listed = true;
    listFolder(event.GetItem(), data->m_path);
}

void WxRemoteFolderSelector::OnSelectionChanged(wxTreeEvent& event) {
    auto* data = event.GetItem().IsOk()
                     ? dynamic_cast<MyTreeItemData*>(m_folderTree->GetItemData(event.GetItem()))
                     : nullptr;
    const bool selectable = data && data->m_selectable;
    if (selectable) m_selectedPath = data->m_path;
    m_selectButton->Enable(selectable);
}

std::string WxRemoteFolderSelector::chooseSyncableFolder(wxWindow* parent) {
    auto* selector =
        new WxRemoteFolderSelector("SYNCABLE", parent, 21402, _("Select Remote Folder"), wxDefaultPosition,
                                   wxSize(600, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    std::string path;
    if (selector->ShowModal() == wxID_OK) path = selector->getSelectedPath();
    selector->Destroy();
    return path;
}

void WxRemoteFolderSelector::OnOK(wxCommandEvent&) { EndModal(m_selectedPath.empty() ? 0 : wxID_OK); }

// clang-format off
wxBEGIN_EVENT_TABLE(WxRemoteFolderSelector, wxDialog)
    EVT_BUTTON(kSelectButtonId, WxRemoteFolderSelector::OnOK)
    EVT_TREE_ITEM_EXPANDING(kFolderTreeId, WxRemoteFolderSelector::OnItemExpanding)
    EVT_TREE_SEL_CHANGED(kFolderTreeId, WxRemoteFolderSelector::OnSelectionChanged)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
