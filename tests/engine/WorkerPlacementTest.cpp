// How EndSync puts downloaded files into place: a verified cache file is renamed into place when
// that gives what a copy gives, and copied otherwise; the folders of a batch are synced once,
// before the records are saved; and a process killed at any step of a batch loses no file and
// leaves no damaged file under its name, the next pass finishing the batch. A file bound in the
// folder, which no rename can replace, takes the bytes in place.
#include <Poco/UUIDGenerator.h>
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "WorkerTransferSupport.h"
#include "dunmere/engine/worker/CachePlacement.h"
#include "dunmere/engine/worker/KwWorker.h"

namespace Brisel::Sync {

struct PlacementTestAccess {
    static void setStatus(KwWorker& w, const std::string& local, const std::string& remote) {
        w.m_localStatus = local;
        w.m_remoteStatus = remote;
        w.m_remoteFullStatusSet = remote;
    }
    static void setRenameIntoPlace(KwWorker& w, bool on) { w.m_renameIntoPlace = on; }
    using Step = KwWorker::PlacementStep;
    static void onStep(KwWorker& w, std::function<void(Step)> hook) { w.m_placementHook = std::move(hook); }
    static std::set<std::string> foldersToSync(KwWorker& w) { return w.m_batch.foldersToSync; }
    static constexpr KwWorker::PlacementStep kFilePlaced = KwWorker::PlacementStep::FilePlaced;
    static constexpr KwWorker::PlacementStep kFoldersSynced = KwWorker::PlacementStep::FoldersSynced;
};

}  // namespace Brisel::Sync

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

constexpr long long kPlacedTime = 1700000000;
const std::string kPlacedFolder = "/alice/Docs";

// A delta record of the test's server folder, from the peer "srv" at `version`.
KwSyncRecordPtr deltaRecord(const std::string& rel, int type, const std::string& bytes, Poco::Int64 version,
                            long long modified, const std::string& attribs = "") {
    const auto slash = rel.rfind('/');
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const std::string localParent = slash == std::string::npos ? "" : rel.substr(0, slash);
    const Poco::UUID id = Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::uri(), rel);
    Brisel::DataSync::DataSyncRecord base(id, version, "srv", version, "srv", 0, 0, "", 0);
    auto r = boost::make_shared<KwSyncRecord>(
        base, type, name, localParent.empty() ? kPlacedFolder : kPlacedFolder + "/" + localParent,
        kPlacedFolder + "/" + rel, static_cast<Poco::Int64>(bytes.size()), serverTime(modified), "", "", name,
        kPlacedFolder, localParent, rel, "", "", "");
    if (!attribs.empty()) r->setAttribs(attribs);
    return r;
}

std::string status(Poco::Int64 version) { return "srv," + std::to_string(version) + ";"; }

struct FileFacts {
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    long long mtimeNs = 0;
    std::string acl;  // the access ACL as text
};

FileFacts factsOf(const std::string& path) {
    FileFacts f;
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    f.inode = st.st_ino;
    f.mode = st.st_mode & 07777;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    f.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS)) {
        char* text = acl_to_any_text(acl, nullptr, ',', 0);
        if (text) f.acl = text;
        acl_free(text);
        acl_free(acl);
    }
    return f;
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Gives `folder` a default ACL with a named entry for the owning group; false when the file
// system keeps no ACLs.
bool giveDefaultAcl(const std::string& folder) {
    acl_t acl = acl_from_text("u::rwx,g::r-x,o::r-x,u:0:rwx,m::rwx");
    if (!acl) return false;
    const bool ok = acl_set_file(folder.c_str(), ACL_TYPE_DEFAULT, acl) == 0;
    acl_free(acl);
    return ok;
}

// Places `files` (relative path -> bytes) under `folderRel` of the fixture's sync folder through
// one EndSync at `version`, and tells which of them were renamed from the cache (their inode is
// the cache file's).
std::map<std::string, bool> placeBatch(WorkerFixture& f,
                                       const std::vector<std::pair<std::string, std::string>>& files,
                                       Poco::Int64 version, const std::string& attribs = "") {
    KwSyncRecordList delta;
    std::map<std::string, ino_t> cached;
    for (const auto& [rel, bytes] : files) {
        auto r = deltaRecord(rel, KwSyncRecord::TYPE_FILE, bytes, version, kPlacedTime, attribs);
        const std::string cache = f.worker->cachePathFor(*r);
        makeDirs(cache.substr(0, cache.rfind('/')));
        writeFile(cache, bytes);
        cached[rel] = inodeOf(cache);
        delta.push_back(r);
    }
    f.worker->downloadList() = delta;
    PlacementTestAccess::setStatus(*f.worker, version > 1 ? status(version - 1) : "", status(version));
    EXPECT_TRUE(f.worker->doEndSync(kPlacedFolder));
    std::map<std::string, bool> renamed;
    for (const auto& [rel, bytes] : files) {
        EXPECT_EQ(readFile(f.localFolder + "/" + rel), bytes) << rel;
        renamed[rel] = inodeOf(f.localFolder + "/" + rel) == cached[rel];
    }
    return renamed;
}

}  // namespace

