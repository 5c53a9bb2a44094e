// The sync-operation approval as data: which folders get a row, the text above them, and how
// the user's choices go back to the engine. Each row keeps the map key it was made for, so a
// folder whose path the label shows differently (an '&' the toolkit would take for a mnemonic)
// still gets its answer, and the id of the question it shows: the answer holds the rows shown,
// each naming its question, and nothing else.
#pragma once

#include <string>
#include <vector>

#include "synccore/GuiBridge.h"

namespace Brisel {
namespace Sync {

struct ApprovalRow {
    std::string key;    // the folder as the map holds it
    std::string label;  // the folder with every '&' doubled, for a label
    std::uint64_t question = 0;  // the id of the question the row shows
    // A held folder: its choices are "Keep held" (preselected) and "Confirm", and `explanation`
    // says what confirming does. Otherwise the mass change's "Sync" (preselected) and "Revert".
    bool hold = false;
    std::string explanation;
};

// One row per pending folder (operation 0) that has a question, in map order; folders already
// decided get none.
std::vector<ApprovalRow> approvalRows(const SyncOperationMap& folders, const ApprovalQuestions& questions);

// What goes back to the engine: the rows shown, each with its choice and the id of its question.
// A mass change's selection 0 ("Sync") gives 1, anything else ("Revert") 2; a hold's selection
// 1 ("Confirm") gives 1, and "Keep held" no answer, so that its question stays open.
struct ApprovalAnswer {
    SyncOperationMap operations;
    ApprovalAnswerIds answered;
};
ApprovalAnswer approvalAnswer(const std::vector<ApprovalRow>& rows, const std::vector<int>& selections);

// The text of a held folder's row: which folders are gone, and what confirming does.
// Folders inside the row's folder `key` are named from it, so that the text stays short.
std::string holdExplanation(const ApprovalQuestion& question, const std::string& key);

// The explanation above the rows; `percent` is "deleteapprovalpct" as stored (may be empty).
std::string approvalExplanation(const std::string& percent);

// Every '&' doubled: a label shows the text as it is instead of taking '&' for a mnemonic.
std::string escapeMnemonics(const std::string& text);

}  // namespace Sync
}  // namespace Brisel
