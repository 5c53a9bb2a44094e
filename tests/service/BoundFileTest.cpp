// The service with a file bound in the sync folder (a file that is a mount point, a password safe
// kept elsewhere): the server's new version is written into it in place, and a write cut short (the
// service killed in the middle of it, a disk that runs out of room) is written again from the
// server's version, never taken for the user's edit nor sent, while a save of the user's made
// meanwhile is the user's (kept, the server's version beside it as a conflict copy); a write the
// server's move, deletion or newer version overtakes ends with a whole version in the file; a bound
// file the server renames or deletes stays where the user bound it, the server's change is taken,
// and the file is not sent again until it changes; a save landing as a write begins is the user's;
// a file unbound for good, or a folder removed from sync and added again, keeps nothing of a write
// that waited. Real bind mounts as root; skipped where mounting is not permitted.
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
                                       {"totalsecswithoutscan", Variant("2")},
                                       {"allowcentralmgmt", Variant(centralManagement)}});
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

    void stop() { stopInOrder(*service); }

    long long storedFiles() const { return install.storedFiles(); }
    void refuseDownloadsOf(const std::string& relative) {
        dunmere::test::refuseDownloadsOf(server, "/alice/Docs/" + relative);
    }
    std::size_t downloadsOf(const std::string& relative) const {
        return dunmere::test::downloadsOf(server, "/alice/Docs/" + relative);
    }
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

    // With the bound file `source` (holding `before`, bound at "vault.bin") synced, another device
    // saves `saved` (of the same size); the service is killed (kill -9) once 1 MiB of it is written
    // into the bound file. `onServer` is the server's item then.
    void killInTheWrite(const std::string& source, const std::string& before, const std::string& saved,
                        SyncItemFacts& onServer) {
        for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
        // The process stops itself once 1 MiB of a version is written into a bound file.
        install.overrides()["DUNMERE_TEST_STOP_IN_BOUND_WRITE"] = std::to_string(1 << 20);
        ASSERT_NO_FATAL_FAILURE(startSynced("vault.bin", before));

        phone.putFile("phone", "/alice/Docs/vault.bin", saved, 1700000900);
        onServer = phone.item("/alice/Docs/vault.bin");
        ASSERT_TRUE(eventually([&] { return service->stopped() || !service->running(); })) << log();
        ASSERT_TRUE(service->running()) << log();
        const std::string cut = readFile(source);
        ASSERT_EQ(cut.size(), before.size());
        ASSERT_EQ(cut.substr(0, 1 << 20), saved.substr(0, 1 << 20)) << "cut in the middle of the write";
        ASSERT_EQ(cut.substr(cut.size() - 4096), before.substr(before.size() - 4096))
            << "cut in the middle of the write";
        service->signal(SIGKILL);
        ASSERT_TRUE(service->waitExit());
        install.overrides().erase("DUNMERE_TEST_STOP_IN_BOUND_WRITE");
    }

    // The user's save `mine` into the bound file `name` (bound from `source`) meets the server's
    // version `saved` (the server's item `onServer`): the save stays, the server's version lands
    // beside it as a conflict copy, and nothing goes up over it; once the user resolves the
    // conflict by removing the copy, the save goes up.
    void keptAsAConflictThenSent(const std::string& name, const std::string& source, const std::string& mine,
                                 const std::string& saved, const SyncItemFacts& onServer) {
        ASSERT_TRUE(eventually([&] { return conflictCopies().size() == 1; })) << log();
        ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
        EXPECT_EQ(readFile(source), mine);
        EXPECT_EQ(readFile(local + "/" + name), mine);
        const std::set<std::string> copies = conflictCopies();
        ASSERT_EQ(copies.size(), 1u) << log();
        EXPECT_TRUE(readFile(local + "/" + *copies.begin()) == saved) << "the server's version beside it";
        EXPECT_TRUE(server.fileContent("/alice/Docs/" + name) == saved);
        EXPECT_EQ(phone.item("/alice/Docs/" + name).updateVersion, onServer.updateVersion)
            << "nothing sent over the server's version while the conflict stands";

        ASSERT_EQ(::unlink((local + "/" + *copies.begin()).c_str()), 0);
        ASSERT_TRUE(eventually([&] { return server.fileContent("/alice/Docs/" + name) == mine; })) << log();
        EXPECT_EQ(readFile(source), mine);
    }

    // The rows of that kind the sync database keeps ("BOUNDWRITE", "BOUNDKEPT", "CASELEFTOUT");
    // -1 while the database is busy.
    long long keptRows(const std::string& kind) const {
        try {
            wxSQLite3Database db;
            db.Open(install.data() + "/dunmere.db");
            wxSQLite3Statement count = db.PrepareStatement("select count(*) from CONFIG where KEY = ?;");
            count.Bind(1, kind);
            wxSQLite3ResultSet rows = count.ExecuteQuery();
            return rows.NextRow() ? rows.GetInt64(0) : 0;
        } catch (const wxSQLite3Exception&) {
            return -1;
        }
    }
    // The writes into bound files whose copies the data folder keeps.
    std::size_t keptCopies() const { return namesIn(install.data() + "/.boundwrites").size(); }

    // With the service stopped: the server pushes a configuration that selects these server
    // folders (with local folders of the same names here), taken at the next start.
    void selectByConfiguration(const std::vector<std::string>& names) {
        dunmere::test::selectByConfiguration(server, install, names,
                                             "select-" + std::to_string(++configurations));
    }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    Mounts mounts;
    std::string local;
    std::map<std::string, std::string> files;
    std::unique_ptr<ChildProcess> service;
    bool centralManagement = false;
    int configurations = 0;
};

