// What is kept for a bound file (a write of the server's version pending into it, or the file kept
// after the server dropped it) when the user renames a folder above it and the mount moves with it:
// the rows and the copies go to its new place, a pending write names the record it writes (as the
// server still has it at the old place), and a move cut short is completed when it is done again.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "support/TestSupport.h"

using namespace dunmere::test;

namespace Brisel::Sync {
namespace {

const char* const kFolder = "/alice/Docs";
const char* const kRecord = "0c6f3a52-6a5e-4c57-9a3b-5d0a4f1e2b77";

class BoundFileMove : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.open(dir.path() + "/dunmere.db")); }

    // A write of `version` pending into the file bound at `relative`, with its two copies.
    void pending(const std::string& relative, const std::string& version) {
        const std::string key = boundFileKey(kFolder, relative);
        const std::string copies = boundWriteFolder(dir.path(), key);
        makeDirs(copies);
        writeFile(copies + "/before", "what the file held");
        writeFile(copies + "/version", "the server's version");
        writeFile(copies + "/file", "/home/a/Docs/" + relative);
        ASSERT_TRUE(markBoundWritePending(db, key, version));
    }
    std::string copiesOf(const std::string& relative) const {
        return boundWriteFolder(dir.path(), boundFileKey(kFolder, relative));
    }
    bool move(const std::string& from, const std::string& to, const BoundWriteOrigin& origin) {
        std::string error;
        const bool moved = moveBoundFile(db, dir.path(), kFolder, from, to, origin, error);
        EXPECT_EQ(moved, error.empty()) << error;
        return moved;
    }
    // The pending write at `relative`, its copies there, and nothing left at `gone`.
    void expectPendingAt(const std::string& relative, const std::string& gone, const std::string& version) {
        EXPECT_EQ(pendingBoundWrites(db, kFolder), (std::set<std::string>{relative}));
        EXPECT_EQ(boundWriteVersion(db, boundFileKey(kFolder, relative)), version);
        EXPECT_FALSE(boundWritePending(db, boundFileKey(kFolder, gone)));
        EXPECT_EQ(readFile(copiesOf(relative) + "/before"), "what the file held");
        EXPECT_EQ(readFile(copiesOf(relative) + "/version"), "the server's version");
        EXPECT_EQ(readFile(copiesOf(relative) + "/file"), "/home/a/Docs/" + relative)
            << "names the file moved";
        EXPECT_FALSE(fileExists(copiesOf(gone)));
    }

    TempDir dir;
    KwSyncDB db;
};

TEST_F(BoundFileMove, APendingWriteGoesOnAtTheNewPlaceNamingTheRecordItWrites) {
    ASSERT_NO_FATAL_FAILURE(pending("a/vault.kdbx", "peer-b 7"));
    BoundWriteOrigin none;
    EXPECT_FALSE(boundWriteOrigin(db, boundFileKey(kFolder, "a/vault.kdbx"), none)) << "written where it is";
    EXPECT_TRUE(movedBoundWrites(db, kFolder).empty());

    const BoundWriteOrigin origin{kRecord, "a/vault.kdbx"};
    ASSERT_TRUE(move("a/vault.kdbx", "a2/vault.kdbx", origin));
    expectPendingAt("a2/vault.kdbx", "a/vault.kdbx", "peer-b 7");
    BoundWriteOrigin read;
    ASSERT_TRUE(boundWriteOrigin(db, boundFileKey(kFolder, "a2/vault.kdbx"), read));
    EXPECT_EQ(read, origin);
    EXPECT_EQ(movedBoundWrites(db, kFolder),
              (std::map<BoundWriteOrigin, std::string>{{origin, "a2/vault.kdbx"}}));

    // Moved again before the server has it there (no record at the place it left): it still writes
    // the record at the first place.
    ASSERT_TRUE(move("a2/vault.kdbx", "b/a2/vault.kdbx", BoundWriteOrigin()));
    expectPendingAt("b/a2/vault.kdbx", "a2/vault.kdbx", "peer-b 7");
    EXPECT_EQ(movedBoundWrites(db, kFolder),
              (std::map<BoundWriteOrigin, std::string>{{origin, "b/a2/vault.kdbx"}}));

    // Moved once the server has the record at the place it left: that is where it writes now. A
    // path with a tab in it reads back whole.
    const BoundWriteOrigin renamed{kRecord, "b/a2/vault.kdbx"};
    ASSERT_TRUE(move("b/a2/vault.kdbx", "c\td/vault.kdbx", renamed));
    expectPendingAt("c\td/vault.kdbx", "b/a2/vault.kdbx", "peer-b 7");
    EXPECT_EQ(movedBoundWrites(db, kFolder),
              (std::map<BoundWriteOrigin, std::string>{{renamed, "c\td/vault.kdbx"}}));

    // A newer version overtaking the write (the server's rename of the folder stamps it anew): the
    // record still waits at the place it was stored, and the write still names it.
    ASSERT_TRUE(markBoundWritePending(db, boundFileKey(kFolder, "c\td/vault.kdbx"), "peer-b 9"));
    EXPECT_EQ(boundWriteVersion(db, boundFileKey(kFolder, "c\td/vault.kdbx")), "peer-b 9");
    EXPECT_EQ(movedBoundWrites(db, kFolder),
              (std::map<BoundWriteOrigin, std::string>{{renamed, "c\td/vault.kdbx"}}));

    endBoundWrite(db, dir.path(), boundFileKey(kFolder, "c\td/vault.kdbx"));
    EXPECT_TRUE(pendingBoundWrites(db, kFolder).empty());
    EXPECT_FALSE(fileExists(copiesOf("c\td/vault.kdbx")));
}

