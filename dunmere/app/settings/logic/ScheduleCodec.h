// The active-sync-hours schedule text as the schedule dialog writes and reads it, the engine's
// grammar ("Custom Schedule =" days "@" HH:MM:SS "-" HH:MM:SS, tested by isInCustomSchedule):
// day list items and their numbers, the day list's toggle rule, and the From/To check.
#pragma once

#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

struct ClockOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const ClockOfDay& o) const {
        return hour == o.hour && minute == o.minute && second == o.second;
    }
};

// Eight day items: 0 "Every day" (-1), then Sunday (0) ... Saturday (6).
constexpr int kScheduleDayItems = 8;
int scheduleDayNumber(int item);
const char* scheduleDayLabel(int item);

struct ScheduleChoice {
    std::vector<bool> days = std::vector<bool>(kScheduleDayItems, false);
    ClockOfDay from;
    ClockOfDay to;
    bool readable = true;
    bool operator==(const ScheduleChoice& o) const { return days == o.days && from == o.from && to == o.to; }
};

// "%H:%M:%S".
std::string formatClock(const ClockOfDay& time);

// The text: `prefix` (the translated "Custom Schedule ="), the numbers of the checked items
// joined by "," ("-1" when none is checked), "@", From, and for type 1 "-" and To.
std::string formatSchedule(const std::string& prefix, const ScheduleChoice& choice, int type);

// A stored text read back into the controls, through the engine's own reader
// (Brisel::Util::readCustomSchedule): "-1" or no day checks "Every day" alone, else the days
// listed. A text the engine refuses (and so applies as no schedule) gives `readable` false and
// the dialog's initial choice, as for no stored text: no day, 08:00:00 to 20:00:00.
ScheduleChoice parseSchedule(const std::string& text);

// After any toggle: "Every day" checked clears the other items; all seven days checked become
// "Every day" alone.
void applyScheduleDayToggle(std::vector<bool>& days);

// The window must open before it closes: equal times are refused too (the engine's window would
// never hold, and sync would stay off for good).
bool isScheduleWindowValid(const ClockOfDay& from, const ClockOfDay& to);

}  // namespace Sync
}  // namespace Brisel
