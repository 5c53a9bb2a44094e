// The bandwidth schedule (limits in force at a given local time, what reaches the limiter) and
// the sync schedule (sync switched off outside its window), with the time given by the test.
#include <gtest/gtest.h>

#include <limits>

#include "RunnerTestSupport.h"
#include "connector/BandwidthLimiter.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

// 2024-01-01 was a Monday.
Poco::LocalDateTime at(int day, int hour, int minute, int second) {
    // Year and month are fixed, so the day argument alone picks the weekday: 1 is a Monday and 6 a
    // Saturday.
    return Poco::LocalDateTime(2024, 1, day, hour, minute, second);
}
// Each number serves twice, as the day of January 2024 passed to at() and as the weekday number
// stored in a schedule. The two agree only from 1 to 6: Sunday is weekday 0 but falls on 7
// January.
const int kMonday = 1, kTuesday = 2, kThursday = 4, kFriday = 5, kSaturday = 6;

// Tests move the runner's clock by assigning `now`, then call something that evaluates a schedule.
// Nothing waits for real time, so a boundary can be checked to the second.
class RunnerSchedules : public ::testing::Test {
protected:
    void SetUp() override {
        KwAppRunnerOptions options;
        // The lambda captures the fixture and reads `now` at each call, so a later assignment is
        // seen by the runner already built.
        options.localNow = [this] { return now; };
        // The runner works on the fixture's own limiter, which lets a test read back the limits
        // that reached it.
        options.bandwidthLimiter = &limiter;
        runner = folders.makeRunner("trace", true, "", options);
    }
    // The runner is shut down and destroyed here, while the clock and limiter it was given still
    // exist.
    void TearDown() override {
        runner->shutdown(true);
        runner.reset();
    }
    // Set `now` first: the tests expect the new limits to be worked out for the time that holds
    // during this call.
    void schedule(const KwBandwidthSchedule& s) {
        runner->setBandwidthSchedule(s.globalUpload, s.globalDownload, s.altUpload, s.altDownload,
                                     s.altFromTime, s.altToTime, s.altDayOfWeek);
    }

    // Declared before the runner, because members are destroyed in reverse order and the runner's
    // clock reads this field.
    Poco::LocalDateTime now = at(kMonday, 12, 0, 0);
    Nimbrel::BandwidthLimiter limiter;  // outlives the runner
    RunnerFolders folders;
    std::unique_ptr<KwAppRunner> runner;
};

}  // namespace

