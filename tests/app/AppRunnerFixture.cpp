/*
 * Gives a window test an engine runner of its own and publishes it through the application object.
 * Construction sets XDG_CONFIG_HOME to a folder under root_ and makes the folders, so this is in
 * place before start() builds the runner; stop() then undoes start().
 */
#include "AppRunnerFixture.h"

#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "synccore/VariantRow.h"

namespace dunmere::test {

AppRunnerFixture::AppRunnerFixture() : config_("XDG_CONFIG_HOME", root_ / "config") {
    makeDirs(program());
    makeDirs(configHome());
}

AppRunnerFixture::~AppRunnerFixture() { stop(); }

std::string AppRunnerFixture::settingsFile() const { return Brisel::Sync::findClientConfigFile(program()); }

void AppRunnerFixture::writeSettings(const std::map<std::string, Brisel::Data::Variant>& entries) const {
    Brisel::Data::VariantRow row;
    for (const auto& e : entries) row[e.first] = e.second;
    Brisel::Sync::writeSettingsFile(settingsFile(), row, data());
}

Brisel::Sync::KwAppRunner& AppRunnerFixture::start() {
    Brisel::Sync::KwAppRunnerOptions withFolder = options;
    // Set on a copy, so options keeps what the test put there.
    withFolder.programFolder = program();
    runner_.reset(new Brisel::Sync::KwAppRunner(program(), data(), "", "information", true, withFolder));
    wxGetApp().runner = runner_.get();
    return *runner_;
}

void AppRunnerFixture::stop() {
    if (!runner_) return;
    // The app lets go of the runner before it is destroyed; a different runner set there meanwhile
    // stays.
    if (wxGetApp().runner == runner_.get()) wxGetApp().runner = nullptr;
    runner_->shutdown(true);
    runner_.reset();
}

}  // namespace dunmere::test
