/*
 * Exercises a C++ wrapper around SQLite on real database files in temporary folders. Most tests
 * share a fixture that opens a new database with one table, run SQL through the connection,
 * statements and result sets, and compare values, error codes and message texts. Errors are caught
 * by one helper that hands the exception back for inspection. The later tests cover transactions
 * and locking, where a second connection or an unfinished query gets in the way, and what outlives
 * a closed connection.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "synccore/SqliteTransaction.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;

namespace {

// Runs `f`, expects a wxSQLite3Exception and returns it for inspection.
wxSQLite3Exception expectSqlError(const std::function<void()>& f) {
    try {
        f();
    } catch (const wxSQLite3Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no wxSQLite3Exception raised";
    return wxSQLite3Exception(0, "none");
}

bool startsWith(const std::string& s, const std::string& prefix) {
    // compare cuts the range at the end of s, so a text shorter than the prefix simply compares
    // unequal.
    return s.compare(0, prefix.size(), prefix) == 0;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // A file that cannot be examined gives 0, which no check for 0600 can mistake for success.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Sets the process-wide umask for one scope. The destructor puts the old value back even when a
// failed ASSERT leaves the test early.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }

private:
    mode_t old;
};

// Every test gets its own folder, file and open connection, so no rows carry over from one test to
// another.
class SqliteAccess : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "test.db";
        db.Open(path);
        // NAME is unique so that tests can break a constraint. ID, as integer primary key, is
        // SQLite's row id, which is why GetLastRowId can be compared with it.
        db.ExecuteUpdate(
            "create table T (ID integer primary key, NAME text unique, N integer, BIG integer, "
            "R real, B blob)");
    }
    // Declared before the connection and so destroyed after it: the database is closed by the time
    // the folder goes.
    TempDir dir;
    std::string path;
    wxSQLite3Database db;
};

}  // namespace

TEST(SqliteException, TextIsCodeNameBracketsAndMessage) {
    // An extended SQLite code carries its primary code in the low byte: 2067 is 8 * 256 + 19, so
    // it takes the name of 19, SQLITE_CONSTRAINT. I/O codes are named one by one instead: 266 is
    // 256 + 10 and has its own name, while 4106, 16 * 256 + 10, has none and does not fall back to
    // the family. 1000 is the wrapper's own code.
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {19, "SQLITE_CONSTRAINT[]: m"},   {0, "SQLITE_OK[]: m"},           {26, "SQLITE_NOTADB[]: m"},
        {101, "SQLITE_DONE[]: m"},        {266, "SQLITE_IOERR_READ[]: m"}, {3850, "SQLITE_IOERR_LOCK[]: m"},
        {1000, "WXSQLITE_ERROR[]: m"},    {4106, "UNKNOWN_ERROR[]: m"},  // an unlisted I/O code
        {2067, "SQLITE_CONSTRAINT[]: m"},  // extended constraint code named by its family
        {27, "UNKNOWN_ERROR[]: m"},       {-1, "UNKNOWN_ERROR[]: m"},
    };
    for (const Case& c : cases) {
        wxSQLite3Exception e(c.code, "m");
        EXPECT_EQ(e.GetMessage(), c.text) << c.code;
        EXPECT_EQ(e.GetErrorCode(), c.code);
        // A copy must carry the composed text along with the code.
        wxSQLite3Exception copy(e);
        EXPECT_EQ(copy.GetMessage(), e.GetMessage());
    }
}

// A umask of 0 takes no bits away, so the 0600 expected here has to come from Open itself.
TEST(SqliteOpen, NewFileIsOwnerOnlyWhateverTheUmask) {
    ScopedUmask mask(0);  // the most permissive umask: nothing may widen the mode
    TempDir dir;
    std::string path = dir / "secrets.db";
    wxSQLite3Database db;
    db.Open(path);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(modeOf(path), 0600u);

    // The rollback journal that a write transaction creates takes the database file's mode.
    db.ExecuteUpdate("create table CONFIG (KEY text, VALUE text)");
    db.Begin();
    db.ExecuteUpdate("insert into CONFIG values ('password', 'hunter2')");
    // SQLite writes the journal at the first change in the transaction and by default deletes it
    // on commit, so this check has to stand between the insert and Commit.
    ASSERT_TRUE(fileExists(path + "-journal"));
    EXPECT_EQ(modeOf(path + "-journal"), 0600u);
    db.Commit();

    // Reopening keeps the data.
    db.Close();
    db.Open(path);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from CONFIG"), 1);
}

// SQLite creates a missing file but not a missing folder, and it cannot open a folder as a
// database. A non-empty key is turned down by the wrapper with its own code, 1000.
TEST(SqliteOpen, FailuresRaiseAndLeaveTheConnectionClosed) {
    TempDir dir;
    makeDirs(dir / "afolder");
    struct Case {
        std::string path;
        std::string key;
        int code;
        const char* prefix;
    } cases[] = {
        {dir / "missing/sub/x.db", "", SQLITE_CANTOPEN, "SQLITE_CANTOPEN[]: unable to open database file"},
        {dir / "afolder", "", SQLITE_CANTOPEN, "SQLITE_CANTOPEN[]: unable to open database file"},
        {dir / "keyed.db", "secret", 1000, "WXSQLITE_ERROR[]: Database encryption keys are not supported"},
    };
    for (const Case& c : cases) {
        wxSQLite3Database db;
        wxSQLite3Exception e = expectSqlError([&] { db.Open(c.path, c.key); });
        EXPECT_EQ(e.GetErrorCode(), c.code) << c.path;
        EXPECT_TRUE(startsWith(e.GetMessage(), c.prefix)) << e.GetMessage();
        EXPECT_FALSE(db.IsOpen());
        // After a failed Open the connection must act as if it had never been opened, not hold on
        // to a half-open handle.
        EXPECT_EQ(expectSqlError([&] { db.ExecuteUpdate("select 1"); }).GetMessage(),
                  "WXSQLITE_ERROR[]: No Database opened");
    }
    EXPECT_FALSE(fileExists(dir / "keyed.db")) << "a refused key must not leave a file behind";
}

// SQLite reads the file header only when a statement needs it, so Open succeeds on any readable
// file and the error appears with the first query.
TEST(SqliteOpen, FileThatIsNoDatabaseFailsAtFirstUse) {
    TempDir dir;
    std::string path = dir / "notes.db";
    writeFile(path, std::string(200, 'x'));
    wxSQLite3Database db;
    db.Open(path);
    wxSQLite3Exception e = expectSqlError([&] { db.ExecuteQuery("select * from sqlite_master"); });
    EXPECT_EQ(e.GetErrorCode(), SQLITE_NOTADB);
    EXPECT_EQ(e.GetMessage(), "SQLITE_NOTADB[]: file is not a database");
    EXPECT_EQ(readFile(path), std::string(200, 'x')) << "the foreign file must stay untouched";
}

// Each operation must check for an open database first and raise the wrapper's own error, before
// any handle reaches SQLite.
TEST(SqliteOpen, ClosedDatabaseRefusesEveryOperation) {
    wxSQLite3Database db;
    std::vector<std::function<void()>> ops = {
        [&] { db.ExecuteUpdate("create table X (A)"); },
        [&] { db.ExecuteQuery("select 1"); },
        [&] { db.ExecuteScalar("select 1"); },
        [&] { db.PrepareStatement("select 1"); },
        [&] { db.Begin(); },
        [&] { db.Commit(); },
        [&] { db.Rollback(); },
        [&] { db.GetLastRowId(); },
        [&] { db.TableExists("X"); },
    };
    for (auto& op : ops) {
        wxSQLite3Exception e = expectSqlError(op);
        EXPECT_EQ(e.GetErrorCode(), 1000);
        EXPECT_EQ(e.GetMessage(), "WXSQLITE_ERROR[]: No Database opened");
    }
    db.Close();  // closing a closed database is harmless
}

TEST_F(SqliteAccess, BadSqlRaisesWithSqliteText) {
    // Empty SQL and a lone comment are no errors to SQLite, which compiles them to no statement at
    // all; the wrapper reports them itself with code 1000. The other cases carry SQLite's code and
    // text.
    struct Case {
        std::function<void()> op;
        int code;
        std::string prefix;
    } cases[] = {
        {[&] { db.ExecuteUpdate("selec nothing"); }, SQLITE_ERROR,
         "SQLITE_ERROR[]: near \"selec\": syntax error"},
        {[&] { db.ExecuteQuery("select * from NOSUCH"); }, SQLITE_ERROR,
         "SQLITE_ERROR[]: no such table: NOSUCH"},
        {[&] { db.ExecuteScalar("select NOPE from T"); }, SQLITE_ERROR,
         "SQLITE_ERROR[]: no such column: NOPE"},
        {[&] { db.PrepareStatement("insert into T values (?"); }, SQLITE_ERROR, "SQLITE_ERROR[]: "},
        {[&] { db.ExecuteQuery(""); }, 1000, "WXSQLITE_ERROR[]: Statement not accessible"},
        {[&] { db.PrepareStatement("-- only a comment"); }, 1000,
         "WXSQLITE_ERROR[]: Statement not accessible"},
        {[&] { db.Commit(); }, SQLITE_ERROR, "SQLITE_ERROR[]: cannot commit - no transaction is active"},
    };
    for (const Case& c : cases) {
        wxSQLite3Exception e = expectSqlError(c.op);
        EXPECT_EQ(e.GetErrorCode(), c.code) << e.GetMessage();
        EXPECT_TRUE(startsWith(e.GetMessage(), c.prefix)) << e.GetMessage();
    }

    db.ExecuteUpdate("insert into T (NAME) values ('a')");
    wxSQLite3Exception dup = expectSqlError([&] { db.ExecuteUpdate("insert into T (NAME) values ('a')"); });
    // The code keeps the extended value, while the text names only the family.
    EXPECT_EQ(dup.GetErrorCode(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(dup.GetMessage(), "SQLITE_CONSTRAINT[]: UNIQUE constraint failed: T.NAME");
    // The connection stays usable after an error.
    EXPECT_EQ(db.ExecuteScalar("select count(*) from T"), 1);
}

TEST_F(SqliteAccess, FormattedSqlQuotesEveryText) {
    const std::string hostile = "x'); drop table T; --";
    const std::string names[] = {"O'Brien", hostile, "", "ünïcödé ✓", "100%_sure"};
    wxSQLite3StatementBuffer sql;
    for (const std::string& name : names) {
        // %q doubles each single quote but adds none around the text, so the SQL supplies them:
        // O'Brien becomes 'O''Brien'. The quoted number still ends up as an integer, because the
        // BIG column has integer affinity.
        sql.Format("insert into T (NAME, N, BIG) values ('%q', %d, '%lld');", name.c_str(), -7,
                   static_cast<long long>(std::numeric_limits<std::int64_t>::max()));
        EXPECT_EQ(db.ExecuteUpdate(sql), 1);
        // The buffer is reused; the insert text is no longer needed once ExecuteUpdate has
        // returned.
        sql.Format("select * from T where NAME = '%q';", name.c_str());
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        ASSERT_TRUE(rs.NextRow()) << name;
        EXPECT_EQ(rs.GetString("NAME"), name);
        EXPECT_EQ(rs.GetInt("N"), -7);
        EXPECT_EQ(rs.GetInt64("BIG"), std::numeric_limits<std::int64_t>::max());
        EXPECT_FALSE(rs.NextRow());
    }
    EXPECT_TRUE(db.TableExists("T"));
    // One row for each of the five names: the one that contains a drop statement was stored as
    // plain text.
    EXPECT_EQ(db.ExecuteScalar("select count(*) from T"), 5);

    // %Q supplies the quotes itself and writes a bare NULL for a null pointer.
    EXPECT_STREQ(sql.Format("%Q and %Q", "it's", static_cast<const char*>(nullptr)), "'it''s' and NULL");
    // A doubled percent sign yields one, so the three signs in front of q are a literal percent
    // followed by %q.
    EXPECT_STREQ(sql.Format("LIKE '%%%q%%'", "a'b"), "LIKE '%a''b%'");
    // %w doubles double quotes, the form needed inside a quoted identifier.
    EXPECT_STREQ(sql.Format("\"%w\"", "we\"ird"), "\"we\"\"ird\"");
}

TEST_F(SqliteAccess, LikePatternsMatchEscapedTextLiterally) {
    // The names come in pairs: 50XYoff and aXb differ from their partners just where a wildcard or
    // an escape character could slip through.
    for (const char* name : {"50%_off", "50XYoff", "a\\b", "aXb"}) {
        db.ExecuteUpdate(std::string("insert into T (NAME) values ('") + name + "')");
    }
    // Without escaping, 50%_ would also match 50XYoff, and a lone % or _ would match all four
    // rows. The needle off has nothing to escape and finds two rows, which shows that the outer
    // wildcards still work.
    struct Case {
        std::string needle;
        int matches;
    } cases[] = {{"50%_", 1}, {"a\\b", 1}, {"%", 1}, {"_", 1}, {"off", 2}};
    wxSQLite3Statement stmt = db.PrepareStatement("select count(*) from T where NAME like ? escape '\\'");
    for (const Case& c : cases) {
        // The outer percent signs are added after escaping, or they would be taken literally too.
        // For 50%_ the pattern is %50\%\_%.
        stmt.Bind(1, "%" + wxSQLite3Database::EscapeLike(c.needle) + "%");
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        ASSERT_TRUE(rs.NextRow());
        EXPECT_EQ(rs.GetInt(0), c.matches) << c.needle;
    }
}

TEST_F(SqliteAccess, StatementBindsEveryKindAndReadsBack) {
    // The length is given because a plain C string would end at the NUL: a, NUL, b, quote and c
    // make five bytes.
    const std::string textWithNul("a\0b'c", 5);
    const std::string blob("\x00\x01\xff\x00", 4);
    wxSQLite3Statement ins =
        db.PrepareStatement("insert into T (ID, NAME, N, BIG, R, B) values (?, ?, ?, ?, ?, ?)");
    EXPECT_EQ(ins.GetParamCount(), 6);

    // Row 1: text with a NUL and a quote, ints at their limits, a double, a blob with NULs.
    ins.Bind(1, 1);
    ins.Bind(2, textWithNul);
    ins.Bind(3, std::numeric_limits<int>::min());
    ins.Bind(4, std::numeric_limits<std::int64_t>::min());
    ins.Bind(5, 2.5);
    ins.BindBlob(6, blob.data(), blob.size());
    EXPECT_EQ(ins.ExecuteUpdate(), 1);
    EXPECT_EQ(db.GetLastRowId(), 1);

    // Row 2 reuses the statement: C string, bool, unsigned and long long, empty blob, NULLs.
    ins.Bind(1, 2LL);
    // ExecuteUpdate has to leave the statement reset, since SQLite refuses to bind to one that is
    // still running.
    ins.Bind(2, "plain");
    ins.Bind(3, true);
    // The largest signed value still fits the column, so this unsigned number is accepted; the
    // maximum of the unsigned type is refused further down.
    ins.Bind(4, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    ins.BindNull(5);
    // A null pointer with length 0 must be stored as an empty blob. SQLite's own bind call turns a
    // null pointer into NULL, so the wrapper has to treat this case apart.
    ins.BindBlob(6, nullptr, 0);
    EXPECT_EQ(ins.ExecuteUpdate(), 1);

    // Row 3: every value NULL (a null C string binds NULL).
    ins.ClearBindings();
    // Bindings survive a reset in SQLite. Without ClearBindings above, N, BIG and B would still
    // hold the values of row 2.
    ins.Bind(1, 3u);
    ins.Bind(2, static_cast<const char*>(nullptr));
    EXPECT_EQ(ins.ExecuteUpdate(), 1);

    // SQLite integers are signed 64-bit, so this value must raise an error rather than be stored
    // as -1.
    wxSQLite3Exception range =
        expectSqlError([&] { ins.Bind(4, std::numeric_limits<std::uint64_t>::max()); });
    EXPECT_EQ(range.GetErrorCode(), SQLITE_RANGE);
    // Parameters count from 1, so with six of them 7 is the first index out of range.
    EXPECT_EQ(expectSqlError([&] { ins.Bind(7, 1); }).GetErrorCode(), SQLITE_RANGE);

    wxSQLite3ResultSet rs = db.ExecuteQuery("select ID, NAME, N, BIG, R, B from T order by ID");
    EXPECT_EQ(rs.GetColumnCount(), 6);
    // Columns count from 0, unlike parameters: index 4 is R, which was bound as parameter 5.
    EXPECT_EQ(rs.GetColumnName(4), "R");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetString("NAME"), textWithNul);
    EXPECT_EQ(rs.GetString(1), textWithNul);
    EXPECT_EQ(rs.GetInt("N"), std::numeric_limits<int>::min());
    EXPECT_EQ(rs.GetInt64(3), std::numeric_limits<std::int64_t>::min());
    EXPECT_DOUBLE_EQ(rs.GetDouble("R"), 2.5);
    EXPECT_EQ(rs.GetColumnType(5), SQLITE_BLOB);
    EXPECT_EQ(rs.GetBlob("B"), blob);

    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetAsString("NAME"), "plain");
    EXPECT_EQ(rs.GetInt(2), 1);
    EXPECT_TRUE(rs.GetBool("N"));
    EXPECT_EQ(rs.GetInt64("BIG"), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(rs.IsNull("R"));
    EXPECT_FALSE(rs.IsNull("B")) << "an empty blob is not NULL";
    EXPECT_EQ(rs.GetBlob(5), "");

    ASSERT_TRUE(rs.NextRow());
    // Starts at 1 because ID, column 0, was bound to 3.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(rs.GetColumnType(i), SQLITE_NULL) << i;
    EXPECT_FALSE(rs.NextRow());

    // Named parameters.
    wxSQLite3Statement sel = db.PrepareStatement("select NAME from T where ID = :id");
    // The colon is part of the parameter's name.
    sel.Bind(sel.GetParamIndex(":id"), 2);
    wxSQLite3ResultSet named = sel.ExecuteQuery();
    ASSERT_TRUE(named.NextRow());
    EXPECT_EQ(named.GetString(0), "plain");
    // SQLite itself answers 0 for an unknown name; the wrapper raises an error, so a misspelt name
    // does not pass for an index.
    EXPECT_EQ(expectSqlError([&] { sel.GetParamIndex(":nope"); }).GetErrorCode(), 1000);
}

TEST_F(SqliteAccess, NullColumnsReadAsTheGivenDefaults) {
    // Only ID is given, so the other five columns are NULL.
    db.ExecuteUpdate("insert into T (ID) values (1)");
    wxSQLite3ResultSet rs = db.ExecuteQuery("select * from T");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetInt("N", -1), -1);
    // With no default given, NULL reads as 0, as an empty string or as false, depending on the
    // getter.
    EXPECT_EQ(rs.GetInt("N"), 0);
    EXPECT_EQ(rs.GetInt64("BIG", 42), 42);
    EXPECT_DOUBLE_EQ(rs.GetDouble("R", 1.5), 1.5);
    EXPECT_EQ(rs.GetString("NAME", "none"), "none");
    EXPECT_EQ(rs.GetString("NAME"), "");
    EXPECT_EQ(rs.GetAsString("NAME"), "");
    EXPECT_FALSE(rs.GetBool("N"));
    EXPECT_TRUE(rs.IsNull(2));
    EXPECT_EQ(rs.GetColumnType(2), SQLITE_NULL);
    EXPECT_EQ(rs.GetBlob("B"), "");
    // A non-NULL column ignores the null value; GetAsString converts any type.
    EXPECT_EQ(rs.GetInt("ID", -1), 1);
    EXPECT_EQ(rs.GetAsString("ID"), "1");
}

TEST_F(SqliteAccess, ColumnsAreFoundByExactNameOnly) {
    db.ExecuteUpdate("insert into T (ID, NAME) values (1, 'x')");
    wxSQLite3ResultSet rs = db.ExecuteQuery("select * from T");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.FindColumnIndex("NAME"), 1);
    // The table has columns 0 to 5, so 6 is just past the end. Unknown names and bad indexes raise
    // the same error, whichever getter is called.
    std::vector<std::function<void()>> bad = {
        [&] { rs.GetString("name"); },  // differs only in case
        [&] { rs.GetInt("MISSING"); }, [&] { rs.GetAsString(""); }, [&] { rs.GetInt(6); },
        [&] { rs.GetColumnType(-1); }, [&] { rs.GetBool(99); },
    };
    for (auto& op : bad) EXPECT_EQ(expectSqlError(op).GetMessage(), "WXSQLITE_ERROR[]: Invalid field index");
}

TEST_F(SqliteAccess, ResultSetHandsOutEachRowOnce) {
    wxSQLite3Statement ins = db.PrepareStatement("insert into T (ID) values (?)");
    for (int i = 1; i <= 5; ++i) {
        ins.Bind(1, i);
        ins.ExecuteUpdate();
    }
    wxSQLite3ResultSet rs = db.ExecuteQuery("select ID from T order by ID");
    // Eof can be asked before the first NextRow, and here it tells that a row is waiting.
    EXPECT_FALSE(rs.Eof());
    std::vector<int> seen;
    while (rs.NextRow()) seen.push_back(rs.GetInt("ID"));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(rs.Eof());
    // sqlite3_step on a finished statement runs it again from the start, so the wrapper has to
    // remember that the end was reached.
    EXPECT_FALSE(rs.NextRow()) << "a finished result set must not start over";
    rs.Finalize();
    // A finished result set answers false, but a finalized one has no statement left and raises.
    EXPECT_EQ(expectSqlError([&] { rs.NextRow(); }).GetMessage(),
              "WXSQLITE_ERROR[]: Statement not accessible");

    wxSQLite3ResultSet none = db.ExecuteQuery("select ID from T where ID > 99");
    // An empty result is known to be at its end before NextRow is called, because ExecuteQuery
    // takes the first step itself.
    EXPECT_TRUE(none.Eof());
    EXPECT_FALSE(none.NextRow());

    // A change statement given to ExecuteQuery is carried out by its first step.
    db.ExecuteQuery("delete from T where ID = 1");
    // The delete ran although NextRow was never called on its result set; rows 2 to 5 remain.
    EXPECT_EQ(db.ExecuteScalar("select count(*) from T"), 4);

    // A statement's result set gives the statement back for the next run.
    wxSQLite3Statement sel = db.PrepareStatement("select count(*) from T where ID >= ?");
    for (int from : {2, 4}) {
        sel.Bind(1, from);
        // This result set ends with each pass and resets the statement, which the next Bind
        // depends on. Of ids 2 to 5, four are at least 2 and two are at least 4, hence 6 - from.
        wxSQLite3ResultSet c = sel.ExecuteQuery();
        ASSERT_TRUE(c.NextRow());
        EXPECT_EQ(c.GetInt(0), 6 - from);
    }
}

TEST_F(SqliteAccess, StepErrorOnALaterRowRaises) {
    // The second number is the smallest 64-bit integer. Its absolute value does not fit, so abs
    // fails on that row alone.
    db.ExecuteUpdate("insert into T (ID, BIG) values (1, 5), (2, -9223372036854775808)");
    wxSQLite3ResultSet rs = db.ExecuteQuery("select abs(BIG) as A from T order by ID");
    // The first row comes through because SQLite computes rows one step at a time.
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetInt64("A"), 5);
    wxSQLite3Exception e = expectSqlError([&] { rs.NextRow(); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_ERROR[]: integer overflow");
    // After the failed step the getters must not hand out the earlier row again.
    EXPECT_EQ(expectSqlError([&] { rs.GetInt(0); }).GetMessage(),
              "WXSQLITE_ERROR[]: Statement not accessible");
}

TEST_F(SqliteAccess, ScalarsAndChangeCounts) {
    EXPECT_EQ(db.ExecuteUpdate("insert into T (NAME, N) values ('a', 1), ('b', 2), ('c', NULL)"), 3);
    EXPECT_EQ(db.GetLastRowId(), 3);
    EXPECT_EQ(db.ExecuteUpdate("update T set N = 9 where N is not null"), 2);
    // The update set N to 9 in two rows and passed over the NULL one, so the sum is 18.
    EXPECT_EQ(db.ExecuteScalar("select sum(N) from T"), 18);
    EXPECT_EQ(db.ExecuteScalar("select N from T where NAME = 'c'"), 0) << "NULL reads as 0";
    // SQLite converts text by its leading digits.
    EXPECT_EQ(db.ExecuteScalar("select '12abc'"), 12);
    // A number too large for int is clamped to the maximum instead of losing its high bits.
    EXPECT_EQ(db.ExecuteScalar("select 99999999999"), std::numeric_limits<int>::max());
    // No row at all is an error, unlike a row that holds NULL.
    wxSQLite3Exception e = expectSqlError([&] { db.ExecuteScalar("select N from T where NAME = 'zz'"); });
    EXPECT_EQ(e.GetErrorCode(), 1000);
    EXPECT_EQ(e.GetMessage(), "WXSQLITE_ERROR[]: Invalid scalar query");
}

TEST_F(SqliteAccess, TableExistsIgnoresCaseButNotWildcards) {
    // In a LIKE pattern the underscore would match any character and LIMITXPATHS would pass for
    // this table, so the name has to be compared as plain text.
    db.ExecuteUpdate("create table LIMIT_PATHS (P text)");
    // The schema lists views next to tables; a view must not count as a table.
    db.ExecuteUpdate("create view V as select 1");
    struct Case {
        const char* name;
        bool exists;
    } cases[] = {
        {"T", true},  {"t", true},  {"limit_paths", true}, {"LIMITXPATHS", false},  {"LIMIT%", false},
        {"%", false}, {"V", false}, {"", false},           {"x' or '1'='1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(db.TableExists(c.name), c.exists) << c.name;

    db.ExecuteUpdate(("attach database '" + (dir / "other.db") + "' as OTHER").c_str());
    db.ExecuteUpdate("create table OTHER.ONLYTHERE (A)");
    EXPECT_TRUE(db.TableExists("onlythere", "OTHER"));
    // Without a schema name, a table in an attached database is not found.
    EXPECT_FALSE(db.TableExists("onlythere"));
    EXPECT_TRUE(db.TableExists("T", "main"));
    // A schema name is an identifier, never SQL.
    EXPECT_EQ(
        expectSqlError([&] { db.TableExists("T", "main.sqlite_master; drop table T; --"); }).GetErrorCode(),
        SQLITE_ERROR);
    // T is still there: the schema text was taken as one unknown name, and the drop inside it was
    // not run.
    EXPECT_TRUE(db.TableExists("T"));
}

TEST_F(SqliteAccess, BeginCommitAndRollback) {
    // Every one of these types must open a transaction, 7 included, although it lies outside the
    // run from 0 to 3. SQLite leaves autocommit mode while a transaction is open, so GetAutoCommit
    // shows whether one is.
    for (int type : {0, 1, 2, 3, 7}) {
        db.Begin(type);
        EXPECT_FALSE(db.GetAutoCommit()) << type;
        db.ExecuteUpdate("insert into T (N) values (1)");
        db.Rollback();
        EXPECT_TRUE(db.GetAutoCommit());
    }
    EXPECT_EQ(db.ExecuteScalar("select count(*) from T"), 0);

    db.Begin();
    db.ExecuteUpdate("insert into T (N) values (1)");
    db.Commit();
    EXPECT_EQ(db.ExecuteScalar("select count(*) from T"), 1);

    db.Begin();
    EXPECT_TRUE(startsWith(expectSqlError([&] { db.Begin(); }).GetMessage(),
                           "SQLITE_ERROR[]: cannot start a transaction within a transaction"));
    // The refused second Begin leaves the first transaction open, so there is still one to roll
    // back; with none open, Rollback would throw and fail the test.
    db.Rollback();
}

TEST_F(SqliteAccess, ScopedTransactionIsAllOrNothing) {
    {
        Brisel::Misc::SqliteTransaction tx(db);
        db.ExecuteUpdate("insert into T (NAME) values ('kept')");
        tx.commit();
        // Once committed, the object is inactive and its destructor has nothing left to undo.
        EXPECT_FALSE(tx.isActive());
    }
    {
        Brisel::Misc::SqliteTransaction tx(db);
        db.ExecuteUpdate("insert into T (NAME) values ('dropped')");
    }  // no commit
    // The block ended without a commit, so the destructor rolled back and autocommit is on again.
    EXPECT_TRUE(db.GetAutoCommit());

    // A failure halfway through a save undoes the rows written before it.
    auto save = [&](const std::vector<std::string>& names) {
        Brisel::Misc::SqliteTransaction tx(db, 2);
        // Declared after tx and so destroyed first: the statement is finalized before the
        // transaction rolls back.
        wxSQLite3Statement ins = db.PrepareStatement("insert into T (NAME) values (?)");
        for (const std::string& n : names) {
            ins.Bind(1, n);
            ins.ExecuteUpdate();
        }
        tx.commit();
    };
    // The name kept is in the table from the first block, so the third insert breaks the unique
    // constraint. The exception leaves save before commit, and a and b are undone with it.
    EXPECT_EQ(expectSqlError([&] {
                  save({"a", "b", "kept", "c"});
              }).GetErrorCode(),
              SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_TRUE(db.GetAutoCommit());

    {
        Brisel::Misc::SqliteTransaction tx(db);
        db.ExecuteUpdate("insert into T (NAME) values ('undone')");
        tx.rollback();
        EXPECT_FALSE(tx.isActive());
    }
    wxSQLite3ResultSet rs = db.ExecuteQuery("select NAME from T");
    std::vector<std::string> names;
    while (rs.NextRow()) names.push_back(rs.GetString(0));
    // Of all the names inserted above, only the one committed in the first block is left.
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST_F(SqliteAccess, CommitRefusedByAReaderIsRolledBack) {
    db.ExecuteUpdate("insert into T (NAME) values ('one'), ('two')");
    // The default wait is a minute; 20 milliseconds let the blocked commit give up quickly.
    db.SetBusyTimeout(20);

    wxSQLite3Database reader;
    reader.Open(path);
    // An unfinished query holds a shared lock, so the writer's commit cannot take the file.
    wxSQLite3ResultSet open = reader.ExecuteQuery("select * from T");
    // Only one of the two rows is fetched, which keeps the query running and its lock held.
    ASSERT_TRUE(open.NextRow());

    {
        Brisel::Misc::SqliteTransaction tx(db);
        // The insert itself succeeds: SQLite lets one writer prepare changes beside readers and
        // needs the file to itself only at commit.
        db.ExecuteUpdate("insert into T (NAME) values ('three')");
        wxSQLite3Exception e = expectSqlError([&] { tx.commit(); });
        EXPECT_EQ(e.GetErrorCode(), SQLITE_BUSY);
        // A failed commit leaves the transaction open, so the object must stay active for its
        // destructor to roll back.
        EXPECT_TRUE(tx.isActive());
    }
    EXPECT_TRUE(db.GetAutoCommit());
    // Finalizing ends the query and frees the reader's lock; the count that follows finds just the
    // two original rows.
    open.Finalize();
    EXPECT_EQ(reader.ExecuteScalar("select count(*) from T"), 2);
}

TEST_F(SqliteAccess, LockedDatabaseRaisesBusyAfterTheTimeout) {
    wxSQLite3Database other;
    EXPECT_EQ(other.GetBusyTimeout(), 60000);
    other.SetBusyTimeout(30);  // before Open: applied when it opens
    other.Open(path);

    db.Begin(3);  // exclusive: no other connection may read or write
    db.ExecuteUpdate("insert into T (NAME) values ('x')");
    // Reading, writing and Begin(2) must all fail. That Begin(2) fails by itself shows that it
    // asks for its lock at once, not at the first statement.
    for (auto op : std::vector<std::function<void()>>{
             [&] { other.ExecuteScalar("select count(*) from T"); },
             [&] { other.ExecuteUpdate("insert into T (NAME) values ('y')"); }, [&] { other.Begin(2); }}) {
        wxSQLite3Exception e = expectSqlError(op);
        EXPECT_EQ(e.GetErrorCode(), SQLITE_BUSY);
        EXPECT_EQ(e.GetMessage(), "SQLITE_BUSY[]: database is locked");
    }
    db.Commit();
    // The commit released the lock, and only x was stored; the refused insert of y left nothing
    // behind.
    EXPECT_EQ(other.ExecuteScalar("select count(*) from T"), 1);
}

TEST_F(SqliteAccess, TableInUseOnTheSameConnectionIsLocked) {
    db.ExecuteUpdate("insert into T (N) values (1), (2)");
    wxSQLite3ResultSet rs = db.ExecuteQuery("select * from T");
    ASSERT_TRUE(rs.NextRow());
    // The open result set is still reading T, so SQLite refuses to drop the table even on the same
    // connection. Waiting could not help here, and the error is LOCKED rather than BUSY.
    wxSQLite3Exception e = expectSqlError([&] { db.ExecuteUpdate("drop table T"); });
    // The mask keeps the primary code, so an extended variant of the error passes as well.
    EXPECT_EQ(e.GetErrorCode() & 0xff, SQLITE_LOCKED);
    EXPECT_TRUE(startsWith(e.GetMessage(), "SQLITE_LOCKED[]: ")) << e.GetMessage();
}

TEST_F(SqliteAccess, ResultSetOutlivingCloseStaysReadable) {
    db.ExecuteUpdate("insert into T (NAME) values ('late')");
    wxSQLite3ResultSet rs = db.ExecuteQuery("select NAME from T");
    wxSQLite3Statement stmt = db.PrepareStatement("select 1");
    // rs has not handed out its row yet and stmt is still prepared. Close must neither fail
    // because of them nor take their statements away.
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetString(0), "late");
    EXPECT_FALSE(rs.NextRow());
    // Moving result sets and statements keeps one owner of each SQLite statement.
    wxSQLite3ResultSet moved = std::move(rs);
    wxSQLite3Statement movedStmt = std::move(stmt);
    // The moved-from object has given its statement up; if both still held it, it would be
    // finalized twice.
    EXPECT_FALSE(stmt.IsOk());
    EXPECT_TRUE(movedStmt.IsOk());
}
