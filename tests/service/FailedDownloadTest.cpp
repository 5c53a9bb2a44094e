// The service with files the server cannot serve (it drops every download of them, as a server
// does with a file it cannot read): the rest of the folder comes down and is recorded, the user's
// own changes go up, the files that fail keep what is here (an older version, their old place
// after the server moved them) and are tried again at later passes, told once, until they come
// down. Nothing is deleted on either side meanwhile, a kill and restart included. A file that
// fails costs no sign-in; a session the server ends costs one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

using FetchTree = std::map<std::string, std::string>;

std::string shownTree(const FetchTree& tree) {
    std::string text;
    for (const auto& [path, content] : tree) text += "  " + path + ": " + content + "\n";
    return text;
}

class FailedDownload : public ::testing::Test {
protected:
    FailedDownload() : phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
        makeDirs(local);
    }

    void refuseDownloadsOf(const std::string& relative) {
        dunmere::test::refuseDownloadsOf(server, "/alice/Docs/" + relative);
    }
    std::size_t downloadsOf(const std::string& relative) const {
        return dunmere::test::downloadsOf(server, "/alice/Docs/" + relative);
    }
    std::size_t uploadsOf(const std::string& name) const {
        std::size_t count = 0;
        for (const LoggedRequest& r : server.requests("/upload"))
            if (r.body.find("filename=\"" + name + "\"") != std::string::npos) ++count;
        return count;
    }
    // The rows of the activity log (the desktop's Recent Errors) telling of a failed download of
    // the server file.
    long long failedDownloadRows(const std::string& relative) const {
        try {
            wxSQLite3Database db;
            db.Open(install.data() + "/kwactivity.db");
            wxSQLite3Statement count = db.PrepareStatement(
                "select count(*) from ACTIVITY where TYPE = 5 and FULLPATH = ? and MESSAGE like 'Failed "
                "Download:%';");
            count.Bind(1, "/alice/Docs/" + relative);
            wxSQLite3ResultSet rows = count.ExecuteQuery();
            return rows.NextRow() ? rows.GetInt64(0) : 0;
        } catch (const wxSQLite3Exception&) {
            return -1;
        }
    }

    FetchTree here() const { return syncFolderTree(local); }
    FetchTree onServer() { return server.contentsBelow("/alice/Docs"); }
    std::string log() const { return install.syncLogOfLastStart(); }
    std::string seen() {
        return "here:\n" + shownTree(here()) + "on the server:\n" + shownTree(onServer()) + log();
    }
    std::size_t signIns() const { return server.requests("/core/loginguest").size(); }
    bool startUpSignedIn() const { return dunmere::test::startUpSignedIn(server, requestsBeforeStart); }
    std::size_t folderLists() const { return folderRequests(server); }

    void start() {
        install.writeRunnableSettings(quickPassSettings(centralManagement));
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        // Whole seconds: a test here changes the server's scripted failures in two steps (cleared,
        // then scripted anew), and a download that a quicker pass sends between them comes down.
        install.overrides().erase("DUNMERE_TEST_WORKER_SECOND_MS");
        requestsBeforeStart = server.requests().size();
        service = install.start();
    }
    // Starts the service and waits until the local tree is `expected`, every file recorded.
    void startSynced(const FetchTree& expected) {
        start();
        long long files = 0;
        for (const auto& entry : expected) files += entry.second != "<dir>";
        ASSERT_TRUE(
            eventually([&] { return !service->running() || (here() == expected && storedFiles() == files); },
                       [&] { return seen(); }));
        ASSERT_TRUE(service->running()) << service->errors();
    }
    // Waits until three more server passes and three more checks of the folder have run: what a
    // scan would make of the folder has been sent by then, and each waiting file tried again.
    void settle() {
        const std::size_t lists = folderLists();
        const int scans = occurrences(log(), "MwA: Ending Activity");
        ASSERT_TRUE(eventually([&] {
            return folderLists() >= lists + 3 && occurrences(log(), "MwA: Ending Activity") >= scans + 3;
        })) << log();
    }
    void stop() { stopInOrder(*service); }
    long long storedFiles() const { return install.storedFiles(); }
    // With the service stopped: the server pushes a configuration that selects these server
    // folders (with local folders of the same names here), taken at the next start.
    void selectByConfiguration(const std::vector<std::string>& names) {
        dunmere::test::selectByConfiguration(server, install, names,
                                             "select-" + std::to_string(++configurations));
    }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    std::string local;
    std::unique_ptr<ChildProcess> service;
    bool centralManagement = false;
    int configurations = 0;
    // The requests the server had had when the service was last started (the account tool's).
    std::size_t requestsBeforeStart = 0;
};

