// The test server's side of the sync protocol, spoken to over plain HTTP: version stamps,
// tombstones, moves, paging, re-checks and the refusals. The worker's tests rely on these rules.
#include <gtest/gtest.h>

#include <Poco/InflatingStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timestamp.h>

#include <map>
#include <set>
#include <sstream>

#include "connector/BriselXmlParser.h"
#include "connector/FormEncoding.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using Nimbrel::recordValue;

namespace {

struct SyncExchange {
    int status = 0;
    std::string contentEncoding;
    std::string body;
    Nimbrel::SAXRecordList records;
    Nimbrel::SAXRecordList meta;

    std::string metaValue(const std::string& key) const {
        return meta.empty() ? std::string() : recordValue(meta.front(), key);
    }
    std::vector<std::string> field(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(recordValue(r, key));
        return out;
    }
};

class SyncServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        server.addUser("bob", "pw");
        auto records = Nimbrel::SAXRecordList{
            Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}})};
        connector = std::make_unique<Nimbrel::MwConnector>(records, false, "Ostrel");
        ASSERT_TRUE(connector->Authenticate(true, true));
    }

    SyncExchange send(const std::string& uri, const std::string& body, const std::string& element,
                      const std::string& method = "POST",
                      const std::string& contentType = "application/x-www-form-urlencoded", bool gzip = false,
                      bool withSession = true) {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(server.port()));
        Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_0);
        if (withSession) {
            EXPECT_TRUE(connector->addSessionHeaders(request));
        }
        if (!contentType.empty()) request.setContentType(contentType);
        if (gzip) request.set("Accept-Encoding", "gzip");
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        SyncExchange out;
        out.status = response.getStatus();
        out.contentEncoding = response.get("Content-Encoding", "");
        if (out.contentEncoding == "gzip") {
            Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
            Poco::StreamCopier::copyToString(inflated, out.body);
        } else {
            Poco::StreamCopier::copyToString(in, out.body);
        }
        if (out.status == 200 && !element.empty()) {
            Nimbrel::MwXmlHandler handler(element);
            std::istringstream xml(out.body);
            Nimbrel::BriselXmlParser::parse(handler, xml);
            out.records = handler.getRecords();
            out.meta = handler.getMetaRecords();
        }
        return out;
    }

    SyncExchange delta(const std::string& folder, const std::string& status, bool gzip = false) {
        return send("/app/sync/getsyncdelta?friendly=Test&name=host-1&path=" + Nimbrel::encodeFormValue(folder),
                    "status=" + Nimbrel::encodeFormValue(status), "record", "POST",
                    "application/x-www-form-urlencoded", gzip);
    }

    SyncExchange folderList() { return send("/app/sync/getsyncfolderlist?v=1&friendly=Test", "count=0", "syncfolder"); }

    // The folder list's status set of a folder ("" when the list does not name it).
    std::string listedStatus(const std::string& folder) {
        const SyncExchange list = folderList();
        for (const auto& r : list.records)
            if (recordValue(r, "name") == folder) return recordValue(r, "statusset");
        return "";
    }

    // Asks for the folder's delta until the server has nothing more; the records in order.
    Nimbrel::SAXRecordList fetchAll(const std::string& folder, std::string& status, int* replies = nullptr) {
        Nimbrel::SAXRecordList all;
        for (int i = 0; i < 50; ++i) {
            const SyncExchange d = delta(folder, status);
            EXPECT_EQ(d.status, 200);
            all.insert(all.end(), d.records.begin(), d.records.end());
            status = d.metaValue("remotestatus");
            if (replies) ++*replies;
            if (status == d.metaValue("remotefullstatusset")) break;
        }
        return all;
    }

    TestServer server;
    SyncServerControl sync{server};
    std::unique_ptr<Nimbrel::MwConnector> connector;
};

long long number(const std::string& text) { return std::stoll(text); }

