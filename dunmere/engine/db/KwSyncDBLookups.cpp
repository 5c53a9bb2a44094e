// OBJECT lookups by path and by id, and the status check against the server's folder list.
#include <Poco/Logger.h>

#include <optional>

#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/db/KwSyncDBRows.h"
#include "dunmere/engine/db/PathSubtree.h"

namespace Brisel {
namespace Sync {

namespace {

// Finds records in the OBJECT table by path or id, and compares the server's folder list with
// SYNCFOLDERS. The record lookups take the recursive mutex, run a statement obtained from
// cachedStatement and pass it to appendRows or firstRow, which turn rows into records; database
// errors are logged and end in an empty or partial result. A LookupBatch held by the caller joins
// many lookups in one read transaction, during which the connection refuses writes. The status
// check also changes data: it forgets stored folders that the server no longer lists.
Poco::Logger& logger() { return Poco::Logger::get("Sync"); }

// Appends the record of every row; rows whose OBJID is not a UUID (never written by the engine)
// are logged and left out.
void appendRows(CachedStatement& query, std::vector<KwSyncRecordPtr>& out) {
    wxSQLite3ResultSet rs = query.statement.ExecuteQuery();
    // With no rows the column positions are not asked for, and out stays as it was.
    if (rs.Eof()) return;
    const ObjectRows::Columns& columns = query.objectColumns(rs);
    while (rs.NextRow()) {
        KwSyncRecordPtr record = ObjectRows::read(rs, columns);
        if (record)
            out.push_back(record);
        else
            logger().error("OBJECT row with malformed OBJID left out: " + rs.GetString(columns.objid));
    }
}

// Takes the first row and no other: if that one is malformed the result is empty, even when a
// later row would have matched. A null pointer therefore means no row or an unreadable one, and
// only the log tells them apart. Database errors pass through to the calling lookup, which catches
// them.
KwSyncRecordPtr firstRow(CachedStatement& query) {
    wxSQLite3ResultSet rs = query.statement.ExecuteQuery();
    if (!rs.NextRow()) return KwSyncRecordPtr();
    const ObjectRows::Columns& columns = query.objectColumns(rs);
    KwSyncRecordPtr record = ObjectRows::read(rs, columns);
    if (!record) logger().error("OBJECT row with malformed OBJID left out: " + rs.GetString(columns.objid));
    return record;
}

// A read transaction around the queries of one lookup, begun at once and ended on destruction,
// through statements kept prepared: parsing BEGIN and COMMIT anew costs about as much as a query.
class ReadSnapshot {
public:
    // If BEGIN throws, the object never comes into being and its destructor does not run, so no
    // COMMIT follows a transaction that was not opened. The commit statement is held by reference
    // and must stay in place while further statements are fetched under the snapshot.
    ReadSnapshot(wxSQLite3Database& db, CachedStatement& begin, CachedStatement& commit)
        : db(db), commit(commit) {
        begin.statement.ExecuteUpdate();
    }
    ~ReadSnapshot() {
        // An exception leaving a destructor would end the program, so both steps catch their own.
        try {
            // SQLite may have rolled the transaction back by itself after an error; autocommit is
            // then on again and a COMMIT would only fail.
            if (!db.GetAutoCommit()) commit.statement.ExecuteUpdate();
        } catch (const wxSQLite3Exception& e) {
            logger().error(e.GetMessage());
            try {
                // A failed COMMIT can leave the transaction open, and later work on this
                // connection would then run inside it.
                if (!db.GetAutoCommit()) db.Rollback();
            } catch (const wxSQLite3Exception& e2) {
                logger().error(e2.GetMessage());
            }
        }
    }
    // A copy would try to end the same transaction a second time.
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    wxSQLite3Database& db;
    CachedStatement& commit;
};

}  // namespace

// Holds the mutex from here to the destructor: other threads wait for the whole batch, while
// lookups on this thread can lock it again, as Poco::Mutex is recursive. Batches may nest: with
// two, batchDepth goes 0, 1, 2, 1, 0, and the transaction begins at the first step and ends at the
// last.
KwSyncDB::LookupBatch::LookupBatch(KwSyncDB& db) : db(db) {
    db.mutex.lock();
    try {
        if (db.batchDepth++ == 0) db.beginLookupBatch();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the count and the lock are put
        // back by hand.
        --db.batchDepth;
        db.mutex.unlock();
        throw;
    }
}

KwSyncDB::LookupBatch::~LookupBatch() {
    // The batch ends before the mutex is let go; otherwise another thread could try to write while
    // the connection still refuses it.
    if (--db.batchDepth == 0) db.endLookupBatch();
    db.mutex.unlock();
}

// Opens the read transaction, then forbids writes on the connection. If either step fails with a
// database error the lookups still work, and batchConnection stays empty, which tells
// endLookupBatch that there is nothing to undo.
void KwSyncDB::beginLookupBatch() {
    // Inside a transaction of another kind there is nothing to gain and nothing to end later.
    if (!database || !database->IsOpen() || !database->GetAutoCommit()) return;
    try {
        // Deferred: the file is locked for reading at the first lookup, and only then.
        database->Begin(1);
    } catch (const wxSQLite3Exception& e) {
        logger().error("Lookup batch without its read transaction: " + e.GetMessage());
        return;
    }
    try {
        database->ExecuteUpdate("PRAGMA query_only = 1;");
    } catch (const wxSQLite3Exception& e) {
        // Without the guard a write could join the read transaction: the lookups run one by one.
        logger().error("Lookup batch without its read transaction: " + e.GetMessage());
        try {
            database->Rollback();
        } catch (const wxSQLite3Exception& e2) {
            logger().error(e2.GetMessage());
        }
        return;
    }
    // Set last, once both steps have worked. The shared pointer holds on to this very connection,
    // so the end of the batch reaches it even if database points to another by then.
    batchConnection = database;
}

void KwSyncDB::endLookupBatch() {
    boost::shared_ptr<wxSQLite3Database> connection;
    // The swap empties the member first: whatever fails below, no finished batch stays on record.
    connection.swap(batchConnection);
    if (!connection || !connection->IsOpen()) return;
    try {
        connection->ExecuteUpdate("PRAGMA query_only = 0;");
    } catch (const wxSQLite3Exception& e) {
        // Every later change fails (and says so) rather than being lost.
        logger().error("Lookup batch could not make the database writable again: " + e.GetMessage());
    }
    try {
        if (!connection->GetAutoCommit()) connection->Commit();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        try {
            if (!connection->GetAutoCommit()) connection->Rollback();
        } catch (const wxSQLite3Exception& e2) {
            logger().error(e2.GetMessage());
        }
    }
}

// The sync folder is compared with a unary '+', which keeps SQLite from choosing the SYNCFOLDER
// index over the LOCALFULLPATH one: a folder may hold every row of the table, a local path
// only a handful.
void KwSyncDB::findRecordsByLocalPath(const std::string& syncFolder, const std::string& localPath,
                                      std::vector<KwSyncRecordPtr>& out) {
    // Appends the live records at the path itself, then those below it, each group in rowid order;
    // out is not cleared. If one query fails it is logged and the other still counts, so out may
    // hold only part of the records.
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return;
    const PathSubtree subtree = pathSubtree(localPath);
    // Both queries read one state of the file, and SQLite takes its file lock once rather than
    // twice (that lock is most of the cost of a lookup).
    std::optional<ReadSnapshot> snapshot;
    try {
        // Inside a LookupBatch or another transaction autocommit is off: the queries already share
        // one state, and SQLite refuses a BEGIN within a transaction. If the snapshot cannot be
        // opened they run without it. Being declared after the lock, it commits before the mutex
        // is released.
        if (database->GetAutoCommit())
            snapshot.emplace(*database, cachedStatement("begin deferred transaction;"),
                             cachedStatement("commit transaction;"));
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    try {
        CachedStatement& exact = cachedStatement(
            "select * FROM OBJECT WHERE ISDELETED = 0 AND +SYNCFOLDER = ? AND LOCALFULLPATH = ? "
            "ORDER BY rowid;");
        exact.statement.Bind(1, syncFolder);
        exact.statement.Bind(2, subtree.self);
        appendRows(exact, out);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    try {
        CachedStatement& below = cachedStatement(
            "select * FROM OBJECT WHERE ISDELETED = 0 AND +SYNCFOLDER = ? AND LOCALFULLPATH >= ? AND "
            "LOCALFULLPATH < ? ORDER BY rowid;");
        below.statement.Bind(1, syncFolder);
        // The range is half open: lower itself belongs to it, upper does not.
        below.statement.Bind(2, subtree.lower);
        below.statement.Bind(3, subtree.upper);
        appendRows(below, out);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

// Searches across sync folders and includes rows marked deleted. The query states no order, so if
// several rows share the path it is left to SQLite which one comes first.
KwSyncRecordPtr KwSyncDB::findRecordByFullPath(const std::string& fullPath) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return KwSyncRecordPtr();
        CachedStatement& query = cachedStatement("select * FROM OBJECT WHERE FULLPATH=?;");
        query.statement.Bind(1, fullPath);
        return firstRow(query);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return KwSyncRecordPtr();
    }
}

// An empty syncFolder means any folder. Only the longer statement has a second parameter, so the
// choice of text and the second Bind must test the same condition. Rows marked deleted are found
// too.
KwSyncRecordPtr KwSyncDB::findRecordByLocalFullPath(const std::string& localFullPath,
                                                    const std::string& syncFolder) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return KwSyncRecordPtr();
        CachedStatement& query =
            syncFolder.empty()
                ? cachedStatement("select * FROM OBJECT WHERE LOCALFULLPATH=?;")
                : cachedStatement("select * FROM OBJECT WHERE LOCALFULLPATH=? AND +SYNCFOLDER=?;");
        query.statement.Bind(1, localFullPath);
        if (!syncFolder.empty()) query.statement.Bind(2, syncFolder);
        return firstRow(query);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return KwSyncRecordPtr();
    }
}

// An empty string stands alike for an unknown id, a failed query and a database that is not there.
std::string KwSyncDB::getLocalFullPath(const Poco::UUID& id) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return std::string();
        wxSQLite3Statement& query =
            cachedStatement("select LOCALFULLPATH from OBJECT WHERE OBJID = ?;").statement;
        query.Bind(1, id.toString());
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        return rs.NextRow() ? rs.GetString(0) : std::string();
    } catch (const wxSQLite3Exception& e) {
        logger().error("Exception in WS::WSObjectDelete " + e.GetMessage());
        return std::string();
    }
}

