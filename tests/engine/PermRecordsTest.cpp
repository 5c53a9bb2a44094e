// Permission records without a disk: masks and letters, the trace dump, the sort orders, server
// ACL records into lists, and the normalised list as the exact XML the server is sent.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/engine/perm/KwACLEntry.h"
#include "dunmere/engine/perm/NTFSPermHelper.h"
#include "support/FolderAccessSupport.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

using Fields = std::map<std::string, std::string>;

// Like the helper of the importer test, with type 1 for a denial, but the flags can be set too, so
// that an entry can be marked as inherited.
KwACEPtr ace(const std::string& name, int type, const std::string& letters, Poco::UInt8 flags = 0) {
    KwACEPtr a(new KwACE);
    a->m_name = name;
    a->m_aceType = type;
    a->m_permissions = letters;
    a->m_flags = flags;
    return a;
}

// The vector is moved into the list, but its elements are pointers: the list holds the same
// entries the caller made, not copies of them.
KwACLEntryPtr list(bool inherit, std::vector<KwACEPtr> aces) {
    KwACLEntryPtr e(new KwACLEntry);
    e->m_inherit = inherit;
    e->m_aces = std::move(aces);
    return e;
}

// "name:A|D:letters" per entry, joined by " ".
std::string describe(const std::vector<KwACEPtr>& aces) {
    // An entry with the INHERITED_ACE bit gets ":inh" at its end, as in "carol:A:R:inh". A list
    // without entries gives an empty text, which the tests tell apart from "<null>" for a missing
    // list.
    std::string out;
    for (const auto& a : aces) {
        if (!out.empty()) out += " ";
        out += a->m_name + ":" + (a->m_aceType == 1 ? "D" : "A") + ":" + a->m_permissions;
        if (a->m_flags & INHERITED_ACE) out += ":inh";
    }
    return out;
}

// Starts from an empty record, so a key that a case leaves out is really absent and not merely
// blank.
Nimbrel::SAXRecord record(const Fields& fields) {
    Nimbrel::SAXRecord r = Nimbrel::makeSAXRecord();
    for (const auto& [k, v] : fields) (*r)[k] = v;
    return r;
}

// A valid record with no entries. A case names just the fields it adds or spoils, so a failure can
// be put down to those.
Fields header(Fields extra = {}) {
    Fields f{{"aclid", "77"},  {"createdts", "1700000000"}, {"owner", "alice"}, {"path", "/alice/team"},
             {"inherit", "1"}, {"usercount", "0"},          {"groupcount", "0"}};
    // Assignment lets the given value win over the default; insert would keep the default and lose
    // the case's change.
    for (const auto& [k, v] : extra) f[k] = v;
    return f;
}

// These accounts are looked up on the machine itself, and the expected results hold where all four
// exist.
bool haveAccounts() {
    return userId("daemon") >= 0 && userId("bin") >= 0 && groupId("adm") >= 0 && groupId("users") >= 0;
}

// 0x1301BF is 0x1201BF with 0x10000 added, and that bit adds the D to RW. 0x1F01FE is 0x1F01FF
// without its lowest bit: R and M both go, and WD stays. The choice of R is no plain subset test,
// for 0x19F holds all the bits of 0x89, which alone gives R, and still yields W.
TEST(PermLetters, MaskToLetters) {
    const std::vector<std::pair<Poco::UInt32, std::string>> cases = {
        {0x1F01FF, "RWM"}, {0x1301BF, "RWD"},  {0x1200A9, "R"},   {0x120116, "W"},     {0x120000, "RW"},
        {0x19F, "W"},      {0x100000, ""},     {0x80000000, "R"}, {0x10000000, "RWM"}, {0x40000000, "W"},
        {0x1201BF, "RW"},  {0x10000, "D"},     {0x1300A9, "RD"},  {0x89, "R"},         {0x116, "W"},
        {0x8F, "R"},  // read bits and two write bits: not all of the write bits
        {0x0, ""},         {0xC0000000, "RW"}, {0x1F01FE, "WD"},
    };
    for (const auto& [mask, letters] : cases)
        EXPECT_EQ(NTFSPermHelper::maskToPermissionString(mask), letters) << std::hex << mask;
}

