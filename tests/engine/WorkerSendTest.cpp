// The sending side end to end: local changes found by the scan go up through the send step to
// the test server (uploads, new folders, deletes, renames, deferred local deletes), and the
// server pass that follows brings nothing new down. Refusals, cut connections, the quota and a
// stop at any step leave the local files and the stored records as they were, so the next scan
// finds the same changes and a later pass sends them.
#include <Poco/Thread.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "WorkerTransferSupport.h"
#include "connector/BandwidthLimiter.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/FolderMarker.h"
#include "dunmere/engine/localfs/ScanSlot.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "platform/Folders.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

std::size_t count(TestServer& server, const std::string& path) { return server.requests(path).size(); }

std::string query(const LoggedRequest& r) {
    const auto q = r.uri.find('?');
    return q == std::string::npos ? std::string() : r.uri.substr(q + 1);
}

// While it lives, moves to the Trash fail: a plain file stands where its folder would be.
class BrokenTrash {
public:
    BrokenTrash() : trash_(Platform::dataHome() + "/Trash"), aside_(trash_ + ".aside") {
        makeDirs(Platform::dataHome());
        had_ = fileExists(trash_);
        if (had_) ::rename(trash_.c_str(), aside_.c_str());
        writeFile(trash_, "not a folder");
    }
    ~BrokenTrash() {
        ::unlink(trash_.c_str());
        if (had_) ::rename(aside_.c_str(), trash_.c_str());
    }

private:
    std::string trash_, aside_;
    bool had_ = false;
};

// What went to the Trash from below the folder, by relative path.
std::set<std::string> trashedFrom(const std::string& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& info : std::filesystem::directory_iterator(Platform::dataHome() + "/Trash/info", ec)) {
        std::istringstream lines(readFile(info.path().string()));
        std::string line, origin;
        while (std::getline(lines, line))
            if (line.compare(0, 5, "Path=") == 0) Poco::URI::decode(line.substr(5), origin);
        if (origin.compare(0, folder.size() + 1, folder + "/") == 0)
            out.insert(origin.substr(folder.size() + 1));
    }
    return out;
}

class WorkerSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        ASSERT_NO_FATAL_FAILURE(openStoresWithFolders(data, *syncDB, *activityDB, folders));
        // The sync folders are known before their first delta, as setting them up leaves them.
        for (const auto& [remote, local] : folders) ASSERT_TRUE(syncDB->setStatusSet(remote, ""));
        device.makeFolder("phone", "/alice/Docs");
        device.makeFolder("phone", "/alice/Photos");
    }

    void TearDown() override { worker.reset(); }

    Nimbrel::SAXRecordList settings(const std::map<std::string, std::string>& extra = {}) const {
        auto record = Nimbrel::makeSAXRecord({{"url", server.url()},
                                              {"profile", "alice"},
                                              {"password", "secret"},
                                              {"hostname", "laptop-1"},
                                              {"friendlyname", "Alice's Laptop"},
                                              {"maxthreads", "3"},
                                              {"usenewrenamelogic", "1"}});
        for (const auto& [key, value] : extra) (*record)[key] = value;
        return {record};
    }

    // The question about the folder the desktop program was shown last, and the user's "Sync" to it.
    ApprovalQuestion lastQuestion() {
        const auto asked = gui.questions();
        if (asked.empty() || !asked.back().count(docs)) return ApprovalQuestion();
        return asked.back().at(docs);
    }
    void answer(const ApprovalQuestion& question) {
        worker->handleUserApprovals({{docs, SYNC_OPERATION_SYNC}}, {{docs, question.id}});
    }

    // The folder's question has gone with the situation that asked it. An answered one is simply no
    // longer shown; an open one is taken from the list the desktop shows (posted again after the
    // `posted` lists so far), and an answer that comes for it afterwards is not kept.
    void expectQuestionGone(bool answered, std::size_t posted) {
        if (answered) {
            EXPECT_EQ(gui.approvals().size(), posted) << "an answered question is no longer shown";
            return;
        }
        ASSERT_EQ(gui.approvals().size(), posted + 1);
        EXPECT_EQ(gui.approvals().back(), SyncOperationMap()) << "posted again without it";
        answer(lastQuestion());
        EXPECT_TRUE(worker->pendingApprovals().empty()) << "an answer to no question is not kept";
    }

    // 54 files in the folder's root and 6 in "old": deleting "old" is 11 % of the folder.
    void putSixtyFilesWithOldFolder() {
        for (int i = 0; i < 54; ++i)
            device.putFile("phone", "/alice/Docs/keep" + std::to_string(i) + ".txt", "k" + std::to_string(i),
                           1700000000);
        for (int i = 0; i < 6; ++i)
            device.putFile("phone", "/alice/Docs/old/o" + std::to_string(i) + ".txt", "o" + std::to_string(i),
                           1700000000);
    }

    void startWorker(const std::map<std::string, std::string>& extra = {}) {
        config = settings(extra);
        worker.reset(new KwWorker(dir.path() + "/SyncRoot", data, syncDB, activityDB, false));
        worker->setClock([] { return Poco::Timestamp(); },
                         [this](long ms) {
                             sleeps.push_back(ms);
                             if (onSleep) onSleep(ms);
                         });
        worker->loadSettings(config, "", "", "");
        ASSERT_TRUE(worker->connectToServer());
    }

    // The folder work of one server pass, as the pass runs it (see the server round tests).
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
            if (!worker->doGetSyncDelta(entry.name, status)) {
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
                if (!round || !endSync) {
                    allOk = false;
                    break;
                }
            }
            // The pass ends a folder's first sync by writing its identity file.
            if (allOk && storedRootId(*syncDB, entry.name).empty()) worker->markFirstSync(entry.name, folder.localPath);
        }
        return allOk;
    }

    // One complete local scan of the folder; its send list becomes the worker's. `stage` is
    // called at the scan's stages (FolderCacheActivity::setStageHook).
    KwSyncRecordList scan(const std::string& local, const std::string& remote,
                          std::function<void(FolderCacheActivity::Stage)> stage = nullptr) {
        ScanSlot slot({syncDB, activityDB, "laptop-1", "Alice's Laptop", config});
        slot.setPrepare([stage](FolderCacheActivity& a) {
            a.setSleepFunction([](long) {});
            a.setStageHook(stage);
        });
        slot.restart(local, remote);
        while (slot.isRunning()) Poco::Thread::sleep(5);
        ScanSlot::Results results;
        EXPECT_TRUE(slot.harvest(results));
        worker->sendList() = results.sendList;
        worker->sendRootHold() = results.rootHold;
        worker->sendHeldParts() = results.heldParts;
        worker->sendMovedAway() = results.movedAway;
        if (results.guardDecided && results.rootHold == RootHold::NONE) worker->releaseHeldRoot(results.localPath);
        return results.sendList;
    }

    bool sendPass(const std::string& local, const std::string& remote) {
        scan(local, remote);
        if (!worker->isLoggedIn() && !worker->connectToServer()) return false;
        return worker->doSendFiles(local, remote);
    }

    // What the scan finds to send, as "<kind> <path>" texts.
    std::set<std::string> pendingChanges(const std::string& local, const std::string& remote) {
        std::set<std::string> out;
        for (const auto& r : scan(local, remote)) {
            const std::string kind = r->deleted == 1          ? "deleted"
                                     : r->renameFlag == 1     ? "renamed to " + r->renameText
                                     : r->deferredDelete == 1 ? "deferred"
                                                              : "changed";
            out.insert(kind + " " + r->getLocalFullPath());
        }
        return out;
    }

    std::string column(const std::string& column, const std::string& folder, const std::string& rel) {
        return queryText(data + "/dunmere.db", "select " + column + " from OBJECT where SYNCFOLDER='" +
                                                   folder + "' and LOCALFULLPATH='" + rel + "';");
    }

    std::vector<KwActivityPtr> activities(int type) {
        std::vector<KwActivityPtr> rows;
        activityDB->getActivities(rows, type);
        return rows;
    }

    void writeAt(const std::string& path, const std::string& bytes, long long mtime) {
        writeFile(path, bytes);
        setFileMtime(path, mtime);
    }

    TestServer server;
    SyncServerControl device{server};
    TempDir dir;
    GuiEventLog gui;
    const std::string data = dir.path() + "/data";
    const std::string docs = dir.path() + "/Docs";
    const std::string photos = dir.path() + "/Photos";
    const std::vector<std::pair<std::string, std::string>> folders = {{"/alice/Docs", docs},
                                                                      {"/alice/Photos", photos}};
    KwSyncDBPtr syncDB{new KwSyncDB()};
    KwActivityDBPtr activityDB{new KwActivityDB()};
    Nimbrel::SAXRecordList config;
    std::vector<long> sleeps;
    std::function<void(long)> onSleep;
    std::unique_ptr<KwWorker> worker;
};

// A local tree with new, changed, deleted and renamed files and folders reaches the server
// exactly; the server pass after each send fetches nothing and makes no conflict copy; a second
// device with its own data folder then receives the same tree byte-exactly.
TEST_F(WorkerSendTest, LocalTreeReachesTheServerAndAnotherDeviceExactly) {
    startWorker();
    ASSERT_TRUE(serverPass());

    writeAt(docs + "/a.txt", "balance=100", 1700000000);
    makeDirs(docs + "/sub/deeper");
    writeAt(docs + "/sub/b.bin", noiseBytes(300 * 1024, 3), 1700000100);
    writeAt(docs + "/sub/deeper/c.txt", "see", 1700000200);
    makeDirs(docs + "/subway");
    writeAt(docs + "/subway/x.txt", "x", 1700000250);
    makeDirs(docs + "/empty");
    writeAt(docs + "/\xC3\xBC name & more=+#.txt", "reserved", 1700000300);
    makeDirs(docs + "/Projects/2023");
    writeAt(docs + "/Projects/2023/plan.txt", "plan", 1700000400);
    writeAt(docs + "/Projects/notes.txt", noiseBytes(70 * 1024, 4), 1700000500);
    setFileMtime(docs + "/sub", 1690000000);

    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(serverTree(server, "/alice/Docs"), localTree(docs));
    EXPECT_EQ(server.fileInfo("/alice/Docs/sub/b.bin").modified, 1700000100) << "files keep their time";
    EXPECT_EQ(server.item("/alice/Docs/sub")["modified"], "1690000000") << "a new folder gets its own time";
    for (const auto& r : server.requests("/app/explorer/createfolder"))
        EXPECT_NE(param(r.body, "date").find(':'), std::string::npos)
            << "the date arrives encoded once: " << r.body;

    auto roundTrip = [&](const std::string& stage) {
        SCOPED_TRACE(stage);
        const Tree before = localTree(docs);
        const std::size_t downloads = count(server, "/core/downloadfile");
        ASSERT_TRUE(serverPass());
        EXPECT_EQ(count(server, "/core/downloadfile"), downloads) << "nothing just sent comes down again";
        EXPECT_EQ(localTree(docs), before) << "no conflict copies, nothing moved";
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
    };
    roundTrip("first upload");

    // Changed, new and deleted items; "subway" goes although its name begins with "sub".
    writeAt(docs + "/a.txt", "balance=250", 1700001000);
    writeAt(docs + "/Projects/2023/new.txt", "new", 1700001100);
    std::filesystem::remove_all(docs + "/sub");
    std::filesystem::remove_all(docs + "/subway");
    const std::size_t deletes = count(server, "/app/explorer/deletefile");
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), deletes + 2) << "a folder's contents go with it";
    EXPECT_EQ(serverTree(server, "/alice/Docs"), localTree(docs));
    roundTrip("changes and deletions");

    // A renamed folder.
    ASSERT_EQ(::rename((docs + "/Projects").c_str(), (docs + "/Archive").c_str()), 0);
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(serverTree(server, "/alice/Docs"), localTree(docs));
    roundTrip("renamed folder");

    // Another device of the same user, with its own data folder, gets exactly this tree.
    TempDir other;
    const std::string otherData = other.path() + "/data";
    const std::string otherDocs = other.path() + "/Docs";
    makeDirs(otherData);
    makeDirs(otherDocs);
    KwSyncDBPtr otherDB(new KwSyncDB());
    KwActivityDBPtr otherActivity(new KwActivityDB());
    ASSERT_TRUE(otherDB->open(otherData + "/dunmere.db"));
    ASSERT_TRUE(otherActivity->open(otherData + "/kwactivity.db"));
    KwLimitPath p;
    p.path = "/alice/Docs";
    p.localPath = otherDocs;
    otherDB->setLimitPaths({{p.path, p}});
    worker.reset(new KwWorker(other.path() + "/SyncRoot", otherData, otherDB, otherActivity, false));
    worker->setClock([] { return Poco::Timestamp(); }, [](long) {});
    worker->loadSettings(settings({{"hostname", "desktop-2"}}), "", "", "");
    ASSERT_TRUE(worker->connectToServer());
    ASSERT_TRUE(serverPass());
    const Tree expected = {{"a.txt", "balance=250"},
                           {"empty", "<dir>"},
                           {"\xC3\xBC name & more=+#.txt", "reserved"},
                           {"Archive", "<dir>"},
                           {"Archive/2023", "<dir>"},
                           {"Archive/2023/plan.txt", "plan"},
                           {"Archive/2023/new.txt", "new"},
                           {"Archive/notes.txt", shown(noiseBytes(70 * 1024, 4))}};
    EXPECT_EQ(localTree(docs), expected);
    EXPECT_EQ(localTree(otherDocs), expected);
    EXPECT_EQ(fileMtime(otherDocs + "/a.txt"), 1700001000);
}

