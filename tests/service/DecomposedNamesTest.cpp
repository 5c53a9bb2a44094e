// The service with names the disk holds decomposed (NFD: "e" and a combining accent, as files
// copied from some other systems are named), while the server and the records know each name
// composed (NFC). Such a file reaches the server under its composed name, and every change of
// either side reaches the file the disk holds: it is edited, renamed, deleted or written over
// where it is, and no look-alike file or folder is made beside it. Two spellings of one name in
// one folder are both kept. Each case ends with the exact trees here (names byte for byte) and
// on the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {
namespace decomposed {

// "é" composed, and decomposed ("e" and a combining acute accent).
const std::string kComposedE = "\xC3\xA9";
const std::string kDecomposedE = "e\xCC\x81";

// The name with every "é" in the form given.
std::string spelt(const std::string& name, const std::string& e) {
    std::string out;
    for (char c : name) {
        if (c == '@')
            out += e;
        else
            out += c;
    }
    return out;
}
// Names are written with '@' for "é".
std::string nfc(const std::string& name) { return spelt(name, kComposedE); }
std::string nfd(const std::string& name) { return spelt(name, kDecomposedE); }

// The sync folder's own disk, for the cases that need one.
enum class Disk { Ext4, ExfatStick };

class DecomposedNames : public ::testing::Test {
protected:
    using Tree = std::map<std::string, std::string>;

    DecomposedNames() : server(TestServer::Options{true, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
        makeDirs(local);
    }

    // Starts the service and waits until the local tree is `expected` and a check of the folder
    // and a server pass have run since.
    void startSynced(const Tree& expected, bool trash = true) {
        install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                       {"loglevel", Variant("trace")},
                                       {"totalsecswithoutscan", Variant("2")},
                                       {"skipdeleteapproval", Variant(true)},
                                       {"movetorecyclebin", Variant(trash)}});
        install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        start();
        ASSERT_TRUE(eventually([&] { return !service->running() || hereTree() == expected; }))
            << "here: " << shown(hereTree()) << "\n"
            << log();
        ASSERT_TRUE(service->running()) << service->errors();
        ASSERT_NO_FATAL_FAILURE(settle());
    }

    void start() { service = install.start(); }

    // The disk mounted at the sync folder; false (with mounts.problem()) where it cannot be.
    bool mountDisk(Disk disk) {
        std::string device;
        if (disk == Disk::ExfatStick)
            return mounts.exfatDisk(install.root() + "/stick.img", 16, device) &&
                   mounts.mountExfat(device, local);
        return mounts.ext4Disk(install.root() + "/ext4.img", 16, device) &&
               mounts.mountDevice(device, local) && ::rmdir((local + "/lost+found").c_str()) == 0;
    }

    // A file saved here with the given time, as a copy keeps it.
    void saveHere(const std::string& relative, const std::string& content, long long seconds) {
        const std::string path = local + "/" + relative;
        writeFile(path, content);
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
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
        ASSERT_TRUE(eventually([&] { return hereTree() == here && serverTree() == onServer; }))
            << "here: " << shown(hereTree()) << "\non the server: " << shown(serverTree()) << "\n"
            << log();
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(hereTree(), here) << log();
        EXPECT_EQ(serverTree(), onServer) << log();
        EXPECT_EQ(occurrences(log(), "File marked for upload is missing"), 0) << log();
    }

    void stop() {
        service->signal(SIGTERM);
        const std::optional<int> code = service->waitExit(120000);
        ASSERT_TRUE(code) << "no orderly stop";
        EXPECT_EQ(*code, 0) << service->errors();
    }

