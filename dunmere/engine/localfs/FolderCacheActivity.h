// One check of one sync folder for local changes. It reads the folder's tree from the disk,
// loads the folder's stored records, compares the two under the skip rules and leaves the send
// list: the records the worker's next send pass uploads, deletes or renames on the server. On
// its way it turns vanished items into deletions, pairs renamed folders, writes a "skipped"
// activity entry for every item it refuses and stores the ignored-item counters. It never talks
// to the server and never changes a file.
//
// The worker builds one per check, starts it, and once isRunning() is false reads the results
// (hasFilesToSend, getFileSendList, getFolderPaths, isRescanNeeded) and deletes it. The scan runs
// on a pool thread through its MwActivity, the body on a thread of its own at the lowest
// priority.
//
// What is unknown is never taken as deleted: a missing sync folder (an unmounted disk) ends the
// check with its records kept, and a folder that could not be listed keeps everything below it.
// A folder whose identity file is missing or foreign, or a disk mounted inside it that is gone,
// is marked held (rootHold): an empty mount point or a blank disk is no reason to delete the
// folder on the server (RootGuard.h). A check that is not held writes the identity files the
// folder and its mount points still lack.
//
// A file counts as changed when its size or its modification time in whole seconds differs from
// its record's, or (with "checkcrc") its checksum; an item whose type changed (a file replaced by
// a folder of the same name, or the reverse) is sent as the deletion of the old item with all
// below it, and the new item follows in the next check, which isRescanNeeded() asks for.
//
// The program's own data folder is never listed, wherever it lies: it is the folder of the sync
// database's file (KwSyncDB::filePath) and that of the activity database's, so whoever opens
// the databases decides it. Records the server marked "SKIP" carry placeholder paths and are
// never matched with a local path.
#pragma once

#include <Poco/Event.h>
#include <Poco/RegularExpression.h>
#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "connector/MwActivity.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/CaseBlindness.h"
#include "dunmere/engine/localfs/DirEntry.h"
#include "dunmere/engine/localfs/KwMemoryFSCacheInterface.h"
#include "dunmere/engine/localfs/RecordIndex.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/sync/KwSyncRecord.h"
#include "synccore/FileUtil.h"
#include "synccore/datasync/DataSyncStore.h"

namespace Poco {
class Logger;
}

namespace Brisel {
namespace Sync {

using KwSyncDBPtr = boost::shared_ptr<KwSyncDB>;
using KwActivityDBPtr = boost::shared_ptr<KwActivityDB>;
using KwSyncRecordList = std::vector<KwSyncRecordPtr>;

// The facts of one record that folder rename pairing compares.
struct RenameItem {
    int type = 0;
    Poco::Int64 size = 0;
    std::string fileMod;
    std::string fileCrc;
    std::string fileId;
    std::string parent;
};
using RenameList = std::map<std::string, RenameItem>;

class FolderCacheActivity {
public:
    // Waits the given milliseconds, or less when woken; the scan's only sleep.
    using SleepFunction = std::function<void(long milliseconds)>;

    FolderCacheActivity(const std::string& localRoot, const KwSyncDBPtr& syncDB,
                        const KwActivityDBPtr& activityDB, const std::string& localPeer,
                        const std::string& friendlyName, const Nimbrel::SAXRecordList& configRows,
                        const std::string& remoteRoot);
    ~FolderCacheActivity();
    FolderCacheActivity(const FolderCacheActivity&) = delete;
    FolderCacheActivity& operator=(const FolderCacheActivity&) = delete;

    // ---- The worker's side ----------------------------------------------------------------
    void start();
    void stop();
    bool isStopped() const { return m_activity.isStopped(); }
    bool isRunning() const { return m_activity.isRunning(); }
    void wait() { m_activity.wait(); }
    bool hasFilesToSend() const { return !m_fileSendList.empty(); }
    // Appends the send list's records (shared, not copied).
    void getFileSendList(KwSyncRecordList& out) const;
    void getFolderPaths(std::string& localPath, std::string& serverPath) const;
    bool isRescanNeeded() const { return m_rescanNeeded; }
    // Whether the send list must wait for the items to come back or for the user's confirmation.
    RootHold rootHold() const { return m_rootHold; }
    // Whether the check came to decide the hold (it did not when it ended early: the folder
    // missing or empty, a stop, the folder replaced while it was read).
    bool guardDecided() const { return m_guardDecided; }
    // The server paths of the held parts (the folder, mount points inside it).
    const std::vector<std::string>& heldParts() const { return m_heldParts; }
    // The ids of the send list's deletions the check found elsewhere in the folder (the user moved
    // them): they reach the server as deletions, but nobody deleted them.
    const std::set<Poco::UUID>& movedAway() const { return m_movedAway; }

