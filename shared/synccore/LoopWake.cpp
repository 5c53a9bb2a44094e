/*
 * Wakes sleeping loops by queueing a notification and runs an optional hook before each wait.
 */
#include "synccore/LoopWake.h"

#include <atomic>

namespace Brisel::Sync {

namespace {
std::atomic<BeforeLoopWait> beforeLoopWait{nullptr};
}

void wakeLoop(Poco::NotificationQueue& queue) { queue.enqueueNotification(new LoopWakeNotification); }

Poco::Notification::Ptr waitInLoop(Poco::NotificationQueue& queue, long milliseconds) {
    if (const BeforeLoopWait hook = beforeLoopWait.load()) hook(queue);
    // The dequeued pointer carries its own reference, which this Ptr takes over without adding
    // another.
    return Poco::Notification::Ptr(queue.waitDequeueNotification(milliseconds));
}

void setBeforeLoopWait(BeforeLoopWait hook) { beforeLoopWait.store(hook); }

}  // namespace Brisel::Sync
