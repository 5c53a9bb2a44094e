// The permission step of the server pass and the manual permission-sync activity, against the
// test server over a real tree under the build folder: the server's lists applied to the local
// folders, parents first, read back exactly with their POSIX ACLs; nothing written when nothing
// changed; nothing touched outside the sync folder, whatever paths the records name; bad
// replies, bad records and a stop. Skipped where that file system keeps no user extended
// attributes or ACLs.
//
// Tests may run as root, which passes every permission check: they look at the stored lists and
// the ACL entries, never at whether an access is refused.
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "EngineTestSupport.h"
#include "dunmere/engine/db/KwActivity.h"
#include "dunmere/engine/perm/NTFSPermHelper.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/PermissionSyncActivity.h"
#include "support/FolderAccessSupport.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"
#include "synccore/GuiBridge.h"
#include "synccore/TimeUtil.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

using Fields = std::map<std::string, std::string>;

std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// A reply of "/core/getallaclsforpath" as a server writes it; without a meta element when
// `meta` is false.
std::string aclReply(bool meta, const std::vector<Fields>& records) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><acls>";
    auto element = [&](const std::string& name, const Fields& fields) {
        out << "<" << name << ">";
        for (const auto& [k, v] : fields) out << "<" << k << ">" << xmlEscape(v) << "</" << k << ">";
        out << "</" << name << ">";
    };
    if (meta) element("meta", {{"result", "1"}, {"total", std::to_string(records.size())}});
    for (const auto& r : records) element("acl", r);
    out << "</acls>";
    return out.str();
}

// A server record giving one group `perm` on `path`.
Fields groupRecord(const std::string& path, const std::string& group, const std::string& perm,
                   bool inherit = false) {
    return {{"aclid", "9"},          {"createdts", "1700000000"},      {"owner", "alice"},
            {"path", path},          {"inherit", inherit ? "1" : "0"}, {"usercount", "0"},
            {"groupcount", "1"},     {"aceg_groupname_0", group},      {"aceg_perm_0", perm},
            {"aceg_flag_0", "allow"}};
}

std::string describe(const KwACLEntryPtr& e) {
    if (!e) return "<null>";
    std::string out = e->m_inherit ? "inherits" : "protected";
    for (const auto& a : e->m_aces) {
        out += " " + a->m_name + ":" + (a->m_aceType == 1 ? "D" : "A") + ":" + a->m_permissions;
        if (a->m_flags & INHERITED_ACE) out += ":inh";
    }
    return out;
}

std::string readList(const std::string& path) {
    NTFSPermHelper helper;
    return describe(helper.getKwACLEntryForPath(path));
}

// An extra ACL entry put on a folder by hand: a write of the folder's list removes it.
void addSentinel(const std::string& path) {
    const std::string text = posixAclText(path) + ",user:sys:r--";
    acl_t acl = acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr) << text;
    ASSERT_EQ(acl_calc_mask(&acl), 0);
    ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
}
bool hasSentinel(const std::string& path) {
    return posixAclText(path).find("user:sys:") != std::string::npos;
}

// What a folder holds of permissions: its stored list and both POSIX ACLs.
std::string permissionState(const std::string& path) {
    return storedAccessText(path) + "|" + posixAclText(path) + "|" + posixAclText(path, ACL_TYPE_DEFAULT);
}

// Runs `action` on the logging thread when a line containing `text` is logged to "Sync".
class OnLogLine : public Poco::Channel {
public:
    OnLogLine(std::string text, std::function<void()> action)
        : text_(std::move(text)), action_(std::move(action)) {}
    void log(const Poco::Message& msg) override {
        if (msg.getText().find(text_) != std::string::npos) action_();
    }

private:
    std::string text_;
    std::function<void()> action_;
};

class GuiNotices {
public:
    GuiNotices() {
        GuiSink sink;
        sink.onEvent = [this](int code, const std::string& text, int value) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (code == GUI_NOTIFY) texts_.push_back(text + (value == NOTIFY_INFO ? "" : " (not info)"));
        };
        installGuiSink(sink);
    }
    ~GuiNotices() { removeGuiSink(); }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

class PermissionSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!folderAccessSupported(tree.path(), why)) GTEST_SKIP() << why;
        for (const char* u : {"daemon", "bin", "sys"})
            if (userId(u) < 0 || userId(u) == static_cast<long long>(::geteuid()))
                GTEST_SKIP() << "needs the user " << u;
        for (const char* g : {"adm", "users"})
            if (groupId(g) < 0 || groupId(g) == static_cast<long long>(::getegid()))
                GTEST_SKIP() << "needs the group " << g << " (not the group of the test)";
        ::chmod(tree.path().c_str(), 0700);
        owner = userName(::geteuid());
        server.addUser("alice", "secret");
        ASSERT_TRUE(syncDB->open(data / "dunmere.db"));
        ASSERT_TRUE(activityDB->open(data / "kwactivity.db"));
        for (const std::string f :
             {"/alice/team", "/alice/team/a", "/alice/team/a/b", "/alice/team2", "/alice/other"})
            server.makeFolder(f);
        for (const std::string f : {"sync/team/a/b", "sync/team2", "outside/inner"}) makeDirs(tree / f);
        team = tree / "sync/team";
        // Only the owner reaches the folder above the sync folder, so what the sync folder
        // inherits from it is the owner's entry alone.
        ::chmod((tree / "sync").c_str(), 0700);
        // Folders that no record may reach, with what they hold now.
        for (const std::string f : {"sync", "sync/team2", "outside", "outside/inner"})
            untouched[tree / f] = permissionState(tree / f);
    }
    void TearDown() override { worker.reset(); }

    Nimbrel::SAXRecord account(const std::string& password = "secret") {
        return Nimbrel::makeSAXRecord({{"url", server.url()},
                                       {"profile", "alice"},
                                       {"password", password},
                                       {"hostname", "laptop-1"},
                                       {"friendlyname", "Alice's Laptop"}});
    }

    // A signed-in worker whose server pass works on the sync folder "/alice/team".
    void startWorker() {
        worker.reset(new KwWorker(data / "syncroot", data.path(), syncDB, activityDB, false));
        workerSettings = account();
        worker->loadSettings({workerSettings}, "", "", "");
        ASSERT_TRUE(worker->connectToServer());
        worker->setCurrentFolder(team, "/alice/team");
    }

    void serverLists() {
        server.setAcl("/alice/team", "alice", true, {"bin:RWDSM:allow", "daemon:R:allow"},
                      {"adm:RW:deny", "no-such-group:R:allow"});
        server.setAcl("/alice/team/a", "alice", false, {"daemon:W:allow"}, {"Users:R:allow"});
        server.setAcl("/alice/team/a/b", "alice", true, {}, {"EVERYONE:RWDSM:deny"});
        // Lists the sync folder's step must never fetch or apply.
        server.setAcl("/alice/team2", "alice", false, {"bin:RWDSM:allow"}, {});
        server.setAcl("/alice/other", "alice", false, {"bin:RWDSM:allow"}, {});
    }

    void expectServerListsApplied() {
        EXPECT_EQ(readList(team), "inherits adm:D:RW daemon:D:W bin:A:RWM daemon:A:R " + owner + ":A:RW:inh");
        // Read-only access for Users is a denial of W beside a grant of R.
        EXPECT_EQ(readList(team + "/a"), "protected Users:D:W Users:A:R daemon:A:W");
        EXPECT_EQ(readList(team + "/a/b"),
                  "inherits EVERYONE:D:RWM Users:D:W:inh Users:A:R:inh daemon:A:W:inh");
        const std::string teamAcl =
            "user::rwx,user:daemon:r-x,user:bin:rwx,group::---,group:adm:---,mask::rwx,other::---";
        EXPECT_EQ(posixAclText(team), teamAcl);
        EXPECT_EQ(posixAclText(team, ACL_TYPE_DEFAULT), teamAcl);
        const std::string aAcl = "user::rwx,user:daemon:-wx,group::---,group:users:r-x,mask::rwx,other::---";
        EXPECT_EQ(posixAclText(team + "/a"), aAcl);
        EXPECT_EQ(posixAclText(team + "/a/b"), aAcl);
    }

    void expectNothingOutsideTouched() {
        for (const auto& [path, state] : untouched) EXPECT_EQ(permissionState(path), state) << path;
    }

    // LIMITPATHS rows: server path, local path, SYNCPERMISSIONS, disabled.
    void syncFolders(const std::vector<std::tuple<std::string, std::string, int, bool>>& rows) {
        KwLimitPathList paths;
        for (const auto& [serverPath, local, perms, disabled] : rows) {
            KwLimitPath p;
            p.path = serverPath;
            p.localPath = local;
            p.syncPermissions = perms;
            p.syncDisabled = disabled;
            paths.emplace_back(serverPath, p);
        }
        syncDB->setLimitPaths(paths);
        for (const auto& [serverPath, local, perms, disabled] : rows)
            if (disabled) syncDB->setLimitPathDisabled(serverPath, 1);
    }

    std::vector<std::string> activities() {
        std::vector<KwActivityPtr> rows;
        activityDB->getActivities(rows, ACTIVITY_FILTER_ALL_BUT_SKIPPED);
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(std::to_string(r->type) + " " + r->message);
        return out;
    }

    TestServer server;
    TempDir data;
    TempDir tree{buildTreeRoot()};
    KwSyncDBPtr syncDB{new KwSyncDB};
    KwActivityDBPtr activityDB{new KwActivityDB};
    KwWorkerPtr worker;
    Nimbrel::SAXRecord workerSettings;
    std::string owner;
    std::string team;
    std::map<std::string, std::string> untouched;
};

