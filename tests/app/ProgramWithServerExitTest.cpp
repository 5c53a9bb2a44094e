// Dunmere told to end (SIGTERM, as at the end of the session, or Ctrl-C) while a window, a
// dialog over a dialog or a menu stands open, part filled in: whatever is open ends as if
// cancelled, so nothing of it is saved or sent, and the program exits with 0, its engine and local
// web service stopped. One row per kind of window that can stand open: a modal dialog over the
// main window, a message box, a file chooser, a question over a modal dialog, a question over a
// dialog of a window of its own, a prompt over the file browser, the engine's approval question
// (not modal) and the box of the start-up; then each dialog that opens a dialog, with one open
// over it (and over that one a box, where it opens one); then the menus: the file browser's
// popup menu, the main window's menu bar and the tray's menu, the last on a tray of the test's
// own that the test clicks as a user does.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "DrivenProgram.h"
#include "ProgramWithServerSupport.h"
#include "TrayHost.h"
#include "UserInput.h"
#include "connector/MwConnector.h"
#include "service/ServiceTestSupport.h"
#include "support/TestSupport.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;

namespace {

const char* const kFiles[] = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt",
                              "f.txt", "g.txt", "h.txt", "i.txt", "j.txt"};

std::string thisProgram() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

class ProgramEnd;
void conflictAtFirstPass(ProgramEnd& t);
void conflictCopyMade(ProgramEnd& t);
void conflictLeftAsFound(ProgramEnd& t);
void settingsLeftAsFound(ProgramEnd& t);
void noFolderAdded(ProgramEnd& t);

struct OpenWindow {
    const char* label;
    // What the driven program opens on SIGUSR2 (DrivenProgram.h); empty: the window opens by
    // itself.
    const char* drive;
    // The window standing open on top when the program is told to end.
    const char* title;
    // Before the program starts, and once it is up (before it is driven).
    std::function<void(ProgramEnd&)> prepare;
    std::function<void(ProgramEnd&)> whileUp;
    // What must hold once the program has ended: nothing of the window saved or sent.
    std::function<void(ProgramEnd&)> nothingSaved;
    // Whether the engine's thread ran (a start-up box stands before the engine starts).
    bool engineRuns = true;
    // How the program is told to end.
    int signal = SIGTERM;
    // Whether the display has a tray (TrayHost.h) in place of the main window standing in for one.
    bool tray = false;
    // What the user does once the program was told to end, before it has.
    std::function<void(ProgramEnd&)> afterSignal = nullptr;
};

void PrintTo(const OpenWindow& row, std::ostream* out) { *out << row.label; }

class ProgramEnd : public ::testing::TestWithParam<OpenWindow> {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        server.makeFolder("/alice/Docs");
        for (const char* name : kFiles)
            server.putFile(std::string("/alice/Docs/") + name, std::string("server ") + name, 1700000000);
        install.writeRunnableSettings();
        local = install.root() + "/Docs";
        makeDirs(local);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        pointDunmereAtTheInstallation(install);
        env = desktopEnvironment(install);
        // No tray on the test display: the main window opens at start and carries its commands.
        env["DUNMERE_TEST_TRAY"] = "none";
        env["DUNMERE_DRIVE"] = GetParam().drive;
        if (GetParam().tray) {
            tray.reset(new TrayHost);
            if (!tray->running()) GTEST_SKIP() << "no tray on the test display: " << tray->why();
            // The desktop's own answer: the tray above.
            env.erase("DUNMERE_TEST_TRAY");
        }
    }