// Uploads of more than 20 MiB go in pieces; exactly 20 MiB still goes in one request.
TEST_F(WorkerSendTest, FilesAboveTwentyMebibytesGoInPieces) {
    startWorker();
    ASSERT_TRUE(serverPass());
    const std::size_t limit = 20971520;
    const std::string exact = noiseBytes(limit, 11);
    const std::string larger = noiseBytes(limit + 1, 12);
    writeAt(docs + "/exact.bin", exact, 1700000000);
    writeAt(docs + "/larger.bin", larger, 1700000001);
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));

    std::map<std::string, std::vector<std::string>> pieces;  // file size -> the pieces' offsets
    for (const auto& r : server.requests("/upload"))
        pieces[param(query(r), "filesize")].push_back(param(query(r), "offset"));
    EXPECT_EQ(pieces[std::to_string(limit)], (std::vector<std::string>{""})) << "one whole-file request";
    EXPECT_EQ(pieces[std::to_string(limit + 1)], (std::vector<std::string>{"0", std::to_string(limit)}));
    EXPECT_TRUE(server.fileContent("/alice/Docs/exact.bin") == exact);
    EXPECT_TRUE(server.fileContent("/alice/Docs/larger.bin") == larger);
}

// A folder renamed on disk goes to the server as one rename of the folder, waiting while the
// server reports it still running (with the worker's sleep); its contents come back under the
// new paths and nothing is fetched or copied.
TEST_F(WorkerSendTest, FolderRenameIsOneRenameThatWaitsForTheServer) {
    device.putFile("phone", "/alice/Docs/Projects/2023/plan.txt", "plan", 1700000000);
    device.putFile("phone", "/alice/Docs/Projects/notes.txt", noiseBytes(50000, 2), 1700000100);
    startWorker();
    ASSERT_TRUE(serverPass());
    const std::size_t downloads = count(server, "/core/downloadfile");
    const std::string id = device.item("/alice/Docs/Projects").id;

    ASSERT_EQ(::rename((docs + "/Projects").c_str(), (docs + "/Archive").c_str()), 0);
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), (std::set<std::string>{"renamed to Archive Projects"}));
    server.setRenameBusyAnswers(2);
    sleeps.clear();
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));

    const auto renames = server.requests("/app/explorer/renamefile");
    ASSERT_EQ(renames.size(), 3u) << "asked again while the server was busy";
    for (const auto& r : renames) {
        EXPECT_EQ(param(r.body, "path"), "/alice/Docs");
        EXPECT_EQ(param(r.body, "name"), "Projects");
        EXPECT_EQ(param(r.body, "newname"), "Archive");
    }
    long slept = 0;
    for (long ms : sleeps) slept += ms;
    EXPECT_EQ(slept, 2 * 20000) << "20 s between attempts, slept through the worker's sleep";
    EXPECT_EQ(count(server, "/upload"), 0u);
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);
    EXPECT_EQ(count(server, "/app/explorer/createfolder"), 0u);
    EXPECT_EQ(device.item("/alice/Docs/Archive").id, id) << "the folder itself was renamed";

    ASSERT_TRUE(serverPass());
    EXPECT_EQ(count(server, "/core/downloadfile"), downloads);
    EXPECT_EQ(localTree(docs), (Tree{{"Archive", "<dir>"},
                                     {"Archive/2023", "<dir>"},
                                     {"Archive/2023/plan.txt", "plan"},
                                     {"Archive/notes.txt", shown(noiseBytes(50000, 2))}}));
    EXPECT_EQ(column("ISDELETED", "/alice/Docs", "Archive/2023/plan.txt"), "0");
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
}

// The sync type stored for a folder, as a pushed configuration leaves it (the worker is started
// again afterwards, as the runner restarts it). The folder's local folder stays the same, so its
// records are kept.
void setSyncType(KwSyncDB& db, const std::string& remote, int type) {
    KwLimitPathList rows;
    db.getLimitPaths(rows, true);
    for (auto& row : rows)
        if (row.first == remote) row.second.syncType = type;
    std::vector<std::string> reset;
    ASSERT_TRUE(db.storeLimitPaths(rows, true, &reset));
    ASSERT_TRUE(reset.empty());
}

// Requests that change something on the server.
std::size_t serverChanges(TestServer& server) {
    std::size_t n = 0;
    for (const char* path :
         {"/upload", "/app/explorer/createfolder", "/app/explorer/deletefile", "/app/explorer/renamefile"})
        n += server.requests(path).size();
    return n;
}

// A one-way folder sends nothing of what changed on the disk, whether it was one-way from the
// start or became one-way after syncing both ways (its records then say nothing of it): an edit
// goes to the Trash and the server's version takes its place, deleted items come back, new
// items stay on the disk only, renames reach the server neither as renames nor as deletes.
TEST_F(WorkerSendTest, AOneWayFolderSendsNothingFromTheLocalSide) {
    struct Case {
        const char* what;
        bool switchedAfterFirstSync;
    };
    for (const Case& c :
         {Case{"one-way from the start", false}, Case{"switched after a two-way sync", true}}) {
        SCOPED_TRACE(c.what);
        const std::string remote = c.switchedAfterFirstSync ? "/alice/Docs" : "/alice/Photos";
        const std::string local = c.switchedAfterFirstSync ? docs : photos;
        device.putFile("phone", remote + "/edit.txt", "server text", 1700000000);
        device.putFile("phone", remote + "/gone.txt", "gone", 1700000010);
        device.putFile("phone", remote + "/Sub/moved.txt", "moved", 1700000020);
        device.putFile("phone", remote + "/Old/inner.txt", "inner", 1700000030);
        device.putFile("phone", remote + "/Dropped/x.txt", "x", 1700000040);
        if (!c.switchedAfterFirstSync) {
            ASSERT_NO_FATAL_FAILURE(setSyncType(*syncDB, remote, 1));
        }
        startWorker();
        ASSERT_TRUE(serverPass());
        if (c.switchedAfterFirstSync) {
            ASSERT_NO_FATAL_FAILURE(setSyncType(*syncDB, remote, 1));
            startWorker();
            ASSERT_TRUE(serverPass());
        }
        const Tree onServer = serverTree(server, remote);
        const std::size_t changesBefore = serverChanges(server);

        writeAt(local + "/edit.txt", "local edit", 1700001000);
        writeAt(local + "/new.txt", "new", 1700001100);
        makeDirs(local + "/NewDir");
        writeAt(local + "/NewDir/n.txt", "n", 1700001200);
        writeAt(local + "/Sub/fresh.txt", "fresh", 1700001300);
        ASSERT_EQ(::unlink((local + "/gone.txt").c_str()), 0);
        ASSERT_EQ(::rename((local + "/Sub/moved.txt").c_str(), (local + "/Sub/renamed.txt").c_str()), 0);
        ASSERT_EQ(::rename((local + "/Old").c_str(), (local + "/Renamed").c_str()), 0);
        std::filesystem::remove_all(local + "/Dropped");

        // A renamed folder takes its old name back first (a scan finds nothing else while a
        // folder rename is pending); the next pass undoes the rest. Once more, with a server
        // pass between: what stays on the disk is not sent later either.
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_TRUE(sendPass(local, remote));
            EXPECT_TRUE(serverPass());
        }
        EXPECT_EQ(serverChanges(server), changesBefore);
        EXPECT_EQ(serverTree(server, remote), onServer);
        EXPECT_EQ(localTree(local), (Tree{{"edit.txt", "server text"},
                                          {"gone.txt", "gone"},
                                          {"new.txt", "new"},
                                          {"NewDir", "<dir>"},
                                          {"NewDir/n.txt", "n"},
                                          {"Sub", "<dir>"},
                                          {"Sub/fresh.txt", "fresh"},
                                          {"Sub/moved.txt", "moved"},
                                          {"Sub/renamed.txt", "moved"},
                                          {"Old", "<dir>"},
                                          {"Old/inner.txt", "inner"},
                                          {"Dropped", "<dir>"},
                                          {"Dropped/x.txt", "x"}}));
        EXPECT_EQ(trashedFrom(local), (std::set<std::string>{"edit.txt"})) << "the edit can be restored";
    }
}

// A file bound over a placeholder in a one-way folder, holding something else than the server's
// version: that version would replace it after the local one went to the Trash, which a file bound
// there cannot go to. That file waits, keeping what it holds, and says so once; the rest of the
// folder comes down.
TEST_F(WorkerSendTest, ABoundFileTheServersVersionWouldReplaceWaitsAlone) {
    Mounts mounts;
    const std::string source = dir.path() + "/vault.kdbx";
    writeFile(source, "the local safe");
    makeDirs(photos);
    writeFile(photos + "/vault.kdbx", "");
    MOUNT_OR_SKIP(mounts, mounts.bind(source, photos + "/vault.kdbx"));
    device.putFile("phone", "/alice/Photos/vault.kdbx", "the server's safe", 1700000000);
    device.putFile("phone", "/alice/Photos/img.jpg", "image", 1700000000);
    ASSERT_NO_FATAL_FAILURE(setSyncType(*syncDB, "/alice/Photos", 1));
    startWorker();
    const std::string said = "cannot be written into the file bound at " + photos + "/vault.kdbx";
    auto notices = [&] {
        std::size_t n = 0;
        for (const auto& e : gui.withCode(GUI_NOTIFY)) n += e.text.find(said) != std::string::npos;
        return n;
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        ASSERT_TRUE(serverPass());
        EXPECT_EQ(readFile(photos + "/img.jpg"), "image");
        EXPECT_EQ(readFile(source), "the local safe");
        EXPECT_EQ(notices(), 1u);
    }
    EXPECT_TRUE(trashedFrom(photos).empty());
    EXPECT_EQ(server.fileContent("/alice/Photos/vault.kdbx"), "the server's safe");
}

// Back to two-way after syncing one way: the folder's edits go up at once, while an item the
// server itself keeps read-only stays read-only.
TEST_F(WorkerSendTest, AFolderSwitchedBackToTwoWaySendsItsEditsAndKeepsTheServersReadOnlyItems) {
    const std::string shared = "/SHARED/bob/Proj";
    const std::string proj = dir.path() + "/Proj";
    makeDirs(proj);
    KwLimitPathList rows;
    syncDB->getLimitPaths(rows, true);
    KwLimitPath extra;
    extra.path = shared;
    extra.localPath = proj;
    rows.emplace_back(shared, extra);
    for (auto& row : rows) row.second.syncType = 1;
    ASSERT_TRUE(syncDB->storeLimitPaths(rows, true));
    ASSERT_TRUE(syncDB->setStatusSet(shared, ""));
    device.putFile("phone", "/alice/Docs/edit.txt", "server text", 1700000000);
    device.putFile("phone", shared + "/plan.txt", "bob's plan", 1700000000);
    startWorker();
    ASSERT_TRUE(serverPass());

    for (const auto& remote : {std::string("/alice/Docs"), shared})
        ASSERT_NO_FATAL_FAILURE(setSyncType(*syncDB, remote, 0));
    startWorker();
    ASSERT_TRUE(serverPass());

    writeAt(docs + "/edit.txt", "local edit", 1700001000);
    writeAt(docs + "/new.txt", "new", 1700001100);
    writeAt(proj + "/plan.txt", "my plan", 1700001000);
    EXPECT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_TRUE(sendPass(proj, shared));
    EXPECT_EQ(server.fileContent("/alice/Docs/edit.txt"), "local edit");
    EXPECT_EQ(server.fileContent("/alice/Docs/new.txt"), "new");
    EXPECT_EQ(readFile(docs + "/edit.txt"), "local edit");
    EXPECT_EQ(server.fileContent(shared + "/plan.txt"), "bob's plan");
    EXPECT_EQ(readFile(proj + "/plan.txt"), "bob's plan");
    EXPECT_EQ(trashedFrom(proj), (std::set<std::string>{"plan.txt"}));
    EXPECT_EQ(trashedFrom(docs), std::set<std::string>());
}

