// Uploads through the test server: whole and in pieces, byte-identical round trips, the multipart
// request, the server's verdict, progress, cancelling and the bandwidth limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/StreamCopier.h>

#include "TransferTestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr std::int64_t kMiB = 1 << 20;

std::string makeLocal(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    writeFile(path, bytes);
    return path;
}

void setModified(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
    Poco::File(path).setLastModified(Poco::DateTime(y, mo, d, h, mi, s).timestamp());
}

std::string boundaryOf(const LoggedRequest& r) {
    return Poco::Net::MediaType(r.header("Content-Type")).getParameter("boundary");
}

// One whole-file upload of `name` holding `data` with the query `query` (after "/upload?"),
// made by hand so that the query can be anything: the reply's status and body.
std::pair<int, std::string> rawUpload(TransferFixture& f, const std::string& query, const std::string& name,
                                      const std::string& data) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(f.server.port()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/upload?" + query,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    EXPECT_TRUE(f.connector->addSessionHeaders(request));
    request.setContentType("multipart/form-data; boundary=b0undary");
    const std::string body = "--b0undary\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" + name +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--b0undary--\r\n";
    request.setContentLength64(static_cast<Poco::Int64>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string reply;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), reply);
    return {response.getStatus(), reply};
}

// A limiter clock that moves to each deadline at once and lets the test act at every wait: each
// moment an upload is held back by its limit. A wait also lets go of the limiter for a real
// millisecond, so that the test can change the limit meanwhile.
class WatchedClock : public Nimbrel::BandwidthLimiter::Clock {
public:
    explicit WatchedClock(std::function<void()> onWait) : onWait_(std::move(onWait)) {}
    std::int64_t now() override { return now_.load(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   std::int64_t deadline) override {
        ++waits;
        onWait_();
        if (deadline != kForever && deadline > now_.load()) now_ = deadline;
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    std::atomic<int> waits{0};

private:
    std::function<void()> onWait_;
    std::atomic<std::int64_t> now_{0};
};

}  // namespace

TEST(Upload, RoundTripsByteIdenticalWholeAndInPieces) {
    TransferFixture f;
    // Files above 1 MiB are kept on disk by the server: both of its stores take part.
    f.server.setTransferOptions({{"memorylimit", std::to_string(kMiB)}});
    const std::size_t sizes[] = {0, 1, 8191, 262147, 3 * kMiB + 5};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = noise(size, static_cast<std::uint32_t>(size));
        const std::string single = makeLocal(f.local, "single-" + std::to_string(size), data);
        const std::string pieces = makeLocal(f.local, "pieces-" + std::to_string(size), data);
        std::string error;
        ASSERT_TRUE(f.connector->uploadFile("/alice", single, error, "sync", -1, "")) << error;
        const auto before = f.server.requests("/upload").size();
        ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", pieces, error, nullptr, "sync", kMiB, "", "")) << error;
        EXPECT_EQ(f.server.fileContent("/alice/single-" + std::to_string(size)), data);
        EXPECT_EQ(f.server.fileContent("/alice/pieces-" + std::to_string(size)), data);
        const std::size_t expectedPieces = size == 0 ? 1 : (size + kMiB - 1) / kMiB;
        EXPECT_EQ(f.server.requests("/upload").size() - before, expectedPieces);
        EXPECT_EQ(f.server.fileInfo("/alice/pieces-" + std::to_string(size)).onDisk, size > std::size_t(kMiB));
    }
    EXPECT_EQ(f.connector->getUploadedBytes(), 2 * (1 + 8191 + 262147 + 3 * kMiB + 5));

    // Uploading over a file keeps the old content as a stored version and stamps a new one.
    const std::string path = makeLocal(f.local, "single-1", "new content");
    std::string error;
    ASSERT_TRUE(f.connector->uploadFile("/alice", path, error, "sync"));
    const auto info = f.server.fileInfo("/alice/single-1");
    EXPECT_EQ(info.version, 2u);
    EXPECT_EQ(info.stored, 1u);
    EXPECT_EQ(f.server.fileContent("/alice/single-1"), "new content");
}