TEST_F(SyncServerTest, ChangesAreStampedByTheServerOrTheDeviceFromOneRisingClock) {
    const long long before = static_cast<long long>(Poco::Timestamp().epochMicroseconds()) * 10 + 122192928000000000LL;
    // Through the API: the server's own peer.
    const SyncExchange made = send("/app/explorer/createfolder", "path=%2Falice&name=docs", "command");
    ASSERT_EQ(recordValue(made.records.at(0), "result"), "1");
    sync.putFile("phone-7", "/alice/docs/a.txt", "one");
    sync.putFile("tablet", "/alice/docs/b.txt", "two");
    const std::string peer = sync.serverPeer();

    const SyncItemFacts docs = sync.item("/alice/docs");
    const SyncItemFacts a = sync.item("/alice/docs/a.txt");
    const SyncItemFacts b = sync.item("/alice/docs/b.txt");
    EXPECT_EQ(docs.updatePeer, peer);
    EXPECT_EQ(docs.createPeer, peer);
    EXPECT_EQ(a.updatePeer, "phone-7");
    EXPECT_EQ(b.createPeer, "tablet");
    EXPECT_GE(docs.createVersion, before);
    EXPECT_LT(docs.updateVersion, a.updateVersion);
    EXPECT_LT(a.updateVersion, b.updateVersion);
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_NE(a.id, b.id);

    // A device's replacement keeps the id and the creation, and is a newer change.
    sync.putFile("tablet", "/alice/docs/a.txt", "one, edited");
    const SyncItemFacts edited = sync.item("/alice/docs/a.txt");
    EXPECT_EQ(edited.id, a.id);
    EXPECT_EQ(edited.createVersion, a.createVersion);
    EXPECT_EQ(edited.createPeer, "phone-7");
    EXPECT_EQ(edited.updatePeer, "tablet");
    EXPECT_GT(edited.updateVersion, b.updateVersion);

    // The delta's "friendly" value names who made each change: a device by its peer id, a change
    // through the API by the account.
    const SyncExchange web = send("/app/explorer/createfolder", "path=%2Falice%2Fdocs&name=web", "command");
    ASSERT_EQ(recordValue(web.records.at(0), "result"), "1");
    std::map<std::string, std::string> who;
    for (const auto& r : delta("/alice/docs", "").records)
        who[recordValue(r, "fullpath")] = recordValue(r, "friendly");
    EXPECT_EQ(who, (std::map<std::string, std::string>{{"/alice/docs/a.txt", "tablet"},
                                                       {"/alice/docs/b.txt", "tablet"},
                                                       {"/alice/docs/web", "alice"}}));
}

