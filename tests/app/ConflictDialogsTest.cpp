// The conflict dialogs against a running engine: the engine makes real conflicts (a file changed
// on the server while the worker was stopped and the local copy was edited), and the single and
// the bulk dialog resolve them on the local disk; afterwards the files on disk, the conflict
// rows and, after the next pass, the server show the version the user chose.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "AppTestSupport.h"
#include "DialogEngineFixture.h"
#include "ScriptedPrompts.h"
#include "dunmere/app/conflicts/ResolveConflictsDialog.h"
#include "dunmere/app/conflicts/WxResolveConflictDialog.h"
#include "dunmere/app/shell/OpenOnCommand.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "platform/Launcher.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

int copiesOf(const std::string& folder, const std::string& base) {
    int n = 0;
    for (const auto& name : namesIn(folder))
        if (name.rfind(base + "(Conflict_", 0) == 0) ++n;
    return n;
}

// Runs the dialog modally; `act` runs once it is up (it may end the loop itself), after which a
// dialog still open is cancelled.
int runModal(wxDialog* dialog, const std::function<void()>& act) {
    dialog->CallAfter([dialog, act] {
        act();
        if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    });
    return dialog->ShowModal();
}

class RecordingLauncher : public Platform::Launcher {
public:
    bool open(const std::string& target, std::string*) override {
        opened.push_back(target);
        return true;
    }
    bool run(const std::vector<std::string>& argv, std::string*) override {
        ran.push_back(argv);
        return true;
    }
    bool reveal(const std::string& path, std::string*) override {
        revealed.push_back(path);
        return true;
    }
    std::vector<std::string> opened, revealed;
    std::vector<std::vector<std::string>> ran;
};

class ConflictDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        local = engine.localFolder("Docs");
        engine.device.makeFolder("phone", "/alice/Docs");
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            engine.device.putFile("phone", std::string("/alice/Docs/") + name, std::string("base ") + name,
                                  1700000000);
        engine.start();
        engine.selectFolder("/alice/Docs", local);
        engine.signIn();
        ASSERT_TRUE(eventually([&] { return fileExists(local + "/c.txt"); }, [&] { return describe(); }));
        Platform::setLauncher(launcher);
    }
    void TearDown() override {
        Platform::setLauncher(nullptr);
        engine.stop();
    }
    std::string describe() {
        std::string text;
        for (const auto& n : namesIn(local)) text += n + " ";
        return text;
    }
    // Both sides change the files while the worker is stopped; the next pass keeps the local
    // edits and puts the server's versions beside them.
    // (Contents given: every file gets them; else "local <name>" and "server <name>".)
    void makeConflicts(const std::vector<std::string>& names, const std::string& localContent = "",
                       const std::string& serverContent = "") {
        engine.runner().stopSync(false);
        long long when = 1710000000;
        for (const auto& name : names) {
            writeFile(local + "/" + name, localContent.empty() ? "local " + name : localContent);
            engine.device.putFile("phone", "/alice/Docs/" + name,
                                  serverContent.empty() ? "server " + name : serverContent, when += 60);
        }
        engine.runner().startSync(true);
        engine.runner().syncNow();
        for (const auto& name : names) {
            const std::string base = name.substr(0, name.rfind('.'));
            ASSERT_TRUE(eventually([&] { return copiesOf(local, base) == 1; }, [&] { return describe(); }));
        }
        ASSERT_TRUE(eventually([&] { return conflictRows().size() == names.size(); }));
        // The pass records the server's versions only after it has placed every copy: stopped
        // before that, it has not seen them, and the next pass finds the same conflicts again.
        for (const auto& name : names) {
            const std::size_t serverSize = (serverContent.empty() ? "server " + name : serverContent).size();
            ASSERT_TRUE(eventually([&] {
                const auto record = engine.runner().getSyncDB()->findRecordByFullPath("/alice/Docs/" + name);
                return record && record->getSize() == static_cast<Poco::Int64>(serverSize);
            })) << name;
        }
        // A pass under way re-adds the row of a conflict whose copy it saw, even when the copy
        // goes meanwhile: the worker rests while the dialogs work, so the rows are what the
        // dialogs left.
        engine.runner().stopSync(false);
    }
    std::vector<KwActivityPtr> conflictRows() {
        std::vector<KwActivityPtr> rows;
        engine.runner().getActivityDB()->getActivities(rows, ACTIVITY_CONFLICT);
        return rows;
    }
    KwActivityPtr rowFor(const std::string& name) {
        for (const auto& r : conflictRows())
            if (r->fullPath == local + "/" + name) return r;
        return KwActivityPtr();
    }
    // The dialog for `row`, shown modally while its "open local" and "open remote" links are
    // clicked in turn; the caller destroys it.
    WxResolveConflictDialog* clickBothOpenLinks(const KwActivityPtr& row) {
        auto* dialog = new WxResolveConflictDialog(nullptr, row, false, 30000, "Resolve Sync Conflict");
        runModal(dialog, [&] {
            wxHyperlinkEvent openLocal(dialog, 30003, "");
            dialog->OnOpenLocal(openLocal);
            wxHyperlinkEvent openRemote(dialog, 30004, "");
            dialog->OnOpenRemote(openRemote);
        });
        return dialog;
    }
    void serverHas(const std::string& name, const std::string& content) {
        if (!engine.runner().isSyncRunning()) engine.runner().startSync(true);
        engine.runner().syncNow();
        EXPECT_TRUE(eventually([&] { return engine.server.fileContent("/alice/Docs/" + name) == content; },
                               [&] { return engine.server.fileContent("/alice/Docs/" + name); }))
            << name << "\n" << logTail();
    }

    // The end of the engine's log, for a failure's message.
    std::string logTail() const {
        const std::string text = readFile(engine.data() + "/syncfs.log");
        return text.size() > 20000 ? text.substr(text.size() - 20000) : text;
    }

    DialogEngineFixture engine;
    std::string local;
    PromptScript prompts;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

}  // namespace