TEST(Upload, PiecesCarryOffsetsCompleteFlagAndProgress) {
    TransferFixture f;
    const std::int64_t total = 2 * kMiB + kMiB / 2;
    const std::string path = makeLocal(f.local, "big.bin", noise(static_cast<std::size_t>(total)));
    setModified(path, 2024, 3, 5, 7, 8, 9);
    std::vector<std::string> progress;
    std::vector<std::size_t> requestsAtProgress;
    f.connector->setUploadProgressCallback([&](const std::string& text) {
        progress.push_back(text);
        requestsAtProgress.push_back(f.server.requests("/upload").size());
    });
    std::string error;
    ASSERT_TRUE(f.connector->chunkedUploadFile("/alice/", path, error, nullptr, "sync", kMiB, "", "")) << error;

    auto reqs = f.server.requests("/upload");
    ASSERT_EQ(reqs.size(), 3u);
    const char* flags[] = {"0", "0", "1"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i].uri, "/upload?appname=sync&path=%2Falice%2F&expandzip=0&offset=" +
                                   std::to_string(i * kMiB) + "&complete=" + flags[i] +
                                   "&date=2024-03-05%2007%3A08%3A09&overwrite=1&filesize=" + std::to_string(total));
        // Every piece goes on the connector's kept-alive connection.
        EXPECT_NE(reqs[i].header("Connection"), "Close");
        EXPECT_FALSE(reqs[i].hasHeader("Transfer-Encoding"));
    }
    const std::string size = "|SIZE:2621440.000000|SPEED:";
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[0], "|RUNNING|NAME:/alice/big.bin|PROGRESS:0" + size + "0 Bytes/s");
    EXPECT_THAT(progress[1], StartsWith("|RUNNING|NAME:/alice/big.bin|PROGRESS:40" + size));
    EXPECT_THAT(progress[2], StartsWith("|RUNNING|NAME:/alice/big.bin|PROGRESS:80" + size));
    EXPECT_EQ(progress[3], "|RUNNING|NAME:/alice/big.bin|PROGRESS:100|SIZE:2621440.000000|SPEED:0");
    // The 100 text goes out before the last piece.
    EXPECT_EQ(requestsAtProgress[3], 2u);
    // A date given by the caller is sent encoded like a computed one.
    ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "a&b", 4 * kMiB, "2020-01-02 03:04:05",
                                               ""));
    EXPECT_EQ(f.server.requests("/upload").back().uri,
              "/upload?appname=a%26b&path=%2Falice&expandzip=0&offset=0&complete=1&date=2020-01-02%2003%3A04%3A05"
              "&overwrite=1&filesize=" + std::to_string(total));
}

TEST(Upload, TheServerStoresOnlyWhatItWasPlainlyAskedFor) {
    // The test server is as strict as the server may be: a client that sends a wrong date, or
    // overwrites without saying so, must not pass unnoticed.
    TransferFixture f;
    f.server.putFile("/alice/old.txt", "old content", 1700000000);
    const std::string date = "&date=2024-03-05%2007%3A08%3A09";
    struct Case {
        std::string name;
        std::string query;
        bool stored;
    };
    const Case cases[] = {
        {"new.txt", "path=%2Falice&complete=1" + date, true},
        {"garbage.txt", "path=%2Falice&complete=1&date=garbage", false},
        {"twice.txt", "path=%2Falice&complete=1&date=2024-03-05%252007%253A08%253A09", false},
        {"trailing.txt", "path=%2Falice&complete=1" + date + "x", false},
        {"nodate.txt", "path=%2Falice&complete=1", false},
        {"emptydate.txt", "path=%2Falice&complete=1&date=", false},
        {"old.txt", "path=%2Falice&complete=1" + date, false},
        {"old.txt", "path=%2Falice&complete=1&overwrite=0" + date, false},
        {"old.txt", "path=%2Falice&complete=1&overwrite=true" + date, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.query);
        const auto [status, reply] = rawUpload(f, k.query, k.name, "new content");
        if (k.stored) {
            EXPECT_EQ(status, 200);
            EXPECT_THAT(reply, StartsWith("Succeeded"));
            EXPECT_EQ(f.server.fileContent("/alice/" + k.name), "new content");
        } else {
            EXPECT_GE(status, 400);
            EXPECT_THAT(reply, StartsWith("Failed: "));
            if (k.name == "old.txt") {
                EXPECT_EQ(f.server.fileContent("/alice/old.txt"), "old content");
            } else {
                EXPECT_FALSE(f.server.fileInfo("/alice/" + k.name).exists);
            }
        }
    }
    // Asked plainly, the file is replaced and dated.
    const auto [status, reply] = rawUpload(f, "path=%2Falice&complete=1&overwrite=1" + date, "old.txt", "replaced");
    EXPECT_EQ(status, 200) << reply;
    EXPECT_EQ(f.server.fileContent("/alice/old.txt"), "replaced");
    EXPECT_EQ(f.server.fileInfo("/alice/old.txt").modified, 1709622489);
    // A piece that is not the last is refused for its date as well, and the upload never starts.
    EXPECT_GE(rawUpload(f, "path=%2Falice&offset=0&complete=0&date=garbage", "piece.txt", "abc").first, 400);
    EXPECT_GE(rawUpload(f, "path=%2Falice&offset=3&complete=1" + date, "piece.txt", "def").first, 400);
    EXPECT_FALSE(f.server.fileInfo("/alice/piece.txt").exists);
}