// A stop while the server still works on a rename ends the wait and the step; nothing else is
// sent, and the next pass sends the rename again.
TEST_F(WorkerSendTest, StopDuringTheRenameWaitEndsTheStep) {
    device.putFile("phone", "/alice/Docs/Projects/plan.txt", "plan", 1700000000);
    startWorker();
    ASSERT_TRUE(serverPass());
    ASSERT_EQ(::rename((docs + "/Projects").c_str(), (docs + "/Archive").c_str()), 0);
    ASSERT_FALSE(pendingChanges(docs, "/alice/Docs").empty());
    const Tree before = localTree(docs);
    const std::string database = dumpDatabase(data + "/dunmere.db");

    server.setRenameBusyAnswers(1000);
    onSleep = [this](long) { worker->setStopFlag(true); };
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(count(server, "/app/explorer/renamefile"), 1u);
    EXPECT_FALSE(server.exists("/alice/Docs/Archive"));
    EXPECT_EQ(localTree(docs), before);
    EXPECT_EQ(dumpDatabase(data + "/dunmere.db"), database);

    onSleep = nullptr;
    worker->setStopFlag(false);
    server.setRenameBusyAnswers(0);
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_TRUE(server.exists("/alice/Docs/Archive/plan.txt"));
    EXPECT_FALSE(server.exists("/alice/Docs/Projects"));
}

// Too large a share of the folder deleted waits for the user's approval; nothing is sent until
// then, and once approved the deletion goes to the server once.
TEST_F(WorkerSendTest, LargeDeletionWaitsForApprovalThenGoesOnce) {
    putSixtyFilesWithOldFolder();
    startWorker();
    ASSERT_TRUE(serverPass());
    std::int64_t size = 0, files = 0;
    syncDB->getStatsForPath("/alice/Docs", size, files);
    ASSERT_EQ(files, 60);

    std::filesystem::remove_all(docs + "/old");  // 7 deletions of 60: 11 %
    const Tree before = serverTree(server, "/alice/Docs");
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    ASSERT_EQ(gui.approvals().size(), 1u);
    EXPECT_EQ(gui.approvals()[0], (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
    EXPECT_FALSE(sendPass(docs, "/alice/Docs")) << "held until the user answers";
    EXPECT_EQ(gui.approvals().size(), 1u) << "asked once";
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);
    EXPECT_EQ(serverTree(server, "/alice/Docs"), before);

    answer(lastQuestion());
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    const auto deletes = server.requests("/app/explorer/deletefile");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(param(deletes[0].body, "path"), "/alice/Docs");
    EXPECT_EQ(param(deletes[0].body, "name"), "old");
    EXPECT_FALSE(server.exists("/alice/Docs/old"));
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 1u);
}

// An answer lets through only the mass change it was asked for. The user puts the files back and
// a small change of the folder goes (no approval needed): the question is gone, the list the
// desktop program shows is posted again without it, and an answer given to it (before or after)
// is not kept. The next mass change is asked about again and deletes nothing unasked.
TEST_F(WorkerSendTest, AnApprovalDoesNotOutliveTheMassChangeItWasAskedFor) {
    putSixtyFilesWithOldFolder();
    startWorker();
    ASSERT_TRUE(serverPass());
    const std::string aside = dir.path() + "/old-aside";
    for (const bool answerFirst : {true, false}) {
        SCOPED_TRACE(answerFirst ? "answered, then the files put back" : "the files put back, then answered");
        startWorker();  // nothing left over from the round before
        ASSERT_EQ(::rename((docs + "/old").c_str(), aside.c_str()), 0);  // 7 deletions of 60 or more
        EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
        ASSERT_FALSE(gui.approvals().empty());
        EXPECT_EQ(gui.approvals().back(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
        const std::size_t posted = gui.approvals().size();
        if (answerFirst) answer(lastQuestion());

        ASSERT_EQ(::rename(aside.c_str(), (docs + "/old").c_str()), 0);
        writeAt(docs + std::string("/small-") + (answerFirst ? "1" : "2") + ".txt", "small", 1700000100);
        ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
        ASSERT_TRUE(serverPass());
        EXPECT_TRUE(worker->pendingApprovals().empty());
        ASSERT_NO_FATAL_FAILURE(expectQuestionGone(answerFirst, posted));

        const Tree before = serverTree(server, "/alice/Docs");
        const std::size_t deletes = count(server, "/app/explorer/deletefile");
        ASSERT_EQ(::rename((docs + "/old").c_str(), aside.c_str()), 0);
        EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
        EXPECT_EQ(count(server, "/app/explorer/deletefile"), deletes);
        EXPECT_EQ(serverTree(server, "/alice/Docs"), before);
        EXPECT_EQ(worker->pendingApprovals(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
        EXPECT_EQ(gui.approvals().back(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}})) << "asked again";
        ASSERT_EQ(::rename(aside.c_str(), (docs + "/old").c_str()), 0);
    }
}

// When the approval is asked: the folder's file total above 50, and deletions (a file that
// became empty counts as one) plus changed files at the threshold percent or more, truncated.
TEST_F(WorkerSendTest, ApprovalThresholdTable) {
    struct Case {
        std::string name;
        long long totalFiles;
        int deleted, emptied, changed, added;
        std::map<std::string, std::string> settings;
        bool answer;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"all 50 of 50 deleted", 50, 50, 0, 0, 0, {}, false, false},
        {"6 of 51 is 11 %", 51, 6, 0, 0, 0, {}, false, true},
        {"5 of 51 is 9 %", 51, 5, 0, 0, 0, {}, false, false},
        {"emptied files count as deletions", 51, 0, 6, 0, 0, {}, false, true},
        {"changed files count", 51, 3, 0, 3, 0, {}, false, true},
        {"new files do not count", 51, 0, 0, 0, 10, {}, false, false},
        {"no approval when skipped", 51, 6, 0, 0, 0, {{"skipdeleteapproval", "1"}}, false, false},
        {"threshold 12 %", 51, 6, 0, 0, 0, {{"deleteapprovalpct", "12"}}, false, false},
        {"threshold 11 %", 51, 6, 0, 0, 0, {{"deleteapprovalpct", "11"}}, false, true},
        {"already approved", 51, 6, 0, 0, 0, {}, true, true},
        {"no totals stored", 0, 6, 0, 0, 0, {}, false, false},
    };
    startWorker();
    ASSERT_TRUE(serverPass());
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        startWorker(c.settings);  // no answer left over from the row before
        if (c.answer) {
            // Answered beforehand: the same mass change as the step finds.
            ApprovalQuestion asks;
            asks.deletions = c.deleted + c.emptied;
            asks.changes = c.changed;
            asks.totalFiles = c.totalFiles;
            ASSERT_FALSE(worker->requestForChangesApproved(docs, asks));
            answer(lastQuestion());
        }
        execSql(data + "/dunmere.db", "update LIMITPATHS set TOTALFILES = " + std::to_string(c.totalFiles) +
                                          " where PATH='/alice/Docs';");
        KwSyncRecordList list;
        auto make = [&](const std::string& rel, Poco::Int64 size, bool deleted, bool known) {
            const std::string content(static_cast<std::size_t>(size), 'x');
            if (!deleted) writeAt(docs + "/" + rel, content, 1700000000 + round);
            auto r = boost::make_shared<KwSyncRecord>(
                Poco::UUIDGenerator::defaultGenerator().createRandom(), KwSyncRecord::TYPE_FILE, rel,
                "/alice/Docs", "/alice/Docs/" + rel, size, serverTime(1700000000 + round), "", "",
                "Alice's Laptop", "/alice/Docs", "", rel);
            r->createdVersion = 100;
            r->updatedVersion = known ? 200 : 100;
            r->deleted = deleted ? 1 : 0;
            list.push_back(r);
        };
        const std::string tag = "r" + std::to_string(round) + "-";
        for (int i = 0; i < c.deleted; ++i) make(tag + "gone" + std::to_string(i) + ".txt", 3, true, true);
        for (int i = 0; i < c.emptied; ++i) make(tag + "empty" + std::to_string(i) + ".txt", 0, false, true);
        for (int i = 0; i < c.changed; ++i)
            make(tag + "changed" + std::to_string(i) + ".txt", 4, false, true);
        for (int i = 0; i < c.added; ++i) make(tag + "added" + std::to_string(i) + ".txt", 5, false, false);
        worker->sendList() = list;
        const std::size_t deletes = count(server, "/app/explorer/deletefile");
        const std::size_t uploads = count(server, "/upload");

        const std::size_t requests = gui.approvals().size();
        const bool sent = worker->doSendFiles(docs, "/alice/Docs");
        const bool held = c.asked && !c.answer;
        EXPECT_EQ(gui.approvals().size() - requests, held ? 1u : 0u) << "the user is asked only when held";
        EXPECT_EQ(sent, !held);
        EXPECT_EQ(count(server, "/app/explorer/deletefile") - deletes,
                  held ? 0u : static_cast<std::size_t>(c.deleted));
        EXPECT_EQ(count(server, "/upload") - uploads,
                  held ? 0u : static_cast<std::size_t>(c.emptied + c.changed + c.added));
    }
}

// A quota refusal: one notice, no further uploads, the session kept, and the files left to send
// come again with the next scan.
TEST_F(WorkerSendTest, QuotaRefusalStopsFurtherUploads) {
    startWorker({{"maxthreads", "1"}});
    ASSERT_TRUE(serverPass());
    server.setTransferOptions({{"quota", "1000"}});
    writeAt(docs + "/a.txt", std::string(100, 'a'), 1700000000);
    writeAt(docs + "/b.bin", noiseBytes(5000, 3), 1700000001);
    writeAt(docs + "/c.txt", std::string(100, 'c'), 1700000002);
    writeAt(docs + "/d.txt", std::string(100, 'd'), 1700000003);
    const Tree local = localTree(docs);

    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_TRUE(worker->quotaExceeded());
    EXPECT_TRUE(worker->isLoggedIn());
    const auto uploads = server.requests("/upload");
    ASSERT_EQ(uploads.size(), 2u) << "nothing is started after the refusal";
    EXPECT_EQ(server.fileContent("/alice/Docs/a.txt"), std::string(100, 'a'));
    EXPECT_FALSE(server.exists("/alice/Docs/b.bin"));
    int notices = 0;
    for (const auto& e : gui.withCode(GUI_NOTIFY))
        if (e.text.find("TDNX-50019-") != std::string::npos) ++notices;
    EXPECT_EQ(notices, 1);
    const auto errors = activities(ACTIVITY_TRANSFER_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0]->message.find("Disk Usage"), std::string::npos) << errors[0]->message;
    EXPECT_EQ(localTree(docs), local);

    ASSERT_TRUE(serverPass());
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"),
              (std::set<std::string>{"changed b.bin", "changed c.txt", "changed d.txt"}));
    server.setTransferOptions({{"quota", "-1"}});
    worker->clearQuotaExceeded();  // as the next send pass does
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(serverTree(server, "/alice/Docs"), localTree(docs));
    EXPECT_TRUE(activities(ACTIVITY_TRANSFER_ERROR).empty()) << "a complete batch clears the upload errors";
}

// A delete the server refuses while the item is still there asks the server to send the item
// again, and the next pass brings it back; a delete refused because the item is gone anyway
// asks for nothing.
TEST_F(WorkerSendTest, RefusedDeleteAsksForARecheck) {
    device.putFile("phone", "/alice/Docs/x.txt", "keep on server", 1700000000);
    device.putFile("phone", "/alice/Docs/y.txt", "gone anyway", 1700000000);
    device.putFile("phone", "/alice/Docs/z.txt", "stays",
                   1700000000);  // a scan of an empty folder sends nothing
    startWorker();
    ASSERT_TRUE(serverPass());
    ::unlink((docs + "/x.txt").c_str());
    ::unlink((docs + "/y.txt").c_str());
    device.remove("phone", "/alice/Docs/y.txt");

    server.scriptFailure(
        TestServer::Failure("/app/explorer/deletefile", "body", 200,
                            "<?xml version=\"1.0\"?><commands><command><type>deletefile</type>"
                            "<result>0</result><message>Item is locked</message></command></commands>"));
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    const auto rechecks = server.requests("/app/sync/recheckrecord");
    ASSERT_EQ(rechecks.size(), 1u);
    EXPECT_EQ(param(rechecks[0].body, "path"), "/alice/Docs/x.txt");
    std::vector<std::string> lines;
    for (const auto& e : gui.withCode(GUI_LOG_MESSAGE))
        if (e.text.rfind("Deletion of ", 0) == 0)
            lines.push_back(e.text + " [" + std::to_string(e.value) + "]");
    EXPECT_EQ(lines, (std::vector<std::string>{"Deletion of /alice/Docs/x.txt Failed : Item is locked [2]",
                                               "Deletion of /alice/Docs/y.txt Failed : File not found [2]"}));
    EXPECT_TRUE(server.exists("/alice/Docs/x.txt"));

    ASSERT_TRUE(serverPass());
    EXPECT_EQ(localTree(docs), (Tree{{"x.txt", "keep on server"}, {"z.txt", "stays"}}));
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
}

