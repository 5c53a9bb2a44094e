#include "dunmere/engine/db/KwSyncDB.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <sys/stat.h>

#include "dunmere/engine/db/KwSyncDBSchema.h"
#include "synccore/SqliteTransaction.h"

namespace Brisel {
namespace Sync {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("Sync"); }

struct MigrationGroup {
    std::vector<const char*> statements;
    const char* message;
};

struct MigrationStep {
    int from;
    int to;
    std::vector<MigrationGroup> groups;
};

// Each group runs once; a failing statement skips the rest of its group (a failed ALTER also
// skips its UPDATE) and the step still writes its version. A freshly created file starts at the
// current version and runs none of them.
const std::vector<MigrationStep>& migrationSteps() {
    static const std::vector<MigrationStep> steps = {
        {1,
         2,
         {{{"Alter table OBJECT ADD FILECRC TEXT;", "update OBJECT SET FILECRC = '';",
            "Alter table OBJECT ADD FILEMOD TEXT;", "update OBJECT SET FILEMOD = '';"},
           "KwSyncDB Exception updating to version 2..."}}},
        {2,
         3,
         {{{"Alter table LIMITPATHS ADD SYNCTYPE INTEGER DEFAULT 0;",
            "update LIMITPATHS SET SYNCTYPE = '0';"},
           "KwSyncDB Exception while adding column SYNCTYPE and updating to version 3..."},
          {{"Alter table LIMITPATHS ADD SYNCDISABLED INTEGER;", "update LIMITPATHS SET SYNCDISABLED = '0';"},
           "KwSyncDB Exception while adding column SYNCDISABLED and updating to version 3..."}}},
        {3,
         4,
         {{{"Alter table LIMITPATHS ADD TOTALFILES BIGINT DEFAULT 0;",
            "update LIMITPATHS SET TOTALFILES = 0;"},
           "KwSyncDB Exception while adding column TOTALFILES and updating to version 4..."},
          {{"Alter table LIMITPATHS ADD TOTALSIZE BIGINT DEFAULT 0;", "update LIMITPATHS SET TOTALSIZE = 0;"},
           "KwSyncDB Exception while adding column TOTALSIZE and updating to version 4..."}}},
        {4,
         5,
         {{{"Alter table OBJECT ADD FILEID TEXT;", "update OBJECT SET FILEID = '';"},
           "KwSyncDB Exception while adding column FILEID and updating to version 5..."}}},
        {5,
         6,
         {{{"Alter table OBJECT ADD DEFERREDDELETE INTEGER;", "update OBJECT SET DEFERREDDELETE = '0';"},
           "KwSyncDB Exception while adding column DEFERREDDELETE and updating to version 6..."}}},
    };
    return steps;
}

}  // namespace

KwSyncDB::KwSyncDB() : ignoredFileCount(0), ignoredFileSize(0) {}

KwSyncDB::~KwSyncDB() {
    Poco::Mutex::ScopedLock lock(mutex);
    statements.clear();
}

void KwSyncDB::close() {
    Poco::Mutex::ScopedLock lock(mutex);
    statements.clear();
    SqliteDB::close();
}

bool KwSyncDB::tableExists(const char* name) { return database->TableExists(name); }

CachedStatement& KwSyncDB::cachedStatement(const char* sql) {
    // A statement keeps its own connection alive: never hand out one that belongs to a
    // connection other than the current one (an open that failed, a close through the base).
    if (statementsOwner != database.get() || !database->IsOpen()) {
        statements.clear();
        statementsOwner = database.get();
        database->CheckDatabase();
    }
    auto it = statements.find(sql);
    if (it == statements.end()) it = statements.try_emplace(sql, database->PrepareStatement(sql)).first;
    return it->second;
}