TEST(Upload, ADateTheConnectorIsGivenIsEncodedOnce) {
    // The date of a chunked upload is plain text; passing one already encoded is the caller's
    // fault, and a strict server refuses it.
    TransferFixture f;
    const std::string path = makeLocal(f.local, "d.txt", "dated");
    std::string error;
    EXPECT_FALSE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB,
                                                "2024-03-05%2007%3A08%3A09"));
    EXPECT_THAT(error, HasSubstr("Invalid date"));
    EXPECT_FALSE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB, "garbage"));
    EXPECT_FALSE(f.server.fileInfo("/alice/d.txt").exists);
    ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB, "2024-03-05 07:08:09"))
        << error;
    // And replacing a file works, because the connector says it wants to.
    writeFile(path, "dated again");
    ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB, "2024-03-06 07:08:09"))
        << error;
    ASSERT_TRUE(f.connector->uploadFile("/alice", path, error, "sync")) << error;
    EXPECT_EQ(f.server.fileContent("/alice/d.txt"), "dated again");
    EXPECT_EQ(f.server.fileInfo("/alice/d.txt").stored, 2u);
}

TEST(Upload, MultipartRequest) {
    TransferFixture f;
    // Names on this system may hold quotes and line breaks: they must not break the part header.
    const std::string name = "we\"ird\r\nname.txt";
    const std::string path = makeLocal(f.local, name, "abc");
    setModified(path, 2024, 3, 5, 7, 8, 9);
    std::string error;
    ASSERT_TRUE(f.connector->uploadFile("/alice", path, error, "sync", -1, "")) << error;
    ASSERT_TRUE(f.connector->uploadFile("/alice", path, error, "sync", -1, "/else/where/renamed.txt")) << error;
    auto reqs = f.server.requests("/upload");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].uri,
              "/upload?appname=sync&path=%2Falice&expandzip=0&date=2024-03-05%2007%3A08%3A09&overwrite=1&filesize=3"
              "&complete=1");
    const std::string boundary = boundaryOf(reqs[0]);
    EXPECT_THAT(boundary, StartsWith("---------------------------"));
    EXPECT_GE(boundary.size(), 27u + 24u);
    EXPECT_NE(boundary, boundaryOf(reqs[1])) << "every request has its own boundary";
    EXPECT_EQ(reqs[0].header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    const std::string body = "--" + boundary + "\r\n" +
                             "Content-Disposition: form-data; name=\"filedata\"; filename=\"we%22ird%0D%0Aname.txt\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\nabc\r\n--" +
                             boundary + "--\r\n";
    EXPECT_EQ(reqs[0].body, body);
    EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(f.server.fileContent("/alice/" + name), "abc");
    EXPECT_THAT(reqs[1].body, HasSubstr("filename=\"renamed.txt\""));
    EXPECT_EQ(f.server.fileContent("/alice/renamed.txt"), "abc");
}

TEST(Upload, FileHoldingABoundaryLikeTextArrivesWhole) {
    TransferFixture f;
    // A fixed boundary inside the file would end the part there on the server.
    const std::string data = "head\r\n-----------------------------248221545120005--\r\n" + noise(5000) +
                             "\r\n--------------------------------\r\n";
    const std::string path = makeLocal(f.local, "tricky.bin", data);
    std::string error;
    ASSERT_TRUE(f.connector->uploadFile("/alice", path, error, "sync")) << error;
    ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", 1000, "", "")) << error;
    EXPECT_EQ(f.server.fileContent("/alice/tricky.bin"), data);
}

TEST(Upload, ServerVerdict) {
    TransferFixture f;
    const std::string path = makeLocal(f.local, "v.txt", "payload");
    struct Case {
        TestServer::Failure failure;
        bool ok;
        std::string error;  // exact, or the start when `prefix`
        bool prefix = false;
        bool sessionEnds = false;  // a reply a new sign-in may mend
    };
    const Case cases[] = {
        {{"/upload", "body", 200, " OK \r\n"}, true, ""},
        {{"/upload", "body", 200, "Succeeded: stored"}, true, ""},
        {{"/upload", "status", 201, "OK"}, true, ""},
        // A body that merely contains "OK" is not a success, nor is "OK" with an error status.
        {{"/upload", "body", 200, "TOKEN expired"}, false, "TOKEN expired"},
        {{"/upload", "status", 500, "OK"}, false, "OK"},
        {{"/upload", "status", 200, "Failed: Disk Usage exceeded\r\nquota 5 GB"},
         false,
         "Failed: Disk Usage exceededquota 5 GB"},
        {{"/upload", "status", 401, ""}, false, "Failed: Bad HTTP Status 401 for Upload File", false, true},
        {{"/upload", "drop"}, false, "Failed: ", true},
        // An ended session in other words; the server's own 403 for the quota is not one.
        {{"/upload", "status", 403, "Forbidden"}, false, "Forbidden", false, true},
        {{"/upload", "notxml"}, false, "<html><body>Service temporarily unavailable", false, true},
        {{"/upload", "body", 200, "Invalid session\r\n"}, false, "Invalid session", false, true},
        {{"/upload", "status", 403, "Failed: Disk Usage would exceed the storage quota of the user"},
         false,
         "Failed: Disk Usage would exceed the storage quota of the user"},
    };
    for (const auto& k : cases) {
        for (bool chunked : {false, true}) {
            SCOPED_TRACE(k.failure.action + " " + k.failure.body + (chunked ? " chunked" : " single"));
            f.server.scriptFailure(k.failure);
            std::string error = "untouched";
            const bool ok = chunked ? f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB)
                                    : f.connector->uploadFile("/alice", path, error, "sync");
            EXPECT_EQ(ok, k.ok);
            EXPECT_EQ(f.connector->takeSessionLost(), k.sessionEnds);
            if (k.ok)
                EXPECT_EQ(error, "untouched");
            else if (k.prefix)
                EXPECT_THAT(error, StartsWith(k.error));
            else
                EXPECT_EQ(error, k.error);
        }
    }
}

