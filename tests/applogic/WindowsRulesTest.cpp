// What the main window, the approval question and the "Recent Errors" window decide, without a
// display: status-line texts, the Home page's refresh, the activity rows (filter, search, sort,
// labels, details, CSV) and the approval choices.
#include <gtest/gtest.h>

#include <set>

#include "dunmere/app/windows/logic/ActivityRows.h"
#include "dunmere/app/windows/logic/ApprovalChoices.h"
#include "dunmere/app/windows/logic/HomeStatus.h"
#include "dunmere/app/windows/logic/StatusLines.h"
#include "support/TestSupport.h"

using namespace Brisel::Sync;
using dunmere::test::ScopedEnv;

namespace {

// Builds one activity record dated at noon UTC in March 2026, so that a test names just the fields
// it is about. `day` moves the date and nothing else; it has to be a real day of March, 1 to 31.
// The second constructor argument is 0 throughout, and the returned KwActivityPtr takes over the
// new object.
KwActivityPtr row(int type, const std::string& message, const std::string& path, const std::string& who = "",
                  int day = 1) {
    return KwActivityPtr(new KwActivity(Poco::DateTime(2026, 3, day, 12, 0, 0), 0, type, message, path, who));
}

// Reduces the rows to their messages, in order. One comparison then shows both which rows are left
// and how they are sorted, which works because the tests below use the message as a row's name:
// give a new row a message of its own.
std::vector<std::string> messages(const ActivityRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r->message);
    return out;
}

// Hands the text back unchanged, so the expectations can be written in the English source text.
// Where a test must show that a text went through the translation, it passes a lambda that puts
// angle brackets around it instead.
const Translate identity = [](const std::string& text) { return text; };

}  // namespace

