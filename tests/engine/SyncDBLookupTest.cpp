// OBJECT lookups by path and id, and the status check against the server's folder list.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <filesystem>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "support/TestSupport.h"
#include "synccore/TimeUtil.h"

using namespace dunmere::test;
using Brisel::Sync::FolderSyncState;
using Brisel::Sync::KwSyncDB;
using Brisel::Sync::KwSyncRecord;
using Brisel::Sync::KwSyncRecordPtr;

namespace {

KwSyncRecordPtr row(const std::string& folder, const std::string& relative, int deleted = 0) {
    const Brisel::DataSync::DataSyncRecord base(Brisel::Util::uuidFromString(folder + "|" + relative), 5,
                                                "peer", 4, "peer", deleted, 0, "", 0);
    const auto slash = relative.rfind('/');
    return boost::make_shared<KwSyncRecord>(
        base, 1, slash == std::string::npos ? relative : relative.substr(slash + 1), folder,
        folder + "/" + relative, 1, 0, "", "", "", folder,
        slash == std::string::npos ? "" : relative.substr(0, slash), relative, "", "", "");
}

std::vector<std::string> paths(const std::vector<KwSyncRecordPtr>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r->getSyncFolder() + ":" + r->getLocalFullPath());
    return out;
}

class SyncDBLookupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.open(file)); }
    void add(const std::string& folder, const std::string& relative, int deleted = 0) {
        ASSERT_TRUE(db.addRecord(*row(folder, relative, deleted), ""));
    }

    TempDir dir;
    std::string file = dir / "dunmere.db";
    KwSyncDB db;
};

// A local item and everything below it in the same sync folder, exactly and with letter case;
// never a sibling that starts with the same text, a folder of the same name elsewhere, a
// deleted row, or a match through '%' and '_'.
TEST_F(SyncDBLookupTest, FindRecordsByLocalPathMatchesTheSubtreeOnly) {
    for (const char* path :
         {"Docs/a.txt", "Docs", "Docs/Sub/b.txt", "Other/Docs/c.txt", "Docs2/x.txt", "MyDocs/x", "docs/y",
          "Docs.bak/z", "Docs/Sub", "50%_off", "50%_off/in", "50ab_off/no", "50%_offer", "it's/q"})
        add("/F", path);
    add("/F", "Docs/old.txt", 1);
    add("/G", "Docs/other-folder.txt");
    add("/G", "Docs");

    struct Case {
        const char* folder;
        const char* path;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"/F", "Docs", {"/F:Docs", "/F:Docs/a.txt", "/F:Docs/Sub/b.txt", "/F:Docs/Sub"}},
        {"/F", "Docs/", {"/F:Docs", "/F:Docs/a.txt", "/F:Docs/Sub/b.txt", "/F:Docs/Sub"}},
        {"/F", "Docs/Sub", {"/F:Docs/Sub", "/F:Docs/Sub/b.txt"}},
        {"/F", "docs", {"/F:docs/y"}},
        {"/F", "Doc", {}},
        {"/F", "50%_off", {"/F:50%_off", "/F:50%_off/in"}},
        {"/F", "it's", {"/F:it's/q"}},
        {"/G", "Docs", {"/G:Docs", "/G:Docs/other-folder.txt"}},
        {"/H", "Docs", {}},
    };
    for (const Case& c : cases) {
        std::vector<KwSyncRecordPtr> out;
        db.findRecordsByLocalPath(c.folder, c.path, out);
        std::vector<std::string> expected = c.expected;
        // The exact match comes first, then the rows below it in table order.
        EXPECT_EQ(paths(out), expected) << c.folder << " " << c.path;
    }

    std::vector<KwSyncRecordPtr> out = {row("/X", "kept")};
    db.findRecordsByLocalPath("/F", "Docs/Sub", out);
    EXPECT_EQ(out.size(), 3u);
}

TEST_F(SyncDBLookupTest, SingleRecordLookups) {
    add("/F", "live.txt");
    add("/F", "gone.txt", 1);
    add("/F", "it's.txt");
    add("/G", "live.txt");

    auto gone = db.findRecordByFullPath("/F/gone.txt");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->deleted, 1);  // tombstones are found; the caller looks at the flag
    auto quoted = db.findRecordByFullPath("/F/it's.txt");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->id, row("/F", "it's.txt")->id);
    EXPECT_EQ(quoted->updatedVersion, 5);
    EXPECT_FALSE(db.findRecordByFullPath("/F/LIVE.txt"));
    EXPECT_FALSE(db.findRecordByFullPath("/F/live"));

    auto inG = db.findRecordByLocalFullPath("live.txt", "/G");
    ASSERT_TRUE(inG);
    EXPECT_EQ(inG->getSyncFolder(), "/G");
    EXPECT_TRUE(db.findRecordByLocalFullPath("live.txt"));
    EXPECT_FALSE(db.findRecordByLocalFullPath("live.txt", "/H"));

    EXPECT_EQ(db.getLocalFullPath(row("/F", "it's.txt")->id), "it's.txt");
    EXPECT_EQ(db.getLocalFullPath(Poco::UUID("00000000-0000-0000-0000-00000000abcd")), "");
}

