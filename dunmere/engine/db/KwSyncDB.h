// The engine's sync database, "dunmere.db": every sync record of every sync folder (OBJECT), each
// folder's status set (SYNCFOLDERS), engine state and account settings (CONFIG), the server
// folders sync is limited to (LIMITPATHS), the external paths (EXTERNALPATHS) and the schema
// version (VERSION), with the migration of older files to the current schema.
//
// One object is shared by the runner, the worker, the scans and the windows. Every operation
// holds the base's recursive mutex for its whole run and catches its own database errors: they
// are logged on "Sync" and reported only through the result. A loop of lookups can hold the mutex
// and one read transaction for all of them through a LookupBatch.
//
// All values reach SQL as bound parameters. Local paths are native ('/') and are stored as they
// are; server paths use '/'.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/engine/db/FileIdentity.h"
#include "dunmere/engine/db/FolderSyncState.h"
#include "dunmere/engine/db/KwLimitPath.h"
#include "dunmere/engine/db/KwSyncDBRows.h"
#include "dunmere/engine/sync/KwSyncRecord.h"
#include "synccore/SqliteDB.h"
#include "synccore/datasync/DataSyncStore.h"

namespace Brisel {
namespace Sync {

class KwSyncDB : public Brisel::Misc::SqliteDB {
public:
    // The schema version this program reads and writes.
    static constexpr int SCHEMA_VERSION = 6;

    KwSyncDB();
    ~KwSyncDB() override;

    // Closes the connection, together with the statements this object keeps prepared on it.
    void close();

    // ---- Schema ------------------------------------------------------------------------------

    // The stored schema version, or -1 when VERSION holds no row (or cannot be read); STATUS and
    // NOTES go to the out-parameters when a row is read.
    int readVersion(std::string& status, std::string& notes);
    // Replaces the VERSION row; the old row goes only when the new one is written.
    bool writeVersion(int version, const std::string& status, const std::string& notes);
    // Migrates the file one version at a time; the version it ends at.
    int upgradeSchema();
    // Recomputes TOTALFILES and TOTALSIZE of every LIMITPATHS folder that has live file records.
    void updateLimitPathTotals();

    // ---- OBJECT rows and stores ---------------------------------------------------------------

    // Inserts the record's row with the given FILEID. Throws Poco::AssertionViolationException
    // when no row was inserted.
    bool addRecord(const KwSyncRecord& record, const std::string& fileId);
    // Updates every column of the record's row but FILEID.
    bool updateRecord(const KwSyncRecord& record);
    // Updates every column of the record's row, FILEID from the argument. Throws
    // Poco::AssertionViolationException when the row does not exist.
    bool updateRecordWithFileId(const KwSyncRecord& record, const std::string& fileId);
    // Stores the record's deferred-delete flag. Throws Poco::AssertionViolationException when
    // the row does not exist.
    bool setDeferredDelete(const KwSyncRecord& record);
    bool recordExists(const Poco::UUID& id);

    // Fills a new store with the folder's status set and OBJECT rows (every folder's rows for an
    // empty name), tombstones included; the store's name becomes "KWDATASTORE" and its local peer
    // `localPeer`. False after a database error, or when a stored status set or record id cannot
    // be read (records loaded before stay in the store).
    bool loadDataStore(const std::string& folderName, const std::string& localPeer,
                       Brisel::DataSync::DataSyncStore& store);
    // Writes the store's changed records and its status set in one transaction: all of it or
    // nothing. With `readOnly` every written row, and after the commit every changed record,
    // gets the flags "READONLY". With `computeFolderIds` a new folder record's FILEID is the
    // identity of the folder localFolderPath + "/" + its local path. Only after the commit are
    // the store's changes cleared and `count` set. On failure the database and the store are as
    // they were, and the result is false.
    bool saveDataStore(const std::string& folderName, Brisel::DataSync::DataSyncStore& store, int& count,
                       bool readOnly, const std::string& localFolderPath, bool computeFolderIds);

