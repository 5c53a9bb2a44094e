// Conflict copies on disk: which names are a file's copies, removing them, picking the newest,
// and the resolve loops of the bulk dialog, on temporary folders.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <fstream>
#include <set>

#include "dunmere/app/conflicts/logic/ConflictCopies.h"
#include "dunmere/engine/db/KwActivity.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "support/TestSupport.h"

using namespace Brisel::Sync;
using dunmere::test::namesIn;
using dunmere::test::TempDir;

namespace {

// The stream is a temporary, so the file is flushed and closed at the end of that statement; utime
// has to come after it, or the write would set the time again. A modified value of 0 means "leave
// the time of writing".
void writeText(const std::string& path, const std::string& text, time_t modified = 0) {
    std::ofstream(path, std::ios::binary) << text;
    if (modified) {
        struct utimbuf times {
            modified, modified
        };
        ::utime(path.c_str(), &times);
    }
}

// Reads the raw bytes to the end. A file that cannot be opened gives an empty string, so comparing
// with a non-empty text also proves that the file is there.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The two constants look alike but differ in bytes: C3 A9 is one code point, while 65 CC 81 is a
// plain e followed by a combining accent. A byte comparison of file names would call them
// different.
const std::string kCafeNfc = "caf\xC3\xA9";   // café, composed
const std::string kCafeNfd = "cafe\xCC\x81";  // café, decomposed

}  // namespace

// Of the names written here only the first two are copies of a.txt in the current form. The others
// each miss by one thing: another extension, a longer stem, free text where the stamp belongs, or
// a stamp with one digit for the seconds.
TEST(ConflictCopies, DeleteAllRemovesTheCopiesAndNothingElse) {
    TempDir dir;
    const std::string file = dir / "a.txt";
    writeText(file, "local");
    for (const char* name :
         {"a(Conflict_2024-01-02 03-04-05).txt", "a(Conflict_Read-Only_2024-01-03 03-04-05).txt",
          "a(Conflict_2024-01-02 03-04-05).doc", "ba(Conflict_2024-01-02 03-04-05).txt", "Conflict_a.txt",
          "other.txt", "a(Conflict_ notes I kept).txt", "a(Conflict_2024-01-02 03-04-5).txt"})
        writeText(dir / name, name);
    ::mkdir((dir / "a(Conflict_folder).txt").c_str(), 0700);  // not a plain file: left alone

    // The older form Conflict_a.txt survives this first call because current-form copies were
    // found. The folder with a copy-like name does not turn the result into a failure.
    EXPECT_TRUE(deleteAllConflicts(file));
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"a.txt", "a(Conflict_2024-01-02 03-04-05).doc",
                                     "ba(Conflict_2024-01-02 03-04-05).txt", "Conflict_a.txt", "other.txt",
                                     "a(Conflict_folder).txt", "a(Conflict_ notes I kept).txt",
                                     "a(Conflict_2024-01-02 03-04-5).txt"}));
    EXPECT_EQ(readText(file), "local");

    // With no current-form copy left, the older form goes.
    EXPECT_TRUE(deleteAllConflicts(file));
    // The second call finds no current-form copy, so it falls back to the older name. The file of
    // the longer stem must still be there, as neither form matches it.
    EXPECT_EQ(namesIn(dir.path()).count("Conflict_a.txt"), 0u);
    EXPECT_EQ(namesIn(dir.path()).count("ba(Conflict_2024-01-02 03-04-05).txt"), 1u);
}

// The local name is composed and the copy's name decomposed, so matching has to treat both
// spellings as equal. The removal must then use the bytes the folder listed: a path rebuilt from
// the composed name would miss the file on a file system that keeps names byte for byte.
TEST(ConflictCopies, DeleteAllActsOnTheStoredNameOfADecomposedCopy) {
    TempDir dir;
    writeText(dir / (kCafeNfc + ".txt"), "local");
    writeText(dir / (kCafeNfd + "(Conflict_2024-01-02 03-04-05).txt"), "server");
    EXPECT_TRUE(deleteAllConflicts(dir / (kCafeNfc + ".txt")));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{kCafeNfc + ".txt"}));
}

// Having nothing to delete counts as success, but a folder that cannot be listed is a failure. The
// search for the newest copy makes no such difference and returns an empty path for both.
TEST(ConflictCopies, DeleteAllWithNothingToRemoveOrNoFolder) {
    TempDir dir;
    writeText(dir / "a.txt", "local");
    EXPECT_TRUE(deleteAllConflicts(dir / "a.txt"));
    EXPECT_FALSE(deleteAllConflicts(dir / "missing/a.txt"));
    EXPECT_EQ(getLatestConflictFile(dir / "a.txt"), "");
    EXPECT_EQ(getLatestConflictFile(dir / "missing/a.txt"), "");
}