// ---- The worker's permission step -------------------------------------------------------------------

TEST_F(PermissionSyncTest, APassAppliesTheServerListsParentsFirst) {
    serverLists();
    startWorker();
    LogCapture log;
    ASSERT_TRUE(worker->doPermissionSync("/alice/team"));
    expectServerListsApplied();
    expectNothingOutsideTouched();
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, ">>>> STEP 5. Applying Permissions /alice/team"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "doPermissionSync: COMPLETED"));
    // The group the server names that does not exist here is left out, and said so.
    EXPECT_TRUE(log.contains("Missing SID for specified ID, skipping permissions for group: no-such-group"));
    const auto text = log.text();
    EXPECT_LT(text.find("Finished applying NTFS Permissions for " + team + "\n"),
              text.find("Finished applying NTFS Permissions for " + team + "/a\n"));
    EXPECT_LT(text.find("Finished applying NTFS Permissions for " + team + "/a\n"),
              text.find("Finished applying NTFS Permissions for " + team + "/a/b\n"));
    const auto requests = server.requests("/core/getallaclsforpath");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/core/getallaclsforpath?path=%2Falice%2Fteam");
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_EQ(activities(), std::vector<std::string>{});

    // The same lists again: nothing is written.
    for (const std::string& f : {team, team + "/a", team + "/a/b"}) addSentinel(f);
    LogCapture again("Sync");
    ASSERT_TRUE(worker->doPermissionSync("/alice/team"));
    EXPECT_EQ(again.count("OK: NTFS Permissions are already identical for "), 3);
    EXPECT_FALSE(again.contains("Applying new NTFS Permissions"));
    for (const std::string& f : {team, team + "/a", team + "/a/b"}) EXPECT_TRUE(hasSentinel(f)) << f;

    // A list changed on the server reaches the folder, and the folders below that inherit it.
    server.setAcl("/alice/team", "alice", true, {"bin:R:allow"}, {});
    ASSERT_TRUE(worker->doPermissionSync("/alice/team"));
    EXPECT_EQ(readList(team), "inherits bin:D:W bin:A:R " + owner + ":A:RW:inh");
    EXPECT_EQ(posixAclText(team), "user::rwx,user:bin:r-x,group::---,mask::r-x,other::---");
    EXPECT_TRUE(hasSentinel(team + "/a"));
    expectNothingOutsideTouched();
}

