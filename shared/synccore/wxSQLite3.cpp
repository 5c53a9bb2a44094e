/*
 * Wraps SQLite's C calls in objects that own their handles and turn error codes into
 * wxSQLite3Exception. A database opens a connection and shares its handle with the statements and
 * result sets it produces, so the handle lasts as long as its last holder. Queries are stepped
 * once when they are executed; the result set starts on that row and steps further as the caller
 * asks. A result set either owns its statement and finalises it, or borrows one from a
 * wxSQLite3Statement and resets it. Error text is copied out of the connection before the cleanup
 * that could replace it.
 */
#include "synccore/wxSQLite3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Its constant initialiser lets it serve as a case label in primaryName, so its value must differ
// from the SQLite codes listed there.
const int kLayerError = wxSQLite3Exception::WXSQLITE_ERROR;

// Being noreturn, it can end a function that has a return type without a dummy return after it.
[[noreturn]] void raise(int code, const std::string& message) { throw wxSQLite3Exception(code, message); }

// sqlite3_errmsg describes the connection's latest failure, so call this before another SQLite
// call on the same handle. Without a handle, the generic text for the code is used.
[[noreturn]] void raiseFromConnection(int code, sqlite3* db) {
    raise(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// Names SQLite treats specially (in-memory and temporary databases, URIs) have no file of
// their own to create.
bool namesPlainFile(const std::string& fileName) {
    // compare looks at no more than the first five characters: "file:a.db" is taken as a URI,
    // while a shorter name such as "fi" simply differs and counts as a plain file.
    return !fileName.empty() && fileName != ":memory:" && fileName.compare(0, 5, "file:") != 0;
}

// SQLite creates a missing database file with 0644 less the umask; the engine's databases hold
// account data, so a new file is made owner-only first. SQLite then opens the existing file, and
// its journal files take this file's mode.
void createOwnerOnlyFile(const std::string& fileName) {
    // O_EXCL makes the existence test and the creation one step, so a file that another process
    // creates in between is met as EEXIST and keeps the mode it has.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return;
        raise(SQLITE_CANTOPEN, std::string("unable to open database file (") + std::strerror(errno) + ")");
    }
    // The umask can take bits away from the mode given to open: 0600 under a umask of 0277 becomes
    // 0400. fchmod is not subject to the umask and restores 0600.
    int rc = ::fchmod(fd, 0600);
    // Saved here because close and unlink may overwrite errno before the message is built.
    int err = errno;
    ::close(fd);
    // The new file is removed on failure; left behind, it would be met as EEXIST at the next Open
    // and used with the wrong mode.
    if (rc != 0) {
        ::unlink(fileName.c_str());
        raise(SQLITE_CANTOPEN, std::string("unable to set database file mode (") + std::strerror(err) + ")");
    }
}

// Takes ownership of the raw handle. The database, its statements and its result sets hold copies
// of this pointer, and the last one to go closes the connection. A null handle is accepted, as
// sqlite3_close_v2 ignores it.
std::shared_ptr<sqlite3> adoptConnection(sqlite3* raw) {
    // close_v2: a statement that is still alive keeps the handle valid until it is finalised.
    return std::shared_ptr<sqlite3>(raw, [](sqlite3* db) { sqlite3_close_v2(db); });
}

// Exact lookup, with nullptr for an unlisted code so that the caller chooses the fallback. The
// primary codes from 0 to SQLITE_NOTADB (26) have to stay complete, because ErrorCodeAsString
// returns the family lookup without testing it.
const char* primaryName(int code) {
    switch (code) {
        case SQLITE_OK:
            return "SQLITE_OK";
        case SQLITE_ERROR:
            return "SQLITE_ERROR";
        case SQLITE_INTERNAL:
            return "SQLITE_INTERNAL";
        case SQLITE_PERM:
            return "SQLITE_PERM";
        case SQLITE_ABORT:
            return "SQLITE_ABORT";
        case SQLITE_BUSY:
            return "SQLITE_BUSY";
        case SQLITE_LOCKED:
            return "SQLITE_LOCKED";
        case SQLITE_NOMEM:
            return "SQLITE_NOMEM";
        case SQLITE_READONLY:
            return "SQLITE_READONLY";
        case SQLITE_INTERRUPT:
            return "SQLITE_INTERRUPT";
        case SQLITE_IOERR:
            return "SQLITE_IOERR";
        case SQLITE_CORRUPT:
            return "SQLITE_CORRUPT";
        case SQLITE_NOTFOUND:
            return "SQLITE_NOTFOUND";
        case SQLITE_FULL:
            return "SQLITE_FULL";
        case SQLITE_CANTOPEN:
            return "SQLITE_CANTOPEN";
        case SQLITE_PROTOCOL:
            return "SQLITE_PROTOCOL";
        case SQLITE_EMPTY:
            return "SQLITE_EMPTY";
        case SQLITE_SCHEMA:
            return "SQLITE_SCHEMA";
        case SQLITE_TOOBIG:
            return "SQLITE_TOOBIG";
        case SQLITE_CONSTRAINT:
            return "SQLITE_CONSTRAINT";
        case SQLITE_MISMATCH:
            return "SQLITE_MISMATCH";
        case SQLITE_MISUSE:
            return "SQLITE_MISUSE";
        case SQLITE_NOLFS:
            return "SQLITE_NOLFS";
        case SQLITE_AUTH:
            return "SQLITE_AUTH";
        case SQLITE_FORMAT:
            return "SQLITE_FORMAT";
        case SQLITE_RANGE:
            return "SQLITE_RANGE";
        case SQLITE_NOTADB:
            return "SQLITE_NOTADB";
        case SQLITE_ROW:
            return "SQLITE_ROW";
        case SQLITE_DONE:
            return "SQLITE_DONE";
        case SQLITE_IOERR_READ:
            return "SQLITE_IOERR_READ";
        case SQLITE_IOERR_SHORT_READ:
            return "SQLITE_IOERR_SHORT_READ";
        case SQLITE_IOERR_WRITE:
            return "SQLITE_IOERR_WRITE";
        case SQLITE_IOERR_FSYNC:
            return "SQLITE_IOERR_FSYNC";
        case SQLITE_IOERR_DIR_FSYNC:
            return "SQLITE_IOERR_DIR_FSYNC";
        case SQLITE_IOERR_TRUNCATE:
            return "SQLITE_IOERR_TRUNCATE";
        case SQLITE_IOERR_FSTAT:
            return "SQLITE_IOERR_FSTAT";
        case SQLITE_IOERR_UNLOCK:
            return "SQLITE_IOERR_UNLOCK";
        case SQLITE_IOERR_RDLOCK:
            return "SQLITE_IOERR_RDLOCK";
        case SQLITE_IOERR_DELETE:
            return "SQLITE_IOERR_DELETE";
        case SQLITE_IOERR_BLOCKED:
            return "SQLITE_IOERR_BLOCKED";
        case SQLITE_IOERR_NOMEM:
            return "SQLITE_IOERR_NOMEM";
        case SQLITE_IOERR_ACCESS:
            return "SQLITE_IOERR_ACCESS";
        case SQLITE_IOERR_CHECKRESERVEDLOCK:
            return "SQLITE_IOERR_CHECKRESERVEDLOCK";
        case SQLITE_IOERR_LOCK:
            return "SQLITE_IOERR_LOCK";
        case kLayerError:
            return "WXSQLITE_ERROR";
        default:
            return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// wxSQLite3Exception

wxSQLite3Exception::wxSQLite3Exception(int errorCode, const std::string& errorMsg)
    : errorCode(errorCode),
      errorMessage(std::string(ErrorCodeAsString(errorCode)) + "[" + "]: " + errorMsg) {}

const char* wxSQLite3Exception::ErrorCodeAsString(int errorCode) {
    if (const char* name = primaryName(errorCode)) return name;
    // The connection runs with extended result codes, so a failed insert reports e.g.
    // SQLITE_CONSTRAINT_UNIQUE (2067); name it by its family so the log says what kind of error
    // it was. Unlisted I/O codes stay unknown, as the listed ones already name themselves.
    const int family = errorCode & 0xff;
    // For 2067 the family is 2067 & 0xff = 19, which gives "SQLITE_CONSTRAINT". The upper bound
    // keeps the lookup within the listed primary codes; a null result would break the exception's
    // constructor, which builds a std::string from it.
    if (errorCode > 0xff && family != SQLITE_IOERR && family <= SQLITE_NOTADB) return primaryName(family);
    return "UNKNOWN_ERROR";
}

// ---------------------------------------------------------------------------------------------
// wxSQLite3StatementBuffer

wxSQLite3StatementBuffer::~wxSQLite3StatementBuffer() { Clear(); }

// Nulling the pointer makes a second call, such as the destructor's after Format has failed, do
// nothing.
void wxSQLite3StatementBuffer::Clear() {
    if (buffer) {
        sqlite3_free(buffer);
        buffer = nullptr;
    }
}

// The old text is freed before the new one is built, so a pointer from an earlier Format must not
// be passed as an argument or used afterwards. If formatting fails, the buffer stays null.
const char* wxSQLite3StatementBuffer::Format(const char* format, ...) {
    Clear();
    va_list args;
    va_start(args, format);
    buffer = sqlite3_vmprintf(format, args);
    va_end(args);
    if (!buffer) raise(kLayerError, "Cannot format SQL statement");
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// wxSQLite3ResultSet

wxSQLite3ResultSet::wxSQLite3ResultSet(std::shared_ptr<sqlite3> db, sqlite3_stmt* stmt, bool eof,
                                       bool ownStmt)
    : db(std::move(db)),
      stmt(stmt),
      eof(eof),
      first(true),
      cols(sqlite3_column_count(stmt)),
      ownStmt(ownStmt) {}

// The source is left without a statement and at its end, so its destructor touches nothing and its
// getters raise. `first` travels along: a set moved before its first NextRow still hands out the
// row already stepped to.
wxSQLite3ResultSet::wxSQLite3ResultSet(wxSQLite3ResultSet&& other) noexcept
    : db(std::move(other.db)),
      stmt(std::exchange(other.stmt, nullptr)),
      eof(std::exchange(other.eof, true)),
      first(other.first),
      cols(std::exchange(other.cols, 0)),
      ownStmt(other.ownStmt) {}

wxSQLite3ResultSet& wxSQLite3ResultSet::operator=(wxSQLite3ResultSet&& other) noexcept {
    if (this != &other) {
        // The old statement must go while stmt and db still refer to it; overwritten first, it
        // would leak. The self-assignment test keeps this call from releasing the statement that
        // is to be kept.
        Release();
        db = std::move(other.db);
        stmt = std::exchange(other.stmt, nullptr);
        eof = std::exchange(other.eof, true);
        first = other.first;
        cols = std::exchange(other.cols, 0);
        ownStmt = other.ownStmt;
    }
    return *this;
}

wxSQLite3ResultSet::~wxSQLite3ResultSet() { Release(); }

// Also called from the noexcept move assignment, where an escaping exception would end the
// program.
void wxSQLite3ResultSet::Release() noexcept {
    try {
        Finalize();
    } catch (...) {
        // Destructors never raise; the error already surfaced at the step that caused it.
    }
}

void wxSQLite3ResultSet::Finalize() {
    if (!stmt) return;
    // Cleared before the SQLite call, so that a repeated Finalize, or the destructor after a raise
    // below, does not release the statement twice.
    sqlite3_stmt* s = std::exchange(stmt, nullptr);
    eof = true;
    if (!ownStmt) {
        // A statement's own result set hands the statement back ready to run again (and lets go
        // of the read lock an unfinished query holds).
        sqlite3_reset(s);
        return;
    }
    int rc = sqlite3_finalize(s);
    if (rc != SQLITE_OK) raiseFromConnection(rc, db.get());
}

// For a query with two rows, ExecuteQuery has already stepped to row one: the first call returns
// true without stepping, the second steps to row two, the third meets SQLITE_DONE and returns
// false, and later calls stop at eof. For a query without rows eof is set from the start, so the
// first call returns false.
bool wxSQLite3ResultSet::NextRow() {
    CheckStmt();
    int rc;
    if (first) {
        first = false;
        rc = eof ? SQLITE_DONE : SQLITE_ROW;
    } else if (eof) {
        // Stepping a finished statement would start the query over.
        return false;
    } else {
        rc = sqlite3_step(stmt);
    }
    if (rc == SQLITE_DONE) {
        eof = true;
        return false;
    }
    if (rc == SQLITE_ROW) return true;

    // Copied before the statement is released, since a later call on the connection may replace
    // the text.
    std::string message = sqlite3_errmsg(db.get());
    // Dropping the statement here means that the destructor does not release it again and that a
    // later NextRow or getter raises "Statement not accessible".
    sqlite3_stmt* s = std::exchange(stmt, nullptr);
    eof = true;
    if (ownStmt)
        sqlite3_finalize(s);
    else
        sqlite3_reset(s);
    raise(rc, message);
}

void wxSQLite3ResultSet::CheckStmt() const {
    if (!stmt) raise(kLayerError, "Statement not accessible");
}

void wxSQLite3ResultSet::CheckColumn(int columnIndex) const {
    CheckStmt();
    // With three columns, 0 to 2 pass. SQLite leaves the result of reading an index outside the
    // range undefined, so it must be stopped here.
    if (columnIndex < 0 || columnIndex >= cols) raise(kLayerError, "Invalid field index");
}

int wxSQLite3ResultSet::GetColumnCount() const {
    CheckStmt();
    return cols;
}

std::string wxSQLite3ResultSet::GetColumnName(int columnIndex) const {
    CheckColumn(columnIndex);
    const char* name = sqlite3_column_name(stmt, columnIndex);
    return name ? name : "";
}

// Compares names one by one on each call, so in a long loop it pays to look the index up once and
// use the index getters. Letter case counts: "name" does not find "NAME".
int wxSQLite3ResultSet::FindColumnIndex(const std::string& columnName) const {
    CheckStmt();
    if (!columnName.empty()) {
        for (int i = 0; i < cols; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            // sqlite3_column_name may give null when memory runs out.
            if (name && columnName == name) return i;
        }
    }
    raise(kLayerError, "Invalid field index");
}

// Gives the type of the value in the current row, not the declared type of the column. Ask before
// reading the value: once a getter has converted it, SQLite leaves the reported type undefined.
int wxSQLite3ResultSet::GetColumnType(int columnIndex) const {
    CheckColumn(columnIndex);
    return sqlite3_column_type(stmt, columnIndex);
}

bool wxSQLite3ResultSet::IsNull(int columnIndex) const { return GetColumnType(columnIndex) == SQLITE_NULL; }
bool wxSQLite3ResultSet::IsNull(const std::string& columnName) const {
    return IsNull(FindColumnIndex(columnName));
}

// Callers check the statement and the index first. The text is fetched before its length, so that
// sqlite3_column_bytes measures the UTF-8 form, and the explicit length keeps embedded zero bytes.
// The copy is needed because SQLite's pointer lasts only until the next step, reset or conversion.
std::string wxSQLite3ResultSet::TextOf(int columnIndex) const {
    const unsigned char* text = sqlite3_column_text(stmt, columnIndex);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, columnIndex));
}

int wxSQLite3ResultSet::GetInt(int columnIndex, int nullValue) const {
    // IsNull goes through GetColumnType and CheckColumn, so the statement and index checks happen
    // here too, and the type is read before the conversion below.
    if (IsNull(columnIndex)) return nullValue;
    // SQLite keeps the low 32 bits of a larger integer: 4294967297 (2^32 + 1) reads as 1. Use
    // GetInt64 where values can exceed an int.
    return sqlite3_column_int(stmt, columnIndex);
}
int wxSQLite3ResultSet::GetInt(const std::string& columnName, int nullValue) const {
    return GetInt(FindColumnIndex(columnName), nullValue);
}

std::int64_t wxSQLite3ResultSet::GetInt64(int columnIndex, std::int64_t nullValue) const {
    if (IsNull(columnIndex)) return nullValue;
    return sqlite3_column_int64(stmt, columnIndex);
}
std::int64_t wxSQLite3ResultSet::GetInt64(const std::string& columnName, std::int64_t nullValue) const {
    return GetInt64(FindColumnIndex(columnName), nullValue);
}

double wxSQLite3ResultSet::GetDouble(int columnIndex, double nullValue) const {
    if (IsNull(columnIndex)) return nullValue;
    return sqlite3_column_double(stmt, columnIndex);
}
double wxSQLite3ResultSet::GetDouble(const std::string& columnName, double nullValue) const {
    return GetDouble(FindColumnIndex(columnName), nullValue);
}

std::string wxSQLite3ResultSet::GetString(int columnIndex, const std::string& nullValue) const {
    if (IsNull(columnIndex)) return nullValue;
    return TextOf(columnIndex);
}
std::string wxSQLite3ResultSet::GetString(const std::string& columnName, const std::string& nullValue) const {
    return GetString(FindColumnIndex(columnName), nullValue);
}

std::string wxSQLite3ResultSet::GetAsString(int columnIndex) const {
    CheckColumn(columnIndex);
    return TextOf(columnIndex);
}
std::string wxSQLite3ResultSet::GetAsString(const std::string& columnName) const {
    return GetAsString(FindColumnIndex(columnName));
}

// The value is converted to an integer first, so the text 'true' and the number 0.5 both become 0
// and read as false.
bool wxSQLite3ResultSet::GetBool(int columnIndex) const {
    if (IsNull(columnIndex)) return false;
    // 64-bit, so a large flag value is not cut to 0.
    return sqlite3_column_int64(stmt, columnIndex) != 0;
}
bool wxSQLite3ResultSet::GetBool(const std::string& columnName) const {
    return GetBool(FindColumnIndex(columnName));
}

std::string wxSQLite3ResultSet::GetBlob(int columnIndex) const {
    CheckColumn(columnIndex);
    const void* data = sqlite3_column_blob(stmt, columnIndex);
    int size = sqlite3_column_bytes(stmt, columnIndex);
    // A blob of length zero comes back as a null pointer, so it gives the same empty string as
    // NULL; IsNull tells the two apart.
    if (!data || size <= 0) return std::string();
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}
std::string wxSQLite3ResultSet::GetBlob(const std::string& columnName) const {
    return GetBlob(FindColumnIndex(columnName));
}

// ---------------------------------------------------------------------------------------------
// wxSQLite3Statement

wxSQLite3Statement::wxSQLite3Statement(std::shared_ptr<sqlite3> db, sqlite3_stmt* stmt)
    : db(std::move(db)), stmt(stmt) {}

wxSQLite3Statement::wxSQLite3Statement(wxSQLite3Statement&& other) noexcept
    : db(std::move(other.db)), stmt(std::exchange(other.stmt, nullptr)) {}

// Releases the statement held so far before taking over the other's, in the same order as the
// result set's move.
wxSQLite3Statement& wxSQLite3Statement::operator=(wxSQLite3Statement&& other) noexcept {
    if (this != &other) {
        Release();
        db = std::move(other.db);
        stmt = std::exchange(other.stmt, nullptr);
    }
    return *this;
}

wxSQLite3Statement::~wxSQLite3Statement() { Release(); }

void wxSQLite3Statement::Release() noexcept {
    try {
        Finalize();
    } catch (...) {
        // Destructors never raise.
    }
}

// A result set from ExecuteQuery holds the same raw statement pointer, and its shared connection
// does not keep that statement alive. Finish the result set before calling this or destroying the
// statement.
void wxSQLite3Statement::Finalize() {
    if (!stmt) return;
    int rc = sqlite3_finalize(std::exchange(stmt, nullptr));
    if (rc != SQLITE_OK) raiseFromConnection(rc, db.get());
}

void wxSQLite3Statement::CheckStmt() const {
    if (!stmt) raise(kLayerError, "Statement not accessible");
}

int wxSQLite3Statement::GetParamCount() const {
    CheckStmt();
    return sqlite3_bind_parameter_count(stmt);
}

int wxSQLite3Statement::GetRecompileCount() const {
    CheckStmt();
    // The last argument, 0, leaves the counter running; resetting it on each read would make two
    // readings impossible to compare.
    return sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
}

int wxSQLite3Statement::GetParamIndex(const std::string& paramName) const {
    CheckStmt();
    int index = sqlite3_bind_parameter_index(stmt, paramName.c_str());
    // Parameter numbers start at 1, so SQLite uses 0 for a name it does not find.
    if (index == 0) raise(kLayerError, "Invalid parameter name: " + paramName);
    return index;
}

// Must directly follow the bind whose code it checks, as it reads the connection's latest message.
// SQLite refuses to bind to a statement that has been stepped and not reset, so binding while a
// result set of the statement is open raises here.
void wxSQLite3Statement::CheckBind(int rc, int paramIndex) const {
    if (rc != SQLITE_OK)
        raise(rc, "Error binding param " + std::to_string(paramIndex) + ": " + sqlite3_errmsg(db.get()));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before the
// statement runs. The explicit size keeps embedded zero bytes.
void wxSQLite3Statement::Bind(int paramIndex, const std::string& value) {
    CheckStmt();
    CheckBind(
        sqlite3_bind_text64(stmt, paramIndex, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
        paramIndex);
}

void wxSQLite3Statement::Bind(int paramIndex, const char* value) {
    if (!value) return BindNull(paramIndex);
    CheckStmt();
    // The length -1 reads up to the terminator, so text holding zero bytes needs the std::string
    // overload.
    CheckBind(sqlite3_bind_text(stmt, paramIndex, value, -1, SQLITE_TRANSIENT), paramIndex);
}

void wxSQLite3Statement::Bind(int paramIndex, double value) {
    CheckStmt();
    CheckBind(sqlite3_bind_double(stmt, paramIndex, value), paramIndex);
}

void wxSQLite3Statement::BindInt64(int paramIndex, std::int64_t value) {
    CheckStmt();
    CheckBind(sqlite3_bind_int64(stmt, paramIndex, value), paramIndex);
}

// Reached from the Bind template for unsigned values above 9223372036854775807; cast to a signed
// 64-bit integer, 2^63 would turn negative. It is a member defined here because the header's
// template cannot see this file's local raise.
void wxSQLite3Statement::RaiseValueOutOfRange(int paramIndex) const {
    raise(SQLITE_RANGE, "Error binding param " + std::to_string(paramIndex) + ": value out of range");
}

// The size, not the pointer, picks the branch, so an empty buffer may come with a null pointer.
// Other data is copied by SQLite and need not outlive the call.
void wxSQLite3Statement::BindBlob(int paramIndex, const void* data, std::size_t size) {
    CheckStmt();
    // A null pointer would bind NULL; an empty blob is still a blob.
    int rc = size == 0 ? sqlite3_bind_zeroblob(stmt, paramIndex, 0)
                       : sqlite3_bind_blob64(stmt, paramIndex, data, size, SQLITE_TRANSIENT);
    CheckBind(rc, paramIndex);
}

void wxSQLite3Statement::BindNull(int paramIndex) {
    CheckStmt();
    CheckBind(sqlite3_bind_null(stmt, paramIndex), paramIndex);
}

// Sets the parameters back to NULL. Reset does not do this, so a value left unbound in a loop
// keeps the one from the previous round.
void wxSQLite3Statement::ClearBindings() {
    CheckStmt();
    sqlite3_clear_bindings(stmt);
}

// The return code is ignored because sqlite3_reset repeats the error of the last step, which was
// raised when it happened. Do not call this while a result set is reading: its next step would
// start the query over.
void wxSQLite3Statement::Reset() {
    CheckStmt();
    sqlite3_reset(stmt);
}

int wxSQLite3Statement::ExecuteUpdate() {
    CheckStmt();
    // An earlier query may have left the statement in the middle of its rows; without the reset,
    // the step would continue that run.
    sqlite3_reset(stmt);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        int changes = sqlite3_changes(db.get());
        // Leaves the statement ready for new binds and gives up the locks of a run that stopped at
        // a row.
        sqlite3_reset(stmt);
        return changes;
    }
    std::string message = sqlite3_errmsg(db.get());
    sqlite3_reset(stmt);
    raise(rc, message);
}

// Takes the first step here, so many errors surface at this call rather than in NextRow. Finish an
// earlier result set of this statement before running it again: both would share one statement,
// and the older one's reset would rewind the newer one.
wxSQLite3ResultSet wxSQLite3Statement::ExecuteQuery() {
    CheckStmt();
    sqlite3_reset(stmt);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return wxSQLite3ResultSet(db, stmt, rc == SQLITE_DONE, false);
    std::string message = sqlite3_errmsg(db.get());
    sqlite3_reset(stmt);
    raise(rc, message);
}

// ---------------------------------------------------------------------------------------------
// wxSQLite3Database

wxSQLite3Database::wxSQLite3Database() : busyTimeoutMs(60000) {}

wxSQLite3Database::~wxSQLite3Database() { Close(); }

// The key is checked before Close, so a refused key leaves an open connection as it was. A failure
// after Close leaves the object closed, because db is assigned in the last step.
void wxSQLite3Database::Open(const std::string& fileName, const std::string& key) {
    if (!key.empty()) raise(kLayerError, "Database encryption keys are not supported");
    Close();
    // Has to come before sqlite3_open, which would otherwise create the missing file itself under
    // the umask.
    if (namesPlainFile(fileName)) createOwnerOnlyFile(fileName);

    sqlite3* raw = nullptr;
    int rc = sqlite3_open(fileName.c_str(), &raw);
    // Adopted before rc is examined, because sqlite3_open usually returns a handle even when it
    // fails, and that handle must be closed as well.
    std::shared_ptr<sqlite3> handle = adoptConnection(raw);
    // The message is copied into the exception before unwinding destroys `handle` and closes the
    // connection that owns the text.
    if (rc != SQLITE_OK) raiseFromConnection(rc, raw);
    rc = sqlite3_extended_result_codes(raw, 1);
    if (rc != SQLITE_OK) raiseFromConnection(rc, raw);
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    db = std::move(handle);
}

// Does nothing when no connection is open, so Open and the destructor call it without a test.
void wxSQLite3Database::Close() {
    // Result sets or statements still alive keep the handle until they are finalised.
    db.reset();
}

void wxSQLite3Database::SetBusyTimeout(int milliseconds) {
    // A negative time is stored as 0, which turns waiting off: a locked database then fails at
    // once.
    busyTimeoutMs = milliseconds < 0 ? 0 : milliseconds;
    if (db) sqlite3_busy_timeout(db.get(), busyTimeoutMs);
}

void wxSQLite3Database::CheckDatabase() const {
    if (!db) raise(kLayerError, "No Database opened");
}

// Statements run in order and stop at the first failure. Outside a transaction the earlier ones
// stay in effect: in "insert A; bad; insert B", A is kept and B is not run.
int wxSQLite3Database::ExecuteUpdate(const char* sql) {
    CheckDatabase();
    char* error = nullptr;
    int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, &error);
    // SQLite updates this counter for insert, update and delete; after other statements, such as
    // "create table", it still holds the count of an earlier change.
    if (rc == SQLITE_OK) return sqlite3_changes(db.get());
    std::string message = error ? error : sqlite3_errmsg(db.get());
    // The message was allocated by SQLite and must go back through sqlite3_free, after the copy
    // above. A null pointer is ignored.
    sqlite3_free(error);
    raise(rc, message);
}

sqlite3_stmt* wxSQLite3Database::Prepare(const char* sql) {
    CheckDatabase();
    sqlite3_stmt* stmt = nullptr;
    // The v2 form makes sqlite3_step return the specific error code directly and lets SQLite
    // recompile the statement after a schema change, which GetRecompileCount reports. On failure
    // stmt stays null, so there is nothing to finalise.
    int rc = sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) raiseFromConnection(rc, db.get());
    // Empty SQL (or only a comment) prepares to no statement.
    if (!stmt) raise(kLayerError, "Statement not accessible");
    return stmt;
}

// The raw statement has no owner until the result set takes it (ownStmt true), so a failed step
// must finalise it by hand.
wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const char* sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return wxSQLite3ResultSet(db, stmt, rc == SQLITE_DONE, true);
    std::string message = sqlite3_errmsg(db.get());
    sqlite3_finalize(stmt);
    raise(rc, message);
}