public:
    // Every file of the server folder here and stored, as the first pass leaves them.
    void waitSynced() {
        long long files = 0;
        for (const auto& [path, content] : server.contentsBelow("/alice/Docs"))
            if (content != "<dir>") ++files;
        ASSERT_TRUE(eventually([&] { return install.storedFiles() == files; }, [&] { return describe(); }));
        for (const char* name : kFiles) ASSERT_TRUE(fileExists(local + "/" + name)) << describe();
    }
    // A new version of a server file, uploaded as another device of the user does.
    void uploadVersion(const std::string& name, const std::string& content) {
        Nimbrel::MwConnector device(
            {Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}})},
            false, "test");
        ASSERT_TRUE(device.Authenticate(true, true));
        const std::string file = install.root() + "/device/" + name;
        makeDirs(install.root() + "/device");
        writeFile(file, content);
        std::string error;
        ASSERT_TRUE(device.uploadFile("/alice/Docs", file, error, "sync")) << error;
    }
    // The sync folders the data folder's database holds; -1 while it is busy.
    long long storedSyncFolders() const {
        try {
            wxSQLite3Database db;
            db.Open(install.data() + "/dunmere.db");
            wxSQLite3ResultSet rows = db.ExecuteQuery("select count(*) from LIMITPATHS;");
            return rows.NextRow() ? rows.GetInt64(0) : 0;
        } catch (const wxSQLite3Exception&) {
            return -1;
        }
    }
    // The program's settings file.
    std::string settings() const {
        return readFile(install.environment().at("XDG_CONFIG_HOME") + "/NimbrelOstrel/syncclientconfig.xml");
    }
    // A right-click on the tray's icon, once it is there; the tray's menu opens.
    void openTrayMenu() {
        ASSERT_TRUE(eventually([&] { return tray->iconCentre(iconX, iconY) || !program->running(); },
                               [&] { return "the icon did not show in the tray\n" + describe(); }));
        ASSERT_TRUE(clickAt(iconX, iconY, 3)) << "the display has no XTest";
        ASSERT_TRUE(eventually([&] { return menuShown(program->pid()) || !program->running(); },
                               [&] { return "the tray's menu did not open\n" + describe(); }));
    }
    std::string describe() {
        std::string text = "stored: " + std::to_string(install.storedFiles()) + "; here:";
        for (const auto& name : namesIn(local)) text += " " + name;
        const std::string log = install.syncLogOfLastStart();
        return text + "\n" + (program ? program->output() + program->errors() : std::string()) +
               "\nthe end of the sync log:\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }

    TestServer server;
    ServiceInstall install;
    std::string local;
    std::map<std::string, std::string> env;
    std::unique_ptr<TrayHost> tray;
    // Where the tray's icon was clicked.
    int iconX = 0, iconY = 0;
    std::unique_ptr<ChildProcess> program;
    // The settings file once the program was up, before anything was opened.
    std::string settingsWhenUp;
};

TEST_P(ProgramEnd, EachWindowEndsAsCancelledAndTheProgramExitsWithZero) {
    const OpenWindow& row = GetParam();
    if (row.prepare) {
        ASSERT_NO_FATAL_FAILURE(row.prepare(*this));
    }
    program.reset(new ChildProcess(thisProgram(), {kDrivenProgramArg}, env, install.root()));
    const int pid = program->pid();
    // Every row but the start-up's box opens its window once the start-up is through.
    if (*row.drive || row.whileUp) {
        ASSERT_TRUE(eventually(
            [&] { return program->output().find("DRIVEN up") != std::string::npos || !program->running(); },
            [&] { return describe(); }));
        ASSERT_TRUE(program->running()) << describe();
        settingsWhenUp = settings();
    }
    if (row.whileUp) {
        ASSERT_NO_FATAL_FAILURE(row.whileUp(*this));
    }
    if (*row.drive) {
        program->signal(SIGUSR2);
        const std::string ready = std::string("DRIVEN ") + row.drive + " ready";
        ASSERT_TRUE(eventually(
            [&] { return program->output().find(ready) != std::string::npos || !program->running(); },
            [&] { return describe(); }));
    }
    // A menu has no title: the X server shows it as the program's menu window.
    const bool menu = !*row.title;
    ASSERT_TRUE(eventually(
        [&] {
            return (menu ? menuShown(pid) : mapState(row.title, pid) == "viewable") || !program->running();
        },
        [&] { return describe(); }))
        << "\"" << (menu ? "the menu" : row.title) << "\" did not open";
    ASSERT_TRUE(program->running()) << describe();
    screenshot(std::string("end-with-") + row.label + "-open");

    program->signal(row.signal);
    if (row.afterSignal) row.afterSignal(*this);
    const std::optional<int> code = program->waitExit();
    ASSERT_TRUE(code) << "the program did not end with \"" << (menu ? "the menu" : row.title) << "\" open:\n"
                      << describe();
    EXPECT_EQ(*code, 0) << describe();
    const std::string log = install.syncLogOfLastStart();
    if (row.engineRuns) {
        EXPECT_NE(log.find("KwWorker Thread exited"), std::string::npos)
            << "the engine's thread was not stopped";
    }
    EXPECT_NE(log.find("KwWebServerWorker Thread exited"), std::string::npos)
        << "the local web service's thread was not stopped";
    if (row.nothingSaved) row.nothingSaved(*this);
}

