#include <gtest/gtest.h>

#include <string>

#include "dunmere/engine/sync/SharedTextGroup.h"

using Brisel::Sync::SharedTextGroup;

namespace {

using Group = SharedTextGroup<2>;

Group groupOf(const std::string& first, const std::string& second) {
    return Group(Group::Texts{first, second});
}

// One entry per distinct combination, held exactly as long as some holder has it; a change gives
// the one holder another combination.
TEST(SharedTextGroup, EqualCombinationsShareOneEntryWhileHeld) {
    const std::size_t before = Group::pooledCount();
    {
        const Group a = groupOf("x", "");
        const Group b = groupOf("x", "");
        EXPECT_TRUE(a.sameAs(b));
        EXPECT_EQ(Group::pooledCount(), before + 1);

        Group c = b;
        c.set(1, "y");
        EXPECT_EQ(c[0], "x");
        EXPECT_EQ(c[1], "y");
        EXPECT_EQ(b[1], "");
        EXPECT_EQ(Group::pooledCount(), before + 2);
        c.set(1, "");
        EXPECT_TRUE(c.sameAs(a));
        EXPECT_EQ(Group::pooledCount(), before + 1);

        // All empty is no entry.
        Group empty = groupOf("", "");
        EXPECT_TRUE(empty.sameAs(Group()));
        EXPECT_EQ(empty[0], "");
        EXPECT_EQ(Group::pooledCount(), before + 1);
        empty.set(0, "z");
        EXPECT_EQ(empty[0], "z");
        EXPECT_EQ(Group::pooledCount(), before + 2);
        empty = std::move(c);
        EXPECT_TRUE(empty.sameAs(a));
        EXPECT_EQ(Group::pooledCount(), before + 1);
    }
    EXPECT_EQ(Group::pooledCount(), before);
}

}  // namespace
