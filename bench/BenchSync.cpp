/*
 * Generates file trees, runs a sync worker on them and checks that the server ends up holding what
 * was expected. localTree and serverTree bring the disk and the server into the same path-to-size
 * form, which treeDifference compares. A SyncDevice opens its databases when constructed;
 * makeWorker has to be called before syncUp, which starts that worker. syncUp learns from an
 * EventWatch that a send pass has ended, and compares the trees after each one. Events come in
 * through the process's GUI sink into a state guarded by a mutex.
 */
#include "BenchSync.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "synccore/GuiBridge.h"

using namespace Brisel::Sync;

namespace bench {

// Calls `value` only for options that take one, so "--accented-names" does not swallow the next
// argument.
bool treeShapeOption(const std::string& option, const std::function<std::string()>& value, TreeShape& shape) {
    if (option == "--folders") {
        const long long folders = numberOption(option, value(), 10);
        if (folders % 10 != 0) throw UsageError("--folders takes a multiple of 10");
        // One top folder stands for ten folders, itself and the default 9 below it: "--folders
        // 200" gives top = 20.
        shape.top = static_cast<int>(folders / 10);
    } else if (option == "--files-per-folder") {
        shape.files = static_cast<int>(numberOption(option, value()));
    } else if (option == "--accented-names") {
        shape.accented = true;
    } else {
        return false;
    }
    return true;
}

// Numbers the files through the whole tree, a top folder's own files before those of its
// subfolders. With the default shape a top folder holds 100 files, so p001/f00.dat gets index 100.
// The p folders must not exist yet, because mkdir fails on them.
void makeTree(const std::string& root, const TreeShape& shape,
              const std::function<std::string(int index)>& content) {
    Poco::File(root).createDirectories();
    int index = 0;
    auto files = [&](const std::string& folder) {
        for (int f = 0; f < shape.files; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, shape.accented ? "/f%02d-\xC3\xA9.dat" : "/f%02d.dat", f);
            const std::string path = folder + name;
            writeBytes(path, content(index));
            // Whole seconds apart, so that no two files share a time by chance.
            const struct timeval times[2] = {{1700000000 + index, 0}, {1700000000 + index, 0}};
            // Done after the write, which would set the modification time to now.
            check(::utimes(path.c_str(), times) == 0, "utimes " + path);
            ++index;
        }
    };
    for (int t = 0; t < shape.top; ++t) {
        char top[32];
        std::snprintf(top, sizeof top, "/p%03d", t);
        const std::string topPath = root + top;
        check(::mkdir(topPath.c_str(), 0755) == 0, "mkdir " + topPath);
        files(topPath);
        for (int s = 0; s < shape.sub; ++s) {
            const std::string sub = topPath + "/s" + std::to_string(s);
            check(::mkdir(sub.c_str(), 0755) == 0, "mkdir " + sub);
            files(sub);
        }
    }
}

namespace {

// Adds what lies below root/rel to `out`, with keys relative to `root` and no leading slash; `rel`
// is empty for the root itself. A folder that cannot be opened adds nothing, so a missing root
// gives an empty tree.
void walk(const std::string& root, const std::string& rel, Tree& out) {
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> folders;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A folder's identity file (and its temporary file) is the program's own, never synced.
        if (name == "." || name == ".." || isFolderMarkerName(name)) continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // lstat does not follow links: a link to a folder is recorded as an item and not entered,
        // so links cannot make the walk loop. An entry that vanished since readdir is left out.
        if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[child] = -1;
            folders.push_back(child);
        } else {
            out[child] = static_cast<std::int64_t>(st.st_size);
        }
    }
    ::closedir(dir);
    // Goes down only after closing this folder, so one directory is open at a time however deep
    // the tree is.
    for (const auto& child : folders) walk(root, child, out);
}

}  // namespace

Tree localTree(const std::string& root) {
    Tree out;
    walk(root, "", out);
    return out;
}

