// The connection a connector keeps alive between its transfers: one connection carries one
// connector's uploads, pieces and downloads one after the other, over http and https; an error,
// a refusal or a server's "Connection: close" makes the next transfer open a fresh connection,
// and every transfer still arrives whole.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TransferTestSupport.h"

using namespace dunmere::test;

namespace {

std::string localFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    writeFile(path, bytes);
    return path;
}

struct Scheme {
    const char* name;
    bool https;
};
const Scheme kSchemes[] = {{"http", false}, {"https", true}};

TestServer::Options over(const Scheme& scheme) {
    TestServer::Options o;
    o.https = scheme.https;
    return o;
}

// A kept connection is used again only within 3 seconds of its last request (the connector's
// kept idle limit); past that the next request opens a fresh one. Each such reopening takes 3
// seconds of the run, so on a machine too busy to keep the pace a run of this long may have
// opened this many more connections, and on a quiet one none.
int reopeningsWithin(std::chrono::steady_clock::time_point since) {
    return static_cast<int>((std::chrono::steady_clock::now() - since) / std::chrono::seconds(3));
}

}  // namespace

TEST(TransferSession, OneConnectionCarriesAConnectorsTransfersOneAfterTheOther) {
    for (const auto& scheme : kSchemes) {
        SCOPED_TRACE(scheme.name);
        TransferFixture f(over(scheme));
        const int signIn = f.server.connectionCount();
        const auto started = std::chrono::steady_clock::now();
        std::string error;
        for (int i = 0; i < 3; ++i) {
            const std::string bytes = noise(1000 + i, i + 1);
            const std::string name = "u" + std::to_string(i);
            ASSERT_TRUE(f.connector->uploadFile("/alice", localFile(f.local, name, bytes), error, "sync"))
                << error;
            EXPECT_EQ(f.server.fileContent("/alice/" + name), bytes);
        }
        const std::string big = noise(5000, 9);
        ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", localFile(f.local, "pieces", big), error,
                                                   nullptr, "sync", 2000))
            << error;
        EXPECT_EQ(f.server.fileContent("/alice/pieces"), big);
        for (const std::string name : {"u0", "pieces", "u2"}) {
            const std::string target = f.local / ("down-" + name);
            ASSERT_TRUE(f.connector->downloadFile("/alice/" + name, name, target, error, "sync")) << error;
            EXPECT_EQ(readFile(target), f.server.fileContent("/alice/" + name));
        }
        // Three uploads, three pieces and three downloads on one connection.
        const int reopened = reopeningsWithin(started);
        EXPECT_GE(f.server.connectionCount() - signIn, 1);
        EXPECT_LE(f.server.connectionCount() - signIn, 1 + reopened);
        EXPECT_EQ(f.server.requests("/upload").size(), 6u);
    }
}

TEST(TransferSession, AfterAnErrorARefusalOrAClosingReplyTheNextTransferOpensAFreshConnection) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> failure;  // scripted for the second upload
        bool secondArrives;
    };
    const Case cases[] = {
        {"the server drops the connection", {{"action", "drop"}}, false},
        {"the server refuses the upload", {{"action", "status"}, {"status", "500"}, {"body", "busy"}}, false},
        {"the reply closes the connection",
         {{"action", "body"}, {"body", "OK"}, {"header", "Connection: close"}},
         true},
    };
    for (const auto& scheme : kSchemes) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + k.what);
            TransferFixture f(over(scheme));
            const int signIn = f.server.connectionCount();
            const auto started = std::chrono::steady_clock::now();
            std::string error;
            ASSERT_TRUE(f.connector->uploadFile("/alice", localFile(f.local, "a", "first"), error, "sync"))
                << error;
            auto failure = k.failure;
            failure["path"] = "/upload";
            f.server.control("/_test/fail", failure);
            EXPECT_EQ(f.connector->uploadFile("/alice", localFile(f.local, "b", "second"), error, "sync"),
                      k.secondArrives)
                << error;
            ASSERT_TRUE(f.connector->uploadFile("/alice", localFile(f.local, "c", "third"), error, "sync"))
                << error;
            EXPECT_EQ(f.server.fileContent("/alice/c"), "third");
            const std::string target = f.local / "down";
            ASSERT_TRUE(f.connector->downloadFile("/alice/c", "c", target, error, "sync")) << error;
            EXPECT_EQ(readFile(target), "third");
            // The first two uploads share a connection; the third and the download share a new one.
            const int reopened = reopeningsWithin(started);
            EXPECT_GE(f.server.connectionCount() - signIn, 2);
            EXPECT_LE(f.server.connectionCount() - signIn, 2 + reopened);
        }
    }
}

TEST(TransferSession, RepliesWithoutALengthAreNeverFollowedOnTheirConnection) {
    for (const auto& scheme : kSchemes) {
        SCOPED_TRACE(scheme.name);
        TransferFixture f(over(scheme));
        f.server.putFile("/alice/x", "x-bytes");
        f.server.setTransferOptions({{"chunked", "1"}});
        const int signIn = f.server.connectionCount();
        std::string error;
        for (int i = 0; i < 2; ++i) {
            const std::string target = f.local / ("x" + std::to_string(i));
            ASSERT_TRUE(f.connector->downloadFile("/alice/x", "x", target, error, "sync")) << error;
            EXPECT_EQ(readFile(target), "x-bytes");
        }
        EXPECT_EQ(f.server.connectionCount() - signIn, 2);
    }
}

TEST(TransferSession, TransfersRunningAtOnceOnOneConnectorEachHaveAConnectionOfTheirOwn) {
    TransferFixture f;
    const int signIn = f.server.connectionCount();
    constexpr int kThreads = 4;
    constexpr int kFiles = 5;
    std::vector<std::thread> threads;
    std::vector<std::string> errors(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                std::string error;
                if (!f.connector->uploadFile("/alice", localFile(f.local, name, noise(3000, t * 10 + i)),
                                             error, "sync"))
                    errors[t] += name + ": " + error + "\n";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(errors[t], "");
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(f.server.fileContent("/alice/" + name), noise(3000, t * 10 + i)) << name;
        }
    }
    // Never more connections than uploads.
    EXPECT_LE(f.server.connectionCount() - signIn, kThreads * kFiles);
}
