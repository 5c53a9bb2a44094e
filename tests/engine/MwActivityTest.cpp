#include <Poco/Event.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "connector/MwActivity.h"
#include "support/TestSupport.h"

namespace {

// An owner whose function blocks until released and counts its runs.
class Owner {
public:
    Owner() : activity(this, &Owner::run) {}
    ~Owner() { release.set(); }

    void run() {
        ++runs;
        entered.set();
        release.wait();
        if (stopSeen = activity.isStopped(); stopSeen) return;
        if (fail) throw std::runtime_error("owner failed");
    }

    Nimbrel::MwActivity<Owner> activity;
    std::atomic<int> runs{0};
    std::atomic<bool> stopSeen{false};
    bool fail = false;
    Poco::Event entered{Poco::Event::EVENT_MANUALRESET};
    Poco::Event release{Poco::Event::EVENT_MANUALRESET};
};

TEST(MwActivity, RunsOnceWhileStartedTwice) {
    Owner owner;
    EXPECT_TRUE(owner.activity.isStopped());
    owner.activity.wait();  // never started: returns at once
    owner.activity.start();
    ASSERT_TRUE(owner.entered.tryWait(dunmere::test::kEventWait.count()));
    owner.activity.start();  // already running: nothing happens
    EXPECT_TRUE(owner.activity.isRunning());
    EXPECT_FALSE(owner.activity.isStopped());
    owner.release.set();
    owner.activity.wait();
    EXPECT_FALSE(owner.activity.isRunning());
    EXPECT_EQ(owner.runs, 1);
    owner.activity.wait();  // finished: returns at once

    // Idle again: it may run once more.
    owner.entered.reset();
    owner.activity.start();
    ASSERT_TRUE(owner.entered.tryWait(dunmere::test::kEventWait.count()));
    owner.activity.wait();
    EXPECT_EQ(owner.runs, 2);
}

TEST(MwActivity, StopIsSeenAtTheOwnersNextTest) {
    Owner owner;
    owner.activity.start();
    ASSERT_TRUE(owner.entered.tryWait(dunmere::test::kEventWait.count()));
    owner.activity.stop();
    owner.release.set();
    owner.activity.wait();
    EXPECT_TRUE(owner.stopSeen);
    EXPECT_FALSE(owner.activity.isRunning());
}

TEST(MwActivity, AFailingRunStillEnds) {
    Owner owner;
    owner.fail = true;
    owner.release.set();
    owner.activity.start();
    owner.activity.wait();
    EXPECT_FALSE(owner.activity.isRunning());
    EXPECT_EQ(owner.runs, 1);
}

// The owner may be deleted as soon as it sees the run is over, or while it runs: deletion waits
// for the pool thread to let go (the sanitizer build catches a late touch).
TEST(MwActivity, DeletingWaitsForTheRun) {
    for (int i = 0; i < 50; ++i) {
        auto owner = std::make_unique<Owner>();
        owner->release.set();
        owner->activity.start();
        while (owner->activity.isRunning()) std::this_thread::yield();
        owner.reset();
    }
}

// Deleting a running activity blocks until the owner's function returns.
class BlockingOwner {
public:
    BlockingOwner() : activity(new Nimbrel::MwActivity<BlockingOwner>(this, &BlockingOwner::run)) {}
    void run() {
        entered.set();
        release.wait();
        Poco::Thread::sleep(50);
        returned = true;
    }
    std::unique_ptr<Nimbrel::MwActivity<BlockingOwner>> activity;
    std::atomic<bool> returned{false};
    Poco::Event entered{Poco::Event::EVENT_MANUALRESET};
    Poco::Event release{Poco::Event::EVENT_MANUALRESET};
};

TEST(MwActivity, DeletingARunningActivityBlocksUntilItReturns) {
    BlockingOwner owner;
    owner.activity->start();
    ASSERT_TRUE(owner.entered.tryWait(dunmere::test::kEventWait.count()));
    owner.release.set();
    owner.activity.reset();
    EXPECT_TRUE(owner.returned);
}

}  // namespace
