// Reading a folder's access list and applying a wanted list to it, on a real tree under the build
// folder: what is read back (order, allow or deny, letters, inherited entries), when nothing is
// written, and the POSIX ACL the list leaves. Skipped where that file system keeps no user
// extended attributes or ACLs.
//
// Tests may run as root, which passes every permission check: they look at the stored lists and
// the ACL entries, never at whether an access is refused.
#include <Poco/File.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dunmere/engine/perm/NTFSPermHelper.h"
#include "support/FolderAccessSupport.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

KwACEPtr ace(const std::string& name, int type, const std::string& letters) {
    KwACEPtr a(new KwACE);
    a->m_name = name;
    a->m_aceType = type;
    a->m_permissions = letters;
    return a;
}

KwACLEntryPtr wanted(bool inherit, std::vector<KwACEPtr> aces) {
    KwACLEntryPtr e(new KwACLEntry);
    e->m_inherit = inherit;
    e->m_aces = std::move(aces);
    e->m_path = "/alice/team";
    return e;
}

// "name:A|D:letters[:inh]" per entry; "<null>" for no list.
std::string describe(const KwACLEntryPtr& e) {
    if (!e) return "<null>";
    std::string out = e->m_inherit ? "inherits" : "protected";
    for (const auto& a : e->m_aces) {
        out += " " + a->m_name + ":" + (a->m_aceType == 1 ? "D" : "A") + ":" + a->m_permissions;
        if (a->m_flags & INHERITED_ACE) out += ":inh";
    }
    return out;
}

// An extra ACL entry put on a folder by hand: any write of the folder's list replaces the POSIX
// ACL and so removes it. (Timestamps are too coarse to tell two quick writes apart.)
void addSentinel(const std::string& path) {
    const std::string text = posixAclText(path) + ",user:sys:r--";
    acl_t acl = acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr) << text;
    ASSERT_EQ(acl_calc_mask(&acl), 0);
    ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
}
bool hasSentinel(const std::string& path) {
    return posixAclText(path).find("user:sys:") != std::string::npos;
}

class PermApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!folderAccessSupported(tree.path(), why)) GTEST_SKIP() << why;
        for (const char* u : {"daemon", "bin", "sys"})
            if (userId(u) < 0 || userId(u) == static_cast<long long>(::geteuid()))
                GTEST_SKIP() << "needs the user " << u;
        for (const char* g : {"adm", "users", "sudo"})
            if (groupId(g) < 0 || groupId(g) == static_cast<long long>(::getegid()))
                GTEST_SKIP() << "needs the group " << g << " (not the group of the test)";
        // Only the owner reaches the tree, so what the folders inherit from it is the owner's.
        ::chmod(tree.path().c_str(), 0700);
        owner = userName(::geteuid());
        team = tree / "team";
        makeDirs(team);
        ::chmod(team.c_str(), 0755);
    }

    bool apply(const std::string& path, const KwACLEntryPtr& list) {
        NTFSPermHelper helper;
        return helper.applyPermissions(path, list);
    }
    std::string read(const std::string& path) {
        NTFSPermHelper helper;
        return describe(helper.getKwACLEntryForPath(path));
    }

    TempDir tree{buildTreeRoot()};
    std::string owner;
    std::string team;
};

TEST_F(PermApplyTest, AppliedListReadsBackWithItsProjection) {
    // As a server record gives it: denials, then grants, each by name.
    KwACLEntryPtr list = wanted(
        true, {ace("daemon", 1, "W"), ace("Users", 0, "RW"), ace("adm", 0, "R"), ace("bin", 0, "RWM")});
    LogCapture log("Sync");
    ASSERT_TRUE(apply(team, list));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "Applying new NTFS Permissions for " + team));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "Finished applying NTFS Permissions for " + team));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, " REQUESTED: "));
    EXPECT_EQ(read(team), "inherits daemon:D:W Users:A:RW adm:A:R bin:A:RWM " + owner + ":A:RW:inh");
    const std::string posix =
        "user::rwx,user:daemon:---,user:bin:rwx,group::---,group:adm:r-x,group:users:rwx,mask::rwx,other::--"
        "-";
    EXPECT_EQ(posixAclText(team), posix);
    EXPECT_EQ(posixAclText(team, ACL_TYPE_DEFAULT), posix);

    // The same list again: read once, nothing written.
    addSentinel(team);
    LogCapture again("Sync");
    ASSERT_TRUE(apply(team, list));
    EXPECT_TRUE(
        again.contains(Poco::Message::PRIO_TRACE, "OK: NTFS Permissions are already identical for " + team));
    EXPECT_EQ(again.count("==== ACL ==== : [INHERITANCE ENABLED] "), 2);
    EXPECT_FALSE(again.contains("Applying new NTFS Permissions"));
    EXPECT_TRUE(hasSentinel(team));
}

