// The local scan against stored records, on real temporary trees.
#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "dunmere/engine/localfs/ScanFs.h"
#include "dunmere/engine/localfs/ScanSlot.h"
#include "support/TestSupport.h"
#include "synccore/FileUtil.h"
#include "synccore/GuiBridge.h"
#include "synccore/TimeUtil.h"

using namespace Brisel::Sync;
using dunmere::test::makeDirs;
using dunmere::test::ScopedListFailure;
using dunmere::test::readFile;
using dunmere::test::TempDir;
using dunmere::test::writeFile;

namespace {

const std::string kRemote = "/alice/Sync";
const std::string kNfcE = "\xC3\xA9";
const std::string kNfdE = "e\xCC\x81";

using Settings = std::map<std::string, std::string>;

// Collects the GUI events of a scan.
struct GuiEvents {
    GuiEvents() {
        GuiSink sink;
        sink.onEvent = [this](int code, const std::string& text, int value) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back({code, text, value});
        };
        installGuiSink(sink);
    }
    ~GuiEvents() { removeGuiSink(); }
    bool has(int code, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& e : events)
            if (e.code == code && e.text == text) return true;
        return false;
    }
    struct Event {
        int code;
        std::string text;
        int value;
    };
    std::mutex mutex;
    std::vector<Event> events;
};

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeDirs(root);
        syncDB = boost::make_shared<KwSyncDB>();
        activityDB = boost::make_shared<KwActivityDB>();
        ASSERT_TRUE(syncDB->open(dir / "dunmere.db"));
        ASSERT_TRUE(activityDB->open(dir / "kwactivity.db"));
        ASSERT_TRUE(syncDB->setStatusSet(kRemote, ""));
    }

    // One complete scan; the send list it leaves.
    KwSyncRecordList scan(const Settings& settings = {}) {
        Nimbrel::SAXRecord row = Nimbrel::makeSAXRecord();
        for (const auto& s : settings) (*row)[s.first] = s.second;
        FolderCacheActivity activity(root + "/", syncDB, activityDB, "peer-1", "Friendly", {row}, kRemote);
        activity.setSleepFunction([this](long ms) { sleeps.push_back(ms); });
        activity.start();
        activity.wait();
        EXPECT_FALSE(activity.isRunning());
        KwSyncRecordList list;
        activity.getFileSendList(list);
        EXPECT_EQ(activity.hasFilesToSend(), !list.empty());
        std::string local, remote;
        activity.getFolderPaths(local, remote);
        EXPECT_EQ(local, root);
        EXPECT_EQ(remote, kRemote);
        rescanNeeded = activity.isRescanNeeded();
        ignored = activity.ignoredCount();
        ignoredSize = activity.ignoredSize();
        return list;
    }

    // Stores the records as the worker does once they reached the server: in their sync folder,
    // with the modification text of the change check, and with the folders' identities.
    void storeAll(const KwSyncRecordList& records) {
        Brisel::DataSync::DataSyncStore store;
        ASSERT_TRUE(syncDB->loadDataStore(kRemote, "peer-1", store));
        for (const KwSyncRecordPtr& r : records) {
            if (r->getType() == KwSyncRecord::TYPE_FILE) {
                r->setFileMod(Brisel::Util::formatUtcTime(r->getModified()));
                std::string crc;
                if (r->deleted != 1 &&
                    Brisel::Util::getFileCRC(root + "/" + r->getLocalFullPath(), crc, 0, r->getSize()))
                    r->setFileCrc(crc);
            }
            r->setSyncFolder(kRemote);
            if (!store.findRecord(r->id)) store.loadRecord(r);
            store.markChanged(r);
        }
        int count = 0;
        ASSERT_TRUE(syncDB->saveDataStore(kRemote, store, count, false, root, true));
    }

    // Scans a fresh tree and stores everything found: the state after a complete sync.
    void syncAll(const Settings& settings = {}) {
        storeAll(scan(settings));
        ASSERT_TRUE(scan(settings).empty());
    }

    // Reopens both databases in `folder`, which then is the program's data folder.
    void moveDatabasesTo(const std::string& folder) {
        makeDirs(folder);
        ASSERT_TRUE(syncDB->open(folder + "/dunmere.db"));
        ASSERT_TRUE(activityDB->open(folder + "/kwactivity.db"));
        ASSERT_TRUE(syncDB->setStatusSet(kRemote, ""));
    }

    static void setTime(const std::string& path, long long seconds, long nanoseconds) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    static std::map<std::string, KwSyncRecordPtr> byPath(const KwSyncRecordList& list) {
        std::map<std::string, KwSyncRecordPtr> out;
        for (const auto& r : list) out[r->getLocalFullPath()] = r;
        return out;
    }
    static std::set<std::string> paths(const KwSyncRecordList& list) {
        std::set<std::string> out;
        for (const auto& r : list) out.insert(r->getLocalFullPath() + (r->deleted == 1 ? " (deleted)" : ""));
        return out;
    }
    // Skipped-item entries: path -> message.
    std::map<std::string, std::string> skipped() {
        std::vector<KwActivityPtr> rows;
        activityDB->getActivities(rows, ACTIVITY_SKIPPED);
        std::map<std::string, std::string> out;
        for (const auto& r : rows) {
            EXPECT_EQ(r->level, 2);
            EXPECT_EQ(r->friendly, "Local File");
            out[r->fullPath] = r->message;
        }
        return out;
    }
    long long objectRows() {
        return dunmere::test::queryInt(dir / "dunmere.db", "select count(*) from OBJECT");
    }

    TempDir dir;
    const std::string root = dir / "Sync";
    boost::shared_ptr<KwSyncDB> syncDB;
    boost::shared_ptr<KwActivityDB> activityDB;
    std::vector<long> sleeps;
    bool rescanNeeded = false;
    Poco::UInt64 ignored = 0;
    Poco::UInt64 ignoredSize = 0;
};