    // A conflict copy's name holds the server's time in this machine's zone: it is shown as
    // "name(Conflict).ext".
    Tree hereTree() const {
        return syncFolderTreeUnstamped(local);
    }
    Tree serverTree() { return server.contentsBelow("/alice/Docs"); }
    static std::string shown(const Tree& tree) {
        std::string text;
        for (const auto& [path, content] : tree) text += path + "=" + content + "; ";
        return text;
    }
    // The tree with "<dir>" for every folder its paths pass through.
    static Tree withFolders(Tree tree) {
        for (const auto& [path, content] : Tree(tree))
            for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                tree[path.substr(0, slash)] = "<dir>";
        return tree;
    }
    std::size_t deletes() const { return server.requests("/app/explorer/deletefile").size(); }
    std::size_t folderLists() const {
        return server.requests("/app/sync/getsyncfolderlist").size() +
               server.requests("/app/sync/getsyncfolderstatusset").size();
    }
    std::string log() const { return install.syncLogOfLastStart(); }

    // One change per item, each made by one side once every item is synced: every change
    // reaches the item the disk holds, and the server's files in the decomposed folder land in
    // it. `seeded` lists the items (here, by the disk's names), their server names and contents.
    struct Row {
        const char* what;
        std::string name;  // '@' for "é"; a folder's name when `folder`
        bool folder;
        // The change: the item's path here, its server path.
        std::function<void(const std::string& here, const std::string& onServer)> change;
        // What the row leaves, here (by the disk's names) and on the server.
        Tree here, onServer;
    };
    std::vector<Row> changes() {
        return {
            {"edited here",
             "caf@-edit.txt",
             false,
             [&](const std::string& path, const std::string&) { writeFile(path, "edited here"); },
             {{nfd("caf@-edit.txt"), "edited here"}},
             {{nfc("caf@-edit.txt"), "edited here"}}},
            {"renamed here",
             "caf@-move.txt",
             false,
             [&](const std::string& path, const std::string&) {
                 ASSERT_EQ(::rename(path.c_str(), (local + "/" + nfd("d@j@-moved.txt")).c_str()), 0);
             },
             {{nfd("d@j@-moved.txt"), kFirst}},
             {{nfc("d@j@-moved.txt"), kFirst}}},
            {"deleted here",
             "caf@-gone.txt",
             false,
             [&](const std::string& path, const std::string&) { ASSERT_EQ(::unlink(path.c_str()), 0); },
             {},
             {}},
            {"a new version from the server",
             "caf@-new.txt",
             false,
             [&](const std::string&, const std::string& serverPath) {
                 phone.putFile("phone", serverPath, "from the phone", 1700000100);
             },
             {{nfd("caf@-new.txt"), "from the phone"}},
             {{nfc("caf@-new.txt"), "from the phone"}}},
            {"renamed on the server",
             "caf@-there.txt",
             false,
             [&](const std::string&, const std::string& serverPath) {
                 phone.move("phone", serverPath, "/alice/Docs/" + nfc("caf@-renamed.txt"));
             },
             {{nfc("caf@-renamed.txt"), kFirst}},
             {{nfc("caf@-renamed.txt"), kFirst}}},
            {"deleted on the server",
             "caf@-removed.txt",
             false,
             [&](const std::string&, const std::string& serverPath) { phone.remove("phone", serverPath); },
             {},
             {}},
            {"a folder: a new file and a new version from the server",
             "r@sum@s",
             true,
             [&](const std::string&, const std::string& serverPath) {
                 phone.putFile("phone", serverPath + "/a.txt", "a from the phone", 1700000200);
                 phone.putFile("phone", serverPath + "/c.txt", "c from the phone", 1700000200);
             },
             {{nfd("r@sum@s"), "<dir>"},
              {nfd("r@sum@s/a.txt"), "a from the phone"},
              {nfd("r@sum@s/b.txt"), "b"},
              {nfd("r@sum@s/c.txt"), "c from the phone"}},
             {{nfc("r@sum@s"), "<dir>"},
              {nfc("r@sum@s/a.txt"), "a from the phone"},
              {nfc("r@sum@s/b.txt"), "b"},
              {nfc("r@sum@s/c.txt"), "c from the phone"}}},
        };
    }
    // The rows' items before their changes: a folder holds a.txt and b.txt, a file kFirst.
    static Tree before(const std::vector<Row>& rows, std::string (*spelling)(const std::string&)) {
        Tree tree;
        for (const Row& row : rows) {
            if (row.folder) {
                tree[spelling(row.name)] = "<dir>";
                tree[spelling(row.name + "/a.txt")] = "a";
                tree[spelling(row.name + "/b.txt")] = "b";
            } else {
                tree[spelling(row.name)] = kFirst;
            }
        }
        return tree;
    }
    // Makes every row's change and checks what they leave.
    void changeEach(const std::vector<Row>& rows) {
        Tree here, onServer;
        for (const Row& row : rows) {
            here.insert(row.here.begin(), row.here.end());
            onServer.insert(row.onServer.begin(), row.onServer.end());
        }
        const std::size_t deletesBefore = deletes();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            ASSERT_NO_FATAL_FAILURE(row.change(local + "/" + nfd(row.name), "/alice/Docs/" + nfc(row.name)));
        }
        ASSERT_NO_FATAL_FAILURE(expectTrees(here, onServer));
        // A move here goes up as the old name's deletion and the new name's upload.
        EXPECT_EQ(deletes(), deletesBefore + 2) << "the files deleted and renamed here only: " << log();
    }

    static constexpr const char* kFirst = "first version";

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    Mounts mounts;
    std::string local;
    std::unique_ptr<ChildProcess> service;
};