// The offsets of the upload requests from the `from`th on.
std::vector<std::string> pieceOffsets(const TestServer& server, std::size_t from) {
    std::vector<std::string> out;
    const auto reqs = server.requests("/upload");
    for (std::size_t i = from; i < reqs.size(); ++i) {
        const auto at = reqs[i].uri.find("&offset=");
        out.push_back(at == std::string::npos
                          ? ""
                          : reqs[i].uri.substr(at + 8, reqs[i].uri.find('&', at + 1) - at - 8));
    }
    return out;
}

// An upload in pieces that an ended session cuts tells how far the server took it, and goes on
// from there when asked: the server keeps the pieces of an upload across sessions. When the
// server refuses the piece it goes on with (it kept nothing), the upload starts again from its
// first piece, said once in the log; one cut again by an ended session keeps its place.
TEST(Upload, ACutUploadGoesOnFromTheLastPieceTheServerTook) {
    TransferFixture f;
    const std::string data = noise(3500);
    struct Case {
        const char* what;
        std::vector<TestServer::Failure> goingOn;  // scripts met by the call that goes on
        bool ok;
        std::vector<std::string> offsets;  // of the call that goes on
        std::int64_t has;                  // the server has this much after it
        int keptNothing;                   // lines saying the server kept nothing
    };
    auto at2000 = [](TestServer::Failure failure) {
        failure.param = "offset";
        failure.value = "2000";
        return failure;
    };
    const std::vector<Case> cases{
        {"the server kept the pieces", {}, true, {"2000", "3000"}, 3500, 0},
        {"the server kept nothing",
         {at2000({"/upload", "status", 409, "Failed: Unexpected offset 2000"})},
         true,
         {"2000", "0", "1000", "2000", "3000"},
         3500,
         1},
        {"the session ended again",
         {at2000({"/upload", "status", 403, "Forbidden"})},
         false,
         {"2000"},
         2000,
         0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "cut" + std::to_string(++n) + ".bin";
        const std::string path = makeLocal(f.local, name, data);
        f.server.scriptFailure(at2000({"/upload", "status", 403, "Forbidden"}));
        std::string error;
        std::int64_t has = 0;
        EXPECT_FALSE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", 1000, "", "",
                                                    nullptr, &has));
        EXPECT_TRUE(f.connector->takeSessionLost());
        EXPECT_EQ(has, 2000);
        EXPECT_FALSE(f.server.exists("/alice/" + name));

        for (const auto& failure : c.goingOn) f.server.scriptFailure(failure);
        LogCapture log;
        const std::size_t before = f.server.requests("/upload").size();
        // Going on, as from the start, the file is open only while a piece of it is read: not
        // between pieces, nor once the server refused one.
        std::vector<std::string> heldBetweenPieces;
        f.connector->setUploadProgressCallback([&](const std::string&) {
            for (const std::string& held : heldOpenIn(path)) heldBetweenPieces.push_back(held);
        });
        EXPECT_EQ(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", 1000, "", "",
                                                 nullptr, &has),
                  c.ok)
            << error;
        f.connector->setUploadProgressCallback({});
        EXPECT_EQ(heldBetweenPieces, std::vector<std::string>{});
        EXPECT_EQ(pieceOffsets(f.server, before), c.offsets);
        EXPECT_EQ(has, c.has);
        EXPECT_EQ(log.count("The server kept nothing of the upload of " + path), c.keptNothing);
        if (c.ok) {
            EXPECT_EQ(f.server.fileContent("/alice/" + name), data);
        }
        f.connector->takeSessionLost();
        f.server.clearFailures();
    }
    // What the server took of another file, or more than the file holds, is no place to go on from.
    const std::string path = makeLocal(f.local, "whole.bin", data);
    for (std::int64_t given : {std::int64_t(3500), std::int64_t(9000), std::int64_t(-5)}) {
        std::string error;
        std::int64_t has = given;
        const std::size_t before = f.server.requests("/upload").size();
        ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", 1000, "", "",
                                                   nullptr, &has))
            << error;
        EXPECT_EQ(pieceOffsets(f.server, before), (std::vector<std::string>{"0", "1000", "2000", "3000"}));
        EXPECT_EQ(has, 3500);
    }
}

TEST(Upload, RepliesReachTheLogWithoutTheirSecrets) {
    TransferFixture f;
    const std::string path = makeLocal(f.local, "v.txt", "payload");
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "single");
        f.server.scriptFailure({"/upload", "body", 200, "<r><message>no</message><token>tok-secret</token></r>"});
        LogCapture log;
        std::string error;
        EXPECT_FALSE(chunked ? f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB)
                             : f.connector->uploadFile("/alice", path, error, "sync"));
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE,
                                 "Response String : [<r><message>no</message><token>***</token></r>]"))
            << log.text();
        EXPECT_FALSE(log.contains("tok-secret"));
    }
}

