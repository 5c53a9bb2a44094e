// The overlay state of real files against a seeded sync database, asked through the local web
// service, with its 10-second cache.
#include <gtest/gtest.h>

#include <atomic>

#include "EngineTestSupport.h"
#include "WebServiceTestSupport.h"
#include "dunmere/engine/web/OverlayStatusCache.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

// The cache's clock, moved by the test.
std::atomic<Poco::Timestamp::TimeVal> fakeNow{1700000000LL * 1000000};

class WebServiceOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        setOverlayStatusCacheClock([] { return Poco::Timestamp(fakeNow.load()); });
    }
    void TearDown() override { setOverlayStatusCacheClock(nullptr); }

    std::string state(const std::string& path) {
        const WebReply reply = web.get("/getoverlaystatus?path=" + queryValue(path));
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.contentType, "text/xml");
        const std::string head = "<overlays><overlay><status>", tail = "</status></overlay></overlays>";
        if (reply.body.compare(0, head.size(), head) != 0 || reply.body.size() < head.size() + tail.size() ||
            reply.body.compare(reply.body.size() - tail.size(), tail.size(), tail) != 0)
            return "malformed: " + reply.body;
        return reply.body.substr(head.size(), reply.body.size() - head.size() - tail.size());
    }
    void advance(long long milliseconds) { fakeNow += milliseconds * 1000; }

    // A row of OBJECT: its path relative to the sync folder, kind and size, deleted or not.
    void row(const std::string& folder, const std::string& localFullPath, int type, long long size,
             bool deleted = false) {
        static int n = 0;
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
        execSql(
            web.databaseFile(),
            "insert into OBJECT (OBJID, TYPE, NAME, SYNCFOLDER, FULLPATH, SIZE, ISDELETED, LOCALFULLPATH) "
            "values ('" +
                std::string(id) + "', " + std::to_string(type) + ", 'n', '" + folder + "', '/x/" +
                std::to_string(n) + "', " + std::to_string(size) + ", " + (deleted ? "1" : "0") + ", '" +
                localFullPath + "');");
    }

    WebServiceFixture web{"Sync"};
    std::string sync = web.syncPath();
};

}  // namespace