// Mode 0500 lets the folder be listed and entered but not changed, so the copy is found and its
// removal then fails. The mode goes back to 0700 afterwards so that the folder's contents can be
// deleted again.
TEST(ConflictCopies, DeleteAllGoesOnAfterAFailedRemoval) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes files from a read-only folder";
    TempDir dir;
    const std::string sub = dir / "ro";
    ::mkdir(sub.c_str(), 0700);
    writeText(sub + "/a.txt", "local");
    writeText(sub + "/a(Conflict_2024-01-01 00-00-01).txt", "server");
    ::chmod(sub.c_str(), 0500);
    EXPECT_FALSE(deleteAllConflicts(sub + "/a.txt"));
    ::chmod(sub.c_str(), 0700);
    EXPECT_EQ(namesIn(sub).count("a(Conflict_2024-01-01 00-00-01).txt"), 1u);
}

// Four files compete with rising times, and the two newest must lose: one belongs to ba.txt, the
// other has the older form, which counts only when no current-form copy exists.
TEST(ConflictCopies, LatestIsByModificationTimeNotStamp) {
    TempDir dir;
    const std::string file = dir / "a.txt";
    writeText(file, "local");
    // The stamps order one way, the modification times the other.
    writeText(dir / "a(Conflict_2024-05-05 00-00-00).txt", "older", 1600000000);
    writeText(dir / "a(Conflict_2020-01-01 00-00-00).txt", "newer", 1700000000);
    writeText(dir / "ba(Conflict_2030-01-01 00-00-00).txt", "someone else's", 1800000000);
    writeText(dir / "Conflict_a.txt", "oldest form", 1900000000);
    std::string when;
    EXPECT_EQ(getLatestConflictFile(file, when), dir / "a(Conflict_2020-01-01 00-00-00).txt");
    EXPECT_EQ(when.size(), 19u);
    // 1700000000 falls in mid-November 2023, far enough from the turn of the year that the time
    // zone of the machine cannot change these four digits.
    EXPECT_EQ(when.substr(0, 4), "2023");

    // Without a current-form copy the older form is taken.
    ::unlink((dir / "a(Conflict_2024-05-05 00-00-00).txt").c_str());
    ::unlink((dir / "a(Conflict_2020-01-01 00-00-00).txt").c_str());
    EXPECT_EQ(getLatestConflictFile(file), dir / "Conflict_a.txt");
    ::unlink((dir / "Conflict_a.txt").c_str());
    // When nothing is found the output text is not written, so a caller must go by the returned
    // path and not by the time string.
    std::string untouched = "kept";
    EXPECT_EQ(getLatestConflictFile(file, untouched), "");
    EXPECT_EQ(untouched, "kept");
}

// The order in which readdir lists names depends on the file system, so the expected winner is
// found by listing the folder here as well. On a tie the first one seen stays, which means a later
// copy replaces it only with a strictly newer time.
TEST(ConflictCopies, LatestOfEqualTimesIsTheFirstListed) {
    TempDir dir;
    writeText(dir / "a.txt", "local");
    writeText(dir / "a(Conflict_2024-01-01 00-00-01).txt", "one", 1700000000);
    writeText(dir / "a(Conflict_2024-01-01 00-00-02).txt", "two", 1700000000);
    std::string first;
    DIR* d = ::opendir(dir.path().c_str());
    while (struct dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.find("(Conflict_") != std::string::npos) {
            first = n;
            break;
        }
    }
    ::closedir(d);
    EXPECT_EQ(getLatestConflictFile(dir / "a.txt"), dir / first);
}

// The link points at a name that does not exist. Moving it over a.txt would leave a dangling link
// in place of the local text, so the call has to fail before a.txt is touched.
TEST(ConflictCopies, ReplaceRefusesWhatIsNotAPlainFile) {
    TempDir dir;
    writeText(dir / "a.txt", "local");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "a(Conflict_2024-01-01 00-00-01).txt").c_str()), 0);
    std::string why;
    EXPECT_FALSE(replaceWithConflictCopy(dir / "a(Conflict_2024-01-01 00-00-01).txt", dir / "a.txt", why));
    EXPECT_EQ(readText(dir / "a.txt"), "local");
    // The link is not taken for a copy at all.
    EXPECT_EQ(getLatestConflictFile(dir / "a.txt"), "");
}

// The script is recognised by its extension, as it is written without an execute bit; the tool has
// no extension and is recognised by its mode. For both the folder is returned instead of the file,
// while the text file is returned itself.
TEST(ConflictCopies, ExecutableCopiesOpenTheirFolder) {
    TempDir dir;
    writeText(dir / "notes(Conflict_2024-01-01 00-00-01).txt", "x");
    writeText(dir / "run(Conflict_2024-01-01 00-00-01).sh", "x");
    writeText(dir / "tool(Conflict_2024-01-01 00-00-01)", "x");
    ::chmod((dir / "tool(Conflict_2024-01-01 00-00-01)").c_str(), 0700);
    EXPECT_EQ(openTargetForConflictFile(dir / "notes(Conflict_2024-01-01 00-00-01).txt"), dir / "notes(Conflict_2024-01-01 00-00-01).txt");
    EXPECT_EQ(openTargetForConflictFile(dir / "run(Conflict_2024-01-01 00-00-01).sh"), dir.path());
    EXPECT_EQ(openTargetForConflictFile(dir / "tool(Conflict_2024-01-01 00-00-01)"), dir.path());
}

