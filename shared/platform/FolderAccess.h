// Access lists of local folders: ordered lists of allow and deny entries per account, with
// inheritance from the parent folder, as the permission features of the program need them.
// Linux has no such lists (no deny entries, no order, no way to stop inheritance), so they are
// kept here in two forms:
//
// - The explicit entries, exactly and in order (account id and name, allow or deny, access mask,
//   flags) and whether the list is protected (inheritance off), in one extended attribute of the
//   folder (kAccessAttribute, "user." namespace). Inherited entries are not stored: reading a
//   folder appends its parent's list, read the same way, with kAccessInherited set, unless the
//   folder is protected. A folder without the attribute is read from its POSIX ACL: the owner,
//   the named users, the owning and named groups and "other" as "Everyone" (masks from r and w),
//   each entry inheritable; nothing is inherited into such a folder.
// - The projection of the effective list (explicit entries, then inherited ones) onto the POSIX
//   access ACL and, for a folder, its default ACL, so that the system enforces what it can. Per
//   account, each letter ("R", "W", "D", "M") is decided by the first entry of that account
//   that names it; full control ("M") only holds when no other letter of the account is denied.
//   Granted letters give bits: R -> r and x, W -> w and x, D -> w, M -> r, w and x. "Everyone"
//   is the "other" entry only; every other account a user or group entry (the owning ones are
//   the owner and owning-group entries). The owner's own entry is never reduced, so the program
//   can always go on syncing the folder. Items below a written folder whose lists inherit are
//   projected again, because their effective lists changed with it.
//
// Accounts are the system's users and groups, with ids "S-1-22-1-<uid>" and "S-1-22-2-<gid>",
// and three built-in names matched without regard to case: "Everyone" (kEveryoneId, the "other"
// entry), "Users" (the group "users") and "Administrators" (the group "sudo"). A built-in whose
// group does not exist does not resolve.
//
// The item at the path itself is never reached through a symbolic link: a link is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform {

// The extended attribute that holds a folder's explicit list.
extern const char* const kAccessAttribute;

// Entry flags. Entries written by the program carry both inherit bits; only kAccessInherited is
// read by callers.
constexpr std::uint8_t kAccessObjectInherit = 0x01;
constexpr std::uint8_t kAccessContainerInherit = 0x02;
constexpr std::uint8_t kAccessInherited = 0x10;

// The masks given to entries read from POSIX permission bits: read, write, both.
constexpr std::uint32_t kAccessReadMask = 0x1200A9;
constexpr std::uint32_t kAccessWriteMask = 0x120116;
constexpr std::uint32_t kAccessReadWriteMask = 0x1201BF;

extern const char* const kEveryoneId;
// The name of kEveryoneId, as lists read here name it.
extern const char* const kEveryoneName;
extern const char* const kUsersId;
extern const char* const kAdministratorsId;

struct AccessEntry {
    std::string accountId;
    // The account's name: as the list names it while that name still resolves to the id, else
    // the id's own name; empty when the id names no account any more.
    std::string name;
    bool deny = false;
    std::uint32_t mask = 0;
    std::uint8_t flags = 0;
};

struct AccessList {
    // Explicit entries first, then inherited ones (kAccessInherited set).
    std::vector<AccessEntry> entries;
    // Inheritance from the parent is off.
    bool isProtected = false;
    // There was no stored list: the entries come from the POSIX ACL.
    bool fromPosix = false;
};

enum class AccessStatus {
    Ok,
    NotFound,      // no such item
    Denied,        // the system refused to read or change it
    NotSupported,  // the file system keeps no user extended attributes or no ACLs
    TooLarge,      // the list does not fit in one extended attribute
    Failed,        // anything else (a link or special file at the path, a damaged stored list, ...)
};

// A short English text for logs.
const char* accessStatusText(AccessStatus status);

// The account id of a name, "" when the name resolves to no account.
std::string accountIdForName(const std::string& name);
// The name of an account id, "" when it names no account.
std::string accountNameForId(const std::string& id);

// The item's effective list (see above). On anything but Ok the list is left empty.
AccessStatus readAccessList(const std::string& path, AccessList& list, std::string* error = nullptr);

// The letters of an access mask, for the projection.
using MaskLetters = std::function<std::string(std::uint32_t mask)>;

// Stores the explicit entries of `list` (those without kAccessInherited, in order) and its
// protected flag, then projects the effective list, with `letters` (required) telling which
// letters each mask grants or denies. All or nothing: when a step fails, what the earlier steps
// changed is put back and the item is as it was. Entries whose id resolves to no account are
// stored but give no POSIX entry.
AccessStatus writeAccessList(const std::string& path, const AccessList& list, const MaskLetters& letters,
                             std::string* error = nullptr);

}  // namespace Platform