TEST_F(ScanTest, ANewTreeBecomesTheSendList) {
    makeDirs(root + "/Docs/Sub");
    writeFile(root + "/top.txt", "12345");
    writeFile(root + "/Docs/Sub/deep.bin", "xy");
    ASSERT_EQ(::chmod((root + "/Docs/Sub/deep.bin").c_str(), 0755), 0);
    writeFile(root + "/what?.txt", "abc");

    KwSyncRecordList list = scan();
    EXPECT_EQ(sleeps, std::vector<long>{5000});
    auto records = byPath(list);
    ASSERT_EQ(paths(list), (std::set<std::string>{"Docs", "Docs/Sub", "Docs/Sub/deep.bin", "top.txt"}));

    const KwSyncRecordPtr deep = records.at("Docs/Sub/deep.bin");
    EXPECT_EQ(deep->id, Brisel::Util::uuidFromString("Docs/Sub/deep.bin"));
    EXPECT_EQ(deep->getType(), KwSyncRecord::TYPE_FILE);
    EXPECT_EQ(deep->getName(), "deep.bin");
    EXPECT_EQ(deep->getFullPath(), kRemote + "/Docs/Sub/deep.bin");
    EXPECT_EQ(deep->getParent(), kRemote + "/Docs/Sub");
    EXPECT_EQ(deep->getLocalParent(), "Docs/Sub");
    EXPECT_EQ(deep->getSize(), 2);
    EXPECT_EQ(deep->getAttribs(), "x,");
    EXPECT_EQ(deep->getFriendly(), "Friendly");
    EXPECT_EQ(deep->createdPeer, "peer-1");
    struct stat st;
    ASSERT_EQ(::stat((root + "/Docs/Sub/deep.bin").c_str(), &st), 0);
    EXPECT_EQ(deep->getModified(),
              ((st.st_mtim.tv_sec * 1000000LL + st.st_mtim.tv_nsec / 1000) + 12219292800000000LL) * 10);

    const KwSyncRecordPtr docs = records.at("Docs");
    EXPECT_EQ(docs->getType(), KwSyncRecord::TYPE_FOLDER);
    EXPECT_EQ(docs->getParent(), kRemote);
    EXPECT_EQ(docs->getFullPath(), kRemote + "/Docs");

    // The name the server cannot hold is reported and counted, with its size.
    auto entries = skipped();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at(root + "/what?.txt"), "TDNX-50021-Bad characters in file name ");
    EXPECT_EQ(ignored, 1u);
    EXPECT_EQ(ignoredSize, 3u);
    EXPECT_EQ(syncDB->getIgnoredFileCount(), 1u);
    EXPECT_EQ(syncDB->getIgnoredFileSize(), 3u);

    // Each scan reports only its own skips.
    std::remove((root + "/what?.txt").c_str());
    scan();
    EXPECT_TRUE(skipped().empty());
}

TEST_F(ScanTest, ChangesAndDeletionsAgainstStoredRecords) {
    makeDirs(root + "/Keep");
    makeDirs(root + "/Gone/Inner");
    writeFile(root + "/Keep/same.txt", "same");
    writeFile(root + "/Keep/grows.txt", "1");
    writeFile(root + "/Keep/touched.txt", "abc");
    writeFile(root + "/Keep/removed.txt", "x");
    writeFile(root + "/Gone/a.txt", "a");
    writeFile(root + "/Gone/Inner/b.txt", "b");
    const Settings settings = {{"checkmodtime", "1"}};
    syncAll(settings);
    // A record flagged "SKIP" is never taken as deleted.
    KwSyncRecordPtr flagged = boost::make_shared<KwSyncRecord>(
        Brisel::Util::uuidFromString("Keep/flagged.txt"), KwSyncRecord::TYPE_FILE, "flagged.txt",
        kRemote + "/Keep", kRemote + "/Keep/flagged.txt", 1, 0, "", "SKIP", "", "", "Keep",
        "Keep/flagged.txt");
    storeAll({flagged});

    writeFile(root + "/Keep/grows.txt", "12345");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/Keep/touched.txt").c_str(), times, 0), 0);
    std::remove((root + "/Keep/removed.txt").c_str());
    std::remove((root + "/Gone/Inner/b.txt").c_str());
    ::rmdir((root + "/Gone/Inner").c_str());
    std::remove((root + "/Gone/a.txt").c_str());
    ::rmdir((root + "/Gone").c_str());
    writeFile(root + "/Keep/new.txt", "n");

    KwSyncRecordList list = scan(settings);
    EXPECT_EQ(paths(list),
              (std::set<std::string>{"Keep/grows.txt", "Keep/touched.txt", "Keep/removed.txt (deleted)",
                                     "Gone (deleted)", "Gone/a.txt (deleted)", "Gone/Inner (deleted)",
                                     "Gone/Inner/b.txt (deleted)", "Keep/new.txt"}));
    auto records = byPath(list);
    EXPECT_EQ(records.at("Keep/grows.txt")->getSize(), 5);
    EXPECT_EQ(records.at("Keep/touched.txt")->getModified(),
              (1000000000LL * 1000000 + 12219292800000000LL) * 10);
    EXPECT_FALSE(rescanNeeded);
}

