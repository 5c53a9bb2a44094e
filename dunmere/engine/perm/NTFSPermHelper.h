// The conversions of folder permissions, without state: reading a local item's access list into a
// KwACLEntry, account names and ids, access masks and letters, writing a wanted list to a folder
// (only when it differs), and building lists from the server's ACL records. The lists live in
// the platform's folder access backend (platform/FolderAccess.h).
//
// Logger "Sync". Construct one on the stack for each use; any thread.
#pragma once

#include <Poco/Types.h>

#include <string>

#include "connector/SAXRecord.h"
#include "dunmere/engine/localfs/PathOnDisk.h"
#include "dunmere/engine/perm/KwACLEntry.h"
#include "platform/FolderAccess.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

// Appended to the name of a server account that names no account here, where such accounts are
// listed rather than left out; the desktop shows it in the user's language.
inline constexpr const char* kMissingAccountSuffix = N_(" (missing)");

class NTFSPermHelper {
public:
    NTFSPermHelper() = default;
    virtual ~NTFSPermHelper();

    // ---- Local lists ----------------------------------------------------------------------------

    // The item's list: explicit entries in order, then inherited ones; null when it cannot be
    // read (no such item, no access, a link at the path, a damaged stored list).
    KwACLEntryPtr getKwACLEntryForPath(const std::string& path);
    // Appends the entries of a list read from disk and sets m_inherit (at least one inherited
    // entry). A null list adds nothing.
    static void convertToKwACLEntry(const Platform::AccessList* dacl, KwACLEntry& entry);

    // Makes the item's explicit list and inheritance match `wanted` (its entries' names, types
    // and letters, and m_inherit). Writes nothing when they already match. Deny entries are
    // written before allow entries, each group in the wanted order; names that resolve to no
    // account are left out, and when none resolves nothing is written. False when the item
    // cannot be read, either list is empty, nothing resolves or the write failed (the item is
    // then unchanged).
    bool applyPermissions(const std::string& path, const KwACLEntryPtr& wanted);

    // ---- Accounts, masks and letters ----------------------------------------------------------

    // The account name of an id; "" when it names no account.
    static std::string getFriendlyName(const std::string& accountId);
    // The account id of a name; "" when the name resolves to nothing.
    static std::string getSidForAccountName(const std::string& name);
    std::string getSidForName(const std::string& name);

    static std::string maskToPermissionString(Poco::UInt32 mask);
    static Poco::UInt32 permissionStringToMask(const std::string& letters);

    // ---- Server records ---------------------------------------------------------------------------

    // One record of the server's ACL listing as a list (deny entries, then allow entries, each
    // sorted by name); null when the record is bad. Accounts that do not resolve are left out
    // with `skipUnknownAccounts`, else named with kMissingAccountSuffix.
    static KwACLEntryPtr createACLFromSaxRecord(const Nimbrel::SAXRecord& record, bool skipUnknownAccounts);
    // A display list built from one user or group record of the per-path listing and its header
    // record; null when the header is bad.
    static KwACLEntryPtr createACLSFromSaxRecord(const std::string& path, const Nimbrel::SAXRecord& record,
                                                 const Nimbrel::SAXRecord& header, bool inherited,
                                                 bool forUsers);
};

// The local item a server ACL record of a sync folder applies to: the record's server path
// mapped below the sync folder's local folder, as the disk spells it (a name may be kept there
// decomposed, PathOnDisk.h). "" when the record must not be applied: its path
// is not the sync folder or below it on a '/' boundary, holds an empty, "." or ".." component,
// or reaches a symbolic link on the way below the local folder. With `heldElsewhere`, also where
// the entry it reaches is not the record's item's own (another item holds it, or it is one of
// look-alikes): then `heldBy`, when given, says whose it is ("" for look-alikes of no one item).
std::string localPathForAclRecord(const std::string& recordPath, const std::string& serverFolder,
                                  const std::string& localFolder, const HeldElsewhere& heldElsewhere = {},
                                  std::string* heldBy = nullptr);

}  // namespace Sync
}  // namespace Brisel
