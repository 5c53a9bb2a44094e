// Read-only and undeletable items before a send, against the test server on real folders: which
// records leave the send list, what is put back on the disk and with which time, and that an
// edited read-only file is never lost: the server's version comes down into the download cache
// with nothing of the sync folder open (an unmount works meanwhile), and the edit goes to the
// Trash only once that version is whole, while the edit is still the file judged and the folder
// still on its disk. It stays exactly as it was when anything on the way fails. The disk tests
// mount a tmpfs (as root) and skip where mounting is not permitted.
#include <Poco/File.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "WorkerTransferSupport.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "support/MountSupport.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

const long long kServerTime = 1700000000;  // the server's copies
const long long kEditTime = 1700050000;    // the user's edits

std::set<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (Poco::File(folder).exists()) Poco::File(folder).list(names);
    return std::set<std::string>(names.begin(), names.end());
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Change { New, Changed, Deleted };

struct ReadOnlyFixture : WorkerFixture {
    explicit ReadOnlyFixture(bool signIn = true) : WorkerFixture({}, signIn) {}

    std::string at(const std::string& rel) const { return localFolder + "/" + rel; }
    std::string onServer(const std::string& rel) const { return remoteFolder + "/" + rel; }

    // A send-list record as the scan leaves it. A changed file carries what the disk shows (its
    // size and time), a deleted item what was stored; a new one has never been to the server.
    KwSyncRecordPtr item(const std::string& rel, int type, const std::string& flags, Change change,
                         Poco::Int64 size = 0, long long modified = 0) const {
        KwSyncRecordPtr r = recordIn(remoteFolder, rel, type, size, modified, 9);
        r->setFlags(flags);
        r->createdVersion = change == Change::New ? 9 : 3;
        r->deleted = change == Change::Deleted ? 1 : 0;
        return r;
    }
    // The server's file and its stored row as the last sync left them.
    void serverFile(const std::string& rel, const std::string& bytes, const std::string& flags = "READONLY") {
        server.putFile(onServer(rel), bytes, kServerTime);
        KwSyncRecordPtr row = recordIn(remoteFolder, rel, KwSyncRecord::TYPE_FILE,
                                       static_cast<Poco::Int64>(bytes.size()), kServerTime, 3);
        row->setFlags(flags);
        row->createdVersion = 3;
        ASSERT_TRUE(syncDB->addRecord(*row, "fid-" + rel));
    }
    // A local file with the user's bytes and time.
    void localFile(const std::string& rel, const std::string& bytes, long long modified = kEditTime) {
        const std::string path = at(rel);
        makeDirs(path.substr(0, path.rfind('/')));
        writeFile(path, bytes);
        setFileMtime(path, modified);
    }
    std::vector<std::string> sendPaths() {
        std::vector<std::string> out;
        for (const auto& r : worker->sendList()) out.push_back(r->getLocalFullPath());
        return out;
    }
    std::size_t downloads() const { return server.requests("/core/downloadfile").size(); }
    // Where the download cache keeps the server's version of the item, as its stored row names it.
    std::string cacheOf(const std::string& rel) const {
        const KwSyncRecordPtr stored =
            syncDB->findRecordById(item(rel, KwSyncRecord::TYPE_FILE, "", Change::Changed)->id);
        return stored ? worker->cachePathFor(*stored) : std::string();
    }
    std::set<std::string> cached() const { return entriesOf(worker->folderCachePath(remoteFolder)); }
};

// The read-only step on a thread of its own, its first download held by the test server until
// released: meanwhile the test looks at the disk and acts as the user.
class HeldPutBack {
public:
    explicit HeldPutBack(ReadOnlyFixture& f) : f_(f), before_(f.downloads()) {
        f_.server.scriptFailure({"/core/downloadfile", "hold"});
        result_ =
            std::async(std::launch::async, [this] { return f_.worker->handleReadOnlyFiles(f_.localFolder); });
    }
    ~HeldPutBack() {
        if (!result_.valid()) return;
        f_.server.releaseHeld();
        result_.wait();
    }
    // Waits until the server holds the download.
    testing::AssertionResult asked() {
        return eventually([&] { return f_.downloads() > before_; });
    }
    bool release() {
        f_.server.releaseHeld();
        return result_.get();
    }

private:
    ReadOnlyFixture& f_;
    std::size_t before_;
    std::future<bool> result_;
};

