// What the sync benchmarks share: generated trees, trees as the disk and the test server hold
// them, and a sync worker with its own data folder and databases, set up as the program sets one
// up, on a clock of the benchmark's choosing.
#pragma once

#include <Poco/Timestamp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "connector/SAXRecord.h"
#include "dunmere/engine/worker/KwWorker.h"

namespace bench {

// Relative path -> size in bytes, or -1 for a folder.
using Tree = std::map<std::string, std::int64_t>;

// A tree of `top` folders with `sub` folders in each, `files` files in every folder; file i (in
// path order) gets `content(i)`. Paths are "p042/s3/f07.dat" and every file has its own time.
// With `accented` each file name also holds a letter that is not ASCII ("f07-\u00e9.dat", composed):
// a pass over such names does work that one over ASCII names skips.
struct TreeShape {
    int top = 100;
    int sub = 9;
    int files = 10;
    bool accented = false;
    int folders() const { return top * (sub + 1); }
    int fileCount() const { return folders() * files; }
};
// "--folders N" (a multiple of 10), "--files-per-folder N" and "--accented-names" into `shape`;
// false for any other option.
bool treeShapeOption(const std::string& option, const std::function<std::string()>& value, TreeShape& shape);
void makeTree(const std::string& root, const TreeShape& shape,
              const std::function<std::string(int index)>& content);

// The tree below a local folder as it is synced: without the identity files the program keeps in
// a sync folder (and in a disk mounted inside one), which never go to the server.
Tree localTree(const std::string& root);
// The tree below a server folder, from the test server's control API.
Tree serverTree(int controlPort, const std::string& remoteRoot);
// The first few differences, "" when the trees are equal.
std::string treeDifference(const Tree& expected, const Tree& actual);
std::int64_t totalBytes(const Tree& tree);

// Logs at warning and above only: a benchmark measures the work, not its trace lines.
void quietLogs();

// The settings a worker of the benchmarks runs with.
Nimbrel::SAXRecordList workerSettings(const std::string& url, int maxThreads, const std::string& device);

// One computer's side: databases in `data`, the sync folder `local` <-> `remote`, and its worker.
struct SyncDevice {
    SyncDevice(const std::string& data, const std::string& local, const std::string& remote);
    ~SyncDevice();
    // Builds the worker with every fixed wait at zero (scan start delay, quiet period, loop wait)
    // on the given clock.
    Brisel::Sync::KwWorker& makeWorker(Brisel::Sync::KwWorker::Clock clock);

    std::string data, local, remote;
    Brisel::Sync::KwSyncDBPtr syncDB;
    Brisel::Sync::KwActivityDBPtr activityDB;
    std::unique_ptr<Brisel::Sync::KwWorker> worker;
};

// Waits for a GUI event the worker posts (code and exact text); the time of each. One at a time:
// it installs the process's GUI sink.
class EventWatch {
public:
    EventWatch(int code, std::string text);
    ~EventWatch();
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;
    // The time of the next event after the `seen` first ones; false once the deadline passed.
    bool next(std::size_t seen, std::chrono::steady_clock::time_point deadline,
              std::chrono::steady_clock::time_point& at);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Starts the device's worker (made already) and waits until a send pass has put `expected` on
// the server: the time from the start. With `settle` it also waits for the end of the pass that
// follows the send, which stores the records of what was sent. Throws when the tree is not there
// within `limit`. `sendEnded`, when given, runs as each send pass is seen to end, before the
// server's tree is fetched to check it (a measurement of the worker's own reads it there).
double syncUp(SyncDevice& device, const Nimbrel::SAXRecordList& settings, int controlPort,
              const Tree& expected, bool settle, std::chrono::seconds limit,
              const std::function<void()>& sendEnded = {});

// A clock that runs `factor` times faster than real time from now: the loop's schedule counts
// whole seconds, which then cost no real time.
struct FastClock {
    explicit FastClock(int factor) : factor(factor) {}
    Poco::Timestamp operator()() const;
    int factor;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    Poco::Timestamp base;
};

}  // namespace bench
