/*
 * Keeps an access list for a file or folder as text in an extended attribute and projects it onto
 * the item's POSIX ACL, which is what the kernel enforces. Inherited entries are not stored:
 * readOpen and appendInherited call each other to gather them from the parent folders at each
 * read. An item without the attribute gets a list derived from its POSIX ACL or mode bits instead.
 * Writing goes in a fixed order: store the text, read the effective list back, project it, then
 * project again the items below that inherit; a failure before that last step puts the old text
 * back.
 */
#include "platform/FolderAccess.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace Platform {

// Lists already on disk are found by this name alone, so changing it would make those items read
// as if they had none.
const char* const kAccessAttribute = "user.dunmere.acl";
const char* const kEveryoneId = "S-1-1-0";
const char* const kEveryoneName = "Everyone";
// On this system the id stands for the group "users", and the next one for the group "sudo"; see
// posixTargetOf.
const char* const kUsersId = "S-1-5-32-545";
const char* const kAdministratorsId = "S-1-5-32-544";

namespace {

// A decimal user or group id follows the prefix: uid 1000 is written "S-1-22-1-1000".
const std::string kUserIdPrefix = "S-1-22-1-";
const std::string kGroupIdPrefix = "S-1-22-2-";
// First line of the stored text. parseStored refuses any other, so a changed format needs a new
// value here and a reader for the old one.
const std::string kHeader = "dunmere-acl 1";

// ---- Accounts ------------------------------------------------------------------------------------

bool equalsIgnoringCase(const std::string& a, const char* b) {
    // Folds ASCII letters only and by hand, so the result does not depend on the locale.
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char d = b[i];
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        if (c != d) return false;
    }
    return true;
}

// Names are stored as the last field of a line, so a newline in one would start a false entry. The
// cast keeps UTF-8 bytes from counting as control characters.
bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// The *_r lookups with a buffer that grows until the entry fits.
std::optional<uid_t> userIdOfName(const std::string& name) {
    // Grows by four from 1024 bytes; 1 MiB is the last size tried, and an entry that does not fit
    // there is reported as not found, as is a failed lookup.
    std::vector<char> buffer(1024);
    for (;;) {
        struct passwd pw, *found = nullptr;
        const int rc = ::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (rc != 0 || !found) return std::nullopt;
        return pw.pw_uid;
    }
}

std::optional<gid_t> groupIdOfName(const std::string& name) {
    std::vector<char> buffer(1024);
    for (;;) {
        struct group gr, *found = nullptr;
        const int rc = ::getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (rc != 0 || !found) return std::nullopt;
        return gr.gr_gid;
    }
}

std::optional<std::string> userNameOfId(uid_t uid) {
    std::vector<char> buffer(1024);
    for (;;) {
        struct passwd pw, *found = nullptr;
        const int rc = ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (rc != 0 || !found) return std::nullopt;
        // The name is copied out because pw_name points into the local buffer.
        return std::string(pw.pw_name);
    }
}

std::optional<std::string> groupNameOfId(gid_t gid) {
    std::vector<char> buffer(1024);
    for (;;) {
        struct group gr, *found = nullptr;
        const int rc = ::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (rc != 0 || !found) return std::nullopt;
        return std::string(gr.gr_name);
    }
}

