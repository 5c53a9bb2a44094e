/*
 * Builds the properties window and fills its Details page. The constructor signs in first and then
 * creates both pages; without a session it returns before any control exists, so later methods
 * must cope with null pointers and failed lookups. loadProperties then asks for the metadata sets,
 * the details and the sets on offer, in that order and over the one connector. The details
 * controls are created with fixed ids and found again by them, so an id is what ties
 * buildDetailsPage to loadDetails.
 */
#include "dunmere/app/properties/PropertiesDialog.h"

#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>

#include "connector/MwConnector.h"
#include "dunmere/app/browser/logic/DialogConnector.h"
#include "dunmere/app/properties/MetadataControls.h"
#include "dunmere/app/properties/VersionsDialog.h"
#include "dunmere/app/properties/logic/PropertiesRules.h"
#include "dunmere/app/settings/DialogSignIn.h"
#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/Resources.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const long kPropertiesStyle =
    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER;

// Gives null both when no window has the id and when the window found is of another class, so
// callers test the result before using it.
template <typename T>
T* detailsControl(wxWindow* dialog, int id) {
    return dynamic_cast<T*>(dialog->FindWindow(id));
}

wxStaticText* boldText(wxWindow* parent, const wxString& label) {
    auto* text = new wxStaticText(parent, wxID_ANY, label);
    text->SetFont(propertiesBoldFont());
    return text;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PropertiesDialog, wxFrame)
    EVT_NOTEBOOK_PAGE_CHANGED(PropertiesDialog::ID_NOTEBOOK, PropertiesDialog::OnNotebookPageChanged)
    EVT_BUTTON(PropertiesDialog::ID_VERSIONS, PropertiesDialog::OnShowVersions)
wxEND_EVENT_TABLE()
    // clang-format on

    PropertiesDialog::PropertiesDialog(const std::string& path, const Nimbrel::SAXRecordList& records,
                                       const std::string& word)
    : wxFrame(nullptr, wxID_ANY, fromUtf8(word) + wxGetApp().translate(" Properties"), wxDefaultPosition,
              wxSize(500, 500), kPropertiesStyle, "dialog"),
      accountRecords(records),
      titleWord(word),
      remotePath(path) {
    // Comes before the pages are built, because building them loads PNG files through
    // propertiesImage.
    registerImageHandlers();
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // A close that cannot be vetoed is passed on to the toolkit, whose own handler destroys
        // the frame. Any other close is not skipped, which keeps the window and its contents alive
        // while hidden.
        if (!event.CanVeto()) {
            event.Skip();
            return;
        }
        Hide();
    });
    bool loggedIn = false;
    connector = makeLoggedInConnector(accountRecords, loggedIn, 1);
    // A connector can come back although its sign-in failed. It then stays set, so loadProperties
    // still sends its requests, while the sizers and scrollers stay null.
    if (!connector || !loggedIn) {
        prompts().messageBox(wxGetApp().translate("Connection to server failed"),
                             wxGetApp().translate("Error"), wxOK | wxCENTRE, nullptr);
        return;
    }
    // The metadata controls take their ids by counting up from here, so the first pane gets 10001.
    // The dialog's code does not count down again, so the id of a removed pane is not given to a
    // later one.
    lastControlId = firstControlId;

    auto* outer = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // Must be set before the pages are built, since buildMetadataPage ends by laying it out.
    topSizer = new wxBoxSizer(wxVERTICAL);
    outer->SetSizer(topSizer);
    wxNotebook* notebook = new wxNotebook(outer, ID_NOTEBOOK);
    // The pages take what the Close button below them leaves.
    topSizer->Add(notebook, 1, wxEXPAND | wxALL, 5);
    buildDetailsPage(notebook);
    buildMetadataPage(notebook);
    addCloseButton(this, outer, topSizer, wxALL | wxALIGN_RIGHT);
    closeOnEscape(this);

    Bind(wxEVT_BUTTON, &PropertiesDialog::OnAddMetadataSet, this, ID_ADD);
    Bind(wxEVT_INIT_DIALOG, &PropertiesDialog::OnInitDialog, this);
    // Tall enough for the pages and the Close button below them, where the screen allows.
    wxSize size = outer->GetBestSize();
    size.x = std::max(size.x, 500);
    // On a display with a client area 768 pixels high the limit is 708: a best height of 900 is
    // cut to 708, one of 600 is kept. Without a display the best height stands.
    if (wxDisplay::GetCount() > 0) size.y = std::min(size.y, wxDisplay(0u).GetClientArea().GetHeight() - 60);
    SetClientSize(size);
    Centre(wxBOTH);
    // Comes after SetClientSize, so that the scroller's extent is worked out from the final window
    // size.
    relayoutMetadata();
}

