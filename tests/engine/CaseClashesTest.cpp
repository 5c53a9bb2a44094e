// Disks that ignore letter case: which of the server's items are left out because another item
// holds their name here, what a sync folder's disks are asked (a real exFAT disk through FUSE as
// root, skipped where mounting is not permitted), and that asking leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dunmere/engine/localfs/CaseBlindness.h"
#include "dunmere/engine/worker/CaseClashes.h"
#include "support/MountSupport.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using Brisel::Sync::CaseRule;
using Brisel::Sync::NamedItem;

namespace {

// Ids by a short name, so that a case can say which item is which.
Poco::UUID caseItemId(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return Poco::UUID(text);
}

struct CaseClashCase {
    const char* name;
    CaseRule rule;
    std::vector<std::pair<int, std::string>> stored;
    std::vector<std::pair<int, std::string>> delta;
    std::map<int, std::string> leftOut;  // id -> the path that keeps the name
    std::set<int> sent = {};             // sent from here
};

TEST(CaseClashes, OneItemKeepsANameTheDiskTakesForOneAndTheOthersAreLeftOut) {
    const CaseRule blind(true, {});
    const CaseRule sensitive;
    const CaseRule stickInside(false, {{"stick", true}});
    const std::vector<CaseClashCase> cases{
        {"letter case counts: nothing is left out", sensitive, {{1, "Notes.txt"}}, {{2, "NOTES.txt"}}, {}},
        {"a new name of a stored one", blind, {{1, "Notes.txt"}}, {{2, "NOTES.txt"}}, {{2, "Notes.txt"}}},
        {"two new ones: the first in path order keeps it",
         blind,
         {{1, "dir"}},
         {{3, "dir/photo.jpg"}, {2, "dir/Photo.jpg"}},
         {{3, "dir/Photo.jpg"}}},
        {"a rename in letter case only is no clash",
         blind,
         {{1, "report.txt"}, {2, "docs"}},
         {{1, "Report.txt"}, {2, "DOCS"}},
         {}},
        {"a new item below a folder spelt otherwise",
         blind,
         {{1, "Docs"}},
         {{2, "DOCS/x.txt"}},
         {{2, "Docs"}}},
        {"a folder spelt otherwise and what it holds",
         blind,
         {{1, "Docs"}, {4, "Docs/a.txt"}},
         {{2, "DOCS"}, {3, "DOCS/b.txt"}},
         {{2, "Docs"}, {3, "Docs"}}},
        {"the stored one moved away frees the name",
         blind,
         {{1, "Notes.txt"}},
         {{1, "old/Notes.txt"}, {2, "NOTES.txt"}},
         {}},
        {"a stored item renamed keeps the name before a new one",
         blind,
         {{1, "Notes.txt"}},
         {{2, "NOTES.txt"}, {1, "notes.txt"}},
         {{2, "notes.txt"}}},
        {"the same path under another id replaces, no clash", blind, {{1, "a.txt"}}, {{2, "a.txt"}}, {}},
        {"accents fold as letters do",
         blind,
         {{1, "\xc3\x89t\xc3\xa9.txt"}},
         {{2, "\xc3\xa9t\xc3\xa9.txt"}},
         {{2, "\xc3\x89t\xc3\xa9.txt"}}},
        {"beside a disk that ignores case, case counts", stickInside, {{1, "A.txt"}}, {{2, "a.txt"}}, {}},
        {"on the disk inside, it does not",
         stickInside,
         {{1, "stick/A.txt"}},
         {{2, "stick/a.txt"}},
         {{2, "stick/A.txt"}}},
        {"the mount point's own name lies beside it", stickInside, {{1, "stick"}}, {{2, "STICK"}}, {}},
        {"what was sent from here is here by its name", blind, {{1, "plan.txt"}}, {{2, "Plan.txt"}}, {}, {2}},
        {"and holds it before what the server brings",
         blind,
         {},
         {{3, "notes.txt"}, {2, "NOTES.txt"}},
         {{3, "NOTES.txt"}},
         {2}},
    };
    for (const CaseClashCase& c : cases) {
        std::vector<NamedItem> stored, delta;
        for (const auto& [id, path] : c.stored) stored.push_back({caseItemId(id), path});
        for (const auto& [id, path] : c.delta) delta.push_back({caseItemId(id), path});
        std::map<Poco::UUID, std::string> expected;
        for (const auto& [id, path] : c.leftOut) expected[caseItemId(id)] = path;
        std::set<Poco::UUID> sent;
        for (int id : c.sent) sent.insert(caseItemId(id));
        EXPECT_EQ(Brisel::Sync::caseClashesLeftOut(c.rule, stored, delta, sent), expected) << c.name;
    }
}

TEST(CaseClashes, ACaseOnlyRenameIsOneItemOnlyWhereTheDiskIgnoresCase) {
    const CaseRule stickInside(false, {{"stick", true}, {"stick/deeper", false}});
    EXPECT_TRUE(stickInside.sameItemHere("stick/Report.txt", "stick/report.txt"));
    EXPECT_TRUE(stickInside.sameItemHere("stick/docs/a", "stick/DOCS/A"));
    EXPECT_FALSE(stickInside.sameItemHere("Report.txt", "report.txt"));
    EXPECT_FALSE(stickInside.sameItemHere("stick/deeper/A", "stick/deeper/a"));
    EXPECT_TRUE(stickInside.sameItemHere("stick/Deeper/A", "stick/deeper/A"));
    EXPECT_FALSE(stickInside.sameItemHere("stick/a", "stick/a"));
    EXPECT_FALSE(stickInside.sameItemHere("stick/a", "stick/b"));
    EXPECT_FALSE(CaseRule().anywhere());
    EXPECT_TRUE(stickInside.anywhere());
}

// The names below `root`, sorted.
std::vector<std::string> caseProbeListing(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    return names;
}

// An exFAT stick ignores case, empty or not, and so does a folder inside a sync folder that it is
// mounted on; the folder beside it does not. Asking writes nothing, on the stick or beside it.
TEST(CaseClashes, AnExfatDiskIsAskedAndAskingLeavesNothingBehind) {
    TempDir dir;
    const std::string root = dir.path() + "/Docs";
    makeDirs(root + "/Beside");
    writeFile(root + "/Beside/File.txt", "x");
    EXPECT_FALSE(Brisel::Sync::folderIgnoresCase(root)) << "this test's own folder ignores case";
    Mounts mounts;
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(dir.path() + "/stick.img", 16, device));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, root + "/stick"));
    EXPECT_TRUE(Brisel::Sync::folderIgnoresCase(root + "/stick")) << "an empty stick";
    writeFile(root + "/stick/Held.txt", "y");
    makeDirs(root + "/stick/Sub");
    const std::vector<std::string> before = caseProbeListing(root);
    EXPECT_TRUE(Brisel::Sync::folderIgnoresCase(root + "/stick"));
    EXPECT_TRUE(Brisel::Sync::folderIgnoresCase(root + "/stick/Sub"));
    const CaseRule rule = CaseRule::of(root);
    EXPECT_TRUE(rule.sameItemHere("stick/Held.txt", "stick/HELD.TXT"));
    EXPECT_FALSE(rule.sameItemHere("Beside/File.txt", "Beside/file.txt"));
    EXPECT_EQ(caseProbeListing(root), before);
}

}  // namespace