    // The identities kept for the folder's stored files (FileIdentity.h), one row for each live
    // file record: saveDataStore writes the identity of the file at localFolderPath + "/" + the
    // record's local path where it lies there with the record's size and time, else a row that
    // tells nothing (KeptFileIdentity::tells), and drops the row of any other record it writes
    // (and of every record, without a localFolderPath).
    // A row always has its record's size and time. How many rows the folder has (-1 when the
    // database fails) and how many of them tell nothing, the ids they are kept for (sorted) with
    // those of the rows that tell nothing, the ids of the rows that tell nothing alone (sorted;
    // read through their own index, so they cost what they are, not what the folder holds), and
    // the row of a record (false when there is none or the database fails).
    std::int64_t countFileIdentities(const std::string& folderName, std::int64_t& untold);
    std::vector<Poco::UUID> fileIdentityIds(const std::string& folderName, std::vector<Poco::UUID>& untold);
    std::vector<Poco::UUID> untoldFileIdentityIds(const std::string& folderName);
    bool fileIdentity(const Poco::UUID& id, KeptFileIdentity& kept);
    // In one transaction: keeps the identities of files seen in place (by OBJID), a row that tells
    // nothing for each of `untold`, and drops the rows of `stale`.
    bool keepFileIdentities(const std::string& folderName,
                            const std::vector<std::pair<std::string, KeptFileIdentity>>& identities,
                            const std::vector<Poco::UUID>& untold = {},
                            const std::vector<Poco::UUID>& stale = {});
    // The content of a file on a disk without birth times that a check of the folder read (the
    // checksum that told a moved file, with the file as lookAtFile saw it then): a save that keeps
    // the identity of the file at that path takes the checksum from here while the file still lies
    // there as it was read (the same device, inode, size and time), rather than read it again.
    // Taken by that save; a check of the folder drops what its last one noted.
    void noteContentRead(const std::string& folderName, const std::string& path, const FileLook& look,
                         const std::string& crc);
    void forgetContentsRead(const std::string& folderName);

    // A folder whose records a version that kept no file identities wrote: when that version last
    // wrote the database (nanoseconds since the epoch, read as this version first opened it), 0
    // for any other folder. The folder's files born before then were there as it wrote them; a copy
    // or a file written since was not. Kept until forgotten (once the folder has no stored item
    // missing) or the folder's records go.
    std::int64_t olderRecordsWritten(const std::string& folderName);
    void forgetOlderRecords(const std::string& folderName);

    // The folder's STATUSSET text ("" without a row); true unless the database fails.
    bool getStatusSet(const std::string& folderName, std::string& statusText);
    bool setStatusSet(const std::string& folderName, const std::string& statusText);
    bool deleteSyncFolderEntry(const std::string& folderName);
    // Appends the NAME of every SYNCFOLDERS row.
    bool getSyncFolders(std::vector<std::string>& names);
    // Deletes the folder's OBJECT rows and its SYNCFOLDERS row, both or neither. The store is the
    // folder's, loaded by the caller; it is not changed. False when nothing was deleted.
    bool removeSyncFolder(const std::string& folderName, const Brisel::DataSync::DataSyncStore& store);
    // Empties ACTIVITY, OBJECT, SYNCFOLDERS, EXTERNALPATHS and, unless keepConfig, CONFIG; zeroes
    // the scan counters. LIMITPATHS and VERSION keep their rows.
    void clearAll(bool keepConfig);
    // Forgets a folder: the ACTIVITY rows of its local path and of everything below it, then its
    // OBJECT rows and its SYNCFOLDERS row (both or neither).
    void purgeSyncFolder(const std::string& localPath, const std::string& folderName);

    // ---- Status check ------------------------------------------------------------------------

    // Appends to `out` every server folder whose status set differs from the stored one or that
    // has none stored, and forgets every stored folder (SYNCFOLDERS and OBJECT rows, both or
    // neither) that the server no longer lists. False without a connection or after a database
    // error.
    bool checkSyncStatus(const Nimbrel::SAXRecordList& serverFolders, std::vector<FolderSyncState>& out);

    // ---- Lookups by path ---------------------------------------------------------------------