// Fields compare as numbers, not as text: "8:0:1" equals "08:00:01", so neither LT nor GT holds.
// Several malformed rows are picked so that a lenient reading would give true, for example
// "10:60:00" before "11:00:01" or "24:00:00" after "00:00:00".
TEST(TimeOfDay, ComparesFieldByField) {
    struct Case {
        const char* a;
        const char* b;
        const char* op;
        bool result;
    };
    const Case cases[] = {
        {"08:00:01", "08:00:00", "GT", true},
        {"08:00:00", "08:00:01", "LT", true},
        {"8:0:1", "08:00:01", "LT", false},
        {"8:0:1", "08:00:01", "GT", false},  // equal
        {"22:00", "21:59:59", "GT", true},   // two fields: 0 seconds
        {"22:00", "22:00:00", "LT", false},
        {"09:00:00", "10:00:00", "EQ", false},
        {"23:59:59", "00:00:00", "GT", true},
        // A text the bandwidth dialog cannot show compares false either way: the window stays shut.
        {"22", "00:00:01", "LT", false},
        {"", "00:00:01", "LT", false},
        {" 7:05:00", "08:00:00", "LT", false},
        {"7:+5:00", "08:00:00", "LT", false},
        {"a:b:c", "0:0:1", "LT", false},
        {"10:00:00:99", "10:00:01", "LT", false},
        {"10:60:00", "11:00:01", "LT", false},
        {"10:00:60", "10:01:01", "LT", false},
        {"24:00:00", "00:00:00", "GT", false},
        {"010:00:00", "11:00:00", "LT", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareTimeOfDay(c.a, c.b, c.op), c.result) << c.a << " " << c.op << " " << c.b;
}

// Anything outside 0 to 6 reads as every day. The rows 7 and -7 would catch a version that takes
// the number modulo 7, since both would then become Sunday.
TEST(TimeOfDay, WeekdayTexts) {
    const std::pair<int, const char*> cases[] = {
        {0, "Every Sunday"},   {1, "Every Monday"}, {2, "Every Tuesday"},  {3, "Every Wednesday"},
        {4, "Every Thursday"}, {5, "Every Friday"}, {6, "Every Saturday"}, {7, "Everyday"},
        {-1, "Everyday"},      {-7, "Everyday"}};
    for (const auto& c : cases) EXPECT_EQ(dayOfWeekText(c.first), c.second) << c.first;
}

// The window excludes both of its ends: with 08:00:00 to 18:00:00 the alternative limits hold from
// 08:00:01 to 17:59:59. Outside it, or when an alternative limit is 0, the global limit holds.
TEST_F(RunnerSchedules, LimitsInForceAtEachBoundary) {
    const KwBandwidthSchedule daily(-1, -1, 100, -1, "08:00:00", "18:00:00", -1);
    const KwBandwidthSchedule mondays(-1, -1, 100, -1, "08:00:00", "18:00:00", kMonday);
    // The start is later than the end, so the window runs past midnight. The weekday names the
    // evening it opens: Saturday 05:59:59 still counts as Friday's window, while Friday 05:00:00
    // would belong to Thursday's and gets the global 40 and 60.
    const KwBandwidthSchedule overnightFriday(40, 60, 100, 200, "22:00:00", "06:00:00", kFriday);
    const KwBandwidthSchedule overnightShort(-1, -1, 100, 200, "22:00", "06:00", -1);
    struct Case {
        const char* what;
        KwBandwidthSchedule schedule;
        Poco::LocalDateTime now;
        // Expected limits are in the schedule's own unit, before the conversion to bytes for the
        // limiter; -1 means unlimited.
        std::int64_t upload;
        std::int64_t download;
    };
    const Case cases[] = {
        {"daily, at the start", daily, at(kMonday, 8, 0, 0), -1, -1},
        {"daily, a second later", daily, at(kMonday, 8, 0, 1), 100, -1},
        {"daily, a second before the end", daily, at(kMonday, 17, 59, 59), 100, -1},
        {"daily, at the end", daily, at(kMonday, 18, 0, 0), -1, -1},
        {"mondays, on a Monday", mondays, at(kMonday, 12, 0, 0), 100, -1},
        {"mondays, on a Tuesday", mondays, at(kTuesday, 12, 0, 0), -1, -1},
        {"no alternative upload", KwBandwidthSchedule(30, -1, 0, -1, "00:00:00", "23:59:59", -1),
         at(kMonday, 12, 0, 0), 30, -1},
        {"a window that opens and closes at once",
         KwBandwidthSchedule(5, 6, 100, 200, "09:00:00", "09:00:00", -1), at(kMonday, 9, 0, 0), 5, 6},
        {"overnight, Friday at the start", overnightFriday, at(kFriday, 22, 0, 0), 40, 60},
        {"overnight, Friday evening", overnightFriday, at(kFriday, 22, 0, 1), 100, 200},
        {"overnight, Friday just before midnight", overnightFriday, at(kFriday, 23, 59, 59), 100, 200},
        {"overnight, Saturday after midnight", overnightFriday, at(kSaturday, 0, 0, 0), 100, 200},
        {"overnight, Saturday a second before the end", overnightFriday, at(kSaturday, 5, 59, 59), 100, 200},
        {"overnight, Saturday at the end", overnightFriday, at(kSaturday, 6, 0, 0), 40, 60},
        {"overnight, Friday early morning belongs to Thursday", overnightFriday, at(kFriday, 5, 0, 0), 40,
         60},
        {"overnight, Thursday evening", overnightFriday, at(kThursday, 23, 0, 0), 40, 60},
        {"overnight, Saturday evening", overnightFriday, at(kSaturday, 23, 0, 0), 40, 60},
        {"times of two fields", overnightShort, at(kTuesday, 23, 30, 0), 100, 200},
        {"times of two fields, early morning", overnightShort, at(kTuesday, 5, 59, 59), 100, 200},
        {"times of two fields, midday", overnightShort, at(kTuesday, 12, 0, 0), -1, -1},
        {"a start with minute 60 opens no window",
         KwBandwidthSchedule(5, 6, 100, 200, "10:60:00", "18:00:00", -1), at(kMonday, 12, 0, 0), 5, 6},
        {"an end that is no time opens no window", KwBandwidthSchedule(5, 6, 100, 200, "08:00:00", "x", -1),
         at(kMonday, 12, 0, 0), 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock is set before the schedule is handed over, so neither step works with the
        // previous row's time.
        now = c.now;
        schedule(c.schedule);
        EXPECT_EQ(runner->getCurrentUploadLimit(), c.upload);
        EXPECT_EQ(runner->getCurrentDownloadLimit(), c.download);
    }
}

TEST_F(RunnerSchedules, TheLimiterStartsWithTheFirstLimitAndThenOnlyChangesItsLimits) {
    // All unlimited from the start (the runner applied its schedule at construction).
    EXPECT_FALSE(limiter.isInitialized());
    schedule(KwBandwidthSchedule(-1, -1, -1, -1, "", "", -1));
    EXPECT_FALSE(limiter.isInitialized());

    // A window that is not open now starts nothing either.
    now = at(kMonday, 12, 0, 0);
    // At 12:00 the window from 20:00 to 21:00 is shut and both global limits are -1, so no limit
    // is in force.
    schedule(KwBandwidthSchedule(-1, -1, 10, 10, "20:00:00", "21:00:00", -1));
    EXPECT_FALSE(limiter.isInitialized());

    // A limit in force starts it.
    schedule(KwBandwidthSchedule(10, -1, 20, -1, "11:00:00", "13:00:00", -1));
    EXPECT_TRUE(limiter.isInitialized());
    // Schedule limits are multiplied by 1024 for the limiter: the alternative 20 arrives as 20480,
    // in place of the global 10.
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), 20 * 1024);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), -1);

    // The window closes: the next evaluation sets the global limit.
    now = at(kMonday, 13, 0, 0);
    // 13:00:00 is the window's end and already outside it. Moving the clock alone changes nothing
    // in the limiter; this call evaluates the stored schedule again.
    runner->applyBandwidthLimits();
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), 10 * 1024);

    // A limit of 0 would stop every transfer: it counts as none.
    schedule(KwBandwidthSchedule(0, 7, -1, -1, "", "", -1));
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), -1);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), 7 * 1024);

    // Back to unlimited: the limiter keeps running with both directions unlimited.
    schedule(KwBandwidthSchedule(-1, -1, -1, -1, "", "", -1));
    EXPECT_TRUE(limiter.isInitialized());
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), -1);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), -1);
}

