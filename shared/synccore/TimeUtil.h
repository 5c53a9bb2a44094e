// Values the rest of the system decides on or shows: the custom sync schedule, version
// comparison, item identifiers and digests, byte sizes, and the server time value that sync
// records carry (100-nanosecond intervals since 1582-10-15 00:00 UTC).
#pragma once

#include <Poco/DateTime.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <string>

namespace Brisel {
namespace Util {

// A time of day as stored in the settings: "H:M:S" or "H:M" (seconds 0), one or two digits per
// field, hour 0..23, minute and second 0..59. Every other text is refused (false, `out` as it
// was): the engine and the dialogs read these texts through this one function, so that what a
// dialog shows is what the engine applies.
struct TimeOfDay {
    int hour = 0, minute = 0, second = 0;
    int secondsOfDay() const { return (hour * 60 + minute) * 60 + second; }
};
bool readTimeOfDay(const std::string& text, TimeOfDay& out);

// A custom schedule "label=days@from-to". The rule is the text after the first "=" (up to a
// second one, if any), the day list what precedes its first "@" and the window what follows it
// (up to a second "@"). Days: empty (every day), or a comma-separated list of items, each "-1"
// (every day) or one digit 0 (Sunday) .. 6 (Saturday). The window is two readTimeOfDay times
// joined by one "-". Every other text is refused (false, `out` as it was).
struct CustomSchedule {
    bool everyDay = true;
    bool days[7] = {false, false, false, false, false, false, false};  // by weekday, 0 Sunday
    TimeOfDay from, to;
};
bool readCustomSchedule(const std::string& text, CustomSchedule& out);

// Whether `now` lies inside the schedule. The window includes its start and excludes its end; one
// whose end lies before its start runs over midnight and belongs to the day it began; one whose
// start equals its end never holds.
bool isInCustomSchedule(const CustomSchedule& schedule, const Poco::LocalDateTime& now);
// The same for a schedule text; a text readCustomSchedule refuses is never inside. Callers that
// must tell "refused" from "outside" read the text first.
bool isInCustomSchedule(const std::string& schedule, const Poco::LocalDateTime& now);

// Compares two four-part versions "a.b.c.d". With `otherIsNewer` the answer is whether b is
// newer than a, otherwise whether a is newer than b. Equal, empty or not four-part: false.
bool isNewerVersion(const std::string& a, const std::string& b, bool otherIsNewer);

// A stable identifier for a text: the MD5 digest of its bytes taken as the UUID's 16 bytes.
Poco::UUID uuidFromString(const std::string& text);

// SHA-1 of the text's bytes as 40 lower-case hex digits.
std::string sha1Hex(const std::string& text);

// "1.50 GB", "12.00 MB", "3 KB", "512 B" (units of 1024; KB without decimals); nothing or less
// gives "0 B".
std::string formatByteSize(Poco::Int64 bytes, int precision);

// The server time value as "%Y-%m-%d %H:%M:%S" in UTC. Throws Poco::RangeException for a value
// outside the years 0 to 9999.
std::string formatUtcTime(Poco::Timestamp::UtcTimeVal value);

// The inverse of formatUtcTime: a "%Y-%m-%d %H:%M:%S" text taken as UTC. Throws
// Poco::SyntaxException for a text of any other shape.
Poco::DateTime parseUtcTime(const std::string& text);

// As formatUtcTime, moved by the zone offset in force now (summer time included).
std::string formatLocalTime(Poco::Timestamp::UtcTimeVal value);

// The timestamp of a server time value. Throws Poco::RangeException when it cannot be held.
Poco::Timestamp timestampFromUtcTime(Poco::Timestamp::UtcTimeVal value);

// A decimal count of seconds since 1970 ("," allowed between thousands) taken as local time.
// Throws Poco::SyntaxException when the text is not such a number, Poco::RangeException when the
// count cannot be held.
Poco::Timestamp parseEpochSeconds(const std::string& text);

}  // namespace Util
}  // namespace Brisel