PropertiesDialog::~PropertiesDialog() = default;

// Creates the controls of the page in the order they are shown and leaves most of them empty for
// loadDetails. Only the version rows are asked from the server and filled here. The connector is
// used without a test, so this may run only after the constructor's sign-in check.
void PropertiesDialog::buildDetailsPage(wxNotebook* notebook) {
    auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxSize(500, 500), wxTAB_TRAVERSAL);
    notebook->AddPage(page, wxGetApp().translate("Details"), true);
    detailsPageSizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(detailsPageSizer);
    detailsScroller = new wxScrolledWindow(page, ID_DETAILS_SCROLLER, wxDefaultPosition, wxDefaultSize,
                                           wxVSCROLL | wxBORDER_SIMPLE);
    // A horizontal rate of 0 leaves vertical scrolling only, in steps of 16 pixels.
    detailsScroller->SetScrollRate(0, 16);
    detailsPageSizer->Add(detailsScroller, 1, wxEXPAND | wxALL, 5);
    detailsSizer = new wxBoxSizer(wxVERTICAL);
    detailsScroller->SetSizer(detailsSizer);
    wxWindow* s = detailsScroller;
    const int centred = wxALL | wxALIGN_CENTER;

    auto* box = new wxStaticBox(s, wxID_ANY, "", wxDefaultPosition, wxSize(464, 200));
    auto* boxSizer = new wxStaticBoxSizer(box, wxVERTICAL);
    detailsSizer->Add(boxSizer, 0, 0, 0);
    boxSizer->Add(new wxStaticBitmap(box, ID_LARGE_ICON, propertiesImage("./generic.png"), wxDefaultPosition,
                                     wxSize(128, 128)),
                  0, centred, 5);
    auto* name = new wxStaticText(box, ID_NAME_TEXT, "", wxDefaultPosition, wxSize(128, 35),
                                  wxALIGN_CENTRE_HORIZONTAL | wxST_ELLIPSIZE_MIDDLE);
    name->SetFont(propertiesBoldFont());
    boxSizer->Add(name, 0, wxALIGN_CENTER, 0);

    detailsSizer->Add(new wxStaticText(s, wxID_ANY, ""), 0, wxALL, 5);

    auto* information = new wxFlexGridSizer(1, 2, 0, 0);
    information->AddGrowableCol(1);
    information->Add(boldText(s, wxGetApp().translate("Information")), 0, wxLEFT, 5);
    information->Add(new wxStaticLine(s, wxID_STATIC, wxDefaultPosition, wxSize(400, 1)), 0,
                     wxALIGN_CENTER_VERTICAL, 0);
    detailsSizer->Add(information, 0, wxEXPAND, 0);

    auto* pathRow = new wxFlexGridSizer(1, 2, 0, 0);
    pathRow->Add(
        new wxStaticBitmap(s, ID_PATH_ICON, propertiesImage("./file.png"), wxDefaultPosition, wxSize(16, 16)),
        0, centred, 5);
    pathRow->Add(
        new wxStaticText(s, ID_PATH_TEXT, "", wxDefaultPosition, wxSize(400, 15), wxST_ELLIPSIZE_MIDDLE), 0,
        centred, 5);
    detailsSizer->Add(pathRow, 0, 0, 0);

    auto* sizeRow = new wxFlexGridSizer(1, 1, 0, 0);
    auto* size =
        new wxStaticText(s, ID_SIZE_TEXT, "", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    // Stays hidden until loadDetails has a file's information; for a folder it is kept hidden.
    size->Hide();
    sizeRow->Add(size, 0, centred, 5);
    detailsSizer->Add(sizeRow, 0, 0, 0);

    auto* dateRow = new wxFlexGridSizer(1, 2, 0, 0);
    dateRow->Add(new wxStaticBitmap(s, ID_DATE_ICON, propertiesImage("./calendar.png"), wxDefaultPosition,
                                    wxSize(16, 16)),
                 0, centred, 5);
    dateRow->Add(
        new wxStaticText(s, ID_DATE_TEXT, "", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL), 0,
        centred, 5);
    detailsSizer->Add(dateRow, 0, 0, 0);

    // Matched by position with accessRights(): row i holds the permitted and the denied picture of
    // right i. The two must keep the same order, and a further right needs a further row here.
    static const char* const accessIcons[][2] = {
        {"./readpermitted.png", "./read_disabled.png"},   {"./writepermitted.png", "./write_disabled.png"},
        {"./sharepermitted.png", "./share_disabled.png"}, {"./syncpermitted.png", "./sync_disabled.png"},
        {"./emailpermitted.png", "./email_disabled.png"},
    };
    // One row of ten cells, two for each of the five icon pairs. The hidden picture of a pair
    // takes no room, so five pictures are seen side by side.
    auto* access = new wxFlexGridSizer(1, 10, 0, 0);
    for (std::size_t i = 0; i < accessRights().size(); ++i) {
        const AccessRight& right = accessRights()[i];
        access->Add(new wxStaticBitmap(s, right.permittedId, propertiesImage(accessIcons[i][0]),
                                       wxDefaultPosition, wxSize(30, 30)),
                    0, centred, 5);
        // Both pictures of a right exist from the start and loadDetails only switches between
        // them. Until it has an answer the permitted one is shown.
        auto* denied = new wxStaticBitmap(s, right.deniedId, propertiesImage(accessIcons[i][1]),
                                          wxDefaultPosition, wxSize(30, 30));
        denied->Hide();
        access->Add(denied, 0, centred, 5);
    }
    detailsSizer->Add(access, 0, 0, 0);

    detailsSizer->Add(new wxStaticText(s, wxID_ANY, ""), 0, wxALL, 5);

    // The version history: asked for before its header, which goes when the file has none.
    std::string folder, file;
    splitServerPath(remotePath, folder, file);
    Nimbrel::SAXRecordList meta, versions;
    std::string error;
    const bool listed = connector->getVersions(folder, file, meta, versions, error);
    auto* header = new wxFlexGridSizer(1, 3, 0, 0);
    wxStaticText* heading = boldText(s, wxGetApp().translate("Versions"));
    auto* line = new wxStaticLine(s, wxID_STATIC, wxDefaultPosition, wxSize(330, 1));
    auto* button =
        new wxBitmapButton(s, ID_VERSIONS, propertiesImage("./edit.png"), wxDefaultPosition, wxSize(30, 27));
    header->Add(heading, 0, wxLEFT, 5);
    header->Add(line, 0, wxALIGN_CENTER_VERTICAL, 0);
    header->Add(button, 0, 0, 0);
    // The header goes only when the server answered with an empty list. After a failed request it
    // stays, so the versions dialog can still be opened from here.
    if (listed && versions.empty()) {
        heading->Hide();
        line->Hide();
        button->Hide();
    }
    detailsSizer->Add(header, 0, 0, 0);
    // The profile comes from the first account record; the test keeps an empty list from being
    // indexed.
    const std::string profile =
        accountRecords.empty() ? "" : Nimbrel::recordValue(accountRecords[0], "profile");
    // dayText refers to this object, so it must live until the last version row has been made.
    const std::unique_ptr<LocaleDates> dates = shownDatesInLocale("%Y-%m-%d");
    const DayText dayText = [&](int year, int month, int day) { return dates->dayText(year, month, day); };
    for (std::size_t i = 0; i < versions.size(); ++i) {
        auto* row = new wxFlexGridSizer(1, 2, 0, 0);
        // The first version in the server's order gets the arrow, the later ones the history icon.
        // These icons share ID_PATH_ICON with the path row. FindWindow returns the first match in
        // creation order, so loadDetails still reaches the path row's icon as long as that row is
        // created before these.
        row->Add(
            new wxStaticBitmap(s, ID_PATH_ICON, propertiesImage(i == 0 ? "./arrow.png" : "./history.png"),
                               wxDefaultPosition, wxSize(16, 16)),
            0, centred, 5);
        row->Add(new wxStaticText(s, wxID_ANY, fromUtf8(versionLine(versions[i], profile, dayText))), 0,
                 centred, 5);
        detailsSizer->Add(row, 0, 0, 0);
    }

    // Sets the scrolled area from the finished content, so the scrollbar reaches the version rows
    // added last.
    detailsSizer->FitInside(detailsScroller);
    detailsPageSizer->Layout();
}

