// The application's start-up run in this process on folders of the test's own, for the failures
// a user can meet: what the user is told (through the prompt seam) and that the start-up gives up
// (OnInit false: the program then ends with exit code 255) with nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/ClientDefaults.h"
#include "platform/InstanceLock.h"
#include "support/TestSupport.h"
#include "synccore/GuiBridge.h"
#include "synccore/Variant.h"
#include "synccore/VariantRow.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "connector/SAXRecord.h"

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
        // The start-up entered the program folder; the windows load their icons from appDir().
        ASSERT_EQ(::chdir(appDir().c_str()), 0);
    }
    // Whether another start could take the machine's lock (given back, or never taken).
    static void expectLockFree() {
        Platform::InstanceLock next(Brisel::Sync::kInstanceLockName);
        EXPECT_EQ(next.tryLock(), Platform::InstanceLock::Outcome::acquired) << next.problem();
    }
    std::string settingsFolder() const { return root / "config/NimbrelOstrel"; }
    void writeSettings(const std::map<std::string, Variant>& entries) {
        makeDirs(settingsFolder());
        Brisel::Data::VariantRow row;
        for (const auto& [key, value] : entries) row[key] = value;
        ASSERT_TRUE(row.writeXmlFile(settingsFolder() + "/syncclientconfig.xml"));
    }
    // Runs OnInit; the boxes it showed.
    std::vector<std::string> start(bool* started, const std::string& programFolder = appDir()) {
        WxSyncApp& app = wxGetApp();
        app.seams.programFolder = programFolder;
        app.seams.trayAvailable = [] { return false; };
        PromptScript prompts;
        *started = app.OnInit();
        std::vector<std::string> boxes = prompts->boxes();
        for (const auto& call : prompts->calls()) styles.push_back(call.style);
        // Nothing of a failed start-up is left running or holding the lock.
        EXPECT_EQ(app.runner, nullptr);
        EXPECT_EQ(app.webServerWorker, nullptr);
        EXPECT_EQ(app.hub, nullptr);
        // No sink is left behind pointing at a window that is gone (ASan would see the post
        // reach the freed hub).
        setApplicationExiting(false);
        postGuiEvent(GUI_SHOW_MAIN_WINDOW, "", 0);
        setApplicationExiting(true);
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

TEST_F(StartupFailure, AnotherProgramHoldsTheLockAndRefusesToShowItself) {
    // The running instance's local web service answers "/showui", but not with 200.
    CannedHttpServer running;
    running.serve(503, "busy");
    writeSettings({{"ipcport", Variant(std::to_string(running.port()))}});
    Platform::InstanceLock other(Brisel::Sync::kInstanceLockName);
    ASSERT_EQ(other.tryLock(), Platform::InstanceLock::Outcome::acquired) << other.problem();
    bool started = false;
    const auto boxes = start(&started);
    // Handed over, if refused: the start ends through the main loop, with exit code 0.
    EXPECT_TRUE(started);
    EXPECT_TRUE(wxGetApp().exiting);
    EXPECT_EQ(running.requests(), 1);
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Nimbrel Sync: Error | Nimbrel Sync Application is already running. Exiting!"}));
    EXPECT_EQ(styles, (std::vector<long>{wxOK | wxICON_WARNING}));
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

TEST_F(StartupFailure, DamagedCertificateAuthorityFileInTheProgramFolder) {
    // An administrator's CA file that holds no certificate: no connection could be trusted.
    const std::string program = root / "program";
    makeDirs(program);
    writeFile(program + "/clientca.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n");
    bool started = true;
    const auto boxes = start(&started, program);
    EXPECT_FALSE(started);
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Nimbrel Sync: Error | TDNX-50103-Failed to write SSL Configuration, Exiting"}));
    EXPECT_EQ(styles, (std::vector<long>{wxOK | wxICON_WARNING}));
    expectLockFree();
}

TEST_F(StartupFailure, EngineThatCannotStart) {
    struct Case {
        const char* name;
        // Sets up the data folder (and the settings) so that the engine refuses to start.
        std::function<void(const std::string& data)> arrange;
        std::string box;
    };
    const Case cases[] = {
        // The engine's log settings are refused by the logging library (a Poco::Exception).
        {"log size that is no size",
         [this](const std::string& data) {
             writeSettings({{"syncclientlocation", Variant(data)}, {"logfilesize", Variant("lots")}});
         },
         "Nimbrel Ostrel: Warning | Failed to initialize Ostrel engine. Check Folder Settings. Exiting "
         "Application."},
        // A database file that is not a database: the engine gives up rather than replace it.
        {"database that is not a database",
         [this](const std::string& data) {
             writeSettings({{"syncclientlocation", Variant(data)}});
             makeDirs(data);
             writeFile(data + "/dunmere.db", std::string(4096, 'x'));
         },
         "Nimbrel Ostrel: Warning | TDNX-50105-Failed to initialize Ostrel engine. Check Folder Settings. "
         "Exiting Application."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = root / ("data" + std::to_string(++n));
        c.arrange(data);
        styles.clear();
        bool started = true;
        const auto boxes = start(&started);
        EXPECT_FALSE(started);
        EXPECT_EQ(boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(styles, (std::vector<long>{wxOK | wxICON_ERROR}));
        expectLockFree();
        TearDown();
    }
    // The file the engine could not open is left as it was.
    EXPECT_EQ(readFile(root / "data2/dunmere.db"), std::string(4096, 'x'));
}

// Start-ups that succeed with something to tell: the program comes up, says it, and its hub is
// there for the user.
class StartupWithANotice : public StartupFailure {
protected:
    // Runs OnInit, which must succeed; the boxes it showed. end() takes the program down again.
    std::vector<std::string> startUp() {
        WxSyncApp& app = wxGetApp();
        app.seams.programFolder = appDir();
        app.seams.trayAvailable = [] { return false; };
        PromptScript prompts;
        const bool started = app.OnInit();
        EXPECT_TRUE(started);
        pumpEvents();
        for (const auto& call : prompts->calls()) styles.push_back(call.style);
        return prompts->boxes();
    }
    void end() {
        WxSyncApp& app = wxGetApp();
        app.exitApp();
        pumpEvents();
        app.OnExit();
        expectLockFree();
    }
    std::string data() const { return root / "data"; }
};

TEST_F(StartupWithANotice, StoredCredentialsTheServerRefuses) {
    TestServer server;
    server.addUser("alice", "changed on the server");
    writeSettings({{"syncclientlocation", Variant(data())}, {"ipcport", Variant("0")}});
    {
        // The account as an earlier run stored it, with the password the server no longer takes.
        KwAppRunner earlier(appDir(), data(), "", "information", true);
        earlier.saveAccount({Nimbrel::makeSAXRecord(
            {{"url", server.url()}, {"profile", "alice"}, {"password", "old"}, {"disablesync", "1"}})});
        earlier.shutdown(true);
    }
    const auto boxes = startUp();
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Nimbrel Sync: Error | TDNX-50106-Failed to Login with credentials, please relogin"}));
    EXPECT_EQ(styles, (std::vector<long>{wxOK | wxICON_ERROR}));
    WxSyncApp& app = wxGetApp();
    ASSERT_NE(app.hub, nullptr);
    EXPECT_TRUE(app.hub->IsShown());
    // The engine was not started on credentials the server refused.
    ASSERT_NE(app.runner, nullptr);
    EXPECT_FALSE(app.runner->isSyncRunning());
    EXPECT_FALSE(server.requests("/core/loginguest").empty());
    screenshot("startup-credentials-refused");
    end();
}

TEST_F(StartupWithANotice, UnparsableSettingsFileIsSetAsideAndTheStartGoesOn) {
    makeDirs(settingsFolder());
    const std::string file = settingsFolder() + "/syncclientconfig.xml";
    const std::string damaged = "<variantrow><rowentry><name>ipcport</name><type>string";
    writeFile(file, damaged);
    const auto boxes = startUp();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // The damaged text is kept aside for the user; the file in its place is the defaults' again.
    ASSERT_TRUE(fileExists(file + ".bad")) << readFile(file);
    EXPECT_EQ(readFile(file + ".bad"), damaged);
    Brisel::Data::VariantRow row;
    EXPECT_TRUE(row.readXmlFile(file));
    EXPECT_TRUE(row.exists("syncclientlocation")) << readFile(file);
    EXPECT_NE(wxGetApp().runner, nullptr);
    end();
}
