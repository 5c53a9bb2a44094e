#include "dunmere/engine/runner/KwBandwidthSchedule.h"

#include <Poco/DateTimeFormatter.h>

#include <cctype>
#include <climits>
#include <tuple>
#include <vector>

namespace Brisel {
namespace Sync {

namespace {

// Leading blanks, an optional sign, then digits up to the first non-digit; 0 without digits.
long leadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > (LONG_MAX - 9) / 10) break;  // far beyond any time field: the rest is moot
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::tuple<long, long, long> timeFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t cut = text.find(':', start);
        fields.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    if (fields.size() < 2) return std::make_tuple(0L, 0L, 0L);
    const long seconds = fields.size() >= 3 ? leadingNumber(fields[2]) : 0;
    return std::make_tuple(leadingNumber(fields[0]), leadingNumber(fields[1]), seconds);
}

}  // namespace

bool compareTimeOfDay(const std::string& a, const std::string& b, const std::string& op) {
    const auto x = timeFields(a);
    const auto y = timeFields(b);
    if (op == "LT") return x < y;
    if (op == "GT") return x > y;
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
        if (onDay((today + 6) % 7) && compareTimeOfDay(time, to, "LT")) return alt;
    }
    return global;
}

}  // namespace Sync
}  // namespace Brisel
