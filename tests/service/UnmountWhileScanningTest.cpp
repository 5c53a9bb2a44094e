// The service with a bind-mounted sync folder, unmounted by the user while scans and passes run:
// each plain unmount works at the first try at any moment of a pass (the service holds a folder or
// file of the disk open only for the one read or write it does: a folder's listing, a file's read
// for an upload, one item placed; never from one to the next, nor while it waits for the server
// or for the bandwidth limit), nothing is deleted on the server, and the folder syncs again once
// mounted back. The tests mount disks (tmpfs and bind mounts, as root) and skip where mounting is
// not permitted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace unmount_while_scanning {

// What the process holds open in `folder`, in one line; empty when nothing.
std::string heldIn(int pid, const std::string& folder) {
    std::string held;
    for (const std::string& what : heldOpenIn(folder, pid)) held += what + "; ";
    return held;
}

// The process's threads, by their /proc folders.
std::vector<std::string> threadsOf(int pid) {
    std::vector<std::string> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') threads.push_back(tasks + "/" + entry->d_name);
        ::closedir(dir);
    }
    return threads;
}

// Each thread of the process (by its /proc folder): how long it has run so far (nanoseconds) and
// its state ('R' running, 'S' sleeping, 'D' in a disk wait, 'T' stopped...).
struct ThreadState {
    long long ran = 0;
    char state = '?';
};
std::map<std::string, ThreadState> threadStates(int pid) {
    std::map<std::string, ThreadState> states;
    for (const std::string& thread : threadsOf(pid)) {
        ThreadState& now = states[thread];
        now.ran = std::atoll(readFile(thread + "/schedstat").c_str());
        const std::string stat = readFile(thread + "/stat");
        const std::size_t end = stat.rfind(") ");
        if (end != std::string::npos && stat.size() > end + 2) now.state = stat[end + 2];
    }
    return states;
}

// Whether every thread of the process is stopped: none is then in the middle of a system call that
// reads or writes the disk.
bool allStopped(int pid) {
    for (const auto& [thread, now] : threadStates(pid))
        if (now.state != 'T' && now.state != 't') return false;
    return true;
}