TEST_F(PermApplyTest, WhatCountsAsADifference) {
    struct Case {
        std::string name;
        KwACLEntryPtr first, second;
        std::string line;  // logged before the write
        std::string after;
    };
    const std::vector<Case> cases = {
        {"one more explicit entry on the folder", wanted(true, {ace("bin", 0, "R"), ace("adm", 0, "R")}),
         wanted(true, {ace("bin", 0, "R")}),
         "Current DACL contains more non-inherited entries: ", "inherits bin:A:R " + owner + ":A:RW:inh"},
        {"inheritance turned off", wanted(true, {ace("bin", 0, "R")}), wanted(false, {ace("bin", 0, "R")}),
         "Inheritance Setting is not equal for: ", "protected bin:A:R"},
        {"inheritance turned on", wanted(false, {ace("bin", 0, "R")}), wanted(true, {ace("bin", 0, "R")}),
         "Inheritance Setting is not equal for: ", "inherits bin:A:R " + owner + ":A:RW:inh"},
        {"a denial where the folder grants", wanted(false, {ace("bin", 0, "W")}),
         wanted(false, {ace("bin", 1, "W")}), "Applying new NTFS Permissions for ", "protected bin:D:W"},
        {"more entries wanted than the folder has", wanted(false, {ace("bin", 0, "R")}),
         wanted(false, {ace("bin", 0, "R"), ace("adm", 0, "W")}), "Applying new NTFS Permissions for ",
         "protected bin:A:R adm:A:W"},
        {"other letters", wanted(false, {ace("bin", 0, "R")}), wanted(false, {ace("bin", 0, "RW")}),
         "Applying new NTFS Permissions for ", "protected bin:A:RW"},
        {"another name", wanted(false, {ace("bin", 0, "R")}), wanted(false, {ace("daemon", 0, "R")}),
         "Applying new NTFS Permissions for ", "protected daemon:A:R"},
    };
    for (const auto& c : cases) {
        const std::string f = tree / ("d" + std::to_string(&c - cases.data()));
        makeDirs(f);
        ASSERT_TRUE(apply(f, c.first)) << c.name;
        addSentinel(f);
        LogCapture log("Sync");
        ASSERT_TRUE(apply(f, c.second)) << c.name;
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, c.line + f)) << c.name << "\n" << log.text();
        EXPECT_TRUE(log.contains("Finished applying NTFS Permissions for " + f)) << c.name;
        EXPECT_FALSE(hasSentinel(f)) << c.name;
        EXPECT_EQ(read(f), c.after) << c.name;
    }
}

TEST_F(PermApplyTest, ListsThatReadBackTheSameAreNotWrittenAgain) {
    const std::vector<KwACLEntryPtr> lists = {
        // Two denials before the grants stay in their order.
        wanted(true, {ace("bin", 1, "W"), ace("adm", 1, "R"), ace("daemon", 0, "R"), ace("Users", 0, "RW")}),
        // Letters in another order, or full control alone, read back as the letters they are stored as.
        wanted(false, {ace("bin", 0, "WR"), ace("daemon", 0, "M"), ace("adm", 0, "")}),
        // Read-only access as the server gives it.
        wanted(true, {ace("bin", 1, "W"), ace("bin", 0, "R")}),
        // Built-in names in any case, kept as given.
        wanted(true, {ace("EVERYONE", 1, "RWM"), ace("users", 0, "R"), ace("ADMINISTRATORS", 0, "RW")}),
    };
    for (const auto& list : lists) {
        const std::string f = tree / ("s" + std::to_string(&list - lists.data()));
        makeDirs(f);
        ASSERT_TRUE(apply(f, list)) << describe(list);
        addSentinel(f);
        LogCapture log("Sync");
        ASSERT_TRUE(apply(f, list)) << describe(list);
        EXPECT_TRUE(log.contains("OK: NTFS Permissions are already identical for " + f))
            << describe(list) << "\n"
            << log.text();
        EXPECT_TRUE(hasSentinel(f)) << describe(list);
    }
    EXPECT_EQ(read(tree / "s0"), "inherits bin:D:W adm:D:R daemon:A:R Users:A:RW " + owner + ":A:RW:inh");
    EXPECT_EQ(read(tree / "s1"), "protected bin:A:RW daemon:A:RWM adm:A:");
    // "Everyone" is the "other" entry; a denial of everything leaves it nothing. (The hand-made
    // entry of sys is still there: the second apply wrote nothing.)
    EXPECT_EQ(posixAclText(tree / "s3"),
              "user::rwx,user:sys:r--,group::---,group:sudo:rwx,group:users:r-x,mask::rwx,other::---");
    EXPECT_EQ(read(tree / "s3"),
              "inherits EVERYONE:D:RWM users:A:R ADMINISTRATORS:A:RW " + owner + ":A:RW:inh");
}