TEST(Upload, EmptyFileInPiecesIsOneEmptyCompletePiece) {
    TransferFixture f;
    const std::string path = makeLocal(f.local, "empty", "");
    std::string error;
    ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB)) << error;
    auto reqs = f.server.requests("/upload");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_THAT(reqs[0].uri, HasSubstr("&offset=0&complete=1&"));
    EXPECT_THAT(reqs[0].uri, HasSubstr("&filesize=0"));
    const auto info = f.server.fileInfo("/alice/empty");
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.size, 0u);
}

TEST(Upload, CancelAndBrokenUploadsLeaveTheServerFileAlone) {
    TransferFixture f;
    f.server.putFile("/alice/doc.bin", "old content", 1000);
    const std::string path = makeLocal(f.local, "doc.bin", noise(3 * kMiB));

    std::atomic<bool> cancel{true};
    std::string error;
    EXPECT_FALSE(f.connector->chunkedUploadFile("/alice", path, error, &cancel, "sync", kMiB));
    EXPECT_EQ(error, "Canceled by user");
    EXPECT_TRUE(f.server.requests("/upload").empty());

    // Cancelled after the first piece went out.
    cancel = false;
    f.connector->setUploadProgressCallback([&](const std::string& text) {
        if (text.find("|PROGRESS:0|") != std::string::npos) cancel = true;
    });
    EXPECT_FALSE(f.connector->chunkedUploadFile("/alice", path, error, &cancel, "sync", kMiB));
    EXPECT_EQ(error, "Canceled by user");
    EXPECT_EQ(f.server.requests("/upload").size(), 1u);
    EXPECT_EQ(f.server.fileContent("/alice/doc.bin"), "old content");
    f.connector->setUploadProgressCallback({});

    // The connection drops during the second piece.
    f.server.scriptFailure({"/upload", "delay"});
    f.server.scriptFailure({"/upload", "drop"});
    EXPECT_FALSE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB));
    EXPECT_THAT(error, StartsWith("Failed: "));
    EXPECT_EQ(f.server.fileContent("/alice/doc.bin"), "old content");
    EXPECT_EQ(f.server.fileInfo("/alice/doc.bin").version, 1u);
}

// The check before the last piece is asked once, with every other piece on the server and what
// the upload sends; a refusal completes nothing there and gives its reason, a yes lets it end.
TEST(Upload, TheCheckBeforeTheLastPieceMayStopIt) {
    TransferFixture f;
    f.server.putFile("/alice/doc.bin", "old content", 1000);
    const std::string bytes = noise(3 * kMiB);
    const std::string path = makeLocal(f.local, "doc.bin", bytes);
    setModified(path, 2024, 3, 5, 7, 8, 9);
    std::string error;
    int asked = 0;
    for (const bool allow : {false, true}) {
        const std::size_t before = f.server.requests("/upload").size();
        MwConnector::UploadedFile seen;
        const MwConnector::LastPieceCheck check = [&](const MwConnector::UploadedFile& sending,
                                                      std::string& why) {
            ++asked;
            seen = sending;
            EXPECT_EQ(f.server.requests("/upload").size(), before + 2) << "asked before the last piece only";
            // The server is asked with the file closed: only a piece's read holds it.
            EXPECT_EQ(heldOpenIn(path), std::vector<std::string>{});
            if (!allow) why = "saved there meanwhile";
            return allow;
        };
        const bool done = f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB, "", "",
                                                         nullptr, nullptr, check);
        EXPECT_EQ(seen.size, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(seen.modified, Poco::DateTime(2024, 3, 5, 7, 8, 9).timestamp().utcTime());
        if (!allow) {
            EXPECT_FALSE(done);
            EXPECT_EQ(error, "saved there meanwhile");
            EXPECT_EQ(f.server.requests("/upload").size(), before + 2);
            EXPECT_EQ(f.server.fileContent("/alice/doc.bin"), "old content");
            EXPECT_EQ(f.server.fileInfo("/alice/doc.bin").version, 1u);
        } else {
            EXPECT_TRUE(done) << error;
            EXPECT_TRUE(f.server.fileContent("/alice/doc.bin") == bytes);
        }
    }
    EXPECT_EQ(asked, 2);
}