TEST_F(SyncServerTest, AFirstDeltaHoldsEveryRecordInVersionOrderAndMatchesTheFolderList) {
    sync.makeFolder("pc", "/alice/docs/sub");
    sync.putFile("pc", "/alice/docs/sub/b.txt", "bee", 1700000000);
    sync.putFile("pc", "/alice/docs/a.txt", "ay", 1700000100);
    sync.putFile("pc", "/alice/docs/gone.txt", "x");
    sync.remove("pc", "/alice/docs/gone.txt");
    server.putFile("/alice/elsewhere.txt", "not below the folder");

    const SyncExchange first = delta("/alice/docs", "", true);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.contentEncoding, "gzip");
    EXPECT_EQ(first.metaValue("status"), "SERVEROK");
    EXPECT_EQ(first.metaValue("syncprotocolversion"), "2");
    EXPECT_EQ(first.metaValue("localstatus"), "");
    EXPECT_EQ(first.metaValue("remotepeer"), sync.serverPeer());
    EXPECT_EQ(first.metaValue("numrecords"), "4");
    EXPECT_EQ(first.field("fullpath"),
              (std::vector<std::string>{"/alice/docs/sub", "/alice/docs/sub/b.txt", "/alice/docs/a.txt",
                                        "/alice/docs/gone.txt"}));
    EXPECT_EQ(first.field("isdeleted"), (std::vector<std::string>{"0", "0", "0", "1"}));
    EXPECT_EQ(first.field("type"), (std::vector<std::string>{"0", "1", "1", "1"}));
    EXPECT_EQ(first.field("parent"),
              (std::vector<std::string>{"/alice/docs", "/alice/docs/sub", "/alice/docs", "/alice/docs"}));
    const Nimbrel::SAXRecord& b = first.records.at(1);
    EXPECT_EQ(recordValue(b, "name"), "b.txt");
    EXPECT_EQ(recordValue(b, "size"), "3");
    EXPECT_EQ(recordValue(b, "modified"), "2023-11-14 22:13:20");
    EXPECT_EQ(recordValue(b, "id"), sync.item("/alice/docs/sub/b.txt").id);
    EXPECT_EQ(recordValue(b, "updatepeer"), "pc");
    // "friendly" names who made the change, never the item.
    EXPECT_EQ(first.field("friendly"), (std::vector<std::string>{"pc", "pc", "pc", "pc"}));

    // The status set: one entry per peer, its highest version below the folder, tombstones too.
    const std::string full = first.metaValue("remotefullstatusset");
    EXPECT_EQ(full, "pc," + recordValue(first.records.at(3), "updateversion") + ";");
    EXPECT_EQ(first.metaValue("remotestatus"), full);
    EXPECT_EQ(listedStatus("/alice/docs"), full);

    // In step: nothing more, and the status echoes back.
    const SyncExchange again = delta("/alice/docs", full);
    EXPECT_EQ(again.metaValue("numrecords"), "0");
    EXPECT_TRUE(again.records.empty());
    EXPECT_EQ(again.metaValue("localstatus"), full);
    EXPECT_EQ(again.metaValue("remotestatus"), full);
    EXPECT_EQ(again.contentEncoding, "");
}

TEST_F(SyncServerTest, ANewerChangeOfAnotherPeerIsSentAndPeersAreInByteOrder) {
    sync.putFile("pc", "/alice/docs/a.txt", "1");
    sync.putFile("pc", "/alice/docs/b.txt", "1");
    std::string status = delta("/alice/docs", "").metaValue("remotestatus");

    sync.putFile("Zed", "/alice/docs/b.txt", "2");  // "Z" sorts before "p"
    sync.putFile("pc", "/alice/docs/c.txt", "3");
    const SyncExchange d = delta("/alice/docs", status);
    EXPECT_EQ(d.field("fullpath"), (std::vector<std::string>{"/alice/docs/b.txt", "/alice/docs/c.txt"}));
    const std::string expected = "Zed," + recordValue(d.records.at(0), "updateversion") + ";pc," +
                                 recordValue(d.records.at(1), "updateversion") + ";";
    EXPECT_EQ(d.metaValue("remotestatus"), expected);
    EXPECT_EQ(listedStatus("/alice/docs"), expected);

    // A status that lacks a peer gets every record of that peer.
    const SyncExchange lacking = delta("/alice/docs", "pc,999999999999999999;");
    EXPECT_EQ(lacking.field("fullpath"), (std::vector<std::string>{"/alice/docs/b.txt"}));
}

