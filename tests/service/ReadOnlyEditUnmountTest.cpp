// A file another account shares read-only with the user, edited here on a disk the user unmounts
// while the service fetches the server's version to put in its place: the unmount works at the
// first try (nothing of the disk is open while the server is asked), and the version that comes
// meanwhile lands nowhere, not in the bare mount point. Once the disk is back the server's version
// is in place, the user's last save (made while the disk was away) in the Trash, and nothing of it
// on the server. The test mounts a disk image and binds it (as root); it skips where mounting is
// not permitted.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

const char* const kShared = "/SHARED/bob/Proj";
const char* const kNotPutBack = "FAILED: RE-DOWNLOADING MODIFIED READONLY ITEM: /SHARED/bob/Proj/plan.txt";

std::string held(int pid, const std::string& folder) {
    std::string text;
    for (const std::string& what : heldOpenIn(folder, pid)) text += what + "; ";
    return text;
}

// The bytes of every file the Trash keeps: the home's, and the disk's own at its top.
std::set<std::string> trashed(const ServiceInstall& install, const std::string& top) {
    std::set<std::string> found;
    for (const std::string& files : {install.root() + "/home/.local/share/Trash/files",
                                     top + "/.Trash-" + std::to_string(::getuid()) + "/files"})
        for (const std::string& name : namesIn(files)) found.insert(readFile(files + "/" + name));
    return found;
}

}  // namespace

TEST(ReadOnlyEditUnmount, TheDiskIsNotHeldWhileTheServersVersionComesAndTheLastSaveIsKept) {
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    SyncServerControl phone(server);
    phone.makeFolder("phone", kShared);
    phone.putFile("phone", std::string(kShared) + "/plan.txt", "bob's plan", 1700000000);

    ServiceInstall install;
    const std::string local = install.root() + "/Proj";
    const std::string disk = install.root() + "/disk";
    // A disk of its own (one whose files the Trash takes), bound as the sync folder: the user's
    // unmount takes the bind away, the disk stays where it is mounted.
    Mounts mounts;
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.ext4Disk(install.root() + "/disk.img", 16, device));
    ASSERT_TRUE(mounts.mountDevice(device, disk)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                   {"loglevel", Variant("trace")},
                                   {"skipdeleteapproval", Variant(true)},
                                   {"totalsecswithoutscan", Variant("2")}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", kShared, local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    auto service = install.start();
    const std::string plan = local + "/plan.txt";
    ASSERT_TRUE(eventually([&] {
        return !service->running() ||
               (fileExists(plan) && readFile(plan) == "bob's plan" && install.storedFiles(kShared) == 1);
    })) << install.seen(*service);
    ASSERT_TRUE(service->running()) << install.seen(*service);

    // The user edits the file; the server holds its version while the service fetches it.
    const std::size_t downloads = server.requests("/core/downloadfile").size();
    server.scriptFailure({"/core/downloadfile", "hold"});
    writeFile(plan, "my edit");
    ASSERT_TRUE(eventually([&] {
        return !service->running() || server.requests("/core/downloadfile").size() > downloads;
    })) << install.seen(*service);
    // Well before the fetch would give up waiting.
    EXPECT_TRUE(eventually([&] { return held(service->pid(), local).empty(); }, {}, std::chrono::seconds(30)))
        << "the disk is held open while the server is asked: " << held(service->pid(), local);
    const bool unmounted = ::umount2(local.c_str(), 0) == 0;
    EXPECT_TRUE(unmounted) << "the user's unmount was refused: " << std::strerror(errno)
                           << "; held: " << held(service->pid(), local);
    if (!unmounted) {
        ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    }

    // Saved again while the disk is away; the server's version comes meanwhile and goes nowhere.
    writeFile(disk + "/plan.txt", "my edit, saved again while the disk was away");
    server.releaseHeld();
    ASSERT_TRUE(eventually([&] {
        return !service->running() || install.syncLogOfLastStart().find(kNotPutBack) != std::string::npos;
    })) << install.seen(*service);
    EXPECT_EQ(namesIn(local), std::set<std::string>{}) << "written into the bare mount point";

    // The disk back, the server's version is put in place; the last save is in the Trash.
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    ASSERT_TRUE(eventually([&] {
        return !service->running() ||
               (fileExists(plan) && readFile(plan) == "bob's plan" &&
                trashed(install, local).count("my edit, saved again while the disk was away") > 0);
    })) << install.seen(*service);
    ASSERT_TRUE(service->running()) << install.seen(*service);
    stopInOrder(*service);

    EXPECT_EQ(readFile(plan), "bob's plan");
    EXPECT_EQ(server.fileContent(std::string(kShared) + "/plan.txt"), "bob's plan");
    EXPECT_TRUE(server.requests("/upload").empty());
}
