// The guard against a mass deletion: when a scan's deletions hold a folder, and what a folder's
// root leaves in the sync database for the next scan.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

TEST(RootGuard, DecisionTable) {
    struct Case {
        const char* name;
        std::int64_t stored, vanished;
        bool replaced, lostLastScan;
        int share;
        RootHold expected;
    };
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"all gone at once", 63, 63, false, false, 10, RootHold::ALL_VANISHED},
        {"a single item gone at once", 1, 1, false, false, 10, RootHold::ALL_VANISHED},
        {"all gone, however high the share", 63, 63, false, false, 100, RootHold::ALL_VANISHED},
        {"all but one gone", 63, 62, false, false, 10, RootHold::NONE},
        {"the last items of a folder emptied over passes", 20, 20, false, true, 10, RootHold::NONE},
        {"emptied over passes, but on another root", 20, 20, true, true, 10, RootHold::ROOT_REPLACED},
        {"another root, more than the share missing", 100, 11, true, false, 10, RootHold::ROOT_REPLACED},
        {"another root, the share missing exactly", 100, 10, true, false, 10, RootHold::NONE},
        {"another root, nothing missing", 100, 0, true, false, 10, RootHold::NONE},
        {"the same root, more than the share missing", 100, 50, false, false, 10, RootHold::NONE},
        {"another root, share 0", 100, 1, true, false, 0, RootHold::ROOT_REPLACED},
        {"another root, a negative share counts as 0", 100, 1, true, false, -5, RootHold::ROOT_REPLACED},
        {"another root, share 100", 100, 99, true, false, 100, RootHold::NONE},
        {"empty when selected", 0, 0, false, false, 10, RootHold::NONE},
        {"empty when selected, another root", 0, 0, true, false, 10, RootHold::NONE},
        {"items back: nothing missing", 63, 0, false, false, 10, RootHold::NONE},
        {"counts whose product overflows 64 bits", big, big / 2, true, false, std::numeric_limits<int>::max(),
         RootHold::NONE},
        {"counts whose product overflows 64 bits, small share", big, big / 2, true, false, 10,
         RootHold::ROOT_REPLACED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideRootHold(c.stored, c.vanished, c.replaced, c.lostLastScan, c.share), c.expected)
            << c.name;
}

TEST(RootGuard, TheRootIsRememberedPerServerFolder) {
    TempDir dir;
    KwSyncDB db;
    ASSERT_TRUE(db.open(dir.path() + "/dunmere.db"));

    EXPECT_FALSE(loadRootMemory(db, "/alice/Docs").known) << "a folder that never synced";
    const RootMemory docs = currentRootIdentity(dir.path());
    ASSERT_TRUE(docs.known);
    struct stat st;
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(docs.device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(docs.inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_FALSE(currentRootIdentity(dir.path() + "/missing").known);

    RootMemory lost = docs;
    lost.lostItems = true;
    saveRootMemory(db, "/alice/Docs", lost);
    saveRootMemory(db, "/alice/Photos", RootMemory());  // nothing known: nothing stored
    const RootMemory back = loadRootMemory(db, "/alice/Docs");
    EXPECT_TRUE(back.known);
    EXPECT_EQ(back.device, docs.device);
    EXPECT_EQ(back.inode, docs.inode);
    EXPECT_TRUE(back.lostItems);
    EXPECT_FALSE(loadRootMemory(db, "/alice/Photos").known);

    // A damaged value is as good as none: the folder is not taken as replaced because of it.
    for (const char* bad : {"", "12", "1:2", "1:2:3:4", "a:b:c", "1:2:1x"}) {
        db.setConfig("ROOTIDENTITY", "/alice/Docs", bad);
        EXPECT_FALSE(loadRootMemory(db, "/alice/Docs").known) << bad;
    }
}
