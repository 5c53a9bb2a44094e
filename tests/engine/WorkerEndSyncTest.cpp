// EndSync and the local-item operations of the worker, on real temporary folders with real sync
// and activity databases: a delta is built as the delta request would leave it (records, local
// and remote status), the "downloaded" bytes are put in the cache, and the result is read back
// from the disk, the Trash and the database.
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timezone.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/worker/KindClashes.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/LeftOutNames.h"
#include "platform/Folders.h"
#include "support/TestSupport.h"
#include "synccore/FileUtil.h"
#include "synccore/TimeUtil.h"

namespace Brisel::Sync {

// What the delta request and the send step leave on the worker before EndSync runs.
struct EndSyncTestAccess {
    static void setDelta(KwWorker& w, const KwSyncRecordList& list, const std::string& local,
                         const std::string& remote) {
        w.m_downloadList = list;
        w.m_localStatus = local;
        w.m_remoteStatus = remote;
        w.m_remoteFullStatusSet = remote;
    }
    static std::set<Poco::UUID>& noAccess(KwWorker& w) { return w.m_noAccessRecords; }
    static std::set<std::string>& noAccessPaths(KwWorker& w) { return w.m_noAccessPaths; }
    static std::set<std::string>& renamed(KwWorker& w) { return w.m_renamedPaths; }
    static void setLoggedIn(KwWorker& w, bool value) { w.m_loggedIn = value; }
    static void setStop(KwWorker& w, bool value) { w.m_stop = value; }
};

}  // namespace Brisel::Sync

using namespace dunmere::test;
using Brisel::DataSync::DataSyncRecord;
using Brisel::Sync::EndSyncTestAccess;
using Brisel::Sync::KwActivityDB;
using Brisel::Sync::KwLimitPath;
using Brisel::Sync::KwSyncDB;
using Brisel::Sync::KwSyncRecord;
using Brisel::Sync::KwSyncRecordList;
using Brisel::Sync::KwSyncRecordPtr;
using Brisel::Sync::KwWorker;

namespace {

const std::string kDocs = "/alice/Docs";
const std::string kOther = "/alice/Other";

// Whole seconds, as the server sends them.
Poco::Int64 at(long epochSeconds) { return Poco::Timestamp::fromEpochTime(epochSeconds).utcTime(); }
const Poco::Int64 kT0 = at(1700000000);
const Poco::Int64 kT1 = at(1700003600);
const Poco::Int64 kT2 = at(1700007200);

Poco::UUID idOf(const std::string& key) { return Brisel::Util::uuidFromString("id:" + key); }

// A record as the delta (or an earlier sync) holds it.
KwSyncRecordPtr record(const std::string& folder, const std::string& relative, int type,
                       const std::string& idKey, Poco::Int64 version, Poco::Int64 size, Poco::Int64 modified,
                       int deleted = 0, const std::string& peer = "srv") {
    const auto slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string localParent = slash == std::string::npos ? "" : relative.substr(0, slash);
    DataSyncRecord base(idOf(idKey), version, peer, version, peer, deleted, 0, "", 0);
    return boost::make_shared<KwSyncRecord>(
        base, type, name, localParent.empty() ? folder : folder + "/" + localParent, folder + "/" + relative,
        size, modified, "", "", name, folder, localParent, relative, "", "", "");
}

KwSyncRecordPtr fileRecord(const std::string& folder, const std::string& relative, const std::string& idKey,
                           Poco::Int64 version, const std::string& bytes, Poco::Int64 modified) {
    return record(folder, relative, KwSyncRecord::TYPE_FILE, idKey, version,
                  static_cast<Poco::Int64>(bytes.size()), modified);
}

KwSyncRecordPtr folderRecord(const std::string& folder, const std::string& relative, const std::string& idKey,
                             Poco::Int64 version) {
    return record(folder, relative, KwSyncRecord::TYPE_FOLDER, idKey, version, 0, kT0);
}

KwSyncRecordPtr tombstone(const KwSyncRecordPtr& live, Poco::Int64 version) {
    auto gone = boost::make_shared<KwSyncRecord>(*live);
    gone->updatedVersion = version;
    gone->deleted = 1;
    return gone;
}

void writeAt(const std::string& path, const std::string& bytes, Poco::Int64 modified) {
    writeFile(path, bytes);
    ASSERT_TRUE(Brisel::Util::setFileModifiedTime(Brisel::Util::timestampFromUtcTime(modified), path));
}

Poco::Int64 modifiedOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000).utcTime();
}

// Every item below the folder: files with their bytes, folders as "<dir>", links as "<link>"; not
// the folder's identity file, which is the program's own and never synced.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (Brisel::Sync::isFolderMarkerName(it->path().filename().string())) continue;
        const std::string rel = fs::relative(it->path(), root).string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status))
            out[rel] = "<link>";
        else if (fs::is_directory(status))
            out[rel] = "<dir>";
        else
            out[rel] = readFile(it->path().string());
    }
    return out;
}

// What went to the Trash from below the folder: the item's path relative to the folder (read
// from the Trash's own record of where it came from) and its bytes, "<dir>" for a folder.
std::map<std::string, std::string> trashedFrom(const std::string& folder) {
    std::map<std::string, std::string> out;
    const std::string trash = Platform::dataHome() + "/Trash";
    std::error_code ec;
    for (const auto& info : std::filesystem::directory_iterator(trash + "/info", ec)) {
        const std::string infoName = info.path().filename().string();
        const std::string suffix = ".trashinfo";
        if (infoName.size() <= suffix.size()) continue;
        std::istringstream lines(readFile(info.path().string()));
        std::string line, origin;
        while (std::getline(lines, line))
            if (line.compare(0, 5, "Path=") == 0) Poco::URI::decode(line.substr(5), origin);
        if (origin.compare(0, folder.size() + 1, folder + "/") != 0) continue;
        const std::string item = trash + "/files/" + infoName.substr(0, infoName.size() - suffix.size());
        out[origin.substr(folder.size() + 1)] =
            std::filesystem::is_directory(std::filesystem::symlink_status(item, ec)) ? "<dir>"
                                                                                     : readFile(item);
    }
    return out;
}

// The conflict copy's time part for a server time: local time, "%Y-%m-%d %H-%M-%S".
std::string stamp(Poco::Int64 modified) {
    Poco::DateTime time(Brisel::Util::timestampFromUtcTime(modified));
    time.makeLocal(Poco::Timezone::tzd());
    return Poco::DateTimeFormatter::format(time, "%Y-%m-%d %H-%M-%S");
}

// A worker with its own data folder, databases and two sync folders.
class Env {
public:
    Env() : data(tmp / "data"), docs(tmp / "sync/Docs"), other(tmp / "sync/Other") {
        makeDirs(data);
        makeDirs(docs);
        makeDirs(other);
        EXPECT_TRUE(db->open(data + "/dunmere.db"));
        EXPECT_TRUE(activity->open(data + "/kwactivity.db"));
        folders(0);
        worker = boost::make_shared<KwWorker>(tmp / "sync", data, db, activity, false);
        configure({});
    }

