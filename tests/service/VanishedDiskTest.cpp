// The service with a synced folder whose disk goes away: the empty mount point it leaves (holding
// only "lost+found"), a blank disk in the same slot, or a disk mounted inside the folder that is
// gone deletes nothing on the server and gets nothing downloaded, whether or not the approval is
// skipped; when the disk is back nothing is lost, the changes of both sides made meanwhile go
// through and sync goes on; a disk mounted again is noticed and watched without waiting for the
// idle-time scan. A file bound in the folder takes the server's version in place, or waits alone;
// a folder whose disk was read-only sends an edit made once it is writable as an edit. The tests
// that mount disks (tmpfs, as root) skip where mounting is not permitted.
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <chrono>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

// Said by the scan and again by the send step each time the folder is held.
const char* const kHeld = "--confirm-replaced-folder";
const char* const kBack = "is no longer held: its items are back";
// How long a folder that nothing can be lost from may take to sync again on its own.
const std::chrono::milliseconds kSyncsAgain = std::chrono::minutes(1);
// Said by a scan that finds the sync folder empty, as a disk taken away leaves it.
const char* const kBare = "Path scan contains no folder entries";

// A scan found the sync folder bare: said so, or, where it had items, held.
bool foundBare(const std::string& log) { return occurrences(log, kBare) + occurrences(log, kHeld) >= 1; }

// Swaps two folders in one step, as a mount does: the watcher never finds the path empty.
void swapFolders(const std::string& a, const std::string& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a << " " << b;
}

class VanishedDisk : public ::testing::TestWithParam<bool> {};

TEST_P(VanishedDisk, AnEmptyMountPointDeletesNothingAndTheDiskComesBack) {
    const bool skipApproval = GetParam();
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    SyncServerControl phone(server);
    phone.makeFolder("phone", "/alice/Docs");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i) {
        const std::string path = (i % 3 == 0 ? "Photos/p" : "f") + std::to_string(i) + ".txt";
        files[path] = "content " + std::to_string(i);
        phone.putFile("phone", "/alice/Docs/" + path, files[path], 1700000000 + i);
    }

    ServiceInstall install;
    const std::string local = install.root() + "/Docs";
    const std::string mountPoint = install.root() + "/mountpoint";
    install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                   {"loglevel", Variant("trace")},
                                   {"skipdeleteapproval", Variant(skipApproval)}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";

    auto service = install.start();
    auto allThere = [&] {
        for (const auto& [path, content] : files)
            if (!fileExists(local + "/" + path)) return false;
        return true;
    };
    ASSERT_TRUE(eventually([&] { return allThere() || !service->running(); }))
        << install.syncLogOfLastStart();
    ASSERT_TRUE(service->running()) << service->errors();
    // The first check of the folder after the download has remembered its root.
    ASSERT_TRUE(eventually(
        [&] { return occurrences(install.syncLogOfLastStart(), "MwA: Ending Activity") > 0; }))
        << install.syncLogOfLastStart();

    makeDirs(mountPoint + "/lost+found");
    ASSERT_NO_FATAL_FAILURE(swapFolders(local, mountPoint));  // the disk goes
    auto deletes = [&] { return server.requests("/app/explorer/deletefile").size(); };
    ASSERT_TRUE(eventually(
        [&] { return occurrences(install.syncLogOfLastStart(), kHeld) >= 2 || deletes() > 0; }))
        << "the folder was never held: " << install.syncLogOfLastStart();
    ASSERT_EQ(deletes(), 0u) << install.syncLogOfLastStart();
    EXPECT_TRUE(server.requests("/app/explorer/createfolder").empty()) << "\"lost+found\" stays local";
    for (const auto& [path, content] : files)
        EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;

    ASSERT_NO_FATAL_FAILURE(swapFolders(local, mountPoint));  // the disk is back
    ASSERT_TRUE(eventually([&] { return occurrences(install.syncLogOfLastStart(), kBack) >= 1; }))
        << install.syncLogOfLastStart();
    writeFile(local + "/after.txt", "sync goes on");
    ASSERT_TRUE(eventually([&] { return server.fileInfo("/alice/Docs/after.txt").exists; }))
        << install.syncLogOfLastStart();

    service->signal(SIGTERM);
    const std::optional<int> code = service->waitExit(120000);
    ASSERT_TRUE(code) << "no orderly stop";
    EXPECT_EQ(*code, 0) << service->errors();
    EXPECT_EQ(deletes(), 0u);
    for (const auto& [path, content] : files) {
        EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;
        EXPECT_EQ(readFile(local + "/" + path), content) << path;
    }
    EXPECT_EQ(server.fileContent("/alice/Docs/after.txt"), "sync goes on");
}

// Copies the files below `from` to `to` with their modification times, as a disk restored from a
// copy holds them.
void copyTree(const std::string& from, const std::string& to) {
    Poco::File(to).createDirectories();
    for (Poco::DirectoryIterator it(from), end; it != end; ++it) {
        const std::string target = to + "/" + it.name();
        if (it->isDirectory()) {
            copyTree(it->path(), target);
        } else {
            writeFile(target, readFile(it->path()));
            Poco::File(target).setLastModified(it->getLastModified());
        }
    }
}

// The sync folder is a disk of its own. Taken away, it leaves the directory it was mounted on:
// the check the watcher queues finds it bare and sends nothing. A disk with the same files
// mounted there again is noticed by the worker's root check, which checks the folder and watches
// the new disk: a file saved on it then reaches the server without waiting for the idle-time scan.
TEST(Service, ADiskMountedAgainIsCheckedAndWatched) {
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    SyncServerControl phone(server);
    phone.makeFolder("phone", "/alice/Docs");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i) {
        const std::string path = (i % 3 == 0 ? "Photos/p" : "f") + std::to_string(i) + ".txt";
        files[path] = "content " + std::to_string(i);
        phone.putFile("phone", "/alice/Docs/" + path, files[path], 1700000000 + i);
    }

    ServiceInstall install;
    const std::string local = install.root() + "/Docs";
    const std::string copy = install.root() + "/copy";
    Mounts mounts;
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(local));
    ASSERT_TRUE(mounts.tmpfs(copy)) << mounts.problem();

    install.writeRunnableSettings({{"syncfrequency", Variant(0)}, {"loglevel", Variant("trace")}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    auto service = install.start();
    auto allThere = [&] {
        for (const auto& [path, content] : files)
            if (!fileExists(local + "/" + path)) return false;
        return true;
    };
    ASSERT_TRUE(eventually([&] { return allThere() || !service->running(); })) << install.syncLogOfLastStart();
    ASSERT_TRUE(service->running()) << service->errors();
    ASSERT_TRUE(eventually(
        [&] { return occurrences(install.syncLogOfLastStart(), "MwA: Ending Activity") > 0; }))
        << install.syncLogOfLastStart();
    ASSERT_NO_FATAL_FAILURE(copyTree(local, copy));

    // Scans that found the folder with its files (not the bare directory left by the unmount).
    auto fullScans = [&] {
        const std::string log = install.syncLogOfLastStart();
        return occurrences(log, "MwA: Scan complete") - occurrences(log, "MwA: Scan complete   ... 1 folders 0 files");
    };
    auto deletes = [&] { return server.requests("/app/explorer/deletefile").size(); };
    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    // The check the unmount queued finds a bare directory and sends nothing.
    ASSERT_TRUE(eventually([&] {
        return foundBare(install.syncLogOfLastStart()) || deletes() > 0;
    })) << "the unmount was not noticed: " << install.syncLogOfLastStart();
    ASSERT_EQ(deletes(), 0u) << install.syncLogOfLastStart();

    const int before = fullScans();
    ASSERT_TRUE(mounts.bind(copy, local)) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return fullScans() > before; }))
        << "the disk mounted again was not checked: " << install.syncLogOfLastStart();
    writeFile(local + "/saved.txt", "saved on the disk mounted again");
    ASSERT_TRUE(eventually([&] { return server.fileInfo("/alice/Docs/saved.txt").exists; }))
        << install.syncLogOfLastStart();

    service->signal(SIGTERM);
    const std::optional<int> code = service->waitExit(120000);
    ASSERT_TRUE(code) << "no orderly stop";
    EXPECT_EQ(*code, 0) << service->errors();
    EXPECT_EQ(deletes(), 0u);
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;
    EXPECT_EQ(server.fileContent("/alice/Docs/saved.txt"), "saved on the disk mounted again");
}

INSTANTIATE_TEST_SUITE_P(Service, VanishedDisk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ApprovalSkipped") : std::string("ApprovalOn");
                         });


// ---- Disks mounted for real -----------------------------------------------------------------

// Every file below `root` with its content, by relative path.
void collectFiles(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out) {
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            collectFiles(root, child, out);
            continue;
        }
        // A download's temporary file may be renamed into place between the listing and the read:
        // the file is found at its own name at the next look.
        std::ifstream file(root + "/" + child, std::ios::binary);
        if (!file) continue;
        out[child].assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ::closedir(dir);
}

const char* const kMarker = ".dunmere-folder-id";

// The names of the conflict copies in a folder.
std::set<std::string> conflictCopiesIn(const std::string& folder) {
    std::set<std::string> copies;
    for (const std::string& name : namesIn(folder))
        if (name.find("(Conflict_") != std::string::npos) copies.insert(name);
    return copies;
}