// The number after `prefix` in `id`: decimal digits only, within 32 bits.
std::optional<std::uint32_t> numberAfter(const std::string& id, const std::string& prefix) {
    // At least one and at most ten digits may follow the prefix. Ten digits cannot overflow the
    // 64-bit sum, so the range check can wait until after the loop: 4294967295 passes and
    // 4294967296 does not.
    if (id.size() <= prefix.size() || id.size() > prefix.size() + 10 ||
        id.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = prefix.size(); i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(id[i] - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Checks the form alone, not whether the account exists. An entry of a deleted account therefore
// stays readable and storable, while posixTargetOf finds no place for it.
bool isWellFormedId(const std::string& id) {
    return id == kEveryoneId || id == kUsersId || id == kAdministratorsId || numberAfter(id, kUserIdPrefix) ||
           numberAfter(id, kGroupIdPrefix);
}

// Where an account lands in a POSIX ACL.
struct PosixTarget {
    enum Kind { None, Other, User, Group } kind = None;
    std::uint32_t id = 0;
};

// An id whose user or group is unknown on this machine keeps kind None, and project() skips it.
// The id itself remains in the stored list and takes effect at a later projection if the account
// exists by then.
PosixTarget posixTargetOf(const std::string& accountId) {
    PosixTarget t;
    if (accountId == kEveryoneId) {
        t.kind = PosixTarget::Other;
    } else if (accountId == kUsersId || accountId == kAdministratorsId) {
        if (auto gid = groupIdOfName(accountId == kUsersId ? "users" : "sudo")) {
            t.kind = PosixTarget::Group;
            t.id = *gid;
        }
    } else if (auto uid = numberAfter(accountId, kUserIdPrefix)) {
        if (userNameOfId(*uid)) {
            t.kind = PosixTarget::User;
            t.id = *uid;
        }
    } else if (auto gid = numberAfter(accountId, kGroupIdPrefix)) {
        if (groupNameOfId(*gid)) {
            t.kind = PosixTarget::Group;
            t.id = *gid;
        }
    }
    return t;
}

// ---- Errors ---------------------------------------------------------------------------------------

AccessStatus statusOfErrno(int error) {
    // Opening a symbolic link with O_NOFOLLOW fails with ELOOP, which falls to the default and is
    // reported as Failed.
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return AccessStatus::NotFound;
        case EACCES:
        case EPERM:
            return AccessStatus::Denied;
        case ENOTSUP:
            return AccessStatus::NotSupported;
        case E2BIG:
        case ENOSPC:
        case ERANGE:
            return AccessStatus::TooLarge;
        default:
            return AccessStatus::Failed;
    }
}

AccessStatus fail(AccessStatus status, std::string* error, const std::string& what) {
    if (error) *error = what;
    return status;
}

AccessStatus failErrno(std::string* error, const std::string& what) {
    // errno is saved first, since building the message may allocate and change it.
    const int e = errno;
    return fail(statusOfErrno(e), error, what + ": " + std::strerror(e));
}

// A file descriptor closed when it goes.
class Fd {
public:
    // Takes ownership of the descriptor; a negative value means none, so the result of a failed
    // open can be passed straight in and tested with ok().
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Lets a unique_ptr own an acl_t, which is a pointer to struct __acl_ext and must be released with
// acl_free.
struct AclDeleter {
    void operator()(void* acl) const {
        if (acl) acl_free(acl);
    }
};
using AclPtr = std::unique_ptr<struct __acl_ext, AclDeleter>;

// Opens the item itself (never through a link at the path) without blocking on a fifo.
int openItem(const std::string& path, bool followLink) {
    // O_NOFOLLOW guards the last component of the path only; links in the folders above it are
    // still followed.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

int openItemAt(int dirFd, const char* name) {
    // Looks the name up in the folder that is already open, so renaming that folder meanwhile does
    // not lead elsewhere.
    return ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
}

// The path through which libacl reaches an open item's default ACL (it has no call on a
// descriptor for it): the descriptor's own entry, so a link swapped in meanwhile is not followed.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Works on the text of the path: "/a/b/" gives "/a", "/a" gives "/" and "a" gives ".". The empty
// result for "/" and "." ends the climb in appendInherited.
std::string parentOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/" || p == ".") return "";
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// ---- The stored list ------------------------------------------------------------------------------

std::string serialize(const std::vector<AccessEntry>& entries, bool isProtected) {
    // An entry line reads like "A 03 00000001 S-1-1-0 Everyone". The head has a fixed width of 14
    // characters, and the name comes last because it may contain spaces, which a well-formed id
    // cannot.
    std::string out = kHeader + "\nprotected " + (isProtected ? "1" : "0") + "\n";
    for (const auto& e : entries) {
        char head[32];
        std::snprintf(head, sizeof head, "%c %02x %08x ", e.deny ? 'D' : 'A', static_cast<unsigned>(e.flags),
                      static_cast<unsigned>(e.mask));
        out += head + e.accountId + " " + e.name + "\n";
    }
    return out;
}

// Takes exactly `digits` lower-case digits, the form serialize writes. Callers ask for at most
// eight, so nothing is shifted out of the 32 bits.
bool parseHex(const std::string& text, std::size_t digits, std::uint32_t& value) {
    if (text.size() != digits) return false;
    value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return false;
    }
    return true;
}

// Strict on purpose of the format: one bad line rejects the whole text, since leaving out a
// damaged deny entry would silently widen access. On false, `entries` may already hold the lines
// before the bad one, so the caller must not use it.
bool parseStored(const std::string& text, std::vector<AccessEntry>& entries, bool& isProtected) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return false;
    if (!std::getline(in, line) || (line != "protected 0" && line != "protected 1")) return false;
    isProtected = line == "protected 1";
    while (std::getline(in, line)) {
        // "<A|D> <flags, 2 hex> <mask, 8 hex> <id> <name>"
        if (line.size() < 14 || (line[0] != 'A' && line[0] != 'D') || line[1] != ' ' || line[4] != ' ' ||
            line[13] != ' ')
            return false;
        AccessEntry e;
        std::uint32_t flags = 0;
        if (!parseHex(line.substr(2, 2), 2, flags) || !parseHex(line.substr(5, 8), 8, e.mask)) return false;
        // The id starts right after the 14-character head. In "A 03 00000001 S-1-1-0 Everyone" it
        // fills positions 14 to 20, the space is found at 21 and the name starts at 22. An empty
        // name still has its space.
        const auto space = line.find(' ', 14);
        if (space == std::string::npos) return false;
        e.deny = line[0] == 'D';
        e.flags = static_cast<std::uint8_t>(flags);
        e.accountId = line.substr(14, space - 14);
        e.name = line.substr(space + 1);
        if (!isWellFormedId(e.accountId)) return false;
        entries.push_back(std::move(e));
    }
    // The loop must have ended because the text ran out and not through another stream error.
    return in.eof();
}

// The stored text of an open item; false with errno set on a failure other than its absence.
bool readStored(int fd, std::optional<std::string>& text) {
    // An empty optional means that no list is stored. That differs from an empty text, which
    // parseStored refuses as damaged.
    text.reset();
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A size of zero only asks for the length; the value is fetched by the second call.
        const ssize_t size = ::fgetxattr(fd, kAccessAttribute, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP) return true;
            return false;
        }
        std::string buffer(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, kAccessAttribute, buffer.data(), buffer.size());
        if (got < 0 && errno == ERANGE) continue;  // it grew between the two calls
        // Removed between the two calls, which counts as absent.
        if (got < 0) return errno == ENODATA;
        // The value may have shrunk since its length was asked for.
        buffer.resize(static_cast<std::size_t>(got));
        text = std::move(buffer);
        return true;
    }
    // The errno left by the last attempt is ERANGE, which statusOfErrno would turn into TooLarge;
    // EIO makes it Failed.
    errno = EIO;
    return false;
}