Tree serverTree(int controlPort, const std::string& remoteRoot) {
    Tree out;
    std::istringstream in(controlCall(controlPort, "GET", "/_test/tree"));
    std::string line;
    // The slash keeps a root "/Sync" from matching "/Sync2/a", and leaves out the root folder's
    // own line.
    const std::string prefix = remoteRoot + "/";
    while (std::getline(in, line)) {
        // "<kind> <path> <size> v<version>"; the path may hold blanks.
        const auto kindEnd = line.find(' ');
        // Cut from both ends because of blanks in the path: "file /Sync/my notes.txt 12 v3" has
        // its kind before the first blank, its version after the last and its size after the one
        // before that. What remains is the path, and below "/Sync" it gives the entry "my
        // notes.txt" with 12.
        const auto versionAt = line.rfind(' ');
        // The test for 0 also keeps versionAt - 1 below from wrapping around.
        if (kindEnd == std::string::npos || versionAt == std::string::npos || versionAt == 0) continue;
        const auto sizeAt = line.rfind(' ', versionAt - 1);
        if (sizeAt == std::string::npos || sizeAt <= kindEnd) continue;
        const std::string path = line.substr(kindEnd + 1, sizeAt - kindEnd - 1);
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const bool folder = line.compare(0, kindEnd, "folder") == 0;
        out[path.substr(prefix.size())] = folder ? -1 : std::atoll(line.c_str() + sizeAt + 1);
    }
    return out;
}

// Looks first for expected items that are missing or differ in size, then for items nobody
// expected; both share one limit of five lines. A folder counts as size -1, so a file in its place
// shows as a difference.
std::string treeDifference(const Tree& expected, const Tree& actual) {
    std::ostringstream out;
    int shown = 0;
    for (const auto& [path, size] : expected) {
        auto found = actual.find(path);
        if (found == actual.end())
            out << "  missing " << path << "\n";
        else if (found->second != size)
            out << "  " << path << " has " << found->second << " bytes, not " << size << "\n";
        else
            continue;
        if (++shown == 5) break;
    }
    for (const auto& [path, size] : actual) {
        if (shown >= 5) break;
        if (expected.count(path)) continue;
        out << "  unexpected " << path << "\n";
        ++shown;
    }
    // Added only when something differs, since callers take an empty text as equality.
    if (shown > 0) out << "  (" << expected.size() << " items expected, " << actual.size() << " found)\n";
    return out.str();
}

// Folders are stored as -1 and must not lower the sum.
std::int64_t totalBytes(const Tree& tree) {
    std::int64_t total = 0;
    for (const auto& entry : tree)
        if (entry.second > 0) total += entry.second;
    return total;
}

void quietLogs() {
    // DUNMERE_BENCH_LOG set: every line to the standard error, to see what a worker does.
    const bool all = std::getenv("DUNMERE_BENCH_LOG") != nullptr;
    const int level = all ? Poco::Message::PRIO_TRACE : Poco::Message::PRIO_WARNING;
    if (all) {
        // With the time of each line: where a pass spends its time shows in the gaps.
        Poco::AutoPtr<Poco::PatternFormatter> format(new Poco::PatternFormatter("%H:%M:%S.%i %s: %t"));
        Poco::AutoPtr<Poco::Channel> console(new Poco::ConsoleChannel(std::cerr));
        Poco::AutoPtr<Poco::Channel> channel(new Poco::FormattingChannel(format, console));
        // The logger keeps its own reference to the channel, so it outlives the AutoPtrs of this
        // block.
        Poco::Logger::root().setChannel(channel);
        Poco::Logger::setChannel("", channel);
    }
    Poco::Logger::root().setLevel(level);
    // Reaches the loggers that exist already; the root's level, set above, is what loggers created
    // later take over.
    Poco::Logger::setLevel("", level);
}

// One record with one account, which matches the default user of TestServer.
Nimbrel::SAXRecordList workerSettings(const std::string& url, int maxThreads, const std::string& device) {
    return {Nimbrel::makeSAXRecord({{"url", url},
                                    {"profile", "alice"},
                                    {"password", "secret"},
                                    {"hostname", "bench-" + device},
                                    {"friendlyname", "Bench " + device},
                                    {"maxthreads", std::to_string(maxThreads)}})};
}

SyncDevice::SyncDevice(const std::string& dataIn, const std::string& localIn, const std::string& remoteIn)
    : data(dataIn), local(localIn), remote(remoteIn) {
    // The folders come first, because the databases are created inside `data`.
    Poco::File(data).createDirectories();
    Poco::File(local).createDirectories();
    syncDB.reset(new KwSyncDB);
    activityDB.reset(new KwActivityDB);
    check(syncDB->open(data + "/dunmere.db"), "open the sync database");
    check(activityDB->open(data + "/kwactivity.db"), "open the activity database");
    KwLimitPath folder;
    folder.path = remote;
    folder.localPath = local;
    syncDB->setLimitPaths({{remote, folder}});
}

