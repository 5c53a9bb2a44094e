// What the server keeps on one item besides its bytes: its lock, its share link, the values of
// the metadata sets attached to it and its access-control list. Held by the item's FileNode, so
// it follows the item through moves and renames and goes when the item is deleted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testserver {

struct ItemLock {
    std::string user;  // who holds it
    std::string readLock;
    std::string expiration;          // as the client sent it
    std::string relativeExpiration;  // seconds, as sent; empty when none
};

// One entry of an access-control list: a user or group name, permission letters ("RWDSM") and
// "allow" or "deny".
struct AclEntry {
    std::string name;
    std::string perm;
    std::string flag;
};

struct ItemAcl {
    std::string id;
    std::string owner;
    bool inherit = true;
    std::int64_t created = 0;
    std::vector<AclEntry> users;
    std::vector<AclEntry> groups;
};

struct ItemAnnotations {
    std::optional<ItemLock> lock;
    std::string shareId;  // empty until a link is made
    // Attached metadata sets: set id -> attribute id -> value.
    std::map<std::string, std::map<std::string, std::string>> metadata;
    std::optional<ItemAcl> acl;
};

}  // namespace testserver
