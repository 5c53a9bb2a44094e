// The runner's small services: conflict-copy names, free disk space, the date pattern made from
// the server's formats, the friendly device name, the bandwidth record and the start-up wait.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <thread>

#include "dunmere/engine/db/KwLimitPath.h"
#include "dunmere/engine/runner/KwBandwidthSchedule.h"
#include "dunmere/engine/runner/RunnerServices.h"
#include "support/TestSupport.h"
#include "synccore/TimeUtil.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

// Only what follows the last slash or backslash is searched, so a marked folder does not mark the
// files in it, and a trailing separator leaves an empty component that matches nothing. The mark
// includes its opening bracket and is matched by case: "Conflict_2023.docx" and "(conflict_2023)"
// both fail.
TEST(RunnerServices, ConflictNamesCountOnlyInTheLastComponent) {
    const struct {
        const char* path;
        bool conflict;
    } cases[] = {
        {"/home/u/Sync/report (Conflict_2023).docx", true},
        {"(Conflict_x)", true},
        {"C:\\Sync\\a\\b (Conflict_1).txt", true},
        {"/home/u/Sync/old (Conflict_2023)/report.docx", false},
        {"C:\\Sync\\old (Conflict_2023)\\report.docx", false},
        {"/home/u/Sync/report (conflict_2023).docx", false},
        {"/home/u/Sync/report (Conflict_2023)/", false},
        {"report (Conflict_2023)\\", false},
        {"", false},
        {"/home/u/Sync/Conflict_2023.docx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isConflictFileName(c.path), c.conflict) << c.path;
}

TEST(RunnerServices, FreeSpaceIsTheVolumesFreeBlocks) {
    TempDir dir;
    struct statvfs info;
    ASSERT_EQ(::statvfs(dir.path().c_str(), &info), 0);
    std::string text = "untouched";
    ASSERT_TRUE(getDiskFreeSpace(dir.path(), text));
    // f_bfree counts blocks in units of f_frsize, so 1000 free blocks of 4096 bytes make 4096000
    // bytes. It includes blocks reserved for privileged processes, which f_bavail would leave out.
    EXPECT_EQ(text, Brisel::Util::formatByteSize(static_cast<Poco::Int64>(info.f_bfree * info.f_frsize), 2));

    // An empty path stands for the current directory.
    ASSERT_EQ(::statvfs(".", &info), 0);
    std::string current;
    ASSERT_TRUE(getDiskFreeSpace("", current));
    EXPECT_EQ(current,
              Brisel::Util::formatByteSize(static_cast<Poco::Int64>(info.f_bfree * info.f_frsize), 2));

    // On failure the caller's text stays as it was; a missing folder is not answered for by its
    // nearest existing parent.
    std::string kept = "kept";
    EXPECT_FALSE(getDiskFreeSpace(dir / "missing/folder", kept));
    EXPECT_EQ(kept, "kept");
}

// Date and time are matched separately, each as a whole string, and each has its own fallback.
// "MM-dd-yyyy" with "x" keeps its date and gets "%h:%M %A", while a stray space, as in "
// yyyy-MM-dd", or lower-case "mm" for the month makes the date fall back to "%b %d, %Y".
TEST(RunnerServices, DatePatternFromTheServersFormats) {
    const struct {
        const char* date;
        const char* time;
        const char* pattern;
    } cases[] = {
        {"MMM dd, yyyy", "h:mm A", "%b %d, %Y %h:%M %A"},
        {"dd.MM.yyyy", "HH:mm", "%d.%m.%Y %H:%M"},
        {"dd/MM/yyyy", "h:mm:ss A", "%d/%m/%Y %h:%M:%S %A"},
        {"dd-MM-yyyy", "HH:mm:ss", "%d-%m-%Y %H:%M:%S"},
        {"MM/dd/yyyy", "", "%m/%d/%Y %h:%M %A"},
        {"MM-dd-yyyy", "x", "%m-%d-%Y %h:%M %A"},
        {"yyyy.MM.dd", "HH:mm", "%Y.%m.%d %H:%M"},
        {"yyyy/MM/dd", "HH:mm", "%Y/%m/%d %H:%M"},
        {"yyyy-MM-dd", "HH:mm:ss", "%Y-%m-%d %H:%M:%S"},
        {"", "", "%b %d, %Y %h:%M %A"},
        {"mm/dd/yyyy", "hh:mm", "%b %d, %Y %h:%M %A"},
        {" yyyy-MM-dd", "HH:mm ", "%b %d, %Y %h:%M %A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertServerDateTimeFormat(c.date, c.time), c.pattern) << c.date << " | " << c.time;
}

TEST(RunnerServices, FriendlyNameKeepsAsciiLettersAndDigits) {
    // The two bytes of the UTF-8 letter are both dropped, so "b", those bytes and "ro" close up to
    // "bro".
    EXPECT_EQ(friendlyNameFromComputerName("WS-01_b\xc3\xbcro"), "WS01bro");
    EXPECT_EQ(friendlyNameFromComputerName("laptop.example.org"), "laptopexampleorg");
    EXPECT_EQ(friendlyNameFromComputerName("-_ .\xc3\xa9\xe2\x82\xac"), "");
    EXPECT_EQ(friendlyNameFromComputerName(""), "");
}

TEST(RunnerServices, RecordsAndTheirDefaults) {
    const KwBandwidthSchedule schedule;
    EXPECT_EQ(schedule.globalUpload, -1);
    EXPECT_EQ(schedule.globalDownload, -1);
    EXPECT_EQ(schedule.altUpload, -1);
    EXPECT_EQ(schedule.altDownload, -1);
    EXPECT_EQ(schedule.altFromTime, "");
    EXPECT_EQ(schedule.altToTime, "");
    EXPECT_EQ(schedule.altDayOfWeek, -1);
    // Neighbouring arguments share a type, so a swapped pair would still compile; distinct values
    // show which field each one reached.
    const KwBandwidthSchedule given(1, 2, 3, 4, "08:00:00", "17:00:00", 5);
    EXPECT_EQ(given.altUpload, 3);
    EXPECT_EQ(given.altToTime, "17:00:00");
    EXPECT_EQ(given.altDayOfWeek, 5);

    KwLimitPath a;
    a.path = "/alice/Docs";
    a.localPath = "/home/alice/Docs";
    KwLimitPath b = a;
    EXPECT_TRUE(a == b);
    b.localPath = "/home/alice/docs";
    EXPECT_FALSE(a == b);
    // Starting again from an equal copy leaves syncDisabled as the only difference.
    b = a;
    b.syncDisabled = true;
    EXPECT_FALSE(a == b);
}

TEST(RunnerServices, WaitUntilSetReturnsOnceTheFlagIsSet) {
    std::atomic<bool> flag{true};
    waitUntilSet(flag);  // set already: returns at once

    // Cleared before the thread starts; clearing it afterwards could wipe out the setter's write
    // and leave the wait without an end.
    flag = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        flag = true;
    });
    waitUntilSet(flag);
    EXPECT_TRUE(flag.load());
    // The setter holds the flag by reference, and destroying a joinable thread ends the process,
    // so the join must be reached; the check above is therefore not a fatal one.
    setter.join();
}
