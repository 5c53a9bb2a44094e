// The service tells a user's move from a look-alike by the file itself: a stored file missing at
// its path counts as moved only when the file found elsewhere in the folder is the same file, and
// nothing on a disk that changed counts as moved. A RAM disk inside the folder made anew at a boot
// and refilled with other files of the same sizes and times is held, nothing deleted on the
// server; an old backup of the folder mounted in its place after the user tidied up never deletes
// the tidied folder on the server; a file moved into a folder that then takes the file's name is
// found there and synced, never held for good. Real mounts as root; skipped where mounting is not
// permitted.
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/ServiceTestSupport.h"
#include "support/MountSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {
namespace movedfiles {

const char* const kIdentityFile = ".dunmere-folder-id";
// Said by the scan and again by the send step each time the folder is held.
const char* const kHeldText = "--confirm-replaced-folder";

void setTime(const std::string& path, long long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A copy of the tree below `from` at `to`, files with their modification times (as `cp -a` makes
// it, a backup's identity file included).
void copyWithTimes(const std::string& from, const std::string& to) {
    makeDirs(to);
    for (Poco::DirectoryIterator it(from), end; it != end; ++it) {
        const std::string target = to + "/" + it.name();
        if (it->isDirectory()) {
            copyWithTimes(it->path(), target);
        } else {
            writeFile(target, readFile(it->path()));
            Poco::File(target).setLastModified(it->getLastModified());
        }
    }
}

class MovedFilesDisk : public ::testing::Test {
protected:
    MovedFilesDisk() : server(TestServer::Options{true, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
    }

    void put(const std::string& path, const std::string& content, long long modified = 1700000000) {
        files[path] = content;
        phone.putFile("phone", "/alice/Docs/" + path, content, modified);
    }

    // Starts the service and waits until every file is there and recorded, and `markers` (folders
    // relative to the sync folder, "" for itself) hold their identity files.
    void start(const std::vector<std::string>& markers) {
        install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                       {"loglevel", Variant("trace")},
                                       {"totalsecswithoutscan", Variant("2")},
                                       {"skipdeleteapproval", Variant(true)}});
        install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        service = install.start();
        ASSERT_TRUE(eventually([&] {
            if (!service->running()) return true;
            for (const auto& [path, content] : files)
                if (!fileExists(local + "/" + path)) return false;
            for (const std::string& folder : markers)
                if (!fileExists(local + (folder.empty() ? "" : "/" + folder) + "/" + kIdentityFile))
                    return false;
            return storedFiles() >= static_cast<long long>(files.size());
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
    // The live file records stored at paths below `prefix`, and elsewhere; -1 while the database is busy.
    std::pair<long long, long long> storedFilesBelow(const std::string& prefix) const {
        try {
            wxSQLite3Database db;
            db.Open(install.data() + "/dunmere.db");
            wxSQLite3Statement count = db.PrepareStatement(
                "select sum(substr(LOCALFULLPATH, 1, ?1) = ?2), sum(substr(LOCALFULLPATH, 1, ?1) != ?2) from OBJECT "
                "where SYNCFOLDER = '/alice/Docs' and ISDELETED = 0 and TYPE = 1;");
            count.Bind(1, static_cast<int>(prefix.size()));
            count.Bind(2, prefix);
            wxSQLite3ResultSet rows = count.ExecuteQuery();
            if (!rows.NextRow()) return {0, 0};
            return {rows.GetInt64(0), rows.GetInt64(1)};
        } catch (const wxSQLite3Exception&) {
            return {-1, -1};
        }
    }
    std::size_t deletes() const { return server.requests("/app/explorer/deletefile").size(); }
    std::size_t serverPasses() const {
        return server.requests("/app/sync/getsyncfolderlist").size() +
               server.requests("/app/sync/getsyncfolderstatusset").size();
    }
    std::string log() const { return install.syncLogOfLastStart(); }

    // The folder was said to be held, or something was deleted on the server; then two more
    // server passes ran.
    void waitHeldOrDeleted(std::size_t deletesBefore) {
        ASSERT_TRUE(eventually([&] {
            return occurrences(log(), kHeldText) > 0 || deletes() > deletesBefore;
        })) << "never held: "
            << log();
        const std::size_t passes = serverPasses();
        ASSERT_TRUE(eventually([&] { return serverPasses() >= passes + 2 || deletes() > deletesBefore; }))
            << log();
    }

    // The server's items below the folder by relative path: a file's content, "<dir>" for a folder.
    std::map<std::string, std::string> serverTree() { return server.contentsBelow("/alice/Docs"); }

    // The user moves every item of the folder into a new folder "Archive"; what the server then
    // holds once that synced.
    std::map<std::string, std::string> tidyUp(const std::vector<std::string>& folders) {
        std::map<std::string, std::string> archived{{"Archive", "<dir>"}};
        for (const std::string& folder : folders) archived["Archive/" + folder] = "<dir>";
        for (const auto& [path, content] : files) archived["Archive/" + path] = content;
        makeDirs(local + "/Archive");
        for (const std::string& name : namesIn(local))
            if (name != "Archive" && name[0] != '.') {
                EXPECT_EQ(::rename((local + "/" + name).c_str(), (local + "/Archive/" + name).c_str()), 0)
                    << name;
            }
        return archived;
    }
    // The service started again after a tidy-up: it is synced, on the server and in the records,
    // with no hold on the way.
    void expectTidiedUp(const std::map<std::string, std::string>& archived) {
        service = install.start();
        ASSERT_TRUE(eventually([&] {
            return occurrences(log(), kHeldText) > 0 ||
                   (serverTree() == archived &&
                    storedFilesBelow("Archive/") ==
                        std::make_pair(static_cast<long long>(files.size()), 0LL));
        })) << log();
        EXPECT_EQ(log().find("is held"), std::string::npos) << "the tidy-up itself is never held: " << log();
        EXPECT_EQ(serverTree(), archived) << log();
        ASSERT_NO_FATAL_FAILURE(stop());
    }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    Mounts mounts;
    std::string local;
    std::map<std::string, std::string> files;
    std::unique_ptr<ChildProcess> service;
};

// A RAM disk mounted inside the folder holds six of its 17 files. The machine boots: the service
// stops, the RAM disk is made anew and refilled with its identity file and six other files of the
// same sizes and times at other paths, and the service starts again. The six stored files are not
// on it: the disk is held, and none of them is deleted on the server.
TEST_F(MovedFilesDisk, ARamDiskRefilledAtABootWithLookAlikesIsHeld) {
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(local + "/ram", "ramdisk"));
    for (int i = 0; i < 11; ++i)
        put("f" + std::to_string(i) + ".txt", "file " + std::to_string(i), 1700000000 + i);
    for (int i = 0; i < 6; ++i)
        put("ram/r" + std::to_string(i) + ".txt", "ram " + std::to_string(i), 1700001000 + i);
    ASSERT_NO_FATAL_FAILURE(start({"", "ram"}));
    const std::size_t before = deletes();
    ASSERT_NO_FATAL_FAILURE(stop());

    // The boot: the disk made anew, refilled by a script.
    const std::string identity = readFile(local + "/ram/" + kIdentityFile);
    ASSERT_TRUE(mounts.unmount(local + "/ram")) << mounts.problem();
    ASSERT_TRUE(mounts.tmpfs(local + "/ram", "ramdisk")) << mounts.problem();
    writeFile(local + "/ram/" + kIdentityFile, identity);
    makeDirs(local + "/ram/cache");
    for (int i = 0; i < 6; ++i) {
        const std::string path = local + "/ram/cache/c" + std::to_string(i) + ".txt";
        writeFile(path, "new " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(setTime(path, 1700001000 + i));
    }
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(waitHeldOrDeleted(before));
    EXPECT_EQ(deletes(), before) << log();
    for (const auto& [path, content] : files)
        EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content) << path;
    EXPECT_EQ(log().find("found elsewhere in it (moved, not gone)"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The user keeps an old backup of the folder (`cp -a`, its identity file with it), then moves
// everything into "Archive", which syncs. The backup disk mounted on the folder holds every file
// the folder stored before at its old path: it is not the folder, and "Archive" is never deleted
// on the server.
TEST_F(MovedFilesDisk, AnOldBackupMountedOnTheFolderNeverDeletesWhatTheUserTidied) {
    const std::string backup = install.root() + "/backup";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(backup, "backupdisk"));
    for (int i = 0; i < 12; ++i)
        put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i), 1700000000 + i);
    for (int i = 0; i < 2; ++i) put("Letters/" + std::to_string(i) + ".txt", "letter " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(start({""}));
    ASSERT_NO_FATAL_FAILURE(copyWithTimes(local, backup));
    ASSERT_TRUE(fileExists(backup + "/" + kIdentityFile));

    std::map<std::string, std::string> archived{{"Archive", "<dir>"}, {"Archive/Letters", "<dir>"}};
    for (const auto& [path, content] : files) archived["Archive/" + path] = content;
    makeDirs(local + "/Archive");
    for (const std::string& name : namesIn(local))
        if (name != "Archive" && name[0] != '.') {
            ASSERT_EQ(::rename((local + "/" + name).c_str(), (local + "/Archive/" + name).c_str()), 0)
                << name;
        }
    // Synced: on the server, and in the records the pass saves at its end.
    ASSERT_TRUE(eventually([&] {
        return serverTree() == archived &&
               storedFilesBelow("Archive/") == std::make_pair(static_cast<long long>(files.size()), 0LL);
    })) << log();
    ASSERT_EQ(log().find("is held"), std::string::npos) << "the tidy-up itself is never held: " << log();

    const std::size_t before = deletes();
    ASSERT_TRUE(mounts.bind(backup, local)) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(waitHeldOrDeleted(before));
    EXPECT_EQ(deletes(), before) << log();
    EXPECT_EQ(serverTree(), archived) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(serverTree(), archived);
}

// A file "x" moved into the folder "a", and "a" then renamed "x": the folder that took the file's
// path is read, the file and the folder's other files are found in it, and all of it syncs with no
// hold.
TEST_F(MovedFilesDisk, AFolderTakingTheNameOfAFileMovedIntoItIsReadAndSynced) {
    put("x", "the x file", 1700000000);
    put("a/1.txt", "one", 1700000001);
    put("a/2.txt", "two", 1700000002);
    ASSERT_NO_FATAL_FAILURE(start({""}));

    ASSERT_EQ(::rename((local + "/x").c_str(), (local + "/a/x").c_str()), 0);
    ASSERT_EQ(::rename((local + "/a").c_str(), (local + "/x").c_str()), 0);
    const std::map<std::string, std::string> expected{
        {"x", "<dir>"}, {"x/x", "the x file"}, {"x/1.txt", "one"}, {"x/2.txt", "two"}};
    ASSERT_TRUE(eventually([&] { return serverTree() == expected; })) << log();
    EXPECT_EQ(log().find("lost every one of its items"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(serverTree(), expected);
    EXPECT_EQ(readFile(local + "/x/x"), "the x file");
    EXPECT_EQ(readFile(local + "/x/1.txt"), "one");
}

// A stick that keeps no birth times and numbers its files anew at each mount (exFAT through
// FUSE) is the synced folder: 60 files, some in folders. The service stops, the stick is plugged
// in again and the user moves everything into "Archive": the files are the stored ones, told by
// their content, and the tidy-up syncs with no hold.
TEST_F(MovedFilesDisk, AStickPluggedInAgainAndTidiedUpSyncsWithoutAHold) {
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(install.root() + "/stick.img", 16, device) &&
                              mounts.mountExfat(device, local));
    // The stick held other files before: the numbers its files get now are none of those the next
    // mount hands out first, as on a stick in use.
    for (int i = 0; i < 200; ++i) {
        const std::string before = local + "/before" + std::to_string(i);
        writeFile(before, "");
        ASSERT_EQ(::unlink(before.c_str()), 0);
    }
    for (int i = 0; i < 30; ++i)
        put("f" + std::to_string(i) + ".txt", "file " + std::to_string(i), 1700000000 + i);
    for (int i = 0; i < 20; ++i) put("Letters/l" + std::to_string(i) + ".txt", "letter " + std::to_string(i));
    for (int i = 0; i < 10; ++i)
        put("Letters/Old/o" + std::to_string(i) + ".txt", "old " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(start({""}));
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_TRUE(mounts.unmount(local)) << mounts.problem();
    ASSERT_TRUE(mounts.mountExfat(device, local)) << mounts.problem();
    const std::map<std::string, std::string> archived = tidyUp({"Letters", "Letters/Old"});
    ASSERT_NO_FATAL_FAILURE(expectTidiedUp(archived));
    // Each file is read once: by the check that tells it by its content, whose reading the save
    // that keeps the file's identity at its new path takes, rather than reading every file again
    // (as long again as the check on a slow stick).
    const std::string pass = log();
    std::map<std::string, int> readOtherThanOnce;
    for (const auto& [path, content] : files) {
        const int reads = occurrences(pass, "CHECKSUM CALC:[" + local + "/Archive/" + path + "][0]");
        if (reads != 1) readOtherThanOnce[path] = reads;
    }
    EXPECT_EQ(readOtherThanOnce, (std::map<std::string, int>{})) << pass;
}

// The folder synced with a version that kept no file identities, and "checkcrc" off: no
// checksums either. The service is stopped for the upgrade, and meanwhile the user moves
// everything into "Archive": the new version takes the tidy-up as moves, with no hold.
TEST_F(MovedFilesDisk, AnOlderDatabaseTidiedUpWhileTheServiceWasStoppedSyncsWithoutAHold) {
    for (int i = 0; i < 12; ++i)
        put("f" + std::to_string(i) + ".txt", "content " + std::to_string(i), 1700000000 + i);
    for (int i = 0; i < 2; ++i) put("Letters/" + std::to_string(i) + ".txt", "letter " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(start({""}));
    ASSERT_NO_FATAL_FAILURE(stop());
    {
        wxSQLite3Database db;
        db.Open(install.data() + "/dunmere.db");
        db.ExecuteUpdate("drop table FILEIDENTITY;");
        ASSERT_EQ(db.ExecuteScalar("select count(*) from OBJECT where FILECRC != '';"), 0);
    }

    const std::map<std::string, std::string> archived = tidyUp({"Letters"});
    ASSERT_NO_FATAL_FAILURE(expectTidiedUp(archived));
}

}  // namespace movedfiles
}  // namespace