int wxSQLite3Database::ExecuteScalar(const char* sql) {
    wxSQLite3ResultSet rs = ExecuteQuery(sql);
    // The first row is current as soon as ExecuteQuery returns, so Eof alone tells whether there
    // is one and NextRow is not needed.
    if (rs.Eof() || rs.GetColumnCount() < 1) raise(kLayerError, "Invalid scalar query");
    // atoi's reading (leading number, else 0), clamped instead of overflowing.
    std::string text = rs.GetAsString(0);
    // "12abc" gives 12, "2.9" gives 2, and "3000000000" is cut to INT_MAX by the test below.
    // Beyond 64 bits strtoll stops at its own limits, which the same tests then clamp.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const char* sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    // The statement gets its own share of the connection and so stays usable after Close.
    return wxSQLite3Statement(db, stmt);
}

// SQLite does not nest transactions: a begin inside an open one raises.
void wxSQLite3Database::Begin(int transactionType) {
    switch (transactionType) {
        case 1:
            ExecuteUpdate("begin deferred transaction");
            break;
        case 2:
            // Takes the write lock now, so waiting for another writer, or SQLITE_BUSY, happens at
            // the begin rather than at the first change.
            ExecuteUpdate("begin immediate transaction");
            break;
        case 3:
            ExecuteUpdate("begin exclusive transaction");
            break;
        default:
            // SQLite treats a plain begin as deferred, so this behaves like type 1.
            ExecuteUpdate("begin transaction");
            break;
    }
}

