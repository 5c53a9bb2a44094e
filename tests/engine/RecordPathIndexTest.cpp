#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>

#include "dunmere/engine/localfs/RecordPathIndex.h"
#include "synccore/TimeUtil.h"

using Brisel::Sync::BasicRecordPathIndex;
using Brisel::Sync::KwSyncRecord;
using Brisel::Sync::KwSyncRecordPtr;

namespace {

// Every path under one hash: only the records' own paths can tell the entries apart.
struct OneHash {
    std::size_t operator()(const std::string&) const { return 7; }
};

KwSyncRecordPtr recordAt(const std::string& path, const std::string& idText) {
    return boost::make_shared<KwSyncRecord>(Brisel::Util::uuidFromString(idText), KwSyncRecord::TYPE_FILE,
                                            path, "", "/r/" + path, 0, 0, "", "", "", "/r", "", path);
}

TEST(RecordPathIndex, PathsUnderOneHashStayApart) {
    BasicRecordPathIndex<OneHash> index;
    const KwSyncRecordPtr a = recordAt("a", "a");
    const KwSyncRecordPtr b = recordAt("b", "b");
    EXPECT_TRUE(index.emplace(a).second);
    EXPECT_TRUE(index.emplace(b).second);
    EXPECT_EQ(index.find("a"), a);
    EXPECT_EQ(index.find("b"), b);
    EXPECT_FALSE(index.find("c"));

    // A second record at a path is not filed; the caller gets the one there to decide.
    const KwSyncRecordPtr a2 = recordAt("a", "a2");
    auto [at, added] = index.emplace(a2);
    EXPECT_FALSE(added);
    EXPECT_EQ(*at, a);
    *at = a2;
    EXPECT_EQ(index.find("a"), a2);
    EXPECT_EQ(index.size(), 2u);

    // Replacing goes by id under the record's path: b's entry takes the new object, a's stays.
    const KwSyncRecordPtr newerB = recordAt("b", "b");
    index.replace(newerB);
    EXPECT_EQ(index.find("b"), newerB);
    EXPECT_EQ(index.find("a"), a2);
    index.replace(recordAt("a", "nobody"));
    EXPECT_EQ(index.find("a"), a2);

    // A record whose path was changed in place no longer answers for its old path.
    newerB->setLocalFullPath("c");
    EXPECT_FALSE(index.find("b"));
    EXPECT_EQ(index.find("a"), a2);
}

}  // namespace
