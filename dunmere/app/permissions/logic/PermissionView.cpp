/*
 * Prepares access lists for display without keeping any state of its own. Two functions work on
 * whole lists: one orders them by path, the other folds a further listing into entries already
 * held, changing them in place. The other two turn one access entry into column texts, aceColumns
 * taking its account text from shownAccountName.
 */
#include "dunmere/app/permissions/logic/PermissionView.h"

#include <Poco/String.h>

#include <algorithm>

#include "dunmere/engine/perm/NTFSPermHelper.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

void sortAclEntriesByPath(std::vector<KwACLEntryPtr>& entries) {
    // Both pointers are dereferenced, so the list must hold no null entry when it is sorted.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const KwACLEntryPtr& a, const KwACLEntryPtr& b) { return a->m_path < b->m_path; });
}

void mergeAclEntries(std::vector<KwACLEntryPtr>& entries, const KwACLEntryPtr& entry) {
    if (!entry) return;
    for (const auto& stored : entries) {
        if (!stored || stored->m_path != entry->m_path) continue;
        for (const auto& ace : entry->m_aces) {
            if (!ace) continue;
            const bool known = std::any_of(stored->m_aces.begin(), stored->m_aces.end(),
                                           [&](const KwACEPtr& s) { return s && s->m_name == ace->m_name; });
            if (!known) stored->m_aces.push_back(ace);
        }
        return;
    }
    // The pointer itself is stored, so a later merge into this path also changes the entry the
    // caller passed in.
    entries.push_back(entry);
}

std::string shownAccountName(const std::string& name) {
    // The built-in account of everyone is matched as the access lists match it.
    if (Poco::icompare(name, Platform::kEveryoneName) == 0) return translateStd("Everyone");
    const std::string suffix = kMissingAccountSuffix;
    // The size must be strictly greater, so a name that consists of the suffix alone is returned
    // as it is.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name.substr(0, name.size() - suffix.size()) + translateStd(kMissingAccountSuffix);
    return name;
}

AceColumns aceColumns(const KwACE& ace) {
    AceColumns columns;
    columns.account = shownAccountName(ace.m_name);
    columns.inherited = (ace.m_flags & INHERITED_ACE) ? "[*] " : "[ ] ";
    columns.permissions = std::string(ace.m_aceType == 1 ? "D" : "A") + " " + ace.m_permissions;
    return columns;
}

}  // namespace Sync
}  // namespace Brisel
