/*
 * Holds waiting notices under a lock, so add may run on another thread than tick, and computes
 * window positions. The counter is outside the lock, so tick belongs to one thread.
 */
#include "dunmere/app/shell/logic/NotificationQueue.h"

namespace Brisel {
namespace Sync {

void NotificationQueue::add(const Notice& notice) {
    std::lock_guard<std::mutex> guard(lock_);
    if (entries_.size() >= kMaxQueued) entries_.pop_front();
    entries_.push_back(notice);
}

std::size_t NotificationQueue::queued() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

NotificationQueue::Action NotificationQueue::tick(bool visible, Notice& out) {
    if (visible && counter_ >= 0 && counter_ < kLastTick) {
        ++counter_;
        return Action::none;
    }
    // A notice shown at counter 0 takes 15 counting ticks, then hides on the 16th; the next one
    // shows a tick later at the earliest.
    if (visible && counter_ == kLastTick) {
        counter_ = -1;
        return Action::hide;
    }
    // A window closed early gives up its remaining ticks.
    if (!visible) counter_ = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (entries_.empty()) return Action::none;
        out = entries_.front();
        entries_.pop_front();
    }
    counter_ = 0;
    return Action::show;
}

ScreenPoint popupPosition(int displayWidth, int displayHeight, int outerWidth) {
    return {displayWidth - outerWidth - 20, displayHeight - 150};
}

ScreenPoint statusWindowPosition(int displayWidth, int displayHeight, int clientWidth) {
    return {displayWidth - clientWidth - 50, displayHeight - 300};
}

}  // namespace Sync
}  // namespace Brisel