    // A scope for a loop of lookups. On its own every lookup is a read transaction of its own,
    // and taking and checking the file each time costs more than the query; inside a batch the
    // mutex is taken and one read transaction begun once, for all the lookups of the scope.
    //
    // - Other threads wait on the mutex until the scope ends: hold it around lookups only, never
    //   around file-system work, transfers, events or anything else that may wait.
    // - Scopes nest on one thread: an inner scope only takes the mutex again.
    // - The scope is for reading. While it lasts the connection refuses every change (SQLite's
    //   query-only mode): a write through this object inside it fails as any database error does
    //   (logged, reported by the method's result) and the file is left as it was. A change can
    //   then never ride on the read transaction and be lost, or be reported as saved before it is.
    // - It covers the connection open when it began; a close or reopen inside it ends its
    //   transaction.
    class LookupBatch {
    public:
        explicit LookupBatch(KwSyncDB& db);
        ~LookupBatch();
        LookupBatch(const LookupBatch&) = delete;
        LookupBatch& operator=(const LookupBatch&) = delete;

    private:
        KwSyncDB& db;
    };

    // The live records of the sync folder whose local path is `localPath` (first) or lies below
    // it (the path followed by '/'), compared byte for byte; in table order. An empty path finds
    // only rows whose local path is empty. Appends to `out`.
    void findRecordsByLocalPath(const std::string& syncFolder, const std::string& localPath,
                                std::vector<KwSyncRecordPtr>& out);
    // The first record (live or tombstone) of the server path, or an empty pointer.
    KwSyncRecordPtr findRecordByFullPath(const std::string& fullPath);
    // The first record (live or tombstone) of the local path, in the given sync folder or, when
    // `syncFolder` is empty, in any. Empty pointer when there is none.
    KwSyncRecordPtr findRecordByLocalFullPath(const std::string& localFullPath,
                                              const std::string& syncFolder = std::string());
    // The stored LOCALFULLPATH of the record id; "" when there is no row.
    std::string getLocalFullPath(const Poco::UUID& id);
    // The row of the id, whichever sync folder holds it (OBJID is one key across folders), or an
    // empty pointer.
    KwSyncRecordPtr findRecordById(const Poco::UUID& id);
    // Every live record of the sync folder whose local path is exactly `localFullPath`, in table
    // order. Appends to `out`.
    void findLiveRecordsAt(const std::string& syncFolder, const std::string& localFullPath,
                           std::vector<KwSyncRecordPtr>& out);

    // ---- CONFIG ------------------------------------------------------------------------------

    bool configExists(const std::string& key, const std::string& name);
    // VALUE of (key, name) ("" when NULL), else defaultValue.
    std::string getConfig(const std::string& key, const std::string& name, const std::string& defaultValue);
    void setConfig(const std::string& key, const std::string& name, const std::string& value);
    // Removes the one row (key, name), when there is one.
    void deleteConfig(const std::string& key, const std::string& name);
    // Every (NAME, VALUE) of the key, in table order.
    std::vector<std::pair<std::string, std::string>> getConfigRows(const std::string& key);
    void clearConfig();

    // ---- LIMITPATHS --------------------------------------------------------------------------

    void clearLimitPaths();
    // One insert per pair, in order; stops at the first that fails (a PATH already stored).
    void setLimitPaths(const KwLimitPathList& paths);
    // Writes the rows of `paths` in one transaction: with `replaceAll` they replace every row,
    // otherwise only the rows of the same server folders. Server folder paths are stored as
    // normalServerFolderPath gives them; a row stored under another spelling of the same folder
    // is replaced and loses its OBJECT rows and status set. A server folder that gets another
    // local folder (or that had no row) loses its OBJECT rows and its status set in the same
    // transaction: its next pass is a first sync, so a new local folder, which holds none of the
    // stored items, never reads as their deletion. Those that had rows are appended to `reset`.
    // With `replaceAll`, a folder the list no longer names is forgotten too (not in `reset`). False,
    // with nothing changed, when the database fails (with `replaceAll`, also when two entries
    // name the same server folder).
    bool storeLimitPaths(const KwLimitPathList& paths, bool replaceAll,
                         std::vector<std::string>* reset = nullptr);
    // Appends one pair per row; disabled rows only with includeDisabled.
    void getLimitPaths(KwLimitPathList& out, bool includeDisabled);
    void setLimitPathDisabled(const std::string& path, int disabled);
    void deleteLimitPath(const std::string& path);
    // PATH of the first row whose LOCALPATH equals localPath exactly; "" when none.
    void getLimitPathForLocalPath(const std::string& localPath, std::string& path);
    // Sums over the folders whose SYNCDISABLED is 0.
    void getEnabledTotals(std::int64_t& totalSize, std::int64_t& totalFiles);
    // TOTALSIZE and TOTALFILES of the one row of `path`; 0 and 0 when there is no such row.
    void getStatsForPath(const std::string& path, std::int64_t& totalSize, std::int64_t& totalFiles);
    // The same, under the name the folder list asks by.
    void getLimitPathTotals(const std::string& path, std::int64_t& totalSize, std::int64_t& totalFiles) {
        getStatsForPath(path, totalSize, totalFiles);
    }
    void resetLimitPathTotals();