TEST_F(ConflictDialogs, SingleDialogResolvesWithEitherVersion) {
    ASSERT_NO_FATAL_FAILURE(makeConflicts({"a.txt", "b.txt"}));
    // Another file's copy in the same folder is never taken for a's.
    writeFile(local + "/ba(Conflict_2024-01-01 00-00-00).txt", "not a's");

    // The server's version, preselected as from the popup's "using server file".
    KwActivityPtr rowA = rowFor("a.txt");
    ASSERT_TRUE(rowA);
    auto* dialog = new WxResolveConflictDialog(nullptr, rowA, true, 30000, "Resolve Sync Conflict",
                                               wxDefaultPosition, wxSize(400, 300));
    EXPECT_TRUE(dialog->m_remoteRadio->GetValue());
    EXPECT_FALSE(dialog->m_localRadio->GetValue());
    EXPECT_EQ(dialog->m_remoteLabel.ToStdString().rfind("a(Conflict_", 0), 0u);
    EXPECT_EQ(dialog->m_localInfo.ToStdString().rfind("Modified on: ", 0), 0u);
    prompts->answer("no");  // the first Resolve is declined: nothing changes
    prompts->answer("yes");
    int result = runModal(dialog, [&] {
        screenshot("resolve-sync-conflict");
        wxCommandEvent open(wxEVT_BUTTON, 30005);
        dialog->OnOpenLocation(open);
        wxHyperlinkEvent link(dialog, 30004, "");
        dialog->OnOpenRemote(link);
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        dialog->OnOK(click);
        EXPECT_TRUE(dialog->IsModal());
        EXPECT_EQ(copiesOf(local, "a"), 1);
        dialog->OnOK(click);
    });
    EXPECT_EQ(result, wxID_OK);
    dialog->Destroy();
    EXPECT_EQ(readFile(local + "/a.txt"), "server a.txt");
    EXPECT_EQ(copiesOf(local, "a"), 0);
    EXPECT_EQ(readFile(local + "/ba(Conflict_2024-01-01 00-00-00).txt"), "not a's");
    EXPECT_FALSE(rowFor("a.txt"));
    EXPECT_EQ(launcher->revealed, std::vector<std::string>{local + "/a.txt"});
    ASSERT_EQ(launcher->opened.size(), 1u);
    EXPECT_EQ(launcher->opened[0].rfind(local + "/a(Conflict_", 0), 0u);

    // The local file for b: its copy goes, and its edit reaches the server.
    KwActivityPtr rowB = rowFor("b.txt");
    ASSERT_TRUE(rowB);
    dialog = new WxResolveConflictDialog(nullptr, rowB, false, 30000, "Resolve Sync Conflict");
    EXPECT_TRUE(dialog->m_localRadio->GetValue());
    prompts->answer("yes");
    result = runModal(dialog, [&] {
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        dialog->OnOK(click);
    });
    EXPECT_EQ(result, wxID_OK);
    dialog->Destroy();
    EXPECT_EQ(readFile(local + "/b.txt"), "local b.txt");
    EXPECT_EQ(copiesOf(local, "b"), 0);
    EXPECT_FALSE(rowFor("b.txt"));
    EXPECT_EQ(prompts->boxes(),
              (std::vector<std::string>{
                  "Confirm? | Resolve conflict using the file\r\n" + launcher->opened[0] + "?",
                  "Confirm? | Resolve conflict using the file\r\n" + launcher->opened[0] + "?",
                  "Confirm Change? | Resolve conflict using your local file?"}));
    serverHas("b.txt", "local b.txt");
    serverHas("a.txt", "server a.txt");
}

