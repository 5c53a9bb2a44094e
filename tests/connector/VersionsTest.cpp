// The stored versions of a remote file: listing, making one live, deleting, downloading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Poco/Message.h>

#include "TransferTestSupport.h"

using namespace dunmere::test;
using Nimbrel::recordValue;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Uploads `contents` one after the other as "/alice/docs/report.txt": the last is live.
void uploadVersions(TransferFixture& f, const std::vector<std::string>& contents) {
    // The version folder must exist before writeFile puts the first report.txt in it. The same
    // local path is reused for each upload, so each one reaches the server under the same name and
    // adds a version instead of a new file.
    makeDirs(f.local / "v");
    for (const auto& c : contents) {
        writeFile(f.local / "v/report.txt", c);
        std::string error;
        // ASSERT_TRUE needs a function that returns void, which is why this helper hands nothing
        // back. A failed upload ends the helper here, with the connector's error text in the test
        // output.
        ASSERT_TRUE(f.connector->uploadFile("/alice/docs", f.local / "v/report.txt", error, "sync")) << error;
    }
}

// One record that no server reply would contain. A test can then tell a list left alone (size 1)
// from one that was emptied (size 0) or refilled.
Nimbrel::SAXRecordList sentinel() { return {Nimbrel::makeSAXRecord({{"untouched", "1"}})}; }

}  // namespace

TEST(Versions, ListMakeLiveDeleteAndDownload) {
    TransferFixture f;
    f.server.putFile("/alice/docs/.keep", "");
    uploadVersions(f, {"first", "second", "third"});

    Nimbrel::SAXRecordList meta = sentinel(), versions = sentinel();
    std::string error = "untouched";
    // Both lists start with one record. Three versions afterwards, not four, show that a listing
    // replaces the old content instead of appending to it.
    ASSERT_TRUE(f.connector->getVersions("/alice/docs", "report.txt", meta, versions, error));
    // Success does not clear the error text, so callers must go by the return value and not by
    // whether the string is empty.
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(meta.size(), 1u);
    // The newest version comes first: "third" is number 3 at index 0, and "first" is number 1 at
    // index 2. Its five characters give the size "5 B" below.
    EXPECT_EQ(recordValue(versions[0], "versionnumber"), "3");
    EXPECT_EQ(recordValue(versions[1], "versionnumber"), "2");
    EXPECT_EQ(recordValue(versions[2], "versionnumber"), "1");
    EXPECT_EQ(recordValue(versions[2], "size"), "5 B");
    EXPECT_EQ(recordValue(versions[2], "filename"), "report.txt");
    // The ids are kept now because positions shift once a version is made live, while an id keeps
    // pointing at the same stored content.
    const std::string firstId = recordValue(versions[2], "fileid");
    const std::string secondId = recordValue(versions[1], "fileid");

    // Each stored version downloads as it was.
    const std::string target = f.local / "copy.txt";
    ASSERT_TRUE(f.connector->downloadVersionedFile("/alice/docs", "report.txt", firstId, target, error)) << error;
    EXPECT_EQ(readFile(target), "first");
    // The download carries its values in the query string, with each slash of the folder as %2F.
    // The two calls that change versions send the same three fields in the request body.
    EXPECT_EQ(f.server.requests("/core/downloadversionedfile").back().uri,
              "/core/downloadversionedfile?filepath=%2Falice%2Fdocs&filename=report.txt&fileid=" + firstId);

    LogCapture log;
    // Making version 1 live adds a new version with its content on top; versions 2 and 3 stay
    // behind it.
    ASSERT_TRUE(f.connector->makeFileVersionLive("/alice/docs", "report.txt", firstId, error));
    EXPECT_EQ(f.server.fileContent("/alice/docs/report.txt"), "first");
    EXPECT_EQ(f.server.requests("/core/makeversionlive").back().body,
              "filepath=%2Falice%2Fdocs&filename=report.txt&fileid=" + firstId);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "/alice/docs/report.txt : make live version successful!"));
    EXPECT_FALSE(log.contains("Nimbrel::MwConnector::makeFileVersionLive : [/alice/docs/report.txt] :  Elapsed time"));

    ASSERT_TRUE(f.connector->deleteVersion("/alice/docs", "report.txt", secondId, error));
    ASSERT_TRUE(f.connector->getVersions("/alice/docs", "report.txt", meta, versions, error));
    // Three uploads plus the new live copy make four, and deleting version 2 leaves three. The
    // numbers of the others do not close up after the deletion.
    ASSERT_EQ(versions.size(), 3u);  // live "first" (v4), "third" (v3), "first" (v1)
    EXPECT_EQ(recordValue(versions[0], "versionnumber"), "4");
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION,
                             "Nimbrel::MwConnector::getVersions : [/alice/docs/report.txt] :  Elapsed time = "));
}

