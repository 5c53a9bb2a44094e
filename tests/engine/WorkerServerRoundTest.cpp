// The receiving side end to end: folder list, delta, download and EndSync against the test
// server, with another device changing the server's folders, and with a failure scripted at
// every step of the road. Each failed pass must leave the local files, the stored records and
// the status sets exactly as they were; the next good pass then brings everything in.
#include <Poco/File.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "WorkerTransferSupport.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

class WorkerServerRoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        ASSERT_NO_FATAL_FAILURE(openStoresWithFolders(data, *syncDB, *activityDB, folders));
        device.makeFolder("phone", "/alice/Docs");
        device.makeFolder("phone", "/alice/Photos");
    }

    void TearDown() override { worker.reset(); }

    void startWorker() {
        auto record = Nimbrel::makeSAXRecord({{"url", server.url()},
                                              {"profile", "alice"},
                                              {"password", "secret"},
                                              {"hostname", "laptop-1"},
                                              {"friendlyname", "Alice's Laptop"},
                                              {"maxthreads", "3"}});
        worker.reset(new KwWorker(dir.path() + "/SyncRoot", data, syncDB, activityDB, false));
        worker->loadSettings({record}, "", "", "");
        ASSERT_TRUE(worker->connectToServer());
    }

    // The folder work of one server pass, as the pass runs it: folder list, then for each folder
    // the delta, the download and EndSync, and further rounds until the folder's status reaches
    // the server's. False when any step failed.
    bool serverPass() {
        if (!worker->isLoggedIn() && !worker->connectToServer()) return false;
        bool received = false;
        if (!worker->doGetSyncFolderList(received)) return false;
        bool allOk = true;
        const auto listed = worker->syncFolderList();
        for (const auto& entry : listed) {
            const KwLimitPath folder = worker->getLocalPathForRemotePath(entry.name);
            if (folder.path.empty()) continue;
            worker->setCurrentFolder(folder.localPath, entry.name);
            bool status = false;
            const bool work = worker->doGetSyncDelta(entry.name, status);
            if (!work) {
                if (!status) allOk = false;
                continue;
            }
            if (!worker->doDownloadFiles(entry.name) || !worker->doEndSync(entry.name)) {
                allOk = false;
                continue;
            }
            bool endSync = true;
            while (worker->remoteStatus() != worker->remoteFullStatusSet()) {
                const bool round = worker->getNextRoundOfChanges(entry.name, 0, endSync);
                if (!round && !endSync) break;
                if (!round || !endSync) {
                    allOk = false;
                    break;
                }
            }
        }
        return allOk;
    }

    std::string statusSets() {
        std::string out;
        for (const auto& [remote, local] : folders) {
            std::string text;
            syncDB->getStatusSet(remote, text);
            out += remote + "=" + text + "\n";
        }
        return out;
    }

    // Everything a failed pass must leave untouched.
    struct Snapshot {
        Tree docs, photos;
        std::string database;
        bool operator==(const Snapshot& o) const {
            return docs == o.docs && photos == o.photos && database == o.database;
        }
    };
    Snapshot snapshot() {
        return {localTree(docsLocal), localTree(photosLocal), dumpDatabase(data + "/dunmere.db")};
    }

    void putInitialTree() {
        device.putFile("phone", "/alice/Docs/a.txt", "balance=100", 1700000000);
        device.putFile("phone", "/alice/Docs/sub/b.bin", noiseBytes(300 * 1024, 3), 1700000100);
        device.putFile("phone", "/alice/Docs/sub/deeper/c.txt", "see", 1700000200);
        device.makeFolder("phone", "/alice/Docs/empty");
        device.putFile("phone", "/alice/Photos/p1.jpg", noiseBytes(1536 * 1024, 5), 1700000300);
        device.putFile("phone", "/alice/Photos/\xC3\xBC name & more.txt", "umlaut", 1700000400);
    }

    Tree initialDocs() const {
        return {{"a.txt", "balance=100"},
                {"sub", "<dir>"},
                {"sub/b.bin", shown(noiseBytes(300 * 1024, 3))},
                {"sub/deeper", "<dir>"},
                {"sub/deeper/c.txt", "see"},
                {"empty", "<dir>"}};
    }
    Tree initialPhotos() const {
        return {{"p1.jpg", shown(noiseBytes(1536 * 1024, 5))}, {"\xC3\xBC name & more.txt", "umlaut"}};
    }

    TestServer server;
    SyncServerControl device{server};
    TempDir dir;
    const std::string data = dir.path() + "/data";
    const std::string docsLocal = dir.path() + "/Docs";
    const std::string photosLocal = dir.path() + "/Photos";
    const std::vector<std::pair<std::string, std::string>> folders = {{"/alice/Docs", docsLocal},
                                                                      {"/alice/Photos", photosLocal}};
    KwSyncDBPtr syncDB{new KwSyncDB()};
    KwActivityDBPtr activityDB{new KwActivityDB()};
    std::unique_ptr<KwWorker> worker;
};

