// The service with a file bound in the sync folder (a file that is a mount point, a password safe
// kept elsewhere): the server's new version is written into it in place, and a write cut short (the
// service killed in the middle of it, a disk that runs out of room) is written again from the
// server's version, never taken for the user's edit nor sent; a bound file the server renames or
// deletes stays where the user bound it, the server's change is taken, and the file is not sent
// again until it changes. Real bind mounts as root; skipped where mounting is not permitted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

// Said when the server's version cannot be written into a bound file and it waits.
const char* const kBoundWaits = "cannot be written into the file bound at ";

// `size` bytes of a pattern that tells versions and blocks apart.
std::string boundPattern(char version, std::size_t size) {
    std::string bytes(size, version);
    for (std::size_t at = 0; at < size; at += 4096) bytes[at] = static_cast<char>('0' + (at / 4096) % 10);
    return bytes;
}

// Whether the process is stopped (a signal stopped it).
bool boundProcessStopped(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

class BoundFile : public ::testing::Test {
protected:
    BoundFile() : server(TestServer::Options{true, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
        makeDirs(local);
    }

    void put(const std::string& path, const std::string& content, long long modified = 1700000000) {
        files[path] = content;
        phone.putFile("phone", "/alice/Docs/" + path, content, modified);
    }

    // The file `source` (holding `content`) bound over an empty placeholder at `relative`.
    bool bind(const std::string& source, const std::string& relative, const std::string& content) {
        writeFile(source, content);
        writeFile(local + "/" + relative, "");
        return mounts.bind(source, local + "/" + relative);
    }

    // Starts the service and waits until the server's files are here and the bound file `relative`
    // (holding `content`) was sent and every file recorded as synced.
    void startSynced(const std::string& relative, const std::string& content) {
        install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                       {"loglevel", Variant("trace")},
                                       {"skipdeleteapproval", Variant(true)},
                                       {"totalsecswithoutscan", Variant("2")}});
        install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        service = install.start();
        ASSERT_TRUE(eventually([&] {
            if (!service->running()) return true;
            for (const auto& [path, text] : files)
                if (!fileExists(local + "/" + path)) return false;
            return server.exists("/alice/Docs/" + relative) &&
                   server.fileContent("/alice/Docs/" + relative) == content &&
                   storedFiles() >= static_cast<long long>(files.size()) + 1;
        })) << log();
        ASSERT_TRUE(service->running()) << service->errors();
    }

    void stop() {
        service->signal(SIGTERM);
        const std::optional<int> code = service->waitExit(120000);
        ASSERT_TRUE(code) << "no orderly stop";
        EXPECT_EQ(*code, 0) << service->errors();
    }

    long long storedFiles() const { return install.storedFiles(); }
    std::size_t folderLists() const {
        return server.requests("/app/sync/getsyncfolderlist").size() +
               server.requests("/app/sync/getsyncfolderstatusset").size();
    }
    // Uploads of a file of that name.
    std::size_t uploadsOf(const std::string& name) const {
        std::size_t count = 0;
        for (const LoggedRequest& r : server.requests("/upload"))
            if (r.body.find("filename=\"" + name + "\"") != std::string::npos) ++count;
        return count;
    }
    std::set<std::string> conflictCopies() const {
        std::set<std::string> copies;
        for (const std::string& name : namesIn(local))
            if (name.find("(Conflict_") != std::string::npos) copies.insert(name);
        return copies;
    }
    std::string log() const { return install.syncLogOfLastStart(); }
    // Server passes and scans that ended after now: three of each.
    void waitPassesAndScans() {
        const std::size_t lists = folderLists();
        const int scans = occurrences(log(), "MwA: Ending Activity");
        ASSERT_TRUE(eventually([&] {
            return folderLists() >= lists + 3 && occurrences(log(), "MwA: Ending Activity") >= scans + 3;
        })) << log();
    }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    Mounts mounts;
    std::string local;
    std::map<std::string, std::string> files;
    std::unique_ptr<ChildProcess> service;
};

