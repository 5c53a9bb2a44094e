// Dunmere told to end (SIGTERM, as at the end of the session) while a window or dialog stands
// open, part filled in: whatever is open ends as if cancelled, so nothing of it is saved or sent,
// and the program exits with 0, its engine and local web service stopped. One row per kind of
// window that can stand open: a modal dialog over the main window, a message box, a file chooser,
// a question over a modal dialog, a question over a dialog of a window of its own, a prompt over
// the file browser, the engine's approval question (not modal) and the box of the start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "DrivenProgram.h"
#include "ProgramWithServerSupport.h"
#include "connector/MwConnector.h"
#include "service/ServiceTestSupport.h"
#include "support/TestSupport.h"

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
    }

public:
    // Every file of the server folder here and stored, as the first pass leaves them.
    void waitSynced() {
        const auto files = static_cast<long long>(server.contentsBelow("/alice/Docs").size());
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
    std::unique_ptr<ChildProcess> program;
};

TEST_P(ProgramEnd, EachWindowEndsAsCancelledAndTheProgramExitsWithZero) {
    const OpenWindow& row = GetParam();
    if (row.prepare) {
        ASSERT_NO_FATAL_FAILURE(row.prepare(*this));
    }
    program.reset(new ChildProcess(thisProgram(), {kDrivenProgramArg}, env, install.root()));
    const int pid = program->pid();
    if (*row.drive) {
        ASSERT_TRUE(eventually(
            [&] { return program->output().find("DRIVEN up") != std::string::npos || !program->running(); },
            [&] { return describe(); }));
        ASSERT_TRUE(program->running()) << describe();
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
    ASSERT_TRUE(eventually([&] { return mapState(row.title, pid) == "viewable" || !program->running(); },
                           [&] { return describe(); }))
        << "\"" << row.title << "\" did not open";
    ASSERT_TRUE(program->running()) << describe();
    screenshot(std::string("end-with-") + row.label + "-open");

    program->signal(SIGTERM);
    const std::optional<int> code = program->waitExit();
    ASSERT_TRUE(code) << "the program did not end with \"" << row.title << "\" open:\n" << describe();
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

INSTANTIATE_TEST_SUITE_P(
    WithAWindowOpen, ProgramEnd,
    ::testing::Values(
        // A conflict found at the first pass: the file here differs from the server's. The user
        // picks the server's version in the conflict dialog and has not pressed OK.
        OpenWindow{"ConflictDialog", "conflict", "Resolve Sync Conflict",
                   [](ProgramEnd& t) { writeFile(t.local + "/a.txt", "local a.txt"); },
                   [](ProgramEnd& t) {
                       ASSERT_TRUE(eventually(
                           [&] {
                               for (const auto& name : namesIn(t.local))
                                   if (name.rfind("a(Conflict_", 0) == 0) return true;
                               return false;
                           },
                           [&] { return t.describe(); }));
                   },
                   [](ProgramEnd& t) {
                       EXPECT_EQ(readFile(t.local + "/a.txt"), "local a.txt");
                       int copies = 0;
                       for (const auto& name : namesIn(t.local))
                           if (name.rfind("a(Conflict_", 0) == 0) {
                               ++copies;
                               EXPECT_EQ(readFile(t.local + "/" + name), "server a.txt");
                           }
                       EXPECT_EQ(copies, 1) << t.describe();
                       EXPECT_EQ(t.server.fileContent("/alice/Docs/a.txt"), "server a.txt");
                   }},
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
        // The engine's approval question for the deletion of a part of the folder (a folder of
        // more files than the question starts at), not answered.
        OpenWindow{"ApprovalQuestion", "", "Select Sync Operation",
                   [](ProgramEnd& t) {
                       for (int i = 0; i < 50; ++i)
                           t.server.putFile("/alice/Docs/more" + std::to_string(i) + ".txt", "more",
                                            1700000000);
                   },
                   [](ProgramEnd& t) {
                       ASSERT_NO_FATAL_FAILURE(t.waitSynced());
                       for (const char* name : kFiles) ::unlink((t.local + "/" + name).c_str());
                   },
                   [](ProgramEnd& t) {
                       EXPECT_EQ(t.server.contentsBelow("/alice/Docs").size(), 60u) << "deletions were sent";
                   }},
        // The start-up's box: the stored account's password was changed on the server.
        OpenWindow{"StartUpSignInBox", "", "Nimbrel Sync: Error",
                   [](ProgramEnd& t) {
                       t.server.addUser("alice", "changed on the server");
                       t.server.clearSessions("alice");
                   },
                   nullptr, nullptr, false}),
    [](const ::testing::TestParamInfo<OpenWindow>& info) { return std::string(info.param.label); });

}  // namespace
