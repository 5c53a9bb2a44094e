// The sync database's schema: creation, the VERSION row, migration of every older schema
// version, the lookup indexes, the LIMITPATHS totals and the file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using Brisel::Sync::KwSyncDB;

namespace {

// The tests compare whole vectors with ==, so the order of the columns counts as well as their
// names. SQLite's ALTER TABLE ADD appends a column, so those gained in later versions stand last,
// in the order the versions added them; a migrated table then matches a newly created one.
const std::vector<std::string> kObjectColumnsV6 = {
    "OBJID",          "TYPE",        "NAME",      "PARENT",        "FULLPATH",       "SIZE",
    "MODIFIED",       "ATTRIBS",     "FLAGS",     "FRIENDLY",      "UPDATEDVERSION", "UPDATEDPEER",
    "CREATEDVERSION", "CREATEDPEER", "ISDELETED", "SYNCFOLDER",    "LOCALPARENT",    "LOCALFULLPATH",
    "FILECRC",        "FILEMOD",     "FILEID",    "DEFERREDDELETE"};
const std::vector<std::string> kLimitPathColumnsV6 = {
    "PATH", "LOCALPATH", "SYNCPERMISSIONS", "SYNCTYPE", "SYNCDISABLED", "TOTALFILES", "TOTALSIZE"};

// The runs of spaces and tabs are part of the expected value. SQLite keeps a statement's inner
// whitespace in sqlite_master, and the new-file test compares that text with this one character by
// character, so reformatting the string makes that test fail.
const char* const kActivityCreate =
    "CREATE TABLE ACTIVITY                                  (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT,"
    "                                  DATE TEXT,                                  LEVEL INTEGER,"
    "                                  TYPE INTEGER,                                  MESSAGE TEXT, "
    "\t\t\t\t\t\t\t\t FULLPATH TEXT, \t\t\t\t\t\t\t\t FRIENDLY TEXT);";

// The tables as a file of schema version `version` held them: OBJECT gained FILECRC and
// FILEMOD in 2, FILEID in 5 and DEFERREDDELETE in 6; LIMITPATHS gained SYNCTYPE and
// SYNCDISABLED in 3, TOTALFILES and TOTALSIZE in 4. Each holds a few rows.
void makeFixture(const std::string& file, int version) {
    // The eighteen columns of version 1. The statement is left without its closing bracket so that
    // the version checks below can append to it.
    std::string object =
        "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, FULLPATH TEXT, "
        "SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, UPDATEDVERSION integer, "
        "UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, ISDELETED integer, SYNCFOLDER TEXT, "
        "LOCALPARENT TEXT, LOCALFULLPATH TEXT";
    // The checks build on each other instead of choosing one case. Version 5 passes the first two
    // and gets FILECRC, FILEMOD and FILEID but not DEFERREDDELETE, 21 columns in all; version 6
    // passes all three and reaches 22.
    if (version >= 2) object += ", FILECRC TEXT, FILEMOD TEXT";
    if (version >= 5) object += ", FILEID TEXT";
    if (version >= 6) object += ", DEFERREDDELETE integer";
    object += ");";
    std::string limitPaths =
        "CREATE TABLE LIMITPATHS (PATH TEXT PRIMARY KEY, LOCALPATH TEXT, SYNCPERMISSIONS INTEGER";
    // Versions 1 and 2 keep three columns, version 3 has five, and 4 and above have the full
    // seven.
    if (version >= 3) limitPaths += ", SYNCTYPE INTEGER, SYNCDISABLED INTEGER";
    if (version >= 4) limitPaths += ", TOTALFILES BIGINT, TOTALSIZE BIGINT";
    limitPaths += ");";

    // No CREATE INDEX appears here, even for version 6. When hasIndexOn finds an index after an
    // open, it was that open that made it.
    std::string sql = object + kActivityCreate +
                      "CREATE TABLE SYNCFOLDERS (NAME TEXT PRIMARY KEY, STATUSSET TEXT);"
                      "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));"
                      "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);" +
                      limitPaths + "CREATE TABLE EXTERNALPATHS (PATH TEXT PRIMARY KEY);";
    // NOTES starts empty, so a later 'Updated' shows that a migration step rewrote the row.
    sql += "INSERT INTO VERSION VALUES (" + std::to_string(version) + ", 'OK', '');";
    // Three live files (one flagged SKIP), a deleted file and a folder in /Docs.
    const char* rows[][5] = {{"00000000-0000-0000-0000-000000000001", "1", "a.txt", "100", "0"},
                             {"00000000-0000-0000-0000-000000000002", "1", "b.txt", "250", "0"},
                             {"00000000-0000-0000-0000-000000000003", "1", "gone.txt", "999", "1"},
                             {"00000000-0000-0000-0000-000000000004", "0", "Sub", "0", "0"}};
    // The insert names its columns because the table's width depends on the version. A file that
    // already has FILECRC, FILEID or DEFERREDDELETE gets NULL there, which is why the migration
    // test checks the fill values only for versions that lacked the column.
    for (const auto& row : rows) {
        sql += std::string(
                   "INSERT INTO OBJECT (OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, "
                   "FRIENDLY, UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, "
                   "SYNCFOLDER, LOCALPARENT, LOCALFULLPATH) VALUES ('") +
               row[0] + "', " + row[1] + ", '" + row[2] + "', '/Docs', '/Docs/" + row[2] + "', " + row[3] +
               ", 7, '', '', '" + row[2] + "', 11, 'srv', 10, 'srv', " + row[4] + ", '/Docs', '', '" +
               row[2] + "');";
    }
    // The sizes make a wrong total easy to recognise. The counted files give 100 + 250 = 350;
    // including this skipped one would give 5350, and including the deleted one 1349.
    sql +=
        "INSERT INTO OBJECT (OBJID, TYPE, NAME, FULLPATH, SIZE, FLAGS, ISDELETED, SYNCFOLDER) VALUES "
        "('00000000-0000-0000-0000-000000000005', 1, 's', '/Docs/s', 5000, 'SKIP', 0, '/Docs');";
    sql += "INSERT INTO SYNCFOLDERS VALUES ('/Docs', 'srv,11;');";
    sql += "INSERT INTO CONFIG VALUES ('config', 'url', 'https://example.invalid');";
    // Both rows leave the later columns out, so from version 4 on the totals start as NULL. /Docs
    // gets its totals from the records above, while /Empty has no records and shows what happens
    // to a row with nothing to count.
    sql += "INSERT INTO LIMITPATHS (PATH, LOCALPATH, SYNCPERMISSIONS) VALUES ('/Docs', '/home/u/Docs', 1);";
    sql += "INSERT INTO LIMITPATHS (PATH, LOCALPATH, SYNCPERMISSIONS) VALUES ('/Empty', '/home/u/Empty', 0);";
    execSql(file, sql);
}

bool hasIndexOn(const std::string& file, const std::string& column) {
    auto indexes =
        queryColumn(file, "select name from sqlite_master where type='index' and tbl_name='OBJECT';");
    for (const auto& index : indexes) {
        auto cols = queryColumn(file, "select name from pragma_index_info('" + index + "');");
        if (cols.size() == 1 && cols[0] == column) return true;
    }
    return false;
}

// GoogleTest builds a new fixture object for each test, so no database is shared between them. The
// member file is just a path: nothing exists there until a test opens a database or calls
// makeFixture. It is initialised from dir and so has to be declared after it.
class SyncDBSchemaTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string file = dir / "dunmere.db";
};