TEST_F(SyncServerTest, AMoveLeavesATombstoneSeenOnlyByTheFolderThatLostTheItem) {
    sync.putFile("pc", "/alice/A/x.txt", "x");
    sync.putFile("pc", "/alice/A/y.txt", "y");
    sync.makeFolder("pc", "/alice/B");
    std::string statusA = delta("/alice/A", "").metaValue("remotestatus");
    std::string statusB = delta("/alice/B", "").metaValue("remotestatus");
    const std::string idX = sync.item("/alice/A/x.txt").id;
    const std::string idY = sync.item("/alice/A/y.txt").id;

    // Across folders: A sees the tombstone, B the live item with the same id.
    sync.move("phone", "/alice/A/x.txt", "/alice/B/x.txt");
    const SyncExchange a = delta("/alice/A", statusA);
    ASSERT_EQ(a.records.size(), 1u);
    EXPECT_EQ(recordValue(a.records[0], "id"), idX);
    EXPECT_EQ(recordValue(a.records[0], "isdeleted"), "1");
    EXPECT_EQ(recordValue(a.records[0], "fullpath"), "/alice/A/x.txt");
    EXPECT_EQ(recordValue(a.records[0], "updatepeer"), "phone");
    const SyncExchange b = delta("/alice/B", statusB);
    ASSERT_EQ(b.records.size(), 1u);
    EXPECT_EQ(recordValue(b.records[0], "id"), idX);
    EXPECT_EQ(recordValue(b.records[0], "isdeleted"), "0");
    EXPECT_EQ(recordValue(b.records[0], "fullpath"), "/alice/B/x.txt");
    EXPECT_EQ(sync.item("/alice/B/x.txt").id, idX);
    statusA = a.metaValue("remotestatus");

    // Within a folder: the live record at its new place, no tombstone, though one is kept.
    sync.move("phone", "/alice/A/y.txt", "/alice/A/sub-y.txt");
    const SyncExchange within = delta("/alice/A", statusA);
    ASSERT_EQ(within.records.size(), 1u);
    EXPECT_EQ(recordValue(within.records[0], "id"), idY);
    EXPECT_EQ(recordValue(within.records[0], "isdeleted"), "0");
    EXPECT_EQ(recordValue(within.records[0], "fullpath"), "/alice/A/sub-y.txt");
    EXPECT_EQ(sync.tombstones("/alice/A").size(), 2u);
    // ... and a first sync of A holds no tombstone of y either.
    const SyncExchange fresh = delta("/alice/A", "");
    for (const auto& r : fresh.records)
        EXPECT_FALSE(recordValue(r, "id") == idY && recordValue(r, "isdeleted") == "1");
}