// ---- Holding the folder ----------------------------------------------------------------------------

// The folder placed into is held open (its disk cannot be unmounted from under a write) only while
// one item is written: as the step goes from one item to the next, and once it is done, nothing of
// it is open, so that a user's unmount then works.
TEST(WorkerPlacement, TheFolderIsHeldOnlyWhileAnItemIsWritten) {
    WorkerFixture f;
    LogCapture log;
    std::vector<std::string> heldBetweenItems;
    log.onLine([&](const LogCapture::Line& line) {
        if (line.text.find("ES: Processing") == std::string::npos) return;
        for (const std::string& held : heldOpenIn(f.localFolder))
            heldBetweenItems.push_back(line.text + ": " + held);
    });
    placeBatch(f, {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"sub/deeper/c.txt", "c"}, {"d.txt", "d"}}, 1);
    EXPECT_EQ(log.count("ES: Processing"), 4) << log.text();
    EXPECT_EQ(heldBetweenItems, std::vector<std::string>{});
    EXPECT_EQ(heldOpenIn(f.localFolder), std::vector<std::string>{}) << "left open after the step";
}

// ---- Rename or copy -------------------------------------------------------------------------------

TEST(WorkerPlacement, RenamedFileGetsTheModeTimeAndPermissionsOfACopy) {
    for (const std::string attribs : {"", "x,"}) {
        SCOPED_TRACE("attributes '" + attribs + "'");
        WorkerFixture f({}, false);
        const auto byRename = placeBatch(f, {{"r/a.txt", "alpha"}, {"r/deep/b.txt", "bravo"}}, 1, attribs);
        EXPECT_TRUE(byRename.at("r/a.txt"));
        EXPECT_TRUE(byRename.at("r/deep/b.txt"));
        PlacementTestAccess::setRenameIntoPlace(*f.worker, false);
        const auto byCopy = placeBatch(f, {{"c/a.txt", "alpha"}, {"c/deep/b.txt", "bravo"}}, 2, attribs);
        EXPECT_FALSE(byCopy.at("c/a.txt"));

        for (const std::string rel : {"a.txt", "deep/b.txt"}) {
            const FileFacts renamed = factsOf(f.localFolder + "/r/" + rel);
            const FileFacts copied = factsOf(f.localFolder + "/c/" + rel);
            EXPECT_EQ(renamed.mode, copied.mode) << rel;
            EXPECT_EQ(renamed.uid, copied.uid) << rel;
            EXPECT_EQ(renamed.gid, copied.gid) << rel;
            EXPECT_EQ(renamed.mtimeNs, copied.mtimeNs) << rel;
            EXPECT_EQ(renamed.mtimeNs, kPlacedTime * 1000000000LL) << rel;
            EXPECT_EQ(renamed.acl, copied.acl) << rel;
        }
        EXPECT_EQ((factsOf(f.localFolder + "/r/a.txt").mode & 0111) != 0, attribs == "x,");
        // Nothing is left in the cache either way.
        EXPECT_FALSE(fileExists(f.worker->folderCachePath(kPlacedFolder)));
    }
}