class DiskGuard : public ::testing::Test {
protected:
    DiskGuard() : server(TestServer::Options{true, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
    }

    void put(const std::string& path, const std::string& content, long long modified = 1700000000) {
        files[path] = content;
        phone.putFile("phone", "/alice/Docs/" + path, content, modified);
    }

    // Stores the account and starts the service; waits until every file is there and `markers`
    // (folders relative to the sync folder, "" for itself) hold their identity files.
    // A password safe kept elsewhere (`vault`), bound over an empty placeholder in the folder.
    bool bindVault(const std::string& vault) {
        writeFile(vault, "the password safe");
        makeDirs(local);
        writeFile(local + "/vault.kdbx", "");
        return mounts.bind(vault, local + "/vault.kdbx");
    }
    // Started with the bound safe and three more files, each sent and recorded as synced: a save on
    // another device after this is a change of a synced file.
    void startSyncedWithVault() {
        ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
        ASSERT_TRUE(eventually([&] {
            return server.exists("/alice/Docs/vault.kdbx") &&
                   server.fileContent("/alice/Docs/vault.kdbx") == "the password safe" && storedFiles() >= 4;
        })) << log();
    }
    void startSynced(std::map<std::string, Variant> settings, const std::vector<std::string>& markers) {
        settings.emplace("syncfrequency", Variant(0));
        settings["loglevel"] = Variant("trace");
        // A disk mounted over a watched folder ends its watch: a periodic check sees it back. The
        // tests of what the root check notices by itself leave the idle-time check hours away.
        settings.emplace("totalsecswithoutscan", Variant("2"));
        install.writeRunnableSettings(settings);
        install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        service = install.start();
        // The files in place are not yet a synced folder: the pass stores their records once it
        // has placed them all.
        ASSERT_TRUE(eventually([&] {
            if (!service->running()) return true;
            for (const auto& [path, content] : files)
                if (!fileExists(local + "/" + path)) return false;
            for (const std::string& folder : markers)
                if (!fileExists(local + (folder.empty() ? "" : "/" + folder) + "/" + kMarker)) return false;
            return storedFiles() >= static_cast<long long>(files.size());
        })) << install.syncLogOfLastStart();
        ASSERT_TRUE(service->running()) << service->errors();
    }

    void stop() {
        service->signal(SIGTERM);
        const std::optional<int> code = service->waitExit(120000);
        ASSERT_TRUE(code) << "no orderly stop";
        EXPECT_EQ(*code, 0) << service->errors();
    }

    std::size_t deletes() const { return server.requests("/app/explorer/deletefile").size(); }
    // The live file records stored for the folder; -1 while the database is busy.
    long long storedFiles(const std::string& serverFolder = "/alice/Docs") const { return install.storedFiles(serverFolder); }
    // Server passes begun: each asks for the folder list or the folders' status sets.
    std::size_t folderLists() const {
        return server.requests("/app/sync/getsyncfolderlist").size() +
               server.requests("/app/sync/getsyncfolderstatusset").size();
    }
    std::string log() const { return install.syncLogOfLastStart(); }

    // Waits until the folder was said to be held for `why` and two more server passes have run.
    void waitHeld(const std::string& why) {
        ASSERT_TRUE(eventually([&] { return log().find(why) != std::string::npos || deletes() > 0; }))
            << "never held: " << log();
        const std::size_t lists = folderLists();
        ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 2 || deletes() > 0; })) << log();
    }

    // Held for `why`, nothing deleted on the server and every file as it was synced still there.
    void expectHeldKeepingAll(const std::string& why) {
        ASSERT_NO_FATAL_FAILURE(waitHeld(why));
        EXPECT_EQ(deletes(), 0u) << log();
        expectServerKept();
    }

    // The folder's own is back: a file saved at `relative` (below the sync folder) reaches the
    // server within `limit`, nothing was deleted there and every file synced is still on it.
    void expectSyncingAgain(const std::string& relative, std::chrono::milliseconds limit = kEventWait) {
        writeFile(local + "/" + relative, "saved with the folder's own back in place");
        ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/" + relative); }, {}, limit)) << log();
        EXPECT_EQ(deletes(), 0u) << log();
        expectServerKept();
    }

    // The disk's pictures "photos/img0.jpg" … up to `count` are all on the server: they go up side
    // by side, so the last one there says nothing of the others.
    bool serverHasImages(int count) {
        for (int i = 0; i < count; ++i)
            if (!server.exists("/alice/Docs/photos/img" + std::to_string(i) + ".jpg")) return false;
        return true;
    }

    // Every file as it was synced is still on the server.
    void expectServerKept() {
        for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;
    }

    // Two disks of one make, alike to the system (only their identity files tell them apart): the
    // folder synced on the first with 30 files and the service stopped, then the disk copied,
    // identity file and all, onto the second.
    void syncOnDiskAndCopy(const std::string& diskA, const std::string& diskB);

    // The server's items below the folder by relative path: a file's content, "<dir>" for a folder.
    std::map<std::string, std::string> serverTree() { return server.contentsBelow("/alice/Docs"); }
    // The folder's files on the disk by relative path, its identity file left out.
    std::map<std::string, std::string> localFiles() const {
        std::map<std::string, std::string> found;
        collectFiles(local, "", found);
        found.erase(kMarker);
        return found;
    }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    Mounts mounts;
    std::string local;
    std::map<std::string, std::string> files;
    std::unique_ptr<ChildProcess> service;
};

// A blank disk put in the folder's slot (the same device number and root inode as the old one)
// is held with "skipdeleteapproval" on: nothing deleted on the server, nothing downloaded onto it.
// Once the user confirms the replacement with the account tool, it is synced by the ordinary rules.
TEST_F(DiskGuard, ABlankDiskInTheFoldersPlaceIsHeldUntilTheUserConfirmsIt) {
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(local));
    for (int i = 0; i < 12; ++i) put((i % 3 == 0 ? "Photos/p" : "f") + std::to_string(i) + ".txt", "content " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
    const std::string oldId = readFile(local + "/" + kMarker);

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_TRUE(mounts.tmpfs(local)) << mounts.problem();
    makeDirs(local + "/lost+found");
    phone.putFile("phone", "/alice/Docs/while-away.txt", "new on the server", 1700001000);
    ASSERT_NO_FATAL_FAILURE(waitHeld("lacks its identity file"));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_EQ(namesIn(local), (std::set<std::string>{"lost+found"})) << "nothing downloaded onto the blank disk";
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());

    std::string printed;
    EXPECT_EQ(install.confirmReplacedFolder(install.root() + "/elsewhere", &printed), 1) << printed;
    ASSERT_EQ(install.confirmReplacedFolder(local, &printed), 0) << printed;
    service = install.start();
    ASSERT_TRUE(eventually([&] {
        return fileExists(local + "/while-away.txt") && !server.exists("/alice/Docs/f1.txt") &&
               fileExists(local + "/" + kMarker);
    })) << "the confirmed folder syncs by the ordinary rules: " << log();
    EXPECT_NE(readFile(local + "/" + kMarker), oldId) << "a new identity";
    EXPECT_FALSE(fileExists(local + "/f1.txt"));
    EXPECT_EQ(server.fileContent("/alice/Docs/while-away.txt"), "new on the server");
    EXPECT_FALSE(server.exists(std::string("/alice/Docs/") + kMarker)) << "never sent";
    ASSERT_NO_FATAL_FAILURE(stop());
}

