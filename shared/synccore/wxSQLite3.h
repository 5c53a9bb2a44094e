// A thin std::string layer over the SQLite 3 C interface: a connection, prepared statements with
// binds, forward-only result sets, printf-style SQL formatting with SQLite's quoting, and the one
// exception type every operation raises. Both databases of the engine issue all their SQL here.
// All SQL text and column text is UTF-8. No class locks: one thread uses a connection at a time
// (Brisel::Misc::SqliteDB serialises its users).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

// The error of every operation of these classes: a SQLite result code (extended codes included),
// or WXSQLITE_ERROR (1000) for this layer's own checks.
class wxSQLite3Exception {
public:
    enum { WXSQLITE_ERROR = 1000 };

    wxSQLite3Exception(int errorCode, const std::string& errorMsg);
    wxSQLite3Exception(const wxSQLite3Exception& other) = default;
    wxSQLite3Exception& operator=(const wxSQLite3Exception& other) = default;
    virtual ~wxSQLite3Exception() = default;

    int GetErrorCode() const { return errorCode; }
    // The code's name, "[", "]: " and the message, e.g. "SQLITE_CONSTRAINT[]: UNIQUE constraint
    // failed: T.ID". This is the text the database classes log.
    const std::string& GetMessage() const { return errorMessage; }

    // The name of a result code as SQLite's interface spells it; "WXSQLITE_ERROR" for 1000,
    // "UNKNOWN_ERROR" for anything unnamed.
    static const char* ErrorCodeAsString(int errorCode);

private:
    int errorCode;
    std::string errorMessage;
};

// SQL text built by SQLite's printf: "%q" doubles single quotes in a text, "%Q" also adds the
// quotes (or gives NULL for a null pointer), "%w" doubles double quotes for identifiers, "%d"
// takes an int, "%lld" a 64-bit integer, "%%" gives one '%'. Pass C strings (std::string::c_str())
// for every text argument.
class wxSQLite3StatementBuffer {
public:
    wxSQLite3StatementBuffer() = default;
    ~wxSQLite3StatementBuffer();
    wxSQLite3StatementBuffer(const wxSQLite3StatementBuffer&) = delete;
    wxSQLite3StatementBuffer& operator=(const wxSQLite3StatementBuffer&) = delete;

    // Replaces the text; raises WXSQLITE_ERROR when SQLite cannot allocate it.
    const char* Format(const char* format, ...);
    operator const char*() const { return buffer; }

private:
    void Clear();
    char* buffer = nullptr;
};

class wxSQLite3Statement;

// A forward-only cursor over the rows of one query. Returned by value from ExecuteQuery; the
// usual loop is `while (rs.NextRow()) { ... rs.GetString("NAME") ... }`. It must not outlive the
// statement it reads when it came from a wxSQLite3Statement.
class wxSQLite3ResultSet {
public:
    wxSQLite3ResultSet() = default;
    wxSQLite3ResultSet(wxSQLite3ResultSet&& other) noexcept;
    wxSQLite3ResultSet& operator=(wxSQLite3ResultSet&& other) noexcept;
    wxSQLite3ResultSet(const wxSQLite3ResultSet&) = delete;
    wxSQLite3ResultSet& operator=(const wxSQLite3ResultSet&) = delete;
    virtual ~wxSQLite3ResultSet();

    // True when a row is current. The first call hands out the row the query already stepped to.
    bool NextRow();
    // True once the rows are exhausted (or before the first NextRow of a query without rows).
    bool Eof() const { return eof; }
    // Releases the statement (a statement's own result set only resets it).
    void Finalize();

    int GetColumnCount() const;
    std::string GetColumnName(int columnIndex) const;
    // The first column whose name equals `columnName` byte for byte; raises "Invalid field index".
    int FindColumnIndex(const std::string& columnName) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL (5).
    int GetColumnType(int columnIndex) const;
    bool IsNull(int columnIndex) const;
    bool IsNull(const std::string& columnName) const;