// Creates the Add row and an empty scroller. The panes come later through addMetadataSetPane,
// which needs metadataScroller and metadataSetsSizer from here; the choice is filled by
// loadAvailableMetadataSets.
void PropertiesDialog::buildMetadataPage(wxNotebook* notebook) {
    auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxSize(500, 500), wxTAB_TRAVERSAL);
    notebook->AddPage(page, wxGetApp().translate("Metadata"), false);
    metadataPageSizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(metadataPageSizer);
    auto* addRow = new wxBoxSizer(wxHORIZONTAL);
    addRow->Add(new wxButton(page, ID_ADD, wxGetApp().translate("Add")), 0, wxTOP | wxLEFT, 4);
    // The toolkit's own height: a choice cut to 23 pixels hides its text under this theme.
    addRow->Add(new wxChoice(page, ID_ADD_CHOICE, wxDefaultPosition, wxSize(368, -1)), 0, wxTOP, 6);
    metadataPageSizer->Add(addRow, 0, wxEXPAND | wxALL, 0);
    metadataScroller = new wxScrolledWindow(page, ID_METADATA_SCROLLER, wxDefaultPosition, wxDefaultSize,
                                            wxVSCROLL | wxBORDER_SIMPLE);
    metadataScroller->SetScrollRate(0, 16);
    metadataSetsSizer = new wxBoxSizer(wxVERTICAL);
    metadataScroller->SetSizer(metadataSetsSizer);
    metadataSetsSizer->FitInside(metadataScroller);
    metadataPageSizer->Add(metadataScroller, 1, wxEXPAND | wxALL, 5);
    metadataPageSizer->Layout();
    topSizer->Layout();
}

