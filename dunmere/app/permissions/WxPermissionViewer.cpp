/*
 * Shows server permissions by location and, for the selected one, the matching local folder's
 * entries beside them. Opening the dialog builds the lists, signs in and calls loadData, which
 * fills the location list and selects its first row. A selection leads to showLocation, which
 * fetches users and groups through populateInfo the first time a row is shown and merges them into
 * the stored entries. Row numbers of the location list index both m_aclEntries and m_aclLoaded, so
 * those three must stay in step. Server steps run under a wrapper that logs exceptions instead of
 * letting them reach the event loop.
 */
#include "dunmere/app/permissions/WxPermissionViewer.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "connector/MwConnector.h"
#include "dunmere/app/permissions/logic/PermissionView.h"
#include "dunmere/app/settings/DialogSignIn.h"
#include "dunmere/app/shell/ListColumns.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/perm/NTFSPermHelper.h"

namespace Brisel {
namespace Sync {

namespace {

// Only the location list is bound in the event table. The two permission lists share one id, so
// they are told apart by their member pointers and not by id.
constexpr int kLocationListId = 13003;
constexpr int kAclListId = 13004;
// The starting columns take 130 + 30 + 80 = 240 pixels, which fits this width; fitAclColumns
// treats both values as minimums.
constexpr int kAclListWidth = 250;
constexpr int kAclListHeight = 150;

// The row number advances only for entries that exist, so with three entries and an empty second
// one, rows 0 and 1 are filled without a gap. A null entry adds nothing.
void fillAceRows(wxListCtrl* list, const KwACLEntryPtr& entry) {
    if (!entry) return;
    long row = 0;
    for (const auto& ace : entry->m_aces) {
        if (!ace) continue;
        const AceColumns columns = aceColumns(*ace);
        list->InsertItem(row, wxString::FromUTF8(columns.account));
        list->SetItem(row, 1, columns.inherited);
        list->SetItem(row, 2, wxString::FromUTF8(columns.permissions));
        ++row;
    }
}

// Runs one step of the viewer; what it throws is logged under the step's name and the viewer
// keeps what it shows.
template <typename Step>
void runViewerStep(const std::string& where, Step&& step) {
    Poco::Logger& log = Poco::Logger::root();
    // Poco::Exception derives from std::exception, so it has to be caught first or its displayText
    // would be lost. The last handler covers anything else thrown by the step.
    try {
        step();
    } catch (const Poco::Exception& e) {
        log.error(where + " Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const std::exception& e) {
        log.error(where + " Exception caught : " + e.what());
    } catch (...) {
        log.error(where + " Unknown Exception caught : ");
    }
}

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(WxPermissionViewer, wxDialog);

WxPermissionViewer::WxPermissionViewer(const std::string& remotePath, const std::string& localPath,
                                       wxWindow* parent, wxWindowID id, const wxString& title,
                                       const wxPoint& pos, const wxSize& size, long style)
    : m_remotePath(remotePath), m_localPath(localPath) {
    init(parent, id, title, pos, size, style);
}

WxPermissionViewer::~WxPermissionViewer() = default;

void WxPermissionViewer::init(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                              const wxSize& size, long style) {
    wxDialog::Create(parent, id, title, pos, size, style, "dialog");
    // The controls come before the sign-in because loadData inserts rows straight into them. When
    // the sign-in fails, the dialog still opens, with empty lists.
    createControls();
    Centre(wxBOTH);
    bool signedIn = false;
    m_connector = signInDialogConnector(signedIn);
    if (signedIn) loadData();
}

void WxPermissionViewer::createControls() {
    WxSyncApp& app = wxGetApp();
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_locationList = new wxListCtrl(this, kLocationListId, wxDefaultPosition, wxSize(500, 200),
                                    wxLC_REPORT | wxLC_SINGLE_SEL);
    m_locationList->AppendColumn(app.translate("Remote Location"), wxLIST_FORMAT_LEFT, 500);
    top->Add(m_locationList, 3, wxEXPAND | wxLEFT | wxTOP | wxBOTTOM, 10);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxFont headingFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Tahoma");
    // Builds one heading with its list and stores the list through the reference, so both
    // permission columns get the same layout and the members are set here.
    auto column = [&](const wxString& heading, wxListCtrl*& list) {
        auto* box = new wxBoxSizer(wxVERTICAL);
        auto* text = new wxStaticText(this, wxID_STATIC, heading);
        text->SetFont(headingFont);
        // The toolkit sizes a text for a font set after it was made only once it is shown: the
        // heading's room in its own font is reserved now, or it wraps and loses its second line.
        text->SetMinSize(text->GetTextExtent(heading));
        box->Add(text, 0, wxEXPAND | wxALL, 5);
        list = new wxListCtrl(this, kAclListId, wxDefaultPosition, wxSize(kAclListWidth, kAclListHeight),
                              wxLC_REPORT | wxLC_SINGLE_SEL);
        list->AppendColumn(app.translate("Account"), wxLIST_FORMAT_LEFT, 130);
        list->AppendColumn(app.translate("INH"), wxLIST_FORMAT_LEFT, 30);
        list->AppendColumn(app.translate("Perm"), wxLIST_FORMAT_LEFT, 80);
        box->Add(list, 1, wxEXPAND);
        row->Add(box, 1, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 10);
    };
    column(_("Remote Permissions"), m_remoteAclList);
    column(_("Local Permissions"), m_localAclList);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    SetSizer(top);
    fitAclColumns();
    Fit();
}

void WxPermissionViewer::fitAclColumns() {
    // The titles and entries show whole in any language: the columns take the room they need,
    // and the lists (and the window, when it is too small for them) grow with them.
    for (wxListCtrl* list : {m_remoteAclList, m_localAclList}) {
        // Widths are adjusted first because the list's minimum size is computed from them.
        widenColumnsToFit(list, {0, 1, 2});
        list->SetMinSize(wxSize(std::max(kAclListWidth, widthForColumns(list)), kAclListHeight));
    }
    wxSize size = GetSize();
    // IncTo only raises each dimension: a 600x400 window that needs 720x380 becomes 720x400. The
    // window therefore never shrinks when a location with shorter entries is selected.
    size.IncTo(GetSizer()->ComputeFittingWindowSize(this));
    if (size != GetSize()) SetSize(size);
    Layout();
}

void WxPermissionViewer::loadData() {
    const std::string where = "WxPermissionViewer::loadData";
    runViewerStep(where, [&] {
        Poco::Logger& log = Poco::Logger::root();
        Nimbrel::SAXRecordList meta, records;
        // An answer without metadata is treated like a failed request, even if the call itself
        // succeeded.
        if (!requestSignedIn(
                m_connector.get(), [&] { return m_connector->getACLSForPath(m_remotePath, meta, records); },
                this) ||
            meta.empty()) {
            log.error(where + " ERROR getting ACLS from server for path " + m_remotePath);
            return;
        }
        // All records are converted before the first row is inserted, so one bad record ends the
        // load with the location list still empty.
        for (const auto& record : records) {
            KwACLEntryPtr entry = NTFSPermHelper::createACLFromSaxRecord(record, false);
            if (!entry) {
                log.error(where + " Error: Bad Server Response (Bad Permission Record)");
                return;
            }
            m_aclEntries.push_back(entry);
        }
        // Sorting has to come before the rows are inserted, since each row takes its number from
        // the entry's position and showLocation uses that number as the index.
        sortAclEntriesByPath(m_aclEntries);
        for (std::size_t i = 0; i < m_aclEntries.size(); ++i) {
            const long row =
                m_locationList->InsertItem(static_cast<long>(i), wxString::FromUTF8(m_aclEntries[i]->m_path));
            m_locationList->SetItemData(row, static_cast<long>(i));
            m_aclLoaded.push_back(false);
        }
        // Selecting comes last because the selection event leads to showLocation, which needs the
        // rows and their m_aclLoaded flags in place.
        if (!m_aclEntries.empty())
            m_locationList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    });
}

// Fetches one kind of entry for one path. The filter goes to the server as given and also decides
// the conversion: "users" marks the records as users, and another value such as "groups" does not.
void WxPermissionViewer::populateInfo(const std::string& path, const std::string& filter,
                                      bool listInherited) {
    const std::string where = "WxPermissionViewer::populateInfo";
    runViewerStep(where, [&] {
        Poco::Logger& log = Poco::Logger::root();
        Nimbrel::SAXRecordList meta, records;
        const std::string tail = "with filters as '" + filter + "' and listInherited flag as '" +
                                 std::to_string(listInherited ? 1 : 0) + "'";
        if (!requestSignedIn(
                m_connector.get(),
                [&] { return m_connector->getACLS(path, listInherited ? "1" : "0", filter, meta, records); },
                this)) {
            log.error(where + " ERROR getting ACLS from server for path " + path + tail);
            return;
        }
        // Must precede the loop, which reads meta[0] for each record.
        if (meta.empty()) {
            log.error(where + " ERROR getting ACLS metadata from server for path " + path + tail);
            return;
        }
        // Records are merged one at a time, so those ahead of a bad record stay merged when the
        // loop stops.
        for (const auto& record : records) {
            KwACLEntryPtr entry = NTFSPermHelper::createACLSFromSaxRecord(path, record, meta[0],
                                                                          listInherited, filter == "users");
            if (!entry) {
                log.error(where + " Error: Bad Server Response (Bad Permission Record)");
                return;
            }
            mergeAclEntries(entry);
        }
    });
}

void WxPermissionViewer::mergeAclEntries(const KwACLEntryPtr& entry) {
    // The qualified name is needed: inside the class the member of the same name hides the free
    // function, and an unqualified call would not reach it.
    Brisel::Sync::mergeAclEntries(m_aclEntries, entry);
}

void WxPermissionViewer::OnLocationSelected(wxListEvent& event) { showLocation(event.GetIndex()); }

void WxPermissionViewer::showLocation(long row) {
    // Both lists are cleared before the range check, so an invalid row leaves them empty instead
    // of showing the previous location's entries.
    m_remoteAclList->DeleteAllItems();
    m_localAclList->DeleteAllItems();
    if (row < 0 || static_cast<std::size_t>(row) >= m_aclLoaded.size()) return;
    // Copied, not referenced, because populateInfo merges into m_aclEntries while the path is
    // still needed for the second request and the local lookup.
    const std::string path = m_aclEntries[row]->m_path;
    // Users and groups take one request each, and inherited entries are asked for in both.
    // Selecting the row again shows the stored entries without asking the server.
    if (!m_aclLoaded[row]) {
        populateInfo(path, "users", true);
        populateInfo(path, "groups", true);
        m_aclLoaded[row] = true;
    }
    // The entry is read from the vector again here, after the merges, so that what was just
    // fetched is included.
    fillAceRows(m_remoteAclList, m_aclEntries[row]);
    // Only a folder at or below the sync folder, reached without a link on the way, is read.
    const std::string local = localPathForAclRecord(path, m_remotePath, m_localPath);
    if (!local.empty()) {
        NTFSPermHelper helper;
        // The local side is read anew on each selection and not stored, unlike the server entries.
        // With no entry or an empty one, the local list stays blank.
        KwACLEntryPtr localEntry = helper.getKwACLEntryForPath(local);
        if (localEntry && !localEntry->m_aces.empty()) fillAceRows(m_localAclList, localEntry);
    }
    // Repeated after each selection because the new entries may be wider than the columns set for
    // the previous ones.
    fitAclColumns();
}

// clang-format off
wxBEGIN_EVENT_TABLE(WxPermissionViewer, wxDialog)
    EVT_LIST_ITEM_SELECTED(kLocationListId, WxPermissionViewer::OnLocationSelected)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
