// The service with a synced folder whose disk is unmounted: the empty mount point it leaves
// (holding only "lost+found") deletes nothing on the server, whether or not the approval is
// skipped, and when the disk is back nothing is lost and sync goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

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

INSTANTIATE_TEST_SUITE_P(Service, VanishedDisk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ApprovalSkipped") : std::string("ApprovalOn");
                         });

}  // namespace