    // Typed getters by index or by name; the null value is returned for a NULL column.
    int GetInt(int columnIndex, int nullValue = 0) const;
    int GetInt(const std::string& columnName, int nullValue = 0) const;
    std::int64_t GetInt64(int columnIndex, std::int64_t nullValue = 0) const;
    std::int64_t GetInt64(const std::string& columnName, std::int64_t nullValue = 0) const;
    double GetDouble(int columnIndex, double nullValue = 0.0) const;
    double GetDouble(const std::string& columnName, double nullValue = 0.0) const;
    std::string GetString(int columnIndex, const std::string& nullValue = std::string()) const;
    std::string GetString(const std::string& columnName, const std::string& nullValue = std::string()) const;
    // The column as text whatever its type; empty for NULL.
    std::string GetAsString(int columnIndex) const;
    std::string GetAsString(const std::string& columnName) const;
    // False for NULL, else whether the integer value is not 0.
    bool GetBool(int columnIndex) const;
    bool GetBool(const std::string& columnName) const;
    // The column's bytes (a blob, or a text's UTF-8 bytes); empty for NULL.
    std::string GetBlob(int columnIndex) const;
    std::string GetBlob(const std::string& columnName) const;

private:
    friend class wxSQLite3Database;
    friend class wxSQLite3Statement;
    wxSQLite3ResultSet(std::shared_ptr<sqlite3> db, sqlite3_stmt* stmt, bool eof, bool ownStmt);

    void CheckStmt() const;
    void CheckColumn(int columnIndex) const;
    std::string TextOf(int columnIndex) const;
    void Release() noexcept;

    std::shared_ptr<sqlite3> db;
    sqlite3_stmt* stmt = nullptr;
    bool eof = true;
    bool first = true;
    int cols = 0;
    bool ownStmt = false;
};

// A prepared statement with positional parameters (1-based; "?", "?NNN", ":name"). Bind every
// value here rather than formatting it into the SQL. Executing resets the statement first and
// keeps the bindings, so one statement serves a loop of rows. Finalised on destruction.
class wxSQLite3Statement {
public:
    wxSQLite3Statement() = default;
    wxSQLite3Statement(wxSQLite3Statement&& other) noexcept;
    wxSQLite3Statement& operator=(wxSQLite3Statement&& other) noexcept;
    wxSQLite3Statement(const wxSQLite3Statement&) = delete;
    wxSQLite3Statement& operator=(const wxSQLite3Statement&) = delete;
    virtual ~wxSQLite3Statement();

    bool IsOk() const { return stmt != nullptr; }
    int GetParamCount() const;
    // How often SQLite has compiled the statement again since it was prepared (after a schema
    // change, for one). What was learnt from its result columns holds while this stays the same.
    int GetRecompileCount() const;
    // The index of a named parameter (":name" with its prefix); raises when there is none.
    int GetParamIndex(const std::string& paramName) const;

    void Bind(int paramIndex, const std::string& value);
    // A null pointer binds NULL.
    void Bind(int paramIndex, const char* value);
    void Bind(int paramIndex, double value);
    // Every integer type (bool as 0/1); an unsigned value above the signed 64-bit range raises.
    template <typename T>
    std::enable_if_t<std::is_integral<T>::value> Bind(int paramIndex, T value) {
        if constexpr (std::is_unsigned<T>::value && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max()))
                RaiseValueOutOfRange(paramIndex);
        }
        BindInt64(paramIndex, static_cast<std::int64_t>(value));
    }
    void BindBlob(int paramIndex, const void* data, std::size_t size);
    void BindNull(int paramIndex);
    void ClearBindings();
    void Reset();

    // Runs a statement that returns no rows; the number of rows changed.
    int ExecuteUpdate();
    // Runs a query; the result set borrows this statement and resets it when done.
    wxSQLite3ResultSet ExecuteQuery();
    void Finalize();