TEST_F(PermApplyTest, InheritedEntriesFollowTheExplicitOnes) {
    ASSERT_TRUE(apply(team, wanted(true, {ace("daemon", 1, "W"), ace("bin", 0, "RW")})));
    const std::string sub = team + "/sub";
    makeDirs(sub);
    ASSERT_TRUE(apply(sub, wanted(true, {ace("adm", 0, "R")})));
    LogCapture log("Sync");
    EXPECT_EQ(read(sub), "inherits adm:A:R daemon:D:W:inh bin:A:RW:inh " + owner + ":A:RW:inh");
    // Logged once, at the first inherited entry.
    EXPECT_EQ(log.count("inherited is TRUE"), 1);
    EXPECT_EQ(posixAclText(sub),
              "user::rwx,user:daemon:---,user:bin:rwx,group::---,group:adm:r-x,mask::rwx,other::---");

    // Protected: only its own entries.
    ASSERT_TRUE(apply(sub, wanted(false, {ace("adm", 0, "R")})));
    EXPECT_EQ(read(sub), "protected adm:A:R");
    EXPECT_EQ(posixAclText(sub), "user::rwx,group::---,group:adm:r-x,mask::r-x,other::---");
}

TEST_F(PermApplyTest, NamesThatResolveToNothingAreLeftOut) {
    ASSERT_TRUE(apply(team, wanted(false, {ace("no-such-account", 0, "RW"), ace("bin", 0, "R")})));
    EXPECT_EQ(read(team), "protected bin:A:R");

    // None resolves: the folder keeps what it had (never an empty list, which would leave only
    // the owner, nor one that grants more).
    const std::string before = posixAclText(team);
    const std::string stored = storedAccessText(team);
    LogCapture log("Sync");
    EXPECT_FALSE(apply(team, wanted(true, {ace("no-such-account", 0, "RW"), ace("nor-this-one", 1, "W")})));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, team));
    EXPECT_EQ(posixAclText(team), before);
    EXPECT_EQ(storedAccessText(team), stored);
}

TEST_F(PermApplyTest, NothingIsWrittenWhenAListIsEmptyOrTheFolderCannotBeRead) {
    addSentinel(team);
    LogCapture log("Sync");
    EXPECT_FALSE(apply(team, wanted(true, {})));
    EXPECT_FALSE(apply(team, KwACLEntryPtr()));
    EXPECT_TRUE(hasSentinel(team));
    EXPECT_EQ(storedAccessText(team), "");
    EXPECT_FALSE(log.contains("Applying new NTFS Permissions"));

    if (::geteuid() == 0) {
        // A folder whose POSIX ACL gives no letter to anyone reads as an empty list (only root
        // can still open it to read it).
        const std::string bare = tree / "bare";
        makeDirs(bare);
        ::chmod(bare.c_str(), 0111);
        EXPECT_EQ(read(bare), "protected");
        EXPECT_FALSE(apply(bare, wanted(true, {ace("bin", 0, "R")})));
        EXPECT_EQ(storedAccessText(bare), "");
    }

    const std::string missing = tree / "missing";
    LogCapture log2("Sync");
    EXPECT_FALSE(apply(missing, wanted(true, {ace("bin", 0, "R")})));
    EXPECT_TRUE(log2.contains(Poco::Message::PRIO_ERROR,
                              "Error : Failed to get Security Information for Path: " + missing));
    EXPECT_FALSE(Poco::File(missing).exists());
}