// A folder deleted here whose server copy holds items this client leaves out (named like the
// identity file, in any letter case, at any depth below it): they were never here, so they stay
// on the server, with the folders that hold them. What this client knew of the folder goes item
// by item; a folder below it holding nothing left out still goes in one request. The folders that
// stay come back here, and nothing is left to send.
TEST_F(WorkerSendTest, AFolderDeletedHereKeepsTheServerItemsTheClientLeavesOut) {
    struct Case {
        const char* name;
        Tree server;                        // below /alice/Docs, files only
        std::string deleted;                // the folder the user deletes here
        std::set<std::string> deletes;      // "parent|name" of every deletefile
        Tree serverAfter;                   // below /alice/Docs, beside keep.txt
    };
    const std::vector<Case> cases = {
        {"exact name",
         {{"a/b/.dunmere-folder-id/c.txt", "left out"}, {"a/b/sibling.txt", "known"}},
         "a/b",
         {"/alice/Docs/a/b|sibling.txt"},
         {{"a", "<dir>"},
          {"a/b", "<dir>"},
          {"a/b/.dunmere-folder-id", "<dir>"},
          {"a/b/.dunmere-folder-id/c.txt", "left out"}}},
        {"name in another letter case",
         {{"a/b/.DUNMERE-folder-id/c.txt", "left out"}, {"a/b/sibling.txt", "known"}},
         "a/b",
         {"/alice/Docs/a/b|sibling.txt"},
         {{"a", "<dir>"},
          {"a/b", "<dir>"},
          {"a/b/.DUNMERE-folder-id", "<dir>"},
          {"a/b/.DUNMERE-folder-id/c.txt", "left out"}}},
        {"a temporary file's name deeper down",
         {{"a/b/sub/.Dunmere-Folder-Id.Ab12Cd", "left out"},
          {"a/b/sub/s.txt", "known"},
          {"a/b/plain/p.txt", "known"},
          {"a/b/sibling.txt", "known"}},
         "a",
         {"/alice/Docs/a/b|sibling.txt", "/alice/Docs/a/b|plain", "/alice/Docs/a/b/sub|s.txt"},
         {{"a", "<dir>"},
          {"a/b", "<dir>"},
          {"a/b/sub", "<dir>"},
          {"a/b/sub/.Dunmere-Folder-Id.Ab12Cd", "left out"}}},
    };
    // The folder keeps an item, so that deleting all the rest is no empty folder to hold.
    device.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
    startWorker();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree serverAfter = c.serverAfter;
        serverAfter["keep.txt"] = "keep";
        if (server.exists("/alice/Docs/a")) device.remove("phone", "/alice/Docs/a");
        for (const auto& [rel, content] : c.server) device.putFile("phone", "/alice/Docs/" + rel, content, 1700000000);
        ASSERT_TRUE(serverPass());
        Tree known;
        for (const auto& [rel, content] : serverTree(server, "/alice/Docs"))
            if (!hasFolderMarkerPart(rel)) known[rel] = content;
        ASSERT_EQ(localTree(docs), known) << "nothing left out is placed here";

        std::filesystem::remove_all(docs + "/" + c.deleted);
        const std::size_t before = count(server, "/app/explorer/deletefile");
        ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
        std::set<std::string> deletes;
        const auto requests = server.requests("/app/explorer/deletefile");
        for (std::size_t i = before; i < requests.size(); ++i)
            deletes.insert(param(requests[i].body, "path") + "|" + param(requests[i].body, "name"));
        EXPECT_EQ(deletes, c.deletes);
        EXPECT_EQ(serverTree(server, "/alice/Docs"), serverAfter);

        ASSERT_TRUE(serverPass());
        Tree here;
        for (const auto& [rel, content] : serverAfter)
            if (!hasFolderMarkerPart(rel)) here[rel] = content;
        EXPECT_EQ(localTree(docs), here) << "the folders kept on the server are back here";
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
        EXPECT_EQ(serverTree(server, "/alice/Docs"), serverAfter);
    }
}

// Items named like the identity file in another letter case that an earlier version synced: their
// stored records are left out as their names are. A folder holding them, deleted here, keeps them
// on the server with what another device has put in them since, and nothing about them is sent
// again at each check.
TEST_F(WorkerSendTest, ItemsStoredUnderALeftOutNameBeforeAreNotDeletedOnTheServer) {
    device.putFile("phone", "/alice/Docs/a/b/sibling.txt", "known", 1700000000);
    device.putFile("phone", "/alice/Docs/a/b/.DUNMERE-folder-id/c.txt", "synced before", 1700000100);
    startWorker();
    ASSERT_TRUE(serverPass());
    device.putFile("phone", "/alice/Docs/a/b/.DUNMERE-folder-id/new.txt", "put there since", 1700000200);
    ASSERT_TRUE(serverPass());
    // The records an earlier version stored for the folder and its file, as it stored the sibling's.
    KwSyncRecordList rows;
    syncDB->findRecordsByLocalPath("/alice/Docs", "a/b/sibling.txt", rows);
    ASSERT_EQ(rows.size(), 1u);
    for (const auto& [rel, type] : std::vector<std::pair<std::string, int>>{
             {"a/b/.DUNMERE-folder-id", KwSyncRecord::TYPE_FOLDER},
             {"a/b/.DUNMERE-folder-id/c.txt", KwSyncRecord::TYPE_FILE}}) {
        if (syncDB->recordExists(Poco::UUID(device.item("/alice/Docs/" + rel).id))) continue;
        KwSyncRecord stored(*rows[0]);
        stored.id = Poco::UUID(device.item("/alice/Docs/" + rel).id);
        stored.setType(type);
        const auto slash = rel.rfind('/');
        stored.setName(rel.substr(slash + 1));
        stored.setLocalParent(rel.substr(0, slash));
        stored.setLocalFullPath(rel);
        stored.setParent("/alice/Docs/" + rel.substr(0, slash));
        stored.setFullPath("/alice/Docs/" + rel);
        ASSERT_TRUE(syncDB->addRecord(stored, ""));
    }

    std::filesystem::remove_all(docs + "/a/b");
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    std::set<std::string> deletes;
    for (const auto& r : server.requests("/app/explorer/deletefile"))
        deletes.insert(param(r.body, "path") + "|" + param(r.body, "name"));
    EXPECT_EQ(deletes, (std::set<std::string>{"/alice/Docs/a/b|sibling.txt"}));
    EXPECT_EQ(server.fileContent("/alice/Docs/a/b/.DUNMERE-folder-id/c.txt"), "synced before");
    EXPECT_EQ(server.fileContent("/alice/Docs/a/b/.DUNMERE-folder-id/new.txt"), "put there since");
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(localTree(docs), (Tree{{"a", "<dir>"}, {"a/b", "<dir>"}}));
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
}

// A deleted folder whose server contents cannot be listed is not deleted in that pass, nor
// anything in it: the next pass deletes it once the server answers.
TEST_F(WorkerSendTest, ADeletedFolderTheServerCannotListWaitsForTheNextPass) {
    device.putFile("phone", "/alice/Docs/a/b/x.txt", "x", 1700000000);
    device.putFile("phone", "/alice/Docs/a/y.txt", "y", 1700000000);
    device.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
    startWorker();
    ASSERT_TRUE(serverPass());
    std::filesystem::remove_all(docs + "/a");
    for (const char* action : {"status", "drop", "refused"}) {
        SCOPED_TRACE(action);
        if (std::string(action) == "refused")
            server.scriptFailure(TestServer::Failure(
                "/core/getfilelist", "body", 200,
                "<?xml version=\"1.0\"?><entries><meta><result>0</result><message>Busy</message></meta></entries>"));
        else
            server.scriptFailure(TestServer::Failure("/core/getfilelist", action, 500, "", 0, 0, 0));
        ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
        server.clearFailures();
        EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);
        EXPECT_TRUE(server.exists("/alice/Docs/a/b/x.txt"));
        EXPECT_TRUE(server.exists("/alice/Docs/a/y.txt"));
    }
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    ASSERT_EQ(count(server, "/app/explorer/deletefile"), 1u) << "the folder goes whole";
    EXPECT_EQ(serverTree(server, "/alice/Docs"), (Tree{{"keep.txt", "keep"}}));
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(localTree(docs), (Tree{{"keep.txt", "keep"}}));
}

// Deferred local deletes in two sync folders: each folder's send step removes only its own
// items, whichever folder the last server pass ended on; an item back on the server stays, and
// an edited one is kept and then sent as a change.
TEST_F(WorkerSendTest, DeferredDeletesStayInTheirOwnFolder) {
    for (const std::string folder : {"/alice/Docs", "/alice/Photos"}) {
        device.putFile("phone", folder + "/other.txt", "same bytes", 1700000000);
        device.putFile("phone", folder + "/same.txt", "same too", 1700000100);
    }
    device.putFile("phone", "/alice/Docs/back.txt", "back", 1700000200);
    device.putFile("phone", "/alice/Docs/edited.txt", "edited", 1700000300);
    startWorker();
    ASSERT_TRUE(serverPass());

    device.remove("phone", "/alice/Docs/other.txt");
    device.remove("phone", "/alice/Photos/same.txt");
    device.remove("phone", "/alice/Docs/back.txt");
    device.remove("phone", "/alice/Docs/edited.txt");
    {
        BrokenTrash broken;
        ASSERT_TRUE(serverPass());
    }
    for (const auto& [folder, rel] :
         std::vector<std::pair<std::string, std::string>>{{"/alice/Docs", "other.txt"},
                                                          {"/alice/Photos", "same.txt"},
                                                          {"/alice/Docs", "back.txt"},
                                                          {"/alice/Docs", "edited.txt"}})
        ASSERT_EQ(column("DEFERREDDELETE", folder, rel), "1") << folder << " " << rel;
    const Tree allDocs = localTree(docs);
    const Tree allPhotos = localTree(photos);
    ASSERT_EQ(allDocs.size(), 4u);
    ASSERT_EQ(allPhotos.size(), 2u);

    device.putFile("phone", "/alice/Docs/back.txt", "back again", 1700000400);
    writeAt(docs + "/edited.txt", "edited here, keep it", 1700000500);

    // The last server pass ended on Photos; Docs is sent.
    scan(docs, "/alice/Docs");
    worker->setCurrentFolder(photos, "/alice/Photos");
    ASSERT_TRUE(worker->doSendFiles(docs, "/alice/Docs"));
    EXPECT_EQ(localTree(docs),
              (Tree{{"same.txt", "same too"}, {"back.txt", "back"}, {"edited.txt", "edited here, keep it"}}));
    EXPECT_EQ(localTree(photos), allPhotos) << "Photos/other.txt is not Docs/other.txt";
    EXPECT_EQ(trashedFrom(docs), std::set<std::string>{"other.txt"});
    EXPECT_EQ(column("DEFERREDDELETE", "/alice/Docs", "other.txt"), "0");
    EXPECT_EQ(column("DEFERREDDELETE", "/alice/Docs", "back.txt"), "1") << "back on the server: not deleted";
    EXPECT_EQ(column("DEFERREDDELETE", "/alice/Docs", "edited.txt"), "0") << "edited: no longer to delete";
    EXPECT_EQ(count(server, "/upload"), 0u);
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);

    // The last server pass ended on Docs; Photos is sent.
    scan(photos, "/alice/Photos");
    worker->setCurrentFolder(docs, "/alice/Docs");
    ASSERT_TRUE(worker->doSendFiles(photos, "/alice/Photos"));
    EXPECT_EQ(localTree(photos), (Tree{{"other.txt", "same bytes"}}));
    EXPECT_EQ(localTree(docs).count("same.txt"), 1u) << "Docs/same.txt is not Photos/same.txt";
    EXPECT_EQ(trashedFrom(photos), std::set<std::string>{"same.txt"});

    // The edited file goes up as a change with the next scan.
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs").count("changed edited.txt"), 1u);
    ASSERT_TRUE(worker->doSendFiles(docs, "/alice/Docs"));
    EXPECT_EQ(server.fileContent("/alice/Docs/edited.txt"), "edited here, keep it");
}