private:
    friend class wxSQLite3Database;
    wxSQLite3Statement(std::shared_ptr<sqlite3> db, sqlite3_stmt* stmt);

    void CheckStmt() const;
    void BindInt64(int paramIndex, std::int64_t value);
    void CheckBind(int rc, int paramIndex) const;
    [[noreturn]] void RaiseValueOutOfRange(int paramIndex) const;
    void Release() noexcept;

    std::shared_ptr<sqlite3> db;
    sqlite3_stmt* stmt = nullptr;
};

// One connection to a database file.
class wxSQLite3Database {
public:
    wxSQLite3Database();
    wxSQLite3Database(const wxSQLite3Database&) = delete;
    wxSQLite3Database& operator=(const wxSQLite3Database&) = delete;
    virtual ~wxSQLite3Database();

    // Opens (creating when missing) the database file. A file that does not exist yet is created
    // with mode 0600 before SQLite opens it, whatever the umask: the databases hold account data,
    // and SQLite gives its journal files the database file's mode. Encryption keys are not
    // supported: a non-empty key raises before anything is opened or created.
    void Open(const std::string& fileName, const std::string& key = std::string());
    void Close();
    bool IsOpen() const { return db != nullptr; }

    // How long a statement that meets another connection's lock retries before it fails with
    // SQLITE_BUSY. 60000 ms unless set; applies now when open, else at the next Open.
    void SetBusyTimeout(int milliseconds);
    int GetBusyTimeout() const { return busyTimeoutMs; }

    // Runs SQL that returns no rows (several statements separated by ';' are allowed);
    // the number of rows the last statement changed.
    int ExecuteUpdate(const char* sql);
    int ExecuteUpdate(const std::string& sql) { return ExecuteUpdate(sql.c_str()); }
    int ExecuteUpdate(const wxSQLite3StatementBuffer& sql) {
        return ExecuteUpdate(static_cast<const char*>(sql));
    }

    // Prepares the first statement of the SQL and steps it once (so a change statement is carried
    // out here).
    wxSQLite3ResultSet ExecuteQuery(const char* sql);
    wxSQLite3ResultSet ExecuteQuery(const std::string& sql) { return ExecuteQuery(sql.c_str()); }
    wxSQLite3ResultSet ExecuteQuery(const wxSQLite3StatementBuffer& sql) {
        return ExecuteQuery(static_cast<const char*>(sql));
    }

    // The first column of the first row as an int (0 for NULL); "Invalid scalar query" without a
    // row or a column.
    int ExecuteScalar(const char* sql);
    int ExecuteScalar(const std::string& sql) { return ExecuteScalar(sql.c_str()); }
    int ExecuteScalar(const wxSQLite3StatementBuffer& sql) {
        return ExecuteScalar(static_cast<const char*>(sql));
    }

    wxSQLite3Statement PrepareStatement(const char* sql);
    wxSQLite3Statement PrepareStatement(const std::string& sql) { return PrepareStatement(sql.c_str()); }
    wxSQLite3Statement PrepareStatement(const wxSQLite3StatementBuffer& sql) {
        return PrepareStatement(static_cast<const char*>(sql));
    }

    // 0 "begin transaction" (also any value outside 1..3), 1 deferred, 2 immediate, 3 exclusive.
    void Begin(int transactionType = 0);
    void Commit();
    void Rollback();
    // False while a transaction is open on this connection.
    bool GetAutoCommit() const;

    std::int64_t GetLastRowId() const;

    // True when the schema holds a table of this name; letter case is ignored (ASCII), and '%' or
    // '_' in the name match only themselves.
    bool TableExists(const std::string& tableName, const std::string& databaseName = std::string());

    // A copy of `text` in which '%', '_' and the escape character are escaped with `escape`, for
    // use in `LIKE '...' ESCAPE '\'` (with %q) or a bound LIKE pattern.
    static std::string EscapeLike(const std::string& text, char escape = '\\');

    void CheckDatabase() const;

private:
    sqlite3_stmt* Prepare(const char* sql);

    std::shared_ptr<sqlite3> db;
    int busyTimeoutMs;
};
