// A file here and a folder of that name on the server, or a folder here and a file of that name
// there: neither can be placed over the other. The service holds back only that name: the rest of
// the folder syncs both ways, the clash is named once (in syncfs.log and among the desktop's Recent
// Errors), nothing is renamed, moved or deleted on either side, and once either side is renamed
// both sync. The user's item keeps its name here and the server's item its name there; a server
// file's version also lands beside the folder here as a conflict copy, as in any conflict. The
// clash stands through a kill of the service and through the folder removed from sync and added
// again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;

namespace {
namespace fileFolderClash {

using Tree = std::map<std::string, std::string>;

const char* const kClash = "TDNX-50011-Failed Creating Local Path";
const char* const kName = "Video.bin";
const char* const kServerPath = "/alice/Docs/Video.bin";
// Larger than what goes up in one request (20 MiB): it goes in two pieces.
constexpr std::size_t kLargeFile = 21u << 20;

// Large contents by their size and first bytes, so that a failure stays readable.
std::string shown(const Tree& tree) {
    std::string text;
    for (const auto& [path, content] : tree)
        text += "  " + path + ": " +
                (content.size() > 64
                     ? "<" + std::to_string(content.size()) + " bytes: " + content.substr(0, 24) + ">"
                     : content) +
                "\n";
    return text;
}

std::string largeContent(const std::string& who) {
    std::string bytes;
    bytes.reserve(kLargeFile);
    while (bytes.size() < kLargeFile) bytes += who + " ";
    bytes.resize(kLargeFile);
    return bytes;
}

// What holds the name here.
enum class Here { file, largeFile, folder };
void PrintTo(Here here, std::ostream* out) {
    *out << (here == Here::folder ? "a folder here"
             : here == Here::file ? "a file here"
                                  : "a large file here");
}

// When the two arise.
enum class Arises { serviceStopped, whileRunning };
// Which side is renamed at the end.
enum class Renamed { here, onTheServer };

struct ClashCase {
    const char* name;
    Here here;
    Arises arises;
    Renamed renamed;
};

void PrintTo(const ClashCase& c, std::ostream* out) { *out << c.name; }

class FileFolderClashes : public ::testing::Test {
protected:
    FileFolderClashes() : phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        phone.makeFolder("phone", "/alice/Other");
        phone.putFile("phone", "/alice/Docs/other.txt", "another file", 1700000000);
        local = install.root() + "/Docs";
        makeDirs(local);
        makeDirs(install.root() + "/Other");
        install.writeRunnableSettings(quickPassSettings(true));
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    }

    Tree here() const { return syncFolderTreeUnstamped(local); }
    Tree onServer() { return server.contentsBelow("/alice/Docs"); }
    std::string log() const { return install.syncLogOfLastStart(); }
    // The whole log, every start of the service included.
    std::string wholeLog() const { return readFile(install.syncLog()); }
    std::string seen() {
        return "here:\n" + shown(here()) + "on the server:\n" + shown(onServer()) +
               (service ? install.seen(*service) : log());
    }
    // The rows of the activity log (the desktop's Recent Errors) naming the clash.
    long long clashRows() const {
        try {
            wxSQLite3Database db;
            db.Open(install.data() + "/kwactivity.db");
            wxSQLite3Statement count =
                db.PrepareStatement("select count(*) from ACTIVITY where TYPE = 5 and MESSAGE like ?;");
            count.Bind(1, std::string("%") + kClash + "%");
            wxSQLite3ResultSet rows = count.ExecuteQuery();
            return rows.NextRow() ? rows.GetInt64(0) : 0;
        } catch (const wxSQLite3Exception&) {
            return -1;
        }
    }
    std::size_t uploadsOf(const std::string& name) const {
        std::size_t count = 0;
        for (const LoggedRequest& r : server.requests("/upload"))
            if (r.body.find("filename=\"" + name + "\"") != std::string::npos) ++count;
        return count;
    }
    // Deletions and moves the service asked the server for.
    std::size_t serverDeletions() const {
        return server.requests("/app/explorer/deletefile").size() +
               server.requests("/app/explorer/renameormove").size();
    }