    void folders(int docsSyncType) {
        db->clearLimitPaths();
        KwLimitPath a{kDocs, docs, 0, docsSyncType, false};
        KwLimitPath b{kOther, other, 0, 0, false};
        db->setLimitPaths({{kDocs, a}, {kOther, b}});
    }

    void configure(std::map<std::string, std::string> settings) {
        settings.emplace("hostname", "laptop");
        settings.emplace("movetorecyclebin", "1");
        auto row = Nimbrel::makeSAXRecord();
        for (const auto& s : settings) (*row)[s.first] = s.second;
        worker->loadSettings({row}, "", "", "");
        worker->setCurrentFolder(docs, kDocs);
    }

    void use(const std::string& folder) { worker->setCurrentFolder(folder == kDocs ? docs : other, folder); }

    void cache(const KwSyncRecordPtr& r, const std::string& bytes) {
        const std::string path = worker->cachePathFor(*r);
        makeDirs(path.substr(0, path.rfind('/')));
        writeFile(path, bytes);
    }

    // Rows and a status set as an earlier sync left them.
    void stored(const std::string& folder, const std::vector<KwSyncRecordPtr>& rows,
                const std::string& status) {
        for (const auto& r : rows) ASSERT_TRUE(db->addRecord(*r, ""));
        ASSERT_TRUE(db->setStatusSet(folder, status));
    }

    bool endSync(const std::string& folder, const KwSyncRecordList& delta, const std::string& local,
                 const std::string& remote) {
        use(folder);
        EndSyncTestAccess::setDelta(*worker, delta, local, remote);
        return worker->doEndSync(folder);
    }

    std::string status(const std::string& folder) {
        std::string text;
        db->getStatusSet(folder, text);
        return text;
    }

    std::string dbFile() const { return data + "/dunmere.db"; }
    // OBJECT and SYNCFOLDERS as text, to show that nothing was saved.
    std::string syncState() const {
        std::string out;
        for (const auto& row : queryColumn(dbFile(),
                                           "select OBJID||'|'||UPDATEDVERSION||'|'||ISDELETED||'|'||"
                                           "SYNCFOLDER||'|'||LOCALFULLPATH||'|'||SIZE||'|'||FLAGS||'|'||"
                                           "DEFERREDDELETE from OBJECT order by OBJID"))
            out += row + "\n";
        for (const auto& row :
             queryColumn(dbFile(), "select NAME||'='||STATUSSET from SYNCFOLDERS order by NAME"))
            out += row + "\n";
        return out;
    }
    std::string column(const std::string& column, const std::string& idKey) const {
        return queryText(dbFile(),
                         "select " + column + " from OBJECT where OBJID='" + idOf(idKey).toString() + "'");
    }

    TempDir tmp;
    std::string data, docs, other;
    boost::shared_ptr<KwSyncDB> db = boost::make_shared<KwSyncDB>();
    boost::shared_ptr<KwActivityDB> activity = boost::make_shared<KwActivityDB>();
    boost::shared_ptr<KwWorker> worker;
};

// A small synced tree: a/, a/x.txt, a/b/, a/b/y.bin (executable), top.txt.
struct Tree {
    KwSyncRecordPtr a = folderRecord(kDocs, "a", "a", 100);
    KwSyncRecordPtr x = fileRecord(kDocs, "a/x.txt", "x", 110, "x-content", kT0);
    KwSyncRecordPtr b = folderRecord(kDocs, "a/b", "b", 120);
    KwSyncRecordPtr y = fileRecord(kDocs, "a/b/y.bin", "y", 130, "#!/bin/sh\n", kT0);
    KwSyncRecordPtr top = fileRecord(kDocs, "top.txt", "top", 140, "top-content", kT1);
    Tree() { y->setAttribs("x,"); }
    KwSyncRecordList all() const { return {top, y, a, x, b}; }

    void firstSync(Env& env) {
        env.cache(x, "x-content");
        env.cache(y, "#!/bin/sh\n");
        env.cache(top, "top-content");
        ASSERT_TRUE(env.endSync(kDocs, all(), "", "srv,140;"));
    }
};

}  // namespace

// ---- Applying a delta ----------------------------------------------------------------------------