// A path that holds the tombstone of an earlier item and the item there now (deleted and made
// anew on the server) is compared with the live row, whichever id sorts first: nothing is sent
// again, pass after pass.
TEST_F(WorkerSendTest, TombstoneBesideTheLiveRowAtOnePathSendsNothing) {
    startWorker();
    writeAt(docs + "/f.txt", "now", 1700000000);
    writeAt(docs + "/other.txt", "other", 1700000000);
    auto row = [&](const std::string& id, const std::string& rel, bool deleted) {
        auto r = boost::make_shared<KwSyncRecord>(Poco::UUID(id), KwSyncRecord::TYPE_FILE, rel, "/alice/Docs",
                                                  "/alice/Docs/" + rel, 3, serverTime(1700000000), "", "",
                                                  "phone", "/alice/Docs", "", rel);
        r->createdVersion = r->updatedVersion = 100;
        r->createdPeer = r->updatedPeer = "phone";
        r->deleted = deleted ? 1 : 0;
        return r;
    };
    for (const bool tombstoneFirst : {true, false}) {
        SCOPED_TRACE(tombstoneFirst ? "tombstone's id first" : "live row's id first");
        execSql(data + "/dunmere.db", "delete from OBJECT;");
        const std::string low = "00000000-0000-4000-8000-000000000001";
        const std::string high = "ffffffff-ffff-4fff-bfff-ffffffffffff";
        Brisel::DataSync::DataSyncStore store;
        ASSERT_TRUE(syncDB->loadDataStore("/alice/Docs", "laptop-1", store));
        for (const auto& r : {row(tombstoneFirst ? low : high, "f.txt", true),
                              row(tombstoneFirst ? high : low, "f.txt", false),
                              row("11111111-1111-4111-8111-111111111111", "other.txt", false)}) {
            r->setSize(static_cast<Poco::Int64>(readFile(docs + "/" + r->getLocalFullPath()).size()));
            store.loadRecord(r);
            store.markChanged(r);
        }
        int saved = 0;
        ASSERT_TRUE(syncDB->saveDataStore("/alice/Docs", store, saved, false, docs, true));
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
    }
}

// A folder the server refuses to create stops the step with a report and a new scan of the
// folder, unless the folder turns out to be there anyway.
TEST_F(WorkerSendTest, RefusedFolderCreation) {
    for (const bool existsAfter : {false, true}) {
        SCOPED_TRACE(existsAfter ? "the folder exists after the refusal" : "the folder does not exist");
        const std::string name = existsAfter ? "made" : "refused";
        startWorker();
        ASSERT_TRUE(serverPass());
        makeDirs(docs + "/" + name);
        writeAt(docs + "/" + name + "/inside.txt", "inside", 1700000000);
        const std::size_t uploads = count(server, "/upload");
        const std::size_t rechecks = count(server, "/app/sync/recheckrecord");
        if (existsAfter)
            server.scriptFailure(TestServer::Failure("/app/explorer/createfolder", "short", 200));
        else
            server.scriptFailure(TestServer::Failure(
                "/app/explorer/createfolder", "body", 200,
                "<?xml version=\"1.0\"?><commands><command><type>createfolder</type><result>0</result>"
                "<message>Not allowed here</message></command></commands>"));
        while (!worker->queue().empty()) worker->queue().dequeueNotification();

        const bool sent = sendPass(docs, "/alice/Docs");
        EXPECT_EQ(count(server, "/app/sync/recheckrecord"), rechecks + 1);
        const auto errors = activities(ACTIVITY_TRANSFER_ERROR);
        if (existsAfter) {
            EXPECT_TRUE(sent);
            EXPECT_EQ(count(server, "/upload"), uploads + 1);
            EXPECT_EQ(server.fileContent("/alice/Docs/made/inside.txt"), "inside");
            EXPECT_TRUE(errors.empty());
            EXPECT_TRUE(worker->isLoggedIn());
        } else {
            EXPECT_FALSE(sent);
            EXPECT_EQ(count(server, "/upload"), uploads) << "nothing goes into a folder that is not there";
            EXPECT_FALSE(server.exists("/alice/Docs/refused"));
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0]->message,
                      "Error: TDNX-50017-Failed Creating Remote Path /alice/Docs/refused Not allowed here "
                      ".verify that you are able to create a folder using a webbrowser");
            EXPECT_FALSE(worker->queue().empty()) << "the folder is scanned again";
            EXPECT_TRUE(worker->isLoggedIn());
            EXPECT_EQ(pendingChanges(docs, "/alice/Docs"),
                      (std::set<std::string>{"changed refused", "changed refused/inside.txt"}));
            server.clearFailures();
            ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
            EXPECT_EQ(server.fileContent("/alice/Docs/refused/inside.txt"), "inside");
        }
        ASSERT_TRUE(serverPass());
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
        EXPECT_EQ(serverTree(server, "/alice/Docs"), localTree(docs));
    }
}

// One upload that fails does not stop the others; the failed file stays to be sent.
TEST_F(WorkerSendTest, OneFailedUploadDoesNotStopTheOthers) {
    startWorker({{"maxthreads", "1"}});
    ASSERT_TRUE(serverPass());
    for (const std::string name : {"a.txt", "b.txt", "c.txt"})
        writeAt(docs + "/" + name, "bytes of " + name, 1700000000);
    server.scriptFailure(TestServer::Failure("/upload", "status", 500));
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_FALSE(worker->quotaExceeded());
    EXPECT_EQ(count(server, "/upload"), 3u);
    EXPECT_FALSE(server.exists("/alice/Docs/a.txt"));
    EXPECT_EQ(server.fileContent("/alice/Docs/b.txt"), "bytes of b.txt");
    EXPECT_EQ(server.fileContent("/alice/Docs/c.txt"), "bytes of c.txt");
    EXPECT_EQ(activities(ACTIVITY_TRANSFER_ERROR).size(), 1u);

    ASSERT_TRUE(serverPass());
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>{"changed a.txt"});
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(serverTree(server, "/alice/Docs"), localTree(docs));
}

// Whatever keeps the send pass from sending a change (an upload refused, dropped or answered 500, a
// folder the server will not make), the folder is checked again and the change goes with a later
// send, on the same session: nobody signs in. Only the server's word that the session is gone (a
// 401) costs a sign-in, one, at the end of the pass.
TEST_F(WorkerSendTest, ASendThatFailsIsCheckedAgainAndOnlyALostSessionCostsASignIn) {
    struct Case {
        const char* what;
        TestServer::Failure failure;
        bool gone;
    };
    const Case cases[] = {
        {"upload refused", {"/upload", "status", 403, "Failed: Not allowed here"}, false},
        {"upload answered 500", {"/upload", "status", 500}, false},
        {"upload dropped", {"/upload", "drop"}, false},
        {"folder not made", {"/app/explorer/createfolder", "status", 500}, false},
        {"upload answered 401", {"/upload", "status", 401}, true},
        {"folder refused with 401", {"/app/explorer/createfolder", "status", 401}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWorker();
        ASSERT_TRUE(serverPass());
        const std::string sub = docs + "/sub" + std::to_string(++n);
        makeDirs(sub);
        writeAt(sub + "/a.txt", "aaa", 1700000000);
        scan(docs, "/alice/Docs");
        server.scriptFailure(c.failure);
        const std::size_t signIns = count(server, "/core/loginguest");

        EXPECT_FALSE(worker->doSendPass(docs, "/alice/Docs"));
        EXPECT_TRUE(worker->changeHolder().contains(docs));
        EXPECT_EQ(count(server, "/core/loginguest"), signIns + (c.gone ? 1 : 0));
        EXPECT_TRUE(worker->isLoggedIn());

        server.clearFailures();
        ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
        EXPECT_EQ(serverTree(server, "/alice/Docs"), localTree(docs));
        EXPECT_EQ(count(server, "/core/loginguest"), signIns + (c.gone ? 1 : 0));
        ASSERT_TRUE(serverPass());
    }
}

// A file with a conflict copy beside it is not sent, and keeps one conflict entry however often
// a step finds the copy. The step lists each folder once: a copy made while a step runs holds
// its file back from the next step on.
TEST_F(WorkerSendTest, AConflictCopyHoldsItsFileBackFromTheNextStepOn) {
    startWorker();
    ASSERT_TRUE(serverPass());
    const std::string aCopy = docs + "/a(Conflict_2024-01-01 00-00-00).txt";
    const std::string cCopy = docs + "/c(Conflict_2024-01-01 00-00-00).txt";
    writeAt(docs + "/a.txt", "mine", 1700000000);
    writeAt(aCopy, "the server's", 1700000000);
    for (const std::string name : {"b.txt", "c.txt"})
        writeAt(docs + "/" + name, "bytes of " + name, 1700000000);
    const KwSyncRecordList found = scan(docs, "/alice/Docs");
    ASSERT_EQ(found.size(), 3u);

    // The first upload comes after the step looked at the folder; c.txt's copy appears then.
    gui.setHook([&](const GuiEventLog::Event& e) {
        if (e.code == GUI_TASK_PROGRESS && !fileExists(cCopy)) writeFile(cCopy, "the server's");
    });
    ASSERT_TRUE(worker->doSendFiles(docs, "/alice/Docs"));
    gui.setHook(nullptr);
    ASSERT_TRUE(fileExists(cCopy));
    auto uploaded = [&] {
        std::multiset<std::string> names;
        for (const LoggedRequest& r : server.requests("/upload")) {
            const auto at = r.body.find("filename=\"");
            if (at != std::string::npos)
                names.insert(r.body.substr(at + 10, r.body.find('"', at + 10) - at - 10));
        }
        return names;
    };
    EXPECT_EQ(uploaded(), (std::multiset<std::string>{"b.txt", "c.txt"}));
    EXPECT_FALSE(server.exists("/alice/Docs/a.txt"));

    // The next step with a.txt and c.txt again: now c.txt is held back too.
    worker->sendList().clear();
    for (const KwSyncRecordPtr& r : found)
        if (r->getName() != "b.txt") worker->sendList().push_back(r);
    ASSERT_TRUE(worker->doSendFiles(docs, "/alice/Docs"));
    EXPECT_EQ(uploaded(), (std::multiset<std::string>{"b.txt", "c.txt"}));
    std::map<std::string, int> entries;
    for (const KwActivityPtr& e : activities(ACTIVITY_CONFLICT)) ++entries[e->fullPath];
    EXPECT_EQ(entries, (std::map<std::string, int>{{docs + "/a.txt", 1}, {docs + "/c.txt", 1}}));
    EXPECT_EQ(readFile(docs + "/a.txt"), "mine");
    EXPECT_EQ(readFile(aCopy), "the server's");
}

// Another device's change that reaches the server right after this client's upload of the same
// file, before the next delta, is that device's: the server's record counts as the upload only
// when it has the size and time that were sent. The local file, still exactly as it was sent, is
// no change of the user's: that device's version replaces it, as any server edit does, without a
// conflict, and nothing goes up again. A file nobody else changed is taken as sent, neither
// downloaded nor copied.
TEST_F(WorkerSendTest, AnotherDevicesChangeJustAfterAnUploadIsNotTakenForTheUpload) {
    struct Case {
        std::string name;
        std::string phone;  // what the other device saves right after the upload
        long long modified;
    };
    const std::vector<Case> cases = {
        {"same-size.txt", "the phone's", 1700000500},
        {"same-time.txt", "the phone's longer edit", 1700000000},
        {"other.txt", "the phone's longer edit", 1700000500},
    };
    startWorker();
    ASSERT_TRUE(serverPass());
    for (const Case& c : cases) writeAt(docs + "/" + c.name, "mine bytes!", 1700000000);
    writeAt(docs + "/plain.txt", "nobody else changes this", 1700000000);
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    ASSERT_EQ(worker->uploadedPaths().size(), cases.size() + 1);
    for (const Case& c : cases) device.putFile("phone", "/alice/Docs/" + c.name, c.phone, c.modified);
    const std::size_t downloads = count(server, "/core/downloadfile");

    ASSERT_TRUE(serverPass());
    EXPECT_EQ(count(server, "/core/downloadfile"), downloads + cases.size()) << "only the other device's versions";
    Tree expected{{"plain.txt", "nobody else changes this"}};
    for (const Case& c : cases) expected[c.name] = c.phone;
    EXPECT_EQ(localTree(docs), expected);

    // Nothing goes up over the other device's versions.
    const std::size_t uploads = count(server, "/upload");
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(count(server, "/upload"), uploads);
    for (const Case& c : cases) EXPECT_EQ(server.fileContent("/alice/Docs/" + c.name), c.phone) << c.name;
    EXPECT_EQ(server.fileContent("/alice/Docs/plain.txt"), "nobody else changes this");
    EXPECT_EQ(localTree(docs), expected);
}

// A file edited again here after its upload, before the next delta, while another device saves
// it on the server meanwhile: the file here is not what was sent, so it is the user's change, kept
// in place with the other device's version beside it as a conflict copy.
TEST_F(WorkerSendTest, AFileChangedAgainSinceItsUploadMeetsAnotherDevicesChangeAsAConflict) {
    startWorker();
    ASSERT_TRUE(serverPass());
    writeAt(docs + "/notes.txt", "mine bytes!", 1700000000);
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    writeAt(docs + "/notes.txt", "mine again, edited since", 1700000200);
    device.putFile("phone", "/alice/Docs/notes.txt", "the phone's edit", 1700000500);

    ASSERT_TRUE(serverPass());
    const Tree local = localTree(docs);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local.count("notes.txt") ? local.at("notes.txt") : "", "mine again, edited since");
    const auto copy = std::next(local.begin(), local.begin()->first == "notes.txt" ? 1 : 0);
    EXPECT_EQ(copy->first.rfind("notes(Conflict_", 0), 0u) << copy->first;
    EXPECT_EQ(copy->second, "the phone's edit");
    EXPECT_EQ(server.fileContent("/alice/Docs/notes.txt"), "the phone's edit");
}

