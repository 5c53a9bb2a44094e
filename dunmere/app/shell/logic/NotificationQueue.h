// The notification popup's queue and its tick machine, and where the popup and the status
// window sit on the primary display. The popup (WxNotificationDialog) runs one tick every
// 500 ms and does what the tick answers.
#pragma once

#include <deque>
#include <mutex>
#include <string>

namespace Brisel {
namespace Sync {

struct Notice {
    std::string title;
    std::string message;
};

class NotificationQueue {
public:
    static constexpr std::size_t kMaxQueued = 6;
    static constexpr int kLastTick = 15;  // a notice is hidden on the tick that finds this

    // Queues a notice; with six already waiting the oldest is dropped.
    void add(const Notice& notice);

    enum class Action { none, hide, show };
    // One tick, given whether the window is visible now. `show` hands the notice to show in
    // `out`; the counter then starts at 0.
    Action tick(bool visible, Notice& out);

    int counter() const { return counter_; }
    std::size_t queued() const;

private:
    mutable std::mutex lock_;
    std::deque<Notice> entries_;
    int counter_ = -1;  // -1: nothing on screen; 0 to 15: ticks a notice has been shown
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint& o) const { return x == o.x && y == o.y; }
};

// The popup: its right edge 20 pixels left of the display's right edge, its top 150 pixels
// above the display's bottom.
ScreenPoint popupPosition(int displayWidth, int displayHeight, int outerWidth);
// The "Sync Status" window: display width - client width - 50, display height - 300.
ScreenPoint statusWindowPosition(int displayWidth, int displayHeight, int clientWidth);

}  // namespace Sync
}  // namespace Brisel
