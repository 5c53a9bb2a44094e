/*
 * Shows the stored versions of one server file and carries out what the user asks of them.
 * loadVersions signs in and keeps the connector that later requests share; buildVersionsList then
 * fetches the versions and draws a header and one row per version. Each button carries the folder,
 * name and id of its version, so a handler needs just the clicked button to send its request.
 * Handlers that change the versions queue a rebuild instead of calling it, because a rebuild
 * destroys the very button whose click is being handled.
 */
#include "dunmere/app/properties/VersionsDialog.h"

#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <array>

#include "connector/MwConnector.h"
#include "dunmere/app/browser/logic/DialogConnector.h"
#include "dunmere/app/properties/MetadataControls.h"
#include "dunmere/app/properties/logic/PropertiesRules.h"
#include "dunmere/app/settings/DialogSignIn.h"
#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const long kVersionsStyle =
    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxSTAY_ON_TOP;

// Takes UTF-8, so connector errors and translated pieces can be joined as plain std::string and
// converted once, here.
void versionsErrorBox(const std::string& text) {
    prompts().messageBox(fromUtf8(text), wxGetApp().translate("Error"), wxOK | wxICON_ERROR, nullptr);
}

}  // namespace

// The table stays empty because the row buttons come and go with each rebuild and are bound one by
// one in buildVersionsList.
wxBEGIN_EVENT_TABLE(VersionsDialog, wxDialog) wxEND_EVENT_TABLE()

    versionInfoButton::versionInfoButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap,
                                         const wxPoint& pos, const wxSize& size, long style,
                                         const wxValidator& validator, const wxString& name)
    : wxBitmapButton(parent, id, bitmap, pos, size, style, validator, name) {}

// The handlers read these three back from the clicked button, so they have to be set before the
// button can be clicked.
void versionInfoButton::setVersionInfo(const std::string& folder, const std::string& file,
                                       const std::string& id) {
    folderPath = folder;
    fileName = file;
    fileId = id;
}

VersionsDialog::VersionsDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxGetApp().translate("Previous Versions"), wxDefaultPosition,
               wxSize(800, 500), kVersionsStyle, "dialog") {
    // Raw pointers are enough for the windows and sizers here: wxWidgets deletes child windows
    // with their parent, and a sizer with the window it was set on.
    versionsScroller =
        new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_SIMPLE);
    // A horizontal rate of 0 turns sideways scrolling off; the list moves up and down in steps of
    // 16 pixels.
    versionsScroller->SetScrollRate(0, 16);
    versionsSizer = new wxBoxSizer(wxVERTICAL);
    versionsScroller->SetSizer(versionsSizer);
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The proportion of 1 gives the list the spare height when the dialog is resized.
    top->Add(versionsScroller, 1, wxEXPAND);
    addCloseButton(this, this, top, wxALL | wxALIGN_RIGHT);
    SetSizer(top);
    closeOnEscape(this);
}

VersionsDialog::~VersionsDialog() = default;

void VersionsDialog::loadVersions(const std::string& path, const Nimbrel::SAXRecordList& records) {
    remotePath = path;
    accountRecords = records;
    bool loggedIn = false;
    connector = makeLoggedInConnector(accountRecords, loggedIn, 1);
    // Returning here leaves the scroller without even a header, since buildVersionsList is what
    // creates it.
    if (!connector || !loggedIn) return;
    buildVersionsList();
    CentreOnParent(wxBOTH);
}

namespace {

// The widest line `text` needs in `font`, and, where it may wrap at its words, its widest word.
int textWidth(wxWindow* window, const wxString& text, const wxFont& font, bool wrapsAtWords) {
    int widest = 0;
    // The '\0' turns off wxSplit's escape character, which is a backslash by default and would
    // otherwise swallow separators that follow one. With wrapsAtWords false the text is cut at
    // line breaks alone, so a whole line counts as one piece.
    for (const wxString& piece : wxSplit(text, wrapsAtWords ? ' ' : '\n', '\0')) {
        int width = 0;
        window->GetTextExtent(piece, &width, nullptr, nullptr, nullptr, &font);
        widest = std::max(widest, width);
    }
    return widest;
}

}  // namespace

