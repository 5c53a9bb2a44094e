/*
 * Runs the time, version, digest and byte-size helpers of Brisel::Util against fixed inputs and
 * literal results. The larger tests loop over a local table and print the failing row's input. The
 * server-time tests share one instant, kept both as Unix seconds and as a count of 100 ns ticks,
 * so converting, formatting and parsing are checked against one another. Tests that depend on the
 * local zone put a TZ value in a ScopedEnv object inside a block or test of its own.
 */
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>
#include <gtest/gtest.h>

#include <climits>

#include "support/TestSupport.h"
#include "synccore/TimeUtil.h"

using namespace Brisel::Util;
using dunmere::test::ScopedEnv;

namespace {

// 2024-01-01 is a Monday, so 2024-01-(day) has the weekday (day - 1) % 7 + 1 (0 = Sunday).
Poco::LocalDateTime at(int day, int hour, int minute, int second) {
    return Poco::LocalDateTime(2024, 1, day, hour, minute, second);
}
// Days of January 2024 to pass to at(), not weekday numbers: Sunday is 7 because 2024-01-07 is
// one, while Monday to Saturday happen to equal their usual numbers.
const int kSun = 7, kMon = 1, kTue = 2, kWed = 3, kThu = 4, kSat = 6;

// 2024-05-01 10:20:30 UTC as a server time value.
const Poco::Int64 kEpoch = 1714558830;
// Ticks of 100 ns since 1582-10-15: the seconds are scaled by 10,000,000, then the ticks from that
// day to 1970-01-01 are added, giving 139338516300000000.
const Poco::Timestamp::UtcTimeVal kServerTime = kEpoch * 10000000LL + 122192928000000000LL;

}  // namespace

TEST(Schedule, WindowsDaysAndMalformedTexts) {
    struct Case {
        const char* text;
        int day, hour, minute, second;
        bool inside;
    };
    // The rows sit one second either side of a limit. With day 1 and 22:00 to 06:00, Tuesday
    // 05:59:59 is inside and 06:00:00 is not. Monday 05:00 is outside, because those hours would
    // belong to a Sunday window, and day 0 is not listed. Saturday 03:00 is inside under -1
    // through Friday's window.
    const Case cases[] = {
        // Over midnight, Mondays only: the early hours of Tuesday belong to Monday's window.
        {"Custom Schedule =1@22:00:00-06:00:00", kTue, 5, 59, 59, true},
        {"Custom Schedule =1@22:00:00-06:00:00", kMon, 22, 0, 0, true},
        {"Custom Schedule =1@22:00:00-06:00:00", kMon, 5, 0, 0, false},
        {"Custom Schedule =1@22:00:00-06:00:00", kTue, 6, 0, 0, false},
        {"Custom Schedule =1@22:00:00-06:00:00", kMon, 21, 59, 59, false},
        {"Custom Schedule =1@22:00:00-06:00:00", kTue, 22, 0, 0, false},
        {"Custom Schedule =-1@22:00:00-06:00:00", kSat, 3, 0, 0, true},
        // A plain window: start included, end excluded; -1 is every day.
        {"Custom Schedule =-1@08:00:00-20:00:00", kWed, 8, 0, 0, true},
        {"Custom Schedule =-1@08:00:00-20:00:00", kWed, 7, 59, 59, false},
        {"Custom Schedule =-1@08:00:00-20:00:00", kWed, 19, 59, 59, true},
        {"Custom Schedule =-1@08:00:00-20:00:00", kWed, 20, 0, 0, false},
        {"Custom Schedule =1,3,5@08:00:00-20:00:00", kWed, 12, 0, 0, true},
        {"Custom Schedule =1,3,5@08:00:00-20:00:00", kThu, 12, 0, 0, false},
        // Only the part after the first '=' counts; later '=' parts are ignored.
        {"a=1@08:00:00-20:00:00=junk", kMon, 12, 0, 0, true},
        // Without '=' or '@' there is no window at all.
        {"1@08:00:00-20:00:00", kMon, 12, 0, 0, false},
        {"Custom Schedule =1,08:00:00-20:00:00", kMon, 12, 0, 0, false},
        {"", kMon, 0, 0, 0, false},
        // Times without seconds have 0 seconds; start equal to end never holds.
        {"Custom Schedule =-1@08:00-20:00", kMon, 12, 0, 0, true},
        {"Custom Schedule =-1@08:00-20:00", kMon, 20, 0, 0, false},
        {"Custom Schedule =-1@10:00:00-10:00:00", kMon, 10, 0, 0, false},
        // A text with any part that is not a day or a time is refused as a whole: never inside.
        {"Custom Schedule =-1@25:00:00-20:00:00", kMon, 8, 0, 0, false},
        {"Custom Schedule =-1@10:60:00-20:00:00", kMon, 11, 0, 0, false},
        {"Custom Schedule =-1@08:00:00-20:00:60", kMon, 12, 0, 0, false},
        {"Custom Schedule =1,@08:00:00-20:00:00", kSun, 12, 0, 0, false},
        {"Custom Schedule =1,@08:00:00-20:00:00", kMon, 12, 0, 0, false},
        {"x=99999999999999999999@08:00:00-20:00:00", kMon, 12, 0, 0, false},
        {"x=1@99999999999999999999:00:00-20:00:00", kMon, 8, 0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isInCustomSchedule(c.text, at(c.day, c.hour, c.minute, c.second)), c.inside)
            << c.text << " on 2024-01-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
    }
}