TEST(Versions, RequestsEncodeEveryValue) {
    TransferFixture f;
    f.server.putFile("/alice/My Files/docs/a b.txt", "x");
    Nimbrel::SAXRecordList meta, versions;
    std::string error;
    ASSERT_TRUE(f.connector->getVersions("/alice/My Files/docs", "a b.txt", meta, versions, error));
    // Spaces are sent as %20, not as a plus sign, in both the folder and the file name.
    EXPECT_EQ(f.server.requests("/core/getversions").back().body,
              "filepath=%2Falice%2FMy%20Files%2Fdocs&filename=a%20b.txt");
    // Unencoded, this id would split into fileid=123 and a separate field x=1. As %26 and %3D the
    // two characters stay inside the one value.
    EXPECT_FALSE(f.connector->makeFileVersionLive("/alice/My Files/docs", "a b.txt", "123&x=1", error));
    EXPECT_EQ(f.server.requests("/core/makeversionlive").back().body,
              "filepath=%2Falice%2FMy%20Files%2Fdocs&filename=a%20b.txt&fileid=123%26x%3D1");
    EXPECT_EQ(error, "Version not found");
}

TEST(Versions, CommandReplies) {
    TransferFixture f;
    f.server.putFile("/alice/f.txt", "x");
    std::string error;
    // A refusal: the server's message in the error text and the last error.
    f.server.scriptFailure({"/core/deleteversion", "body", 200,
                            "<commands><command><type>deleteversion</type><result>0</result>"
                            "<message>Locked by bob</message></command></commands>"});
    // The reply has HTTP status 200, so the refusal shows only in the result 0 of the command
    // record.
    EXPECT_FALSE(f.connector->deleteVersion("/alice", "f.txt", "1.1", error));
    EXPECT_EQ(error, "Locked by bob");
    EXPECT_EQ(f.connector->takeLastError(), "Locked by bob");

    // No command record, or two: not a success.
    for (int records : {0, 2}) {
        // The last value is the number of command records in the reply. Exactly one is accepted,
        // since with none or two there is no single result to trust.
        f.server.scriptFailure({"/core/makeversionlive", "records", 200, "", records});
        // Reset on each pass, so that the text left by the pass with 0 records cannot satisfy the
        // check for 2.
        error = "untouched";
        EXPECT_FALSE(f.connector->makeFileVersionLive("/alice", "f.txt", "1.1", error)) << records;
        EXPECT_EQ(error, "Invalid response, check Server.");
    }
    // This body is not XML at all, so it fails with another message than a readable reply with the
    // wrong number of records.
    f.server.scriptFailure({"/core/makeversionlive", "body", 200, "Service temporarily unavailable"});
    EXPECT_FALSE(f.connector->makeFileVersionLive("/alice", "f.txt", "1.1", error));
    EXPECT_THAT(error, StartsWith("Failed make live verrsion for: /alice/f.txt"));

    // A listing without any version gives two empty lists.
    f.server.scriptFailure({"/core/getversions", "body", 200, "<versions/>"});
    Nimbrel::SAXRecordList meta = sentinel(), versions = sentinel();
    // An empty listing counts as success, and the sentinel records must be gone.
    EXPECT_TRUE(f.connector->getVersions("/alice", "f.txt", meta, versions, error));
    EXPECT_TRUE(meta.empty());
    EXPECT_TRUE(versions.empty());
    // A broken reply leaves the lists as they were.
    meta = sentinel();
    versions = sentinel();
    f.server.scriptFailure({"/core/getversions", "body", 200, "Service temporarily unavailable"});
    EXPECT_FALSE(f.connector->getVersions("/alice", "f.txt", meta, versions, error));
    // Still the one sentinel record: a failed call must not empty the caller's lists or leave them
    // half filled.
    EXPECT_EQ(meta.size(), 1u);
    EXPECT_EQ(versions.size(), 1u);
    EXPECT_THAT(error, StartsWith("Failed getVersions for: /alice f.txt"));
}

