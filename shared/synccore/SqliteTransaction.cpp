#include "synccore/SqliteTransaction.h"

#include <Poco/Logger.h>

namespace Brisel {
namespace Misc {

SqliteTransaction::SqliteTransaction(wxSQLite3Database& db, int transactionType) : db(db), active(false) {
    db.Begin(transactionType);
    active = true;
}

SqliteTransaction::~SqliteTransaction() {
    if (!active) return;
    try {
        // SQLite ends the transaction by itself after some errors (a full disk, for one); only
        // roll back what is still open.
        if (db.IsOpen() && !db.GetAutoCommit()) db.Rollback();
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::get("Sync").error("Brisel::Misc::SqliteTransaction rollback failed: " + e.GetMessage());
    } catch (...) {
    }
}

void SqliteTransaction::commit() {
    db.Commit();
    active = false;
}

void SqliteTransaction::rollback() {
    active = false;
    if (db.IsOpen() && !db.GetAutoCommit()) db.Rollback();
}

}  // namespace Misc
}  // namespace Brisel
