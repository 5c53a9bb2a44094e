// Helpers of the runner's tests: a runner on folders of its own (data folder, program folder,
// per-user settings folder), the engine-to-GUI events it posts, CONFIG as a map, and the message
// texts of the log file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "WorkerTransferSupport.h"
#include "connector/BandwidthLimiter.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "support/TestSupport.h"

namespace dunmere::test {

// Folders of one test's runner. XDG_CONFIG_HOME points into the test's own folder while it
// lives, so the per-user settings file is the test's alone.
class RunnerFolders {
public:
    RunnerFolders();
    const std::string& data() const { return data_; }
    const std::string& program() const { return program_; }
    // The per-user settings file the runner uses when the program folder holds none.
    std::string settingsFile() const;
    std::string root() const { return root_.path(); }

    // A runner on these folders; its workers wait for nothing (no loop or scan delays) unless
    // the options prepare them otherwise, and its remote-management poller checks nothing unless
    // the options give it a clock that moves. Its bandwidth schedule drives a limiter of these
    // folders (unless the options name one), never the process-wide one, whose thread would
    // outlive the test. The runner must go before the folders.
    std::unique_ptr<Brisel::Sync::KwAppRunner> makeRunner(
        const std::string& level = "trace", bool quiet = false, const std::string& syncPath = "",
        Brisel::Sync::KwAppRunnerOptions options = {}) const;

private:
    TempDir root_;
    std::unique_ptr<Nimbrel::BandwidthLimiter> limiter_;
    ScopedEnv config_;
    std::string data_;
    std::string program_;
};

// Collects the engine-to-GUI events while it lives.
class GuiEvents {
public:
    GuiEvents();
    ~GuiEvents();
    GuiEvents(const GuiEvents&) = delete;
    GuiEvents& operator=(const GuiEvents&) = delete;
    int count(int code) const;
    std::vector<std::pair<int, std::string>> events() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<std::pair<int, std::string>> events;
    };
    std::shared_ptr<Shared> shared_;
};

// Every CONFIG row as "KEY/NAME" -> VALUE, read through the database file.
std::map<std::string, std::string> configRows(const std::string& databaseFile);

// The message texts of a log file (what follows ":X: " on each line), in order.
std::vector<std::string> logMessages(const std::string& logFile);

// The texts between the two " === SETTINGS === " lines of the last settings block.
std::vector<std::string> settingsBlock(const std::string& logFile);

// Writes a settings file of typed values.
void writeSettings(const std::string& path, const std::map<std::string, Brisel::Data::Variant>& values);

}  // namespace dunmere::test
