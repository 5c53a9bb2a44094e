/*
 * Gives a test a sync engine with its own folders and server account, and publishes it as the
 * application's runner. start() must come first, because signIn() and selectFolder() write through
 * the runner it creates. stop() withdraws that runner and destroys it.
 */
#include "DialogEngineFixture.h"

#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwRMCWorker.h"

namespace dunmere::test {

// root_ must be declared before config_, whose initializer already uses its path.
DialogEngineFixture::DialogEngineFixture()
    : config_("XDG_CONFIG_HOME", root_ / "config"), limiter_(std::make_unique<Nimbrel::BandwidthLimiter>()) {
    makeDirs(root_ / "program");
    makeDirs(root_ / "config");
    server.addUser("alice", "secret");
}

// Stopping here ends the runner while limiter_, passed to it as a raw pointer, still exists.
DialogEngineFixture::~DialogEngineFixture() { stop(); }

Brisel::Sync::KwAppRunner& DialogEngineFixture::start() {
    Brisel::Sync::KwAppRunnerOptions options;
    options.programFolder = root_ / "program";
    options.bandwidthLimiter = limiter_.get();
    options.rmcClock = [] { return Brisel::Sync::KwRMCWorker::epoch(); };
    options.prepareWorker = [](Brisel::Sync::KwWorker& worker) {
        worker.setLoopWait(20);
        worker.setScanDelays(0, 0);
    };
    runner_ =
        std::make_unique<Brisel::Sync::KwAppRunner>(root_ / "program", data(), "", "trace", false, options);
    wxGetApp().runner = runner_.get();
    return *runner_;
}

void DialogEngineFixture::signIn() {
    runner_->saveAccount({Nimbrel::makeSAXRecord(
        {{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}, {"disablesync", "0"}})});
}

void DialogEngineFixture::selectFolder(const std::string& serverPath, const std::string& localFolder) {
    Brisel::Sync::KwLimitPathList paths;
    Brisel::Sync::KwLimitPath row;
    row.path = serverPath;
    row.localPath = localFolder;
    paths.emplace_back(row.path, row);
    runner_->getSyncDB()->storeLimitPaths(paths, false);
    runner_->getSyncDB()->setConfig("APP", "LIMITSYNC", "1");
}

std::string DialogEngineFixture::localFolder(const std::string& name) const {
    makeDirs(root_ / name);
    return root_ / name;
}

void DialogEngineFixture::stop() {
    // Lets a test call stop() itself before the destructor calls it again.
    if (!runner_) return;
    // Cleared before shutdown so the application doesn't keep a dangling pointer; a different
    // runner stays in place.
    if (wxGetApp().runner == runner_.get()) wxGetApp().runner = nullptr;
    runner_->shutdown(true);
    runner_.reset();
}

}  // namespace dunmere::test
