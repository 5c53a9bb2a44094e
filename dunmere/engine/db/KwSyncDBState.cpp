// CONFIG, LIMITPATHS and EXTERNALPATHS: the engine's own state in the sync database.
#include <Poco/Logger.h>

#include <algorithm>
#include <map>

#include "dunmere/engine/db/KwSyncDB.h"
#include "synccore/SqliteTransaction.h"

namespace Brisel {
namespace Sync {

namespace {

// Reads and writes the CONFIG, LIMITPATHS and EXTERNALPATHS tables through the one connection in
// `database`. Each KwSyncDB method here takes `mutex` for its whole run, leaves early when there
// is no connection, and logs an SQLite exception instead of passing it on, so a caller learns of a
// failure only from a return value, if there is one. Most methods are a single query or statement;
// storeLimitPaths is the one that groups its work in a transaction, because it changes the folder
// pairs together with the records kept for those folders.
Poco::Logger& logger() { return Poco::Logger::get("Sync"); }

// Leaves TOTALFILES and TOTALSIZE out, so a new row holds NULL there and the readers of the totals
// count it as 0. It is a plain insert: PATH is the primary key, so a row that already exists makes
// it throw.
const char* const kInsertLimitPath =
    "insert into LIMITPATHS (PATH, LOCALPATH, SYNCPERMISSIONS, SYNCTYPE, SYNCDISABLED) values (?, ?, ?, ?, "
    "?);";

// Stores `path`, not row.path, so a caller can save the row under another spelling than the one
// the row carries. The same prepared statement serves many rows, since all five parameters are
// bound anew each time.
void insertLimitPath(wxSQLite3Statement& insert, const std::string& path, const KwLimitPath& row) {
    insert.Bind(1, path);
    insert.Bind(2, row.localPath);
    insert.Bind(3, row.syncPermissions);
    insert.Bind(4, row.syncType);
    insert.Bind(5, row.syncDisabled ? 1 : 0);
    insert.ExecuteUpdate();
}

}  // namespace

// ---- CONFIG ------------------------------------------------------------------------------------
// Nothing calls these before the runner has opened the file; without a connection they do
// nothing (and answer false or the default).

bool KwSyncDB::configExists(const std::string& key, const std::string& name) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        wxSQLite3Statement query = database->PrepareStatement("select * from CONFIG where KEY=? and NAME=?;");
        query.Bind(1, key);
        query.Bind(2, name);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        // A row counts even when its VALUE is empty or NULL. False can also mean that the query
        // failed.
        return rs.NextRow();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

std::string KwSyncDB::getConfig(const std::string& key, const std::string& name,
                                const std::string& defaultValue) {
    Poco::Mutex::ScopedLock lock(mutex);
    std::string value = defaultValue;
    try {
        if (!database) return value;
        wxSQLite3Statement query = database->PrepareStatement("select * from CONFIG where KEY=? and NAME=?;");
        query.Bind(1, key);
        query.Bind(2, name);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        // The default stands only for a missing row, a missing connection or a failed query. A row
        // whose VALUE is NULL gives an empty string: with a default of "5", no row answers "5" but
        // a NULL row answers "".
        if (rs.NextRow()) value = rs.GetString("VALUE", "");
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return value;
}

std::vector<std::pair<std::string, std::string>> KwSyncDB::getConfigRows(const std::string& key) {
    Poco::Mutex::ScopedLock lock(mutex);
    std::vector<std::pair<std::string, std::string>> rows;
    try {
        if (!database) return rows;
        // Without an ORDER BY the order of the rows is not fixed. If reading fails midway, the
        // rows read so far are still returned.
        wxSQLite3Statement query = database->PrepareStatement("select NAME, VALUE from CONFIG where KEY=?;");
        query.Bind(1, key);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        while (rs.NextRow()) rows.emplace_back(rs.GetString("NAME", ""), rs.GetString("VALUE", ""));
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return rows;
}

void KwSyncDB::setConfig(const std::string& key, const std::string& name, const std::string& value) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        // configExists locks `mutex` again on the same thread, which works because Poco::Mutex is
        // recursive. Both statements take VALUE, KEY, NAME in that order, so the three binds below
        // fit either one; a change to one statement's order must be made to the other as well.
        wxSQLite3Statement statement =
            configExists(key, name)
                ? database->PrepareStatement("update CONFIG set VALUE=? where KEY=? and NAME=?;")
                : database->PrepareStatement("insert into CONFIG (VALUE, KEY, NAME) values (?, ?, ?);");
        statement.Bind(1, value);
        statement.Bind(2, key);
        statement.Bind(3, name);
        statement.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

void KwSyncDB::deleteConfig(const std::string& key, const std::string& name) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        wxSQLite3Statement statement =
            database->PrepareStatement("delete from CONFIG where KEY=? and NAME=?;");
        statement.Bind(1, key);
        statement.Bind(2, name);
        statement.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

void KwSyncDB::clearConfig() {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        database->ExecuteUpdate("delete from CONFIG;");
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

// ---- LIMITPATHS --------------------------------------------------------------------------------

void KwSyncDB::clearLimitPaths() {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        // Only the pairs go; the records kept for their folders stay.
        database->ExecuteUpdate("DELETE FROM LIMITPATHS;");
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

// Adds to what the table holds, with paths spelled as given. A path already stored breaks the
// primary key and ends the loop, so rows to be replaced must be cleared beforehand.
void KwSyncDB::setLimitPaths(const KwLimitPathList& paths) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database || !tableExists("LIMITPATHS")) return;
        wxSQLite3Statement insert = database->PrepareStatement(kInsertLimitPath);
        for (const auto& entry : paths) {
            insertLimitPath(insert, entry.first, entry.second);
        }
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

bool KwSyncDB::storeLimitPaths(const KwLimitPathList& paths, bool replaceAll,
                               std::vector<std::string>* reset) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database || !tableExists("LIMITPATHS")) return false;
        // Collected apart from `reset` until the commit, so a failed call leaves the caller's list
        // as it was.
        std::vector<std::string> forgotten;
        Brisel::Misc::SqliteTransaction transaction(*database);
        std::map<std::string, std::string> before;  // PATH -> LOCALPATH
        {
            // Read before anything is deleted: `before` stays the old state through all the steps
            // below, which decide by it whose records to drop. The inner scope ends the query
            // before the table is changed.
            wxSQLite3ResultSet rs = database->ExecuteQuery("select PATH, LOCALPATH FROM LIMITPATHS;");
            while (rs.NextRow()) before[rs.GetString("PATH", "")] = rs.GetString("LOCALPATH", "");
        }
        if (replaceAll) database->ExecuteUpdate("DELETE FROM LIMITPATHS;");
        wxSQLite3Statement remove = database->PrepareStatement("delete from LIMITPATHS where PATH = ?;");
        wxSQLite3Statement insert = database->PrepareStatement(kInsertLimitPath);
        for (const auto& entry : paths) {
            // Spelled another way, a server folder is still the same folder: its row is the one
            // the pair replaces, and two spellings never make two rows.
            const std::string path = normalServerFolderPath(entry.first);
            KwLimitPath row = entry.second;
            row.path = path;
            for (const auto& stored : before) {
                // The row under the very same spelling is left for the steps below, which compare
                // its local path. One under another spelling is dropped with its records even if
                // its local path is the same.
                if (stored.first == path || normalServerFolderPath(stored.first) != path) continue;
                if (!replaceAll) {
                    remove.Bind(1, stored.first);
                    remove.ExecuteUpdate();
                }
                // Only a folder that really had records is reported, under the spelling it was
                // stored with.
                if (deleteFolderRows(stored.first) > 0) forgotten.push_back(stored.first);
            }
            // Makes room for the insert, as PATH is the primary key. With replaceAll the table was
            // emptied at the start, so there the list must name each folder only once, whatever
            // the spelling.
            if (!replaceAll) {
                remove.Bind(1, path);
                remove.ExecuteUpdate();
            }
            insertLimitPath(insert, path, row);
            // A folder without a row may still have records from an earlier selection: they
            // describe a local folder that may have changed since, so they go too.
            const auto stored = before.find(path);
            // Records survive only if the folder was stored under this spelling with exactly the
            // same local path. If `before` maps a folder to "docs", storing it with "docs" again
            // keeps its records, while storing it with "work" drops them.
            if (stored != before.end() && stored->second == row.localPath) continue;
            if (deleteFolderRows(path) > 0) forgotten.push_back(path);
        }
        // A folder the whole list no longer names leaves the sync with what was kept of it: added
        // again, it inherits nothing (its next sync is a first sync either way).
        if (replaceAll)
            for (const auto& stored : before) {
                // Both sides are compared in normal form, so a folder that is merely spelled anew
                // does not count as removed. With an empty list nothing is named, and every stored
                // folder loses its records.
                const std::string path = normalServerFolderPath(stored.first);
                const bool named = std::any_of(paths.begin(), paths.end(), [&](const auto& entry) {
                    return normalServerFolderPath(entry.first) == path;
                });
                // Not added to `forgotten`: `reset` tells only of folders that are still in the
                // list.
                if (!named) deleteFolderRows(stored.first);
            }
        // Reached only when every step above went through, since an exception jumps past it to the
        // handler.
        transaction.commit();
        if (reset) reset->insert(reset->end(), forgotten.begin(), forgotten.end());
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

void KwSyncDB::getLimitPaths(KwLimitPathList& out, bool includeDisabled) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database || !tableExists("LIMITPATHS")) return;
        wxSQLite3ResultSet rs = database->ExecuteQuery("select * FROM LIMITPATHS;");
        while (rs.NextRow()) {
            KwLimitPath row;
            row.path = rs.GetString("PATH", "");
            row.localPath = rs.GetString("LOCALPATH", "");
            row.syncPermissions = rs.GetInt("SYNCPERMISSIONS", 0);
            row.syncType = rs.GetInt("SYNCTYPE", 0);
            row.syncDisabled = rs.GetBool("SYNCDISABLED");
            // `out` is appended to, not cleared, so a caller that reuses a list must empty it
            // first.
            if (row.syncDisabled && !includeDisabled) continue;
            out.emplace_back(row.path, row);
        }
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

// `path` must be spelled as stored, and storeLimitPaths stores the normal form. An unknown path
// changes no row and raises no error.
void KwSyncDB::setLimitPathDisabled(const std::string& path, int disabled) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database || !tableExists("LIMITPATHS")) return;
        wxSQLite3Statement update =
            database->PrepareStatement("update LIMITPATHS SET SYNCDISABLED = ? where PATH = ?;");
        update.Bind(1, disabled);
        update.Bind(2, path);
        update.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

// Removes the pair alone; unlike storeLimitPaths, it leaves the folder's records in place.
void KwSyncDB::deleteLimitPath(const std::string& path) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database || !tableExists("LIMITPATHS")) return;
        wxSQLite3Statement remove = database->PrepareStatement("delete from LIMITPATHS where PATH = ?;");
        remove.Bind(1, path);
        remove.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

void KwSyncDB::getLimitPathForLocalPath(const std::string& localPath, std::string& path) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database || !tableExists("LIMITPATHS")) return;
        // Cleared only after the checks above: an empty result means no pair has this local path,
        // while without a connection or table the caller's text stays. LOCALPATH is not unique, so
        // with several matches any one of them may be given.
        path.clear();
        wxSQLite3Statement query =
            database->PrepareStatement("select PATH FROM LIMITPATHS WHERE LOCALPATH = ?;");
        query.Bind(1, localPath);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        if (rs.NextRow()) path = rs.GetString("PATH", "");
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