// A conflict found at the first pass: the file here differs from the server's.
void conflictAtFirstPass(ProgramEnd& t) { writeFile(t.local + "/a.txt", "local a.txt"); }
void conflictCopyMade(ProgramEnd& t) {
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& name : namesIn(t.local))
                if (name.rfind("a(Conflict_", 0) == 0) return true;
            return false;
        },
        [&] { return t.describe(); }));
}
// Unresolved: both versions where they were.
void conflictLeftAsFound(ProgramEnd& t) {
    EXPECT_EQ(readFile(t.local + "/a.txt"), "local a.txt");
    int copies = 0;
    for (const auto& name : namesIn(t.local))
        if (name.rfind("a(Conflict_", 0) == 0) {
            ++copies;
            EXPECT_EQ(readFile(t.local + "/" + name), "server a.txt");
        }
    EXPECT_EQ(copies, 1) << t.describe();
    EXPECT_EQ(t.server.fileContent("/alice/Docs/a.txt"), "server a.txt");
}
void settingsLeftAsFound(ProgramEnd& t) {
    EXPECT_EQ(t.settings(), t.settingsWhenUp) << "settings were saved";
}
void noFolderAdded(ProgramEnd& t) {
    EXPECT_EQ(t.storedSyncFolders(), 1) << "a sync folder was added";
    EXPECT_FALSE(fileExists(t.env.at("HOME") + "/Added")) << "the new folder's local folder was made";
}