// A file bound in a sync folder (a mount point) takes the server's version in place: the same
// file (its inode) gets the downloaded bytes, however long it was, with the record's time. What
// cannot be written, or a download that is not what it should be, leaves the file as it was.
TEST(WorkerPlacement, WritingIntoABoundFileKeepsTheFileAndTakesTheBytesOrNothing) {
    struct Case {
        const char* what;
        std::string before;
        std::string cached;
        Poco::Int64 expectedSize;  // -1: the cached file's own
        const char* target;        // "file", "link" (to a file beside) or "folder"
        bool written;
    };
    const std::vector<Case> cases = {
        {"longer", "old safe", "the new, longer safe", -1, "file", true},
        {"shorter", "the old, longer safe", "new safe", -1, "file", true},
        {"emptied", "old safe", "", -1, "file", true},
        {"download of the wrong size", "old safe", "cut sh", 20, "file", false},
        {"a link in the file's place", "old safe", "new safe", -1, "link", false},
        {"a folder in the file's place", "", "new safe", -1, "folder", false},
    };
    const long long kTime = 1700000900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string cached = dir.path() + "/cached", target = dir.path() + "/vault.kdbx";
        const std::string beside = dir.path() + "/beside.kdbx";
        writeFile(cached, c.cached);
        if (std::string(c.target) == "folder") {
            makeDirs(target);
        } else if (std::string(c.target) == "link") {
            writeFile(beside, c.before);
            ASSERT_EQ(::symlink(beside.c_str(), target.c_str()), 0);
        } else {
            writeFile(target, c.before);
        }
        struct stat before;
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        const Poco::Int64 size = c.expectedSize >= 0 ? c.expectedSize : static_cast<Poco::Int64>(c.cached.size());
        std::string error;
        const bool written = writeIntoBoundFile(cached, target, size,
                                                Poco::Timestamp::fromEpochTime(kTime).utcTime(), error);
        EXPECT_EQ(written, c.written) << error;
        EXPECT_EQ(error.empty(), c.written) << error;
        struct stat after;
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
        if (std::string(c.target) == "file") {
            EXPECT_EQ(readFile(target), c.written ? c.cached : c.before);
            if (c.written) {
                EXPECT_EQ(after.st_mtime, kTime);
            }
        } else if (std::string(c.target) == "link") {
            EXPECT_EQ(readFile(beside), c.before) << "nothing written through the link";
        }
        EXPECT_TRUE(fileExists(cached)) << "the caller removes the download";
    }
}

