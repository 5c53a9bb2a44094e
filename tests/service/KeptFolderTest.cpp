// A folder another device moves away or deletes on the server while it holds a file made here: the
// folder stays here with the user's file, which goes up, and nothing of it is deleted here or on
// the server at the pass that keeps it nor at any later one (once the file is recorded, after a
// kill). A file made while the folder's old place waits for the rest of the batch (a later page, a
// download that fails) keeps it too; an old place nobody filled goes once its last item has left,
// whichever pass that is, and never comes back to the server as a new folder. A folder whose
// deletion waits because the Trash could not take it, and that the user fills meanwhile, is the
// user's: it and what it holds go up. A file saved into the old place just as it is removed, found
// empty, keeps it, whether deletions go to the Trash or for good. On a plain disk and on an exFAT
// stick (through FUSE, as root; skipped where mounting is not permitted).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {
namespace keptfolder {

// Said where the server's move or deletion of the folder meets what the user made in it.
const char* const kKept = "Kw Kept local item deleted on the server";
const char* const kDeferredRetry = "Attempting DEFERRED deletion for";

using Tree = std::map<std::string, std::string>;

std::string shown(const Tree& tree) {
    std::string text;
    for (const auto& [path, content] : tree) text += path + "=" + content + "; ";
    return text;
}

enum class Disk { Plain, Stick };

class KeptFolder : public ::testing::Test {
protected:
    KeptFolder() : server(TestServer::Options{true, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
    }

    // The sync folder on the disk asked for; false (with mounts.problem()) where it cannot be mounted.
    bool prepare(Disk disk) {
        if (disk == Disk::Plain) {
            makeDirs(local);
            return true;
        }
        std::string device;
        return mounts.exfatDisk(install.root() + "/stick.img", 16, device) &&
               mounts.mountExfat(device, local);
    }

    void start() {
        if (!installed) {
            install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                           {"loglevel", Variant("trace")},
                                           {"totalsecswithoutscan", Variant("2")},
                                           {"skipdeleteapproval", Variant(true)},
                                           {"allowcentralmgmt", Variant(centralManagement)},
                                           {"movetorecyclebin", Variant(toTrash)}});
            install.trustServer(server);
            install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
            install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
            installed = true;
        }
        service = install.start();
    }

    // Starts the service and waits until both trees are `expected`.
    void startSynced(const Tree& expected) {
        start();
        ASSERT_NO_FATAL_FAILURE(expectTrees(expected, expected));
    }

    // Waits until two more checks of the folder and two more server passes have run: whatever a
    // scan would make of the disk has been sent by then, and a pass has brought it back.
    void settle() {
        const int scans = occurrences(log(), "MwA: Ending Activity");
        const std::size_t passes = folderLists();
        ASSERT_TRUE(eventually([&] {
            return !service->running() ||
                   (occurrences(log(), "MwA: Ending Activity") >= scans + 2 && folderLists() >= passes + 2);
        })) << log();
        ASSERT_TRUE(service->running()) << install.seen(*service);
    }

    // Waits until both trees are as expected, lets scans and passes run, and checks they stayed so.
    void expectTrees(const Tree& here, const Tree& onServer) {
        ASSERT_TRUE(eventually([&] {
            return !service->running() || (tree() == here && serverTree() == onServer);
        })) << "here: "
            << shown(tree()) << "\non the server: " << shown(serverTree()) << "\n"
            << install.seen(*service);
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(tree(), here) << log();
        EXPECT_EQ(serverTree(), onServer) << log();
    }

    // Killed, as a crash or a power cut ends it.
    void kill() {
        service->signal(SIGKILL);
        ASSERT_TRUE(service->waitExit(120000)) << "not ended by SIGKILL";
    }
    void stop() { stopInOrder(*service); }

    // The folders to sync, chosen by the server (a configuration it pushes): those of `names`, each
    // below the install root.
    void selectByConfiguration(const std::vector<std::string>& names) {
        dunmere::test::selectByConfiguration(server, install, names,
                                             "select-" + std::to_string(++configurations));
    }

