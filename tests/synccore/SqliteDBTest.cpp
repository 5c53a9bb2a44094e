/*
 * Exercises the SQLite connection owner through a small subclass that creates one counter row and
 * exposes the inherited connection and mutex. The tests cover opening, reopening and closing, the
 * lock held meanwhile, the integrity check and the text logged for row changes. Log output is
 * observed by putting a capturing channel on a Poco logger before the code that logs is run.
 * Database files live in a temporary folder made by the test that needs them.
 */
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "synccore/SqliteDB.h"

using namespace dunmere::test;

namespace {

// Collects what a logger writes.
class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        // Guards the list, since a Poco channel can be called from whichever thread logs.
        std::lock_guard<std::mutex> lock(m);
        lines.push_back({msg.getPriority(), msg.getSource(), msg.getText()});
    }
    struct Line {
        Poco::Message::Priority priority;
        std::string source;
        std::string text;
    };
    // Returns a copy, so a test can index the lines after the lock is released. Earlier lines are
    // kept, so counts grow over a test.
    std::vector<Line> taken() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }

private:
    std::mutex m;
    std::vector<Line> lines;
};

Poco::AutoPtr<CaptureChannel> capture(Poco::Logger& logger) {
    Poco::AutoPtr<CaptureChannel> channel(new CaptureChannel);
    logger.setChannel(channel);
    // Trace is the lowest priority in use here; a higher level would drop the quick check's result
    // line before it reached the channel.
    logger.setLevel(Poco::Message::PRIO_TRACE);
    return channel;
}

// A database with one counter table; its operations hold the owner's lock like the engine's
// databases do.
class CounterDB : public Brisel::Misc::SqliteDB {
public:
    bool createResult = true;
    int createCalls = 0;
    // Optional hook, run inside createTables before the table is touched; an empty function is
    // skipped.
    std::function<void()> duringCreate;

    bool createTables() override {
        ++createCalls;
        if (duringCreate) duringCreate();
        // The guard keeps an existing counter when the same file is opened again, instead of
        // failing on a second create.
        if (!database->TableExists("COUNTER")) {
            database->ExecuteUpdate("create table COUNTER (ID integer primary key, VALUE integer)");
            database->ExecuteUpdate("insert into COUNTER values (1, 0)");
        }
        return createResult;
    }

    int value() {
        Poco::Mutex::ScopedLock lock(mutex);
        return database->ExecuteScalar("select VALUE from COUNTER where ID = 1");
    }

    // Read, then write: two statements that must not interleave with another thread's pair.
    void increment() {
        Poco::Mutex::ScopedLock lock(mutex);
        int v = value();  // takes the recursive lock again
        // Invites a switch between read and write. Without the lock two threads could both read 5
        // and both write 6, losing one increment.
        std::this_thread::yield();
        wxSQLite3StatementBuffer sql;
        sql.Format("update COUNTER set VALUE = %d where ID = 1;", v + 1);
        database->ExecuteUpdate(sql);
    }

    // Hands out a shared pointer, so a test can keep the old connection object alive after the
    // owner has replaced it.
    boost::shared_ptr<wxSQLite3Database> connection() { return database; }
    Poco::Mutex& lock() { return mutex; }
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // A missing file gives 0, which cannot be mistaken for the expected 0600.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Overwrites the first cell pointer of page 3 so that SQLite's quick check reports a problem
// (as a result row, not an error).
void damageThirdPage(const std::string& path) {
    // Opening for both input and output keeps the file's content; output alone would truncate it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so with 4096-byte pages page 3 starts at 8192. The 8 skips the
    // header of a leaf page, giving offset 8200. The file must have been built with that page
    // size.
    f.seekp(4096 * 2 + 8);
    const char bad[2] = {0x00, 0x05};
    f.write(bad, 2);
}

}  // namespace