TEST_F(PermissionSyncTest, TheServerPassSyncsPermissionsOfTheFoldersItSaved) {
    SyncServerControl device(server);
    server.makeFolder("/alice/plain");
    makeDirs(tree / "sync/plain");
    untouched[tree / "sync/plain"] = permissionState(tree / "sync/plain");
    syncFolders({{"/alice/team", team, 1, false}, {"/alice/plain", tree / "sync/plain", 0, false}});
    device.makeFolder("phone", "/alice/team/a/c");
    device.putFile("phone", "/alice/team/a/c/x.txt", "x", 1700000000);
    device.putFile("phone", "/alice/plain/y.txt", "y", 1700000000);
    serverLists();
    server.setAcl("/alice/team/a/c", "alice", true, {"bin:W:allow"}, {});
    server.setAcl("/alice/plain", "alice", false, {"bin:RWDSM:allow"}, {});
    worker.reset(new KwWorker(tree / "sync", data.path(), syncDB, activityDB, false));
    worker->loadSettings({account()}, "", "", "");
    ASSERT_TRUE(worker->connectToServer());

    ASSERT_TRUE(worker->doServerPass());
    EXPECT_EQ(readFile(team + "/a/c/x.txt"), "x");
    EXPECT_EQ(readFile(tree / "sync/plain/y.txt"), "y");
    expectServerListsApplied();
    EXPECT_EQ(readList(team + "/a/c"), "inherits bin:A:W Users:D:W:inh Users:A:R:inh daemon:A:W:inh");
    // The folder that does not sync permissions is not asked for, nor changed.
    const auto requests = server.requests("/core/getallaclsforpath");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/core/getallaclsforpath?path=%2Falice%2Fteam");
    EXPECT_EQ(storedAccessText(tree / "sync/plain/y.txt"), "");
    expectNothingOutsideTouched();

    // A pass that saves nothing for the folder leaves its permissions alone.
    server.setAcl("/alice/team", "alice", true, {"bin:R:allow"}, {});
    ASSERT_TRUE(worker->doServerPass());
    EXPECT_EQ(server.requests("/core/getallaclsforpath").size(), 1u);
    // The next change of the folder brings the new list with it.
    device.putFile("phone", "/alice/team/z.txt", "z", 1700000000);
    ASSERT_TRUE(worker->doServerPass());
    EXPECT_EQ(server.requests("/core/getallaclsforpath").size(), 2u);
    EXPECT_EQ(readList(team), "inherits bin:D:W bin:A:R " + owner + ":A:RW:inh");
}

TEST_F(PermissionSyncTest, RecordsNamingPathsOutsideTheSyncFolderAreSkipped) {
    const std::string link = team + "/link";
    ASSERT_EQ(::symlink((tree / "outside").c_str(), link.c_str()), 0);
    const std::vector<std::string> hostile = {
        "/alice/team2",          // the root as a prefix without '/'
        "/alice/team/../team2",  // back out of the folder
        "/alice/team/a/../../other",
        "/alice/team//a",  // an empty component
        "/alice/team/./a",
        "/alice/other",            // elsewhere on the server
        "/alice",                  // above the sync folder
        "/alice/team/link/inner",  // through a link inside the folder
        "alice/team/a",            // not absolute
        "/alice/team/a\\..\\..\\..\\outside",
    };
    std::vector<Fields> records;
    for (const auto& p : hostile) records.push_back(groupRecord(p, "adm", "RWDSM"));
    records.push_back(groupRecord("/alice/team/link", "adm", "RWDSM"));  // the link itself
    records.push_back(groupRecord("/alice/team/a", "adm", "RW"));
    server.scriptFailure({"/core/getallaclsforpath", "body", 200, aclReply(true, records)});
    startWorker();
    LogCapture log("Sync");
    ASSERT_TRUE(worker->doPermissionSync("/alice/team"));
    EXPECT_EQ(readList(team + "/a"), "protected adm:A:RW");
    for (const auto& p : hostile)
        EXPECT_TRUE(log.contains(
            Poco::Message::PRIO_ERROR,
            "Brisel::Sync::KwWorker::doPermissionSync Skipping permissions for a path outside the "
            "sync folder: " +
                p))
            << p;
    // The link at the path is not followed: the folder it points to keeps what it had.
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Error : Failed to get Security Information for Path: " + link));
    expectNothingOutsideTouched();
    EXPECT_EQ(storedAccessText(team), "");
    EXPECT_TRUE(log.contains("doPermissionSync: COMPLETED"));
}

