// Dunmere as a process on the test display: the first start (login form, auto-start switched
// on, "/showui" asked for throughout the start-up), a second start handing over to the first through
// "/showui", and the end of the session (SIGTERM) ending the program in order with exit code 0.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "AppTestSupport.h"
#include "platform/Autostart.h"
#include "support/TestSupport.h"
#include "synccore/RegistryKey.h"
#include "synccore/VariantRow.h"

extern char** environ;

using namespace dunmere::test;

namespace {

class Program {
public:
    explicit Program(const TempDir& home) {
        std::vector<std::string> env = {"HOME=" + home.path(),
                                        "XDG_CONFIG_HOME=" + home / "config",
                                        "XDG_RUNTIME_DIR=" + home / "run",
                                        "TMPDIR=" + home / "tmp",
                                        "NO_AT_BRIDGE=1",
                                        "GDK_BACKEND=x11"};
        for (const char* name : {"DISPLAY", "PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string program = DUNMERE_APP;
        char* argv[] = {&program[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = home / "tmp/dunmere.out";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit code once the program ended within `seconds`; -1 while it runs, -1000 - the
    // signal when one ended it.
    int waitExit(int seconds) {
        const auto end = deadlineIn(std::chrono::seconds(seconds));
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void signal(int number) { kill(pid_, number); }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// GET "/showui" on the local web service; the status, or -1 when nothing answered.
int showUi(int port) {
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(60, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/showui",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response).ignore(std::numeric_limits<std::streamsize>::max());
        return response.getStatus();
    } catch (const Poco::Exception&) {
        return -1;
    }
}

bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto end = deadlineIn(std::chrono::seconds(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"config", "run", "tmp"}) makeDirs(home / folder);
        ::chmod((home / "run").c_str(), 0700);
        // A port of its own (the program publishes it): programs of tests running side by side
        // would otherwise race for the default one.
        makeDirs(home / "config/NimbrelOstrel");
        Brisel::Data::VariantRow row;
        row["ipcport"] = Brisel::Data::Variant("0");
        ASSERT_TRUE(row.writeXmlFile(home / "config/NimbrelOstrel/syncclientconfig.xml"));
    }
    std::string output() {
        return fileExists(home / "tmp/dunmere.out") ? readFile(home / "tmp/dunmere.out") : "";
    }
    // The port the running program published for its local web service.
    std::string publishedPort() {
        ScopedEnv config("XDG_CONFIG_HOME", home / "config");
        RegistryKey key(RegistryKey::CurrentUser, "NimbrelSync", "Quenzar");
        std::string port;
        key.readString("ipcport", port, "");
        return port;
    }
    TempDir home;
};

}  // namespace

TEST_F(ProgramRun, FirstStartSecondStartAndTheEndOfTheSession) {
    Program first(home);
    ASSERT_TRUE(first.started());
    const std::string autostart = home / "config/autostart/NimbrelOstrel.desktop";
    // The local web service answers before the hub exists: a "/showui" then must not reach a
    // window that is not there. Ask again and again from the moment the port is published
    // until the start-up is done.
    std::atomic<bool> startupDone{false};
    std::atomic<int> answered{0};
    std::thread asker([&] {
        std::string port;
        while (!startupDone && (port = publishedPort()).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (!startupDone) {
            if (showUi(std::atoi(port.c_str())) == 200) ++answered;
        }
    });
    const bool cameUp = waitFor([&] { return fileExists(autostart) && !publishedPort().empty(); }, 180);
    startupDone = true;
    asker.join();
    ASSERT_TRUE(cameUp) << "the first start did not come up:\n" << output();
    EXPECT_GT(answered, 0) << "no \"/showui\" was answered during the start-up";
    EXPECT_EQ(first.waitExit(0), -1) << "a \"/showui\" during the start-up ended the program:\n" << output();
    EXPECT_NE(readFile(autostart).find("Exec=" DUNMERE_APP), std::string::npos) << readFile(autostart);
    screenshot("first-start");

    // A second start finds the lock held, asks the first to show itself and ends, showing nothing.
    Program second(home);
    EXPECT_EQ(second.waitExit(180), 0) << output();
    EXPECT_EQ(first.waitExit(0), -1) << "the first instance ended:\n" << output();

    // The end of the session: an orderly exit, no thread left to keep the process alive.
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(180), 0) << output();
}

TEST_F(ProgramRun, EndOfTheSessionDuringTheStartUpEndsInOrder) {
    Program program(home);
    ASSERT_TRUE(program.started());
    // The local web service publishes its port half way through the start-up, before any window.
    ASSERT_TRUE(waitFor([&] { return !publishedPort().empty() || program.waitExit(0) != -1; }, 180))
        << "the start-up did not get as far as the local web service:\n"
        << output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(180), 0) << "a SIGTERM during the start-up did not end the program in order:\n"
                                        << output();
}
