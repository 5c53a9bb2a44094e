#include "dunmere/engine/db/KwActivityDB.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "dunmere/engine/db/KwSyncDBSchema.h"
#include "dunmere/engine/db/PathSubtree.h"
#include "dunmere/engine/worker/ConflictCopyName.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("Sync"); }

const char* const kInfoTypes = "(TYPE != '3' AND TYPE != '5' AND TYPE != '6' AND TYPE != '7')";

bool isInfoType(int type) { return type != 3 && type != 5 && type != 6 && type != 7; }

// The conflict rows, written out: only a literal term lets a look-up use the index of those rows.
const std::string kConflictRows = "TYPE = " + std::to_string(ACTIVITY_CONFLICT);

}  // namespace

KwActivityDB::KwActivityDB() = default;

KwActivityDB::~KwActivityDB() = default;

bool KwActivityDB::createTables() {
    infoRowsAtMost = -1;  // another file, or rows written while it was closed
    tableSeen = false;
    try {
        // The log gets a row for every file a sync moves. With a rollback journal each row cost
        // four syncs of the disk, more than the transfer itself; written ahead with normal sync it
        // costs none of its own (only the occasional checkpoint syncs). A power cut may lose the last
        // rows, never the database.
        database->ExecuteQuery("PRAGMA journal_mode=WAL;");
        database->ExecuteUpdate("PRAGMA synchronous=NORMAL;");
        if (!database->TableExists("ACTIVITY")) database->ExecuteUpdate(kActivityCreateStatement);
        tableSeen = true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
    try {
        // Every scan looks up the row of each conflict it finds standing by the file's path; without
        // an index each look reads the whole log. Of the conflict rows alone: the other rows (a
        // transfer's, a skipped file's) are written far more often, and cost no more to write.
        database->ExecuteUpdate(
            "CREATE INDEX IF NOT EXISTS ACTIVITY_CONFLICTS ON ACTIVITY (FULLPATH) WHERE " + kConflictRows +
            ";");
    } catch (const wxSQLite3Exception& e) {
        // Only slower without it.
        logger().error(e.GetMessage());
    }
    return true;
}

bool KwActivityDB::addActivity(const KwActivityPtr& entry) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database || !entry) return false;
    try {
        if (!tableSeen && !database->TableExists("ACTIVITY")) return false;
        tableSeen = true;
        wxSQLite3Statement insert = database->PrepareStatement(
            "insert into ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) "
            "values (?, ?, ?, ?, ?, ?);");
        insert.Bind(1, Brisel::Util::formatUtcTime(entry->date.utcTime()));
        insert.Bind(2, entry->level);
        insert.Bind(3, entry->type);
        insert.Bind(4, entry->message);
        insert.Bind(5, entry->fullPath);
        insert.Bind(6, entry->friendly);
        const int changed = insert.ExecuteUpdate();
        entry->itemId = static_cast<int>(database->GetLastRowId());

        // Keep the informational part of the log bounded: past 2000 rows drop the 200 oldest.
        // Rows dated in the same second as the cut stay, so a prune may remove fewer.
        if (infoRowsAtMost >= 0 && isInfoType(entry->type)) ++infoRowsAtMost;
        if (infoRowsAtMost < 0 || infoRowsAtMost > MAX_INFO_ROWS)
            infoRowsAtMost =
                database->ExecuteScalar(std::string("select COUNT(*) FROM ACTIVITY WHERE ") + kInfoTypes + ";");
        if (infoRowsAtMost > MAX_INFO_ROWS) {
            std::string cutDate;
            {
                wxSQLite3ResultSet rs = database->ExecuteQuery(
                    std::string("select * from ACTIVITY WHERE ") + kInfoTypes + " ORDER BY DATE ASC LIMIT " +
                    std::to_string(PRUNE_ROWS) + ",1;");
                if (rs.NextRow()) cutDate = rs.GetString("DATE", "");
            }
            wxSQLite3Statement prune = database->PrepareStatement(
                "delete from ACTIVITY WHERE "
                "(TYPE != '3' AND TYPE != '5' AND TYPE != '6' AND TYPE != '7' AND DATE < ?)");
            prune.Bind(1, cutDate);
            int pruned = prune.ExecuteUpdate();
            if (pruned == 0) {
                // The oldest rows all share the cut's second (a sync writes hundreds a second): the
                // cut would spare them now and at every later insert, and the log would grow
                // without end. The oldest rows go, in the order they were written.
                const std::string oldest = std::string("select ITEMID from ACTIVITY WHERE ") + kInfoTypes +
                                           " ORDER BY DATE ASC, ITEMID ASC LIMIT " + std::to_string(PRUNE_ROWS);
                pruned = database->ExecuteUpdate("delete from ACTIVITY where ITEMID in (" + oldest + ");");
            }
            infoRowsAtMost -= pruned;
        }
        return changed == 1;
    } catch (const wxSQLite3Exception& e) {
        infoRowsAtMost = -1;  // counted again at the next insert
        // A table dropped behind our back is a missing table, as it would have been found before
        // the insert: no error of its own.
        tableSeen = false;
        try {
            if (!database->TableExists("ACTIVITY")) return false;
        } catch (const wxSQLite3Exception&) {
        }
        logger().error(e.GetMessage());
        return false;
    }
}