// The row of an id whichever sync folder holds it; the live rows at one local path of one folder.
TEST_F(SyncDBLookupTest, RecordByIdAndLiveRecordsAtAPath) {
    add("/F", "a.txt");
    add("/G", "moved.txt");
    auto again = row("/F", "a.txt");
    again->id = Brisel::Util::uuidFromString("second row at a.txt");
    ASSERT_TRUE(db.addRecord(*again, ""));
    auto tomb = row("/F", "a.txt", 1);
    tomb->id = Brisel::Util::uuidFromString("tombstone at a.txt");
    ASSERT_TRUE(db.addRecord(*tomb, ""));
    add("/F", "a.txt/inner");
    add("/G", "a.txt");

    auto moved = db.findRecordById(row("/G", "moved.txt")->id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->getSyncFolder(), "/G");
    EXPECT_EQ(moved->getLocalFullPath(), "moved.txt");
    EXPECT_TRUE(db.findRecordById(tomb->id));
    EXPECT_FALSE(db.findRecordById(Poco::UUID("00000000-0000-0000-0000-00000000abcd")));

    std::vector<KwSyncRecordPtr> out;
    db.findLiveRecordsAt("/F", "a.txt", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->id, row("/F", "a.txt")->id);
    EXPECT_EQ(out[1]->id, again->id);
    out.clear();
    db.findLiveRecordsAt("/H", "a.txt", out);
    EXPECT_TRUE(out.empty());
}

int openDescriptorsOf(const std::string& path) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() == path) ++n;
    }
    return n;
}

// Lookups keep their statements prepared between calls; a reopened object must read the file
// it now has open, and a closed one nothing.
TEST_F(SyncDBLookupTest, LookupsFollowTheOpenFile) {
    add("/F", "only-in-first.txt");
    ASSERT_TRUE(db.findRecordByFullPath("/F/only-in-first.txt"));
    ASSERT_TRUE(db.recordExists(row("/F", "only-in-first.txt")->id));

    TempDir other;
    ASSERT_TRUE(db.open(other / "dunmere.db"));
    EXPECT_FALSE(db.findRecordByFullPath("/F/only-in-first.txt"));
    EXPECT_FALSE(db.recordExists(row("/F", "only-in-first.txt")->id));
    add("/F", "only-in-second.txt");
    EXPECT_TRUE(db.findRecordByFullPath("/F/only-in-second.txt"));
    EXPECT_EQ(openDescriptorsOf(other / "dunmere.db"), 1);

    // An open that fails leaves no way back to the previous file.
    EXPECT_THROW(db.open(other / "missing-folder/dunmere.db"), wxSQLite3Exception);
    EXPECT_FALSE(db.findRecordByFullPath("/F/only-in-second.txt"));
    EXPECT_EQ(openDescriptorsOf(other / "dunmere.db"), 0);
    ASSERT_TRUE(db.open(other / "dunmere.db"));
    EXPECT_TRUE(db.findRecordByFullPath("/F/only-in-second.txt"));

    db.close();
    EXPECT_FALSE(db.findRecordByFullPath("/F/only-in-second.txt"));
    std::vector<KwSyncRecordPtr> out;
    db.findRecordsByLocalPath("/F", "only-in-second.txt", out);
    EXPECT_TRUE(out.empty());
    // Closing let go of the file, prepared statements included.
    EXPECT_EQ(openDescriptorsOf(other / "dunmere.db"), 0);
    ASSERT_EQ(std::remove((other / "dunmere.db").c_str()), 0);
    ASSERT_TRUE(db.open(other / "dunmere.db"));
    EXPECT_FALSE(db.findRecordByFullPath("/F/only-in-second.txt"));
}

TEST_F(SyncDBLookupTest, MalformedIdsAreLeftOut) {
    add("/F", "Docs/a");
    execSql(file,
            "INSERT INTO OBJECT (OBJID, FULLPATH, LOCALFULLPATH, SYNCFOLDER, ISDELETED) VALUES "
            "('bad', '/F/Docs/b', 'Docs/b', '/F', 0);");
    std::vector<KwSyncRecordPtr> out;
    db.findRecordsByLocalPath("/F", "Docs", out);
    EXPECT_EQ(paths(out), std::vector<std::string>{"/F:Docs/a"});
    EXPECT_FALSE(db.findRecordByFullPath("/F/Docs/b"));
}

// The lookups run once per item in the scans: they must use the indexes, not scan the table.
TEST_F(SyncDBLookupTest, LookupsUseTheIndexes) {
    wxSQLite3Database raw;
    raw.Open(file);
    auto plan = [&](const std::string& sql) {
        std::string text;
        wxSQLite3ResultSet rs = raw.ExecuteQuery("EXPLAIN QUERY PLAN " + sql);
        while (rs.NextRow()) text += rs.GetString("detail") + "\n";
        return text;
    };
    EXPECT_NE(
        plan("select * FROM OBJECT WHERE ISDELETED = 0 AND +SYNCFOLDER = 'a' AND LOCALFULLPATH >= 'b' AND "
             "LOCALFULLPATH < 'c' ORDER BY rowid;")
            .find("OBJECT_LOCALFULLPATH"),
        std::string::npos);
    EXPECT_NE(plan("select * FROM OBJECT WHERE FULLPATH='x';").find("OBJECT_FULLPATH"), std::string::npos);
    EXPECT_NE(plan("select * FROM OBJECT where SYNCFOLDER='x';").find("OBJECT_SYNCFOLDER"),
              std::string::npos);
}

