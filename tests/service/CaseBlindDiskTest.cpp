// The service with its sync folder on a disk that ignores letter case (exFAT, as most USB sticks
// carry, mounted through FUSE as root): a case-only rename made on the server is done here as a
// rename, two server names that are one name here cost the server nothing (one is placed, the
// other left out), and a case-only rename made here goes up without a loss. Each case ends with
// the exact trees here and on the server. Skipped where mounting is not permitted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// Copies what `from` holds into `to`, with the files' times, as a user's copy of a stick keeps them.
void copyStick(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = fs::path(to) / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
        } else {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
            fs::last_write_time(target, fs::last_write_time(entry.path()));
        }
    }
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

    // Killed, as a crash or a power cut ends it.
    void kill() {
        service->signal(SIGKILL);
        ASSERT_TRUE(service->waitExit(120000)) << "not ended by SIGKILL";
    }

    void stop() {
        service->signal(SIGTERM);
        const std::optional<int> code = service->waitExit(120000);
        ASSERT_TRUE(code) << "no orderly stop";
        EXPECT_EQ(*code, 0) << service->errors();
    }

    // A conflict copy's name holds the server's time in this machine's zone: it is shown as
    // "name(Conflict).ext".
    Tree stickTree() const {
        return syncFolderTreeUnstamped(local);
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
// name comes in the same pass as the first or after it was synced. The left-out one deleted on the
// server takes nothing here.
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

    // The server deletes the file left out here: the file that has the name here is another's.
    phone.remove("phone", "/alice/Docs/NOTES.txt");
    onServerLater.erase("NOTES.txt");
    ASSERT_NO_FATAL_FAILURE(expectTrees(hereLater, onServerLater));
    EXPECT_EQ(deletes(), 0u) << log();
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

// The user saves Notes.txt on the stick while another device adds notes.txt, and the server's
// file arrives before this one is sent: one name here, a conflict. The other device's file keeps
// its place on the server, its bytes go beside the user's file, and the user's file goes up under
// its own name. Nothing is deleted. The left-out file comes down, also after a kill, once the
// user's file is gone.
TEST_F(CaseBlindStick, ANewNameHereAndANewServerNameThatAreOneNameHereAreAConflict) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/plan.txt", "the plan", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"plan.txt", "the plan"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    // The server's pass runs before the first look at the folder.
    writeFile(local + "/Notes.txt", "saved here");
    phone.putFile("phone", "/alice/Docs/notes.txt", "made on the phone", 1700000100);
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(expectTrees(
        {{"plan.txt", "the plan"}, {"Notes.txt", "saved here"}, {"notes(Conflict).txt", "made on the phone"}},
        {{"plan.txt", "the plan"}, {"Notes.txt", "saved here"}, {"notes.txt", "made on the phone"}}));
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(kill());

    service = install.start();
    ASSERT_EQ(::unlink((local + "/Notes.txt").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(expectTrees({{"plan.txt", "the plan"},
                                         {"notes.txt", "made on the phone"},
                                         {"notes(Conflict).txt", "made on the phone"}},
                                        {{"plan.txt", "the plan"}, {"notes.txt", "made on the phone"}}));
    EXPECT_EQ(deletes(), 1u) << "the user's own deletion only: " << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Another device's program saves Report.txt and deletes report.txt: a deletion and a new file in
// one batch. The deletion frees the name here, so the new file is placed. Where the user has
// changed the deleted file here, it stays and goes up, and the new file, whose name it holds, is
// a conflict.
TEST_F(CaseBlindStick, ADeletionAndANewFileSpeltOtherwiseInOneBatchLeaveTheNewFile) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/report.txt", "old report", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"report.txt", "old report"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    phone.putFile("phone", "/alice/Docs/Report.txt", "new report", 1700000100);
    phone.remove("phone", "/alice/Docs/report.txt");
    service = install.start();
    const Tree after{{"Report.txt", "new report"}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, after));
    ASSERT_NO_FATAL_FAILURE(stop());

    writeFile(local + "/Report.txt", "edited here");
    phone.putFile("phone", "/alice/Docs/REPORT.txt", "newest report", 1700000200);
    phone.remove("phone", "/alice/Docs/Report.txt");
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(
        expectTrees({{"Report.txt", "edited here"}, {"REPORT(Conflict).txt", "newest report"}},
                    {{"Report.txt", "edited here"}, {"REPORT.txt", "newest report"}}));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The server renames K to NOTES.txt while the same batch edits the stored Notes.txt: the edit is
// placed, and the rename, whose new name is Notes.txt's here, is left out, as is a later version
// of it. K stays where it is, holding its own name, and is replaced by the latest NOTES.txt once
// Notes.txt is gone.
TEST_F(CaseBlindStick, AnItemWhoseChangeIsLeftOutStillHoldsItsName) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/Notes.txt", "notes", 1700000000);
    phone.putFile("phone", "/alice/Docs/K", "k file", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"Notes.txt", "notes"}, {"K", "k file"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    phone.move("phone", "/alice/Docs/K", "/alice/Docs/NOTES.txt");
    phone.putFile("phone", "/alice/Docs/Notes.txt", "notes edited", 1700000100);
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(expectTrees({{"Notes.txt", "notes edited"}, {"K", "k file"}},
                                        {{"Notes.txt", "notes edited"}, {"NOTES.txt", "k file"}}));
    EXPECT_EQ(deletes(), 0u) << log();

    // A new version of the renamed file while it is left out stays out.
    phone.putFile("phone", "/alice/Docs/NOTES.txt", "k file edited", 1700000200);
    ASSERT_NO_FATAL_FAILURE(expectTrees({{"Notes.txt", "notes edited"}, {"K", "k file"}},
                                        {{"Notes.txt", "notes edited"}, {"NOTES.txt", "k file edited"}}));

    phone.remove("phone", "/alice/Docs/Notes.txt");
    const Tree later{{"NOTES.txt", "k file edited"}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(later, later));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The user saves "ǰ.txt" on the stick spelt decomposed ("j" and a combining caron, as some
// programs write names) while another device adds "J̌.txt" ("J" and a caron), and the server's file
// arrives first: the stick takes the two for one name. The server's file meets the user's as a
// conflict and goes beside it; nothing is written over the user's file, and nothing is deleted.
TEST_F(CaseBlindStick, ALetterSpeltDecomposedHereMeetsItsUpperCaseFromTheServer) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/plan.txt", "the plan", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"plan.txt", "the plan"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    const std::string caron = "\xCC\x8C";
    writeFile(local + "/j" + caron + ".txt", "saved here");
    phone.putFile("phone", "/alice/Docs/J" + caron + ".txt", "made on the phone", 1700000100);
    service = install.start();
    const Tree here{{"plan.txt", "the plan"},
                    {"j" + caron + ".txt", "saved here"},
                    {"J" + caron + "(Conflict).txt", "made on the phone"}};
    ASSERT_TRUE(eventually([&] { return stickTree() == here; })) << "here: " << shown(stickTree()) << "\n"
                                                                 << log();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(stickTree(), here) << log();
    EXPECT_EQ(serverTree()["J" + caron + ".txt"], "made on the phone") << log();
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Another device renames a.txt to B.txt and b.txt to c.txt: on the stick the first rename's name
// is b.txt's, which the second frees in the same batch. Both are done as renames: no conflict.
TEST_F(CaseBlindStick, ANameAnotherRenameOfTheBatchFreesIsFree) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/a.txt", "first", 1700000000);
    phone.putFile("phone", "/alice/Docs/b.txt", "second", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"a.txt", "first"}, {"b.txt", "second"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    phone.move("phone", "/alice/Docs/a.txt", "/alice/Docs/B.txt");
    phone.move("phone", "/alice/Docs/b.txt", "/alice/Docs/c.txt");
    service = install.start();
    const Tree after{{"B.txt", "first"}, {"c.txt", "second"}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(after, after));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_EQ(occurrences(log(), "one name on this disk"), 0) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Another device respells folder D as d and adds d/X.txt, while the user made D/x.txt on the
// stick: the folder on the way is the same folder, respelt, and X.txt meets x.txt as a conflict.
TEST_F(CaseBlindStick, ANewFileInAFolderRespeltInTheSameBatchMeetsTheFileMadeHere) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/D/old.txt", "old", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"D", "<dir>"}, {"D/old.txt", "old"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    writeFile(local + "/D/x.txt", "made here");
    phone.move("phone", "/alice/Docs/D", "/alice/Docs/d");
    phone.putFile("phone", "/alice/Docs/d/X.txt", "from the phone", 1700000100);
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(expectTrees(
        {{"d", "<dir>"},
         {"d/old.txt", "old"},
         {"d/x.txt", "made here"},
         {"d/X(Conflict).txt", "from the phone"}},
        {{"d", "<dir>"}, {"d/old.txt", "old"}, {"d/x.txt", "made here"}, {"d/X.txt", "from the phone"}}));
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Another device moves docs to b and makes a new DOCS with a file, while the user made docs/x.txt
// on the stick: docs stays here with the user's file, so DOCS, one name with it, is left out. The
// user's file never lands in the other device's folder: it goes up in a docs of its own.
TEST_F(CaseBlindStick, AFolderMovedAwayThatHoldsAFileMadeHereKeepsItsName) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/docs/kept.txt", "kept", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"docs", "<dir>"}, {"docs/kept.txt", "kept"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    writeFile(local + "/docs/x.txt", "made here");
    phone.move("phone", "/alice/Docs/docs", "/alice/Docs/b");
    phone.putFile("phone", "/alice/Docs/DOCS/y.txt", "from the phone", 1700000100);
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(
        expectTrees({{"b", "<dir>"}, {"b/kept.txt", "kept"}, {"docs", "<dir>"}, {"docs/x.txt", "made here"}},
                    {{"b", "<dir>"},
                     {"b/kept.txt", "kept"},
                     {"docs", "<dir>"},
                     {"docs/x.txt", "made here"},
                     {"DOCS", "<dir>"},
                     {"DOCS/y.txt", "from the phone"}}));
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// An exFAT disk keeps "Straße.txt" and "Strasse.txt" as two names: both come down, and so do the
// server's edits of two such files made here.
TEST_F(CaseBlindStick, NamesTheDiskKeepsApartAreTwoItems) {
    MOUNT_OR_SKIP(mounts, mountStick());
    const std::string measures = std::string("Ma\xC3\x9F") + "e.txt",
                      street = std::string("Stra\xC3\x9F") + "e.txt";
    phone.putFile("phone", "/alice/Docs/" + measures, "measures", 1700000000);
    phone.putFile("phone", "/alice/Docs/Masse.txt", "mass", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{measures, "measures"}, {"Masse.txt", "mass"}}));

    writeFile(local + "/" + street, "street");
    writeFile(local + "/Strasse.txt", "other street");
    const Tree both{
        {measures, "measures"}, {"Masse.txt", "mass"}, {street, "street"}, {"Strasse.txt", "other street"}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(both, both));
    Tree edited;
    for (const auto& [name, content] : both) {
        edited[name] = "edited " + content;
        phone.putFile("phone", "/alice/Docs/" + name, edited[name], 1700000500);
    }
    ASSERT_NO_FATAL_FAILURE(expectTrees(edited, edited));
    EXPECT_EQ(occurrences(log(), "one name on this disk"), 0) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The server's NOTES.txt, left out where Notes.txt is, comes down once the folder's disk keeps the
// two names apart: the stick copied to an ext4 disk mounted in its place, which the user confirms.
TEST_F(CaseBlindStick, ALeftOutItemComesDownOnceTheDiskKeepsTheNamesApart) {
    MOUNT_OR_SKIP(mounts, mountStick());
    phone.putFile("phone", "/alice/Docs/Notes.txt", "notes", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"Notes.txt", "notes"}}));
    phone.putFile("phone", "/alice/Docs/NOTES.txt", "NOTES", 1700000100);
    ASSERT_NO_FATAL_FAILURE(
        expectTrees({{"Notes.txt", "notes"}}, {{"Notes.txt", "notes"}, {"NOTES.txt", "NOTES"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    const std::string copy = install.root() + "/copy";
    copyStick(local, copy);
    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    std::string device;
    ASSERT_TRUE(mounts.ext4Disk(install.root() + "/ext4.img", 16, device)) << mounts.problem();
    ASSERT_TRUE(mounts.mountDevice(device, local)) << mounts.problem();
    ASSERT_EQ(::rmdir((local + "/lost+found").c_str()), 0);
    copyStick(copy, local);
    std::string printed;
    ASSERT_EQ(install.confirmReplacedFolder(local, &printed), 0) << printed;
    service = install.start();
    const Tree both{{"Notes.txt", "notes"}, {"NOTES.txt", "NOTES"}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(both, both));
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
