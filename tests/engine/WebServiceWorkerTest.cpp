// The local web service's worker: the port it listens on and publishes with its token, a port
// that is taken (the thread that gave up is joined all the same), and its start and stop.
#include <Poco/Message.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "WebServiceTestSupport.h"
#include "platform/Registry.h"
#include "synccore/PathUtil.h"

using namespace Brisel::Sync;
using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

std::string keyFile() { return Platform::userKeyFile("Software\\Quenzar\\NimbrelSync"); }

// A key file that can't be loaded gives an empty map, so a count check sees 0 and an at() check
// throws, which fails the test.
std::map<std::string, std::string> publishedValues() {
    Platform::RegistryFile key(keyFile());
    std::map<std::string, std::string> out;
    if (!key.load()) return out;
    for (const auto& v : key.values()) out[v.name] = v.data;
    return out;
}

// A runner without the fixture's account, for settings of its own.
struct BareService {
    // The setting is on disk before the runner is made, and the worker gets a plain pointer to
    // that runner, which BareService keeps owning.
    explicit BareService(const std::string& port) {
        writeSettings(folders.settingsFile(), {{"ipcport", Variant(port)}});
        runner = folders.makeRunner("trace", true, folders.root() + "/Sync");
        service.reset(
            new KwWebServerWorker(folders.root() + "/resources", folders.data() + "/webedit", runner.get()));
    }
    // The worker goes before the runner shuts down, because it was built on a plain pointer to it.
    // A test may have called stop already, so this can be a second stop.
    ~BareService() {
        service->stop();
        service.reset();
        runner->shutdown(true);
    }
    RunnerFolders folders;
    std::unique_ptr<KwAppRunner> runner;
    std::unique_ptr<KwWebServerWorker> service;
};

}  // namespace

TEST(WebServiceWorker, PortNumberOfTheSetting) {
    // Text without leading digits gives 0, while an empty setting gives the default. Larger
    // numbers wrap modulo 65536: 70000 - 65536 = 4464, and -1 becomes 65535.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 34330}, {"34330", 34330}, {"8080", 8080}, {" 8080", 8080}, {"+81", 81},  {"12ab", 12},
        {"abc", 0},  {" ", 0},         {"0", 0},       {"70000", 4464}, {"65536", 0}, {"-1", 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(ipcPortNumber(c.first), c.second) << c.first;
    // 99999999999999999999 mod 65536, worked out digit by digit.
    unsigned expected = 0;
    // Reducing after each digit leaves the same remainder as reducing the whole number, and the
    // running value stays small: at most 65535 * 10 + 9 = 655359.
    for (char c : std::string("99999999999999999999")) expected = (expected * 10 + unsigned(c - '0')) % 65536;
    EXPECT_EQ(ipcPortNumber("99999999999999999999"), expected);
}

TEST(WebServiceWorker, PublishesTheBoundPortAndTheTokenForThisUserOnly) {
    // "abc" parses to port 0, which asks the system for a free port, so the published number must
    // be the bound one and not the setting.
    BareService bare("abc");
    LogCapture log;
    ASSERT_TRUE(bare.service->start());
    const int port = bare.service->getPort();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION,
                             "Starting IPC Server on 127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(std::regex_match(bare.service->getToken(), std::regex("[0-9a-f]{32}")));

    const auto values = publishedValues();
    EXPECT_EQ(values.at("location"), Brisel::Util::getProgramDirectory());
    EXPECT_EQ(values.at("ipcport"), std::to_string(port));
    EXPECT_EQ(values.at("ipctoken"), bare.service->getToken());
    struct stat st;
    ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves the token readable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(log.count(bare.service->getToken()), 0);

    // Every start has a token of its own, published over the last one.
    const std::string first = bare.service->getToken();
    bare.service->stop();
    EXPECT_EQ(bare.service->getPort(), 0);
    // The new worker is constructed before reset destroys the old one, so the old one has to be
    // stopped first.
    bare.service.reset(new KwWebServerWorker(bare.folders.root() + "/resources",
                                             bare.folders.data() + "/webedit", bare.runner.get()));
    ASSERT_TRUE(bare.service->start());
    EXPECT_NE(bare.service->getToken(), first);
    EXPECT_EQ(publishedValues().at("ipctoken"), bare.service->getToken());
    EXPECT_EQ(publishedValues().at("ipcport"), std::to_string(bare.service->getPort()));
}

TEST(WebServiceWorker, AnotherProgramFolderOwnsThePublishedValues) {
    BareService bare("0");
    Platform::RegistryFile key(keyFile());
    // A location other than this program's folder is in place before start, so start must neither
    // replace the port nor add a token.
    key.setString("location", "/opt/other-copy");
    key.setString("ipcport", "34330");
    ASSERT_TRUE(key.save());
    ASSERT_TRUE(bare.service->start());
    const auto values = publishedValues();
    EXPECT_EQ(values.at("location"), "/opt/other-copy");
    EXPECT_EQ(values.at("ipcport"), "34330");
    EXPECT_EQ(values.count("ipctoken"), 0u);
    // It serves all the same.
    EXPECT_GT(bare.service->getPort(), 0);
}

TEST(WebServiceWorker, APortThatIsTakenEndsTheStartAtOnce) {
    // Bound through port 0 and held open for the whole test, so the worker's own bind to the same
    // number fails.
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0), 8);
    BareService bare(std::to_string(taken.address().port()));
    LogCapture log;
    auto threadEnded = std::make_shared<std::atomic<bool>>(false);
    // The matching line comes from the worker's thread, so the hook runs there and can mark that
    // thread's end. The flag is captured as a shared pointer and lives as long as the hook.
    log.onLine([threadEnded](const LogCapture::Line& line) {
        if (line.text.rfind("Brisel::Sync::KwWebServerWorker::run ", 0) == 0) markThreadEnd(threadEnded);
    });
    EXPECT_FALSE(bare.service->start());
    EXPECT_EQ(bare.service->getPort(), 0);
    EXPECT_EQ(log.count("Brisel::Sync::KwWebServerWorker::run "), 1) << log.text();
    EXPECT_FALSE(log.contains("Starting IPC Server on"));
    EXPECT_EQ(publishedValues().count("ipcport"), 0u);

    // The thread gave up before stop: stop joins it all the same.
    EXPECT_TRUE(bare.service->stop());
    EXPECT_TRUE(threadEnded->load()) << "stop returned before the thread had ended";
    const auto debug = log.texts(Poco::Message::PRIO_DEBUG);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Shutdown KwWebServerWorker Thread"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "KwWebServerWorker Thread exited"), debug.end());
}
