/*
 * Carries folder permissions between access lists on disk and server records, with KwACLEntry as
 * the form both sides share. Reading from disk turns masks into letters; building from a record
 * puts denies ahead of allows, so that the result can be compared with the disk position by
 * position and written only where the two differ. Letters and masks do not map one to one, so the
 * wanted letters are taken through a mask and back before they are compared. Building from a
 * record yields either a finished list or null.
 */
#include "dunmere/engine/perm/NTFSPermHelper.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include <algorithm>
#include <boost/make_shared.hpp>

#include "dunmere/engine/localfs/PathOnDisk.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

constexpr Poco::UInt32 FILE_ALL_ACCESS = 0x1F01FF;
constexpr Poco::UInt32 GENERIC_ALL = 0x10000000;
constexpr Poco::UInt32 FILE_GENERIC_READ = 0x120089;
constexpr Poco::UInt32 GENERIC_READ = 0x80000000;
constexpr Poco::UInt32 GENERIC_WRITE = 0x40000000;
constexpr Poco::UInt32 FILE_GENERIC_WRITE = 0x120116;
constexpr Poco::UInt32 DELETE_ACCESS = 0x10000;
constexpr Poco::UInt32 READ_CONTROL = 0x20000;
constexpr Poco::UInt32 FILE_READ_DATA = 0x1;
constexpr Poco::UInt32 FILE_WRITE_DATA = 0x2;
constexpr Poco::UInt32 FILE_APPEND_DATA = 0x4;
constexpr Poco::UInt32 FILE_READ_EA = 0x8;
constexpr Poco::UInt32 FILE_WRITE_EA = 0x10;
constexpr Poco::UInt32 FILE_READ_ATTRIBUTES = 0x80;
constexpr Poco::UInt32 FILE_WRITE_ATTRIBUTES = 0x100;

// True only when none of the bits is missing. 0x120116 & 0x120089 is 0x120000, so a plain non-zero
// test would take a write mask for a read mask.
bool allSet(Poco::UInt32 mask, Poco::UInt32 bits) { return (mask & bits) == bits; }
bool hasLetter(const std::string& letters, char c) { return letters.find(c) != std::string::npos; }

// The letters an entry of `letters` is stored as (and so read back as).
std::string storedLetters(const std::string& letters) {
    // Letters without a mask of their own get lost on the way: "RWD" becomes 0x1201BF and comes
    // back as "RW", while "M" becomes 0x1F01FF and comes back as "RWM".
    return NTFSPermHelper::maskToPermissionString(NTFSPermHelper::permissionStringToMask(letters));
}

}  // namespace

NTFSPermHelper::~NTFSPermHelper() = default;

// ---- Local lists -----------------------------------------------------------------------------------

KwACLEntryPtr NTFSPermHelper::getKwACLEntryForPath(const std::string& path) {
    // A failed read gives null, but an exception gives the entry as far as it was filled, possibly
    // without entries or path. Callers therefore have to cope with both, as applyPermissions does.
    Poco::Logger& log = syncLog();
    KwACLEntryPtr entry(new KwACLEntry);
    try {
        log.information("Inside getKwACLEntryForPath: " + path);
        auto dacl = boost::make_shared<Platform::AccessList>();
        std::string why;
        const Platform::AccessStatus status = Platform::readAccessList(path, *dacl, &why);
        log.information("GetNamedSecurityInfo call done: " + std::to_string(static_cast<int>(status)));
        if (status == Platform::AccessStatus::Ok) {
            log.information("dwRes is not erroneous");
            entry->m_dacl = dacl;
            convertToKwACLEntry(dacl.get(), *entry);
            log.information("Converted DACL to KwACLEntry object");
            entry->m_path = path;
            return entry;
        }
        log.debug(path + ": " + why);
        if (status == Platform::AccessStatus::Denied)
            log.error("ACCESS DENIED: Failed to get Security Information for Path: " + path);
        else
            log.error("Error : Failed to get Security Information for Path: " + path);
        return KwACLEntryPtr();
    } catch (...) {
        log.error("Exception in function NTFSPermHelper::getKwACLEntryForPath");
        return entry;
    }
}