TEST(Versions, FourPartComparison) {
    struct Case {
        const char* a;
        const char* b;
        bool otherIsNewer;
        bool result;
    };
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.5", true, true},
        {"1.2.3.4", "1.2.3.5", false, false},
        {"1.2.3.5", "1.2.3.4", false, true},
        {"1.2.3.5", "1.2.3.4", true, false},
        {"1.2.3.4", "1.2.3", true, false},
        {"1.2.3.4", "1.2.3", false, false},
        {"1.2.3.4", "1.2.3.4", true, false},
        {"", "1.2.3.4", true, false},
        {"1.2.3.4", "", false, false},
        {"1.10.0.0", "1.9.9.9", false, true},
        {"1.2.3.4", " 1 . 2 . 4 . 0", true, true},  // pieces are trimmed
        {"1.2.3.4", "1.2.3.04", true, false},       // same numbers, different text
        {"1.2.3.4", "1.2.x.4", false, true},        // no digits reads as 0
        {"1.2.3.4.5", "1.2.3.4.6", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isNewerVersion(c.a, c.b, c.otherIsNewer), c.result)
            << "'" << c.a << "' vs '" << c.b << "' flag " << c.otherIsNewer;
}

TEST(Digests, UuidFromStringIsTheStableMd5OfTheText) {
    // The 16 digest bytes appear in their own order, split 8-4-4-4-12, with no version or variant
    // bits written over them.
    EXPECT_EQ(uuidFromString("").toString(), "d41d8cd9-8f00-b204-e980-0998ecf8427e");
    EXPECT_EQ(uuidFromString("abc").toString(), "90015098-3cd2-4fb0-d696-3f7d28e17f72");
    EXPECT_EQ(uuidFromString("C:/Docs/a.txt"), uuidFromString("C:/Docs/a.txt"));
    // The text is hashed as it stands, so paths that differ only in the case of one letter get
    // different ids.
    EXPECT_NE(uuidFromString("/docs/a.txt"), uuidFromString("/docs/A.txt"));
}