void wxSQLite3Database::Commit() { ExecuteUpdate("commit transaction"); }

// Raises when no transaction is open, which can also be the case after SQLite has rolled back by
// itself on a serious error such as a full disk. GetAutoCommit tells beforehand.
void wxSQLite3Database::Rollback() { ExecuteUpdate("rollback transaction"); }

bool wxSQLite3Database::GetAutoCommit() const {
    CheckDatabase();
    return sqlite3_get_autocommit(db.get()) != 0;
}

// Gives 0 before the first successful insert. A later insert on the same connection replaces the
// value, so read it right after the insert it belongs to.
std::int64_t wxSQLite3Database::GetLastRowId() const {
    CheckDatabase();
    return sqlite3_last_insert_rowid(db.get());
}

// "a_b%" becomes "a\_b\%", and a backslash is doubled. Going byte by byte suits UTF-8, since bytes
// of multi-byte characters are above the ASCII range; `escape` must itself be ASCII. The query
// needs an ESCAPE clause with the same character.
std::string wxSQLite3Database::EscapeLike(const std::string& text, char escape) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == escape) out += escape;
        out += c;
    }
    return out;
}

bool wxSQLite3Database::TableExists(const std::string& tableName, const std::string& databaseName) {
    CheckDatabase();
    // LIKE keeps the case-blind match; the name is escaped so that '_' or '%' in it is no
    // wildcard, and a schema name goes in as a quoted identifier, never as raw SQL.
    wxSQLite3StatementBuffer sql;
    // Without a schema name, sqlite_master means the main database. In the other branch %w doubles
    // inner quotes, so a schema named a"b is written as "a""b".
    if (databaseName.empty())
        sql.Format("select count(*) from sqlite_master where type='table' and name like ? escape '\\'");
    else
        sql.Format("select count(*) from \"%w\".sqlite_master where type='table' and name like ? escape '\\'",
                   databaseName.c_str());
    wxSQLite3Statement stmt = PrepareStatement(sql);
    // The default escape character is the backslash named in both queries; change them together.
    stmt.Bind(1, EscapeLike(tableName));
    // Declared after stmt and so destroyed before it, which resets the statement before it is
    // finalised.
    wxSQLite3ResultSet rs = stmt.ExecuteQuery();
    if (rs.GetColumnCount() < 1) raise(kLayerError, "Invalid field index");
    // count(*) yields exactly one row, already current here, so it is read without NextRow.
    return std::atoi(rs.GetAsString(0).c_str()) > 0;
}
