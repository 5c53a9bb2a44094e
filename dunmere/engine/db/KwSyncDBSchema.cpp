#include "dunmere/engine/db/KwSyncDBSchema.h"

namespace Brisel {
namespace Sync {

const char* const kActivityCreateStatement =
    "CREATE TABLE ACTIVITY                                  (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT,"
    "                                  DATE TEXT,                                  LEVEL INTEGER,"
    "                                  TYPE INTEGER,                                  MESSAGE TEXT, "
    "\t\t\t\t\t\t\t\t FULLPATH TEXT, \t\t\t\t\t\t\t\t FRIENDLY TEXT);";

const std::vector<SchemaTable>& schemaTables() {
    static const std::vector<SchemaTable> tables = {
        {"OBJECT",
         "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, FULLPATH TEXT, "
         "SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, UPDATEDVERSION integer, "
         "UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, ISDELETED integer, SYNCFOLDER TEXT, "
         "LOCALPARENT TEXT, LOCALFULLPATH TEXT, FILECRC TEXT, FILEMOD TEXT, FILEID TEXT, "
         "DEFERREDDELETE integer);"},
        {"ACTIVITY", kActivityCreateStatement},
        {"SYNCFOLDERS", "CREATE TABLE SYNCFOLDERS (NAME TEXT PRIMARY KEY, STATUSSET TEXT);"},
        {"CONFIG", "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));"},
        {"VERSION", "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"},
        {"LIMITPATHS",
         "CREATE TABLE LIMITPATHS (PATH TEXT PRIMARY KEY, LOCALPATH TEXT, SYNCPERMISSIONS INTEGER, "
         "SYNCTYPE INTEGER, SYNCDISABLED INTEGER, TOTALFILES BIGINT, TOTALSIZE BIGINT);"},
        {"EXTERNALPATHS", "CREATE TABLE EXTERNALPATHS (PATH TEXT PRIMARY KEY);"},
    };
    return tables;
}

const std::vector<const char*>& schemaAddedTables() {
    static const std::vector<const char*> tables = {
        // Beside each stored file's OBJECT row, the file as this client last saw it (FileIdentity.h).
        // An older file gains the table when it is opened, and its rows as files are next seen.
        "CREATE TABLE IF NOT EXISTS FILEIDENTITY (OBJID TEXT PRIMARY KEY, SYNCFOLDER TEXT, DEVICE INTEGER, "
        "INODE INTEGER, BIRTH INTEGER, SIZE INTEGER, MODIFIED INTEGER, CRC TEXT);",
    };
    return tables;
}

const std::vector<const char*>& schemaIndexes() {
    static const std::vector<const char*> indexes = {
        "CREATE INDEX IF NOT EXISTS OBJECT_SYNCFOLDER ON OBJECT (SYNCFOLDER);",
        "CREATE INDEX IF NOT EXISTS OBJECT_FULLPATH ON OBJECT (FULLPATH);",
        "CREATE INDEX IF NOT EXISTS OBJECT_LOCALFULLPATH ON OBJECT (LOCALFULLPATH);",
        "CREATE INDEX IF NOT EXISTS FILEIDENTITY_SYNCFOLDER ON FILEIDENTITY (SYNCFOLDER);",
        // The rows that tell nothing, counted at every scan: few, so the count reads no table.
        "CREATE INDEX IF NOT EXISTS FILEIDENTITY_UNTOLD ON FILEIDENTITY (SYNCFOLDER) WHERE INODE = 0;",
    };
    return indexes;
}

}  // namespace Sync
}  // namespace Brisel