TEST_F(SyncServerTest, AMovedFolderKeepsItsIdsAndIsRestampedWithItsContents) {
    sync.putFile("pc", "/alice/A/dir/in.txt", "in");
    const std::string status = delta("/alice/A", "").metaValue("remotestatus");
    const std::string dirId = sync.item("/alice/A/dir").id;
    const std::string fileId = sync.item("/alice/A/dir/in.txt").id;

    sync.move("phone", "/alice/A/dir", "/alice/A/renamed");
    const SyncExchange d = delta("/alice/A", status);
    EXPECT_EQ(d.field("fullpath"), (std::vector<std::string>{"/alice/A/renamed", "/alice/A/renamed/in.txt"}));
    EXPECT_EQ(d.field("id"), (std::vector<std::string>{dirId, fileId}));
    EXPECT_EQ(d.field("isdeleted"), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(d.field("updatepeer"), (std::vector<std::string>{"phone", "phone"}));
}

TEST_F(SyncServerTest, ADeletionLeavesTombstonesContentsFirstAndANewFileThereGetsANewId) {
    sync.putFile("pc", "/alice/docs/dir/f.txt", "f");
    const std::string status = delta("/alice/docs", "").metaValue("remotestatus");
    const std::string oldId = sync.item("/alice/docs/dir/f.txt").id;

    // Through the API, by the server.
    const SyncExchange removed = send("/app/explorer/deletefile", "path=%2Falice%2Fdocs&name=dir", "command");
    ASSERT_EQ(recordValue(removed.records.at(0), "result"), "1");
    const SyncExchange d = delta("/alice/docs", status);
    EXPECT_EQ(d.field("fullpath"), (std::vector<std::string>{"/alice/docs/dir/f.txt", "/alice/docs/dir"}));
    EXPECT_EQ(d.field("isdeleted"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(d.field("updatepeer"), (std::vector<std::string>(2, sync.serverPeer())));
    EXPECT_LT(number(recordValue(d.records.at(0), "updateversion")),
              number(recordValue(d.records.at(1), "updateversion")));
    EXPECT_EQ(recordValue(d.records.at(0), "id"), oldId);

    sync.putFile("pc", "/alice/docs/dir/f.txt", "new");
    const SyncItemFacts reborn = sync.item("/alice/docs/dir/f.txt");
    EXPECT_FALSE(reborn.deleted);
    EXPECT_NE(reborn.id, oldId);
}

// A status set is what the server has seen of each peer: a deletion, a rename or a recheck that
// stamps an item anew never takes back a peer's earlier change, or the client would read its
// stored records as changes the server has not seen.
TEST_F(SyncServerTest, AStatusSetNeverTakesBackAChangeItHasSeen) {
    auto parse = [](const std::string& text) {
        std::map<std::string, long long> set;
        std::istringstream parts(text);
        std::string part;
        while (std::getline(parts, part, ';')) {
            const auto comma = part.find(',');
            if (comma != std::string::npos) set[part.substr(0, comma)] = std::stoll(part.substr(comma + 1));
        }
        return set;
    };
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    sync.putFile("pc", "/alice/docs/dir/b.txt", "b");  // pc's newest change
    const long long seen = parse(listedStatus("/alice/docs")).at("pc");
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"/app/explorer/renamefile", "path=%2Falice%2Fdocs&name=dir&newname=moved"},
        {"/app/sync/recheckrecord", "path=%2Falice%2Fdocs%2Fmoved%2Fb.txt"},
        {"/app/explorer/deletefile", "path=%2Falice%2Fdocs&name=moved"},
    };
    for (const auto& [path, body] : changes) {
        SCOPED_TRACE(path);
        const SyncExchange done = send(path, body, "command");
        ASSERT_EQ(recordValue(done.records.at(0), "result"), "1");
        const auto listed = parse(listedStatus("/alice/docs"));
        ASSERT_EQ(listed.count("pc"), 1u);
        EXPECT_EQ(listed.at("pc"), seen);
        const SyncExchange d = delta("/alice/docs", "");
        EXPECT_EQ(parse(d.metaValue("remotefullstatusset")).at("pc"), seen);
    }
}

TEST_F(SyncServerTest, PagedDeltasCoverExactlyWhatWasSent) {
    sync.setPageSize(2);
    sync.putFile("pc", "/alice/docs/1.txt", "1");
    sync.putFile("phone", "/alice/docs/2.txt", "2");
    sync.putFile("pc", "/alice/docs/3.txt", "3");
    sync.putFile("tablet", "/alice/docs/4.txt", "4");
    sync.putFile("phone", "/alice/docs/5.txt", "5");

    std::string status;
    const SyncExchange page = delta("/alice/docs", status);
    EXPECT_EQ(page.field("fullpath"), (std::vector<std::string>{"/alice/docs/1.txt", "/alice/docs/2.txt"}));
    EXPECT_EQ(page.metaValue("remotestatus"), "pc," + recordValue(page.records[0], "updateversion") + ";phone," +
                                                  recordValue(page.records[1], "updateversion") + ";");
    EXPECT_NE(page.metaValue("remotestatus"), page.metaValue("remotefullstatusset"));

    int replies = 0;
    const Nimbrel::SAXRecordList all = fetchAll("/alice/docs", status, &replies);
    EXPECT_EQ(replies, 3);
    std::vector<std::string> paths;
    for (const auto& r : all) paths.push_back(recordValue(r, "fullpath"));
    EXPECT_EQ(paths, (std::vector<std::string>{"/alice/docs/1.txt", "/alice/docs/2.txt", "/alice/docs/3.txt",
                                               "/alice/docs/4.txt", "/alice/docs/5.txt"}));
    EXPECT_EQ(status, listedStatus("/alice/docs"));
    EXPECT_TRUE(delta("/alice/docs", status).records.empty());
}

TEST_F(SyncServerTest, ARecheckRestampsTheItemSoTheNextDeltaBringsItAgain) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    sync.putFile("pc", "/alice/docs/b.txt", "b");
    const std::string status = delta("/alice/docs", "").metaValue("remotestatus");

    const SyncExchange answer = send("/app/sync/recheckrecord", "path=%2Falice%2Fdocs%2Fa.txt", "command");
    EXPECT_EQ(recordValue(answer.records.at(0), "result"), "1");
    const SyncExchange d = delta("/alice/docs", status);
    EXPECT_EQ(d.field("fullpath"), (std::vector<std::string>{"/alice/docs/a.txt"}));
    EXPECT_EQ(d.field("updatepeer"), (std::vector<std::string>{sync.serverPeer()}));

    const SyncExchange missing = send("/app/sync/recheckrecord", "path=%2Falice%2Fdocs%2Fnone", "command");
    EXPECT_EQ(recordValue(missing.records.at(0), "result"), "0");
}