// An edit is found by the file's size, by its modification time in whole seconds against the
// record, or with "checkcrc" by its checksum. An edit that keeps the size must not stay local:
// a later server change would overwrite it without a conflict copy.
TEST_F(ScanTest, AnEditIsFoundByTimeWhenTheSizeStays) {
    const std::string file = root + "/account.txt";
    writeFile(file, "balance=100");
    setTime(file, 1700000000, 0);  // whole seconds, as a download leaves a file
    syncAll();                     // and a second scan of the untouched tree sends nothing

    struct Case {
        const char* what;
        const char* content;
        long long seconds;
        long nanoseconds;
        Settings settings;
        bool sent;
    };
    const Case cases[] = {
        {"same second, later within it", "balance=100", 1700000000, 700000000, {}, false},
        {"same size, a second later", "balance=999", 1700000001, 0, {}, true},
        {"same size, a second earlier", "balance=999", 1699999999, 0, {}, true},
        {"a second later, checkmodtime", "balance=999", 1700000001, 0, {{"checkmodtime", "1"}}, true},
        {"same size and second: no checksum asked", "balance=999", 1700000000, 0, {}, false},
        {"same size and second, checkcrc", "balance=999", 1700000000, 0, {{"checkcrc", "1"}}, true},
        {"same bytes, checkcrc", "balance=100", 1700000000, 500, {{"checkcrc", "1"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, c.content);
        setTime(file, c.seconds, c.nanoseconds);
        KwSyncRecordList list = scan(c.settings);
        if (!c.sent) {
            EXPECT_TRUE(list.empty());
            continue;
        }
        ASSERT_EQ(paths(list), std::set<std::string>{"account.txt"});
        EXPECT_EQ(list[0]->getModified(),
                  ((c.seconds * 1000000LL + c.nanoseconds / 1000) + 12219292800000000LL) * 10);
        EXPECT_EQ(list[0]->getSize(), 11);
    }

    // Once the edit is stored, the tree is quiet again.
    writeFile(file, "balance=999");
    setTime(file, 1700000005, 250000000);
    storeAll(scan());
    EXPECT_TRUE(scan().empty());
    EXPECT_TRUE(scan({{"checkcrc", "1"}, {"checkmodtime", "1"}}).empty());
}

// A file replaced by a folder of the same name, or a folder by a file: the old item goes (with
// everything below it) before the new one is sent, and the scan asks to be run again for that.
TEST_F(ScanTest, ATypeChangeIsADeletionThenAnAddition) {
    writeFile(root + "/Item", "was a file");
    makeDirs(root + "/Dir/Sub");
    writeFile(root + "/Dir/a.txt", "a");
    writeFile(root + "/Dir/Sub/b.txt", "b");
    writeFile(root + "/keep.txt", "k");
    syncAll();

    ASSERT_EQ(std::remove((root + "/Item").c_str()), 0);
    makeDirs(root + "/Item");
    writeFile(root + "/Item/inner.txt", "in");
    Poco::File(root + "/Dir").remove(true);
    writeFile(root + "/Dir", "now a file");

    KwSyncRecordList first = scan();
    EXPECT_EQ(paths(first), (std::set<std::string>{"Item (deleted)", "Dir (deleted)", "Dir/a.txt (deleted)",
                                                   "Dir/Sub (deleted)", "Dir/Sub/b.txt (deleted)"}));
    EXPECT_TRUE(rescanNeeded);
    storeAll(first);

    KwSyncRecordList second = scan();
    EXPECT_EQ(paths(second), (std::set<std::string>{"Item", "Item/inner.txt", "Dir"}));
    EXPECT_FALSE(rescanNeeded);
    auto records = byPath(second);
    EXPECT_EQ(records.at("Item")->getType(), KwSyncRecord::TYPE_FOLDER);
    EXPECT_EQ(records.at("Item")->id, Brisel::Util::uuidFromString("Item"));
    EXPECT_EQ(records.at("Dir")->getType(), KwSyncRecord::TYPE_FILE);
    EXPECT_EQ(records.at("Dir")->getSize(), 10);
    storeAll(second);
    EXPECT_TRUE(scan().empty());
}

// Items the server tells us to skip carry "SKIP" for every path. A local folder that happens to
// be named so is an item like any other: its deletion must not take them along.
TEST_F(ScanTest, ServerSkippedItemsAreNeverMatchedWithALocalPath) {
    makeDirs(root + "/SKIP");
    writeFile(root + "/SKIP/in.txt", "i");
    writeFile(root + "/keep.txt", "k");
    syncAll();
    KwSyncRecordList flagged;
    for (int type : {KwSyncRecord::TYPE_FILE, KwSyncRecord::TYPE_FOLDER}) {
        KwSyncRecordPtr r = boost::make_shared<KwSyncRecord>(
            Poco::UUIDGenerator::defaultGenerator().createRandom(), type, "skipped" + std::to_string(type),
            "SKIP", "SKIP", 1, 0, "", "SKIP", "", "", "SKIP", "SKIP");
        flagged.push_back(r);
    }
    storeAll(flagged);
    ASSERT_TRUE(scan().empty());

    Poco::File(root + "/SKIP").remove(true);
    KwSyncRecordList list = scan();
    EXPECT_EQ(list.size(), 2u);
    for (const auto& r : list) {
        EXPECT_NE(r->getFlags(), "SKIP") << r->getName();
        EXPECT_EQ(r->deleted, 1);
    }
    EXPECT_EQ(paths(list), (std::set<std::string>{"SKIP (deleted)", "SKIP/in.txt (deleted)"}));
    storeAll(list);

    // Made again, the folder is the local item it was, not one of the skipped ones.
    makeDirs(root + "/SKIP");
    KwSyncRecordList again = scan();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->id, Brisel::Util::uuidFromString("SKIP"));
    EXPECT_EQ(again[0]->deleted, 0);
}

// Hidden folders (".ssh", ".git") are never listed, whichever scanner runs and even when hidden
// files are synced; the temporary files of our own downloads are never sent either.
TEST_F(ScanTest, HiddenFoldersAndOurTemporaryFilesStayLocal) {
    makeDirs(root + "/.ssh");
    writeFile(root + "/.ssh/id_rsa", "secret");
    makeDirs(root + "/.git/objects");
    writeFile(root + "/.git/objects/x", "x");
    writeFile(root + "/a.txt", "a");
    makeDirs(root + "/Docs");
    writeFile(root + "/Docs/.report.txt.dmtmp-0a1b2c3d4e", "half a download");
    for (const char* kind : {"single", "multi"}) {
        for (const char* allowed : {"", "*.*"}) {
            SCOPED_TRACE(std::string(kind) + " allowed=" + allowed);
            KwSyncRecordList list = scan({{"kwscantype", kind}, {"allowedfilelist", allowed}});
            EXPECT_EQ(paths(list), (std::set<std::string>{"a.txt", "Docs"}));
        }
    }
}

// The program's data folder inside a sync folder (the whole home synced) is never scanned: its
// databases would be sent, and the in-use probe would drop the program's own locks on them.
TEST_F(ScanTest, TheDataFolderIsNeverScanned) {
    moveDatabasesTo(root + "/cfg/Quenzar");
    makeDirs(root + "/cfg/Quenzar/webedit");
    writeFile(root + "/cfg/Quenzar/webedit/draft.txt", "d");
    writeFile(root + "/cfg/other.txt", "o");
    writeFile(root + "/a.txt", "a");
    for (const char* kind : {"single", "multi"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(paths(scan({{"kwscantype", kind}})),
                  (std::set<std::string>{"a.txt", "cfg", "cfg/other.txt"}));
        EXPECT_TRUE(skipped().empty());
    }
    // The sync folder is the data folder itself: nothing is listed, nothing sent.
    moveDatabasesTo(root);
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(ignored, 0u);
}

// A stored time the calendar cannot show (a server may send anything) must not hide a change:
// the scan's log line that shows both times may not cost the file its upload.
TEST_F(ScanTest, AStoredTimeBeyondTheCalendarStillLetsAChangeThrough) {
    makeDirs(root + "/Keep");
    writeFile(root + "/Keep/a.txt", "changed");
    KwSyncRecordPtr stored = boost::make_shared<KwSyncRecord>(
        Brisel::Util::uuidFromString("Keep/a.txt"), KwSyncRecord::TYPE_FILE, "a.txt", kRemote + "/Keep",
        kRemote + "/Keep/a.txt", 1, std::numeric_limits<Poco::Int64>::max(), "", "", "", "", "Keep",
        "Keep/a.txt");
    stored->setSyncFolder(kRemote);
    Brisel::DataSync::DataSyncStore store;
    ASSERT_TRUE(syncDB->loadDataStore(kRemote, "peer-1", store));
    store.loadRecord(stored);
    store.markChanged(stored);
    int count = 0;
    ASSERT_TRUE(syncDB->saveDataStore(kRemote, store, count, false, root, true));

    auto records = byPath(scan());
    ASSERT_EQ(records.count("Keep/a.txt"), 1u);
    EXPECT_EQ(records.at("Keep/a.txt")->getSize(), 7);
}

// What the scan cannot see it must not delete: a vanished sync folder (an unmounted disk), a
// folder that cannot be listed, an empty or unlistable root.
TEST_F(ScanTest, NothingUnknownBecomesADeletion) {
    makeDirs(root + "/Docs/Sub");
    writeFile(root + "/Docs/a.txt", "a");
    writeFile(root + "/Docs/Sub/b.txt", "b");
    writeFile(root + "/top.txt", "t");
    syncAll();
    const long long rows = objectRows();
    ASSERT_EQ(rows, 5);

    {
        ScopedListFailure failure([&](const std::string& p) { return p == root + "/Docs" ? EIO : 0; });
        EXPECT_TRUE(scan().empty());
    }
    {
        // A listing that breaks off below the root leaves the folders found so far; nothing
        // under the one that failed is deleted.
        ScopedListFailure failure([&](const std::string& p) { return p == root + "/Docs/Sub" ? EACCES : 0; });
        struct stat st;
        ASSERT_EQ(::stat((root + "/top.txt").c_str(), &st), 0);
        std::remove((root + "/top.txt").c_str());
        EXPECT_EQ(paths(scan()), (std::set<std::string>{"top.txt (deleted)"}));
        writeFile(root + "/top.txt", "t");  // the same file back, time and all
        setTime(root + "/top.txt", st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    {
        GuiEvents gui;
        ScopedListFailure failure([&](const std::string& p) { return p == root ? EACCES : 0; });
        EXPECT_TRUE(scan().empty());
        EXPECT_TRUE(gui.has(GUI_LOG_MESSAGE,
                            "Path " + root + " is not accessible. Please fix the same for Sync app to work"));
    }

    // The sync folder is gone (an unmounted disk): no scan, every record kept, so that its return
    // does not make every file new.
    ASSERT_EQ(std::rename(root.c_str(), (dir / "elsewhere").c_str()), 0);
    const std::size_t waits = sleeps.size();
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(sleeps.size(), waits);  // not even waited for
    EXPECT_EQ(objectRows(), rows);
    std::vector<std::string> folders;
    ASSERT_TRUE(syncDB->getSyncFolders(folders));
    EXPECT_EQ(folders, std::vector<std::string>{kRemote});
    ASSERT_EQ(std::rename((dir / "elsewhere").c_str(), root.c_str()), 0);
    EXPECT_TRUE(scan().empty());
}

// Stored records that cannot be read are not "no records": the scan sends nothing rather than
// every file as new over the server's copies.
TEST_F(ScanTest, UnreadableRecordsSendNothing) {
    makeDirs(root + "/Sub");
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/Sub/b.txt", "b");
    syncAll();
    writeFile(root + "/new.txt", "n");

    ASSERT_TRUE(syncDB->setStatusSet(kRemote, "not a status set"));
    EXPECT_TRUE(scan().empty());
    // A row that cannot be read after the others were: the store is incomplete.
    ASSERT_TRUE(syncDB->setStatusSet(kRemote, ""));
    dunmere::test::execSql(dir / "dunmere.db",
                           "INSERT INTO OBJECT (OBJID, SYNCFOLDER) VALUES ('not-an-id', '" + kRemote + "');");
    EXPECT_TRUE(scan().empty());
}

// Every rule in the order the scan applies them; the first that matches decides.
TEST_F(ScanTest, SkipRulesInOrder) {
    struct Case {
        std::string name;
        std::string expect;  // "sent", "silent" (skipped, no entry) or the entry's message
        bool counted;
    };
    struct Group {
        Settings settings;
        std::vector<Case> cases;
    };
    const std::string bad = "TDNX-50021-Bad characters in file name ";
    const std::string regex = "TDNX-50026-File matches skip filter ";
    const std::string ext = "TDNX-50022-Skipping file with bad extension ";
    const std::string restricted = "TDNX-50032-Skipping file restricted by the server ";
    const Group groups[] = {
        {{},
         {{"plain.txt", "sent", false},
          {"Thumbs.db", "silent", true},
          {"desktop.ini", bad, true},
          {"link.lnk", bad, true},
          {"report.tmp", bad, true},
          {"a(Conflict_1).txt", bad, true},
          {"layout.tmpl", "sent", false},
          {"sync.ico", bad, true},
          {"Sync.ico", "sent", false},
          {"old_BRISEL.DB", bad, true},
          {"PROFILE.DB", bad, true},
          {"gemini.db", bad, true},
          {".DS_Store", bad, true},
          {".hidden", "silent", true},
          {"ctl\xE2\x80\x8Ename", bad, true},  // U+200E, a format character
          {"in\tner", "sent", false},          // an inner TAB is white space, not a control
          {"bell\x07", bad, true}}},
        {{{"allowedfilelist", "db|ini|lnk|tmp"}},
         {{"Thumbs.db", "sent", false},
          {"desktop.ini", "sent", false},
          {"link.lnk", "sent", false},
          {"report.tmp", "sent", false},
          {"other.DS_Store", bad, true}}},
        {{{"allowedfilelist", "*.*|PDF"}},
         {{"report.tmp", "sent", false}, {"Thumbs.db", "silent", true}, {".hidden", "sent", false}}},
        {{{"uploadrestrictions", "EXE|bat"},
          {"uploadrestrictionsfilename", "Secret.txt"},
          {"skipregex", "^backup"}},
         {{"setup.exe", ext + "exe|bat", true},
          {"run.BAT", ext + "exe|bat", true},
          {"setup.exe.txt", "sent", false},
          {"secret.txt", restricted + "secret.txt", true},
          {"SECRET.TXT", restricted + "secret.txt", true},
          {"Backup 2020.zip", regex + "^backup", true},
          {"backup.exe", regex + "^backup", true},  // the pattern before the extension
          {"old backup.zip", "sent", false}}},
    };

    for (const Group& group : groups) {
        for (const Case& c : group.cases) {
            const std::string path = root + "/" + c.name;
            writeFile(path, "12");
        }
        KwSyncRecordList list = scan(group.settings);
        std::set<std::string> sent;
        for (const auto& r : list) sent.insert(r->getName());
        auto entries = skipped();
        Poco::UInt64 counted = 0;
        for (const Case& c : group.cases) {
            SCOPED_TRACE(c.name.substr(0, 40));
            if (c.expect == "sent") {
                EXPECT_TRUE(sent.count(c.name));
                EXPECT_FALSE(entries.count(c.name));
            } else {
                EXPECT_FALSE(sent.count(c.name));
                if (c.expect == "silent")
                    EXPECT_FALSE(entries.count(c.name));
                else
                    EXPECT_EQ(entries[c.name], c.expect);
            }
            if (c.counted) ++counted;
        }
        EXPECT_EQ(ignored, counted);
        EXPECT_EQ(ignoredSize, 2 * counted);
        for (const Case& c : group.cases) std::remove((root + "/" + c.name).c_str());
    }
}

// The path below the sync folder, counted with its leading separator, may be 3500 bytes long.
TEST_F(ScanTest, PathLengthLimit) {
    std::string folder;
    for (int i = 0; i < 17; ++i) folder += "/" + std::string(200, 'd');  // 3417 bytes
    makeDirs(root + folder);
    writeFile(root + folder + "/" + std::string(82, 'k'), "k");  // 3500: taken
    writeFile(root + folder + "/" + std::string(83, 's'), "s");  // 3501: skipped
    std::set<std::string> sent;
    for (const auto& r : scan()) sent.insert(r->getName());
    EXPECT_TRUE(sent.count(std::string(82, 'k')));
    EXPECT_FALSE(sent.count(std::string(83, 's')));
    EXPECT_EQ(skipped().size(), 1u);
    EXPECT_EQ(ignored, 1u);
}

TEST_F(ScanTest, FoldersSkippedByNameOrAsEmptyNewFolders) {
    makeDirs(root + "/Backup/Inner");
    writeFile(root + "/Backup/b.txt", "b");
    writeFile(root + "/Backup/Inner/c.txt", "c");
    syncAll();
    std::remove((root + "/Backup/b.txt").c_str());
    makeDirs(root + "/New folder");

    // A folder matched by the pattern keeps its records as they are; its subfolders are looked at
    // on their own. An empty "New folder" gets no record while "skipnewfolders" is on.
    KwSyncRecordList list = scan({{"skipregex", "^backup$"}, {"skipnewfolders", "1"}});
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(paths(scan({{"skipregex", "^backup$"}})), (std::set<std::string>{"New folder"}));
    writeFile(root + "/New folder/x.txt", "x");
    EXPECT_EQ(paths(scan({{"skipregex", "^backup$"}, {"skipnewfolders", "1"}})),
              (std::set<std::string>{"New folder", "New folder/x.txt"}));
    EXPECT_EQ(paths(scan()),
              (std::set<std::string>{"Backup/b.txt (deleted)", "New folder", "New folder/x.txt"}));

    // A pattern that matches the empty name passes over the sync folder itself.
    writeFile(root + "/top.txt", "t");
    EXPECT_TRUE(scan({{"skipregex", ".*"}}).empty());
}

TEST_F(ScanTest, NfcAndNfdNames) {
    // A decomposed name on disk is sent under its NFC name and probed by its own bytes.
    writeFile(root + "/r" + kNfdE + "sum" + kNfdE + ".bin", "cv");
    makeDirs(root + "/caf" + kNfdE);
    writeFile(root + "/caf" + kNfdE + "/menu.bin", "m");
    KwSyncRecordList list = scan();
    EXPECT_EQ(paths(list), (std::set<std::string>{"r" + kNfcE + "sum" + kNfcE + ".bin", "caf" + kNfcE,
                                                  "caf" + kNfcE + "/menu.bin"}));
    EXPECT_TRUE(skipped().empty());
    storeAll(list);
    EXPECT_TRUE(scan().empty());

    // A stored sibling whose name is the decomposed form of a new name: the new item is not
    // added (both would be one item on the server).
    KwSyncRecordPtr nfd = boost::make_shared<KwSyncRecord>(
        Brisel::Util::uuidFromString("n" + kNfdE + ".txt"), KwSyncRecord::TYPE_FILE, "n" + kNfdE + ".txt",
        kRemote, kRemote + "/n" + kNfdE + ".txt", 1, 0, "", "", "", "", "", "n" + kNfdE + ".txt");
    storeAll({nfd});
    writeFile(root + "/n" + kNfcE + ".txt", "1");
    KwSyncRecordList after = scan();
    for (const auto& r : after) EXPECT_NE(r->getName(), "n" + kNfcE + ".txt");
}

// A folder's names are normalised once per scan, when the first new item of the folder is
// checked: a record deleted later in the scan still holds back a new item of the same NFC name,
// until the next scan loads the records afresh.
TEST_F(ScanTest, ANameFreedDuringAScanIsFreeFromTheNextScanOn) {
    FolderCacheActivity activity(root, syncDB, activityDB, "peer-1", "", {}, kRemote);
    // The record loading of a scan runs only while the activity runs: it is held in its start
    // delay while this thread plays the scan's part.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, go = false;
    activity.setSleepFunction([&](long) {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
    });
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        changed.notify_all();
    };
    activity.start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, dunmere::test::scaledWait(std::chrono::minutes(2)),
                              [&] { return held; })) {
            lock.unlock();
            release();
            activity.wait();
            FAIL() << "the scan never reached its start delay";
        }
    }

    Brisel::DataSync::DataSyncStorePtr store(new Brisel::DataSync::DataSyncStore());
    KwSyncRecordPtr nfd = boost::make_shared<KwSyncRecord>(
        Brisel::Util::uuidFromString("Docs/n" + kNfdE + ".txt"), KwSyncRecord::TYPE_FILE, "n" + kNfdE + ".txt",
        kRemote + "/Docs", kRemote + "/Docs/n" + kNfdE + ".txt", 1, 0, "", "", "", "", "Docs",
        "Docs/n" + kNfdE + ".txt");
    store->loadRecord(nfd);
    activity.loadCache(store);
    EXPECT_TRUE(activity.hasNormalizationConflict(store, "Docs", "n" + kNfcE + ".txt"));
    EXPECT_FALSE(activity.hasNormalizationConflict(store, "Docs", "m" + kNfcE + ".txt"));
    EXPECT_FALSE(activity.hasNormalizationConflict(store, "", "n" + kNfcE + ".txt"));

    ASSERT_TRUE(store->deleteRecord(nfd));
    EXPECT_TRUE(activity.hasNormalizationConflict(store, "Docs", "n" + kNfcE + ".txt"));
    activity.loadCache(store);  // the next scan
    EXPECT_FALSE(activity.hasNormalizationConflict(store, "Docs", "n" + kNfcE + ".txt"));
    release();
    activity.wait();
}

