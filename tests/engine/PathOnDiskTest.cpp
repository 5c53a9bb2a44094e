// A record's path (composed names) found as the disk spells it: a name kept decomposed is found
// in its folder, the composed spelling wins where the disk has it, two other spellings of one
// name are an ambiguity, an entry another item holds is not the item's own, and nothing is looked
// up through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "dunmere/engine/localfs/PathOnDisk.h"
#include "support/TestSupport.h"
#include "synccore/FileUtil.h"
#include "synccore/Unicode.h"

using Brisel::Sync::PathOnDisk;
using Brisel::Sync::pathOnDisk;
using namespace dunmere::test;

namespace {
namespace pathondisk {

// "é" composed and decomposed; "ệ" composed and in two other spellings.
const std::string kE = "\xC3\xA9";
const std::string kDecomposedE = "e\xCC\x81";
const std::string kDotCircumflex = "\xE1\xBB\x87";
const std::string kDotThenCircumflex = "e\xCC\xA3\xCC\x82";
const std::string kCircumflexThenDot = "\xC3\xAA\xCC\xA3";

std::string composed(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '@' ? kE : std::string(1, c);
    return out;
}
std::string decomposed(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '@' ? kDecomposedE : std::string(1, c);
    return out;
}

class PathOnDiskTest : public ::testing::Test {
protected:
    PathOnDiskTest() {
        root = dir.path() + "/root";
        makeDirs(root + "/plain");
        writeFile(root + "/plain/a.txt", "a");
        writeFile(root + "/" + composed("caf@.txt"), "composed");
        writeFile(root + "/" + decomposed("th@.txt"), "decomposed");
        makeDirs(root + "/" + decomposed("r@sum@"));
        writeFile(root + "/" + decomposed("r@sum@/d@.txt"), "below");
        writeFile(root + "/" + decomposed("r@sum@/b.txt"), "b");
        writeFile(root + "/" + composed("both-@.txt"), "composed");
        writeFile(root + "/" + decomposed("both-@.txt"), "decomposed");
        writeFile(root + "/n" + kDotThenCircumflex + "t.txt", "one");
        writeFile(root + "/n" + kCircumflexThenDot + "t.txt", "other");
        writeFile(root + "/\xFF\xFE", "not UTF-8");
        // A link spelt decomposed to a folder outside, which holds a name spelt decomposed too.
        makeDirs(dir.path() + "/outside");
        writeFile(dir.path() + "/outside/" + decomposed("d@.txt"), "outside");
        EXPECT_EQ(::symlink((dir.path() + "/outside").c_str(), (root + "/" + decomposed("li@")).c_str()), 0);
    }

