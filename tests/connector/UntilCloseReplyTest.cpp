// Replies whose body has neither a length nor chunks and ends when the server closes the
// connection: read to their end over http and https alike, and, over https, a connection that
// ends without the TLS close is a cut, never the end of the body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "TransferTestSupport.h"
#include "connector/TlsSessionCache.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using Nimbrel::SAXRecordList;
using ::testing::HasSubstr;

namespace {

constexpr std::size_t kMiB = 1 << 20;

TestServer::Options httpsOptions() {
    TestServer::Options o;
    o.https = true;
    return o;
}

struct Framing {
    int status = 0;
    bool length = false;
    bool chunked = false;
    bool keepAlive = true;
    std::string body;
};

// How the server frames the reply to a GET of `uri`, seen without the connector.
Framing framingOf(TestServer& server, MwConnector& c, const std::string& uri) {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (server.https())
        session = std::make_unique<Nimbrel::ResumingHTTPSClientSession>("localhost", server.port());
    else
        session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", server.port());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    EXPECT_TRUE(c.addSessionHeaders(request));
    session->sendRequest(request);
    Poco::Net::HTTPResponse response;
    Framing f;
    Poco::StreamCopier::copyToString(session->receiveResponse(response), f.body);
    f.status = response.getStatus();
    f.length = response.hasContentLength();
    f.chunked = response.getChunkedTransferEncoding();
    f.keepAlive = response.getKeepAlive();
    return f;
}

// Names in `dir` other than `keep`: temporary files left behind would show up here.
std::vector<std::string> othersIn(const std::string& dir, const std::string& keep) {
    std::vector<std::string> names, out;
    Poco::File(dir).list(names);
    for (const auto& n : names)
        if (n != keep) out.push_back(n);
    return out;
}

void expectRepliesReadToTheirEnd(const TestServer::Options& options) {
    TransferFixture f(options);
    f.server.setTransferOptions({{"untilclose", "1"}, {"memorylimit", std::to_string(kMiB)}});
    MwConnector& c = *f.connector;

    // The mode is in force: neither a length nor chunks, and the connection is not kept.
    f.server.putFile("/alice/probe.txt", "probe");
    const Framing probe = framingOf(f.server, c, "/core/downloadfile?filepath=%2Falice%2Fprobe.txt");
    EXPECT_EQ(probe.status, 200);
    EXPECT_FALSE(probe.length);
    EXPECT_FALSE(probe.chunked);
    EXPECT_FALSE(probe.keepAlive);
    EXPECT_EQ(probe.body, "probe");

    // Sign-in, uploads and downloads of every size, whole and by range.
    auto fresh = makeConnector(accountRecords(f.server, "alice", {{"password", "secret"}}));
    ASSERT_TRUE(fresh->Authenticate(true, true));
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262145}, 3 * kMiB + 7}) {
        SCOPED_TRACE(size);
        const std::string name = "f" + std::to_string(size);
        const std::string data = noise(size, static_cast<std::uint32_t>(size + 11));
        makeDirs(f.local / "up");
        writeFile(f.local / ("up/" + name), data);
        std::string error;
        ASSERT_TRUE(c.uploadFile("/alice", f.local / ("up/" + name), error, "sync")) << error;
        ASSERT_TRUE(f.server.fileContent("/alice/" + name) == data);
        ASSERT_TRUE(c.downloadFile("/alice/" + name, name, f.local / name, error, "sync")) << error;
        EXPECT_TRUE(readFile(f.local / name) == data);
        if (size > 5) {
            writeFile(f.local / name, data.substr(0, 5) + "stale tail");
            ASSERT_TRUE(c.downloadFile("/alice/" + name, name, f.local / name, error, "sync", nullptr, 5)) << error;
            EXPECT_TRUE(readFile(f.local / name) == data);
        }
    }
    std::string error;
    ASSERT_TRUE(c.downloadToFile("/core/downloadfile?filepath=%2Falice%2Ff1", f.local / "any", error)) << error;
    EXPECT_EQ(readFile(f.local / "any"), noise(1, 12));

    // XML replies, gzip-compressed or not, and a command.
    SAXRecordList records, meta;
    ASSERT_TRUE(c.getFileList("/alice", records, meta, error)) << error;
    EXPECT_EQ(records.size(), 5u);
    Nimbrel::SAXRecord info;
    ASSERT_TRUE(c.getFileInfo("/alice/f262145", info));
    EXPECT_EQ(Nimbrel::recordValue(info, "fullsize"), "262,145");
    ASSERT_TRUE(c.createRemoteFolder("made", "/alice", "2024-01-02 03:04:05")) << c.takeLastError();
    EXPECT_TRUE(f.server.exists("/alice/made"));

    // Versions: an upload over a file keeps the old content as a version.
    writeFile(f.local / "up/f1", "second");
    ASSERT_TRUE(c.uploadFile("/alice", f.local / "up/f1", error, "sync")) << error;
    SAXRecordList versions;
    ASSERT_TRUE(c.getVersions("/alice", "f1", meta, versions, error)) << error;
    ASSERT_EQ(versions.size(), 2u);
    ASSERT_TRUE(c.downloadVersionedFile("/alice", "f1", Nimbrel::recordValue(versions[1], "fileid"),
                                        f.local / "old", error))
        << error;
    EXPECT_EQ(readFile(f.local / "old"), noise(1, 12));
}

}  // namespace

