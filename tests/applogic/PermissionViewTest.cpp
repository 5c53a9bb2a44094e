// The permission viewer's merge of the users and groups listings into the server's lists, their
// order, and the columns an entry shows.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "dunmere/app/permissions/logic/PermissionView.h"

using namespace Brisel::Sync;

namespace {

// Types 0 and 1 come out as the letters A and D in the Columns test. The flags arrive as an int
// and are narrowed to eight bits, so a value above 0xFF would lose its high bits.
KwACEPtr ace(const std::string& name, int type, const std::string& letters, int flags = 0) {
    auto a = boost::make_shared<KwACE>();
    a->m_name = name;
    a->m_aceType = type;
    a->m_permissions = letters;
    a->m_flags = static_cast<Poco::UInt8>(flags);
    return a;
}

KwACLEntryPtr entry(const std::string& path, std::vector<KwACEPtr> aces) {
    auto e = boost::make_shared<KwACLEntry>();
    e->m_path = path;
    e->m_aces = std::move(aces);
    return e;
}

// Joins each name with its letters in list order, so one vector comparison checks membership,
// order and permissions together. The ACE type is left out and needs its own check.
std::vector<std::string> names(const KwACLEntryPtr& e) {
    std::vector<std::string> out;
    for (const auto& a : e->m_aces) out.push_back(a->m_name + "=" + a->m_permissions);
    return out;
}

}  // namespace

TEST(PermissionView, MergeKeepsTheRecordsValuesAndAppendsNewAccounts) {
    // Two entries share a path on purpose, to show which of them the merge touches.
    std::vector<KwACLEntryPtr> entries = {entry("/u/docs", {ace("alice", 0, "RW")}),
                                          entry("/u/docs", {ace("carol", 0, "R")})};
    // alice is already recorded, so her RW stays and the listing's M is dropped. The second bob
    // meets the one just appended, so R stays and W is ignored.
    mergeAclEntries(entries,
                    entry("/u/docs", {ace("alice", 1, "M"), ace("bob", 0, "R"), ace("bob", 1, "W")}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(names(entries[0]), (std::vector<std::string>{"alice=RW", "bob=R"}));  // first match only
    EXPECT_EQ(names(entries[1]), (std::vector<std::string>{"carol=R"}));

    mergeAclEntries(entries, entry("/u/docs/", {ace("dave", 0, "R")}));  // paths compared exactly
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2]->m_path, "/u/docs/");
    // A null entry must be skipped without adding a row or crashing.
    mergeAclEntries(entries, KwACLEntryPtr());
    EXPECT_EQ(entries.size(), 3u);
}

TEST(PermissionView, SortsByPathBytewise) {
    std::vector<KwACLEntryPtr> entries = {entry("/u/docs/b", {}), entry("/u/Docs", {}), entry("/u/docs", {}),
                                          entry("/u", {})};
    sortAclEntriesByPath(entries);
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e->m_path);
    // Capital D (0x44) sorts before small d (0x64), and a path comes before any longer path that
    // begins with it.
    EXPECT_EQ(paths, (std::vector<std::string>{"/u", "/u/Docs", "/u/docs", "/u/docs/b"}));
}

TEST(PermissionView, Columns) {
    struct Case {
        KwACEPtr ace;
        std::string inherited, perm;
    } cases[] = {
        {ace("alice", 0, "RW"), "[ ] ", "A RW"},
        {ace("bob", 1, "W", INHERITED_ACE), "[*] ", "D W"},
        {ace("team", 0, "", 0x01), "[ ] ", "A "},
    };
    // Flag 0x01 alone does not count as inherited, and empty letters still leave the blank after
    // the type letter, giving "A ".
    for (const auto& c : cases) {
        const AceColumns cols = aceColumns(*c.ace);
        EXPECT_EQ(cols.account, c.ace->m_name);
        EXPECT_EQ(cols.inherited, c.inherited);
        EXPECT_EQ(cols.permissions, c.perm);
    }
}