// ---- Reading --------------------------------------------------------------------------------------

std::uint32_t maskOfBits(bool read, bool write) {
    // Zero, for neither right, tells addPosixEntry to add no entry.
    if (read && write) return kAccessReadWriteMask;
    if (read) return kAccessReadMask;
    if (write) return kAccessWriteMask;
    return 0;
}

void addPosixEntry(std::vector<AccessEntry>& out, const std::string& id, const std::string& name, bool read,
                   bool write) {
    const std::uint32_t mask = maskOfBits(read, write);
    if (!mask) return;  // execute alone grants none of the list's rights
    AccessEntry e;
    e.accountId = id;
    e.name = name;
    e.mask = mask;
    // Both inherit flags are set so that a folder without a stored list still passes its rights
    // down: appendInherited drops entries that lack the flag for the child's kind.
    e.flags = kAccessObjectInherit | kAccessContainerInherit;
    out.push_back(std::move(e));
}

// Turns the POSIX rights into allow entries in the order owner, named users, owning group, named
// groups, everyone. POSIX has no deny entries, so none come out.
AccessStatus readPosix(int fd, const struct stat& st, AccessList& list, std::string* error) {
    struct Bits {
        bool r = false, w = false;
    };
    Bits owner, owningGroup, other;
    std::vector<std::pair<uid_t, Bits>> users;
    std::vector<std::pair<gid_t, Bits>> groups;
    bool haveMask = false;
    Bits mask;

    AclPtr acl(acl_get_fd(fd));
    if (!acl) {
        // Without ACL support in the file system the mode bits hold all there is to know; other
        // errors are reported.
        if (errno != ENOTSUP) return failErrno(error, "reading the POSIX ACL");
        owner = {(st.st_mode & S_IRUSR) != 0, (st.st_mode & S_IWUSR) != 0};
        owningGroup = {(st.st_mode & S_IRGRP) != 0, (st.st_mode & S_IWGRP) != 0};
        other = {(st.st_mode & S_IROTH) != 0, (st.st_mode & S_IWOTH) != 0};
    } else {
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
             which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            acl_permset_t perms;
            if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) continue;
            // acl_get_perm returns -1 on an error, so comparing with 1 counts that as not granted.
            const Bits bits{acl_get_perm(perms, ACL_READ) == 1, acl_get_perm(perms, ACL_WRITE) == 1};
            if (tag == ACL_USER_OBJ) {
                owner = bits;
            } else if (tag == ACL_GROUP_OBJ) {
                owningGroup = bits;
            } else if (tag == ACL_OTHER) {
                other = bits;
            } else if (tag == ACL_MASK) {
                // The mask is only noted here and applied after the loop, so the result does not
                // depend on where it stands among the entries.
                haveMask = true;
                mask = bits;
            } else if (tag == ACL_USER || tag == ACL_GROUP) {
                void* q = acl_get_qualifier(entry);
                if (!q) continue;
                // The qualifier points to a uid_t or gid_t, both 32 bits wide on Linux, in memory
                // that acl_free must release.
                const std::uint32_t id = *static_cast<std::uint32_t*>(q);
                acl_free(q);
                if (tag == ACL_USER)
                    users.emplace_back(id, bits);
                else
                    groups.emplace_back(id, bits);
            }
        }
    }
    // The mask bounds every entry of the group class.
    auto masked = [&](Bits b) { return haveMask ? Bits{b.r && mask.r, b.w && mask.w} : b; };

    std::vector<AccessEntry> out;
    // The owner and everyone else lie outside the group class, so their bits are used unmasked.
    addPosixEntry(out, kUserIdPrefix + std::to_string(st.st_uid), userNameOfId(st.st_uid).value_or(""),
                  owner.r, owner.w);
    for (const auto& [uid, bits] : users) {
        // With a mask of r, a named user entry of rw is reported as read only.
        const Bits b = masked(bits);
        addPosixEntry(out, kUserIdPrefix + std::to_string(uid), userNameOfId(uid).value_or(""), b.r, b.w);
    }
    const Bits g = masked(owningGroup);
    addPosixEntry(out, kGroupIdPrefix + std::to_string(st.st_gid), groupNameOfId(st.st_gid).value_or(""), g.r,
                  g.w);
    for (const auto& [gid, bits] : groups) {
        const Bits b = masked(bits);
        addPosixEntry(out, kGroupIdPrefix + std::to_string(gid), groupNameOfId(gid).value_or(""), b.r, b.w);
    }
    addPosixEntry(out, kEveryoneId, kEveryoneName, other.r, other.w);
    list.entries = std::move(out);
    list.isProtected = false;
    list.fromPosix = true;
    return AccessStatus::Ok;
}