// Appends to the entry, and leaves it untouched when the list is null. Inheritance is derived from
// the entries: one with flag 0x10 is enough to turn it on. After an exception the entries
// converted so far stay, and m_inherit keeps its earlier value.
void NTFSPermHelper::convertToKwACLEntry(const Platform::AccessList* dacl, KwACLEntry& entry) {
    Poco::Logger& log = syncLog();
    if (!dacl) {
        log.error("convertToKwACLEntry Failed, because provided ACL* is empty...");
        return;
    }
    try {
        log.information("convertToKwACLEntry sizeInfo.AceCount = " + std::to_string(dacl->entries.size()));
        bool inherited = false;
        for (std::size_t i = 0; i < dacl->entries.size(); ++i) {
            const std::string n = std::to_string(i);
            log.information("convertToKwACLEntry Iteration number = " + n);
            const Platform::AccessEntry& e = dacl->entries[i];
            log.information("pace for = " + n + "is NOT NULL");
            KwACEPtr ace(new KwACE);
            // The backend resolved the account: the list's own name while it still names the
            // account, else the account's name, empty for an account that is gone.
            ace->m_name = e.name;
            log.information("kwace->m_name  = " + ace->m_name);
            // An entry without a name is logged but still kept, so positions match those of the
            // list on disk when applyPermissions compares them.
            if (ace->m_name.empty()) log.error("Could not retrieve ACE name");
            ace->m_aceType = e.deny ? 1 : 0;
            log.information("kwace->m_aceType  = " + std::to_string(ace->m_aceType));
            ace->m_rawPermissions = e.mask;
            log.information("kwace->m_rawPermissions  = " + std::to_string(ace->m_rawPermissions));
            ace->m_flags = e.flags;
            log.information("kwace->m_flags  = " + std::string(1, static_cast<char>(ace->m_flags)));
            ace->m_permissions = maskToPermissionString(e.mask);
            log.information("kwace->m_permissions  = " + ace->m_permissions);
            if (!inherited && (ace->m_flags & INHERITED_ACE)) {
                log.information("inherited is TRUE");
                inherited = true;
            }
            entry.m_aces.push_back(ace);
            log.information("kwace with name " + ace->m_name + " added to the ACE vector");
        }
        entry.m_inherit = inherited;
    } catch (...) {
        log.error("Exception in function convertToKwACLEntry : Some ACEs could not be accessed");
    }
}