// Works in two passes: the texts of all rows are collected first, because a column's width depends
// on its widest cell, and the controls are created only once the widths are known. Can be called
// again at any time except from a row button's own handler, since it starts by destroying the
// rows.
void VersionsDialog::buildVersionsList() {
    // Each destroyed window also takes itself out of its sizer, so versionsSizer is empty again
    // and the new header and rows don't pile up below old ones.
    versionsScroller->DestroyChildren();
    if (!connector) return;
    std::string folder, name;
    splitServerPath(remotePath, folder, name);

    Nimbrel::SAXRecordList meta, versions;
    std::string error;
    // The lambda fills locals by reference, so the request has to finish before this function
    // returns. If it fails, `rows` stays empty and just the header is drawn.
    const bool listed = requestSignedIn(
        connector.get(), [&] { return connector->getVersions(folder, name, meta, versions, error); }, this);
    constexpr std::size_t kColumns = 5;
    // The server's times in the user's locale, as the Details page writes a version's day.
    const std::unique_ptr<LocaleDates> dates = shownDatesInLocale("%Y-%m-%d");
    // Holds `dates` by reference and so must not outlive it; both are used only within this
    // function.
    const DayTimeText dayTimeText = [&](int year, int month, int day, int hour, int minute, int second) {
        return dates->dayTimeText(year, month, day, hour, minute, second);
    };
    std::vector<std::array<std::string, kColumns>> rows;
    if (listed) {
        // One row is pushed per version, in the server's order, so rows[i] and versions[i]
        // describe the same version in the drawing loop below. Index 0 is taken to be the live
        // version and gets a label instead of its number.
        for (std::size_t i = 0; i < versions.size(); ++i) {
            const Nimbrel::SAXRecord& v = versions[i];
            const std::string createdBy = Nimbrel::recordValue(v, "createdby");
            rows.push_back(
                {i == 0 ? wxGetApp().translateStd("Current Version")
                        : Nimbrel::recordValue(v, "versionnumber"),
                 shownSizeText(Nimbrel::recordValue(v, "size")),
                 shownServerTime(Nimbrel::recordValue(v, "createdon"), dayTimeText),
                 createdBy.empty() ? std::string() : wxGetApp().translateStd("Created by ") + createdBy,
                 shownServerTime(Nimbrel::recordValue(v, "versionedon"), dayTimeText)});
        }
    }

    // Each column as wide as its widest cell, and as the longest word of its title (which wraps
    // onto a second line where it is long), in any language.
    const std::array<const char*, kColumns> titles = {N_("Version Number"), N_("Size"), N_("Created On"),
                                                      N_("Created By"), N_("Versioned On")};
    // Smallest widths in pixels; the loop only ever widens them. A size text measuring 90 pixels,
    // for example, raises the second column from 75 to 90, while one of 40 leaves it at 75.
    std::array<int, kColumns> widths = {125, 75, 125, 125, 125};
    const wxFont bold = propertiesBoldFont();
    for (std::size_t c = 0; c < kColumns; ++c) {
        widths[c] =
            std::max(widths[c], textWidth(versionsScroller, wxGetApp().translate(titles[c]), bold, true));
        for (const auto& row : rows)
            widths[c] = std::max(
                widths[c], textWidth(versionsScroller, fromUtf8(row[c]), versionsScroller->GetFont(), false));
    }

    auto* header = new wxPanel(versionsScroller, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // One line of 8 columns: the 5 texts and up to 3 buttons of a row. The header fills the first
    // 5. Header and rows are separate grids, and their columns line up only because both use the
    // same `widths` and the same border of 5.
    auto* headerGrid = new wxFlexGridSizer(1, 8, 0, 0);
    for (std::size_t c = 0; c < kColumns; ++c) {
        // As high as its lines: a longer title (French, German) wraps onto a second one.
        auto* text = new wxStaticText(header, wxID_ANY, wxGetApp().translate(titles[c]), wxDefaultPosition,
                                      wxSize(widths[c], -1));
        // The order matters: Wrap measures with the current font, and GetBestSize gives the height
        // of both lines only after the text has been wrapped.
        text->SetFont(bold);
        text->Wrap(widths[c]);
        text->SetMinSize(wxSize(widths[c], text->GetBestSize().y));
        headerGrid->Add(text, 1, wxEXPAND | wxALL, 5);
    }
    header->SetSizer(headerGrid);
    versionsSizer->Add(header, 0, 0, 0);

    // Ids restart at 200 on each rebuild. The live row's panel takes 201, its cells 202 to 206 and
    // its download button 207; the next row starts at 208 and its three buttons get 214 to 216.
    // Within one list no id occurs twice, which clickedButton depends on.
    int nextId = 200;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Nimbrel::SAXRecord& v = versions[i];
        auto* row =
            new wxPanel(versionsScroller, ++nextId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        row->SetBackgroundColour(i % 2 == 0 ? wxColour(255, 255, 255) : wxColour(240, 240, 240));
        auto* grid = new wxFlexGridSizer(1, 8, 0, 0);
        for (std::size_t c = 0; c < kColumns; ++c) {
            // Its column holds it whole: no wrap, which the row's height would cut.
            auto* cell = new wxStaticText(row, ++nextId, fromUtf8(rows[i][c]), wxDefaultPosition,
                                          wxSize(widths[c], c == 0 ? 20 : 15), wxST_NO_AUTORESIZE);
            grid->Add(cell, 1, wxEXPAND | wxALL, 5);
        }
        struct Action {
            const char* image;
            const char* tip;
            void (VersionsDialog::*handler)(wxCommandEvent&);
        };
        std::vector<Action> actions = {
            {"./download.png", N_("Click here to download version"), &VersionsDialog::OnDownloadVersion}};
        // The live version can only be downloaded; deleting or making live is offered from the
        // second row on.
        if (i > 0) {
            actions.push_back({"./delete.png", N_("Delete this version"), &VersionsDialog::OnDeleteVersion});
            actions.push_back(
                {"./makelive.png", N_("Make this version live"), &VersionsDialog::OnMakeVersionLive});
        }
        for (const Action& action : actions) {
            auto* button =
                new versionInfoButton(row, ++nextId, propertiesImage(action.image), wxDefaultPosition,
                                      wxSize(30, 20), wxBU_AUTODRAW, wxDefaultValidator, "button");
            // The file name comes from the version's own record, not from remotePath; only the
            // folder is shared by all rows.
            button->setVersionInfo(folder, Nimbrel::recordValue(v, "filename"),
                                   Nimbrel::recordValue(v, "fileid"));
            button->SetToolTip(wxGetApp().translate(action.tip));
            // Bound on the button, not by id on the dialog: ids repeat after every rebuild.
            button->Bind(wxEVT_BUTTON, action.handler, this);
            grid->Add(button, 1, wxEXPAND | wxALL, 5);
        }
        row->SetSizer(grid);
        versionsSizer->Add(row, 0, 0, 0);
    }
    // Gives the scroller the sizer's full height as its virtual size; without it the scroll bar
    // would not match the new rows.
    versionsSizer->FitInside(versionsScroller);
}

// Searches the dialog's descendants for the event's id. That finds the right button because the
// previous list is destroyed before its ids are used again. Gives null when nothing has the id or
// the window found is of another type, so handlers must check.
versionInfoButton* VersionsDialog::clickedButton(const wxCommandEvent& event) {
    return dynamic_cast<versionInfoButton*>(FindWindow(event.GetId()));
}

// Needed after rows are hidden or rebuilt: the sizer closes the gaps, the scroll range follows the
// new height, and the dialog then places its own children.
void VersionsDialog::relayout() {
    versionsSizer->Layout();
    versionsSizer->FitInside(versionsScroller);
    Layout();
}

void VersionsDialog::OnDownloadVersion(wxCommandEvent& event) {
    versionInfoButton* button = clickedButton(event);
    if (!button) return;
    const wxString chosen =
        prompts().folderChooser(wxGetApp().translate("Choose Folder to Save to"), "", nullptr);
    // An empty path means the user cancelled, so nothing is requested and no message appears.
    if (chosen.empty()) return;
    // The name comes from the server: it may only ever name a file inside the chosen folder.
    const std::string target = versionDownloadTarget(utf8Of(chosen), button->fileName);
    if (target.empty()) {
        versionsErrorBox(
            wxGetApp().translateStd("The server sent a version name that cannot be used as a file name: ") +
            button->fileName);
        return;
    }
    if (!connector) return;
    std::string error;
    // Passed to requestSignedIn so that a failure it has already reported is not shown a second
    // time; the error box below appears only while this is still false.
    bool told = false;
    if (!requestSignedIn(
            connector.get(),
            [&] {
                return connector->downloadVersionedFile(button->folderPath, button->fileName, button->fileId,
                                                        target, error);
            },
            this, {}, &told) &&
        !told)
        versionsErrorBox(error);
}

void VersionsDialog::OnDeleteVersion(wxCommandEvent& event) {
    // Asked before anything else, so a cancel leaves both the server and the list untouched.
    if (prompts().messageBox(wxGetApp().translate("Delete the selected version of the file?"),
                             wxGetApp().translate("Confirm"), wxOK | wxCANCEL | wxICON_QUESTION,
                             nullptr) != wxOK)
        return;
    versionInfoButton* button = clickedButton(event);
    if (!button || !connector) return;
    std::string error;
    bool told = false;
    if (!requestSignedIn(
            connector.get(),
            [&] {
                return connector->deleteVersion(button->folderPath, button->fileName, button->fileId, error);
            },
            this, {}, &told)) {
        if (!told) versionsErrorBox(error);
        return;
    }
    // The row goes at once (hidden: its button is the one being clicked), then the box, then the
    // list from the server once this click is done.
    button->GetParent()->Hide();
    // A sizer gives hidden windows no space, so the rows below move up into the gap.
    relayout();
    prompts().messageBox(wxGetApp().translate("Version was deleted successfully."),
                         wxGetApp().translate("Success"), wxOK, nullptr);
    // Queued only after the box has closed. A modal box runs an event loop of its own, which could
    // carry out an earlier queued rebuild and destroy the button while this handler is still
    // running.
    CallAfter([this] {
        buildVersionsList();
        relayout();
    });
}

void VersionsDialog::OnMakeVersionLive(wxCommandEvent& event) {
    if (prompts().messageBox(
            wxGetApp().translate(
                "Current live version will be deleted and this version will be made live.Continue ? "),
            wxGetApp().translate("Confirm"), wxOK | wxCANCEL | wxICON_QUESTION, nullptr) != wxOK)
        return;
    versionInfoButton* button = clickedButton(event);
    if (!button || !connector) return;
    std::string error;
    bool told = false;
    if (!requestSignedIn(
            connector.get(),
            [&] {
                return connector->makeFileVersionLive(button->folderPath, button->fileName, button->fileId,
                                                      error);
            },
            this, {}, &told)) {
        if (!told) versionsErrorBox(error);
        return;
    }
    // Hides the header and all rows, since making a version live changes more than the clicked
    // row. Hiding leaves the child list as it is; destroying the windows here would change the
    // list under the loop and delete the clicked button.
    for (wxWindow* child : versionsScroller->GetChildren()) child->Hide();
    // The new list first, then the box; the old rows (this button among them) go once the click
    // has been handled.
    CallAfter([this] {
        buildVersionsList();
        relayout();
        prompts().messageBox(wxGetApp().translate("Version made live successfully."),
                             wxGetApp().translate("Success"), wxOK, nullptr);
    });
}

}  // namespace Sync
}  // namespace Brisel