bool KwSyncDB::createTables() {
    // Every open comes through here on its new connection: statements of the old one go.
    statements.clear();
    // When the file was last written, before this open writes anything to it.
    std::int64_t lastWritten = 0;
    {
        struct stat st {};
        const std::string path = filePath();
        if (!path.empty() && ::stat(path.c_str(), &st) == 0)
            lastWritten = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    bool olderRecords = false;
    try {
        // SQLite's default page cache (2,000 KiB) fills on every save or load of a large folder
        // and keeps that size for the connection's life; at the end of a first sync it fills
        // while every record of the folder is held in memory too. Pages it drops stay in the
        // system's cache: a save of 100,000 new records takes some tenths of a second longer
        // (its path indexes are written out of order), little next to fetching their files.
        database->ExecuteUpdate("PRAGMA cache_size = -512;");
        olderRecords = tableExists("OBJECT") && !tableExists("FILEIDENTITY");
        bool versionCreated = false;
        bool allCreated = true;
        for (const SchemaTable& table : schemaTables()) {
            if (tableExists(table.name)) {
                allCreated = false;
                continue;
            }
            database->ExecuteUpdate(table.createStatement);
            if (std::string(table.name) == "VERSION") versionCreated = true;
        }
        // A file made just now has every column of the current version: it starts there, with no
        // migration step to fail on columns it already has. A VERSION table new beside older
        // tables starts at 2 whatever those look like; the migration then walks it to the
        // current version.
        if (versionCreated) writeVersion(allCreated ? SCHEMA_VERSION : 2, "OK", "");
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }

    if (upgradeSchema() != SCHEMA_VERSION) return false;

    // Later steps look records up by FULLPATH and LOCALFULLPATH once per record and read whole
    // folders by SYNCFOLDER; without these every lookup scans the table. Files written before
    // the indexes (or the tables a file gains without a migration) existed gain them here. A file
    // we could not bring to the current version is left as it is.
    try {
        for (const char* statement : schemaAddedTables()) database->ExecuteUpdate(statement);
        updateFileIdentities(olderRecords, lastWritten);
        for (const char* statement : schemaIndexes()) database->ExecuteUpdate(statement);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }

    updateLimitPathTotals();
    return true;
}

int KwSyncDB::readVersion(std::string& status, std::string& notes) {
    Poco::Mutex::ScopedLock lock(mutex);
    int version = -1;
    try {
        if (!database) return -1;
        wxSQLite3ResultSet rs = database->ExecuteQuery("select * from VERSION;");
        if (rs.NextRow()) {
            version = rs.GetInt("VERSIONID", 0);
            status = rs.GetString("STATUS", "");
            notes = rs.GetString("NOTES", "");
        }
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
    return version;
}

bool KwSyncDB::writeVersion(int version, const std::string& status, const std::string& notes) {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return false;
        // One transaction: a failed insert must not leave VERSION empty, which would make the
        // file unusable for good.
        Brisel::Misc::SqliteTransaction transaction(*database);
        database->ExecuteUpdate("DELETE FROM VERSION;");
        wxSQLite3Statement insert =
            database->PrepareStatement("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (?, ?, ?);");
        insert.Bind(1, version);
        insert.Bind(2, status);
        insert.Bind(3, notes);
        insert.ExecuteUpdate();
        transaction.commit();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

int KwSyncDB::upgradeSchema() {
    std::string status, notes;
    int version = readVersion(status, notes);
    logger().information("KwSyncDB::DB Version is at " + std::to_string(version));

    for (const MigrationStep& step : migrationSteps()) {
        if (version != step.from) continue;
        for (const MigrationGroup& group : step.groups) {
            try {
                for (const char* statement : group.statements) database->ExecuteUpdate(statement);
            } catch (const wxSQLite3Exception& e) {
                logger().error(std::string(group.message) + e.GetMessage());
            } catch (...) {
                logger().error(group.message);
            }
        }
        writeVersion(step.to, "OK", "Updated");
        version = readVersion(status, notes);
    }

    if (version != SCHEMA_VERSION) {
        logger().error("KwSyncDB::DB Version is at " + std::to_string(version) +
                       "; Expected version is :" + std::to_string(SCHEMA_VERSION));
    }
    return version;
}

void KwSyncDB::updateLimitPathTotals() {
    Poco::Mutex::ScopedLock lock(mutex);
    try {
        if (!database) return;
        wxSQLite3ResultSet rs = database->ExecuteQuery(
            "SELECT SUM(size)AS SIZEDATA, COUNT(*) as NUMFILES, SYNCFOLDER \t\tFROM OBJECT "
            "WHERE ISDELETED = 0 AND TYPE = 1 AND FLAGS != 'SKIP' group by SYNCFOLDER;");
        wxSQLite3Statement setFiles =
            database->PrepareStatement("update LIMITPATHS SET TOTALFILES = ? where PATH = ?;");
        wxSQLite3Statement setSize =
            database->PrepareStatement("update LIMITPATHS set TOTALSIZE = ? where PATH = ?;");
        while (rs.NextRow()) {
            const std::string folder = rs.GetString("SYNCFOLDER", "");
            const std::int64_t size = rs.GetInt64("SIZEDATA", 0);
            const std::int64_t files = rs.GetInt64("NUMFILES", 0);
            setFiles.Bind(1, files);
            setFiles.Bind(2, folder);
            setFiles.ExecuteUpdate();
            setSize.Bind(1, size);
            setSize.Bind(2, folder);
            setSize.ExecuteUpdate();
        }
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
    }
}

}  // namespace Sync
}  // namespace Brisel