// The service killed (kill -9) while it writes the server's new version into a bound file of
// 8 MiB: after the restart the file holds the server's bytes exactly, with the server's time; the
// half-written file is neither taken for the user's edit (no conflict copy) nor sent.
TEST_F(BoundFile, AWriteCutShortByAKillIsWrittenAgainAfterTheRestart) {
    const std::size_t size = 8 << 20;
    const std::string source = install.root() + "/vault.bin";
    const std::string before = boundPattern('a', size), saved = boundPattern('b', size);
    MOUNT_OR_SKIP(mounts, bind(source, "vault.bin", before));
    SyncItemFacts onServer;
    ASSERT_NO_FATAL_FAILURE(killInTheWrite(source, before, saved, onServer));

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

// The service killed in the middle of that write, and the user saves the bound file before the
// service starts again: the save is the user's. It stays in the bound file, the server's version
// lands beside it as a conflict copy and nothing is sent over it while the conflict stands; once
// the user resolves it (keeping theirs), the save goes up.
TEST_F(BoundFile, AUsersSaveAfterAWriteCutByAKillIsKeptAsAConflict) {
    const std::size_t size = 8 << 20;
    const std::string source = install.root() + "/vault.bin";
    const std::string before = boundPattern('a', size), saved = boundPattern('b', size);
    const std::string mine = "the user's own save, made while the service was down";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.bin", before));
    SyncItemFacts onServer;
    ASSERT_NO_FATAL_FAILURE(killInTheWrite(source, before, saved, onServer));

    writeFile(source, mine);
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(keptAsAConflictThenSent("vault.bin", source, mine, saved, onServer));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A bound file made read-only while another device's version waits to be written into it; the
// user saves into it (through the file it is bound from) and makes it writable again: the save is
// the user's, kept as a conflict as above, and the wait was said once.
TEST_F(BoundFile, AUsersSaveIntoABoundFileWhoseWriteWaitsIsKeptAsAConflict) {
    const std::string source = install.root() + "/vault.kdbx";
    const std::string mine = "the password safe with the user's new entry";
    const std::string saved = "the password safe saved on the phone";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/vault.kdbx"));

    phone.putFile("phone", "/alice/Docs/vault.kdbx", saved, 1700000900);
    const SyncItemFacts onServer = phone.item("/alice/Docs/vault.kdbx");
    const std::string said = kBoundWaits + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    ASSERT_EQ(readFile(source), "the password safe");

    writeFile(source, mine);
    ASSERT_TRUE(mounts.remountBindWritable(local + "/vault.kdbx")) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(keptAsAConflictThenSent("vault.kdbx", source, mine, saved, onServer));
    EXPECT_EQ(occurrences(log(), said), 1) << log();
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A write waits (the bind read-only) and another device saves a newer version that the server
// cannot serve (it drops every download of it); the user saves into the bound file and makes it
// writable again. The save stays and is not sent over the version not seen here; once the server
// serves it, the save is kept as a conflict as above.
TEST_F(BoundFile, ASaveWhileTheServersNewerVersionCannotBeServedIsKeptAsAConflict) {
    const std::string source = install.root() + "/vault.kdbx";
    const std::string mine = "the password safe with the user's new entry";
    const std::string later = "the password safe saved on the phone again, later";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/vault.kdbx"));

    phone.putFile("phone", "/alice/Docs/vault.kdbx", "the password safe saved on the phone", 1700000900);
    const std::string said = kBoundWaits + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();
    refuseDownloadsOf("vault.kdbx");
    phone.putFile("phone", "/alice/Docs/vault.kdbx", later, 1700001800);
    const std::size_t asked = downloadsOf("vault.kdbx");
    ASSERT_TRUE(eventually([&] { return downloadsOf("vault.kdbx") >= asked + 2; })) << log();

    writeFile(source, mine);
    ASSERT_TRUE(mounts.remountBindWritable(local + "/vault.kdbx")) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_EQ(readFile(source), mine) << log();
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(uploadsOf("vault.kdbx"), 1u) << "sent only when first synced: " << log();
    EXPECT_TRUE(server.fileContent("/alice/Docs/vault.kdbx") == later);

    server.clearFailures();
    ASSERT_TRUE(eventually([&] { return conflictCopies().size() == 1; })) << log();
    // Each failed download had the server look at its record again, which stamps it anew.
    const SyncItemFacts onServer = phone.item("/alice/Docs/vault.kdbx");
    ASSERT_NO_FATAL_FAILURE(keptAsAConflictThenSent("vault.kdbx", source, mine, later, onServer));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The service killed in the middle of a write into a bound file; while it is down the user makes
// the bind read-only and the server deletes the file. The write ends: as long as the half-written
// file cannot be written back it is told once, kept as it is and not sent; once it can, it holds
// the version it had before the write, whole, and the user's next save goes up as a new file.
TEST_F(BoundFile, AWriteCutByAKillThatTheServersDeletionOvertakesEndsWithTheWholeFile) {
    const std::size_t size = 8 << 20;
    const std::string source = install.root() + "/vault.bin";
    const std::string before = boundPattern('a', size), saved = boundPattern('b', size);
    MOUNT_OR_SKIP(mounts, bind(source, "vault.bin", before));
    SyncItemFacts onServer;
    ASSERT_NO_FATAL_FAILURE(killInTheWrite(source, before, saved, onServer));
    const std::string cut = readFile(source);
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/vault.bin"));
    phone.remove("phone", "/alice/Docs/vault.bin");

    service = install.start();
    const std::string told = ":E: ERROR: The file bound at " + local +
                             "/vault.bin was left part-written and the server no longer has it there";
    ASSERT_TRUE(eventually([&] { return log().find(told) != std::string::npos; })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_TRUE(readFile(source) == cut);
    EXPECT_EQ(occurrences(log(), told), 1) << log();
    EXPECT_EQ(uploadsOf("vault.bin"), 1u) << "sent only when first synced: " << log();
    EXPECT_FALSE(server.exists("/alice/Docs/vault.bin")) << log();

    ASSERT_TRUE(mounts.remountBindWritable(local + "/vault.bin")) << mounts.problem();
    const std::string kept = "Kw Kept the file bound at " + local + "/vault.bin";
    ASSERT_TRUE(eventually([&] { return log().find(kept) != std::string::npos; })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_TRUE(readFile(source) == before) << "the last whole version";
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(uploadsOf("vault.bin"), 1u) << log();
    EXPECT_FALSE(server.exists("/alice/Docs/vault.bin")) << log();

    writeFile(source, "the user's own save");
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/vault.bin") &&
               server.fileContent("/alice/Docs/vault.bin") == "the user's own save";
    })) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A write waits (the bind read-only) and the user takes the bind away: the folder is held, and the
// server's deletion of the file meanwhile waits with it. Bound again, the write ends with the file
// as it was, kept where the user bound it; nothing is sent from the empty file under the bind.
TEST_F(BoundFile, AWriteThatWaitsWhileTheFileIsUnboundEndsWithTheServersDeletion) {
    const std::string source = install.root() + "/vault.kdbx";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/vault.kdbx"));
    phone.putFile("phone", "/alice/Docs/vault.kdbx", "the password safe saved on the phone", 1700000900);
    const std::string said = kBoundWaits + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();

    const int holds = occurrences(log(), "lost the disk that was mounted inside it");
    ASSERT_TRUE(mounts.unmount(local + "/vault.kdbx")) << mounts.problem();
    ASSERT_TRUE(eventually([&] {
        return occurrences(log(), "lost the disk that was mounted inside it") > holds;
    })) << log();
    phone.remove("phone", "/alice/Docs/vault.kdbx");
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    ASSERT_TRUE(mounts.bind(source, local + "/vault.kdbx")) << mounts.problem();
    const std::string kept = "Kw Kept the file bound at " + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(kept) != std::string::npos; })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_EQ(readFile(source), "the password safe");
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(uploadsOf("vault.kdbx"), 1u) << "sent only when first synced: " << log();
    EXPECT_FALSE(server.exists("/alice/Docs/vault.kdbx")) << log();
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A save of the user's lands in a bound file after the step found it unchanged and before what it
// holds is copied for the write of another device's version (the service stopped right there): the
// save is never taken for what the file held, nor written over. It stays, the server's version
// lands beside it as a conflict copy, and once the user resolves it the save goes up.
TEST_F(BoundFile, ASaveBetweenTheCheckAndTheCopyBeforeTheWriteIsTheUsers) {
    const std::string source = install.root() + "/vault.kdbx";
    const std::string mine = "the password safe with the entry saved just then";
    const std::string saved = "the password safe saved on the phone";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    install.overrides()["DUNMERE_TEST_STOP_BEFORE_BOUND_COPY"] = "1";
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));

    phone.putFile("phone", "/alice/Docs/vault.kdbx", saved, 1700000900);
    const SyncItemFacts onServer = phone.item("/alice/Docs/vault.kdbx");
    ASSERT_TRUE(eventually([&] { return service->stopped() || !service->running(); })) << log();
    ASSERT_TRUE(service->running()) << log();
    writeFile(source, mine);
    service->signal(SIGCONT);
    ASSERT_NO_FATAL_FAILURE(keptAsAConflictThenSent("vault.kdbx", source, mine, saved, onServer));
    EXPECT_EQ(keptCopies(), 0u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A write waits (the bind read-only); the user takes the bind away for good (unmounts it and,
// the service stopped, confirms the mount gone) and puts a file of their own there, and the server
// deletes the file. The write ends: the file is the user's like any other, kept (changed since it
// was synced) and sent as a new file; nothing of the write is left in the data folder.
TEST_F(BoundFile, AWriteWhoseFileIsUnboundForGoodEndsAndTheFileIsTheUsers) {
    const std::string source = install.root() + "/vault.kdbx";
    const std::string mine = "a password safe of the user's own, no longer bound";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/vault.kdbx"));
    phone.putFile("phone", "/alice/Docs/vault.kdbx", "the password safe saved on the phone", 1700000900);
    const std::string said = kBoundWaits + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();

    const int holds = occurrences(log(), "lost the disk that was mounted inside it");
    ASSERT_TRUE(mounts.unmount(local + "/vault.kdbx")) << mounts.problem();
    ASSERT_TRUE(eventually([&] {
        return occurrences(log(), "lost the disk that was mounted inside it") > holds;
    })) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
    std::string printed;
    ASSERT_EQ(install.confirmReplacedFolder(local + "/vault.kdbx", &printed), 0) << printed;
    writeFile(local + "/vault.kdbx", mine);
    phone.remove("phone", "/alice/Docs/vault.kdbx");

    service = install.start();
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/vault.kdbx") &&
               server.fileContent("/alice/Docs/vault.kdbx") == mine;
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_EQ(readFile(local + "/vault.kdbx"), mine);
    EXPECT_EQ(readFile(source), "the password safe");
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(occurrences(log(), "Not sent while the server's version is written into the file bound there"),
              0)
        << log();
    EXPECT_EQ(keptRows("BOUNDWRITE"), 0);
    EXPECT_EQ(keptCopies(), 0u);
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A write waits (the bind read-only) when the folder is removed from sync (a configuration the
// server pushes): the pending write, its copies in the data folder and the rest of what was kept
// for the folder go with it. While it is out of sync the user makes the bind writable again, or
// takes it away and keeps a plain file of that name; the folder added again inherits nothing: the
// file is the user's, kept as it is with the server's version beside it as a conflict copy (never
// written over as the old write's), and it goes up once the user resolves the conflict.
class BoundFileOfAFolderRemovedFromSync : public BoundFile, public ::testing::WithParamInterface<bool> {};

TEST_P(BoundFileOfAFolderRemovedFromSync, AddedAgainTheFolderInheritsNothing) {
    const bool stillBound = GetParam();
    const std::string source = install.root() + "/vault.kdbx";
    const std::string saved = "the password safe saved on the phone";
    const std::string mine = "a password safe of the user's own, no longer bound";
    centralManagement = true;
    phone.makeFolder("phone", "/alice/Other");
    makeDirs(install.root() + "/Other");
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/vault.kdbx"));
    phone.putFile("phone", "/alice/Docs/vault.kdbx", saved, 1700000900);
    const SyncItemFacts onServer = phone.item("/alice/Docs/vault.kdbx");
    const std::string said = kBoundWaits + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();
    ASSERT_EQ(keptRows("BOUNDWRITE"), 1);
    ASSERT_EQ(keptCopies(), 1u);
    ASSERT_NO_FATAL_FAILURE(stop());

    selectByConfiguration({"Other"});
    service = install.start();
    ASSERT_TRUE(eventually([&] {
        return log().find("Selective sync folder removed by configuration: /alice/Docs") !=
                   std::string::npos &&
               keptRows("BOUNDWRITE") == 0 && keptCopies() == 0;
    })) << log()
        << "\nrows " << keptRows("BOUNDWRITE") << ", copies " << keptCopies();
    EXPECT_EQ(storedFiles(), 0);
    ASSERT_NO_FATAL_FAILURE(stop());

    std::string holds = "the password safe";
    if (stillBound) {
        ASSERT_TRUE(mounts.remountBindWritable(local + "/vault.kdbx")) << mounts.problem();
    } else {
        ASSERT_TRUE(mounts.unmount(local + "/vault.kdbx")) << mounts.problem();
        writeFile(local + "/vault.kdbx", mine);
        holds = mine;
    }
    selectByConfiguration({"Docs", "Other"});
    service = install.start();
    ASSERT_NO_FATAL_FAILURE(
        keptAsAConflictThenSent("vault.kdbx", local + "/vault.kdbx", holds, saved, onServer));
    EXPECT_EQ(readFile(source), stillBound ? holds : "the password safe");
    EXPECT_EQ(occurrences(log(), "Not sent while the server's version is written into the file bound there"),
              0)
        << log();
    EXPECT_EQ(keptCopies(), 0u);
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(BoundOrNot, BoundFileOfAFolderRemovedFromSync, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("StillBound") : std::string("Unbound");
                         });

// The service killed in the middle of a write into a bound file; while it is down the folder is
// removed from sync (a configuration the server pushes), and the user saves into the file or
// leaves it. Leaving the sync ends the write, but never with the half-written file as what is
// left: the file holds again what it held before (or the user's save, untouched), and only then do
// the copies go. Added again, the folder inherits nothing: the file is the user's, kept with the
// server's version beside it as a conflict copy, and nothing half-written is ever sent.
class BoundFileCutAndRemovedFromSync : public BoundFile, public ::testing::WithParamInterface<bool> {};

TEST_P(BoundFileCutAndRemovedFromSync, TheFileIsWholeAndTheUsersOnceAddedAgain) {
    const bool userSaves = GetParam();
    const std::size_t size = 4 << 20;
    const std::string source = install.root() + "/vault.bin";
    const std::string before = boundPattern('a', size), saved = boundPattern('b', size);
    const std::string mine = "the user's own save after the kill";
    centralManagement = true;
    phone.makeFolder("phone", "/alice/Other");
    makeDirs(install.root() + "/Other");
    MOUNT_OR_SKIP(mounts, bind(source, "vault.bin", before));
    SyncItemFacts onServer;
    ASSERT_NO_FATAL_FAILURE(killInTheWrite(source, before, saved, onServer));
    if (userSaves) writeFile(source, mine);
    const std::string holds = userSaves ? mine : before;

    selectByConfiguration({"Other"});
    service = install.start();
    ASSERT_TRUE(eventually([&] {
        return log().find("Selective sync folder removed by configuration: /alice/Docs") !=
                   std::string::npos &&
               keptRows("BOUNDWRITE") == 0 && keptCopies() == 0;
    })) << log()
        << "\nrows " << keptRows("BOUNDWRITE") << ", copies " << keptCopies();
    EXPECT_TRUE(readFile(source) == holds) << "a whole version, not what the write left: " << log();
    ASSERT_NO_FATAL_FAILURE(stop());

    selectByConfiguration({"Docs", "Other"});
    service = install.start();
    ASSERT_TRUE(eventually([&] { return conflictCopies().size() == 1; })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_TRUE(readFile(source) == holds) << log();
    const std::set<std::string> copies = conflictCopies();
    ASSERT_EQ(copies.size(), 1u) << log();
    EXPECT_TRUE(readFile(local + "/" + *copies.begin()) == saved) << "the server's version beside it";
    EXPECT_EQ(uploadsOf("vault.bin"), 1u) << "sent only when first synced: " << log();
    EXPECT_EQ(phone.item("/alice/Docs/vault.bin").updateVersion, onServer.updateVersion) << log();
    EXPECT_TRUE(server.fileContent("/alice/Docs/vault.bin") == saved);
    EXPECT_EQ(keptCopies(), 0u);
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(SavedOrNot, BoundFileCutAndRemovedFromSync, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("UserSaves") : std::string("LeftAsCut");
                         });

// A write waits (the bind read-only) and the service is killed; while it is down another device
// renames the file on the server or deletes it, and the user makes the bind writable and saves
// into it. The server's change overtakes the write, and the save is the user's: never written over
// nor undone, it stays where the user bound it and goes up as a new file; the server's renamed
// file lands under its new name, and nothing of the write is left.
class BoundFileSavedWhileTheServerMovesIt : public BoundFile, public ::testing::WithParamInterface<bool> {};

TEST_P(BoundFileSavedWhileTheServerMovesIt, TheSaveStaysAndGoesUpAsANewFile) {
    const bool renamed = GetParam();
    const std::string source = install.root() + "/vault.kdbx";
    const std::string saved = "the password safe saved on the phone";
    const std::string mine = "the password safe with the user's new entry";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/vault.kdbx"));
    phone.putFile("phone", "/alice/Docs/vault.kdbx", saved, 1700000900);
    const std::string said = kBoundWaits + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();
    ASSERT_EQ(keptRows("BOUNDWRITE"), 1);
    service->signal(SIGKILL);
    ASSERT_TRUE(service->waitExit());

    if (renamed) {
        phone.makeFolder("phone", "/alice/Docs/old");
        phone.move("phone", "/alice/Docs/vault.kdbx", "/alice/Docs/old/vault-2025.kdbx");
    } else {
        phone.remove("phone", "/alice/Docs/vault.kdbx");
    }
    ASSERT_TRUE(mounts.remountBindWritable(local + "/vault.kdbx")) << mounts.problem();
    writeFile(source, mine);

    service = install.start();
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/vault.kdbx") &&
               server.fileContent("/alice/Docs/vault.kdbx") == mine &&
               (!renamed || fileExists(local + "/old/vault-2025.kdbx"));
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_EQ(readFile(source), mine);
    if (renamed) {
        EXPECT_EQ(readFile(local + "/old/vault-2025.kdbx"), saved);
        EXPECT_EQ(server.fileContent("/alice/Docs/old/vault-2025.kdbx"), saved);
    }
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(keptRows("BOUNDWRITE"), 0);
    EXPECT_EQ(keptCopies(), 0u);
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(RenameOrDelete, BoundFileSavedWhileTheServerMovesIt, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Renamed") : std::string("Deleted");
                         });

// A write waits (the bind read-only) and the user takes the bind away: the folder is held for the
// mount it lost. While the service is stopped the folder is removed from sync and added again (a
// configuration the server pushes each time): the hold does not stand, since the folder starts
// afresh; the empty placeholder under the bind is the user's, the server's version lands beside it
// as a conflict copy, the file bound from elsewhere is untouched, and nothing is deleted.
TEST_F(BoundFile, AFolderHeldForAnUnboundFileIsNotHeldOnceAddedAgain) {
    const std::string source = install.root() + "/vault.kdbx";
    const std::string saved = "the password safe saved on the phone";
    centralManagement = true;
    phone.makeFolder("phone", "/alice/Other");
    makeDirs(install.root() + "/Other");
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));
    MOUNT_OR_SKIP(mounts, mounts.remountBindReadOnly(local + "/vault.kdbx"));
    phone.putFile("phone", "/alice/Docs/vault.kdbx", saved, 1700000900);
    const std::string said = kBoundWaits + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();
    const std::string held = "lost the disk that was mounted inside it";
    ASSERT_TRUE(mounts.unmount(local + "/vault.kdbx")) << mounts.problem();
    ASSERT_TRUE(eventually([&] { return log().find(held) != std::string::npos; })) << log();
    ASSERT_NO_FATAL_FAILURE(stop());

    selectByConfiguration({"Other"});
    service = install.start();
    ASSERT_TRUE(eventually([&] {
        return log().find("Selective sync folder removed by configuration: /alice/Docs") !=
                   std::string::npos &&
               keptRows("BOUNDWRITE") == 0 && keptCopies() == 0;
    })) << log();
    ASSERT_NO_FATAL_FAILURE(stop());

    selectByConfiguration({"Docs", "Other"});
    service = install.start();
    writeFile(local + "/after.txt", "sync goes on");
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/after.txt") && conflictCopies().size() == 1;
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_EQ(occurrences(log(), held), 0) << log();
    EXPECT_EQ(readFile(source), "the password safe");
    EXPECT_EQ(readFile(local + "/vault.kdbx"), "");
    EXPECT_EQ(readFile(local + "/" + *conflictCopies().begin()), saved);
    EXPECT_EQ(server.fileContent("/alice/Docs/vault.kdbx"), saved);
    for (const auto& [path, content] : files) {
        EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);
        EXPECT_EQ(readFile(local + "/" + path), content);
    }
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A bound file on a stick (exFAT) that runs out of room while the server's larger version is
// written into it: the write fails with part of it written. The file waits, said once, is never
// taken for the user's edit nor sent, and the rest of the folder syncs. The stick taken out
// meanwhile (the folder held) and put back (exFAT gives its files new inode numbers) changes none of
// that; once room is freed the server's version is written again, whole.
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

    const int holds = occurrences(log(), "lost the disk that was mounted inside it");
    ASSERT_TRUE(mounts.unmount(local + "/vault.bin")) << mounts.problem();
    ASSERT_TRUE(mounts.unmount(stick)) << mounts.problem();
    ASSERT_TRUE(eventually([&] {
        return occurrences(log(), "lost the disk that was mounted inside it") > holds;
    })) << log();
    ASSERT_TRUE(mounts.mountExfat(device, stick)) << mounts.problem();
    ASSERT_TRUE(mounts.bind(stick + "/vault.bin", local + "/vault.bin")) << mounts.problem();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_TRUE(readFile(stick + "/vault.bin") == cut) << "still as the write left it";
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(uploadsOf("vault.bin"), 1u) << log();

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

// A write into a bound file on a stick cut by the full stick (1.5 MiB of 3 written), and before
// room is freed the server moves the file, deletes it or takes a newer version from another device:
// that ends the write. The bound file holds a whole version again (the one it had, or the newer
// one), nothing half written is sent or kept, and the user's next save goes up.
enum class Overtaken { moved, deleted, newer };

std::string nameOf(Overtaken change) {
    return change == Overtaken::moved ? "Moved" : change == Overtaken::deleted ? "Deleted" : "Newer";
}
void PrintTo(Overtaken change, std::ostream* out) { *out << nameOf(change); }

class BoundFileCutByAFullDisk : public BoundFile, public ::testing::WithParamInterface<Overtaken> {};

TEST_P(BoundFileCutByAFullDisk, TheServersChangeEndsTheWriteAndTheUsersSavesGoUp) {
    const Overtaken change = GetParam();
    std::string device;
    const std::string stick = install.root() + "/stick";
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(install.root() + "/stick.img", 16, device));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, stick));
    const std::string before = boundPattern('a', 1 << 20), saved = boundPattern('b', 3 << 20);
    const std::string newer = boundPattern('c', 1 << 20);
    MOUNT_OR_SKIP(mounts, bind(stick + "/vault.bin", "vault.bin", before));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.bin", before));

    struct statvfs room;
    ASSERT_EQ(::statvfs(stick.c_str(), &room), 0);
    const long long free = static_cast<long long>(room.f_bavail) * room.f_frsize;
    ASSERT_GT(free, 1 << 20);
    writeFile(stick + "/filler", std::string(static_cast<std::size_t>(free - (512 << 10)), 'f'));
    phone.putFile("phone", "/alice/Docs/vault.bin", saved, 1700000900);
    const std::string said = kBoundWaits + local + "/vault.bin";
    ASSERT_TRUE(eventually([&] { return log().find(said) != std::string::npos; })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    const std::string cut = readFile(stick + "/vault.bin");
    ASSERT_GT(cut.size(), before.size()) << "written in part";
    ASSERT_NE(cut, saved);

    std::string whole = before;  // what the bound file holds once the write ends
    if (change == Overtaken::moved) {
        phone.makeFolder("phone", "/alice/Docs/old");
        phone.move("phone", "/alice/Docs/vault.bin", "/alice/Docs/old/vault-2025.bin");
    } else if (change == Overtaken::deleted) {
        phone.remove("phone", "/alice/Docs/vault.bin");
    } else {
        phone.putFile("phone", "/alice/Docs/vault.bin", newer, 1700001800);
        whole = newer;
    }
    ASSERT_TRUE(eventually([&] {
        return readFile(stick + "/vault.bin") == whole &&
               (change != Overtaken::moved || fileExists(local + "/old/vault-2025.bin"));
    })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());
    EXPECT_TRUE(readFile(local + "/vault.bin") == whole);
    EXPECT_TRUE(conflictCopies().empty()) << log();
    EXPECT_EQ(uploadsOf("vault.bin"), 1u) << "sent only when first synced: " << log();
    EXPECT_EQ(server.exists("/alice/Docs/vault.bin"), change == Overtaken::newer);
    if (change == Overtaken::moved) {
        EXPECT_TRUE(server.fileContent("/alice/Docs/old/vault-2025.bin") == saved);
        EXPECT_TRUE(readFile(local + "/old/vault-2025.bin") == saved);
    }
    if (change == Overtaken::newer) {
        EXPECT_TRUE(server.fileContent("/alice/Docs/vault.bin") == newer);
    }

    // The user's own save goes up.
    writeFile(stick + "/vault.bin", "the user's own save");
    ASSERT_TRUE(eventually([&] {
        return server.exists("/alice/Docs/vault.bin") &&
               server.fileContent("/alice/Docs/vault.bin") == "the user's own save";
    })) << log();
    EXPECT_EQ(readFile(stick + "/vault.bin"), "the user's own save");
    EXPECT_TRUE(conflictCopies().empty()) << log();
    for (const auto& [path, content] : files) EXPECT_EQ(server.fileContent("/alice/Docs/" + path), content);
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(Overtaken, BoundFileCutByAFullDisk,
                         ::testing::Values(Overtaken::moved, Overtaken::deleted, Overtaken::newer),
                         [](const ::testing::TestParamInfo<Overtaken>& info) { return nameOf(info.param); });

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

// A bound password safe the server deleted is kept where the user bound it; another device then
// saves a new file of that name: the server has the name again, so the kept file is no longer a
// file the server dropped but the user's version beside the server's. The two are kept as a
// conflict (the kept file stays, the server's new one lands beside it) and, once the user resolves
// it keeping theirs, it goes up as any file's would.
TEST_F(BoundFile, AKeptFileWhoseNameTheServerHasAgainIsTheUsersVersionOnceTheConflictIsResolved) {
    const std::string source = install.root() + "/vault.kdbx";
    MOUNT_OR_SKIP(mounts, bind(source, "vault.kdbx", "the password safe"));
    for (int i = 0; i < 3; ++i) put("doc" + std::to_string(i) + ".txt", "doc " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(startSynced("vault.kdbx", "the password safe"));
    phone.remove("phone", "/alice/Docs/vault.kdbx");
    const std::string kept = "Kw Kept the file bound at " + local + "/vault.kdbx";
    ASSERT_TRUE(eventually([&] { return log().find(kept) != std::string::npos; })) << log();
    ASSERT_NO_FATAL_FAILURE(waitPassesAndScans());

    const std::string made = "a new password safe made on the phone";
    phone.putFile("phone", "/alice/Docs/vault.kdbx", made, 1700002000);
    const SyncItemFacts onServer = phone.item("/alice/Docs/vault.kdbx");
    ASSERT_NO_FATAL_FAILURE(
        keptAsAConflictThenSent("vault.kdbx", source, "the password safe", made, onServer));
    EXPECT_EQ(uploadsOf("vault.kdbx"), 2u) << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
