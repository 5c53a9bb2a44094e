// Disks that ignore letter case: which of the server's items are left out because another item
// holds their name here, what a sync folder's disks are asked and how they fold names (a real
// exFAT disk through FUSE as root, skipped where mounting is not permitted), and that asking
// leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
using Brisel::Sync::CaseBatch;
using Brisel::Sync::CaseLeftOut;
using Brisel::Sync::CaseRule;
using Brisel::Sync::NameFolding;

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
    std::map<int, CaseLeftOut> leftOut;  // id -> the path that keeps the name, and whose it is
    std::set<int> sent = {};             // sent from here
    std::set<int> gone = {};             // stored items the batch deletes
    std::set<int> staying = {};          // of those, the ones whose file stays here
    std::vector<std::pair<int, std::string>> waiting = {};
    std::map<std::string, std::string> spelledHere = {};  // path -> as the disk spells it
};

CaseLeftOut heldBy(const std::string& holder) { return {holder}; }
CaseLeftOut heldHereBy(const std::string& holder, bool itsName) { return {holder, true, itsName}; }

TEST(CaseClashes, OneItemKeepsANameTheDiskTakesForOneAndTheOthersAreLeftOut) {
    const CaseRule blind(NameFolding::Letters, {});
    const CaseRule caseFolded(NameFolding::Full, {});
    const CaseRule sensitive;
    const CaseRule stickInside(NameFolding::None, {{"stick", NameFolding::Letters}});
    const std::string kelvinSign = "\xE2\x84\xAA", street = std::string("Stra\xC3\x9F") + "e.txt";
    const std::vector<CaseClashCase> cases{
        {"letter case counts: nothing is left out", sensitive, {{1, "Notes.txt"}}, {{2, "NOTES.txt"}}, {}},
        {"a new name of a stored one",
         blind,
         {{1, "Notes.txt"}},
         {{2, "NOTES.txt"}},
         {{2, heldBy("Notes.txt")}}},
        {"two new ones: the first in path order keeps it",
         blind,
         {{1, "dir"}},
         {{3, "dir/photo.jpg"}, {2, "dir/Photo.jpg"}},
         {{3, heldBy("dir/Photo.jpg")}}},
        {"a rename in letter case only is no clash",
         blind,
         {{1, "report.txt"}, {2, "docs"}},
         {{1, "Report.txt"}, {2, "DOCS"}},
         {}},
        {"a new item below a folder spelt otherwise",
         blind,
         {{1, "Docs"}},
         {{2, "DOCS/x.txt"}},
         {{2, heldBy("Docs")}}},
        {"a folder spelt otherwise and what it holds",
         blind,
         {{1, "Docs"}, {4, "Docs/a.txt"}},
         {{2, "DOCS"}, {3, "DOCS/b.txt"}},
         {{2, heldBy("Docs")}, {3, heldBy("Docs")}}},
        {"the stored one moved away frees the name",
         blind,
         {{1, "Notes.txt"}},
         {{1, "old/Notes.txt"}, {2, "NOTES.txt"}},
         {}},
        {"a stored item renamed keeps the name before a new one",
         blind,
         {{1, "Notes.txt"}},
         {{2, "NOTES.txt"}, {1, "notes.txt"}},
         {{2, heldBy("notes.txt")}}},
        {"the same path under another id replaces, no clash", blind, {{1, "a.txt"}}, {{2, "a.txt"}}, {}},
        {"accents fold as letters do",
         blind,
         {{1, "\xC3\x89t\xC3\xA9.txt"}},
         {{2, "\xC3\xA9t\xC3\xA9.txt"}},
         {{2, heldBy("\xC3\x89t\xC3\xA9.txt")}}},
        {"beside a disk that ignores case, case counts", stickInside, {{1, "A.txt"}}, {{2, "a.txt"}}, {}},
        {"on the disk inside, it does not",
         stickInside,
         {{1, "stick/A.txt"}},
         {{2, "stick/a.txt"}},
         {{2, heldBy("stick/A.txt")}}},
        {"the mount point's own name lies beside it", stickInside, {{1, "stick"}}, {{2, "STICK"}}, {}},
        {"what was sent from here is here by its name", blind, {{1, "plan.txt"}}, {{2, "Plan.txt"}}, {}, {2}},
        {"and holds it before what the server brings",
         blind,
         {},
         {{3, "notes.txt"}, {2, "NOTES.txt"}},
         {{3, heldBy("NOTES.txt")}},
         {2}},
        // The disk folds as it does.
        {"a stick keeps \xC3\x9F and ss apart",
         blind,
         {{1, street}},
         {{2, "Strasse.txt"}, {3, "STRASSE.txt"}},
         {{2, heldBy("STRASSE.txt")}}},
        {"a case-folded folder does not",
         caseFolded,
         {{1, street}},
         {{2, "Strasse.txt"}},
         {{2, heldBy(street)}}},
        {"the Kelvin sign is K in the NFC form names are known by",
         blind,
         {{1, "Kelvin.txt"}},
         {{2, kelvinSign + "elvin.txt"}},
         {{2, heldBy("Kelvin.txt")}}},
        // The batch as a whole.
        {"a deletion in the batch frees its name",
         blind,
         {{1, "report.txt"}},
         {{2, "Report.txt"}},
         {},
         {},
         {1}},
        {"a deleted file changed here keeps its name: the new one meets it",
         blind,
         {{1, "report.txt"}},
         {{2, "Report.txt"}},
         {{2, heldHereBy("report.txt", true)}},
         {},
         {1},
         {1}},
        {"an edit keeps its name before another item's rename onto it",
         blind,
         {{1, "Notes.txt"}, {2, "K"}},
         {{2, "NOTES.txt"}, {1, "Notes.txt"}},
         {{2, heldBy("Notes.txt")}}},
        {"a rename left out holds the name it has here",
         blind,
         {{1, "Notes.txt"}, {2, "k.txt"}},
         {{2, "NOTES.txt"}, {3, "K.txt"}},
         {{2, heldBy("Notes.txt")}, {3, heldBy("k.txt")}}},
        {"a rename placed frees its old name",
         blind,
         {{2, "k.txt"}},
         {{2, "new.txt"}, {3, "K.txt"}},
         {},
         {},
         {},
         {},
         {},
         {{"K.txt", "k.txt"}}},
        {"a name only this disk has holds it: the new one meets it",
         blind,
         {},
         {{2, "notes.txt"}},
         {{2, heldHereBy("Notes.txt", true)}},
         {},
         {},
         {},
         {},
         {{"notes.txt", "Notes.txt"}}},
        {"and so does a folder, for what is below it",
         blind,
         {},
         {{2, "docs"}, {3, "docs/x.txt"}},
         {{2, heldHereBy("Docs", true)}, {3, heldHereBy("Docs", false)}},
         {},
         {},
         {},
         {},
         {{"docs", "Docs"}}},
        {"a name here that the batch deletes holds nothing",
         blind,
         {{1, "report.txt"}},
         {{2, "Report.txt"}},
         {},
         {},
         {1},
         {},
         {},
         {{"Report.txt", "report.txt"}}},
        // Items left out before.
        {"a waiting item can come once its name is free",
         blind,
         {{1, "Notes.txt"}},
         {},
         {},
         {},
         {1},
         {},
         {{2, "NOTES.txt"}}},
        {"or once what held it is renamed",
         blind,
         {{1, "Notes.txt"}},
         {{1, "old.txt"}},
         {},
         {},
         {},
         {},
         {{2, "NOTES.txt"}}},
        {"while it is held, it waits",
         blind,
         {{1, "Notes.txt"}},
         {},
         {{2, heldBy("Notes.txt")}},
         {},
         {},
         {},
         {{2, "NOTES.txt"}}},
        {"and it waits behind the batch's own items",
         blind,
         {},
         {{3, "notes.txt"}},
         {{2, heldBy("notes.txt")}},
         {},
         {},
         {},
         {{2, "NOTES.txt"}}},
        {"on a disk where case counts, nothing waits",
         sensitive,
         {{1, "Notes.txt"}},
         {},
         {},
         {},
         {},
         {},
         {{2, "NOTES.txt"}}},
    };
    for (const CaseClashCase& c : cases) {
        CaseBatch batch;
        for (const auto& [id, path] : c.stored) batch.stored.push_back({caseItemId(id), path});
        for (const auto& [id, path] : c.delta) batch.delta.push_back({caseItemId(id), path});
        for (const auto& [id, path] : c.waiting) batch.waiting.push_back({caseItemId(id), path});
        for (int id : c.sent) batch.sentFromHere.insert(caseItemId(id));
        for (int id : c.gone) batch.gone.insert(caseItemId(id));
        batch.staysHere = [&](const Poco::UUID& id) {
            return std::any_of(c.staying.begin(), c.staying.end(),
                               [&](int n) { return caseItemId(n) == id; });
        };
        batch.spelledHere = [&](const std::string& path) {
            const auto spelled = c.spelledHere.find(path);
            return spelled == c.spelledHere.end() ? std::string() : spelled->second;
        };
        std::map<Poco::UUID, CaseLeftOut> expected;
        for (const auto& [id, why] : c.leftOut) expected[caseItemId(id)] = why;
        const std::map<Poco::UUID, CaseLeftOut> found = Brisel::Sync::caseClashesLeftOut(c.rule, batch);
        EXPECT_EQ(found.size(), expected.size()) << c.name;
        for (const auto& [id, why] : expected) {
            const auto got = found.find(id);
            if (got == found.end()) {
                ADD_FAILURE() << c.name << ": " << id.toString() << " placed";
                continue;
            }
            EXPECT_EQ(got->second.holder, why.holder) << c.name;
            EXPECT_EQ(got->second.heldHere, why.heldHere) << c.name;
            EXPECT_EQ(got->second.meetsNameHere, why.meetsNameHere) << c.name;
        }
    }
}

