// The question the engine asks when a sync folder holds more local changes than
// "deleteapprovalpct" allows: per pending folder, push the local changes ("Sync") or go back to
// the server's version ("Revert"); per held folder, keep it held or confirm it replaced.
// Continue hands the answers of the rows shown, each naming its question, to the runner. No
// parent; the close box is disabled, so the question stays until it is answered or a newer one
// replaces it (the hub holds at most one).
//
// GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "dunmere/app/windows/logic/ApprovalChoices.h"
#include "synccore/GuiBridge.h"

class wxButton;
class wxRadioBox;
class wxStaticBox;
class wxStaticText;

namespace Brisel {
namespace Sync {

class WxSyncOperationDialog : public wxDialog {
public:
    enum { ID_CONTINUE = 21002 };

    WxSyncOperationDialog(SyncOperationMap map, const ApprovalQuestions& questions);

    void OnContinue(wxCommandEvent& event);

    wxButton* continueButton = nullptr;
    wxStaticBox* folderBox = nullptr;
    // The map the dialog was made from; emptied once handed to the runner.
    SyncOperationMap folderMap;
    // One entry per row, in row order: what the row shows, its label and its choice.
    std::vector<ApprovalRow> rows;
    std::vector<wxStaticText*> rowLabels;
    std::vector<wxRadioBox*> rowChoices;

private:
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