TEST_F(SyncDBSchemaTest, NewFileGetsEveryTableAtVersionSix) {
    // The capture has to exist before open, because the messages of interest are written while the
    // file is being created.
    LogCapture log("Sync");
    KwSyncDB db;
    ASSERT_TRUE(db.open(file));

    EXPECT_EQ(tableColumns(file, "OBJECT"), kObjectColumnsV6);
    EXPECT_EQ(tableColumns(file, "LIMITPATHS"), kLimitPathColumnsV6);
    for (const char* table : {"ACTIVITY", "SYNCFOLDERS", "CONFIG", "VERSION", "EXTERNALPATHS"})
        EXPECT_FALSE(tableColumns(file, table).empty()) << table;
    // SQLite keeps the statement without its final ';'.
    std::string activity = kActivityCreate;
    activity.pop_back();
    EXPECT_EQ(queryText(file, "select sql from sqlite_master where name='ACTIVITY';"), activity);

    std::string status, notes;
    EXPECT_EQ(db.readVersion(status, notes), 6);
    EXPECT_EQ(status, "OK");
    // VERSIONID is the primary key, so rows with different numbers could stand side by side. The
    // count rules out a leftover row that readVersion alone would not reveal.
    EXPECT_EQ(queryInt(file, "select count(*) from VERSION;"), 1);

    // A new file is made at the current version: no migration step runs against columns it
    // already has, and nothing is logged as an error.
    EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR), std::vector<std::string>{});

    for (const char* column : {"SYNCFOLDER", "FULLPATH", "LOCALFULLPATH"})
        EXPECT_TRUE(hasIndexOn(file, column));
}

