/*
 * Writes dates and the decimal point through C library locale objects, leaving the process's
 * global locale alone. LocaleDates picks its locale once, in the constructor, and owns it until
 * destruction; its methods only read it. Only text() falls back to the Poco pattern, while the day
 * methods answer "" without a locale.
 */
#include "dunmere/app/shell/logic/ShownValues.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <langinfo.h>

#include <ctime>

namespace Brisel {
namespace Sync {

std::string decimalPointOf(const std::vector<std::string>& locales) {
    for (const std::string& name : locales) {
        const locale_t numeric = ::newlocale(LC_NUMERIC_MASK, name.c_str(), static_cast<locale_t>(nullptr));
        if (!numeric) continue;
        // Copied into a string before freelocale, since the returned pointer belongs to the
        // locale.
        const std::string point = ::nl_langinfo_l(RADIXCHAR, numeric);
        ::freelocale(numeric);
        if (!point.empty()) return point;
    }
    return ".";
}

namespace {

struct tm calendarTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm when {};
    // struct tm counts years from 1900 and months from 0: December 2026 becomes 126 and 11.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

}  // namespace

bool patternWritesWords(const std::string& pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        // Stepping past the conversion keeps pairs together: in "%%b" the second % is consumed, so
        // the b counts as plain text.
        const char conversion = pattern[++i];
        if (conversion == 'b' || conversion == 'B' || conversion == 'w' || conversion == 'W' ||
            conversion == 'a' || conversion == 'A')
            return true;
    }
    return false;
}

LocaleDates::LocaleDates(const std::vector<std::string>& locales, const std::string& fallback)
    : m_fallback(fallback) {
    ::tzset();  // the machine's present zone, as the fallback's dates take it
    // newlocale answers null for a locale the machine lacks, so the loop stops at the first one
    // present, or leaves m_locale null.
    for (const std::string& name : locales)
        if ((m_locale = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr)))) break;
}

LocaleDates::~LocaleDates() {
    if (m_locale) ::freelocale(m_locale);
}

std::string LocaleDates::inLocaleForm(const struct tm& when, const char* form) const {
    char out[128];
    // strftime_l answers 0 when the text does not fit, and the buffer's contents are then
    // undefined.
    if (!m_locale || ::strftime_l(out, sizeof out, form, &when, m_locale) == 0) return "";
    return out;
}

std::string LocaleDates::text(const Poco::Timestamp& when) const {
    if (m_locale) {
        const time_t seconds = static_cast<time_t>(when.epochTime());
        struct tm local;
        if (::localtime_r(&seconds, &local)) {
            const std::string shown = inLocaleForm(local, "%x %X");
            if (!shown.empty()) return shown;
        }
    }
    return Poco::DateTimeFormatter::format(Poco::LocalDateTime(Poco::DateTime(when)), m_fallback);
}

std::string LocaleDates::dayText(int year, int month, int day) const {
    return inLocaleForm(calendarTime(year, month, day, 12, 0, 0), "%x");
}

std::string LocaleDates::dayTimeText(int year, int month, int day, int hour, int minute, int second) const {
    return inLocaleForm(calendarTime(year, month, day, hour, minute, second), "%x %X");
}

}  // namespace Sync
}  // namespace Brisel