// The bytes the Trash keeps of a file that was at `path`: the home's Trash, or that of the disk
// whose top is `top`; "" when neither holds it.
std::string trashedBytes(const std::string& path, const std::string& top = "") {
    const std::string home = trashedAs(path);
    if (!home.empty()) return readFile(home);
    const std::string disk =
        top + "/.Trash-" + std::to_string(::getuid()) + "/files/" + path.substr(path.rfind('/') + 1);
    return !top.empty() && fileExists(disk) ? readFile(disk) : std::string();
}

}  // namespace

TEST(ReadOnlyItems, EachRecordTakesItsRowAndTheWalkGoesOn) {
    ReadOnlyFixture f;
    f.serverFile("nd/deep/x.txt", "server x", "NODELETE");
    f.serverFile("ro/gonedir/f.txt", "server f");
    f.serverFile("ro/sub/gone.txt", "server gone");
    f.localFile("nd/y.txt", "edited y");
    f.localFile("plain.txt", "plain edit");
    f.localFile("ro/new.txt", "brand new");
    makeDirs(f.at("ro/dir"));

    // In the send order (folders before their contents); removals come in runs, so the walk must
    // look again at the position it just emptied.
    using T = KwSyncRecord;
    f.worker->sendList() = {
        f.item("nd/deep/x.txt", T::TYPE_FILE, "NODELETE", Change::Deleted, 8, kServerTime),
        f.item("nd/gonefolder", T::TYPE_FOLDER, "NODELETE", Change::Deleted),
        f.item("nd/y.txt", T::TYPE_FILE, "NODELETE", Change::Changed, 8, kEditTime),
        f.item("plain.txt", T::TYPE_FILE, "", Change::Changed, 10, kEditTime),
        f.item("ro/dir", T::TYPE_FOLDER, "READONLY", Change::Changed),
        f.item("ro/gonedir", T::TYPE_FOLDER, "READONLY", Change::Deleted),
        f.item("ro/gonedir/f.txt", T::TYPE_FILE, "READONLY", Change::Deleted, 8, kServerTime),
        f.item("ro/new.txt", T::TYPE_FILE, "READONLY", Change::New, 9, kEditTime),
        f.item("ro/sub/gone.txt", T::TYPE_FILE, "READONLY", Change::Deleted, 11, kServerTime),
        f.item("zz.txt", T::TYPE_FILE, "OTHER", Change::Deleted, 1, kServerTime),
    };

    LogCapture log;
    EXPECT_TRUE(f.worker->handleReadOnlyFiles(f.localFolder + "/"));

    EXPECT_EQ(f.sendPaths(), (std::vector<std::string>{"nd/y.txt", "plain.txt", "ro/dir", "zz.txt"}));
    // Deleted files come back from the server with its time, their folders first.
    for (const auto& [rel, bytes] : std::map<std::string, std::string>{{"nd/deep/x.txt", "server x"},
                                                                       {"ro/gonedir/f.txt", "server f"},
                                                                       {"ro/sub/gone.txt", "server gone"}}) {
        EXPECT_EQ(readFile(f.at(rel)), bytes) << rel;
        EXPECT_EQ(fileMtime(f.at(rel)), kServerTime) << rel;
    }
    EXPECT_TRUE(isFolder(f.at("nd/gonefolder")));
    EXPECT_EQ(entriesOf(f.at("nd/gonefolder")), std::set<std::string>{});
    EXPECT_EQ(entriesOf(f.at("ro/gonedir")), std::set<std::string>{"f.txt"});
    // What stays in the list, and the new item, are left on the disk as they are.
    EXPECT_EQ(readFile(f.at("nd/y.txt")), "edited y");
    EXPECT_EQ(readFile(f.at("plain.txt")), "plain edit");
    EXPECT_EQ(readFile(f.at("ro/new.txt")), "brand new");
    EXPECT_EQ(fileMtime(f.at("ro/new.txt")), kEditTime);
    EXPECT_EQ(entriesOf(f.at("ro")), (std::set<std::string>{"dir", "gonedir", "new.txt", "sub"}));
    EXPECT_EQ(entriesOf(f.at("ro/sub")), std::set<std::string>{"gone.txt"});
    EXPECT_EQ(entriesOf(f.at("nd/deep")), std::set<std::string>{"x.txt"});
    EXPECT_FALSE(fileExists(f.at("zz.txt")));
    EXPECT_EQ(f.downloads(), 3u);
    EXPECT_TRUE(f.worker->isLoggedIn());

    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, ">>>> STEP 5a. Handling any Read Only Files "));
    EXPECT_TRUE(
        log.contains(Poco::Message::PRIO_TRACE,
                     "SKIP NEW READONLY ITEM (could be due to read-only permissions, or remote-to-local "
                     "sync config)/alice/Docs/ro/new.txt"))
        << log.text();
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE,
                             "RE-DOWNLOADING DELETED READONLY ITEM /alice/Docs/ro/sub/gone.txt"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE,
                             "OK: Re-downloading deleted READONLY item: /alice/Docs/ro/sub/gone.txt to " +
                                 f.at("ro/sub/gone.txt") + " Done "));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE,
                             "OK: Re-created deleted READONLY Folder: " + f.at("ro/gonedir")));
}

