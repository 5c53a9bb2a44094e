// The properties dialog's decisions from server records: the version line, the large icon, the
// server path split, and where a version is saved.
#include <gtest/gtest.h>

#include <cstdio>

#include "dunmere/app/properties/logic/PropertiesRules.h"

using namespace Brisel::Sync;
using Nimbrel::makeSAXRecord;

namespace {

// A day as the German locale writes it, without the C library's locales.
std::string germanDay(int year, int month, int day) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
    return text;
}

}  // namespace

TEST(PropertiesRules, VersionLine) {
    struct Case {
        std::string createdBy, createdOn, expected;
    } cases[] = {
        {"alice", "2023-12-15 10:20:30", "You created this version at 10:20:30 on 12 15 2023"},
        // Another user's name stands apart from the words after it.
        {"bob", "2023-12-15 10:20:30", "bob created this version at 10:20:30 on 12 15 2023"},
        {"", "2023-12-15 10:20:30", "at 10:20:30 on 12 15 2023"},
        // Only a date and a time are read; one blank more or less and nothing is appended.
        {"alice", "2023-12-15", "You created this version at "},
        {"alice", "2023-12-15 10:20:30 UTC", "You created this version at "},
        {"alice", "", "You created this version at "},
        // A date that is not year-month-day stays as it came (it used to crash the dialog).
        {"alice", "15.12.2023 10:20", "You created this version at 10:20 on 15.12.2023"},
        {"alice", "2023-12 10:20", "You created this version at 10:20 on 2023-12"},
        {"alice", "2023-12-15-x 10:20", "You created this version at 10:20 on 2023-12-15-x"},
        {"alice", "--- 10:20", "You created this version at 10:20 on ---"},
    };
    for (const auto& c : cases) {
        auto record = makeSAXRecord({{"createdby", c.createdBy}, {"createdon", c.createdOn}});
        EXPECT_EQ(versionLine(record, "alice"), c.expected) << c.createdBy << " / " << c.createdOn;
    }
    // No "createdby" at all reads as empty; an absent record does not crash.
    EXPECT_EQ(versionLine(makeSAXRecord({{"createdon", "2023-01-02 03:04"}}), "alice"),
              "at 03:04 on 01 02 2023");
    EXPECT_EQ(versionLine(Nimbrel::SAXRecord(), ""), "at ");

    // With the date form of the user's locale: a year-month-day date in it, any other form as it came.
    const DayText german = [](int year, int month, int day) { return germanDay(year, month, day); };
    const std::pair<const char*, const char*> inLocale[] = {
        {"2023-12-15 10:20:30", "You created this version at 10:20:30 on 15.12.2023"},
        {"2023-1-2 03:04:05", "You created this version at 03:04:05 on 02.01.2023"},
        {"15.12.2023 10:20", "You created this version at 10:20 on 15.12.2023"},
        {"2023-12-x 10:20", "You created this version at 10:20 on 12 x 2023"},
    };
    for (const auto& [createdOn, expected] : inLocale)
        EXPECT_EQ(
            versionLine(makeSAXRecord({{"createdby", "alice"}, {"createdon", createdOn}}), "alice", german),
            expected)
            << createdOn;
}

