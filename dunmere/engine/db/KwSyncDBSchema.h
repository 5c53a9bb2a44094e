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

// Lookup indexes on OBJECT, each "CREATE INDEX IF NOT EXISTS".
const std::vector<const char*>& schemaIndexes();

// The ACTIVITY table of "kwactivity.db" (the sync database creates the same table).
extern const char* const kActivityCreateStatement;

}  // namespace Sync
}  // namespace Brisel