// Finds rows marked deleted as well, so a caller who needs a live record must check the record
// itself.
KwSyncRecordPtr KwSyncDB::findRecordById(const Poco::UUID& id) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return KwSyncRecordPtr();
        CachedStatement& query = cachedStatement("select * FROM OBJECT WHERE OBJID = ?;");
        query.statement.Bind(1, id.toString());
        return firstRow(query);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return KwSyncRecordPtr();
    }
}

// Matches this one path, not what lies below it as findRecordsByLocalPath does, and appends to
// out. Several live rows may share the path; the rowid order keeps their sequence steady.
void KwSyncDB::findLiveRecordsAt(const std::string& syncFolder, const std::string& localFullPath,
                                 std::vector<KwSyncRecordPtr>& out) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        CachedStatement& query = cachedStatement(
            "select * FROM OBJECT WHERE LOCALFULLPATH = ? AND +SYNCFOLDER = ? AND ISDELETED = 0 ORDER BY "
            "rowid;");
        query.statement.Bind(1, localFullPath);
        query.statement.Bind(2, syncFolder);
        appendRows(query, out);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

bool KwSyncDB::checkSyncStatus(const Nimbrel::SAXRecordList& serverFolders,
                               std::vector<FolderSyncState>& out) {
    // Fills out with the server's folders that are unknown here or whose stored status differs,
    // then forgets stored folders missing from the list. serverFolders must therefore be the
    // complete list: given an empty one, every stored folder is forgotten along with its records.
    // On false, out may already hold entries.
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return false;
    Poco::Logger& log = logger();
    try {
        wxSQLite3Statement query =
            database->PrepareStatement("select STATUSSET FROM SYNCFOLDERS WHERE NAME=?;");
        for (const Nimbrel::SAXRecord& folder : serverFolders) {
            const std::string name = Nimbrel::recordValue(folder, "name");
            const std::string status = Nimbrel::recordValue(folder, "statusset");
            const std::string skipDetect = Nimbrel::recordValue(folder, "skipdetect", "0");
            const std::string teamFolder = Nimbrel::recordValue(folder, "teamfolder", "0");
            const std::string teamFolderAccount = Nimbrel::recordValue(folder, "teamfolderaccount");
            const std::string tail =
                " TEAM FOLDER: " + teamFolder + " TEAM FOLDER ACCT: " + teamFolderAccount;

            query.Bind(1, name);
            wxSQLite3ResultSet rs = query.ExecuteQuery();
            bool listed = true;
            if (rs.NextRow()) {
                const std::string stored = rs.GetString(0);
                // The status is compared as plain text: a stored "4" against "5" from the server
                // lists the folder, equal texts leave it out.
                if (stored != status) {
                    if (log.trace())
                        log.trace("Check SyncStatus: " + name + " : " + status + " with remote: " + stored +
                                  " is NOT UP TO DATE. SKIP DETECT: " + skipDetect + tail);
                } else {
                    if (log.trace())
                        log.trace("Check SyncStatus: " + name + " : " + status + " with remote: " + stored +
                                  " is OK. SKIP DETECT " + skipDetect + tail);
                    listed = false;
                }
            } else if (log.trace()) {
                log.trace("Check SyncStatus: " + name + " : " + status +
                          " is missing in local and is NOT UP TO DATE. SKIP DETECT: " + skipDetect + tail);
            }
            if (listed) out.push_back(FolderSyncState{name, skipDetect == "1"});
        }

        std::vector<std::string> stored;
        // The names are collected before the loop, so it does not delete from the table it is
        // walking through.
        if (!getSyncFolders(stored)) return false;
        for (const std::string& name : stored) {
            bool onServer = false;
            for (const Nimbrel::SAXRecord& folder : serverFolders) {
                if (Nimbrel::recordValue(folder, "name") == name) {
                    onServer = true;
                    break;
                }
            }
            if (onServer) continue;
            // Each folder goes in a transaction of its own: if a later one throws, those before it
            // stay forgotten.
            forgetSyncFolder(name);
            updateLimitPathTotals();
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        log.error(e.GetMessage());
        return false;
    }
}

}  // namespace Sync
}  // namespace Brisel
