// The properties of one server file or folder, in a window of its own: a Details page (name, icon,
// size, date, the user's access rights, the version history with a button to the versions
// dialog) and a Metadata page (one collapsible pane per metadata set, with an editor per
// attribute; sets can be added, removed and saved).
//
// Made by the hub only, without a parent, and replaced by it on the next request. An ordinary
// window, not a dialog: window managers keep a dialog without a parent above every other window
// of the program, so the browser or the main window could no longer be raised above it. Closed,
// it hides as a dialog would; the hub destroys it. The window signs in with a session of its
// own; every server request runs on the GUI thread while the window is built or a button is
// handled. Boxes go through prompts().
#pragma once

#include <wx/frame.h>

#include <memory>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/app/properties/logic/MetadataModel.h"

class wxBookCtrlEvent;
class wxBoxSizer;
class wxNotebook;
class wxCalendarEvent;
class wxCollapsiblePaneEvent;
class wxHyperlinkEvent;
class wxScrolledWindow;

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

class PropertiesDialog : public wxFrame {
public:
    enum {
        ID_METADATA_SCROLLER = 100,
        ID_DETAILS_SCROLLER = 1000,
        ID_ADD = 20001,
        ID_ADD_CHOICE = 20002,
        ID_LARGE_ICON = 20003,
        ID_PATH_ICON = 20016,
        ID_PATH_TEXT = 20014,
        ID_DATE_TEXT = 20015,
        ID_DATE_ICON = 20017,
        ID_NO_METADATA = 20018,
        ID_NAME_TEXT = 20019,
        ID_NOTEBOOK = 20020,
        ID_SIZE_TEXT = 20021,
        ID_VERSIONS = 20022,
    };
    static const int firstControlId = 10000;

    // `path`: the server path (UTF-8); `records`: the account records to sign in with;
    // `titleWord`: put before " Properties" in the title. Shows "Connection to server failed"
    // and stays empty when no session can be had.
    PropertiesDialog(const std::string& path, const Nimbrel::SAXRecordList& records,
                     const std::string& titleWord);
    ~PropertiesDialog() override;

    // Fills the Metadata page's sets, the Details page and the Add choice. Always true.
    bool loadProperties();
    void loadDetails();

    // ---- Metadata page ----
    static std::vector<MetadataAttributes> parseAttributes(const Nimbrel::SAXRecord& set);
    void loadAvailableMetadataSets();
    void addMetadataSetPane(const Nimbrel::SAXRecord& set, bool expanded);
    void relayoutMetadata();

    // ---- Handlers ----
    void OnShowVersions(wxCommandEvent& event);
    void OnInitDialog(wxInitDialogEvent& event);
    void OnNotebookPageChanged(wxBookCtrlEvent& event);
    void OnCollapsiblePaneChanged(wxCollapsiblePaneEvent& event);
    void OnCalendarSelChanged(wxCalendarEvent& event);
    void OnAddMetadataSet(wxCommandEvent& event);
    void OnRemoveMetadataSet(wxHyperlinkEvent& event);
    void OnSaveMetadataValues(wxCommandEvent& event);

    wxBoxSizer* topSizer = nullptr;
    wxBoxSizer* metadataPageSizer = nullptr;
    wxBoxSizer* metadataSetsSizer = nullptr;
    wxScrolledWindow* metadataScroller = nullptr;
    wxBoxSizer* detailsPageSizer = nullptr;
    wxBoxSizer* detailsSizer = nullptr;
    wxScrolledWindow* detailsScroller = nullptr;
    int lastControlId = 0;
    Nimbrel::SAXRecordList accountRecords;
    std::string titleWord;
    std::string remotePath;
    std::shared_ptr<Nimbrel::MwConnector> connector;

private:
    void buildDetailsPage(wxNotebook* notebook);
    void buildMetadataPage(wxNotebook* notebook);
    void showNoMetadataText();
    // The sets that can be added to the path; false (after the error box) when the server fails.
    bool askAvailableSets(Nimbrel::SAXRecordList& meta, Nimbrel::SAXRecordList& sets);
    // The Add choice and button as a model, and back.
    AddChoice readAddChoice();
    void applyAddChoice(const AddChoice& state);

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