TEST_F(ScanTest, NamesDifferingOnlyInLetterCase) {
    writeFile(root + "/Readme.txt", "stored");
    syncAll();
    writeFile(root + "/README.txt", "new");  // sorts before Readme.txt
    EXPECT_TRUE(scan().empty());
    auto entries = skipped();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "README.txt");
    EXPECT_EQ(entries.begin()->second.rfind("TDNX-50021-", 0), 0u);

    // Two new folders: one is sent with its content, the other is left out whole.
    makeDirs(root + "/Docs/Sub");
    makeDirs(root + "/docs/Sub");
    writeFile(root + "/Docs/Sub/a.txt", "a");
    writeFile(root + "/docs/Sub/b.txt", "b");
    EXPECT_EQ(paths(scan()), (std::set<std::string>{"Docs", "Docs/Sub", "Docs/Sub/a.txt"}));
    EXPECT_TRUE(skipped().count("docs"));
}

TEST_F(ScanTest, LinksAreReportedNeverFollowed) {
    TempDir outside;
    makeDirs(outside / "secret");
    writeFile(outside / "secret/s.txt", "s");
    writeFile(root + "/real.txt", "r");
    ASSERT_EQ(::symlink((outside / "secret").c_str(), (root + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("real.txt", (root + "/filelink").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(paths(scan()), (std::set<std::string>{"real.txt"}));
    auto entries = skipped();
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries.count("dirlink"));
    EXPECT_TRUE(entries.count("filelink"));
    EXPECT_TRUE(entries.count("pipe"));
}

// The probe never creates, truncates or makes writable; a locked or read-only file waits.
TEST_F(ScanTest, InUseAndReadOnlyFiles) {
    writeFile(root + "/locked.bin", "locked content");
    writeFile(root + "/locked.txt", "exempt type");
    writeFile(root + "/readonly.bin", "read only");
    writeFile(root + "/free.bin", "free");
    ASSERT_EQ(::chmod((root + "/readonly.bin").c_str(), 0444), 0);
    int fds[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::open((root + (i == 0 ? "/locked.bin" : "/locked.txt")).c_str(), O_RDWR);
        ASSERT_GE(fds[i], 0);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fds[i], F_OFD_SETLK, &lock), 0);
    }

    EXPECT_EQ(paths(scan()), (std::set<std::string>{"free.bin", "locked.txt"}));
    auto entries = skipped();
    EXPECT_EQ(entries[root + "/locked.bin"], "TDNX-50024-File in use by another application ");
    EXPECT_EQ(entries[root + "/readonly.bin"], "TDNX-50025-File is read only ");
    EXPECT_EQ(readFile(root + "/locked.bin"), "locked content");
    EXPECT_EQ(readFile(root + "/readonly.bin"), "read only");
    struct stat st;
    ASSERT_EQ(::stat((root + "/readonly.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    EXPECT_EQ(paths(scan({{"skipinusecheck", "1"}})),
              (std::set<std::string>{"free.bin", "locked.txt", "locked.bin", "readonly.bin"}));
    for (int fd : fds) ::close(fd);
}

// A changed file waits while a copy the worker made of it waits to be resolved, and only then; a
// copy of another file, or a file of the user's own named like a copy, holds back nothing.
TEST_F(ScanTest, AChangedFileWaitsOnlyForItsOwnConflictCopy) {
    const std::string stamp = "2024-01-02 03-04-05";
    struct Case {
        std::string file, sibling;
        bool waits;
    };
    const Case cases[] = {
        {"report.docx", "report(Conflict_" + stamp + ").docx", true},
        {"ro.txt", "ro(Conflict_Read-Only_" + stamp + ").txt", true},
        {"a.txt", "data(Conflict_" + stamp + ").txt", false},
        {"b.txt", "b(Conflict_ notes I kept).txt", false},
        {"notes.v2.", "notes.v2(Conflict_" + stamp + ").", true},
        {"c", "c(Conflict_" + stamp + ").", false},  // the copy of "c.", not of "c"
    };
    for (const Case& c : cases) writeFile(root + "/" + c.file, "v1");
    syncAll();
    std::set<std::string> sent;
    for (const Case& c : cases) {
        writeFile(root + "/" + c.file, "v2 longer");
        writeFile(root + "/" + c.sibling, "server");
        if (!c.waits) sent.insert(c.file);
    }
    EXPECT_EQ(paths(scan()), sent);
    std::vector<KwActivityPtr> conflicts;
    activityDB->getActivities(conflicts, ACTIVITY_CONFLICT);
    std::set<std::string> rows;
    for (const auto& row : conflicts) rows.insert(row->fullPath);
    std::set<std::string> expected;
    for (const Case& c : cases)
        if (c.waits) expected.insert(root + "/" + c.file);
    EXPECT_EQ(rows, expected);
    for (const auto& row : conflicts)
        if (row->fullPath == root + "/report.docx") {
            EXPECT_EQ(row->message, "report.docx");
        }
}

// A conflict left standing is found again at every scan: its row is written when first found and
// then stands as it is (the same row, dated when found), and is written again only once what it
// says has changed (here: the worker's own row for the conflict).
TEST_F(ScanTest, AStandingConflictsRowIsWrittenOnlyWhenItChanges) {
    const std::string file = root + "/report.docx";
    writeFile(file, "v1");
    syncAll();
    writeFile(file, "v2 longer");
    writeFile(root + "/report(Conflict_2024-01-02 03-04-05).docx", "server");
    auto conflictRow = [&] {
        std::vector<KwActivityPtr> rows;
        activityDB->getActivities(rows, ACTIVITY_CONFLICT);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? KwActivityPtr() : rows.front();
    };
    EXPECT_TRUE(scan().empty());
    const KwActivityPtr found = conflictRow();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->message, "report.docx");
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(scan().empty());
        const KwActivityPtr again = conflictRow();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->itemId, found->itemId) << "written again at pass " << pass;
        EXPECT_EQ(again->date, found->date);
    }

    activityDB->deleteConflictActivity(file);
    ASSERT_TRUE(activityDB->addActivity(boost::make_shared<KwActivity>(
        2, ACTIVITY_CONFLICT, "File Conflict found report.docx (6 B) double-click to resolve conflict", file,
        "Friendly")));
    EXPECT_TRUE(scan().empty());
    const KwActivityPtr changed = conflictRow();
    ASSERT_TRUE(changed);
    EXPECT_GT(changed->itemId, found->itemId);
    EXPECT_EQ(changed->message, "report.docx");
    EXPECT_EQ(changed->friendly, "");
}