// The user deletes a file while its upload waits for the server's reply: the server got the file
// as the upload read it, so its record coming back is this client's own. Nothing comes down (the
// user's deletion is not undone) and the deletion goes up with the next send step.
TEST_F(WorkerSendTest, AFileDeletedWhileItsUploadEndsIsNotBroughtBack) {
    startWorker({{"maxthreads", "1"}});
    ASSERT_TRUE(serverPass());
    const std::string gone = docs + "/gone.txt";
    const std::string content = "deleted as its upload ends";
    writeAt(gone, content, 1700000000);
    writeAt(docs + "/kept.txt", "stays", 1700000000);
    scan(docs, "/alice/Docs");
    ASSERT_EQ(worker->sendList().size(), 2u);
    // The server holds its answer to the upload of gone.txt (known by its size) once the whole
    // file has reached it, and the user deletes the file then.
    TestServer::Failure slow("/upload", "holdbody", 0, "", 0, 0, 0);
    slow.param = "filesize";
    slow.value = std::to_string(content.size());
    server.scriptFailure(slow);
    const auto uploadWaits = [&] {
        for (const LoggedRequest& request : server.requests("/upload"))
            if (request.uri.find("filesize=" + slow.value + "&") != std::string::npos) {
                EXPECT_NE(request.body.find(content), std::string::npos) << "held before the file arrived";
                return true;
            }
        return false;
    };
    bool sent = false;
    std::thread sendStep([&] { sent = worker->doSendFiles(docs, "/alice/Docs"); });
    const bool held = eventually(uploadWaits, {}, std::chrono::seconds(60), std::chrono::milliseconds(2));
    if (held) {
        EXPECT_EQ(::unlink(gone.c_str()), 0);
    }
    server.clearFailures();
    sendStep.join();
    ASSERT_TRUE(held) << "the upload of gone.txt never reached the server";
    ASSERT_TRUE(sent);
    ASSERT_EQ(server.fileContent("/alice/Docs/gone.txt"), content);
    const std::size_t downloads = count(server, "/core/downloadfile");

    ASSERT_TRUE(serverPass());
    EXPECT_EQ(count(server, "/core/downloadfile"), downloads) << "the folder's own uploads come back";
    EXPECT_FALSE(std::filesystem::exists(gone)) << "the user's deletion was undone";
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_FALSE(server.exists("/alice/Docs/gone.txt"));
    EXPECT_EQ(server.fileContent("/alice/Docs/kept.txt"), "stays");
}

// The user deletes a file while its upload waits for the bandwidth limit (0 until it lifts), before
// it has read a byte: the upload ends without sending anything, and that is no failure of the step
// (no error, nothing told to the user). The deletion goes up with the next send step: a file the
// server had is deleted there, a new one never reaches it.
TEST_F(WorkerSendTest, AFileDeletedBeforeItsUploadReadsItIsNoFailureAndItsDeletionGoesUp) {
    struct Case {
        const char* name;
        std::size_t size;  // past 20 MiB, in pieces
        bool onTheServer;
    };
    const Case cases[] = {
        {"edited.txt", 11, true}, {"new.txt", 11, false}, {"large.bin", (20u << 20) + 1, false}};
    // The transfer slots' connectors draw on the process's limiter: a limit of 0 there, lifted on
    // every way out of the test.
    Nimbrel::BandwidthLimiter& limiter = Nimbrel::BandwidthLimiter::getInstance();
    struct Lifted {
        Nimbrel::BandwidthLimiter& limiter;
        ~Lifted() { limiter.setMaxBWLimitForUpload(-1); }
    } lifted{limiter};
    // Another file stays in the folder: one that lost every item at once would be held as a disk gone.
    device.putFile("phone", "/alice/Docs/stays.txt", "stays", 1700000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serverPath = std::string("/alice/Docs/") + c.name;
        const std::string path = docs + "/" + c.name;
        if (c.onTheServer) device.putFile("phone", serverPath, "the server's", 1700000000);
        startWorker({{"maxthreads", "1"}});
        ASSERT_TRUE(serverPass());
        writeAt(path, std::string(c.size, 'x'), 1700000500);
        ASSERT_EQ(scan(docs, "/alice/Docs").size(), 1u);

        limiter.setMaxBWLimitForUpload(0);
        LogCapture limiterLog("MwVazu");
        const std::size_t notices = gui.withCode(GUI_NOTIFY).size();
        bool sent = false;
        std::thread sendStep([&] { sent = worker->doSendFiles(docs, "/alice/Docs"); });
        // A reserve under a limit of 0 says so once it has waited its interval.
        const bool waits =
            eventually([&] { return limiterLog.contains("reserveBW_upload: 0 bytes returned"); });
        EXPECT_TRUE(waits) << "the upload never waited for the limit";
        EXPECT_EQ(::unlink(path.c_str()), 0);
        limiter.setMaxBWLimitForUpload(-1);
        sendStep.join();
        ASSERT_TRUE(waits);

        EXPECT_TRUE(sent) << "the user's deletion failed the step";
        EXPECT_TRUE(activities(ACTIVITY_TRANSFER_ERROR).empty());
        EXPECT_EQ(gui.withCode(GUI_NOTIFY).size(), notices);
        EXPECT_TRUE(worker->uploadedPaths().empty());
        EXPECT_EQ(server.exists(serverPath), c.onTheServer);
        if (c.onTheServer) {
            EXPECT_EQ(server.fileContent(serverPath), "the server's");
        }

        ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
        EXPECT_FALSE(server.exists(serverPath)) << "the deletion did not go up";
        EXPECT_FALSE(fileExists(path));
        EXPECT_EQ(server.fileContent("/alice/Docs/stays.txt"), "stays");
        EXPECT_TRUE(activities(ACTIVITY_TRANSFER_ERROR).empty());
    }
}

// What the folder recorded of its own uploads while its status set waited (as on a disk mounted
// read-only) comes again in the server's delta: it is what the folder and the server agree on.
// Nothing is downloaded or placed for it, so the user's edit made since is no conflict and goes
// up as an edit; the server's own change comes down.
TEST_F(WorkerSendTest, WhatTheFolderRecordedAlreadyIsAgreedAndAnEditSinceGoesUp) {
    startWorker();
    ASSERT_TRUE(serverPass());
    std::string waited;
    ASSERT_TRUE(syncDB->getStatusSet("/alice/Docs", waited));
    writeAt(docs + "/c.txt", "as sent", 1700000000);
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    ASSERT_TRUE(serverPass());
    const std::string recorded = column("UPDATEDVERSION", "/alice/Docs", "c.txt");
    ASSERT_FALSE(recorded.empty());
    ASSERT_TRUE(syncDB->setStatusSet("/alice/Docs", waited));
    device.putFile("phone", "/alice/Docs/server0.txt", "server 0", 1700000000);

    // Started anew (nothing just sent), the user's edit on the disk.
    startWorker();
    writeAt(docs + "/c.txt", "edited since it was sent", 1700000500);
    const std::size_t downloads = count(server, "/core/downloadfile");
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(count(server, "/core/downloadfile"), downloads + 1) << "the server's own change only";
    EXPECT_EQ(localTree(docs), (Tree{{"c.txt", "edited since it was sent"}, {"server0.txt", "server 0"}}));
    EXPECT_EQ(column("UPDATEDVERSION", "/alice/Docs", "c.txt"), recorded);
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>{"changed c.txt"});
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(server.fileContent("/alice/Docs/c.txt"), "edited since it was sent");
    EXPECT_EQ(server.fileContent("/alice/Docs/server0.txt"), "server 0");
}

// A conflict resolved while a step runs (its copy and then its row removed after the step listed
// the folder) holds its file back no longer, and its row does not come back.
TEST_F(WorkerSendTest, AConflictResolvedDuringAStepIsSentWithoutARow) {
    startWorker();
    ASSERT_TRUE(serverPass());
    const std::string copy = docs + "/r(Conflict_2024-01-01 00-00-00).txt";
    for (const std::string name : {"b.txt", "r.txt"})
        writeAt(docs + "/" + name, "bytes of " + name, 1700000000);
    writeAt(copy, "the server's", 1700000000);
    const KwSyncRecordList found = scan(docs, "/alice/Docs");
    ASSERT_EQ(found.size(), 2u);

    // Resolved keeping the local version once the step has listed the folder.
    gui.setHook([&](const GuiEventLog::Event& e) {
        if (e.code != GUI_TASK_PROGRESS || !fileExists(copy)) return;
        std::remove(copy.c_str());
        activityDB->deleteActivitiesForPath(docs + "/r.txt", ACTIVITY_CONFLICT);
    });
    ASSERT_TRUE(worker->doSendFiles(docs, "/alice/Docs"));
    gui.setHook(nullptr);
    EXPECT_EQ(readFile(docs + "/r.txt"), "bytes of r.txt");
    EXPECT_TRUE(server.exists("/alice/Docs/r.txt"));
    EXPECT_TRUE(activities(ACTIVITY_CONFLICT).empty());
}

// Nothing outside the sync folder is read for an upload: not through a link in a file's place,
// not through a linked folder on the way.
TEST_F(WorkerSendTest, NothingIsReadThroughALink) {
    startWorker();
    ASSERT_TRUE(serverPass());
    const std::string outside = dir.path() + "/outside";
    makeDirs(outside);
    writeAt(outside + "/secret.txt", "not to be sent", 1700000000);
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (docs + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (docs + "/linked").c_str()), 0);
    auto file = [&](const std::string& rel, const std::string& parentRel) {
        auto r = boost::make_shared<KwSyncRecord>(
            Poco::UUIDGenerator::defaultGenerator().createRandom(), KwSyncRecord::TYPE_FILE,
            rel.substr(rel.rfind('/') + 1), "/alice/Docs" + parentRel, "/alice/Docs/" + rel, 14,
            serverTime(1700000000), "", "", "Alice's Laptop", "/alice/Docs", "", rel);
        r->createdVersion = r->updatedVersion = 100;
        return r;
    };
    for (const auto& record : {file("linked/secret.txt", "/linked"), file("link.txt", "")}) {
        SCOPED_TRACE(record->getLocalFullPath());
        worker->sendList() = {record};
        EXPECT_FALSE(worker->doSendFiles(docs, "/alice/Docs"));
    }
    EXPECT_EQ(count(server, "/upload"), 0u);
    EXPECT_EQ(readFile(outside + "/secret.txt"), "not to be sent");
}

// A refused or cut-off request at any step of the send leaves the local files and the stored
// records as they were, so the next scan finds the same changes and a later pass sends them. A
// refused delete brings the item back from the server instead.
TEST_F(WorkerSendTest, FailedRequestsLeaveEverythingForTheNextPass) {
    struct Case {
        std::string path;
        std::string action;
        int status;
        bool rename;  // the change is a folder rename (else new, changed and deleted items)
        bool fails;   // the step reports failure (refused deletes and renames do not stop it)
    };
    const std::vector<Case> cases = {
        {"/upload", "status", 500, false, true},
        {"/upload", "drop", 0, false, true},
        {"/upload", "short", 200, false, true},
        {"/app/explorer/createfolder", "status", 500, false, true},
        {"/app/explorer/createfolder", "drop", 0, false, true},
        {"/app/explorer/deletefile", "status", 500, false, false},
        {"/app/explorer/deletefile", "drop", 0, false, false},
        {"/app/explorer/renamefile", "status", 500, true, false},
        {"/app/explorer/renamefile", "drop", 0, true, false},
        {"/app/explorer/renamefile", "notxml", 200, true, false},
    };
    device.putFile("phone", "/alice/Docs/a.txt", "version 1", 1700000000);
    device.putFile("phone", "/alice/Docs/Folder/in.txt", "in", 1700000000);
    startWorker();
    ASSERT_TRUE(serverPass());
    std::string folderName = "Folder";
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.action);
        ++round;
        const std::string r = std::to_string(round);
        const std::string doomed = "del" + r + ".txt";
        if (c.rename) {
            const std::string to = folderName == "Folder" ? "Renamed" : "Folder";
            ASSERT_EQ(::rename((docs + "/" + folderName).c_str(), (docs + "/" + to).c_str()), 0);
            folderName = to;
        } else {
            writeAt(docs + "/" + doomed, "doomed " + r, 1700000500 + round);
            ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
            ASSERT_TRUE(serverPass());
            writeAt(docs + "/a.txt", "version " + r + " changed", 1700001000 + round);
            makeDirs(docs + "/new" + r);
            writeAt(docs + "/new" + r + "/n.txt", "new " + r, 1700001000 + round);
            ASSERT_EQ(::unlink((docs + "/" + doomed).c_str()), 0);
        }
        const Tree local = localTree(docs);
        const std::set<std::string> changes = pendingChanges(docs, "/alice/Docs");
        const std::string database = dumpDatabase(data + "/dunmere.db");
        ASSERT_FALSE(changes.empty());

        server.scriptFailure(TestServer::Failure(c.path, c.action, c.status, "", 0, 0, 0));
        EXPECT_EQ(sendPass(docs, "/alice/Docs"), !c.fails);
        server.clearFailures();
        EXPECT_EQ(localTree(docs), local) << "local files untouched";
        EXPECT_EQ(dumpDatabase(data + "/dunmere.db"), database) << "stored records untouched";
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), changes) << "the same changes are found again";

        // What did reach the server comes back with the server pass; the rest is sent again.
        ASSERT_TRUE(serverPass());
        ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
        ASSERT_TRUE(serverPass());
        Tree expected = local;
        if (c.path == "/app/explorer/deletefile") expected[doomed] = "doomed " + r;
        EXPECT_EQ(localTree(docs), expected);
        EXPECT_EQ(serverTree(server, "/alice/Docs"), expected);
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
    }
}