    // Replaces the 5 s wait before the disk is read (tests). The default wait ends early on stop().
    void setSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }
    // The length of that wait (default 5000 ms; 0: none), and the multithreaded scanner's quiet
    // period (negative: the scanner's own). Tests and benchmarks shorten both.
    void setStartDelay(long milliseconds) { m_startDelay = milliseconds; }
    void setQuietPeriod(long milliseconds) { m_quietPeriod = milliseconds; }
    // The share of missing items ("deleteapprovalpct", default 10) above which a replaced root
    // holds the folder.
    void setApprovalShare(int percent) { m_approvalShare = percent; }
    // Whether the scan lowers its thread's priority (default true).
    void setLowPriority(bool low) { m_lowPriority = low; }
    // Called on the scan's thread once the guard has looked at the folder and its mounts, before
    // the tree is read (LOOKED), once the tree is read and compared, before the guard looks again
    // (READ), and once the guard has decided on that look, before it writes or keeps anything
    // (DECIDED) (tests: a disk that goes or comes back meanwhile).
    enum class Stage { LOOKED, READ, DECIDED };
    void setStageHook(std::function<void(Stage)> hook) { m_stageHook = std::move(hook); }
    // Called on the scan's thread when a kept mount point moved with a renamed folder above it
    // (server folder, the mount point's old and new paths relative to it), before the guard's
    // rows follow it: what its owner keeps for the mount point goes to the new place first. False
    // when that cannot be done now: the mount point is not followed in this check.
    using MountMoved =
        std::function<bool(const std::string& serverFolder, const std::string& from, const std::string& to)>;
    void setMountMoved(MountMoved moved) { m_mountMoved = std::move(moved); }

    // ---- The scan, on the activity's thread -----------------------------------------------
    void run();
    void loadCache(const DataSync::DataSyncStorePtr& store);
    KwSyncRecordPtr findRecord(const DataSync::DataSyncStorePtr& store, const std::string& path) const;
    void getChildRecords(const DataSync::DataSyncStorePtr& store, const std::string& parent,
                         KwSyncRecordList& out) const;
    void processChildren(const DataSync::DataSyncStorePtr& store, const KwChildren& folder);
    // True when the file must be left out (busy, locked or read-only); writes its skip entry.
    bool isFileInUse(const std::string& diskPath);
    bool checkForConflict(const std::string& path, const DirEntries& children);
    void checkForModFiles(RenameList deletedList, RenameList addedList);
    // The folder's names are normalised once per scan: a record deleted during the scan still
    // counts until the next scan.
    bool hasNormalizationConflict(DataSync::DataSyncStorePtr store, const std::string& parentPath,
                                  const std::string& name) const;
    static bool isEmptyFolder(const std::string& path);