// R, W and M decide the mask, in whatever order they stand. M gives the full mask by itself, D and
// S add nothing, and small letters aren't recognised. RW is the union of its parts: 0x1200A9 |
// 0x120116 = 0x1201BF.
TEST(PermLetters, LettersToMaskAndBack) {
    const std::vector<std::pair<std::string, Poco::UInt32>> cases = {
        {"RWDSM", 0x1F01FF}, {"M", 0x1F01FF},  {"RWD", 0x1201BF}, {"WR", 0x1201BF},
        {"W", 0x120116},     {"WD", 0x120116}, {"R", 0x1200A9},   {"RS", 0x1200A9},
        {"DS", 0},           {"", 0},          {"rw", 0},
    };
    for (const auto& [letters, mask] : cases)
        EXPECT_EQ(NTFSPermHelper::permissionStringToMask(letters), mask) << letters;
    // The way back is exact for RW, W and R, but not for every text: RWD becomes 0x1201BF above,
    // which reads back as RW, so the D is lost. M comes back as RWM.
    for (const auto& [mask, back] : std::vector<std::pair<Poco::UInt32, std::string>>{
             {0x1F01FF, "RWM"}, {0x1201BF, "RW"}, {0x120116, "W"}, {0x1200A9, "R"}})
        EXPECT_EQ(NTFSPermHelper::maskToPermissionString(mask), back);
}

TEST(PermRecords, DumpOfAList) {
    KwACLEntryPtr e = list(false, {ace("Users", 1, "W")});
    e->m_path = "/data/team";
    {
        // The block ends this capture before the second dump is made, so the two expectations
        // don't see each other's lines.
        LogCapture log("Sync");
        e->logACL();
        EXPECT_EQ(log.texts(Poco::Message::PRIO_TRACE),
                  (std::vector<std::string>{"==== ACL ==== : [INHERTIANCE DISABLED] /data/team",
                                            "[   ] Users - D - W", "==== ACL ===="}));
    }
    e->m_inherit = true;
    // 0x13 has other bits set beside 0x10, the INHERITED_ACE bit, and the line is still marked
    // [INH]. The first entry, with flags 0, keeps the blank mark.
    e->m_aces.push_back(ace("bin", 0, "RWM", 0x13));
    LogCapture log("Sync");
    e->logACL();
    EXPECT_EQ(log.texts(Poco::Message::PRIO_TRACE),
              (std::vector<std::string>{"==== ACL ==== : [INHERITANCE ENABLED] /data/team",
                                        "[   ] Users - D - W", "[INH] bin - A - RWM", "==== ACL ===="}));
}

TEST(PermRecords, SortOrdersCompareBytes) {
    // Capital B (0x42) comes before a (0x61), and a before ab as its prefix. The last name starts
    // with the byte 0xC3, which sorts after b as an unsigned value; compared as signed char it
    // would be negative and come first.
    std::vector<KwACEPtr> aces = {ace("b", 0, ""), ace("B", 0, ""), ace("ab", 0, ""), ace("a", 0, ""),
                                  ace("\xc3\xa9", 0, "")};
    std::sort(aces.begin(), aces.end(), compareACEByName);
    EXPECT_EQ(describe(aces), "B:A: a:A: ab:A: b:A: \xc3\xa9:A:");
    std::vector<KwACLEntryPtr> lists;
    // A parent is a prefix of its children's paths and so sorts before them, but they needn't
    // follow it directly: a space (0x20) is below a slash (0x2F), so "/t/a b" falls between "/t/a"
    // and "/t/a/b".
    for (const std::string p : {"/t/a/b", "/t/a", "/t", "/t/a b", "/t/A"}) {
        lists.push_back(list(true, {}));
        lists.back()->m_path = p;
    }
    std::sort(lists.begin(), lists.end(), compareACLEntryByPath);
    std::string order;
    for (const auto& l : lists) order += l->m_path + ";";
    EXPECT_EQ(order, "/t;/t/A;/t/a;/t/a b;/t/a/b;");
}