bool PropertiesDialog::loadProperties() {
    if (!connector) return true;
    Nimbrel::SAXRecordList meta, sets;
    std::string error;
    // The dialog's connector may hold a session the server has ended since it signed in: the
    // first request signs in again once; when that fails the user is told, once. A window whose
    // own sign-in failed has said so already and asks as it is.
    bool told = false;
    // The results are captured by reference, so a repeat after a new sign-in writes to the same
    // lists that are read below.
    const auto request = [&] { return connector->getAssociatedMetadataSets(remotePath, meta, sets, error); };
    if (connector->isAuthenticated() ? requestSignedIn(connector.get(), request, this, {}, &told) : request()) {
        if (!meta.empty()) {
            const int total = metaTotal(meta);
            // The announced total and the list's length may differ, and the smaller one ends the
            // loop: with a total of 3 and two sets received, two panes are made.
            if (total > 0) {
                for (int i = 0; i < total && i < static_cast<int>(sets.size()); ++i)
                    addMetadataSetPane(sets[i], false);
            } else if (total == 0) {
                // Only a total of exactly 0 says that the path has no sets. A negative total or an
                // empty meta list shows neither panes nor this text.
                showNoMetadataText();
            }
        }
    } else if (!told) {
        prompts().messageBox(fromUtf8(error), wxGetApp().translate("Error"), wxOK | wxICON_ERROR | wxCENTRE,
                             nullptr);
    }
    // After a failed sign-in the two loads below would only fail in turn, so they are left out.
    // After any other error they still run, as the details may be available without the metadata.
    if (told) return true;
    loadDetails();
    loadAvailableMetadataSets();
    return true;
}