// True means the disk already matched or the new list was written. A null or empty wanted list, a
// current list that is unreadable or empty, no known account and a failed write all give false.
bool NTFSPermHelper::applyPermissions(const std::string& path, const KwACLEntryPtr& wanted) {
    Poco::Logger& log = syncLog();
    if (!wanted) return false;
    KwACLEntryPtr current = getKwACLEntryForPath(path);
    if (!current) return false;
    if (wanted->m_aces.empty() || current->m_aces.empty()) return false;

    // Position by position: name, allow or deny, whether inherited, and the letters as the entry
    // would be stored.
    bool differ = false;
    const std::size_t n = wanted->m_aces.size();
    for (std::size_t i = 0; i < n && !differ; ++i) {
        if (i >= current->m_aces.size()) {
            differ = true;
            break;
        }
        const KwACE& w = *wanted->m_aces[i];
        const KwACE& c = *current->m_aces[i];
        // Only the wanted side needs storedLetters, because the current letters were themselves
        // derived from a mask. Compared directly, a wanted "RWD" would differ from the stored "RW"
        // even right after a successful write.
        differ = w.m_name != c.m_name || (w.m_aceType == 1) != (c.m_aceType == 1) ||
                 (w.m_flags & INHERITED_ACE) != (c.m_flags & INHERITED_ACE) ||
                 storedLetters(w.m_permissions) != c.m_permissions;
    }
    if (!differ) {
        // All wanted positions match here, so only a longer list or the inheritance setting can
        // still call for a write. With 2 wanted entries and 3 on disk, the entry at index 2
        // decides: an inherited one is tolerated, one set on the folder itself is not.
        if (current->m_aces.size() > n && !(current->m_aces[n]->m_flags & INHERITED_ACE)) {
            log.trace("Current DACL contains more non-inherited entries: " + path);
        } else if (wanted->m_inherit != current->m_inherit) {
            log.trace("Inheritance Setting is not equal for: " + path);
        } else {
            log.trace("OK: NTFS Permissions are already identical for " + path);
            current->logACL();
            log.trace(" REQUESTED: ");
            wanted->logACL();
            return true;
        }
    }

    log.trace("Applying new NTFS Permissions for " + path);
    // Deny entries come first so that they decide before any grant; each group keeps the
    // wanted order, so the list reads back as it was asked for.
    Platform::AccessList list;
    // The two settings are opposites: a protected list takes nothing from the parent folder.
    list.isProtected = !wanted->m_inherit;
    std::vector<Platform::AccessEntry> allows;
    for (const auto& ace : wanted->m_aces) {
        // An account unknown on this machine costs only its own entry; the remaining ones are
        // still written.
        const std::string id = getSidForAccountName(ace->m_name);
        if (id.empty()) continue;
        Platform::AccessEntry e;
        e.accountId = id;
        e.name = ace->m_name;
        e.deny = ace->m_aceType == 1;
        e.mask = permissionStringToMask(ace->m_permissions);
        e.flags = Platform::kAccessObjectInherit | Platform::kAccessContainerInherit;
        (e.deny ? list.entries : allows).push_back(e);
    }
    list.entries.insert(list.entries.end(), allows.begin(), allows.end());
    if (list.entries.empty()) {
        // An empty list would take every right from everyone but the owner, which nobody asked for.
        log.error("No account of the requested NTFS Permissions exists here, nothing applied for " + path);
        return false;
    }
    std::string why;
    const Platform::AccessStatus status =
        Platform::writeAccessList(path, list, &maskToPermissionString, &why);
    if (status != Platform::AccessStatus::Ok) {
        log.error("Failed applying NTFS Permissions for " + path);
        log.debug(path + ": " + std::string(Platform::accessStatusText(status)) + ": " + why);
        return false;
    }
    log.trace("Finished applying NTFS Permissions for " + path);
    // This second read serves the log alone: if it fails, the permissions still count as applied.
    if (KwACLEntryPtr after = getKwACLEntryForPath(path)) after->logACL();
    log.trace(" REQUESTED: ");
    wanted->logACL();
    return true;
}

// ---- Accounts, masks and letters ------------------------------------------------------------------

std::string NTFSPermHelper::getFriendlyName(const std::string& accountId) {
    try {
        return Platform::accountNameForId(accountId);
    } catch (...) {
        syncLog().error("Exception in function getFriendlyName");
        return "";
    }
}

// Callers take an empty id to mean that the account does not exist here. Nothing is caught, so an
// exception passes on to the caller.
std::string NTFSPermHelper::getSidForAccountName(const std::string& name) {
    return Platform::accountIdForName(name);
}

std::string NTFSPermHelper::getSidForName(const std::string& name) { return getSidForAccountName(name); }

std::string NTFSPermHelper::maskToPermissionString(Poco::UInt32 mask) {
    // Full control has to be tested first, because 0x1F01FF also passes the three tests below and
    // would come out as "RWD", without the "M".
    if (allSet(mask, FILE_ALL_ACCESS) || (mask & GENERIC_ALL)) return "RWM";
    std::string letters;
    // The letters add up independently of each other: 0x1200A9 gives "R", 0x1201BF gives "RW" and
    // 0x1301BF gives "RWD".
    if (allSet(mask, FILE_GENERIC_READ) || (mask & GENERIC_READ)) letters += "R";
    if ((mask & GENERIC_WRITE) || allSet(mask, FILE_GENERIC_WRITE)) letters += "W";
    if (mask & DELETE_ACCESS) letters += "D";
    if (letters.empty() && (mask & READ_CONTROL)) return "RW";
    if (letters.empty()) {
        // Reached only without READ_CONTROL, so the composite masks above could not match. The
        // specific bits alone decide: 0x89 gives "R" and 0x116 gives "W".
        const bool read = allSet(mask, FILE_READ_DATA | FILE_READ_EA | FILE_READ_ATTRIBUTES);
        const bool write =
            allSet(mask, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES);
        if (write) return "W";
        if (read) return "R";
    }
    return letters;
}