TEST_F(SyncDBSchemaTest, DatabaseFileIsOwnerOnlyInsidePrivateDataFolder) {
    const std::string folder = dir / "cfg/Quenzar";
    makeDirs(dir / "cfg");
    ::chmod((dir / "cfg").c_str(), 0755);
    // Just the parent exists at this point, so the call has to create the folder itself as well as
    // set its mode.
    ASSERT_TRUE(Brisel::Sync::preparePrivateFolder(folder));
    KwSyncDB db;
    ASSERT_TRUE(db.open(folder + "/dunmere.db"));
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode but keeps setuid, setgid and sticky, so the
    // comparison is with the exact mode and not just the access bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((folder + "/dunmere.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An existing data folder that others could read is made private.
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(Brisel::Sync::preparePrivateFolder(folder));
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A regular file standing where the folder should be has to be reported as a failure.
    writeFile(dir / "plainfile", "x");
    EXPECT_FALSE(Brisel::Sync::preparePrivateFolder(dir / "plainfile"));
}

// Every older schema version migrates to 6: new columns appear with '' or 0 in existing rows,
// the rows keep their values, LIMITPATHS gets fresh totals and OBJECT gets its indexes.
TEST_F(SyncDBSchemaTest, EveryOlderVersionMigratesToSix) {
    // Version 6 takes part as the control case: it needs no migration, so its NOTES and its NULL
    // totals must come through unchanged.
    for (int version = 1; version <= 6; ++version) {
        SCOPED_TRACE("from version " + std::to_string(version));
        TempDir own;
        const std::string path = own / "dunmere.db";
        makeFixture(path, version);
        LogCapture log("Sync");
        {
            // The block ends the life of db before the checks, so they look at what a finished
            // session left in the file.
            KwSyncDB db;
            ASSERT_TRUE(db.open(path));
        }
        EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR), std::vector<std::string>());
        // The message carries the number found when the file was opened, not the one reached
        // afterwards: a file from version 2 logs 2 although it ends at 6.
        EXPECT_EQ(log.count("KwSyncDB::DB Version is at " + std::to_string(version)), 1);
        // Comparing the whole column also proves that one row is left, so a migration must replace
        // the old VERSION row and not add another beside it.
        EXPECT_EQ(queryColumn(path, "select VERSIONID || ',' || STATUS || ',' || NOTES from VERSION;"),
                  std::vector<std::string>{version == 6 ? "6,OK," : "6,OK,Updated"});
        EXPECT_EQ(tableColumns(path, "OBJECT"), kObjectColumnsV6);
        EXPECT_EQ(tableColumns(path, "LIMITPATHS"), kLimitPathColumnsV6);

        // In SQL, joining anything with NULL gives NULL, so a single "|" means that both columns
        // hold '' in all five rows. A row that differed would add a second distinct value.
        if (version < 2) {
            EXPECT_EQ(queryColumn(path, "select distinct FILECRC || '|' || FILEMOD from OBJECT;"),
                      std::vector<std::string>{"|"});
        }
        if (version < 5) {
            EXPECT_EQ(queryColumn(path, "select distinct FILEID from OBJECT;"), std::vector<std::string>{""});
        }
        // typeof tells the integer 0 from the text '0' and from NULL, which the bare value might
        // hide.
        if (version < 6) {
            EXPECT_EQ(
                queryColumn(path, "select distinct typeof(DEFERREDDELETE) || DEFERREDDELETE from OBJECT;"),
                std::vector<std::string>{"integer0"});
        }
        if (version < 3) {
            EXPECT_EQ(queryColumn(path, "select distinct SYNCTYPE || ',' || SYNCDISABLED from LIMITPATHS;"),
                      std::vector<std::string>{"0,0"});
        }
        // Totals: two live, unskipped files of 100 and 250 bytes; the folder without records
        // keeps what it had (0 after the migration added the columns, NULL in a file that had
        // them all along).
        EXPECT_EQ(
            queryText(path, "select TOTALFILES || ',' || TOTALSIZE from LIMITPATHS where PATH='/Docs';"),
            "2,350");
        EXPECT_EQ(queryText(path, "select ifnull(TOTALFILES, 'null') from LIMITPATHS where PATH='/Empty';"),
                  version < 4 ? "0" : "null");

        // Existing rows are untouched.
        EXPECT_EQ(queryInt(path, "select count(*) from OBJECT;"), 5);
        // The expected text is the four values run together: b.txt, 250, srv and 11.
        EXPECT_EQ(queryText(path,
                            "select NAME || SIZE || UPDATEDPEER || UPDATEDVERSION from OBJECT where "
                            "OBJID='00000000-0000-0000-0000-000000000002';"),
                  "b.txt250srv11");
        EXPECT_EQ(queryText(path, "select STATUSSET from SYNCFOLDERS;"), "srv,11;");
        EXPECT_EQ(queryText(path, "select VALUE from CONFIG;"), "https://example.invalid");
        for (const char* column : {"SYNCFOLDER", "FULLPATH", "LOCALFULLPATH"})
            EXPECT_TRUE(hasIndexOn(path, column));

        // Opening again changes nothing.
        const std::string before = dumpDatabase(path);
        {
            KwSyncDB db;
            ASSERT_TRUE(db.open(path));
        }
        EXPECT_EQ(dumpDatabase(path), before);
    }
}

