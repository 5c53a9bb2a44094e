// The guard that keeps a folder's files when its disk goes: when a folder or a disk mounted
// inside it is held, when its identity file is written, and the identity file itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <limits>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

const char* const kId = "8a6e0804-2bd0-4672-b79d-d97027f5071a";
const char* const kOther = "5b0e9f4c-1111-4c2a-9e3d-000000000002";

}  // namespace

TEST(RootGuard, DecisionTable) {
    // What is not said is that of a root whose identity is kept and whose marker is in place.
    struct Case {
        const char* name;
        GuardFacts facts;
        RootHold hold;
        bool write, adopt, forget;
    };
    auto root = [](std::function<void(GuardFacts&)> change) {
        GuardFacts f;
        f.idStored = true;
        f.storedId = kId;
        f.markerPresent = true;
        f.markerId = kId;
        f.storedItems = 65;
        f.approvalPct = 10;
        change(f);
        return f;
    };
    auto mount = [&](std::function<void(GuardFacts&)> change) {
        return root([&](GuardFacts& f) {
            f.mountPoint = true;
            f.mountedNow = true;
            change(f);
        });
    };
    auto legacy = [&](std::int64_t stored, std::int64_t vanished, int share) {
        return root([=](GuardFacts& f) {
            f.idStored = false;
            f.storedId.clear();
            f.markerPresent = false;
            f.markerId.clear();
            f.storedItems = stored;
            f.vanishedItems = vanished;
            f.approvalPct = share;
        });
    };
    const RootHold NONE = RootHold::NONE;
    const Case cases[] = {
        // The same folder: its changes go by the ordinary rules, however many items went.
        {"marker in place", root([](GuardFacts&) {}), NONE, false, false, false},
        {"marker in place, every item gone (a rename of the one top folder)",
         root([](GuardFacts& f) { f.vanishedItems = 65; }), NONE, false, false, false},
        // Another disk or none: held whatever is in it.
        {"marker missing (a blank disk in the same slot)", root([](GuardFacts& f) { f.markerPresent = false; }),
         RootHold::MARKER_MISSING, false, false, false},
        {"marker missing, nothing missing", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.vanishedItems = 0;
         }),
         RootHold::MARKER_MISSING, false, false, false},
        {"marker missing, 64 of 65 gone", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.vanishedItems = 64;
         }),
         RootHold::MARKER_MISSING, false, false, false},
        {"another folder's marker", root([](GuardFacts& f) { f.markerId = kOther; }), RootHold::MARKER_OTHER,
         false, false, false},
        {"marker missing, folder empty when selected", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.storedItems = 0;
         }),
         RootHold::MARKER_MISSING, false, false, false},
        // The user confirmed the replacement: a new marker.
        {"confirmed, marker missing", root([](GuardFacts& f) {
             f.markerPresent = false;
             f.confirmed = true;
         }),
         NONE, true, false, false},
        {"confirmed, another folder's marker", root([](GuardFacts& f) {
             f.markerId = kOther;
             f.confirmed = true;
         }),
         NONE, true, false, false},
        // No identity kept yet.
        {"never synced, empty when selected", legacy(0, 0, 10), NONE, true, false, false},
        {"synced before markers, items in place", legacy(65, 0, 10), NONE, true, false, false},
        {"synced before markers, the share missing exactly", legacy(100, 10, 10), NONE, true, false, false},
        {"synced before markers, more than the share missing", legacy(100, 11, 10), RootHold::VANISHED, false,
         false, false},
        {"synced before markers, all gone", legacy(63, 63, 10), RootHold::VANISHED, false, false, false},
        {"synced before markers, share 0", legacy(100, 1, 0), RootHold::VANISHED, false, false, false},
        {"synced before markers, a negative share counts as 0", legacy(100, 1, -5), RootHold::VANISHED, false,
         false, false},
        {"synced before markers, share 100, all gone", legacy(100, 100, 100), NONE, true, false, false},
        {"synced before markers, counts that overflow 64 bits",
         legacy(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 99),
         RootHold::VANISHED, false, false, false},
        {"never kept, a marker found: adopted", root([](GuardFacts& f) {
             f.idStored = false;
             f.storedId.clear();
         }),
         NONE, true, true, false},
        // A disk mounted inside the folder.
        {"mount point in place", mount([](GuardFacts&) {}), NONE, false, false, false},
        {"mount point unmounted (of its parent's device)", mount([](GuardFacts& f) {
             f.mountedNow = false;
             f.markerPresent = false;
             f.emptyNow = true;
         }),
         RootHold::MOUNT_GONE, false, false, false},
        {"mount point holding the marker but no longer mounted", mount([](GuardFacts& f) { f.mountedNow = false; }),
         RootHold::MOUNT_GONE, false, false, false},
        {"another disk mounted, empty", mount([](GuardFacts& f) {
             f.markerPresent = false;
             f.emptyNow = true;
         }),
         RootHold::MOUNT_GONE, false, false, false},
        {"another disk mounted, without the marker", mount([](GuardFacts& f) { f.markerPresent = false; }),
         RootHold::MOUNT_GONE, false, false, false},
        {"another disk mounted, another marker", mount([](GuardFacts& f) { f.markerId = kOther; }),
         RootHold::MARKER_OTHER, false, false, false},
        {"new mount point, nothing stored below it", mount([](GuardFacts& f) {
             f.idStored = false;
             f.markerPresent = false;
             f.storedItems = 0;
         }),
         NONE, true, false, false},
        {"confirmed gone for good", mount([](GuardFacts& f) {
             f.mountedNow = false;
             f.markerPresent = false;
             f.confirmed = true;
         }),
         NONE, false, false, true},
        {"confirmed, another disk mounted", mount([](GuardFacts& f) {
             f.markerPresent = false;
             f.confirmed = true;
         }),
         NONE, true, false, false},
    };
    for (const Case& c : cases) {
        const GuardDecision d = decideGuard(c.facts);
        EXPECT_EQ(d.hold, c.hold) << c.name;
        EXPECT_EQ(d.writeMarker, c.write) << c.name;
        EXPECT_EQ(d.adoptFound, c.adopt) << c.name;
        EXPECT_EQ(d.forget, c.forget) << c.name;
    }
}