// With dropPrefix, everything up to the first colon goes and so do the later colons: "a:b:c"
// becomes "bc", and a text without a colon becomes empty. The limit is 40 bytes, not characters:
// 40 stay whole, 41 become 40 and "...". With 39 letters and a two-byte é, byte 40 falls inside
// the é, so it goes whole. In the last case 38 + 3 + 1 = 42 bytes follow the prefix and the euro
// sign holds bytes 39 to 41, so 38 letters stay.
TEST(StatusLines, Shortening) {
    const std::string forty(40, 'x');
    struct Case {
        std::string text;
        bool dropPrefix;
        std::string expected;
    } cases[] = {
        {"abc", true, ""},
        {"a:b:c", true, "bc"},
        {"Scanning : C:\\data", true, " C\\data"},
        {"a:", true, ""},
        {forty, false, forty},
        {forty + "y", false, forty + "..."},
        {"Scanning Directories", false, "Scanning Directories"},
        // A path of non-ASCII names is cut at a character boundary, never inside one (a cut inside
        // one leaves invalid UTF-8, which the toolkit shows as an empty line).
        {std::string(39, 'a') + "\xC3\xA9" + "tail", false, std::string(39, 'a') + "..."},
        {"x:" + std::string(38, 'b') + "\xE2\x82\xAC" + "z", true, std::string(38, 'b') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortenStatusText(c.text, c.dropPrefix), c.expected) << c.text << " / " << c.dropPrefix;
}

// The separator " : " is written only when there is a status before it, so a detail alone stands
// without a leading colon. A total of 0 is shown as it is, "5 / 0".
TEST(StatusLines, Composition) {
    EXPECT_EQ(composeStatusText("Scanning Directories", progressDetail(7, 100)), "Scanning Directories : 7 / 100");
    EXPECT_EQ(composeStatusText("Scanning Directories", "file.txt"), "Scanning Directories : file.txt");
    EXPECT_EQ(composeStatusText("", progressDetail(5, 0)), "5 / 0");
    // The two functions chained: "Backup : 3 / 10" loses everything up to its colon, but the space
    // after the colon stays. That is where the leading blank comes from.
    EXPECT_EQ(shortenStatusText(composeStatusText("Backup", progressDetail(3, 10)), true), " 3 / 10");
}

TEST(HomeStatus, RefreshViewModel) {
    // The state that every case starts from. Fields not set here keep the defaults of HomeInputs,
    // and cases depend on them: the first needs no storage record and no folder limit, and "time
    // controls inside the schedule" needs insideSchedule to be true unless changed.
    HomeInputs signedIn;
    signedIn.signedIn = true;
    signedIn.profile = "alice";
    signedIn.engineRunning = true;
    signedIn.totalBytes = 2048;
    signedIn.totalFiles = 3;

    // `change` edits a copy of the signed-in state, and `check` looks at the fields the case is
    // about instead of comparing a whole HomeView. A field that a case does not mention is
    // therefore not pinned by it.
    struct Case {
        const char* what;
        std::function<void(HomeInputs&)> change;
        std::function<void(const HomeView&)> check;
    } cases[] = {
        {"running, no storage record", [](HomeInputs&) {},
         [](const HomeView& v) {
             // Being signed in is not enough for the account line: without a storage record it
             // stays "--". The button names the opposite of the present state, so a running sync
             // offers "Pause". The 2048 bytes of the starting state read "2 KB".
             EXPECT_EQ(v.loginStatusText, "Logged in as: alice");
             EXPECT_EQ(v.accountText, "--");
             EXPECT_EQ(v.syncStateText, "Sync is On");
             EXPECT_EQ(v.syncStateImage, "./cbok30.png");
             EXPECT_EQ(v.toggleLabel, "Pause");
             EXPECT_TRUE(v.syncNowEnabled);
             EXPECT_EQ(v.serverTotalsText, "2 KB, 3 files");
             EXPECT_EQ(v.recentErrorsText, "None");
             EXPECT_EQ(v.warningText, "");
             EXPECT_EQ(v.serverFoldersText, "Server Folders");
             EXPECT_FALSE(v.bandwidthNoticeShown);
         }},
        {"unlimited storage",
         [](HomeInputs& in) {
             // A size limit of "0 B" means that there is no limit, so it must not come out as "of
             // 0 B available". haveStorage has to be set as well, or the line would stay "--".
             in.haveStorage = true;
             in.storageUsage = "1.5 GB";
             in.sizeLimit = "0 B";
         },
         [](const HomeView& v) { EXPECT_EQ(v.accountText, "Using 1.5 GB of Unlimited Storage"); }},
        {"limited storage",
         [](HomeInputs& in) {
             // Usage and limit arrive as finished texts and are shown as they are; no number is
             // worked out from them.
             in.haveStorage = true;
             in.storageUsage = "1 GB";
             in.sizeLimit = "5 GB";
         },
         [](const HomeView& v) { EXPECT_EQ(v.accountText, "Using 1 GB of 5 GB available"); }},
        {"my files disabled",
         [](HomeInputs& in) {
             // The same storage values as in the limited case, so the flag alone accounts for the
             // "--".
             in.haveStorage = true;
             in.storageUsage = "1 GB";
             in.sizeLimit = "5 GB";
             in.myFilesDisabled = true;
         },
         [](const HomeView& v) { EXPECT_EQ(v.accountText, "--"); }},
        {"not signed in", [](HomeInputs& in) { in.signedIn = false; },
         [](const HomeView& v) {
             // The profile name is still "alice" here, yet it is not shown. The account line is
             // hidden through accountShown, so a window has to look at that flag and not just at
             // the text.
             EXPECT_EQ(v.loginStatusText, "Not Logged in");
             EXPECT_FALSE(v.accountShown);
         }},
        {"engine stopped", [](HomeInputs& in) { in.engineRunning = false; },
         [](const HomeView& v) { EXPECT_EQ(v.serverTotalsText, "0 B, 0 files"); }},
        {"sync disabled wins over the folder warning",
         [](HomeInputs& in) {
             // Both conditions hold at once, which settles the order of the warnings: disabled
             // sync first, then the missing folders, then the update notice. The one warning line
             // shows the first that applies.
             in.syncDisabled = true;
             in.limitSync = true;
         },
         [](const HomeView& v) {
             // engineRunning is still true and the totals are still 2048 bytes and 3 files.
             // syncDisabled overrides both: the totals read "DISABLED", the button offers "Start"
             // and syncing now is not possible.
             EXPECT_EQ(v.warningText, "WARNING: Sync is disabled, nothing will be synced");
             EXPECT_EQ(v.serverTotalsText, "DISABLED");
             EXPECT_EQ(v.toggleLabel, "Start");
             EXPECT_EQ(v.syncStateImage, "./cbpause30.png");
             EXPECT_FALSE(v.syncNowEnabled);
         }},
        {"folder warning wins over the update notice",
         [](HomeInputs& in) {
             // limitSync without any enabledFolders is what raises the folder warning. With
             // folders counted, as in the cases of one and three below, the same flag changes the
             // folder label.
             in.limitSync = true;
             in.newerVersion = true;
         },
         [](const HomeView& v) { EXPECT_EQ(v.warningText, "WARNING: No Server Folders selected for Sync"); }},
        {"update notice", [](HomeInputs& in) { in.newerVersion = true; },
         [](const HomeView& v) {
             EXPECT_EQ(v.warningText, "New Version is available, Click on the Help tab to start the update.");
         }},
        {"three selected folders",
         [](HomeInputs& in) {
             // The count appears when the sync is limited to chosen folders, and the text then
             // ends in a line break that belongs to it. Without the limit the label is plain
             // "Server Folders", with no break.
             in.limitSync = true;
             in.enabledFolders = 3;
         },
         [](const HomeView& v) { EXPECT_EQ(v.serverFoldersText, "Server Folders (3 folders)\n"); }},
        {"one selected folder",
         [](HomeInputs& in) {
             // One folder takes the singular; three above take the plural.
             in.limitSync = true;
             in.enabledFolders = 1;
         },
         [](const HomeView& v) { EXPECT_EQ(v.serverFoldersText, "Server Folders (1 folder)\n"); }},
        {"one bandwidth limit", [](HomeInputs& in) { in.downloadLimit = 500; },
         [](const HomeView& v) {
             // A limit in one direction is enough for the notice: the case sets downloadLimit
             // alone.
             EXPECT_TRUE(v.bandwidthNoticeShown);
             EXPECT_EQ(v.bandwidthNoticeText, "Note : Bandwidth Limits have been enabled for file transfers");
         }},
        {"time controls outside the schedule",
         [](HomeInputs& in) {
             // The notice needs both conditions, time controls in use and a moment outside the
             // schedule. The next case leaves out the second and expects nothing to be shown.
             in.timeActiveControls = true;
             in.insideSchedule = false;
         },
         [](const HomeView& v) { EXPECT_TRUE(v.timeActiveShown); }},
        {"time controls inside the schedule", [](HomeInputs& in) { in.timeActiveControls = true; },
         [](const HomeView& v) { EXPECT_FALSE(v.timeActiveShown); }},
        {"counts",
         [](HomeInputs& in) {
             // Counts are written as bare digits, 2000 without a thousands separator. No recent
             // errors read "None" instead of "0", as the first case shows.
             in.recentErrors = 2000;
             in.skippedFiles = 1;
         },
         [](const HomeView& v) {
             EXPECT_EQ(v.recentErrorsText, "2000");
             EXPECT_EQ(v.skippedFilesText, "1");
         }},
    };
    // Every case works on a fresh copy of the signed-in state, so no case can affect another and
    // their order does not matter. The trace puts the case's name on failures raised inside the
    // lambdas.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HomeInputs in = signedIn;
        c.change(in);
        c.check(homeView(in, identity));
    }
    // Texts pass the translation.
    const HomeView german = homeView(signedIn, [](const std::string& t) { return "<" + t + ">"; });
    // The brackets show which pieces are looked up as one text. "Logged in as: " is translated
    // together with its trailing space, and the profile name stays outside because it is no
    // program text.
    EXPECT_EQ(german.syncStateText, "<Sync is On>");
    EXPECT_EQ(german.loginStatusText, "<Logged in as: >alice");
    // Every word of the account and totals lines, not only some.
    HomeInputs storage = signedIn;
    // Storage values are added because the signed-in state has no record and would show "--" with
    // nothing to translate.
    storage.haveStorage = true;
    storage.storageUsage = "103 B";
    storage.sizeLimit = "0 B";
    storage.totalBytes = 88;
    storage.totalFiles = 4;
    const HomeView marked = homeView(storage, [](const std::string& t) { return "<" + t + ">"; });
    // The account line is put together from "Using ", " of " and "Unlimited Storage", with the
    // usage between them untranslated. The spaces are part of the looked-up texts, so changing one
    // here means changing the catalogue entry too. In the totals only " files" is looked up.
    EXPECT_EQ(marked.accountText, "<Using >103 B< of ><Unlimited Storage>");
    EXPECT_EQ(marked.serverTotalsText, "88 B, 4< files>");
}

