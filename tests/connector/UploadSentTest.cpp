// What an upload tells its caller it sent: the size and the time the server records for it. The
// sync worker knows its own upload by them when the server's record comes back, so they must be
// what the upload read, not what the file holds by the time the server answers.
#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "TransferTestSupport.h"

namespace dunmere::test::uploadsent {

using Nimbrel::MwConnector;

TEST(UploadSent, WhatAnUploadSaysItSentIsWhatTheServerRecordedThoughTheFileGrewMeanwhile) {
    const struct {
        const char* name;
        bool pieces;
        const char* date;  // given by the caller ("" : the file's own)
    } cases[] = {
        {"whole", false, ""},
        {"in pieces", true, ""},
        {"in pieces, dated by the caller", true, "2024-03-05 07:08:09"},
    };
    const Poco::Timestamp fileTime = Poco::DateTime(2023, 1, 2, 3, 4, 5).timestamp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferFixture f;
        const std::string path = f.local / "grows.log";
        writeFile(path, "first line\n");
        Poco::File(path).setLastModified(fileTime);
        // The server reads the request only after a pause; the file grows while the upload waits.
        f.server.scriptFailure(TestServer::Failure("/upload", "delay", 200, "", 0, 500, 1));
        const std::uint64_t before = f.connector->getUploadedBytes();
        MwConnector::UploadedFile sent{-1, -1};
        std::string error;
        std::atomic<bool> ok{false};
        std::thread upload([&] {
            ok = c.pieces ? f.connector->chunkedUploadFile("/alice", path, error, nullptr, "sync", 1 << 20,
                                                           c.date, "", &sent)
                          : f.connector->uploadFile("/alice", path, error, "sync", -1, "", &sent);
        });
        const bool allRead = eventually([&] { return f.connector->getUploadedBytes() >= before + 11; });
        if (FILE* file = std::fopen(path.c_str(), "ab")) {
            std::fputs("second line\n", file);
            std::fclose(file);
        }
        upload.join();
        ASSERT_TRUE(allRead) << "the upload never sent the file's bytes";
        ASSERT_TRUE(ok.load()) << error;

        const TestServer::FileInfo recorded = f.server.fileInfo("/alice/grows.log");
        EXPECT_EQ(f.server.fileContent("/alice/grows.log"), "first line\n");
        EXPECT_EQ(sent.size, 11);
        EXPECT_EQ(static_cast<unsigned long long>(sent.size), recorded.size);
        const long long sentSecond = Poco::Timestamp::fromUtcTime(sent.modified).epochTime();
        EXPECT_EQ(sentSecond, recorded.modified);
        const long long expected =
            *c.date ? Poco::DateTime(2024, 3, 5, 7, 8, 9).timestamp().epochTime() : fileTime.epochTime();
        EXPECT_EQ(sentSecond, expected);
    }
}

}  // namespace dunmere::test::uploadsent