TEST(PermRecords, ServerRecordsIntoLists) {
    // The cases expect daemon, bin and adm to resolve, so on a machine without them the results
    // would differ for reasons outside the code under test.
    if (!haveAccounts()) GTEST_SKIP() << "the system accounts daemon, bin, adm and users are needed";
    struct Case {
        std::string name;
        Fields fields;
        // Decides what becomes of an account that doesn't resolve: true drops its entry and logs a
        // line, false keeps it under the name with " (missing)" added.
        bool skipUnknown;
        std::string aces;  // "<null>" when the record is bad
        // Text expected at trace level. Where it is empty, nothing is checked, which doesn't mean
        // that nothing was logged.
        std::string logLine;
        // Text that must not be logged. The case without a server name uses it: the account name
        // is taken as it stands, with neither a message nor a mark.
        std::string absentLine = "";
    };
    // Where the account name resolves it wins over the server name: the user "b" with account
    // daemon is listed as daemon. An allow of R alone turns into a deny of W and an allow of R,
    // while a denied R stays one entry. Denials come first, each half sorted by name. A bad header
    // field or a missing index gives no list at all, even when an earlier entry was good: with
    // usercount 2 and just index 0 present, the result is null.
    const std::vector<Case> cases = {
        {"empty", header(), true, "", ""},
        {"users and groups, denies first, each sorted",
         header({{"usercount", "2"},
                 {"groupcount", "1"},
                 {"aceu_username_0", "b"},
                 {"aceu_user_0", "daemon"},
                 {"aceu_perm_0", "RW"},
                 {"aceu_flag_0", "deny"},
                 {"aceu_username_1", "a"},
                 {"aceu_user_1", "bin"},
                 {"aceu_perm_1", "RWDS"},
                 {"aceu_flag_1", "deny"},
                 {"aceg_groupname_0", "adm"},
                 {"aceg_perm_0", "RWDSM"},
                 {"aceg_flag_0", "allow"}}),
         true, "bin:D:RW daemon:D:RW adm:A:RWM", ""},
        {"read-only is a deny of W beside an allow of R",
         header({{"usercount", "1"},
                 {"aceu_username_0", "x"},
                 {"aceu_user_0", "bin"},
                 {"aceu_perm_0", "R"},
                 {"aceu_flag_0", "allow"}}),
         true, "bin:D:W bin:A:R", ""},
        {"R denied stays one entry",
         header({{"usercount", "1"},
                 {"aceu_username_0", "x"},
                 {"aceu_user_0", "bin"},
                 {"aceu_perm_0", "R"},
                 {"aceu_flag_0", "deny"}}),
         true, "bin:D:R", ""},
        {"a flag other than exactly allow denies",
         header({{"groupcount", "1"},
                 {"aceg_groupname_0", "adm"},
                 {"aceg_perm_0", "W"},
                 {"aceg_flag_0", "Allow"}}),
         true, "adm:D:W", ""},
        {"the server name when the account name does not resolve",
         header({{"usercount", "1"},
                 {"aceu_username_0", "daemon"},
                 {"aceu_user_0", "no-such-account"},
                 {"aceu_perm_0", "RW"},
                 {"aceu_flag_0", "allow"}}),
         true, "daemon:A:RW", ""},
        {"neither resolves: skipped",
         header({{"usercount", "1"},
                 {"aceu_username_0", "carol"},
                 {"aceu_user_0", "no-such-account"},
                 {"aceu_perm_0", "RW"},
                 {"aceu_flag_0", "allow"}}),
         true, "",
         "NTFSPermHelper::createACLFromSaxRecord Missing SID for specified ID, skipping permissions for "
         "user: carol / "
         "no-such-account"},
        {"neither resolves: marked",
         header({{"usercount", "1"},
                 {"aceu_username_0", "carol"},
                 {"aceu_user_0", "no-such-account"},
                 {"aceu_perm_0", "RW"},
                 {"aceu_flag_0", "allow"}}),
         false, "no-such-account (missing):A:RW", ""},
        {"no server name: the account name as it is",
         header({{"usercount", "1"},
                 {"aceu_username_0", ""},
                 {"aceu_user_0", "no-such-account"},
                 {"aceu_perm_0", "R"},
                 {"aceu_flag_0", "deny"}}),
         true, "no-such-account:D:R", "", "Missing SID"},
        {"unknown group skipped",
         header({{"groupcount", "1"},
                 {"aceg_groupname_0", "no-such-group"},
                 {"aceg_perm_0", "R"},
                 {"aceg_flag_0", "allow"}}),
         true, "",
         "NTFSPermHelper::createACLFromSaxRecord Missing SID for specified ID, skipping permissions for "
         "group: "
         "no-such-group"},
        {"unknown group marked",
         header({{"groupcount", "1"},
                 {"aceg_groupname_0", "no-such-group"},
                 {"aceg_perm_0", "R"},
                 {"aceg_flag_0", "allow"}}),
         false, "no-such-group (missing):D:W no-such-group (missing):A:R", ""},
        {"thousands separators", header({{"createdts", "1,234,567"}}), true, "", ""},
        {"bad time", header({{"createdts", "abc"}}), true, "<null>",
         "NTFSPermHelper::createACLFromSaxRecord Bad Created TS 77"},
        {"no path", header({{"path", ""}}), true, "<null>",
         "NTFSPermHelper::createACLFromSaxRecord Bad path for ID 77"},
        {"inherit yes", header({{"inherit", "yes"}}), true, "", ""},
        {"inherit maybe", header({{"inherit", "maybe"}}), true, "<null>",
         "NTFSPermHelper::createACLFromSaxRecord Bad inherited for ID 77"},
        {"bad user count", header({{"usercount", "two"}}), true, "<null>",
         "NTFSPermHelper::createACLFromSaxRecord Bad usercount for ID 77"},
        {"bad group count", header({{"groupcount", ""}}), true, "<null>",
         "NTFSPermHelper::createACLFromSaxRecord Bad groupcount for ID 77"},
        {"user index missing after a good one",
         header({{"usercount", "2"},
                 {"aceu_username_0", "x"},
                 {"aceu_user_0", "bin"},
                 {"aceu_perm_0", "R"},
                 {"aceu_flag_0", "allow"}}),
         true, "<null>", "NTFSPermHelper::createACLFromSaxRecord Missing index for permissions ID 77"},
        {"group index missing", header({{"groupcount", "1"}}), true, "<null>",
         "NTFSPermHelper::createACLFromSaxRecord Missing index for permissions ID: 77"},
    };
    for (const auto& c : cases) {
        LogCapture log("Sync");
        KwACLEntryPtr e = NTFSPermHelper::createACLFromSaxRecord(record(c.fields), c.skipUnknown);
        // A null list is shown as "<null>", so a rejected record and a valid one without entries
        // can't pass for each other.
        EXPECT_EQ(e ? describe(e->m_aces) : "<null>", c.aces) << c.name;
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, c.logLine)) << c.name << "\n" << log.text();
        }
        if (!c.absentLine.empty()) {
            EXPECT_FALSE(log.contains(c.absentLine)) << c.name;
        }
        // The field checks below dereference the list, and a rejected record has none.
        if (!e) continue;
        EXPECT_EQ(e->m_aclId, "77");
        EXPECT_EQ(e->m_owner, "alice");
        EXPECT_EQ(e->m_path, c.fields.at("path"));
        // Holds for "1" and for "yes"; the record with "maybe" was rejected and doesn't get this
        // far.
        EXPECT_EQ(e->m_inherit, true) << c.name;
        // The commas are dropped before the number is read, so "1,234,567" becomes 1234567.
        EXPECT_EQ(e->m_createdTs, c.fields.at("createdts") == "1,234,567" ? 1234567 : 1700000000) << c.name;
        EXPECT_FALSE(e->m_dacl);
        // Entries from these records aren't marked as inherited, even though the list itself has
        // m_inherit set.
        for (const auto& a : e->m_aces) EXPECT_EQ(a->m_flags, 0);
    }
    // The chosen name is logged for each user.
    LogCapture log("Sync");
    // Index 1 is the case with users and groups, so a case put in front of it would change what is
    // tested here. Its second user has the server name "a" and the account bin, and the log shows
    // the account.
    NTFSPermHelper::createACLFromSaxRecord(record(cases[1].fields), true);
    EXPECT_TRUE(log.contains("NTFSPermHelper::createACLFromSaxRecord : username = bin"));
}