// Two server folders whose names differ only in composition are two items, and the one left out
// here (spelt decomposed) has no folder here: its list is not applied to the other's folder,
// whichever spelling the disk keeps that folder in.
TEST_F(PermissionSyncTest, AListOfAnItemLeftOutIsNotAppliedToAnotherItemsFolder) {
    const std::string composed = "r\xC3\xA9sum\xC3\xA9", decomposed = "re\xCC\x81sume\xCC\x81";
    for (const bool keptDecomposed : {false, true}) {
        SCOPED_TRACE(keptDecomposed ? "kept decomposed here" : "kept composed here");
        const std::string mine = keptDecomposed ? "mine-" + decomposed : "mine-" + composed;
        makeDirs(team + "/" + mine);
        const std::string before = permissionState(team + "/" + mine);
        // This client's own folder, stored by its composed name.
        const Brisel::DataSync::DataSyncRecord base(Brisel::Util::uuidFromString(mine), 1, "srv", 1, "srv", 0,
                                                    0, "", 0);
        const KwSyncRecord row(base, KwSyncRecord::TYPE_FOLDER, "mine-" + composed, "/alice/team",
                               "/alice/team/mine-" + composed, 0, 0, "", "", "mine-" + composed,
                               "/alice/team", "", "mine-" + composed, "", "", "");
        ASSERT_TRUE(syncDB->addRecord(row, ""));
        server.scriptFailure({"/core/getallaclsforpath", "body", 200,
                              aclReply(true, {groupRecord("/alice/team/mine-" + decomposed, "adm", "RWDSM"),
                                              groupRecord("/alice/team/a", "adm", "RW")})});
        startWorker();
        LogCapture log("Sync");
        ASSERT_TRUE(worker->doPermissionSync("/alice/team"));
        EXPECT_EQ(permissionState(team + "/" + mine), before);
        EXPECT_EQ(readList(team + "/a"), "protected adm:A:RW");
        EXPECT_TRUE(log.contains(
            Poco::Message::PRIO_WARNING,
            "Skipping permissions for /alice/team/mine-" + decomposed + ": the file here by that name is"));
        server.clearFailures();
    }
    expectNothingOutsideTouched();
}

TEST_F(PermissionSyncTest, RecordsAreAppliedParentsFirstWhateverTheirOrder) {
    const std::vector<Fields> records = {groupRecord("/alice/team/a/b", "adm", "W", true),
                                         groupRecord("/alice/team", "adm", "RW", true),
                                         groupRecord("/alice/team/a", "users", "RW", true)};
    startWorker();
    PermissionSyncActivity activity({account()}, syncDB);
    activity.run();  // signs in; there is no sync folder to sync
    const std::vector<std::pair<std::string, std::function<bool()>>> runners = {
        {"pass", [this] { return worker->doPermissionSync("/alice/team"); }},
        {"activity", [&] { return activity.doSyncPermissions("/alice/team", team); }},
    };
    for (const auto& [name, runStep] : runners) {
        for (const std::string& f : {team, team + "/a", team + "/a/b"})
            ::removexattr(f.c_str(), Platform::kAccessAttribute);
        server.scriptFailure({"/core/getallaclsforpath", "body", 200, aclReply(true, records)});
        LogCapture log("Sync");
        ASSERT_TRUE(runStep()) << name;
        const auto text = log.text();
        const auto first = text.find("Finished applying NTFS Permissions for " + team + "\n");
        const auto second = text.find("Finished applying NTFS Permissions for " + team + "/a\n");
        const auto third = text.find("Finished applying NTFS Permissions for " + team + "/a/b\n");
        EXPECT_TRUE(first < second && second < third) << name << "\n" << text;
        EXPECT_EQ(readList(team + "/a/b"),
                  "inherits adm:A:W users:A:RW:inh adm:A:RW:inh " + owner + ":A:RW:inh")
            << name;
    }
}