// Either version of a file that would run code when opened (here by its content, under a
// harmless name) is shown in its folder, never handed to the desktop's opener.
TEST_F(ConflictDialogs, OpenLocalAndOpenRemoteShowTheFolderOfAFileThatWouldRun) {
    const std::string script = "#!/bin/sh\necho local\n";
    const std::string entry = "[Desktop Entry]\nType=Application\nName=a\nExec=sh -c true\n";
    ASSERT_NO_FATAL_FAILURE(makeConflicts({"a.txt"}, script, entry));
    KwActivityPtr row = rowFor("a.txt");
    ASSERT_TRUE(row);
    WxResolveConflictDialog* dialog = clickBothOpenLinks(row);
    dialog->Destroy();
    EXPECT_EQ(launcher->opened, (std::vector<std::string>{local, local}));
    EXPECT_TRUE(launcher->ran.empty());
    EXPECT_EQ(readFile(local + "/a.txt"), script);
    EXPECT_EQ(copiesOf(local, "a"), 1);
}

// Where nothing can open a file (no xdg-open on the machine), either link tells the user, over
// the dialog, as the website link does; the files stay as they were.
TEST_F(ConflictDialogs, OpenLocalAndOpenRemoteTellTheUserWhenNothingCanOpenTheFile) {
    ASSERT_NO_FATAL_FAILURE(makeConflicts({"a.txt"}));
    KwActivityPtr row = rowFor("a.txt");
    ASSERT_TRUE(row);
    Platform::setLauncher(nullptr);
    TempDir nothing;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", nothing.path().c_str(), 1);
    WxResolveConflictDialog* dialog = clickBothOpenLinks(row);
    ::setenv("PATH", path.c_str(), 1);
    const std::string told = "Warning | The file could not be opened: no program to open it could be started.";
    EXPECT_EQ(prompts->boxes(), (std::vector<std::string>{told, told}));
    for (const PromptCall& box : prompts->callsOf("message")) {
        EXPECT_EQ(box.parent, dialog);
        EXPECT_EQ(box.style, wxOK | wxICON_ERROR);
    }
    dialog->Destroy();
    EXPECT_EQ(readFile(local + "/a.txt"), "local a.txt");
    EXPECT_EQ(copiesOf(local, "a"), 1);
}