// A stored item whose name the scan refuses is looked for once more before it counts as gone.
// When that second look cannot list the folder, the item is kept. (The folder is made unreadable
// once the scan has read it; the scanning thread drops the capabilities with which root reads
// any folder, so that the mode counts for it.)
TEST_F(ScanTest, ARecheckThatCannotListTheFolderDeletesNothing) {
    writeFile(root + "/keep.bin", "k");
    writeFile(root + "/~lock.txt", "the server holds this name");
    syncAll();
    storeAll({boost::make_shared<KwSyncRecord>(Brisel::Util::uuidFromString("~lock.txt"), KwSyncRecord::TYPE_FILE,
                                               "~lock.txt", kRemote, kRemote + "/~lock.txt", 26, 0, "", "", "",
                                               "", "", "~lock.txt")});
    ASSERT_TRUE(scan().empty());

    GuiSink sink;
    sink.onEvent = [&](int code, const std::string& text, int) {
        if (text != "Checking for Changes") return;
        if (code == GUI_TASK_BEGIN) {
            __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[2] = {};
            ::syscall(SYS_capget, &header, caps);
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
            ::syscall(SYS_capset, &header, caps);  // this thread only
            ::chmod(root.c_str(), 0);
        } else if (code == GUI_TASK_IDLE) {
            ::chmod(root.c_str(), 0755);
        }
    };
    installGuiSink(sink);
    KwSyncRecordList list = scan();
    removeGuiSink();
    ::chmod(root.c_str(), 0755);
    EXPECT_EQ(paths(list), std::set<std::string>{});
}