// While the disk is away the server gains files, changes one file and changes another that the
// disk changes too: nothing is downloaded into the empty mount point and nothing is deleted on
// the server (default settings); once the disk is back the server's changes come down, the
// disk's go up, and both versions of the file both sides changed are kept.
TEST_F(DiskGuard, TheServersChangesWaitForTheDiskAndBothSidesChangesGoThrough) {
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk));
    MOUNT_OR_SKIP(mounts, mounts.bind(disk, local));
    for (int i = 0; i < 8; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    put("a.txt", "a synced");
    put("b.txt", "b synced");
    ASSERT_NO_FATAL_FAILURE(startSynced({}, {""}));

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    for (int i = 0; i < 30; ++i)
        phone.putFile("phone", "/alice/Docs/new/n" + std::to_string(i) + ".txt", "new " + std::to_string(i), 1700002000);
    phone.putFile("phone", "/alice/Docs/a.txt", "a from the server", 1700003000);
    phone.putFile("phone", "/alice/Docs/b.txt", "b from the server", 1700003000);
    writeFile(disk + "/b.txt", "b from the disk");
    writeFile(disk + "/c.txt", "c made on the disk");
    ASSERT_NO_FATAL_FAILURE(waitHeld("lies on another disk than the one it synced with"));
    EXPECT_TRUE(namesIn(local).empty()) << "nothing downloaded into the empty mount point";
    EXPECT_EQ(deletes(), 0u) << log();

    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    auto contents = [&] {
        std::map<std::string, std::string> all;
        collectFiles(local, "", all);
        return all;
    };
    auto hasContent = [](const std::map<std::string, std::string>& all, const std::string& content) {
        for (const auto& [path, bytes] : all)
            if (bytes == content) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] {
        const auto all = contents();
        return fileExists(local + "/new/n29.txt") && readFile(local + "/a.txt") == "a from the server" &&
               server.exists("/alice/Docs/c.txt") && hasContent(all, "b from the server") &&
               hasContent(all, "b from the disk");
    })) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/a.txt"), "a from the server") << "not overwritten by the disk's old one";
    EXPECT_EQ(server.fileContent("/alice/Docs/c.txt"), "c made on the disk");
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(server.exists("/alice/Docs/new/n" + std::to_string(i) + ".txt")) << i;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(server.fileContent("/alice/Docs/f" + std::to_string(i) + ".txt"), "content " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A disk mounted on a folder inside the sync folder is guarded like the folder: unmounted,
// nothing below it is deleted on the server or downloaded into it; back, sync goes on.
TEST_F(DiskGuard, ADiskMountedInsideTheFolderIsGuarded) {
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk));
    makeDirs(local);
    MOUNT_OR_SKIP(mounts, mounts.bind(disk, local + "/photos"));
    for (int i = 0; i < 20; ++i) put("photos/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {"", "photos"}));

    ASSERT_TRUE(mounts.unmount(local + "/photos")) << mounts.problem();
    phone.putFile("phone", "/alice/Docs/photos/new.jpg", "new image", 1700002000);
    writeFile(local + "/elsewhere.txt", "written while the disk is away");
    ASSERT_NO_FATAL_FAILURE(waitHeld("lost the disk that was mounted inside it"));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_TRUE(namesIn(local + "/photos").empty()) << "nothing downloaded into the empty mount point";
    expectServerKept();

    ASSERT_TRUE(mounts.bind(disk, local + "/photos")) << mounts.problem();
    ASSERT_TRUE(eventually([&] {
        return fileExists(local + "/photos/new.jpg") && server.exists("/alice/Docs/elsewhere.txt");
    })) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Renaming the one top folder of a sync folder (every stored item gone from where it was) with
// "skipdeleteapproval" on is the user's rename: the items arrive under the new name on the
// server and nothing is lost.
TEST_F(DiskGuard, RenamingTheOneTopFolderArrivesAsARename) {
    for (int i = 0; i < 20; ++i) put("Top/f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(
        startSynced({{"skipdeleteapproval", Variant(true)}, {"usenewrenamelogic", Variant(true)}}, {""}));
    ASSERT_EQ(::rename((local + "/Top").c_str(), (local + "/Renamed").c_str()), 0);
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 20; ++i)
            if (!server.exists("/alice/Docs/Renamed/f" + std::to_string(i) + ".txt")) return false;
        return !server.exists("/alice/Docs/Top");
    })) << log();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(server.fileContent("/alice/Docs/Renamed/f" + std::to_string(i) + ".txt"), "content " + std::to_string(i));
    EXPECT_EQ(log().find("is held"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(stop());
}

// ---- Mounts the guard must see, identity files copied or left behind -----------------------------

// The idle-time check hours away: only the watcher and the root check notice a mount.
const std::pair<const char*, Variant> kNoIdleScan{"totalsecswithoutscan", Variant("36000")};

// The sync folder is an ext4 disk's mount point. Unmounted and mounted again (the same device, root
// inode and identity file), it is a new mount: the root check watches it again and checks it, and a
// file saved on it then reaches the server without waiting for the idle-time check.
TEST_F(DiskGuard, TheSameDiskMountedAgainIsNoticedAndSyncs) {
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.ext4Disk(install.root() + "/disk.img", 16, device));
    MOUNT_OR_SKIP(mounts, mounts.mountDevice(device, local));
    for (int i = 0; i < 6; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    // Passes an hour apart: nothing but the watcher and the root check starts a check.
    ASSERT_NO_FATAL_FAILURE(startSynced({kNoIdleScan, {"syncfrequency", Variant(3600)}}, {""}));

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    // The check the unmount queued finds a bare directory and sends nothing.
    ASSERT_TRUE(eventually([&] { return foundBare(log()) || deletes() > 0; }))
        << "the unmount was not noticed: " << log();
    // The disk comes back a while later, once the checks the unmount queued are over: only a look
    // at the mount can tell that the folder holds other contents now.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ASSERT_TRUE(mounts.mountDevice(device, local)) << mounts.problem();
    writeFile(local + "/saved.txt", "saved on the disk mounted again");
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/saved.txt"); })) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/saved.txt"), "saved on the disk mounted again");
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A bind mount of a folder of the same file system (the same device as the folder it is mounted
// in) is a mount point too: unmounted, nothing below it is deleted on the server.
TEST_F(DiskGuard, ABindMountFromTheSameFileSystemIsGuarded) {
    const std::string photos = install.root() + "/elsewhere/photos";
    makeDirs(photos);
    makeDirs(local);
    MOUNT_OR_SKIP(mounts, mounts.bind(photos, local + "/photos"));
    for (int i = 0; i < 4; ++i) put("photos/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    for (int i = 0; i < 12; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}, kNoIdleScan}, {"", "photos"}));

    ASSERT_TRUE(mounts.unmount(local + "/photos")) << mounts.problem();
    writeFile(local + "/elsewhere.txt", "written while the bind mount is away");
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lost the disk that was mounted inside it"));

    ASSERT_TRUE(mounts.bind(photos, local + "/photos")) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/elsewhere.txt"); })) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A disk inside the folder that cannot take an identity file (read-only, or full) syncs what it
// can and is guarded by its mount: unmounted, nothing of it is deleted on the server.
class UnmarkableDisk : public DiskGuard, public ::testing::WithParamInterface<bool> {};

TEST_P(UnmarkableDisk, IsGuardedByItsMount) {
    const bool readOnly = GetParam();
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "photos-disk", readOnly ? "size=8m,mode=0755" : "size=256k,mode=0755"));
    for (int i = 0; i < 5; ++i) writeFile(disk + "/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    if (readOnly) {
        ASSERT_TRUE(mounts.remountReadOnly(disk)) << mounts.problem();
    } else {
        // Filled to the last block.
        const int fd = ::open((disk + "/filler.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        const int probe = ::open((disk + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool full = probe < 0 || ::write(probe, "8a6e0804-2bd0-4672-b79d-d97027f5071a\n", 37) < 0;
        if (probe >= 0) ::close(probe);
        ::unlink((disk + "/probe").c_str());
        ASSERT_TRUE(full) << "the disk is not full";
    }
    makeDirs(local);
    MOUNT_OR_SKIP(mounts, mounts.bind(disk, local + "/photos"));
    for (int i = 0; i < 12; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 5; ++i)
            if (!server.exists("/alice/Docs/photos/img" + std::to_string(i) + ".jpg")) return false;
        return true;
    })) << "the disk's files go up: " << log();
    EXPECT_NE(log().find(std::string(readOnly ? "(Read-only file system)" : "(No space left on device)") +
                         ": the folder is guarded by its mount instead"),
              std::string::npos)
        << log();
    // Said at error level once for the mount, at debug level at the checks after it.
    const std::string refused = "the folder is guarded by its mount instead";
    const int checks = occurrences(log(), "MwA: Ending Activity");
    ASSERT_TRUE(eventually([&] { return occurrences(log(), "MwA: Ending Activity") >= checks + 2; })) << log();
    auto linesSaying = [&](const std::string& level) {
        int count = 0;
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);)
            if (line.find(level) != std::string::npos && line.find(refused) != std::string::npos) ++count;
        return count;
    };
    EXPECT_EQ(linesSaying(":E:"), 1) << log();
    EXPECT_GE(linesSaying(":D:"), 1) << log();

    ASSERT_TRUE(mounts.unmount(local + "/photos")) << mounts.problem();
    writeFile(local + "/elsewhere.txt", "written while the disk is away");
    ASSERT_NO_FATAL_FAILURE(waitHeld("lost the disk that was mounted inside it"));
    EXPECT_EQ(deletes(), 0u) << log();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server.fileContent("/alice/Docs/photos/img" + std::to_string(i) + ".jpg"), "image " + std::to_string(i));

    ASSERT_TRUE(mounts.bind(disk, local + "/photos")) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/elsewhere.txt"); })) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(DiskGuard, UnmarkableDisk, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("ReadOnly") : std::string("Full");
});

// The user moves the synced folder onto a new disk while the service is stopped: the files copied
// onto it (its identity file too), the old folder emptied but for its dot files (or left as it
// is), the disk mounted on it. The folder is taken as the same one and syncs from the disk; once
// the disk is unmounted, what is left below is held, whatever identity file it holds.
class MovedOntoADisk : public DiskGuard, public ::testing::WithParamInterface<bool> {};

TEST_P(MovedOntoADisk, IsGuardedByItsNewDisk) {
    const bool oldCopyLeft = GetParam();
    const std::string disk = install.root() + "/newdisk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "new-disk"));
    for (int i = 0; i < 12; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    put("report.txt", "report v1");
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_NO_FATAL_FAILURE(copyTree(local, disk));
    ASSERT_TRUE(fileExists(disk + "/" + kMarker));
    if (!oldCopyLeft)
        for (const std::string& name : namesIn(local))
            if (name[0] != '.') Poco::File(local + "/" + name).remove(true);
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    service = install.start();
    writeFile(local + "/report.txt", "report v2, on the new disk");
    writeFile(local + "/added.txt", "added on the new disk");
    ASSERT_TRUE(eventually([&] {
        return server.fileContent("/alice/Docs/report.txt") == "report v2, on the new disk" &&
               server.exists("/alice/Docs/added.txt");
    })) << log();
    EXPECT_NE(log().find("has moved onto the disk mounted in its place"), std::string::npos) << log();
    files["report.txt"] = "report v2, on the new disk";
    files["added.txt"] = "added on the new disk";

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lies on another disk than the one it synced with"));

    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(expectSyncingAgain("back.txt"));
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(DiskGuard, MovedOntoADisk, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("OldCopyLeftBelow") : std::string("DotFilesLeftBelow");
});

void DiskGuard::syncOnDiskAndCopy(const std::string& diskA, const std::string& diskB) {
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(diskA, "usb-disk"));
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(diskB, "usb-disk"));
    MOUNT_OR_SKIP(mounts, mounts.bind(diskA, local));
    for (int i = 0; i < 30; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}, kNoIdleScan}, {""}));
    ASSERT_NO_FATAL_FAILURE(stop());
    ASSERT_NO_FATAL_FAILURE(copyTree(diskA, diskB));
}

