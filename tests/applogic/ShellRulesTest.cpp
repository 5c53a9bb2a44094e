// The update check's rules, the login images' sizes, the tray menu, the popup's queue and tick
// machine and placement, the hub's routes for the bridge's codes, the locales tried for GTK's
// own texts, and the window a message box opens on.
#include <gtest/gtest.h>

#include "dunmere/app/shell/logic/BoxParent.h"
#include "dunmere/app/shell/logic/HubRoutes.h"
#include "dunmere/app/shell/logic/ImageFit.h"
#include "dunmere/app/shell/logic/NotificationQueue.h"
#include "dunmere/app/shell/logic/ShownValues.h"
#include "dunmere/app/shell/logic/ToolkitLanguage.h"
#include "dunmere/app/shell/logic/TrayMenuModel.h"
#include "dunmere/app/shell/logic/UpdateRules.h"
#include "synccore/GuiBridge.h"

using namespace Brisel::Sync;
using Nimbrel::makeSAXRecord;

TEST(UpdateRules, ManifestVersionAgainstOurs) {
    const std::string own = "23.232.0.8722";
    struct Case {
        Nimbrel::SAXRecordList manifest;
        bool newer;
    } cases[] = {
        {{makeSAXRecord({{"version", "23.232.1.0"}, {"win32url", "https://d.example/x"}})}, true},
        {{makeSAXRecord({{"version", "23.232.0.8723"}})}, true},
        {{makeSAXRecord({{"version", "23.232.0.8722"}})}, false},
        {{makeSAXRecord({{"version", "23.231.9.9999"}})}, false},
        {{makeSAXRecord({{"version", "24.0"}})}, false},
        {{makeSAXRecord({{"win32url", "https://d.example/x"}})}, false},
        {{}, false},
        {{makeSAXRecord({{"version", "1.0.0.0"}}), makeSAXRecord({{"version", "99.0.0.0"}})},
         false},  // first only
    };
    for (const auto& c : cases) EXPECT_EQ(judgeManifest(c.manifest, own).newer, c.newer);
    EXPECT_EQ(judgeManifest(cases[0].manifest, own).downloadUrl, "https://d.example/x");
}

TEST(UpdateRules, WhereManifestsComeFromAndWhatMayBeOpened) {
    EXPECT_TRUE(manifestUrlAllowed("https://updates.example.org/m.xml", false));
    EXPECT_FALSE(manifestUrlAllowed("http://updates.example.org/m.xml", false));
    EXPECT_TRUE(manifestUrlAllowed("http://updates.example.org/m.xml", true));
    EXPECT_TRUE(manifestUrlAllowed("http://127.0.0.1:8080/m.xml", false));
    // Names that only look like loopback addresses are looked up through DNS.
    for (const char* host : {"127.0.0.999", "127.0.0.256", "127.0.0.09", "127..0.1", "127.1"})
        EXPECT_FALSE(manifestUrlAllowed(std::string("http://") + host + "/m.xml", false)) << host;
    EXPECT_TRUE(manifestUrlAllowed("http://[::1]:8080/m.xml", false));
    EXPECT_FALSE(manifestUrlAllowed("file:///etc/passwd", true));
    EXPECT_FALSE(manifestUrlAllowed("not a url", true));
    EXPECT_TRUE(downloadUrlAllowed("https://d.example/setup"));
    EXPECT_FALSE(downloadUrlAllowed("http://d.example/setup"));
    EXPECT_FALSE(downloadUrlAllowed("javascript:alert(1)"));
    EXPECT_FALSE(downloadUrlAllowed(""));
}

TEST(ImageFit, LoginImageWithinTwoHundredByFifty) {
    struct Case {
        PixelSize in, out;
    } cases[] = {
        {{250, 50}, {200, 40}}, {{400, 100}, {200, 50}}, {{200, 50}, {200, 50}}, {{100, 20}, {100, 20}},
        {{100, 100}, {50, 50}}, {{333, 49}, {200, 29}},  {{201, 1}, {200, 0}},
    };
    for (const auto& c : cases) {
        const PixelSize got = loginImageSize(c.in);
        EXPECT_EQ(got, c.out) << c.in.width << "x" << c.in.height << " -> " << got.width << "x" << got.height;
    }
    EXPECT_EQ(profileImageSize(), (PixelSize{64, 64}));
}

