#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "dunmere/engine/localfs/RecordIndex.h"

using Brisel::Sync::KwSyncRecord;
using Brisel::Sync::KwSyncRecordPtr;
using Brisel::Sync::RecordIndex;

namespace {

// A record of the local path `parent`/`name`; `localPath` overrides the path it gives.
KwSyncRecordPtr recordAt(const std::string& parent, const std::string& name, const char* id,
                         bool deleted = false, const char* localPath = nullptr) {
    const std::string joined = parent.empty() ? name : parent + "/" + name;
    auto r = boost::make_shared<KwSyncRecord>(Poco::UUID(id), KwSyncRecord::TYPE_FILE, name, "/r/" + parent,
                                              "/r/" + joined, 0, 0, "", "", "", "/r", parent,
                                              localPath ? std::string(localPath) : joined);
    r->deleted = deleted ? 1 : 0;
    return r;
}

const char* const kId1 = "00000000-0000-0000-0000-000000000001";
const char* const kId2 = "00000000-0000-0000-0000-000000000002";
const char* const kId3 = "00000000-0000-0000-0000-000000000003";
const char* const kId4 = "00000000-0000-0000-0000-000000000004";

std::vector<std::string> namesIn(const RecordIndex& index, const std::string& parent) {
    std::vector<std::string> names;
    index.forEachIn(parent, [&](const KwSyncRecordPtr& r) { names.push_back(r->getName()); });
    return names;
}

TEST(RecordIndex, FindsEachRecordByItsFolderAndName) {
    RecordIndex index;
    const std::vector<KwSyncRecordPtr> records = {recordAt("", "top", kId1), recordAt("a/b", "c.txt", kId2),
                                                  recordAt("a/b", "b.txt", kId3), recordAt("a", "b", kId4)};
    for (const auto& r : records) index.load(r);
    // The sync folder's own record: an empty local path that is no join of its parent and name.
    const KwSyncRecordPtr root = recordAt("", "Docs", "00000000-0000-0000-0000-000000000009", false, "");
    index.load(root);
    index.finishLoading();

    EXPECT_EQ(index.find("top"), records[0]);
    EXPECT_EQ(index.find("a/b/c.txt"), records[1]);
    EXPECT_EQ(index.find("a/b/b.txt"), records[2]);
    EXPECT_EQ(index.find("a/b"), records[3]);
    EXPECT_EQ(index.find(""), root);
    for (const char* missing : {"Docs", "a", "a/b/d.txt", "b.txt", "a/b/c.txt/", "/top", "a//b"})
        EXPECT_FALSE(index.find(missing)) << missing;
    EXPECT_EQ(namesIn(index, "a/b"), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(namesIn(index, ""), (std::vector<std::string>{"Docs", "top"}));
    EXPECT_TRUE(namesIn(index, "x").empty());

    // A record whose path was changed in place no longer answers for its old path.
    records[1]->setLocalFullPath("elsewhere/c.txt");
    EXPECT_FALSE(index.find("a/b/c.txt"));
    EXPECT_EQ(index.find("a/b/b.txt"), records[2]);
}

TEST(RecordIndex, APathWithSeveralRecordsAnswersWithTheFirstLiveOne) {
    struct Case {
        const char* what;
        std::vector<bool> deleted;  // of records of ids 1, 2, 3 at one path, loaded in this order
        std::vector<int> order;
        int expected;  // index into the ids
    };
    const std::vector<Case> cases = {
        {"tombstone, then the live item", {true, false}, {0, 1}, 1},
        {"live item of the lower id loaded last", {false, true}, {1, 0}, 0},
        {"two tombstones", {true, true}, {1, 0}, 0},
        {"two live records", {false, false}, {1, 0}, 0},
        {"a tombstone between two live ones", {false, true, false}, {2, 1, 0}, 0},
    };
    const char* const ids[] = {kId1, kId2, kId3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool ownPath : {false, true}) {
            RecordIndex index;
            std::vector<KwSyncRecordPtr> records;
            for (std::size_t i = 0; i < c.deleted.size(); ++i)
                records.push_back(recordAt("f", "x", ids[i], c.deleted[i]));
            // A record whose path is not its folder and name takes part all the same.
            if (ownPath) records[0] = recordAt("g", "y", ids[0], c.deleted[0], "f/x");
            for (int i : c.order) index.load(records[static_cast<std::size_t>(i)]);
            index.finishLoading();
            EXPECT_EQ(index.find("f/x"), records[static_cast<std::size_t>(c.expected)]);
        }
    }
}

TEST(RecordIndex, AddedRecordsJoinTheirFolderAndReplacedOnesTakeTheirPlace) {
    RecordIndex index;
    const KwSyncRecordPtr loaded = recordAt("f", "b", kId1);
    index.load(loaded);
    index.finishLoading();

    const KwSyncRecordPtr added = recordAt("f", "a", kId2);
    index.add(added);
    EXPECT_EQ(index.find("f/a"), added);
    EXPECT_EQ(index.find("f/b"), loaded);
    // Loaded records first, then the added ones as they came.
    EXPECT_EQ(namesIn(index, "f"), (std::vector<std::string>{"b", "a"}));
    // A record added where one is answers for nothing.
    const KwSyncRecordPtr again = recordAt("f", "b", kId3);
    index.add(again);
    EXPECT_EQ(index.find("f/b"), loaded);
    EXPECT_EQ(namesIn(index, "f"), (std::vector<std::string>{"b", "a", "b"}));
    const KwSyncRecordPtr newFolder = recordAt("new", "c", kId4);
    index.add(newFolder);
    EXPECT_EQ(index.find("new/c"), newFolder);

    // The store's new object for an id takes the old one's place, loaded or added.
    const KwSyncRecordPtr newerLoaded = recordAt("f", "b", kId1, true);
    const KwSyncRecordPtr newerAdded = recordAt("f", "a", kId2, true);
    index.replace(newerLoaded);
    index.replace(newerAdded);
    EXPECT_EQ(index.find("f/a"), newerAdded);
    EXPECT_EQ(index.find("f/b"), newerLoaded);
    std::vector<KwSyncRecordPtr> inFolder;
    index.forEachIn("f", [&](const KwSyncRecordPtr& r) { inFolder.push_back(r); });
    EXPECT_EQ(inFolder, (std::vector<KwSyncRecordPtr>{newerLoaded, newerAdded, again}));
    // An id the index does not hold changes nothing.
    index.replace(recordAt("f", "b", "00000000-0000-0000-0000-000000000008"));
    EXPECT_EQ(namesIn(index, "f"), (std::vector<std::string>{"b", "a", "b"}));

    index.clear();
    EXPECT_FALSE(index.find("f/a"));
    EXPECT_TRUE(namesIn(index, "f").empty());
}

}  // namespace
