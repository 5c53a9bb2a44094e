/*
 * Shows one conflict with its local file and newest conflict copy, and settles it with the version
 * picked. The constructor builds the controls from the activity and then sets the radio button the
 * caller asked for. On Resolve, OnOK passes control to resolveWithLocal or resolveWithRemote; each
 * confirms first, changes the disk, then deletes the activity rows and posts a status refresh.
 * Those steps run in that order so that a failure on disk leaves the rows in place and the dialog
 * open. The file path is derived afresh from m_activity through localPath each time it is needed.
 */
#include "dunmere/app/conflicts/WxResolveConflictDialog.h"

#include <Poco/Logger.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "dunmere/app/conflicts/logic/ConflictCopies.h"
#include "dunmere/app/shell/OpenOnCommand.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/GuiBridge.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

constexpr int kLocalRadioId = 30001;
constexpr int kRemoteRadioId = 30002;
constexpr int kOpenLocalId = 30003;
constexpr int kOpenRemoteId = 30004;
constexpr int kOpenLocationId = 30005;

// For /home/a/b.txt this gives b.txt. A path without a slash comes back whole, and one ending in a
// slash gives an empty string.
std::string lastComponentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "Modified on: <local time>, Size: <size>" in the program's language, the time in the language's
// own form; empty when the file cannot be read.
std::string conflictFileInfoLine(const std::string& path) {
    // lstat does not follow a symbolic link, so a link, like a folder, is not a regular file and
    // gets no information line.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    // Poco::Timestamp counts microseconds: 2 s and 500000000 ns become 2000000 + 500000 = 2500000.
    // The cast comes before the multiplication so that it is done in Poco's 64-bit type.
    const Poco::Timestamp modified(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                   st.st_mtim.tv_nsec / 1000);
    const std::string when = shownDatesInLocale("%Y-%m-%d %H:%M:%S")->text(modified);
    return translateStd("Modified on: ") + when + translateStd(", Size: ") + shownByteSize(st.st_size);
}

}  // namespace

// Creating the class by name needs the default constructor in the header. An object made that way
// has no window yet and null radio button pointers.
wxIMPLEMENT_DYNAMIC_CLASS(WxResolveConflictDialog, wxDialog);

WxResolveConflictDialog::WxResolveConflictDialog(wxWindow* parent, const KwActivityPtr& activity,
                                                 bool preselectRemote, wxWindowID id, const wxString& title,
                                                 const wxPoint& pos, const wxSize& size, long style)
    : m_activity(activity), m_preselectRemote(preselectRemote) {
    // Stops command events from this dialog's controls from travelling on to the parent window,
    // where the same ids could mean something else.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, title, pos, size, style, "dialog");
    createControls();
    // Can only run after createControls, which makes the two buttons. Both are set so that exactly
    // one is on at the start.
    m_remoteRadio->SetValue(m_preselectRemote);
    m_localRadio->SetValue(!m_preselectRemote);
    // Makes the size the controls need the minimum size as well, so the dialog cannot be shrunk
    // until they are cut off.
    GetSizer()->SetSizeHints(this);
    Fit();
    Centre(wxBOTH);
}

WxResolveConflictDialog::~WxResolveConflictDialog() = default;

// Adds this dialog's name for the log; the work is done by the namespace function of the same
// name.
bool WxResolveConflictDialog::deleteAllConflicts(const std::string& path) {
    return Brisel::Sync::deleteAllConflicts(path, "WxResolveConflictDialog::deleteAllConflicts");
}

// The qualified call is needed: without it the name would find this member, which takes the same
// arguments, and the method would call itself without end.
std::string WxResolveConflictDialog::getLatestConflictFile(const std::string& path, std::string& timeText) {
    return Brisel::Sync::getLatestConflictFile(path, timeText);
}

// The shared source of the path for showing, opening and resolving, so these agree on the file.
// Without an activity it passes an empty path to probePath. The database calls use the activity's
// fullPath directly and not this result.
std::string WxResolveConflictDialog::localPath() const {
    return probePath(m_activity ? m_activity->fullPath : std::string());
}