TEST(WorkerPlacement, FoldersThatARenameWouldShortChangeTakeTheCopy) {
    struct Case {
        const char* what;
        std::function<std::string(WorkerFixture&)> prepare;  // makes the target folder; "" skips
    };
    const Case cases[] = {
        {"a folder with a default ACL",
         [](WorkerFixture& f) -> std::string {
             const std::string dir = f.localFolder + "/t";
             makeDirs(dir);
             return giveDefaultAcl(dir) ? "" : "no ACLs on this file system";
         }},
        {"a set-group-id folder",
         [](WorkerFixture& f) -> std::string {
             const std::string dir = f.localFolder + "/t";
             makeDirs(dir);
             struct stat st;
             ::stat(dir.c_str(), &st);
             return ::chmod(dir.c_str(), (st.st_mode & 07777) | S_ISGID) == 0 ? ""
                                                                              : "cannot set set-group-id";
         }},
        {"a folder on another file system",
         [](WorkerFixture& f) -> std::string {
             // Without root no tmpfs can be mounted here; /dev/shm is one where it exists.
             struct stat shm, here;
             if (::stat("/dev/shm", &shm) != 0 || ::stat(f.localFolder.c_str(), &here) != 0 ||
                 shm.st_dev == here.st_dev)
                 return "no second file system at /dev/shm";
             static int n = 0;
             const std::string other =
                 "/dev/shm/dunmere-placement-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
             makeDirs(other + "/t");
             f.localFolder = other;
             f.worker->setCurrentFolder(other, kPlacedFolder);
             return "";
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        WorkerFixture f({}, false);
        const std::string skip = k.prepare(f);
        if (!skip.empty()) {
            std::cout << "[ SKIPPED  ] " << k.what << ": " << skip << std::endl;
            continue;
        }
        const auto placed = placeBatch(f, {{"t/a.txt", "alpha"}}, 1);
        EXPECT_FALSE(placed.at("t/a.txt"));
        const std::string cached =
            f.worker->cachePathFor(*deltaRecord("t/a.txt", 2, "alpha", 1, kPlacedTime));
        EXPECT_FALSE(fileExists(cached));
        if (f.localFolder.rfind("/dev/shm/", 0) == 0) std::filesystem::remove_all(f.localFolder);
    }
}

TEST(WorkerPlacement, RenameRefusalNamesWhatACopyWouldGiveThatARenameWouldNot) {
    TempDir dir;
    makeDirs(dir / "cache");
    makeDirs(dir / "plain");
    writeFile(dir / "cache/f", "bytes");
    EXPECT_EQ(renameRefusal(dir / "cache/f", dir / "plain"), "");
    ASSERT_EQ(::link((dir / "cache/f").c_str(), (dir / "cache/g").c_str()), 0);
    EXPECT_EQ(renameRefusal(dir / "cache/f", dir / "plain"), "the cached file has other links");
    ::unlink((dir / "cache/g").c_str());
    makeDirs(dir / "sgid");
    ASSERT_EQ(::chmod((dir / "sgid").c_str(), 02755), 0);
    EXPECT_EQ(renameRefusal(dir / "cache/f", dir / "sgid"), "the target folder is set-group-id");
    makeDirs(dir / "acl");
    if (giveDefaultAcl(dir / "acl")) {
        EXPECT_EQ(renameRefusal(dir / "cache/f", dir / "acl"), "the folder has a default ACL");
    }
    acl_t own = acl_from_text("u::rw-,g::r--,o::---,u:0:rw-,m::rw-");
    if (own && acl_set_file((dir / "cache/f").c_str(), ACL_TYPE_ACCESS, own) == 0) {
        EXPECT_EQ(renameRefusal(dir / "cache/f", dir / "plain"), "the cached file has an ACL of its own");
    }
    if (own) acl_free(own);
}

// ---- Durable once ---------------------------------------------------------------------------------

TEST(WorkerPlacement, EachFolderOfABatchIsSyncedOnceBeforeTheRecordsAreSaved) {
    WorkerFixture f({}, false);
    std::vector<std::string> seenAtSync;
    std::set<std::string> synced;
    int syncs = 0;
    PlacementTestAccess::onStep(*f.worker, [&](PlacementTestAccess::Step step) {
        if (step != PlacementTestAccess::kFoldersSynced) return;
        ++syncs;
        synced = PlacementTestAccess::foldersToSync(*f.worker);
        // Nothing of the batch is saved yet when its folders are synced.
        seenAtSync = queryColumn(f.dataPath + "/dunmere.db", "select LOCALFULLPATH from OBJECT");
    });
    placeBatch(f, {{"a.txt", "1"}, {"n/b.txt", "2"}, {"n/c.txt", "3"}, {"n/m/d.txt", "4"}}, 1);
    EXPECT_EQ(syncs, 1);
    // The folders holding the new names: the files' folders, and those holding the new folders.
    const std::string l = f.localFolder;
    EXPECT_EQ(synced, (std::set<std::string>{l, l + "/n", l + "/n/m"}));
    EXPECT_TRUE(seenAtSync.empty());
    EXPECT_EQ(queryInt(f.dataPath + "/dunmere.db", "select count(*) from OBJECT"), 4);
}

// ---- A kill at each step of a batch -----------------------------------------------------------------

namespace {

// The batch: new files in new folders, and a new version of a file an earlier batch placed.
const std::vector<std::pair<std::string, std::string>> kEarlier = {{"a/keep.txt", "version one"}};
const std::vector<std::pair<std::string, std::string>> kBatch = {{"a/keep.txt", "version two, longer"},
                                                                 {"a/one.txt", "one"},
                                                                 {"a/b/two.txt", std::string(70000, 't')},
                                                                 {"c/three.txt", "three"},
                                                                 {"top.txt", "top"}};

KwSyncRecordList batchDelta(const std::vector<std::pair<std::string, std::string>>& files,
                            Poco::Int64 version) {
    KwSyncRecordList delta;
    for (const auto& [rel, bytes] : files)
        delta.push_back(deltaRecord(rel, KwSyncRecord::TYPE_FILE, bytes, version, kPlacedTime));
    return delta;
}

const char* const kChildEnv = "DUNMERE_PLACEMENT_CHILD";

}  // namespace

namespace {

// The process the kill test starts (the test again, in a process of its own): it downloads and
// places the batch in the folders the parent names, and kills itself at the step the parent names.
void placeTheBatchAndDie(const char* spec) {
    // "<step>|<url>|<data>|<sync root>|<local folder>"
    std::vector<std::string> parts;
    std::string rest = spec;
    for (std::size_t cut; (cut = rest.find('|')) != std::string::npos; rest = rest.substr(cut + 1))
        parts.push_back(rest.substr(0, cut));
    parts.push_back(rest);
    ASSERT_EQ(parts.size(), 5u);
    const std::string step = parts[0];

    auto db = boost::make_shared<KwSyncDB>();
    ASSERT_TRUE(db->open(parts[2] + "/dunmere.db"));
    auto activity = boost::make_shared<KwActivityDB>();
    ASSERT_TRUE(activity->open(parts[2] + "/kwactivity.db"));
    KwWorker worker(parts[3], parts[2], db, activity, false);
    worker.setClock([] { return Poco::Timestamp(); }, [](long) {});
    worker.loadSettings(
        {Nimbrel::makeSAXRecord({{"url", parts[1]}, {"profile", "alice"}, {"password", "secret"}})},
        "Network Folders", "Team Folders", "");
    worker.setCurrentFolder(parts[4], kPlacedFolder);
    ASSERT_TRUE(worker.connectToServer());

    worker.downloadList() = batchDelta(kBatch, 2);
    ASSERT_TRUE(worker.doDownloadFiles(kPlacedFolder));
    if (step == "downloaded") ::raise(SIGKILL);
    int placed = 0;
    PlacementTestAccess::onStep(worker, [&](PlacementTestAccess::Step s) {
        if (s == PlacementTestAccess::kFilePlaced && ++placed == 2 && step == "placed") ::raise(SIGKILL);
        if (s == PlacementTestAccess::kFoldersSynced && step == "synced") ::raise(SIGKILL);
    });
    PlacementTestAccess::setStatus(worker, status(1), status(2));
    ASSERT_TRUE(worker.doEndSync(kPlacedFolder));
    if (step == "saved") ::raise(SIGKILL);
    FAIL() << "not killed at " << step;
}

}  // namespace

TEST(WorkerPlacement, KillAtEachStepOfABatchLosesNoFile) {
    if (const char* spec = std::getenv(kChildEnv)) {
        placeTheBatchAndDie(spec);
        return;
    }
    for (const std::string step : {"downloaded", "placed", "synced", "saved"}) {
        SCOPED_TRACE("killed when " + step);
        WorkerFixture f;
        for (const auto& [rel, bytes] : kEarlier)
            f.server.putFile(kPlacedFolder + "/" + rel, bytes, kPlacedTime);
        f.worker->downloadList() = batchDelta(kEarlier, 1);
        ASSERT_TRUE(f.worker->doDownloadFiles(kPlacedFolder));
        PlacementTestAccess::setStatus(*f.worker, "", status(1));
        ASSERT_TRUE(f.worker->doEndSync(kPlacedFolder));
        for (const auto& [rel, bytes] : kBatch)
            f.server.putFile(kPlacedFolder + "/" + rel, bytes, kPlacedTime);

        const std::string spec =
            step + "|" + f.server.url() + "|" + f.dataPath + "|" + f.syncRoot + "|" + f.localFolder;
        const std::string env = std::string(kChildEnv) + "=" + spec;
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        envText.push_back(env);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=WorkerPlacement.KillAtEachStepOfABatchLosesNoFile";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int wstatus = 0;
        ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL)
            << "the child ended otherwise: status " << wstatus;

        // No file is damaged under its name: each is absent (not placed yet) or whole, and the
        // earlier file is one of its two whole versions.
        std::map<std::string, std::string> want(kBatch.begin(), kBatch.end());
        for (const auto& [rel, bytes] : localTree(f.localFolder)) {
            if (bytes == "<dir>" || rel.find("/.") != std::string::npos || rel[0] == '.') continue;
            ASSERT_TRUE(want.count(rel)) << "unexpected " << rel;
            if (rel == "a/keep.txt" && bytes == shown("version one")) continue;
            EXPECT_EQ(bytes, shown(want[rel])) << rel;
        }
        EXPECT_EQ(readFile(f.localFolder + "/a/keep.txt").empty(), false);

        // The next pass brings the batch in and saves it.
        f.worker->downloadList() = batchDelta(kBatch, 2);
        ASSERT_TRUE(f.worker->doDownloadFiles(kPlacedFolder));
        PlacementTestAccess::setStatus(*f.worker, step == "saved" ? status(2) : status(1), status(2));
        ASSERT_TRUE(f.worker->doEndSync(kPlacedFolder));
        Tree expected;
        for (const auto& [rel, bytes] : kBatch) expected[rel] = shown(bytes);
        expected["a"] = expected["a/b"] = expected["c"] = "<dir>";
        EXPECT_EQ(localTree(f.localFolder), expected);
        EXPECT_EQ(queryInt(f.dataPath + "/dunmere.db", "select count(*) from OBJECT where ISDELETED=0"),
                  static_cast<long long>(kBatch.size()));
    }
}
