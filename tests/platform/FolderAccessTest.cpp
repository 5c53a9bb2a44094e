// The folder access backend on a real disk: account names and ids, the stored list read back
// exactly, inheritance from the parent, the POSIX ACL it projects (read back through libacl),
// lists read from a POSIX ACL, and the items it refuses. Trees live under the build folder;
// tests skip where that file system keeps no user extended attributes or ACLs.
//
// Tests may run as root, which passes every permission check: they look at the stored lists and
// the ACL entries, never at whether an access is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/FolderAccess.h"
#include "support/FolderAccessSupport.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using Platform::AccessEntry;
using Platform::AccessList;
using Platform::AccessStatus;

namespace {

constexpr std::uint32_t kFull = 0x1F01FF;
constexpr std::uint32_t kRW = 0x1201BF;
constexpr std::uint32_t kW = 0x120116;
constexpr std::uint32_t kR = 0x1200A9;
constexpr std::uint8_t kInheritable = Platform::kAccessObjectInherit | Platform::kAccessContainerInherit;

// The letters of the masks used here, as the engine spells them.
std::string lettersOf(std::uint32_t mask) {
    switch (mask) {
        case kFull:
            return "RWM";
        case kRW:
            return "RW";
        case kW:
            return "W";
        case kR:
            return "R";
        case 0x10000:
            return "D";
    }
    return "";
}

std::string userId(const std::string& name) {
    return "S-1-22-1-" + std::to_string(dunmere::test::userId(name));
}
std::string groupId(const std::string& name) {
    return "S-1-22-2-" + std::to_string(dunmere::test::groupId(name));
}

AccessEntry entry(const std::string& id, const std::string& name, bool deny, std::uint32_t mask,
                  std::uint8_t flags = kInheritable) {
    AccessEntry e;
    e.accountId = id;
    e.name = name;
    e.deny = deny;
    e.mask = mask;
    e.flags = flags;
    return e;
}

std::string describe(const AccessList& list) {
    std::string out =
        std::string(list.isProtected ? "protected" : "inherits") + (list.fromPosix ? " posix" : "");
    for (const auto& e : list.entries) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %c %02x %06x ", e.deny ? 'D' : 'A', e.flags, e.mask);
        out += "|" + std::string(buf) + e.accountId + " " + e.name;
    }
    return out;
}

class FolderAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!folderAccessSupported(tree.path(), why)) GTEST_SKIP() << why;
        if (dunmere::test::userId("daemon") < 0 || dunmere::test::userId("bin") < 0 ||
            dunmere::test::groupId("adm") < 0 || dunmere::test::groupId("users") < 0)
            GTEST_SKIP() << "the system accounts daemon, bin and the groups adm, users are needed";
        // Only the owner reaches the tree, so the lists inherited from it are the owner's alone.
        ::chmod(tree.path().c_str(), 0700);
        owner = userName(::geteuid());
        ownerId = "S-1-22-1-" + std::to_string(::geteuid());
    }

    std::string folder(const std::string& rel, mode_t mode = 0755) {
        const std::string p = tree / rel;
        makeDirs(p);
        ::chmod(p.c_str(), mode);
        return p;
    }

    AccessStatus write(const std::string& path, std::vector<AccessEntry> entries, bool isProtected) {
        AccessList list;
        list.entries = std::move(entries);
        list.isProtected = isProtected;
        std::string why;
        const AccessStatus status = Platform::writeAccessList(path, list, lettersOf, &why);
        EXPECT_TRUE(status == AccessStatus::Ok || !why.empty());
        return status;
    }

    std::string read(const std::string& path) {
        AccessList list;
        const AccessStatus status = Platform::readAccessList(path, list);
        if (status != AccessStatus::Ok) return std::string("<") + Platform::accessStatusText(status) + ">";
        return describe(list);
    }

    TempDir tree{buildTreeRoot()};
    std::string owner, ownerId;
};