TEST_F(PermissionSyncTest, AnExceptionFromTheConnectorEndsTheStepAndKeepsTheSession) {
    serverLists();
    startWorker();
    ASSERT_TRUE(worker->isLoggedIn());
    // The settings are shared with the connector: a server address that no longer parses makes
    // its next request throw.
    (*workerSettings)["url"] = "http://[::1";
    LogCapture log("Sync");
    EXPECT_FALSE(worker->doPermissionSync("/alice/team"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Brisel::Sync::KwWorker::doPermissionSync Poco Exception caught : "))
        << log.text();
    EXPECT_TRUE(worker->isLoggedIn()) << "no reply says nothing of the session";
    EXPECT_EQ(storedAccessText(team), "");

    // The activity's folder work catches it the same way.
    syncFolders({{"/alice/team", team, 1, false}});
    Nimbrel::SAXRecord settings = account();
    PermissionSyncActivity activity({settings}, syncDB);
    GuiNotices notices;
    activity.run();
    (*settings)["url"] = "http://[::1";
    LogCapture log2("Sync");
    EXPECT_FALSE(activity.doSyncPermissions("/alice/team", team));
    EXPECT_TRUE(log2.contains(Poco::Message::PRIO_ERROR,
                              "PermissionSyncActivity::doSyncPermissions Poco Exception caught : "))
        << log2.text();
}

// A list of access rules the server does not give ends the step with nothing applied; only a
// refusal for the session (401, or a 403 as a proxy in front of the server gives) ends the
// session, for the pass to sign in again.
TEST_F(PermissionSyncTest, OnlyARefusalForTheSessionEndsIt) {
    serverLists();
    for (const int status : {500, 403, 401}) {
        SCOPED_TRACE(status);
        startWorker();
        server.scriptFailure({"/core/getallaclsforpath", "status", status, "no"});
        EXPECT_FALSE(worker->doPermissionSync("/alice/team"));
        EXPECT_EQ(storedAccessText(team), "");
        EXPECT_EQ(worker->isLoggedIn(), status == 500);
        server.clearFailures();
    }
}

TEST_F(PermissionSyncTest, ABadRecordStopsTheStepBeforeAnythingIsApplied) {
    std::vector<Fields> records;
    for (const std::string p : {"/alice/team", "/alice/team/a", "/alice/team/a/b"})
        records.push_back(groupRecord(p, "adm", "RW"));
    Fields bad = groupRecord("/alice/team/a", "adm", "RW");
    bad["inherit"] = "maybe";
    records.insert(records.begin() + 2, bad);
    server.scriptFailure({"/core/getallaclsforpath", "body", 200, aclReply(true, records)});
    startWorker();
    LogCapture log("Sync");
    EXPECT_FALSE(worker->doPermissionSync("/alice/team"));
    for (const std::string& f : {team, team + "/a", team + "/a/b"}) EXPECT_EQ(storedAccessText(f), "") << f;
    EXPECT_EQ(activities(),
              std::vector<std::string>{
                  "5 Error: Bad Server Response (Bad Permission Record) when Applying Permission Changes"});
    EXPECT_FALSE(log.contains("doPermissionSync: COMPLETED"));
    EXPECT_TRUE(worker->isLoggedIn());
}

TEST_F(PermissionSyncTest, RepliesWithoutListsOrMeta) {
    struct Case {
        std::string name;
        TestServer::Failure failure;
        bool result;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"meta and no lists",
         {"/core/getallaclsforpath", "body", 200, aclReply(true, {})},
         true,
         "doPermissionSync: COMPLETED"},
        {"no meta",
         {"/core/getallaclsforpath", "body", 200, aclReply(false, {groupRecord("/alice/team", "adm", "R")})},
         false,
         "Brisel::Sync::KwWorker::doPermissionSync ERROR getting ACLS from server for path /alice/team"},
        {"an error status",
         {"/core/getallaclsforpath", "status", 500},
         false,
         "Brisel::Sync::KwWorker::doPermissionSync ERROR getting ACLS from server"},
        {"not XML",
         {"/core/getallaclsforpath", "notxml", 200},
         false,
         "Brisel::Sync::KwWorker::doPermissionSync ERROR getting ACLS from server"},
    };
    startWorker();
    for (const auto& c : cases) {
        server.scriptFailure(c.failure);
        LogCapture log("Sync");
        EXPECT_EQ(worker->doPermissionSync("/alice/team"), c.result) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
        EXPECT_FALSE(log.contains("Applying new NTFS Permissions")) << c.name;
        if (c.result) {
            EXPECT_EQ(log.texts(Poco::Message::PRIO_TRACE),
                      (std::vector<std::string>{">>>> STEP 5. Applying Permissions /alice/team",
                                                "doPermissionSync: COMPLETED"}));
        }
    }
    EXPECT_EQ(storedAccessText(team), "");
    EXPECT_EQ(activities(), std::vector<std::string>{});
}

TEST_F(PermissionSyncTest, AStopEndsTheStepAtTheNextFolder) {
    serverLists();
    startWorker();
    {
        LogCapture log;
        // Raised on the worker's own thread right after the first folder was written.
        Poco::AutoPtr<OnLogLine> stopper(new OnLogLine("Finished applying NTFS Permissions for " + team,
                                                       [this] { worker->setStopFlag(true); }));
        Poco::Logger::setChannel("Sync", stopper);
        Poco::Logger::setLevel("Sync", Poco::Message::PRIO_TRACE);
        EXPECT_FALSE(worker->doPermissionSync("/alice/team"));
    }
    EXPECT_EQ(readList(team), "inherits adm:D:RW daemon:D:W bin:A:RWM daemon:A:R " + owner + ":A:RW:inh");
    EXPECT_EQ(storedAccessText(team + "/a"), "");
    EXPECT_EQ(storedAccessText(team + "/a/b"), "");

    // Stopped before the step: not a record is read, nothing applied.
    LogCapture log("Sync");
    EXPECT_FALSE(worker->doPermissionSync("/alice/team"));
    EXPECT_FALSE(log.contains("doPermissionSync: COMPLETED"));
    EXPECT_FALSE(log.contains("getKwACLEntryForPath"));
    worker->setStopFlag(false);
    ASSERT_TRUE(worker->doPermissionSync("/alice/team"));
    expectServerListsApplied();
}

// ---- The manual permission-sync activity --------------------------------------------------------------

class PermissionSyncActivityTest : public PermissionSyncTest {};

TEST_F(PermissionSyncActivityTest, SyncsEveryFolderThatSyncsPermissions) {
    serverLists();
    makeDirs(tree / "sync/other");
    syncFolders({{"/alice/team2", tree / "sync/team2", 0, false},
                 {"/alice/team", team, 1, false},
                 {"/alice/other", tree / "sync/other", 2, false},
                 {"/alice/gone", tree / "sync/team2", 1, true}});
    GuiNotices notices;
    LogCapture log;
    {
        PermissionSyncActivity activity({account()}, syncDB);
        activity.start();
        activity.wait();
        EXPECT_FALSE(activity.isRunning());
    }
    expectServerListsApplied();
    expectNothingOutsideTouched();
    EXPECT_EQ(storedAccessText(tree / "sync/other"), "");
    EXPECT_EQ(notices.texts(),
              (std::vector<std::string>{"Permission Sync Starting..", "Permission Sync Completed"}));
    EXPECT_EQ(log.count("PermissionSyncActivity: Skipping Permissions because permission sync disabled: "),
              2);
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_TRACE,
        "PermissionSyncActivity: Skipping Permissions because permission sync disabled: /alice/team2"));
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_TRACE,
        "PermissionSyncActivity: Skipping Permissions because permission sync disabled: /alice/other"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, ">>>> Syncing Permissions for: /alice/team"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE,
                             "doPermissionSync: COMPLETED manual permission sync for /alice/team"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_TRACE, "PermissionSyncActivity: Ending Activity "));
    const auto requests = server.requests("/core/getallaclsforpath");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/core/getallaclsforpath?path=%2Falice%2Fteam");
    EXPECT_EQ(server.requests("/core/loginguest").size(), 1u);
}

