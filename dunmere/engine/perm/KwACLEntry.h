// The records in which a folder's permissions travel: one access entry (KwACE) and the access
// list of one path (KwACLEntry), either read from the local disk or built from a server record,
// with the two sort orders used on them and the list's form for the server.
//
// Permission letters: "R" read, "W" write, "D" delete, "M" full control; the server also uses
// "S". Letters are tested for presence only.
#pragma once

#include <Poco/Types.h>

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "platform/FolderAccess.h"

namespace Brisel {
namespace Sync {

class KwACE {
public:
    KwACE() = default;
    virtual ~KwACE();

    std::string m_name;                 // account or group name, without a domain part
    Poco::Int32 m_aceType = 0;          // 0 allow, 1 deny
    Poco::UInt32 m_rawPermissions = 0;  // the access mask read from disk; 0 for server entries
    Poco::UInt8 m_flags = 0;            // entry flags read from disk; only 0x10 (inherited) is tested
    std::string m_permissions;          // the letters
};

using KwACEPtr = boost::shared_ptr<KwACE>;

// The entry flag of an entry that comes from the parent folder.
constexpr Poco::UInt8 INHERITED_ACE = 0x10;

class KwACLEntry {
public:
    std::vector<KwACEPtr> m_aces;  // in order
    std::string m_aclId;           // the server's id; empty for a list read from disk
    std::string m_owner;           // owner named by the server; empty for a list read from disk
    std::string m_path;            // server path of a server list, local path of one read from disk
    bool m_inherit = false;        // inheritance from the parent is on
    Poco::Int64 m_createdTs = 0;   // creation time from the server
    // The list as read from disk; null for lists built from server records.
    boost::shared_ptr<const Platform::AccessList> m_dacl;

    // The trace dump of the list (logger "Sync").
    void logACL() const;

    // The entries as the server keeps them: one per name. Allow entries first, in order (several
    // of one name joined); a deny entry of a name that has an allow entry takes its letters out
    // of that entry (and takes its place when nothing is left); full control ("M") is sent as
    // "DSM" and is dropped where any letter was taken out. A deny entry "Users" with every
    // letter is added when no entry is named "Users", and with `addEveryoneDeny` a deny entry
    // "EVERYONE" with every letter (replacing an entry of that name). The result holds new
    // entries; the list's own entries are not changed.
    std::vector<KwACEPtr> normalizeACES(bool addEveryoneDeny) const;

    // The list as the XML document the server stores: inheritance, then the normalised entries.
    std::string toServerACLXML(bool addEveryoneDeny) const;
};

using KwACLEntryPtr = boost::shared_ptr<KwACLEntry>;

// Plain less-than orders (std::string comparison) on the name and on the path.
bool compareACEByName(const KwACEPtr& a, const KwACEPtr& b);
bool compareACLEntryByPath(const KwACLEntryPtr& a, const KwACLEntryPtr& b);

}  // namespace Sync
}  // namespace Brisel
