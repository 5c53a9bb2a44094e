/*
 * Turns the schedule dialog's day items and times into the stored text and back. Items and stored
 * day numbers are shifted by one, item 0 standing for -1, and both directions have to keep that
 * shift. Writing walks the checked items; reading leaves the grammar to readCustomSchedule and
 * only maps its result.
 */
#include "dunmere/app/settings/logic/ScheduleCodec.h"

#include <cstdio>

#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kScheduleDayLabels[kScheduleDayItems] = {
    N_("Every day"),       N_("Every Sunday"),   N_("Every Monday"), N_("Every Tuesday"),
    N_("Every Wednesday"), N_("Every Thursday"), N_("Every Friday"), N_("Every Saturday")};

// Seconds since midnight, so two times compare as one number: 08:30:15 gives 30615.
int secondsOfDay(const ClockOfDay& t) { return (t.hour * 60 + t.minute) * 60 + t.second; }

}  // namespace

int scheduleDayNumber(int item) { return item <= 0 ? -1 : item - 1; }

const char* scheduleDayLabel(int item) {
    return item >= 0 && item < kScheduleDayItems ? kScheduleDayLabels[item] : "";
}

std::string formatClock(const ClockOfDay& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    return text;
}

// Items 2 and 4 with type 1, 09:00:00 to 17:00:00, give the prefix and then
// "1,3@09:00:00-17:00:00". Item 0 checked beside others would write -1 into the list;
// applyScheduleDayToggle keeps that from arising.
std::string formatSchedule(const std::string& prefix, const ScheduleChoice& choice, int type) {
    std::string days;
    for (int item = 0; item < kScheduleDayItems && item < static_cast<int>(choice.days.size()); ++item) {
        if (!choice.days[item]) continue;
        if (!days.empty()) days += ",";
        days += std::to_string(scheduleDayNumber(item));
    }
    if (days.empty()) days = "-1";
    std::string text = prefix + days + "@" + formatClock(choice.from);
    if (type == 1) text += "-" + formatClock(choice.to);
    return text;
}

ScheduleChoice parseSchedule(const std::string& text) {
    ScheduleChoice choice;
    Brisel::Util::CustomSchedule stored;
    if (!Brisel::Util::readCustomSchedule(text, stored)) {
        // The equality operator of ScheduleChoice leaves `readable` out, so a caller has to test
        // the flag itself.
        choice.readable = false;
        choice.from = {8, 0, 0};
        choice.to = {20, 0, 0};
        return choice;
    }
    bool any = false;
    // For every day the loop is skipped and `any` stays false, which checks item 0 below.
    for (int day = 0; day < 7 && !stored.everyDay; ++day) {
        choice.days[day + 1] = stored.days[day];
        any = any || stored.days[day];
    }
    if (!any) choice.days[0] = true;
    choice.from = {stored.from.hour, stored.from.minute, stored.from.second};
    choice.to = {stored.to.hour, stored.to.minute, stored.to.second};
    return choice;
}

void applyScheduleDayToggle(std::vector<bool>& days) {
    // The steps below index up to item 7, so a shorter list is left as it is.
    if (days.size() < kScheduleDayItems) return;
    // Item 0 wins: a single day ticked while it is still checked is cleared again.
    if (days[0]) {
        for (int i = 1; i < kScheduleDayItems; ++i) days[i] = false;
        return;
    }
    bool all = true;
    for (int i = 1; i < kScheduleDayItems; ++i) all = all && days[i];
    if (!all) return;
    for (int i = 1; i < kScheduleDayItems; ++i) days[i] = false;
    days[0] = true;
}

bool isScheduleWindowValid(const ClockOfDay& from, const ClockOfDay& to) {
    // A window cannot cross midnight: 22:00:00 to 06:00:00 is refused.
    return secondsOfDay(from) < secondsOfDay(to);
}

}  // namespace Sync
}  // namespace Brisel