// The stored name while it still resolves to the id, else the id's own name.
std::string currentName(const AccessEntry& stored) {
    // A stored name may since have passed to another account. If "anna" was stored for uid 1000
    // and now resolves to uid 1005, the current name of uid 1000 is returned, or an empty one when
    // that account is gone.
    if (!stored.name.empty() && accountIdForName(stored.name) == stored.accountId) return stored.name;
    return accountNameForId(stored.accountId);
}

// Declared ahead because it and appendInherited call each other. `depth` grows by one with each
// folder climbed and bounds the recursion.
AccessStatus readOpen(int fd, const std::string& path, AccessList& list, std::string* error, int depth);

// The parent's effective entries that pass down to an item of this kind, marked inherited.
void appendInherited(const std::string& path, bool isFolder, AccessList& list, int depth) {
    const std::string parent = parentOf(path);
    if (parent.empty() || depth > 4096) return;
    // The parents are only read: a link above the item is followed like any path would be.
    Fd fd(openItem(parent, true));
    if (!fd.ok()) return;
    AccessList up;
    // This yields the parent's effective list, which already includes what came from further up.
    // The climb ends at a protected folder, at one without a stored list, or where parentOf finds
    // no parent.
    if (readOpen(fd.get(), parent, up, nullptr, depth + 1) != AccessStatus::Ok) return;
    for (auto e : up.entries) {
        if (!(e.flags & (isFolder ? kAccessContainerInherit : kAccessObjectInherit))) continue;
        // The inherit flags stay set, so the entry passes on to the next level as well. Appending
        // keeps the item's own entries ahead of inherited ones and near folders ahead of far ones,
        // which matters because bitsForAccount lets the first entry decide.
        e.flags |= kAccessInherited;
        list.entries.push_back(std::move(e));
    }
}