    void start() { service = install.start(); }
    void stop() { stopInOrder(*service); }
    // Waits until three more server passes and three more checks of the folder have run: whatever
    // the service would do of the state has been done by then, and said.
    void settle() {
        const std::size_t passes = folderRequests(server);
        const int scans = occurrences(log(), "MwA: Ending Activity");
        ASSERT_TRUE(eventually([&] {
            return !service->running() || (folderRequests(server) >= passes + 3 &&
                                           occurrences(log(), "MwA: Ending Activity") >= scans + 3);
        })) << seen();
        ASSERT_TRUE(service->running()) << seen();
    }
    // Waits until both trees are as expected, lets passes and scans run, and checks they stay so.
    void expectTrees(const Tree& expectedHere, const Tree& expectedThere) {
        ASSERT_TRUE(eventually([&] {
            return !service->running() || (here() == expectedHere && onServer() == expectedThere);
        })) << "expected here:\n"
            << shown(expectedHere) << "expected on the server:\n"
            << shown(expectedThere) << seen();
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(shown(here()), shown(expectedHere)) << seen();
        EXPECT_EQ(shown(onServer()), shown(expectedThere)) << seen();
    }
    // With the service stopped: the server pushes a configuration that selects these server
    // folders (with local folders of the same names here), taken at the next start.
    void selectByConfiguration(const std::vector<std::string>& names) {
        dunmere::test::selectByConfiguration(server, install, names,
                                             "select-" + std::to_string(++configurations));
    }

    // The user's side of the clash, made here.
    void makeOurs(Here kind, const std::string& content) {
        if (kind == Here::folder) {
            makeDirs(local + "/" + kName);
            writeFile(local + "/" + kName + "/mine.txt", content);
            return;
        }
        // Saved whole into place, as an editor saves, so that no scan finds it half written.
        writeFile(install.root() + "/saving", content);
        ASSERT_EQ(::rename((install.root() + "/saving").c_str(), (local + "/" + kName).c_str()), 0);
    }
    // The other device's side, made on the server.
    void makeTheirs(Here kind) {
        if (kind == Here::folder) {
            phone.putFile("phone", kServerPath, "the phone's file", 1700000500);
        } else {
            phone.makeFolder("phone", kServerPath);
            phone.putFile("phone", std::string(kServerPath) + "/clip.txt", "the phone's clip", 1700000500);
        }
    }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    std::string local;
    std::unique_ptr<ChildProcess> service;
    int configurations = 0;
};

class FileFolderClash : public FileFolderClashes, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(FileFolderClash, HoldsBackOnlyThatNameAndBothSyncOnceOneIsRenamed) {
    const ClashCase& row = GetParam();
    const std::string ours = row.here == Here::largeFile ? largeContent("saved here") : "saved here";
    start();
    ASSERT_NO_FATAL_FAILURE(expectTrees({{"other.txt", "another file"}}, {{"other.txt", "another file"}}));

    if (row.arises == Arises::serviceStopped) {
        ASSERT_NO_FATAL_FAILURE(stop());
        ASSERT_NO_FATAL_FAILURE(makeOurs(row.here, ours));
        makeTheirs(row.here);
        start();
    } else {
        // The user's item goes up; the request that would make it on the server waits at the
        // server (for a file in pieces: the look before the last piece) while the phone makes its
        // item of the name.
        TestServer::Failure hold{"/upload", "hold"};
        std::string held = "/upload";
        if (row.here == Here::largeFile) {
            hold = TestServer::Failure{"/core/fileinfo", "hold"};
            hold.param = "file";
            hold.value = kServerPath;
            held = "/core/fileinfo";
        } else if (row.here == Here::folder) {
            hold = TestServer::Failure{"/app/explorer/createfolder", "hold"};
            hold.param = "name";
            hold.value = kName;
            held = "/app/explorer/createfolder";
        }
        server.scriptFailure(hold);
        const std::size_t before = server.requests(held).size();
        ASSERT_NO_FATAL_FAILURE(makeOurs(row.here, ours));
        ASSERT_TRUE(eventually([&] { return !service->running() || server.requests(held).size() > before; }))
            << held << " never asked for\n"
            << seen();
        makeTheirs(row.here);
        server.clearFailures();
    }

    // Both are kept: ours here, theirs on the server (a file's version beside ours as a copy too).
    Tree mine{{"other.txt", "another file"}}, theirs{{"other.txt", "another file"}};
    if (row.here == Here::folder) {
        mine[kName] = "<dir>";
        mine["Video.bin/mine.txt"] = ours;
        mine["Video(Conflict).bin"] = "the phone's file";
        theirs[kName] = "the phone's file";
    } else {
        mine[kName] = ours;
        theirs[kName] = "<dir>";
        theirs["Video.bin/clip.txt"] = "the phone's clip";
    }
    ASSERT_TRUE(eventually([&] {
        return !service->running() || (here() == mine && onServer() == theirs && clashRows() == 1);
    })) << seen();

    // The rest of the folder syncs both ways.
    writeFile(local + "/later.txt", "saved later");
    phone.putFile("phone", "/alice/Docs/news.txt", "news from the phone", 1700000600);
    mine["later.txt"] = theirs["later.txt"] = "saved later";
    mine["news.txt"] = theirs["news.txt"] = "news from the phone";
    ASSERT_NO_FATAL_FAILURE(expectTrees(mine, theirs));
    // At most once, by the service running as the two arose: the request the server refused, or
    // the first piece, whose last one the look kept back.
    const std::size_t sent = uploadsOf(kName) + uploadsOf("mine.txt");
    EXPECT_LE(sent, row.arises == Arises::whileRunning ? 1u : 0u) << seen();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(uploadsOf(kName) + uploadsOf("mine.txt"), sent) << "nothing is sent into the name: " << seen();
    EXPECT_EQ(occurrences(wholeLog(), kClash), 1) << "named once: " << log();
    EXPECT_EQ(clashRows(), 1);
    EXPECT_EQ(serverDeletions(), 0u) << seen();