// A settings file may hold a limit whose bytes per second do not fit 64 bits: the limiter gets the
// largest value, and applying the schedule again compares without overflowing.
TEST_F(RunnerSchedules, ALimitTooLargeForBytesReachesTheLimiterAsTheLargestValue) {
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // The download value is the smallest that overflows: most / 1024 + 1 is 2^53, and times 1024
    // that is 2^63, one more than the largest 64-bit value.
    schedule(KwBandwidthSchedule(most, most / 1024 + 1, -1, -1, "", "", -1));
    ASSERT_TRUE(limiter.isInitialized());
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), most);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), most);
    runner->applyBandwidthLimits();
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), most);
    // Leaving the largest value must work too: upload drops to 5120 while download stays at the
    // maximum.
    schedule(KwBandwidthSchedule(5, most, -1, -1, "", "", -1));
    EXPECT_EQ(limiter.getMaxBWLimitForUpload(), 5 * 1024);
    EXPECT_EQ(limiter.getMaxBWLimitForDownload(), most);
}

// Unlike the bandwidth window, this one includes its start: Monday 08:00:00 is active, 18:00:00 is
// not. An overnight window again belongs to the day it opens, so Friday 05:00:00 is outside.
TEST_F(RunnerSchedules, SyncScheduleSwitchesSyncAtItsWindow) {
    // The text holds weekday numbers separated by commas, then "@" and the start and end times.
    // Here 1 to 5 stand for Monday to Friday.
    const std::string workdays = "Custom Schedule =1,2,3,4,5@08:00:00-18:00:00";
    const std::string fridayNight = "Custom Schedule =5@22:00:00-06:00:00";
    struct Case {
        const char* what;
        const char* controls;  // null: no row
        std::string schedule;
        Poco::LocalDateTime now;
        const char* disableBefore;
        bool active;
        const char* disableAfter;
        // Expected status refreshes from one check. It is 0 when "disablesync" already has the
        // value the schedule calls for, as on Saturday with "1" stored.
        int switches;
    };
    const Case cases[] = {
        {"no schedule in force", nullptr, workdays, at(kSaturday, 12, 0, 0), "1", true, "1", 0},
        {"schedule switched off", "0", workdays, at(kSaturday, 12, 0, 0), "0", true, "0", 0},
        {"Monday at the start", "1", workdays, at(kMonday, 8, 0, 0), "0", true, "0", 0},
        {"Monday at the end", "1", workdays, at(kMonday, 18, 0, 0), "0", false, "1", 1},
        {"Monday inside again", "1", workdays, at(kMonday, 9, 0, 0), "1", true, "0", 1},
        {"Saturday", "1", workdays, at(kSaturday, 12, 0, 0), "1", false, "1", 0},
        {"Friday night at the start", "1", fridayNight, at(kFriday, 22, 0, 0), "1", true, "0", 1},
        {"Saturday early morning", "1", fridayNight, at(kSaturday, 5, 59, 59), "0", true, "0", 0},
        {"Friday early morning", "1", fridayNight, at(kFriday, 5, 0, 0), "0", false, "1", 1},
        // A text the schedule dialog cannot show is no schedule: sync is left as it is.
        {"empty schedule text", "1", "", at(kMonday, 12, 0, 0), "0", true, "0", 0},
        {"a trailing comma is not read as Sunday", "1", "Custom Schedule =1,2,3,4,5,@08:00:00-18:00:00",
         at(kSaturday, 12, 0, 0), "0", true, "0", 0},
        {"minute 60 is no time", "1", "Custom Schedule =-1@10:60:00-18:00:00", at(kMonday, 10, 30, 0), "0",
         true, "0", 0},
        {"a paused sync stays paused", "1", "Custom Schedule =x@08:00:00-18:00:00", at(kMonday, 12, 0, 0),
         "1", true, "1", 0},
    };
    auto db = runner->getSyncDB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one database, so the entry left by the previous row is removed first;
        // otherwise a null `controls` would not mean a missing entry.
        db->deleteConfig("config", "timeactivecontrolsset");
        if (c.controls) db->setConfig("config", "timeactivecontrolsset", c.controls);
        db->setConfig("config", "activesyncschedule", c.schedule);
        db->setConfig("config", "disablesync", c.disableBefore);
        now = c.now;
        // Created anew for each row, after the settings are written, because the expected count is
        // per check and not a running total.
        GuiEvents events;
        runner->checkSyncSchedule();
        EXPECT_EQ(runner->isScheduleActive(), c.active);
        EXPECT_EQ(db->getConfig("config", "disablesync", "missing"), c.disableAfter);
        EXPECT_EQ(events.count(GUI_REFRESH_STATUS), c.switches);
        // Sync follows: a worker exists exactly while sync is on.
        if (c.switches) {
            // Checked only after a switch. In the other rows "disablesync" was written straight to
            // the database, so the worker may still reflect an earlier row.
            EXPECT_EQ(runner->currentWorker() != nullptr, std::string(c.disableAfter) == "0");
        }
    }
}

