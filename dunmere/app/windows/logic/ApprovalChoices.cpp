#include "dunmere/app/windows/logic/ApprovalChoices.h"

namespace Brisel {
namespace Sync {

std::vector<ApprovalRow> approvalRows(const SyncOperationMap& folders) {
    std::vector<ApprovalRow> rows;
    for (const auto& entry : folders)
        if (entry.second == SYNC_OPERATION_PENDING)
            rows.push_back({entry.first, escapeMnemonics(entry.first)});
    return rows;
}

void applyApprovalChoices(SyncOperationMap& folders, const std::vector<std::string>& rowKeys,
                          const std::vector<int>& selections) {
    for (std::size_t i = 0; i < rowKeys.size() && i < selections.size(); ++i) {
        const auto it = folders.find(rowKeys[i]);
        if (it == folders.end()) continue;
        it->second = selections[i] == 0 ? SYNC_OPERATION_SYNC : SYNC_OPERATION_REVERT;
    }
}

std::string approvalExplanation(const std::string& percent) {
    const std::string bullet = "\xE2\x80\xA2";  // U+2022
    return "More than " + percent +
           "% changes have been detected in the local folders you are trying to sync with the server. In "
           "such "
           "cases, a user approval is required.\n\n"
           "Do one of the following for each folder listed:\n" +
           bullet + " To push the local changes to the server, select the Sync checkbox.\n" + bullet +
           " To revert to the version on the server, select the Revert checkbox.\n";
}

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