// Stopped midway (the row written at the new place, the copies still at the old one or moved
// already, the old row left), the move done again completes it; done once more it changes
// nothing. At no step is a copy left without a row naming it. Nothing kept at the old place:
// nothing to do.
TEST_F(BoundFileMove, AMoveCutShortIsCompletedWhenDoneAgain) {
    const BoundWriteOrigin origin{kRecord, "a/vault.kdbx"};
    for (const bool copiesMoved : {false, true}) {
        SCOPED_TRACE(copiesMoved ? "the copies moved" : "the copies at the old place");
        ASSERT_NO_FATAL_FAILURE(pending("a/vault.kdbx", "peer-b 7"));
        ASSERT_TRUE(markBoundWritePending(db, boundFileKey(kFolder, "a2/vault.kdbx"), "peer-b 7", origin));
        if (copiesMoved) {
            ASSERT_EQ(::rename(copiesOf("a/vault.kdbx").c_str(), copiesOf("a2/vault.kdbx").c_str()), 0);
        }
        EXPECT_EQ(dropCopiesOfEndedWrites(db, dir.path()), 0) << "each copy has its row";
        ASSERT_TRUE(move("a/vault.kdbx", "a2/vault.kdbx", origin));
        expectPendingAt("a2/vault.kdbx", "a/vault.kdbx", "peer-b 7");
        ASSERT_TRUE(move("a/vault.kdbx", "a2/vault.kdbx", origin));
        expectPendingAt("a2/vault.kdbx", "a/vault.kdbx", "peer-b 7");
        EXPECT_EQ(movedBoundWrites(db, kFolder),
                  (std::map<BoundWriteOrigin, std::string>{{origin, "a2/vault.kdbx"}}));
        endBoundWrite(db, dir.path(), boundFileKey(kFolder, "a2/vault.kdbx"));
    }
    ASSERT_TRUE(move("elsewhere/x.kdbx", "elsewhere2/x.kdbx", origin));
    EXPECT_TRUE(pendingBoundWrites(db, kFolder).empty());
}

// A bound file kept where it is bound after the server dropped it stays kept, with its size and
// time, at its new place.
TEST_F(BoundFileMove, AKeptFileStaysKeptAtItsNewPlace) {
    keepBoundFile(db, boundFileKey(kFolder, "a/vault.kdbx"), 17, 1700000000);
    ASSERT_TRUE(move("a/vault.kdbx", "a2/vault.kdbx", BoundWriteOrigin()));
    EXPECT_FALSE(boundFileKept(db, boundFileKey(kFolder, "a/vault.kdbx")));
    EXPECT_TRUE(keptAsItIs(db, boundFileKey(kFolder, "a2/vault.kdbx"), 17, 1700000000));
    EXPECT_TRUE(pendingBoundWrites(db, kFolder).empty()) << "no write pending made up";
}

}  // namespace
}  // namespace Brisel::Sync
