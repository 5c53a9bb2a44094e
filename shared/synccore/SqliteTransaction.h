// A transaction that is all or nothing: begun on construction, rolled back on destruction unless
// committed. A save that fails halfway (an exception, an early return, a commit that SQLite
// refuses) leaves the database as it was.
#pragma once

#include "synccore/wxSQLite3.h"

namespace Brisel {
namespace Misc {

class SqliteTransaction {
public:
    // Begins at once (type as wxSQLite3Database::Begin); raises wxSQLite3Exception when it cannot.
    explicit SqliteTransaction(wxSQLite3Database& db, int transactionType = 0);
    // Rolls back unless committed; never raises.
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // Raises when SQLite refuses; the transaction is then still open and is rolled back here
    // on destruction.
    void commit();
    void rollback();
    bool isActive() const { return active; }

private:
    wxSQLite3Database& db;
    bool active;
};

}  // namespace Misc
}  // namespace Brisel