AccessStatus readOpen(int fd, const std::string& path, AccessList& list, std::string* error, int depth) {
    // Clears what the caller's list held, so a failure leaves no old entries in it.
    list = AccessList();
    struct stat st;
    if (::fstat(fd, &st) != 0) return failErrno(error, "reading the item");
    // Devices, fifos and sockets may have been opened by now, since openItem does not check the
    // kind.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return fail(AccessStatus::Failed, error, "not a file or folder");
    std::optional<std::string> text;
    if (!readStored(fd, text)) return failErrno(error, "reading the stored access list");
    // Nothing is gathered from the parents in this case: the POSIX ACL is already the effective
    // result.
    if (!text) return readPosix(fd, st, list, error);
    std::vector<AccessEntry> entries;
    bool isProtected = false;
    if (!parseStored(*text, entries, isProtected))
        return fail(AccessStatus::Failed, error, "the stored access list is damaged");
    for (auto& e : entries) {
        e.name = currentName(e);
        // What is stored on the item is its own, so an inherited mark found in the text is
        // dropped; otherwise writeAccessList would leave the entry out at the next save.
        e.flags &= static_cast<std::uint8_t>(~kAccessInherited);
    }
    list.entries = std::move(entries);
    list.isProtected = isProtected;
    if (!isProtected) appendInherited(path, S_ISDIR(st.st_mode), list, depth);
    return AccessStatus::Ok;
}

// ---- Projection -----------------------------------------------------------------------------------

constexpr unsigned kR = 4, kW = 2, kX = 1;

// The POSIX bits an account gets from the effective list: each letter decided by the account's
// first entry that names it.
unsigned bitsForAccount(const std::vector<AccessEntry>& entries, const std::string& accountId,
                        const MaskLetters& letters) {
    // Earlier entries win letter by letter. If an account is first denied W and then allowed R and
    // W, W stays denied and R is allowed, which gives kR | kX = 5.
    std::map<char, bool> decided;  // letter -> allowed
    for (const auto& e : entries) {
        if (e.accountId != accountId) continue;
        for (char c : letters(e.mask))
            if ((c == 'R' || c == 'W' || c == 'D' || c == 'M') && !decided.count(c)) decided[c] = !e.deny;
    }
    auto allowed = [&](char c) {
        auto it = decided.find(c);
        return it != decided.end() && it->second;
    };
    auto denied = [&](char c) {
        auto it = decided.find(c);
        return it != decided.end() && !it->second;
    };
    unsigned bits = 0;
    // Execute comes along with reading because a folder cannot be entered without it.
    if (allowed('R')) bits |= kR | kX;
    if (allowed('W')) bits |= kW | kX;
    if (allowed('D')) bits |= kW;
    // M grants all three bits only if none of the other letters is denied. With M allowed, W
    // denied and R and D undecided, the result is 0, not a reduced M.
    if (allowed('M') && !denied('R') && !denied('W') && !denied('D')) bits |= kR | kW | kX;
    return bits;
}