namespace {

std::string describe(const std::vector<TrayMenuEntry>& menu) {
    std::string out;
    for (const auto& e : menu) {
        if (!out.empty()) out += " / ";
        out += e.kind == TrayMenuEntry::separator ? "-" : std::to_string(e.id) + (e.enabled ? "" : "(off)");
        if (e.kind == TrayMenuEntry::check) out += "[x]";
    }
    return out;
}

}  // namespace

TEST(TrayMenuModel, ItemsFollowTheEngineState) {
    EXPECT_EQ(describe(trayMenuModel(false, "unused")),
              "10002 / - / 10022 / - / 10023 / 10012[x] / - / 10008");
    const auto running = trayMenuModel(true, "Realtime: 1.50 GB, 1234 files");
    EXPECT_EQ(describe(running),
              "10002 / - / 10014 / - / 10022 / - / 10009(off) / - / 10023 / 10021 / 10012[x] / - / 10008");
    EXPECT_EQ(running[6].label, "Realtime: 1.50 GB, 1234 files");
    EXPECT_EQ(running.front().label, "Open Website");
    EXPECT_EQ(running[10].label, "Start at Login");
    EXPECT_EQ(trayTotalsLine(0, 0, "Realtime: ", " files"), "Realtime: 0 B, 0 files");
    EXPECT_EQ(trayTotalsLine(1610612736LL, 1234, "Realtime: ", " files"), "Realtime: 1.50 GB, 1234 files");
}

TEST(NotificationQueue, SevenNoticesKeepTheNewestSixEachShownSixteenTicks) {
    NotificationQueue queue;
    for (int i = 1; i <= 7; ++i) queue.add({"t" + std::to_string(i), "m"});
    EXPECT_EQ(queue.queued(), 6u);
    bool visible = false;
    std::vector<std::string> shown;
    std::vector<int> shownAtTick;
    for (int tick = 0; tick < 6 * 17 + 5; ++tick) {
        Notice notice;
        switch (queue.tick(visible, notice)) {
            case NotificationQueue::Action::show:
                shown.push_back(notice.title);
                shownAtTick.push_back(tick);
                visible = true;
                break;
            case NotificationQueue::Action::hide:
                visible = false;
                break;
            case NotificationQueue::Action::none:
                break;
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"t2", "t3", "t4", "t5", "t6", "t7"}));
    // Shown on a tick, hidden on the 16th after it, the next shown on the tick after that.
    for (std::size_t i = 1; i < shownAtTick.size(); ++i) EXPECT_EQ(shownAtTick[i] - shownAtTick[i - 1], 17);
    EXPECT_FALSE(visible);
    EXPECT_EQ(queue.counter(), -1);
}

TEST(NotificationQueue, ClosedPopupMovesOnAtTheNextTick) {
    NotificationQueue queue;
    Notice notice;
    EXPECT_EQ(queue.tick(false, notice), NotificationQueue::Action::none);  // empty: nothing
    queue.add({"a", "1"});
    queue.add({"b", "2"});
    EXPECT_EQ(queue.tick(false, notice), NotificationQueue::Action::show);
    EXPECT_EQ(notice.title, "a");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(queue.tick(true, notice), NotificationQueue::Action::none);
    EXPECT_EQ(queue.counter(), 4);
    // The user closed it: the next tick finds it hidden and shows the next notice at once.
    EXPECT_EQ(queue.tick(false, notice), NotificationQueue::Action::show);
    EXPECT_EQ(notice.title, "b");
    EXPECT_EQ(queue.counter(), 0);
}

TEST(NotificationQueue, PlacementOnTheDisplay) {
    EXPECT_EQ(popupPosition(1920, 1080, 410), (ScreenPoint{1490, 930}));
    EXPECT_EQ(statusWindowPosition(1920, 1080, 410), (ScreenPoint{1460, 780}));
}

TEST(HubRoutes, EveryCodeOfTheBridgeHasItsAction) {
    EXPECT_EQ(hubActionFor(GUI_ACTIVITY_BEGIN), HubAction::activityBegin);
    EXPECT_EQ(hubActionFor(GUI_NOTIFY), HubAction::notify);
    EXPECT_EQ(hubActionFor(GUI_UNUSED_6), HubAction::nothing);
    EXPECT_EQ(hubActionFor(GUI_LOGIN_FAILED), HubAction::loginFailed);
    EXPECT_EQ(hubActionFor(GUI_TASK_BEGIN), HubAction::taskBegin);
    EXPECT_EQ(hubActionFor(GUI_REFRESH_STATUS), HubAction::refreshStatus);
    EXPECT_EQ(hubActionFor(GUI_ACCOUNT_CHANGED), HubAction::accountChanged);
    EXPECT_EQ(hubActionFor(GUI_SHOW_MAIN_WINDOW), HubAction::showMainWindow);
    EXPECT_EQ(hubActionFor(GUI_RELOAD_ACTIVITY), HubAction::reloadActivity);
    for (int code : {17, -1, 23}) EXPECT_EQ(hubActionFor(code), HubAction::dropped) << code;
    int routed = 0;
    for (int code = 0; code <= 22; ++code) routed += hubActionFor(code) != HubAction::dropped;
    EXPECT_EQ(routed, 22);
}