TEST(FolderAccessAccounts, NamesAndIds) {
    if (dunmere::test::userId("daemon") < 0 || dunmere::test::groupId("adm") < 0 ||
        dunmere::test::groupId("users") < 0 || dunmere::test::groupId("sudo") < 0)
        GTEST_SKIP() << "the system accounts daemon, adm, users and sudo are needed";
    struct Case {
        std::string name, id, back;
    };
    const std::vector<Case> cases = {
        {"Everyone", "S-1-1-0", "Everyone"},
        {"EVERYONE", "S-1-1-0", "Everyone"},
        {"everyone", "S-1-1-0", "Everyone"},
        {"Users", "S-1-5-32-545", "Users"},
        {"users", "S-1-5-32-545", "Users"},
        {"Administrators", "S-1-5-32-544", "Administrators"},
        {"ADMINISTRATORS", "S-1-5-32-544", "Administrators"},
        {"sudo", groupId("sudo"), "sudo"},       // the group itself keeps its own id
        {"daemon", userId("daemon"), "daemon"},  // a user before the group of the same name
        {"adm", groupId("adm"), "adm"},
        {"Daemon", "", ""},  // system names are case-sensitive
        {"no-such-account-here", "", ""},
        {"", "", ""},
        {"dae\nmon", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::accountIdForName(c.name), c.id) << c.name;
        if (!c.id.empty()) {
            EXPECT_EQ(Platform::accountNameForId(c.id), c.back) << c.id;
        }
    }
    for (const std::string id : {"S-1-22-1-", "S-1-22-1-x1", "S-1-22-1-4294967296", "S-1-22-1-+1",
                                 "S-1-22-1-3999999", "S-1-22-3-1", "S-1-5-32-546", ""})
        EXPECT_EQ(Platform::accountNameForId(id), "") << id;
}

TEST_F(FolderAccessTest, ListReadsBackExactlyAndProjectsOntoThePosixAcl) {
    const std::string f = folder("f");
    ASSERT_EQ(write(f,
                    {entry(userId("daemon"), "daemon", true, kW), entry(userId("bin"), "bin", false, kFull),
                     entry("S-1-1-0", "EVERYONE", false, kR), entry(groupId("adm"), "adm", false, kRW)},
                    true),
              AccessStatus::Ok);
    // The order, names (as given, while they still name the account), masks and flags stay.
    EXPECT_EQ(read(f), "protected| D 03 120116 " + userId("daemon") + " daemon| A 03 1f01ff " +
                           userId("bin") + " bin| A 03 1200a9 S-1-1-0 EVERYONE| A 03 1201bf " +
                           groupId("adm") + " adm");
    EXPECT_EQ(storedAccessText(f), "dunmere-acl 1\nprotected 1\nD 03 00120116 " + userId("daemon") +
                                       " daemon\nA 03 001f01ff " + userId("bin") +
                                       " bin\nA 03 001200a9 S-1-1-0 EVERYONE\nA 03 001201bf " +
                                       groupId("adm") + " adm\n");
    // daemon is denied all it was not granted; "Everyone" is "other" only.
    const std::string posix =
        "user::rwx,user:daemon:---,user:bin:rwx,group::---,group:adm:rwx,mask::rwx,other::r-x";
    EXPECT_EQ(posixAclText(f), posix);
    EXPECT_EQ(posixAclText(f, ACL_TYPE_DEFAULT), posix);
}

TEST_F(FolderAccessTest, LettersAreDecidedByTheFirstEntryOfTheAccount) {
    struct Case {
        std::vector<std::pair<bool, std::uint32_t>> entries;  // deny?, mask; all for "bin"
        std::string bits;
    };
    const std::vector<Case> cases = {
        {{{false, kR}}, "r-x"},
        {{{false, kW}}, "-wx"},
        {{{false, 0x10000}}, "-w-"},  // delete alone
        {{{false, kFull}}, "rwx"},
        {{{true, kW}, {false, kR}}, "r-x"},     // read-only: deny W beside allow R
        {{{true, kW}, {false, kFull}}, "r-x"},  // full control no longer holds
        {{{false, kFull}, {true, kW}}, "rwx"},  // the allow comes first and decides
        {{{true, kFull}, {false, kFull}}, "---"},
        {{{true, kR}}, "---"},
    };
    for (const auto& c : cases) {
        const std::string f = folder("c" + std::to_string(&c - cases.data()));
        std::vector<AccessEntry> entries;
        for (const auto& [deny, mask] : c.entries) entries.push_back(entry(userId("bin"), "bin", deny, mask));
        ASSERT_EQ(write(f, entries, true), AccessStatus::Ok);
        EXPECT_EQ(posixAclText(f),
                  "user::rwx,user:bin:" + c.bits + ",group::---,mask::" + c.bits + ",other::---")
            << c.bits;
    }
}

