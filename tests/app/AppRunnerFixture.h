// An engine runner for window tests, on folders of the test's own (program folder, data folder,
// per-user configuration), held by the application object while the fixture lives.
#pragma once

#include <memory>
#include <string>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "support/TestSupport.h"
#include "synccore/Variant.h"

namespace dunmere::test {

class AppRunnerFixture {
public:
    AppRunnerFixture();
    ~AppRunnerFixture();

    // Makes the runner (after the settings file is as the test wants it) and hands it to the app.
    Brisel::Sync::KwAppRunner& start();
    // Shuts the runner down and takes it from the app.
    void stop();

    std::string program() const { return root_ / "program"; }
    std::string data() const { return root_ / "data"; }
    std::string configHome() const { return root_ / "config"; }
    // The settings file the runner reads (the per-user one).
    std::string settingsFile() const;
    void writeSettings(const std::map<std::string, Brisel::Data::Variant>& entries) const;

    // What start() passes beyond the program folder (set before start()).
    Brisel::Sync::KwAppRunnerOptions options;

private:
    TempDir root_;
    ScopedEnv config_;
    std::unique_ptr<Brisel::Sync::KwAppRunner> runner_;
};

}  // namespace dunmere::test