TEST(Upload, RefusedBeforeSending) {
    TestServer server;
    TempDir local;
    const std::string path = local / "f.txt";
    writeFile(path, "x");
    std::string error;
    auto anonymous = makeConnector(accountRecords(server, "alice"));
    EXPECT_FALSE(anonymous->uploadFile("/alice", path, error, "sync"));
    EXPECT_EQ(error, "Failed: No Authentication to Upload File");
    EXPECT_FALSE(anonymous->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB));
    EXPECT_EQ(error, "Failed: No Authentication to Upload File");

    auto c = signedInConnector(server);
    // A missing file: the single upload fails reading its size, the one in pieces opening it.
    error.clear();
    EXPECT_FALSE(c->uploadFile("/alice", local / "missing", error, "sync"));
    EXPECT_THAT(error, StartsWith("Failed: File not found"));
    error.clear();
    EXPECT_FALSE(c->chunkedUploadFile("/alice", local / "missing", error, nullptr, "sync", kMiB));
    EXPECT_EQ(error, "Failed: Opening File for upload");
    // A folder the server does not have: its refusal is the error text.
    EXPECT_FALSE(c->uploadFile("/nowhere", path, error, "sync"));
    EXPECT_EQ(error, "Failed: Folder does not exist: /nowhere");
    EXPECT_EQ(server.requests("/upload").size(), 1u);
}

TEST(Upload, UnderABandwidthLimit) {
    TransferFixture f;
    // One second of the limiter lasts 5 ms here.
    Nimbrel::BandwidthLimiter limiter(std::make_shared<FastClock>(200));
    limiter.initBWLimiter(1, 64, -1);
    f.connector->setBandwidthLimiter(&limiter);
    const std::string data = noise(300 * 1024 + 11);
    const std::string path = makeLocal(f.local, "limited.bin", data);
    std::string error;
    ASSERT_TRUE(f.connector->uploadFile("/alice", path, error, "sync")) << error;
    EXPECT_EQ(f.server.fileContent("/alice/limited.bin"), data);
    ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB)) << error;
    EXPECT_EQ(f.server.fileContent("/alice/limited.bin"), data);
    // The pieces keep their size: the limit paces the bytes inside a piece, it does not turn
    // them into many small requests.
    auto reqs = f.server.requests("/upload");
    ASSERT_EQ(reqs.size(), 2u);
    const std::string boundary = boundaryOf(reqs[1]);
    const std::size_t overhead = reqs[1].body.find("\r\n\r\n") + 4 + boundary.size() + 8;
    EXPECT_EQ(std::stoul(reqs[1].header("Content-Length")) - overhead, data.size());
    limiter.shutdown();
}