TEST(WorkerEndSync, FirstSyncBringsTheTreeAndSavesItsStatus) {
    Env env;
    Tree t;
    t.firstSync(env);

    const std::map<std::string, std::string> expected = {{"a", "<dir>"},
                                                         {"a/x.txt", "x-content"},
                                                         {"a/b", "<dir>"},
                                                         {"a/b/y.bin", "#!/bin/sh\n"},
                                                         {"top.txt", "top-content"}};
    EXPECT_EQ(tree(env.docs), expected);  // no temporary file left behind either
    EXPECT_EQ(modifiedOf(env.docs + "/top.txt"), kT1);
    EXPECT_EQ(modifiedOf(env.docs + "/a/x.txt"), kT0);
    struct stat st;
    ASSERT_EQ(::stat((env.docs + "/a/b/y.bin").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(::stat((env.docs + "/a/x.txt").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IXUSR);

    EXPECT_EQ(env.status(kDocs), "srv,140;");
    EXPECT_EQ(queryInt(env.dbFile(),
                       "select count(*) from OBJECT where SYNCFOLDER='" + kDocs + "' and ISDELETED=0"),
              5);
    EXPECT_FALSE(fileExists(env.worker->folderCachePath(kDocs)));
    EXPECT_TRUE(env.worker->endSyncDone());
    EXPECT_TRUE(env.worker->downloadList().empty());
}

TEST(WorkerEndSync, SecondRoundTakesChangesOfTheSameSizeAndNewFiles) {
    Env env;
    Tree t;
    t.firstSync(env);

    // Another device rewrote x.txt with as many bytes as before, and added a/z.txt.
    auto x2 = fileRecord(kDocs, "a/x.txt", "x", 200, "X-CONTENT", kT2);
    auto z = fileRecord(kDocs, "a/z.txt", "z", 210, "new file", kT2);
    env.cache(x2, "X-CONTENT");
    env.cache(z, "new file");
    ASSERT_TRUE(env.endSync(kDocs, {x2, z}, "srv,140;", "srv,210;"));

    EXPECT_EQ(readFile(env.docs + "/a/x.txt"), "X-CONTENT");
    EXPECT_EQ(modifiedOf(env.docs + "/a/x.txt"), kT2);
    EXPECT_EQ(readFile(env.docs + "/a/z.txt"), "new file");
    EXPECT_EQ(tree(env.docs).size(), 6u);  // no conflict copy
    EXPECT_EQ(env.status(kDocs), "srv,210;");
    EXPECT_EQ(env.column("UPDATEDVERSION", "x"), "200");
}

TEST(WorkerEndSync, DeletionRemovesChildrenBeforeTheirFolderIntoTheTrash) {
    Env env;
    Tree t;
    t.firstSync(env);

    // Parents first in the delta: the step orders them itself.
    KwSyncRecordList delta = {tombstone(t.a, 300), tombstone(t.b, 301), tombstone(t.x, 302),
                              tombstone(t.y, 303)};
    ASSERT_TRUE(env.endSync(kDocs, delta, "srv,140;", "srv,303;"));

    EXPECT_EQ(tree(env.docs), (std::map<std::string, std::string>{{"top.txt", "top-content"}}));
    // One by one, every item before the folder holding it (so each folder went empty, and was
    // removed as such: nothing in it to keep in the Trash).
    EXPECT_EQ(trashedFrom(env.docs),
              (std::map<std::string, std::string>{{"a/b/y.bin", "#!/bin/sh\n"}, {"a/x.txt", "x-content"}}));
    EXPECT_EQ(queryInt(env.dbFile(), "select count(*) from OBJECT where ISDELETED=1"), 4);
    EXPECT_EQ(env.column("DEFERREDDELETE", "a"), "0");
    EXPECT_EQ(env.status(kDocs), "srv,303;");
}

TEST(WorkerEndSync, FolderKeptWhenAnythingButSystemLitterRemains) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> extra;  // left in a/ besides the synced x.txt
        bool folderGoes;
    };
    const std::vector<Row> rows = {
        {"only litter", {{"Thumbs.db", "t"}, {"desktop.ini", "d"}}, true},
        {"never-synced file", {{"notes.txt", "mine"}}, false},
        {"hidden file", {{".draft", "mine"}}, false},
        {"conflict copy", {{"x(Conflict_2020-01-01 00-00-00).txt", "theirs"}}, false},
        {"sub-folder holding a file", {{"inner/keep.txt", "mine"}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Env env;
        auto a = folderRecord(kDocs, "a", "a", 100);
        auto x = fileRecord(kDocs, "a/x.txt", "x", 110, "synced", kT0);
        makeDirs(env.docs + "/a");
        writeAt(env.docs + "/a/x.txt", "synced", kT0);
        for (const auto& e : row.extra) {
            if (e.first.find('/') != std::string::npos)
                makeDirs(env.docs + "/a/" + e.first.substr(0, e.first.find('/')));
            writeFile(env.docs + "/a/" + e.first, e.second);
        }
        env.stored(kDocs, {a, x}, "srv,110;");

        ASSERT_TRUE(env.endSync(kDocs, {tombstone(a, 200), tombstone(x, 201)}, "srv,110;", "srv,201;"));
        EXPECT_FALSE(fileExists(env.docs + "/a/x.txt"));
        if (row.folderGoes) {
            EXPECT_FALSE(fileExists(env.docs + "/a"));
        } else {
            for (const auto& e : row.extra) EXPECT_EQ(readFile(env.docs + "/a/" + e.first), e.second);
            EXPECT_EQ(env.column("DEFERREDDELETE", "a"), "0");  // nothing waits: the next scan sends it back
        }
    }
}

TEST(WorkerEndSync, FolderMovedOnTheServer) {
    Env env;
    Tree t;
    t.firstSync(env);
    // The user edited a/b/y.bin meanwhile: that edit must survive the move.
    writeAt(env.docs + "/a/b/y.bin", "#!/bin/sh\necho mine\n", kT2);

    // "a" became "c": same ids, new paths, restamped, no tombstones.
    auto c = folderRecord(kDocs, "c", "a", 300);
    auto cx = fileRecord(kDocs, "c/x.txt", "x", 301, "x-content", kT0);
    auto cb = folderRecord(kDocs, "c/b", "b", 302);
    auto cy = fileRecord(kDocs, "c/b/y.bin", "y", 303, "#!/bin/sh\n", kT0);
    env.cache(cx, "x-content");
    env.cache(cy, "#!/bin/sh\n");
    ASSERT_TRUE(env.endSync(kDocs, {c, cx, cb, cy}, "srv,140;", "srv,303;"));

    const std::map<std::string, std::string> expected = {{"a", "<dir>"},
                                                         {"a/b", "<dir>"},
                                                         {"a/b/y.bin", "#!/bin/sh\necho mine\n"},
                                                         {"c", "<dir>"},
                                                         {"c/x.txt", "x-content"},
                                                         {"c/b", "<dir>"},
                                                         {"c/b/y.bin", "#!/bin/sh\n"},
                                                         {"top.txt", "top-content"}};
    EXPECT_EQ(tree(env.docs), expected);
    EXPECT_EQ(trashedFrom(env.docs), (std::map<std::string, std::string>{{"a/x.txt", "x-content"}}));
    EXPECT_EQ(env.column("LOCALFULLPATH", "a"), "c");
    EXPECT_EQ(env.column("LOCALFULLPATH", "y"), "c/b/y.bin");
}

// The server moves (or deletes) folder a, with a/b, in one pass, and the files in them only in a
// later one (a later page, held back by a failed download or a restart): a and a/b cannot go in the
// first pass, as the files are still in them. Once the files have left, a folder left empty that
// the server no longer has goes too, deepest first; one holding anything else stays (the user's),
// and so does one the server has again.
TEST(WorkerEndSync, OldPlaceOfAFolderGoesOnceItsFilesHaveLeftInALaterPass) {
    struct Row {
        const char* what;
        bool deleted;  // the server deletes a and its files; else it moves them below c
        std::map<std::string, std::string> madeHere;  // put below a by the user between the passes
        bool serverMakesA;                            // the later pass brings a new folder a
        std::map<std::string, std::string> left;      // what stays at the old place
    };
    const std::vector<Row> rows = {
        {"moved, nothing else in it", false, {}, false, {}},
        {"deleted, nothing else in it", true, {}, false, {}},
        {"moved, a file made in a",
         false,
         {{"a/mine.txt", "mine"}},
         false,
         {{"a", "<dir>"}, {"a/mine.txt", "mine"}}},
        {"moved, a file made in a/b",
         false,
         {{"a/b/mine.txt", "mine"}},
         false,
         {{"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/mine.txt", "mine"}}},
        {"moved, the server makes a new a", false, {}, true, {{"a", "<dir>"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Env env;
        Tree t;
        t.firstSync(env);

        KwSyncRecordList folders, files;
        if (row.deleted) {
            folders = {tombstone(t.a, 300), tombstone(t.b, 301)};
            files = {tombstone(t.x, 400), tombstone(t.y, 401)};
        } else {
            folders = {folderRecord(kDocs, "c", "a", 300), folderRecord(kDocs, "c/b", "b", 301)};
            files = {fileRecord(kDocs, "c/x.txt", "x", 400, "x-content", kT0),
                     fileRecord(kDocs, "c/b/y.bin", "y", 401, "#!/bin/sh\n", kT0)};
        }
        ASSERT_TRUE(env.endSync(kDocs, folders, "srv,140;", "srv,301;"));
        ASSERT_EQ(tree(env.docs).count("a/b/y.bin"), 1u) << "the files are still in their folders";

        // The files' downloads, come in the later pass.
        if (!row.deleted)
            for (const auto& file : files)
                env.cache(file, file->getName() == "x.txt" ? "x-content" : "#!/bin/sh\n");
        for (const auto& [path, bytes] : row.madeHere) writeFile(env.docs + "/" + path, bytes);
        if (row.serverMakesA) files.push_back(folderRecord(kDocs, "a", "a2", 402));
        ASSERT_TRUE(env.endSync(kDocs, files, "srv,301;", "srv,402;"));

        std::map<std::string, std::string> expected = row.left;
        expected["top.txt"] = "top-content";
        if (!row.deleted)
            expected.insert(
                {{"c", "<dir>"}, {"c/x.txt", "x-content"}, {"c/b", "<dir>"}, {"c/b/y.bin", "#!/bin/sh\n"}});
        EXPECT_EQ(tree(env.docs), expected);
        // The synced files (of a deletion, or of the old place of a move) went to the Trash; the
        // folders left empty were removed (nothing in them to keep).
        EXPECT_EQ(trashedFrom(env.docs), (std::map<std::string, std::string>{{"a/x.txt", "x-content"},
                                                                             {"a/b/y.bin", "#!/bin/sh\n"}}));
        EXPECT_EQ(env.status(kDocs), "srv,402;");
    }
}

TEST(WorkerEndSync, MovesOntoEachOthersPlacesLoseNothing) {
    Env env;
    auto p = fileRecord(kDocs, "p.txt", "p", 100, "PPPP", kT0);
    auto q = fileRecord(kDocs, "q.txt", "q", 110, "QQQQQ", kT1);
    writeAt(env.docs + "/p.txt", "PPPP", kT0);
    writeAt(env.docs + "/q.txt", "QQQQQ", kT1);
    env.stored(kDocs, {p, q}, "srv,110;");

    // Swapped on the server: p's item now lives at q.txt and q's at p.txt. What lies at each
    // place is the other item's synced state, so it is replaced, not deleted.
    auto p2 = fileRecord(kDocs, "q.txt", "p", 200, "PPPP", kT0);
    auto q2 = fileRecord(kDocs, "p.txt", "q", 201, "QQQQQ", kT1);
    env.cache(p2, "PPPP");
    env.cache(q2, "QQQQQ");
    ASSERT_TRUE(env.endSync(kDocs, {p2, q2}, "srv,110;", "srv,201;"));
    EXPECT_EQ(tree(env.docs), (std::map<std::string, std::string>{{"p.txt", "QQQQQ"}, {"q.txt", "PPPP"}}));
    EXPECT_TRUE(trashedFrom(env.docs).empty());
}

// ---- Failures leave everything as it was ---------------------------------------------------------

TEST(WorkerEndSync, EngineRefusalSavesNothing) {
    Env env;
    Tree t;
    t.firstSync(env);
    auto x2 = fileRecord(kDocs, "a/x.txt", "x", 200, "changed!!", kT2);
    env.cache(x2, "changed!!");
    const std::string before = env.syncState();
    const auto files = tree(env.docs);

    // The delta was asked with a status set the store no longer has.
    EXPECT_FALSE(env.endSync(kDocs, {x2}, "srv,139;", "srv,200;"));
    EXPECT_EQ(env.syncState(), before);
    EXPECT_EQ(tree(env.docs), files);
    EXPECT_EQ(readFile(env.worker->cachePathFor(*x2)), "changed!!");
    EXPECT_FALSE(env.worker->downloadList().empty());
}

TEST(WorkerEndSync, FailedStepSavesNothingAndTheSameDeltaAppliesLater) {
    Env env;
    Tree t;
    t.firstSync(env);
    const std::string before = env.syncState();

    // Processed in descending path order: top2.txt is placed, then a/z.txt has no download.
    auto top2 = fileRecord(kDocs, "top2.txt", "top2", 200, "second", kT2);
    auto z = fileRecord(kDocs, "a/z.txt", "z", 201, "zzz", kT2);
    auto gone = tombstone(t.x, 202);
    env.cache(top2, "second");
    KwSyncRecordList delta = {top2, z, gone};
    EXPECT_FALSE(env.endSync(kDocs, delta, "srv,140;", "srv,202;"));
    EXPECT_EQ(env.syncState(), before);
    EXPECT_TRUE(fileExists(env.worker->folderCachePath(kDocs)));
    EXPECT_FALSE(fileExists(env.docs + "/a/z.txt"));

    // The next pass brings the same delta; now the download is there.
    env.cache(z, "zzz");
    ASSERT_TRUE(env.endSync(kDocs, delta, "srv,140;", "srv,202;"));
    EXPECT_EQ(readFile(env.docs + "/top2.txt"), "second");
    EXPECT_EQ(readFile(env.docs + "/a/z.txt"), "zzz");
    EXPECT_FALSE(fileExists(env.docs + "/a/x.txt"));
    EXPECT_EQ(trashedFrom(env.docs), (std::map<std::string, std::string>{{"a/x.txt", "x-content"}}));
    EXPECT_EQ(tree(env.docs).count("top2(Conflict_" + stamp(kT2) + ").txt"), 0u);
    EXPECT_EQ(env.status(kDocs), "srv,202;");
}

TEST(WorkerEndSync, ExceptionFailsTheStep) {
    Env env;
    Tree t;
    t.firstSync(env);
    const std::string before = env.syncState();
    EndSyncTestAccess::setLoggedIn(*env.worker, true);
    auto z = fileRecord(kDocs, "z.txt", "z", 200, "zzz", kT2);
    env.cache(z, "zzz");
    EXPECT_FALSE(env.endSync(kDocs, {z}, "srv,140;", "srv,not-a-number;"));
    EXPECT_TRUE(env.worker->isLoggedIn()) << "a fault here says nothing of the session";
    EXPECT_EQ(env.syncState(), before);
    EXPECT_FALSE(fileExists(env.docs + "/z.txt"));
}

TEST(WorkerEndSync, StopSavesNothing) {
    Env env;
    Tree t;
    t.firstSync(env);
    const std::string before = env.syncState();
    auto z = fileRecord(kDocs, "z.txt", "z", 200, "zzz", kT2);
    env.cache(z, "zzz");
    EndSyncTestAccess::setStop(*env.worker, true);
    EXPECT_FALSE(env.endSync(kDocs, {z, tombstone(t.top, 201)}, "srv,140;", "srv,201;"));
    EXPECT_EQ(env.syncState(), before);
    EXPECT_FALSE(fileExists(env.docs + "/z.txt"));
    EXPECT_EQ(readFile(env.docs + "/top.txt"), "top-content");
    EXPECT_EQ(readFile(env.worker->cachePathFor(*z)), "zzz");
}

// ---- The conflict decision -----------------------------------------------------------------------

TEST(WorkerEndSync, ConflictTableLosesNeitherVersion) {
    enum Local {
        UNCHANGED,
        SAME_SIZE_EDIT,
        OTHER_SIZE_EDIT,
        DELETED,
        NO_ROW_SAME,
        NO_ROW_DIFF,
        NO_ROW_SIZE
    };
    struct Row {
        const char* what;
        Local local;
        bool serverDeletes;
        std::optional<std::string> file;   // the local file afterwards
        std::optional<std::string> copy;   // the conflict copy afterwards
        std::optional<std::string> trash;  // what went to the Trash
    };
    const std::string original = "ORIGINAL";  // what was synced, 8 bytes
    const std::string server = "SERVERV2";    // the server's new version, also 8 bytes
    const std::vector<Row> rows = {
        {"unchanged / server change", UNCHANGED, false, server, {}, {}},
        {"same-size edit / server change", SAME_SIZE_EDIT, false, "LOCALEDT", server, {}},
        {"other-size edit / server change", OTHER_SIZE_EDIT, false, "LOCAL EDIT LONGER", server, {}},
        {"deleted / server change", DELETED, false, server, {}, {}},
        {"no row, same bytes / server change", NO_ROW_SAME, false, server, {}, {}},
        {"no row, other bytes / server change", NO_ROW_DIFF, false, "OTHERBYT", server, {}},
        {"no row, other size / server change", NO_ROW_SIZE, false, "OTHER LONGER", server, {}},
        {"unchanged / server deletion", UNCHANGED, true, {}, {}, original},
        {"same-size edit / server deletion", SAME_SIZE_EDIT, true, "LOCALEDT", {}, {}},
        {"other-size edit / server deletion", OTHER_SIZE_EDIT, true, "LOCAL EDIT LONGER", {}, {}},
        {"deleted / server deletion", DELETED, true, {}, {}, {}},
        {"no row, same bytes / server deletion", NO_ROW_SAME, true, original, {}, {}},
        {"no row, other bytes / server deletion", NO_ROW_DIFF, true, "OTHERBYT", {}, {}},
        {"no row, other size / server deletion", NO_ROW_SIZE, true, "OTHER LONGER", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Env env;
        const std::string base = "doc";
        const std::string name = base + ".txt";
        const std::string path = env.docs + "/" + name;
        auto synced = fileRecord(kDocs, name, base, 100, original, kT0);
        switch (row.local) {
            case UNCHANGED:
                writeAt(path, original, kT0);
                break;
            case SAME_SIZE_EDIT:
                writeAt(path, "LOCALEDT", kT1);
                break;
            case OTHER_SIZE_EDIT:
                writeAt(path, "LOCAL EDIT LONGER", kT1);
                break;
            case DELETED:
                break;
            case NO_ROW_SAME:
                writeAt(path, row.serverDeletes ? original : server, kT1);
                break;
            case NO_ROW_DIFF:
                writeAt(path, "OTHERBYT", kT1);
                break;
            case NO_ROW_SIZE:
                writeAt(path, "OTHER LONGER", kT1);
                break;
        }
        if (row.local < NO_ROW_SAME) {
            env.stored(kDocs, {synced}, "srv,100;");
        } else {
            env.stored(kDocs, {}, "srv,100;");
        }
        const std::string local = env.status(kDocs);

        KwSyncRecordPtr incoming;
        if (row.serverDeletes) {
            incoming = tombstone(synced, 200);
        } else {
            incoming = fileRecord(kDocs, name, base, 200, server, kT2);
            env.cache(incoming, server);
        }
        ASSERT_TRUE(env.endSync(kDocs, {incoming}, local, "srv,200;"));

        std::map<std::string, std::string> expected;
        if (row.file) expected[name] = *row.file;
        if (row.copy) expected[base + "(Conflict_" + stamp(kT2) + ").txt"] = *row.copy;
        EXPECT_EQ(tree(env.docs), expected);
        std::map<std::string, std::string> inTrash;
        if (row.trash) inTrash[name] = *row.trash;
        EXPECT_EQ(trashedFrom(env.docs), inTrash);
        if (row.copy) {
            EXPECT_EQ(modifiedOf(env.docs + "/" + base + "(Conflict_" + stamp(kT2) + ").txt"), kT2);
        }
        if (row.file && *row.file == server) {
            EXPECT_EQ(modifiedOf(path), kT2);
        }
        EXPECT_EQ(env.status(kDocs), "srv,200;");
    }
}

TEST(WorkerEndSync, ConfiguredResolutionOneWayAndReadOnlyRows) {
    struct Row {
        const char* what;
        std::string resolveWith;
        bool oneWay;
        std::string flags;
        std::string file;
        bool copy;
    };
    const std::vector<Row> rows = {
        {"resolve with server", "server", false, "", "SERVERV2", false},
        {"resolve with local", "local", false, "", "LOCALEDT", false},
        {"any other resolution value", "ask", false, "", "LOCALEDT", false},
        {"one-way folder", "", true, "", "SERVERV2", false},
        {"read-only item", "", false, "READONLY", "SERVERV2", false},
        {"two-way, nothing configured", "", false, "", "LOCALEDT", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Env env;
        if (row.oneWay) {
            env.folders(1);
            env.configure({});
        }
        if (!row.resolveWith.empty())
            env.db->setConfig("config", "alwaysresolveconflictwith", row.resolveWith);
        auto synced = fileRecord(kDocs, "f.txt", "f", 100, "ORIGINAL", kT0);
        env.stored(kDocs, {synced}, "srv,100;");
        writeAt(env.docs + "/f.txt", "LOCALEDT", kT1);
        auto incoming = fileRecord(kDocs, "f.txt", "f", 200, "SERVERV2", kT2);
        incoming->setFlags(row.flags);
        env.cache(incoming, "SERVERV2");
        ASSERT_TRUE(env.endSync(kDocs, {incoming}, "srv,100;", "srv,200;"));

        std::map<std::string, std::string> expected = {{"f.txt", row.file}};
        if (row.copy) expected["f(Conflict_" + stamp(kT2) + ").txt"] = "SERVERV2";
        EXPECT_EQ(tree(env.docs), expected);
        // The server's version took the place of the edit without any resolution asked for:
        // the edit is in the Trash.
        std::map<std::string, std::string> inTrash;
        if (row.resolveWith.empty() && !row.copy) inTrash["f.txt"] = "LOCALEDT";
        EXPECT_EQ(trashedFrom(env.docs), inTrash);
        // A one-way folder is known by its sync type, not by flags stamped on its records.
        EXPECT_EQ(env.column("FLAGS", "f"), row.flags) << "the stored flags are the server's";
    }
}

TEST(WorkerEndSync, ConflictCopyNames) {
    Env env;
    auto conflictOn = [&](const std::string& relative) {
        auto r = fileRecord(kDocs, relative, relative, 200, "server bytes", kT2);
        env.cache(r, "server bytes");
        return r;
    };
    const std::string s = stamp(kT2);

    // No extension, several dots.
    writeFile(env.docs + "/Makefile", "mine");
    ASSERT_TRUE(env.worker->createConflictFile(conflictOn("Makefile"), env.docs + "/Makefile"));
    EXPECT_EQ(readFile(env.docs + "/Makefile(Conflict_" + s + ")"), "server bytes");
    writeFile(env.docs + "/archive.tar.gz", "mine");
    ASSERT_TRUE(env.worker->createConflictFile(conflictOn("archive.tar.gz"), env.docs + "/archive.tar.gz"));
    EXPECT_EQ(readFile(env.docs + "/archive.tar(Conflict_" + s + ").gz"), "server bytes");

    // A read-only local file: the read-only form, and plain earlier copies stay.
    writeFile(env.docs + "/ro.txt", "mine, read-only");
    ::chmod((env.docs + "/ro.txt").c_str(), 0444);
    writeFile(env.docs + "/ro(Conflict_2020-01-01 00-00-00).txt", "older");
    ASSERT_TRUE(env.worker->createConflictFile(conflictOn("ro.txt"), env.docs + "/ro.txt"));
    EXPECT_EQ(readFile(env.docs + "/ro(Conflict_Read-Only_" + s + ").txt"), "server bytes");
    EXPECT_EQ(readFile(env.docs + "/ro(Conflict_2020-01-01 00-00-00).txt"), "older");
    EXPECT_EQ(readFile(env.docs + "/ro.txt"), "mine, read-only");
    struct stat st;
    ASSERT_EQ(::stat((env.docs + "/ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    // A second conflict replaces the first copy; look-alikes of other files, and the user's own
    // files named like a copy but without a stamp as the worker writes it, stay.
    writeFile(env.docs + "/a.txt", "mine");
    writeFile(env.docs + "/a(Conflict_2020-01-01 00-00-00).txt", "first conflict");
    writeFile(env.docs + "/data(Conflict_2020-01-01 00-00-00).txt", "data's copy");
    writeFile(env.docs + "/a(Conflict_2020-01-01 00-00-00).txt.bak", "a backup");
    const std::vector<std::string> own = {"a(Conflict_ notes I kept).txt", "a(Conflict_2020-01-01 00-00-0).txt",
                                          "a(Conflict_2020-01-01 00:00:00).txt"};
    for (const auto& name : own) writeFile(env.docs + "/" + name, "the user's own");
    auto a = conflictOn("a.txt");
    ASSERT_TRUE(env.worker->createConflictFile(a, env.docs + "/a.txt"));
    EXPECT_EQ(readFile(env.docs + "/a(Conflict_" + s + ").txt"), "server bytes");
    EXPECT_FALSE(fileExists(env.docs + "/a(Conflict_2020-01-01 00-00-00).txt"));
    EXPECT_EQ(
        trashedFrom(env.docs),
        (std::map<std::string, std::string>{{"a(Conflict_2020-01-01 00-00-00).txt", "first conflict"}}));
    EXPECT_EQ(readFile(env.docs + "/data(Conflict_2020-01-01 00-00-00).txt"), "data's copy");
    EXPECT_EQ(readFile(env.docs + "/a(Conflict_2020-01-01 00-00-00).txt.bak"), "a backup");
    for (const auto& name : own) EXPECT_EQ(readFile(env.docs + "/" + name), "the user's own") << name;
    EXPECT_EQ(readFile(env.docs + "/a.txt"), "mine");
    std::vector<Brisel::Sync::KwActivityPtr> conflicts;
    env.activity->getActivities(conflicts, Brisel::Sync::ACTIVITY_CONFLICT);
    EXPECT_EQ(std::count_if(conflicts.begin(), conflicts.end(),
                            [&](const auto& e) { return e->fullPath == env.docs + "/a.txt"; }),
              1);

    // Only a look-alike beside b.txt: no conflict copy of b.txt exists.
    writeFile(env.docs + "/b.txt", "mine");
    writeFile(env.docs + "/xb(Conflict_2020-01-01 00-00-00).txt", "x");
    auto b = fileRecord(kDocs, "b.txt", "b", 200, "mine", kT2);
    EXPECT_FALSE(env.worker->conflictFileExists(b, env.docs + "/b.txt", true));
    EXPECT_TRUE(env.worker->conflictFileExists(a, env.docs + "/a.txt", true));

    // "n" and "n." get copies of their own: neither's copy replaces or stands for the other's.
    writeFile(env.docs + "/n", "mine");
    writeFile(env.docs + "/n.", "mine too");
    auto n = conflictOn("n");
    ASSERT_TRUE(env.worker->createConflictFile(n, env.docs + "/n"));
    auto nDot = fileRecord(kDocs, "n.", "n.", 200, "server n.", kT2);
    EXPECT_FALSE(env.worker->conflictFileExists(nDot, env.docs + "/n.", true));
    env.cache(nDot, "server n.");
    ASSERT_TRUE(env.worker->createConflictFile(nDot, env.docs + "/n."));
    EXPECT_EQ(readFile(env.docs + "/n(Conflict_" + s + ")"), "server bytes");
    EXPECT_EQ(readFile(env.docs + "/n(Conflict_" + s + ")."), "server n.");
    EXPECT_TRUE(env.worker->conflictFileExists(nDot, env.docs + "/n.", true));
}

// ---- Safe paths, the Trash, other folders, no access ---------------------------------------------

// A link where the server has a folder holds that name as a file would: nothing is written
// through it, and what the server has below it is left out (kept, never recorded).
TEST(WorkerEndSync, SymbolicLinkOnTheWayIsRefused) {
    Env env;
    const std::string outside = env.tmp / "outside";
    makeDirs(outside);
    writeAt(outside + "/x.txt", "not in the sync folder", kT0);
    ASSERT_EQ(::symlink(outside.c_str(), (env.docs + "/a").c_str()), 0);

    // A stored row for a/x.txt that matches the outside file, so only the link stops the delete.
    auto x = fileRecord(kDocs, "a/x.txt", "x", 100, "not in the sync folder", kT0);
    env.stored(kDocs, {x}, "srv,100;");
    const std::string storedX = env.column("UPDATEDVERSION||ISDELETED||LOCALFULLPATH", "x");
    auto y = fileRecord(kDocs, "a/y.txt", "y", 200, "through the link", kT2);
    env.cache(y, "through the link");
    EXPECT_TRUE(env.endSync(kDocs, {y}, "srv,100;", "srv,200;"));
    EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"x.txt", "not in the sync folder"}}));
    EXPECT_EQ(env.column("UPDATEDVERSION||ISDELETED||LOCALFULLPATH", "x"), storedX);
    EXPECT_EQ(queryInt(env.dbFile(), "select count(*) from OBJECT where LOCALFULLPATH='a/y.txt'"), 0);
    const std::vector<Brisel::Sync::KindClash> left = Brisel::Sync::kindClashes(*env.db, kDocs);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].holder, "a");

    EXPECT_FALSE(env.worker->processRecordDelete(tombstone(x, 201), env.docs + "/a/x.txt"));
    EXPECT_EQ(readFile(outside + "/x.txt"), "not in the sync folder");
}

TEST(WorkerEndSync, FailedTrashMoveKeepsTheFile) {
    Env env;
    auto x = fileRecord(kDocs, "x.txt", "x", 100, "keep me", kT0);
    writeAt(env.docs + "/x.txt", "keep me", kT0);
    env.stored(kDocs, {x}, "srv,100;");

    bool ok;
    {
        ScopedBrokenTrash broken;
        ok = env.endSync(kDocs, {tombstone(x, 200)}, "srv,100;", "srv,200;");
    }

    EXPECT_TRUE(ok);
    EXPECT_EQ(readFile(env.docs + "/x.txt"), "keep me");
    EXPECT_EQ(env.column("DEFERREDDELETE", "x"), "1");
    EXPECT_EQ(env.column("ISDELETED", "x"), "1");
}

// Two server items whose names differ only in composition, both stored against the one file here
// (as an earlier version stored the second when it came): a change of the second (deleted, moved,
// edited) never deletes, moves or writes over that file, whichever spelling the disk keeps it in.
TEST(WorkerEndSync, ARowStoredAgainstAnotherSpellingsFileNeverActsOnIt) {
    const std::string composed = "caf\xC3\xA9.txt", decomposed = "cafe\xCC\x81.txt";
    enum class Change { Deleted, Moved, Edited };
    for (const std::string& onDisk : {composed, decomposed}) {
        for (Change change : {Change::Deleted, Change::Moved, Change::Edited}) {
            SCOPED_TRACE((onDisk == composed ? "composed here, " : "decomposed here, ") +
                         std::to_string(static_cast<int>(change)));
            Env env;
            auto mine = fileRecord(kDocs, composed, "mine", 100, "the user's", kT0);
            auto other = fileRecord(kDocs, decomposed, "other", 110, "the user's", kT0);
            writeAt(env.docs + "/" + onDisk, "the user's", kT0);
            env.stored(kDocs, {mine, other}, "srv,110;");

            std::map<std::string, std::string> expected{{onDisk, "the user's"}};
            KwSyncRecordPtr changed;
            if (change == Change::Deleted) {
                changed = tombstone(other, 200);
            } else if (change == Change::Moved) {
                changed = fileRecord(kDocs, "moved.txt", "other", 200, "the user's", kT0);
                env.cache(changed, "the user's");
                expected["moved.txt"] = "the user's";
            } else {
                changed = fileRecord(kDocs, decomposed, "other", 200, "other bytes", kT1);
                env.cache(changed, "other bytes");
            }
            ASSERT_TRUE(env.endSync(kDocs, {changed}, "srv,110;", "srv,200;"));

            std::map<std::string, std::string> here = tree(env.docs);
            if (change == Change::Edited) {
                // The other item's version goes beside the file, as a conflict copy of its name.
                const std::string copy = "caf\xC3\xA9(Conflict_" + stamp(kT1) + ").txt";
                EXPECT_EQ(here[copy], "other bytes");
                here.erase(copy);
            }
            EXPECT_EQ(here, expected);
            EXPECT_EQ(modifiedOf(env.docs + "/" + onDisk), kT0);
            EXPECT_TRUE(trashedFrom(env.docs).empty());
            EXPECT_EQ(env.column("ISDELETED", "mine"), "0");
        }
    }
}

// Where a server item spelt decomposed is stored with its file, another device's item of the same
// name composed is left out here, whichever comes alone in its batch: neither placed beside the
// file (which the disk could hold, and this client would take for one name) nor recorded.
TEST(WorkerEndSync, AComposedItemMeetingADecomposedOneStoredIsLeftOut) {
    const std::string composed = "caf\xC3\xA9.txt", decomposed = "cafe\xCC\x81.txt";
    Env env;
    auto stored = fileRecord(kDocs, decomposed, "stored", 100, "stored here", kT0);
    writeAt(env.docs + "/" + decomposed, "stored here", kT0);
    env.stored(kDocs, {stored}, "srv,100;");
    auto arriving = fileRecord(kDocs, composed, "arriving", 200, "from the phone", kT1);
    env.cache(arriving, "from the phone");
    ASSERT_TRUE(env.endSync(kDocs, {arriving}, "srv,100;", "srv,200;"));

    EXPECT_EQ(tree(env.docs), (std::map<std::string, std::string>{{decomposed, "stored here"}}));
    EXPECT_EQ(env.column("OBJID", "arriving"), "<none>");
    EXPECT_EQ(Brisel::Sync::leftOutNames(*env.db, kDocs).size(), 1u);
    EXPECT_EQ(env.status(kDocs), "srv,200;");
}

TEST(WorkerEndSync, ItemMovedBetweenSyncFoldersInEitherOrder) {
    for (bool otherFirst : {false, true}) {
        for (bool edited : {false, true}) {
            SCOPED_TRACE(std::string(otherFirst ? "new folder's delta first" : "old folder's delta first") +
                         (edited ? ", local copy edited" : ""));
            Env env;
            const std::string name = "moved.txt";
            auto inDocs = fileRecord(kDocs, name, "m", 100, "content", kT0);
            writeAt(env.docs + "/" + name, edited ? "content, edited" : "content", edited ? kT1 : kT0);
            env.stored(kDocs, {inDocs}, "srv,100;");
            env.stored(kOther, {}, "srv,90;");

            // Same id in both deltas: a tombstone in Docs, the live record in Other.
            auto gone = tombstone(inDocs, 200);
            auto arrived = fileRecord(kOther, name, "m", 200, "content", kT0);
            env.cache(arrived, "content");
            if (otherFirst) {
                ASSERT_TRUE(env.endSync(kOther, {arrived}, "srv,90;", "srv,200;"));
                ASSERT_TRUE(env.endSync(kDocs, {gone}, "srv,100;", "srv,200;"));
            } else {
                ASSERT_TRUE(env.endSync(kDocs, {gone}, "srv,100;", "srv,200;"));
                ASSERT_TRUE(env.endSync(kOther, {arrived}, "srv,90;", "srv,200;"));
            }

            EXPECT_EQ(tree(env.other), (std::map<std::string, std::string>{{name, "content"}}));
            if (edited) {
                EXPECT_EQ(tree(env.docs), (std::map<std::string, std::string>{{name, "content, edited"}}));
                EXPECT_TRUE(trashedFrom(env.docs).empty());
            } else {
                EXPECT_TRUE(tree(env.docs).empty());
                EXPECT_EQ(trashedFrom(env.docs), (std::map<std::string, std::string>{{name, "content"}}));
            }
            EXPECT_EQ(env.column("SYNCFOLDER", "m"), kOther);
            EXPECT_EQ(env.column("ISDELETED", "m"), "0");
        }
    }
}

TEST(WorkerEndSync, RecordWithoutAccessIsLeftAlone) {
    Env env;
    auto x = fileRecord(kDocs, "x.txt", "x", 100, "local copy", kT0);
    writeAt(env.docs + "/x.txt", "local copy", kT0);
    env.stored(kDocs, {x}, "srv,100;");
    auto x2 = fileRecord(kDocs, "x.txt", "x", 200, "not fetched", kT2);  // nothing in the cache
    auto y = fileRecord(kDocs, "y.txt", "y", 201, "fetched", kT2);
    env.cache(y, "fetched");
    EndSyncTestAccess::noAccess(*env.worker).insert(x2->id);
    EndSyncTestAccess::noAccessPaths(*env.worker).insert(kDocs + "/x.txt");

    ASSERT_TRUE(env.endSync(kDocs, {x2, y}, "srv,100;", "srv,201;"));
    EXPECT_EQ(tree(env.docs),
              (std::map<std::string, std::string>{{"x.txt", "local copy"}, {"y.txt", "fetched"}}));
    EXPECT_EQ(env.column("UPDATEDVERSION", "x"), "100");
    EXPECT_EQ(env.column("FLAGS", "x"), "");
    EXPECT_TRUE(EndSyncTestAccess::noAccess(*env.worker).empty());
    EXPECT_TRUE(EndSyncTestAccess::noAccessPaths(*env.worker).empty());
}

TEST(WorkerEndSync, JustUploadedOrRenamedItemsAreNotTouched) {
    Env env;
    auto x = fileRecord(kDocs, "r/x.txt", "x", 200, "server", kT2);
    env.cache(x, "server");
    makeDirs(env.docs + "/r");
    writeAt(env.docs + "/r/x.txt", "local, just renamed", kT1);
    EndSyncTestAccess::renamed(*env.worker).insert(kDocs + "/r");
    ASSERT_TRUE(env.endSync(kDocs, {x}, "", "srv,200;"));
    EXPECT_EQ(tree(env.docs),
              (std::map<std::string, std::string>{{"r", "<dir>"}, {"r/x.txt", "local, just renamed"}}));
}

// ---- Small operations ----------------------------------------------------------------------------

TEST(WorkerEndSync, RenamedListMatchesFoldersNotPrefixes) {
    Env env;
    EndSyncTestAccess::renamed(*env.worker).insert("/user/a");
    EXPECT_TRUE(env.worker->inRenamedList("/user/a"));
    EXPECT_TRUE(env.worker->inRenamedList("/user/a/bc/file"));
    EXPECT_FALSE(env.worker->inRenamedList("/user/ab/x"));
    EXPECT_FALSE(env.worker->inRenamedList("/user"));
}

TEST(WorkerEndSync, InUseReportsReadOnlyFilesWithoutChangingThem) {
    Env env;
    const std::string path = env.docs + "/ro.txt";
    writeAt(path, "read-only", kT0);
    ::chmod(path.c_str(), 0444);
    EXPECT_TRUE(env.worker->inUse(path));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(modifiedOf(path), kT0);
    EXPECT_EQ(readFile(path), "read-only");

    writeFile(env.docs + "/rw.txt", "writable");
    EXPECT_FALSE(env.worker->inUse(env.docs + "/rw.txt"));
    EXPECT_EQ(readFile(env.docs + "/rw.txt"), "writable");
}

TEST(WorkerEndSync, DeleteOrderPutsItemsBeforeTheirFolders) {
    Env env;
    auto d = fileRecord(kDocs, "a/b/d", "d", 100, "d", kT0);
    env.stored(kDocs, {d}, "");
    auto skipped = fileRecord(kDocs, "SKIP", "d", 200, "d", kT0);  // its path comes from the stored row
    KwSyncRecordList list = {record(kDocs, "a", 0, "a", 1, 0, kT0), record(kDocs, "a/b", 0, "b", 1, 0, kT0),
                             skipped, record(kDocs, "a/b/c", 1, "c", 1, 0, kT0),
                             record(kDocs, "b", 1, "bb", 1, 0, kT0)};
    std::sort(list.begin(), list.end(), [&](const KwSyncRecordPtr& l, const KwSyncRecordPtr& r) {
        return Brisel::Sync::compareDeleteOrder(*env.db, l, r);
    });
    std::vector<std::string> order;
    for (const auto& r : list) order.push_back(r == skipped ? "a/b/d" : r->getLocalFullPath());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a/b/d", "a/b/c", "a/b", "a"}));
}

TEST(WorkerEndSync, ItemGoneWhereTheDeltaPutsAnotherItem) {
    // The server removed p.txt's item and put a new one at the same place, in either order in
    // the delta. Of the same kind, what lies there is the new item's older state: it is never
    // deleted as the old item. Of another kind, the old item is removed to make room.
    struct Row {
        const char* what;
        bool folder;
        bool tombstoneFirst;
    };
    const std::vector<Row> rows = {{"a file, tombstone first", false, true},
                                   {"a file, tombstone last", false, false},
                                   {"a folder, tombstone first", true, true},
                                   {"a folder, tombstone last", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Env env;
        auto p = fileRecord(kDocs, "p.txt", "p", 100, "old", kT0);
        writeAt(env.docs + "/p.txt", "old", kT0);
        env.stored(kDocs, {p}, "srv,100;");

        auto other = row.folder ? folderRecord(kDocs, "p.txt", "n", 200)
                                : fileRecord(kDocs, "p.txt", "n", 200, "new!", kT1);
        if (!row.folder) env.cache(other, "new!");
        KwSyncRecordList delta = {tombstone(p, 201), other};
        if (!row.tombstoneFirst) std::swap(delta[0], delta[1]);
        ASSERT_TRUE(env.endSync(kDocs, delta, "srv,100;", "srv,201;"));

        const auto now = tree(env.docs);
        EXPECT_EQ(now.size(), 1u);
        if (row.folder) {
            EXPECT_EQ(now.at("p.txt"), "<dir>");
            EXPECT_EQ(trashedFrom(env.docs), (std::map<std::string, std::string>{{"p.txt", "old"}}));
        } else {
            EXPECT_TRUE(trashedFrom(env.docs).empty());
            EXPECT_EQ(now.at("p.txt"), "new!");
        }
        EXPECT_EQ(env.column("ISDELETED", "p"), "1");
        EXPECT_EQ(env.column("LOCALFULLPATH", "n"), "p.txt");
    }
}