TEST_F(ScanTest, AFileComingBackRevivesItsRecord) {
    writeFile(root + "/a.bin", "a");
    writeFile(root + "/keep.bin", "k");  // a root with no file at all is taken as unreadable
    syncAll();
    std::remove((root + "/a.bin").c_str());
    KwSyncRecordList gone = scan();
    ASSERT_EQ(paths(gone), (std::set<std::string>{"a.bin (deleted)"}));
    storeAll(gone);
    writeFile(root + "/a.bin", "again");
    KwSyncRecordList back = scan();
    ASSERT_EQ(paths(back), (std::set<std::string>{"a.bin"}));
    EXPECT_EQ(back[0]->id, Brisel::Util::uuidFromString("a.bin"));
    EXPECT_EQ(back[0]->getSize(), 5);
}

TEST_F(ScanTest, BothScannersGiveTheSameSendList) {
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 3; ++b) {
            const std::string d = root + "/A" + std::to_string(a) + "/B" + std::to_string(b);
            makeDirs(d);
            writeFile(d + "/f.bin", std::string(a + b, 'x'));
        }
    EXPECT_EQ(paths(scan()), paths(scan({{"kwscantype", "multi"}, {"kwscanmaxthreads", "3"}})));
}

TEST_F(ScanTest, AStopEndsTheScanWithNothingToSend) {
    for (int i = 0; i < 150; ++i) writeFile(root + "/f" + std::to_string(i) + ".bin", "x");
    FolderCacheActivity activity(root, syncDB, activityDB, "peer-1", "Friendly", {Nimbrel::makeSAXRecord()},
                                 kRemote);
    activity.setSleepFunction([&](long) { activity.stop(); });
    activity.start();
    activity.wait();
    EXPECT_FALSE(activity.hasFilesToSend());
    EXPECT_TRUE(activity.isStopped());
}