TEST(HubRoutes, NoticesAndTheirForceFlag) {
    struct Case {
        int kind;
        std::string text;
        bool showAll;
        std::string shown;
        bool force, logged;
    } cases[] = {
        {NOTIFY_SHARE_LINK, "https://l", true,
         "A link has been created and copied to your clipboard ready for sharing", false, false},
        {NOTIFY_SHARE_LINK, "", true, "Failed to create share link for ", false, false},
        {NOTIFY_ERROR, "boom", true, "boom", true, true},
        {NOTIFY_ERROR, "boom", false, "boom", false, true},
        {NOTIFY_INFO, "done", true, "done", false, true},
        {3, "other", true, "other", false, true},
    };
    for (const auto& c : cases) {
        const NoticeRoute r = routeNotice(c.kind, c.text, c.showAll);
        EXPECT_EQ(r.text, c.shown);
        EXPECT_EQ(r.title, "Ostrel App");
        EXPECT_EQ(r.force, c.force) << c.kind;
        EXPECT_EQ(r.toMainWindowLog, c.logged) << c.kind;
    }
    // After a link that did not reach the clipboard (the hub said so, showing the link), the
    // "copied" notice is not shown; a failure to create the link still is.
    EXPECT_FALSE(routeNotice(NOTIFY_SHARE_LINK, "a.txt", true, false).show);
    EXPECT_TRUE(routeNotice(NOTIFY_SHARE_LINK, "", true, false).show);
    EXPECT_TRUE(routeNotice(NOTIFY_SHARE_LINK, "a.txt", true, true).show);
    EXPECT_TRUE(routeNotice(NOTIFY_ERROR, "boom", true, false).show);
    EXPECT_TRUE(noticeShown(false, true));
    EXPECT_FALSE(noticeShown(false, false));
}