TEST(ReadOnlyItems, AnEditedReadOnlyFileGoesToTheTrashAndTheServerVersionTakesItsPlace) {
    ReadOnlyFixture f;
    const std::string server = noiseBytes(70000, 3);
    f.serverFile("ro/edit.bin", server);
    f.localFile("ro/edit.bin", "the user's edit");
    f.localFile("ro/other.txt", "untouched neighbour");
    f.worker->sendList() = {
        f.item("ro/edit.bin", KwSyncRecord::TYPE_FILE, "READONLY", Change::Changed, 15, kEditTime),
        f.item("ro/later.txt", KwSyncRecord::TYPE_FILE, "", Change::Changed, 1, kEditTime),
    };
    const std::string path = f.at("ro/edit.bin");

    LogCapture log;
    ASSERT_TRUE(f.worker->handleReadOnlyFiles(f.localFolder));

    EXPECT_EQ(readFile(path), server);
    // The server's time (of the stored row), not that of the edit the scan put on the record.
    EXPECT_EQ(fileMtime(path), kServerTime);
    const std::string trashed = trashedAs(path);
    ASSERT_FALSE(trashed.empty()) << "the edit is not in the Trash";
    EXPECT_EQ(readFile(trashed), "the user's edit");
    EXPECT_EQ(entriesOf(f.at("ro")), (std::set<std::string>{"edit.bin", "other.txt"}));
    EXPECT_EQ(readFile(f.at("ro/other.txt")), "untouched neighbour");
    EXPECT_EQ(f.sendPaths(), std::vector<std::string>{"ro/later.txt"});

    const auto entries = f.activities(ACTIVITY_DELETE);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->fullPath, path);
    EXPECT_NE(entries[0]->message.find("edit.bin"), std::string::npos) << entries[0]->message;
    EXPECT_NE(entries[0]->message.find("Trash"), std::string::npos) << entries[0]->message;
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION, "Trash")) << log.text();
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE,
                             "RE-DOWNLOADING MODIFIED READONLY ITEM /alice/Docs/ro/edit.bin"));
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_TRACE,
        "OK: RE-DOWNLOADING MODIFIED READONLY ITEM: /alice/Docs/ro/edit.bin to " + path + " Done "));
}