TEST_F(ScanTest, ConflictCopiesAndEmptyFolders) {
    FolderCacheActivity activity(root, syncDB, activityDB, "peer-1", "", {}, kRemote);
    auto children = [](std::initializer_list<std::string> names) {
        DirEntries out;
        for (const auto& n : names) out.add(n, true, DirEntry::TYPE_FILE);
        out.finishListing();
        return out;
    };
    const std::string copy = "a(Conflict_2024-01-02 03-04-05).txt";
    struct Case {
        const char* file;
        DirEntries siblings;
        bool onDisk;  // the listed copy is still there when the row is written
        bool conflict;
    };
    const Case cases[] = {
        {"a.txt", children({"a.txt", copy}), true, true},
        {"a.txt", children({"a.txt", "a(Conflict_2024-01-02 03-04-05).doc"}), true, false},
        {"noext", children({"noext", "noext(Conflict_2024-01-02 03-04-05)"}), true, true},
        {"noext", children({"noext", "noext(Conflict_2024-01-02 03-04-05).txt"}), true, false},
        // Resolved since the folder was listed: the copy and its row are gone.
        {"b.txt", children({"b.txt", "b(Conflict_2024-01-02 03-04-05).txt"}), false, false},
        // A backslash is a character of a local name, no separator; found twice, one row.
        {"c\\d.txt", children({"c\\d.txt", "c\\d(Conflict_2024-01-02 03-04-05).txt"}), true, true},
        {"c\\d.txt", children({"c\\d.txt", "c\\d(Conflict_2024-01-02 03-04-05).txt"}), true, true},
        // Nor is a copy of d.txt one of e\d.txt.
        {"e\\d.txt", children({"e\\d.txt", "d.txt", "d(Conflict_2024-01-02 03-04-05).txt"}), true, false},
    };
    for (const Case& c : cases) {
        for (const auto& child : c.siblings)
            if (c.onDisk) writeFile(root + "/" + std::string(child.first), "x");
        EXPECT_EQ(activity.checkForConflict(root + "/" + c.file, c.siblings), c.conflict) << c.file;
    }
    // One conflict entry per path, however often it is found, and none for the resolved file.
    std::vector<KwActivityPtr> conflicts;
    activityDB->getActivities(conflicts, ACTIVITY_CONFLICT);
    std::set<std::string> rows;
    for (const auto& row : conflicts) rows.insert(row->fullPath);
    EXPECT_EQ(conflicts.size(), 3u);
    EXPECT_EQ(rows, (std::set<std::string>{root + "/a.txt", root + "/noext", root + "/c\\d.txt"}));

    makeDirs(root + "/empty");
    makeDirs(root + "/hiddenonly");
    writeFile(root + "/hiddenonly/.h", "");
    writeFile(root + "/file", "");
    EXPECT_TRUE(FolderCacheActivity::isEmptyFolder(root + "/missing"));
    EXPECT_TRUE(FolderCacheActivity::isEmptyFolder(root + "/empty"));
    EXPECT_TRUE(FolderCacheActivity::isEmptyFolder(root + "/file"));
    EXPECT_FALSE(FolderCacheActivity::isEmptyFolder(root + "/hiddenonly"));
}