    // Whether the data folder's database holds a live record at the relative local path.
    bool recorded(const std::string& relative) const {
        try {
            wxSQLite3Database db;
            db.Open(install.data() + "/dunmere.db");
            wxSQLite3Statement find = db.PrepareStatement(
                "select count(*) from OBJECT where SYNCFOLDER = ? and ISDELETED = 0 and LOCALFULLPATH = ?;");
            find.Bind(1, std::string("/alice/Docs"));
            find.Bind(2, relative);
            wxSQLite3ResultSet rows = find.ExecuteQuery();
            return rows.NextRow() && rows.GetInt64(0) > 0;
        } catch (const wxSQLite3Exception&) {
            return false;
        }
    }

    Tree tree() const { return syncFolderTree(local); }
    Tree serverTree() { return server.contentsBelow("/alice/Docs"); }
    std::size_t deletes() const { return server.requests("/app/explorer/deletefile").size(); }
    std::size_t folderLists() const {
        return server.requests("/app/sync/getsyncfolderlist").size() +
               server.requests("/app/sync/getsyncfolderstatusset").size();
    }
    std::string log() const { return install.syncLogOfLastStart(); }
    // Every start's log.
    std::string wholeLog() const { return fileExists(install.syncLog()) ? readFile(install.syncLog()) : ""; }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    Mounts mounts;
    std::string local;
    std::unique_ptr<ChildProcess> service;
    bool installed = false;
    // Whether the server may choose the folders to sync (selectByConfiguration).
    bool centralManagement = false;
    // Whether deletions go to the Trash (else for good).
    bool toTrash = true;
    int configurations = 0;
};

std::string diskName(Disk disk) { return disk == Disk::Plain ? "PlainDisk" : "Stick"; }

// ---- The file made before the server's batch --------------------------------------------------

struct BeforeTheBatch {
    Disk disk;
    bool moved;    // the server moves docs to b; else it deletes docs
    bool newDocs;  // and makes a new folder DOCS with a file (one name with docs on a stick)
};

std::string rowName(const BeforeTheBatch& row) {
    return diskName(row.disk) + (row.moved ? "Moved" : "Deleted") + (row.newDocs ? "AndDOCSMade" : "");
}

void PrintTo(const BeforeTheBatch& row, std::ostream* out) { *out << rowName(row); }

class KeptFolderAfterTheBatch : public KeptFolder, public ::testing::WithParamInterface<BeforeTheBatch> {};

// docs/x.txt is made here while the service is down; another device moves docs to b, or deletes
// it (on a stick, moves it and makes a DOCS of its own, left out here as one name with docs). docs
// stays here with x.txt, which goes up in a docs of its own. Once x.txt is recorded, no
// later pass (nor a pass after a kill) takes the folder for the server's moved or deleted one
// again: the user's edits go up, and nothing is deleted on either side.
TEST_P(KeptFolderAfterTheBatch, TheFolderStaysWithTheFileAtEveryLaterPass) {
    const BeforeTheBatch row = GetParam();
    MOUNT_OR_SKIP(mounts, prepare(row.disk));
    phone.putFile("phone", "/alice/Docs/docs/kept.txt", "kept", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"docs", "<dir>"}, {"docs/kept.txt", "kept"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    writeFile(local + "/docs/x.txt", "made here");
    if (row.moved)
        phone.move("phone", "/alice/Docs/docs", "/alice/Docs/b");
    else
        phone.remove("phone", "/alice/Docs/docs");
    if (row.newDocs) phone.putFile("phone", "/alice/Docs/DOCS/y.txt", "from the phone", 1700000100);
    start();
    Tree after{{"docs", "<dir>"}, {"docs/x.txt", "made here"}};
    if (row.moved) after.insert({{"b", "<dir>"}, {"b/kept.txt", "kept"}});
    Tree onServer = after;
    if (row.newDocs) onServer.insert({{"DOCS", "<dir>"}, {"DOCS/y.txt", "from the phone"}});
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, onServer));
    ASSERT_TRUE(eventually([&] { return recorded("docs") && recorded("docs/x.txt"); })) << log();
    const int kept = occurrences(wholeLog(), kKept);
    EXPECT_GE(kept, 1) << "the server's change met the user's file: " << wholeLog();

    writeFile(local + "/docs/x.txt", "edited here");
    after["docs/x.txt"] = onServer["docs/x.txt"] = "edited here";
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, onServer));
    ASSERT_NO_FATAL_FAILURE(kill());
    start();
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, onServer));
    EXPECT_EQ(deletes(), 0u) << wholeLog();
    EXPECT_EQ(occurrences(wholeLog(), kKept), kept)
        << "no later pass comes back to the folder: " << wholeLog();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(
    Service, KeptFolderAfterTheBatch,
    ::testing::Values(BeforeTheBatch{Disk::Plain, true, false}, BeforeTheBatch{Disk::Plain, false, false},
                      BeforeTheBatch{Disk::Stick, true, false}, BeforeTheBatch{Disk::Stick, false, false},
                      BeforeTheBatch{Disk::Stick, true, true}),
    [](const ::testing::TestParamInfo<BeforeTheBatch>& info) { return rowName(info.param); });

