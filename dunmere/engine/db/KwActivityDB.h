// The activity log database, "kwactivity.db": one table, ACTIVITY. Shared by the runner, the
// worker, the scans and the windows; every operation holds the base's recursive mutex for its
// whole run (an insert with its prune, a query with all its rows) and catches its own database
// errors, which are logged on "Sync".
//
// The log of the informational types stays at most 2000 rows: the prune after each insert drops
// the 200 oldest. Conflicts, errors and skipped items (types 3, 5, 6, 7) are never pruned; their
// writers delete them by type. The rows are counted only when a bound kept since the last count
// passes 2000: the log is written through this object alone, and a count of 2000 rows after
// every insert cost a sync a third of its time.
#pragma once

#include <string>
#include <vector>

#include "dunmere/engine/db/KwActivity.h"
#include "synccore/SqliteDB.h"

namespace Brisel {
namespace Sync {

class KwActivityDB : public Brisel::Misc::SqliteDB {
public:
    // Rows of the informational types kept before a prune, and rows dropped by one prune.
    static constexpr int MAX_INFO_ROWS = 2000;
    static constexpr int PRUNE_ROWS = 200;
    // Rows returned by getActivities at most.
    static constexpr int MAX_READ_ROWS = 2000;

    KwActivityDB();
    ~KwActivityDB() override;

    // Inserts the entry, stores its new ITEMID in entry->itemId and prunes the log. True when
    // exactly one row was inserted.
    bool addActivity(const KwActivityPtr& entry);
    // Appends the rows of a type, or of an ActivityFilter, newest first, at most 2000. `out` is
    // not cleared. False when no database is open or on a database error.
    bool getActivities(std::vector<KwActivityPtr>& out, int typeOrFilter);

    // These four answer false only when no database is open.
    bool deleteActivity(int itemId);
    bool clearActivities();
    bool deleteActivitiesOfType(int type);
    bool deleteActivitiesForPath(const std::string& path, int type);
    // Removes the conflict row (type 3) of the path, so that a path has at most one.
    void deleteConflictActivity(const std::string& fullPath);
    // Makes `entry` (a conflict) the one conflict row of its path. A row that already says the
    // same (level, message, friendly name) stands as it is, with its date: a conflict found again
    // at every scan is not written again, and shows when it was found. True when written.
    bool keepConflictActivity(const KwActivityPtr& entry);
    // A conflict row stands for a copy on disk that waits to be resolved: deletes the conflict
    // rows whose file's folder holds no copy of it any more (resolved, or removed by the user).
    // A row whose folder cannot be listed stays. Called before the rows are read for display.
    void dropConflictRowsWithoutCopy();
    // The number of skipped rows (type 7) for the path itself and for everything below it (the
    // path followed by '/'); letter case counts, and no character of the path acts as a
    // wildcard. True when a database is open.
    bool countSkippedUnder(const std::string& path, int& count);

protected:
    bool createTables() override;

private:
    // An upper bound on the informational rows: counted, then raised by every insert of one and
    // left as it is by deletes; -1 until counted.
    int infoRowsAtMost = -1;
    // The ACTIVITY table was seen in this file. Asking the schema before every insert cost as much
    // as the insert, under the lock every transfer slot takes to log its file.
    bool tableSeen = false;
};

}  // namespace Sync
}  // namespace Brisel
