/*
 * Decides which bandwidth limit applies at a given moment and puts the schedule's weekday into
 * words. limitInForce() turns the current time into text and passes it with the window's ends to
 * compareTimeOfDay(), so all three times go through the same parser. Nothing here keeps state.
 */
#include "dunmere/engine/runner/KwBandwidthSchedule.h"

#include <Poco/DateTimeFormatter.h>

#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

bool compareTimeOfDay(const std::string& a, const std::string& b, const std::string& op) {
    Brisel::Util::TimeOfDay x, y;
    if (!Brisel::Util::readTimeOfDay(a, x) || !Brisel::Util::readTimeOfDay(b, y)) return false;
    // Comparing seconds rather than text puts 9:05:00 (32700) before 10:00:00 (36000).
    if (op == "LT") return x.secondsOfDay() < y.secondsOfDay();
    if (op == "GT") return x.secondsOfDay() > y.secondsOfDay();
    return false;
}

std::string dayOfWeekText(int weekday) {
    static const char* const names[] = {"Every Sunday",   "Every Monday", "Every Tuesday", "Every Wednesday",
                                        "Every Thursday", "Every Friday", "Every Saturday"};
    return weekday >= 0 && weekday <= 6 ? names[weekday] : "Everyday";
}

std::int64_t limitInForce(std::int64_t global, std::int64_t alt, const KwBandwidthSchedule& schedule,
                          const Poco::LocalDateTime& now) {
    if (global == -1 && alt == -1) return -1;
    // This comes before any window test: with a global limit of 500 and an alternative of 0, the
    // result is 500 even inside the window.
    if (alt <= 0) return global;
    const std::string time = Poco::DateTimeFormatter::format(now, "%H:%M:%S");
    const int today = now.dayOfWeek();
    auto onDay = [&](int weekday) { return schedule.altDayOfWeek == -1 || schedule.altDayOfWeek == weekday; };
    const std::string& from = schedule.altFromTime;
    const std::string& to = schedule.altToTime;
    if (compareTimeOfDay(from, to, "LT")) {
        if (onDay(today) && compareTimeOfDay(time, from, "GT") && compareTimeOfDay(time, to, "LT"))
            return alt;
    } else if (compareTimeOfDay(from, to, "GT")) {
        // Over midnight: the evening part belongs to today, the early hours to the day before.
        if (onDay(today) && compareTimeOfDay(time, from, "GT")) return alt;
        // Adding 6 modulo 7 gives yesterday without going negative on Sunday. For a Monday window
        // from 22:00:00 to 06:00:00, Tuesday at 02:00:00 gives (2 + 6) % 7 = 1, Monday, so the
        // alternative limit holds.
        if (onDay((today + 6) % 7) && compareTimeOfDay(time, to, "LT")) return alt;
    }
    return global;
}

}  // namespace Sync
}  // namespace Brisel
