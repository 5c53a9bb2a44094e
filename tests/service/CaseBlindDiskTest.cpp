// The service with its sync folder on a disk that ignores letter case (exFAT, as most USB sticks
// carry, mounted through FUSE as root): a case-only rename made on the server is done here as a
// rename, two server names that are one name here cost the server nothing (one is placed, the
// other left out), and a case-only rename made here goes up without a loss. Each case ends with
// the exact trees here and on the server. Skipped where mounting is not permitted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

const char* const kStickMarker = ".dunmere-folder-id";

// The items below `root` by their names as the disk lists them (byte for byte): a file's
// content, "<dir>" for a folder. The identity file is left out.
void walkStick(const std::string& root, const std::string& relative,
               std::map<std::string, std::string>& out) {
    DIR* dir = ::opendir((root + (relative.empty() ? "" : "/" + relative)).c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == kStickMarker) continue;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[child] = "<dir>";
            walkStick(root, child, out);
        } else {
            // A file placed or renamed meanwhile (a download's temporary file) is read at the next look.
            try {
                out[child] = readFile(root + "/" + child);
            } catch (const std::exception&) {
                out[child] = "<gone while read>";
            }
        }
    }
    ::closedir(dir);
}

class CaseBlindStick : public ::testing::Test {
protected:
    using Tree = std::map<std::string, std::string>;

    CaseBlindStick() : server(TestServer::Options{true, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
    }

    // The stick mounted at the sync folder; false (with mounts.problem()) where it cannot be.
    bool mountStick() {
        std::string device;
        return mounts.exfatDisk(install.root() + "/stick.img", 16, device) &&
               mounts.mountExfat(device, local);
    }

    // Starts the service and waits until the local tree is `expected` and recorded, and a check
    // of the folder has run since.
    void startSynced(const Tree& expected) {
        install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                       {"loglevel", Variant("trace")},
                                       {"totalsecswithoutscan", Variant("2")},
                                       {"skipdeleteapproval", Variant(true)}});
        install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        service = install.start();
        ASSERT_TRUE(eventually([&] { return !service->running() || stickTree() == expected; }))
            << "here: " << shown(stickTree()) << "\n"
            << log();
        ASSERT_TRUE(service->running()) << service->errors();
        ASSERT_NO_FATAL_FAILURE(settle());
    }

    // Waits until two more checks of the folder and two more server passes have run: whatever a
    // scan would make of the disk has been sent by then.
    void settle() {
        const int scans = occurrences(log(), "MwA: Ending Activity");
        const std::size_t passes = folderLists();
        ASSERT_TRUE(eventually([&] {
            return occurrences(log(), "MwA: Ending Activity") >= scans + 2 && folderLists() >= passes + 2;
        })) << log();
    }

    // Waits until both trees are as expected, lets scans and passes run, and checks they stayed so.
    void expectTrees(const Tree& here, const Tree& onServer) {
        ASSERT_TRUE(eventually([&] { return stickTree() == here && serverTree() == onServer; }))
            << "here: " << shown(stickTree()) << "\non the server: " << shown(serverTree()) << "\n"
            << log();
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(stickTree(), here) << log();
        EXPECT_EQ(serverTree(), onServer) << log();
    }

    void stop() {
        service->signal(SIGTERM);
        const std::optional<int> code = service->waitExit(120000);
        ASSERT_TRUE(code) << "no orderly stop";
        EXPECT_EQ(*code, 0) << service->errors();
    }

    Tree stickTree() const {
        Tree tree;
        walkStick(local, "", tree);
        return tree;
    }
    // The server's items below the folder by relative path: a file's content, "<dir>" for a folder.
    Tree serverTree() { return server.contentsBelow("/alice/Docs"); }
    static std::string shown(const Tree& tree) {
        std::string text;
        for (const auto& [path, content] : tree) text += path + "=" + content + "; ";
        return text;
    }
    std::size_t deletes() const { return server.requests("/app/explorer/deletefile").size(); }
    std::size_t folderLists() const {
        return server.requests("/app/sync/getsyncfolderlist").size() +
               server.requests("/app/sync/getsyncfolderstatusset").size();
    }
    std::string log() const { return install.syncLogOfLastStart(); }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    Mounts mounts;
    std::string local;
    std::unique_ptr<ChildProcess> service;
};

