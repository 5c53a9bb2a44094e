// The service with a bind-mounted sync folder of 3,000 files, unmounted by the user again and again
// while scans and passes run: each plain unmount works at the first try (the service holds the
// folder open only while a step reads or writes through it, never from a step's look to its end),
// nothing is deleted on the server, and the folder syncs again once mounted back. The test mounts
// disks (tmpfs and bind mounts, as root) and skips where mounting is not permitted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace unmount_while_scanning {

const int kFolders = 30;
const int kFilesPerFolder = 100;
// Said by the scan each time the folder is held (the bare folder the unmount leaves).
const char* const kHeldNow = "--confirm-replaced-folder";
// The listing of the whole folder is read: the scan goes on to weigh and check it.
const char* const kScanRead = "MwA: Scan complete";
// The end step has loaded the folder's records: it goes on to apply the server's changes and save.
const char* const kEndStepLoaded = "EndSync: Loaded DataStore took";

// Follows the sync log from where it ends now: each look reads only what was written since.
class LogFollower {
public:
    explicit LogFollower(const std::string& path) : path_(path) {
        struct stat st;
        if (::stat(path_.c_str(), &st) == 0) offset_ = st.st_size;
    }
    // The next whole line written since, holding `part` (and not `unless`), or "" when none is.
    std::string next(const std::string& part, const std::string& unless = "") {
        std::ifstream file(path_, std::ios::binary);
        if (!file) return "";
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        if (size < offset_) offset_ = 0;  // rolled over
        file.seekg(offset_);
        std::string text(static_cast<std::size_t>(size - offset_), '\0');
        file.read(&text[0], static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            if (line.find(part) != std::string::npos &&
                (unless.empty() || line.find(unless) == std::string::npos)) {
                offset_ += static_cast<std::streamoff>(end + 1);
                return line;
            }
        }
        offset_ += static_cast<std::streamoff>(start);
        return "";
    }

private:
    std::string path_;
    std::streamoff offset_ = 0;
};

TEST(UnmountWhileScanning, AUsersUnmountWorksAtTheFirstTryAndCostsTheServerNothing) {
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    SyncServerControl phone(server);
    phone.makeFolder("phone", "/alice/Docs");

    ServiceInstall install;
    const std::string local = install.root() + "/Docs";
    const std::string disk = install.root() + "/disk";
    Mounts mounts;
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(disk, "work-disk"));
    std::map<std::string, std::string> files;
    for (int d = 0; d < kFolders; ++d)
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const std::string path = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
            files[path] = "file " + path;
        }
    for (const auto& [path, content] : files) {
        makeDirs(disk + "/" + path.substr(0, path.find('/')));
        writeFile(disk + "/" + path, content);
    }
    ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();

    install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                   {"loglevel", Variant("trace")},
                                   {"logfilesize", Variant("1000 M")},
                                   {"skipdeleteapproval", Variant(true)},
                                   // Scans come one after another while the folder is idle.
                                   {"totalsecswithoutscan", Variant("2")}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    auto service = install.start();
    auto log = [&] { return install.syncLogOfLastStart(); };
    auto deletes = [&] { return server.requests("/app/explorer/deletefile").size(); };
    auto storedFiles = [&] { return install.storedFiles(); };
    ASSERT_TRUE(eventually(
        [&] {
            return !service->running() || (fileExists(local + "/.dunmere-folder-id") &&
                                           storedFiles() >= static_cast<long long>(files.size()));
        },
        {}, std::chrono::minutes(10)))
        << install.seen(*service);
    ASSERT_TRUE(service->running()) << install.seen(*service);

    // Each round a file saved on the disk sets a scan and a pass going, and the user unmounts the
    // disk while the scan weighs what it read, or while the end step applies the server's record
    // of what was sent; the disk is mounted back and the folder syncs again.
    for (int round = 0; round < 4; ++round) {
        const bool inTheScan = round % 2 == 0;
        SCOPED_TRACE(std::string("round ") + std::to_string(round) +
                     (inTheScan ? ", in the scan" : ", in the end step"));
        LogFollower follower(install.syncLog());
        const std::string saved = "round" + std::to_string(round) + ".txt";
        writeFile(local + "/" + saved, "saved before unmount " + std::to_string(round));
        files[saved] = "saved before unmount " + std::to_string(round);
        // The listing of the whole folder (not the bare one an unmount leaves), or the end step.
        std::string moment;
        ASSERT_TRUE(eventually(
            [&] {
                moment = inTheScan ? follower.next(kScanRead, " 0 files") : follower.next(kEndStepLoaded);
                return !moment.empty() || !service->running();
            },
            {}, kEventWait, std::chrono::milliseconds(1)))
            << install.seen(*service);
        ASSERT_TRUE(service->running()) << install.seen(*service);

        const int unmounted = ::umount2(local.c_str(), 0);
        const int error = errno;
        if (unmounted != 0) {
            ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
        }
        ASSERT_EQ(unmounted, 0) << "the user's unmount after \"" << moment << "\": " << std::strerror(error);

        // The bare folder is held: nothing of it goes to the server.
        ASSERT_TRUE(eventually([&] { return !follower.next(kHeldNow).empty() || deletes() > 0; }))
            << "the unmount was not noticed: " << install.seen(*service);
        EXPECT_EQ(deletes(), 0u) << log();

        ASSERT_TRUE(mounts.bind(disk, local)) << mounts.problem();
        const std::string back = "back" + std::to_string(round) + ".txt";
        writeFile(local + "/" + back, "saved once mounted back " + std::to_string(round));
        files[back] = "saved once mounted back " + std::to_string(round);
        ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/" + back) || !service->running(); },
                               {}, std::chrono::minutes(1)))
            << "the folder mounted back does not sync: " << install.seen(*service);
    }

    service->signal(SIGTERM);
    const std::optional<int> code = service->waitExit(120000);
    ASSERT_TRUE(code) << "no orderly stop";
    EXPECT_EQ(*code, 0) << service->errors();
    EXPECT_EQ(deletes(), 0u) << log();
    // Every file on the server at its size (one listing), the ones saved in the rounds read whole,
    // and every file still on the disk.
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
        if (path.find('/') == std::string::npos) {
            EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;
        }
        EXPECT_EQ(readFile(local + "/" + path), content) << path;
    }
}

}  // namespace unmount_while_scanning
