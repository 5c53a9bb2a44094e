// The service with a mount point that carries no identity file (a file bound in the folder, or a
// folder bound from a disk that cannot take one) when the user renames a folder above it and the
// mount moves with it, as the kernel does: the guard follows the mount to its new place, the folder
// syncs on, and a write of the server's version that was pending into a bound file goes on there,
// ending with that version in the file. A look-alike (another source or disk bound at the new place,
// or the mount gone while the same file is bound elsewhere) is not the mount that moved: the folder
// is held. Real mounts as root; skipped where mounting is not permitted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

const char* const kLostMount = "lost the disk that was mounted inside it";
const char* const kFollowed = " moved with its folder to ";
const char* const kWaits = "cannot be written into the file bound at ";

// `size` bytes of a pattern that tells versions and blocks apart.
std::string pattern(char version, std::size_t size) {
    std::string bytes(size, version);
    for (std::size_t at = 0; at < size; at += 4096) bytes[at] = static_cast<char>('0' + (at / 4096) % 10);
    return bytes;
}

class MovedMount : public ::testing::Test {
protected:
    MovedMount() : server(TestServer::Options{true, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
        makeDirs(local);
    }

    void put(const std::string& path, const std::string& content) {
        files[path] = content;
        phone.putFile("phone", "/alice/Docs/" + path, content, 1700000000);
    }
    // The file `source` (holding `content`) bound over an empty placeholder at `relative`.
    bool bind(const std::string& source, const std::string& relative, const std::string& content) {
        writeFile(source, content);
        makeDirs(local + "/" + relative.substr(0, relative.rfind('/')));
        writeFile(local + "/" + relative, "");
        return mounts.bind(source, local + "/" + relative);
    }
    // Starts the service and waits until the server's files are here and `sent` (relative paths and
    // contents) are on the server, every file recorded as synced.
    void startSynced(const std::map<std::string, std::string>& sent, bool renameLogic = false) {
        std::map<std::string, Variant> settings{{"syncfrequency", Variant(0)},
                                                {"loglevel", Variant("trace")},
                                                {"skipdeleteapproval", Variant(true)},
                                                {"usenewrenamelogic", Variant(renameLogic)}};
        // Scans come one after another while the folder is idle, unless a test looks at what
        // starts them.
        if (idleScans) settings.emplace("totalsecswithoutscan", Variant("2"));
        install.writeRunnableSettings(settings);
        install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        service = install.start();
        ASSERT_TRUE(eventually([&] {
            if (!service->running()) return true;
            for (const auto& [path, text] : files)
                if (!fileExists(local + "/" + path)) return false;
            for (const auto& [path, content] : sent)
                if (!server.exists("/alice/Docs/" + path) ||
                    server.fileContent("/alice/Docs/" + path) != content)
                    return false;
            return install.storedFiles() >= static_cast<long long>(files.size() + sent.size());
        })) << log();
        ASSERT_TRUE(service->running()) << service->errors();
    }
    void stop() { stopInOrder(*service); }

    // Renames the folder `from` to `to` (relative), the mounts below it moving with it.
    void rename(const std::string& from, const std::string& to) {
        ASSERT_EQ(::rename((local + "/" + from).c_str(), (local + "/" + to).c_str()), 0);
        mounts.renamed(local + "/" + from, local + "/" + to);
    }
    // Waits until the guard said it followed the mount point `from` to `to` (relative), and then
    // for three more passes and scans, none of which holds the folder.
    void waitFollowed(const std::string& from, const std::string& to) {
        const std::string said = local + "/" + from + kFollowed + local + "/" + to;
        ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();
        const auto at = log().find(said);
        ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
        EXPECT_EQ(log().find(kLostMount, at), std::string::npos) << "held after it was followed: " << log();
    }
    // Server passes and scans that ended after now: three of each.
    void waitPassesAndScans() {
        const std::size_t lists = folderLists();
        const int scans = occurrences(log(), "MwA: Ending Activity");
        ASSERT_TRUE(eventually([&] {
            return folderLists() >= lists + 3 && occurrences(log(), "MwA: Ending Activity") >= scans + 3;
        })) << log();
    }
    // Waits until the folder is held for its mount point `relative` and two more passes ran: nothing
    // deleted on the server, every file as it was synced still there, and no mount point followed.
    void expectHeld(const std::string& relative) {
        const std::string why = std::string(kLostMount) + " (at " + local + "/" + relative + ")";
        ASSERT_TRUE(eventually([&] { return log().find(why) != std::string::npos; })) << log();
        const std::size_t lists = folderLists();
        ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 2; })) << log();
        EXPECT_EQ(deletes(), 0u) << log();
        EXPECT_EQ(log().find(kFollowed), std::string::npos) << log();
        for (const auto& [path, content] : files)
            EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;
    }

    std::size_t folderLists() const {
        return server.requests("/app/sync/getsyncfolderlist").size() +
               server.requests("/app/sync/getsyncfolderstatusset").size();
    }
    std::size_t deletes() const { return server.requests("/app/explorer/deletefile").size(); }
    std::string log() const { return install.syncLogOfLastStart(); }
    // Conflict copies anywhere in the folder.
    std::set<std::string> conflictCopies() const {
        std::set<std::string> copies;
        std::error_code ec;
        for (auto at = std::filesystem::recursive_directory_iterator(local, ec);
             !ec && at != std::filesystem::recursive_directory_iterator(); at.increment(ec))
            if (at->path().filename().string().find("(Conflict_") != std::string::npos)
                copies.insert(at->path().string());
        return copies;
    }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    Mounts mounts;
    bool idleScans = true;
    std::string local;
    std::map<std::string, std::string> files;
    std::unique_ptr<ChildProcess> service;
};