// ---- While the old place waits for the rest of the batch --------------------------------------

enum class Wait {
    LaterPage,       // the batch comes one record a page; the last page's download is slow
    FailedDownload,  // the download of the last page's file fails until the test lets it through
};

struct WhileItWaits {
    const char* name;
    Disk disk;
    Wait wait;
    bool madeHere;  // docs/x.txt is made while the old place waits
    bool killed;    // the service is killed while the old place waits, and started again
};

void PrintTo(const WhileItWaits& row, std::ostream* out) { *out << diskName(row.disk) << ", " << row.name; }

class KeptFolderWhileTheOldPlaceWaits : public KeptFolder,
                                        public ::testing::WithParamInterface<WhileItWaits> {};

// Another device moves docs (a.txt, b.txt) to moved. The batch comes one record a page, the folder
// first: docs cannot go before its files have, so its old place waits for the later pages, and
// with the download of b.txt slow or failing, for a later pass. A file the user makes in docs
// meanwhile keeps it (the user's, it goes up); where nobody made one, docs goes once b.txt has
// left it, whichever pass that is (after a kill too), and is never sent up as a new folder.
TEST_P(KeptFolderWhileTheOldPlaceWaits, AFileMadeHereKeepsItAndOnlyThen) {
    const WhileItWaits row = GetParam();
    MOUNT_OR_SKIP(mounts, prepare(row.disk));
    phone.putFile("phone", "/alice/Docs/docs/a.txt", "a", 1700000000);
    phone.putFile("phone", "/alice/Docs/docs/b.txt", "b", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"docs", "<dir>"}, {"docs/a.txt", "a"}, {"docs/b.txt", "b"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    phone.setPageSize(1);
    phone.move("phone", "/alice/Docs/docs", "/alice/Docs/moved");
    const std::string last = "/alice/Docs/moved/b.txt";
    if (row.wait == Wait::LaterPage) {
        // The last page's download is held until the scripts are cleared below, after the test
        // has made its file (or killed the service).
        TestServer::Failure slow("/core/downloadfile", "hold", 0, "", 0, 0, 1);
        slow.param = "filepath";
        slow.value = last;
        server.scriptFailure(slow);
    } else {
        refuseDownloadsOf(server, last);
    }
    start();
    // The folder's move is placed and its old place waits: b.txt is asked for (in a later pass,
    // where it fails).
    const std::size_t asked = row.wait == Wait::LaterPage ? 1 : 2;
    ASSERT_TRUE(eventually([&] { return downloadsOf(server, last) >= asked; })) << log();
    ASSERT_TRUE(recorded("moved")) << log();
    ASSERT_EQ(tree().count("docs/b.txt"), 1u) << shown(tree());
    if (row.madeHere) writeFile(local + "/docs/x.txt", "made here");
    if (row.killed) {
        ASSERT_NO_FATAL_FAILURE(kill());
    }
    server.clearFailures();
    if (row.killed) start();

    Tree after{{"moved", "<dir>"}, {"moved/a.txt", "a"}, {"moved/b.txt", "b"}};
    if (row.madeHere) after.insert({{"docs", "<dir>"}, {"docs/x.txt", "made here"}});
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, after));
    EXPECT_EQ(deletes(), 0u) << wholeLog();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(
    Service, KeptFolderWhileTheOldPlaceWaits,
    ::testing::Values(
        WhileItWaits{"LaterPageMadeHere", Disk::Plain, Wait::LaterPage, true, false},
        WhileItWaits{"LaterPageKilled", Disk::Plain, Wait::LaterPage, false, true},
        WhileItWaits{"FailedDownload", Disk::Plain, Wait::FailedDownload, false, false},
        WhileItWaits{"FailedDownloadMadeHereKilled", Disk::Plain, Wait::FailedDownload, true, true},
        WhileItWaits{"LaterPageMadeHere", Disk::Stick, Wait::LaterPage, true, false},
        WhileItWaits{"LaterPageKilled", Disk::Stick, Wait::LaterPage, false, true},
        WhileItWaits{"FailedDownload", Disk::Stick, Wait::FailedDownload, false, false},
        WhileItWaits{"FailedDownloadMadeHereKilled", Disk::Stick, Wait::FailedDownload, true, true}),
    [](const ::testing::TestParamInfo<WhileItWaits>& info) {
        return diskName(info.param.disk) + info.param.name;
    });

