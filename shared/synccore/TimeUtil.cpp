/*
 * Reads the settings' schedule texts, compares versions, derives identifiers and digests from
 * texts, and converts times and sizes to and from text. A schedule text is split at its separators
 * and its two times go through readTimeOfDay; isInCustomSchedule then needs only seconds of the
 * day and a weekday. Server time values pass through timestampFromUtcTime and, before they are
 * formatted, a year check. The schedule readers fill a local value and assign the output at the
 * very end, so a refused text leaves the caller's value alone. Nothing here keeps state that
 * changes between calls.
 */
#include "synccore/TimeUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>
#include <Poco/NumberParser.h>
#include <Poco/SHA1Engine.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timezone.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <vector>

namespace Brisel {
namespace Util {

namespace {

// Shared by both formatters and parseUtcTime. The shape that parseUtcTime insists on spells out
// the same layout, so the two have to change together.
const char* const kDateTimeFormat = "%Y-%m-%d %H:%M:%S";

// 100-nanosecond intervals from 1582-10-15 to 1970-01-01.
const Poco::Int64 kGregorianToUnix = 122192928000000000LL;

// atoi's reading (leading blanks and sign, digits up to the first other character, 0 without
// digits) without its undefined behaviour on numbers too large for an int.
int toInt(const std::string& s) {
    // strtol gives LONG_MAX or LONG_MIN for a number beyond long; where long is wider than int,
    // the two tests below then bring the value into int's range.
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Poco::DateTime holds the years 0 to 9999; beyond them its calendar arithmetic gives nonsense.
void checkYearRange(const Poco::Timestamp& ts) {
    // Both bounds are built once, on the first call, and both belong to the accepted range.
    static const Poco::Timestamp first = Poco::DateTime(0, 1, 1).timestamp();
    static const Poco::Timestamp last = Poco::DateTime(9999, 12, 31, 23, 59, 59, 999, 999).timestamp();
    if (ts < first || ts > last) throw Poco::RangeException("time value outside the years 0 to 9999");
}

}  // namespace

namespace {

// "" when `text` has no `sep`; else the text before the first one, and `rest` the text after it
// up to the next one (later parts ignored).
bool splitFirst(const std::string& text, char sep, std::string& first, std::string& rest) {
    // With "a=b=c" the cuts are at 1 and 3, so `first` is "a" and `rest` is "b". `first` is
    // written before `text` is read again, so it must not be the same string as `text`.
    const std::size_t cut = text.find(sep);
    if (cut == std::string::npos) return false;
    first = text.substr(0, cut);
    const std::size_t end = text.find(sep, cut + 1);
    rest = text.substr(cut + 1, end == std::string::npos ? std::string::npos : end - cut - 1);
    return true;
}

// Accepts one or two digits and nothing else, no sign or blank, so the sum cannot pass 99. With
// limit 59, "07" gives 7 and "60" is refused.
bool readField(const std::string& text, int limit, int& out) {
    if (text.empty() || text.size() > 2) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > limit) return false;
    out = value;
    return true;
}

}  // namespace

bool readTimeOfDay(const std::string& text, TimeOfDay& out) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Stops at a fourth field, which is enough to refuse the text however many colons follow. "8:"
    // yields "8" and an empty field, which readField refuses.
    while (fields.size() <= 3) {
        const std::size_t cut = text.find(':', start);
        fields.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    if (fields.size() < 2 || fields.size() > 3) return false;
    TimeOfDay t;
    if (!readField(fields[0], 23, t.hour) || !readField(fields[1], 59, t.minute)) return false;
    if (fields.size() == 3 && !readField(fields[2], 59, t.second)) return false;
    out = t;
    return true;
}

bool readCustomSchedule(const std::string& text, CustomSchedule& out) {
    // For "work=1,5@22:00-6:00" the label is "work", the day list "1,5" and the window
    // "22:00-6:00". The label must be there with its "=", though it may be empty, and is not used
    // further.
    std::string label, rule, dayList, window, fromText, toText;
    if (!splitFirst(text, '=', label, rule) || !splitFirst(rule, '@', dayList, window)) return false;
    CustomSchedule s;
    if (!dayList.empty()) {
        // A list starts from no day at all, so that its items alone decide; an absent list keeps
        // the default of every day.
        s.everyDay = false;
        std::size_t start = 0;
        while (true) {
            const std::size_t cut = dayList.find(',', start);
            const std::string item =
                dayList.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
            // "-1" wins over single days beside it, and a repeated day changes nothing. An empty
            // item, as after the comma in "1,", matches neither form and refuses the whole text.
            if (item == "-1")
                s.everyDay = true;
            else if (item.size() == 1 && item[0] >= '0' && item[0] <= '6')
                s.days[item[0] - '0'] = true;
            else
                return false;
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
    }
    const std::size_t dash = window.find('-');
    if (dash == std::string::npos || window.find('-', dash + 1) != std::string::npos) return false;
    if (!readTimeOfDay(window.substr(0, dash), s.from) || !readTimeOfDay(window.substr(dash + 1), s.to))
        return false;
    out = s;
    return true;
}

bool isInCustomSchedule(const CustomSchedule& schedule, const Poco::LocalDateTime& now) {
    const int from = schedule.from.secondsOfDay();
    const int to = schedule.to.secondsOfDay();
    const int at = now.hour() * 3600 + now.minute() * 60 + now.second();
    int day = now.dayOfWeek();
    // For 22:00-6:00, from is 79200 and to is 21600. At 02:00 on a Sunday, at is 7200, so the day
    // becomes (0 + 6) % 7 = 6 and Saturday's flag decides. At 23:00 the current day stands, and at
    // 12:00 the window is closed.
    if (to < from) {
        // Over midnight: the early hours belong to the window that opened the evening before.
        if (at < to)
            day = (day + 6) % 7;
        else if (at < from)
            return false;
    } else if (at < from || at >= to) {
        // When start and end are equal, one of the two tests holds for every time, so such a
        // window never opens.
        return false;
    }
    return schedule.everyDay || schedule.days[day];
}

bool isInCustomSchedule(const std::string& schedule, const Poco::LocalDateTime& now) {
    CustomSchedule s;
    return readCustomSchedule(schedule, s) && isInCustomSchedule(s, now);
}

bool isNewerVersion(const std::string& a, const std::string& b, bool otherIsNewer) {
    if (a == b || a.empty() || b.empty()) return false;
    Poco::StringTokenizer pa(a, ".", Poco::StringTokenizer::TOK_TRIM);
    Poco::StringTokenizer pb(b, ".", Poco::StringTokenizer::TOK_TRIM);
    if (pa.count() != 4 || pb.count() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        int x = toInt(pa[i]);
        int y = toInt(pb[i]);
        if (x != y) return otherIsNewer ? y > x : x > y;
    }
    return false;
}

Poco::UUID uuidFromString(const std::string& text) {
    Poco::MD5Engine md5;
    md5.update(text);
    const Poco::DigestEngine::Digest& digest = md5.digest();
    Poco::UUID id;
    // copyFrom takes 16 bytes, exactly the length of an MD5 digest. Any change to the hashed bytes
    // gives another identifier.
    id.copyFrom(reinterpret_cast<const char*>(digest.data()));
    return id;
}

std::string sha1Hex(const std::string& text) {
    Poco::SHA1Engine sha1;
    sha1.update(text);
    return Poco::DigestEngine::digestToHex(sha1.digest());
}

std::string formatByteSize(Poco::Int64 bytes, int precision) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(precision < 0 ? 0 : precision);
    const double v = static_cast<double>(bytes);
    // The unit is picked from the exact count, before rounding, so 1048575 bytes come out as "1024
    // KB" and not as "1.00 MB".
    if (bytes >= 1073741824LL)
        out << v / 1073741824.0 << " GB";
    else if (bytes >= 1048576LL)
        out << v / 1048576.0 << " MB";
    else if (bytes >= 1024)
        out << std::setprecision(0) << v / 1024.0 << " KB";
    else if (bytes > 0)
        out << bytes << " B";
    else
        out << "0 B";
    return out.str();
}

Poco::Timestamp timestampFromUtcTime(Poco::Timestamp::UtcTimeVal value) {
    // The subtraction below can only overflow downwards, because the constant is positive; hence
    // no test at the upper end.
    if (value < LLONG_MIN + kGregorianToUnix) throw Poco::RangeException("time value out of range");
    // Ten intervals of 100 ns make a microsecond. A value of kGregorianToUnix + 10000000 gives
    // 1000000, one second after the start of 1970.
    return Poco::Timestamp((value - kGregorianToUnix) / 10);
}

std::string formatUtcTime(Poco::Timestamp::UtcTimeVal value) {
    Poco::Timestamp ts = timestampFromUtcTime(value);
    checkYearRange(ts);
    return Poco::DateTimeFormatter::format(Poco::DateTime(ts), kDateTimeFormat);
}

Poco::DateTime parseUtcTime(const std::string& text) {
    // The date parser reads past what it does not expect ("not a date" gives the year 0), so
    // the one shape written is insisted on first.
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    bool ok = text.size() == sizeof(shape) - 1;
    // Checks digits and separators only, not whether a month or hour is in range; that is left to
    // the parser.
    for (std::size_t i = 0; ok && i < text.size(); ++i)
        ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == shape[i];
    if (!ok) throw Poco::SyntaxException("not a \"%Y-%m-%d %H:%M:%S\" time", text);
    // The text has no zone: it is UTC as written, whatever zone the parser reports.
    int zoneDifferential = 0;
    return Poco::DateTimeParser::parse(kDateTimeFormat, text, zoneDifferential);
}

std::string formatLocalTime(Poco::Timestamp::UtcTimeVal value) {
    Poco::Timestamp ts = timestampFromUtcTime(value);
    checkYearRange(ts);
    Poco::DateTime dt(ts);
    dt.makeLocal(Poco::Timezone::tzd());
    // The offset can carry a value over the edge that the first check let through: 9999-12-31
    // 23:30 UTC in a zone one hour ahead falls in the year 10000 and is refused here.
    checkYearRange(dt.timestamp());
    return Poco::DateTimeFormatter::format(dt, kDateTimeFormat);
}

Poco::Timestamp parseEpochSeconds(const std::string& text) {
    Poco::UInt64 seconds = 0;
    if (!Poco::NumberParser::tryParseUnsigned64(text, seconds, ','))
        throw Poco::SyntaxException("not a count of seconds", text);
    // Whole microseconds of a signed 64-bit timestamp, with a day's room for the zone offset.
    const Poco::UInt64 limit = static_cast<Poco::UInt64>(LLONG_MAX / 1000000 - 86400);
    if (seconds > limit) throw Poco::RangeException("count of seconds out of range", text);
    // The count is local time, so the offset comes off to reach UTC: 3600 in a zone one hour ahead
    // gives 0. The result may be negative, which is why it is signed.
    Poco::Int64 utc = static_cast<Poco::Int64>(seconds) - Poco::Timezone::tzd();
    return Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(utc));
}

}  // namespace Util
}  // namespace Brisel