// The service stopped where it is, as at the moment a user unmounts its disk. Where that is in the
// middle of a read or write of the folder (a listing, a file read for an upload, an item placed),
// it is let go on until each of its threads has either run 200 microseconds more or waits for
// something, and stopped again, at most `looks` times: a step holds the folder only for one such
// read or write, never from one to the next. One write (a file placed) can take a few of those
// looks under the sanitizers on a busy machine, and the writes of a placement follow each other
// closely, so a look can land in the next write: the looks go through a good many writes, where a
// hold kept from one to the next (over the whole placement, scan or upload) outlasts them all.
// Empty once it is stopped holding nothing of the folder; else what it held at the last look.
std::string stopHoldingNothing(int pid, const std::string& folder, int looks = 100) {
    std::string held;
    for (int look = 0; look < looks; ++look) {
        if (look > 0) {
            const std::map<std::string, ThreadState> before = threadStates(pid);
            ::kill(pid, SIGCONT);
            auto movedOn = [&] {
                const std::map<std::string, ThreadState> now = threadStates(pid);
                for (const auto& [thread, then] : before) {
                    const auto at = now.find(thread);
                    if (at != now.end() && at->second.state != 'S' && at->second.ran < then.ran + 200000)
                        return false;
                }
                return true;
            };
            const auto until = deadlineIn(std::chrono::seconds(2));
            while (!movedOn() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ::kill(pid, SIGSTOP);
        const auto until = deadlineIn(std::chrono::seconds(10));
        while (!allStopped(pid) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        held = heldIn(pid, folder);
        if (held.empty()) return held;
    }
    return held;
}

// A disk bound as the sync folder of a running service, with `folders` folders of
// `filesPerFolder` files synced, and another device (the phone) changing the server's files.
class UnmountWhileScanning : public testing::Test {
protected:
    void startSynced(int folders, int filesPerFolder, const std::map<std::string, Variant>& settings = {}) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        if (!mounts.tmpfs(disk, "work-disk"))
            GTEST_SKIP() << "mounting is not permitted here: " << mounts.problem();
        for (int d = 0; d < folders; ++d)
            for (int f = 0; f < filesPerFolder; ++f) {
                const std::string path = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
                makeDirs(disk + "/d" + std::to_string(d));
                save(path, "file " + path);
            }
        ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
        std::map<std::string, Variant> entries{{"syncfrequency", Variant(0)},
                                               {"loglevel", Variant("trace")},
                                               {"logfilesize", Variant("1000 M")},
                                               {"skipdeleteapproval", Variant(true)},
                                               // Scans come one after another while the folder is idle.
                                               {"totalsecswithoutscan", Variant("2")}};
        entries.insert(settings.begin(), settings.end());
        install.writeRunnableSettings(entries);
        install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        service = install.start();
        ASSERT_TRUE(eventually(
            [&] {
                return !service->running() || (fileExists(local + "/.dunmere-folder-id") &&
                                               install.storedFiles() >= static_cast<long long>(files.size()));
            },
            {}, std::chrono::minutes(10)))
            << install.seen(*service);
        ASSERT_TRUE(service->running()) << install.seen(*service);
    }

    // The user's file saved on the disk (mounted or not), as it is to end everywhere.
    void save(const std::string& path, const std::string& content) {
        writeFile(disk + "/" + path, content);
        files[path] = content;
    }
    // Another device's version of a file, as it is to end everywhere.
    void phoneSaves(const std::string& path, const std::string& content) {
        phone.putFile("phone", "/alice/Docs/" + path, content);
        files[path] = content;
    }

    // The user unmounts the disk (not lazily) at this moment of the service's work (as
    // stopHoldingNothing finds it): it works at the first try. The disk is away afterwards, and the
    // service runs on.
    void userUnmounts() {
        const int pid = service->pid();
        const std::string held = stopHoldingNothing(pid, local);
        const bool unmounted = held.empty() && ::umount2(local.c_str(), 0) == 0;
        const std::string error = std::strerror(errno);
        const std::string seen = unmounted ? std::string() : heldIn(pid, local);
        ::kill(pid, SIGCONT);
        EXPECT_EQ(held, "") << "the service never let go of the disk";
        if (held.empty()) {
            EXPECT_TRUE(unmounted) << "the user's unmount was refused: " << error << "; held: " << seen;
        }
        if (!unmounted) {
            EXPECT_TRUE(mounts.unmount(local)) << mounts.problem();
        }
    }

    // Every file in place on the disk and on the server (one listing), and nothing deleted there.
    void expectEverythingInPlace() {
        EXPECT_EQ(deletes(), 0u) << install.syncLogOfLastStart();
        std::map<std::string, long long> sizes;
        std::istringstream lines(server.control("/_test/tree", {}, true));
        for (std::string line; std::getline(lines, line);) {
            // "file <path> <size> v<version>"
            std::istringstream fields(line);
            std::string kind, path, version;
            long long size = -1;
            if (fields >> kind >> path >> size >> version && kind == "file") sizes[path] = size;
        }
        for (const auto& [path, content] : files) {
            EXPECT_EQ(sizes["/alice/Docs/" + path], static_cast<long long>(content.size())) << path;
            EXPECT_EQ(readFile(local + "/" + path), content) << path;
        }
    }
    bool synced(const std::string& path) {
        const std::string& content = files.at(path);
        return readFile(local + "/" + path) == content &&
               server.item("/alice/Docs/" + path)["size"] == std::to_string(content.size());
    }
    std::size_t deletes() const { return server.requests("/app/explorer/deletefile").size(); }

    TestServer server{TestServer::Options{true, {}}};
    SyncServerControl phone{server};
    ServiceInstall install;
    const std::string local = install.root() + "/Docs";
    const std::string disk = install.root() + "/disk";
    Mounts mounts;
    std::map<std::string, std::string> files;
    std::unique_ptr<ChildProcess> service;
};

// 3,000 files synced. Each round the user saves a file here while another device changes files
// on the server, so that the pass scans, uploads, downloads, places and saves; the user unmounts
// at a moment of it, each round a later one, from the save to the end of the pass; waits as a
// user does, mounts the disk back, and the round's changes sync.
TEST_F(UnmountWhileScanning, AUsersUnmountWorksAtTheFirstTryAtAnyMomentOfAPass) {
    ASSERT_NO_FATAL_FAILURE(startSynced(30, 100));
    if (IsSkipped()) return;
    std::mt19937 random(20260116);
    auto between = [&](int low, int high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random));
    };
    auto startRound = [&](int round) {
        for (int f = 0; f < 60; ++f)
            phoneSaves("d" + std::to_string(round % 30) + "/f" + std::to_string(f) + ".txt",
                       "phone " + std::to_string(round) + " " + std::to_string(f));
        save("round" + std::to_string(round) + ".txt", "saved in round " + std::to_string(round));
        return std::chrono::steady_clock::now();
    };
    auto roundSynced = [&](int round) {
        return synced("round" + std::to_string(round) + ".txt") &&
               synced("d" + std::to_string(round % 30) + "/f59.txt") &&
               synced("d" + std::to_string(round % 30) + "/f0.txt");
    };

    // How long such a round takes with no unmount, from the save until its changes are in place.
    std::chrono::milliseconds pass{};
    {
        const auto began = startRound(0);
        ASSERT_TRUE(eventually([&] { return roundSynced(0) || !service->running(); }, {}, kEventWait,
                               std::chrono::milliseconds(5)))
            << install.seen(*service);
        pass =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    }

    const int rounds = 16;
    for (int round = 1; round <= rounds; ++round) {
        // From the save (and the scan it starts) to the end of the pass, give or take 40 ms.
        const auto moment = pass * (round - 1) / (rounds - 1) + between(0, 40);
        SCOPED_TRACE("round " + std::to_string(round) + ", unmounted " + std::to_string(moment.count()) +
                     " ms after the save, of a pass of " + std::to_string(pass.count()) + " ms");
        const auto began = startRound(round);
        std::this_thread::sleep_until(began + moment);
        userUnmounts();
        std::this_thread::sleep_for(between(50, 650));
        ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
        ASSERT_TRUE(eventually([&] { return roundSynced(round) || !service->running(); }))
            << "the folder mounted back does not sync: " << install.seen(*service);
        ASSERT_TRUE(service->running()) << install.seen(*service);
        EXPECT_EQ(deletes(), 0u) << install.syncLogOfLastStart();
    }

    stopInOrder(*service);
    expectEverythingInPlace();
}