TEST(HomeStatus, ConnectionLineAndLogName) {
    // An empty server address decides that nobody is logged in, even when a user name is given.
    EXPECT_EQ(connectionLine("", "alice", identity), "Not Logged into server");
    EXPECT_EQ(connectionLine("https://f.example", "alice", identity), "Connected to https://f.example as alice");
    EXPECT_EQ(exportedLogFileName("2024-03-05-14-07-09"), "Exported_zadododoraz_2024-03-05-14-07-09.log");
}

TEST(ActivityRows, FilterSelectorsAndLabels) {
    // Maps the position in the filter list to the selector for the query. A position that is not
    // in the list, such as -1, gives 0.
    EXPECT_EQ(activitySelectorFor(0), ACTIVITY_FILTER_ALL_BUT_SKIPPED);
    EXPECT_EQ(activitySelectorFor(1), ACTIVITY_FILTER_PROBLEMS);
    EXPECT_EQ(activitySelectorFor(2), ACTIVITY_SKIPPED);
    EXPECT_EQ(activitySelectorFor(-1), 0);
    // The types as they are stored, with the words shown for them. Types 5 and 6 share "Error",
    // and an unknown type such as 99 falls back to "Download" instead of an empty label.
    const std::pair<int, const char*> labels[] = {{1, "Download"}, {2, "Upload"}, {3, "Conflict"}, {4, "Delete"},
                                                  {5, "Error"},    {6, "Error"},  {7, "Skip"},     {99, "Download"}};
    for (const auto& l : labels) EXPECT_EQ(activityTypeLabel(l.first), l.second) << l.first;
    EXPECT_EQ(ignoredFilesLine(12, 2048), "12 files (incl. system files) ignored (2 KB)");
    EXPECT_EQ(withoutLongPathPrefix("\\\\?\\C:\\Data\\a.txt"), "C:\\Data\\a.txt");
    EXPECT_EQ(withoutLongPathPrefix("\\\\?\\UNC\\srv\\share"), "UNC\\srv\\share");
    // The prefix is taken off only at the start of the path. The same characters further on belong
    // to a name and must stay.
    EXPECT_EQ(withoutLongPathPrefix("/home/a/x\\\\?\\"), "/home/a/x\\\\?\\");
}