    TempDir dir;
    std::string root;
};

TEST_F(PathOnDiskTest, FindsEachNameAsTheDiskSpellsIt) {
    struct Case {
        const char* what;
        std::string relative;  // composed, as a record holds it
        std::string expected;  // below the root, as the disk spells it; "" for a refused path
    };
    const std::vector<Case> cases{
        {"plain ASCII", "plain/a.txt", "plain/a.txt"},
        {"ASCII, missing", "plain/none.txt", "plain/none.txt"},
        {"composed on disk", composed("caf@.txt"), composed("caf@.txt")},
        {"decomposed on disk", composed("th@.txt"), decomposed("th@.txt")},
        {"a decomposed folder", composed("r@sum@"), decomposed("r@sum@")},
        {"a plain name in a decomposed folder", composed("r@sum@/b.txt"), decomposed("r@sum@") + "/b.txt"},
        {"a decomposed name in a decomposed folder", composed("r@sum@/d@.txt"), decomposed("r@sum@/d@.txt")},
        {"a new name in a decomposed folder: made composed", composed("r@sum@/new-@.txt"),
         decomposed("r@sum@") + "/" + composed("new-@.txt")},
        {"a new folder and below it: composed", composed("n@w/d@.txt"), composed("n@w/d@.txt")},
        {"both spellings on disk: the composed one", composed("both-@.txt"), composed("both-@.txt")},
        {"a file on the way: the rest as composed", composed("th@.txt/d@.txt"),
         decomposed("th@.txt") + "/" + composed("d@.txt")},
        {"a link on the way: never looked up through", composed("li@/d@.txt"),
         decomposed("li@") + "/" + composed("d@.txt")},
        {"the link itself", composed("li@"), decomposed("li@")},
        {"the root", "", ""},
        {"refused by the safe join", composed("../@.txt"), "<refused>"},
        {"an empty name", composed("r@sum@//b.txt"), "<refused>"},
    };
    for (const std::string& base : {root, root + "/"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " below " + base);
            const PathOnDisk found = pathOnDisk(base, c.relative);
            if (c.expected == "<refused>")
                EXPECT_EQ(found.path, "");
            else
                EXPECT_EQ(found.path, c.expected.empty() ? root : root + "/" + c.expected);
            EXPECT_FALSE(found.ambiguous);
            EXPECT_TRUE(found.lookAlikes.empty());
        }
    }
    // What a link leads to is refused by the link check, as a composed path through it is.
    EXPECT_TRUE(Brisel::Util::linkedFolderOnTheWay(root, pathOnDisk(root, composed("li@/d@.txt")).path));
}

TEST_F(PathOnDiskTest, TwoOtherSpellingsOfOneNameAreAnAmbiguity) {
    const std::string one = root + "/n" + kDotThenCircumflex + "t.txt";
    const std::string other = root + "/n" + kCircumflexThenDot + "t.txt";
    const PathOnDisk found = pathOnDisk(root, "n" + kDotCircumflex + "t.txt");
    EXPECT_TRUE(found.ambiguous);
    ASSERT_EQ(found.lookAlikes.size(), 2u);
    EXPECT_TRUE((found.lookAlikes[0] == one && found.lookAlikes[1] == other) ||
                (found.lookAlikes[0] == other && found.lookAlikes[1] == one));
    // The first listed, which a scan takes for the item.
    EXPECT_EQ(found.path, found.lookAlikes[0]);
    // Below a folder of two spellings, the path goes through the first listed.
    makeDirs(root + "/f" + kDotThenCircumflex);
    makeDirs(root + "/f" + kCircumflexThenDot);
    const PathOnDisk below = pathOnDisk(root, "f" + kDotCircumflex + "/x.txt");
    EXPECT_TRUE(below.ambiguous);
    ASSERT_EQ(below.lookAlikes.size(), 2u);
    EXPECT_EQ(below.path, below.lookAlikes[0] + "/x.txt");
    // A composed spelling beside them is the name itself.
    writeFile(root + "/n" + kDotCircumflex + "t.txt", "composed");
    const PathOnDisk exact = pathOnDisk(root, "n" + kDotCircumflex + "t.txt");
    EXPECT_FALSE(exact.ambiguous);
    EXPECT_EQ(exact.path, root + "/n" + kDotCircumflex + "t.txt");
}

// Which item holds an entry is the caller's to say: the look-up asks about an entry reached by
// another spelling of the name, and about one reached by a spelling that is not composed, and an
// entry another item holds is never taken for this one's (the path still leads to it, for reading).
TEST_F(PathOnDiskTest, AnEntryAnotherItemHoldsIsNotTheItemsOwn) {
    struct Case {
        const char* what;
        std::string relative;            // as the record spells it
        std::set<std::string> holders;   // paths other items' rows name
        std::string expected;            // below the root, as the disk spells it
        std::string heldBy;              // "" where the entry is the item's own
        std::vector<std::string> asked;  // "onDisk|asRecorded", in order
    };
    const std::string resume = decomposed("r@sum@");
    const std::vector<Case> cases{
        {"composed on disk, asked nothing",
         composed("caf@.txt"),
         {composed("caf@.txt")},
         composed("caf@.txt"),
         "",
         {}},
        {"ASCII, asked nothing", "plain/a.txt", {"plain/a.txt"}, "plain/a.txt", "", {}},
        {"the composed record of a name kept decomposed: its own",
         composed("th@.txt"),
         {},
         decomposed("th@.txt"),
         "",
         {decomposed("th@.txt") + "|" + composed("th@.txt")}},
        {"a decomposed record where the composed file is another item's",
         decomposed("caf@.txt"),
         {composed("caf@.txt")},
         composed("caf@.txt"),
         composed("caf@.txt"),
         {composed("caf@.txt") + "|" + decomposed("caf@.txt")}},
        {"the composed record of a file another item names decomposed",
         composed("th@.txt"),
         {decomposed("th@.txt")},
         decomposed("th@.txt"),
         decomposed("th@.txt"),
         {decomposed("th@.txt") + "|" + composed("th@.txt")}},
        {"a decomposed record reaching its spelling, which a composed row holds",
         decomposed("th@.txt"),
         {composed("th@.txt")},
         decomposed("th@.txt"),
         composed("th@.txt"),
         {decomposed("th@.txt") + "|" + decomposed("th@.txt")}},
        {"a decomposed record reaching its spelling, no other row",
         decomposed("th@.txt"),
         {},
         decomposed("th@.txt"),
         "",
         {decomposed("th@.txt") + "|" + decomposed("th@.txt")}},
        {"a folder on the way another item holds",
         composed("r@sum@/b.txt"),
         {resume},
         resume + "/b.txt",
         resume,
         {resume + "|" + composed("r@sum@")}},
        {"below a folder of its own, the file asked too",
         composed("r@sum@/d@.txt"),
         {},
         decomposed("r@sum@/d@.txt"),
         "",
         {resume + "|" + composed("r@sum@"), decomposed("r@sum@/d@.txt") + "|" + composed("r@sum@/d@.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        const PathOnDisk found =
            pathOnDisk(root, c.relative, [&](const std::string& onDisk, const std::string& asRecorded) {
                asked.push_back(onDisk + "|" + asRecorded);
                for (const std::string& held : {onDisk, Brisel::Util::nfcOrSelf(onDisk)})
                    if (held != asRecorded && c.holders.count(held)) return held;
                return std::string();
            });
        EXPECT_EQ(found.path, root + "/" + c.expected);
        EXPECT_EQ(found.heldBy, c.heldBy);
        EXPECT_EQ(found.ownEntry(), c.heldBy.empty());
        EXPECT_FALSE(found.ambiguous);
        EXPECT_EQ(asked, c.asked);
    }
    // Two look-alikes are an ambiguity already: nobody is asked about them.
    bool askedAboutLookAlikes = false;
    const PathOnDisk both =
        pathOnDisk(root, "n" + kDotCircumflex + "t.txt", [&](const std::string&, const std::string&) {
            askedAboutLookAlikes = true;
            return std::string("someone");
        });
    EXPECT_TRUE(both.ambiguous);
    EXPECT_FALSE(both.ownEntry());
    EXPECT_FALSE(askedAboutLookAlikes);
}

}  // namespace pathondisk
}  // namespace
