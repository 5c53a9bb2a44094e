/*
 * Carries the approval from the engine's maps to dialog rows and back, without any state of its
 * own. approvalRows picks the folders that can be answered and prepares their texts;
 * approvalAnswer takes those same rows with one selection per row and builds the reply. The
 * unescaped key and the question id travel inside the row, so the reply never depends on the text
 * shown.
 */
#include "dunmere/app/windows/logic/ApprovalChoices.h"

#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

std::vector<ApprovalRow> approvalRows(const SyncOperationMap& folders, const ApprovalQuestions& questions) {
    std::vector<ApprovalRow> rows;
    for (const auto& entry : folders) {
        if (entry.second != SYNC_OPERATION_PENDING) continue;
        // Without what it asks, a row could not be answered: no answer counts without its question.
        const auto asked = questions.find(entry.first);
        // An id of 0 counts as no question, the same as a missing entry.
        if (asked == questions.end() || asked->second.id == 0) continue;
        ApprovalRow row;
        row.key = entry.first;
        row.label = escapeMnemonics(entry.first);
        row.question = asked->second.id;
        row.hold = asked->second.hold;
        if (row.hold) row.explanation = holdExplanation(asked->second, entry.first);
        rows.push_back(row);
    }
    return rows;
}

ApprovalAnswer approvalAnswer(const std::vector<ApprovalRow>& rows, const std::vector<int>& selections) {
    ApprovalAnswer answer;
    // Stops at the shorter list, so a row without a selection gets no answer.
    for (std::size_t i = 0; i < rows.size() && i < selections.size(); ++i) {
        const ApprovalRow& row = rows[i];
        SyncOperation choice;
        if (row.hold) {
            // Only an explicit 1 confirms; a radio box with nothing selected reports -1 and leaves
            // the hold open.
            if (selections[i] != 1) continue;
            choice = SYNC_OPERATION_SYNC;
        } else {
            choice = selections[i] == 0 ? SYNC_OPERATION_SYNC : SYNC_OPERATION_REVERT;
        }
        // Both maps are filled together, so they always hold the same keys.
        answer.operations[row.key] = choice;
        answer.answered[row.key] = row.question;
    }
    return answer;
}

std::string holdExplanation(const ApprovalQuestion& question, const std::string& key) {
    std::string gone;
    for (const std::string& folder : question.heldFolders) {
        // For the key /a/docs, the folder /a/docs/x is shown as "x". The slash test keeps /a/docs2
        // from counting as inside, and the length test keeps the index in range and the remaining
        // name non-empty.
        const bool inside = folder.size() > key.size() + 1 && folder.compare(0, key.size(), key) == 0 &&
                            folder[key.size()] == '/';
        gone += (gone.empty() ? "" : ", ") +
                (inside ? folder.substr(key.size() + 1) : translateStd("this folder"));
    }
    return translateStd("Held: ") + gone +
           translateStd(" is gone or replaced (a disk unplugged or another in its place).") + "\n" +
           translateStd(
               "Confirm only if it was truly replaced: the items missing from it are then deleted on the "
               "server.");
}

std::string approvalExplanation(const std::string& percent) {
    const std::string bullet = "\xE2\x80\xA2";  // U+2022
    return translateStd("More than ") + percent + "%" +
           translateStd(
               " changes have been detected in the local folders you are trying to sync with the "
               "server. In such cases, a user approval is required.") +
           "\n\n" + translateStd("Do one of the following for each folder listed:") + "\n" + bullet +
           translateStd(" To push the local changes to the server, select the Sync checkbox.") + "\n" +
           bullet + translateStd(" To revert to the version on the server, select the Revert checkbox.") +
           "\n";
}

// "R&D" becomes "R&&D", which a label shows as "R&D". Apply it once only: a second pass would
// double the ampersands again.
std::string escapeMnemonics(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

}  // namespace Sync
}  // namespace Brisel