TEST(ActivityRows, Search) {
    // `kept` lists the messages of the rows that remain, in their first order. The search looks
    // for a part of the path: "DATA" finds "/home/a/Data/x.txt" once A to Z are folded, and an
    // empty search keeps every row.
    struct Case {
        std::string search;
        std::vector<std::string> kept;
    } cases[] = {
        {"", {"one", "two", "three"}},
        {"DATA", {"one"}},                         // ASCII letters match in any case
        {"\xC3\x89", {}},                          // É does not match é: only A-Z are folded
        {"\xC3\xA9", {"two"}},
        {"message", {}},                           // messages are not searched
        {"\\\\?\\", {"three"}},                    // the long-path prefix is part of the path searched
    };
    for (const auto& c : cases) {
        // Built anew for each case, because narrowActivityRows removes rows from the vector it is
        // given.
        ActivityRows rows{row(1, "one", "/home/a/Data/x.txt"), row(1, "two", "/home/a/caf\xC3\xA9.txt"),
                          row(1, "three", "\\\\?\\C:\\y.txt")};
        narrowActivityRows(rows, c.search);
        EXPECT_EQ(messages(rows), c.kept) << c.search;
    }
}

TEST(ActivityRows, SortPredicatesPerWindow) {
    // The order differs from field to field so that a wrong sort key shows. By path the rows read
    // b, a, c, by message a, b, c and by type a, c, b. The "Path" case sorts downwards and expects
    // c, b, a; a sort by path would give c, a, b.
    const ActivityRows base{row(5, "b-msg", "/p1", "zed", 2), row(2, "a-msg", "/p2", "amy", 3),
                            row(3, "c-msg", "/p3", "bob", 1)};
    // The same column number means different fields in the two windows, so `columns` has to say
    // whose numbering applies. Column 2 gives a, b, c on the page but sorts by "Who" in the
    // viewer, giving a, c, b.
    struct Case {
        ActivityColumns columns;
        int column;
        bool ascending;
        std::vector<std::string> order;
    } cases[] = {
        {ActivityColumns::page, 0, false, {"a-msg", "b-msg", "c-msg"}},  // newest first
        {ActivityColumns::page, 0, true, {"c-msg", "b-msg", "a-msg"}},
        {ActivityColumns::page, 1, true, {"a-msg", "c-msg", "b-msg"}},   // by type 2, 3, 5
        {ActivityColumns::page, 2, true, {"a-msg", "b-msg", "c-msg"}},
        {ActivityColumns::page, 3, false, {"c-msg", "b-msg", "a-msg"}},  // "Path" orders by message
        {ActivityColumns::page, 4, true, {"a-msg", "c-msg", "b-msg"}},   // by who
        {ActivityColumns::viewer, 2, true, {"a-msg", "c-msg", "b-msg"}}, // "Who" is column 2 there
        {ActivityColumns::viewer, 4, true, {"a-msg", "b-msg", "c-msg"}},
        {ActivityColumns::page, 7, true, {"b-msg", "a-msg", "c-msg"}},   // no such column: unchanged
    };
    // Sorting works in place, so each case sorts a copy. The case with column 7 relies on this: it
    // must still find the order b, a, c of the untouched rows.
    for (const auto& c : cases) {
        ActivityRows rows = base;
        sortActivityRows(rows, c.column, c.ascending, c.columns);
        EXPECT_EQ(messages(rows), c.order) << c.column << " " << c.ascending;
    }
    // Byte-wise and case-sensitive; the shorter of two prefixes first.
    EXPECT_TRUE(activityLessByMessage(row(1, "B", ""), row(1, "a", "")));
    // "ab" is the start of "abc" and sorts before it, as a plain string comparison does.
    EXPECT_TRUE(activityLessByMessage(row(1, "ab", ""), row(1, "abc", "")));
    // The "greater" form serves the descending order: it is true when its first row belongs in
    // front, here "b" before "a".
    EXPECT_TRUE(activityGreaterByFriendlyName(row(1, "", "", "b"), row(1, "", "", "a")));
}