TEST_F(RunnerSchedules, SetScheduleStoresAndRestarts) {
    auto empty = runner->getScheduleSettings();
    // An assertion that stops the test, because the next lines index the first record.
    ASSERT_EQ(empty.size(), 1u);
    // The fallback "missing" tells an entry that is present but empty from one that is absent.
    EXPECT_EQ(Nimbrel::recordValue(empty[0], "activesyncschedule", "missing"), "");
    EXPECT_EQ(Nimbrel::recordValue(empty[0], "timeactivecontrolsset", "missing"), "");

    GuiEvents events;
    // The window is Tuesday 09:00 to 10:00 while the fixture's clock stands at Monday noon. A
    // worker running afterwards therefore shows that the restart did not apply the schedule.
    runner->setSchedule({Nimbrel::makeSAXRecord(
        {{"timeactivecontrolsset", "1"}, {"activesyncschedule", "Custom Schedule =2@09:00:00-10:00:00"}})});
    EXPECT_EQ(events.count(GUI_REFRESH_STATUS), 1);
    EXPECT_TRUE(runner->hasRemoteManagement());
    EXPECT_TRUE(runner->currentWorker());  // started again, without consulting the new schedule
    auto stored = runner->getScheduleSettings();
    EXPECT_EQ(Nimbrel::recordValue(stored[0], "activesyncschedule"), "Custom Schedule =2@09:00:00-10:00:00");
    EXPECT_EQ(Nimbrel::recordValue(stored[0], "timeactivecontrolsset"), "1");

    // A record without the entries stores them empty.
    runner->setSchedule({Nimbrel::makeSAXRecord()});
    // Read from the database file rather than through the runner, to check what was really stored.
    EXPECT_EQ(configRows(folders.data() + "/dunmere.db")["config/activesyncschedule"], "");
}