// A second pair made from a copy of a synced disk (its identity file included) gets an identity
// of its own; when the two disks end up in each other's slot, both are held as foreign disks.
TEST_F(DiskGuard, ACopiedFolderGetsAnIdentityOfItsOwn) {
    const std::string diskA = install.root() + "/diskA", diskB = install.root() + "/diskB";
    const std::string local2 = install.root() + "/Docs2";
    ASSERT_NO_FATAL_FAILURE(syncOnDiskAndCopy(diskA, diskB));
    if (IsSkipped()) return;
    ASSERT_TRUE(mounts.bind(diskB, local2)) << mounts.problem();
    phone.makeFolder("phone", "/alice/Docs2");
    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs2", local2);
    service = install.start();
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs2/f29.txt"); })) << log();
    ASSERT_TRUE(eventually([&] { return readFile(local2 + "/" + kMarker) != readFile(local + "/" + kMarker); }))
        << "the copy keeps the identity of the folder it was copied from: " << log();
    for (int i = 0; i < 10; ++i) ::unlink((local2 + "/f" + std::to_string(i) + ".txt").c_str());
    writeFile(local2 + "/own.txt", "only on disk B");
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs2/own.txt") && !server.exists("/alice/Docs2/f9.txt");
    })) << log();
    const std::size_t deletesBefore = deletes();

    // The two disks in each other's slot.
    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_TRUE(mounts.unmount(local2)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(diskB, local)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(diskA, local2)) << mounts.problem();
    ASSERT_TRUE(eventually([&] {
        return occurrences(log(), "holds another folder's identity file") >= 2 || deletes() > deletesBefore;
    })) << log();
    const std::size_t lists = folderLists();
    ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 2 || deletes() > deletesBefore; })) << log();
    EXPECT_EQ(deletes(), deletesBefore) << log();
    expectServerKept();
    EXPECT_EQ(server.fileContent("/alice/Docs2/own.txt"), "only on disk B");
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A sync folder whose path holds a carriage return, with a disk mounted on its folder "in disk":
// the mount table lists it whole, and the disk unmounted is held.
TEST_F(DiskGuard, AMountPointBelowAPathWithACarriageReturnIsGuarded) {
    local = install.root() + "/Do\rcs";
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "in-disk"));
    makeDirs(local);
    MOUNT_OR_SKIP(mounts, mounts.bind(disk, local + "/in disk"));
    for (int i = 0; i < 10; ++i) put("in disk/f" + std::to_string(i) + ".txt", "on the disk " + std::to_string(i));
    put("top.txt", "top");
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {"", "in disk"}));

    ASSERT_TRUE(mounts.unmount(local + "/in disk")) << mounts.problem();
    writeFile(local + "/elsewhere.txt", "written while the disk is away");
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lost the disk that was mounted inside it"));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// An identity file that is a FIFO never hangs a check: the folder is held, and the log says the
// identity file cannot be read and why.
TEST_F(DiskGuard, AnIdentityFileThatIsAFifoIsHeldNotWaitedOn) {
    for (int i = 0; i < 6; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
    ASSERT_EQ(::unlink((local + "/" + kMarker).c_str()), 0);
    ASSERT_EQ(::mkfifo((local + "/" + kMarker).c_str(), 0600), 0);
    ::unlink((local + "/f0.txt").c_str());
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("cannot be read (it is not a regular file)"));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Only the identity file's own names are left out: names that merely begin like it sync both ways,
// as any other dot file does.
TEST_F(DiskGuard, NamesThatOnlyBeginLikeTheIdentityFileSync) {
    for (int i = 0; i < 3; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    put(".dunmere-folder-id-notes.txt", "notes from the server");
    // Dot files go up only where the allowed list lets them; the identity file never does.
    ASSERT_NO_FATAL_FAILURE(startSynced({{"allowedfilelist", Variant("*.*")}}, {""}));
    EXPECT_EQ(readFile(local + "/.dunmere-folder-id-notes.txt"), "notes from the server");
    writeFile(local + "/.dunmere-folder-ideas.txt", "ideas");
    makeDirs(local + "/sub");
    writeFile(local + "/sub/.dunmere-folder-id.bak", "a backup");
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/.dunmere-folder-ideas.txt") &&
               server.exists("/alice/Docs/sub/.dunmere-folder-id.bak");
    })) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/sub/.dunmere-folder-id.bak"), "a backup");
    EXPECT_FALSE(server.exists(std::string("/alice/Docs/") + kMarker)) << "the identity file itself never goes up";
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Anyone who may write into a shared folder can make a folder named like the identity file on the
// server. Nothing at or below such a folder is placed on the disk or sent from it, at any depth:
// the identity file stays as it is, no folder of its name is made further down, and the rest of the
// folder keeps syncing both ways.
TEST_F(DiskGuard, ServerFoldersNamedLikeTheIdentityFileAreLeftOutBothWays) {
    put("f0.txt", "content 0");
    put("sub/s.txt", "content s");
    ASSERT_NO_FATAL_FAILURE(startSynced({{"allowedfilelist", Variant("*.*")}}, {""}));
    const std::string id = readFile(local + "/" + kMarker);

    phone.putFile("phone", std::string("/alice/Docs/") + kMarker + "/x.txt", "x from a share member", 1700000100);
    phone.putFile("phone", std::string("/alice/Docs/sub/") + kMarker + "/y.txt", "y from a share member", 1700000200);
    phone.putFile("phone", "/alice/Docs/sub/t.txt", "beside them", 1700000300);
    ASSERT_TRUE(eventually([&] { return fileExists(local + "/sub/t.txt"); })) << log();
    // Made on the disk meanwhile: the same names from this side never go up either.
    makeDirs(local + "/sub/" + kMarker);
    writeFile(local + "/sub/" + kMarker + "/mine.txt", "mine");
    writeFile(local + "/new.txt", "a new local file");
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/new.txt"); })) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/new.txt"), "a new local file");

    EXPECT_EQ(readFile(local + "/" + kMarker), id) << "the identity file is left as it was";
    EXPECT_FALSE(fileExists(local + "/sub/" + kMarker + "/y.txt")) << "nothing placed below a folder of that name";
    EXPECT_FALSE(server.exists(std::string("/alice/Docs/sub/") + kMarker + "/mine.txt")) << "nor sent from one";
    EXPECT_EQ(server.fileContent(std::string("/alice/Docs/") + kMarker + "/x.txt"), "x from a share member");
    EXPECT_EQ(server.fileContent(std::string("/alice/Docs/sub/") + kMarker + "/y.txt"), "y from a share member");
    EXPECT_EQ(occurrences(log(), "TDNX-50011"), 0) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// On a disk that ignores letter case (exFAT, as most USB sticks carry) ".Dunmere-Folder-Id" is the
