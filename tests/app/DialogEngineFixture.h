// A running engine on folders of the test's own, signed in to a test server, held by the
// application object while the fixture lives: what the settings, conflict and permission dialogs
// work against. The worker waits for nothing (no loop or scan delays), the remote-management
// poller checks nothing by itself, and the bandwidth limits drive a limiter of the fixture's own.
#pragma once

#include <memory>
#include <string>

#include "connector/BandwidthLimiter.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"

namespace dunmere::test {

class DialogEngineFixture {
public:
    DialogEngineFixture();
    ~DialogEngineFixture();

    // Makes the runner and hands it to the app (no account yet).
    Brisel::Sync::KwAppRunner& start();
    // Stores alice's account (the engine restarts and syncs the selected folders).
    void signIn();
    // Stores one selected folder (server path, local folder) as LIMITSYNC would have it.
    void selectFolder(const std::string& serverPath, const std::string& localFolder);
    void stop();

    Brisel::Sync::KwAppRunner& runner() { return *runner_; }
    Nimbrel::BandwidthLimiter& limiter() { return *limiter_; }
    std::string root() const { return root_.path(); }
    std::string data() const { return root_ / "data"; }
    // A local folder under the fixture's root (made).
    std::string localFolder(const std::string& name) const;

    TestServer server;
    SyncServerControl device{server};

private:
    TempDir root_;
    ScopedEnv config_;
    std::unique_ptr<Nimbrel::BandwidthLimiter> limiter_;
    std::unique_ptr<Brisel::Sync::KwAppRunner> runner_;
};

}  // namespace dunmere::test
