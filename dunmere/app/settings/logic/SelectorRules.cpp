/*
 * Decides from a server entry's text fields whether the remote selector lists it, whether it can
 * be chosen, and which name replaces the server's. In selectorListing the refusals that hold at
 * any depth come first, so the depth rules for shares see only entries that passed them.
 */
#include "dunmere/app/settings/logic/SelectorRules.h"

#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

int getPathDepth(const std::string& path) {
    int depth = 0;
    std::size_t start = 0;
    // After a trailing slash `start` equals the size; that last empty part is not counted.
    // "/SHARED//u/" gives 2.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) ++depth;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return depth;
}

SelectorListing selectorListing(const std::string& type, const std::string& path,
                                const std::string& isSyncable, const std::string& mode,
                                bool advancedOffline) {
    SelectorListing none;
    if (type != "dir") return none;
    if (path.compare(0, 9, "/EXTERNAL") == 0) return none;
    if (mode == "NETWORKSHARE" && !advancedOffline) return none;
    // The prefix ends in a slash, so "/SHARED" itself skips this block and reaches the last
    // return.
    if (path.compare(0, 8, "/SHARED/") == 0) {
        const int depth = getPathDepth(path);
        if (depth <= 2) return {true, false};
        if (depth == 3) {
            if (isSyncable == "1" || advancedOffline) return {true, true};
            return none;
        }
        return {true, true};
    }
    return {true, true};
}

std::string selectorOwnFolderName(const std::string& path, const std::string& profile) {
    // Without the test for an empty profile, the root "/" would be shown as "My Files".
    if (!profile.empty() && path == "/" + profile) return N_("My Files");
    if (path == "/SHARED") return N_("Shared with Me");
    return "";
}

bool isSharedServerFolder(const std::string& path) { return path.find("SHARED") != std::string::npos; }

}  // namespace Sync
}  // namespace Brisel