TEST(ActivityRows, DetailsText) {
    const KwActivityPtr bad = row(7, "TDNX-50021-Bad characters in file name", "/home/a/x");
    // The flag is false, so the explanation stays away although the message carries the code. The
    // two lines are separated by a carriage return and a line feed.
    EXPECT_EQ(activityDetailsText(*bad, false, identity),
              "Path: /home/a/x\r\nMessage: TDNX-50021-Bad characters in file name");
    // The explanation follows the message directly, so any line break between the two has to be
    // part of the explanation's own text.
    EXPECT_EQ(
        activityDetailsText(*bad, true, identity),
        "Path: /home/a/x\r\nMessage: TDNX-50021-Bad characters in file name" + badCharactersExplanation());
    // The comparison above calls the same function on both sides and would not notice a changed
    // text. The fixed length in bytes does notice an edit that makes it longer or shorter, and has
    // to be updated with such an edit.
    EXPECT_EQ(badCharactersExplanation().size(), 462u);
    // The code in the path alone adds nothing.
    const KwActivityPtr pathOnly = row(7, "skipped", "/home/TDNX-50021");
    EXPECT_EQ(activityDetailsText(*pathOnly, true, identity), "Path: /home/TDNX-50021\r\nMessage: skipped");
    // Both labels pass the translation; the path and the message stay as recorded.
    EXPECT_EQ(activityDetailsText(*pathOnly, false, [](const std::string& t) { return "<" + t + ">"; }),
              "<Path: >/home/TDNX-50021\r\n<Message: >skipped");
}

