// Helpers for tests of folder access lists: whether a folder's file system keeps what the lists
// need, and what the lists left on disk (the stored attribute and the POSIX ACLs). For test
// programs that link the platform library.
#pragma once

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/FolderAccess.h"

namespace dunmere::test {

// Whether the file system of `folder` keeps user extended attributes and POSIX ACLs on folders;
// `why` says what it lacks.
inline bool folderAccessSupported(const std::string& folder, std::string& why) {
    const std::string probe = folder + "/.access-probe";
    ::mkdir(probe.c_str(), 0700);
    bool ok = true;
    if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) {
        why = "the file system of " + folder + " keeps no user extended attributes (" + std::strerror(errno) +
              ")";
        ok = false;
    } else if (acl_t acl = acl_from_text("u::rwx,u:0:r-x,g::---,m::r-x,o::---")) {
        if (acl_set_file(probe.c_str(), ACL_TYPE_ACCESS, acl) != 0) {
            why = "the file system of " + folder + " keeps no POSIX ACLs (" + std::strerror(errno) + ")";
            ok = false;
        }
        acl_free(acl);
    }
    ::rmdir(probe.c_str());
    return ok;
}

// The POSIX ACL of a path as text, entries separated by ',' with names ("user::rwx,user:daemon:r-x,
// group::---,mask::r-x,other::---"); "" when there is none (a folder without a default ACL).
inline std::string posixAclText(const std::string& path, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = acl_get_file(path.c_str(), type);
    if (!acl) return "<" + std::string(std::strerror(errno)) + ">";
    char* text = acl_to_any_text(acl, nullptr, ',', 0);
    std::string out = text ? text : "";
    if (text) acl_free(text);
    acl_free(acl);
    return out;
}

// The stored list of an item as its bytes; "" when it has none.
inline std::string storedAccessText(const std::string& path) {
    char buffer[65536];
    const ssize_t n = ::lgetxattr(path.c_str(), Platform::kAccessAttribute, buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

inline std::string userName(uid_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : "";
}

inline std::string groupName(gid_t gid) {
    const struct group* gr = ::getgrgid(gid);
    return gr ? gr->gr_name : "";
}

// The id of a system account, or -1.
inline long long userId(const std::string& name) {
    const struct passwd* pw = ::getpwnam(name.c_str());
    return pw ? static_cast<long long>(pw->pw_uid) : -1;
}

inline long long groupId(const std::string& name) {
    const struct group* gr = ::getgrnam(name.c_str());
    return gr ? static_cast<long long>(gr->gr_gid) : -1;
}

}  // namespace dunmere::test
