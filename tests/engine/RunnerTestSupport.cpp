/*
 * Builds runners on private temporary folders and reads back what they did, from the posted GUI
 * events, the CONFIG table and the log file. makeRunner fills in just the options a test left
 * unset, so a test can take over the clock, the limiter or the worker set-up one at a time. Events
 * arrive through a sink that is installed for the collector's lifetime, so a collector has to
 * exist before the events it should see. The log readers build on each other: settingsBlock works
 * on the texts logMessages has cut out.
 */
#include "RunnerTestSupport.h"

#include <sys/stat.h>

#include <sstream>

#include "EngineTestSupport.h"
#include "dunmere/engine/runner/KwRMCWorker.h"
#include "synccore/GuiBridge.h"

namespace dunmere::test {

// Members are initialised in the order the class declares them, so root_ has to stay declared
// first: the other paths are built from it. Only the program folder is created here.
RunnerFolders::RunnerFolders()
    : limiter_(std::make_unique<Nimbrel::BandwidthLimiter>()),
      config_("XDG_CONFIG_HOME", root_ / "config"),
      data_(root_ / "data"),
      program_(root_ / "program") {
    makeDirs(program_);
}

std::string RunnerFolders::settingsFile() const {
    return root_ / "config/NimbrelOstrel/syncclientconfig.xml";
}

std::unique_ptr<Brisel::Sync::KwAppRunner> RunnerFolders::makeRunner(
    const std::string& level, bool quiet, const std::string& syncPath,
    Brisel::Sync::KwAppRunnerOptions options) const {
    options.programFolder = program_;
    // A plain pointer to a limiter the folders own; runners made from the same folders share it.
    if (!options.bandwidthLimiter) options.bandwidthLimiter = limiter_.get();
    // The remote-management poller's clock stands still at its start unless a test drives it:
    // its checks then happen only when a test moves the clock.
    if (!options.rmcClock) options.rmcClock = [] { return Brisel::Sync::KwRMCWorker::epoch(); };
    // A test's own prepareWorker replaces this one entirely, so it has to set the waits itself if
    // it wants them short.
    if (!options.prepareWorker) {
        // No fixed waits: the loop looks at its queue often, and scans read the disk at once.
        options.prepareWorker = [](Brisel::Sync::KwWorker& worker) {
            worker.setLoopWait(20);
            worker.setScanDelays(0, 0);
        };
    }
    return std::make_unique<Brisel::Sync::KwAppRunner>(root_ / "resources", data_, syncPath, level, quiet,
                                                       options);
}

GuiEvents::GuiEvents() : shared_(std::make_shared<Shared>()) {
    // The sink holds its own reference to the shared state, not to the collector, so an event
    // still being delivered while the collector is destroyed finds a living mutex and list.
    auto shared = shared_;
    Brisel::Sync::GuiSink sink;
    sink.onEvent = [shared](int code, const std::string& message, int) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->events.emplace_back(code, message);
    };
    Brisel::Sync::installGuiSink(sink);
}

GuiEvents::~GuiEvents() { Brisel::Sync::removeGuiSink(); }

int GuiEvents::count(int code) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    int n = 0;
    for (const auto& e : shared_->events) n += e.first == code ? 1 : 0;
    return n;
}

std::vector<std::pair<int, std::string>> GuiEvents::events() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // The copy is made under the lock, so the caller can walk it while more events arrive.
    return shared_->events;
}

std::map<std::string, std::string> configRows(const std::string& databaseFile) {
    std::map<std::string, std::string> rows;
    // In SQLite, joining NULL to text gives NULL, so without ifnull a row with no VALUE would lose
    // its key too. The split is at the first tab, so a value may itself contain tabs.
    for (const auto& row :
         queryColumn(databaseFile, "select KEY || '/' || NAME || char(9) || ifnull(VALUE, '') from CONFIG"))
        rows[row.substr(0, row.find('\t'))] = row.substr(row.find('\t') + 1);
    return rows;
}

std::vector<std::string> logMessages(const std::string& logFile) {
    std::istringstream in(readFile(logFile));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        // "mm-dd-yy hh:mm:ss:mmm [tid] :P: text"
        const std::size_t at = line.find("] :");
        if (at == std::string::npos || line.size() < at + 6) continue;
        // The mark "] :I: " is six characters long, so the text starts six after the bracket; a
        // line ending right there gives an empty message.
        out.push_back(line.substr(at + 6));
    }
    return out;
}

std::vector<std::string> settingsBlock(const std::string& logFile) {
    const auto messages = logMessages(logFile);
    std::vector<std::string> block;
    bool inside = false;
    for (const auto& m : messages) {
        if (m == " === SETTINGS === ") {
            // The same line opens and closes a block. Clearing at each opening leaves the last
            // block; one that was never closed gives the lines so far.
            if (!inside) block.clear();
            inside = !inside;
            continue;
        }
        if (inside) block.push_back(m);
    }
    return block;
}

void writeSettings(const std::string& path, const std::map<std::string, Brisel::Data::Variant>& values) {
    Brisel::Data::VariantRow row;
    for (const auto& v : values) row[v.first] = v.second;
    const std::size_t cut = path.rfind('/');
    makeDirs(path.substr(0, cut));
    // Throws instead of asserting, so a failed write ends the calling test and not just this
    // helper.
    if (!row.writeXmlFile(path)) throw std::runtime_error("cannot write " + path);
}

}  // namespace dunmere::test