// Looks up the files first, because the radio button texts contain their names. The details are a
// snapshot: a copy that arrives while the dialog is open does not change them.
void WxResolveConflictDialog::createControls() {
    WxSyncApp& app = wxGetApp();
    const std::string local = localPath();
    m_localInfo = wxString::FromUTF8(conflictFileInfoLine(local));
    std::string copyTime;
    const std::string copy = getLatestConflictFile(local, copyTime);
    // Without a copy the remote choice is still offered, labelled as not found; resolveWithRemote
    // then reports it and leaves the dialog open.
    if (copy.empty()) {
        m_remoteLabel = app.translate("Conflict File Not Found");
        m_remoteInfo.clear();
    } else {
        m_remoteLabel = wxString::FromUTF8(lastComponentOf(copy));
        m_remoteInfo = wxString::FromUTF8(conflictFileInfoLine(copy));
    }

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(
        new wxStaticText(this, wxID_STATIC,
                         app.translate("Resolve the file synchronization conflict detected using one of the "
                                       "options below:")),
        0, wxEXPAND | wxALL, 5);
    // The grid fills row by row, two cells at a time: button and link, details and filler, an
    // empty row, then the same two rows for the remote file. That makes ten cells, so the fillers
    // are needed to keep each item in its column.
    auto* grid = new wxFlexGridSizer(5, 2, 0, 0);
    // The text arrives untranslated, marked with N_ by the caller so that it can be collected for
    // translation, and is translated here when the link is made.
    auto link = [this](int id, const char* text) {
        auto* l = new wxHyperlinkCtrl(this, id, wxGetApp().translate(text), "");
        l->SetNormalColour(wxColour("#0000FF"));
        l->SetHoverColour(wxColour("#0000FF"));
        l->SetVisitedColour(wxColour("#0000FF"));
        return l;
    };
    auto empty = [this] { return new wxStaticText(this, wxID_ANY, ""); };

    // wxRB_GROUP starts the group and the remote button, created later without it, joins in, so
    // choosing one clears the other.
    m_localRadio = new wxRadioButton(
        this, kLocalRadioId,
        app.translate("Use Local modified File: ") + wxString::FromUTF8(lastComponentOf(local)),
        wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    grid->Add(m_localRadio, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(link(kOpenLocalId, N_("Open Local")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, m_localInfo), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 20);
    grid->Add(empty(), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(empty(), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(empty(), 0, wxALIGN_CENTER_VERTICAL);
    m_remoteRadio =
        new wxRadioButton(this, kRemoteRadioId, app.translate("Use Remote Server File: ") + m_remoteLabel);
    grid->Add(m_remoteRadio, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(link(kOpenRemoteId, N_("Open Remote")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, m_remoteInfo), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 20);
    grid->Add(empty(), 0, wxALIGN_CENTER_VERTICAL);
    top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // wxID_OK goes to OnOK through the event table and so does not close the dialog by itself.
    // wxID_CANCEL has no entry here and gets the standard wxDialog handling, which closes it.
    buttons->Add(new wxButton(this, wxID_OK, app.translate("Resolve")), 0, wxALL | wxALIGN_CENTER_VERTICAL,
                 5);
    buttons->Add(new wxButton(this, kOpenLocationId, app.translate("Open Location")), 0,
                 wxALL | wxALIGN_CENTER_VERTICAL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, app.translate("Cancel")), 0, wxALL | wxALIGN_CENTER_VERTICAL,
                 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(top);
}

// A refused confirmation or a failed step returns false and leaves the dialog open, so the user
// can retry or choose the other file.
void WxResolveConflictDialog::OnOK(wxCommandEvent&) {
    bool resolved = false;
    if (m_localRadio->GetValue())
        resolved = resolveWithLocal();
    else if (m_remoteRadio->GetValue())
        resolved = resolveWithRemote();
    if (resolved) EndModal(wxID_OK);
}

// Keeps the local file as it is and settles the conflict by removing its copies.
bool WxResolveConflictDialog::resolveWithLocal() {
    WxSyncApp& app = wxGetApp();
    if (prompts().messageBox(app.translate("Resolve conflict using your local file?"),
                             app.translate("Confirm Change?"), wxYES_NO | wxICON_QUESTION, nullptr) != wxYES)
        return false;
    // Must succeed before the rows are deleted; otherwise the conflict would vanish from the log
    // while copies remain on disk.
    if (!deleteAllConflicts(localPath())) {
        prompts().messageBox(app.translate("Failed to remove all conflict files. Check if they are in use."),
                             app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    // Without a runner, an activity or a database the row deletion is skipped, and the resolution
    // still counts as done because the files are already settled.
    if (app.runner && m_activity) {
        if (auto db = app.runner->getActivityDB())
            db->deleteActivitiesForPath(m_activity->fullPath, m_activity->type);
    }
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    return true;
}

bool WxResolveConflictDialog::resolveWithRemote() {
    WxSyncApp& app = wxGetApp();
    const std::string local = localPath();
    std::string unusedTime;
    // The newest copy is looked up again now, so it can differ from the one shown when the dialog
    // was built. The confirmation therefore names the full path that will be used.
    const std::string copy = getLatestConflictFile(local, unusedTime);
    if (copy.empty()) {
        prompts().messageBox(app.translate("Failed to find server conflict files to replace local file"),
                             app.translate("Error"), wxOK | wxICON_INFORMATION, this);
        return false;
    }
    if (prompts().messageBox(
            app.translate("Resolve conflict using the file") + "\r\n" + wxString::FromUTF8(copy) + "?",
            app.translate("Confirm?"), wxYES_NO | wxICON_QUESTION, nullptr) != wxYES)
        return false;
    std::string why;
    // On failure the reason goes to the log and the user sees a general message. The return comes
    // before the clean-up, so the other copies and the activity rows are kept.
    if (!replaceWithConflictCopy(copy, local, why)) {
        Poco::Logger::root().error("WxResolveConflictDialog::resolveWithRemote " + copy + " -> " + local +
                                   ": " + why);
        prompts().messageBox(
            app.translate("Failed to resolve conflict. Check if the file is currently in use"),
            app.translate("Error"), wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    Poco::Logger::root().debug("CONFLICT RESOLUTION: Moving Local File : " + copy + " to " + local);
    // Runs only after the replacement has succeeded; done earlier, it could delete the very copy
    // that is to become the local file.
    deleteAllConflicts(local);
    if (app.runner && m_activity) {
        if (auto db = app.runner->getActivityDB())
            db->deleteActivitiesForPath(m_activity->fullPath, m_activity->type);
    }
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    return true;
}

// openTargetForConflictFile decides what is really opened, so both open links follow the same
// rule. The two texts separate a program that could not be started from one that failed.
void WxResolveConflictDialog::openFile(const std::string& path) {
    openOnCommand(openTargetForConflictFile(path),
                  {N_("The file could not be opened: no program to open it could be started."),
                   N_("The file could not be opened: the program that opens it failed.")},
                  this);
}

void WxResolveConflictDialog::OnOpenLocal(wxHyperlinkEvent&) { openFile(localPath()); }

// Searches for the newest copy at each click, so it opens the current one even if the label still
// names an older one, and says so when there is none.
void WxResolveConflictDialog::OnOpenRemote(wxHyperlinkEvent&) {
    std::string unusedTime;
    const std::string copy = getLatestConflictFile(localPath(), unusedTime);
    if (copy.empty()) {
        WxSyncApp& app = wxGetApp();
        prompts().messageBox(app.translate("Latest Conflict File not found"), app.translate("Error"),
                             wxOK | wxICON_INFORMATION, nullptr);
        return;
    }
    openFile(copy);
}

// Goes to the local file's location whichever radio button is chosen.
void WxResolveConflictDialog::OnOpenLocation(wxCommandEvent&) {
    revealOnCommand(localPath(), kLocationNotOpened, this);
}

// clang-format off
wxBEGIN_EVENT_TABLE(WxResolveConflictDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxResolveConflictDialog::OnOK)
    EVT_HYPERLINK(kOpenLocalId, WxResolveConflictDialog::OnOpenLocal)
    EVT_HYPERLINK(kOpenRemoteId, WxResolveConflictDialog::OnOpenRemote)
    EVT_BUTTON(kOpenLocationId, WxResolveConflictDialog::OnOpenLocation)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