// The worker's single scan: started per folder pair, harvested once, replaced by the next.
TEST_F(ScanTest, ScanSlotRunsOneScanAtATime) {
    writeFile(root + "/a.bin", "a");
    makeDirs(root + "/Sub");
    ScanSlot slot({syncDB, activityDB, "peer-1", "Friendly", {Nimbrel::makeSAXRecord()}});
    std::vector<long> waits;
    slot.setPrepare(
        [&](FolderCacheActivity& a) { a.setSleepFunction([&](long ms) { waits.push_back(ms); }); });
    ScanSlot::Results results;
    EXPECT_FALSE(slot.harvest(results));

    slot.restart(root, kRemote);
    slot.restart(root, kRemote);  // the first is stopped and replaced
    while (slot.isRunning()) Poco::Thread::sleep(5);
    ASSERT_TRUE(slot.harvest(results));
    EXPECT_FALSE(slot.hasActivity());
    EXPECT_TRUE(results.hasFilesToSend);
    EXPECT_EQ(paths(results.sendList), (std::set<std::string>{"a.bin", "Sub"}));
    EXPECT_EQ(results.localPath, root);
    EXPECT_EQ(results.serverPath, kRemote);
    EXPECT_FALSE(results.rescanNeeded);
    EXPECT_FALSE(slot.harvest(results));

    slot.restart(root, kRemote);
    slot.stop();
    EXPECT_FALSE(slot.hasActivity());
}

class RenameTest : public ScanTest {
protected:
    const Settings settings = {{"usenewrenamelogic", "1"}, {"checkmodtime", "1"}};
    void SetUp() override {
        ScanTest::SetUp();
        for (const char* folder : {"Docs", "Photos", "Other"}) {
            makeDirs(root + "/" + folder + "/Sub");
            writeFile(root + "/" + folder + "/a.txt", "a");
            writeFile(root + "/" + folder + "/Sub/b.txt", "bb");
        }
        syncAll(settings);
    }
};

TEST_F(RenameTest, RenamedFoldersAreSentAsRenames) {
    ASSERT_EQ(std::rename((root + "/Docs").c_str(), (root + "/Documents").c_str()), 0);
    ASSERT_EQ(std::rename((root + "/Photos").c_str(), (root + "/Pictures").c_str()), 0);
    KwSyncRecordList list = scan(settings);
    ASSERT_EQ(list.size(), 2u);
    auto records = byPath(list);
    const KwSyncRecordPtr docs = records.at("Docs");
    EXPECT_EQ(docs->deleted, 0);
    EXPECT_EQ(docs->renameFlag, 1);
    EXPECT_EQ(docs->renameText, "Documents");
    EXPECT_EQ(docs->getFullPath(), kRemote + "/Docs");
    EXPECT_EQ(records.at("Photos")->renameText, "Pictures");
    EXPECT_TRUE(rescanNeeded);

    // Without the setting the same change is deletions and additions.
    KwSyncRecordList plain = scan({{"checkmodtime", "1"}});
    EXPECT_EQ(paths(plain).size(), 16u);
    EXPECT_FALSE(rescanNeeded);
}

TEST_F(RenameTest, NoPairUnlessTheFolderIsTheSameAndUnchanged) {
    // Moved under another parent: deletions and additions.
    ASSERT_EQ(std::rename((root + "/Docs").c_str(), (root + "/Other/Docs").c_str()), 0);
    KwSyncRecordList moved = scan(settings);
    EXPECT_FALSE(rescanNeeded);
    EXPECT_TRUE(paths(moved).count("Docs (deleted)"));
    EXPECT_TRUE(paths(moved).count("Other/Docs/Sub/b.txt"));
    ASSERT_EQ(std::rename((root + "/Other/Docs").c_str(), (root + "/Docs").c_str()), 0);

    // Renamed with a file changed inside: the pair does not hold.
    ASSERT_EQ(std::rename((root + "/Photos").c_str(), (root + "/Pictures").c_str()), 0);
    writeFile(root + "/Pictures/Sub/b.txt", "changed");
    KwSyncRecordList changed = scan(settings);
    EXPECT_FALSE(rescanNeeded);
    EXPECT_TRUE(paths(changed).count("Photos/Sub/b.txt (deleted)"));
    ASSERT_EQ(std::rename((root + "/Pictures").c_str(), (root + "/Photos").c_str()), 0);
    writeFile(root + "/Photos/Sub/b.txt", "bb");

    // Another folder with the same content, and the old one deleted: another identity.
    makeDirs(root + "/Another/Sub");
    writeFile(root + "/Another/a.txt", "a");
    writeFile(root + "/Another/Sub/b.txt", "bb");
    Poco::File(root + "/Other").remove(true);
    scan(settings);
    EXPECT_FALSE(rescanNeeded);
}

}  // namespace