// The user saves a file while the server is slow to take it: the upload waits for the server's
// answer, the whole file (or its last piece) sent. The file is not held open meanwhile: the
// user's unmount works at the first try, and once the disk is back the file arrives whole.
struct SlowUpload {
    const char* name;
    std::size_t size;
    const char* heldPiece;  // the offset of the piece the server holds; "" for any
};

void PrintTo(const SlowUpload& row, std::ostream* out) { *out << row.name; }

class UnmountWhileUploading : public UnmountWhileScanning, public testing::WithParamInterface<SlowUpload> {};

TEST_P(UnmountWhileUploading, TheFileIsNotHeldOpenWhileTheServerTakesIt) {
    const SlowUpload row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSynced(2, 3));
    if (IsSkipped()) return;
    TestServer::Failure slow("/upload", "hold", 0, "", 0, 0, 1);
    if (*row.heldPiece) {
        slow.param = "offset";
        slow.value = row.heldPiece;
    }
    const std::size_t before = server.requests("/upload").size();
    server.scriptFailure(slow);
    std::string content(row.size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    save("d1/big.bin", content);
    auto held = [&] {
        const std::vector<LoggedRequest> uploads = server.requests("/upload");
        for (std::size_t i = before; i < uploads.size(); ++i)
            if (!*row.heldPiece ||
                uploads[i].uri.find(std::string("offset=") + row.heldPiece) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return held() || !service->running(); })) << install.seen(*service);
    // The server holds its answer; the upload lets go of the file once its last bytes are sent,
    // long before the upload would give up waiting (two minutes).
    ASSERT_TRUE(eventually([&] { return heldIn(service->pid(), local + "/d1").empty(); }, {},
                           std::chrono::seconds(30)))
        << "the file is held open while the server answers: " << heldIn(service->pid(), local);

    userUnmounts();
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    server.clearFailures();
    ASSERT_TRUE(eventually([&] {
        return server.item("/alice/Docs/d1/big.bin")["size"] == std::to_string(row.size);
    })) << install.seen(*service);
    ASSERT_TRUE(eventually([&] { return install.storedFiles() >= static_cast<long long>(files.size()); }))
        << install.seen(*service);
    stopInOrder(*service);
    EXPECT_EQ(server.fileContent("/alice/Docs/d1/big.bin"), content);
    expectEverythingInPlace();
}