// ---- A deletion the Trash could not take ------------------------------------------------------

struct DeferredRow {
    Disk disk;
    bool removedFromSync;  // the sync folder is removed from sync while the deletion waits, then added again
};

std::string rowName(const DeferredRow& row) {
    return diskName(row.disk) + (row.removedFromSync ? "RemovedFromSyncAndAddedAgain" : "");
}

void PrintTo(const DeferredRow& row, std::ostream* out) { *out << rowName(row); }

class KeptFolderOfADeferredDelete : public KeptFolder, public ::testing::WithParamInterface<DeferredRow> {};

// Another device deletes the folder docs, empty but for the system's thumbnail file, while the Trash
// cannot take anything (here a file stands where the Trash folder would be): docs waits here to be
// deleted later (an empty folder needs no Trash, the thumbnail file does). The user then
// saves x.txt in it. The folder is the user's from then on: it and x.txt go up, the waiting
// deletion ends (it is not tried at every pass), and with the Trash working again nothing of it
// goes. A sync folder removed from sync while the deletion waits, and added again once the user
// has filled docs, inherits no waiting deletion: docs and x.txt go up as the user's.
TEST_P(KeptFolderOfADeferredDelete, TheFolderFilledHereMeanwhileGoesUp) {
    const DeferredRow row = GetParam();
    MOUNT_OR_SKIP(mounts, prepare(row.disk));
    centralManagement = row.removedFromSync;
    if (row.removedFromSync) {
        phone.makeFolder("phone", "/alice/Other");
        makeDirs(install.root() + "/Other");
    }
    phone.makeFolder("phone", "/alice/Docs/docs");
    phone.putFile("phone", "/alice/Docs/top.txt", "top", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"docs", "<dir>"}, {"top.txt", "top"}}));
    ASSERT_NO_FATAL_FAILURE(stop());
    writeFile(local + "/docs/Thumbs.db", "thumbnails");
    // The Trash of the folder's disk: the home's for the plain disk, the stick's own on the stick.
    const std::string trash =
        row.disk == Disk::Plain ? install.root() + "/home/.local/share/Trash" : local + "/.Trash-0";
    std::filesystem::remove_all(trash);
    writeFile(trash, "not a folder");

    phone.remove("phone", "/alice/Docs/docs");
    start();
    ASSERT_TRUE(eventually([&] {
        return log().find("Kw Delete Local File Object Failed:docs") != std::string::npos;
    })) << log();
    const Tree after{{"docs", "<dir>"}, {"docs/x.txt", "made here"}, {"top.txt", "top"}};
    Tree here = after;
    here["docs/Thumbs.db"] = "thumbnails";
    if (row.removedFromSync) {
        ASSERT_NO_FATAL_FAILURE(stop());
        selectByConfiguration({"Other"});
        start();
        ASSERT_TRUE(eventually([&] {
            return log().find("Selective sync folder removed by configuration: /alice/Docs") !=
                   std::string::npos;
        })) << log();
        ASSERT_NO_FATAL_FAILURE(stop());
        writeFile(local + "/docs/x.txt", "made here");
        ASSERT_EQ(::unlink(trash.c_str()), 0);
        selectByConfiguration({"Docs", "Other"});
        start();
        ASSERT_NO_FATAL_FAILURE(expectTrees(here, after));
        EXPECT_EQ(occurrences(log(), kDeferredRetry), 0) << "no deletion waits any more: " << log();
        EXPECT_EQ(deletes(), 0u) << wholeLog();
        ASSERT_NO_FATAL_FAILURE(stop());
        return;
    }
    writeFile(local + "/docs/x.txt", "made here");
    ASSERT_NO_FATAL_FAILURE(expectTrees(here, after));
    ASSERT_TRUE(eventually([&] { return recorded("docs/x.txt"); })) << log();
    const int retries = occurrences(log(), kDeferredRetry);
    ASSERT_EQ(::unlink(trash.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(expectTrees(here, after));
    EXPECT_EQ(occurrences(log(), kDeferredRetry), retries) << "the waiting deletion has ended: " << log();
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(Service, KeptFolderOfADeferredDelete,
                         ::testing::Values(DeferredRow{Disk::Plain, false}, DeferredRow{Disk::Stick, false},
                                           DeferredRow{Disk::Plain, true}),
                         [](const ::testing::TestParamInfo<DeferredRow>& info) {
                             return rowName(info.param);
                         });

// ---- A save into the old place as it is removed -----------------------------------------------

struct SavedAsItGoes {
    bool moved;    // the server moves docs to b; else it deletes docs
    bool toTrash;  // deletions go to the Trash; else for good
};

std::string rowName(const SavedAsItGoes& row) {
    return std::string(row.moved ? "Moved" : "Deleted") + (row.toTrash ? "ToTheTrash" : "ForGood");
}

void PrintTo(const SavedAsItGoes& row, std::ostream* out) { *out << rowName(row); }

class KeptFolderSavedIntoAsItGoes : public KeptFolder, public ::testing::WithParamInterface<SavedAsItGoes> {};

// Another device moves docs (holding a.txt) to b, or deletes it. Here a.txt leaves docs, and docs,
// found empty, is about to be removed (the service stopped right there) as the user saves x.txt
// into it. The folder stays with x.txt, which goes up; nothing of it is in the Trash.
TEST_P(KeptFolderSavedIntoAsItGoes, TheSavedFileStaysAndGoesUp) {
    const SavedAsItGoes row = GetParam();
    ASSERT_TRUE(prepare(Disk::Plain));
    toTrash = row.toTrash;
    install.overrides()["DUNMERE_TEST_STOP_BEFORE_EMPTIED_FOLDER_REMOVAL"] = local + "/docs";
    phone.putFile("phone", "/alice/Docs/docs/a.txt", "a", 1700000000);
    phone.putFile("phone", "/alice/Docs/top.txt", "top", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"docs", "<dir>"}, {"docs/a.txt", "a"}, {"top.txt", "top"}}));

    if (row.moved)
        phone.move("phone", "/alice/Docs/docs", "/alice/Docs/b");
    else
        phone.remove("phone", "/alice/Docs/docs");
    ASSERT_TRUE(eventually([&] { return service->stopped() || !service->running(); })) << log();
    ASSERT_TRUE(service->running()) << install.seen(*service);
    ASSERT_EQ(tree().count("docs/a.txt"), 0u) << "a.txt has left docs first: " << shown(tree());
    writeFile(local + "/docs/x.txt", "saved just then");
    service->signal(SIGCONT);

    Tree after{{"docs", "<dir>"}, {"docs/x.txt", "saved just then"}, {"top.txt", "top"}};
    if (row.moved) after.insert({{"b", "<dir>"}, {"b/a.txt", "a"}});
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, after));
    EXPECT_GE(occurrences(log(), kKept), 1) << log();
    for (const auto& [path, content] : syncFolderTree(install.root() + "/home/.local/share/Trash/files"))
        EXPECT_NE(content, "saved just then") << path;
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(Service, KeptFolderSavedIntoAsItGoes,
                         ::testing::Values(SavedAsItGoes{false, true}, SavedAsItGoes{false, false},
                                           SavedAsItGoes{true, true}, SavedAsItGoes{true, false}),
                         [](const ::testing::TestParamInfo<SavedAsItGoes>& info) {
                             return rowName(info.param);
                         });

}  // namespace keptfolder
}  // namespace