// However the download fails, the edited file stays as it was. The put-back goes on the worker's
// session (without one, the step signs in for itself); only a refusal for the session ends it.
TEST(ReadOnlyItems, AFailedDownloadLeavesTheEditedFileAsItWas) {
    struct Case {
        const char* name;
        TestServer::Failure failure;
        bool workerSignedIn = true;
        bool sessionEnds = false;
        // In place of `failure`: the server's file is another version by now, of another size than
        // the one stored here (the server pass has not brought it yet).
        bool changedOnServer = false;
    } cases[] = {
        {"refused", {"/core/downloadfile", "status", 403, "Access denied"}},
        {"server error", {"/core/downloadfile", "status", 500}},
        {"cut off", {"/core/downloadfile", "short"}},
        {"dropped", {"/core/downloadfile", "drop"}},
        {"another version on the server by now", {"", ""}, true, false, true},
        {"the session gone", {"/core/downloadfile", "status", 401}, true, true},
        {"no session, and the sign-in refused", {"/core/loginguest", "status", 500}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadOnlyFixture f(c.workerSignedIn);
        auto script = [&] {
            if (!c.changedOnServer) {
                f.server.scriptFailure(c.failure);
                return;
            }
            f.server.putFile(f.onServer("ro/edit.bin"), noiseBytes(20000, 9), kServerTime + 60);
            f.server.putFile(f.onServer("ro/gone.txt"), "server gone, and changed since", kServerTime + 60);
        };
        auto unscript = [&] {
            f.server.clearFailures();
            f.server.putFile(f.onServer("ro/edit.bin"), noiseBytes(50000, 5), kServerTime);
            f.server.putFile(f.onServer("ro/gone.txt"), "server gone", kServerTime);
        };
        const std::size_t signIns = f.server.requests("/core/loginguest").size();
        f.serverFile("ro/edit.bin", noiseBytes(50000, 5));
        f.serverFile("ro/gone.txt", "server gone");
        f.localFile("ro/edit.bin", "the user's edit");
        const std::string path = f.at("ro/edit.bin");
        const ino_t inode = inodeOf(path);
        f.worker->sendList() = {
            f.item("ro/edit.bin", KwSyncRecord::TYPE_FILE, "READONLY", Change::Changed, 15, kEditTime),
            f.item("ro/later.txt", KwSyncRecord::TYPE_FILE, "", Change::Changed, 1, kEditTime),
        };
        script();

        LogCapture log;
        EXPECT_FALSE(f.worker->handleReadOnlyFiles(f.localFolder));
        EXPECT_EQ(readFile(path), "the user's edit");
        EXPECT_EQ(fileMtime(path), kEditTime);
        EXPECT_EQ(inodeOf(path), inode);
        EXPECT_EQ(entriesOf(f.at("ro")), std::set<std::string>{"edit.bin"});
        EXPECT_TRUE(trashedAs(path).empty());
        EXPECT_TRUE(f.activities(ACTIVITY_DELETE).empty());
        EXPECT_EQ(f.worker->isLoggedIn(), c.workerSignedIn && !c.sessionEnds);
        if (c.workerSignedIn) {
            EXPECT_EQ(f.server.requests("/core/loginguest").size(), signIns) << "on the worker's own session";
        }
        EXPECT_TRUE(
            log.contains(Poco::Message::PRIO_ERROR,
                         "FAILED: RE-DOWNLOADING MODIFIED READONLY ITEM: /alice/Docs/ro/edit.bin to " + path))
            << log.text();
        // The walk ended there: what follows is not looked at.
        EXPECT_EQ(f.sendPaths(), std::vector<std::string>{"ro/later.txt"});
        // Nothing of the failed download stays in the cache to be taken for the server's version.
        EXPECT_EQ(f.cached(), std::set<std::string>{});

        // A deleted one whose download fails leaves nothing behind either.
        unscript();
        script();
        f.worker->sendList() = {
            f.item("ro/gone.txt", KwSyncRecord::TYPE_FILE, "READONLY", Change::Deleted, 11, kServerTime)};
        EXPECT_FALSE(f.worker->handleReadOnlyFiles(f.localFolder));
        EXPECT_EQ(entriesOf(f.at("ro")), std::set<std::string>{"edit.bin"});
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                                 "FAILED: Re-downloading deleted READONLY item: "
                                 "/alice/Docs/ro/gone.txt to " +
                                     f.at("ro/gone.txt")));

        EXPECT_EQ(f.cached(), std::set<std::string>{});

        // The next pass, with the server answering again, puts the server's copy in place. A file
        // of another size where the cache keeps that version (a download the download step found
        // short) is not it.
        unscript();
        const std::string cutShort = f.cacheOf("ro/edit.bin");
        makeDirs(cutShort.substr(0, cutShort.rfind('/')));
        writeFile(cutShort, "a download cut short");
        f.worker->sendList() = {
            f.item("ro/edit.bin", KwSyncRecord::TYPE_FILE, "READONLY", Change::Changed, 15, kEditTime)};
        EXPECT_TRUE(f.worker->handleReadOnlyFiles(f.localFolder));
        EXPECT_EQ(readFile(path), noiseBytes(50000, 5));
        EXPECT_EQ(readFile(trashedAs(path)), "the user's edit");
        EXPECT_EQ(f.cached(), std::set<std::string>{});
    }
}