INSTANTIATE_TEST_SUITE_P(Uploads, UnmountWhileUploading,
                         testing::Values(SlowUpload{"OneRequest", 4096, ""},
                                         // Larger than a piece (20 MiB): the second piece is held.
                                         SlowUpload{"InPieces", (20u << 20) + 4096, "20971520"}),
                         [](const testing::TestParamInfo<SlowUpload>& info) {
                             return std::string(info.param.name);
                         });

// The user saves a file while uploads are held to the smallest limit the settings take, 1 KiB/s:
// its upload goes on grant by grant for a minute and more. The file is opened only to read each
// grant, so the user's unmount works at the first try meanwhile and nothing is deleted; with the
// limit lifted (the service started again without it) and the disk back, the file arrives whole.
class UnmountWhileLimited : public UnmountWhileScanning, public testing::WithParamInterface<SlowUpload> {};

TEST_P(UnmountWhileLimited, AnUploadHeldBackByTheLimitDoesNotHoldItsFile) {
    const SlowUpload row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSynced(2, 3, {{"globalbwforupload", Variant(1LL)}}));
    if (IsSkipped()) return;
    // The server logs the upload's first request as it arrives (and keeps its answer): the upload
    // is under way, at 1 KiB/s.
    const std::size_t before = server.requests("/upload").size();
    server.scriptFailure(TestServer::Failure("/upload", "hold", 0, "", 0, 0, 1));
    std::string content(row.size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    save("d1/big.bin", content);
    ASSERT_TRUE(eventually([&] { return server.requests("/upload").size() > before || !service->running(); }))
        << install.seen(*service);
    ASSERT_TRUE(service->running()) << install.seen(*service);

    userUnmounts();
    server.clearFailures();
    EXPECT_EQ(server.item("/alice/Docs/d1/big.bin")["size"], "") << "sent at 1 KiB/s, yet complete";
    stopInOrder(*service);
    std::map<std::string, Variant> settings = install.readSettings();
    settings["globalbwforupload"] = Variant(-1LL);
    install.writeSettings(settings);
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
    service = install.start();
    ASSERT_TRUE(eventually([&] {
        return server.item("/alice/Docs/d1/big.bin")["size"] == std::to_string(row.size) ||
               !service->running();
    })) << install.seen(*service);
    ASSERT_TRUE(eventually([&] { return install.storedFiles() >= static_cast<long long>(files.size()); }))
        << install.seen(*service);
    stopInOrder(*service);
    EXPECT_TRUE(server.fileContent("/alice/Docs/d1/big.bin") == content);
    expectEverythingInPlace();
}

INSTANTIATE_TEST_SUITE_P(Uploads, UnmountWhileLimited,
                         testing::Values(SlowUpload{"OneRequest", 64 * 1024, ""},
                                         // Larger than a piece (20 MiB): the first piece is under way.
                                         SlowUpload{"InPieces", (20u << 20) + 4096, ""}),
                         [](const testing::TestParamInfo<SlowUpload>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace unmount_while_scanning
