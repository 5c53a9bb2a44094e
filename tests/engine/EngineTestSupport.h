// Helpers for the engine's tests: raw SQLite access to a database file, and folders that fail
// to be listed.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NotificationQueue.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dunmere/engine/localfs/ScanFs.h"
#include "synccore/wxSQLite3.h"

namespace dunmere::test {

// Runs SQL on a database file through its own connection.
void execSql(const std::string& file, const std::string& sql);
// The first column of each row as text.
std::vector<std::string> queryColumn(const std::string& file, const std::string& sql);
std::string queryText(const std::string& file, const std::string& sql);
long long queryInt(const std::string& file, const std::string& sql);
// Column names of a table in order.
std::vector<std::string> tableColumns(const std::string& file, const std::string& table);
// The whole schema (type, name, sql) and every row of every table, as text: equal dumps mean
// equal files for what the engine reads.
std::string dumpDatabase(const std::string& file);

// The statements SQLite runs on the connections this process opens to a database file while the
// log lives (connections opened before it are not seen): each statement's text as prepared,
// whether it can change the file (sqlite3_stmt_readonly), and how many rows it returned. A
// statement run again (reset and stepped) is a run of its own.
class StatementLog {
public:
    struct Run {
        std::string sql;
        bool writes = false;
        long rows = 0;
    };
    // `fileName`: the last component of the database file's path ("dunmere.db").
    explicit StatementLog(const std::string& fileName);
    ~StatementLog();
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    // The runs since the last call, in the order they began.
    std::vector<Run> take();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Where the Trash keeps an item that was at `original`, found through the item's description;
// "" when the Trash holds no such item.
std::string trashedAs(const std::string& original);

// While it lives, nothing can be moved to the Trash: a plain file stands where its folder
// belongs. A Trash folder already there is put aside and back.
class ScopedBrokenTrash {
public:
    ScopedBrokenTrash();
    ~ScopedBrokenTrash();
    ScopedBrokenTrash(const ScopedBrokenTrash&) = delete;
    ScopedBrokenTrash& operator=(const ScopedBrokenTrash&) = delete;

private:
    std::string trash_;
    bool hadTrash_ = false;
};

// While it lives, the scanners' listing of a folder fails with the errno the hook returns for
// its full path (0: the folder is listed).
struct ScopedListFailure {
    explicit ScopedListFailure(Brisel::Sync::ListFailureHook hook) {
        Brisel::Sync::setListFailureHook(std::move(hook));
    }
    ~ScopedListFailure() { Brisel::Sync::setListFailureHook(Brisel::Sync::ListFailureHook()); }
    ScopedListFailure(const ScopedListFailure&) = delete;
    ScopedListFailure& operator=(const ScopedListFailure&) = delete;
};

// Lands a stop exactly between a loop's stop check and its wait on its queue (synccore/LoopWake.h),
// where a wake-up of the threads waiting at that moment finds nobody. While it lives, the first
// wait of the loop after it was made holds that loop's thread until the stop has put its wake-up
// in the queue, then lets the wait start. A wake-up that never reaches the queue is lost: the
// hold ends after kLostWakeUp (scaled: scaledWait) and the loop sleeps its whole wait.
class StopAtLoopWait {
public:
    static constexpr std::chrono::seconds kLostWakeUp{30};
    // `queue`: the loop's queue; null for whichever loop waits first.
    explicit StopAtLoopWait(const Poco::NotificationQueue* queue = nullptr);
    ~StopAtLoopWait();
    StopAtLoopWait(const StopAtLoopWait&) = delete;
    StopAtLoopWait& operator=(const StopAtLoopWait&) = delete;

    // Waits until the loop stands at that point, runs `stop` on another thread and waits for it
    // to return. "" when it returned within `bound` (scaled: scaledWait), else what was seen.
    std::string stopThere(const std::function<void()>& stop,
                          std::chrono::seconds bound = std::chrono::seconds(100));
};

}  // namespace dunmere::test