// The bits use the same values as one rwx digit of a file mode. Keying by id gives a user or group
// at most one entry, as a valid ACL requires.
struct Projection {
    unsigned owner = 0, owningGroup = 0, other = 0;
    std::map<std::uint32_t, unsigned> users, groups;
};

Projection project(const std::vector<AccessEntry>& effective, const struct stat& st,
                   const MaskLetters& letters) {
    Projection p;
    // Starting from the present owner bits and only adding to them means that a deny entry for the
    // owner takes nothing away.
    p.owner = (st.st_mode >> 6) & 7;  // never reduced
    std::set<std::string> seen;
    for (const auto& e : effective) {
        // bitsForAccount scans the whole list for an account, so later entries of the same account
        // are already counted.
        if (!seen.insert(e.accountId).second) continue;
        const PosixTarget t = posixTargetOf(e.accountId);
        if (t.kind == PosixTarget::None) continue;
        // Bits are combined with |= because two ids can mean one group: kUsersId and
        // "S-1-22-2-100" do where "users" has gid 100. A named account with no bits still gets its
        // entry; for a denied user this matters, since POSIX then applies that entry and not the
        // rights of everyone else.
        const unsigned bits = bitsForAccount(effective, e.accountId, letters);
        if (t.kind == PosixTarget::Other)
            p.other |= bits;
        else if (t.kind == PosixTarget::User && t.id == st.st_uid)
            p.owner |= bits;
        else if (t.kind == PosixTarget::User)
            p.users[t.id] |= bits;
        else if (t.id == st.st_gid)
            p.owningGroup |= bits;
        else
            p.groups[t.id] |= bits;
    }
    return p;
}

// `acl` is passed by address because acl_create_entry may replace the handle. `qualifier` is the
// user or group id, and null for the owner, owning group and other entries.
bool addAclEntry(acl_t* acl, acl_tag_t tag, const std::uint32_t* qualifier, unsigned bits) {
    acl_entry_t entry;
    acl_permset_t perms;
    if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) return false;
    if (qualifier && acl_set_qualifier(entry, qualifier) != 0) return false;
    if (acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0) return false;
    if ((bits & kR) && acl_add_perm(perms, ACL_READ) != 0) return false;
    if ((bits & kW) && acl_add_perm(perms, ACL_WRITE) != 0) return false;
    if ((bits & kX) && acl_add_perm(perms, ACL_EXECUTE) != 0) return false;
    return acl_set_permset(entry, perms) == 0;
}

AclPtr buildAcl(const Projection& p) {
    // Room for the three required entries, the mask and the named ones.
    acl_t raw = acl_init(static_cast<int>(4 + p.users.size() + p.groups.size()));
    if (!raw) return nullptr;
    // acl_create_entry may move the list, so it is owned only once it is complete.
    bool ok = addAclEntry(&raw, ACL_USER_OBJ, nullptr, p.owner) &&
              addAclEntry(&raw, ACL_GROUP_OBJ, nullptr, p.owningGroup) &&
              addAclEntry(&raw, ACL_OTHER, nullptr, p.other);
    for (const auto& [uid, bits] : p.users) ok = ok && addAclEntry(&raw, ACL_USER, &uid, bits);
    for (const auto& [gid, bits] : p.groups) ok = ok && addAclEntry(&raw, ACL_GROUP, &gid, bits);
    // An ACL with named entries is invalid without a mask. acl_calc_mask makes it the union of the
    // group class, so it cuts nothing: an owning group with r and a named user with rw give rw.
    if (ok && (!p.users.empty() || !p.groups.empty())) ok = acl_calc_mask(&raw) == 0;
    // Owned before the checks, so an incomplete list is freed as well.
    AclPtr acl(raw);
    if (!ok || acl_valid(acl.get()) != 0) return nullptr;
    return acl;
}

