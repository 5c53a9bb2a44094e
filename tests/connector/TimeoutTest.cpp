// A call gives up once the server has been silent for the call's time-out, over TLS exactly as
// over plain http: a reply that comes later must not be waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "TransferTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;

namespace {

constexpr auto kTimeout = std::chrono::milliseconds(1000);
// Later than the time-out, but sooner than twice the time-out: a wait that the TLS layer
// restarts once would still see this reply.
constexpr int kReplyDelayMs = 1800;

struct TimedCall {
    std::string name;
    std::string endpoint;
    std::function<bool(MwConnector& signedIn, TestServer& server, const TempDir& local)> run;
};

const std::vector<TimedCall>& timedCalls() {
    static const std::vector<TimedCall> calls = {
        {"sign-in", "/core/loginguest",
         [](MwConnector&, TestServer& server, const TempDir&) {
             auto c = makeConnector(accountRecords(server, "alice", {{"password", "secret"}}));
             c->setTimeoutOverride(Poco::Timespan(0, static_cast<int>(kTimeout.count()) * 1000));
             return c->Authenticate(true, true);
         }},
        {"listing", "/core/getfilelist",
         [](MwConnector& c, TestServer&, const TempDir&) {
             Nimbrel::SAXRecordList records, meta;
             std::string error;
             return c.getFileList("/alice", records, meta, error);
         }},
        {"download", "/core/downloadfile",
         [](MwConnector& c, TestServer&, const TempDir& local) {
             std::string error;
             return c.downloadFile("/alice/a.txt", "a.txt", local / "a.txt", error, "sync");
         }},
        {"upload", "/upload",
         [](MwConnector& c, TestServer&, const TempDir& local) {
             writeFile(local / "up.txt", "upload me");
             std::string error;
             return c.uploadFile("/alice", local / "up.txt", error, "sync");
         }},
    };
    return calls;
}

void expectTimeoutsKept(const TestServer::Options& options) {
    TestServer server(options);
    auto c = signedInConnector(server);
    server.putFile("/alice/a.txt", "hello");
    c->setTimeoutOverride(Poco::Timespan(0, static_cast<int>(kTimeout.count()) * 1000));
    TempDir local;
    for (const auto& call : timedCalls()) {
        SCOPED_TRACE(call.name);
        // The control: without a delay the call gets through with the short time-out.
        ASSERT_TRUE(call.run(*c, server, local));
        server.scriptFailure({call.endpoint, "delay", 500, "", 0, kReplyDelayMs});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(call.run(*c, server, local));
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(tookMs, kTimeout.count() - 50);
        EXPECT_LT(tookMs, kReplyDelayMs);
        server.clearFailures();
    }
}

}  // namespace

TEST(Timeouts, PlainHttpCallsGiveUpAfterTheirTimeout) { expectTimeoutsKept(TestServer::Options{}); }

TEST(Timeouts, TlsCallsGiveUpAfterTheirTimeout) {
    TestServer::Options options;
    options.https = true;
    expectTimeoutsKept(options);
}
