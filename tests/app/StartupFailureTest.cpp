// The application's start-up run in this process on folders of the test's own, for the failures
// a user can meet: what the user is told (through the prompt seam) and that the start-up gives up
// (OnInit false: the program then ends with exit code 255) with nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/ClientDefaults.h"
#include "platform/InstanceLock.h"
#include "support/TestSupport.h"
#include "synccore/GuiBridge.h"
#include "synccore/Variant.h"
#include "synccore/VariantRow.h"

using namespace dunmere::test;
using namespace Brisel::Sync;
using Brisel::Data::Variant;

namespace {

const char* const kNoDataFolder =
    "Nimbrel Sync: Warning | TDNX-50101-Failed to create required data directories. Exiting Application.";

class StartupFailure : public ::testing::Test {
protected:
    void SetUp() override {
        makeDirs(root / "config");
        makeDirs(root / "run");
        ::chmod((root / "run").c_str(), 0700);
    }
    void TearDown() override {
        // A failed start-up marks the application as exiting; the next test starts afresh.
        WxSyncApp& app = wxGetApp();
        app.exiting = false;
        setApplicationExiting(false);
        app.seams = WxSyncAppSeams();
    }
    std::string settingsFolder() const { return root / "config/NimbrelOstrel"; }
    void writeSettings(const std::map<std::string, Variant>& entries) {
        makeDirs(settingsFolder());
        Brisel::Data::VariantRow row;
        for (const auto& [key, value] : entries) row[key] = value;
        ASSERT_TRUE(row.writeXmlFile(settingsFolder() + "/syncclientconfig.xml"));
    }
    // Runs OnInit; the boxes it showed.
    std::vector<std::string> start(bool* started) {
        WxSyncApp& app = wxGetApp();
        app.seams.programFolder = appDir();
        app.seams.trayAvailable = [] { return false; };
        PromptScript prompts;
        *started = app.OnInit();
        std::vector<std::string> boxes = prompts->boxes();
        for (const auto& call : prompts->calls()) styles.push_back(call.style);
        // Nothing of a failed start-up is left running or holding the lock.
        EXPECT_EQ(app.runner, nullptr);
        EXPECT_EQ(app.webServerWorker, nullptr);
        EXPECT_EQ(app.hub, nullptr);
        pumpEvents();
        return boxes;
    }
    TempDir root;
    ScopedEnv config{"XDG_CONFIG_HOME", root / "config"};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", root / "run"};
    std::vector<long> styles;
};

}  // namespace

TEST_F(StartupFailure, SettingsFolderThatCannotBeMade) {
    // A file where the settings folder belongs.
    writeFile(settingsFolder(), "not a folder");
    bool started = true;
    const auto boxes = start(&started);
    EXPECT_FALSE(started);
    EXPECT_EQ(boxes, std::vector<std::string>{kNoDataFolder});
    EXPECT_EQ(styles, (std::vector<long>{wxOK | wxICON_ERROR}));
}

TEST_F(StartupFailure, SettingsFileThatCannotBeReadIsNeverWrittenOver) {
    // A folder where the settings file belongs cannot be read (nor replaced).
    makeDirs(settingsFolder() + "/syncclientconfig.xml");
    bool started = true;
    const auto boxes = start(&started);
    EXPECT_FALSE(started);
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Nimbrel Sync: Error | TDNX-50102-Failed to write configuration file, Exiting"}));
    EXPECT_EQ(styles, (std::vector<long>{wxOK | wxICON_WARNING}));
    EXPECT_TRUE(std::filesystem::is_directory(settingsFolder() + "/syncclientconfig.xml"));
}

TEST_F(StartupFailure, AnotherProgramHoldsTheLockAndNothingAnswers) {
    // kwsyncservice-account holds the lock and serves no port; the setting names a closed one.
    writeSettings({{"ipcport", Variant("1")}});
    Platform::InstanceLock other(Brisel::Sync::kInstanceLockName);
    ASSERT_EQ(other.tryLock(), Platform::InstanceLock::Outcome::acquired) << other.problem();
    bool started = true;
    const auto boxes = start(&started);
    EXPECT_FALSE(started);
    // The product name runs straight into the code's text, as the start-up has always shown it.
    EXPECT_EQ(
        boxes,
        (std::vector<std::string>{
            "Nimbrel Ostrel: Error | NimbrelTDNX-50104- Ostrel Application is already running. Exiting!"}));
    EXPECT_EQ(styles, (std::vector<long>{wxOK | wxICON_WARNING}));
    // The lock stays with its holder.
    EXPECT_TRUE(other.held());
}

TEST_F(StartupFailure, DataFolderThatCannotBeMadePrivate) {
    writeFile(root / "blocker", "a file");
    writeSettings({{"syncclientlocation", Variant(root / "blocker/data")}});
    bool started = true;
    const auto boxes = start(&started);
    EXPECT_FALSE(started);
    EXPECT_EQ(boxes, std::vector<std::string>{kNoDataFolder});
    EXPECT_EQ(styles, (std::vector<long>{wxOK | wxICON_ERROR}));
    // The lock was given back: another start may take it.
    Platform::InstanceLock next(Brisel::Sync::kInstanceLockName);
    EXPECT_EQ(next.tryLock(), Platform::InstanceLock::Outcome::acquired) << next.problem();
}