    // Both sides change what they keep of the name while it stands: the user edits theirs, the
    // phone adds to its folder or saves its file anew. Nothing of it goes to the other side and
    // nothing is said again; the newer version of the phone's file replaces its copy here.
    if (row.here == Here::folder) {
        writeFile(local + "/Video.bin/mine.txt", "edited here");
        mine["Video.bin/mine.txt"] = "edited here";
        phone.putFile("phone", kServerPath, "the phone's file, saved again", 1700000700);
        mine["Video(Conflict).bin"] = theirs[kName] = "the phone's file, saved again";
    } else {
        const std::string edited = row.here == Here::largeFile ? largeContent("edited here") : "edited here";
        ASSERT_NO_FATAL_FAILURE(makeOurs(row.here, edited));
        mine[kName] = edited;
        phone.putFile("phone", std::string(kServerPath) + "/more.txt", "more from the phone", 1700000700);
        theirs["Video.bin/more.txt"] = "more from the phone";
    }
    ASSERT_NO_FATAL_FAILURE(expectTrees(mine, theirs));
    EXPECT_EQ(uploadsOf(kName) + uploadsOf("mine.txt"), sent) << seen();
    EXPECT_EQ(occurrences(wholeLog(), kClash), 1) << log();
    EXPECT_EQ(clashRows(), 1);

    // Killed and started again while it stands: nothing changes, nothing is said again.
    service->signal(SIGKILL);
    ASSERT_TRUE(service->waitExit());
    start();
    ASSERT_NO_FATAL_FAILURE(expectTrees(mine, theirs));
    EXPECT_EQ(occurrences(wholeLog(), kClash), 1) << log();
    EXPECT_EQ(clashRows(), 1);
    EXPECT_EQ(uploadsOf(kName) + uploadsOf("mine.txt"), sent) << seen();

    // The folder removed from sync and added again: a first sync of it meets the clash anew.
    ASSERT_NO_FATAL_FAILURE(stop());
    selectByConfiguration({"Other"});
    start();
    ASSERT_TRUE(eventually([&] {
        return log().find("Selective sync folder removed by configuration: /alice/Docs") !=
                   std::string::npos &&
               install.storedFiles() == 0;
    })) << seen();
    ASSERT_NO_FATAL_FAILURE(stop());
    selectByConfiguration({"Docs", "Other"});
    start();
    ASSERT_TRUE(eventually([&] {
        return !service->running() ||
               (log().find("Selective sync folder set by configuration: /alice/Docs") != std::string::npos &&
                occurrences(log(), kClash) == 1 && clashRows() == 1);
    })) << seen();
    ASSERT_NO_FATAL_FAILURE(expectTrees(mine, theirs));
    EXPECT_EQ(occurrences(log(), kClash), 1) << log();
    EXPECT_EQ(clashRows(), 1);
    EXPECT_EQ(serverDeletions(), 0u) << seen();

