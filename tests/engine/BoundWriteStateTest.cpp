// What a bound file with a write pending holds, told from the two copies kept for the write: what
// the file held as the write began and the version written. Only what the write (in order from the
// start, then cut to the version's size) and the write of "before" back over it (the same way) can
// have left is theirs to finish or undo; any other content is a change of the user's, which must
// never be written over. And what is kept for such writes ends with its folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "dunmere/engine/worker/KindClashes.h"
#include "dunmere/engine/worker/LeftOutNames.h"
#include "support/TestSupport.h"

namespace Brisel::Sync {
namespace {

using State = BoundWriteState;

// Bytes that differ from the other version's at every place, across more than one read block.
std::string versionBytes(char first, std::size_t size) {
    std::string bytes(size, first);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 26);
    return bytes;
}

// The file `over` once the first `count` bytes of `bytes` are written into it in order from its
// start (growing it as the write goes past its end).
std::string writtenOver(const std::string& over, const std::string& bytes, std::size_t count) {
    std::string file = over;
    if (file.size() < count) file.resize(count);
    return file.replace(0, count, bytes, 0, count);
}

// Every state a write of `bytes` over `over` can leave: stopped after any byte, or done and cut to
// the size of `bytes`.
std::set<std::string> writeStates(const std::string& over, const std::string& bytes) {
    std::set<std::string> states;
    for (std::size_t count = 0; count <= bytes.size(); ++count)
        states.insert(writtenOver(over, bytes, count));
    states.insert(bytes);
    return states;
}

// The plain model of what a write pending into a bound file can leave there: the version written
// over "before" (again and again, each time over what the last one left), and "before" written back
// over any of that (again over what a restore cut short left). A write of the version never starts
// over a restore cut short.
struct Reachable {
    std::set<std::string> written, restored;
};
Reachable reachable(const std::string& before, const std::string& version) {
    Reachable r;
    std::vector<std::string> todo{before};
    while (!todo.empty()) {
        const std::string over = todo.back();
        todo.pop_back();
        for (const std::string& state : writeStates(over, version))
            if (r.written.insert(state).second) todo.push_back(state);
    }
    std::vector<std::string> undo(r.written.begin(), r.written.end());
    while (!undo.empty()) {
        const std::string over = undo.back();
        undo.pop_back();
        for (const std::string& state : writeStates(over, before))
            if (r.restored.insert(state).second) undo.push_back(state);
    }
    return r;
}

State modelState(const Reachable& r, const std::string& before, const std::string& version,
                 const std::string& file) {
    if (file == before) return State::unwritten;
    if (file == version) return State::written;
    if (r.written.count(file)) return State::cut;
    if (r.restored.count(file)) return State::restoring;
    return State::changed;
}

const char* nameOf(State state) {
    switch (state) {
        case State::unwritten:
            return "unwritten";
        case State::cut:
            return "cut";
        case State::restoring:
            return "restoring";
        case State::written:
            return "written";
        case State::changed:
            return "changed";
        case State::unknown:
            return "unknown";
    }
    return "?";
}

// Every text over the letters a and b of at most `longest` letters, each letter `run` bytes long.
std::vector<std::string> allTexts(std::size_t longest, std::size_t run = 1) {
    std::vector<std::string> texts{""};
    for (std::size_t at = 0; at < texts.size(); ++at)
        if (texts[at].size() < longest * run)
            for (char letter : {'a', 'b'}) texts.push_back(texts[at] + std::string(run, letter));
    return texts;
}

// Memory-backed where the machine has it: the small cases are tens of thousands of tiny files.
std::string quickTempBase() {
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

class BoundWriteJudge : public ::testing::Test {
protected:
    BoundWriteJudge() : dir(quickTempBase()), kept(dir.path() + "/kept"), file(dir.path() + "/vault.bin") {
        dunmere::test::makeDirs(kept);
    }
    void copies(const std::string& before, const std::string& version) {
        dunmere::test::writeFile(kept + "/before", before);
        dunmere::test::writeFile(kept + "/version", version);
    }
    State judge(const std::string& now) {
        dunmere::test::writeFile(file, now);
        return judgeBoundWrite(file, kept);
    }

    dunmere::test::TempDir dir;
    const std::string kept, file;
};

TEST_F(BoundWriteJudge, OnlyWhatTheWriteOrItsUndoingCanHaveLeftIsTheirs) {
    const std::string small = versionBytes('a', 100 << 10), large = versionBytes('A', 150 << 10);
    struct Case {
        const char* what;
        std::string before, version, now;
        State expected;
    };
    std::string outOfOrder = small;  // two blocks of the version apart, none before the first
    outOfOrder.replace(10 << 10, 10 << 10, large.substr(10 << 10, 10 << 10));
    outOfOrder.replace(70 << 10, 10 << 10, large.substr(70 << 10, 10 << 10));
    std::string edited = writtenOver(small, large, 30 << 10);
    edited[80 << 10] = '#';
    std::string mixed = small;  // every byte of one of the two, as no write leaves them
    for (std::size_t at = 0; at < mixed.size(); at += 2) mixed[at] = large[at];
    const std::vector<Case> cases = {
        {"as it was", small, large, small, State::unwritten},
        {"the version, whole", small, large, large, State::written},
        {"a longer version cut past the old end", small, large, writtenOver(small, large, 120 << 10),
         State::cut},
        {"a longer version cut inside the old size", small, large, writtenOver(small, large, 30 << 10),
         State::cut},
        {"a shorter version cut, not yet cut to size", large, small, writtenOver(large, small, 60 << 10),
         State::cut},
        {"a shorter version written, not yet cut to size", large, small, writtenOver(large, small, 100 << 10),
         State::cut},
        {"before written back over a cut write", small, large,
         writtenOver(writtenOver(small, large, 90 << 10), small, 40 << 10), State::restoring},
        {"before written back over the longer version", small, large, writtenOver(large, small, 70 << 10),
         State::restoring},
        {"before written back over the shorter version, past its end", large, small,
         writtenOver(small, large, 120 << 10), State::restoring},
        {"before written back whole, not yet cut to size", small, large, writtenOver(large, small, 100 << 10),
         State::restoring},
        {"bab: a byte of the version between two of before's", "aaa", "bbb", "bab", State::changed},
        {"aaa: before written back over the shorter version", "aaaaa", "bb", "aaa", State::restoring},
        {"ba: the shorter version's first byte, cut to a size no write leaves", "aaa", "bb", "ba",
         State::changed},
        {"before written back over a cut write, up to a place the write passed", small, large,
         writtenOver(writtenOver(small, large, 80 << 10), small, 70 << 10), State::restoring},
        {"two blocks of the version apart", small, large, outOfOrder, State::changed},
        {"each byte of one of the two, mixed", small, large, mixed, State::changed},
        {"a byte of neither, after a cut", small, large, edited, State::changed},
        {"the user cut it shorter than either could leave", large, small, large.substr(0, 90 << 10),
         State::changed},
        {"the user appended to it", small, small, small + "one more line", State::changed},
        {"the user emptied it", small, large, "", State::changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        copies(c.before, c.version);
        EXPECT_STREQ(nameOf(judge(c.now)), nameOf(c.expected));
    }

    // Without the copies (a record older than them) nothing tells what the write left.
    dunmere::test::writeFile(file, small);
    EXPECT_EQ(judgeBoundWrite(file, dir.path() + "/none"), State::unknown);
}

// Every "before" and version of up to four letters over a two-letter alphabet, and every file of up
// to five: the judgement names exactly the state the model of the write gives.
TEST_F(BoundWriteJudge, AgreesWithThePlainModelOfTheWriteOnEverySmallCase) {
    const std::vector<std::string> pairs = allTexts(4), files = allTexts(5);
    int mismatches = 0;
    for (const std::string& before : pairs)
        for (const std::string& version : pairs) {
            copies(before, version);
            const Reachable r = reachable(before, version);
            for (const std::string& now : files) {
                const State expected = modelState(r, before, version, now), got = judge(now);
                if (got != expected && ++mismatches <= 20)
                    ADD_FAILURE() << "before '" << before << "', version '" << version << "', file '" << now
                                  << "': judged " << nameOf(got) << ", the model says " << nameOf(expected);
            }
        }
    EXPECT_EQ(mismatches, 0);
}

// The same with each letter 40000 bytes long, so that the places where the file changes from one
// copy's bytes to the other's fall inside and across the blocks the judgement reads.
TEST_F(BoundWriteJudge, AgreesWithTheModelAcrossReadBlocks) {
    const std::size_t run = 40000;
    const std::vector<std::string> pairs = allTexts(3), files = allTexts(4);
    std::size_t index = 0;
    for (const std::string& before : pairs)
        for (const std::string& version : pairs) {
            const Reachable r = reachable(before, version);
            bool copied = false;
            for (const std::string& now : files) {
                // One case in five, each pair in turn: enough to cross every kind of boundary.
                if (index++ % 5) continue;
                const State expected = modelState(r, before, version, now);
                auto longer = [&](const std::string& text) {
                    std::string bytes;
                    for (char letter : text) bytes.append(run, letter);
                    return bytes;
                };
                if (!copied) copies(longer(before), longer(version));
                copied = true;
                EXPECT_STREQ(nameOf(judge(longer(now))), nameOf(expected))
                    << "before '" << before << "', version '" << version << "', file '" << now << "'";
            }
        }
}

// A folder removed from sync takes what was kept for its bound files and left-out items along,
// and nothing of another folder, however alike its name; the copies kept for writes that no longer
// stand leave the data folder, those of a standing write stay.
TEST(BoundWriteRecords, EndWithTheirFolder) {
    dunmere::test::TempDir dir;
    KwSyncDB db;
    ASSERT_TRUE(db.open(dir.path() + "/dunmere.db"));
    const std::vector<std::string> folders = {"/alice/Docs", "/alice/Docs2", "/alice/Docs|x", "/alice/Do"};
    for (const std::string& folder : folders) {
        ASSERT_TRUE(markBoundWritePending(db, boundFileKey(folder, "vault.kdbx"), "phone 2"));
        keepBoundFile(db, boundFileKey(folder, "sub/kept.kdbx"), 10, 1700000000);
        LeftOutName entry;
        entry.id = Poco::UUID("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
        entry.serverPath = folder + "/Report.txt";
        entry.localPath = entry.holder = "Report.txt";
        ASSERT_TRUE(keepLeftOutName(db, folder, entry));
        KindClash clash;
        clash.id = entry.id;
        clash.serverPath = folder + "/Video.bin";
        clash.localPath = clash.holder = "Video.bin";
        ASSERT_TRUE(keepKindClash(db, folder, clash));
        const std::string copies = boundWriteFolder(dir.path(), boundFileKey(folder, "vault.kdbx"));
        dunmere::test::makeDirs(copies);
        dunmere::test::writeFile(copies + "/before", "what it held");
    }
    // Copies of a write that never began (its record was never made).
    const std::string orphan = boundWriteFolder(dir.path(), boundFileKey("/alice/Docs2", "never.kdbx"));
    dunmere::test::makeDirs(orphan);
    dunmere::test::writeFile(orphan + "/before.part", "half a copy");

    ASSERT_TRUE(db.removeSyncFolder("/alice/Docs", Brisel::DataSync::DataSyncStore()));
    EXPECT_EQ(dropCopiesOfEndedWrites(db, dir.path()), 2);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const bool gone = folder == "/alice/Docs";
        EXPECT_EQ(boundWritePending(db, boundFileKey(folder, "vault.kdbx")), !gone);
        EXPECT_EQ(pendingBoundWrites(db, folder).empty(), gone);
        EXPECT_EQ(boundFileKept(db, boundFileKey(folder, "sub/kept.kdbx")), !gone);
        EXPECT_EQ(leftOutNames(db, folder).empty(), gone);
        EXPECT_EQ(kindClashes(db, folder).empty(), gone);
        EXPECT_EQ(dunmere::test::fileExists(boundWriteFolder(dir.path(), boundFileKey(folder, "vault.kdbx")) +
                                            "/before"),
                  !gone);
    }
    EXPECT_FALSE(dunmere::test::fileExists(orphan));
    EXPECT_EQ(dropCopiesOfEndedWrites(db, dir.path()), 0);
}

}  // namespace
}  // namespace Brisel::Sync