TEST_F(PermissionSyncActivityTest, AFolderThatFailsIsSkippedAndTheOthersStillSync) {
    makeDirs(tree / "sync/other/x");
    server.makeFolder("/alice/other/x");
    syncFolders({{"/alice/team", team, 1, false}, {"/alice/other", tree / "sync/other", 1, false}});
    // The first folder's reply holds a bad record after a good one: nothing of it is applied.
    Fields bad = groupRecord("/alice/team/a", "adm", "R");
    bad.erase("usercount");
    server.scriptFailure({"/core/getallaclsforpath", "body", 200,
                          aclReply(true, {groupRecord("/alice/team", "adm", "R"), bad})});
    server.setAcl("/alice/other", "alice", false, {}, {"adm:RW:allow"});
    server.setAcl("/alice/other/x", "alice", false, {}, {"no-such-group:RW:allow"});
    GuiNotices notices;
    LogCapture log;
    PermissionSyncActivity activity({account()}, syncDB);
    activity.run();
    EXPECT_EQ(storedAccessText(team), "");
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_ERROR,
        "Error: Bad Server Response (Bad Permission Record) when syncing permissions for: /alice/team"));
    EXPECT_EQ(readList(tree / "sync/other"), "protected adm:A:RW");
    // A list with no account known here is not applied, and that is logged.
    EXPECT_EQ(storedAccessText(tree / "sync/other/x"), "");
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_ERROR,
        "doPermissionSync: FAILED applying manual permission sync for " + tree / "sync/other/x"));
    EXPECT_EQ(notices.texts(),
              (std::vector<std::string>{"Permission Sync Starting..", "Permission Sync Completed"}));

    // A folder whose lists cannot be fetched, and hostile paths.
    server.scriptFailure({"/core/getallaclsforpath", "status", 500});
    LogCapture log2;
    EXPECT_FALSE(activity.doSyncPermissions("/alice/team", team));
    EXPECT_TRUE(log2.contains(
        Poco::Message::PRIO_ERROR,
        "PermissionSyncActivity::doSyncPermissions ERROR getting ACLS from server for : /alice/team"));
    server.scriptFailure({"/core/getallaclsforpath", "body", 200, aclReply(false, {})});
    EXPECT_FALSE(activity.doSyncPermissions("/alice/team", team));
    EXPECT_TRUE(log2.contains(
        Poco::Message::PRIO_ERROR,
        "PermissionSyncActivity::doSyncPermissions ERROR getting ACLS from server for path /alice/team"));
    server.scriptFailure({"/core/getallaclsforpath", "body", 200,
                          aclReply(true, {groupRecord("/alice/team2", "adm", "RW"),
                                          groupRecord("/alice/team/../../outside", "adm", "RW")})});
    EXPECT_TRUE(activity.doSyncPermissions("/alice/team", team));
    EXPECT_EQ(log2.count("Skipping permissions for a path outside the sync folder: "), 2);
    expectNothingOutsideTouched();
}

TEST_F(PermissionSyncActivityTest, WrongCredentialsEndItWithOneLineAndNoNotice) {
    syncFolders({{"/alice/team", team, 1, false}});
    serverLists();
    GuiNotices notices;
    LogCapture log;
    {
        PermissionSyncActivity activity({account("wrong")}, syncDB);
        activity.start();
        activity.wait();
    }
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_ERROR,
        "PermissionSyncActivity::Authentication Failed or Bad 2FA code or Bad Device Auth Code"));
    EXPECT_EQ(notices.texts(), std::vector<std::string>{});
    EXPECT_EQ(server.requests("/core/getallaclsforpath").size(), 0u);
    EXPECT_EQ(storedAccessText(team), "");

    // A server that cannot be reached.
    Nimbrel::SAXRecord nowhere = account();
    (*nowhere)["url"] = "http://127.0.0.1:1";
    LogCapture log2;
    PermissionSyncActivity unreachable({nowhere}, syncDB);
    unreachable.run();
    EXPECT_TRUE(log2.contains(Poco::Message::PRIO_ERROR,
                              "Unknown Error when connecting to server for PermissionSyncActivity"));
    EXPECT_EQ(notices.texts(), std::vector<std::string>{});
}

}  // namespace