// The Previous Versions window's times: a year-month-day date and a time of day in the locale's
// form, with the clock time as sent; anything else, or no form to write it in, as it came.
TEST(PropertiesRules, ServerTimesInTheLocalesForm) {
    const DayTimeText german = [](int year, int month, int day, int hour, int minute, int second) {
        char time[16];
        std::snprintf(time, sizeof time, " %02d:%02d:%02d", hour, minute, second);
        return germanDay(year, month, day) + time;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"2023-12-15 10:20:30", "15.12.2023 10:20:30"},
        {"2023-1-2 3:04:05", "02.01.2023 03:04:05"},
        {"2024-02-29 23:59:60", "29.02.2024 23:59:60"},
        {"2023-13-15 10:20:30", "2023-13-15 10:20:30"},
        {"2023-12-00 10:20:30", "2023-12-00 10:20:30"},
        {"2023-12-15 24:00:00", "2023-12-15 24:00:00"},
        {"2023-12-15 10:20", "2023-12-15 10:20"},
        {"2023-12-15", "2023-12-15"},
        {"2023-12-15 10:20:30 UTC", "2023-12-15 10:20:30 UTC"},
        {"Dec 15, 2023 10:20:30", "Dec 15, 2023 10:20:30"},
        {"2023-12-+1 10:20:30", "2023-12-+1 10:20:30"},
        {"", ""},
    };
    for (const auto& [sent, shown] : cases) EXPECT_EQ(shownServerTime(sent, german), shown) << sent;
    EXPECT_EQ(shownServerTime("2023-12-15 10:20:30", DayTimeText()), "2023-12-15 10:20:30");
    const DayTimeText none = [](int, int, int, int, int, int) { return std::string(); };
    EXPECT_EQ(shownServerTime("2023-12-15 10:20:30", none), "2023-12-15 10:20:30");
}

TEST(PropertiesRules, LargeIconByExtension) {
    struct Case {
        std::string ext, type, icon;
    } cases[] = {
        {"mp3", "file", "./music.png"},
        {"m4b", "file", "./music.png"},
        {"divx", "file", "./video.png"},
        {"3gp", "file", "./video.png"},
        {"jfif", "file", "./image.png"},
        {"png", "file", "./image.png"},
        {"docx", "file", "./doc.png"},
        {"pdf", "file", "./pdf.png"},
        {"csv", "file", "./xls.png"},
        {"ppt", "file", "./ppt.png"},
        // Compared whole and case-sensitively.
        {"PDF", "file", "./generic.png"},
        {"pptx", "file", "./generic.png"},
        {"tar.gz", "file", "./generic.png"},
        {"pd", "file", "./generic.png"},
        // No extension: a folder gets its icon, a file keeps what it has.
        {"", "dir", "./folder.png"},
        {"", "file", ""},
        {"", "", ""},
        {"pdf", "dir", "./pdf.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(largeIconFor(c.ext, c.type), c.icon) << c.ext << " " << c.type;
}

TEST(PropertiesRules, ServerPathSplitsAtTheLastSeparator) {
    struct Case {
        std::string path, folder, name;
    } cases[] = {
        {"/alice/Docs/a.txt", "/alice/Docs", "a.txt"},
        {"/a.txt", "", "a.txt"},
        {"a.txt", "a.txt", ""},
        {"/alice\\b.txt", "/alice", "b.txt"},
        {"/alice/Docs/", "/alice/Docs", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string folder = "x", name = "y";
        splitServerPath(c.path, folder, name);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(PropertiesRules, VersionIsSavedOnlyUnderASafeName) {
    EXPECT_EQ(versionDownloadTarget("/home/u/Save", "a.txt"), "/home/u/Save/a.txt");
    EXPECT_EQ(versionDownloadTarget("/home/u/Save/", "a b.txt"), "/home/u/Save/a b.txt");
    EXPECT_EQ(versionDownloadTarget("/", "\xC3\xA9t\xC3\xA9.txt"), "/\xC3\xA9t\xC3\xA9.txt");
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3), "a\nb"})
        EXPECT_EQ(versionDownloadTarget("/home/u/Save", bad), "") << bad;
    EXPECT_EQ(versionDownloadTarget("", "a.txt"), "");
}

TEST(PropertiesRules, LeadingNumber) {
    struct Case {
        std::string text;
        int value;
    } cases[] = {{"3", 3},  {"3abc", 3}, {" 12", 12}, {"-2", -2}, {"+7", 7},
                 {"", 0},   {"abc", 0},  {"04", 4},   {"1 ", 1},  {"99999999999", INT_MAX},
                 {"- 1", 0}};
    for (const auto& c : cases) EXPECT_EQ(leadingNumber(c.text), c.value) << c.text;
}
