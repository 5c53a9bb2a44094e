// The sync-operation approval as data: which folders get a row, the text above them, and how
// the user's choices go back into the map handed to the engine. Each row keeps the map key it
// was made for, so a folder whose path the label shows differently (an '&' the toolkit would
// take for a mnemonic) still gets its answer.
#pragma once

#include <string>
#include <vector>

#include "synccore/GuiBridge.h"

namespace Brisel {
namespace Sync {

struct ApprovalRow {
    std::string key;    // the folder as the map holds it
    std::string label;  // the folder with every '&' doubled, for a label
};

// One row per pending folder (operation 0), in map order; folders already decided get none.
std::vector<ApprovalRow> approvalRows(const SyncOperationMap& folders);

// Writes the choices of the rows into the map: selection 0 ("Sync") gives 1, anything else
// ("Revert") 2. A row whose key is no longer in the map is skipped; entries without a row keep
// what they had.
void applyApprovalChoices(SyncOperationMap& folders, const std::vector<std::string>& rowKeys,
                          const std::vector<int>& selections);

// The explanation above the rows; `percent` is "deleteapprovalpct" as stored (may be empty).
std::string approvalExplanation(const std::string& percent);

// Every '&' doubled: a label shows the text as it is instead of taking '&' for a mnemonic.
std::string escapeMnemonics(const std::string& text);

}  // namespace Sync
}  // namespace Brisel