TEST_F(WorkerServerRoundTest, FirstSyncBringsTwoFoldersByteExactlyAndASecondPassFetchesNothing) {
    putInitialTree();
    startWorker();
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(localTree(docsLocal), initialDocs());
    EXPECT_EQ(localTree(photosLocal), initialPhotos());
    EXPECT_EQ(fileMtime(docsLocal + "/sub/b.bin"), 1700000100) << "files carry the server's time";
    EXPECT_FALSE(fileExists(worker->folderCachePath("/alice/Docs"))) << "the folder's cache is cleared";

    const std::size_t downloads = server.requests("/core/downloadfile").size();
    EXPECT_EQ(downloads, 5u);
    const Snapshot before = snapshot();
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(server.requests("/core/downloadfile").size(), downloads) << "nothing is fetched twice";
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(WorkerServerRoundTest, ChangesOfAnotherDeviceArriveInSeveralPages) {
    putInitialTree();
    startWorker();
    ASSERT_TRUE(serverPass());

    device.putFile("phone", "/alice/Docs/a.txt", "balance=999", 1700001000);  // same size, new bytes
    device.putFile("phone", "/alice/Docs/sub/new.txt", "new", 1700001100);
    device.remove("phone", "/alice/Docs/sub/deeper");
    device.move("phone", "/alice/Docs/sub", "/alice/Docs/moved");
    device.putFile("phone", "/alice/Photos/p2.jpg", noiseBytes(4096, 9), 1700001200);
    device.setPageSize(2);

    ASSERT_TRUE(serverPass());
    const Tree docs = {{"a.txt", "balance=999"},
                       {"moved", "<dir>"},
                       {"moved/b.bin", shown(noiseBytes(300 * 1024, 3))},
                       {"moved/new.txt", "new"},
                       {"empty", "<dir>"}};
    EXPECT_EQ(localTree(docsLocal), docs);
    Tree photos = initialPhotos();
    photos["p2.jpg"] = shown(noiseBytes(4096, 9));
    EXPECT_EQ(localTree(photosLocal), photos);
    EXPECT_EQ(worker->remoteStatus(), worker->remoteFullStatusSet());
    for (const auto& [remote, local] : folders) {
        std::string stored;
        syncDB->getStatusSet(remote, stored);
        EXPECT_FALSE(stored.empty()) << remote;
    }
}

// A file the server cannot serve holds back neither the other files of its delta nor the pages
// after it: those are placed and recorded, and the file keeps its older version here until a
// later pass gets it, the only file that pass fetches.
TEST_F(WorkerServerRoundTest, AFileTheServerCannotServeHoldsBackNoOtherChange) {
    putInitialTree();
    startWorker();
    ASSERT_TRUE(serverPass());

    TestServer::Failure drop("/core/downloadfile", "drop", 0, "", 0, 0, 0);
    drop.param = "filepath";
    drop.value = "/alice/Docs/a.txt";
    server.scriptFailure(drop);
    device.putFile("phone", "/alice/Docs/a.txt", "balance=999", 1700001000);
    Tree docs = initialDocs();
    for (int i = 0; i < 5; ++i) {
        const std::string name = "n" + std::to_string(i) + ".txt";
        device.putFile("phone", "/alice/Docs/" + name, "note " + std::to_string(i), 1700001100 + i);
        docs[name] = "note " + std::to_string(i);
    }
    device.setPageSize(2);

    serverPass();
    EXPECT_EQ(localTree(docsLocal), docs) << "all but a.txt, which keeps its older version";
    EXPECT_EQ(localTree(photosLocal), initialPhotos());
    const std::size_t fetched = server.requests("/core/downloadfile").size();

    server.clearFailures();
    ASSERT_TRUE(serverPass());
    docs["a.txt"] = "balance=999";
    EXPECT_EQ(localTree(docsLocal), docs);
    const auto asked = server.requests("/core/downloadfile");
    ASSERT_EQ(asked.size(), fetched + 1) << "the others were recorded";
    EXPECT_NE(asked.back().uri.find("filename=a.txt"), std::string::npos) << asked.back().uri;
}

// A reply refused, malformed or cut off at any step leaves files, records and status sets as
// they were; once the server behaves again the same changes arrive.
TEST_F(WorkerServerRoundTest, AFailedStepLeavesEverythingAsItWas) {
    struct Case {
        std::string path;
        std::string action;
        int status;
    };
    const std::vector<Case> cases = {
        {"/app/sync/getsyncfolderlist", "status", 500},
        {"/app/sync/getsyncfolderlist", "notxml", 200},
        {"/app/sync/getsyncfolderlist", "drop", 0},
        {"/app/sync/getsyncfolderlist", "records", 200},
        {"/app/sync/getsyncdelta", "status", 503},
        {"/app/sync/getsyncdelta", "status", 401},
        {"/app/sync/getsyncdelta", "notxml", 200},
        {"/app/sync/getsyncdelta", "short", 200},
        {"/app/sync/getsyncdelta", "drop", 0},
        {"/core/downloadfile", "status", 500},
        {"/core/downloadfile", "short", 200},
        {"/core/downloadfile", "drop", 0},
    };
    putInitialTree();
    startWorker();
    ASSERT_TRUE(serverPass());

    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.action + " " + std::to_string(c.status));
        ++round;
        const std::string text = "round " + std::to_string(round);
        device.putFile("phone", "/alice/Docs/a.txt", text, 1700002000 + round);
        device.putFile("phone", "/alice/Photos/r" + std::to_string(round) + ".txt", text, 1700002000 + round);
        const Snapshot before = snapshot();

        server.scriptFailure(TestServer::Failure(c.path, c.action, c.status, "", 0, 0, 0));
        serverPass();
        server.clearFailures();
        EXPECT_TRUE(snapshot() == before) << "a failed pass changed what was stored or on disk";

        ASSERT_TRUE(serverPass());
        EXPECT_EQ(readFile(docsLocal + "/a.txt"), text);
        EXPECT_EQ(readFile(photosLocal + "/r" + std::to_string(round) + ".txt"), text);
    }
}