TEST(PermRecords, ListingRecordsIntoADisplayList) {
    // The path in this header differs from the one passed as an argument, so the check of m_path
    // shows which of the two is taken.
    const Nimbrel::SAXRecord h =
        record(header({{"usercount", "2"}, {"groupcount", "1"}, {"path", "ignored"}}));
    // The last two arguments mark the entries as inherited and choose between the user and the
    // group fields of the record. Carol's R splits into a denial and a grant, as in the other
    // reader, and both halves carry the mark.
    KwACLEntryPtr users = NTFSPermHelper::createACLSFromSaxRecord(
        "/alice/x", record({{"user", "carol"}, {"perm", "R"}, {"flag", "allow"}}), h, true, true);
    ASSERT_TRUE(users);
    // No account is looked up; a record holds one account, whatever count the header gives.
    EXPECT_EQ(describe(users->m_aces), "carol:D:W:inh carol:A:R:inh");
    EXPECT_EQ(users->m_path, "/alice/x");
    KwACLEntryPtr groups = NTFSPermHelper::createACLSFromSaxRecord(
        "/alice/x", record({{"groupname", "Staff"}, {"perm", "RWDS"}, {"flag", "deny"}}), h, false, false);
    ASSERT_TRUE(groups);
    EXPECT_EQ(describe(groups->m_aces), "Staff:D:RW");
    // An empty path gives no list, although the header is valid and has a path of its own.
    EXPECT_FALSE(NTFSPermHelper::createACLSFromSaxRecord("", record({}), h, false, true));

    // A server's count is no bound: a million copies of one account are one entry, and a record
    // without an account holds none.
    struct Count {
        // The text for SCOPED_TRACE, which adds it to a failure anywhere in the loop body,
        // including the fatal one.
        const char* what;
        Fields header;
        Fields record;
        bool forUsers;
        std::string aces;
    };
    // The count matters just as zero or less against more than zero: 1000000 and 2147483647 both
    // give one entry, 0 and -3 give none. With a count of 5 but no user field there is nothing to
    // list. In these cases the result is an empty list, not null.
    const std::vector<Count> counts = {
        {"a million users",
         {{"usercount", "1000000"}},
         {{"user", "u"}, {"perm", "RW"}, {"flag", "allow"}},
         true,
         "u:A:RW"},
        {"a million groups",
         {{"groupcount", "1,000,000"}},
         {{"groupname", "g"}, {"perm", "R"}, {"flag", "deny"}},
         false,
         "g:D:R"},
        {"the largest count",
         {{"usercount", "2147483647"}},
         {{"user", "u"}, {"perm", "R"}, {"flag", "deny"}},
         true,
         "u:D:R"},
        {"no account in the record", {{"usercount", "5"}}, {{"perm", "R"}, {"flag", "allow"}}, true, ""},
        {"a count of none", {{"usercount", "0"}}, {{"user", "u"}, {"perm", "R"}, {"flag", "deny"}}, true, ""},
        {"a negative count",
         {{"groupcount", "-3"}},
         {{"groupname", "g"}, {"perm", "R"}, {"flag", "deny"}},
         false,
         ""},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.what);
        KwACLEntryPtr e = NTFSPermHelper::createACLSFromSaxRecord(
            "/alice/x", record(c.record), record(header(c.header)), false, c.forUsers);
        // Stops the test on null, because the next line reads the entries through the pointer.
        ASSERT_TRUE(e);
        EXPECT_EQ(describe(e->m_aces), c.aces);
    }
    // The header is held to its rules here too: a createdts that is no number makes the result
    // null.
    EXPECT_FALSE(NTFSPermHelper::createACLSFromSaxRecord("/a", record({}),
                                                         record(header({{"createdts", "x"}})), false, true));
}