    // ---- EXTERNALPATHS and scan counters ------------------------------------------------------

    void getExternalPaths(std::vector<std::string>& out);

    // What the last local scan ignored. Kept in memory only; written by the scan thread, read by
    // the windows, so they are atomic rather than under the mutex.
    std::uint64_t getIgnoredFileCount() const { return ignoredFileCount.load(); }
    void setIgnoredFileCount(std::uint64_t count) { ignoredFileCount.store(count); }
    std::uint64_t getIgnoredFileSize() const { return ignoredFileSize.load(); }
    void setIgnoredFileSize(std::uint64_t size) { ignoredFileSize.store(size); }

protected:
    // Creates missing tables, migrates to the current version and adds the lookup indexes. True
    // when the file is usable: every table exists at SCHEMA_VERSION.
    bool createTables() override;

private:
    bool tableExists(const char* name);
    // Once the FILEIDENTITY table exists: its checksum column added where it lacks one, and, for a
    // file an older version wrote (`olderRecords`), when it was last written kept for each folder
    // (olderRecordsWritten). Raises wxSQLite3Exception.
    void updateFileIdentities(bool olderRecords, std::int64_t lastWritten);
    // Fills in the rows that tell nothing of files read after their save (by OBJID), where each
    // still has the size and time it was saved with.
    void fillFileIdentities(const std::vector<std::pair<std::string, KeptFileIdentity>>& identities);
    // Deletes the folder's OBJECT rows and its SYNCFOLDERS row in one transaction, with what is
    // kept of the folder between passes (identities, disks, pending bound writes, kept bound files,
    // left-out names): a status set
    // left without its records would tell the server that they are known here. Raises
    // wxSQLite3Exception, with nothing deleted, when either fails. Call with the mutex held.
    void forgetSyncFolder(const std::string& folderName);
    // forgetSyncFolder's deletes inside the caller's transaction; the number of rows deleted.
    int deleteFolderRows(const std::string& folderName);
    // A statement of the lookups that run once per item, prepared once per connection and reset
    // by its result set after each use. `sql` must be a string literal (its address is the key).
    // Call with the mutex held; the statements are dropped when the connection is replaced.
    CachedStatement& cachedStatement(const char* sql);
    // The outermost LookupBatch's start and end, with the mutex held.
    void beginLookupBatch();
    void endLookupBatch();

    // noteContentRead's notes by folder and path, under the mutex.
    struct ContentRead {
        FileLook look;
        std::string crc;
    };
    std::unordered_map<std::string, std::unordered_map<std::string, ContentRead>> contentsRead;
    // The checksum noted for the file at `path` of `folderName` while `now` shows it as it was read
    // then; the note goes either way. Call with the mutex held.
    bool takeContentRead(const std::string& folderName, const std::string& path, const FileLook& now,
                         std::string& crc);

    std::unordered_map<const char*, CachedStatement> statements;
    const wxSQLite3Database* statementsOwner = nullptr;

    // Under the mutex: the depth of LookupBatch scopes, and the connection the outermost one
    // began its read transaction on (none when it began none).
    int batchDepth = 0;
    boost::shared_ptr<wxSQLite3Database> batchConnection;

    std::atomic<std::uint64_t> ignoredFileCount;
    std::atomic<std::uint64_t> ignoredFileSize;
};

}  // namespace Sync
}  // namespace Brisel