TEST(RootGuard, TheMarkerIsWrittenWholeAndReadBack) {
    TempDir dir;
    std::string id;
    EXPECT_FALSE(readFolderMarker(dir.path(), id)) << "no marker";

    std::string error;
    const std::string fresh = newFolderId();
    ASSERT_TRUE(writeFolderMarker(dir.path(), fresh, error)) << error;
    ASSERT_TRUE(readFolderMarker(dir.path(), id));
    EXPECT_EQ(id, fresh);
    EXPECT_NE(newFolderId(), fresh);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{kFolderMarkerName})) << "no temporary file left";

    // A damaged marker is no marker: the folder is not taken for the one that synced.
    for (const char* bad : {"", "not an id", "8a6e0804-2bd0-4672-b79d"}) {
        std::ofstream(dir.path() + "/" + kFolderMarkerName) << bad << "\n";
        EXPECT_FALSE(readFolderMarker(dir.path(), id)) << bad;
    }
    EXPECT_FALSE(writeFolderMarker(dir.path() + "/missing", fresh, error));
    EXPECT_FALSE(error.empty());

    // Refused both ways under any name it takes, its temporary file's too.
    EXPECT_TRUE(isFolderMarkerName(".dunmere-folder-id"));
    EXPECT_TRUE(isFolderMarkerName(".dunmere-folder-id.Ab12Cd"));
    EXPECT_FALSE(isFolderMarkerName("dunmere-folder-id"));
    EXPECT_FALSE(isFolderMarkerName(".dunmere-folder"));
}

TEST(RootGuard, IdsAreKeptPerServerFolderAndMountPoint) {
    TempDir dir;
    KwSyncDB db;
    ASSERT_TRUE(db.open(dir.path() + "/dunmere.db"));
    EXPECT_EQ(storedRootId(db, "/alice/Docs"), "") << "a folder that never synced";
    storeRootId(db, "/alice/Docs", kId);
    EXPECT_EQ(storedRootId(db, "/alice/Docs"), kId);
    EXPECT_EQ(storedRootId(db, "/alice/Docs2"), "");

    storeMountId(db, "/alice/Docs/photos", kOther);
    storeMountId(db, "/alice/Docs2/photos", kId);
    storeMountId(db, "/alice/Docsphotos", kId);
    EXPECT_EQ(storedMountIds(db, "/alice/Docs"),
              (std::vector<std::pair<std::string, std::string>>{{"/alice/Docs/photos", kOther}}));
    forgetMountId(db, "/alice/Docs/photos");
    EXPECT_TRUE(storedMountIds(db, "/alice/Docs").empty());

    EXPECT_FALSE(replacementConfirmed(db, "/alice/Docs"));
    confirmReplacement(db, "/alice/Docs");
    EXPECT_TRUE(replacementConfirmed(db, "/alice/Docs"));
    EXPECT_FALSE(replacementConfirmed(db, "/alice/Docs/photos"));
    clearConfirmation(db, "/alice/Docs");
    EXPECT_FALSE(replacementConfirmed(db, "/alice/Docs"));

    // A damaged id is as good as none.
    db.setConfig("FOLDERMARKER", "/alice/Docs", "12:3:0");
    EXPECT_EQ(storedRootId(db, "/alice/Docs"), "");
}