    // One side renamed: both sync, and the clash is no longer among the errors.
    auto ofTheName = [](const Tree& tree) {
        Tree out;
        for (const auto& [path, content] : tree)
            if (path == kName || path.rfind(std::string(kName) + "/", 0) == 0) out[path] = content;
        return out;
    };
    auto renamedTo = [](const Tree& tree, const std::string& to) {
        Tree out;
        for (const auto& [path, content] : tree) out[to + path.substr(std::string(kName).size())] = content;
        return out;
    };
    auto with = [](Tree tree, const Tree& more) {
        for (const auto& [path, content] : more) tree[path] = content;
        return tree;
    };
    auto without = [](Tree tree, const Tree& gone) {
        for (const auto& entry : gone) tree.erase(entry.first);
        return tree;
    };
    const Tree ourItem = ofTheName(mine), theirItem = ofTheName(theirs);
    if (row.renamed == Renamed::here) {
        const std::string to = row.here == Here::folder ? "Video-mine" : "Video-mine.bin";
        std::filesystem::rename(local + "/" + kName, local + "/" + to);
        mine = with(with(without(mine, ourItem), renamedTo(ourItem, to)), theirItem);
        theirs = with(theirs, renamedTo(ourItem, to));
    } else {
        const std::string to = "Video-phone.bin";
        phone.move("phone", kServerPath, "/alice/Docs/" + to);
        theirs = with(with(without(theirs, theirItem), renamedTo(theirItem, to)), ourItem);
        mine = with(mine, renamedTo(theirItem, to));
    }
    ASSERT_NO_FATAL_FAILURE(expectTrees(mine, theirs));
    EXPECT_EQ(clashRows(), 0);
    EXPECT_EQ(occurrences(log(), kClash), 1) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(
    Clashes, FileFolderClash,
    ::testing::Values(ClashCase{"FileHereFolderThereServiceStoppedRenamedHere", Here::file,
                                Arises::serviceStopped, Renamed::here},
                      ClashCase{"FileHereFolderThereServiceStoppedRenamedThere", Here::file,
                                Arises::serviceStopped, Renamed::onTheServer},
                      ClashCase{"FileHereFolderThereWhileSendingRenamedThere", Here::file,
                                Arises::whileRunning, Renamed::onTheServer},
                      ClashCase{"FileInPiecesHereFolderThereWhileSendingRenamedHere", Here::largeFile,
                                Arises::whileRunning, Renamed::here},
                      ClashCase{"FolderHereFileThereServiceStoppedRenamedHere", Here::folder,
                                Arises::serviceStopped, Renamed::here},
                      ClashCase{"FolderHereFileThereWhileSendingRenamedThere", Here::folder,
                                Arises::whileRunning, Renamed::onTheServer}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

// The phone deletes its item of the name: the user's goes up, though nothing changed here since (no
// idle check of the folder comes to find it for hours).
class FileFolderClashEnded : public FileFolderClashes, public ::testing::WithParamInterface<Here> {};

TEST_P(FileFolderClashEnded, TheUsersItemGoesUpOnceTheServerDeletesItsOwn) {
    auto settings = quickPassSettings(false);
    settings["totalsecswithoutscan"] = Brisel::Data::Variant("0");
    install.writeRunnableSettings(settings);
    start();
    ASSERT_TRUE(eventually([&] {
        return !service->running() || here() == Tree{{"other.txt", "another file"}};
    })) << seen();
    ASSERT_NO_FATAL_FAILURE(stop());
    ASSERT_NO_FATAL_FAILURE(makeOurs(GetParam(), "saved here"));
    makeTheirs(GetParam());
    start();
    ASSERT_TRUE(eventually([&] { return !service->running() || clashRows() == 1; })) << seen();
    const std::size_t passes = folderRequests(server);
    ASSERT_TRUE(eventually([&] { return folderRequests(server) >= passes + 3; })) << seen();

    phone.remove("phone", kServerPath);
    Tree both{{"other.txt", "another file"}};
    if (GetParam() == Here::folder) {
        both[kName] = "<dir>";
        both["Video.bin/mine.txt"] = "saved here";
    } else {
        both[kName] = "saved here";
    }
    ASSERT_TRUE(eventually([&] { return !service->running() || (onServer() == both && clashRows() == 0); }))
        << seen();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(Clashes, FileFolderClashEnded, ::testing::Values(Here::file, Here::folder),
                         [](const ::testing::TestParamInfo<Here>& info) {
                             return std::string(info.param == Here::folder ? "FolderHere" : "FileHere");
                         });

// The user deletes here a folder that holds a file of the name of a folder the phone made there:
// the deletion of what was synced goes up, but the folder stays on the server with the phone's
// items, which were never here to be deleted, and comes back here with them.
TEST_F(FileFolderClashes, AFolderDeletedHereKeepsOnTheServerWhatWasLeftOutOfIt) {
    phone.putFile("phone", "/alice/Docs/Sub/keep.txt", "kept in Sub", 1700000100);
    start();
    ASSERT_NO_FATAL_FAILURE(
        expectTrees({{"other.txt", "another file"}, {"Sub", "<dir>"}, {"Sub/keep.txt", "kept in Sub"}},
                    {{"other.txt", "another file"}, {"Sub", "<dir>"}, {"Sub/keep.txt", "kept in Sub"}}));
    ASSERT_NO_FATAL_FAILURE(stop());
    writeFile(local + "/Sub/Video.bin", "saved here");
    phone.makeFolder("phone", "/alice/Docs/Sub/Video.bin");
    phone.putFile("phone", "/alice/Docs/Sub/Video.bin/clip.txt", "the phone's clip", 1700000500);
    start();
    ASSERT_TRUE(eventually([&] { return !service->running() || clashRows() == 1; })) << seen();
    ASSERT_NO_FATAL_FAILURE(settle());

    std::filesystem::remove_all(local + "/Sub");
    const Tree after{{"other.txt", "another file"},
                     {"Sub", "<dir>"},
                     {"Sub/Video.bin", "<dir>"},
                     {"Sub/Video.bin/clip.txt", "the phone's clip"}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, after));
    EXPECT_EQ(clashRows(), 0);
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace fileFolderClash
}  // namespace