// The database has its own folder so that its files do not show up when the tests list the
// conflict folder. It is declared after the folders and so is destroyed before them.
class ConflictResolveLoops : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(activity.open(dbDir / "kwactivity.db")); }
    void addRow(const std::string& path) {
        activity.addActivity(boost::make_shared<KwActivity>(2, ACTIVITY_CONFLICT, "conflict", path, "me"));
    }
    // A set is returned because the tests care which paths still have a conflict row, not in what
    // order the database gives them.
    std::set<std::string> conflictRows() {
        std::vector<KwActivityPtr> rows;
        activity.getActivities(rows, ACTIVITY_CONFLICT);
        std::set<std::string> paths;
        for (const auto& r : rows) paths.insert(r->fullPath);
        return paths;
    }
    TempDir dir, dbDir;
    KwActivityDB activity;
    std::vector<std::string> removeFailed, notFound;
    // The lambdas capture this and fill the two vectors above, so each test can read afterwards
    // which paths were reported and in which order.
    ConflictResolveCallbacks callbacks{[this](const std::string& p) { removeFailed.push_back(p); },
                                       [this](const std::string& p) { notFound.push_back(p); }};
};

// Three outcomes in one run: a loses its copy, b has none left and still counts as resolved, and
// lost fails because its folder is missing. That gives 2, with a conflict row left for the failed
// path alone.
TEST_F(ConflictResolveLoops, LocalKeepsTheFilesAndCountsWhatSucceeded) {
    const std::string a = dir / "a.txt", b = dir / "b.txt", lost = dir / "gone/c.txt";
    writeText(a, "local a");
    writeText(dir / "a(Conflict_2024-01-01 00-00-01).txt", "server a");
    writeText(b, "local b");  // its copies were already deleted by hand
    writeText(dir / "ba(Conflict_2024-01-01 00-00-01).txt", "server ba");
    for (const auto& p : {a, b, lost}) addRow(p);

    EXPECT_EQ(resolveConflictsWithLocal({a, b, lost}, &activity, callbacks), 2);
    EXPECT_EQ(removeFailed, std::vector<std::string>{lost});
    EXPECT_EQ(readText(a), "local a");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.txt", "b.txt", "ba(Conflict_2024-01-01 00-00-01).txt"}));
    EXPECT_EQ(conflictRows(), std::set<std::string>{lost});
    EXPECT_EQ(bulkResolveSummary(2, 3), "2 of 3 selected conflicts resolved.");
}

// For a the copy stamped 00-00-02 has the later time and replaces the local text, and the older
// copy is removed as well. b has no copy of its own, so it is reported, keeps its text and row,
// and the count is 1.
TEST_F(ConflictResolveLoops, RemotePutsTheNewestCopyInPlace) {
    const std::string a = dir / "a.txt", b = dir / "b.txt";
    writeText(a, "local a");
    writeText(dir / "a(Conflict_2024-01-01 00-00-01).txt", "older server a", 1600000000);
    writeText(dir / "a(Conflict_2024-01-01 00-00-02).txt", "newest server a", 1700000000);
    writeText(dir / "ba(Conflict_2024-01-01 00-00-03).txt", "server ba", 1800000000);
    writeText(b, "local b");
    for (const auto& p : {a, b}) addRow(p);

    EXPECT_EQ(resolveConflictsWithRemote({a, b}, &activity, callbacks), 1);
    EXPECT_EQ(notFound, std::vector<std::string>{b});
    EXPECT_EQ(readText(a), "newest server a");
    struct stat st;
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000);  // the copy's time came with it
    EXPECT_EQ(readText(b), "local b");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.txt", "b.txt", "ba(Conflict_2024-01-01 00-00-03).txt"}));
    EXPECT_EQ(conflictRows(), std::set<std::string>{b});
}

// The summary has a fixed sentence for full success and gives the numbers otherwise. The search
// ignores case for ASCII letters only and looks anywhere in the path, folders included; an empty
// search keeps the whole list.
TEST(ConflictBulkTexts, SummaryAndSearch) {
    EXPECT_EQ(bulkResolveSummary(3, 3), "Selected conflicts resolved successfully.");
    EXPECT_EQ(bulkResolveSummary(0, 1), "0 of 1 selected conflicts resolved.");
    const std::vector<std::string> all = {"/data/reports/q1.xlsx", "/data/Other.txt",
                                          "/data/\xC3\x89t\xC3\xA9.txt"};
    struct Case {
        std::string search;
        std::vector<std::string> expected;
    } cases[] = {
        {"", all},
        {"REPORTS", {"/data/reports/q1.xlsx"}},
        {"other", {"/data/Other.txt"}},
        {"\xC3\xA9t\xC3\xA9", {}},  // accented capitals are not folded
        {"\xC3\x89t\xC3\xA9", {"/data/\xC3\x89t\xC3\xA9.txt"}},
        {"/DATA/", all},
    };
    for (const auto& c : cases) EXPECT_EQ(filterConflictPaths(all, c.search), c.expected) << c.search;
}
