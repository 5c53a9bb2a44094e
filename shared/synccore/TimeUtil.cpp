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

const char* const kDateTimeFormat = "%Y-%m-%d %H:%M:%S";

// 100-nanosecond intervals from 1582-10-15 to 1970-01-01.
const Poco::Int64 kGregorianToUnix = 122192928000000000LL;

// atoi's reading (leading blanks and sign, digits up to the first other character, 0 without
// digits) without its undefined behaviour on numbers too large for an int.
int toInt(const std::string& s) {
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

struct ClockTime {
    int hour = 0, minute = 0, second = 0;
};

ClockTime readClockTime(const std::string& text, int defaultHour) {
    ClockTime t;
    Poco::StringTokenizer parts(text, ":");
    if (parts.count() >= 3) {
        t.hour = toInt(parts[0]);
        t.minute = toInt(parts[1]);
        t.second = toInt(parts[2]);
    }
    if (t.hour < 0 || t.hour > 23) t.hour = defaultHour;
    if (t.minute < 0 || t.minute > 60) t.minute = 0;
    if (t.second < 0 || t.second > 60) t.second = 0;
    return t;
}

// Poco::DateTime holds the years 0 to 9999; beyond them its calendar arithmetic gives nonsense.
void checkYearRange(const Poco::Timestamp& ts) {
    static const Poco::Timestamp first = Poco::DateTime(0, 1, 1).timestamp();
    static const Poco::Timestamp last = Poco::DateTime(9999, 12, 31, 23, 59, 59, 999, 999).timestamp();
    if (ts < first || ts > last) throw Poco::RangeException("time value outside the years 0 to 9999");
}

}  // namespace

bool isInCustomSchedule(const std::string& schedule, const Poco::LocalDateTime& now) {
    Poco::StringTokenizer labelled(schedule, "=");
    std::string rule = labelled.count() >= 2 ? labelled[1] : std::string();

    Poco::StringTokenizer ruleParts(rule, "@");
    std::string dayList, window;
    if (ruleParts.count() >= 2) {
        dayList = ruleParts[0];
        window = ruleParts[1];
    }

    std::vector<int> days;
    Poco::StringTokenizer dayParts(dayList, ",");
    for (const auto& d : dayParts) days.push_back(toInt(d));
    if (days.empty()) days.push_back(-1);

    std::string fromText, toText;
    Poco::StringTokenizer range(window, "-");
    if (range.count() == 2) {
        fromText = range[0];
        toText = range[1];
    }
    ClockTime f = readClockTime(fromText, 8);
    ClockTime t = readClockTime(toText, 20);
    const int from = (f.hour * 60 + f.minute) * 60 + f.second;
    const int to = (t.hour * 60 + t.minute) * 60 + t.second;
    const int at = now.hour() * 3600 + now.minute() * 60 + now.second();

    int day = now.dayOfWeek();
    if (to < from) {
        // Over midnight: the early hours belong to the window that opened the evening before.
        if (at < to)
            day = (day + 6) % 7;
        else if (at < from)
            return false;
    } else if (at < from || at >= to) {
        return false;
    }
    for (int d : days)
        if (d == day || d == -1) return true;
    return false;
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
    if (value < LLONG_MIN + kGregorianToUnix) throw Poco::RangeException("time value out of range");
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
    Poco::Int64 utc = static_cast<Poco::Int64>(seconds) - Poco::Timezone::tzd();
    return Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(utc));
}

}  // namespace Util
}  // namespace Brisel
