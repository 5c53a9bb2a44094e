// The main window's Help page: product and version, the update check, and the troubleshooting
// commands (save the log, open the data folder, export and import the configuration).
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <fstream>
#include <sstream>

#include "dunmere/app/shell/OpenOnCommand.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/UpdateRules.h"
#include "dunmere/app/windows/MainWindowLook.h"
#include "dunmere/app/windows/WxMainDialog.h"
#include "dunmere/app/windows/logic/HomeStatus.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// Adds one row to the page and returns the empty sizer for its buttons, which the caller fills
// through addHelpButton. The texts take proportion 1 and the buttons 0, so spare width goes to the
// texts and the buttons stay at the right edge. Once added, the sizers belong to pageSizer: the
// caller must not delete the returned one.
wxBoxSizer* addHelpRow(wxWindow* page, wxSizer* pageSizer, const wxString& heading,
                       const wxString& description) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(makeHeading(page, wxID_STATIC, heading), 0, wxEXPAND | wxALL, 5);
    texts->Add(new wxStaticText(page, wxID_STATIC, description), 0, wxEXPAND | wxALL, 5);
    row->Add(texts, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    row->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    pageSizer->Add(row, 0, wxEXPAND | wxALL, 5);
    return buttons;
}

// The id passed here is what tells one button's command from another's, as no handler is bound at
// this point. The page is the button's parent and destroys it; the sizer only places it.
void addHelpButton(wxWindow* page, wxSizer* column, wxWindowID id, const wxString& label,
                   const wxString& tooltip) {
    auto* button = new wxButton(page, id, label);
    button->SetToolTip(tooltip);
    column->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

}  // namespace