    // Results of the last run, for tests and the benchmark.
    Poco::UInt64 ignoredCount() const { return m_ignoredCount; }
    Poco::UInt64 ignoredSize() const { return m_ignoredSize; }
    const std::map<std::string, std::string>& renamedList() const { return m_renamedList; }

private:
    void requestStop();
    void readSettings();
    void scan();
    void walk();
    // A record for a folder the store does not know yet; false when the folder is passed over.
    bool addNewFolder(const DataSync::DataSyncStorePtr& store, const KwChildren& folder);
    // Records of the folder's items that are gone become deletions; false when a stop request
    // ended the run.
    bool markDeletions(const DataSync::DataSyncStorePtr& store, const KwChildren& folder);
    void deleteFileRecord(const DataSync::DataSyncStorePtr& store, const KwSyncRecordPtr& record);
    // The folder's record and every live record below it.
    void deleteFolderRecords(const DataSync::DataSyncStorePtr& store, const KwSyncRecordPtr& record);
    // The stored item at L is of the other type now: its deletion goes first.
    void deleteReplacedItem(const DataSync::DataSyncStorePtr& store, const KwSyncRecordPtr& record,
                            const std::string& L, bool nowFolder);
    // Changed by size, time in whole seconds, or the settings' further checks.
    bool fileChanged(const KwSyncRecord& record, const DirEntry& entry, Poco::Int64 t,
                     const std::string& diskPath) const;
    static bool isLive(const DataSync::DataSyncRecord& record) {
        return record.deleted != 1 && record.deferredDelete != 1;
    }
    static bool isLiveInStore(const DataSync::DataSyncStorePtr& store, const KwSyncRecord& record);
    // The folders of the two databases' files.
    std::vector<std::string> dataFolders() const;
    void pairFolderRenames();
    // The mount points to guard: those kept for the folder and those mounted below it now.
    void prepareGuardParts();
    // Decides the hold from the identity files and the send list, and writes the identity files
    // of a folder that is not held and still lacks them.
    void checkRootHold();
    // The send list's deletions that are found again elsewhere in the folder, on the mount they
    // lay on (FolderMoves.cpp): the user moved or renamed them. `mountOf` tells the mount an item
    // lies on by its relative path, kNoMoves for a disk that changed since the folder synced.
    static constexpr std::size_t kNoMoves = static_cast<std::size_t>(-1);
    using MountOf = std::function<std::size_t(const std::string& path, bool file)>;
    std::unordered_set<const KwSyncRecord*> movedWithinFolder(const MountOf& mountOf);
    // Of the stored files `deleted`, those that are the very file of one of `listed` (each listed
    // file stands for one of them only). `identityOnly`: by the identity kept for it alone, never
    // by its content or its record's checksum.
    std::unordered_set<const KwSyncRecord*> foundAmong(const std::vector<const KwSyncRecord*>& deleted,
                                                       const std::vector<const KwSyncRecord*>& listed,
                                                       const MountOf& mountOf, bool identityOnly);
    // The stored files this check listed in place, not among `listed` (the send list's), that
    // bear the name of one of `missing`.
    KwSyncRecordList storedNamesakes(const std::vector<const KwSyncRecord*>& missing,
                                     const std::vector<const KwSyncRecord*>& listed) const;
    // The files listed below the folders that took a stored file's path (m_replacingFolders), as
    // records of this check only: never sent by it.
    KwSyncRecordList filesInReplacingFolders();
    // A stored file found unchanged at its path: its identity is kept where none is kept yet.
    void noteSeenInPlace(const KwSyncRecord& record, const std::string& diskPath);
    void removeChildrenFromSendList(KwSyncRecordList& folderList);
    void replaceInIndexes(const KwSyncRecordPtr& record);
    // A record the scan added to the store joins the indexes and its folder's names.
    void indexAddedRecord(const KwSyncRecordPtr& record);
    void addSkipEntry(const std::string& message, const std::string& path);
    void countIgnored(Poco::UInt64 size);
    // Names of `folder` that lose to a sibling differing only in letter case.
    std::set<std::string> caseConflictLosers(const DataSync::DataSyncStorePtr& store,
                                             const KwChildren& folder);
    bool insideSkippedFolder(const std::string& relativePath, const std::set<std::string>& folders) const;
    // The on-disk path of a scanned item, by its relative path; "" when the scan did not see it.
    std::string diskPathOf(const std::string& relativePath);
    bool isAllowed(const std::string& extension) const;
    bool isExtensionAllowed(const std::string& extension) const;

