#include "dunmere/app/settings/logic/ScheduleCodec.h"

#include <Poco/StringTokenizer.h>

#include <cstdio>

#include "dunmere/app/settings/logic/FolderRules.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kScheduleDayLabels[kScheduleDayItems] = {
    "Every day",       "Every Sunday",   "Every Monday", "Every Tuesday",
    "Every Wednesday", "Every Thursday", "Every Friday", "Every Saturday"};

ClockOfDay readScheduleClock(const std::string& text, int fallbackHour) {
    ClockOfDay t;
    Poco::StringTokenizer parts(text, ":");
    if (parts.count() >= 3) {
        t.hour = leadingInteger(parts[0]);
        t.minute = leadingInteger(parts[1]);
        t.second = leadingInteger(parts[2]);
    }
    if (t.hour < 0 || t.hour > 23) t.hour = fallbackHour;
    if (t.minute < 0 || t.minute > 59) t.minute = 0;
    if (t.second < 0 || t.second > 59) t.second = 0;
    return t;
}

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
    Poco::StringTokenizer labelled(text, "=");
    const std::string rest = labelled.count() >= 2 ? labelled[1] : std::string();
    Poco::StringTokenizer ruleParts(rest, "@");
    std::string dayList, window;
    if (ruleParts.count() >= 2) {
        dayList = ruleParts[0];
        window = ruleParts[1];
    }
    Poco::StringTokenizer dayParts(dayList, ",");
    for (const auto& part : dayParts) {
        if (part == "-1")
            choice.days[0] = true;
        else if (part.size() == 1 && part[0] >= '0' && part[0] <= '6')
            choice.days[part[0] - '0' + 1] = true;
    }
    bool any = false;
    for (bool d : choice.days) any = any || d;
    if (!any) choice.days[0] = true;

    std::string fromText, toText;
    Poco::StringTokenizer range(window, "-");
    if (range.count() == 2) {
        fromText = range[0];
        toText = range[1];
    }
    choice.from = readScheduleClock(fromText, 8);
    choice.to = readScheduleClock(toText, 20);
    return choice;
}

void applyScheduleDayToggle(std::vector<bool>& days) {
    if (days.size() < kScheduleDayItems) return;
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
    return secondsOfDay(from) < secondsOfDay(to);
}

}  // namespace Sync
}  // namespace Brisel