// The windows write a row's date in the runner's pattern, in local time, unless that pattern
// writes English words (month or weekday names, AM or PM) and another language is shown: then in
// that language's own form, from the first of its locales the machine has. A pattern of numbers
// alone stays as the server set it.
TEST(ActivityRows, DatesInTheLanguageShown) {
    // "UTC0" is a zone with no offset and no daylight saving time, so the row's noon reads 12:00
    // whatever zone the machine is set to.
    const ScopedEnv utc("TZ", "UTC0");
    const KwActivityPtr r = row(1, "", "", "", 16);    // 2026-03-16 12:00 UTC
    // The letters are those of Poco's formatter, not of strftime: %A writes AM or PM, not a
    // weekday, and %M the minutes.
    const std::string english = "%b %d, %Y %h:%M %A";  // the runner's when the server sets none
    // `locales` is tried from the front. One letter that writes a word is enough to leave the
    // pattern: "%Y-%m-%d %h:%M %a" is all numbers but for its am or pm, and still gives the German
    // form. In "%%b" the two percent signs belong together, so the b is no month name. The French
    // and German cases need those locales on the machine that runs the test.
    struct Case {
        std::string pattern;
        std::vector<std::string> locales;
        const char* text;
    } cases[] = {
        {english, {}, "Mar 16, 2026 12:00 PM"},
        {english, {"fr_FR.UTF-8"}, "16/03/2026 12:00:00"},
        {english, {"de_AT.UTF-8", "de_DE.UTF-8"}, "16.03.2026 12:00:00"},  // a locale the machine lacks
        {english, {"xx_XX.UTF-8"}, "Mar 16, 2026 12:00 PM"},               // none of them: the pattern
        {"%d.%m.%Y %H:%M", {"fr_FR.UTF-8"}, "16.03.2026 12:00"},
        {"%Y-%m-%d %h:%M %a", {"de_DE.UTF-8"}, "16.03.2026 12:00:00"},
        {"%W %Y-%m-%d", {"de_DE.UTF-8"}, "16.03.2026 12:00:00"},
        {"%Y-%m-%d %%b", {"de_DE.UTF-8"}, "2026-03-16 %b"},  // a percent sign and a letter, no name
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActivityDates(c.pattern, c.locales).text(*r), c.text)
            << c.pattern << " " << testing::PrintToString(c.locales);
    // In the machine's present zone, the pattern's and the locale's alike.
    const ScopedEnv east("TZ", "ABC-05:30");
    // In a POSIX zone text the sign is reversed: "ABC-05:30" lies five and a half hours ahead of
    // UTC, so 12:00 becomes 17:30.
    EXPECT_EQ(ActivityDates(english, {"de_DE.UTF-8"}).text(*r), "16.03.2026 17:30:00");
    EXPECT_EQ(ActivityDates(english, {}).text(*r), "Mar 16, 2026 05:30 PM");
}

TEST(ActivityRows, CsvLine) {
    // Each field is put in quotes and its own quotes are doubled, which lets commas and line
    // breaks stay inside it. A field that begins with =, +, - or @ also gets an apostrophe in
    // front, so that a spreadsheet takes it as text and not as a formula. Only the first character
    // counts: "a=b" stays as it is.
    struct Case {
        std::string field;
        std::string expected;
    } fields[] = {
        {"plain", "\"plain\""},
        {"Mar 05, 2024 02:07 PM", "\"Mar 05, 2024 02:07 PM\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"a=b", "\"a=b\""},
        {"", "\"\""},
    };
    for (const auto& f : fields) EXPECT_EQ(csvField(f.field), f.expected) << f.field;
    const KwActivityPtr r = row(3, "conflict, keep both", "/home/a/b,c.txt");
    // The columns are date, type, path and message. The date is written as the caller formatted
    // it, the type as its number and not its label, and the line ends in a single line feed.
    EXPECT_EQ(activityCsvLine(*r, "Mar 01, 2026"), "\"Mar 01, 2026\",\"3\",\"/home/a/b,c.txt\",\"conflict, keep both\"\n");
}

TEST(ActivityRows, LocalPath) {
    // Stands in for the disk, so the test needs no real files: a path exists when it is in this
    // set.
    const std::set<std::string> present{"/home/a/Nimbrel/Docs/x.txt", "/home/a/y.txt"};
    const auto exists = [&](const std::string& p) { return present.count(p) > 0; };
    // A path that exists as recorded is returned as it is. "Docs/x.txt" does not, but is found
    // once it is joined to the sync folder with a slash. When neither exists the recorded text
    // comes back, not a made-up path, and an empty path stays empty instead of turning into the
    // folder itself.
    EXPECT_EQ(activityLocalPath("/home/a/y.txt", "/home/a/Nimbrel", exists), "/home/a/y.txt");
    EXPECT_EQ(activityLocalPath("Docs/x.txt", "/home/a/Nimbrel", exists), "/home/a/Nimbrel/Docs/x.txt");
    EXPECT_EQ(activityLocalPath("gone.txt", "/home/a/Nimbrel", exists), "gone.txt");
    EXPECT_EQ(activityLocalPath("", "/home/a/Nimbrel", exists), "");
}