INSTANTIATE_TEST_SUITE_P(
    WithAWindowOpen, ProgramEnd,
    ::testing::Values(
        // A conflict found at the first pass: the file here differs from the server's. The user
        // picks the server's version in the conflict dialog and has not pressed OK.
        OpenWindow{"ConflictDialog", "conflict", "Resolve Sync Conflict", conflictAtFirstPass,
                   conflictCopyMade, conflictLeftAsFound},
        // The warning box of an opener that starts but fails, over the main window.
        OpenWindow{"FailedOpenBox", "failed open", "Warning",
                   [](ProgramEnd& t) {
                       const std::string bin = t.install.root() + "/failing-opener";
                       makeDirs(bin);
                       writeFile(bin + "/xdg-open", "#!/bin/sh\nexit 3\n");
                       ::chmod((bin + "/xdg-open").c_str(), 0755);
                       const char* path = std::getenv("PATH");
                       t.env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
                   },
                   nullptr, nullptr},
        // The file chooser of the log export, a folder and a name chosen, Save not pressed.
        OpenWindow{"ExportLogsFileChooser", "file chooser", "Choose Folder to save logs to", nullptr, nullptr,
                   [](ProgramEnd& t) {
                       EXPECT_FALSE(fileExists(t.env.at("HOME") + "/exported.log")) << "the log was exported";
                   }},
        // The settings' folder list, the folder picked and Remove pressed, its question open.
        OpenWindow{"FolderListRemoveQuestion", "folder list", "Confirm Remove", nullptr,
                   [](ProgramEnd& t) { t.waitSynced(); },
                   [](ProgramEnd& t) {
                       EXPECT_EQ(t.install.storedFiles(), 10) << "the folder's records went";
                       for (const char* name : kFiles) EXPECT_TRUE(fileExists(t.local + "/" + name)) << name;
                   }},
        // A file's properties, its versions, Delete pressed on the older version, the question
        // open.
        OpenWindow{"PropertiesDeleteVersionQuestion", "properties", "Confirm",
                   [](ProgramEnd& t) {
                       ASSERT_NO_FATAL_FAILURE(t.uploadVersion("a.txt", "server a.txt, second version"));
                       ASSERT_EQ(t.server.fileInfo("/alice/Docs/a.txt").stored, 1u);
                   },
                   nullptr,
                   [](ProgramEnd& t) {
                       EXPECT_EQ(t.server.fileInfo("/alice/Docs/a.txt").stored, 1u)
                           << "a version of the file was deleted";
                   }},
        // The file browser's Create Folder prompt, a name typed, OK not pressed.
        OpenWindow{"BrowserFolderNamePrompt", "browser", "Create Folder", nullptr, nullptr,
                   [](ProgramEnd& t) {
                       EXPECT_TRUE(t.server.requests("/app/explorer/createfolder").empty())
                           << "a folder was created";
                   }},
        // The file browser in German, opened while the server holds the listing of its tree (a
        // server that does not answer): the window stands under its title, and the program ends
        // with the listing still in flight.
        OpenWindow{"BrowserWhileItsListingIsHeld", "browser open", "Dateibrowser",
                   [](ProgramEnd& t) {
                       pointDunmereAtTheInstallation(t.install, {{"language", "german"}});
                   },
                   [](ProgramEnd& t) {
                       TestServer::Failure root("/core/getfilelist", "hold");
                       root.param = "path";
                       root.value = "/";
                       t.server.scriptFailure(root);
                   },
                   [](ProgramEnd& t) {
                       bool asked = false;
                       for (const auto& request : t.server.requests("/core/getfilelist"))
                           for (const char* root : {"path=/&", "path=%2F&"})
                               asked = asked || request.body.rfind(root, 0) == 0;
                       EXPECT_TRUE(asked) << "the tree's listing was never asked for";
                   }},
        // The engine's approval question for the deletion of a part of the folder (a folder of
        // more files than the question starts at), not answered. The part goes in one step (its
        // folder moved out of the sync folder): files deleted one by one could be looked at
        // halfway, and the first few, below the share, go to the server unasked, as they should.
        OpenWindow{"ApprovalQuestion", "", "Select Sync Operation",
                   [](ProgramEnd& t) {
                       for (int i = 0; i < 50; ++i)
                           t.server.putFile("/alice/Docs/more/more" + std::to_string(i) + ".txt", "more",
                                            1700000000);
                   },
                   [](ProgramEnd& t) {
                       ASSERT_NO_FATAL_FAILURE(t.waitSynced());
                       ASSERT_EQ(::rename((t.local + "/more").c_str(), (t.install.root() + "/more").c_str()),
                                 0);
                   },
                   [](ProgramEnd& t) {
                       EXPECT_EQ(t.server.contentsBelow("/alice/Docs").size(), 61u) << "deletions were sent";
                   }},
        // The start-up's box: the stored account's password was changed on the server.
        OpenWindow{"StartUpSignInBox", "", "Nimbrel Sync: Error",
                   [](ProgramEnd& t) {
                       t.server.addUser("alice", "changed on the server");
                       t.server.clearSessions("alice");
                   },
                   nullptr, nullptr, false},
        // Bandwidth Settings over the settings dialog, a limit ticked and a rate typed, not saved.
        OpenWindow{"BandwidthSettingsOverSettings", "bandwidth", "Bandwidth Settings", nullptr, nullptr,
                   settingsLeftAsFound},
        // Active Sync Hours over the settings dialog, the hours the other way round and saved: its
        // refusal stands over it. Ctrl-C.
        OpenWindow{"ActiveHoursRefusalOverSettings", "hours box", "Error", nullptr, nullptr,
                   settingsLeftAsFound, true, SIGINT},
        // Add Folder over the folder list, a local folder typed, and over it the server folder
        // picker, the server's folders listed.
        OpenWindow{"ServerFolderPickerOverAddFolder", "server folder picker", "Select Remote Folder", nullptr,
                   [](ProgramEnd& t) { t.waitSynced(); }, noFolderAdded},
        // The same with the local folder chooser over Add Folder. Ctrl-C.
        OpenWindow{"LocalFolderChooserOverAddFolder", "local folder chooser", "Choose Folder Location",
                   nullptr, [](ProgramEnd& t) { t.waitSynced(); }, noFolderAdded, true, SIGINT},
        // The permission import, and over it the server folder picker.
        OpenWindow{"ServerFolderPickerOverPermissionImport", "import picker", "Select Remote Folder", nullptr,
                   nullptr, nullptr},
        // A file's versions over its properties, and over them the chooser of the folder to save a
        // version to.
        OpenWindow{"FolderChooserOverVersions", "versions folder chooser", "Choose Folder to Save to",
                   nullptr, nullptr,
                   [](ProgramEnd& t) {
                       EXPECT_TRUE(t.server.requests("/core/downloadversionedfile").empty())
                           << "a version was fetched";
                   }},
        // The conflict dialog with the user's version chosen and Resolve pressed: the question
        // whether to keep it stands over the dialog.
        OpenWindow{"QuestionOverConflictDialog", "conflict question", "Confirm Change?", conflictAtFirstPass,
                   conflictCopyMade, conflictLeftAsFound},
        // The file browser's menu of a row (a right-click on it).
        OpenWindow{"BrowserContextMenu", "browser menu", "", nullptr, nullptr, nullptr},
        // The main window's File menu dropped down (a click on it). Ctrl-C.
        OpenWindow{"MenuBarMenu", "menu bar", "", nullptr, nullptr, nullptr, true, SIGINT},
        // With a tray: its menu (a right-click on the icon). A user who sees the menu stay then
        // closes it and right-clicks the icon again.
        OpenWindow{"TrayMenu", "", "", nullptr, [](ProgramEnd& t) { t.openTrayMenu(); }, nullptr, true,
                   SIGTERM, true,
                   [](ProgramEnd& t) {
                       EXPECT_TRUE(pressKey("Escape"));
                       EXPECT_TRUE(clickAt(t.iconX, t.iconY, 3));
                       // The icon leaves the tray before the program has ended: a click on it
                       // now reaches nothing.
                       EXPECT_TRUE(eventually(
                           [&] {
                               int x = 0, y = 0;
                               return !t.tray->iconCentre(x, y) || !t.program->running();
                           },
                           [&] { return t.describe(); }));
                       EXPECT_TRUE(clickAt(t.iconX, t.iconY, 3));
                   }},
        // The tray's menu opened, closed with Escape and opened again. Ctrl-C.
        OpenWindow{"TrayMenuOpenedAgain", "", "", nullptr,
                   [](ProgramEnd& t) {
                       ASSERT_NO_FATAL_FAILURE(t.openTrayMenu());
                       ASSERT_TRUE(pressKey("Escape"));
                       ASSERT_TRUE(
                           eventually([&] { return !menuShown(t.program->pid()); },
                                      [&] { return "Escape did not close the menu\n" + t.describe(); }));
                       ASSERT_NO_FATAL_FAILURE(t.openTrayMenu());
                   },
                   nullptr, true, SIGINT, true}),
    [](const ::testing::TestParamInfo<OpenWindow>& info) { return std::string(info.param.label); });

}  // namespace