// Fills the page from up to three requests: the file information, for a folder also the listing of
// its parent, and the access rights. The information and the rights are asked independently, and a
// failure of either leaves its controls as they were, without a message box.
void PropertiesDialog::loadDetails() {
    if (!connector) return;
    Nimbrel::SAXRecord info;
    if (connector->getFileInfo(remotePath, info) && info && !info->empty()) {
        const std::string name = Nimbrel::recordValue(info, "name");
        const std::string type = Nimbrel::recordValue(info, "type");
        const bool folder = type == "dir";
        auto* pathText = detailsControl<wxStaticText>(this, ID_PATH_TEXT);
        auto* sizeText = detailsControl<wxStaticText>(this, ID_SIZE_TEXT);
        const std::string shownPath = folder ? remotePath : name;
        if (pathText) {
            pathText->SetLabel(fromUtf8(shownPath));
            // The label is shortened in the middle when it does not fit, so the tool tip carries
            // the full text.
            pathText->SetToolTip(fromUtf8(shownPath));
        }
        if (sizeText) {
            sizeText->SetLabel(wxGetApp().translate("File size : ") +
                               fromUtf8(shownSizeText(Nimbrel::recordValue(info, "size"))));
            sizeText->Show(!folder);
        }
        if (folder) {
            if (auto* icon = detailsControl<wxStaticBitmap>(this, ID_PATH_ICON))
                icon->SetBitmap(propertiesImage("./folder_name.png"));
        }

        // Shown as the browser's rows show it: the seconds in the user's form, else the server's text.
        const auto dateOf = [](const Nimbrel::SAXRecord& record) {
            return shownEpochDate(Nimbrel::recordValue(record, "modifiedepoch"),
                                  Nimbrel::recordValue(record, "modified"));
        };
        std::string date;
        if (!folder) {
            date = dateOf(info);
        } else {
            // A folder's date is read from its entry in the parent's listing. For "/team/docs" the
            // last separator is at 5, so "/team" is listed and the entry whose fullfilename equals
            // "/team/docs" supplies the date. A path without a separator, or with its last one at
            // 0 as in "/docs", is not looked up and its date stays empty.
            const auto at = remotePath.find_last_of("/\\");
            if (at != std::string::npos && at != 0) {
                Nimbrel::SAXRecordList entries, meta;
                std::string error;
                if (connector->getFileList(remotePath.substr(0, at), entries, meta, error)) {
                    for (const auto& entry : entries) {
                        if (Nimbrel::recordValue(entry, "fullfilename") == remotePath) {
                            date = dateOf(entry);
                            break;
                        }
                    }
                }
            }
        }
        if (auto* dateText = detailsControl<wxStaticText>(this, ID_DATE_TEXT))
            dateText->SetLabel(fromUtf8(date));
        if (auto* nameText = detailsControl<wxStaticText>(this, ID_NAME_TEXT)) {
            nameText->SetLabel(fromUtf8(name));
            // Wrap breaks the text the label holds at that moment, so it has to follow SetLabel.
            // The 128 pixels are the width the label was created with.
            nameText->Wrap(128);
        }
        const std::string icon = largeIconFor(Nimbrel::recordValue(info, "ext"), type);
        // Without an icon name the generic picture from buildDetailsPage stays.
        if (!icon.empty()) {
            if (auto* large = detailsControl<wxStaticBitmap>(this, ID_LARGE_ICON))
                large->SetBitmap(propertiesImage(icon.c_str()));
        }
    }

    Nimbrel::SAXRecordList access;
    if (connector->getAccessDetailsForPath(remotePath, access) && !access.empty()) {
        for (const AccessRight& right : accessRights()) {
            // Only the exact text "1" counts as permitted; any other value shows the denied
            // picture.
            const bool permitted = Nimbrel::recordValue(access[0], right.key) == "1";
            auto* yes = FindWindow(right.permittedId);
            auto* no = FindWindow(right.deniedId);
            // The pair is switched only when both pictures are found. In a window whose pages were
            // not built neither is, and the loop passes over them.
            if (!yes || !no) continue;
            yes->Show(permitted);
            no->Show(!permitted);
            (permitted ? yes : no)
                ->SetToolTip(wxGetApp().translate(permitted ? right.permittedTip : right.deniedTip));
        }
    }
    if (detailsSizer) {
        // New labels and swapped pictures have changed the sizes, so the scrolled area and the
        // positions are worked out again.
        detailsSizer->FitInside(detailsScroller);
        detailsSizer->Layout();
    }
}

// Each click makes a new dialog, which is loaded before it is shown. It is handed a copy of the
// record list, so it cannot add to or remove from accountRecords.
void PropertiesDialog::OnShowVersions(wxCommandEvent&) {
    auto* versions = new VersionsDialog(this);
    versions->loadVersions(remotePath, Nimbrel::SAXRecordList(accountRecords));
    versions->Show();
}

// Skipping the event lets the toolkit's own initialisation handling run as well.
void PropertiesDialog::OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }

void PropertiesDialog::OnNotebookPageChanged(wxBookCtrlEvent&) {}

std::vector<MetadataAttributes> PropertiesDialog::parseAttributes(const Nimbrel::SAXRecord& set) {
    // The full name is needed: unqualified, the call would find this member function first and
    // call itself without end.
    return Brisel::Sync::parseAttributes(set);
}

}  // namespace Sync
}  // namespace Brisel