TEST_F(SyncDBSchemaTest, FailedGroupIsLoggedAndTheStepStillAdvances) {
    makeFixture(file, 3);
    // Adding the column beforehand makes the step from 3 to 4 fail, since SQLite refuses a second
    // column of the same name.
    execSql(file, "ALTER TABLE LIMITPATHS ADD TOTALFILES BIGINT;");
    LogCapture log("Sync");
    KwSyncDB db;
    ASSERT_TRUE(db.open(file));
    auto errors = log.texts(Poco::Message::PRIO_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    // Calling rfind with position 0 looks at the start of the string alone, so this is a prefix
    // test. The rest of the message is SQLite's own text, checked separately below.
    EXPECT_EQ(
        errors[0].rfind("KwSyncDB Exception while adding column TOTALFILES and updating to version 4...", 0),
        0u);
    EXPECT_NE(errors[0].find("duplicate column"), std::string::npos);
    // TOTALSIZE was not in the prepared file, so its presence shows that the failure over
    // TOTALFILES did not stop the remaining work. The version below also has to reach 6, not stay
    // at 3.
    EXPECT_EQ(tableColumns(file, "LIMITPATHS"), kLimitPathColumnsV6);
    std::string status, notes;
    EXPECT_EQ(db.readVersion(status, notes), 6);
}

// A file whose version we cannot read or do not know is left exactly as it is, indexes
// included, and refused each time it is opened.
TEST_F(SyncDBSchemaTest, UnknownVersionLeavesFileUnchangedAndIsRefused) {
    struct Case {
        const char* name;
        const char* versionSql;
        const char* logged;
    };
    // With no row at all the logged number is -1, the same value readVersion returns in that case.
    // The other two cases lie just outside the known range of 1 to 6.
    const Case cases[] = {
        {"empty VERSION", "DELETE FROM VERSION;", "KwSyncDB::DB Version is at -1; Expected version is :6"},
        {"version 7", "UPDATE VERSION SET VERSIONID = 7;",
         "KwSyncDB::DB Version is at 7; Expected version is :6"},
        {"version 0", "UPDATE VERSION SET VERSIONID = 0;",
         "KwSyncDB::DB Version is at 0; Expected version is :6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir own;
        const std::string path = own / "dunmere.db";
        // The fixture is at the current version but has no lookup indexes. An open that built them
        // before checking the version would therefore change the dump.
        makeFixture(path, 6);
        execSql(path, c.versionSql);
        const std::string before = dumpDatabase(path);
        LogCapture log("Sync");
        // The second attempt shows that a refusal leaves nothing behind that would let the next
        // open succeed. One message per attempt gives the count of 2 below.
        for (int attempt = 0; attempt < 2; ++attempt) {
            KwSyncDB db;
            EXPECT_FALSE(db.open(path));
        }
        EXPECT_EQ(log.count(c.logged), 2);
        EXPECT_EQ(dumpDatabase(path), before);
    }
}

TEST_F(SyncDBSchemaTest, MissingTableIsCreatedWithoutOtherChanges) {
    makeFixture(file, 6);
    execSql(file, "DROP TABLE EXTERNALPATHS;");
    KwSyncDB db;
    ASSERT_TRUE(db.open(file));
    EXPECT_EQ(tableColumns(file, "EXTERNALPATHS"), std::vector<std::string>{"PATH"});
    // The expected "6" is the version followed by empty notes. Had a migration step run, the text
    // would be "6Updated".
    EXPECT_EQ(queryColumn(file, "select VERSIONID || NOTES from VERSION;"), std::vector<std::string>{"6"});
}

// The old row goes only together with the new one: a failing insert leaves VERSION as it was,
// so the file stays usable.
TEST_F(SyncDBSchemaTest, WriteVersionIsAllOrNothing) {
    KwSyncDB db;
    ASSERT_TRUE(db.open(file));
    // RAISE(ABORT) undoes just the statement that fired the trigger. A delete of the old row
    // carried out earlier would stand unless writeVersion rolls it back too, and that is what this
    // test is after.
    execSql(file,
            "CREATE TRIGGER refuse BEFORE INSERT ON VERSION BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    LogCapture log("Sync");
    EXPECT_FALSE(db.writeVersion(7, "OK", "x"));
    EXPECT_EQ(log.count("refused"), 1);
    std::string status, notes;
    EXPECT_EQ(db.readVersion(status, notes), 6);
    execSql(file, "DROP TRIGGER refuse;");
    db.close();
    // If the old row had been lost, the version would read as -1 and this open would be refused.
    KwSyncDB reopened;
    EXPECT_TRUE(reopened.open(file));
}

TEST_F(SyncDBSchemaTest, ReadVersionWithoutRowLeavesOutputs) {
    KwSyncDB db;
    ASSERT_TRUE(db.open(file));
    execSql(file, "DELETE FROM VERSION;");
    // The preset values reveal whether the outputs were written. With no row they keep what the
    // caller put in, so the return value of -1 has to be checked before status or notes are used.
    std::string status = "s", notes = "n";
    EXPECT_EQ(db.readVersion(status, notes), -1);
    EXPECT_EQ(status, "s");
    EXPECT_EQ(notes, "n");
}

}  // namespace