// Rows for the pending folders that have a question; the answer holds only the rows shown, each
// naming its question. A hold's row preselects keeping it held, and says what confirming does.
TEST(ApprovalChoices, RowsAndAnswers) {
    // Two of the five folders must get no row: Z has a question but is not pending, and "unasked"
    // is pending but has no question. The rows are read by index below, so they have to come in
    // the order of their paths.
    const SyncOperationMap folders{{"/home/a/A", SYNC_OPERATION_PENDING},
                                   {"/home/a/H", SYNC_OPERATION_PENDING},
                                   {"/home/a/R&D", SYNC_OPERATION_PENDING},
                                   {"/home/a/Z", SYNC_OPERATION_SYNC},
                                   {"/home/a/unasked", SYNC_OPERATION_PENDING}};
    ApprovalQuestions questions;
    // Every question has a different id, so the answers below show which question each row was
    // made from.
    questions["/home/a/A"].id = 11;
    questions["/home/a/H"].id = 12;
    questions["/home/a/H"].hold = true;
    questions["/home/a/H"].heldFolders = {"/home/a/H/photos"};
    questions["/home/a/R&D"].id = 13;
    questions["/home/a/Z"].id = 14;
    const std::vector<ApprovalRow> rows = approvalRows(folders, questions);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key, "/home/a/A");
    EXPECT_EQ(rows[1].key, "/home/a/H");
    EXPECT_TRUE(rows[1].hold);
    // rfind with position 0 tests whether the text starts with these words. The held folder is
    // recorded with its full path but named here as "photos", without the path of the sync folder.
    EXPECT_EQ(rows[1].explanation.rfind("Held: photos is gone", 0), 0u) << rows[1].explanation;
    EXPECT_NE(rows[1].explanation.find("deleted on the server"), std::string::npos);
    EXPECT_EQ(rows[2].key, "/home/a/R&D");
    // In a control's label a single & marks the shortcut letter and is not shown, so it is
    // doubled. The key keeps the single &, because the answer is looked up by path.
    EXPECT_EQ(rows[2].label, "/home/a/R&&D");

    // `selections` holds one choice per row, in row order. For an ordinary row 0 means sync and 1
    // revert; for a hold 0 keeps it held and 1 confirms it, which is sent as SYNC. So {1, 1, 0}
    // reverts A, confirms H and syncs R&D.
    struct Case {
        const char* what;
        std::vector<int> selections;
        SyncOperationMap operations;
        ApprovalAnswerIds answered;
    } cases[] = {
        // Untouched: the mass changes go, the hold stays unanswered (its question stays open).
        {"untouched", {0, 0, 0},
         {{"/home/a/A", SYNC_OPERATION_SYNC}, {"/home/a/R&D", SYNC_OPERATION_SYNC}},
         {{"/home/a/A", 11}, {"/home/a/R&D", 13}}},
        {"revert first, confirm the hold", {1, 1, 0},
         {{"/home/a/A", SYNC_OPERATION_REVERT}, {"/home/a/H", SYNC_OPERATION_SYNC}, {"/home/a/R&D", SYNC_OPERATION_SYNC}},
         {{"/home/a/A", 11}, {"/home/a/H", 12}, {"/home/a/R&D", 13}}},
        // The folder with '&' gets its answer, whatever its label shows.
        {"revert the ampersand folder", {0, 0, 1},
         {{"/home/a/A", SYNC_OPERATION_SYNC}, {"/home/a/R&D", SYNC_OPERATION_REVERT}},
         {{"/home/a/A", 11}, {"/home/a/R&D", 13}}},
    };
    // Both maps are compared whole, so an extra entry fails as much as a missing one: a hold left
    // at 0 must appear in neither of them.
    for (const auto& c : cases) {
        const ApprovalAnswer answer = approvalAnswer(rows, c.selections);
        EXPECT_EQ(answer.operations, c.operations) << c.what;
        EXPECT_EQ(answer.answered, c.answered) << c.what;
    }
}

TEST(ApprovalChoices, Explanation) {
    // The percentage comes in as text and is put before the percent sign as it is. An empty one
    // therefore gives "More than % changes", not a number made up in its place.
    const std::string text = approvalExplanation("10");
    EXPECT_EQ(text.rfind("More than 10% changes have been detected", 0), 0u) << text;
    EXPECT_NE(text.find("\n\nDo one of the following for each folder listed:\n\xE2\x80\xA2 To push"), std::string::npos);
    EXPECT_EQ(approvalExplanation("").rfind("More than % changes", 0), 0u);
}
