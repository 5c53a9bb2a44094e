/*
 * Checks that a holder of local and server path pairs gives them back first in, first out with one
 * pending entry per server path, and that notifications keep their data across a Poco queue. The
 * first test uses one holder throughout, so each block depends on what earlier ones pushed and
 * popped. The second queues two notification types and tells them apart by casting.
 */
#include <Poco/NotificationQueue.h>
#include <gtest/gtest.h>

#include <string>

#include "dunmere/engine/worker/ChangeHolder.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "support/TestSupport.h"

using Brisel::Sync::ChangeHolder;
using Brisel::Sync::DirChangeNotification;
using Brisel::Sync::SyncOperationMap;
using Brisel::Sync::UserApprovalNotification;

namespace {

TEST(ChangeHolder, QueuesOneCheckPerServerPathInArrivalOrder) {
    ChangeHolder holder;
    std::string local = "untouched", server = "untouched";
    // The preset strings show that a failed pop writes to neither output.
    EXPECT_FALSE(holder.popNextChange(local, server));
    EXPECT_EQ(local, "untouched");
    EXPECT_EQ(server, "untouched");

    holder.pushNextChange("/home/u/B", "/u/S");
    holder.pushNextChange("/home/u/A", "/u/S");  // same server path: the first entry stays
    holder.pushNextChange("", "/u/T");
    holder.pushNextChange("/home/u/T", "");
    holder.pushNextChange("/home/u/C", "/u/s");  // byte-wise: another server path
    holder.pushNextChange("/home/u/D", "/u/D");
    // Six pushes leave three entries: the repeated /u/S and the two pairs with an empty path add
    // nothing.
    EXPECT_EQ(holder.size(), 3u);

    EXPECT_TRUE(holder.contains("/home/u/B"));
    EXPECT_FALSE(holder.contains("/home/u/A"));
    EXPECT_FALSE(holder.contains("/u/S"));  // local paths only
    EXPECT_FALSE(holder.contains("/home/u/b"));

    const std::pair<std::string, std::string> expected[] = {
        {"/home/u/B", "/u/S"}, {"/home/u/C", "/u/s"}, {"/home/u/D", "/u/D"}};
    for (const auto& e : expected) {
        ASSERT_TRUE(holder.popNextChange(local, server));
        EXPECT_EQ(local, e.first);
        EXPECT_EQ(server, e.second);
    }
    // The holder is drained, so local keeps the value from the last successful pop.
    EXPECT_FALSE(holder.popNextChange(local, server));
    EXPECT_EQ(local, "/home/u/D");

    // Once taken, the folder may be queued again.
    holder.pushNextChange("/home/u/A", "/u/S");
    EXPECT_TRUE(holder.contains("/home/u/A"));
}

TEST(WorkerNotifications, CarryTheirDataThroughTheQueue) {
    Poco::NotificationQueue queue;
    SyncOperationMap operations = {{"/home/u/Docs", Brisel::Sync::SYNC_OPERATION_REVERT}};
    // The queue takes over the reference from new, so nothing is released here.
    queue.enqueueNotification(new DirChangeNotification("/home/u/Docs", "/u/Docs"));
    queue.enqueueNotification(new UserApprovalNotification(operations, {}));
    operations.clear();  // the notification holds its own copy

    // The wait yields null on timeout, so a lost notification fails the assertion below instead of
    // hanging.
    Poco::AutoPtr<Poco::Notification> first(queue.waitDequeueNotification(dunmere::test::kEventWait.count()));
    auto change = first.cast<DirChangeNotification>();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->localPath(), "/home/u/Docs");
    EXPECT_EQ(change->serverPath(), "/u/Docs");

    Poco::AutoPtr<Poco::Notification> second(
        queue.waitDequeueNotification(dunmere::test::kEventWait.count()));
    auto approval = second.cast<UserApprovalNotification>();
    ASSERT_TRUE(approval);
    EXPECT_FALSE(second.cast<DirChangeNotification>());
    ASSERT_EQ(approval->operations().size(), 1u);
    EXPECT_EQ(approval->operations().at("/home/u/Docs"), Brisel::Sync::SYNC_OPERATION_REVERT);
}

}  // namespace