// While the server's version comes down nothing of the sync folder is open, and nothing in it has
// changed: no temporary file beside the edit, which is as the user left it.
TEST(ReadOnlyItems, NothingOfTheFolderIsOpenOrChangedWhileTheServersVersionComesDown) {
    ReadOnlyFixture f;
    const std::string server = noiseBytes(70000, 4);
    f.serverFile("ro/edit.bin", server);
    f.serverFile("ro/sub/gone.txt", "server gone");
    f.localFile("ro/edit.bin", "the user's edit");
    const std::string path = f.at("ro/edit.bin");
    for (const Change change : {Change::Changed, Change::Deleted}) {
        const bool edited = change == Change::Changed;
        SCOPED_TRACE(edited ? "an edited file" : "a deleted file, its folder gone too");
        f.worker->sendList() = {
            edited ? f.item("ro/edit.bin", KwSyncRecord::TYPE_FILE, "READONLY", change, 15, kEditTime)
                   : f.item("ro/sub/gone.txt", KwSyncRecord::TYPE_FILE, "READONLY", change, 11, kServerTime)};
        const std::set<std::string> before = entriesOf(f.at("ro"));
        HeldPutBack held(f);
        ASSERT_TRUE(held.asked());
        EXPECT_EQ(heldOpenIn(f.localFolder), std::vector<std::string>{});
        EXPECT_EQ(entriesOf(f.at("ro")), before);
        EXPECT_EQ(readFile(path), edited ? "the user's edit" : server);
        EXPECT_TRUE(held.release());
    }
    EXPECT_EQ(readFile(path), server);
    EXPECT_EQ(readFile(trashedAs(path)), "the user's edit");
    EXPECT_EQ(readFile(f.at("ro/sub/gone.txt")), "server gone");
    EXPECT_EQ(entriesOf(f.at("ro")), (std::set<std::string>{"edit.bin", "sub"}));
    EXPECT_EQ(f.cached(), std::set<std::string>{});
}