TEST(Versions, VersionDownloadStatuses) {
    TransferFixture f;
    f.server.putFile("/alice/f.txt", "0123456789");
    const std::string target = f.local / "f.txt";
    std::string error;
    LogCapture log;
    // Every download below fails, so this content has to survive them all.
    writeFile(target, "old");
    EXPECT_FALSE(f.connector->downloadVersionedFile("/alice", "f.txt", "no-such-id", target, error));
    // The caller gets a general text; the status number 404 goes to the log only.
    EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Nimbrel::MwConnector::downloadVersionedFile : Bad HTTP Status: 404"));
    f.server.scriptFailure({"/core/downloadversionedfile", "status", 401, ""});
    EXPECT_FALSE(f.connector->downloadVersionedFile("/alice", "f.txt", "x", target, error));
    EXPECT_EQ(error, "Failed: Got Server Unauthorized Error. No Authentication to Download File");
    // A part of a file to a request for the whole is not saved.
    f.server.scriptFailure({"/core/downloadversionedfile", "status", 206, "partial"});
    EXPECT_FALSE(f.connector->downloadVersionedFile("/alice", "f.txt", "x", target, error));
    EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
    EXPECT_EQ(readFile(target), "old");
    // Cut short: the old file stays.
    Nimbrel::SAXRecordList meta, versions;
    // The real file id is needed so that the cut-off transfer is the only thing wrong with the
    // next download.
    ASSERT_TRUE(f.connector->getVersions("/alice", "f.txt", meta, versions, error));
    ASSERT_EQ(versions.size(), 1u);
    f.server.scriptFailure({"/core/downloadversionedfile", "short"});
    EXPECT_FALSE(f.connector->downloadVersionedFile("/alice", "f.txt", recordValue(versions[0], "fileid"), target,
                                                    error));
    EXPECT_EQ(error, "Download failed");
    // Data that has arrived must not replace the target before the transfer is complete.
    EXPECT_EQ(readFile(target), "old");
}

TEST(Versions, RefusedWithoutSessionOrServer) {
    TestServer server;
    TempDir local;
    // Built without a session cookie, unlike the connector further down. Each operation then
    // refuses with its own text.
    auto anonymous = makeConnector(accountRecords(server, "alice"));
    Nimbrel::SAXRecordList meta, versions;
    std::string error;
    EXPECT_FALSE(anonymous->getVersions("/a", "f", meta, versions, error));
    EXPECT_EQ(error, "Failed: No Authentication to get file versions");
    EXPECT_FALSE(anonymous->makeFileVersionLive("/a", "f", "1", error));
    EXPECT_EQ(error, "Failed: No Authentication to make file version live");
    EXPECT_FALSE(anonymous->deleteVersion("/a", "f", "1", error));
    EXPECT_EQ(error, "Failed: No Authentication to delete file version");
    EXPECT_FALSE(anonymous->downloadVersionedFile("/a", "f", "1", local / "f", error));
    EXPECT_EQ(error, "Failed: No Authentication to download file version");
    // No request arrived, so the session check comes before any network traffic.
    EXPECT_TRUE(server.requests().empty());

    // A server that does not answer.
    auto records = accountRecords(server, "alice", {{"url", "http://127.0.0.1:1"}});
    // The cookie lets the call pass the session check, so that it gets as far as the failing
    // connection.
    Nimbrel::MwConnector unreachable(records, false, "Ostrel", {Poco::Net::HTTPCookie("tsid", "x")});
    EXPECT_FALSE(unreachable.getVersions("/f", "a.txt", meta, versions, error));
    // The network error's text follows the file name directly, with no separator.
    EXPECT_THAT(error, StartsWith("Failed getVersions for: /f a.txtConnection refused"));
}