    Nimbrel::MwActivity<FolderCacheActivity> m_activity;
    std::string m_localRoot;
    std::string m_remoteRoot;
    KwSyncDBPtr m_syncDB;
    KwActivityDBPtr m_activityDB;
    std::string m_localPeer;
    std::string m_friendlyName;
    Nimbrel::SAXRecordList m_configRows;
    std::unique_ptr<KwMemoryFSCacheInterface> m_scanner;
    char m_scanStop;
    // The scan's records by folder (relative local path), the very objects of the store: a scan
    // looks every entry up. A record the store replaces is replaced here too (replaceInIndexes).
    RecordIndex m_records;
    // The NFC names of each folder's live records, made when hasNormalizationConflict first asks
    // about the folder in a scan (see there); emptied by loadCache.
    mutable std::unordered_map<std::string, std::unordered_set<std::string>> m_normalisedNames;
    // The settings as a plain map for the per-file change check.
    Brisel::Util::SettingsMap m_settings;
    KwSyncRecordList m_fileSendList;
    std::map<std::string, std::string> m_renamedList;
    bool m_rescanNeeded;
    // Live stored items below the root, counted as the records are loaded.
    Poco::Int64 m_storedItems = 0;
    int m_approvalShare = 10;
    RootHold m_rootHold = RootHold::NONE;
    bool m_guardDecided = false;
    std::vector<std::string> m_heldParts;
    std::set<Poco::UUID> m_movedAway;
    // The root as the scan saw it (device, inode, the mount it lies on and its file system, identity
    // file), all read through the folder it opened. The folder is closed once read (held open, it
    // would keep its disk busy and a user's unmount refused); what the guard writes and keeps goes
    // to the folder opened again at this place, so that it lands in the folder it decided on.
    struct RootAtStart {
        FolderPlace place;
        FolderDisk disk;
        MarkerRead marker;
        bool operator==(const RootAtStart& o) const {
            return place == o.place && disk.known == o.disk.known && disk.mountPoint == o.disk.mountPoint &&
                   disk.identity == o.disk.identity && marker.state == o.marker.state && marker.id == o.marker.id;
        }
    };
    static RootAtStart readRootAtStart(const CheckedFolder& root, const std::vector<MountEntry>& table);
    // A mount point inside the folder: its path relative to the root, on disk and on the server,
    // its kept id and file system, and the live stored items below it (counted as the records are
    // loaded).
    struct GuardPart {
        std::string relative;
        std::string local;
        std::string server;
        std::string storedId;
        std::string storedDisk;
        Poco::Int64 storedItems = 0;
    };
    std::vector<GuardPart> m_guardParts;
    // One look at everything the guard decides on: the root, the mount points below it (each
    // with the id of its mount, new for a disk mounted again), and each guarded mount point.
    // Taken as the scan begins and again at its end; a disk mounted or unmounted while the tree
    // was read changes it, and the decision is made on the very look it was compared on, so that
    // a disk that comes back between the comparison and the decision cannot pass for the folder
    // the scan read.
    struct PartLook {
        bool mounted = false;
        std::uint64_t mountId = 0;
        FolderDisk disk;
        MarkerRead marker;
        bool empty = false;
        // Where the mount point's folder lay, read through it as it was opened: what is written
        // and kept for it goes to the folder opened again there.
        FolderPlace place;
        bool sameMount(const PartLook& o) const {
            return mounted == o.mounted && mountId == o.mountId && disk.identity == o.disk.identity &&
                   marker.state == o.marker.state && marker.id == o.marker.id;
        }
    };
    struct GuardLook {
        RootAtStart root;
        std::string mountTable;
        std::vector<PartLook> parts;
        // The same folder and disks; what the folders hold may differ.
        bool sameFolder(const GuardLook& o) const;
    };
    GuardLook lookAtGuard() const;
    GuardLook m_lookAtStart;
    // The guarded folders (relative paths: the root, mount points) whose listing was read and held
    // no identity file. One that has an identity file when the guard looks at the end was read
    // without its disk, whatever the looks say (a disk gone and back, where mount ids are reused).
    std::set<std::string> m_listedWithoutMarker;
    // Whether the rows kept for the folder's files (KwSyncDB::countFileIdentities) are not one
    // telling row for each live stored file (as a database of an earlier version leaves them, or a
    // save while a file was not there as recorded), and then the stored files without a telling
    // row, those of them without any row, and the rows of no live stored file, sorted by id: read
    // only then, as a folder whose files all have theirs (the usual case) has nothing to note.
    // Where there are as many rows as stored files, only the rows that tell nothing are read (a
    // conflict left standing keeps one: the pass costs what it costs without). The identities this
    // check found in place for the files without one are kept, and a row that tells nothing for
    // those without a row, once it is not held. The identities themselves are read only where a
    // stored file is missing and a file elsewhere may be it.
    bool m_noteIdentities = false;
    std::vector<Poco::UUID> m_withoutIdentity;
    std::vector<Poco::UUID> m_withoutRow;
    std::vector<Poco::UUID> m_staleIdentities;
    std::vector<std::pair<std::string, KeptFileIdentity>> m_identitiesSeen;
    // Live stored file records (loadCache), each of which the database keeps a row for.
    Poco::Int64 m_storedFiles = 0;
    // Where an older version wrote the folder's records, when it last wrote them (KwSyncDB::
    // olderRecordsWritten), else 0.
    std::int64_t m_olderRecords = 0;
    // Folders that took the path of a stored file: sent from the next check on, once the file's
    // deletion went, but read in this one, so that what was moved into them is found.
    std::set<std::string> m_replacingFolders;
    Poco::UInt64 m_ignoredCount;
    Poco::UInt64 m_ignoredSize;
    std::string m_uploadRestrictions;
    std::vector<std::string> m_bannedExtensions;
    std::string m_uploadRestrictionsFilename;
    std::unordered_set<std::string> m_restrictedNames;
    std::string m_allowedFileList;
    std::set<std::string> m_allowedFiles;
    std::string m_skipRegex;
    std::string m_skipInUseCheck;
    std::string m_disableDotDot;
    bool m_skipNewFolders;

    bool m_checkDotDot;
    std::vector<std::string> m_syncFolderNames;
    std::unique_ptr<Poco::RegularExpression> m_skipPattern;
    std::unique_ptr<Poco::RegularExpression> m_badCharPattern;
    // Folders whose whole subtree the walk passes over (names the server cannot tell apart, folders
    // waiting for the deletion of the file they replaced), and folders that could not be listed,
    // below which nothing is taken as deleted.
    std::set<std::string> m_skippedFolders;
    std::set<std::string> m_unlistedFolders;
    std::map<std::string, KwChildrenPtr> m_folderByRelativePath;
    // By folder (its full path): how its disk compares names, asked once per scan.
    std::map<std::string, NameFolding> m_caseBlindFolders;
    SleepFunction m_sleep;
    std::function<void(Stage)> m_stageHook;
    MountMoved m_mountMoved;
    long m_startDelay = 5000;
    long m_quietPeriod = -1;
    Poco::Event m_wake;
    bool m_lowPriority;
    bool m_runEnded;
    Poco::Logger& m_log;
};

}  // namespace Sync
}  // namespace Brisel
