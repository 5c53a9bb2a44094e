/*
 * Builds the window that asks how each waiting folder's sync operation should go on, and passes
 * the choices to the runner. The constructor has approvalRows turn the map and the questions into
 * rows, then makes a label and a radio box for each. OnContinue reads the boxes back, lets
 * approvalAnswer pair them with the rows and calls confirmDelete. Position alone links a choice to
 * its folder, so rows, rowLabels and rowChoices must grow together and in the same order.
 */
#include "dunmere/app/windows/WxSyncOperationDialog.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

// Command events travel up from child to parent, so the table catches the button although its
// parent is the static box and not the dialog.
wxBEGIN_EVENT_TABLE(WxSyncOperationDialog, wxDialog)
    EVT_BUTTON(WxSyncOperationDialog::ID_CONTINUE, WxSyncOperationDialog::OnContinue) wxEND_EVENT_TABLE()

        WxSyncOperationDialog::WxSyncOperationDialog(SyncOperationMap map, const ApprovalQuestions& questions)
    : wxDialog(nullptr, wxID_ANY, wxGetApp().translate("Select Sync Operation"), wxDefaultPosition,
               wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxSTAY_ON_TOP,
               "dialog"),
      folderMap(std::move(map)) {
    WxSyncApp& app = wxGetApp();
    EnableCloseButton(false);

    auto* outerBox =
        new wxStaticBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "groupBox");
    auto* outer = new wxStaticBoxSizer(outerBox, wxVERTICAL);

    // Stays empty without a runner or a config record; the explanation is built all the same, only
    // without a number.
    std::string percent;
    if (app.runner) {
        const Nimbrel::SAXRecordList records = app.runner->getConfigRecords();
        if (!records.empty()) percent = Nimbrel::recordValue(records[0], "deleteapprovalpct");
    }
    auto* explanation = new wxStaticText(outerBox, wxID_ANY, wxString::FromUTF8(approvalExplanation(percent)),
                                         wxDefaultPosition, wxDefaultSize, 0, "staticText");
    outer->Add(explanation, 0, wxALL, 5);

    folderBox = new wxStaticBox(outerBox, wxID_ANY, app.translate("Sync Operation Selection"),
                                wxDefaultPosition, wxDefaultSize, 0, "groupBox");
    auto* folders = new wxStaticBoxSizer(folderBox, wxVERTICAL);
    outer->Add(folders, 0, wxALL, 5);
    const wxString choices[] = {app.translate("&Sync"), app.translate("&Revert")};
    // Confirming a held folder deletes on the server what is missing of it: never preselected.
    const wxString holdChoices[] = {app.translate("&Keep held"), app.translate("&Confirm")};
    for (const ApprovalRow& row : approvalRows(folderMap, questions)) {
        auto* panel =
            new wxPanel(folderBox, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
        auto* grid = new wxGridSizer(1, 3, 0, 0);
        auto* label = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(row.label), wxDefaultPosition,
                                       wxSize(125, 20), wxST_ELLIPSIZE_MIDDLE);
        // The label is held to 125 by 20 pixels and cut in the middle, so the tooltip carries the
        // whole path, taken from the key because the label has its ampersands doubled.
        label->SetToolTip(wxString::FromUTF8(row.key));
        grid->Add(label, 0, wxALL, 5);
        auto* choice = new wxRadioBox(panel, wxID_ANY, app.translate("Choices"), wxDefaultPosition, wxDefaultSize,
                                      2, row.hold ? holdChoices : choices, 1, wxRA_SPECIFY_ROWS,
                                      wxDefaultValidator, "radioBox");
        // Index 0 is "Sync" or "Keep held". approvalAnswer goes by these positions, so reordering
        // either choice array changes what is sent.
        choice->SetSelection(0);
        grid->Add(choice, 0, wxALL | wxALIGN_RIGHT, 5);
        // The grid has three equal cells; for a row that is not a hold the third stays empty.
        if (row.hold) {
            auto* what = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(row.explanation));
            // Has to come before the Fit below, which sizes the panel from the wrapped height.
            what->Wrap(360);
            grid->Add(what, 0, wxALL, 5);
        }
        panel->SetSizer(grid);
        grid->Fit(panel);
        folders->Add(panel);
        rows.push_back(row);
        rowLabels.push_back(label);
        rowChoices.push_back(choice);
    }
    folders->Layout();

    outer->AddStretchSpacer(1);
    continueButton = new wxButton(outerBox, ID_CONTINUE, app.translate("Continue"), wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, "button");
    outer->Add(continueButton, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    outer->AddStretchSpacer(1);

    SetSizer(outer);
    outer->Fit(this);
    Centre(wxBOTH);
}

void WxSyncOperationDialog::OnContinue(wxCommandEvent&) {
    KwAppRunner* runner = wxGetApp().runner;
    // Leaves the dialog open with its choices untouched, so Continue can be pressed again once a
    // sync runs.
    if (!runner || !runner->isSyncRunning()) return;
    std::vector<int> selections;
    for (wxRadioBox* choice : rowChoices) selections.push_back(choice->GetSelection());
    // Only the rows shown answer, each for the question it showed.
    const ApprovalAnswer answer = approvalAnswer(rows, selections);
    Hide();
    folderMap.clear();
    // With every row a hold left on "Keep held" there is nothing to send, and the runner is not
    // called.
    if (!answer.operations.empty()) runner->confirmDelete(answer.operations, answer.answered);
}

}  // namespace Sync
}  // namespace Brisel
