// A connector's requests cut off from another thread: a call waiting on a server that holds its
// reply returns at once, failed, over TLS as over plain http; once cut, no call reaches the server
// again, and a cut before the first call sends nothing at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "ConnectorTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;

namespace {

struct HeldCall {
    std::string name;
    std::string endpoint;
    // Runs on a thread of its own, on a connector of `alice` that is signed in unless this is
    // the sign-in.
    std::function<bool(MwConnector& c)> run;
    bool signIn = false;
};

const std::vector<HeldCall>& heldCalls() {
    static const std::vector<HeldCall> calls = {
        {"sign-in", "/core/loginguest", [](MwConnector& c) { return c.Authenticate(true, true); }, true},
        {"listing", "/core/getfilelist",
         [](MwConnector& c) {
             Nimbrel::SAXRecordList records, meta;
             std::string error;
             return c.getFileList("/alice", records, meta, error);
         }},
        {"favourites", "/core/getallfavoritelists",
         [](MwConnector& c) {
             Nimbrel::SAXRecordList lists;
             return c.getAllFavoriteLists("favorites", lists);
         }},
    };
    return calls;
}

// Bounded far beyond a cut's few milliseconds, far below the hold's ten minutes and the calls'
// time-outs (set longer still): only a cut that did not end the call runs out of it.
constexpr auto kCutWait = std::chrono::seconds(60);

void expectCutsEndHeldCalls(const TestServer::Options& options) {
    TestServer server(options);
    if (options.https) initTlsTrusting(server.caFile());
    server.addUser("alice", "secret");
    for (const auto& call : heldCalls()) {
        SCOPED_TRACE(call.name);
        std::unique_ptr<MwConnector> c =
            call.signIn ? makeConnector(accountRecords(server, "alice", {{"password", "secret"}}))
                        : signedInConnector(server);
        // Longer than the wait below: only the cut can end the call in time.
        c->setTimeoutOverride(Poco::Timespan(600, 0));
        const std::size_t before = server.requests(call.endpoint).size();
        server.scriptFailure({call.endpoint, "hold"});
        auto result = std::async(std::launch::async, [&] { return call.run(*c); });
        ASSERT_TRUE(eventually([&] { return server.requests(call.endpoint).size() == before + 1; }))
            << "the call never reached the server";
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "the call did not wait for the held reply";

        c->cutOff();
        const bool ended = result.wait_for(kCutWait) == std::future_status::ready;
        server.clearFailures();  // lets the held request go, also when the cut did not end it
        ASSERT_TRUE(ended) << "the cut did not end the call";
        EXPECT_FALSE(result.get());
        EXPECT_FALSE(c->isAuthenticated() && call.signIn);

        // Once cut, the connector sends nothing more.
        const std::size_t all = server.requests().size();
        EXPECT_FALSE(call.run(*c));
        Nimbrel::SAXRecordList records, meta;
        std::string error;
        EXPECT_FALSE(c->getFileList("/alice", records, meta, error));
        EXPECT_EQ(server.requests().size(), all);
    }

    // A connector cut before its first call never reaches the server.
    auto fresh = makeConnector(accountRecords(server, "alice", {{"password", "secret"}}));
    fresh->cutOff();
    const std::size_t all = server.requests().size();
    EXPECT_FALSE(fresh->Authenticate(true, true));
    EXPECT_EQ(server.requests().size(), all);
}

}  // namespace

TEST(CutOff, PlainHttpCallsEndAtOnceAndNoneFollows) { expectCutsEndHeldCalls(TestServer::Options{}); }

TEST(CutOff, TlsCallsEndAtOnceAndNoneFollows) {
    TestServer::Options options;
    options.https = true;
    expectCutsEndHeldCalls(options);
}