// identity file's own entry: a server folder of that name is left out as the identity file's name
// is. The identity file stays as it was, the folder stays on the server, and the rest of the folder
// syncs both ways.
TEST_F(DiskGuard, OnACaseBlindDiskAServerNameDifferingOnlyInCaseIsLeftOut) {
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(install.root() + "/stick.img", 16, device));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, local));
    ASSERT_EQ(::mkdir((local + "/.Dunmere-Folder-Id").c_str(), 0755), 0);
    ASSERT_TRUE(fileExists(local + "/" + kMarker)) << "the disk does not ignore letter case";
    ASSERT_EQ(::rmdir((local + "/.Dunmere-Folder-Id").c_str()), 0);

    put("f0.txt", "content 0");
    ASSERT_NO_FATAL_FAILURE(startSynced({{"allowedfilelist", Variant("*.*")}}, {""}));
    const std::string id = readFile(local + "/" + kMarker);

    phone.putFile("phone", "/alice/Docs/.Dunmere-Folder-Id/x.txt", "x from a share member", 1700000100);
    phone.putFile("phone", "/alice/Docs/t.txt", "beside it", 1700000200);
    ASSERT_TRUE(eventually([&] { return fileExists(local + "/t.txt"); })) << log();
    writeFile(local + "/new.txt", "a new local file");
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/new.txt"); })) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/new.txt"), "a new local file");

    EXPECT_EQ(readFile(local + "/" + kMarker), id) << "the identity file is left as it was";
    EXPECT_EQ(server.fileContent("/alice/Docs/.Dunmere-Folder-Id/x.txt"), "x from a share member");
    EXPECT_EQ(occurrences(log(), "TDNX-50011"), 0) << log();
    EXPECT_EQ(occurrences(log(), kHeld), 0) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A folder synced before identity files existed whose stored items are all gone (an empty mount
// point) never gets an identity, whatever the approval share: with a share of 100 and the approval
// skipped, nothing is deleted on the server.
TEST_F(DiskGuard, AFolderSyncedBeforeIdentityFilesWithEverythingGoneIsHeld) {
    for (int i = 0; i < 8; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    // The share as the settings reader takes it (a text), not refused for its default of 10.
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}, {"deleteapprovalpct", Variant("100")}}, {""}));
    EXPECT_EQ(log().find("deleteapprovalpct\" holds a value of another kind"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
    // As an older version left it: no identity kept, no identity file, no disk remembered.
    {
        wxSQLite3Database db;
        db.Open(install.data() + "/dunmere.db");
        db.ExecuteUpdate("DELETE FROM CONFIG WHERE KEY IN ('FOLDERMARKER','FOLDERDISK','MOUNTMARKER','MOUNTDISK');");
    }
    ::unlink((local + "/" + kMarker).c_str());
    // The disk goes: an empty folder but for what a disk's mount point holds.
    ASSERT_EQ(::rename(local.c_str(), (install.root() + "/away").c_str()), 0);
    makeDirs(local + "/lost+found");
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(waitHeld("lost more than the approval share of its items at once"));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_FALSE(fileExists(local + "/" + kMarker)) << "no identity for what is not the folder";
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// ---- Disks not known, items all gone --------------------------------------------------------

// A device node of our own for the loop device `device`, as a disk's "/dev/sdb1" is: removed, the
// disk's UUID cannot be read (there are no udev names here to read it by).
bool makeNode(const std::string& node, const std::string& device) {
    struct stat st;
    if (::stat(device.c_str(), &st) != 0) return false;
    ::unlink(node.c_str());
    makeDirs(node.substr(0, node.rfind('/')));
    return ::mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev) == 0;
}

// The user empties the folder and puts other files in it, with the share at 100 and the approval
// skipped: every stored item gone is never passed without the user. Confirmed, it syncs. The
// folder is emptied while the service is stopped, so that one look weighs the whole of it: a look
// made halfway through sends the files gone by then, as the user's own deletions they are.
TEST_F(DiskGuard, EveryStoredItemGoneIsHeldWhateverTheShare) {
    for (int i = 0; i < 8; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(
        startSynced({{"skipdeleteapproval", Variant(true)}, {"deleteapprovalpct", Variant("100")}}, {""}));
    ASSERT_NO_FATAL_FAILURE(stop());
    for (int i = 0; i < 8; ++i) ASSERT_EQ(::unlink((local + "/f" + std::to_string(i) + ".txt").c_str()), 0);
    writeFile(local + "/other.txt", "something else");
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lost every one of its items at once"));
    ASSERT_NO_FATAL_FAILURE(stop());

    std::string printed;
    ASSERT_EQ(install.confirmReplacedFolder(local, &printed), 0) << printed;
    service = install.start();
    ASSERT_TRUE(eventually([&] { return deletes() >= 8 && server.exists("/alice/Docs/other.txt"); })) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A read-only disk inside the folder (guarded by its mount alone) swapped for another of the same
// kind and name, holding none of its files: a tmpfs has no UUID, so type and source alike, it
// would pass as the same disk and its files be deleted on the server.
TEST_F(DiskGuard, AnotherDiskOfTheSameKindHoldingNoneOfTheItemsIsHeld) {
    const std::string diskA = install.root() + "/diskA", diskB = install.root() + "/diskB";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(diskA, "photos-disk"));
    for (int i = 0; i < 5; ++i) writeFile(diskA + "/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    ASSERT_TRUE(mounts.remountReadOnly(diskA)) << mounts.problem();
    ASSERT_TRUE(mounts.tmpfs(diskB, "photos-disk")) << mounts.problem();
    writeFile(diskB + "/holiday.jpg", "another disk's picture");
    ASSERT_TRUE(mounts.remountReadOnly(diskB)) << mounts.problem();
    makeDirs(local);
    ASSERT_TRUE(mounts.bind(diskA, local + "/photos")) << mounts.problem();
    for (int i = 0; i < 12; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(
        startSynced({{"skipdeleteapproval", Variant(true)}, {"deleteapprovalpct", Variant("100")}}, {""}));
    ASSERT_TRUE(eventually([&] { return serverHasImages(5); })) << log();

    ASSERT_TRUE(mounts.unmount(local + "/photos")) << mounts.problem();
    ASSERT_TRUE(mounts.bind(diskB, local + "/photos")) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(waitHeld("lost every one of its items at once (at " + local + "/photos)"));
    EXPECT_EQ(deletes(), 0u) << log();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server.fileContent("/alice/Docs/photos/img" + std::to_string(i) + ".jpg"), "image " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// An old backup disk carrying the folder's identity file, mounted on the folder while the service
// is stopped, with one of the folder's hundred files: the move onto a disk is taken only with the
// folder's items on it. Unmounted again, the folder syncs.
TEST_F(DiskGuard, AnOldBackupDiskWithTheIdentityFileIsNoMove) {
    const std::string disk = install.root() + "/backup";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "backup-disk"));
    for (int i = 0; i < 100; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
    ASSERT_NO_FATAL_FAILURE(stop());

    writeFile(disk + "/" + kMarker, readFile(local + "/" + kMarker));
    writeFile(disk + "/f0.txt", "content 0");
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lost more than the approval share of its items at once"));
    EXPECT_EQ(log().find("has moved onto the disk mounted in its place"), std::string::npos) << log();

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(expectSyncingAgain("after.txt"));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A read-only ext4 disk inside the folder, kept with its UUID, swapped for an older copy of it in
// the same slot whose UUID cannot be read at that look (its device node not there): type and
// source alike are not the same disk. Its node back, the UUID tells it is another.
TEST_F(DiskGuard, ADiskWhoseUuidCannotBeReadIsNotTakenForTheOneKept) {
    std::string deviceA, deviceB;
    MOUNT_OR_SKIP(mounts, mounts.ext4Disk(install.root() + "/a.img", 16, deviceA));
    ASSERT_TRUE(mounts.ext4Disk(install.root() + "/b.img", 16, deviceB)) << mounts.problem();
    for (const std::string& device : {deviceA, deviceB}) {
        const std::string scratch = install.root() + "/fill";
        ASSERT_TRUE(mounts.mountDevice(device, scratch)) << mounts.problem();
        for (int i = device == deviceA ? 0 : 1; i < 5; ++i)
            writeFile(scratch + "/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
        ASSERT_TRUE(mounts.unmount(scratch)) << mounts.problem();
    }
    const std::string node = install.root() + "/dev/sdb1";
    ASSERT_TRUE(makeNode(node, deviceA));
    makeDirs(local);
    ASSERT_TRUE(mounts.mountDevice(node, local + "/photos", "ext4", MS_RDONLY)) << mounts.problem();
    for (int i = 0; i < 12; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(
        startSynced({{"skipdeleteapproval", Variant(true)}, {"deleteapprovalpct", Variant("100")}}, {""}));
    ASSERT_TRUE(eventually([&] { return serverHasImages(5); })) << log();

    ASSERT_TRUE(mounts.unmount(local + "/photos")) << mounts.problem();
    ASSERT_TRUE(makeNode(node, deviceB));
    ASSERT_TRUE(mounts.mountDevice(node, local + "/photos", "ext4", MS_RDONLY)) << mounts.problem();
    ASSERT_EQ(::unlink(node.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(waitHeld("lies on a disk whose UUID cannot be read just now (at " + local + "/photos)"));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/photos/img0.jpg"), "image 0");

    ASSERT_TRUE(makeNode(node, deviceB));
    ASSERT_NO_FATAL_FAILURE(waitHeld("lies on another disk than the one it synced with (at " + local + "/photos)"));
    EXPECT_EQ(deletes(), 0u) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/photos/img0.jpg"), "image 0");
    ASSERT_NO_FATAL_FAILURE(stop());
}

// An ext4 disk inside the folder whose UUID could not be read at the first sync gains it at the
// first look that reads it, its identity file in place: plugged in again as another device, it is
// the same disk and syncs.
TEST_F(DiskGuard, ADiskKeptWithoutItsUuidGainsItAndIsKnownAsAnotherDevice) {
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.ext4Disk(install.root() + "/a.img", 16, device));
    const std::string sdb = install.root() + "/dev/sdb1", sdc = install.root() + "/dev/sdc1";
    ASSERT_TRUE(makeNode(sdb, device));
    makeDirs(local);
    ASSERT_TRUE(mounts.mountDevice(sdb, local + "/photos")) << mounts.problem();
    for (int i = 0; i < 3; ++i) writeFile(local + "/photos/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    ASSERT_EQ(::unlink(sdb.c_str()), 0);
    for (int i = 0; i < 6; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {"", "photos"}));
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/photos/img2.jpg"); })) << log();

    ASSERT_TRUE(makeNode(sdb, device));
    const std::string gained = "The UUID of the disk mounted at " + local + "/photos is read now and kept";
    const std::string checked = "MwA: Ending Activity";
    const int before = occurrences(log(), checked);
    ASSERT_TRUE(eventually([&] { return occurrences(log(), checked) >= before + 2; })) << log();
    EXPECT_NE(log().find(gained), std::string::npos) << log();

    ASSERT_TRUE(mounts.unmount(local + "/photos")) << mounts.problem();
    ASSERT_TRUE(makeNode(sdc, device));
    ASSERT_TRUE(mounts.mountDevice(sdc, local + "/photos")) << mounts.problem();
    writeFile(local + "/photos/new.jpg", "plugged in elsewhere");
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/photos/new.jpg"); })) << log();
    EXPECT_EQ(log().find("lies on another disk"), std::string::npos) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// ---- Disks told by their UUIDs --------------------------------------------------------------------

// The sync folder on an ext4 disk of its own with 30 files, mounted through a device node of our
// own as a disk's "/dev/sdb1" is, and a second disk of the same make for a backup of it. Without
// the node the disk's UUID cannot be read, as when udev's link comes late.
class DiskInItsSlot : public DiskGuard {
protected:
    void makeDisks() {
        MOUNT_OR_SKIP(mounts, mounts.ext4Disk(install.root() + "/a.img", 16, deviceA));
        ASSERT_TRUE(mounts.ext4Disk(install.root() + "/b.img", 16, deviceB)) << mounts.problem();
        for (int i = 0; i < 30; ++i) put(name(i), "content " + std::to_string(i));
    }
    static std::string name(int i) { return std::string(i < 10 ? "f0" : "f") + std::to_string(i) + ".txt"; }
    // Puts `device` in the folder's slot: mounted on it through the node, which is left in place
    // (its UUID readable) or taken away (not readable).
    void putInSlot(const std::string& device, bool uuidReadable) {
        ASSERT_TRUE(makeNode(node(), device));
        ASSERT_TRUE(mounts.mountDevice(node(), local)) << mounts.problem();
        if (!uuidReadable) {
            ASSERT_EQ(::unlink(node().c_str()), 0);
        }
    }
    // A backup of the folder made with cp -a onto the second disk, its identity file with it, before
    // f05.txt changed and f28.txt and f29.txt were added.
    void backUpOntoTheSecondDisk() {
        const std::string backup = install.root() + "/backup";
        ASSERT_TRUE(mounts.mountDevice(deviceB, backup)) << mounts.problem();
        ASSERT_NO_FATAL_FAILURE(copyTree(local, backup));
        ASSERT_TRUE(fileExists(backup + "/" + kMarker));
        writeFile(backup + "/f05.txt", "content 5, before it changed");
        Poco::File(backup + "/f05.txt").setLastModified(Poco::Timestamp::fromEpochTime(1690000000));
        ASSERT_EQ(::unlink((backup + "/f28.txt").c_str()), 0);
        ASSERT_EQ(::unlink((backup + "/f29.txt").c_str()), 0);
        ASSERT_TRUE(mounts.unmount(backup)) << mounts.problem();
    }
    std::string node() const { return install.root() + "/dev/sdb1"; }
    // The UUID the folder's disk is kept with; empty when it is kept without one (or the database is
    // busy).
    std::string keptUuid() const {
        try {
            wxSQLite3Database db;
            db.Open(install.data() + "/dunmere.db");
            wxSQLite3ResultSet rows =
                db.ExecuteQuery("select VALUE from CONFIG where KEY = 'FOLDERDISK' and NAME = '/alice/Docs';");
            const std::string value = rows.NextRow() ? std::string(rows.GetString(0)) : std::string();
            const std::size_t at = value.find("\tuuid ");
            if (at == std::string::npos) return std::string();
            const std::size_t end = value.find('\t', at + 6);
            return value.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
        } catch (const wxSQLite3Exception&) {
            return std::string();
        }
    }
    std::string deviceA, deviceB;
};

// A backup of the folder made with cp -a (its identity file with it) put in the disk's slot, its
// UUID not readable at start: held, whatever identity file it holds, and held still once its UUID
// reads as another disk's. Its older f05.txt never goes over the newer one, and f28.txt and
// f29.txt, which it lacks, are never deleted on the server. The user's own disk back, it syncs.
TEST_F(DiskInItsSlot, ABackupCopyWhoseUuidCannotBeReadIsHeld) {
    ASSERT_NO_FATAL_FAILURE(makeDisks());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(putInSlot(deviceA, true));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
    const std::string uuid = keptUuid();
    ASSERT_FALSE(uuid.empty()) << "the disk is kept with its UUID";
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_NO_FATAL_FAILURE(backUpOntoTheSecondDisk());
    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(putInSlot(deviceB, false));
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lies on a disk whose UUID cannot be read just now, and waits for the UUID " +
                                                 uuid + " of its disk to be readable"));

    ASSERT_TRUE(makeNode(node(), deviceB));
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lies on another disk than the one it synced with"));

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(putInSlot(deviceA, true));
    ASSERT_NO_FATAL_FAILURE(expectSyncingAgain("back.txt", kSyncsAgain));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The user's own disk whose UUID cannot be read at start is held; a file saved meanwhile waits.
// Once the UUID can be read (the same), the root check notices it by itself (no pass and no
// idle-time check due) and the folder syncs: the file reaches the server within a minute.
TEST_F(DiskInItsSlot, TheOwnDiskWhoseUuidCannotBeReadAtStartIsHeldUntilItReads) {
    ASSERT_NO_FATAL_FAILURE(makeDisks());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(putInSlot(deviceA, true));
    ASSERT_NO_FATAL_FAILURE(startSynced({kNoIdleScan, {"syncfrequency", Variant(3600)}}, {""}));
    const std::string uuid = keptUuid();
    ASSERT_FALSE(uuid.empty()) << "the disk is kept with its UUID";
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_EQ(::unlink(node().c_str()), 0);
    service = install.start();
    const std::string waits = "waits for the UUID " + uuid + " of its disk to be readable";
    const std::string checked = "MwA: Ending Activity";
    ASSERT_TRUE(eventually([&] { return occurrences(log(), waits) >= 1 && occurrences(log(), checked) >= 1; }))
        << "never held: " << log();
    const int checks = occurrences(log(), checked);
    writeFile(local + "/while-held.txt", "saved while the UUID could not be read");
    ASSERT_TRUE(eventually([&] { return occurrences(log(), checked) > checks; })) << log();
    EXPECT_FALSE(server.exists("/alice/Docs/while-held.txt")) << log();

    ASSERT_TRUE(makeNode(node(), deviceA));
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/while-held.txt"); }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/while-held.txt"), "saved while the UUID could not be read");
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A disk whose UUID could not be read at the first sync, readable later while the folder is idle:
// the root check keeps it by itself, no scan running. Then a backup made with cp -a swapped into
// the slot is told from the disk and held, its older files never sent; the user's disk back, the
// folder syncs.
TEST_F(DiskInItsSlot, AUuidReadableLaterIsKeptByTheRootCheckAndABackupIsHeld) {
    ASSERT_NO_FATAL_FAILURE(makeDisks());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(putInSlot(deviceA, false));
    ASSERT_NO_FATAL_FAILURE(startSynced({kNoIdleScan, {"syncfrequency", Variant(3600)}}, {""}));
    ASSERT_TRUE(keptUuid().empty()) << "kept without its UUID";
    // Started again, the folder is checked once and then left idle: nothing changes in it, no pass
    // and no idle-time check is due.
    ASSERT_NO_FATAL_FAILURE(stop());
    const int starts = install.runnerStarts();
    service = install.start();
    const std::string started = "Started Dir Scan", ended = "MwA: Ending Activity";
    ASSERT_TRUE(eventually([&] {
        const std::string text = log();
        return install.runnerStarts() > starts && occurrences(text, ended) >= 1 &&
               occurrences(text, started) == occurrences(text, ended);
    })) << log();
    const int scans = occurrences(log(), started);

    ASSERT_TRUE(makeNode(node(), deviceA));
    const std::string kept = "The UUID of the disk of sync folder " + local + " is read now and kept";
    ASSERT_TRUE(eventually([&] { return log().find(kept) != std::string::npos; }, {}, kSyncsAgain)) << log();
    EXPECT_FALSE(keptUuid().empty()) << log();
    const std::string text = log();
    EXPECT_EQ(occurrences(text.substr(0, text.find(kept)), started), scans) << "kept with no check running: " << text;

    ASSERT_NO_FATAL_FAILURE(backUpOntoTheSecondDisk());
    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(putInSlot(deviceB, true));
    ASSERT_TRUE(eventually([&] {
        return log().find("lies on another disk than the one it synced with") != std::string::npos || deletes() > 0;
    })) << log();

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(putInSlot(deviceA, true));
    ASSERT_NO_FATAL_FAILURE(expectSyncingAgain("back.txt", kSyncsAgain));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Two pairs that kept one id before copies got ids of their own (a copied folder adopted it then):
// the copy, with a third of the files gone, put in the first pair's slot is not taken for it on
// the identity file alone. The first pair's own disk back, it gets an id of its own.
TEST_F(DiskGuard, AnIdTwoPairsKeepVouchesForNeither) {
    const std::string diskA = install.root() + "/diskA", diskB = install.root() + "/diskB";
    ASSERT_NO_FATAL_FAILURE(syncOnDiskAndCopy(diskA, diskB));
    if (IsSkipped()) return;
    const std::string shared = readFile(local + "/" + kMarker);
    for (int i = 0; i < 10; ++i) ::unlink((diskB + "/f" + std::to_string(i) + ".txt").c_str());
    {
        // As an older version left a second pair made from the copy: the same id kept for it.
        wxSQLite3Database db;
        db.Open(install.data() + "/dunmere.db");
        wxSQLite3Statement row = db.PrepareStatement("insert into CONFIG (KEY, NAME, VALUE) values ('FOLDERMARKER', '/alice/Docs2', ?);");
        row.Bind(1, shared.substr(0, 36));
        row.ExecuteUpdate();
    }
    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(diskB, local)) << mounts.problem();
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lost more than the approval share of its items at once"));
    EXPECT_EQ(readFile(local + "/" + kMarker), shared);

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(diskA, local)) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return readFile(local + "/" + kMarker) != shared; }))
        << "the folder back keeps the id another pair keeps: " << log();
    ASSERT_NO_FATAL_FAILURE(expectSyncingAgain("back.txt"));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// ---- Holds that lift by themselves --------------------------------------------------------------

// A file bound over an empty placeholder in the folder (a password safe kept elsewhere) is a mount
// point like a disk: when the mount goes, the empty placeholder is never sent over the server's
// file, and the folder syncs again once the file is bound back.
TEST_F(DiskGuard, AFileBindMountIsGuardedAndLiftsWhenBoundBack) {
    const std::string vault = install.root() + "/vault.kdbx";
    MOUNT_OR_SKIP(mounts, bindVault(vault));
    for (int i = 0; i < 6; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/vault.kdbx") && server.fileContent("/alice/Docs/vault.kdbx") == "the password safe";
    })) << log();
    files["vault.kdbx"] = "the password safe";

    ASSERT_TRUE(mounts.unmount(local + "/vault.kdbx")) << mounts.problem();
    writeFile(local + "/elsewhere.txt", "written while the file is away");
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lost the disk that was mounted inside it"));

    ASSERT_TRUE(mounts.bind(vault, local + "/vault.kdbx")) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/elsewhere.txt"); }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A password safe bound over a placeholder in the folder, saved anew on another device: the file
// bound there takes the server's version in place (and so does the file it is bound from), with
// the server's time, and the rest of the folder goes on syncing both ways.
TEST_F(DiskGuard, ABoundFileTakesTheServersNewVersionInPlace) {
    const std::string vault = install.root() + "/vault.kdbx";
    MOUNT_OR_SKIP(mounts, bindVault(vault));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSyncedWithVault());

    const std::string saved = "the password safe, saved on the phone with a new entry";
    phone.putFile("phone", "/alice/Docs/vault.kdbx", saved, 1700000900);
    phone.putFile("phone", "/alice/Docs/from-phone.txt", "from the phone", 1700000900);
    writeFile(local + "/from-laptop.txt", "from the laptop");
    ASSERT_TRUE(eventually([&] {
        return readFile(vault) == saved && fileExists(local + "/from-phone.txt") &&
               server.exists("/alice/Docs/from-laptop.txt");
    }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(readFile(local + "/vault.kdbx"), saved);
    struct stat bound, source;
    ASSERT_EQ(::stat((local + "/vault.kdbx").c_str(), &bound), 0);
    ASSERT_EQ(::stat(vault.c_str(), &source), 0);
    EXPECT_EQ(bound.st_ino, source.st_ino) << "still the bound file";
    EXPECT_EQ(source.st_mtime, 1700000900) << "the server's time";
    EXPECT_EQ(readFile(local + "/from-phone.txt"), "from the phone");
    EXPECT_EQ(server.fileContent("/alice/Docs/from-laptop.txt"), "from the laptop");
    EXPECT_EQ(server.fileContent("/alice/Docs/vault.kdbx"), saved);
    EXPECT_TRUE(conflictCopiesIn(local).empty()) << log();
    EXPECT_EQ(log().find("rename failed"), std::string::npos) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The same, the file bound read-only once it has synced (`mount -o remount,bind,ro`): the server's
// version cannot be written into it. That file alone waits, keeping what it holds, and nothing local is sent
// over the server's version; the error is said once, not at every pass; the rest of the folder
// syncs both ways. Made writable, the file takes the version that waited.
TEST_F(DiskGuard, ABoundFileThatCannotBeWrittenWaitsAlone) {
    const std::string vault = install.root() + "/vault.kdbx";
    MOUNT_OR_SKIP(mounts, bindVault(vault));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSyncedWithVault());
    ASSERT_TRUE(mounts.remountBindReadOnly(local + "/vault.kdbx")) << mounts.problem();

    const std::string saved = "the password safe, saved on the phone with a new entry";
    phone.putFile("phone", "/alice/Docs/vault.kdbx", saved, 1700000900);
    phone.putFile("phone", "/alice/Docs/from-phone.txt", "from the phone", 1700000900);
    writeFile(local + "/from-laptop.txt", "from the laptop");
    ASSERT_TRUE(eventually([&] {
        return fileExists(local + "/from-phone.txt") && server.exists("/alice/Docs/from-laptop.txt");
    }, {}, kSyncsAgain)) << log();
    const std::string said = "cannot be written into the file bound at " + local + "/vault.kdbx";
    const std::size_t lists = folderLists();
    ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 3; })) << log();
    EXPECT_EQ(occurrences(log(), said), 1) << log();
    EXPECT_EQ(readFile(vault), "the password safe");
    EXPECT_EQ(server.fileContent("/alice/Docs/vault.kdbx"), saved) << "nothing sent over the version that waits";
    EXPECT_EQ(readFile(local + "/from-phone.txt"), "from the phone");
    EXPECT_EQ(server.fileContent("/alice/Docs/from-laptop.txt"), "from the laptop");
    EXPECT_TRUE(conflictCopiesIn(local).empty()) << log();

    ASSERT_TRUE(mounts.remountBindWritable(local + "/vault.kdbx")) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return readFile(vault) == saved; }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/vault.kdbx"), saved);
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// RAM disks made anew empty at every boot, on a synced folder and on a dot folder that never syncs:
// with nothing stored below them they have nothing to lose. After a reboot (the service stopped,
// the disks mounted anew, the service started) neither is held, both get a new identity file, and
// the folder syncs.
TEST_F(DiskGuard, ARamDiskMadeAnewAtEachBootIsNeverHeld) {
    makeDirs(local);
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(local + "/scratch", "scratch"));
    ASSERT_TRUE(mounts.tmpfs(local + "/.cache", "cache")) << mounts.problem();
    for (int i = 0; i < 6; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({}, {"", "scratch", ".cache"}));
    const std::string scratchId = readFile(local + "/scratch/" + kMarker);
    ASSERT_NO_FATAL_FAILURE(stop());

    for (const char* disk : {"/scratch", "/.cache"}) {
        ASSERT_TRUE(mounts.unmount(local + disk)) << mounts.problem();
        ASSERT_TRUE(mounts.tmpfs(local + disk, disk + 1)) << mounts.problem();
    }
    service = install.start();
    writeFile(local + "/after-boot.txt", "written after the reboot");
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/after-boot.txt"); }, {}, kSyncsAgain)) << log();
    ASSERT_TRUE(eventually([&] {
        return fileExists(local + "/scratch/" + kMarker) && fileExists(local + "/.cache/" + kMarker);
    })) << log();
    EXPECT_NE(readFile(local + "/scratch/" + kMarker), scratchId) << "a new identity";
    EXPECT_EQ(log().find("is held"), std::string::npos) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The folder holding a mount point renamed (the mount moves with it): the disk, its identity file
// in it, is found at its new place and followed; the rename reaches the server, nothing is lost,
// and the disk is guarded at its new place.
TEST_F(DiskGuard, AMountPointMovedWithARenamedFolderIsFollowed) {
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "photos-disk"));
    makeDirs(local + "/media");
    MOUNT_OR_SKIP(mounts, mounts.bind(disk, local + "/media/photos"));
    for (int i = 0; i < 5; ++i) put("media/photos/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    for (int i = 0; i < 6; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced(
        {{"skipdeleteapproval", Variant(true)}, {"usenewrenamelogic", Variant(true)}}, {"", "media/photos"}));

    ASSERT_EQ(::rename((local + "/media").c_str(), (local + "/Media").c_str()), 0);
    mounts.renamed(local + "/media", local + "/Media");
    writeFile(local + "/after.txt", "written after the rename");
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 5; ++i) {
            const std::string path = "/alice/Docs/Media/photos/img" + std::to_string(i) + ".jpg";
            if (!server.exists(path) || server.fileContent(path) != "image " + std::to_string(i)) return false;
        }
        return server.exists("/alice/Docs/after.txt");
    }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(log().find("lost the disk that was mounted inside it"), std::string::npos) << log();

    // Guarded at its new place.
    ASSERT_TRUE(mounts.unmount(local + "/Media/photos")) << mounts.problem();
    writeFile(local + "/elsewhere.txt", "written while the disk is away");
    ASSERT_NO_FATAL_FAILURE(waitHeld("lost the disk that was mounted inside it (at " + local + "/Media/photos)"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server.fileContent("/alice/Docs/Media/photos/img" + std::to_string(i) + ".jpg"),
                  "image " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The folder bound on a mount point inside the sync folder, or on the sync folder itself, renamed
// where it lies: the same file system, the folder's own identity file in it, only the bound
// folder's name changed. It is the same folder: the new name is kept and the folder syncs.
class RenamedBindSource : public DiskGuard, public ::testing::WithParamInterface<bool> {};

TEST_P(RenamedBindSource, IsTheSameFolder) {
    const bool wholeFolder = GetParam();
    const std::string source = install.root() + "/srv/photos", renamed = install.root() + "/srv/pictures";
    const std::string bound = wholeFolder ? local : local + "/photos";
    const std::string prefix = wholeFolder ? "" : "photos/";
    makeDirs(source);
    makeDirs(local);
    MOUNT_OR_SKIP(mounts, mounts.bind(source, bound));
    for (int i = 0; i < 5; ++i) put(prefix + "img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    for (int i = 0; i < 4; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {"", wholeFolder ? "" : "photos"}));

    ASSERT_EQ(::rename(source.c_str(), renamed.c_str()), 0);
    writeFile(local + "/after.txt", "written after the rename");
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/after.txt"); }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(log().find("lies on another disk"), std::string::npos) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();

    // Guarded by its new name: unmounted, it is held.
    ASSERT_TRUE(mounts.unmount(bound)) << mounts.problem();
    if (!wholeFolder) writeFile(local + "/elsewhere.txt", "written while the disk is away");
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll(wholeFolder ? "is held" : "lost the disk that was mounted inside it"));
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(DiskGuard, RenamedBindSource, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("TheSyncFolder") : std::string("AFolderInside");
});

// An older snapshot of the folder bound on a mount point inside the sync folder (the same file
// system, the mount point's own identity file in it, 60 of its 100 files missing) bound in its
// place is not taken for a renamed source: held, nothing deleted on the server. The real one bound
// back, the hold lifts by itself and the folder syncs.
TEST_F(DiskGuard, AnOlderSnapshotBoundOnAMountPointIsWeighedByTheShare) {
    const std::string real = install.root() + "/store/Photos", snapshot = install.root() + "/store/Photos-old";
    makeDirs(real);
    makeDirs(local);
    MOUNT_OR_SKIP(mounts, mounts.bind(real, local + "/photos"));
    for (int i = 0; i < 100; ++i) put("photos/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {"", "photos"}));

    ASSERT_NO_FATAL_FAILURE(copyTree(real, snapshot));
    ASSERT_TRUE(fileExists(snapshot + "/" + kMarker));
    for (int i = 40; i < 100; ++i) ASSERT_EQ(::unlink((snapshot + "/img" + std::to_string(i) + ".jpg").c_str()), 0);
    ASSERT_TRUE(mounts.unmount(local + "/photos")) << mounts.problem();
    ASSERT_TRUE(mounts.bind(snapshot, local + "/photos")) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lost more than the approval share of its items at once (at " + local +
                                                 "/photos)"));

    ASSERT_TRUE(mounts.unmount(local + "/photos")) << mounts.problem();
    ASSERT_TRUE(mounts.bind(real, local + "/photos")) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(expectSyncingAgain("photos/back.jpg", kSyncsAgain));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Two pairs with default settings: the first's root bound from a folder, synced; then a second pair
// added with the account tool, a folder inside it bound from another folder before its first sync.
// While the service runs (the second pair's first sync under way, no check of it made yet) the user
// renames both bound folders where they lie: each is the same folder, followed by its new name, and
// a file saved in either reaches the server within a minute. Unmounted then, the one inside the
// second pair is held, guarded by its new name.
TEST_F(DiskGuard, RenamedBindSourcesOfTwoPairsAreFollowed) {
    const std::string store = install.root() + "/store", local2 = install.root() + "/Docs2";
    makeDirs(store + "/Docs-src");
    makeDirs(store + "/Photos");
    MOUNT_OR_SKIP(mounts, mounts.bind(store + "/Docs-src", local));
    makeDirs(local2);
    ASSERT_TRUE(mounts.bind(store + "/Photos", local2 + "/photos")) << mounts.problem();
    for (int i = 0; i < 4; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    phone.makeFolder("phone", "/alice/Docs2");
    std::map<std::string, std::string> files2;
    for (int i = 0; i < 6; ++i) files2["photos/img" + std::to_string(i) + ".jpg"] = "image " + std::to_string(i);
    for (int i = 0; i < 3; ++i) files2["note" + std::to_string(i) + ".txt"] = "note " + std::to_string(i);
    for (const auto& [path, content] : files2) phone.putFile("phone", "/alice/Docs2/" + path, content, 1700000000);

    // Default settings: the idle-time check hours away.
    install.writeRunnableSettings({{"loglevel", Variant("trace")}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    service = install.start();
    ASSERT_TRUE(eventually([&] {
        if (!service->running()) return true;
        for (const auto& [path, content] : files)
            if (!fileExists(local + "/" + path)) return false;
        return fileExists(local + "/" + kMarker) && storedFiles() >= static_cast<long long>(files.size());
    })) << log();
    ASSERT_NO_FATAL_FAILURE(stop());

    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs2", local2);
    // The server's changes come slowly: the second pair's first sync has begun (its identity file
    // written) and its folder is not yet checked when the user renames.
    server.scriptFailure({"/app/sync/getsyncdelta", "delay", 0, "", 0, 8000, 2});
    service = install.start();
    ASSERT_TRUE(eventually([&] { return fileExists(local2 + "/" + kMarker) || !service->running(); })) << log();
    ASSERT_TRUE(service->running()) << service->errors();
    ASSERT_EQ(::rename((store + "/Docs-src").c_str(), (store + "/Documents").c_str()), 0);
    ASSERT_EQ(::rename((store + "/Photos").c_str(), (store + "/Pictures").c_str()), 0);
    ASSERT_EQ(occurrences(log(), "MwA: Scan complete"), 0) << "renamed before any check: " << log();
    ASSERT_TRUE(eventually([&] {
        for (const auto& [path, content] : files)
            if (!fileExists(local + "/" + path)) return false;
        for (const auto& [path, content] : files2)
            if (!fileExists(local2 + "/" + path)) return false;
        return storedFiles() >= static_cast<long long>(files.size()) &&
               storedFiles("/alice/Docs2") >= static_cast<long long>(files2.size());
    })) << log();
    writeFile(local + "/after.txt", "written after the rename");
    writeFile(local2 + "/photos/after.jpg", "saved after the rename");
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/after.txt") && server.exists("/alice/Docs2/photos/after.jpg");
    }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(log().find("lies on another disk"), std::string::npos) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    for (const auto& [path, content] : files2) EXPECT_EQ(server.fileContent("/alice/Docs2/" + path), content) << path;

    // Guarded by its new name: unmounted, it is held.
    ASSERT_TRUE(mounts.unmount(local2 + "/photos")) << mounts.problem();
    writeFile(local2 + "/elsewhere.txt", "written while the bound folder is away");
    ASSERT_NO_FATAL_FAILURE(waitHeld("lost the disk that was mounted inside it (at " + local2 + "/photos)"));
    EXPECT_EQ(deletes(), 0u) << log();
    for (const auto& [path, content] : files2) EXPECT_EQ(server.fileContent("/alice/Docs2/" + path), content) << path;
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A folder bound inside the sync folder from a disk that was read-only at the first sync is kept by
// its mount alone. Once the disk is writable, the first check that finds it in place gives it its
// identity file; a rename of the bound folder where it lies is then followed, not held.
TEST_F(DiskGuard, AMountKeptByItsDiskAloneGainsItsIdentityFileAndItsRenameIsFollowed) {
    const std::string store = install.root() + "/store";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(store, "photos-disk"));
    makeDirs(store + "/Photos");
    for (int i = 0; i < 4; ++i) writeFile(store + "/Photos/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
    ASSERT_TRUE(mounts.remountReadOnly(store)) << mounts.problem();
    makeDirs(local);
    ASSERT_TRUE(mounts.bind(store + "/Photos", local + "/photos")) << mounts.problem();
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({}, {""}));
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/photos/img3.jpg"); })) << log();
    EXPECT_FALSE(fileExists(local + "/photos/" + kMarker));

    ASSERT_TRUE(mounts.remountWritable(store)) << mounts.problem();
    ASSERT_TRUE(mounts.remountBindWritable(local + "/photos")) << mounts.problem();
    writeFile(local + "/photos/new.jpg", "saved once the disk is writable");
    ASSERT_TRUE(eventually([&] {
        return fileExists(local + "/photos/" + kMarker) && server.exists("/alice/Docs/photos/new.jpg");
    })) << log();

    ASSERT_EQ(::rename((store + "/Photos").c_str(), (store + "/Pictures").c_str()), 0);
    writeFile(local + "/photos/after.jpg", "saved after the rename");
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/photos/after.jpg"); }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(log().find("lies on another disk"), std::string::npos) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A sync folder on a disk mounted read-only at its first sync cannot take its identity file: it is
// guarded by its disk, as a disk inside the folder is, and syncs what it can. The server's files
// cannot be placed on it, yet its own files go up. Unmounted, it is held and nothing is deleted on
// the server or downloaded into the bare folder; mounted again it syncs by itself, and once the disk
// is writable it takes the server's files and its identity file.
TEST_F(DiskGuard, AReadOnlyRootSyncsWhatItCanAndIsGuardedByItsDisk) {
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "ro-disk"));
    std::map<std::string, std::string> own, fromServer;
    for (int i = 0; i < 5; ++i) {
        own["own" + std::to_string(i) + ".txt"] = "own " + std::to_string(i);
        writeFile(disk + "/own" + std::to_string(i) + ".txt", "own " + std::to_string(i));
    }
    ASSERT_TRUE(mounts.remountReadOnly(disk)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    for (const auto& [path, content] : std::map<std::string, std::string>{
             {"server0.txt", "server 0"}, {"Server/deep.txt", "server deep"}}) {
        phone.putFile("phone", "/alice/Docs/" + path, content, 1700000000);
        fromServer[path] = content;
    }
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {}));
    auto onServer = [&](const std::map<std::string, std::string>& wanted) {
        for (const auto& [path, content] : wanted)
            if (!server.exists("/alice/Docs/" + path) || server.fileContent("/alice/Docs/" + path) != content)
                return false;
        return true;
    };
    ASSERT_TRUE(eventually([&] { return onServer(own); }, {}, kSyncsAgain)) << "its own files go up: " << log();
    files = own;
    files.insert(fromServer.begin(), fromServer.end());
    const std::size_t lists = folderLists();
    ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 2; })) << log();
    // Said once as an error; the checks that try again say it at debug level.
    EXPECT_EQ(occurrences(log(), ":E: The identity file " + local + "/" + kMarker +
                                     " cannot be written (Read-only file system): the folder is guarded by its disk instead"),
              1)
        << log();
    EXPECT_EQ(log().find("has moved onto the disk"), std::string::npos) << log();

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(expectHeldKeepingAll("lies on another disk than the one it synced with"));
    EXPECT_TRUE(namesIn(local).empty()) << "nothing downloaded into the bare folder";

    // A file added through the disk's own mount while the folder was away.
    ASSERT_TRUE(mounts.remountWritable(disk)) << mounts.problem();
    writeFile(disk + "/while-away.txt", "added while away");
    ASSERT_TRUE(mounts.remountReadOnly(disk)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/while-away.txt"); }, {}, kSyncsAgain)) << log();

    // Writable, it takes what it could not before.
    ASSERT_TRUE(mounts.remountWritable(disk)) << mounts.problem();
    ASSERT_TRUE(mounts.remountBindWritable(local)) << mounts.problem();
    ASSERT_TRUE(eventually([&] {
        for (const auto& [path, content] : fromServer)
            if (!fileExists(local + "/" + path)) return false;
        return fileExists(local + "/" + kMarker);
    }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// ---- The user's own moves are not a disk gone ---------------------------------------------------

// The expected tree of a folder whose files (`files`, by relative path) moved: each file's new
// path by `moved`, with every folder above it.
std::map<std::string, std::string> movedTree(const std::map<std::string, std::string>& files,
                                             const std::function<std::string(const std::string&)>& moved) {
    std::map<std::string, std::string> tree;
    for (const auto& [path, content] : files) {
        const std::string to = moved(path);
        tree[to] = content;
        for (auto slash = to.find('/'); slash != std::string::npos; slash = to.find('/', slash + 1))
            tree[to.substr(0, slash)] = "<dir>";
    }
    return tree;
}

// The one top folder of 200 files renamed, "skipdeleteapproval" on and the rename pairing off (as
// by default): the scan finds every stored item missing where it was, each of them found under the
// new name. Not held: the server ends with the same files under the new name within a minute, and
// no file is lost on either side.
TEST_F(DiskGuard, RenamingTheOneTopFolderWithThePairingOffIsNoDiskGone) {
    for (int i = 0; i < 200; ++i)
        put("tree/f" + std::to_string(i) + ".txt", "content " + std::to_string(i), 1700000000 + i);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {""}));
    const auto expected = movedTree(files, [](const std::string& path) { return "renamed" + path.substr(4); });
    std::map<std::string, std::string> movedFiles;
    for (const auto& [path, content] : expected)
        if (content != "<dir>") movedFiles[path] = content;

    ASSERT_EQ(::rename((local + "/tree").c_str(), (local + "/renamed").c_str()), 0);
    ASSERT_TRUE(eventually([&] { return serverTree() == expected; }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(log().find("is held"), std::string::npos) << log();
    EXPECT_EQ(localFiles(), movedFiles);
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(serverTree(), expected);
    EXPECT_EQ(localFiles(), movedFiles);
}

// `mkdir Docs/Archive && mv Docs/* Docs/Archive/`, files and folders: renames are paired only
// within one parent, so every moved item is missing where it was, with the rename pairing on or
// off. Not held: the server ends with the same files in the new folder within a minute, and no
// file is lost on either side.
class EverythingMovedIntoANewFolder : public DiskGuard, public ::testing::WithParamInterface<bool> {};

TEST_P(EverythingMovedIntoANewFolder, IsNoDiskGone) {
    const bool pairing = GetParam();
    for (int i = 0; i < 20; ++i) put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i), 1700000000 + i);
    for (const std::string folder : {"Letters", "Photos"})
        for (int i = 0; i < 2; ++i) put(folder + "/" + std::to_string(i) + ".txt", folder + " " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"usenewrenamelogic", Variant(pairing)}}, {""}));
    const auto expected = movedTree(files, [](const std::string& path) { return "Archive/" + path; });
    std::map<std::string, std::string> movedFiles;
    for (const auto& [path, content] : expected)
        if (content != "<dir>") movedFiles[path] = content;

    makeDirs(local + "/Archive");
    for (const std::string& name : namesIn(local))
        if (name != "Archive" && name[0] != '.') {
            ASSERT_EQ(::rename((local + "/" + name).c_str(), (local + "/Archive/" + name).c_str()), 0) << name;
        }
    ASSERT_TRUE(eventually([&] { return serverTree() == expected; }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(log().find("is held"), std::string::npos) << log();
    EXPECT_EQ(localFiles(), movedFiles);
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(serverTree(), expected);
    EXPECT_EQ(localFiles(), movedFiles);
}

INSTANTIATE_TEST_SUITE_P(DiskGuard, EverythingMovedIntoANewFolder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("PairingOn") : std::string("PairingOff");
                         });

