/*
 * Lets tests look at and steer what the engine does not show them: database content, the
 * statements run on it, items in the Trash, and the moment before a loop waits. The database
 * helpers open a connection of their own for each call. The statement log and the loop stop both
 * work through process-wide state that a callback reads on the engine's threads, so only one of
 * each can be in use at a time, and each has to exist before the connection is opened or the wait
 * begins.
 */
#include "EngineTestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "synccore/LoopWake.h"

#include "platform/Folders.h"
#include "support/TestSupport.h"

namespace dunmere::test {

void execSql(const std::string& file, const std::string& sql) {
    wxSQLite3Database db;
    db.Open(file);
    db.ExecuteUpdate(sql);
}

std::vector<std::string> queryColumn(const std::string& file, const std::string& sql) {
    wxSQLite3Database db;
    db.Open(file);
    std::vector<std::string> out;
    // Declared after the database, so it is destroyed first and its statement ends before the
    // connection does.
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    while (rs.NextRow()) out.push_back(rs.IsNull(0) ? std::string("<null>") : rs.GetAsString(0));
    return out;
}

std::string queryText(const std::string& file, const std::string& sql) {
    auto values = queryColumn(file, sql);
    return values.empty() ? std::string("<none>") : values.front();
}

// Gives -1 when there is no row, while a NULL reads as 0; a stored -1 looks the same as no row.
long long queryInt(const std::string& file, const std::string& sql) {
    wxSQLite3Database db;
    db.Open(file);
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    return rs.NextRow() ? rs.GetInt64(0, 0) : -1;
}

std::vector<std::string> tableColumns(const std::string& file, const std::string& table) {
    wxSQLite3Database db;
    db.Open(file);
    std::vector<std::string> out;
    wxSQLite3ResultSet rs = db.ExecuteQuery("PRAGMA table_info(" + table + ");");
    while (rs.NextRow()) out.push_back(rs.GetString("name"));
    return out;
}

std::string dumpDatabase(const std::string& file) {
    wxSQLite3Database db;
    db.Open(file);
    std::ostringstream out;
    std::vector<std::string> tables;
    {
        wxSQLite3ResultSet rs = db.ExecuteQuery("select type, name, sql from sqlite_master order by name;");
        while (rs.NextRow()) {
            out << rs.GetAsString(0) << "|" << rs.GetAsString(1) << "|" << rs.GetAsString(2) << "\n";
            // SQLite's own tables, such as sqlite_sequence, show in the schema part, but their
            // rows are left out.
            if (rs.GetAsString(0) == "table" && rs.GetAsString(1).rfind("sqlite_", 0) != 0)
                tables.push_back(rs.GetAsString(1));
        }
    }
    for (const auto& table : tables) {
        wxSQLite3ResultSet rs = db.ExecuteQuery("select * from \"" + table + "\" order by 1;");
        while (rs.NextRow()) {
            out << table << ":";
            for (int i = 0; i < rs.GetColumnCount(); ++i)
                out << (rs.IsNull(i) ? std::string("<null>") : rs.GetAsString(i)) << "|";
            out << "\n";
        }
    }
    return out.str();
}

// The mutex guards runs and latest. The values in latest are positions in runs, so whoever empties
// runs has to clear latest too.
struct StatementLog::State {
    std::string fileName;
    std::mutex mutex;
    std::vector<Run> runs;
    // Each statement's latest run, by the statement SQLite reports it with.
    std::unordered_map<sqlite3_stmt*, std::size_t> latest;
};

namespace {

std::mutex statementLogMutex;
// Weak, so that the log alone decides how long the state lives: a connection that outlives the log
// still calls the trace, which then finds nothing and returns.
std::weak_ptr<StatementLog::State> statementLogState;

int traceStatement(unsigned type, void*, void* p, void*) {
    std::shared_ptr<StatementLog::State> state;
    {
        std::lock_guard<std::mutex> lock(statementLogMutex);
        state = statementLogState.lock();
    }
    if (!state) return 0;
    auto* statement = static_cast<sqlite3_stmt*>(p);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (type == SQLITE_TRACE_STMT) {
        const char* file = sqlite3_db_filename(sqlite3_db_handle(statement), "main");
        const std::string path = file ? file : "";
        // The slash makes the whole last component count: "/dunmere.db" fits "/tmp/x/dunmere.db"
        // but not "/tmp/x/old-dunmere.db". The size is compared first because the subtraction
        // would wrap round for a shorter path.
        const std::string tail = "/" + state->fileName;
        if (path.size() < tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0) {
            // Another file's statement may sit where one of ours was.
            state->latest.erase(statement);
            return 0;
        }
        const char* sql = sqlite3_sql(statement);
        state->runs.push_back({sql ? sql : "", sqlite3_stmt_readonly(statement) == 0, 0});
        state->latest[statement] = state->runs.size() - 1;
    } else if (type == SQLITE_TRACE_ROW) {
        // A statement that began before the last take(), or belongs to another file, is not found
        // here, and its row is not counted.
        auto run = state->latest.find(statement);
        if (run != state->latest.end() && run->second < state->runs.size()) ++state->runs[run->second].rows;
    }
    return 0;
}

int attachStatementTrace(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, traceStatement, nullptr);
    return SQLITE_OK;
}

}  // namespace

