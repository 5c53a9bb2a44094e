// OBJECT rows, loading and saving a folder's store, SYNCFOLDERS and the resets.
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <boost/lexical_cast.hpp>

#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/db/KwSyncDBRows.h"
#include "dunmere/engine/db/PathSubtree.h"
#include "synccore/FileUtil.h"
#include "synccore/SqliteTransaction.h"

namespace Brisel {
namespace Sync {

using Brisel::DataSync::DataSyncStore;

namespace {

// Writes OBJECT rows singly or as a folder's whole store, and keeps FILEIDENTITY, SYNCFOLDERS and
// a folder's CONFIG entries in step with them. saveDataStore is the centre: one transaction takes
// the changed records, their file identities and the status set; contents still to be read are
// read after the mutex is released and then filled in. Checksums passed to noteContentRead
// beforehand spare some of that reading. loadDataStore is the way back. Removing a folder runs
// through deleteFolderRows inside forgetSyncFolder's transaction. The mutex is recursive, so
// methods may call each other while holding it.
Poco::Logger& logger() { return Poco::Logger::get("Sync"); }

// bindIdentity binds ?1 to ?8 in exactly this order for both users, saveDataStore and
// keepFileIdentities; a change to the columns has to be made in both places.
const char* const kKeepIdentity =
    "insert or replace into FILEIDENTITY (OBJID, SYNCFOLDER, DEVICE, INODE, BIRTH, SIZE, MODIFIED, CRC) "
    "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);";
// The same text stands spelled out in the CONFIG delete of deleteFolderRows, which must follow if
// it changes.
const char* const kOlderRecordsKey = "OLDERRECORDS";

void bindIdentity(wxSQLite3Statement& statement, const std::string& id, const std::string& folderName,
                  const KeptFileIdentity& kept) {
    statement.Bind(1, id);
    statement.Bind(2, folderName);
    // SQLite keeps 64-bit signed integers: the unsigned numbers go as their bits.
    statement.Bind(3, static_cast<std::int64_t>(kept.identity.device));
    // An inode of 18446744073709551615 goes in as -1, and fileIdentity casts it back. Zero stays
    // zero, which matters because INODE = 0 is how the queries here recognise a row that tells
    // nothing.
    statement.Bind(4, static_cast<std::int64_t>(kept.identity.inode));
    statement.Bind(5, kept.identity.birth);
    statement.Bind(6, kept.size);
    statement.Bind(7, kept.modified);
    statement.Bind(8, kept.crc);
}

// Separates two kinds of failure: a database error makes the callers return false, while a
// statement that ran but touched no row throws. The exception is not a wxSQLite3Exception, so code
// that calls addRecord, updateRecordWithFileId or setDeferredDelete has to expect both.
void requireChanged(int changed, const char* what) {
    if (changed < 1)
        throw Poco::AssertionViolationException(std::string(what) + ": no OBJECT row was changed");
}

}  // namespace

// ---- Single rows -------------------------------------------------------------------------------

bool KwSyncDB::addRecord(const KwSyncRecord& record, const std::string& fileId) {
    Poco::Mutex::ScopedLock lock(mutex);
    int changed = 0;
    try {
        if (!database) return false;
        wxSQLite3Statement insert = database->PrepareStatement(ObjectRows::kInsert);
        // The flag and the file id go with the statement: true and an id for kInsert and
        // kUpdateWithFileId, false and an empty string for kUpdate. Statement and arguments must
        // be changed together.
        ObjectRows::bind(insert, record, record.getFlags(), true, fileId);
        changed = insert.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error("Exception in KwSyncRecordAdd " + e.GetMessage());
        return false;
    }
    requireChanged(changed, "KwSyncDB::addRecord");
    return true;
}

bool KwSyncDB::updateRecord(const KwSyncRecord& record) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        wxSQLite3Statement update = database->PrepareStatement(ObjectRows::kUpdate);
        ObjectRows::bind(update, record, record.getFlags(), false, std::string());
        // The number of changed rows is not looked at: an id without a row also gives true, unlike
        // in updateRecordWithFileId.
        update.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error("Exception in WS::WSObjectDelete " + e.GetMessage());
        return false;
    }
}

bool KwSyncDB::updateRecordWithFileId(const KwSyncRecord& record, const std::string& fileId) {
    Poco::Mutex::ScopedLock lock(mutex);
    int changed = 0;
    try {
        if (!database) return false;
        wxSQLite3Statement update = database->PrepareStatement(ObjectRows::kUpdateWithFileId);
        ObjectRows::bind(update, record, record.getFlags(), true, fileId);
        changed = update.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error("Exception in WS::WSObjectUpdate " + e.GetMessage());
        return false;
    }
    requireChanged(changed, "KwSyncDB::updateRecordWithFileId");
    return true;
}