// Another device renames a file and a folder in letter case only: here they are renamed, never
// deleted (which on this disk would delete the new names' files too and then, at the next scan,
// the server's).
TEST_F(CaseBlindStick, AServerCaseOnlyRenameIsDoneHereAsARename) {
    MOUNT_OR_SKIP(mounts, mountStick());
    const Tree before{{"report.txt", "the report"}, {"docs", "<dir>"},     {"docs/d0.txt", "d0"},
                      {"docs/d1.txt", "d1"},        {"docs/d2.txt", "d2"}, {"docs/d3.txt", "d3"}};
    for (const auto& [path, content] : before)
        if (content != "<dir>") phone.putFile("phone", "/alice/Docs/" + path, content, 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced(before));

    phone.move("phone", "/alice/Docs/report.txt", "/alice/Docs/Report.txt");
    phone.move("phone", "/alice/Docs/docs", "/alice/Docs/DOCS");
    const Tree after{{"Report.txt", "the report"}, {"DOCS", "<dir>"},     {"DOCS/d0.txt", "d0"},
                     {"DOCS/d1.txt", "d1"},        {"DOCS/d2.txt", "d2"}, {"DOCS/d3.txt", "d3"}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, after));
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Two server items whose names differ only in letter case are one name here: one is placed, the
// other is left out (said in the log), and nothing is deleted on the server, whether the second
// name comes in the same pass as the first or after it was synced.
TEST_F(CaseBlindStick, TwoServerNamesThatAreOneNameHereCostTheServerNothing) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/Notes.txt", "notes of one device", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"Notes.txt", "notes of one device"}}));

    phone.putFile("phone", "/alice/Docs/NOTES.txt", "NOTES OF ANOTHER", 1700000100);
    phone.putFile("phone", "/alice/Docs/dir/Photo.jpg", "a photo", 1700000200);
    phone.putFile("phone", "/alice/Docs/dir/photo.jpg", "another photo", 1700000300);
    const Tree onServer{{"Notes.txt", "notes of one device"},
                        {"NOTES.txt", "NOTES OF ANOTHER"},
                        {"dir", "<dir>"},
                        {"dir/Photo.jpg", "a photo"},
                        {"dir/photo.jpg", "another photo"}};
    // One of the two photos is placed, whichever came first.
    ASSERT_TRUE(eventually([&] {
        const Tree here = stickTree();
        return here.count("dir/Photo.jpg") + here.count("dir/photo.jpg") == 1;
    })) << log();
    Tree here{{"Notes.txt", "notes of one device"}, {"dir", "<dir>"}};
    const Tree seen = stickTree();
    if (seen.count("dir/Photo.jpg"))
        here["dir/Photo.jpg"] = "a photo";
    else
        here["dir/photo.jpg"] = "another photo";
    ASSERT_NO_FATAL_FAILURE(expectTrees(here, onServer));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_EQ(occurrences(log(), "Kw File Conflict"), 0) << log();
    EXPECT_EQ(occurrences(log(), "one name on this disk: left out here"), 2) << "said once each: " << log();

    // Sync goes on both ways.
    writeFile(local + "/new.txt", "made here");
    phone.putFile("phone", "/alice/Docs/later.txt", "made there", 1700000400);
    Tree hereLater = here, onServerLater = onServer;
    hereLater["new.txt"] = onServerLater["new.txt"] = "made here";
    hereLater["later.txt"] = onServerLater["later.txt"] = "made there";
    ASSERT_NO_FATAL_FAILURE(expectTrees(hereLater, onServerLater));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_EQ(occurrences(log(), "one name on this disk: left out here"), 2) << "said once each: " << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The user renames a file and a folder in letter case only: the new names go up, and nothing is
// lost here or on the server when the server's record of it comes back.
TEST_F(CaseBlindStick, ALocalCaseOnlyRenameGoesUpWithoutALoss) {
    MOUNT_OR_SKIP(mounts, mountStick());
    const Tree before{
        {"plan.txt", "the plan"}, {"pics", "<dir>"}, {"pics/p0.jpg", "p0"}, {"pics/p1.jpg", "p1"}};
    for (const auto& [path, content] : before)
        if (content != "<dir>") phone.putFile("phone", "/alice/Docs/" + path, content, 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced(before));

    ASSERT_EQ(::rename((local + "/plan.txt").c_str(), (local + "/Plan.txt").c_str()), 0);
    ASSERT_EQ(::rename((local + "/pics").c_str(), (local + "/PICS").c_str()), 0);
    const Tree after{
        {"Plan.txt", "the plan"}, {"PICS", "<dir>"}, {"PICS/p0.jpg", "p0"}, {"PICS/p1.jpg", "p1"}};
    ASSERT_EQ(stickTree(), after) << "the disk keeps the new letter case";
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, after));
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