// A save of the user's that lands while the server's version comes down is theirs: it stays as it
// is, nothing goes to the Trash, and the folder is looked at again. The next check judges it anew
// and puts the server's version back, the save to the Trash, from the cached copy.
TEST(ReadOnlyItems, ASaveLandingWhileTheServersVersionComesDownIsKept) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> save;
        const char* left;  // what the user leaves at the place; null: nothing
    } cases[] = {
        // The same size and time as the edit judged: only the change time tells.
        {"written in place, its time set back",
         [](const std::string& p) {
             writeFile(p, "THE USER'S EDIT");
             setFileMtime(p, kEditTime);
         },
         "THE USER'S EDIT"},
        {"saved by a rename over it",
         [](const std::string& p) {
             writeFile(p + ".new", "saved by rename");
             ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
         },
         "saved by rename"},
        {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadOnlyFixture f;
        const std::string server = noiseBytes(60000, 6);
        f.serverFile("ro/edit.bin", server);
        f.localFile("ro/edit.bin", "the user's edit");
        const std::string path = f.at("ro/edit.bin");
        f.worker->sendList() = {
            f.item("ro/edit.bin", KwSyncRecord::TYPE_FILE, "READONLY", Change::Changed, 15, kEditTime)};
        {
            HeldPutBack held(f);
            ASSERT_TRUE(held.asked());
            c.save(path);
            EXPECT_TRUE(held.release());
        }
        if (c.left) {
            EXPECT_EQ(readFile(path), c.left);
        } else {
            EXPECT_FALSE(fileExists(path));
        }
        EXPECT_EQ(entriesOf(f.at("ro")),
                  c.left ? std::set<std::string>{"edit.bin"} : std::set<std::string>{});
        EXPECT_TRUE(trashedAs(path).empty());
        EXPECT_TRUE(f.activities(ACTIVITY_DELETE).empty());
        EXPECT_TRUE(f.worker->sendList().empty()) << "never sent";

        f.worker->sendList() = {f.item("ro/edit.bin", KwSyncRecord::TYPE_FILE, "READONLY",
                                       c.left ? Change::Changed : Change::Deleted, 15, kEditTime)};
        EXPECT_TRUE(f.worker->handleReadOnlyFiles(f.localFolder));
        EXPECT_EQ(readFile(path), server);
        EXPECT_EQ(fileMtime(path), kServerTime);
        if (c.left) {
            EXPECT_EQ(readFile(trashedAs(path)), c.left);
        }
        EXPECT_EQ(f.downloads(), 1u) << "the cached copy of that version is used";
        EXPECT_EQ(f.cached(), std::set<std::string>{});
    }
}