TEST(Digests, Sha1Hex) {
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(ByteSize, UnitsAndPrecision) {
    struct Case {
        Poco::Int64 bytes;
        int precision;
        const char* text;
    };
    // The unit follows from the byte count before rounding, which is why 1048575 prints as 1024 KB
    // and not as 1.00 MB. KB values round to the nearest whole number: 10940 bytes are 10.68 KB
    // and print as 11. The precision argument affects MB and GB only, and GB is still used for
    // 5000 of them.
    const Case cases[] = {
        {0, 2, "0 B"},
        {-5, 2, "0 B"},
        {1, 2, "1 B"},
        {1023, 2, "1023 B"},
        {1024, 2, "1 KB"},
        {1025, 2, "1 KB"},
        {10 * 1024 + 700, 2, "11 KB"},  // KB never shows decimals
        {1048575, 2, "1024 KB"},
        {1048576, 2, "1.00 MB"},
        {1048576 * 3 / 2, 2, "1.50 MB"},
        {3 * 1048576, 0, "3 MB"},
        {1073741824, 2, "1.00 GB"},
        {1073741824LL * 3 / 2, 2, "1.50 GB"},
        {1073741824LL * 5000, 1, "5000.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatByteSize(c.bytes, c.precision), c.text) << c.bytes;
}

TEST(ServerTime, ConversionsAndUtcFormatting) {
    EXPECT_EQ(timestampFromUtcTime(kServerTime).epochTime(), kEpoch);
    // Fifteen ticks are 1.5 microseconds; the half is cut off, not rounded up.
    EXPECT_EQ(timestampFromUtcTime(kServerTime + 15).epochMicroseconds(), kEpoch * 1000000 + 1);
    EXPECT_EQ(formatUtcTime(kServerTime), "2024-05-01 10:20:30");
    EXPECT_EQ(formatUtcTime(0), "1582-10-15 00:00:00");
    EXPECT_EQ(formatUtcTime(122192928000000000LL), "1970-01-01 00:00:00");
    // The value a Poco timestamp reports round-trips.
    Poco::Timestamp ts = Poco::DateTime(2030, 12, 31, 23, 59, 59).timestamp();
    EXPECT_EQ(formatUtcTime(ts.utcTime()), "2030-12-31 23:59:59");
}

// The text formatUtcTime writes reads back as UTC, whatever the local zone; any other shape is
// refused rather than read as some other time.
TEST(ServerTime, UtcTextParsesBackAndOtherShapesAreRefused) {
    // A zone away from UTC is needed here: a parser that took the text as local time would be
    // wrong by 19800 seconds, which a UTC machine would hide.
    ScopedEnv tz("TZ", "ABC-05:30");
    EXPECT_EQ(parseUtcTime("2024-05-01 10:20:30").utcTime(), kServerTime);
    // Year 0 lies before tick 0, so this round trip runs on a negative value.
    EXPECT_EQ(formatUtcTime(parseUtcTime("0000-01-01 00:00:00").utcTime()), "0000-01-01 00:00:00");
    // Most of these are one step from the accepted shape: no time, a T between the parts, a
    // trailing Z, a leading blank, a one-digit month, and a full-width digit that is not ASCII.
    for (const char* bad : {"", "not a date", "2024-05-01", "2024-05-01T10:20:30", "2024-05-01 10:20:30Z",
                            " 2024-05-01 10:20:30", "2024-5-01 10:20:30", "２024-05-01 10:20:30"})
        EXPECT_THROW(parseUtcTime(bad), Poco::SyntaxException) << "'" << bad << "'";
}

TEST(ServerTime, ValuesOutOfRangeThrowInsteadOfPrintingNonsense) {
    // The 64-bit limits lie about 29,000 years from tick 0, far beyond four-digit years. Moving
    // LLONG_MIN to the 1970 epoch would also overflow the subtraction, so it has to be refused
    // beforehand.
    EXPECT_THROW(formatUtcTime(LLONG_MAX), Poco::RangeException);
    EXPECT_THROW(formatUtcTime(LLONG_MIN), Poco::RangeException);
    EXPECT_THROW(timestampFromUtcTime(LLONG_MIN), Poco::RangeException);
    EXPECT_THROW(formatLocalTime(LLONG_MAX), Poco::RangeException);
}

TEST(ServerTime, LocalFormattingFollowsTheZone) {
    {
        ScopedEnv tz("TZ", "UTC0");
        EXPECT_EQ(formatLocalTime(kServerTime), "2024-05-01 10:20:30");
    }
    {
        ScopedEnv tz("TZ", "ABC-05:30");  // 5 h 30 min east of UTC, no summer time
        EXPECT_EQ(formatLocalTime(kServerTime), "2024-05-01 15:50:30");
    }
    {
        ScopedEnv tz("TZ", "XYZ+11");  // 11 h west: the date moves back
        EXPECT_EQ(formatLocalTime(kServerTime), "2024-04-30 23:20:30");
        // The UTC text must stay the same while a local zone is in force.
        EXPECT_EQ(formatUtcTime(kServerTime), "2024-05-01 10:20:30");
    }
}

TEST(ServerTime, ParseEpochSecondsTakesLocalSeconds) {
    {
        ScopedEnv tz("TZ", "UTC0");
        EXPECT_EQ(parseEpochSeconds("1714558830").epochTime(), kEpoch);
        // Commas between the digits are skipped.
        EXPECT_EQ(parseEpochSeconds("1,714,558,830").epochTime(), kEpoch);
        EXPECT_EQ(parseEpochSeconds("0").epochTime(), 0);
    }
    {
        ScopedEnv tz("TZ", "ABC-05:30");
        // The digits count seconds on the local clock, so a zone 5 h 30 min east takes 5.5 * 3600
        // = 19800 seconds off to reach UTC.
        EXPECT_EQ(parseEpochSeconds("1714558830").epochTime(), kEpoch - 19800);
    }
    for (const char* bad : {"", "abc", "12x", "-5", "1.5"})
        EXPECT_THROW(parseEpochSeconds(bad), Poco::SyntaxException) << "'" << bad << "'";
    // This is 2^64 - 1: well-formed digits, so the error is one of range and not of syntax.
    EXPECT_THROW(parseEpochSeconds("18446744073709551615"), Poco::RangeException);
}
