// The stored versions of one server file: a list with the live version first, each row with a
// download button and, for the older versions, delete and make-live buttons.
//
// Opened by the properties dialog as its child, with a session of its own; every request runs on
// the GUI thread from a button's handler. A delete or make-live rebuilds the list from the server
// once the click that asked for it has been handled (the clicked button is part of the list).
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/dialog.h>

#include <memory>
#include <string>

#include "connector/SAXRecord.h"

class wxBoxSizer;
class wxScrolledWindow;

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

// A version row's button, with the identity of its version.
class versionInfoButton : public wxBitmapButton {
public:
    versionInfoButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                      long style = wxBU_AUTODRAW, const wxValidator& validator = wxDefaultValidator,
                      const wxString& name = wxButtonNameStr);
    void setVersionInfo(const std::string& folder, const std::string& file, const std::string& id);

    std::string folderPath;
    std::string fileName;
    std::string fileId;
};

class VersionsDialog : public wxDialog {
public:
    explicit VersionsDialog(wxWindow* parent);
    ~VersionsDialog() override;

    // Signs in for `path` with `records` and lists its versions; stays empty without a session.
    void loadVersions(const std::string& path, const Nimbrel::SAXRecordList& records);
    void buildVersionsList();

    void OnDownloadVersion(wxCommandEvent& event);
    void OnDeleteVersion(wxCommandEvent& event);
    void OnMakeVersionLive(wxCommandEvent& event);

    Nimbrel::SAXRecordList accountRecords;
    std::string remotePath;
    wxBoxSizer* versionsSizer = nullptr;
    wxScrolledWindow* versionsScroller = nullptr;
    std::shared_ptr<Nimbrel::MwConnector> connector;

private:
    versionInfoButton* clickedButton(const wxCommandEvent& event);
    void relayout();

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
