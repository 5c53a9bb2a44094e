#include "dunmere/app/shell/logic/BoxParent.h"

namespace Brisel {
namespace Sync {

int boxParentIndex(const std::vector<BoxWindow>& windows) {
    auto rank = [](const BoxWindow& w) {
        return (w.staysOnTop ? 16 : 0) + (w.modal ? 8 : 0) + (w.asked ? 4 : 0) + (w.active ? 2 : 0);
    };
    int chosen = -1;
    for (int i = 0; i < static_cast<int>(windows.size()); ++i) {
        const BoxWindow& w = windows[i];
        if (!w.shown || w.notice) continue;
        // ">=": among windows of one rank, the one made last.
        if (chosen < 0 || rank(w) >= rank(windows[chosen])) chosen = i;
    }
    return chosen;
}

}  // namespace Sync
}  // namespace Brisel