TEST_F(WebServiceOverlay, StatesOfFilesAgainstTheirRecords) {
    execSql(web.databaseFile(), "insert into SYNCFOLDERS values ('/alice/Docs', 's'), ('/SHARED', 's');");
    row("/alice/Docs", "My Files/Docs", 0, 0);
    row("/alice/Docs", "My Files/Docs/a.txt", 1, 5);
    row("/alice/Docs", "My Files/Docs/b.txt", 1, 5);
    row("/alice/Docs", "My Files/Docs/gone.txt", 1, 5);
    row("/alice/Docs", "My Files/Docs/c (Conflict_2024-01-02).txt", 1, 4);
    row("/alice/Docs", "My Files/Docs/old.txt", 1, 3, true);
    row("/alice/Docs", "My Files/Docs/folder-row", 0, 0);
    row("/SHARED", "Shared with Me/bob/Plans/p.txt", 1, 1);
    row("/SHARED", "Shared with Me/dave/x.txt", 1, 1, true);
    const std::string docs = sync + "/My Files/Docs";
    writeFile(docs + "/a.txt", "alpha");
    writeFile(docs + "/b.txt", "bravo!!");
    writeFile(docs + "/c (Conflict_2024-01-02).txt", "c");
    writeFile(docs + "/d (Conflict_2024-01-02).txt", "d");
    writeFile(docs + "/new.txt", "new");
    writeFile(docs + "/old.txt", "old");
    makeDirs(sync + "2/My Files/Docs");
    writeFile(sync + "2/My Files/Docs/a.txt", "alpha");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {sync, "none"},
        {web.folders.root() + "/elsewhere/a.txt", "none"},
        // Only below the sync folder on a separator, in its own letter case.
        {sync + "2/My Files/Docs/a.txt", "none"},
        {web.folders.root() + "/SYNC/My Files/Docs/a.txt", "none"},
        {"", "none"},
        // The top folders.
        {sync + "/My Files", "ok"},
        {sync + "/my files", "ok"},
        {sync + "/Network Folders", "ok"},
        {sync + "/Team Folders", "ok"},
        {sync + "/Shared with Me", "ok"},
        // Records.
        {docs, "ok"},
        {docs + "/a.txt", "ok"},
        {docs + "/b.txt", "modified"},
        {docs + "/gone.txt", "unknown"},
        {docs + "/c (Conflict_2024-01-02).txt", "conflict"},
        {docs + "/d (Conflict_2024-01-02).txt", "conflict"},
        {docs + "/new.txt", "unknown"},
        {docs + "/old.txt", "unknown"},
        // A folder record is in sync whatever is on the disk.
        {docs + "/folder-row", "ok"},
        // Shared items: known when something at or below them is.
        {sync + "/Shared with Me/bob", "ok"},
        {sync + "/Shared with Me/bob/Plans", "ok"},
        {sync + "/Shared with Me/carol", "unknown"},
        {sync + "/Shared with Me/dave", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(state(c.first), c.second) << c.first;
}

TEST_F(WebServiceOverlay, TopFolderNamesAreReadFromTheDatabaseEachTime) {
    EXPECT_EQ(state(sync + "/Teams"), "unknown");
    web.runner->getSyncDB()->setConfig("config", "teamfoldername", "Teams");
    web.runner->getSyncDB()->setConfig("config", "networkfoldername", "Net");
    advance(OverlayStatusCache::expiryMilliseconds);
    EXPECT_EQ(state(sync + "/Teams"), "ok");
    EXPECT_EQ(state(sync + "/teams"), "ok");
    EXPECT_EQ(state(sync + "/Net"), "ok");
    EXPECT_EQ(state(sync + "/Team Folders"), "unknown");
    EXPECT_EQ(state(sync + "/Network Folders"), "unknown");
}

TEST_F(WebServiceOverlay, AnswersStayTenSeconds) {
    row("/alice/Docs", "My Files/Docs/b.txt", 1, 5);
    const std::string file = sync + "/My Files/Docs/b.txt";
    writeFile(file, "bravo!!");
    EXPECT_EQ(state(file), "modified");

    // Put right on the disk: the cached answer stays for 10 s from when it was added.
    writeFile(file, "bravo");
    advance(OverlayStatusCache::expiryMilliseconds - 1);
    EXPECT_EQ(state(file), "modified");
    // Another spelling of the path is another entry.
    EXPECT_EQ(state(sync + "/My Files/Docs//b.txt"), "unknown");
    advance(1);
    EXPECT_EQ(state(file), "ok");

    // No path, no answer.
    EXPECT_EQ(web.get("/getoverlaystatus?nopath=1").status, 403);
}

TEST(WebServiceOverlayWithoutSyncFolder, NothingIsInside) {
    WebServiceFixture web("");
    for (const std::string& path :
         std::vector<std::string>{"/", "/home", web.folders.root() + "/My Files", ""}) {
        const WebReply reply = web.get("/getoverlaystatus?path=" + queryValue(path));
        EXPECT_EQ(reply.body, "<overlays><overlay><status>none</status></overlay></overlays>") << path;
    }
    EXPECT_EQ(web.get("/status").body, "<system><status><syncfolder></syncfolder></status></system>");
    GuiEvents events;
    EXPECT_EQ(web.get("/lock?path=" + queryValue(web.folders.root() + "/My Files/Docs/a.txt")).status, 200);
    EXPECT_EQ(web.get("/getsharelink?path=" + queryValue("/My Files/Docs/a.txt")).body,
              "<sharelink><share><url></url></share></sharelink>");
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(web.server.item("/alice/Docs/a.txt")["lockedby"], "");
}