StatementLog::StatementLog(const std::string& fileName) : state_(std::make_shared<State>()) {
    // Set before the state is published, since the trace reads the name as soon as it can reach
    // the state.
    state_->fileName = fileName;
    {
        std::lock_guard<std::mutex> lock(statementLogMutex);
        EXPECT_TRUE(statementLogState.expired()) << "one statement log at a time";
        statementLogState = state_;
    }
    EXPECT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&attachStatementTrace)), SQLITE_OK);
}

StatementLog::~StatementLog() {
    // This only keeps the trace off connections opened later; those already open keep it and are
    // silenced by the reset below.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(&attachStatementTrace));
    std::lock_guard<std::mutex> lock(statementLogMutex);
    statementLogState.reset();
}

std::vector<StatementLog::Run> StatementLog::take() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<Run> runs;
    runs.swap(state_->runs);
    // Rows a statement still returns count to no run taken.
    state_->latest.clear();
    return runs;
}

std::string trashedAs(const std::string& original) {
    const std::string trash = Platform::dataHome() + "/Trash";
    // Iterating over a folder that does not exist would throw.
    if (!Poco::File(trash + "/info").exists()) return "";
    for (Poco::DirectoryIterator it(trash + "/info"), end; it != end; ++it) {
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 5, "Path=") != 0) continue;
            std::string path;
            Poco::URI::decode(line.substr(5), path);
            if (path != original) continue;
            const std::string name = it.name();
            // The description and the item share a name: "a.txt.trashinfo" in info stands for
            // "a.txt" in files.
            return trash + "/files/" + name.substr(0, name.size() - std::string(".trashinfo").size());
        }
    }
    return "";
}

ScopedBrokenTrash::ScopedBrokenTrash() : trash_(Platform::dataHome() + "/Trash") {
    makeDirs(Platform::dataHome());
    hadTrash_ = fileExists(trash_);
    if (hadTrash_) {
        EXPECT_EQ(::rename(trash_.c_str(), (trash_ + ".aside").c_str()), 0);
    }
    writeFile(trash_, "not a folder");
}

// The plain file has to go first, as a folder cannot be renamed onto a file.
ScopedBrokenTrash::~ScopedBrokenTrash() {
    ::unlink(trash_.c_str());
    if (hadTrash_) {
        EXPECT_EQ(::rename((trash_ + ".aside").c_str(), trash_.c_str()), 0);
    }
}

namespace {

struct LoopWaitState {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    // Only compared with the waiting queue's address, never dereferenced.
    const Poco::NotificationQueue* target = nullptr;
    bool caught = false;
};
LoopWaitState& loopWaitState() {
    static LoopWaitState state;
    return state;
}

void holdAtLoopWait(Poco::NotificationQueue& queue) {
    LoopWaitState& s = loopWaitState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.armed || (s.target && s.target != &queue)) return;
        // Disarmed at the first catch, so every later wait passes straight through.
        s.armed = false;
        s.caught = true;
    }
    s.changed.notify_all();
    // What the queue held already (say, a folder change) must not pass for the stop's wake-up.
    const int before = queue.size();
    const auto end = deadlineIn(StopAtLoopWait::kLostWakeUp);
    // Any growth ends the hold: with 1 notification queued before, the loop is released at 2.
    // Nothing is taken out, so the loop still finds the wake-up.
    while (queue.size() <= before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

StopAtLoopWait::StopAtLoopWait(const Poco::NotificationQueue* queue) {
    LoopWaitState& s = loopWaitState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.armed = true;
        s.target = queue;
        s.caught = false;
    }
    // Installed after the state is armed, so the hook cannot run on leftovers of an earlier use.
    Brisel::Sync::setBeforeLoopWait(&holdAtLoopWait);
}

StopAtLoopWait::~StopAtLoopWait() {
    Brisel::Sync::setBeforeLoopWait(nullptr);
    LoopWaitState& s = loopWaitState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = false;
}

std::string StopAtLoopWait::stopThere(const std::function<void()>& stop, std::chrono::seconds nominal) {
    LoopWaitState& s = loopWaitState();
    // Applies to each of the two waits on its own, so together they may take twice as long.
    const std::chrono::milliseconds bound = scaledWait(nominal);
    const std::string waited = std::to_string(bound.count() / 1000.0) + " s";
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // The predicate also covers a loop caught before this call, whose notification has already
        // passed.
        if (!s.changed.wait_for(lock, bound, [&] { return s.caught; }))
            return "no loop came to its wait within " + waited;
    }
    auto stopping = std::async(std::launch::async, stop);
    // The future comes from std::async, so its destructor waits for the stop to return: the
    // message reaches the caller only after that, and a stop that never returns blocks here.
    if (stopping.wait_for(bound) != std::future_status::ready)
        return "the stop, issued between the loop's check and its wait, had not returned after " + waited +
               ": its wake-up was lost";
    // Rethrows here whatever the stop threw on its thread.
    stopping.get();
    return "";
}

}  // namespace dunmere::test
