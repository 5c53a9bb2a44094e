#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "synccore/SharedText.h"

using Brisel::Util::SharedText;

namespace {

// Long enough that no string keeps it inline: a stale or freed buffer would show.
std::string valueOf(int n) { return "/alice/Projects/a folder deep enough/number " + std::to_string(n); }

TEST(SharedText, OneEntryPerValueAndEveryHolderKeepsItsOwn) {
    const std::size_t before = SharedText::pooledCount();
    {
        SharedText a(valueOf(1));
        SharedText b(std::string(valueOf(1)));  // another buffer, the same value
        SharedText c = a;
        EXPECT_TRUE(a.sameAs(b));
        EXPECT_TRUE(a.sameAs(c));
        EXPECT_EQ(SharedText::pooledCount(), before + 1);

        // A new value for one holder leaves the others with theirs.
        b = valueOf(2);
        EXPECT_EQ(a, valueOf(1));
        EXPECT_EQ(c, valueOf(1));
        EXPECT_EQ(b, valueOf(2));
        EXPECT_FALSE(a.sameAs(b));
        EXPECT_EQ(SharedText::pooledCount(), before + 2);

        // Giving back the first value finds the entry the others hold.
        b = valueOf(1);
        EXPECT_TRUE(b.sameAs(a));
        EXPECT_EQ(SharedText::pooledCount(), before + 1);

        // Assigning from a holder's own text, moving and self-assignment keep the value.
        c = c.str();
        SharedText moved(std::move(c));
        EXPECT_EQ(moved, valueOf(1));
        moved = moved;
        a = std::move(moved);
        EXPECT_EQ(a, valueOf(1));
        EXPECT_EQ(a + "/x", valueOf(1) + "/x");
        std::ostringstream shown;
        shown << a;
        EXPECT_EQ(shown.str(), valueOf(1));

        // The empty text is no entry, and reads as an empty string.
        SharedText none("");
        SharedText unset;
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(none, std::string());
        EXPECT_TRUE(none.sameAs(unset));
        EXPECT_EQ(SharedText::pooledCount(), before + 1);
    }
    // The last holder gone, its value leaves the pool.
    EXPECT_EQ(SharedText::pooledCount(), before);
}

// Threads take and drop a few values all the time, so that a last holder letting go races with
// another thread looking the same value up. Every holder must keep reading its own value, and
// the pool must end as it began.
TEST(SharedText, ThreadsTakingAndDroppingTheSameValues) {
    const std::size_t before = SharedText::pooledCount();
    const int kThreads = 6;
    const int kRounds = 20000;
    const int kValues = 3;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            SharedText kept(valueOf(t % kValues));  // one value held throughout
            for (int i = 0; i < kRounds; ++i) {
                const int n = (i + t) % kValues;
                SharedText taken(valueOf(n));
                SharedText copy = taken;
                if (copy != valueOf(n) || kept != valueOf(t % kValues)) ++wrong;
                copy = valueOf((n + 1) % kValues);
                if (copy != valueOf((n + 1) % kValues) || taken != valueOf(n)) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(SharedText::pooledCount(), before);
}

}  // namespace