// Files and a folder saved here under decomposed names go up under their composed names; then
// each takes one change, made here or by another device.
TEST_F(DecomposedNames, AnItemSavedHereUnderADecomposedNameTakesEveryChange) {
    ASSERT_NO_FATAL_FAILURE(startSynced({}));
    const std::vector<Row> rows = changes();
    for (const auto& [path, content] : before(rows, nfd)) {
        if (content == "<dir>")
            makeDirs(local + "/" + path);
        else
            writeFile(local + "/" + path, content);
    }
    ASSERT_NO_FATAL_FAILURE(expectTrees(before(rows, nfd), before(rows, nfc)));
    ASSERT_NO_FATAL_FAILURE(changeEach(rows));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The same items synced down from the server, then put back here under their decomposed names
// while the service did not run (as a copy from another system names them, with their times):
// nothing is sent for them, and each takes its change.
TEST_F(DecomposedNames, AnItemSyncedAndSpeltDecomposedHereTakesEveryChange) {
    const std::vector<Row> rows = changes();
    for (const auto& [path, content] : before(rows, nfc))
        if (content != "<dir>") phone.putFile("phone", "/alice/Docs/" + path, content, 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced(before(rows, nfc)));
    ASSERT_NO_FATAL_FAILURE(stop());
    for (const Row& row : rows)
        ASSERT_EQ(::rename((local + "/" + nfc(row.name)).c_str(), (local + "/" + nfd(row.name)).c_str()), 0);
    const std::size_t uploads = server.requests("/upload").size();
    start();
    ASSERT_NO_FATAL_FAILURE(expectTrees(before(rows, nfd), before(rows, nfc)));
    EXPECT_EQ(server.requests("/upload").size(), uploads) << "nothing changed: " << log();
    ASSERT_NO_FATAL_FAILURE(changeEach(rows));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A file too large for one request goes up in pieces under its composed name, with its own
// time: once sent it is taken as unchanged and never sent again.
TEST_F(DecomposedNames, ALargeFileSavedHereUnderADecomposedNameGoesUpInPiecesOnce) {
    ASSERT_NO_FATAL_FAILURE(startSynced({}));
    const std::string content(21 * 1024 * 1024, 'x');
    writeFile(local + "/" + nfd("gr@at.bin"), content);
    ASSERT_TRUE(eventually([&] {
        const Tree there = serverTree();
        const auto found = there.find(nfc("gr@at.bin"));
        return found != there.end() && found->second == content;
    })) << log();
    const std::size_t pieces = server.requests("/upload").size();
    EXPECT_GE(pieces, 2u) << log();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(server.requests("/upload").size(), pieces) << "sent again: " << log();
    EXPECT_EQ(serverTree().size(), 1u);
    EXPECT_EQ(occurrences(log(), "File marked for upload is missing"), 0) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A file here that is new to the server too, under the same name decomposed (saved while the
// service did not run): the server's file meets it as a conflict. The file here keeps its name
// and its bytes, and the server's version goes beside it as a conflict copy, which holds the file
// here back until the user resolves it. No second file of that name is made.
TEST_F(DecomposedNames, AServerFileMeetingADecomposedFileMadeHereIsAConflict) {
    phone.putFile("phone", "/alice/Docs/plan.txt", "the plan", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"plan.txt", "the plan"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    writeFile(local + "/" + nfd("not@s.txt"), "saved here");
    phone.putFile("phone", "/alice/Docs/" + nfc("not@s.txt"), "from the phone", 1700000100);
    start();
    ASSERT_NO_FATAL_FAILURE(expectTrees({{"plan.txt", "the plan"},
                                         {nfd("not@s.txt"), "saved here"},
                                         {nfc("not@s(Conflict).txt"), "from the phone"}},
                                        {{"plan.txt", "the plan"}, {nfc("not@s.txt"), "from the phone"}}));
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Two files here whose names are one name composed, neither of them spelt composed ("ệ" as "e",
// dot below, circumflex and as "ê", dot below): which one the server's item is cannot be told.
// The server's deletion deletes neither, its new version writes over neither (it goes beside
// them as a conflict copy), and this is said once for each name.
TEST_F(DecomposedNames, TwoSpellingsOfOneNameHereAreBothKept) {
    const std::string composed = "\xE1\xBB\x87";           // ệ
    const std::string oneSpelling = "e\xCC\xA3\xCC\x82";   // e, dot below, circumflex
    const std::string otherSpelling = "\xC3\xAA\xCC\xA3";  // ê, dot below
    ASSERT_NO_FATAL_FAILURE(startSynced({}));
    writeFile(local + "/n" + oneSpelling + "t.txt", "one");
    writeFile(local + "/k" + oneSpelling + "p.txt", "one");
    ASSERT_NO_FATAL_FAILURE(
        expectTrees({{"n" + oneSpelling + "t.txt", "one"}, {"k" + oneSpelling + "p.txt", "one"}},
                    {{"n" + composed + "t.txt", "one"}, {"k" + composed + "p.txt", "one"}}));
    ASSERT_NO_FATAL_FAILURE(stop());

    // A second spelling of each copied in beside the first.
    writeFile(local + "/n" + otherSpelling + "t.txt", "other");
    writeFile(local + "/k" + otherSpelling + "p.txt", "other");
    phone.remove("phone", "/alice/Docs/n" + composed + "t.txt");
    phone.putFile("phone", "/alice/Docs/k" + composed + "p.txt", "from the phone", 1700000100);
    start();
    const Tree here{{"n" + oneSpelling + "t.txt", "one"},
                    {"n" + otherSpelling + "t.txt", "other"},
                    {"k" + oneSpelling + "p.txt", "one"},
                    {"k" + otherSpelling + "p.txt", "other"},
                    {"k" + composed + "p(Conflict).txt", "from the phone"}};
    // Whichever of the pair the folder lists first goes up again as a new file; the server's
    // version of the other name stays there while its conflict copy here is not resolved.
    ASSERT_TRUE(eventually([&] {
        return hereTree() == here && serverTree().count("n" + composed + "t.txt");
    })) << "here: "
        << shown(hereTree()) << "\non the server: " << shown(serverTree()) << "\n"
        << log();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(hereTree(), here) << log();
    Tree there = serverTree();
    EXPECT_EQ(there.size(), 2u) << shown(there);
    const std::string n = there["n" + composed + "t.txt"];
    EXPECT_TRUE(n == "one" || n == "other") << n;
    EXPECT_EQ(there["k" + composed + "p.txt"], "from the phone");
    EXPECT_EQ(occurrences(log(), "are one name composed"), 2) << "said once each: " << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

constexpr long long kSecond = 1700000000;

std::string diskName(Disk disk) { return disk == Disk::Ext4 ? "Ext4" : "ExfatStick"; }
void PrintTo(Disk disk, std::ostream* out) { *out << diskName(disk); }

// ---- The case as it was met ---------------------------------------------------------------------

struct CopyDeletedCase {
    Disk disk;
    bool trash;  // deletions go to the Trash, or for good
    int others;  // files synced beside it
};

void PrintTo(const CopyDeletedCase& c, std::ostream* out) {
    *out << diskName(c.disk) << (c.trash ? ", Trash" : ", no Trash") << ", " << c.others << " other files";
}

class ADecomposedCopyOnTheServer : public DecomposedNames,
                                   public ::testing::WithParamInterface<CopyDeletedCase> {};

// café.txt (composed) is synced with other files. Another device adds a copy spelt decomposed (same
// bytes, same second), and later deletes it. The copy is left out here; its deletion takes nothing,
// and café.txt stays here and on the server, with the Trash or without it, and in a folder where it
// is the only file (whose loss would have held the folder).
TEST_P(ADecomposedCopyOnTheServer, ItsDeletionTakesNothingHere) {
    const CopyDeletedCase& c = GetParam();
    MOUNT_OR_SKIP(mounts, mountDisk(c.disk));
    Tree synced;
    synced[nfc("caf@.txt")] = "the user's file";
    for (int i = 0; i < c.others; ++i)
        synced["other" + std::to_string(i) + ".txt"] = "other " + std::to_string(i);
    for (const auto& [path, content] : synced)
        phone.putFile("phone", "/alice/Docs/" + path, content, kSecond);
    ASSERT_NO_FATAL_FAILURE(startSynced(synced, c.trash));

    phone.putFile("phone", "/alice/Docs/" + nfd("caf@.txt"), "the user's file", kSecond);
    Tree both = synced;
    both[nfd("caf@.txt")] = "the user's file";
    ASSERT_NO_FATAL_FAILURE(expectTrees(synced, both));

    phone.remove("phone", "/alice/Docs/" + nfd("caf@.txt"));
    ASSERT_NO_FATAL_FAILURE(expectTrees(synced, synced));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_EQ(occurrences(log(), "lost every one of its items at once"), 0) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(OnEachDisk, ADecomposedCopyOnTheServer,
                         ::testing::Values(CopyDeletedCase{Disk::Ext4, true, 20},
                                           CopyDeletedCase{Disk::Ext4, false, 20},
                                           CopyDeletedCase{Disk::Ext4, false, 0},
                                           CopyDeletedCase{Disk::ExfatStick, true, 0},
                                           CopyDeletedCase{Disk::ExfatStick, false, 20}),
                         [](const ::testing::TestParamInfo<CopyDeletedCase>& info) {
                             return diskName(info.param.disk) + (info.param.trash ? "Trash" : "NoTrash") +
                                    std::to_string(info.param.others) + "Others";
                         });

// ---- Both spellings on the server, and every change to either ---------------------------------

class BothSpellingsOnTheServer : public DecomposedNames, public ::testing::WithParamInterface<Disk> {};

// Each row has its own name: its first item (composed, synced here; saved here decomposed and
// sent; or decomposed from the server), then a second item in the other spelling from another
// device (a copy, or other bytes), then one change. Whatever the change, the file here is only
// ever what its own item says, and every version stays here or on the server.
TEST_P(BothSpellingsOnTheServer, EachChangeReachesOnlyItsOwnItem) {
    MOUNT_OR_SKIP(mounts, mountDisk(GetParam()));
    const std::string first = "first", second = "second";
    enum class First { Composed, SavedHere, Decomposed };
    struct Row {
        const char* what;
        std::string name;  // '@' for "é"
        // The first item: from the server composed, saved here decomposed (and gone up composed),
        // or from the server decomposed. The second is the other spelling.
        First first;
        bool copy;  // the second item has the first one's bytes
        std::function<void(const Row&)> change;
        Tree here, onServer;  // what the row leaves
    };
    auto there = [](const std::string& name) { return "/alice/Docs/" + name; };
    auto none = [](const Row&) {};
    const std::vector<Row> rows{
        {"decomposed from the server, a composed copy, the composed one deleted",
         "p@.txt",
         First::Decomposed,
         true,
         [&](const Row& r) { phone.remove("phone", there(nfc(r.name))); },
         {{nfd("p@.txt"), first}},
         {{nfd("p@.txt"), first}}},
        {"decomposed from the server, a composed one of other bytes, the decomposed one deleted",
         "q@.txt",
         First::Decomposed,
         false,
         [&](const Row& r) { phone.remove("phone", there(nfd(r.name))); },
         {{nfc("q@.txt"), second}},
         {{nfc("q@.txt"), second}}},
        {"a copy",
         "a@.txt",
         First::Composed,
         true,
         none,
         {{nfc("a@.txt"), first}},
         {{nfc("a@.txt"), first}, {nfd("a@.txt"), first}}},
        {"other bytes",
         "b@.txt",
         First::Composed,
         false,
         none,
         {{nfc("b@.txt"), first}},
         {{nfc("b@.txt"), first}, {nfd("b@.txt"), second}}},
        {"a copy, the decomposed one deleted",
         "c@.txt",
         First::Composed,
         true,
         [&](const Row& r) { phone.remove("phone", there(nfd(r.name))); },
         {{nfc("c@.txt"), first}},
         {{nfc("c@.txt"), first}}},
        {"other bytes, the decomposed one deleted",
         "d@.txt",
         First::Composed,
         false,
         [&](const Row& r) { phone.remove("phone", there(nfd(r.name))); },
         {{nfc("d@.txt"), first}},
         {{nfc("d@.txt"), first}}},
        {"a copy, the composed one deleted",
         "e@.txt",
         First::Composed,
         true,
         [&](const Row& r) { phone.remove("phone", there(nfc(r.name))); },
         {{nfd("e@.txt"), first}},
         {{nfd("e@.txt"), first}}},
        {"other bytes, the composed one deleted",
         "f@.txt",
         First::Composed,
         false,
         [&](const Row& r) { phone.remove("phone", there(nfc(r.name))); },
         {{nfd("f@.txt"), second}},
         {{nfd("f@.txt"), second}}},
        {"a copy, the decomposed one renamed",
         "g@.txt",
         First::Composed,
         true,
         [&](const Row& r) { phone.move("phone", there(nfd(r.name)), there("g-moved.txt")); },
         {{nfc("g@.txt"), first}, {"g-moved.txt", first}},
         {{nfc("g@.txt"), first}, {"g-moved.txt", first}}},
        {"other bytes, the composed one renamed",
         "h@.txt",
         First::Composed,
         false,
         [&](const Row& r) { phone.move("phone", there(nfc(r.name)), there("h-moved.txt")); },
         {{"h-moved.txt", first}, {nfd("h@.txt"), second}},
         {{"h-moved.txt", first}, {nfd("h@.txt"), second}}},
        {"other bytes, the decomposed one edited on the server",
         "i@.txt",
         First::Composed,
         false,
         [&](const Row& r) { phone.putFile("phone", there(nfd(r.name)), "edited there", kSecond + 100); },
         {{nfc("i@.txt"), first}},
         {{nfc("i@.txt"), first}, {nfd("i@.txt"), "edited there"}}},
        {"a copy, the composed one edited here",
         "j@.txt",
         First::Composed,
         true,
         [&](const Row& r) { writeFile(local + "/" + nfc(r.name), "edited here"); },
         {{nfc("j@.txt"), "edited here"}},
         {{nfc("j@.txt"), "edited here"}, {nfd("j@.txt"), first}}},
        {"saved here decomposed, a copy, the decomposed one deleted",
         "k@.txt",
         First::SavedHere,
         true,
         [&](const Row& r) { phone.remove("phone", there(nfd(r.name))); },
         {{nfd("k@.txt"), first}},
         {{nfc("k@.txt"), first}}},
        {"saved here decomposed, other bytes, the composed one renamed",
         "l@.txt",
         First::SavedHere,
         false,
         [&](const Row& r) { phone.move("phone", there(nfc(r.name)), there("l-moved.txt")); },
         {{"l-moved.txt", first}, {nfd("l@.txt"), second}},
         {{"l-moved.txt", first}, {nfd("l@.txt"), second}}},
        {"saved here decomposed, other bytes, edited here",
         "m@.txt",
         First::SavedHere,
         false,
         [&](const Row& r) { writeFile(local + "/" + nfd(r.name), "edited here"); },
         {{nfd("m@.txt"), "edited here"}},
         {{nfc("m@.txt"), "edited here"}, {nfd("m@.txt"), second}}},
        // The server keeps the folder and the item left out here, which then comes down.
        {"other bytes, their folder deleted here",
         "n/n@.txt",
         First::Composed,
         false,
         [&](const Row&) { std::filesystem::remove_all(local + "/n"); },
         {{nfd("n/n@.txt"), second}},
         {{nfd("n/n@.txt"), second}}},
        {"other bytes, the composed one renamed here",
         "o@.txt",
         First::Composed,
         false,
         [&](const Row& r) {
             ASSERT_EQ(::rename((local + "/" + nfc(r.name)).c_str(), (local + "/o-moved.txt").c_str()), 0);
         },
         {{"o-moved.txt", first}, {nfd("o@.txt"), second}},
         {{"o-moved.txt", first}, {nfd("o@.txt"), second}}},
    };

    Tree here, onServer;
    for (const Row& row : rows) {
        if (row.first == First::SavedHere) continue;
        const std::string name = row.first == First::Composed ? nfc(row.name) : nfd(row.name);
        phone.putFile("phone", there(name), first, kSecond);
        here[name] = onServer[name] = first;
    }
    ASSERT_NO_FATAL_FAILURE(startSynced(withFolders(here), true));
    for (const Row& row : rows)
        if (row.first == First::SavedHere) {
            ASSERT_NO_FATAL_FAILURE(saveHere(nfd(row.name), first, kSecond));
            here[nfd(row.name)] = onServer[nfc(row.name)] = first;
        }
    ASSERT_NO_FATAL_FAILURE(expectTrees(withFolders(here), withFolders(onServer)));

    for (const Row& row : rows) {
        const std::string content = row.copy ? first : second;
        const std::string name = row.first == First::Decomposed ? nfc(row.name) : nfd(row.name);
        phone.putFile("phone", there(name), content, kSecond);
        onServer[name] = content;
    }
    ASSERT_NO_FATAL_FAILURE(expectTrees(withFolders(here), withFolders(onServer)));

    here.clear();
    onServer.clear();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(row.change(row));
        here.insert(row.here.begin(), row.here.end());
        onServer.insert(row.onServer.begin(), row.onServer.end());
    }
    ASSERT_NO_FATAL_FAILURE(expectTrees(withFolders(here), withFolders(onServer)));
    EXPECT_EQ(occurrences(log(), "File marked for upload is missing"), 0) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(OnEachDisk, BothSpellingsOnTheServer,
                         ::testing::Values(Disk::Ext4, Disk::ExfatStick),
                         [](const ::testing::TestParamInfo<Disk>& info) { return diskName(info.param); });

}  // namespace decomposed
}  // namespace
