#include "dunmere/app/shell/logic/ShownValues.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

#include <ctime>

namespace Brisel {
namespace Sync {

bool patternWritesWords(const std::string& pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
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
    for (const std::string& name : locales)
        if ((m_locale = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr)))) break;
}

LocaleDates::~LocaleDates() {
    if (m_locale) ::freelocale(m_locale);
}

std::string LocaleDates::text(const Poco::Timestamp& when) const {
    if (m_locale) {
        const time_t seconds = static_cast<time_t>(when.epochTime());
        struct tm local;
        char out[128];
        if (::localtime_r(&seconds, &local) && ::strftime_l(out, sizeof out, "%x %X", &local, m_locale) > 0)
            return out;
    }
    return Poco::DateTimeFormatter::format(Poco::LocalDateTime(Poco::DateTime(when)), m_fallback);
}

std::string LocaleDates::dayText(int year, int month, int day) const {
    if (!m_locale) return "";
    struct tm date {};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = 12;
    char out[64];
    return ::strftime_l(out, sizeof out, "%x", &date, m_locale) > 0 ? out : "";
}

}  // namespace Sync
}  // namespace Brisel