TEST_F(FolderAccessTest, TheOwnerIsNeverReduced) {
    const std::string f = folder("own", 0700);
    ASSERT_EQ(write(f, {entry(ownerId, owner, true, kFull), entry(groupId("adm"), "adm", false, kR)}, true),
              AccessStatus::Ok);
    EXPECT_EQ(posixAclText(f), "user::rwx,group::---,group:adm:r-x,mask::r-x,other::---");
    // A grant to the owner adds to what the owner had.
    const std::string g = folder("own2", 0500);
    ASSERT_EQ(write(g, {entry(ownerId, owner, false, kW)}, true), AccessStatus::Ok);
    EXPECT_EQ(posixAclText(g), "user::rwx,group::---,other::---");
}

TEST_F(FolderAccessTest, InheritedEntriesComeFromTheParentUnlessProtected) {
    const std::string p = folder("p");
    const std::string c = folder("p/c");
    const std::string g = folder("p/c/g");
    ASSERT_EQ(write(p, {entry(userId("daemon"), "daemon", false, kR)}, false), AccessStatus::Ok);
    ASSERT_EQ(write(c, {entry(userId("bin"), "bin", false, kW)}, false), AccessStatus::Ok);
    ASSERT_EQ(write(g, {entry(userId("bin"), "bin", false, kR)}, true), AccessStatus::Ok);

    // The tree itself has no list: it is read from its POSIX ACL (owner only, mode 0700).
    const std::string treeOwner = "| A 13 1201bf " + ownerId + " " + owner;
    EXPECT_EQ(read(p), "inherits| A 03 1200a9 " + userId("daemon") + " daemon" + treeOwner);
    EXPECT_EQ(read(c), "inherits| A 03 120116 " + userId("bin") + " bin| A 13 1200a9 " + userId("daemon") +
                           " daemon" + treeOwner);
    EXPECT_EQ(read(g), "protected| A 03 1200a9 " + userId("bin") + " bin");
    // Only explicit entries are stored.
    EXPECT_EQ(storedAccessText(c), "dunmere-acl 1\nprotected 0\nA 03 00120116 " + userId("bin") + " bin\n");
    EXPECT_EQ(posixAclText(c), "user::rwx,user:daemon:r-x,user:bin:-wx,group::---,mask::rwx,other::---");

    // A new list on the parent reaches the items below that inherit, not those protected.
    ASSERT_EQ(write(p, {entry(userId("daemon"), "daemon", false, kFull)}, false), AccessStatus::Ok);
    EXPECT_EQ(posixAclText(c), "user::rwx,user:daemon:rwx,user:bin:-wx,group::---,mask::rwx,other::---");
    EXPECT_EQ(posixAclText(g), "user::rwx,user:bin:r-x,group::---,mask::r-x,other::---");
}

TEST_F(FolderAccessTest, AFolderWithoutAListIsReadFromItsPosixAcl) {
    const std::string f = folder("posix", 0750);
    acl_t acl = acl_from_text("u::rwx,u:daemon:r-x,u:bin:-w-,g::r-x,g:adm:rw-,m::rw-,o::--x");
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    const std::string group = groupName(::getegid());
    // The mask bounds the named and owning-group entries; execute alone grants no letter.
    EXPECT_EQ(read(f), "inherits posix| A 03 1201bf " + ownerId + " " + owner + "| A 03 1200a9 " +
                           userId("daemon") + " daemon| A 03 120116 " + userId("bin") +
                           " bin| A 03 1200a9 S-1-22-2-" + std::to_string(::getegid()) + " " + group +
                           "| A 03 1201bf " + groupId("adm") + " adm");
    EXPECT_EQ(storedAccessText(f), "");
}