Nimbrel::SAXRecord folder(std::initializer_list<std::pair<const std::string, std::string>> fields) {
    return boost::make_shared<std::map<std::string, std::string>>(fields);
}

std::vector<std::string> listed(const std::vector<FolderSyncState>& out) {
    std::vector<std::string> names;
    for (const auto& f : out) names.push_back(f.name + (f.skipDetect ? "+skip" : ""));
    return names;
}

TEST_F(SyncDBLookupTest, StatusCheckListsChangedAndNewFolders) {
    ASSERT_TRUE(db.setStatusSet("/Same", "srv,5;"));
    ASSERT_TRUE(db.setStatusSet("/Changed", "srv,5;"));
    ASSERT_TRUE(db.setStatusSet("/EmptyStored", ""));
    ASSERT_TRUE(db.setStatusSet("/NonEmptyStored", "srv,1;"));
    ASSERT_TRUE(db.setStatusSet("/case", "srv,1;"));

    const Nimbrel::SAXRecordList server = {
        folder({{"name", "/Same"}, {"statusset", "srv,5;"}, {"skipdetect", "1"}}),
        folder({{"name", "/Changed"}, {"statusset", "srv,5;x,1;"}, {"skipdetect", "1"}}),
        folder({{"name", "/New"}, {"statusset", "srv,1;"}, {"skipdetect", "yes"}}),
        folder({{"name", "/EmptyStored"}}),
        folder({{"name", "/NonEmptyStored"}, {"skipdetect", "01"}}),
        folder({{"name", "/CASE"}, {"statusset", "srv,1;"}}),
        folder({{"name", "/New"}, {"statusset", "srv,1;"}, {"skipdetect", "1"}}),
    };
    LogCapture log("Sync");
    std::vector<FolderSyncState> out = {{"/earlier", false}};
    ASSERT_TRUE(db.checkSyncStatus(server, out));
    EXPECT_EQ(listed(out), (std::vector<std::string>{"/earlier", "/Changed+skip", "/New", "/NonEmptyStored",
                                                     "/CASE", "/New+skip"}));
    EXPECT_EQ(
        log.count(
            "Check SyncStatus: /Changed : srv,5;x,1; with remote: srv,5; is NOT UP TO DATE. SKIP DETECT: 1 "
            "TEAM FOLDER: 0 TEAM FOLDER ACCT: "),
        1);
    EXPECT_EQ(log.count("Check SyncStatus: /Same : srv,5; with remote: srv,5; is OK. SKIP DETECT 1"), 1);
    EXPECT_EQ(log.count("Check SyncStatus: /New : srv,1; is missing in local and is NOT UP TO DATE."), 2);
    // "/case" differs from "/CASE" only in letter case: the stored form is not listed and goes.
    EXPECT_EQ(queryColumn(file, "select NAME from SYNCFOLDERS order by NAME;"),
              (std::vector<std::string>{"/Changed", "/EmptyStored", "/NonEmptyStored", "/Same"}));
    // The records sent with the server's folders are not changed.
    EXPECT_EQ(server[3]->size(), 1u);
}

TEST_F(SyncDBLookupTest, StatusCheckForgetsFoldersTheServerNoLongerLists) {
    db.setLimitPaths({{"/Kept", Brisel::Sync::KwLimitPath()}, {"/Gone", Brisel::Sync::KwLimitPath()}});
    add("/Kept", "a");
    add("/Gone", "b");
    add("/Gone", "c", 1);
    ASSERT_TRUE(db.setStatusSet("/Kept", "s,1;"));
    ASSERT_TRUE(db.setStatusSet("/Gone", "s,1;"));
    db.updateLimitPathTotals();
    EXPECT_EQ(queryText(file, "select TOTALFILES from LIMITPATHS where PATH='/Gone';"), "1");

    std::vector<FolderSyncState> out;
    ASSERT_TRUE(db.checkSyncStatus({folder({{"name", "/Kept"}, {"statusset", "s,1;"}})}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(queryColumn(file, "select distinct SYNCFOLDER from OBJECT;"),
              std::vector<std::string>{"/Kept"});
    EXPECT_EQ(queryColumn(file, "select NAME from SYNCFOLDERS;"), std::vector<std::string>{"/Kept"});

    ASSERT_TRUE(db.checkSyncStatus({}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(queryInt(file, "select count(*) from SYNCFOLDERS;"), 0);
    EXPECT_EQ(queryInt(file, "select count(*) from OBJECT;"), 0);

    KwSyncDB closed;
    EXPECT_FALSE(closed.checkSyncStatus({}, out));
}

}  // namespace
