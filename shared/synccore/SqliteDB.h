// The owner of one SQLite database file: opens the connection, lets the concrete database create or
// migrate its tables, runs SQLite's quick check and closes. The sync and activity databases derive
// from it and hold its recursive mutex around every use of the connection.
#pragma once

#include <Poco/Mutex.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "synccore/wxSQLite3.h"

// Callbacks SQLite can make on commit, rollback and row changes; the defaults do nothing.
class wxSQLite3Hook {
public:
    virtual ~wxSQLite3Hook() = default;
    // False lets the commit proceed.
    virtual bool CommitCallback() { return false; }
    virtual void RollbackCallback() {}
    virtual void UpdateCallback(int type, const std::string& database, const std::string& table,
                                std::int64_t rowId) {
        (void)type;
        (void)database;
        (void)table;
        (void)rowId;
    }
};

namespace Brisel {
namespace Misc {

// Logs each row change on the root logger. Kept by the owner but not attached to the connection.
class SQLLogCallback : public wxSQLite3Hook {
public:
    void UpdateCallback(int type, const std::string& database, const std::string& table,
                        std::int64_t rowId) override;
};

class SqliteDB {
public:
    SqliteDB();
    virtual ~SqliteDB();
    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;

    // Under the mutex: drops any open connection, opens the file (a missing file is created 0600)
    // and returns what createTables returns. wxSQLite3Exception from opening reaches the caller.
    bool open(const std::string& path, const std::string& key = std::string());
    // Under the mutex: closes and drops the connection.
    void close();
    // SQLite's "PRAGMA quick_check;": true when it reports "ok". Never raises.
    bool quickCheck();

    bool isOpen();
    // The path the open connection was opened with, as given; empty when none is open. The
    // folder that holds it is the program's own data folder, which local scans never list.
    std::string filePath();

protected:
    // Creates or migrates the schema on the freshly opened connection, with the mutex held.
    virtual bool createTables() = 0;

    boost::shared_ptr<wxSQLite3Database> database;
    SQLLogCallback hook;
    // Recursive: an operation of a derived class may call another while holding it.
    Poco::Mutex mutex;

private:
    std::string path_;
};

}  // namespace Misc
}  // namespace Brisel