// The first matching rule wins, so "M" outweighs all other letters. The mask for both "R" and "W"
// is the two single masks joined: 0x1200A9 | 0x120116 = 0x1201BF. "D" and "S" add no bits: "RD"
// gives the same mask as "R", and "DS" gives 0. A mask changed here also changes what
// storedLetters returns, and with it the comparison in applyPermissions.
Poco::UInt32 NTFSPermHelper::permissionStringToMask(const std::string& letters) {
    if (hasLetter(letters, 'M')) return 0x1F01FF;
    if (hasLetter(letters, 'W') && hasLetter(letters, 'R')) return 0x1201BF;
    if (hasLetter(letters, 'W')) return 0x120116;
    if (hasLetter(letters, 'R')) return 0x1200A9;
    return 0;
}

// ---- Server records --------------------------------------------------------------------------------

namespace {

// The entry rule shared by both record forms: read-only access is a deny of "W" beside an allow
// of "R"; anything else one entry without "D" and "S".
void addEntries(const std::string& name, const std::string& perm, const std::string& flag, Poco::UInt8 flags,
                std::vector<KwACEPtr>& allow, std::vector<KwACEPtr>& deny) {
    auto make = [&](int type, const std::string& letters) {
        KwACEPtr ace(new KwACE);
        ace->m_name = name;
        ace->m_aceType = type;
        ace->m_permissions = letters;
        ace->m_flags = flags;
        (type == 1 ? deny : allow).push_back(ace);
    };
    // The match is exact: "R" with "allow" yields two entries for the name, a deny of "W" and an
    // allow of "R". "RWDSM" takes the path below and yields one entry, "RWM", which is also how
    // full control reads back from disk.
    if (perm == "R" && flag == "allow") {
        make(1, "W");
        make(0, "R");
        return;
    }
    std::string letters;
    for (char c : perm)
        if (c != 'D' && c != 'S') letters += c;
    // Any flag other than "allow", an empty one included, makes a deny entry, so an unknown flag
    // never grants a right.
    make(flag == "allow" ? 0 : 1, letters);
}

// Denies go first, as in the list applyPermissions writes, so the positions agree when that list
// is read back. For example, "guests" with "R" and "Staff" with "RWD", both allowed, give: deny
// guests "W", allow Staff "RW", allow guests "R". Upper case sorts before lower case in this byte
// order. Entries of one name within a group have no guaranteed order among themselves.
void joinSorted(KwACLEntry& entry, std::vector<KwACEPtr>& allow, std::vector<KwACEPtr>& deny) {
    std::sort(deny.begin(), deny.end(), compareACEByName);
    std::sort(allow.begin(), allow.end(), compareACEByName);
    entry.m_aces = deny;
    entry.m_aces.insert(entry.m_aces.end(), allow.begin(), allow.end());
}

// The header fields both forms share; false after the failure line.
bool readHeader(const std::string& fn, const Nimbrel::SAXRecord& header, KwACLEntry& entry, int& users,
                int& groups) {
    // The caller must set m_aclId and m_path beforehand: the id goes into the failure line and an
    // empty path is refused. After a failure the entry may be partly filled, and both callers drop
    // it.
    Poco::Logger& log = syncLog();
    auto failed = [&](const std::string& text) {
        log.trace(fn + text + entry.m_aclId);
        return false;
    };
    // The comma is passed as thousands separator, here and for the counts, so "1,024" is read as
    // 1024.
    if (!Poco::NumberParser::tryParse64(Nimbrel::recordValue(header, "createdts"), entry.m_createdTs, ','))
        return failed(" Bad Created TS ");
    entry.m_owner = Nimbrel::recordValue(header, "owner");
    if (entry.m_path.empty()) return failed(" Bad path for ID ");
    if (!Poco::NumberParser::tryParseBool(Nimbrel::recordValue(header, "inherit"), entry.m_inherit))
        return failed(" Bad inherited for ID ");
    if (!Poco::NumberParser::tryParse(Nimbrel::recordValue(header, "usercount"), users, ','))
        return failed(" Bad usercount for ID ");
    if (!Poco::NumberParser::tryParse(Nimbrel::recordValue(header, "groupcount"), groups, ','))
        return failed(" Bad groupcount for ID ");
    return true;
}

}  // namespace