bool KwSyncDB::setDeferredDelete(const KwSyncRecord& record) {
    Poco::Mutex::ScopedLock lock(mutex);
    int changed = 0;
    try {
        if (!database) return false;
        wxSQLite3Statement update =
            database->PrepareStatement("UPDATE OBJECT SET DEFERREDDELETE=? WHERE OBJID = ?;");
        // Any value other than 1 is stored as 0, so the column holds just these two; a 2 in the
        // record becomes 0.
        update.Bind(1, record.deferredDelete == 1 ? 1 : 0);
        update.Bind(2, record.id.toString());
        changed = update.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error("Exception in WS::WSObjectUpdate " + e.GetMessage());
        return false;
    }
    requireChanged(changed, "KwSyncDB::setDeferredDelete");
    return true;
}

// A row marked deleted counts as existing. False can also mean that the query failed, so it is no
// proof that the id is free.
bool KwSyncDB::recordExists(const Poco::UUID& id) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        wxSQLite3Statement& query = cachedStatement("select 1 FROM OBJECT where OBJID = ?;").statement;
        query.Bind(1, id.toString());
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        return rs.NextRow();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// ---- Stores ------------------------------------------------------------------------------------

bool KwSyncDB::loadDataStore(const std::string& folderName, const std::string& localPeer,
                             DataSyncStore& store) {
    // Loads the rows of one folder, or of every folder when folderName is empty; in that case no
    // status set is read and the status text stays empty. A folder without a SYNCFOLDERS row loads
    // with empty status text too, since getStatusSet reports that as success.
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return false;
    std::string statusText;
    if (!folderName.empty() && !getStatusSet(folderName, statusText)) return false;

    Brisel::DataSync::StatusSet statusSet;
    try {
        // Parsed before the store is touched, so an unreadable status set leaves the store as the
        // caller gave it.
        statusSet = Brisel::DataSync::StatusSet(statusText);
    } catch (const boost::bad_lexical_cast&) {
        logger().error("KwSyncDB::loadDataStore: unreadable status set of " + folderName + ": " + statusText);
        return false;
    }
    store.setName("KWDATASTORE");
    store.statusSet() = statusSet;
    store.setLocalPeer(localPeer);

    try {
        {
            // Counting the rows first lets the store take them without growing step by step.
            wxSQLite3Statement count =
                folderName.empty()
                    ? database->PrepareStatement("select count(*) FROM OBJECT;")
                    : database->PrepareStatement("select count(*) FROM OBJECT where SYNCFOLDER=?;");
            if (!folderName.empty()) count.Bind(1, folderName);
            wxSQLite3ResultSet rs = count.ExecuteQuery();
            // What the store already holds is added, because the rows join it: 200 records present
            // and 1000 rows counted reserve room for 1200.
            if (rs.NextRow()) store.reserveRecords(store.records().size() + rs.GetInt64(0, 0));
        }
        wxSQLite3Statement query =
            folderName.empty() ? database->PrepareStatement("select * FROM OBJECT;")
                               : database->PrepareStatement("select * FROM OBJECT where SYNCFOLDER=?;");
        if (!folderName.empty()) query.Bind(1, folderName);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        // The column positions are found once for the whole result, not again for each row.
        const ObjectRows::Columns columns(rs);
        while (rs.NextRow()) {
            KwSyncRecordPtr record = ObjectRows::read(rs, columns);
            // A malformed id ends the whole load here, whereas the single lookups leave such a row
            // out. The rows taken so far stay in the store without finishLoading having sorted
            // them, so after false the store must not be used.
            if (!record) {
                logger().error("KwSyncDB::loadDataStore: OBJID is not a UUID: " +
                               rs.GetString(columns.objid));
                return false;
            }
            // Rows come in the order they were written, not in id order: the store sorts them
            // once at the end.
            store.loadRecordUnchecked(record);
        }
        if (const std::size_t dropped = store.finishLoading())
            logger().warning("KwSyncDB::loadDataStore: " + std::to_string(dropped) +
                             " rows repeat the id of another row of " + folderName + " and are left out");
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// On false the store and count are as before. True means that the rows and the status set are
// committed, even if filling in checksums afterwards fails. With an empty localFolderPath no file
// is looked at and the identity rows of the saved records are dropped, for a later scan to take
// anew.
bool KwSyncDB::saveDataStore(const std::string& folderName, DataSyncStore& store, int& count, bool readOnly,
                             const std::string& localFolderPath, bool computeFolderIds) {
    Poco::Logger& log = logger();
    log.trace("SyncServerDB saveDataStore start");
    // Deleted records and anything that is not a file have no identity row; the loop removes one
    // left from before.
    auto keepsIdentity = [](const KwSyncRecord& record) {
        return record.deleted != 1 && record.getType() == KwSyncRecord::TYPE_FILE;
    };
    // Files on a disk without birth times, whose rows are written as telling nothing and filled in
    // once their content is read (below).
    struct ReadLater {
        std::string id;
        std::string path;
        KeptFileIdentity kept;
    };
    std::vector<ReadLater> readLater;
    // This kind of lock can be released before the end of the scope, which the reading of file
    // contents below relies on. As the mutex is recursive, a caller that holds it as well would
    // keep it locked during that reading.
    Poco::ScopedLockWithUnlock<Poco::Mutex> lock(mutex);
    if (!database) return false;

    // Every row and the status set go in together or not at all: a status set that claimed
    // records which were not written would make the server skip them for good. Nothing in the
    // store changes until the commit has succeeded, so a failed save can simply be retried.
    int processed = 0;
    try {
        Brisel::Misc::SqliteTransaction transaction(*database);
        // The statements are prepared once and bound anew for each record, which spares parsing
        // the SQL for each changed row.
        wxSQLite3Statement exists = database->PrepareStatement("select 1 FROM OBJECT where OBJID = ?;");
        wxSQLite3Statement insert = database->PrepareStatement(ObjectRows::kInsert);
        wxSQLite3Statement update = database->PrepareStatement(ObjectRows::kUpdate);
        wxSQLite3Statement updateWithFileId = database->PrepareStatement(ObjectRows::kUpdateWithFileId);
        wxSQLite3Statement keepIdentity = database->PrepareStatement(kKeepIdentity);
        wxSQLite3Statement dropIdentity =
            database->PrepareStatement("delete from FILEIDENTITY where OBJID = ?;");
        const std::string readOnlyFlags = "READONLY";

        for (const auto& entry : store.changedRecords()) {
            const KwSyncRecord* record = dynamic_cast<const KwSyncRecord*>(entry.second.get());
            if (!record) {
                log.error("Exception in DataStoreSave: record " + entry.first.toString() +
                          " is not a sync record");
                // Returning here destroys the transaction without a commit, which takes back the
                // rows written for earlier records.
                return false;
            }
            // For a read-only save the flags are replaced in the row alone; the record in memory
            // follows after the commit.
            const std::string& flags = readOnly ? readOnlyFlags : record->getFlags();

            exists.Bind(1, entry.first.toString());
            bool found;
            {
                // The inner scope ends the result set before the same row is written.
                wxSQLite3ResultSet rs = exists.ExecuteQuery();
                found = rs.NextRow();
            }
            int changed;
            // A deletion uses the update without a file id, so the row keeps the one it has. A
            // deleted record with no row yet falls through to the insert below, and the deletion
            // is recorded all the same.
            if (found && record->deleted == 1) {
                if (log.trace()) log.trace("KwSyncDB Delete: " + record->getFullPath());
                ObjectRows::bind(update, *record, flags, false, std::string());
                changed = update.ExecuteUpdate();
            } else if (found) {
                if (log.trace()) log.trace("KwSyncDB Update: " + record->getFullPath());
                ObjectRows::bind(updateWithFileId, *record, flags, true, record->getFileId());
                changed = updateWithFileId.ExecuteUpdate();
            } else {
                if (log.trace()) log.trace("KwSyncDB Add: " + record->getFullPath());
                std::string fileId;
                // Only a folder that is new to the table has its identity read from disk here; for
                // a row already present the file id comes from the record.
                if (computeFolderIds && record->getType() == KwSyncRecord::TYPE_FOLDER)
                    fileId = readFolderIdentity(localFolderPath + "/" + record->getLocalFullPath());
                ObjectRows::bind(insert, *record, flags, true, fileId);
                changed = insert.ExecuteUpdate();
            }
            // One record must give exactly one row. Anything else abandons the whole save, because
            // the status set would otherwise cover a record that is not stored.
            if (changed != 1) {
                log.error("Exception in DataStoreSave: no row written for " + entry.first.toString());
                return false;
            }
            // The file as it lies now is the one the record describes: it is what a later scan
            // that misses it at its path looks for elsewhere. A file not there as recorded gets a
            // row that tells nothing; without the folder's path, the next scan notes the file.
            if (keepsIdentity(*record) && !localFolderPath.empty()) {
                // Starts as a row that tells nothing: no identity and no checksum, but the
                // recorded size and time. It stays so if the file is missing or differs from the
                // record.
                KeptFileIdentity kept{FileIdentity(), record->getSize(), record->getModified(),
                                      std::string()};
                const std::string path = localFolderPath + "/" + record->getLocalFullPath();
                FileLook look;
                // Holds the identity row as it was before this save; it must be read ahead of
                // keepIdentity below, which replaces that row.
                KeptFileIdentity before;
                if (lookAtStoredFile(path, record->getSize(), record->getModified(), look)) {
                    // With a birth time the identity is enough and no checksum is needed. Without
                    // one there are three ways, cheapest first: reuse the stored row if it still
                    // describes this file, take a checksum noted during the check, or put the file
                    // on the list to be read later.
                    if (look.identity.birth != 0)
                        kept.identity = look.identity;
                    else if (fileIdentity(entry.first, before) && before.tells() && !before.crc.empty() &&
                             sameFile(before.identity, look.identity) && before.size == kept.size &&
                             before.modified == kept.modified)
                        kept = before;  // the same file within this mount, as it was: its checksum stays
                    else {
                        // Kept apart from kept on purpose: if the content must be read later, the
                        // row written now still has to tell nothing, as fillFileIdentities updates
                        // only rows with INODE = 0.
                        KeptFileIdentity read{look.identity, kept.size, kept.modified, std::string()};
                        // A moved file the check told by its content is not read a second time.
                        if (takeContentRead(folderName, path, look, read.crc))
                            kept = std::move(read);
                        else
                            readLater.push_back(ReadLater{entry.first.toString(), path, std::move(read)});
                    }
                }
                // Written in each of the cases above, so that a file waiting to be read already
                // has the row that is filled in afterwards.
                bindIdentity(keepIdentity, entry.first.toString(), folderName, kept);
                keepIdentity.ExecuteUpdate();
            } else {
                dropIdentity.Bind(1, entry.first.toString());
                dropIdentity.ExecuteUpdate();
            }
            // Traces at 0, 1000, 2000 and so on, as the counter is raised after the test.
            if (processed % 1000 == 0 && log.trace())
                log.trace("KwSyncDB Completed Processing: " + std::to_string(processed));
            ++processed;
        }

        const std::string statusText = store.statusSet().toString();
        wxSQLite3Statement statusUpdate =
            database->PrepareStatement("update SYNCFOLDERS set STATUSSET=? where NAME=?;");
        statusUpdate.Bind(1, statusText);
        statusUpdate.Bind(2, folderName);
        // SQLite counts a matched row as changed even if the value is the same, so 0 means that
        // the folder has no row yet and one is inserted.
        if (statusUpdate.ExecuteUpdate() == 0) {
            wxSQLite3Statement statusInsert =
                database->PrepareStatement("insert into SYNCFOLDERS (NAME, STATUSSET) values (?, ?);");
            statusInsert.Bind(1, folderName);
            statusInsert.Bind(2, statusText);
            statusInsert.ExecuteUpdate();
        }

        log.trace("KwSyncDB Begin DB Commit ");
        transaction.commit();
    } catch (const wxSQLite3Exception& e) {
        // The transaction's destructor has rolled everything back.
        log.error("Exception in DataStoreSave " + e.GetMessage());
        return false;
    }

    // The rows already say READONLY; now the records in memory are made to agree. This has to come
    // before clearChanges, which empties the list being walked.
    if (readOnly) {
        for (const auto& entry : store.changedRecords()) {
            if (auto* record = dynamic_cast<KwSyncRecord*>(entry.second.get())) record->setFlags("READONLY");
        }
    }
    store.clearChanges();
    // Set on success alone, so a caller sees the old value after a failed save.
    count = processed;
    updateLimitPathTotals();
    lock.unlock();

    // A file on a disk without birth times is known across a mount of it by its content: read
    // with the database let go, as reading takes as long as the file is large. A row that meanwhile
    // went or changed stays as it is; one left telling nothing is taken when the file is next
    // seen in place.
    std::vector<std::pair<std::string, KeptFileIdentity>> read;
    // The checksum covers the recorded size. A file that cannot be read is passed over, and its
    // row goes on telling nothing.
    for (ReadLater& file : readLater)
        if (Brisel::Util::getFileCRC(file.path, file.kept.crc, 0, file.kept.size))
            read.emplace_back(std::move(file.id), std::move(file.kept));
    if (!read.empty()) fillFileIdentities(read);
    log.trace("KwSyncDB saveDataStore DONE OK with " + std::to_string(processed) + " records");
    return true;
}

// ---- File identities ---------------------------------------------------------------------------

void KwSyncDB::noteContentRead(const std::string& folderName, const std::string& path, const FileLook& look,
                               const std::string& crc) {
    // Keeps a checksum worked out elsewhere, with the look of the file at that time, until
    // saveDataStore asks for it. A second note for the same path replaces the first.
    Poco::Mutex::ScopedLock lock(mutex);
    contentsRead[folderName][path] = ContentRead{look, crc};
}

// Drops the notes that no save has used, so they do not pile up or meet a later pass.
void KwSyncDB::forgetContentsRead(const std::string& folderName) {
    Poco::Mutex::ScopedLock lock(mutex);
    contentsRead.erase(folderName);
}

// Hands out a noted checksum if the file is still the one that was read. It takes no lock itself:
// the caller must hold the mutex, as saveDataStore does. The note is used up even when it does not
// fit, and crc is then left alone.
bool KwSyncDB::takeContentRead(const std::string& folderName, const std::string& path, const FileLook& now,
                               std::string& crc) {
    const auto folder = contentsRead.find(folderName);
    if (folder == contentsRead.end()) return false;
    const auto note = folder->second.find(path);
    if (note == folder->second.end()) return false;
    // Moved out before the erase, which would leave a reference to the note dangling.
    const ContentRead read = std::move(note->second);
    folder->second.erase(note);
    if (folder->second.empty()) contentsRead.erase(folder);
    // Within one mount the device and inode tell the file; written since, it has another time.
    if (!sameFile(read.look.identity, now.identity) || read.look.size != now.size ||
        read.look.modified != now.modified || read.crc.empty())
        return false;
    // Reached only if file, size and time agree: a note made at time 100 is refused for a file now
    // at 105, and saveDataStore then reads the content itself.
    crc = read.crc;
    return true;
}

// Completes rows that saveDataStore wrote as telling nothing. The mutex was free in between, so
// the update checks that the row is still the one it was: a row written with size 10 and time 100
// and since replaced by one with time 105 matches nothing and stays. A failure is logged and
// leaves the rows to be taken later.
void KwSyncDB::fillFileIdentities(const std::vector<std::pair<std::string, KeptFileIdentity>>& identities) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        Brisel::Misc::SqliteTransaction transaction(*database);
        wxSQLite3Statement fill = database->PrepareStatement(
            "update FILEIDENTITY set DEVICE = ?1, INODE = ?2, BIRTH = ?3, CRC = ?4 "
            "where OBJID = ?5 and INODE = 0 and SIZE = ?6 and MODIFIED = ?7;");
        for (const auto& [id, kept] : identities) {
            fill.Bind(1, static_cast<std::int64_t>(kept.identity.device));
            fill.Bind(2, static_cast<std::int64_t>(kept.identity.inode));
            fill.Bind(3, kept.identity.birth);
            fill.Bind(4, kept.crc);
            fill.Bind(5, id);
            fill.Bind(6, kept.size);
            fill.Bind(7, kept.modified);
            fill.ExecuteUpdate();
        }
        transaction.commit();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

// Returns the number of the folder's identity rows and sets untold to how many of them tell
// nothing: 12 rows with 3 of these give 12 and 3. A failure gives -1, which keeps it apart from a
// folder without rows; untold is meaningful only if the result is not negative.
std::int64_t KwSyncDB::countFileIdentities(const std::string& folderName, std::int64_t& untold) {
    Poco::Mutex::ScopedLock lock(mutex);
    untold = 0;
    try {
        if (!database) return -1;
        // Each count reads an index only.
        auto count = [&](const char* sql) -> std::int64_t {
            wxSQLite3Statement query = database->PrepareStatement(sql);
            query.Bind(1, folderName);
            wxSQLite3ResultSet rs = query.ExecuteQuery();
            return rs.NextRow() ? rs.GetInt64(0, 0) : 0;
        };
        untold = count("select count(*) from FILEIDENTITY where SYNCFOLDER = ? and INODE = 0;");
        return count("select count(*) from FILEIDENTITY where SYNCFOLDER = ?;");
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return -1;
    }
}

// Returns the ids of the folder's identity rows, and in untold the part of them that tell nothing,
// both sorted by id. After a failure both are empty, which looks the same as a folder without
// rows.
std::vector<Poco::UUID> KwSyncDB::fileIdentityIds(const std::string& folderName,
                                                  std::vector<Poco::UUID>& untold) {
    Poco::Mutex::ScopedLock lock(mutex);
    std::vector<Poco::UUID> ids;
    untold.clear();
    try {
        if (!database) return ids;
        wxSQLite3Statement query =
            database->PrepareStatement("select OBJID, INODE = 0 from FILEIDENTITY where SYNCFOLDER = ?;");
        query.Bind(1, folderName);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        Poco::UUID id;
        while (rs.NextRow()) {
            // A row whose id is not a UUID is skipped without a log entry.
            if (!id.tryParse(rs.GetString(0))) continue;
            ids.push_back(id);
            if (rs.GetInt(1, 0) != 0) untold.push_back(id);
        }
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        // Cleared so that the part read before the error cannot pass for the whole.
        ids.clear();
        untold.clear();
    }
    // The query states no order, so the sorting is done here, by UUID value and not by text.
    std::sort(ids.begin(), ids.end());
    std::sort(untold.begin(), untold.end());
    return ids;
}

// Gives the same ids as the untold list of fileIdentityIds without going through the folder's
// other rows. An empty result may also mean a failed query.
std::vector<Poco::UUID> KwSyncDB::untoldFileIdentityIds(const std::string& folderName) {
    Poco::Mutex::ScopedLock lock(mutex);
    std::vector<Poco::UUID> untold;
    try {
        if (!database) return untold;
        // "INODE = 0" as the index FILEIDENTITY_UNTOLD states it, so that the index is the one read.
        wxSQLite3Statement query =
            database->PrepareStatement("select OBJID from FILEIDENTITY where SYNCFOLDER = ? and INODE = 0;");
        query.Bind(1, folderName);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        Poco::UUID id;
        while (rs.NextRow())
            if (id.tryParse(rs.GetString(0))) untold.push_back(id);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        untold.clear();
    }
    std::sort(untold.begin(), untold.end());
    return untold;
}

// Reads the row of one record through a kept statement, as saveDataStore may ask for file after
// file. When the id has no row, kept is not touched; the answer then has to come from the return
// value.
bool KwSyncDB::fileIdentity(const Poco::UUID& id, KeptFileIdentity& kept) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        CachedStatement& query = cachedStatement(
            "select DEVICE, INODE, BIRTH, SIZE, MODIFIED, CRC from FILEIDENTITY where OBJID = ?;");
        query.statement.Bind(1, id.toString());
        wxSQLite3ResultSet rs = query.statement.ExecuteQuery();
        if (!rs.NextRow()) return false;
        kept.identity.device = static_cast<std::uint64_t>(rs.GetInt64(0, 0));
        kept.identity.inode = static_cast<std::uint64_t>(rs.GetInt64(1, 0));
        kept.identity.birth = rs.GetInt64(2, 0);
        kept.size = rs.GetInt64(3, 0);
        kept.modified = rs.GetInt64(4, 0);
        // The column may be NULL, as in rows older than the column itself, which
        // updateFileIdentities adds without a default. Such rows read as having no checksum.
        kept.crc = rs.GetString(5, "");
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Applies the results of a pass over a folder in one transaction: identities replace rows, untold
// adds empty ones where none exist, stale deletes. The deletes come last, so an id that is also in
// one of the other lists ends up without a row.
bool KwSyncDB::keepFileIdentities(const std::string& folderName,
                                  const std::vector<std::pair<std::string, KeptFileIdentity>>& identities,
                                  const std::vector<Poco::UUID>& untold,
                                  const std::vector<Poco::UUID>& stale) {
    // With nothing to write it succeeds without waiting for the mutex, and even without a
    // database.
    if (identities.empty() && untold.empty() && stale.empty()) return true;
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        Brisel::Misc::SqliteTransaction transaction(*database);
        wxSQLite3Statement keep = database->PrepareStatement(kKeepIdentity);
        for (const auto& [id, kept] : identities) {
            bindIdentity(keep, id, folderName, kept);
            keep.ExecuteUpdate();
        }
        // Only a row that tells nothing goes in its place: it is kept for a record with none.
        wxSQLite3Statement none = database->PrepareStatement(
            "insert or ignore into FILEIDENTITY (OBJID, SYNCFOLDER, DEVICE, INODE, BIRTH, SIZE, "
            "MODIFIED, CRC) select OBJID, ?2, 0, 0, 0, SIZE, MODIFIED, '' from OBJECT where OBJID = ?1;");
        // Size and time are copied from the OBJECT row, so an id that has no such row adds
        // nothing. An existing identity row wins over the empty one, because the insert ignores
        // the conflict.
        for (const Poco::UUID& id : untold) {
            none.Bind(1, id.toString());
            none.Bind(2, folderName);
            none.ExecuteUpdate();
        }
        wxSQLite3Statement drop = database->PrepareStatement("delete from FILEIDENTITY where OBJID = ?;");
        for (const Poco::UUID& id : stale) {
            drop.Bind(1, id.toString());
            drop.ExecuteUpdate();
        }
        transaction.commit();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// ---- SYNCFOLDERS -------------------------------------------------------------------------------

bool KwSyncDB::getStatusSet(const std::string& folderName, std::string& statusText) {
    // A folder without a row is no error: the result is true with empty text, which loadDataStore
    // relies on for a folder not saved before. False is kept for a missing database or a failed
    // query.
    Poco::Mutex::ScopedLock lock(mutex);
    statusText.clear();
    try {
        if (!database) return false;
        wxSQLite3Statement query =
            database->PrepareStatement("select STATUSSET FROM SYNCFOLDERS WHERE NAME=?;");
        query.Bind(1, folderName);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        if (rs.NextRow()) statusText = rs.GetString(0);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

bool KwSyncDB::setStatusSet(const std::string& folderName, const std::string& statusText) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        wxSQLite3Statement query = database->PrepareStatement("select 1 FROM SYNCFOLDERS WHERE NAME=?;");
        query.Bind(1, folderName);
        bool found;
        {
            wxSQLite3ResultSet rs = query.ExecuteQuery();
            found = rs.NextRow();
        }
        // Both statements take the status first and the name second, so one pair of Bind calls
        // serves either; a change to the order in one must be made in the other.
        wxSQLite3Statement write =
            found ? database->PrepareStatement("update SYNCFOLDERS set STATUSSET=? where NAME=?;")
                  : database->PrepareStatement("insert into SYNCFOLDERS (STATUSSET, NAME) values (?, ?);");
        write.Bind(1, statusText);
        write.Bind(2, folderName);
        write.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Removes the SYNCFOLDERS row alone. The folder's records, identities and CONFIG entries stay;
// removeSyncFolder is the call that takes those along.
bool KwSyncDB::deleteSyncFolderEntry(const std::string& folderName) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        wxSQLite3Statement remove = database->PrepareStatement("DELETE FROM SYNCFOLDERS WHERE NAME=?;");
        remove.Bind(1, folderName);
        remove.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Appends to names without clearing it. After false the list may hold some of the folders, so it
// must not be read as the full set.
bool KwSyncDB::getSyncFolders(std::vector<std::string>& names) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        wxSQLite3ResultSet rs = database->ExecuteQuery("select * FROM SYNCFOLDERS;");
        while (rs.NextRow()) names.push_back(rs.GetString("NAME", ""));
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Gives the number that updateFileIdentities stored for the folder, or 0 if there is none. Text
// that is not a number, or too large for the type, makes std::stoll throw and also counts as 0.
std::int64_t KwSyncDB::olderRecordsWritten(const std::string& folderName) {
    try {
        return std::stoll(getConfig(kOlderRecordsKey, folderName, "0"));
    } catch (const std::exception&) {
        return 0;
    }
}

void KwSyncDB::forgetOlderRecords(const std::string& folderName) {
    deleteConfig(kOlderRecordsKey, folderName);
}

// Brings an existing FILEIDENTITY table up to the present columns and, if asked, marks the folders
// for olderRecordsWritten. It neither locks, checks database nor catches anything: the caller
// needs an open connection to itself and gets the database errors.
void KwSyncDB::updateFileIdentities(bool olderRecords, std::int64_t lastWritten) {
    bool checksums = false;
    {
        wxSQLite3ResultSet rs = database->ExecuteQuery("PRAGMA table_info(FILEIDENTITY);");
        // In the result of table_info, column 1 is the name of the table's column.
        while (rs.NextRow())
            if (rs.GetString(1) == "CRC") checksums = true;
    }
    if (!checksums) {
        // The rows without a birth time tell their files only within one mount of their disk: they
        // go, and are taken again with the checksum as the files are next seen in place.
        Brisel::Misc::SqliteTransaction transaction(*database);
        database->ExecuteUpdate("ALTER TABLE FILEIDENTITY ADD COLUMN CRC TEXT;");
        database->ExecuteUpdate("DELETE FROM FILEIDENTITY WHERE BIRTH = 0;");
        transaction.commit();
    }
    if (olderRecords && lastWritten > 0) {
        // Writes one CONFIG entry for each folder in SYNCFOLDERS, all with the same value: with
        // two folders and 1700 there are two entries of "1700". Folders added later get none.
        wxSQLite3Statement keep = database->PrepareStatement(
            "insert or replace into CONFIG (KEY, NAME, VALUE) select ?1, NAME, ?2 from SYNCFOLDERS;");
        keep.Bind(1, kOlderRecordsKey);
        keep.Bind(2, std::to_string(lastWritten));
        keep.ExecuteUpdate();
    }
}

// Deletes what the database holds of a folder and returns the rows removed from the first three
// tables; CONFIG entries are not counted. It opens no transaction and takes no lock, so it has to
// be called the way forgetSyncFolder does, or a failure half way would leave the folder partly
// deleted.
int KwSyncDB::deleteFolderRows(const std::string& folderName) {
    int deleted = 0;
    for (const char* sql : {"DELETE FROM OBJECT WHERE SYNCFOLDER=?;", "DELETE FROM SYNCFOLDERS WHERE NAME=?;",
                            "DELETE FROM FILEIDENTITY WHERE SYNCFOLDER=?;"}) {
        wxSQLite3Statement remove = database->PrepareStatement(sql);
        remove.Bind(1, folderName);
        deleted += remove.ExecuteUpdate();
    }
    // The folder's identity goes with its records: a folder synced anew from another local
    // folder gets its own identity file at its first sync instead of being held for lacking the
    // old one, nor for lying on another disk. Its mount points and confirmations are named by
    // server paths below it.
    std::string below = folderName;
    while (below.size() > 1 && below.back() == '/') below.pop_back();
    below += "/";
    // The prefix is compared as bytes because size() counts bytes while substr on text counts
    // characters: "/é/" has 3 characters but 4 bytes. Comparing for equality also takes a % or _
    // in a folder name literally, which LIKE would not.
    wxSQLite3Statement identity = database->PrepareStatement(
        "DELETE FROM CONFIG WHERE (KEY IN ('FOLDERMARKER','FOLDERDISK','FOLDERCONFIRM','OLDERRECORDS') "
        "AND NAME=?) OR (KEY IN ('MOUNTMARKER','MOUNTDISK','FOLDERCONFIRM') "
        "AND substr(CAST(NAME AS BLOB),1,?)=CAST(? AS BLOB));");
    identity.Bind(1, folderName);
    identity.Bind(2, static_cast<int>(below.size()));
    identity.Bind(3, below);
    identity.ExecuteUpdate();
    // What the folder kept between passes goes too: a write pending into a file bound there, a
    // bound file kept after the server dropped it (both named by the folder, '/' and the file's
    // path), and the server's items left out for a name taken on its disk or held by an item of
    // the other kind (the folder, '|' and the item's id). Left behind, they would hold the files of
    // the folder selected again.
    const std::string files = folderName + "/", items = folderName + "|";
    wxSQLite3Statement kept = database->PrepareStatement(
        "DELETE FROM CONFIG WHERE (KEY IN ('BOUNDWRITE','BOUNDKEPT') "
        "AND substr(CAST(NAME AS BLOB),1,?)=CAST(? AS BLOB)) OR (KEY IN ('CASELEFTOUT','KINDCLASH') "
        "AND length(CAST(NAME AS BLOB))=? AND substr(CAST(NAME AS BLOB),1,?)=CAST(? AS BLOB));");
    kept.Bind(1, static_cast<int>(files.size()));
    kept.Bind(2, files);
    // The exact length keeps out folders whose own name contains the separator. For "/Team" the
    // prefix has 6 bytes and an entry 42; an entry of a folder "/Team|B" starts the same way but
    // has 44 and stays.
    kept.Bind(3, static_cast<int>(items.size() + 36));
    kept.Bind(4, static_cast<int>(items.size()));
    kept.Bind(5, items);
    kept.ExecuteUpdate();
    return deleted;
}

// Makes the deletion all or nothing. The caller must hold the mutex and have checked database;
// errors pass through to it after the rollback.
void KwSyncDB::forgetSyncFolder(const std::string& folderName) {
    Brisel::Misc::SqliteTransaction transaction(*database);
    deleteFolderRows(folderName);
    transaction.commit();
}

// The store is not consulted: the folder's name alone decides what goes. A folder that has no rows
// gives true as well.
bool KwSyncDB::removeSyncFolder(const std::string& folderName, const DataSyncStore& /*store*/) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        forgetSyncFolder(folderName);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

void KwSyncDB::clearAll(bool keepConfig) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return;
    // The counters in memory are reset along with the tables.
    ignoredFileCount = 0;
    ignoredFileSize = 0;
    std::vector<const char*> statements = {"delete from ACTIVITY;", "delete from OBJECT;",
                                           "delete from SYNCFOLDERS;", "delete from EXTERNALPATHS;",
                                           "delete from FILEIDENTITY;"};
    if (!keepConfig) statements.push_back("delete from CONFIG;");
    // Each statement stands alone, without a common transaction: if one table cannot be emptied,
    // this is logged and the rest still are. The caller is not told.
    for (const char* statement : statements) {
        try {
            database->ExecuteUpdate(statement);
        } catch (const wxSQLite3Exception& e) {
            logger().error(e.GetMessage());
        }
    }
}

// Removes the activity entries under the local path as well as what forgetSyncFolder deletes. The
// two parts are independent, so a failure in the first is logged and the folder is forgotten all
// the same.
void KwSyncDB::purgeSyncFolder(const std::string& localPath, const std::string& folderName) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return;
    // The folder's own rows and those below it, not a sibling that merely starts with the same
    // text ("/data/Sync" must not take "/data/Sync2"). Without a path there is nothing of the
    // folder's to find.
    if (!localPath.empty()) {
        try {
            const PathSubtree subtree = pathSubtree(localPath);
            // The condition brings its own placeholders, and bind fills them starting from
            // parameter 1; anything with a parameter put ahead of it would shift that number.
            wxSQLite3Statement remove = database->PrepareStatement("delete from ACTIVITY WHERE " +
                                                                   PathSubtree::condition("FULLPATH") + ";");
            subtree.bind(remove, 1);
            remove.ExecuteUpdate();
        } catch (const wxSQLite3Exception& e) {
            logger().error(e.GetMessage());
        }
    }
    try {
        forgetSyncFolder(folderName);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

}  // namespace Sync
}  // namespace Brisel