TEST_F(SyncServerTest, FolderListAndStatusSetsNameTheUsersFolders) {
    sync.putFile("pc", "/alice/docs/a.txt", "a");
    server.makeFolder("/alice/photos");
    server.putFile("/alice/notes.txt", "a file is no sync folder");
    server.makeFolder("/SHARED/bob/project");
    server.makeFolder("/SHARED/alice/mine");
    server.makeFolder("/EXTERNAL/net1");

    const SyncExchange list = send("/app/sync/getsyncfolderlist?v=1&friendly=Test",
                                   "count=2&path1=%2FEXTERNAL%2Fnet1&path2=%2FEXTERNAL%2Fmissing", "syncfolder");
    EXPECT_EQ(list.metaValue("allowsync"), "1");
    EXPECT_EQ(list.field("name"),
              (std::vector<std::string>{"/alice/docs", "/alice/photos", "/SHARED/bob/project", "/EXTERNAL/net1"}));
    EXPECT_EQ(list.field("skipdetect"), (std::vector<std::string>(4, "0")));

    const SyncExchange sets =
        send("/app/sync/getsyncfolderstatusset", "app=dunmere&v=1&count=3&path1=%2Falice%2Fdocs%2F&path2=%2Falice%2Fnone&path3=%2Fbob%2Fx",
             "syncfolder");
    ASSERT_EQ(sets.records.size(), 1u);
    EXPECT_EQ(recordValue(sets.records[0], "name"), "/alice/docs/");
    EXPECT_EQ(recordValue(sets.records[0], "statusset"), listedStatus("/alice/docs"));
    EXPECT_FALSE(recordValue(sets.records[0], "statusset").empty());

    server.control("/_test/sync", {{"allowsync", "0"}, {"message", "Maintenance"}});
    const SyncExchange off = send("/app/sync/getsyncfolderstatusset", "app=dunmere&v=1&count=0", "syncfolder");
    EXPECT_EQ(off.metaValue("allowsync"), "0");
    EXPECT_EQ(off.metaValue("message"), "Maintenance");
}