KwACLEntryPtr NTFSPermHelper::createACLFromSaxRecord(const Nimbrel::SAXRecord& record,
                                                     bool skipUnknownAccounts) {
    static const std::string fn = "NTFSPermHelper::createACLFromSaxRecord";
    Poco::Logger& log = syncLog();
    try {
        KwACLEntryPtr entry(new KwACLEntry);
        entry->m_aclId = Nimbrel::recordValue(record, "aclid");
        entry->m_path = Nimbrel::recordValue(record, "path");
        int users = 0, groups = 0;
        if (!readHeader(fn, record, *entry, users, groups)) return KwACLEntryPtr();
        std::vector<KwACEPtr> allow, deny;
        for (int i = 0; i < users; ++i) {
            const std::string n = std::to_string(i);
            // Every announced index has to be present. With a usercount of 3 and fields for 0 and
            // 1 only, the whole record is refused at index 2, so a list cut short is not applied
            // as if it were complete. This also bounds the loop, whatever count was announced.
            if (!Nimbrel::hasField(record, "aceu_username_" + n)) {
                log.trace(fn + " Missing index for permissions ID " + entry->m_aclId);
                return KwACLEntryPtr();
            }
            const std::string username = Nimbrel::recordValue(record, "aceu_username_" + n);
            const std::string user = Nimbrel::recordValue(record, "aceu_user_" + n);
            std::string name;
            // The "user" field wins if it names an account here, and is also taken as it stands
            // when there is no username to try instead. Only when both are given and neither is
            // known does the entry count as one of an unknown account.
            if (!getSidForAccountName(user).empty() || username.empty()) {
                name = user;
            } else if (!getSidForAccountName(username).empty()) {
                name = username;
            } else {
                log.trace(fn + " Missing SID for specified ID, skipping permissions for user: " + username +
                          " / " + user);
                if (skipUnknownAccounts) continue;
                // The suffix keeps the entry in the list while marking its name as one without an
                // account here.
                name = user + kMissingAccountSuffix;
            }
            log.trace(fn + " : username = " + name);
            addEntries(name, Nimbrel::recordValue(record, "aceu_perm_" + n),
                       Nimbrel::recordValue(record, "aceu_flag_" + n), 0, allow, deny);
        }
        for (int i = 0; i < groups; ++i) {
            const std::string n = std::to_string(i);
            if (!Nimbrel::hasField(record, "aceg_groupname_" + n)) {
                log.trace(fn + " Missing index for permissions ID: " + entry->m_aclId);
                return KwACLEntryPtr();
            }
            // Groups carry a single name, so there is no second spelling to try. Their entries
            // join those of the users and are sorted together with them.
            std::string name = Nimbrel::recordValue(record, "aceg_groupname_" + n);
            if (getSidForAccountName(name).empty()) {
                log.trace(fn + " Missing SID for specified ID, skipping permissions for group: " + name);
                if (skipUnknownAccounts) continue;
                name += kMissingAccountSuffix;
            }
            addEntries(name, Nimbrel::recordValue(record, "aceg_perm_" + n),
                       Nimbrel::recordValue(record, "aceg_flag_" + n), 0, allow, deny);
        }
        joinSorted(*entry, allow, deny);
        return entry;
    } catch (const Poco::Exception& e) {
        log.error(fn + " Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (...) {
        log.error(fn + " Exception caught processing record");
    }
    return KwACLEntryPtr();
}

// The header supplies id, owner, inheritance and counts, the record supplies one account, and the
// path comes from the caller. Accounts are not looked up here, so a name unknown on this machine
// stays in the list unmarked. With `inherited` the entries carry flag 0x10, which applyPermissions
// compares.
KwACLEntryPtr NTFSPermHelper::createACLSFromSaxRecord(const std::string& path,
                                                      const Nimbrel::SAXRecord& record,
                                                      const Nimbrel::SAXRecord& header, bool inherited,
                                                      bool forUsers) {
    static const std::string fn = "NTFSPermHelper::createACLSFromSaxRecord";
    Poco::Logger& log = syncLog();
    try {
        KwACLEntryPtr entry(new KwACLEntry);
        entry->m_aclId = Nimbrel::recordValue(header, "aclid");
        entry->m_path = path;
        int users = 0, groups = 0;
        if (!readHeader(fn, header, *entry, users, groups)) return KwACLEntryPtr();
        const char* const nameKey = forUsers ? "user" : "groupname";
        int count = forUsers ? users : groups;
        // The record holds one account at most; a count above that only made copies of it (as
        // many as a server cared to announce).
        const int held = Nimbrel::hasField(record, nameKey) ? 1 : 0;
        // The count is only ever lowered: 12 with an account in the record becomes 1, while 0
        // stays 0 even if the record holds one.
        if (count > held) {
            log.trace(fn + " Count " + std::to_string(count) + " above the " + std::to_string(held) +
                      " entries the record holds for ID " + entry->m_aclId);
            count = held;
        }
        std::vector<KwACEPtr> allow, deny;
        for (int i = 0; i < count; ++i)
            addEntries(Nimbrel::recordValue(record, nameKey), Nimbrel::recordValue(record, "perm"),
                       Nimbrel::recordValue(record, "flag"), inherited ? INHERITED_ACE : 0, allow, deny);
        joinSorted(*entry, allow, deny);
        return entry;
    } catch (const Poco::Exception& e) {
        log.error(fn + " Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (...) {
        log.error(fn + " Exception caught processing record");
    }
    return KwACLEntryPtr();
}

// ---- Records of a sync folder ----------------------------------------------------------------------

std::string localPathForAclRecord(const std::string& recordPath, const std::string& serverFolder,
                                  const std::string& localFolder, const HeldElsewhere& heldElsewhere,
                                  std::string* heldBy) {
    std::string local = Brisel::Util::remoteToLocalPath(recordPath, serverFolder, localFolder);
    if (local.empty()) return "";
    // Trailing slashes would upset the comparison and the offsets below: "/data/docs//" becomes
    // "/data/docs". The size test keeps a root of "/" from becoming empty.
    std::string root = localFolder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The item as the disk spells it: a name may be kept there decomposed.
    if (local != root && local.size() > root.size() + 1) {
        // The lookup takes the path relative to the root: with root "/data/docs", "/data/docs/a/b"
        // is cut at 11 and gives "a/b". A root of "/" has no further separator to skip, so the cut
        // is at 1.
        const PathOnDisk found =
            pathOnDisk(root, local.substr(root == "/" ? 1 : root.size() + 1), heldElsewhere);
        // Ownership matters only when the caller passed a check; without one the path found is
        // used as it is. Of the empty results, this is the one that fills heldBy, so a caller can
        // tell it from the others.
        if (heldElsewhere && !found.ownEntry()) {
            if (heldBy) *heldBy = found.heldBy;
            return "";
        }
        local = found.path;
    }
    // The link test has to come after the lookup, so that it follows the names as the disk spells
    // them. The root itself is exempt and may be returned without it.
    if (local.empty() || (local != root && Brisel::Util::linkedFolderOnTheWay(root, local))) return "";
    return local;
}

}  // namespace Sync
}  // namespace Brisel