TEST_F(PermApplyTest, AListTooLargeForTheFileSystemChangesNothing) {
    std::vector<KwACEPtr> many;
    for (int i = 0; i < 3000; ++i) many.push_back(ace(i % 2 ? "bin" : "daemon", i % 3 == 0 ? 1 : 0, "RW"));
    addSentinel(team);
    LogCapture log("Sync");
    EXPECT_FALSE(apply(team, wanted(true, many)));
    EXPECT_EQ(log.count("Failed applying NTFS Permissions for " + team), 1);
    EXPECT_TRUE(hasSentinel(team));
    EXPECT_EQ(storedAccessText(team), "");
}

TEST_F(PermApplyTest, ReadingAFolder) {
    const std::string f = tree / "f";
    makeDirs(f);
    ::chmod(f.c_str(), 0750);
    acl_t acl = acl_from_text("u::rwx,u:bin:rw-,g::r-x,m::rwx,o::---");
    ASSERT_EQ(acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    // Without a list of its own: the POSIX ACL, nothing inherited.
    NTFSPermHelper helper;
    LogCapture log("Sync");
    KwACLEntryPtr e = helper.getKwACLEntryForPath(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(describe(e), "protected " + owner + ":A:RW bin:A:RW " + groupName(::getegid()) + ":A:R");
    EXPECT_EQ(e->m_path, f);
    EXPECT_TRUE(e->m_aclId.empty() && e->m_owner.empty() && e->m_createdTs == 0);
    ASSERT_TRUE(e->m_dacl);
    EXPECT_EQ(e->m_aces[1]->m_rawPermissions, 0x1201BFu);
    EXPECT_EQ(e->m_aces[1]->m_flags, 0x03);
    for (const std::string& line : std::vector<std::string>{
             "Inside getKwACLEntryForPath: " + f, "GetNamedSecurityInfo call done: 0",
             "dwRes is not erroneous", "convertToKwACLEntry sizeInfo.AceCount = 3",
             "convertToKwACLEntry Iteration number = 2", "pace for = 1is NOT NULL", "kwace->m_name  = bin",
             "kwace->m_aceType  = 0", "kwace->m_rawPermissions  = 1180095", "kwace->m_permissions  = RW",
             "kwace with name bin added to the ACE vector", "Converted DACL to KwACLEntry object"})
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, line)) << line;
    EXPECT_FALSE(log.contains("inherited is TRUE"));

    // An account that is gone keeps its entry, without a name.
    Platform::AccessList gone;
    Platform::AccessEntry entry;
    entry.accountId = "S-1-22-1-3999999";
    entry.name = "someone";
    entry.mask = 0x1200A9;
    gone.entries.push_back(entry);
    gone.isProtected = true;
    ASSERT_EQ(Platform::writeAccessList(f, gone, &NTFSPermHelper::maskToPermissionString),
              Platform::AccessStatus::Ok);
    LogCapture log2("Sync");
    EXPECT_EQ(read(f), "protected :A:R");
    EXPECT_TRUE(log2.contains(Poco::Message::PRIO_ERROR, "Could not retrieve ACE name"));

    // A null list adds nothing.
    KwACLEntry empty;
    LogCapture log3("Sync");
    NTFSPermHelper::convertToKwACLEntry(nullptr, empty);
    EXPECT_TRUE(empty.m_aces.empty());
    EXPECT_FALSE(empty.m_inherit);
    EXPECT_TRUE(log3.contains(Poco::Message::PRIO_ERROR,
                              "convertToKwACLEntry Failed, because provided ACL* is empty..."));

    // A link at the path is not followed.
    const std::string link = tree / "link";
    ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
    EXPECT_EQ(read(link), "<null>");
    EXPECT_FALSE(apply(link, wanted(false, {ace("bin", 0, "RW")})));
    EXPECT_EQ(read(f), "protected :A:R");

    if (::geteuid() != 0) {
        // Only without the rights of root: a folder the process may not enter.
        const std::string closed = tree / "closed";
        makeDirs(closed + "/inner");
        ::chmod(closed.c_str(), 0);
        LogCapture log4("Sync");
        EXPECT_EQ(read(closed + "/inner"), "<null>");
        EXPECT_TRUE(log4.contains("ACCESS DENIED: Failed to get Security Information for Path: " + closed +
                                  "/inner"));
        ::chmod(closed.c_str(), 0700);
    }
}

}  // namespace
