// The settings dialogs' rules: folder list order and lock, selection bounds, new-folder nesting
// checks, the remote selector's listing rules, the bandwidth model and the schedule text, the
// latter round-tripped against the engine's own schedule test.
#include <Poco/LocalDateTime.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "dunmere/app/settings/logic/BandwidthModel.h"
#include "dunmere/app/settings/logic/FolderRules.h"
#include "dunmere/app/settings/logic/ScheduleCodec.h"
#include "dunmere/app/settings/logic/SelectorRules.h"
#include "dunmere/engine/runner/KwBandwidthSchedule.h"
#include "synccore/TimeUtil.h"

using namespace Brisel::Sync;

namespace {

// Builds a list element whose key repeats the row's path. Without a local path it is placed under
// /home/u, so "/docs" becomes "/home/u/docs"; the server folder tests rely on this, as they look
// only at the server side.
std::pair<std::string, KwLimitPath> folder(const std::string& path, const std::string& local = "") {
    KwLimitPath row;
    row.path = path;
    row.localPath = local.empty() ? "/home/u" + path : local;
    return {path, row};
}

// Returns the local paths, not the map-like first members. The sort test fills them with short
// labels, so rows whose server paths fold to the same text can still be told apart.
std::vector<std::string> keys(const KwLimitPathList& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.second.localPath);
    return out;
}

}  // namespace

TEST(FolderRules, SortFoldsAsciiCaseAndIsStable) {
    // Each second argument is only a label. "/A" and "/a" fold to the same key and must stay in
    // this order, while the E-acute bytes start at 0xC3, above every ASCII letter, and so go last.
    KwLimitPathList list = {folder("/b", "b"),
                            folder("/A", "A"),
                            folder("/a", "a"),
                            folder("/ab", "ab"),
                            folder("/\xC3\x89", "E-acute"),
                            folder("/Z", "Z")};
    sortFolderRecords(list);
    EXPECT_EQ(keys(list), (std::vector<std::string>{"A", "a", "ab", "b", "Z", "E-acute"}));
    // The same tie the other way round: with the input swapped the output is swapped too, which an
    // unstable sort or a case tie-break would not give.
    KwLimitPathList reversed = {folder("/a", "a"), folder("/A", "A")};
    sortFolderRecords(reversed);
    EXPECT_EQ(keys(reversed), (std::vector<std::string>{"a", "A"}));  // read order kept
}