TEST(SqliteDB, OpenCreatesTheFileOwnerOnlyAndReturnsCreateTables) {
    TempDir dir;
    std::string path = dir / "dunmere.db";
    // With this mask a file created in the ordinary way ends up as 0644, so finding 0600 below
    // shows that open itself narrows the mode.
    mode_t old = ::umask(022);
    CounterDB db;
    EXPECT_FALSE(db.isOpen());
    EXPECT_TRUE(db.open(path, ""));
    ::umask(old);
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.createCalls, 1);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(db.value(), 0);

    // A false result from createTables is passed on but does not undo the open: the connection
    // remains usable.
    db.createResult = false;
    EXPECT_FALSE(db.open(path, "")) << "open gives what createTables gives";
    EXPECT_TRUE(db.isOpen());
}

TEST(SqliteDB, OpenTwiceClosesTheFirstConnection) {
    TempDir dir;
    CounterDB db;
    ASSERT_TRUE(db.open(dir / "a.db"));
    // This extra reference keeps the first object alive, so it can still be asked whether it was
    // closed, and its address cannot be reused by the second one.
    boost::shared_ptr<wxSQLite3Database> first = db.connection();
    ASSERT_TRUE(db.open(dir / "b.db"));
    EXPECT_FALSE(first->IsOpen());
    EXPECT_NE(db.connection(), first);
    EXPECT_TRUE(db.connection()->IsOpen());
    db.increment();
    EXPECT_EQ(db.value(), 1);

    db.close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.connection());
    db.close();  // twice is harmless
}

// Before any open there is no connection to work on; close must cope with that and quickCheck must
// answer false.
TEST(SqliteDB, NeverOpenedOwnerClosesQuietlyAndFailsTheCheck) {
    CounterDB db;
    db.close();
    EXPECT_FALSE(db.quickCheck());
    EXPECT_FALSE(db.isOpen());
}

TEST(SqliteDB, FailedOpenRaisesAndReleasesTheLock) {
    TempDir dir;
    CounterDB db;
    try {
        // SQLite creates a missing file but not missing folders, so this path cannot be opened and
        // createTables is never reached.
        db.open(dir / "no/such/folder/x.db");
        FAIL() << "expected wxSQLite3Exception";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), SQLITE_CANTOPEN);
    }
    EXPECT_EQ(db.createCalls, 0);
    EXPECT_FALSE(db.isOpen());
    ASSERT_TRUE(db.connection()) << "the new, closed connection object stays";
    // The try must come from another thread: the mutex is recursive, so this thread would get it
    // even if open had left it locked.
    std::thread other([&] {
        EXPECT_TRUE(db.lock().tryLock());
        db.lock().unlock();
    });
    other.join();

    // The folder exists this time, so the exception goes with the key argument and not with the
    // path.
    EXPECT_THROW(db.open(dir / "k.db", "key"), wxSQLite3Exception);
}

TEST(SqliteDB, QuickCheckReportsAndLogs) {
    Poco::AutoPtr<CaptureChannel> log = capture(Poco::Logger::get("UserManager"));
    TempDir dir;
    // Creates nothing, so open runs no statement of its own on the broken files and the trouble
    // first shows in quickCheck.
    struct NoTables : Brisel::Misc::SqliteDB {
        bool createTables() override { return true; }
    };

    CounterDB sound;
    ASSERT_TRUE(sound.open(dir / "sound.db"));
    EXPECT_TRUE(sound.quickCheck());
    auto lines = log->taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "DB Quick Check Result: ok");
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_TRACE);

    // One table over several pages, then a damaged leaf page: the check answers with a problem row.
    std::string damaged = dir / "damaged.db";
    {
        // The inner scope closes this connection before the file's bytes are changed behind
        // SQLite's back.
        wxSQLite3Database raw;
        raw.Open(damaged);
        // The page size only takes effect if set before the first table is created, and
        // damageThirdPage relies on it.
        raw.ExecuteUpdate("PRAGMA page_size = 4096; create table FILLER (A text)");
        wxSQLite3Statement ins = raw.PrepareStatement("insert into FILLER values (?)");
        // 200 rows of 100 characters need at least 20000 bytes, so the table spreads well past
        // page 3.
        for (int i = 0; i < 200; ++i) {
            ins.Bind(1, std::string(100, 'x'));
            ins.ExecuteUpdate();
        }
    }
    damageThirdPage(damaged);
    NoTables bad;
    ASSERT_TRUE(bad.open(damaged));
    EXPECT_FALSE(bad.quickCheck());
    lines = log->taken();
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the rest of the message is left open.
    EXPECT_EQ(lines[1].text.rfind("DB Quick Check Result: *** in database main ***", 0), 0u) << lines[1].text;
    EXPECT_EQ(lines[1].priority, Poco::Message::PRIO_TRACE);

    // A file that is no database: the check's own error is logged and gives false.
    std::string junk = dir / "junk.db";
    writeFile(junk, std::string(300, 'j'));
    NoTables notDb;
    // SQLite does not read the header until a statement needs it, so opening junk succeeds and the
    // check is the first to fail.
    ASSERT_TRUE(notDb.open(junk));
    EXPECT_FALSE(notDb.quickCheck());
    lines = log->taken();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].text, "SQLITE_NOTADB[]: file is not a database");
    EXPECT_EQ(lines[2].priority, Poco::Message::PRIO_ERROR);
}

