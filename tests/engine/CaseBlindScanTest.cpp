// The local scan of a folder on a disk that ignores letter case (exFAT through FUSE, as root;
// skipped where mounting is not permitted): a stored name that is another stored item's name on
// this disk could never be placed here, and is never taken for a deletion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <set>
#include <string>

#include "connector/SAXRecord.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "support/MountSupport.h"
#include "support/TestSupport.h"
#include "synccore/FileUtil.h"
#include "synccore/TimeUtil.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

const std::string kCaseScanRemote = "/alice/Stick";

class CaseBlindScan : public ::testing::Test {
protected:
    void SetUp() override {
        makeDirs(root);
        syncDB = boost::make_shared<KwSyncDB>();
        activityDB = boost::make_shared<KwActivityDB>();
        ASSERT_TRUE(syncDB->open(dir.path() + "/dunmere.db"));
        ASSERT_TRUE(activityDB->open(dir.path() + "/kwactivity.db"));
        ASSERT_TRUE(syncDB->setStatusSet(kCaseScanRemote, ""));
    }

    KwSyncRecordList scanStick() {
        FolderCacheActivity activity(root + "/", syncDB, activityDB, "peer-1", "Friendly",
                                     {Nimbrel::makeSAXRecord()}, kCaseScanRemote);
        activity.setSleepFunction([](long) {});
        activity.start();
        activity.wait();
        KwSyncRecordList list;
        activity.getFileSendList(list);
        return list;
    }

    // Stores the live records of the list as the worker does once they reached the server.
    void storeLive(const KwSyncRecordList& records) {
        Brisel::DataSync::DataSyncStore store;
        ASSERT_TRUE(syncDB->loadDataStore(kCaseScanRemote, "peer-1", store));
        for (const KwSyncRecordPtr& r : records) {
            if (r->deleted == 1) continue;
            if (r->getType() == KwSyncRecord::TYPE_FILE) {
                r->setFileMod(Brisel::Util::formatUtcTime(r->getModified()));
                std::string crc;
                if (Brisel::Util::getFileCRC(root + "/" + r->getLocalFullPath(), crc, 0, r->getSize()))
                    r->setFileCrc(crc);
            }
            r->setSyncFolder(kCaseScanRemote);
            if (!store.findRecord(r->id)) store.loadRecord(r);
            store.markChanged(r);
        }
        int count = 0;
        ASSERT_TRUE(syncDB->saveDataStore(kCaseScanRemote, store, count, false, root, true));
    }

    static std::set<std::string> shownPaths(const KwSyncRecordList& list) {
        std::set<std::string> out;
        for (const auto& r : list) out.insert(r->getLocalFullPath() + (r->deleted == 1 ? " (deleted)" : ""));
        return out;
    }

    // The folder on an exFAT stick, with files that stay as they are beside the ones a test
    // changes (so that no share of stored items gone holds the scan).
    bool onStick() {
        std::string device;
        if (!mounts.exfatDisk(dir.path() + "/stick.img", 16, device) || !mounts.mountExfat(device, root))
            return false;
        for (int i = 0; i < 20; ++i)
            writeStored("f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
        return true;
    }

    void writeStored(const std::string& name, const std::string& content) {
        writeFile(root + "/" + name, content);
        struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + name).c_str(), times, 0), 0);
    }

    TempDir dir;
    const std::string root = dir.path() + "/Stick";
    boost::shared_ptr<KwSyncDB> syncDB;
    boost::shared_ptr<KwActivityDB> activityDB;
    Mounts mounts;
};

// Both "Notes.txt" and "NOTES.txt" are stored (as a database of an earlier version may hold them);
// the stick holds one: the other is no deletion.
TEST_F(CaseBlindScan, AStoredNameThatIsAnotherStoredItemsHereIsNoDeletion) {
    MOUNT_OR_SKIP(mounts, onStick());
    ASSERT_NO_FATAL_FAILURE(writeStored("Notes.txt", "notes"));
    ASSERT_NO_FATAL_FAILURE(storeLive(scanStick()));
    ASSERT_EQ(::rename((root + "/Notes.txt").c_str(), (root + "/NOTES.txt").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(storeLive(scanStick()));  // "NOTES.txt" recorded, "Notes.txt" kept
    EXPECT_EQ(shownPaths(scanStick()), std::set<std::string>{});
}

}  // namespace