// Among these rows only a centrally managed, checked folder without the user's permission is
// locked; changing any one of those three values unlocks it.
TEST(FolderRules, LockAndSelection) {
    struct Case {
        bool central, checked, userAllowed, locked;
    } cases[] = {
        {true, true, false, true},   {true, false, false, false},  {true, true, true, false},
        {false, true, false, false}, {false, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFolderChangeLocked(c.central, c.checked, c.userAllowed), c.locked)
            << c.central << c.checked << c.userAllowed;

    // A selection is valid from 0 to count - 1, and everything else becomes -1, meaning no
    // selection. With a count of 0 even index 0 is refused, so a caller cannot index into an empty
    // list.
    EXPECT_EQ(validFolderSelection(-1, 3), -1);
    EXPECT_EQ(validFolderSelection(0, 3), 0);
    EXPECT_EQ(validFolderSelection(2, 3), 2);
    EXPECT_EQ(validFolderSelection(3, 3), -1);  // a stale index past the end
    EXPECT_EQ(validFolderSelection(0, 0), -1);
}

TEST(FolderRules, ColumnsAndServerSupport) {
    EXPECT_EQ(syncTypeText(1), "One-way sync (Remote to Local)");
    EXPECT_EQ(syncTypeText(0), "Two-way sync");
    // An unknown type such as 7 falls back to the two-way text, so only 1 selects one-way.
    EXPECT_EQ(syncTypeText(7), "Two-way sync");
    EXPECT_EQ(syncPermissionsText(1), "Yes");
    EXPECT_EQ(syncPermissionsText(0), "No");
    EXPECT_EQ(folderStatsText(0, 0, " files"), "0 B, 0 files");
    // 3 * 1048576 bytes divided by 1048576 gives 3.00 MB, so the unit is binary. The file suffix
    // is passed with its own leading blank.
    EXPECT_EQ(folderStatsText(3 * 1048576LL, 12, " files"), "3.00 MB, 12 files");

    // The level is read as a leading number and must be at least 2: "3x" reads as 3 and " 2" as 2,
    // while "x2" and "" hold no number at the start and fail. A level is ignored altogether when
    // the present flag is false.
    struct Case {
        bool present;
        std::string level;
        bool supported;
    } cases[] = {{true, "2", true},  {true, "3x", true},  {true, " 2", true}, {true, "1", false},
                 {true, "0", false}, {true, "x2", false}, {true, "", false},  {false, "2", false}};
    for (const auto& c : cases) EXPECT_EQ(selectiveSyncSupported(c.present, c.level), c.supported) << c.level;
}

TEST(FolderRules, NewLocalFolderNesting) {
    // The check looks at the local paths here, not the server paths. One stored path ends in a
    // separator, to prove that a trailing slash neither hides a child folder nor matches a
    // sibling.
    const KwLimitPathList stored = {folder("/docs", "/data/Database"), folder("/x", "/srv/x/Data"),
                                    folder("/t", "/home/u/trailing/")};
    // Nesting counts only at a separator. "/data/Data" is a textual prefix of "/data/Database" yet
    // is accepted, while "/data" is refused because the stored path continues with "/Database".
    // Parent and child share one message; only an exact match has its own.
    struct Case {
        std::string chosen, refusal;
    } cases[] = {
        {"/data/Data", ""},  // shares only a beginning
        {"/data/Database", "This folder has already been added"},
        {"/data/Database/Sub", "Selected folder or sub folder has already been added"},
        {"/data", "Selected folder or sub folder has already been added"},
        {"/srv/x/Data2/y", ""},
        {"/home/u/trailing/a", "Selected folder or sub folder has already been added"},
        {"/home/u/trailingx", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(checkNewLocalFolder(c.chosen, stored), c.refusal) << c.chosen;
    EXPECT_EQ(checkNewLocalFolder("/anything", {}), "");
}

TEST(FolderRules, NewServerFolderNesting) {
    // "/docs" is stored so that "/user1/projects/docs" shows that a matching last part is no
    // conflict; only a match from the root counts.
    const KwLimitPathList stored = {folder("/user1/docs"), folder("/docs")};
    // Unlike the local check, a chosen child and a chosen parent get different messages, since the
    // user has to remove the stored sub folder before its parent can be added. "/user1/docs2" and
    // "/user1/doc" differ from the stored path within a name, so they pass.
    struct Case {
        std::string chosen, refusal;
    } cases[] = {
        {"/user1/docs", "This folder has already been added."},
        {"/user1/docs/2024", "A parent folder for this folder has already been added."},
        {"/user1",
         "A sub folder of this folder has already been added, remove that sub folder first before "
         "re-adding"},
        {"/user1/projects/docs", ""},
        {"/user1/docs2", ""},
        {"/user1/doc", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(checkNewServerFolder(c.chosen, stored), c.refusal) << c.chosen;
}

TEST(SelectorRules, DepthAndListing) {
    EXPECT_EQ(getPathDepth(""), 0);
    EXPECT_EQ(getPathDepth("/"), 0);
    EXPECT_EQ(getPathDepth("/SHARED/user1/docs"), 3);
    // Empty parts between repeated slashes do not count, so only a and b are left and the depth is
    // 2.
    EXPECT_EQ(getPathDepth("//a///b/"), 2);

    // Listed and selectable differ only for "/SHARED/user2": at depth 2 it must be shown so the
    // user can open it, but cannot be picked itself. At depth 3 a share needs syncable "1",
    // whereas deeper folders are listed without it. The offline flag lifts both the syncable test
    // and the NETWORKSHARE refusal.
    struct Case {
        std::string type, path, syncable, mode;
        bool offline, listed, selectable;
    } cases[] = {
        {"dir", "/user1", "", "SYNCABLE", false, true, true},
        {"file", "/user1/a.txt", "", "SYNCABLE", false, false, false},
        {"", "/user1/x", "", "SYNCABLE", false, false, false},
        {"dir", "/SHARED", "", "SYNCABLE", false, true, true},
        {"dir", "/EXTERNAL", "", "SYNCABLE", false, false, false},
        {"dir", "/EXTERNALS", "", "SYNCABLE", false, false, false},  // only the start is looked at
        {"dir", "/user1/EXTERNAL", "", "SYNCABLE", false, true, true},
        {"dir", "/SHARED/user2", "", "SYNCABLE", false, true, false},
        {"dir", "/SHARED/user2/docs", "1", "SYNCABLE", false, true, true},
        {"dir", "/SHARED/user2/docs", "", "SYNCABLE", false, false, false},
        {"dir", "/SHARED/user2/docs", "0", "SYNCABLE", false, false, false},
        {"dir", "/SHARED/user2/docs", "0", "SYNCABLE", true, true, true},
        {"dir", "/SHARED/user2/docs/deep", "", "SYNCABLE", false, true, true},
        {"dir", "/user1", "", "NETWORKSHARE", false, false, false},
        {"dir", "/user1", "", "NETWORKSHARE", true, true, true},
    };
    for (const auto& c : cases) {
        const SelectorListing l = selectorListing(c.type, c.path, c.syncable, c.mode, c.offline);
        EXPECT_EQ(l.listed, c.listed) << c.path << " " << c.mode;
        EXPECT_EQ(l.selectable, c.selectable) << c.path << " " << c.mode;
    }
    // The word SHARED counts anywhere in the path, even inside a longer name, but only in
    // capitals.
    EXPECT_TRUE(isSharedServerFolder("/SHARED/u/docs"));
    EXPECT_TRUE(isSharedServerFolder("/user1/MYSHAREDSTUFF"));
    EXPECT_FALSE(isSharedServerFolder("/user1/shared"));
}

// The user's own folder and the shares' root show by the program's names for them, whatever the
// server calls them; every other folder by the server's name.
TEST(SelectorRules, OwnFolderNames) {
    // Matches are whole and case-sensitive, and an empty result means the server's name is used.
    // The row with "/" and an empty profile guards the case where a slash plus the profile equals
    // the root, which must not become "My Files".
    struct Case {
        const char* path;
        const char* profile;
        const char* name;
    } cases[] = {
        {"/alice", "alice", "My Files"},
        {"/SHARED", "alice", "Shared with Me"},
        {"/alice/Docs", "alice", ""},
        {"/SHARED/bob", "alice", ""},
        {"/bob", "alice", ""},
        {"/Alice", "alice", ""},
        {"/", "", ""},
        {"/SHARED/alice", "alice", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(selectorOwnFolderName(c.path, c.profile), c.name) << c.path;
}

TEST(BandwidthModel, LoadAndDayMapping) {
    // -1 stands for no limit and leaves the box unchecked; unchecking the box turns into -1 again,
    // whatever number the control still holds.
    EXPECT_FALSE(limitControlFor(-1).checked);
    EXPECT_TRUE(limitControlFor(512).checked);
    EXPECT_EQ(limitControlFor(512).value, 512);
    EXPECT_TRUE(limitControlFor(0).checked);  // shown as stored; a save then refuses it
    EXPECT_EQ(limitFromControl(true, 300), 300);
    EXPECT_EQ(limitFromControl(false, 300), -1);
    // One alternative limit other than -1 is enough to switch the alternative schedule on.
    EXPECT_FALSE(alternativeScheduleEnabled(-1, -1));
    EXPECT_TRUE(alternativeScheduleEnabled(-1, 5));

    // Goes from day to entry and back for -1 to 6, so no two days may share an entry. Sunday is
    // day 0 but entry 7, at the end of the list.
    for (int day = -1; day <= 6; ++day) EXPECT_EQ(bandwidthDayForEntry(bandwidthEntryForDay(day)), day);
    EXPECT_EQ(bandwidthEntryForDay(0), 7);
    EXPECT_STREQ(bandwidthDayEntry(7), "Every Sunday");
    // A day out of range lands on entry 0 rather than on an index past the list's end.
    EXPECT_EQ(bandwidthEntryForDay(9), 0);
    EXPECT_EQ(bandwidthDayForEntry(-1), -1);  // no selection
}

// The dialog shows a stored time exactly when the engine applies it, and as the same time.
TEST(BandwidthModel, ReadsEachTimeAsTheEngineApplies) {
    // Readable texts have two or three fields of one or two digits, each in range, with missing
    // seconds taken as 0. Signs, blanks, a third digit such as "007" and a trailing colon are all
    // refused.
    struct Case {
        const char* text;
        bool readable;
        ClockOfDay time;
    } cases[] = {
        {"09:30:15", true, {9, 30, 15}},
        {"22:00", true, {22, 0, 0}},
        {"9:5:0", true, {9, 5, 0}},
        {"00:00:00", true, {0, 0, 0}},
        {"23:59:59", true, {23, 59, 59}},
        {"25:00:00", false, {}},
        {"10:60:00", false, {}},
        {"10:00:60", false, {}},
        {" 7:00:00", false, {}},
        {"+7:00:00", false, {}},
        {"7:-0:00", false, {}},
        {"", false, {}},
        {"7", false, {}},
        {"07:00:00:00", false, {}},
        {"007:00:00", false, {}},
        {"aa:bb", false, {}},
        {"10:00:", false, {}},
        {"10:00 ", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from an odd time that no row uses, so a failed read that still wrote to its
        // output would show.
        ClockOfDay t{8, 1, 2};
        ASSERT_EQ(readBandwidthTime(c.text, t), c.readable);
        if (!c.readable) {
            EXPECT_EQ(t, (ClockOfDay{8, 1, 2}));  // the picker keeps its time
            // An unreadable time must compare as neither earlier nor later than the start, middle
            // and end of the day, so the engine's comparison fails both ways.
            for (const char* other : {"00:00:00", "12:00:00", "23:59:59"})
                EXPECT_FALSE(compareTimeOfDay(c.text, other, "LT") || compareTimeOfDay(c.text, other, "GT"))
                    << other;
            continue;
        }
        EXPECT_EQ(t, c.time);
        const std::string shown = formatClock(t);
        // Neither less nor greater means equal, so the stored text and the time the dialog shows
        // are the same moment to the engine.
        EXPECT_FALSE(compareTimeOfDay(c.text, shown, "LT") || compareTimeOfDay(c.text, shown, "GT"));
        // The last second of the day has no successor, since adding one would format as 24:00:00.
        // For 9:30:15 the count is 34215 + 1 = 34216, which splits into 9, 30 and 16; being
        // earlier than that proves the engine did not read the text as a later time.
        if (shown != "23:59:59") {
            const int next = (t.hour * 60 + t.minute) * 60 + t.second + 1;
            EXPECT_TRUE(
                compareTimeOfDay(c.text, formatClock({next / 3600, next / 60 % 60, next % 60}), "LT"));
        }
    }
}

TEST(BandwidthModel, SaveKeepsAStoredTimeThePickerDidNotChange) {
    const ClockOfDay eight{8, 0, 0}, nine{9, 0, 0};
    struct Case {
        const char* stored;
        ClockOfDay picked;
        const char* saved;
    } cases[] = {
        {"22:00:60", eight, "22:00:60"},  // not readable, picker untouched
        {"22:00:60", nine, "09:00:00"},   // the user set a time
        {"22:00", eight, "22:00"},        // shown unchanged: stored as it was
        {"", eight, "08:00:00"},          // nothing stored: the picker's time
        {"", nine, "09:00:00"},
    };
    // The second argument is the time the picker first showed and the third is what it holds on
    // saving. Equal values mean the user changed nothing, so a non-empty stored text is returned
    // as it is, even one that cannot be read.
    for (const auto& c : cases)
        EXPECT_EQ(bandwidthTimeToSave(c.stored, eight, c.picked), c.saved) << c.stored;
}

TEST(BandwidthModel, SaveChecks) {
    const ClockOfDay eight{8, 0, 0}, twenty{20, 0, 0};
    BandwidthValues v;
    v.globalUpload = 512;
    auto verdict = checkBandwidthSave(v, eight, twenty);
    EXPECT_EQ(verdict.check, BandwidthCheck::SaveWithNote);
    EXPECT_EQ(verdict.caption, "Warning");
    // Searching backwards from position 0 can match only at the start, so this tests the opening
    // of the message and leaves the rest free.
    EXPECT_EQ(verdict.message.rfind("Please note : Bandwidth value that is not checked", 0), 0u);

    // Each pass zeroes one limit and keeps the other three at 100, so the refusal can come only
    // from that field and no limit escapes the check.
    for (int which = 0; which < 4; ++which) {
        BandwidthValues zero{100, 100, 100, 100, "", "", -1};
        std::int64_t* fields[] = {&zero.globalUpload, &zero.globalDownload, &zero.altUpload,
                                  &zero.altDownload};
        *fields[which] = 0;
        verdict = checkBandwidthSave(zero, eight, twenty);
        EXPECT_EQ(verdict.check, BandwidthCheck::Refused) << which;
        EXPECT_EQ(verdict.message, "Please set Bandwidth values to a non-zero value");
    }
    // With all four limits set there is nothing left unchecked to warn about, so the save goes
    // through without the note.
    EXPECT_EQ(checkBandwidthSave(BandwidthValues{1, 2, 3, 4, "", "", -1}, eight, twenty).check,
              BandwidthCheck::Save);
    // Equal times are refused, also with both alternative limits off.
    verdict = checkBandwidthSave(v, eight, eight);
    EXPECT_EQ(verdict.check, BandwidthCheck::Refused);
    EXPECT_EQ(verdict.message, "From: time is later than To: time");
    EXPECT_EQ(checkBandwidthSave(v, twenty, eight).check, BandwidthCheck::Refused);
}

TEST(ScheduleCodec, WritesTheEngineGrammar) {
    ScheduleChoice c;
    // Item 0 is "every day" and items 1 to 7 are Sunday to Saturday, so the written day is the
    // item less one: items 2 and 6 become "1,5".
    c.days[2] = c.days[6] = true;  // Monday, Friday
    c.from = {8, 0, 0};
    c.to = {18, 30, 0};
    EXPECT_EQ(formatSchedule("Custom Schedule =", c, 1), "Custom Schedule =1,5@08:00:00-18:30:00");
    // The last argument picks the form: 1 writes a from-to window, and 2 writes the start time
    // only.
    EXPECT_EQ(formatSchedule("Custom Schedule =", c, 2), "Custom Schedule =1,5@08:00:00");
    ScheduleChoice none;
    none.from = {8, 0, 0};
    none.to = {20, 0, 0};
    EXPECT_EQ(formatSchedule("Custom Schedule =", none, 1), "Custom Schedule =-1@08:00:00-20:00:00");
    // No day checked and "every day" checked both write -1, so the text cannot tell the two apart.
    none.days[0] = true;
    EXPECT_EQ(formatSchedule("Custom Schedule =", none, 1), "Custom Schedule =-1@08:00:00-20:00:00");
}

// Each text either reads the same in the dialog and in the engine (the dialog's save of what it
// shows gives the engine the same schedule at every minute of the week), or is refused by both.
TEST(ScheduleCodec, ReadsEachTextAsTheEngineApplies) {
    // 13 December 2026 is a Sunday, so adding 0 to 6 gives the weekday with the same number as in
    // the schedule text.
    auto at = [](int day, int h, int m, int s) { return Poco::LocalDateTime(2026, 12, 13 + day, h, m, s); };
    // The label before the equals sign is not checked, and text after a second one is ignored. Day
    // -1 or an empty day list means every day and overrides other days, and duplicates collapse,
    // so "3,3,1" gives items 2 and 4. One bad day or time refuses the whole text, leaving no days
    // and the 08:00 to 20:00 defaults. The first row's window runs past midnight.
    struct Case {
        std::string text;
        bool readable;
        std::vector<int> checkedItems;
        ClockOfDay from, to;
    } cases[] = {
        {"Custom Schedule =0,6@22:00:00-06:00:00", true, {1, 7}, {22, 0, 0}, {6, 0, 0}},
        {"Custom Schedule =1,5@08:00:00-18:30:00", true, {2, 6}, {8, 0, 0}, {18, 30, 0}},
        {"Custom Schedule =-1@08:00-20:00", true, {0}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =@07:00:00-09:00:00", true, {0}, {7, 0, 0}, {9, 0, 0}},
        {"Custom Schedule =-1,3@07:00:00-09:00:00", true, {0}, {7, 0, 0}, {9, 0, 0}},
        {"Custom Schedule =3,3,1@07:00:30-09:00:15", true, {2, 4}, {7, 0, 30}, {9, 0, 15}},
        {"a=1@08:00:00-18:00:00=junk", true, {2}, {8, 0, 0}, {18, 0, 0}},
        {"Custom Schedule =1,2,3,4,5,@08:00:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =x@08:00:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =Mon@08:00:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =01@08:00:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule = 1@08:00:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =7@08:00:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =12@08:00:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =1@10:60:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =1@10:00:00-18:00:60", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =1@24:30:00-18:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =1@-1:00:00-02:00:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"Custom Schedule =2@09:15:00", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"no equals sign", false, {}, {8, 0, 0}, {20, 0, 0}},
        {"", false, {}, {8, 0, 0}, {20, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ScheduleChoice got = parseSchedule(c.text);
        Brisel::Util::CustomSchedule engine;
        ASSERT_EQ(got.readable, c.readable);
        // The engine's own reader has to accept and refuse exactly the same texts, or the dialog
        // would show a schedule that is not applied.
        EXPECT_EQ(Brisel::Util::readCustomSchedule(c.text, engine), c.readable);
        std::vector<int> items;
        // Collects the checked items in ascending order, whatever order the text named them in.
        for (int i = 0; i < kScheduleDayItems; ++i)
            if (got.days[i]) items.push_back(i);
        EXPECT_EQ(items, c.checkedItems);
        EXPECT_EQ(formatClock(got.from), formatClock(c.from));
        EXPECT_EQ(formatClock(got.to), formatClock(c.to));
        if (!c.readable) continue;
        // Saving may normalise the text, for instance "-1@08:00-20:00" gains its seconds, so the
        // comparison below is of the engine's behaviour and not of the strings.
        const std::string saved = formatSchedule("Custom Schedule =", got, 1);
        for (int day = 0; day < 7; ++day)
            for (int minute = 0; minute < 24 * 60; ++minute)
                for (int second : {0, 15, 30, 59}) {
                    const auto when = at(day, minute / 60, minute % 60, second);
                    ASSERT_EQ(Brisel::Util::isInCustomSchedule(c.text, when),
                              Brisel::Util::isInCustomSchedule(saved, when))
                        << saved << " day " << day << " minute " << minute << " second " << second;
                }
    }
}

TEST(ScheduleCodec, RoundTripsThroughTheEnginesTest) {
    // 2026-12-14 is a Monday.
    auto at = [](int day, int h, int m, int s) { return Poco::LocalDateTime(2026, 12, 13 + day, h, m, s); };
    // The items are dialog positions, not weekdays. An empty list stands for every day, and the
    // row from 9:15:30 to 9:15:31 is the shortest window possible, one second long.
    struct Case {
        std::vector<int> items;
        ClockOfDay from, to;
    } cases[] = {
        {{2, 6}, {8, 0, 0}, {18, 30, 0}}, {{0}, {0, 0, 0}, {23, 59, 59}}, {{1, 7}, {22, 0, 0}, {23, 0, 0}},
        {{4}, {9, 15, 30}, {9, 15, 31}},  {{}, {12, 0, 0}, {13, 0, 0}},
    };
    for (const auto& c : cases) {
        ScheduleChoice choice;
        for (int i : c.items) choice.days[i] = true;
        choice.from = c.from;
        choice.to = c.to;
        const std::string text = formatSchedule("Custom Schedule =", choice, 1);
        const ScheduleChoice back = parseSchedule(text);
        // Compares texts, not choices, because an empty choice is written as -1 and read back with
        // item 0 checked; only the text is stable.
        EXPECT_EQ(formatSchedule("Custom Schedule =", back, 1), text);
        // The empty test has to come first, as items[0] does not exist for an empty list.
        const bool everyDay = c.items.empty() || c.items[0] == 0;
        for (int day = 0; day < 7; ++day) {
            const bool chosen =
                everyDay || std::find(c.items.begin(), c.items.end(), day + 1) != c.items.end();
            // The start second belongs to the window, so it matches on the chosen days and on no
            // others.
            EXPECT_EQ(
                Brisel::Util::isInCustomSchedule(text, at(day, c.from.hour, c.from.minute, c.from.second)),
                chosen)
                << text << " day " << day;
            // The end second is already outside the window, so it must fail on chosen days too.
            EXPECT_FALSE(Brisel::Util::isInCustomSchedule(text, at(day, c.to.hour, c.to.minute, c.to.second)))
                << text << " day " << day;
        }
    }
}

TEST(ScheduleCodec, DayToggleAndWindow) {
    std::vector<bool> days(kScheduleDayItems, false);
    // Applies the rule after every single check, as clicks would. The first six days stay as they
    // are; the seventh completes the week and the whole set collapses into item 0.
    for (int i = 1; i <= 7; ++i) {
        days[i] = true;
        applyScheduleDayToggle(days);
    }
    EXPECT_EQ(days, (std::vector<bool>{true, false, false, false, false, false, false, false}));
    days[3] = true;  // a day while "Every day" stays checked is cleared again
    applyScheduleDayToggle(days);
    EXPECT_FALSE(days[3]);

    // The end must be later than the start by at least one second. This is stricter than reading,
    // where a stored 22:00 to 06:00 window is accepted.
    EXPECT_TRUE(isScheduleWindowValid({10, 0, 0}, {10, 0, 1}));
    EXPECT_FALSE(isScheduleWindowValid({10, 0, 0}, {10, 0, 0}));
    EXPECT_FALSE(isScheduleWindowValid({10, 0, 1}, {10, 0, 0}));
}