// The user unmounts the folder's disk while the server's version comes down: the unmount works at
// once, and the version, once it has come, goes nowhere: not into the bare folder the disk leaves,
// nor onto the disk mounted again meanwhile (another mount of it, its files maybe changed). The
// next check, with the disk back, puts it back.
TEST(ReadOnlyItems, ADiskUnmountedWhileTheServersVersionComesDownGetsNothingOfIt) {
    struct Case {
        const char* name;
        Change change;
        bool mountedAgainBeforeItCame;
    } cases[] = {
        {"an edited file", Change::Changed, false},
        {"an edited file, the disk back before the version came", Change::Changed, true},
        {"a deleted file, its folder gone too", Change::Deleted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadOnlyFixture f;
        Mounts mounts;
        // A disk of its own, bound as the sync folder: the user's unmount takes the bind away, the
        // disk and its files stay where it is mounted.
        const std::string disk = f.dir / "disk";
        std::string device;
        MOUNT_OR_SKIP(mounts, mounts.ext4Disk(f.dir / "disk.img", 16, device));
        ASSERT_TRUE(mounts.mountDevice(device, disk)) << mounts.problem();
        ASSERT_TRUE(mounts.bind(disk, f.localFolder)) << mounts.problem();
        const bool edited = c.change == Change::Changed;
        const std::string rel = edited ? "ro/edit.bin" : "ro/sub/gone.txt";
        const std::string server = noiseBytes(40000, 8);
        f.serverFile(rel, server);
        if (edited) {
            f.localFile(rel, "the user's edit");
        } else {
            makeDirs(f.at("ro"));
        }
        auto item = [&] {
            return f.item(rel, KwSyncRecord::TYPE_FILE, "READONLY", c.change, edited ? 15 : 40000,
                          edited ? kEditTime : kServerTime);
        };
        f.worker->sendList() = {item()};
        {
            HeldPutBack held(f);
            ASSERT_TRUE(held.asked());
            const bool unmounted = ::umount2(f.localFolder.c_str(), 0) == 0;
            EXPECT_TRUE(unmounted) << "the user's unmount was refused: " << std::strerror(errno)
                                   << "; held: " << testing::PrintToString(heldOpenIn(f.localFolder));
            if (!unmounted) {
                ASSERT_TRUE(mounts.unmount(f.localFolder)) << mounts.problem();
            }
            if (c.mountedAgainBeforeItCame) {
                ASSERT_TRUE(mounts.bind(disk, f.localFolder)) << mounts.problem();
            }
            EXPECT_FALSE(held.release());
        }
        if (!c.mountedAgainBeforeItCame) {
            EXPECT_EQ(entriesOf(f.localFolder), std::set<std::string>{}) << "the bare folder gets nothing";
            ASSERT_TRUE(mounts.bind(disk, f.localFolder)) << mounts.problem();
        }
        if (edited) {
            EXPECT_EQ(readFile(f.at(rel)), "the user's edit");
            EXPECT_EQ(trashedBytes(f.at(rel), f.localFolder), "");
        } else {
            EXPECT_EQ(entriesOf(f.at("ro")), std::set<std::string>{});
        }

        f.worker->sendList() = {item()};
        EXPECT_TRUE(f.worker->handleReadOnlyFiles(f.localFolder));
        EXPECT_EQ(readFile(f.at(rel)), server);
        if (edited) {
            EXPECT_EQ(trashedBytes(f.at(rel), f.localFolder), "the user's edit");
        }
        EXPECT_EQ(f.downloads(), 1u) << "the version that came is used";
    }
}

TEST(ReadOnlyItems, AFailedMoveToTheTrashKeepsTheEditedFile) {
    ReadOnlyFixture f;
    f.serverFile("ro/edit.txt", "server version");
    f.localFile("ro/edit.txt", "the user's edit");
    const std::string path = f.at("ro/edit.txt");
    f.worker->sendList() = {
        f.item("ro/edit.txt", KwSyncRecord::TYPE_FILE, "READONLY", Change::Changed, 15, kEditTime)};

    bool result;
    {
        ScopedBrokenTrash broken;
        result = f.worker->handleReadOnlyFiles(f.localFolder);
    }

    EXPECT_FALSE(result);
    EXPECT_EQ(readFile(path), "the user's edit");
    EXPECT_EQ(fileMtime(path), kEditTime);
    EXPECT_EQ(entriesOf(f.at("ro")), std::set<std::string>{"edit.txt"});
    EXPECT_TRUE(f.activities(ACTIVITY_DELETE).empty());
    EXPECT_TRUE(f.worker->isLoggedIn()) << "a fault here says nothing of the session";
}

TEST(ReadOnlyItems, AStopEndsTheStepBeforeTheNextItem) {
    ReadOnlyFixture f;
    f.serverFile("ro/gone.txt", "server gone");
    f.localFile("ro/edit.txt", "the user's edit");
    f.worker->sendList() = {
        f.item("ro/edit.txt", KwSyncRecord::TYPE_FILE, "READONLY", Change::Changed, 15, kEditTime),
        f.item("ro/gone.txt", KwSyncRecord::TYPE_FILE, "READONLY", Change::Deleted, 11, kServerTime),
    };
    f.worker->setStopFlag(true);
    EXPECT_FALSE(f.worker->handleReadOnlyFiles(f.localFolder));
    EXPECT_EQ(f.sendPaths(), (std::vector<std::string>{"ro/edit.txt", "ro/gone.txt"}));
    EXPECT_EQ(readFile(f.at("ro/edit.txt")), "the user's edit");
    EXPECT_FALSE(fileExists(f.at("ro/gone.txt")));
    EXPECT_EQ(f.downloads(), 0u);
}

TEST(ReadOnlyItems, NothingIsWrittenOrRemovedThroughALink) {
    struct Case {
        const char* name;
        const char* rel;  // the item, below the link "ro"
        Change change;
    } cases[] = {
        {"edited file behind a linked folder", "ro/edit.txt", Change::Changed},
        {"deleted file behind a linked folder", "ro/gone.txt", Change::Deleted},
        {"deleted file below a linked folder", "ro/deep/gone.txt", Change::Deleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadOnlyFixture f;
        TempDir target;
        writeFile(target / "edit.txt", "outside the sync folder");
        ASSERT_EQ(::symlink(target.path().c_str(), f.at("ro").c_str()), 0);
        f.serverFile(c.rel, "server bytes");
        f.worker->sendList() = {f.item(c.rel, KwSyncRecord::TYPE_FILE, "READONLY", c.change, 15, kEditTime)};

        EXPECT_FALSE(f.worker->handleReadOnlyFiles(f.localFolder));
        EXPECT_EQ(entriesOf(target.path()), std::set<std::string>{"edit.txt"});
        EXPECT_EQ(readFile(target / "edit.txt"), "outside the sync folder");
        EXPECT_TRUE(trashedAs(target / "edit.txt").empty());
        EXPECT_TRUE(trashedAs(f.at("ro/edit.txt")).empty());
        EXPECT_EQ(f.downloads(), 0u);
        EXPECT_TRUE(f.worker->isLoggedIn()) << "a fault here says nothing of the session";
    }
}

TEST(ReadOnlyItems, AnUnsafeRecordPathIsRefused) {
    ReadOnlyFixture f;
    f.worker->sendList() = {
        f.item("../escape.txt", KwSyncRecord::TYPE_FILE, "READONLY", Change::Deleted, 1, kServerTime)};
    EXPECT_FALSE(f.worker->handleReadOnlyFiles(f.localFolder));
    EXPECT_FALSE(fileExists(f.syncRoot + "/escape.txt"));
    EXPECT_EQ(f.downloads(), 0u);
}

TEST(ReadOnlyItems, ItemsArePutBackInTheFolderOfTheSendNotTheLastServerPass) {
    ReadOnlyFixture f;
    // The server pass ended in another folder; this send is for "Docs".
    const std::string other = f.syncRoot + "/Other";
    makeDirs(other);
    f.worker->setCurrentFolder(other, "/alice/Other");
    f.serverFile("ro/sub/gone.txt", "server gone");
    f.serverFile("ro/edit.txt", "server edit");
    f.localFile("ro/edit.txt", "the user's edit");
    f.worker->sendList() = {
        f.item("ro/edit.txt", KwSyncRecord::TYPE_FILE, "READONLY", Change::Changed, 15, kEditTime),
        f.item("ro/sub/gone.txt", KwSyncRecord::TYPE_FILE, "READONLY", Change::Deleted, 11, kServerTime),
    };
    ASSERT_TRUE(f.worker->handleReadOnlyFiles(f.localFolder));
    EXPECT_EQ(readFile(f.at("ro/sub/gone.txt")), "server gone");
    EXPECT_EQ(readFile(f.at("ro/edit.txt")), "server edit");
    EXPECT_EQ(entriesOf(other), std::set<std::string>{});
}

TEST(ReadOnlyItems, AFileTheUserPutBackMeanwhileIsNotReplaced) {
    ReadOnlyFixture f;
    f.serverFile("ro/gone.txt", "server gone");
    // Deleted when the scan ran, back by now.
    f.localFile("ro/gone.txt", "made again by the user");
    f.worker->sendList() = {
        f.item("ro/gone.txt", KwSyncRecord::TYPE_FILE, "READONLY", Change::Deleted, 11, kServerTime)};
    EXPECT_TRUE(f.worker->handleReadOnlyFiles(f.localFolder));
    EXPECT_EQ(readFile(f.at("ro/gone.txt")), "made again by the user");
    EXPECT_EQ(entriesOf(f.at("ro")), std::set<std::string>{"gone.txt"});
    EXPECT_TRUE(trashedAs(f.at("ro/gone.txt")).empty());
    EXPECT_TRUE(f.worker->sendList().empty());
}
