/*
 * Checks the bridge that carries events and approval requests from sync code to the installed GUI
 * sink, using recording, throwing and blocking sinks in place of a GUI. The sink and the exiting
 * flag outlive a single test, so the fixture resets both before and after each one. The last two
 * tests post from other threads and join them before reading the final results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "synccore/GuiBridge.h"

using namespace Brisel::Sync;

namespace {

// The sink fills both lists under lock because posts may come from several threads. The tests read
// them without it, which works only once the posting threads are joined.
struct Received {
    std::mutex lock;
    std::vector<std::tuple<int, std::string, int>> events;
    std::vector<SyncOperationMap> approvals;
};

// The lambdas hold a reference to r, so r has to live as long as anything can still post to this
// sink.
GuiSink recordingSink(Received& r) {
    GuiSink sink;
    sink.onEvent = [&r](int code, const std::string& text, int value) {
        std::lock_guard<std::mutex> g(r.lock);
        r.events.emplace_back(code, text, value);
    };
    sink.onApproval = [&r](const SyncOperationMap& map, const ApprovalQuestions&) {
        std::lock_guard<std::mutex> g(r.lock);
        r.approvals.push_back(map);
    };
    return sink;
}

class GuiBridge : public ::testing::Test {
protected:
    void SetUp() override {
        removeGuiSink();
        setApplicationExiting(false);
    }
    void TearDown() override {
        removeGuiSink();
        setApplicationExiting(false);
    }
};

}  // namespace

TEST_F(GuiBridge, WithoutSinkPostsDoNothing) {
    postGuiEvent(GUI_NOTIFY, "nobody listens", NOTIFY_INFO);
    postSyncOperationApproval({{"/data/a", SYNC_OPERATION_PENDING}}, {});
    GuiSink empty;  // a sink with neither function behaves the same
    installGuiSink(empty);
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    postSyncOperationApproval({}, {});
}

TEST_F(GuiBridge, SinkReceivesKnownCodesOnly) {
    Received r;
    installGuiSink(recordingSink(r));
    std::vector<std::tuple<int, std::string, int>> expected;
    // 27 codes are posted, two below the range and two above it. Of 0 to 22, all but 17 arrive: 23
    // - 1 = 22 events, in posting order, with text and value unchanged.
    for (int code = -2; code <= 24; ++code) {
        std::string text = "text " + std::to_string(code) + " é";
        postGuiEvent(code, text, code * 10);
        if (code >= 0 && code <= 22 && code != 17) expected.emplace_back(code, text, code * 10);
    }
    EXPECT_EQ(r.events, expected);
    EXPECT_EQ(expected.size(), 22u);

    SyncOperationMap ops = {{"/data/b", SYNC_OPERATION_REVERT}, {"/data/a", SYNC_OPERATION_SYNC}};
    postSyncOperationApproval(ops, {});
    postSyncOperationApproval({}, {});
    ASSERT_EQ(r.approvals.size(), 2u);
    EXPECT_EQ(r.approvals[0], ops);
    EXPECT_TRUE(r.approvals[1].empty()) << "an empty approval still reaches the GUI";
}

TEST_F(GuiBridge, NothingPassesOnceExiting) {
    Received r;
    installGuiSink(recordingSink(r));
    // The sink stays installed, so the empty lists below show that the flag alone stops both kinds
    // of post.
    setApplicationExiting(true);
    EXPECT_TRUE(isApplicationExiting());
    postGuiEvent(GUI_NOTIFY, "late", NOTIFY_ERROR);
    postSyncOperationApproval({{"/data/a", SYNC_OPERATION_PENDING}}, {});
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.approvals.empty());
}

TEST_F(GuiBridge, ReplacedOrRemovedSinkGetsNoMore) {
    Received first, second;
    installGuiSink(recordingSink(first));
    postGuiEvent(GUI_LOG_MESSAGE, "one", 0);
    installGuiSink(recordingSink(second));
    postGuiEvent(GUI_LOG_MESSAGE, "two", 2);
    removeGuiSink();
    postGuiEvent(GUI_LOG_MESSAGE, "three", 0);
    ASSERT_EQ(first.events.size(), 1u);
    ASSERT_EQ(second.events.size(), 1u);
    EXPECT_EQ(std::get<1>(second.events[0]), "two");
}

TEST_F(GuiBridge, SinkFailureDoesNotReachTheSender) {
    GuiSink sink;
    sink.onEvent = [](int, const std::string&, int) { throw std::runtime_error("queue full"); };
    sink.onApproval = [](const SyncOperationMap&, const ApprovalQuestions&) { throw std::bad_alloc(); };
    installGuiSink(sink);
    EXPECT_NO_THROW(postGuiEvent(GUI_NOTIFY, "x", 0));
    EXPECT_NO_THROW(postSyncOperationApproval({}, {}));
}

TEST_F(GuiBridge, RemovalWaitsForAPostInsideTheSink) {
    // entered reports that the sink is running and release lets it finish. A promise takes one
    // value, so this sink can handle only one event.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};
    GuiSink sink;
    sink.onEvent = [&](int, const std::string&, int) {
        inside = true;
        entered.set_value();
        released.wait();
        inside = false;
    };
    installGuiSink(sink);

    std::thread poster([] { postGuiEvent(GUI_TASK_STEP, "folder", 0); });
    entered.get_future().wait();
    std::atomic<bool> removed{false};
    // Starts as true so that the check fails unless remover stores false. A plain bool is enough
    // because it is read after the join.
    bool insideWhenRemoved = true;
    std::thread remover([&] {
        removeGuiSink();
        insideWhenRemoved = inside.load();
        removed = true;
    });
    // Gives remover time to reach removeGuiSink while the sink is blocked. If remover has not
    // started by then, the check below proves less but does not fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load()) << "removal returned while the sink was still running";
    release.set_value();
    poster.join();
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_FALSE(insideWhenRemoved);
}

TEST_F(GuiBridge, PostsFromManyThreadsAllArriveOnce) {
    Received r;
    installGuiSink(recordingSink(r));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own block of values, 0 to 499, 1000 to 1499 and so on up to
            // 3499, so a lost or doubled post shows up as a count other than 1 in seen.
            for (int i = 0; i < 500; ++i) postGuiEvent(GUI_TASK_PROGRESS, "", t * 1000 + i);
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(r.events.size(), 2000u);
    std::vector<int> seen(4000, 0);
    for (const auto& e : r.events) ++seen[std::get<2>(e)];
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[t * 1000 + i], 1);
}