// A password safe bound at Docs/a/vault.kdbx, the folder renamed to a2 while the service runs: the
// mount is followed, the folder syncs on both ways, the safe ends on the server at its new path
// (and nowhere else), the user's next save of it goes up there, and it is guarded there.
TEST_F(MovedMount, ABoundFileMovedWithItsFolderIsFollowed) {
    const std::string source = install.root() + "/safe/vault.kdbx";
    makeDirs(install.root() + "/safe");
    MOUNT_OR_SKIP(mounts, bind(source, "a/vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"a/vault.kdbx", "the password safe"}}));

    ASSERT_NO_FATAL_FAILURE(rename("a", "a2"));
    writeFile(local + "/after.txt", "written after the rename");
    phone.putFile("phone", "/alice/Docs/from-phone.txt", "from the phone", 1700000900);
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/after.txt") && fileExists(local + "/from-phone.txt") &&
               server.exists("/alice/Docs/a2/vault.kdbx") && !server.exists("/alice/Docs/a/vault.kdbx");
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitFollowed("a/vault.kdbx", "a2/vault.kdbx"));
    EXPECT_EQ(server.fileContent("/alice/Docs/a2/vault.kdbx"), "the password safe");
    EXPECT_EQ(readFile(source), "the password safe");
    for (const auto& [path, content] : files)
        EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;

    writeFile(source, "the password safe with a new entry");
    ASSERT_TRUE(eventually([&] {
        return server.fileContent("/alice/Docs/a2/vault.kdbx") == "the password safe with a new entry";
    })) << log();

    ASSERT_TRUE(mounts.unmount(local + "/a2/vault.kdbx")) << mounts.problem();
    const std::string held = std::string(kLostMount) + " (at " + local + "/a2/vault.kdbx)";
    ASSERT_TRUE(eventually([&] { return log().find(held) != std::string::npos; })) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Another device's version of the bound file waits to be written into it when the user renames the
// folder above it: the bind read-only; its disk (ext4) full, the write refused before its first
// byte; or its disk (a stick, exFAT, which reserves no room ahead) full, the write cut midway. The
// write goes on at the file's new place. While it waits nothing takes the server's version away
// (the folder it lay in is not deleted there, sent as deletions and uploads; the folder's rename
// sent as a rename takes it along); once it can be written, the file holds that version whole at
// its new place with the server's time, the server has it there and nowhere else, nothing of the
// write is left in the data folder, no conflict copy is made, and the user's next save goes up.
enum class Wait { readOnly, noRoom, cutByFullDisk };
struct PendingMove {
    const char* name;
    Wait wait;
    bool renameLogic;  // the folder's rename sent as a rename ("usenewrenamelogic")
};
void PrintTo(const PendingMove& row, std::ostream* out) { *out << row.name; }

class MovedMountWithAWrite : public MovedMount, public ::testing::WithParamInterface<PendingMove> {};

TEST_P(MovedMountWithAWrite, TheWriteGoesOnAtTheNewPlace) {
    const PendingMove row = GetParam();
    const std::string disk = install.root() + "/disk";
    std::string device;
    if (row.wait == Wait::cutByFullDisk) {
        MOUNT_OR_SKIP(mounts, mounts.exfatDisk(install.root() + "/stick.img", 16, device));
        MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, disk));
    } else if (row.wait == Wait::noRoom) {
        MOUNT_OR_SKIP(mounts, mounts.ext4Disk(install.root() + "/disk.img", 16, device));
        MOUNT_OR_SKIP(mounts, mounts.mountDevice(device, disk));
    } else {
        makeDirs(disk);
    }
    const std::string source = disk + "/vault.bin";
    const std::string before = pattern('a', 1 << 20), saved = pattern('b', 3 << 20);
    MOUNT_OR_SKIP(mounts, bind(source, "a/vault.bin", before));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"a/vault.bin", before}}, row.renameLogic));

    if (row.wait == Wait::readOnly) {
        MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/a/vault.bin"));
    } else {
        // Filled but for 512 KiB (on ext4 the blocks kept for root counted: the service is root here).
        struct statvfs room;
        ASSERT_EQ(::statvfs(disk.c_str(), &room), 0);
        const long long free =
            static_cast<long long>(row.wait == Wait::noRoom ? room.f_bfree : room.f_bavail) * room.f_frsize;
        ASSERT_GT(free, 1 << 20);
        writeFile(disk + "/filler", std::string(static_cast<std::size_t>(free - (512 << 10)), 'f'));
    }
    phone.putFile("phone", "/alice/Docs/a/vault.bin", saved, 1700000900);
    ASSERT_TRUE(eventually([&] { return log().find(kWaits + local + "/a/vault.bin") != std::string::npos; }))
        << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    const std::string left = readFile(source);
    if (row.wait == Wait::cutByFullDisk) {
        ASSERT_GT(left.size(), before.size()) << "written in part";
    } else {
        ASSERT_TRUE(left == before) << "nothing written";
    }

    // Still waiting, now at the new place; the server's version kept on the server meanwhile.
    ASSERT_NO_FATAL_FAILURE(rename("a", "a2"));
    ASSERT_TRUE(eventually([&] { return log().find(kWaits + local + "/a2/vault.bin") != std::string::npos; }))
        << log();
    EXPECT_NE(log().find("goes on at a2/vault.bin"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(waitFollowed("a/vault.bin", "a2/vault.bin"));
    EXPECT_TRUE(readFile(source) == left) << "nothing written meanwhile";
    if (row.renameLogic) {
        ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/a2/vault.bin"); })) << log();
        EXPECT_TRUE(server.fileContent("/alice/Docs/a2/vault.bin") == saved) << "renamed with its folder";
    } else {
        EXPECT_TRUE(server.fileContent("/alice/Docs/a/vault.bin") == saved) << log();
    }
    EXPECT_TRUE(conflictCopies().empty()) << log();

    if (row.wait == Wait::readOnly)
        ASSERT_TRUE(mounts.remountBindWritable(local + "/a2/vault.bin")) << mounts.problem();
    else
        ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
    ASSERT_TRUE(eventually([&] {
        return readFile(source) == saved && server.exists("/alice/Docs/a2/vault.bin") &&
               server.fileContent("/alice/Docs/a2/vault.bin") == saved &&
               !server.exists("/alice/Docs/a/vault.bin");
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_TRUE(readFile(local + "/a2/vault.bin") == saved);
    struct stat st;
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000900) << "the server's time";
    EXPECT_TRUE(server.fileContent("/alice/Docs/a2/vault.bin") == saved);
    EXPECT_FALSE(server.exists("/alice/Docs/a/vault.bin"));
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_TRUE(namesIn(install.data() + "/.boundwrites").empty()) << "the write's copies are gone";
    if (row.renameLogic) {
        EXPECT_EQ(occurrences(log(), "Failed deleting file/dir"), 0)
            << "the server's move of the file that waits removes nothing at the old place: " << log();
    }
    for (const auto& [path, content] : files)
        EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;

    writeFile(source, "the user's own save");
    ASSERT_TRUE(eventually([&] {
        return server.fileContent("/alice/Docs/a2/vault.bin") == "the user's own save";
    })) << log();
    EXPECT_TRUE(conflictCopies().empty()) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(MovedMount, MovedMountWithAWrite,
                         ::testing::Values(PendingMove{"ReadOnly", Wait::readOnly, false},
                                           PendingMove{"NoRoomRenamedOnTheServer", Wait::noRoom, true},
                                           PendingMove{"CutByAFullDisk", Wait::cutByFullDisk, false}),
                         [](const ::testing::TestParamInfo<PendingMove>& info) {
                             return std::string(info.param.name);
                         });

// A write of the server's version that waited for a file bound in the folder ends, and what it
// changed goes up in the scan its own pass starts: with no scan while the folder is idle and no
// other change here, the server is not left with the old state. The folder above the file was
// renamed while the service was stopped (the file goes up at its new place, and goes from the old
// one), or the same file is bound at a second place too (which took the version with it).
enum class WriteEnds { movedWhileStopped, boundTwice };
void PrintTo(WriteEnds kind, std::ostream* out) {
    *out << (kind == WriteEnds::movedWhileStopped ? "MovedWhileStopped" : "BoundTwice");
}

class MovedMountWriteEnds : public MovedMount, public ::testing::WithParamInterface<WriteEnds> {};

TEST_P(MovedMountWriteEnds, WhatItChangedGoesUpAtOnce) {
    const WriteEnds kind = GetParam();
    idleScans = false;
    const std::string source = install.root() + "/safe/vault.bin";
    makeDirs(install.root() + "/safe");
    const std::string before = pattern('a', 64 << 10), saved = pattern('b', 96 << 10);
    MOUNT_OR_SKIP(mounts, bind(source, "a/vault.bin", before));
    std::map<std::string, std::string> sent{{"a/vault.bin", before}};
    if (kind == WriteEnds::boundTwice) {
        makeDirs(local + "/b");
        writeFile(local + "/b/vault.bin", "");
        ASSERT_TRUE(mounts.bind(source, local + "/b/vault.bin")) << mounts.problem();
        sent["b/vault.bin"] = before;
    }
    put("doc.txt", "doc");
    ASSERT_NO_FATAL_FAILURE(startSynced(sent));
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/a/vault.bin"));
    phone.putFile("phone", "/alice/Docs/a/vault.bin", saved, 1700000900);
    ASSERT_TRUE(eventually([&] { return log().find(kWaits + local + "/a/vault.bin") != std::string::npos; }))
        << log();

    std::string at = "a/vault.bin";
    if (kind == WriteEnds::movedWhileStopped) {
        // Renamed while the service is stopped: once started, the write waits at the new place,
        // the server has the new folder, and the file at the old place.
        ASSERT_NO_FATAL_FAILURE(stop());
        ASSERT_NO_FATAL_FAILURE(rename("a", "a2"));
        at = "a2/vault.bin";
        service = install.start();
        ASSERT_TRUE(eventually([&] {
            return log().find(kWaits + local + "/a2/vault.bin") != std::string::npos &&
                   server.exists("/alice/Docs/a2");
        })) << log();
        EXPECT_TRUE(server.fileContent("/alice/Docs/a/vault.bin") == saved);
    }
    // Settled: what the start and the rename brought is sent, and nothing more is to come.
    const std::size_t lists = folderLists();
    ASSERT_TRUE(eventually([&] { return folderLists() >= lists + 3; })) << log();
    ASSERT_TRUE(mounts.remountBindWritable(local + "/" + at)) << mounts.problem();
    const std::string wrote = "Wrote the server's version into the file bound at " + local + "/" + at;
    ASSERT_TRUE(eventually([&] { return log().find(wrote) != std::string::npos || !service->running(); }))
        << log();
    ASSERT_TRUE(service->running()) << service->errors();
    EXPECT_TRUE(readFile(source) == saved);
    // From the write's end a scan and a pass take seconds; nothing else here would start a scan.
    ASSERT_TRUE(eventually(
        [&] {
            if (kind == WriteEnds::boundTwice) return server.fileContent("/alice/Docs/b/vault.bin") == saved;
            return server.exists("/alice/Docs/a2/vault.bin") &&
                   server.fileContent("/alice/Docs/a2/vault.bin") == saved &&
                   !server.exists("/alice/Docs/a/vault.bin");
        },
        {}, std::chrono::seconds(40)))
        << "what the write changed is still to be sent: " << log();
    EXPECT_TRUE(server.fileContent("/alice/Docs/" + at) == saved);
    EXPECT_TRUE(readFile(source) == saved);
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(server.fileContent("/alice/Docs/doc.txt"), "doc");
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(MovedMount, MovedMountWriteEnds,
                         ::testing::Values(WriteEnds::movedWhileStopped, WriteEnds::boundTwice),
                         [](const ::testing::TestParamInfo<WriteEnds>& info) {
                             return info.param == WriteEnds::movedWhileStopped
                                        ? std::string("MovedWhileStopped")
                                        : std::string("BoundTwice");
                         });

// A folder bound from a read-only disk, which cannot take an identity file, moved with the folder
// above it: followed by its mount, its files reach the server at their new place, and it is guarded
// there.
TEST_F(MovedMount, ABoundFolderWithoutAnIdentityFileMovedWithItsParentIsFollowed) {
    const std::string disk = install.root() + "/disk";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "photos-disk", "size=8m,mode=0755"));
    std::map<std::string, std::string> images;
    for (int i = 0; i < 5; ++i) {
        writeFile(disk + "/img" + std::to_string(i) + ".jpg", "image " + std::to_string(i));
        images["media/photos/img" + std::to_string(i) + ".jpg"] = "image " + std::to_string(i);
    }
    ASSERT_TRUE(mounts.remountReadOnly(disk)) << mounts.problem();
    MOUNT_OR_SKIP(mounts, mounts.bind(disk, local + "/media/photos"));
    for (int i = 0; i < 6; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced(images));
    ASSERT_FALSE(fileExists(disk + "/.dunmere-folder-id"));

    ASSERT_NO_FATAL_FAILURE(rename("media", "Media"));
    writeFile(local + "/after.txt", "written after the rename");
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 5; ++i) {
            const std::string path = "/alice/Docs/Media/photos/img" + std::to_string(i) + ".jpg";
            if (!server.exists(path) || server.fileContent(path) != "image " + std::to_string(i))
                return false;
        }
        return server.exists("/alice/Docs/after.txt") && !server.exists("/alice/Docs/media/photos/img0.jpg");
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitFollowed("media/photos", "Media/photos"));
    for (const auto& [path, content] : files)
        EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;

    ASSERT_TRUE(mounts.unmount(local + "/Media/photos")) << mounts.problem();
    writeFile(local + "/elsewhere.txt", "written while the disk is away");
    const std::string held = std::string(kLostMount) + " (at " + local + "/Media/photos)";
    ASSERT_TRUE(eventually([&] { return log().find(held) != std::string::npos; })) << log();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server.fileContent("/alice/Docs/Media/photos/img" + std::to_string(i) + ".jpg"),
                  "image " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Look-alikes of a bound file that moved with its folder, each held as the mount gone: at the new
// place the folder's placeholder bound from another file of the disk, or from the same name on
// another disk; or the file unbound (its placeholder left at its path) and bound again elsewhere.
enum class LookAlike { otherFile, otherDisk, boundElsewhere };
void PrintTo(LookAlike kind, std::ostream* out) {
    *out << (kind == LookAlike::otherFile   ? "OtherFile"
             : kind == LookAlike::otherDisk ? "OtherDisk"
                                            : "BoundElsewhere");
}

class MovedMountLookAlike : public MovedMount, public ::testing::WithParamInterface<LookAlike> {};

TEST_P(MovedMountLookAlike, IsHeld) {
    const LookAlike kind = GetParam();
    const std::string diskA = install.root() + "/disk-a", diskB = install.root() + "/disk-b";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(diskA, "disk-a"));
    ASSERT_TRUE(mounts.tmpfs(diskB, "disk-b")) << mounts.problem();
    writeFile(diskA + "/old.kdbx", "an older password safe");
    writeFile(diskB + "/vault.kdbx", "another disk's password safe");
    MOUNT_OR_SKIP(mounts, bind(diskA + "/vault.kdbx", "a/vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced({{"a/vault.kdbx", "the password safe"}}));
    files["a/vault.kdbx"] = "the password safe";

    ASSERT_TRUE(mounts.unmount(local + "/a/vault.kdbx")) << mounts.problem();
    if (kind == LookAlike::boundElsewhere) {
        makeDirs(local + "/b");
        writeFile(local + "/b/vault.kdbx", "");
        ASSERT_TRUE(mounts.bind(diskA + "/vault.kdbx", local + "/b/vault.kdbx")) << mounts.problem();
    } else {
        ASSERT_NO_FATAL_FAILURE(rename("a", "a2"));
        const std::string from = kind == LookAlike::otherFile ? diskA + "/old.kdbx" : diskB + "/vault.kdbx";
        ASSERT_TRUE(mounts.bind(from, local + "/a2/vault.kdbx")) << mounts.problem();
    }
    ASSERT_NO_FATAL_FAILURE(expectHeld("a/vault.kdbx"));
    EXPECT_EQ(readFile(diskA + "/vault.kdbx"), "the password safe");
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(MovedMount, MovedMountLookAlike,
                         ::testing::Values(LookAlike::otherFile, LookAlike::otherDisk,
                                           LookAlike::boundElsewhere),
                         [](const ::testing::TestParamInfo<LookAlike>& info) {
                             return info.param == LookAlike::otherFile   ? std::string("OtherFile")
                                    : info.param == LookAlike::otherDisk ? std::string("OtherDisk")
                                                                         : std::string("BoundElsewhere");
                         });

}  // namespace
