// The CREATE statements of the sync database (current version) and of the activity table that
// both database files hold.
#pragma once

#include <vector>

namespace Brisel {
namespace Sync {

struct SchemaTable {
    const char* name;
    const char* createStatement;
};

// In creation order: OBJECT, ACTIVITY, SYNCFOLDERS, CONFIG, VERSION, LIMITPATHS, EXTERNALPATHS.
const std::vector<SchemaTable>& schemaTables();

// Tables a file gains once it is at the current version, with no migration step (FILEIDENTITY),
// each "CREATE TABLE IF NOT EXISTS": a file of a version this program does not know is left as it is.
const std::vector<const char*>& schemaAddedTables();

// Lookup indexes on OBJECT and FILEIDENTITY, each "CREATE INDEX IF NOT EXISTS".
const std::vector<const char*>& schemaIndexes();

// The ACTIVITY table of "kwactivity.db" (the sync database creates the same table).
extern const char* const kActivityCreateStatement;

}  // namespace Sync
}  // namespace Brisel