// Stacks the rows in the order of the calls. The panel in m_helpPanel must already exist, because
// it becomes the parent of each control made here.
void WxMainDialog::createHelpPage(wxSizer* pageSizer) {
    WxSyncApp& app = wxGetApp();
    wxWindow* page = m_helpPanel;
    // The suffix is looked up with its leading space, so that space is part of the translation key
    // and a translated text has to bring its own.
    pageSizer->Add(
        makeHeading(page, ID_PRODUCT_LINE, wxString::FromUTF8(productName) + app.translate(" Ostrel")), 0,
        wxEXPAND | wxALL, 5);
    pageSizer->Add(new wxStaticText(page, wxID_STATIC,
                                    app.translate("Version: ") + wxString::FromUTF8(programVersionText())),
                   0, wxEXPAND | wxALL, 5);
    // The same variable is pointed at the next row's sizer further down, so a button lands in
    // whichever row was added last before it.
    wxSizer* column =
        addHelpRow(page, pageSizer, app.translate("Updates"), app.translate("Check for new versions"));
    addHelpButton(page, column, ID_CHECK_UPDATES, app.translate("Check For New Version"),
                  app.translate("Check for new versions of the sync app"));
    pageSizer->Add(new wxStaticLine(page, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
                   wxEXPAND | wxALL, 5);
    column = addHelpRow(page, pageSizer, app.translate("Troubleshooting"),
                        app.translate("Collect more information required for technical support"));
    addHelpButton(page, column, ID_EXPORT_LOGS, app.translate("Save Log File"),
                  app.translate("Save the most latest log file to send for troubleshooting or support"));
    addHelpButton(page, column, ID_OPEN_DATA_FOLDER, app.translate("Open Sync Data Folder"),
                  app.translate("Open the Sync data folder for additional troubleshooting or support"));
    addHelpButton(page, column, ID_EXPORT_CONFIG, app.translate("Export Config"),
                  app.translate("Export the configuration"));
    addHelpButton(page, column, ID_IMPORT_CONFIG, app.translate("Import Config"),
                  app.translate("Import the configuration"));
    pageSizer->Add(new wxStaticLine(page, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
                   wxEXPAND | wxALL, 5);
}

// Asks the application for the result of the check and reports it. Despite its name, LoadURL hands
// back an update result here, and that value alone selects the message.
void WxMainDialog::checkForUpdates() {
    WxSyncApp& app = wxGetApp();
    switch (app.LoadURL(true)) {
        // A newer version gets no message from this switch. The Home page reads
        // app.newerVersionFound for itself in refreshStatus.
        case UpdateCheckResult::newer:
            break;
        case UpdateCheckResult::notNewer:
            prompts().messageBox(app.translate("You are already running the latest version!"),
                                 app.translate("Check for New Versions"), wxOK | wxICON_INFORMATION, nullptr);
            break;
        case UpdateCheckResult::failed:
            prompts().messageBox(app.translate("Could not check for new versions."),
                                 app.translate("Check for New Versions"), wxOK | wxICON_ERROR, nullptr);
            break;
    }
}

// Opens the folder from getBasePath, while OnExportLogs takes the log from getDataPath; keep the
// two calls apart when changing either.
void WxMainDialog::openDataFolder() {
    WxSyncApp& app = wxGetApp();
    if (!app.runner) return;
    // By the gettext convention N_ only marks a text for translation, so both go to openOnCommand
    // in their source language. The first is for a program that could not be started, the second
    // for one that started and failed.
    openOnCommand(app.runner->getBasePath(),
                  {N_("The sync data folder could not be opened: no program to open it could be started."),
                   N_("The sync data folder could not be opened: the program that opens it failed.")},
                  nullptr);
}

// The event carries nothing the check needs, so the work sits in a method that can be called
// without one.
void WxMainDialog::OnCheckForUpdates(wxCommandEvent&) { checkForUpdates(); }

void WxMainDialog::OnOpenDataFolder(wxCommandEvent&) { openDataFolder(); }

// Copies the current log to a place the user picks. The target is asked for first; the source is
// looked at only after a path has been chosen.
void WxMainDialog::OnExportLogs(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    KwAppRunner* runner = app.runner;
    // Local time down to the second, with hyphens throughout because Windows allows no colon in a
    // file name: 14:07:09 ends the stamp as 14-07-09.
    const std::string stamp = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%Y-%m-%d-%H-%M-%S");
    const wxString chosen =
        prompts().fileChooser(app.translate("Choose Folder to save logs to"), wxEmptyString,
                              wxString::FromUTF8(exportedLogFileName(stamp)),
                              wxFileSelectorDefaultWildcardStr, wxFD_SAVE | wxFD_OVERWRITE_PROMPT, nullptr);
    // An empty path means the dialog was cancelled. The runner has to be tested before getDataPath
    // is called on it below.
    if (chosen.empty() || !runner) return;
    const std::string target = chosen.ToStdString(wxConvUTF8);
    const std::string source = runner->getDataPath() + "/syncfs.log";
    // Both the existence test and the copy can throw, for instance on a full disk, so both are
    // inside the block. An absent log leaves from here without a message.
    try {
        if (!Poco::File(source).exists()) return;
        Poco::File(source).copyTo(target);
    } catch (const std::exception& e) {
        // The exception text goes to the log only; the user is shown the path that could not be
        // written.
        Poco::Logger::get("Sync").error("Brisel::Sync::WxMainDialog::OnExportLogs : " +
                                        std::string(e.what()));
        prompts().messageBox(app.translate("The log file could not be saved to ") + chosen,
                             app.translate("Log Not Exported"), wxOK | wxICON_ERROR, nullptr);
        // Leaves here so that the success message below follows only a finished copy.
        return;
    }
    prompts().messageBox(app.translate("Log file saved to ") + chosen, app.translate("Log Exported"),
                         wxOK | wxICON_INFORMATION, nullptr);
}

// The save dialog has already asked about overwriting, so the chosen file may exist when
// exportConfig gets its path. The bool it returns decides between the two messages.
void WxMainDialog::OnExportConfig(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    const wxString chosen =
        prompts().fileChooser(app.translate("Choose Export Path"), wxEmptyString, "dunmereconfig.xml",
                              wxFileSelectorDefaultWildcardStr, wxFD_SAVE | wxFD_OVERWRITE_PROMPT, nullptr);
    if (chosen.empty() || !app.runner) return;
    if (!app.runner->exportConfig(chosen.ToStdString(wxConvUTF8))) {
        prompts().messageBox(app.translate("Config export failed."), app.translate("Config Export Failed"),
                             wxOK | wxICON_ERROR, nullptr);
        return;
    }
    prompts().messageBox(app.translate("Config exported to ") + chosen,
                         app.translate("Config Export Complete"), wxOK, nullptr);
}

// Reads the chosen file whole and hands its text to the runner. Failing to read and failing to
// apply have separate messages; a successful import shows none from here.
void WxMainDialog::OnImportConfig(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    const wxString chosen = prompts().fileChooser(
        wxGetTranslation(app.translate("Choose Configuration to Import")), wxEmptyString, wxEmptyString,
        wxFileSelectorDefaultWildcardStr, wxFD_OPEN | wxFD_FILE_MUST_EXIST, this);
    if (chosen.empty() || !app.runner) return;
    std::string text;
    // Stays false when the file cannot be opened, which leads to the message about reading.
    bool read = false;
    {
        // Binary mode passes the bytes on unchanged, with no line-ending conversion on Windows.
        // The enclosing block closes the file before the configuration is applied.
        std::ifstream in(chosen.ToStdString(wxConvUTF8), std::ios::binary);
        if (in) {
            std::ostringstream content;
            // An empty file sets the fail bit on content, not on in, so it still counts as read
            // and goes to applyConfigXml as an empty text.
            content << in.rdbuf();
            read = !in.bad();
            text = content.str();
        }
    }
    if (!read) {
        prompts().messageBox(app.translate("The configuration file could not be read: ") + chosen,
                             app.translate("Config Import Failed"), wxOK | wxICON_ERROR, nullptr);
        return;
    }
    bool applied = false;
    // A throw is treated like a false return, so one message covers both and no exception leaves
    // the event handler.
    try {
        applied = app.runner->applyConfigXml(text);
    } catch (...) {
        applied = false;
    }
    if (!applied)
        prompts().messageBox(app.translate("The configuration could not be imported: ") + chosen,
                             app.translate("Config Import Failed"), wxOK | wxICON_ERROR, nullptr);
}

}  // namespace Sync
}  // namespace Brisel