// The expected documents show the order of the normalised list: names with a grant left, in list
// order, then names with just a denial, then the added denial of Users, and EVERYONE last. An
// entry named EVERYONE that is already in the list keeps its place and is turned into the denial.
TEST(PermRecords, ServerXmlBytes) {
    struct Case {
        std::string name;
        KwACLEntryPtr acl;
        // Controls the EVERYONE denial alone. The denial of Users is added with either value
        // whenever no entry has exactly that name, so "users" in small letters doesn't prevent it.
        bool everyoneDeny;
        std::string xml;
        // False skips the parsing step further down; the exact text is compared in either case.
        bool wellFormed = true;  // false where the case itself puts markup into the letters
    };
    // The number is written out per case, not derived, because it differs from the length of the
    // input: entries join, drop out or are added.
    auto entries = [](int n) {
        std::string out = "<count>" + std::to_string(n) + "</count>";
        return out;
    };
    // Names are written as given, so a case with special characters passes them already escaped
    // and the expected text stays independent of the code's own escaping.
    auto e = [](int i, const std::string& name, const std::string& flag, const std::string& perm) {
        const std::string n = std::to_string(i);
        return "<ace_name_" + n + ">" + name + "</ace_name_" + n + "><ace_flag_" + n + ">" + flag +
               "</ace_flag_" + n + "><ace_perm_" + n + ">" + perm + "</ace_perm_" + n + ">";
    };
    // RWM is spelled out as RWDSM before denials are taken off, and a denied W takes M with it,
    // which leaves RDS. If nothing remains of a grant, the denial is sent instead. In the join
    // case a is granted R and RW and denied W, so it goes out as an allow of R. Of the ten entries
    // in the case of unusable names, seven are dropped for control characters, broken or overlong
    // UTF-8, a surrogate or a noncharacter, and the numbering runs over the three that remain.
    const std::vector<Case> cases = {
        {"users may read and write, everyone else denied", list(true, {ace("Users", 0, "RW")}), true,
         "<xml><acl><inherit>1</inherit><count>2</count><ace_name_0>Users</ace_name_0><ace_flag_0>allow</"
         "ace_flag_0>"
         "<ace_perm_0>RW</ace_perm_0><ace_name_1>EVERYONE</ace_name_1><ace_flag_1>deny</"
         "ace_flag_1><ace_perm_1>RWDSM"
         "</ace_perm_1></acl></xml>"},
        {"full control spelled out; no Users entry adds its denial", list(false, {ace("bin", 0, "RWM")}),
         false,
         "<xml><acl><inherit>0</inherit>" + entries(2) + e(0, "bin", "allow", "RWDSM") +
             e(1, "Users", "deny", "RWDSM") + "</acl></xml>"},
        {"users in lower case is not Users", list(true, {ace("users", 0, "R")}), true,
         "<xml><acl><inherit>1</inherit>" + entries(3) + e(0, "users", "allow", "R") +
             e(1, "Users", "deny", "RWDSM") + e(2, "EVERYONE", "deny", "RWDSM") + "</acl></xml>"},
        {"a denial takes its letters out of the allow entry of the name",
         list(true, {ace("Users", 1, "W"), ace("Users", 0, "RWM")}), false,
         "<xml><acl><inherit>1</inherit>" + entries(1) + e(0, "Users", "allow", "RDS") + "</acl></xml>"},
        {"a denial of all that was granted is the name's entry",
         list(true, {ace("bin", 1, "W"), ace("bin", 0, "W"), ace("Users", 0, "R")}), false,
         "<xml><acl><inherit>1</inherit>" + entries(2) + e(0, "bin", "deny", "W") +
             e(1, "Users", "allow", "R") + "</acl></xml>"},
        {"entries of one name join: explicit and inherited grants, two denials",
         list(true, {ace("a", 1, "W"), ace("b", 1, "R"), ace("b", 1, "W"), ace("a", 0, "R"),
                     ace("a", 0, "RW", INHERITED_ACE), ace("Users", 0, "R", INHERITED_ACE)}),
         false,
         "<xml><acl><inherit>1</inherit>" + entries(3) + e(0, "a", "allow", "R") +
             e(1, "Users", "allow", "R") + e(2, "b", "deny", "RW") + "</acl></xml>"},
        {"a denial of full control", list(true, {ace("Users", 0, "R"), ace("bin", 1, "RWM")}), false,
         "<xml><acl><inherit>1</inherit>" + entries(2) + e(0, "Users", "allow", "R") +
             e(1, "bin", "deny", "RWDSM") + "</acl></xml>"},
        {"an EVERYONE entry becomes the explicit denial",
         list(false, {ace("EVERYONE", 0, "R"), ace("Users", 0, "R")}), true,
         "<xml><acl><inherit>0</inherit>" + entries(2) + e(0, "EVERYONE", "deny", "RWDSM") +
             e(1, "Users", "allow", "R") + "</acl></xml>"},
        {"Everyone in other case is another name",
         list(false, {ace("Everyone", 0, "R"), ace("Users", 0, "R")}), true,
         "<xml><acl><inherit>0</inherit>" + entries(3) + e(0, "Everyone", "allow", "R") +
             e(1, "Users", "allow", "R") + e(2, "EVERYONE", "deny", "RWDSM") + "</acl></xml>"},
        {"names escaped, letters not",
         list(true, {ace("R&D <\"x\"> 'y'", 0, "RW"), ace(std::string("tab\there"), 0, "R"),
                     ace("&#x41;b", 0, "W"), ace("Users", 0, "R&")}),
         false,
         "<xml><acl><inherit>1</inherit>" + entries(4) +
             e(0, "R&amp;D &lt;&quot;x&quot;&gt; &apos;y&apos;", "allow", "RW") +
             e(1, "tab&#x09;here", "allow", "R") + e(2, "&amp;#x41;b", "allow", "W") +
             e(3, "Users", "allow", "R&") + "</acl></xml>",
         false},
        {"names that no XML can hold are left out, the others keep their order",
         list(true,
              {ace("J\xC3\xBCrgen", 0, "R"), ace("ctl\x01x", 0, "R"), ace("bad\xC3(", 0, "R"),
               ace("cut\xE2\x82", 0, "R"), ace("over\xC0\xAFlong", 0, "R"), ace("half\xED\xA0\x80", 0, "R"),
               ace("nonchar\xEF\xBF\xBE", 0, "R"), ace("nul" + std::string(1, '\0') + "x", 0, "R"),
               ace("Users", 1, "W"), ace("\xF0\x9F\x98\x80 smile", 0, "RW")}),
         false,
         "<xml><acl><inherit>1</inherit>" + entries(3) + e(0, "J\xC3\xBCrgen", "allow", "R") +
             e(1, "\xF0\x9F\x98\x80 smile", "allow", "RW") + e(2, "Users", "deny", "W") + "</acl></xml>"},
        {"empty list", list(true, {}), false,
         "<xml><acl><inherit>1</inherit>" + entries(1) + e(0, "Users", "deny", "RWDSM") + "</acl></xml>"},
    };
    for (const auto& c : cases) {
        // Taken before the first call, to compare with the list after two calls.
        const std::string before = describe(c.acl->m_aces);
        LogCapture log("Sync");
        const std::string xml = c.acl->toServerACLXML(c.everyoneDeny);
        EXPECT_EQ(xml, c.xml) << c.name;
        EXPECT_TRUE(log.contains("Calling normalizeACES"));
        // What the server's parser gets must be well-formed, whatever the names.
        if (c.wellFormed) {
            // DOMParser throws on malformed input, which is what EXPECT_NO_THROW looks for. The
            // AutoPtr takes over the document that parseString returns and releases it at the end
            // of the block.
            Poco::XML::DOMParser parser;
            Poco::AutoPtr<Poco::XML::Document> document;
            EXPECT_NO_THROW(document = parser.parseString(xml)) << c.name;
        }
        // Twice the same, and the list itself is left as it was.
        EXPECT_EQ(c.acl->toServerACLXML(c.everyoneDeny), c.xml) << c.name;
        // Normalising joins and rewrites entries, and since the list holds pointers, a change made
        // in place would show here.
        EXPECT_EQ(describe(c.acl->m_aces), before) << c.name;
    }
}

TEST(PermRecords, NormalizeLogsItsSteps) {
    LogCapture log("Sync");
    // Called directly, without the XML step, so the result is still a vector of entries: the one
    // given and the added denial, already spelled as RWDSM.
    const auto result = list(true, {ace("Users", 0, "R")})->normalizeACES(true);
    EXPECT_EQ(describe(result), "Users:A:R EVERYONE:D:RWDSM");
    for (const std::string line : {"Copying ALLOW entries", "Copying DENY entries",
                                   "Is Users group present - 1", "Adding EVERYONE group explicitly"})
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, line)) << line;
    // The first call did log the EVERYONE step, so its absence can be checked just in a capture
    // that starts afterwards.
    LogCapture log2("Sync");
    // The result isn't needed, as the call is made for its log lines. An empty list has no Users
    // entry, hence the 0, and with false the EVERYONE step doesn't run.
    list(true, {})->normalizeACES(false);
    EXPECT_TRUE(log2.contains("Is Users group present - 0"));
    EXPECT_FALSE(log2.contains("Adding EVERYONE"));
}

}  // namespace
