// The engine's sync database, "dunmere.db": every sync record of every sync folder (OBJECT), each
// folder's status set (SYNCFOLDERS), engine state and account settings (CONFIG), the server
// folders sync is limited to (LIMITPATHS), the external paths (EXTERNALPATHS) and the schema
// version (VERSION), with the migration of older files to the current schema.
//
// One object is shared by the runner, the worker, the scans and the windows. Every operation
// holds the base's recursive mutex for its whole run and catches its own database errors: they
// are logged on "Sync" and reported only through the result.
//
// All values reach SQL as bound parameters. Local paths are native ('/') and are stored as they
// are; server paths use '/'.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dunmere/engine/db/KwLimitPath.h"
#include "synccore/SqliteDB.h"

namespace Brisel {
namespace Sync {

class KwSyncDB : public Brisel::Misc::SqliteDB {
public:
    // The schema version this program reads and writes.
    static constexpr int SCHEMA_VERSION = 6;

    KwSyncDB();
    ~KwSyncDB() override;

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

    // ---- CONFIG ------------------------------------------------------------------------------

    bool configExists(const std::string& key, const std::string& name);
    // VALUE of (key, name) ("" when NULL), else defaultValue.
    std::string getConfig(const std::string& key, const std::string& name, const std::string& defaultValue);
    void setConfig(const std::string& key, const std::string& name, const std::string& value);
    void clearConfig();

    // ---- LIMITPATHS --------------------------------------------------------------------------

    void clearLimitPaths();
    // One insert per pair, in order; stops at the first that fails (a PATH already stored).
    void setLimitPaths(const KwLimitPathList& paths);
    // Appends one pair per row; disabled rows only with includeDisabled.
    void getLimitPaths(KwLimitPathList& out, bool includeDisabled);
    void setLimitPathDisabled(const std::string& path, int disabled);
    void deleteLimitPath(const std::string& path);
    // PATH of the first row whose LOCALPATH equals localPath exactly; "" when none.
    void getLimitPathForLocalPath(const std::string& localPath, std::string& path);
    // Sums over the folders whose SYNCDISABLED is 0.
    void getEnabledTotals(std::int64_t& totalSize, std::int64_t& totalFiles);
    void getStatsForPath(const std::string& path, std::int64_t& totalSize, std::int64_t& totalFiles);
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

    std::atomic<std::uint64_t> ignoredFileCount;
    std::atomic<std::uint64_t> ignoredFileSize;
};

}  // namespace Sync
}  // namespace Brisel