// ---- Vanished items: the hold no setting lifts ----------------------------------------------

class VanishedItemsTest : public WorkerSendTest {
protected:
    // `files` files on the server, synced down and scanned once, so that the folder's root is
    // remembered. `sub` puts half of them in a folder "sub".
    void syncFiles(int files, bool sub, const std::map<std::string, std::string>& extra) {
        for (int i = 0; i < files; ++i) {
            const std::string name = (sub && i % 2 ? "sub/f" : "f") + std::to_string(i) + ".txt";
            device.putFile("phone", "/alice/Docs/" + name, "file " + std::to_string(i), 1700000000);
        }
        startWorker(extra);
        ASSERT_TRUE(serverPass());
        ASSERT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
        synced = serverTree(server, "/alice/Docs");
        ASSERT_EQ(localTree(docs), synced);
    }

    // The disk goes; its empty mount point, holding only "lost+found", stays at the folder's path.
    void unmount() {
        ASSERT_EQ(::rename(docs.c_str(), (docs + ".disk").c_str()), 0);
        makeDirs(docs + "/lost+found");
    }
    void remount() {
        std::filesystem::remove_all(docs);
        ASSERT_EQ(::rename((docs + ".disk").c_str(), docs.c_str()), 0);
    }
    // Another folder takes the folder's place, holding the items it had but `missing` (moved, so
    // that they keep their times).
    void replaceRoot(const std::set<std::string>& missing) {
        const std::string next = docs + ".next";
        makeDirs(next);
        for (const auto& entry : std::filesystem::directory_iterator(docs)) {
            const std::string name = entry.path().filename().string();
            if (!missing.count(name)) {
                ASSERT_EQ(::rename(entry.path().c_str(), (next + "/" + name).c_str()), 0);
            }
        }
        std::filesystem::remove_all(docs);
        ASSERT_EQ(::rename(next.c_str(), docs.c_str()), 0);
    }

    std::size_t notices() const {
        std::size_t n = 0;
        for (const auto& event : gui.withCode(GUI_NOTIFY))
            if (event.text.find("--confirm-replaced-folder") != std::string::npos) ++n;
        return n;
    }
    std::size_t holdEntries() {
        std::size_t n = 0;
        for (const auto& entry : activities(ACTIVITY_SYNC_ERROR))
            if (entry->fullPath == docs && entry->message.find("--confirm-replaced-folder") != std::string::npos)
                ++n;
        return n;
    }

    Tree synced;
};

// The disk of a synced folder is unmounted: with the approval on or skipped, nothing is deleted
// on the server (nor is "lost+found" sent) until the disk is back; the folder is told about once
// per hold, with one activity entry; once back, nothing is lost and sync goes on.
TEST_F(VanishedItemsTest, AnEmptyMountPointDeletesNothingUntilTheDiskIsBack) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(8, true, {{"skipdeleteapproval", "1"}}));
    for (const char* skip : {"1", "0"}) {
        SCOPED_TRACE(std::string("skipdeleteapproval ") + skip);
        startWorker({{"skipdeleteapproval", skip}});
        const std::size_t deletes = count(server, "/app/explorer/deletefile");
        const std::size_t folders = count(server, "/app/explorer/createfolder");
        const std::size_t noticesBefore = notices();

        ASSERT_NO_FATAL_FAILURE(unmount());
        EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
        EXPECT_EQ(worker->sendRootHold(), RootHold::MARKER_MISSING);
        EXPECT_FALSE(sendPass(docs, "/alice/Docs")) << "held pass after pass";
        ASSERT_TRUE(serverPass());
        EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
        EXPECT_EQ(count(server, "/app/explorer/deletefile"), deletes);
        EXPECT_EQ(count(server, "/app/explorer/createfolder"), folders);
        EXPECT_EQ(serverTree(server, "/alice/Docs"), synced);
        EXPECT_EQ(notices() - noticesBefore, 1u) << "one notice per hold";
        EXPECT_EQ(holdEntries(), 1u) << "one entry, however often the folder is checked";
        ASSERT_FALSE(gui.approvals().empty());
        EXPECT_EQ(gui.approvals().back().count(docs), 1u) << "the desktop program is asked";

        ASSERT_NO_FATAL_FAILURE(remount());
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
        EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
        EXPECT_EQ(holdEntries(), 0u) << "the entry goes with the hold";
        EXPECT_EQ(localTree(docs), synced);

        const std::string added = std::string("after-") + skip + ".txt";
        writeAt(docs + "/" + added, "sync goes on", 1700002000);
        ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
        ASSERT_TRUE(serverPass());
        synced[added] = "sync goes on";
        EXPECT_EQ(serverTree(server, "/alice/Docs"), synced);
        EXPECT_EQ(count(server, "/app/explorer/deletefile"), deletes);
    }
}

// A disk mounted inside the folder goes while the scan reads the tree and is back, the same disk
// with the same identity file, before the scan ends: what the scan read was the empty mount point,
// and nothing of it is sent; the next check finds everything in place.
TEST_F(VanishedItemsTest, ADiskGoneAndBackWhileTheTreeIsReadDeletesNothing) {
    Mounts mounts;
    const std::string disk = dir.path() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk));
    makeDirs(docs);
    MOUNT_OR_SKIP(mounts, mounts.bind(disk, docs + "/photos"));
    for (int i = 0; i < 6; ++i)
        device.putFile("phone", "/alice/Docs/photos/img" + std::to_string(i) + ".jpg", "image", 1700000000);
    ASSERT_NO_FATAL_FAILURE(syncFiles(2, false, {{"skipdeleteapproval", "1"}}));
    ASSERT_TRUE(fileExists(docs + "/photos/.dunmere-folder-id")) << "the disk's own identity file";

    bool away = false;
    const KwSyncRecordList found = scan(docs, "/alice/Docs", [&](FolderCacheActivity::Stage stage) {
        if (stage == FolderCacheActivity::Stage::LOOKED) away = mounts.unmount(docs + "/photos");
        if (stage == FolderCacheActivity::Stage::READ && away) away = !mounts.bind(disk, docs + "/photos");
    });
    ASSERT_FALSE(away) << mounts.problem();
    EXPECT_TRUE(found.empty()) << found.size() << " changes from a tree read without its disk";
    EXPECT_EQ(worker->sendRootHold(), RootHold::CHANGED_DURING_SCAN);
    worker->doSendFiles(docs, "/alice/Docs");
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);
    EXPECT_EQ(serverTree(server, "/alice/Docs"), synced);
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
}

// Another folder in the folder's place (a disk swapped into the same slot) is held whatever it
// holds and whatever "skipdeleteapproval" says: all items, or all but a few, or none. The
// folder's own identity file in place again lifts the hold.
TEST_F(VanishedItemsTest, AnotherFolderInTheFoldersPlaceIsHeldWhateverItHolds) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(20, false, {{"skipdeleteapproval", "1"}}));
    const std::string marker = docs + "/.dunmere-folder-id";
    ASSERT_TRUE(fileExists(marker)) << "written by the first check";
    const std::string id = readFile(marker);

    ASSERT_NO_FATAL_FAILURE(replaceRoot({".dunmere-folder-id", "f0.txt", "f1.txt"}));  // 2 of 20: 10 %
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::MARKER_MISSING);
    ASSERT_NO_FATAL_FAILURE(replaceRoot({".dunmere-folder-id"}));  // nothing missing
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::MARKER_MISSING);
    writeFile(marker, "5b0e9f4c-1111-4c2a-9e3d-000000000002\n");
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::MARKER_OTHER);
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);
    EXPECT_EQ(notices(), 1u);

    writeFile(marker, id);
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), (std::set<std::string>{"deleted f0.txt", "deleted f1.txt"}));
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 2u) << "the same folder: its deletions go";
}

// The same folder, its identity file in place: part of its items deleted go by the ordinary rules;
// every item left deleted at once is held, whatever the approval says, until the user confirms
// it (as the account tool does); then the deletions go.
TEST_F(VanishedItemsTest, AFolderEmptiedByTheUserIsHeldUntilConfirmed) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(8, false, {{"skipdeleteapproval", "1"}}));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(::unlink((docs + "/f" + std::to_string(i) + ".txt").c_str()), 0);
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 3u);

    for (int i = 3; i < 8; ++i) ASSERT_EQ(::unlink((docs + "/f" + std::to_string(i) + ".txt").c_str()), 0);
    makeDirs(docs + "/fresh");
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::ALL_GONE);
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 3u);
    for (int i = 3; i < 8; ++i) EXPECT_TRUE(server.exists("/alice/Docs/f" + std::to_string(i) + ".txt")) << i;

    confirmReplacement(*syncDB, "/alice/Docs");
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(serverTree(server, "/alice/Docs"), (Tree{{"fresh", "<dir>"}}));
    EXPECT_FALSE(replacementConfirmed(*syncDB, "/alice/Docs")) << "the confirmation is used up";
}

// Sets a file's modification time (seconds since the epoch).
void setModified(const std::string& path, long long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Moves a file to another disk as `mv` does: copied with its modification time, then removed.
void moveAcrossDisks(const std::string& from, const std::string& to) {
    struct stat st;
    ASSERT_EQ(::stat(from.c_str(), &st), 0) << from;
    writeFile(to, readFile(from));
    ASSERT_NO_FATAL_FAILURE(setModified(to, st.st_mtim.tv_sec));
    ASSERT_EQ(::unlink(from.c_str()), 0) << from;
}

// The user's own renames and moves within the folder, with checksums checked: every
// stored item missing where it was but found again elsewhere in the folder is moved, not gone, and
// the folder is not held; the server ends with the files at their new places. What is found
// nowhere (copies written anew, the files moved and rewritten, or the same size and time with
// other bytes) is gone: the folder is held as emptied until the files are back.
TEST_F(VanishedItemsTest, ItemsFoundAgainElsewhereInTheFolderAreMovedNotGone) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(8, true, {{"skipdeleteapproval", "1"}, {"checkcrc", "1"}}));
    auto expectMoved = [&](const Tree& expected) {
        EXPECT_TRUE(sendPass(docs, "/alice/Docs"));
        EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
        ASSERT_TRUE(serverPass());
        EXPECT_EQ(serverTree(server, "/alice/Docs"), expected);
        EXPECT_EQ(localTree(docs), expected);
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
    };

    // Found nowhere: each way takes the files away and puts others in a new folder.
    const std::string away = dir.path() + "/away";
    struct Way {
        const char* name;
        std::function<void(const std::string& path, const std::string& bytes)> place;
    };
    const Way ways[] = {
        {"copies written anew", [](const std::string& path, const std::string& bytes) { writeFile(path, bytes); }},
        {"moved and rewritten",
         [](const std::string& path, const std::string& bytes) {
             writeFile(path, bytes + " and more");
             setModified(path, 1700000000);
         }},
        {"the same size and time, other bytes",
         [](const std::string& path, const std::string& bytes) {
             writeFile(path, std::string(bytes.size(), 'x'));
             setModified(path, 1700000000);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        makeDirs(away);
        for (const char* name : {"sub", "f0.txt", "f2.txt", "f4.txt", "f6.txt"})
            ASSERT_EQ(::rename((docs + "/" + name).c_str(), (away + "/" + name).c_str()), 0) << name;
        makeDirs(docs + "/Elsewhere/sub");
        for (const auto& [path, content] : synced)
            if (content != "<dir>") way.place(docs + "/Elsewhere/" + path, readFile(away + "/" + path));
        EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
        EXPECT_EQ(worker->sendRootHold(), RootHold::ALL_GONE);
        EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);
        EXPECT_EQ(serverTree(server, "/alice/Docs"), synced);

        std::filesystem::remove_all(docs + "/Elsewhere");
        for (const char* name : {"sub", "f0.txt", "f2.txt", "f4.txt", "f6.txt"})
            ASSERT_EQ(::rename((away + "/" + name).c_str(), (docs + "/" + name).c_str()), 0) << name;
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
        EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    }

    // Every file renamed where it lies, and its folder renamed.
    Tree renamed{{"Sub", "<dir>"}};
    for (int i = 0; i < 8; ++i) {
        const std::string from = (i % 2 ? "sub/f" : "f") + std::to_string(i) + ".txt";
        const std::string to = (i % 2 ? "sub/g" : "g") + std::to_string(i) + ".txt";
        ASSERT_EQ(::rename((docs + "/" + from).c_str(), (docs + "/" + to).c_str()), 0);
        renamed[(i % 2 ? "Sub/g" : "g") + std::to_string(i) + ".txt"] = synced.at(from);
    }
    ASSERT_EQ(::rename((docs + "/sub").c_str(), (docs + "/Sub").c_str()), 0);
    {
        SCOPED_TRACE("every file and its folder renamed");
        ASSERT_NO_FATAL_FAILURE(expectMoved(renamed));
    }

    // Everything put into a new folder.
    Tree archived{{"Archive", "<dir>"}};
    for (const auto& [path, content] : renamed) archived["Archive/" + path] = content;
    makeDirs(docs + "/Archive");
    for (const std::string& name : namesIn(docs))
        if (name != "Archive" && name[0] != '.') {
            ASSERT_EQ(::rename((docs + "/" + name).c_str(), (docs + "/Archive/" + name).c_str()), 0);
        }
    {
        SCOPED_TRACE("everything moved into a new folder");
        ASSERT_NO_FATAL_FAILURE(expectMoved(archived));
    }
}

