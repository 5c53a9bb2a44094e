// The service with a synced folder whose disk is unmounted: the empty mount point it leaves
// (holding only "lost+found") deletes nothing on the server, whether or not the approval is
// skipped, and when the disk is back nothing is lost and sync goes on; a disk mounted again is
// noticed and watched without waiting for the idle-time scan.
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

// Said by the scan and again by the send step each time the folder is held.
const char* const kHeld = "delete them on the server or unselect the folder";
const char* const kBack = "is no longer held: its items are back";
// Said by a scan that finds the sync folder empty, as a disk taken away leaves it.
const char* const kBare = "Path scan contains no folder entries";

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

// A tmpfs mounted on a folder, or another mount bound there, for the test's life.
struct TestMount {
    TestMount(const std::string& source, const std::string& target, bool bind) : target(target) {
        mounted = bind ? ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0
                       : ::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=16m") == 0;
    }
    ~TestMount() {
        if (mounted) ::umount2(target.c_str(), MNT_DETACH);
    }
    bool unmount() {
        if (::umount(target.c_str()) != 0) return false;
        mounted = false;
        return true;
    }
    std::string target;
    bool mounted = false;
};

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
    makeDirs(local);
    makeDirs(copy);
    TestMount disk("", local, false);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (not root?): " << std::strerror(errno);
    TestMount secondDisk("", copy, false);
    ASSERT_TRUE(secondDisk.mounted) << std::strerror(errno);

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
    ASSERT_TRUE(disk.unmount()) << std::strerror(errno);
    // The check the unmount queued finds a bare directory and sends nothing.
    ASSERT_TRUE(eventually([&] {
        return occurrences(install.syncLogOfLastStart(), kBare) >= 1 || deletes() > 0;
    })) << "the unmount was not noticed: " << install.syncLogOfLastStart();
    ASSERT_EQ(deletes(), 0u) << install.syncLogOfLastStart();

    const int before = fullScans();
    TestMount again(copy, local, true);
    ASSERT_TRUE(again.mounted) << std::strerror(errno);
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

}  // namespace