void KwSyncDB::getEnabledTotals(std::int64_t& totalSize, std::int64_t& totalFiles) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        // Zeroed only once there is a connection; without one the caller's numbers stay. Rows with
        // 3, NULL and 4 files add up to 7, as NULL is read as 0.
        totalSize = 0;
        totalFiles = 0;
        // SYNCDISABLED NULL is neither enabled nor disabled here.
        wxSQLite3ResultSet files =
            database->ExecuteQuery("SELECT TOTALFILES FROM LIMITPATHS WHERE SYNCDISABLED = '0';");
        while (files.NextRow()) totalFiles += files.GetInt64("TOTALFILES", 0);
        // Closes the first query before the second one starts.
        files.Finalize();
        wxSQLite3ResultSet sizes =
            database->ExecuteQuery("SELECT TOTALSIZE FROM LIMITPATHS WHERE SYNCDISABLED = '0';");
        while (sizes.NextRow()) totalSize += sizes.GetInt64("TOTALSIZE", 0);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

void KwSyncDB::getStatsForPath(const std::string& path, std::int64_t& totalSize, std::int64_t& totalFiles) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        // A path with no row therefore reports 0 and 0. Unlike getEnabledTotals, this counts a
        // disabled folder too.
        totalSize = 0;
        totalFiles = 0;
        wxSQLite3Statement query =
            database->PrepareStatement("SELECT TOTALSIZE, TOTALFILES FROM LIMITPATHS WHERE PATH=?;");
        query.Bind(1, path);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        if (rs.NextRow()) {
            totalSize = rs.GetInt64("TOTALSIZE", 0);
            totalFiles = rs.GetInt64("TOTALFILES", 0);
        }
    } catch (const wxSQLite3Exception& e) {
        logger().error("Exception in getStatsForPath " + e.GetMessage());
    }
}

void KwSyncDB::resetLimitPathTotals() {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        // Covers disabled folders as well, and turns the NULL totals of newly inserted rows into
        // 0.
        database->ExecuteUpdate("update LIMITPATHS SET TOTALFILES = 0;");
        database->ExecuteUpdate("update LIMITPATHS set TOTALSIZE = 0 ;");
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

// ---- EXTERNALPATHS -----------------------------------------------------------------------------

void KwSyncDB::getExternalPaths(std::vector<std::string>& out) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        // Without the table `out` is left untouched; otherwise the paths are added after what it
        // already holds.
        if (!database || !tableExists("EXTERNALPATHS")) return;
        wxSQLite3ResultSet rs = database->ExecuteQuery("select * FROM EXTERNALPATHS;");
        while (rs.NextRow()) out.push_back(rs.GetString("PATH", ""));
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

}  // namespace Sync
}  // namespace Brisel