// The service killed (kill -9) while it writes the server's new version into a bound file of
// 8 MiB: after the restart the file holds the server's bytes exactly, with the server's time; the
// half-written file is neither taken for the user's edit (no conflict copy) nor sent.
TEST_F(BoundFile, AWriteCutShortByAKillIsWrittenAgainAfterTheRestart) {
    const std::size_t size = 8 << 20;
    const std::string source = install.root() + "/vault.bin";
    const std::string before = boundPattern('a', size), saved = boundPattern('b', size);
    MOUNT_OR_SKIP(mounts, bind(source, "vault.bin", before));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    // The process stops itself once 1 MiB of a version is written into a bound file.
    install.overrides()["DUNMERE_TEST_STOP_IN_BOUND_WRITE"] = std::to_string(1 << 20);
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.bin", before));

    phone.putFile("phone", "/alice/Docs/vault.bin", saved, 1700000900);
    const SyncItemFacts onServer = phone.item("/alice/Docs/vault.bin");
    ASSERT_TRUE(eventually([&] { return boundProcessStopped(service->pid()) || !service->running(); }))
        << log();
    ASSERT_TRUE(service->running()) << log();
    const std::string cut = readFile(source);
    ASSERT_EQ(cut.size(), size);
    ASSERT_EQ(cut.substr(0, 1 << 20), saved.substr(0, 1 << 20)) << "cut in the middle of the write";
    ASSERT_EQ(cut.substr(size - 4096), before.substr(size - 4096)) << "cut in the middle of the write";
    service->signal(SIGKILL);
    ASSERT_TRUE(service->waitExit());

    install.overrides().erase("DUNMERE_TEST_STOP_IN_BOUND_WRITE");
    const std::size_t uploads = uploadsOf("vault.bin");
    service = install.start();
    writeFile(local + "/after.txt", "written after the restart");
    ASSERT_TRUE(eventually([&] {
        return readFile(source) == saved && server.exists("/alice/Docs/after.txt");
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_TRUE(readFile(local + "/vault.bin") == saved);
    struct stat st;
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000900) << "the server's time";
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(uploadsOf("vault.bin"), uploads) << log();
    const SyncItemFacts now = phone.item("/alice/Docs/vault.bin");
    EXPECT_EQ(now.updateVersion, onServer.updateVersion) << "nothing sent over the server's version";
    EXPECT_EQ(now.updatePeer, onServer.updatePeer);
    EXPECT_TRUE(server.fileContent("/alice/Docs/vault.bin") == saved);
    EXPECT_EQ(server.fileContent("/alice/Docs/after.txt"), "written after the restart");
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A bound file on a stick (exFAT) that runs out of room while the server's larger version is
// written into it: the write fails with part of it written. The file waits, said once, is never
// taken for the user's edit nor sent, and the rest of the folder syncs; once room is freed the
// server's version is written again, whole.
TEST_F(BoundFile, AWriteThatRunsOutOfRoomIsWrittenAgainOnceThereIsRoom) {
    std::string device;
    const std::string stick = install.root() + "/stick";
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(install.root() + "/stick.img", 16, device));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, stick));
    const std::string before = boundPattern('a', 1 << 20), saved = boundPattern('b', 3 << 20);
    MOUNT_OR_SKIP(mounts, bind(stick + "/vault.bin", "vault.bin", before));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.bin", before));

    // The stick filled but for 512 KiB.
    struct statvfs room;
    ASSERT_EQ(::statvfs(stick.c_str(), &room), 0);
    const long long free = static_cast<long long>(room.f_bavail) * room.f_frsize;
    ASSERT_GT(free, 1 << 20);
    writeFile(stick + "/filler", std::string(static_cast<std::size_t>(free - (512 << 10)), 'f'));

    phone.putFile("phone", "/alice/Docs/vault.bin", saved, 1700000900);
    const SyncItemFacts onServer = phone.item("/alice/Docs/vault.bin");
    phone.putFile("phone", "/alice/Docs/from-phone.txt", "from the phone", 1700000900);
    writeFile(local + "/from-laptop.txt", "from the laptop");
    const std::string said = kBoundWaits + local + "/vault.bin";
    ASSERT_TRUE(eventually([&] {
        return fileExists(local + "/from-phone.txt") && server.exists("/alice/Docs/from-laptop.txt") &&
               log().find(said) != std::string::npos;
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    const std::string cut = readFile(stick + "/vault.bin");
    EXPECT_GT(cut.size(), before.size()) << "written in part";
    EXPECT_NE(cut, saved);
    EXPECT_EQ(occurrences(log(), said), 1) << log();
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(uploadsOf("vault.bin"), 1u) << "sent only when first synced: " << log();

    ASSERT_EQ(::unlink((stick + "/filler").c_str()), 0);
    ASSERT_TRUE(eventually([&] { return readFile(stick + "/vault.bin") == saved; })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_TRUE(readFile(local + "/vault.bin") == saved);
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(uploadsOf("vault.bin"), 1u) << log();
    const SyncItemFacts now = phone.item("/alice/Docs/vault.bin");
    EXPECT_EQ(now.updateVersion, onServer.updateVersion) << "nothing sent over the server's version";
    EXPECT_EQ(now.updatePeer, onServer.updatePeer);
    EXPECT_EQ(readFile(local + "/from-phone.txt"), "from the phone");
    EXPECT_EQ(server.fileContent("/alice/Docs/from-laptop.txt"), "from the laptop");
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A bound password safe renamed (moved into another folder) or deleted on the server by another
// device: the server's change is taken and kept there (the server ends with the renamed file only,
// or none), the bound file stays where the user bound it, said once, with no failed deletes
// repeating; once the user changes it, it is sent as a new file.
class BoundFileOnTheServer : public BoundFile, public ::testing::WithParamInterface<bool> {};

TEST_P(BoundFileOnTheServer, RenamedOrDeletedIsTakenAndTheBoundFileStays) {
    const bool renamed = GetParam();
    const std::string source = install.root() + "/vault.kdbx";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));

    if (renamed) {
        phone.makeFolder("phone", "/alice/Docs/old");
        phone.move("phone", "/alice/Docs/vault.kdbx", "/alice/Docs/old/vault-2025.kdbx");
    } else {
        phone.remove("phone", "/alice/Docs/vault.kdbx");
    }
    const std::string kept = "Kw Kept the file bound at " + local + "/vault.kdbx";
    // The server's change is in: the renamed file placed, or the record gone.
    ASSERT_TRUE(eventually([&] {
        return renamed ? fileExists(local + "/old/vault-2025.kdbx")
                       : storedFiles() == static_cast<long long>(files.size());
    })) << log();
    writeFile(local + "/after.txt", "sync goes on");
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/after.txt"); })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());

    EXPECT_FALSE(server.exists("/alice/Docs/vault.kdbx")) << "sent again under its old name: " << log();
    if (renamed) {
        EXPECT_EQ(server.fileContent("/alice/Docs/old/vault-2025.kdbx"), "the password safe");
        EXPECT_EQ(readFile(local + "/old/vault-2025.kdbx"), "the password safe");
    }
    EXPECT_EQ(readFile(local + "/vault.kdbx"), "the password safe");
    EXPECT_EQ(readFile(source), "the password safe");
    EXPECT_EQ(occurrences(log(), kept), 1) << log();
    EXPECT_EQ(occurrences(log(), "DEFERRED deletion"), 0) << log();
    EXPECT_EQ(occurrences(log(), "Delete Local File Object Failed"), 0) << log();
    EXPECT_EQ(uploadsOf("vault.kdbx"), 1u) << "sent only when first synced: " << log();
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);

    // The user's own change of the bound file is sent, as a new file.
    writeFile(source, "the password safe with a new entry");
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/vault.kdbx") &&
               server.fileContent("/alice/Docs/vault.kdbx") == "the password safe with a new entry";
    })) << log();
    if (renamed) {
        EXPECT_EQ(server.fileContent("/alice/Docs/old/vault-2025.kdbx"), "the password safe");
    }
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(RenameOrDelete, BoundFileOnTheServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Renamed") : std::string("Deleted");
                         });

}  // namespace