// Sets the access ACL and, for a folder, the default ACL of an open item to the projection of its
// effective list. On failure both are as they were.
AccessStatus applyProjection(int fd, const struct stat& st, const std::vector<AccessEntry>& effective,
                             const MaskLetters& letters, std::string* error) {
    // Built and validated before the item is touched.
    AclPtr acl = buildAcl(project(effective, st, letters));
    if (!acl) return fail(AccessStatus::Failed, error, "building the POSIX ACL failed");
    const bool isFolder = S_ISDIR(st.st_mode);
    const std::string self = descriptorPath(fd);
    // Kept for undoing the first of the two changes. The default ACL is set last, so it needs no
    // undoing of its own.
    AclPtr oldAccess(acl_get_fd(fd));
    if (!oldAccess) return failErrno(error, "reading the POSIX ACL");
    if (acl_set_fd(fd, acl.get()) != 0) return failErrno(error, "setting the POSIX ACL");
    // The default ACL is what files and folders created in here later start out with.
    if (isFolder && acl_set_file(self.c_str(), ACL_TYPE_DEFAULT, acl.get()) != 0) {
        // The status is taken before the access ACL is put back, because that call may overwrite
        // errno.
        const AccessStatus status = failErrno(error, "setting the default ACL");
        acl_set_fd(fd, oldAccess.get());
        return status;
    }
    return AccessStatus::Ok;
}

// Projects again every item below an open folder whose stored list inherits, since the items'
// effective lists come from this folder's. Best effort: an item that cannot be reached keeps the
// projection it had.
void reprojectBelow(int dirFd, const std::string& path, const MaskLetters& letters, int depth) {
    if (depth > 4096) return;
    // closedir closes the descriptor given to fdopendir, while dirFd is still needed for opening
    // the children. The copy shares its read position with dirFd, hence the rewind.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    ::rewinddir(dir);
    // The names are gathered first and the stream is closed before descending, so a deep tree does
    // not hold an extra descriptor open at each level.
    std::vector<std::string> names;
    while (struct dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        // Some file systems report no type; DT_UNKNOWN is let through and fstat below decides.
        if (d->d_type == DT_DIR || d->d_type == DT_REG || d->d_type == DT_UNKNOWN) names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        Fd fd(openItemAt(dirFd, name.c_str()));
        if (!fd.ok()) continue;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) continue;
        std::optional<std::string> text;
        // An item without a stored list gets its rights from its own POSIX ACL, which the change
        // above does not alter. Nothing it passes down changes either, so the whole branch can be
        // skipped.
        if (!readStored(fd.get(), text) || !text) continue;
        const std::string childPath = (path == "/" ? "" : path) + "/" + name;
        AccessList list;
        // A protected item takes nothing from above, so neither it nor what lies below it is
        // affected.
        if (readOpen(fd.get(), childPath, list, nullptr, depth + 1) != AccessStatus::Ok || list.isProtected)
            continue;
        // The result is ignored so that one item's failure does not stop its siblings.
        applyProjection(fd.get(), st, list.entries, letters, nullptr);
        if (S_ISDIR(st.st_mode)) reprojectBelow(fd.get(), childPath, letters, depth + 1);
    }
}

}  // namespace

// Without a default case, compilers can warn when a new status has no text here. Failed and values
// outside the enumeration reach the last return.
const char* accessStatusText(AccessStatus status) {
    switch (status) {
        case AccessStatus::Ok:
            return "ok";
        case AccessStatus::NotFound:
            return "no such file or folder";
        case AccessStatus::Denied:
            return "access denied";
        case AccessStatus::NotSupported:
            return "the file system keeps no extended attributes or ACLs";
        case AccessStatus::TooLarge:
            return "the access list is too large for the file system";
        case AccessStatus::Failed:
            break;
    }
    return "failed";
}