TEST(UntilCloseReply, ReadToItsEndOverPlainHttp) { expectRepliesReadToTheirEnd(TestServer::Options{}); }

TEST(UntilCloseReply, ReadToItsEndOverTls) { expectRepliesReadToTheirEnd(httpsOptions()); }

TEST(UntilCloseReply, AConnectionCutWithoutTheTlsCloseFails) {
    TransferFixture f(httpsOptions());
    f.server.setTransferOptions({{"untilclose", "1"}, {"memorylimit", std::to_string(kMiB)}});
    MwConnector& c = *f.connector;
    const std::string data = noise(3 * kMiB + 7, 5);
    f.server.putFile("/alice/big.bin", data);
    const std::string small = noise(4000, 6);
    f.server.putFile("/alice/small.bin", small);
    // An upload over it leaves a stored version to download.
    writeFile(f.local / "small.bin", "newer");
    std::string error;
    ASSERT_TRUE(c.uploadFile("/alice", f.local / "small.bin", error, "sync")) << error;
    SAXRecordList meta, versions;
    ASSERT_TRUE(c.getVersions("/alice", "small.bin", meta, versions, error)) << error;
    ASSERT_EQ(versions.size(), 2u);
    const std::string oldVersion = Nimbrel::recordValue(versions[1], "fileid");

    struct Case {
        std::string name;
        std::string endpoint;
        std::function<bool(std::string& target, std::string& error)> run;
    };
    const Case cases[] = {
        {"download from a memory file", "/core/downloadfile",
         [&](std::string& target, std::string& e) {
             return c.downloadFile("/alice/small.bin", "small.bin", target, e, "sync");
         }},
        {"download from a disk file", "/core/downloadfile",
         [&](std::string& target, std::string& e) {
             return c.downloadFile("/alice/big.bin", "big.bin", target, e, "sync");
         }},
        {"download by range", "/core/downloadfile",
         [&](std::string& target, std::string& e) {
             return c.downloadFile("/alice/big.bin", "big.bin", target, e, "sync", nullptr, 3);
         }},
        {"download of any path", "/core/downloadfile",
         [&](std::string& target, std::string& e) {
             return c.downloadToFile("/core/downloadfile?filepath=%2Falice%2Fbig.bin", target, e);
         }},
        {"download of a version", "/core/downloadversionedfile",
         [&](std::string& target, std::string& e) {
             return c.downloadVersionedFile("/alice", "small.bin", oldVersion, target, e);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        std::string target = dir / "target.bin";
        writeFile(target, "the old content");
        f.server.scriptFailure({k.endpoint, "short"});
        std::string e;
        EXPECT_FALSE(k.run(target, e));
        EXPECT_FALSE(e.empty());
        EXPECT_TRUE(readFile(target) == "the old content");
        EXPECT_THAT(othersIn(dir.path(), "target.bin"), ::testing::IsEmpty());
        // Without the cut the same call gets all of it.
        f.server.clearFailures();
        EXPECT_TRUE(k.run(target, e)) << e;
        EXPECT_TRUE(readFile(target) != "the old content");
    }

    // An XML reply cut the same way is no answer either.
    f.server.scriptFailure({"/core/getfilelist", "short"});
    SAXRecordList records = {Nimbrel::makeSAXRecord({{"untouched", "1"}})};
    EXPECT_FALSE(c.getFileList("/alice", records, meta, error));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Nimbrel::recordValue(records[0], "untouched"), "1");
}