bool KwActivityDB::getActivities(std::vector<KwActivityPtr>& out, int typeOrFilter) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return false;
    try {
        std::string where;
        bool bindType = false;
        switch (typeOrFilter) {
            case ACTIVITY_FILTER_INFO:
                where = kInfoTypes;
                break;
            case ACTIVITY_FILTER_PROBLEMS:
                where = "(TYPE = '3' OR TYPE = '5' OR TYPE = '6')";
                break;
            case ACTIVITY_FILTER_ALL_BUT_SKIPPED:
                where = "TYPE != '7'";
                break;
            default:
                where = "TYPE = ?";
                bindType = true;
                break;
        }
        wxSQLite3Statement query =
            database->PrepareStatement("select * from ACTIVITY WHERE " + where +
                                       " ORDER BY DATE DESC LIMIT 0," + std::to_string(MAX_READ_ROWS) + ";");
        if (bindType) query.Bind(1, typeOrFilter);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        while (rs.NextRow()) {
            const std::string dateText = rs.GetString("DATE", "");
            try {
                out.push_back(KwActivityPtr(new KwActivity(rs.GetInt("ITEMID", 0), rs.GetInt("LEVEL", 0),
                                                           rs.GetInt("TYPE", 0), rs.GetString("MESSAGE", ""),
                                                           rs.GetString("FULLPATH", ""), dateText,
                                                           rs.GetString("FRIENDLY", ""))));
            } catch (const Poco::SyntaxException&) {
                // Only software other than ours writes such a date; one bad row must not hide
                // the rest of the log.
                logger().error("Skipping activity row " + std::to_string(rs.GetInt("ITEMID", 0)) +
                               " with unreadable date: " + dateText);
            }
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

bool KwActivityDB::deleteActivity(int itemId) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return false;
    try {
        wxSQLite3Statement remove = database->PrepareStatement("delete from ACTIVITY where ITEMID=?;");
        remove.Bind(1, itemId);
        remove.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return true;
}

bool KwActivityDB::clearActivities() {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return false;
    try {
        database->ExecuteUpdate("delete from ACTIVITY;");
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return true;
}

bool KwActivityDB::deleteActivitiesOfType(int type) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return false;
    try {
        wxSQLite3Statement remove = database->PrepareStatement("delete from ACTIVITY where TYPE = ?;");
        remove.Bind(1, type);
        remove.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return true;
}

bool KwActivityDB::deleteActivitiesForPath(const std::string& path, int type) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return false;
    try {
        wxSQLite3Statement remove =
            database->PrepareStatement("delete from ACTIVITY where (TYPE=? AND FULLPATH=?);");
        remove.Bind(1, type);
        remove.Bind(2, path);
        remove.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return true;
}

void KwActivityDB::deleteConflictActivity(const std::string& fullPath) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return;
    try {
        if (!tableSeen && !database->TableExists("ACTIVITY")) return;
        tableSeen = true;
        wxSQLite3Statement remove =
            database->PrepareStatement("delete from ACTIVITY where FULLPATH=? and " + kConflictRows + ";");
        remove.Bind(1, fullPath);
        remove.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

bool KwActivityDB::keepConflictActivity(const KwActivityPtr& entry) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database || !entry) return false;
    try {
        if (!tableSeen && !database->TableExists("ACTIVITY")) return false;
        tableSeen = true;
        wxSQLite3Statement query = database->PrepareStatement(
            "select LEVEL, MESSAGE, FRIENDLY from ACTIVITY where FULLPATH=? and " + kConflictRows + ";");
        query.Bind(1, entry->fullPath);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        int rows = 0;
        bool same = false;
        while (rs.NextRow()) {
            ++rows;
            same = rs.GetInt(0) == entry->level && rs.GetString(1, "") == entry->message &&
                   rs.GetString(2, "") == entry->friendly;
        }
        if (rows == 1 && same) return false;
    } catch (const wxSQLite3Exception& e) {
        // Written afresh, as when nothing stood.
        logger().error(e.GetMessage());
    }
    deleteConflictActivity(entry->fullPath);
    return addActivity(entry);
}

void KwActivityDB::dropConflictRowsWithoutCopy() {
    Poco::Mutex::ScopedLock lock(mutex);
    if (!database) return;
    try {
        if (!database->TableExists("ACTIVITY")) return;
        std::vector<std::pair<int, std::string>> gone;
        {
            wxSQLite3Statement query = database->PrepareStatement("select ITEMID, FULLPATH from ACTIVITY where TYPE=?;");
            query.Bind(1, static_cast<int>(ACTIVITY_CONFLICT));
            wxSQLite3ResultSet rs = query.ExecuteQuery();
            while (rs.NextRow()) {
                const std::string path = rs.GetString(1, "");
                const auto slash = path.rfind('/');
                // Only a local path can be looked at; any other row is left as it is.
                if (path.empty() || path[0] != '/' || slash + 1 >= path.size()) continue;
                const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
                if (conflictCopyGoneFrom(folder, path.substr(slash + 1))) gone.emplace_back(rs.GetInt(0, 0), path);
            }
        }
        for (const auto& [itemId, path] : gone) {
            wxSQLite3Statement remove = database->PrepareStatement("delete from ACTIVITY where ITEMID=?;");
            remove.Bind(1, itemId);
            remove.ExecuteUpdate();
            logger().debug("Dropped the conflict row of " + path + ": its conflict copy is gone");
        }
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

bool KwActivityDB::countSkippedUnder(const std::string& path, int& count) {
    Poco::Mutex::ScopedLock lock(mutex);
    count = 0;
    if (!database) return false;
    try {
        // The folder and what lies below it, not a sibling that merely starts with the same
        // text ("/data/Sync" must not count "/data/Sync2/x").
        const PathSubtree subtree = pathSubtree(path);
        wxSQLite3Statement query = database->PrepareStatement(
            "select COUNT(*) from ACTIVITY WHERE TYPE = ? AND " + PathSubtree::condition("FULLPATH") + ";");
        query.Bind(1, static_cast<int>(ACTIVITY_SKIPPED));
        subtree.bind(query, 2);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        if (rs.NextRow()) count = rs.GetInt(0, 0);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        count = 0;
    }
    return true;
}

}  // namespace Sync
}  // namespace Brisel
