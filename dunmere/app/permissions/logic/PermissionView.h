// What the permission viewer decides: the order of the server's lists, merging the users and
// groups listings into them, the three columns of an entry, and the local folder whose list is
// shown beside a server path.
#pragma once

#include <string>
#include <vector>

#include "dunmere/engine/perm/KwACLEntry.h"

namespace Brisel {
namespace Sync {

// Sorted by path, bytewise (a prefix first); equal paths keep their order.
void sortAclEntriesByPath(std::vector<KwACLEntryPtr>& entries);

// Merges a listing's entry into the first stored entry of the same path: its accounts are
// appended unless the stored entry already names them (the stored values win). An entry of a
// path not stored is appended. A null entry is ignored.
void mergeAclEntries(std::vector<KwACLEntryPtr>& entries, const KwACLEntryPtr& entry);

// An account's name as the viewer shows it: the built-in account of everyone and the mark of an
// account that names none here in the user's language, any other name as it is.
std::string shownAccountName(const std::string& name);

struct AceColumns {
    std::string account;      // shownAccountName
    std::string inherited;    // "[*] " or "[ ] "
    std::string permissions;  // "A RW", "D W"
};
AceColumns aceColumns(const KwACE& ace);

}  // namespace Sync
}  // namespace Brisel