TEST(CaseClashes, ACaseOnlyRenameIsOneItemOnlyWhereTheDiskIgnoresCase) {
    const CaseRule stickInside(NameFolding::None,
                               {{"stick", NameFolding::Letters}, {"stick/deeper", NameFolding::None}});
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
    EXPECT_EQ(Brisel::Sync::folderNameFolding(root + "/stick"), NameFolding::Letters);
    const CaseRule rule = CaseRule::of(root);
    EXPECT_TRUE(rule.sameItemHere("stick/Held.txt", "stick/HELD.TXT"));
    EXPECT_FALSE(rule.sameItemHere("Beside/File.txt", "Beside/file.txt"));
    EXPECT_EQ(caseProbeListing(root), before);
}

// Whether two names are one on a real exFAT stick, as made by mkfs.exfat, and whether the stick's
// rule says so: letters one to one in upper case, so "\xC3\x9F" and "ss" stay two names.
TEST(CaseClashes, AStickTakesNamesForOneAsItsRuleSays) {
    TempDir dir;
    Mounts mounts;
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(dir.path() + "/stick.img", 16, device));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, dir.path() + "/stick"));
    const std::string stick = dir.path() + "/stick";
    const NameFolding folding = Brisel::Sync::folderNameFolding(stick);
    ASSERT_EQ(folding, NameFolding::Letters);
    const std::string street = std::string("Stra\xC3\x9F") + "e.txt";
    const std::vector<std::pair<std::string, std::string>> pairs{
        {"Report.txt", "report.txt"},
        {street, "Strasse.txt"},                             // sharp s
        {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},  // E acute
        {"\xCF\x83.txt", "\xCF\x82.txt"},                    // sigma, final sigma
        {"\xC3\xBF.txt", "\xC5\xB8.txt"},                    // y diaeresis
        {"\xC7\x84.txt", "\xC7\x86.txt"},                    // DZ caron
        {"a\xF0\x90\x90\xA8.txt", "a\xF0\x90\x90\x80.txt"},  // Deseret, beyond 16 bits
        {"\xE2\x93\x90.txt", "\xE2\x92\xB6.txt"},            // circled a
    };
    for (const auto& [a, b] : pairs) {
        writeFile(stick + "/" + a, "a");
        const int fd = ::open((stick + "/" + b).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool oneOnTheStick = fd < 0 && errno == EEXIST;
        ASSERT_TRUE(fd >= 0 || oneOnTheStick) << b << ": " << std::strerror(errno);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(Brisel::Sync::foldName(folding, a) == Brisel::Sync::foldName(folding, b), oneOnTheStick)
            << a << " and " << b;
    }
    EXPECT_NE(Brisel::Sync::foldName(NameFolding::Full, "Strasse.txt"),
              Brisel::Sync::foldName(folding, "Strasse.txt"))
        << "as an ext4 folder folds: not as the stick";
    EXPECT_EQ(Brisel::Sync::foldName(NameFolding::Full, street),
              Brisel::Sync::foldName(NameFolding::Full, "Strasse.txt"));
}

}  // namespace