// The fixed names are tried first, so the group "users" yields kUsersId and not an id built from
// its gid. Where a user and a group share a name, the user wins. An empty result means that there
// is no such account.
std::string accountIdForName(const std::string& name) {
    if (name.empty() || hasControlCharacter(name)) return "";
    if (equalsIgnoringCase(name, kEveryoneName)) return kEveryoneId;
    if (equalsIgnoringCase(name, "Users")) return groupIdOfName("users") ? kUsersId : "";
    if (equalsIgnoringCase(name, "Administrators")) return groupIdOfName("sudo") ? kAdministratorsId : "";
    if (auto uid = userIdOfName(name)) return kUserIdPrefix + std::to_string(*uid);
    if (auto gid = groupIdOfName(name)) return kGroupIdPrefix + std::to_string(*gid);
    return "";
}

// The reverse of accountIdForName; empty when the id is malformed or its account does not exist
// here.
std::string accountNameForId(const std::string& id) {
    if (id == kEveryoneId) return kEveryoneName;
    if (id == kUsersId) return groupIdOfName("users") ? "Users" : "";
    if (id == kAdministratorsId) return groupIdOfName("sudo") ? "Administrators" : "";
    if (auto uid = numberAfter(id, kUserIdPrefix)) return userNameOfId(*uid).value_or("");
    if (auto gid = numberAfter(id, kGroupIdPrefix)) return groupNameOfId(*gid).value_or("");
    return "";
}

AccessStatus readAccessList(const std::string& path, AccessList& list, std::string* error) {
    list = AccessList();
    // A link at the path itself is refused, so the list is that of the named item and not of a
    // link's target.
    Fd fd(openItem(path, false));
    if (!fd.ok()) return failErrno(error, "opening the item");
    return readOpen(fd.get(), path, list, error, 0);
}

AccessStatus writeAccessList(const std::string& path, const AccessList& list, const MaskLetters& letters,
                             std::string* error) {
    // bitsForAccount calls `letters` for the masks, so an empty one is refused before anything is
    // changed.
    if (!letters) return fail(AccessStatus::Failed, error, "no letters for the projection");
    std::vector<AccessEntry> explicitEntries;
    for (const auto& e : list.entries) {
        // Inherited entries belong to the folders above. Storing them would turn them into the
        // item's own, and later changes further up would no longer replace them.
        if (e.flags & kAccessInherited) continue;
        // The list is checked in full before the item is opened, so a bad entry leaves the item as
        // it was. An id or name that breaks the line format would make the stored text unreadable.
        if (!isWellFormedId(e.accountId) || hasControlCharacter(e.name))
            return fail(AccessStatus::Failed, error, "an entry names no valid account");
        explicitEntries.push_back(e);
    }
    Fd fd(openItem(path, false));
    if (!fd.ok()) return failErrno(error, "opening the item");
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return failErrno(error, "reading the item");
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return fail(AccessStatus::Failed, error, "not a file or folder");

    // Kept for the undo below; an empty optional records that the item had no list.
    std::optional<std::string> oldText;
    if (!readStored(fd.get(), oldText)) return failErrno(error, "reading the stored access list");
    const std::string text = serialize(explicitEntries, list.isProtected);
    // With flags 0 the attribute is created or replaced, whichever applies.
    if (::fsetxattr(fd.get(), kAccessAttribute, text.data(), text.size(), 0) != 0)
        return failErrno(error, "storing the access list");

    // The effective list as a later read will see it.
    AccessList effective;
    // Reading back adds the parents' entries, which the caller's list may lack or hold in an
    // outdated form.
    AccessStatus status = readOpen(fd.get(), path, effective, error, 0);
    if (status == AccessStatus::Ok) status = applyProjection(fd.get(), st, effective.entries, letters, error);
    if (status != AccessStatus::Ok) {
        // applyProjection restores the ACL itself when it fails, so only the attribute is left to
        // undo. Without an earlier list the attribute is removed, and the item is again read from
        // its POSIX ACL.
        if (oldText)
            ::fsetxattr(fd.get(), kAccessAttribute, oldText->data(), oldText->size(), 0);
        else
            ::fremovexattr(fd.get(), kAccessAttribute);
        return status;
    }
    // Runs after the new list is stored, because the items below read it from this folder.
    // Failures down there do not change the result.
    if (S_ISDIR(st.st_mode)) reprojectBelow(fd.get(), path, letters, 0);
    return AccessStatus::Ok;
}

}  // namespace Platform