TEST_F(FolderAccessTest, AnAccountThatIsGoneReadsWithoutAName) {
    const std::string f = folder("gone");
    // A uid no account has, as left by a deleted user.
    ASSERT_EQ(Platform::accountNameForId("S-1-22-1-3999999"), "");
    ASSERT_EQ(
        write(f, {entry("S-1-22-1-3999999", "someone", false, kR), entry(userId("bin"), "bin", false, kR)},
              true),
        AccessStatus::Ok);
    EXPECT_EQ(read(f), "protected| A 03 1200a9 S-1-22-1-3999999 | A 03 1200a9 " + userId("bin") + " bin");
    EXPECT_EQ(posixAclText(f), "user::rwx,user:bin:r-x,group::---,mask::r-x,other::---");
}

TEST_F(FolderAccessTest, ItemsItRefusesAreLeftAsTheyWere) {
    const std::string target = folder("target");
    const std::string before = posixAclText(target);
    const std::string link = tree / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::vector<AccessEntry> list = {entry(userId("bin"), "bin", false, kR)};
    EXPECT_EQ(write(link, list, true), AccessStatus::Failed);
    EXPECT_EQ(read(link), "<failed>");
    EXPECT_EQ(write(tree / "missing", list, true), AccessStatus::NotFound);
    EXPECT_EQ(read(tree / "missing"), "<no such file or folder>");
    const std::string fifo = tree / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(write(fifo, list, true), AccessStatus::Failed);

    // Too large for one attribute: nothing is stored and the ACL stays.
    std::vector<AccessEntry> huge;
    for (int i = 0; i < 3000; ++i) huge.push_back(entry(userId("bin"), "bin", i % 2 == 0, kR));
    EXPECT_EQ(write(target, huge, true), AccessStatus::TooLarge);
    // An entry naming no valid account id is refused before anything is written.
    EXPECT_EQ(write(target, {entry("S-1-22-1-bin", "bin", false, kR)}, true), AccessStatus::Failed);
    EXPECT_EQ(storedAccessText(target), "");
    EXPECT_EQ(posixAclText(target), before);
    EXPECT_EQ(storedAccessText(link), "");
}

TEST_F(FolderAccessTest, ADamagedStoredListIsNotRead) {
    const std::string f = folder("damaged");
    for (const std::string text :
         {"garbage", "dunmere-acl 1\nprotected 2\n", "dunmere-acl 1\nprotected 0\nA 3 1 x y\n",
          "dunmere-acl 1\nprotected 0\nA 03 001200a9 S-1-9-9 x\n"}) {
        ASSERT_EQ(::setxattr(f.c_str(), Platform::kAccessAttribute, text.data(), text.size(), 0), 0);
        EXPECT_EQ(read(f), "<failed>") << text;
    }
}

TEST_F(FolderAccessTest, AFileGetsAnAccessAclOnly) {
    const std::string d = folder("d");
    const std::string file = d + "/file.txt";
    writeFile(file, "x");
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(write(d, {entry(userId("daemon"), "daemon", false, kR)}, false), AccessStatus::Ok);
    ASSERT_EQ(write(file, {entry(userId("bin"), "bin", false, kW)}, false), AccessStatus::Ok);
    EXPECT_EQ(read(file), "inherits| A 03 120116 " + userId("bin") + " bin| A 13 1200a9 " + userId("daemon") +
                              " daemon| A 13 1201bf " + ownerId + " " + owner);
    // The owner had rw-: the grants of the list add x only where they give it.
    EXPECT_EQ(posixAclText(file), "user::rwx,user:daemon:r-x,user:bin:-wx,group::---,mask::rwx,other::---");
}

}  // namespace