// Where the server's version wins without a conflict copy (a one-way folder, an item read-only on
// the server), a local file that differs from it is replaced, but only after it went to the
// Trash, named in the activity log. When the Trash refuses it, it stays as it is and the server's
// version waits for a pass in which the move succeeds.
TEST_F(WorkerServerRoundTest, ALocalFileTheServerVersionReplacesGoesToTheTrashFirst) {
    struct Case {
        const char* what;
        std::string remote;
        int syncType;
    };
    const std::vector<Case> cases = {{"one-way folder", "/alice/Docs", 1},
                                     {"read-only item", "/SHARED/bob/project", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir here;
        const std::string local = here.path() + "/Local";
        makeDirs(local);
        KwLimitPath folder;
        folder.path = c.remote;
        folder.localPath = local;
        folder.syncType = c.syncType;
        syncDB->clearLimitPaths();
        syncDB->setLimitPaths({{c.remote, folder}});
        activityDB->deleteActivitiesOfType(ACTIVITY_DELETE);
        device.makeFolder("phone", c.remote);
        device.putFile("phone", c.remote + "/report.txt", "the server's report", 1700000000);
        const std::string path = local + "/report.txt";
        writeFile(path, "the user's own report");
        startWorker();

        {
            ScopedBrokenTrash broken;
            EXPECT_FALSE(serverPass());
        }
        EXPECT_EQ(localTree(local), (Tree{{"report.txt", "the user's own report"}}));
        std::vector<KwActivityPtr> errors;
        activityDB->getActivities(errors, ACTIVITY_SYNC_ERROR);
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const KwActivityPtr& e) {
            return e->fullPath == path && e->message.find("Trash") != std::string::npos;
        })) << "the failed move is not reported";

        ASSERT_TRUE(serverPass());
        EXPECT_EQ(localTree(local), (Tree{{"report.txt", "the server's report"}}));
        EXPECT_EQ(fileMtime(path), 1700000000);
        const std::string trashed = trashedAs(path);
        ASSERT_FALSE(trashed.empty()) << "the user's version is not in the Trash";
        EXPECT_EQ(readFile(trashed), "the user's own report");
        std::vector<KwActivityPtr> entries;
        activityDB->getActivities(entries, ACTIVITY_DELETE);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]->fullPath, path);
        EXPECT_NE(entries[0]->message.find("report.txt"), std::string::npos) << entries[0]->message;
        worker.reset();
    }
}

// An expired session, answered either way, costs one failed pass and a sign-in; nothing is lost.
TEST_F(WorkerServerRoundTest, AnExpiredSessionIsRecoveredBySigningInAgain) {
    putInitialTree();
    startWorker();
    ASSERT_TRUE(serverPass());
    long long when = 1700003000;
    for (const std::string form : {"401", "200", "200word"}) {
        SCOPED_TRACE(form);
        device.setExpiredForm(form);
        device.putFile("phone", "/alice/Docs/a.txt", "expired " + form, ++when);
        const Snapshot before = snapshot();
        server.clearSessions("alice");
        EXPECT_FALSE(serverPass());
        EXPECT_TRUE(snapshot() == before);
        // A 401 clears the sign-in for the next pass; the folder list's "Authentication Failed"
        // answer signs in again at once. Either way the next pass gets through.
        ASSERT_TRUE(serverPass());
        EXPECT_EQ(readFile(docsLocal + "/a.txt"), "expired " + form);
    }
}

}  // namespace
