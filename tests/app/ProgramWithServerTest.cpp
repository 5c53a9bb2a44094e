// Dunmere as a process beside the service and the test server: a second start while
// kwsyncservice holds the lock, the hub at start with and without a tray for a stored account,
// the tray's Exit (or without a tray the hub's) ending the process in order, and a program
// folder made as scripts/run makes it holding every picture the windows load.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "ProgramWithServerSupport.h"
#include "service/ServiceTestSupport.h"
#include "support/TestSupport.h"
#include "synccore/RegistryKey.h"
#include "synccore/VariantRow.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

const char* const kHubTitle = "Nimbrel Ostrel";

// Asks the running program for its windows, as a second start does: "/showui" on the local web
// service at the port it published. The status, or -1 when nothing answered.
int showUi(const ServiceInstall& install) {
    ScopedEnv config("XDG_CONFIG_HOME", install.environment().at("XDG_CONFIG_HOME"));
    RegistryKey key(RegistryKey::CurrentUser, "NimbrelSync", "Quenzar");
    std::string port;
    key.readString("ipcport", port, "");
    if (port.empty()) return -1;
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(port)));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/showui",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(port)));
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response).ignore(std::numeric_limits<std::streamsize>::max());
        return response.getStatus();
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

TEST(ProgramBesideTheService, SecondStartWhileTheServiceRunsEndsShowingNothing) {
    TestServer server;
    server.addUser("alice", "secret");
    ServiceInstall install;
    install.writeRunnableSettings();
    install.storeAccount(server.url(), "alice", "secret");
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    auto service = install.start();
    ASSERT_TRUE(eventually([&] { return install.publishedWebPort() > 0; }, [&] { return service->errors(); }))
        << "the service did not publish its port";

    // The service's "/showui" only answers: Dunmere hands over and ends with nothing on screen
    // (a message box would keep it from ending), and with 0: the start did what it was asked.
    ChildProcess desktop(DUNMERE_APP, {}, desktopEnvironment(install), install.root());
    const std::optional<int> code = desktop.waitExit(300000);
    ASSERT_TRUE(code) << "Dunmere did not end beside the service:\n" << desktop.errors();
    EXPECT_EQ(*code, 0) << desktop.errors();
    EXPECT_TRUE(service->running()) << service->errors();

    service->signal(SIGTERM);
    const std::optional<int> serviceCode = service->waitExit(300000);
    ASSERT_TRUE(serviceCode) << "the service did not stop: " << service->errors();
    EXPECT_EQ(*serviceCode, 0) << service->errors();
}

TEST(ProgramBesideTheService, HubAtStartFollowsTheTrayAndTheTraysExitEndsTheProcess) {
    TestServer server;
    server.addUser("alice", "secret");
    for (const std::string tray : {"available", "none"}) {
        SCOPED_TRACE("tray: " + tray);
        // A fresh installation each time: the first start's switching on of auto-start, the last
        // step of the start-up, tells when it is done.
        ServiceInstall install;
        install.writeRunnableSettings();
        install.storeAccount(server.url(), "alice", "secret");
        pointDunmereAtTheInstallation(install);
        const std::string autostart =
            install.environment().at("XDG_CONFIG_HOME") + "/autostart/NimbrelOstrel.desktop";
        std::map<std::string, std::string> env = desktopEnvironment(install);
        env["DUNMERE_TEST_TRAY"] = tray;
        ChildProcess desktop(DUNMERE_APP, {}, env, install.root());
        ASSERT_TRUE(eventually([&] { return fileExists(autostart) || !desktop.running(); },
                               [&] { return desktop.errors(); }));
        ASSERT_TRUE(desktop.running()) << desktop.errors();
        if (tray == "available") {
            // The account signs in and the tray holds the program: no window at start (a hidden
            // dialog has no window on the display at all).
            EXPECT_EQ(mapState(kHubTitle, desktop.pid()), "");
            screenshot("tray-start");
            // The tray's Exit: the process ends by itself with every thread stopped.
            desktop.signal(SIGUSR1);
        } else {
            // No tray: the account signs in and the main window opens at start, carrying the
            // tray's commands.
            EXPECT_TRUE(eventually([&] { return mapState("Ostrel Settings", desktop.pid()) == "viewable"; },
                                   [&] { return "the main window did not open:\n" + desktop.errors(); }));
            screenshot("no-tray-start");
            // The hub's Exit, there in place of the tray's, ends the process the same way.
            desktop.signal(SIGUSR1);
        }
        const std::optional<int> code = desktop.waitExit(300000);
        ASSERT_TRUE(code) << "Dunmere did not end:\n" << desktop.errors();
        EXPECT_EQ(*code, 0) << desktop.errors();
        const std::string log = install.syncLogOfLastStart();
        EXPECT_NE(log.find("KwWorker Thread exited"), std::string::npos)
            << "the engine's thread was not stopped";
        EXPECT_NE(log.find("KwWebServerWorker Thread exited"), std::string::npos)
            << "the local web service's thread was not stopped";
    }
}

TEST(ProgramFolder, EveryPictureTheWindowsLoadIsInstalled) {
    TestServer server;
    server.addUser("alice", "secret");
    ServiceInstall install;
    install.writeRunnableSettings();
    install.storeAccount(server.url(), "alice", "secret");
    pointDunmereAtTheInstallation(install);
    // The program folder, made by the script scripts/run makes it with.
    const std::string program = install.root() + "/desktop";
    {
        ChildProcess made(DUNMERE_SOURCE_DIR "/scripts/program-folder", {DUNMERE_BUILD_DIR, program},
                          {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}},
                          install.root());
        const std::optional<int> code = made.waitExit();
        ASSERT_TRUE(code && *code == 0) << made.errors();
    }
    const std::string autostart =
        install.environment().at("XDG_CONFIG_HOME") + "/autostart/NimbrelOstrel.desktop";
    std::map<std::string, std::string> env = desktopEnvironment(install);
    env["DUNMERE_TEST_TRAY"] = "none";
    ChildProcess desktop(program + "/Dunmere", {}, env, install.root());
    ASSERT_TRUE(eventually([&] { return fileExists(autostart) || !desktop.running(); },
                           [&] { return desktop.errors(); }));
    ASSERT_TRUE(desktop.running()) << desktop.errors();
    // Without a tray the main window opens at start with its page, state and account pictures
    // (the hub loads the tray's all the same); "/showui" brings it up again.
    EXPECT_TRUE(eventually(
        [&] { return showUi(install) == 200 && mapState("Ostrel Settings", desktop.pid()) == "viewable"; },
        [&] { return "the main window did not open:\n" + desktop.errors(); }));
    screenshot("program-folder-main-window");
    desktop.signal(SIGUSR1);
    const std::optional<int> code = desktop.waitExit(300000);
    ASSERT_TRUE(code) << "Dunmere did not end:\n" << desktop.errors();
    const std::string log = install.syncLogOfLastStart();
    ASSERT_NE(log.find("KwWorker Thread exited"), std::string::npos) << "not the log of this start";
    std::string missing;
    for (std::size_t at = log.find("Missing program file: "); at != std::string::npos;
         at = log.find("Missing program file: ", at + 1))
        missing += log.substr(at, log.find('\n', at) - at) + "\n";
    EXPECT_EQ(missing, "");
}