TEST_F(SyncServerTest, RequestsThatARealServerWouldNotTakeAreRefused) {
    server.makeFolder("/alice/docs");
    struct Case {
        std::string what;
        std::string method, uri, body, contentType;
        int status;
    };
    const std::string deltaUri = "/app/sync/getsyncdelta?friendly=T&name=h&path=%2Falice%2Fdocs";
    const std::string form = "application/x-www-form-urlencoded";
    const std::vector<Case> cases{
        {"a GET", "GET", deltaUri, "", "", 405},
        {"a body that is not a form", "POST", deltaUri, "status=", "text/plain", 415},
        {"no status", "POST", deltaUri, "", form, 400},
        {"the status in the query", "POST", deltaUri + "&status=", "", form, 400},
        {"a malformed status", "POST", deltaUri, "status=pc%2Cabc%3B", form, 400},
        {"a status without a version", "POST", deltaUri, "status=pc%3B", form, 400},
        {"no path", "POST", "/app/sync/getsyncdelta?friendly=T&name=h", "status=", form, 400},
        {"no host name", "POST", "/app/sync/getsyncdelta?friendly=T&path=%2Falice%2Fdocs", "status=", form, 400},
        {"a folder that does not exist", "POST", "/app/sync/getsyncdelta?friendly=T&name=h&path=%2Falice%2Fnone",
         "status=", form, 404},
        {"another user's folder", "POST", "/app/sync/getsyncdelta?friendly=T&name=h&path=%2Fbob", "status=", form,
         404},
        {"a bad escape", "POST", deltaUri, "status=%zz", form, 400},
        {"a folder list without count", "POST", "/app/sync/getsyncfolderlist?v=1&friendly=T", "", form, 400},
        {"a folder list missing a path", "POST", "/app/sync/getsyncfolderlist?v=1&friendly=T", "count=1", form,
         400},
        {"a folder list of another version", "POST", "/app/sync/getsyncfolderlist?v=2&friendly=T", "count=0", form,
         400},
        {"a status set request without app", "POST", "/app/sync/getsyncfolderstatusset", "v=1&count=0", form, 400},
        {"a recheck without path", "POST", "/app/sync/recheckrecord", "", form, 400},
    };
    for (const auto& c : cases) {
        const SyncExchange reply = send(c.uri, c.body, "", c.method, c.contentType);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    }
}

// The sync endpoints answer in every form; the others (an endpoint of the router, the streamed
// upload) in the forms any endpoint can take, and 401 for the sync-only ones.
TEST_F(SyncServerTest, AnExpiredSessionIsAnsweredInTheChosenForm) {
    server.makeFolder("/alice/docs");
    server.clearSessions("alice");
    struct Case {
        std::string form;
        int status;
        std::string text;
        int otherStatus;
        std::string otherText;
    };
    const std::vector<Case> cases{
        {"401", 401, "Authentication Failed", 401, "Authentication Failed"},
        {"200", 200, "Authentication Failed", 401, "Authentication Failed"},
        {"200word", 200, "AuthenticationFailed", 401, "Authentication Failed"},
        {"403", 403, "Forbidden", 403, "Forbidden"},
        {"page", 200, "type=\"password\"", 200, "type=\"password\""},
        {"invalidsession", 200, "Invalid session", 200, "Invalid session"},
    };
    for (const Case& c : cases) {
        sync.setExpiredForm(c.form);
        for (const std::string& uri :
             {std::string("/app/sync/getsyncfolderlist?v=1&friendly=T"), std::string("/app/sync/getsyncfolderstatusset"),
              std::string("/app/sync/getsyncdelta?friendly=T&name=h&path=%2Falice%2Fdocs"),
              std::string("/app/sync/recheckrecord")}) {
            const SyncExchange reply = send(uri, "count=0", "");
            EXPECT_EQ(reply.status, c.status) << c.form << " " << uri;
            EXPECT_NE(reply.body.find(c.text), std::string::npos) << c.form << " " << uri << ": " << reply.body;
            EXPECT_EQ(reply.body.find("SERVEROK"), std::string::npos);
        }
        for (const std::string& uri : {std::string("/core/getfilelist"),
                                       std::string("/upload?path=%2Falice%2Fdocs&offset=0&complete=1")}) {
            const SyncExchange reply = send(uri, "path=%2Falice%2Fdocs", "");
            EXPECT_EQ(reply.status, c.otherStatus) << c.form << " " << uri;
            EXPECT_NE(reply.body.find(c.otherText), std::string::npos)
                << c.form << " " << uri << ": " << reply.body;
        }
    }
}

}  // namespace
