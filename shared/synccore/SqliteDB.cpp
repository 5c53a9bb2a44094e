#include "synccore/SqliteDB.h"

#include <Poco/LogStream.h>
#include <Poco/Logger.h>

namespace Brisel {
namespace Misc {

void SQLLogCallback::UpdateCallback(int type, const std::string& database, const std::string& table,
                                    std::int64_t rowId) {
    const char* operation = "";
    switch (type) {
        case SQLITE_DELETE:
            operation = "DELETE row ";
            break;
        case SQLITE_INSERT:
            operation = "INSERT row ";
            break;
        case SQLITE_UPDATE:
            operation = "UPDATE row ";
            break;
        default:
            break;
    }
    Poco::LogStream log(Poco::Logger::root());
    log.information() << "SQL:" << operation << rowId << " in table " << table << " of database " << database
                      << std::endl;
}

SqliteDB::SqliteDB() = default;

SqliteDB::~SqliteDB() = default;

bool SqliteDB::open(const std::string& path, const std::string& key) {
    Poco::Mutex::ScopedLock lock(mutex);
    if (database) database->Close();
    database.reset(new wxSQLite3Database());
    path_.clear();
    database->Open(path, key);
    path_ = path;
    return createTables();
}

void SqliteDB::close() {
    Poco::Mutex::ScopedLock lock(mutex);
    if (database) {
        database->Close();
        database.reset();
    }
    path_.clear();
}

std::string SqliteDB::filePath() {
    Poco::Mutex::ScopedLock lock(mutex);
    return database && database->IsOpen() ? path_ : std::string();
}

bool SqliteDB::isOpen() {
    Poco::Mutex::ScopedLock lock(mutex);
    return database && database->IsOpen();
}

bool SqliteDB::quickCheck() {
    Poco::Logger& log = Poco::Logger::get("UserManager");
    try {
        // Held although the runner checks before other threads start: it costs nothing and keeps
        // a late caller from racing a close.
        Poco::Mutex::ScopedLock lock(mutex);
        if (!database) return false;
        wxSQLite3StatementBuffer sql;
        sql.Format("PRAGMA quick_check;");
        wxSQLite3ResultSet rs = database->ExecuteQuery(sql);
        std::string result;
        // SQLite names the result column "quick_check" (older versions "integrity_check"):
        // read it by position. A damaged file gives one row per problem; the last one wins.
        while (rs.NextRow()) result = rs.GetAsString(0);
        rs.Finalize();
        if (log.trace()) log.trace("DB Quick Check Result: " + result);
        return result == "ok";
    } catch (const wxSQLite3Exception& e) {
        log.error(e.GetMessage());
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace Misc
}  // namespace Brisel
