// How the engine's thread loops sleep on a notification queue, and how a stop wakes them.
//
// A loop checks its stop flag and then waits on its queue. A stop that sets the flag and wakes
// only the threads waiting at that moment is lost when it lands between the loop's check and its
// wait: the loop then sleeps its whole wait. wakeLoop puts a notification in the queue instead,
// so the next wait returns at once whenever it starts; the loop looks at its flag again and ends.
// A loop must therefore take any notification it does not know as a reason to look again.
#pragma once

#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>

namespace Brisel::Sync {

// The notification wakeLoop puts in the queue.
class LoopWakeNotification : public Poco::Notification {};

// Wakes the loop waiting on `queue` now, or its next wait. Set the stop flag first.
void wakeLoop(Poco::NotificationQueue& queue);

// The loop's wait: the next notification of `queue`, or null after `milliseconds` without one.
Poco::Notification::Ptr waitInLoop(Poco::NotificationQueue& queue, long milliseconds);

// Test support: a function the loops call on their own thread right before each wait, after
// their stop check; null for none. Tests use it to land a stop exactly there.
using BeforeLoopWait = void (*)(Poco::NotificationQueue& queue);
void setBeforeLoopWait(BeforeLoopWait hook);

}  // namespace Brisel::Sync
