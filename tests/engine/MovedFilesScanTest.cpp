// A scan that misses every stored item at its path counts an item as moved, not gone, only when
// the file found elsewhere in the folder is the stored file itself: the identity kept for it when
// it was last seen, or, where none is kept, its checksum. Look-alikes of the same size and time
// leave the folder held. A folder that took a stored file's path is read, so that what moved into
// it is found. An older database without kept identities opens and gains them at the next scan.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "EngineTestSupport.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "support/MountSupport.h"
#include "support/TestSupport.h"
#include "synccore/FileUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/wxSQLite3.h"

using namespace Brisel::Sync;
using dunmere::test::makeDirs;
using dunmere::test::namesIn;
using dunmere::test::readFile;
using dunmere::test::TempDir;
using dunmere::test::writeFile;

namespace {
namespace movedscan {

const std::string kFolder = "/alice/Moves";

void setTime(const std::string& path, long long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void move(const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

// A folder of eight files and a folder "docs" of two, scanned and stored as the worker stores them
// once they reached the server (checksums kept), and found in place by a second scan.
class SyncedFolder {
public:
    // `prepare` readies the folder before its files are written (a disk mounted there).
    explicit SyncedFolder(const std::function<void(const std::string& root)>& prepare = {}) {
        makeDirs(root);
        if (prepare) prepare(root);
        makeDirs(root + "/docs");
        for (int i = 0; i < 8; ++i)
            place("f" + std::to_string(i) + ".txt", "content " + std::to_string(i), i);
        for (int i = 0; i < 2; ++i)
            place("docs/d" + std::to_string(i) + ".txt", "doc " + std::to_string(i), 20 + i);
        syncDB = boost::make_shared<KwSyncDB>();
        activityDB = boost::make_shared<KwActivityDB>();
        EXPECT_TRUE(syncDB->open(dir / "dunmere.db"));
        EXPECT_TRUE(activityDB->open(dir / "kwactivity.db"));
        EXPECT_TRUE(syncDB->setStatusSet(kFolder, ""));
        store(scan().sent);
        EXPECT_TRUE(scan().sent.empty());
    }

    struct Scan {
        KwSyncRecordList sent;
        RootHold hold = RootHold::NONE;
        bool rescan = false;
        std::size_t moved = 0;  // stored items found elsewhere: moved, not gone
    };
    Scan scan() {
        Nimbrel::SAXRecord row = Nimbrel::makeSAXRecord();
        FolderCacheActivity activity(root + "/", syncDB, activityDB, "peer-1", "Friendly", {row}, kFolder);
        activity.setSleepFunction([](long) {});
        activity.start();
        activity.wait();
        Scan result;
        activity.getFileSendList(result.sent);
        result.hold = activity.rootHold();
        result.rescan = activity.isRescanNeeded();
        result.moved = activity.movedAway().size();
        return result;
    }

    void store(const KwSyncRecordList& records) {
        Brisel::DataSync::DataSyncStore store;
        ASSERT_TRUE(syncDB->loadDataStore(kFolder, "peer-1", store));
        for (const KwSyncRecordPtr& r : records) {
            std::string crc;
            if (r->getType() == KwSyncRecord::TYPE_FILE && r->deleted != 1 &&
                Brisel::Util::getFileCRC(root + "/" + r->getLocalFullPath(), crc, 0, r->getSize()))
                r->setFileCrc(crc);
            r->setSyncFolder(kFolder);
            if (!store.findRecord(r->id)) store.loadRecord(r);
            store.markChanged(r);
        }
        int count = 0;
        ASSERT_TRUE(syncDB->saveDataStore(kFolder, store, count, false, root, false));
    }

    long long query(const std::string& sql) {
        wxSQLite3Database db;
        db.Open(dir / "dunmere.db");
        wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
        return rows.NextRow() ? rows.GetInt64(0) : -1;
    }
    void execute(const std::string& sql) {
        wxSQLite3Database db;
        db.Open(dir / "dunmere.db");
        db.ExecuteUpdate(sql);
    }

    // Every item of the folder taken out of it (moved away, keeping the files).
    void takeAllAway() {
        makeDirs(away);
        for (const std::string& name : namesIn(root))
            if (name[0] != '.') move(root + "/" + name, away + "/" + name);
    }
    // The database as a version that kept no file identities left it, with no checksums (as
    // "checkcrc" off leaves them).
    void makeOlder() {
        syncDB->close();
        execute("drop table FILEIDENTITY;");
        execute("update OBJECT set FILECRC = '';");
        ASSERT_TRUE(syncDB->open(dir / "dunmere.db"));
    }
    // Everything of the folder moved into a new folder in it.
    void moveAllInto(const std::string& folder) {
        makeDirs(root + "/" + folder);
        for (const std::string& name : namesIn(root))
            if (name != folder && name[0] != '.') move(root + "/" + name, root + "/" + folder + "/" + name);
    }
    // New files in `folder`, of the sizes and times of the stored ones, each written by `bytes`.
    void writeLookAlikes(const std::string& folder,
                         const std::function<std::string(const std::string&)>& bytes) {
        for (const auto& [path, seconds] : times) {
            const std::string target = root + "/" + folder + "/" + path;
            makeDirs(std::filesystem::path(target).parent_path().string());
            writeFile(target, bytes(path));
            setTime(target, seconds);
        }
    }

    TempDir dir;
    std::string root = dir / "Moves";
    std::string away = dir / "away";
    std::map<std::string, std::string> contents;
    std::map<std::string, long long> times;
    KwSyncDBPtr syncDB;
    KwActivityDBPtr activityDB;

private:
    void place(const std::string& path, const std::string& content, int second) {
        contents[path] = content;
        times[path] = 1700000000 + second;
        writeFile(root + "/" + path, content);
        setTime(root + "/" + path, times[path]);
    }
};

// Each way the folder's items leave their paths, and what the scan decides: every stored item is
// missing where it was, so the folder is held unless they are found elsewhere as themselves.
TEST(MovedFilesScan, OnlyTheFileItselfFoundElsewhereIsMoved) {
    struct Row {
        const char* what;
        std::function<void(SyncedFolder&)> change;
        RootHold hold;
    };
    const Row rows[] = {
        {"every file renamed where it lies, its folder renamed",
         [](SyncedFolder& f) {
             for (const auto& [path, content] : f.contents) {
                 const auto slash = path.rfind('/');
                 const std::string renamed = slash == std::string::npos
                                                 ? "g" + path.substr(1)
                                                 : path.substr(0, slash + 1) + "g" + path.substr(slash + 2);
                 move(f.root + "/" + path, f.root + "/" + renamed);
             }
             move(f.root + "/docs", f.root + "/Docs2");
         },
         RootHold::NONE},
        {"everything moved into a new folder", [](SyncedFolder& f) { f.moveAllInto("Archive"); },
         RootHold::NONE},
        {"taken away, other bytes of the same sizes and times written in a new folder",
         [](SyncedFolder& f) {
             f.takeAllAway();
             f.writeLookAlikes("Restored", [&f](const std::string& path) {
                 return std::string(f.contents.at(path).size(), 'x');
             });
         },
         RootHold::ALL_GONE},
        {"taken away, copies with the same bytes and times written in a new folder",
         [](SyncedFolder& f) {
             f.takeAllAway();
             f.writeLookAlikes("Restored", [&f](const std::string& path) { return f.contents.at(path); });
         },
         RootHold::ALL_GONE},
        {"no identity kept, its checksum: moved into a new folder",
         [](SyncedFolder& f) {
             f.execute("delete from FILEIDENTITY;");
             f.moveAllInto("Archive");
         },
         RootHold::NONE},
        {"no identity kept, its checksum: taken away, other bytes of the same sizes and times",
         [](SyncedFolder& f) {
             f.execute("delete from FILEIDENTITY;");
             f.takeAllAway();
             f.writeLookAlikes("Restored", [&f](const std::string& path) {
                 return std::string(f.contents.at(path).size(), 'z');
             });
         },
         RootHold::ALL_GONE},
        {"neither identity nor checksum kept: moved into a new folder",
         [](SyncedFolder& f) {
             f.execute("delete from FILEIDENTITY;");
             f.execute("update OBJECT set FILECRC = '';");
             f.moveAllInto("Archive");
         },
         RootHold::ALL_GONE},
        {"its disk plugged in again, which numbered its files anew (exFAT, vfat): moved into a new folder",
         [](SyncedFolder& f) {
             f.execute("update FILEIDENTITY set DEVICE = DEVICE + 1, INODE = INODE + 1000;");
             f.moveAllInto("Archive");
         },
         RootHold::NONE},
        {"an older database without checksums: moved into a new folder",
         [](SyncedFolder& f) {
             ASSERT_NO_FATAL_FAILURE(f.makeOlder());
             f.moveAllInto("Archive");
         },
         RootHold::NONE},
        {"an older database without checksums: moved into a new folder, checked once before (the service "
         "killed before the moves went)",
         [](SyncedFolder& f) {
             ASSERT_NO_FATAL_FAILURE(f.makeOlder());
             f.moveAllInto("Archive");
             ASSERT_EQ(f.scan().hold, RootHold::NONE);
         },
         RootHold::NONE},
        {"an older database without checksums: taken away, copies with the same bytes and times written in a "
         "new folder",
         [](SyncedFolder& f) {
             ASSERT_NO_FATAL_FAILURE(f.makeOlder());
             f.takeAllAway();
             f.writeLookAlikes("Restored", [&f](const std::string& path) { return f.contents.at(path); });
         },
         RootHold::ALL_GONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SyncedFolder folder;
        ASSERT_EQ(folder.query("select count(*) from FILEIDENTITY;"), 10);
        ASSERT_NO_FATAL_FAILURE(row.change(folder));
        const SyncedFolder::Scan scan = folder.scan();
        EXPECT_EQ(scan.hold, row.hold);
    }
}

// The file "x" moved into the folder "a", and "a" renamed "x": the file's deletion goes in this
// check (the new folder's items wait for the next one), as its files are found in the folder
// that took its path; the next check sends the folder and its files.
TEST(MovedFilesScan, AFolderThatTookAStoredFilesPathIsRead) {
    SyncedFolder folder;
    writeFile(folder.root + "/x", "the x file");
    folder.store(folder.scan().sent);
    ASSERT_TRUE(folder.scan().sent.empty());
    move(folder.root + "/x", folder.root + "/docs/x");
    move(folder.root + "/docs", folder.root + "/x");
    // Everything else taken away too: the folder lost every item but those moved into "x".
    for (const auto& [path, content] : folder.contents)
        if (path.compare(0, 5, "docs/") != 0) {
            ASSERT_EQ(::unlink((folder.root + "/" + path).c_str()), 0);
        }

    const SyncedFolder::Scan first = folder.scan();
    EXPECT_EQ(first.hold, RootHold::NONE);
    EXPECT_TRUE(first.rescan);
    std::set<std::string> deleted, added;
    for (const KwSyncRecordPtr& r : first.sent)
        (r->deleted == 1 ? deleted : added).insert(r->getLocalFullPath());
    EXPECT_TRUE(deleted.count("x"));
    EXPECT_TRUE(deleted.count("docs/d0.txt"));
    EXPECT_TRUE(added.empty()) << *added.begin();

    folder.store(first.sent);
    const SyncedFolder::Scan second = folder.scan();
    EXPECT_EQ(second.hold, RootHold::NONE);
    added.clear();
    for (const KwSyncRecordPtr& r : second.sent)
        if (r->deleted != 1) added.insert(r->getLocalFullPath());
    EXPECT_EQ(added, (std::set<std::string>{"x", "x/x", "x/d0.txt", "x/d1.txt"}));
}

// A database of a version that kept no file identities opens, gains the table, and keeps the
// identities of the files the next scan finds in place: a move after it is then told as a move.
TEST(MovedFilesScan, AnOlderDatabaseGainsTheIdentitiesAtTheNextScan) {
    SyncedFolder folder;
    folder.syncDB->close();
    folder.execute("drop table FILEIDENTITY;");
    ASSERT_TRUE(folder.syncDB->open(folder.dir / "dunmere.db"));
    EXPECT_EQ(folder.query("select count(*) from FILEIDENTITY;"), 0);
    folder.execute("update OBJECT set FILECRC = '';");

    EXPECT_TRUE(folder.scan().sent.empty());
    EXPECT_EQ(folder.query("select count(*) from FILEIDENTITY;"), 10);
    folder.moveAllInto("Archive");
    EXPECT_EQ(folder.scan().hold, RootHold::NONE);
}

// Records an older version wrote take a file born before it last wrote them as theirs only until
// a check finds nothing stored missing: from then on each file is known by its own identity, and
// the old records' trust is gone.
TEST(MovedFilesScan, AnOlderDatabasesTrustInBirthTimesEndsOnceNothingIsMissing) {
    SyncedFolder folder;
    ASSERT_NO_FATAL_FAILURE(folder.makeOlder());
    const std::string trusted = "select count(*) from CONFIG where KEY = 'OLDERRECORDS';";
    ASSERT_EQ(folder.query(trusted), 1);
    folder.moveAllInto("Archive");
    const SyncedFolder::Scan tidied = folder.scan();
    ASSERT_EQ(tidied.hold, RootHold::NONE);
    EXPECT_EQ(folder.query(trusted), 1);
    folder.store(tidied.sent);
    EXPECT_TRUE(folder.scan().sent.empty());
    EXPECT_EQ(folder.query(trusted), 0);

    // Neither identity nor checksum kept any more: a tidy-up is no longer taken on birth times.
    folder.execute("delete from FILEIDENTITY;");
    folder.execute("update OBJECT set FILECRC = '';");
    folder.moveAllInto("Again");
    EXPECT_EQ(folder.scan().hold, RootHold::ALL_GONE);
}

// A record saved while its file was not there as it records (the user's edit of it under way, a
// write of it cut short) keeps a row that tells nothing: the file, once seen in place as recorded,
// is known by itself from then on, and a move after it is told as a move.
TEST(MovedFilesScan, ARowThatToldNothingIsTakenOnceTheFileIsSeenInPlace) {
    SyncedFolder folder;
    folder.execute("update FILEIDENTITY set DEVICE = 0, INODE = 0, BIRTH = 0, CRC = '';");
    folder.execute("update OBJECT set FILECRC = '';");

    EXPECT_TRUE(folder.scan().sent.empty());
    EXPECT_EQ(folder.query("select count(*) from FILEIDENTITY where INODE != 0;"), 10);
    folder.moveAllInto("Archive");
    EXPECT_EQ(folder.scan().hold, RootHold::NONE);
}

// A conflict left standing: the record tells the server's version, the file in place is the
// user's, the server's version beside it as a copy. The file's row tells nothing for as long as
// the conflict stands, which may be months: every check meanwhile reads that row alone, none of
// the folder's others, and writes nothing, as a check with no conflict does. Once the user takes
// the server's version, the file is seen in place as recorded and its row tells it.
TEST(MovedFilesScan, AConflictLeftStandingCostsAsMuchAsNone) {
    dunmere::test::StatementLog statements("dunmere.db");
    SyncedFolder folder;
    const std::string copy = folder.root + "/f0(Conflict_2024-03-02 14-05-09).txt";
    writeFile(copy, "the server's version of f0");
    ASSERT_NO_FATAL_FAILURE(setTime(copy, 1700005000));
    {
        Brisel::DataSync::DataSyncStore store;
        ASSERT_TRUE(folder.syncDB->loadDataStore(kFolder, "peer-1", store));
        auto record = boost::dynamic_pointer_cast<KwSyncRecord>(
            store.findRecord(Brisel::Util::uuidFromString("f0.txt")));
        ASSERT_TRUE(record);
        std::string crc;
        ASSERT_TRUE(Brisel::Util::getFileCRC(copy, crc, 0, 26));
        record->setSize(26);
        record->setModified(Poco::Timestamp::fromEpochTime(1700005000).utcTime());
        record->setFileCrc(crc);
        store.markChanged(record);
        int count = 0;
        ASSERT_TRUE(folder.syncDB->saveDataStore(kFolder, store, count, false, folder.root, false));
    }
    const std::string untold = "select count(*) from FILEIDENTITY where INODE = 0;";
    ASSERT_EQ(folder.query(untold), 1);

    // What a check reads of the rows kept, beside their counts, and whether it changes the file.
    auto check = [&](const std::string& when, long rowsTellingNothing) {
        SCOPED_TRACE(when);
        statements.take();
        EXPECT_TRUE(folder.scan().sent.empty());
        for (const dunmere::test::StatementLog::Run& run : statements.take()) {
            EXPECT_FALSE(run.writes) << run.sql;
            if (run.sql.find("FILEIDENTITY") != std::string::npos &&
                run.sql.find("count(*)") == std::string::npos) {
                EXPECT_LE(run.rows, rowsTellingNothing) << run.sql;
            }
        }
    };
    check("the first check with the conflict standing", 1);
    check("a later check with the conflict standing", 1);
    EXPECT_EQ(folder.query(untold), 1);

    // The user takes the server's version.
    move(copy, folder.root + "/f0.txt");
    EXPECT_TRUE(folder.scan().sent.empty());
    EXPECT_EQ(folder.query(untold), 0);
    check("a check once the conflict is resolved", 0);
    folder.moveAllInto("Archive");
    EXPECT_EQ(folder.scan().hold, RootHold::NONE);
}

// A copy of the folder (`cp -a`, identity file and all) kept on a disk of its own; the user then
// moves everything into "Archive", which is stored, and the copy is mounted on the folder. No
// identity is kept yet (an older database), so the files of the copy at their old paths have the
// stored files' checksums: on a disk that is not the one the folder synced on, nothing counts as
// moved, and the folder is held.
TEST(MovedFilesScan, NothingOnADiskMountedInTheFoldersPlaceIsMoved) {
    dunmere::test::Mounts mounts;
    SyncedFolder folder;
    const std::string backup = folder.dir / "backup";
    MOUNT_OR_SKIP(mounts, mounts.tmpfs(backup, "backupdisk"));
    for (const std::string& name : namesIn(folder.root)) {
        if (name == "docs") continue;
        writeFile(backup + "/" + name, readFile(folder.root + "/" + name));
        if (name[0] != '.') {
            ASSERT_NO_FATAL_FAILURE(setTime(backup + "/" + name, folder.times.at(name)));
        }
    }
    makeDirs(backup + "/docs");
    for (const auto& [path, seconds] : folder.times)
        if (path.compare(0, 5, "docs/") == 0) {
            writeFile(backup + "/" + path, folder.contents.at(path));
            ASSERT_NO_FATAL_FAILURE(setTime(backup + "/" + path, seconds));
        }
    folder.moveAllInto("Archive");
    const SyncedFolder::Scan tidied = folder.scan();
    ASSERT_EQ(tidied.hold, RootHold::NONE);
    folder.store(tidied.sent);
    ASSERT_TRUE(folder.scan().sent.empty());
    folder.execute("delete from FILEIDENTITY;");

    ASSERT_TRUE(mounts.bind(backup, folder.root)) << mounts.problem();
    EXPECT_EQ(folder.scan().hold, RootHold::VANISHED);
}

// The folder on a stick that keeps no birth times and numbers its files anew at each mount
// (exFAT through FUSE), its checksums not kept ("checkcrc" off). The stick is plugged in again,
// and then: what the scan decides. The user's own tidy-up is found by the files' content; files
// of the same sizes and times with other bytes are not the stored ones, nor are copies of the very
// same bytes that were stored beside them before: deleting the originals is a deletion.
TEST(MovedFilesScan, OnAStickPluggedInAgainOnlyTheFileItselfIsMoved) {
    struct Row {
        const char* what;
        std::function<void(SyncedFolder&)> change;
        RootHold hold;
        std::size_t moved;
        std::function<void(SyncedFolder&)> before = nullptr;  // made and stored before the stick goes
    };
    const Row rows[] = {
        {"everything moved into a new folder", [](SyncedFolder& f) { f.moveAllInto("Archive"); },
         RootHold::NONE, 11},
        {"copies stored in another folder, the originals deleted",
         [](SyncedFolder& f) {
             for (const std::string& name : namesIn(f.root))
                 if (name[0] != '.' && name != "Backup") std::filesystem::remove_all(f.root + "/" + name);
         },
         RootHold::NONE, 0,
         [](SyncedFolder& f) {
             f.writeLookAlikes("Backup", [&f](const std::string& path) { return f.contents.at(path); });
             f.store(f.scan().sent);
         }},
        {"everything deleted, other bytes of the same sizes and times written in a new folder",
         [](SyncedFolder& f) {
             for (const std::string& name : namesIn(f.root))
                 if (name[0] != '.') std::filesystem::remove_all(f.root + "/" + name);
             f.writeLookAlikes("Restored", [&f](const std::string& path) {
                 return std::string(f.contents.at(path).size(), 'x');
             });
         },
         RootHold::ALL_GONE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        dunmere::test::Mounts mounts;
        TempDir images;
        std::string device;
        bool mounted = false;
        SyncedFolder folder([&](const std::string& root) {
            mounted = mounts.exfatDisk(images / "stick.img", 16, device) && mounts.mountExfat(device, root);
            // The stick held other files before: the numbers its files get now are none of those
            // the next mount hands out first, as on a stick in use.
            for (int i = 0; mounted && i < 100; ++i) {
                const std::string before = root + "/before" + std::to_string(i);
                writeFile(before, "");
                ::unlink(before.c_str());
            }
        });
        MOUNT_OR_SKIP(mounts, mounted);
        if (row.before) row.before(folder);
        folder.execute("update OBJECT set FILECRC = '';");
        ASSERT_TRUE(folder.scan().sent.empty());

        ASSERT_TRUE(mounts.unmount(folder.root)) << mounts.problem();
        ASSERT_TRUE(mounts.mountExfat(device, folder.root)) << mounts.problem();
        ASSERT_NO_FATAL_FAILURE(row.change(folder));
        const SyncedFolder::Scan scan = folder.scan();
        EXPECT_EQ(scan.hold, row.hold);
        EXPECT_EQ(scan.moved, row.moved);
        ASSERT_TRUE(mounts.unmount(folder.root)) << mounts.problem();
    }
}

}  // namespace movedscan
}  // namespace