// Runs before the members are destroyed, so the worker is stopped and gone while this device still
// holds its databases. There is no worker if makeWorker was not called.
SyncDevice::~SyncDevice() {
    if (worker) worker->stop();
    worker.reset();
}

KwWorker& SyncDevice::makeWorker(KwWorker::Clock clock) {
    // The worker gets the folder that holds the sync folder: "/tmp/b/Sync" gives "/tmp/b".
    const std::string parent = local.substr(0, local.rfind('/'));
    worker.reset(new KwWorker(parent, data, syncDB, activityDB, false));
    // Sleeps take real time even when the clock given here runs faster.
    worker->setClock(std::move(clock),
                     [](long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    worker->setLoopWait(0);
    worker->setScanDelays(0, 0);
    return *worker;
}

// `code` and `text` are set before the sink is installed and only read afterwards, so they need no
// lock; `times` is written by whichever thread posts the event and is guarded by `lock`.
struct EventWatch::State {
    int code;
    std::string text;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::chrono::steady_clock::time_point> times;
};

EventWatch::EventWatch(int code, std::string text) : state_(std::make_shared<State>()) {
    state_->code = code;
    state_->text = std::move(text);
    GuiSink sink;
    // The callback shares ownership of the state, so a call still running while the watch goes
    // away does not touch freed memory.
    std::shared_ptr<State> state = state_;
    sink.onEvent = [state](int code, const std::string& text, int) {
        if (code != state->code || text != state->text) return;
        std::lock_guard<std::mutex> lock(state->lock);
        state->times.push_back(std::chrono::steady_clock::now());
        state->changed.notify_all();
    };
    installGuiSink(sink);
}

EventWatch::~EventWatch() { removeGuiSink(); }

// Events are kept and not used up: `seen` is an index into the recorded times, so one that came
// before the call is returned at once. `at` is set only when the result is true.
bool EventWatch::next(std::size_t seen, std::chrono::steady_clock::time_point deadline,
                      std::chrono::steady_clock::time_point& at) {
    std::unique_lock<std::mutex> lock(state_->lock);
    if (!state_->changed.wait_until(lock, deadline, [&] { return state_->times.size() > seen; }))
        return false;
    at = state_->times[seen];
    return true;
}

double syncUp(SyncDevice& device, const Nimbrel::SAXRecordList& settings, int controlPort,
              const Tree& expected, bool settle, std::chrono::seconds limit,
              const std::function<void()>& sendEnded) {
    // Installed before the worker starts, so that an early event is not missed.
    EventWatch sent(GUI_TASK_IDLE, "Uploading Changes");
    const auto start = std::chrono::steady_clock::now();
    check(device.worker->startup(settings, true, "", "", ""), "the worker did not start");
    std::chrono::steady_clock::time_point done;
    std::string difference = "no send pass ended";
    // One round for each send pass: if the first leaves files behind, the difference is not empty
    // and seen = 1 waits for the second. The limit counts from the start for all rounds together,
    // and when it runs out the last difference goes into the exception.
    for (std::size_t seen = 0; sent.next(seen, start + limit, done); ++seen) {
        // A send pass has ended: it may have left something for the next one.
        if (sendEnded) sendEnded();
        difference = treeDifference(expected, serverTree(controlPort, device.remote));
        if (difference.empty()) break;
    }
    check(difference.empty(), "the worker did not put the tree on the server:\n" + difference);
    if (settle) {
        // The pass of that send ends with a server pass that fetches what was sent.
        const long passes = device.worker->passesCompleted();
        // Polls the count until one more pass than at this moment has ended, still within the same
        // limit.
        while (device.worker->passesCompleted() == passes) {
            check(std::chrono::steady_clock::now() < start + limit, "the pass after the send did not end");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // `done` is when the event was recorded, so the tree fetch after it and the settling are not
    // counted.
    return std::chrono::duration<double>(done - start).count();
}

// Scales the time since construction and adds it to the wall time taken then: with a factor of
// 100, 50 ms are 50000 microseconds, which become 5000000, or 5 seconds.
Poco::Timestamp FastClock::operator()() const {
    const auto real =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    return base + static_cast<Poco::Timestamp::TimeDiff>(real) * factor;
}

}  // namespace bench