// A folder whose disk was read-only at its first sync sent its own files from there; the user then
// remounts it writable and edits one of them, which nobody else changed. What it sent while the disk
// was read-only is what the folder and the server agree on: the edit goes up as an edit (no conflict
// copy, nothing put back), and only the server's own change comes down.
TEST_F(DiskGuard, AReadOnlyRootMadeWritableSendsTheUsersEditAsAnEdit) {
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "ro-disk"));
    std::map<std::string, std::string> own;
    for (const std::string name : {"a.txt", "b.txt", "c.txt"}) {
        own[name] = "own " + name;
        writeFile(disk + "/" + name, own[name]);
    }
    ASSERT_TRUE(mounts.remountReadOnly(disk)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    phone.putFile("phone", "/alice/Docs/server0.txt", "server 0", 1700000000);
    // A pass runs only when a scan finds something to send, so the first pass that sees the disk
    // writable is the one the user's edit starts.
    ASSERT_NO_FATAL_FAILURE(
        startSynced({{"skipdeleteapproval", Variant(true)}, {"syncfrequency", Variant(3600)}}, {}));
    ASSERT_TRUE(eventually([&] {
        for (const auto& [path, content] : own)
            if (!server.exists("/alice/Docs/" + path) || server.fileContent("/alice/Docs/" + path) != content)
                return false;
        return storedFiles() >= static_cast<long long>(own.size());
    }, {}, kSyncsAgain)) << "its own files go up and are recorded: " << log();
    EXPECT_FALSE(fileExists(local + "/server0.txt"));

    ASSERT_TRUE(mounts.remountWritable(disk)) << mounts.problem();
    ASSERT_TRUE(mounts.remountBindWritable(local)) << mounts.problem();
    const std::string edited = "c edited once the disk could be written";
    writeFile(local + "/c.txt", edited);
    ASSERT_TRUE(eventually([&] {
        return server.fileContent("/alice/Docs/c.txt") == edited || !conflictCopiesIn(local).empty();
    }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/c.txt"), edited) << log();
    EXPECT_EQ(readFile(local + "/c.txt"), edited);
    EXPECT_TRUE(conflictCopiesIn(local).empty()) << log();
    EXPECT_EQ(log().find("Kw File Conflict bcos File is different c.txt"), std::string::npos) << log();
    ASSERT_TRUE(eventually([&] { return fileExists(local + "/server0.txt"); }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(readFile(local + "/server0.txt"), "server 0");
    for (const std::string name : {"a.txt", "b.txt"}) {
        EXPECT_EQ(server.fileContent("/alice/Docs/" + name), own[name]);
        EXPECT_EQ(readFile(local + "/" + name), own[name]);
    }
    EXPECT_EQ(deletes(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A read-only root looks at itself at every pass (its first sync never completes, the server's files
// waiting), and a disk may be unmounted while a pass looks. Unmounted and mounted again round after
// round while the passes run one after another, the bare folder below never takes an identity
// file, nor is an id kept for it; each time the disk is back the folder syncs.
TEST_F(DiskGuard, AReadOnlyRootUnmountedWhilePassesRunNeverMarksTheBareFolder) {
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "ro-disk"));
    writeFile(disk + "/own.txt", "own");
    ASSERT_TRUE(mounts.remountReadOnly(disk)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    phone.putFile("phone", "/alice/Docs/server.txt", "waits for a writable disk", 1700000000);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"skipdeleteapproval", Variant(true)}}, {}));
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/own.txt"); }, {}, kSyncsAgain)) << log();
    files = {{"own.txt", "own"}, {"server.txt", "waits for a writable disk"}};
    auto idKept = [&] {
        wxSQLite3Database db;
        db.Open(install.data() + "/dunmere.db");
        wxSQLite3ResultSet rows = db.ExecuteQuery("select count(*) from CONFIG where KEY = 'FOLDERMARKER';");
        return rows.NextRow() && rows.GetInt64(0) > 0;
    };
    for (int round = 0; round < 8; ++round) {
        std::size_t lists = folderLists();
        ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
        ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 2; })) << log();
        ASSERT_FALSE(fileExists(local + "/" + kMarker)) << "round " << round << ": " << log();
        lists = folderLists();
        ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
        ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 1; })) << log();
    }
    EXPECT_EQ(log().find("syncs for the first time"), std::string::npos) << log();
    EXPECT_FALSE(idKept()) << log();

    ASSERT_TRUE(mounts.remountWritable(disk)) << mounts.problem();
    writeFile(disk + "/after.txt", "added after the rounds");
    ASSERT_TRUE(mounts.remountReadOnly(disk)) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/after.txt"); }, {}, kSyncsAgain)) << log();
    EXPECT_EQ(deletes(), 0u) << log();
    expectServerKept();
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