TEST(Upload, ALimitOfZeroSendsNothingUntilCancelledOrLifted) {
    TransferFixture f;
    // A reserve under a limit of 0 waits one second of the limiter: 5 ms here.
    Nimbrel::BandwidthLimiter limiter(std::make_shared<FastClock>(200));
    limiter.initBWLimiter(1, 0, -1);
    f.connector->setBandwidthLimiter(&limiter);
    const std::string data = noise(200000);
    const std::string path = makeLocal(f.local, "paused.bin", data);

    // In pieces: no empty piece goes out while nothing is granted; the cancel flag still ends it.
    std::atomic<bool> cancel{false};
    std::string error;
    auto pieces = std::async(std::launch::async, [&] {
        return f.connector->chunkedUploadFile("/alice", path, error, &cancel, "sync", kMiB);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(f.server.requests("/upload").empty());
    cancel = true;
    EXPECT_FALSE(pieces.get());
    EXPECT_EQ(error, "Canceled by user");
    EXPECT_TRUE(f.server.requests("/upload").empty());

    // Whole: the upload waits, sending no file bytes, until the limit is lifted.
    std::string wholeError;
    auto whole = std::async(std::launch::async, [&] { return f.connector->uploadFile("/alice", path, wholeError, "sync"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(f.connector->getUploadedBytes(), 0u);
    limiter.setMaxBWLimitForUpload(-1);
    EXPECT_TRUE(whole.get()) << wholeError;
    EXPECT_EQ(f.server.fileContent("/alice/paused.bin"), data);
    limiter.shutdown();
}

TEST(Upload, AFileThatShrinksOrIsReplacedWhileBeingSentFailsTheUpload) {
    TransferFixture f;
    f.server.putFile("/alice/doc.bin", "old content", 1000);
    const std::string path = f.local / "doc.bin";
    std::string error;

    // In pieces: the file loses its tail after the first piece went out.
    writeFile(path, noise(static_cast<std::size_t>(3 * kMiB)));
    f.connector->setUploadProgressCallback([&](const std::string& text) {
        if (text.find("|PROGRESS:33|") != std::string::npos) {
            EXPECT_EQ(::truncate(path.c_str(), kMiB + 10), 0);
        }
    });
    EXPECT_FALSE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB));
    EXPECT_EQ(error, "Failed: Reading File for upload");
    f.connector->setUploadProgressCallback({});
    EXPECT_EQ(f.server.fileContent("/alice/doc.bin"), "old content");

    // In pieces: another file saved in its place (written beside it and renamed over it) after
    // the first piece went out. Each piece opens the file anew; the pieces of two files are never
    // sent as one.
    writeFile(path, noise(static_cast<std::size_t>(3 * kMiB)));
    f.connector->setUploadProgressCallback([&](const std::string& text) {
        if (text.find("|PROGRESS:33|") != std::string::npos) {
            writeFile(path + ".saved", noise(static_cast<std::size_t>(3 * kMiB)));
            EXPECT_EQ(::rename((path + ".saved").c_str(), path.c_str()), 0);
        }
    });
    EXPECT_FALSE(f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", kMiB));
    EXPECT_EQ(error, "Failed: The file was replaced while it was sent");
    f.connector->setUploadProgressCallback({});
    EXPECT_EQ(f.server.fileContent("/alice/doc.bin"), "old content");

    // Whole, under a limit: the file shrinks while the upload is being paced.
    auto clock = std::make_shared<ManualClock>();
    Nimbrel::BandwidthLimiter limiter(clock);
    limiter.initBWLimiter(1, 64, -1);
    f.connector->setBandwidthLimiter(&limiter);
    writeFile(path, noise(300 * 1024));
    const std::uint64_t before = f.connector->getUploadedBytes();
    LogCapture log;
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread upload([&] {
        ok = f.connector->uploadFile("/alice", path, error, "sync");
        done = true;
    });
    while (f.connector->getUploadedBytes() < before + 65536) {
        clock->advance(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(::truncate(path.c_str(), 100 * 1024), 0);
    while (!done) {
        clock->advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    upload.join();
    limiter.shutdown();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Failed: Reading File for upload");
    EXPECT_EQ(f.server.fileContent("/alice/doc.bin"), "old content");
    EXPECT_EQ(f.server.fileInfo("/alice/doc.bin").version, 1u);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Nimbrel::MwConnector::uploadFile: Excception occured during upload of file :  " + path +
                                 "Exception Details - "));
}

// A waiting upload holds its file open at no moment: not while the limit (0 at first) gives it
// nothing yet, not between the grants of a piece or of a whole file, not between pieces. Nothing
// goes to the server before the first grant, and the file arrives whole once the limit lifts.
TEST(Upload, AWaitingUploadDoesNotHoldItsFileOpen) {
    for (const bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces ? "in pieces" : "whole");
        TransferFixture f;
        const std::string data = noise(200 * 1024 + 7);
        const std::string path = makeLocal(f.local, "waits.bin", data);
        const std::string folder = std::filesystem::canonical(f.local.path()).string();
        std::vector<std::string> heldWhileWaiting;
        std::mutex seen;
        auto clock = std::make_shared<WatchedClock>([&] {
            std::vector<std::string> held = heldOpenIn(folder);
            std::lock_guard<std::mutex> lock(seen);
            heldWhileWaiting.insert(heldWhileWaiting.end(), held.begin(), held.end());
        });
        Nimbrel::BandwidthLimiter limiter(clock);
        limiter.initBWLimiter(1, 0, -1);
        f.connector->setBandwidthLimiter(&limiter);
        std::string error;
        auto upload = std::async(std::launch::async, [&] {
            return inPieces
                       ? f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", 64 * 1024)
                       : f.connector->uploadFile("/alice", path, error, "sync");
        });
        EXPECT_TRUE(eventually([&] { return clock->waits >= 3; }));
        EXPECT_TRUE(f.server.requests("/upload").empty()) << "a request went out before anything was granted";
        // 1 MiB/s: grants of 2 KiB, so that every piece waits between its grants.
        const int waitsAtZero = clock->waits;
        limiter.setMaxBWLimitForUpload(1024);
        ASSERT_TRUE(upload.get()) << error;
        limiter.shutdown();
        EXPECT_GT(clock->waits - waitsAtZero, 50) << "the upload hardly waited under the limit";
        EXPECT_EQ(heldWhileWaiting, std::vector<std::string>{});
        EXPECT_TRUE(f.server.fileContent("/alice/waits.bin") == data);
        EXPECT_EQ(f.server.requests("/upload").size(), inPieces ? 4u : 1u);
    }
}

// Opened only for each grant, the file may change between the look whose size and time the upload
// announces and a read: it is still sent only as the file looked at. Changed or put in its place
// before its first byte is read, or put in its place or deleted between grants, the upload ends
// short and the server keeps its own version; a file that only grew goes up as it was looked at.
TEST(Upload, AFileChangedWhileItsUploadWaitsIsNotSentAsAnother) {
    enum class When { beforeTheFirstRead, betweenGrants };
    enum class Change { edited, replaced, appended, deleted };
    struct Case {
        const char* what;
        bool inPieces;
        When when;
        Change change;
        const char* error;  // "" when it goes up
    };
    const Case cases[] = {
        {"edited before its first read", false, When::beforeTheFirstRead, Change::edited,
         "Failed: The file changed before it was sent"},
        {"replaced before its first piece", true, When::beforeTheFirstRead, Change::replaced,
         "Failed: The file changed before it was sent"},
        {"deleted before its first read", false, When::beforeTheFirstRead, Change::deleted,
         "Failed: Opening File for upload"},
        {"grown between grants", false, When::betweenGrants, Change::appended, ""},
        {"grown between the grants of a piece", true, When::betweenGrants, Change::appended, ""},
        {"replaced between grants", false, When::betweenGrants, Change::replaced,
         "Failed: The file was replaced while it was sent"},
        {"replaced between the grants of a piece", true, When::betweenGrants, Change::replaced,
         "Failed: The file was replaced while it was sent"},
        {"deleted between the grants of a piece", true, When::betweenGrants, Change::deleted,
         "Failed: Opening File for upload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferFixture f;
        f.server.putFile("/alice/doc.bin", "the server's own", 1000);
        const std::string looked = noise(100 * 1024, 3);
        const std::string path = makeLocal(f.local, "doc.bin", looked);
        setModified(path, 2024, 3, 5, 7, 8, 9);
        std::atomic<bool> changed{false};
        auto change = [&] {
            if (changed.exchange(true)) return;
            switch (c.change) {
                case Change::edited:
                    writeFile(path, "saved again in place");
                    break;
                case Change::replaced:
                    writeFile(path + ".saving", noise(100 * 1024, 4));
                    EXPECT_EQ(::rename((path + ".saving").c_str(), path.c_str()), 0);
                    break;
                case Change::appended: {
                    std::ofstream out(path, std::ios::binary | std::ios::app);
                    out << "a line appended";
                    break;
                }
                case Change::deleted:
                    EXPECT_EQ(::unlink(path.c_str()), 0);
                    break;
            }
        };
        auto clock = std::make_shared<WatchedClock>(change);
        Nimbrel::BandwidthLimiter limiter(clock);
        // Before the first read: the upload waits for its first grant under a limit of 0. Between
        // grants: the first grant comes at once, the upload waits for the second.
        limiter.initBWLimiter(1, c.when == When::beforeTheFirstRead ? 0 : 1024, -1);
        f.connector->setBandwidthLimiter(&limiter);
        std::string error;
        auto upload = std::async(std::launch::async, [&] {
            return c.inPieces
                       ? f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", 64 * 1024)
                       : f.connector->uploadFile("/alice", path, error, "sync");
        });
        if (c.when == When::beforeTheFirstRead) {
            EXPECT_TRUE(eventually([&] { return changed.load(); }));
            limiter.setMaxBWLimitForUpload(1024);
        }
        const bool done = upload.get();
        limiter.shutdown();
        ASSERT_TRUE(changed);
        if (*c.error) {
            EXPECT_FALSE(done);
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(f.server.fileContent("/alice/doc.bin") == "the server's own") << "written over";
            EXPECT_EQ(f.server.fileInfo("/alice/doc.bin").version, 1u);
        } else {
            EXPECT_TRUE(done) << error;
            EXPECT_TRUE(f.server.fileContent("/alice/doc.bin") == looked)
                << "not the file as it was looked at";
        }
    }
}

TEST(Upload, SeveralUploadsOnOneConnectorAtOnce) {
    TransferFixture f;
    std::vector<std::string> data;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) data.push_back(noise(400000 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            const std::string path = makeLocal(f.local, "par" + std::to_string(i), data[static_cast<std::size_t>(i)]);
            std::string error;
            const bool done = i % 2 ? f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", 100000)
                                    : f.connector->uploadFile("/alice", path, error, "sync");
            if (done) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.server.fileContent("/alice/par" + std::to_string(i)), data[static_cast<std::size_t>(i)]);
    EXPECT_EQ(f.connector->getUploadedBytes(), 4u * 400000u + 6u);
}

TEST(Upload, DatesNamesAndProgressKeys) {
    EXPECT_EQ(MwConnector::formatUploadDate(Poco::DateTime(2024, 3, 5, 7, 8, 9).timestamp().utcTime()),
              "2024-03-05%2007%3A08%3A09");
    const struct {
        const char* path;
        const char* name;
        const char* folder;
    } cases[] = {
        {"/home/u/a.txt", "a.txt", "\\home\\u\\"},
        {"dir\\sub\\b", "b", "dir\\sub\\"},
        {"/trailing/", "", "\\trailing\\"},
        {"plain", "plain", ""},
    };
    for (const auto& c : cases) {
        std::string name = "?", folder;
        MwConnector::splitPath(c.path, name, folder);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
    }
    std::string name = "kept", folder = "kept";
    MwConnector::splitPath("", name, folder);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(folder, "kept");
}

TEST(Upload, AnUploadTheServerRefusesDoesNotHoldUpOtherCalls) {
    TransferFixture f;
    // An upload into a folder that does not exist, whose body stops coming after its part
    // headers: the server refuses it and waits for the rest of the body.
    Poco::Net::HTTPClientSession stalled("127.0.0.1", static_cast<Poco::UInt16>(f.server.port()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/upload?path=%2Falice%2Fmissing&complete=1"
                                   "&date=2024-01-02%2003%3A04%3A05&overwrite=1",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    ASSERT_TRUE(f.connector->addSessionHeaders(request));
    request.setContentType("multipart/form-data; boundary=b0undary");
    request.setContentLength64(kMiB);
    std::ostream& body = stalled.sendRequest(request);
    body << "--b0undary\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"f.bin\"\r\n\r\nfirst bytes";
    body.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server reads and refuses

    // Meanwhile every other call goes through at once (the server waits 30 s for a body).
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.connector->remoteFileExists("/alice"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