// Where the desktop's opener starts but fails (xdg-open finds no program for the file's type and
// exits with an error), either link tells the user that it failed, once the opener has ended; the
// dialog never waits for it. An opener that ends well, or that keeps running (it
// opened the file), tells nothing.
TEST_F(ConflictDialogs, OpenLocalAndOpenRemoteTellTheUserWhenTheOpenerFails) {
    ASSERT_NO_FATAL_FAILURE(makeConflicts({"a.txt"}));
    KwActivityPtr row = rowFor("a.txt");
    ASSERT_TRUE(row);
    std::string copy;
    for (const auto& n : namesIn(local))
        if (n.rfind("a(Conflict_", 0) == 0) copy = local + "/" + n;
    const std::string told = "Warning | The file could not be opened: the program that opens it failed.";
    struct Case {
        const char* name;
        const char* body;  // the stand-in xdg-open's, after it notes its argument
        std::vector<std::string> boxes;
    } cases[] = {
        {"no program for the type", "exit 3", {told, told}},
        {"opened", "exit 0", {}},
        {"opened and kept running", "echo $$ >> \"$(dirname \"$0\")/running\"\nexec sleep 120", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = prompts->callsOf("message").size();
        auto boxesSince = [&] {
            const std::vector<std::string> all = prompts->boxes();
            return std::vector<std::string>(all.begin() + before, all.end());
        };
        StandInOpener opener(c.body, launcher);
        const int runningBefore = openersRunning();
        WxResolveConflictDialog* dialog = clickBothOpenLinks(row);
        const std::string running = opener.folder() + "/running";
        if (c.boxes.empty() && std::string(c.body).find("sleep") != std::string::npos) {
            // Both openers run on while the dialog went on; they tell nothing, and ended by the
            // user (a signal) they tell nothing either.
            auto started = [&] {
                const std::string pids = fileExists(running) ? readFile(running) : "";
                return std::count(pids.begin(), pids.end(), '\n') == 2;
            };
            EXPECT_TRUE(pumpUntil(started, 60000)) << "the openers did not start";
            EXPECT_EQ(openersRunning(), runningBefore + 2);
            EXPECT_TRUE(boxesSince().empty());
            std::istringstream pids(fileExists(running) ? readFile(running) : "");
            for (int pid; pids >> pid;) ::kill(pid, SIGTERM);
        }
        EXPECT_TRUE(pumpUntil([&] { return openersRunning() == runningBefore; }, 60000))
            << "an opener never ended";
        // The two openers run side by side: in either order.
        std::multiset<std::string> opened;
        std::istringstream lines(opener.opened());
        for (std::string line; std::getline(lines, line);) opened.insert(line);
        EXPECT_EQ(opened, (std::multiset<std::string>{local + "/a.txt", copy}));
        EXPECT_EQ(boxesSince(), c.boxes);
        const std::vector<PromptCall> calls = prompts->callsOf("message");
        for (std::size_t i = before; i < calls.size(); ++i) {
            const PromptCall& box = calls[i];
            EXPECT_EQ(box.parent, dialog);
            EXPECT_EQ(box.style, wxOK | wxICON_ERROR);
        }
        dialog->Destroy();
    }
    EXPECT_EQ(readFile(local + "/a.txt"), "local a.txt");
    EXPECT_EQ(copiesOf(local, "a"), 1);
}

TEST_F(ConflictDialogs, SingleDialogWithTheCopyGoneStaysOpen) {
    ASSERT_NO_FATAL_FAILURE(makeConflicts({"a.txt"}));
    KwActivityPtr row = rowFor("a.txt");
    auto* dialog = new WxResolveConflictDialog(nullptr, row, true, 30000, "Resolve Sync Conflict");
    for (const auto& n : namesIn(local))
        if (n.rfind("a(Conflict_", 0) == 0) ::unlink((local + "/" + n).c_str());
    const int result = runModal(dialog, [&] {
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        dialog->OnOK(click);
        EXPECT_TRUE(dialog->IsModal());
    });
    EXPECT_EQ(result, wxID_CANCEL);
    dialog->Destroy();
    EXPECT_EQ(prompts->boxes(),
              std::vector<std::string>{"Error | Failed to find server conflict files to replace local file"});
    EXPECT_EQ(readFile(local + "/a.txt"), "local a.txt");
    EXPECT_TRUE(rowFor("a.txt"));
}

TEST_F(ConflictDialogs, BulkDialogResolvesTheTickedPathsAndSaysHowManyFailed) {
    ASSERT_NO_FATAL_FAILURE(makeConflicts({"a.txt", "b.txt"}));
    auto* dialog = new ResolveConflictsDialog(nullptr, wxID_ANY, "Resolve Conflicts", wxDefaultPosition,
                                              wxSize(600, 495));
    for (const auto& r : conflictRows()) dialog->m_allConflicts.Add(wxString::FromUTF8(r->fullPath));
    dialog->m_allConflicts.Add(wxString::FromUTF8(local + "/c.txt"));  // a row whose copy is gone
    dialog->fillConflictList(dialog->m_allConflicts);
    ASSERT_EQ(dialog->m_conflictList->GetCount(), 3u);

    prompts->answer("ok");
    prompts->answer("ok");
    prompts->answer("yes");
    const int result = runModal(dialog, [&] {
        wxCommandEvent resolve(wxEVT_BUTTON, 1003);
        dialog->ResolveSelectedConflicts(resolve);  // no method yet
        dialog->m_methodChoice->SetSelection(2);
        dialog->ResolveSelectedConflicts(resolve);  // nothing ticked yet

        // Tick a, hide it by searching for c, then "All": a stays selected with c.
        const int a = dialog->m_conflictList->FindString(wxString::FromUTF8(local + "/a.txt"), true);
        ASSERT_GE(a, 0);
        dialog->m_conflictList->Check(a);
        wxCommandEvent toggled(wxEVT_CHECKLISTBOX, 1006);
        toggled.SetInt(a);
        dialog->OnConflictToggled(toggled);
        dialog->m_searchText->SetValue("C.TXT");
        EXPECT_EQ(dialog->m_conflictList->GetCount(), 1u);
        wxHyperlinkEvent all(dialog, 1004, "");
        dialog->OnSelectAll(all);
        EXPECT_EQ(dialog->m_selectedConflicts.GetCount(), 2u);
        dialog->m_searchText->SetValue("");
        screenshot("resolve-conflicts");
        dialog->ResolveSelectedConflicts(resolve);
    });
    EXPECT_EQ(result, wxID_OK);
    dialog->Destroy();
    const std::string rowA = rowFor("a.txt") ? "row a left" : "";
    EXPECT_EQ(readFile(local + "/a.txt"), "server a.txt");
    EXPECT_EQ(readFile(local + "/b.txt"), "local b.txt");  // not ticked: untouched
    EXPECT_EQ(copiesOf(local, "a"), 0);
    EXPECT_EQ(copiesOf(local, "b"), 1);
    EXPECT_EQ(rowA, "");
    EXPECT_TRUE(rowFor("b.txt"));
    EXPECT_EQ(prompts->boxes(),
              (std::vector<std::string>{
                  "Error | Please select a Resolve Method", "Error | Please select atlease one conflict",
                  "Confirm | Are you sure you want to resolve all the selected conflicts with Remote files",
                  "Error | Failed to find server conflict file for " + local + "/c.txt to replace local file",
                  "Conflicts Resolved | 1 of 2 selected conflicts resolved."}));
}

TEST_F(ConflictDialogs, BulkDialogKeepsTheLocalFiles) {
    ASSERT_NO_FATAL_FAILURE(makeConflicts({"a.txt", "b.txt"}));
    auto* dialog = new ResolveConflictsDialog(nullptr, wxID_ANY, "Resolve Conflicts");
    for (const auto& r : conflictRows()) dialog->m_allConflicts.Add(wxString::FromUTF8(r->fullPath));
    dialog->fillConflictList(dialog->m_allConflicts);
    prompts->answer("yes");
    const int result = runModal(dialog, [&] {
        wxHyperlinkEvent all(dialog, 1004, "");
        dialog->OnSelectAll(all);
        dialog->OnSelectAll(all);
        EXPECT_EQ(dialog->m_selectedConflicts.GetCount(), 2u);
        dialog->m_methodChoice->SetSelection(1);
        wxCommandEvent resolve(wxEVT_BUTTON, 1003);
        dialog->ResolveSelectedConflicts(resolve);
    });
    EXPECT_EQ(result, wxID_OK);
    dialog->Destroy();
    EXPECT_EQ(readFile(local + "/a.txt"), "local a.txt");
    EXPECT_EQ(readFile(local + "/b.txt"), "local b.txt");
    EXPECT_EQ(copiesOf(local, "a") + copiesOf(local, "b"), 0);
    EXPECT_TRUE(conflictRows().empty());
    EXPECT_EQ(prompts->boxes().back(), "Conflicts Resolved | Selected conflicts resolved successfully.");
    serverHas("a.txt", "local a.txt");
    serverHas("b.txt", "local b.txt");
}