// A folder moved while the tree is read can be listed at both places: where it was, before it
// went, and where it went. Here its files are linked at the new place before the check, and the
// old place is taken away once the tree is read. That check sends the files at their new place as
// new; the next finds the old place gone and its files stored elsewhere: a move, not a mass
// deletion to ask about. The server ends with the folder at its new place.
TEST_F(VanishedItemsTest, AFolderMovedWhileTheTreeIsReadIsFoundMoved) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(60, true, {}));  // "sub" holds half the files
    makeDirs(docs + "/Archive/sub");
    for (const std::string& name : namesIn(docs + "/sub"))
        ASSERT_EQ(::link((docs + "/sub/" + name).c_str(), (docs + "/Archive/sub/" + name).c_str()), 0)
            << name;
    Tree moved;
    for (const auto& [path, content] : synced)
        moved[path.rfind("sub", 0) == 0 ? "Archive/" + path : path] = content;
    moved["Archive"] = "<dir>";

    scan(docs, "/alice/Docs", [&](FolderCacheActivity::Stage stage) {
        if (stage == FolderCacheActivity::Stage::READ) std::filesystem::remove_all(docs + "/sub");
    });
    ASSERT_TRUE(worker->doSendFiles(docs, "/alice/Docs"));
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);

    EXPECT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_TRUE(gui.approvals().empty()) << "a move is no deletion to ask about";
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(serverTree(server, "/alice/Docs"), moved);
    EXPECT_EQ(localTree(docs), moved);
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
}

// A disk mounted inside the folder is weighed on its own: its items moved within the disk are
// moved, not gone; moved off it (into the folder on the disk around it) they are gone from it, and
// the disk is held as emptied until they are back.
TEST_F(VanishedItemsTest, ItemsMovedWithinADiskInsideTheFolderAreNotGone) {
    Mounts mounts;
    makeDirs(docs);
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(docs + "/photos"));
    for (int i = 0; i < 4; ++i)
        device.putFile("phone", "/alice/Docs/photos/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i),
                       1700000000);
    ASSERT_NO_FATAL_FAILURE(syncFiles(2, false, {{"skipdeleteapproval", "1"}}));
    ASSERT_TRUE(fileExists(docs + "/photos/.dunmere-folder-id")) << "the disk's own identity file";

    makeDirs(docs + "/photos/Album");
    Tree expected = synced;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        ASSERT_EQ(::rename((docs + "/photos/" + name).c_str(), (docs + "/photos/Album/" + name).c_str()), 0);
        expected.erase("photos/" + name);
        expected["photos/Album/" + name] = "image " + std::to_string(i);
    }
    expected["photos/Album"] = "<dir>";
    EXPECT_TRUE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    ASSERT_TRUE(serverPass());
    EXPECT_EQ(serverTree(server, "/alice/Docs"), expected);

    for (int i = 0; i < 4; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        ASSERT_NO_FATAL_FAILURE(moveAcrossDisks(docs + "/photos/Album/" + name, docs + "/" + name));
    }
    ASSERT_EQ(::rmdir((docs + "/photos/Album").c_str()), 0);
    const std::size_t deletes = count(server, "/app/explorer/deletefile");
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::ALL_GONE);
    EXPECT_EQ(worker->sendHeldParts(), std::vector<std::string>{"/alice/Docs/photos"});
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), deletes);
    EXPECT_EQ(serverTree(server, "/alice/Docs"), expected);

    makeDirs(docs + "/photos/Album");
    for (int i = 0; i < 4; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        ASSERT_NO_FATAL_FAILURE(moveAcrossDisks(docs + "/" + name, docs + "/photos/Album/" + name));
    }
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
}

// A folder that was empty when selected (nothing stored) gets its identity file at its first
// check and is not held; an empty folder in its place after that is.
TEST_F(VanishedItemsTest, AFolderEmptyWhenSelectedGetsItsMarkerAtItsFirstCheck) {
    startWorker({{"skipdeleteapproval", "1"}});
    ASSERT_TRUE(serverPass());
    writeAt(photos + "/first.txt", "first", 1700000000);
    scan(photos, "/alice/Photos");
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    EXPECT_TRUE(fileExists(photos + "/.dunmere-folder-id"));
    ASSERT_EQ(::rename(photos.c_str(), (photos + ".old").c_str()), 0);
    makeDirs(photos + "/lost+found");
    scan(photos, "/alice/Photos");
    EXPECT_EQ(worker->sendRootHold(), RootHold::MARKER_MISSING);
}

// The user confirms the replacement through the approval: the deletion goes to the server once,
// the folder's next check writes a new identity file, and the folder is not held after it.
TEST_F(VanishedItemsTest, TheUsersConfirmationSendsTheDeletion) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(8, true, {{"skipdeleteapproval", "1"}}));
    const std::string oldId = readFile(docs + "/.dunmere-folder-id");
    ASSERT_NO_FATAL_FAILURE(unmount());
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    ASSERT_EQ(gui.approvals().size(), 1u);
    EXPECT_EQ(gui.approvals()[0], (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);

    answer(lastQuestion());
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    scan(docs, "/alice/Docs");
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    ASSERT_TRUE(fileExists(docs + "/.dunmere-folder-id"));
    EXPECT_NE(readFile(docs + "/.dunmere-folder-id"), oldId);
    ASSERT_TRUE(serverPass());
    for (const auto& [path, content] : synced) EXPECT_FALSE(server.exists("/alice/Docs/" + path)) << path;
    EXPECT_EQ(holdEntries(), 0u);
    const std::size_t deletes = count(server, "/app/explorer/deletefile");
    EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
    EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), deletes);
}

// The user answers only once the hold has lifted, or answers while held but the disk is back
// before the answer is used: either way the hold's question went with the hold, so the answer
// confirms nothing. When the disk goes again, nothing is deleted and the user is asked again.
TEST_F(VanishedItemsTest, AnAnswerOutlivingItsHoldConfirmsNothing) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(8, true, {{"skipdeleteapproval", "1"}}));
    for (const bool whileHeld : {false, true}) {
        SCOPED_TRACE(whileHeld ? "answered while held" : "answered once the disk was back");
        startWorker({{"skipdeleteapproval", "1"}});
        const std::size_t deletes = count(server, "/app/explorer/deletefile");
        ASSERT_NO_FATAL_FAILURE(unmount());
        EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
        ASSERT_FALSE(gui.approvals().empty());
        EXPECT_EQ(gui.approvals().back(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
        const std::size_t posted = gui.approvals().size();
        if (whileHeld) answer(lastQuestion());

        ASSERT_NO_FATAL_FAILURE(remount());
        EXPECT_EQ(pendingChanges(docs, "/alice/Docs"), std::set<std::string>());
        EXPECT_EQ(worker->sendRootHold(), RootHold::NONE);
        EXPECT_TRUE(worker->pendingApprovals().empty()) << "the question goes with the hold";
        ASSERT_NO_FATAL_FAILURE(expectQuestionGone(whileHeld, posted));

        ASSERT_NO_FATAL_FAILURE(unmount());
        EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
        EXPECT_EQ(worker->sendRootHold(), RootHold::MARKER_MISSING);
        EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
        EXPECT_EQ(count(server, "/app/explorer/deletefile"), deletes);
        EXPECT_EQ(serverTree(server, "/alice/Docs"), synced);
        EXPECT_EQ(worker->pendingApprovals(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
        EXPECT_EQ(gui.approvals().back(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}})) << "asked again";
        ASSERT_NO_FATAL_FAILURE(remount());
        EXPECT_EQ(localTree(docs), synced);
    }
}


// ---- An answer names its question -----------------------------------------------------------

// 60 files, the user deletes 10: the mass change is asked about. Before the user answers, the disk
// goes: the question the user sees is no longer what holds the folder, so it is withdrawn and the
// hold is asked about anew. The user's "Sync", meant for the 10 deletions, deletes nothing.
TEST_F(VanishedItemsTest, AMassChangeAnsweredAfterTheDiskWentDeletesNothing) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(60, false, {}));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(::unlink((docs + "/f" + std::to_string(i) + ".txt").c_str()), 0);
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    ASSERT_EQ(gui.approvals().size(), 1u);
    const auto massChange = lastQuestion();

    ASSERT_NO_FATAL_FAILURE(unmount());
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::MARKER_MISSING);
    EXPECT_EQ(gui.approvals().size(), 2u) << "the hold is asked about anew";
    EXPECT_TRUE(lastQuestion().hold);

    answer(massChange);
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);
    EXPECT_EQ(serverTree(server, "/alice/Docs"), synced);
    EXPECT_EQ(worker->pendingApprovals(), (SyncOperationMap{{docs, SYNC_OPERATION_PENDING}}));
}

// Two disks mounted inside the folder: the first is lost and asked about; while that question
// stands the second is lost too. The answer to the first question confirms neither.
TEST_F(VanishedItemsTest, ASecondDiskLostWhileTheFirstIsAskedAboutIsAskedAnew) {
    Mounts mounts;
    makeDirs(docs);
    for (const char* name : {"a", "b"}) {
        MOUNT_OR_SKIP(mounts, mounts.tmpfs(docs + "/" + name));
        for (int i = 0; i < 4; ++i)
            device.putFile("phone", std::string("/alice/Docs/") + name + "/p" + std::to_string(i) + ".jpg",
                           "image", 1700000000);
    }
    ASSERT_NO_FATAL_FAILURE(syncFiles(2, false, {{"skipdeleteapproval", "1"}}));
    ASSERT_TRUE(fileExists(docs + "/a/.dunmere-folder-id"));

    ASSERT_TRUE(mounts.unmount(docs + "/a")) << mounts.problem();
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::MOUNT_GONE);
    ASSERT_EQ(gui.approvals().size(), 1u);
    const auto first = lastQuestion();

    ASSERT_TRUE(mounts.unmount(docs + "/b")) << mounts.problem();
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(gui.approvals().size(), 2u) << "the question changed: asked anew";
    answer(first);
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);
    EXPECT_EQ(serverTree(server, "/alice/Docs"), synced);
}

// A held folder found bare (its disk gone, an empty folder in its place without even "lost+found")
// is held and asked about like any other; the user's confirmation of that question sends the
// deletion.
TEST_F(VanishedItemsTest, ABareHeldFolderIsAskedAbout) {
    ASSERT_NO_FATAL_FAILURE(syncFiles(8, false, {{"skipdeleteapproval", "1"}}));
    ASSERT_EQ(::rename(docs.c_str(), (docs + ".disk").c_str()), 0);
    makeDirs(docs);
    EXPECT_FALSE(sendPass(docs, "/alice/Docs"));
    EXPECT_EQ(worker->sendRootHold(), RootHold::MARKER_MISSING);
    ASSERT_EQ(gui.approvals().size(), 1u) << "the desktop program is asked";
    EXPECT_EQ(count(server, "/app/explorer/deletefile"), 0u);

    answer(lastQuestion());
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    ASSERT_TRUE(sendPass(docs, "/alice/Docs"));
    ASSERT_TRUE(serverPass());
    for (const auto& [path, content] : synced) EXPECT_FALSE(server.exists("/alice/Docs/" + path)) << path;
}

}  // namespace