// Nine files, the server drops every download of one: the eight land and are recorded, a file of
// the user's goes up, and the ninth is asked for again at later passes, told once (in the log and
// among the errors) and never taken for synced: once the server serves it, it lands too.
TEST_F(FailedDownload, TheOthersLandAndTheFileTheServerCannotServeComesOnceItCan) {
    FetchTree files;
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        files[name] = "content of file " + std::to_string(i);
        phone.putFile("phone", "/alice/Docs/" + name, files[name], 1700000000 + i);
    }
    refuseDownloadsOf("file5.txt");
    start();
    FetchTree eight = files;
    eight.erase("file5.txt");
    ASSERT_TRUE(eventually(
        [&] {
            return !service->running() ||
                   (here() == eight && storedFiles() == 8 && downloadsOf("file5.txt") >= 3);
        },
        [&] { return seen(); }));
    ASSERT_TRUE(service->running()) << service->errors();

    writeFile(local + "/from-laptop.txt", "from the laptop");
    ASSERT_TRUE(
        eventually([&] { return server.exists("/alice/Docs/from-laptop.txt"); }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    eight["from-laptop.txt"] = "from the laptop";
    EXPECT_EQ(here(), eight) << seen();
    FetchTree all = files;
    all["from-laptop.txt"] = "from the laptop";
    EXPECT_EQ(onServer(), all) << "nothing deleted on the server";
    EXPECT_EQ(occurrences(log(), "ERROR: Failed Download: "), 1) << log();
    EXPECT_EQ(failedDownloadRows("file5.txt"), 1);

    server.clearFailures();
    ASSERT_TRUE(eventually(
        [&] { return here() == all && storedFiles() == 10 && failedDownloadRows("file5.txt") == 0; },
        [&] { return seen(); }));
    EXPECT_EQ(onServer(), all);
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The server's changes of one batch around files it cannot serve: a file edited, a file renamed
// and a folder renamed whose file each fails to come down, beside a deletion, a rename and a new
// file that do. The others are applied; each failing file keeps its older version at its old
// place here (its folder too), is sent nowhere and deleted nowhere (not with a folder the user
// deletes here either), and comes down once served.
TEST_F(FailedDownload, ChangesOfTheSameBatchApplyWhileFilesThatFailWaitWhereTheyWere) {
    for (const auto& [path, content] : std::map<std::string, std::string>{{"keep.txt", "keep"},
                                                                          {"gone.txt", "gone"},
                                                                          {"old.txt", "old"},
                                                                          {"report.txt", "report v1"},
                                                                          {"notes.txt", "notes"},
                                                                          {"Projects/plan.txt", "plan"},
                                                                          {"Projects/agenda.txt", "agenda"},
                                                                          {"Letters/draft.txt", "draft v1"},
                                                                          {"Letters/sent.txt", "sent"}})
        phone.putFile("phone", "/alice/Docs/" + path, content, 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"keep.txt", "keep"},
                                         {"gone.txt", "gone"},
                                         {"old.txt", "old"},
                                         {"report.txt", "report v1"},
                                         {"notes.txt", "notes"},
                                         {"Projects", "<dir>"},
                                         {"Projects/plan.txt", "plan"},
                                         {"Projects/agenda.txt", "agenda"},
                                         {"Letters", "<dir>"},
                                         {"Letters/draft.txt", "draft v1"},
                                         {"Letters/sent.txt", "sent"}}));

    for (const char* failing : {"report.txt", "notes-2025.txt", "Archive/plan.txt", "Letters/draft.txt"})
        refuseDownloadsOf(failing);
    phone.putFile("phone", "/alice/Docs/report.txt", "report v2", 1700000500);
    phone.putFile("phone", "/alice/Docs/Letters/draft.txt", "draft v2", 1700000500);
    phone.move("phone", "/alice/Docs/notes.txt", "/alice/Docs/notes-2025.txt");
    phone.move("phone", "/alice/Docs/Projects", "/alice/Docs/Archive");
    phone.remove("phone", "/alice/Docs/gone.txt");
    phone.move("phone", "/alice/Docs/old.txt", "/alice/Docs/renamed.txt");
    phone.putFile("phone", "/alice/Docs/new.txt", "new", 1700000600);
    FetchTree served = {{"keep.txt", "keep"},         {"renamed.txt", "old"},
                        {"new.txt", "new"},           {"report.txt", "report v2"},
                        {"notes-2025.txt", "notes"},  {"Archive", "<dir>"},
                        {"Archive/plan.txt", "plan"}, {"Archive/agenda.txt", "agenda"},
                        {"Letters", "<dir>"},         {"Letters/draft.txt", "draft v2"}};
    FetchTree waiting = {{"keep.txt", "keep"},
                         {"renamed.txt", "old"},
                         {"new.txt", "new"},
                         {"report.txt", "report v1"},
                         {"notes.txt", "notes"},
                         {"Projects", "<dir>"},
                         {"Projects/plan.txt", "plan"},
                         {"Archive", "<dir>"},
                         {"Archive/agenda.txt", "agenda"},
                         {"Letters", "<dir>"},
                         {"Letters/draft.txt", "draft v1"},
                         {"Letters/sent.txt", "sent"}};
    ASSERT_TRUE(eventually(
        [&] {
            return here() == waiting && downloadsOf("report.txt") >= 2 &&
                   downloadsOf("notes-2025.txt") >= 2 && downloadsOf("Archive/plan.txt") >= 2 &&
                   downloadsOf("Letters/draft.txt") >= 2;
        },
        [&] { return seen(); }));
    // The user deletes a folder whose file waits: the deletion of its other file goes up, but the
    // folder stays on the server with the version not seen here.
    std::filesystem::remove_all(local + "/Letters");
    for (const char* gone : {"Letters", "Letters/draft.txt", "Letters/sent.txt"}) waiting.erase(gone);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(here(), waiting) << seen();
    EXPECT_EQ(onServer(), served) << "nothing sent over, beside or in place of what waits";
    EXPECT_EQ(occurrences(log(), "ERROR: Failed Download: "), 4) << log();

    server.clearFailures();
    ASSERT_TRUE(eventually([&] { return here() == served; }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(here(), served) << seen();
    EXPECT_EQ(onServer(), served) << seen();
    EXPECT_EQ(uploadsOf("report.txt") + uploadsOf("notes.txt") + uploadsOf("plan.txt"), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The service killed while a file waits for a download the server fails, and the file edited here
// while it was down: after the restart the rest of the batch comes down and the user's new file
// goes up, but the edit is not sent over the server's version it never saw, which is told once
// more; once served, both versions are kept (the server's as a conflict copy beside the edit).
TEST_F(FailedDownload, AKillWhileAFileWaitsAndAnEditMadeMeanwhileLoseNothing) {
    phone.putFile("phone", "/alice/Docs/report.txt", "report v1", 1700000000);
    phone.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"report.txt", "report v1"}, {"keep.txt", "keep"}}));

    refuseDownloadsOf("report.txt");
    refuseDownloadsOf("new.txt");
    phone.putFile("phone", "/alice/Docs/report.txt", "report v2", 1700000500);
    phone.putFile("phone", "/alice/Docs/new.txt", "new", 1700000600);
    ASSERT_TRUE(eventually([&] { return downloadsOf("report.txt") >= 2 && downloadsOf("new.txt") >= 2; },
                           [&] { return seen(); }));
    service->signal(SIGKILL);
    ASSERT_TRUE(service->waitExit());
    writeFile(local + "/report.txt", "report, my edit");
    writeFile(local + "/from-laptop.txt", "from the laptop");

    server.clearFailures();
    refuseDownloadsOf("report.txt");
    const std::size_t asked = downloadsOf("report.txt");
    service = install.start();
    ASSERT_TRUE(eventually(
        [&] {
            return fileExists(local + "/new.txt") && server.exists("/alice/Docs/from-laptop.txt") &&
                   downloadsOf("report.txt") >= asked + 2;
        },
        [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(server.fileContent("/alice/Docs/report.txt"), "report v2");
    EXPECT_EQ(uploadsOf("report.txt"), 0u) << log();
    EXPECT_EQ(readFile(local + "/report.txt"), "report, my edit");
    EXPECT_EQ(readFile(local + "/new.txt"), "new");
    EXPECT_EQ(occurrences(log(), "ERROR: Failed Download: "), 1) << log();

    server.clearFailures();
    std::string copy;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& [path, content] : here())
                if (path.rfind("report", 0) == 0 && path.find("(Conflict_") != std::string::npos) copy = path;
            return !copy.empty();
        },
        [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    const FetchTree now = here();
    EXPECT_EQ(now.at(copy), "report v2") << seen();
    EXPECT_EQ(now.at("report.txt"), "report, my edit") << seen();
    EXPECT_EQ(now.at("new.txt"), "new");
    EXPECT_EQ(now.at("keep.txt"), "keep");
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The service killed while two files wait for versions the server cannot serve; while it is down
// the user deletes one and renames the other. After the restart neither the deletion nor the
// rename's old name is sent over the server's version never seen here (the renamed file goes up
// under its new name); once served, both versions come down where the server has them.
TEST_F(FailedDownload, AWaitingFileDeletedOrRenamedWhileTheServiceIsDownIsNotDeletedOnTheServer) {
    phone.putFile("phone", "/alice/Docs/report.txt", "report v1", 1700000000);
    phone.putFile("phone", "/alice/Docs/notes.txt", "notes v1", 1700000000);
    phone.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
    ASSERT_NO_FATAL_FAILURE(
        startSynced({{"report.txt", "report v1"}, {"notes.txt", "notes v1"}, {"keep.txt", "keep"}}));

    refuseDownloadsOf("report.txt");
    refuseDownloadsOf("notes.txt");
    phone.putFile("phone", "/alice/Docs/report.txt", "report v2", 1700000500);
    phone.putFile("phone", "/alice/Docs/notes.txt", "notes v2", 1700000500);
    ASSERT_TRUE(eventually([&] { return downloadsOf("report.txt") >= 2 && downloadsOf("notes.txt") >= 2; },
                           [&] { return seen(); }));
    service->signal(SIGKILL);
    ASSERT_TRUE(service->waitExit());
    ASSERT_EQ(::unlink((local + "/report.txt").c_str()), 0);
    ASSERT_EQ(::rename((local + "/notes.txt").c_str(), (local + "/notes-old.txt").c_str()), 0);

    const std::size_t asked = downloadsOf("report.txt");
    service = install.start();
    const FetchTree served = {{"keep.txt", "keep"},
                              {"notes-old.txt", "notes v1"},
                              {"notes.txt", "notes v2"},
                              {"report.txt", "report v2"}};
    ASSERT_TRUE(eventually([&] { return downloadsOf("report.txt") >= asked + 2 && onServer() == served; },
                           [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(onServer(), served) << seen();
    EXPECT_EQ(here(), (FetchTree{{"keep.txt", "keep"}, {"notes-old.txt", "notes v1"}})) << seen();
    EXPECT_TRUE(server.requests("/app/explorer/deletefile").empty()) << seen();

    server.clearFailures();
    ASSERT_TRUE(eventually([&] { return here() == served; }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(here(), served) << seen();
    EXPECT_EQ(onServer(), served) << seen();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Two files wait for versions the server cannot serve and the user edits both here; the server
// then moves one into "Archive" and deletes the other. Every version stays: the edits stay here
// and go up (the deleted file's as a new file, the moved file's at its old name), and the
// server's version of the moved file comes down at its new place once served.
TEST_F(FailedDownload, TheServersMoveOrDeletionOfWaitingFilesTheUserEditedLosesNoVersion) {
    phone.putFile("phone", "/alice/Docs/report.txt", "report v1", 1700000000);
    phone.putFile("phone", "/alice/Docs/notes.txt", "notes v1", 1700000000);
    phone.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
    ASSERT_NO_FATAL_FAILURE(
        startSynced({{"report.txt", "report v1"}, {"notes.txt", "notes v1"}, {"keep.txt", "keep"}}));

    for (const char* failing : {"report.txt", "Archive/report.txt", "notes.txt"}) refuseDownloadsOf(failing);
    phone.putFile("phone", "/alice/Docs/report.txt", "report v2", 1700000500);
    phone.putFile("phone", "/alice/Docs/notes.txt", "notes v2", 1700000500);
    ASSERT_TRUE(eventually([&] { return downloadsOf("report.txt") >= 2 && downloadsOf("notes.txt") >= 2; },
                           [&] { return seen(); }));
    writeFile(local + "/report.txt", "report, my edit");
    writeFile(local + "/notes.txt", "notes, my edit");
    ASSERT_NO_FATAL_FAILURE(settle());
    phone.makeFolder("phone", "/alice/Docs/Archive");
    phone.move("phone", "/alice/Docs/report.txt", "/alice/Docs/Archive/report.txt");
    phone.remove("phone", "/alice/Docs/notes.txt");
    const FetchTree waiting = {{"Archive", "<dir>"},
                               {"keep.txt", "keep"},
                               {"notes.txt", "notes, my edit"},
                               {"report.txt", "report, my edit"}};
    ASSERT_TRUE(eventually([&] { return downloadsOf("Archive/report.txt") >= 2 && here() == waiting; },
                           [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(here(), waiting) << seen();
    EXPECT_EQ(onServer(), (FetchTree{{"Archive", "<dir>"},
                                     {"Archive/report.txt", "report v2"},
                                     {"keep.txt", "keep"},
                                     {"notes.txt", "notes, my edit"}}))
        << seen();

    server.clearFailures();
    FetchTree served = waiting;
    served["Archive/report.txt"] = "report v2";
    ASSERT_TRUE(eventually([&] { return here() == served && onServer() == served; }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(here(), served) << seen();
    EXPECT_EQ(onServer(), served) << seen();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Approval on (10 %, as the service ships). Of 60 files, five wait for versions the server cannot
// serve, and the user moves 55, the five among them, into "Archive": no one is asked, nothing is
// deleted on the server in place of a waiting version (each moved waiting file goes up under its
// new name, its old name stays with the server's version), and once served the five versions come
// down beside the archive.
TEST_F(FailedDownload, AMoveOfFilesWhoseDownloadWaitsIsNotAskedAboutAndLosesNoVersion) {
    auto name = [](int i) {
        char text[16];
        ::snprintf(text, sizeof text, "f%03d.txt", i);
        return std::string(text);
    };
    FetchTree synced;
    for (int i = 0; i < 60; ++i) {
        phone.putFile("phone", "/alice/Docs/" + name(i), "v1 " + std::to_string(i), 1700000000 + i);
        synced[name(i)] = "v1 " + std::to_string(i);
    }
    install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                   {"loglevel", Variant("trace")},
                                   {"totalsecswithoutscan", Variant("2")}});
    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    service = install.start();
    ASSERT_TRUE(eventually([&] { return here() == synced && storedFiles() == 60; }, [&] { return seen(); }));

    for (int i = 0; i < 5; ++i) {
        refuseDownloadsOf(name(i));
        phone.putFile("phone", "/alice/Docs/" + name(i), "v2 " + std::to_string(i), 1700001000 + i);
    }
    ASSERT_TRUE(eventually([&] { return downloadsOf(name(0)) >= 2 && downloadsOf(name(4)) >= 2; },
                           [&] { return seen(); }));
    std::filesystem::create_directory(local + "/Archive");
    FetchTree tidied = {{"Archive", "<dir>"}};
    for (int i = 0; i < 60; ++i) {
        const std::string place = i < 55 ? "Archive/" + name(i) : name(i);
        if (i < 55) std::filesystem::rename(local + "/" + name(i), local + "/" + place);
        tidied[place] = "v1 " + std::to_string(i);
    }
    FetchTree served = tidied;
    for (int i = 0; i < 5; ++i) served[name(i)] = "v2 " + std::to_string(i);
    ASSERT_TRUE(eventually([&] { return onServer() == served; }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(here(), tidied) << seen();
    EXPECT_EQ(onServer(), served) << seen();

    server.clearFailures();
    ASSERT_TRUE(eventually([&] { return here() == served; }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(here(), served) << seen();
    EXPECT_EQ(onServer(), served) << seen();
    EXPECT_EQ(occurrences(log(), "Need Approval"), 0) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A file waits for a version the server cannot serve when its folder is removed from sync (a
// configuration the server pushes) and, the service stopped, added again; meanwhile the user
// leaves the file, edits it, or renames it here, or edits it while the server renames it. The
// folder added again syncs as a first sync: the user's change goes up where it has a name of its
// own and is never sent over the server's version not seen here, nothing is deleted on the server,
// and once the server serves it every version is here.
enum class WhileOutOfSync { nothing, editedHere, renamedHere, editedHereRenamedThere };

struct OutOfSyncCase {
    WhileOutOfSync meanwhile;
    const char* name;
};

void PrintTo(const OutOfSyncCase& c, std::ostream* out) { *out << c.name; }

class FailedDownloadOfAFolderAddedAgain : public FailedDownload,
                                          public ::testing::WithParamInterface<OutOfSyncCase> {};

TEST_P(FailedDownloadOfAFolderAddedAgain, LosesNoVersionAndSendsNothingOverTheUnseenOne) {
    const WhileOutOfSync meanwhile = GetParam().meanwhile;
    centralManagement = true;
    phone.makeFolder("phone", "/alice/Other");
    makeDirs(install.root() + "/Other");
    phone.putFile("phone", "/alice/Docs/report.txt", "report v1", 1700000000);
    phone.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"report.txt", "report v1"}, {"keep.txt", "keep"}}));

    refuseDownloadsOf("report.txt");
    refuseDownloadsOf("moved/report.txt");
    phone.putFile("phone", "/alice/Docs/report.txt", "report v2", 1700000500);
    ASSERT_TRUE(eventually([&] { return downloadsOf("report.txt") >= 2; }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(stop());

    selectByConfiguration({"Other"});
    service = install.start();
    ASSERT_TRUE(eventually([&] {
        return log().find("Selective sync folder removed by configuration: /alice/Docs") !=
                   std::string::npos &&
               storedFiles() == 0;
    })) << log();
    ASSERT_NO_FATAL_FAILURE(stop());

    std::string mine, serverPath = "report.txt";
    switch (meanwhile) {
        case WhileOutOfSync::nothing:
            break;
        case WhileOutOfSync::editedHere:
            mine = "report, my edit";
            writeFile(local + "/report.txt", mine);
            break;
        case WhileOutOfSync::renamedHere:
            mine = "report v1";
            ASSERT_EQ(::rename((local + "/report.txt").c_str(), (local + "/renamed.txt").c_str()), 0);
            break;
        case WhileOutOfSync::editedHereRenamedThere:
            mine = "report, my edit";
            writeFile(local + "/report.txt", mine);
            phone.makeFolder("phone", "/alice/Docs/moved");
            phone.move("phone", "/alice/Docs/report.txt", "/alice/Docs/moved/report.txt");
            serverPath = "moved/report.txt";
            break;
    }
    const std::size_t asked = downloadsOf(serverPath), sent = uploadsOf("report.txt");
    selectByConfiguration({"Docs", "Other"});
    service = install.start();
    ASSERT_TRUE(eventually([&] { return downloadsOf(serverPath) >= asked + 2; }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(server.fileContent("/alice/Docs/" + serverPath), "report v2") << seen();
    // Renamed there, the edit here has a name of its own and goes up under it.
    if (meanwhile != WhileOutOfSync::editedHereRenamedThere) {
        EXPECT_EQ(uploadsOf("report.txt"), sent) << "nothing sent over the version not seen here: " << seen();
    }
    EXPECT_EQ(server.fileContent("/alice/Docs/keep.txt"), "keep");
    if (meanwhile == WhileOutOfSync::renamedHere) {
        EXPECT_TRUE(eventually([&] { return server.exists("/alice/Docs/renamed.txt"); })) << seen();
    }

    server.clearFailures();
    const auto holds = [&](const std::string& content) {
        for (const auto& [path, text] : here())
            if (text == content) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return holds("report v2") && (mine.empty() || holds(mine)); },
                           [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(holds("report v2")) << seen();
    if (!mine.empty()) {
        EXPECT_TRUE(holds(mine)) << seen();
    }
    EXPECT_EQ(server.fileContent("/alice/Docs/" + serverPath), "report v2") << seen();
    EXPECT_EQ(here().at("keep.txt"), "keep");
    EXPECT_EQ(server.fileContent("/alice/Docs/keep.txt"), "keep");
    if (meanwhile == WhileOutOfSync::editedHereRenamedThere) {
        EXPECT_TRUE(eventually([&] {
            return server.exists("/alice/Docs/report.txt") &&
                   server.fileContent("/alice/Docs/report.txt") == mine;
        })) << "the edit has a name of its own here: "
            << seen();
    }
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, FailedDownloadOfAFolderAddedAgain,
    ::testing::Values(OutOfSyncCase{WhileOutOfSync::nothing, "Nothing"},
                      OutOfSyncCase{WhileOutOfSync::editedHere, "EditedHere"},
                      OutOfSyncCase{WhileOutOfSync::renamedHere, "RenamedHere"},
                      OutOfSyncCase{WhileOutOfSync::editedHereRenamedThere, "EditedHereRenamedThere"}),
    [](const ::testing::TestParamInfo<OutOfSyncCase>& info) { return std::string(info.param.name); });

}  // namespace

// However the server fails one file's download (it drops it, answers 500, or cuts the body
// short), the failure is the file's own: pass after pass the file is asked for again and the
// service never signs in again for it. Once served, it comes down.
TEST_F(FailedDownload, AFileThatFailsToComeDownCostsNoSignInAtAnyPass) {
    phone.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
    phone.putFile("phone", "/alice/Docs/report.txt", "report", 1700000000);
    refuseDownloadsOf("report.txt");
    start();
    ASSERT_TRUE(eventually(
        [&] {
            return !service->running() ||
                   (fileExists(local + "/keep.txt") && downloadsOf("report.txt") >= 2 && startUpSignedIn());
        },
        [&] { return seen(); }));
    ASSERT_TRUE(service->running()) << service->errors();
    const std::size_t signedIn = signIns();

    struct Kind {
        const char* what;
        const char* action;
        int status;
    };
    for (const Kind& kind :
         {Kind{"dropped", "drop", 0}, Kind{"HTTP 500", "status", 500}, Kind{"cut short", "short", 200}}) {
        SCOPED_TRACE(kind.what);
        server.clearFailures();
        TestServer::Failure failure("/core/downloadfile", kind.action, kind.status, "", 0, 0, 0);
        failure.param = "filepath";
        failure.value = "/alice/Docs/report.txt";
        server.scriptFailure(failure);
        const std::size_t asked = downloadsOf("report.txt");
        const std::size_t lists = folderLists();
        ASSERT_TRUE(
            eventually([&] { return downloadsOf("report.txt") >= asked + 4 && folderLists() >= lists + 4; },
                       [&] { return seen(); }));
        EXPECT_EQ(signIns(), signedIn) << seen();
        EXPECT_FALSE(fileExists(local + "/report.txt"));
    }

    server.clearFailures();
    ASSERT_TRUE(eventually(
        [&] {
            return here() == FetchTree{{"keep.txt", "keep"}, {"report.txt", "report"}};
        },
        [&] { return seen(); }));
    EXPECT_EQ(signIns(), signedIn) << seen();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The server ends the session and says so, in any of its forms: the folder list answered 401 or
// "Authentication Failed" once the user is signed out there, or a download answered 401. The
// service signs in again once, the server's new file comes down, and no pass after it signs in.
TEST_F(FailedDownload, ASessionTheServerEndsIsSignedInAgainOnce) {
    phone.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"keep.txt", "keep"}}));
    ASSERT_TRUE(eventually([&] { return startUpSignedIn(); }, [&] { return seen(); }));

    struct Ending {
        const char* what;
        std::function<void(const std::string& serverPath)> end;
    };
    const std::vector<Ending> endings = {
        {"signed out, the folder list answered 401",
         [&](const std::string&) {
             phone.setExpiredForm("401");
             server.clearSessions("alice");
         }},
        {"signed out, the folder list answered Authentication Failed",
         [&](const std::string&) {
             phone.setExpiredForm("200");
             server.clearSessions("alice");
         }},
        {"a download answered 401",
         [&](const std::string& serverPath) {
             TestServer::Failure unauthorized("/core/downloadfile", "status", 401, "", 0, 0, 1);
             unauthorized.param = "filepath";
             unauthorized.value = serverPath;
             server.scriptFailure(unauthorized);
         }},
    };
    FetchTree expected = {{"keep.txt", "keep"}};
    int n = 0;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        const std::string name = "new-" + std::to_string(++n) + ".txt";
        const std::size_t signedIn = signIns();
        ending.end("/alice/Docs/" + name);
        phone.putFile("phone", "/alice/Docs/" + name, name, 1700000000 + n);
        expected[name] = name;
        ASSERT_TRUE(eventually([&] { return here() == expected; }, [&] { return seen(); }));
        const std::size_t lists = folderLists();
        ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 4; }, [&] { return seen(); }));
        EXPECT_EQ(signIns(), signedIn + 1) << seen();
    }
    ASSERT_NO_FATAL_FAILURE(stop());
}