// GTK's texts follow the program's language where the machine has its locale: the user's own
// locale when it is of that language, else the language's; English ("C.UTF-8") where neither
// exists, never another language's.
TEST(ToolkitLanguage, MessageLocalesToTry) {
    struct Case {
        const char* language;
        const char* user;
        std::vector<std::string> locales;
    } cases[] = {
        {"german", "de_AT.UTF-8", {"de_AT.UTF-8", "de_DE.UTF-8", "C.UTF-8"}},
        {"german", "fr_FR.UTF-8", {"de_DE.UTF-8", "C.UTF-8"}},
        {"french", "", {"fr_FR.UTF-8", "C.UTF-8"}},
        {"french", "C", {"fr_FR.UTF-8", "C.UTF-8"}},
        {"english", "de_DE.UTF-8", {"en_US.UTF-8", "C.UTF-8"}},
        {"english", "en_GB.UTF-8", {"en_GB.UTF-8", "en_US.UTF-8", "C.UTF-8"}},
        {"klingon", "", {"en_US.UTF-8", "C.UTF-8"}},
        {"chinese-traditional", "zh_TW.UTF-8", {"zh_TW.UTF-8", "C.UTF-8"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageLocales(c.language, c.user), c.locales) << c.language << " " << c.user;
}

// Dates follow the language as GTK's texts do, but English keeps the program's own form, and a
// machine without the language's locale keeps it too rather than showing the bare "C" form.
TEST(ToolkitLanguage, DateLocalesToTry) {
    struct Case {
        const char* language;
        const char* user;
        std::vector<std::string> locales;
    } cases[] = {
        {"german", "de_AT.UTF-8", {"de_AT.UTF-8", "de_DE.UTF-8"}},
        {"french", "en_GB.UTF-8", {"fr_FR.UTF-8"}},
        {"french", "", {"fr_FR.UTF-8"}},
        {"english", "en_GB.UTF-8", {}},
        {"english", "de_DE.UTF-8", {}},
        {"klingon", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dateLocales(c.language, c.user), c.locales) << c.language << " " << c.user;
}

// The dates and the decimal point of a locale the machine has, the day and time as given; none of
// the locales there: no date form, and a point.
TEST(ToolkitLanguage, TheLocalesFormsOfDatesAndNumbers) {
    for (const char* name : {"fr_FR.UTF-8", "de_DE.UTF-8"}) {
        const locale_t found = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        if (!found) GTEST_SKIP() << "the machine has no locale " << name;
        ::freelocale(found);
    }
    struct Case {
        std::vector<std::string> locales;
        const char* point;
        const char* dayTime;
        const char* day;
    } cases[] = {
        {{"fr_FR.UTF-8"}, ",", "29/02/2024 23:05:09", "29/02/2024"},
        {{"no_SUCH.UTF-8", "de_DE.UTF-8"}, ",", "29.02.2024 23:05:09", "29.02.2024"},
        {{"no_SUCH.UTF-8"}, ".", "", ""},
        {{}, ".", "", ""},
    };
    for (const auto& c : cases) {
        const std::string first = c.locales.empty() ? "none" : c.locales.back();
        EXPECT_EQ(decimalPointOf(c.locales), c.point) << first;
        const LocaleDates dates(c.locales, "%Y-%m-%d");
        EXPECT_EQ(dates.dayTimeText(2024, 2, 29, 23, 5, 9), c.dayTime) << first;
        EXPECT_EQ(dates.dayText(2024, 2, 29), c.day) << first;
    }
}

// A list of languages names each in its own language; one the program knows no name for keeps the
// catalogue's.
TEST(ToolkitLanguage, EachLanguageByItsOwnName) {
    const std::pair<const char*, const char*> names[] = {{"english", "English"},
                                                         {"french", "Fran\u00e7ais"},
                                                         {"german", "Deutsch"},
                                                         {"spanish", "Espa\u00f1ol"},
                                                         {"chinese-traditional", "\u7e41\u9ad4\u4e2d\u6587"},
                                                         {"klingon", "klingon"}};
    for (const auto& [language, name] : names) EXPECT_EQ(languageOwnName(language), name) << language;
}

TEST(BoxParent, TheBoxOpensOnTheTopmostWindow) {
    // One word per window, oldest first; its letters: s shown, t kept on top, m modal, n notice,
    // a asked for by the caller, f has the focus. "-" a window that is not shown.
    auto windows = [](const std::vector<std::string>& words) {
        std::vector<BoxWindow> out;
        for (const auto& word : words) {
            BoxWindow w;
            w.shown = word.find('s') != std::string::npos;
            w.staysOnTop = word.find('t') != std::string::npos;
            w.modal = word.find('m') != std::string::npos;
            w.notice = word.find('n') != std::string::npos;
            w.asked = word.find('a') != std::string::npos;
            w.active = word.find('f') != std::string::npos;
            out.push_back(w);
        }
        return out;
    };
    struct Case {
        std::vector<std::string> windows;
        int parent;
        const char* why;
    } cases[] = {
        {{}, -1, "no window"},
        {{"-", "-a"}, -1, "none shown"},
        {{"sf"}, 0, "the one window"},
        {{"sf", "st"}, 1, "the approval question kept on top, above the main window that has the focus"},
        {{"saf", "st"}, 1, "above the window the caller asked for too"},
        {{"st", "sf"}, 0, "whatever was made first"},
        {{"sf", "sm"}, 1, "a modal dialog above the window it holds back"},
        {{"s", "sm", "st"}, 2, "a window kept on top above a modal dialog of an ordinary one"},
        {{"st", "stm"}, 1, "a modal dialog of a window kept on top, above it"},
        {{"sf", "stn"}, 0, "never the passing notice"},
        {{"stn"}, -1, "the notice alone"},
        {{"sf", "-t"}, 0, "a hidden window kept on top does not count"},
        {{"st", "st"}, 1, "of two kept on top, the one made last"},
        {{"st", "st", "s"}, 1, "the one made last of the topmost kind"},
        {{"sta", "st"}, 0, "of two kept on top, the one asked for"},
        {{"stf", "st"}, 0, "of two kept on top, the one with the focus"},
        {{"s", "sa"}, 1, "of ordinary windows, the one asked for"},
        {{"sa", "sf"}, 0, "the one asked for before the one with the focus"},
        {{"sf", "s"}, 0, "the one with the focus before the last made"},
    };
    for (const auto& c : cases) EXPECT_EQ(boxParentIndex(windows(c.windows)), c.parent) << c.why;
}