TEST(SqliteDB, CreateTablesRunsUnderTheLock) {
    TempDir dir;
    CounterDB db;
    // Starts as true so that the test also fails if the hook never runs.
    bool otherGotLock = true;
    db.duringCreate = [&] {
        std::thread other([&] {
            // Must be a try: open holds the lock while the hook waits for this thread, so a
            // blocking lock would never return.
            otherGotLock = db.lock().tryLock();
            if (otherGotLock) db.lock().unlock();
        });
        other.join();
    };
    ASSERT_TRUE(db.open(dir / "x.db"));
    EXPECT_FALSE(otherGotLock);
}

TEST(SqliteDB, LockSerialisesThreadsOnOneConnection) {
    TempDir dir;
    CounterDB db;
    ASSERT_TRUE(db.open(dir / "counter.db"));

    const int threads = 4, rounds = 100;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                // An exception leaving a thread function would end the whole process, so failures
                // are counted and checked after the joins.
                try {
                    db.increment();
                } catch (const wxSQLite3Exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads times 100 rounds must give exactly 400; a lost update would leave less.
    EXPECT_EQ(db.value(), threads * rounds) << "no read-then-write pair may interleave";

    // open waits for a thread that holds the lock.
    std::atomic<bool> reopened{false};
    db.lock().lock();
    std::thread opener([&] {
        db.open(dir / "counter.db");
        reopened = true;
    });
    // Gives the opener time to reach the lock. If it starts late the flag is still false, so a
    // slow machine does not break the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(reopened.load());
    db.lock().unlock();
    opener.join();
    EXPECT_TRUE(reopened.load());
    // Still 400, because reopening the same file finds the table and leaves its row alone.
    EXPECT_EQ(db.value(), threads * rounds);
}

TEST(SqliteDB, LogCallbackDescribesRowChanges) {
    Poco::AutoPtr<CaptureChannel> log = capture(Poco::Logger::root());
    Brisel::Misc::SQLLogCallback hook;
    struct Case {
        int type;
        const char* text;
    } cases[] = {
        {18, "SQL:INSERT row 7 in table t of database main"},
        {9, "SQL:DELETE row 7 in table t of database main"},
        {23, "SQL:UPDATE row 7 in table t of database main"},
        {1, "SQL:7 in table t of database main"},
    };
    // The callback is called directly, so no database is needed. A type other than insert, delete
    // or update gets no verb, as the last case shows.
    for (const Case& c : cases) hook.UpdateCallback(c.type, "main", "t", 7);
    auto lines = log->taken();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, cases[i].text);
        EXPECT_EQ(lines[i].priority, Poco::Message::PRIO_INFORMATION);
    }

    wxSQLite3Hook base;
    // In wxSQLite3 a true result would turn the commit into a rollback, so the default must be
    // false.
    EXPECT_FALSE(base.CommitCallback());
}
