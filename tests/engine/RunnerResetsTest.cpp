// The resets: exactly which CONFIG rows each leaves, what else each removes, a reset refused
// while a worker is held, and the user's answer to a sync-operation approval.
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "RunnerTestSupport.h"
#include "dunmere/engine/worker/WorkerNotifications.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

// Every test starts from a filled installation: account rows, selected folders, records, activity
// in two databases, images and a cache. The tests run one reset and compare what is left with what
// SetUp stored. Sync is off at first, so no worker stands in the way; tests that need one switch
// it on and clear the server address, which gives a worker that is held but never runs.
class RunnerResets : public ::testing::Test {
protected:
    void SetUp() override {
        runner = folders.makeRunner("trace", true);
        auto sync = runner->getSyncDB();
        // An account (sync switched off, so no worker is made), the client id, a schedule, two
        // selected folders with records, external paths and activity in both databases.
        for (const auto& [name, value] : std::map<std::string, std::string>{
                 {"url", "http://127.0.0.1:1"},
                 {"profile", "alice"},
                 {"ENC", "c2VhbGVk"},
                 {"SALT", "0b9f1a5c-1d2e-4f3a-8b7c-6d5e4f3a2b1c"},
                 {"loginmode", "0"},
                 {"disablesync", "1"},
                 {"activesyncschedule", "Custom Schedule =1@08:00:00-17:00:00"}})
            sync->setConfig("config", name, value);
        // The runner supplies the client id through its account record; it is noted because most
        // resets must preserve exactly this value.
        clientId = Nimbrel::recordValue(runner->getConfigRecords()[0], "RMC_CLIENT_ID");
        // 36 is the length of a UUID in text form. An empty id would make the later comparisons
        // say little, so the set-up stops here.
        ASSERT_EQ(clientId.size(), 36u);
        // The figures 3 and 300 are not zero, so a reset that clears the totals can be told from
        // one that leaves them.
        execSql(db(), "insert into LIMITPATHS values ('/alice/Docs', '" + folders.root() +
                          "/Docs', 0, 0, 0, 3, 300);");
        execSql(db(), "insert into LIMITPATHS values ('/alice/Pics', '" + folders.root() +
                          "/Pics', 0, 0, 0, 5, 500);");
        // Each folder gets one status row and two objects, so OBJECT holds 2 x 2 = 4 rows.
        for (const char* folder : {"/alice/Docs", "/alice/Pics"}) {
            execSql(db(), std::string("insert into SYNCFOLDERS values ('") + folder + "', 'status');");
            for (int i = 0; i < 2; ++i)
                execSql(db(), std::string(
                                  "insert into OBJECT (OBJID, TYPE, NAME, SYNCFOLDER, FULLPATH) values ('") +
                                  folder + std::to_string(i) + "', 0, 'f', '" + folder + "', '" + folder +
                                  "/f" + std::to_string(i) + "');");
        }
        execSql(db(), "insert into EXTERNALPATHS values ('/EXTERNAL/share');");
        // Activity is stored under the local path while the objects carry the server path, so
        // resetting a folder has to find its rows by both.
        execSql(db(),
                "insert into ACTIVITY (TYPE, FULLPATH) values (1, '" + folders.root() + "/Docs/a.txt');");
        execSql(db(),
                "insert into ACTIVITY (TYPE, FULLPATH) values (1, '" + folders.root() + "/Pics/b.png');");
        // This goes to the separate activity database, which activities() counts;
        // count("ACTIVITY") looks at the table in the main one.
        runner->getActivityDB()->addActivity(
            KwActivityPtr(new KwActivity(2, 1, "Downloaded", "/p", "a.txt")));
        writeFile(folders.data() + "/profile.png", "png");
        writeFile(folders.data() + "/login.png", "png");
        makeDirs(folders.data() + "/.cache/folder");
        writeFile(folders.data() + "/.cache/folder/file", "cached");
        // Taken last, once all rows are in place, so it is the state a reset that keeps the
        // account must leave.
        configBefore = configRows(db());
    }
    void TearDown() override {
        // Tests may end with a worker still held, so the runner is shut down before it is
        // destroyed.
        runner->shutdown(true);
        runner.reset();
    }
    std::string db() const { return folders.data() + "/dunmere.db"; }
    long long count(const std::string& table) { return queryInt(db(), "select count(*) from " + table); }
    long long activities() {
        return queryInt(folders.data() + "/kwactivity.db", "select count(*) from ACTIVITY");
    }
    // The text of both databases together, so one comparison shows that a refused reset touched no
    // row in either.
    std::string state() { return dumpDatabase(db()) + dumpDatabase(folders.data() + "/kwactivity.db"); }

    RunnerFolders folders;
    std::unique_ptr<KwAppRunner> runner;
    std::string clientId;
    std::map<std::string, std::string> configBefore;
};

using Config = std::map<std::string, std::string>;

}  // namespace

TEST_F(RunnerResets, ResetConfigDataKeepsOnlyTheClientId) {
    LogCapture log;
    EXPECT_TRUE(runner->resetConfigData());
    // The whole table is compared, so the account, the sync switch and the schedule must all be
    // gone.
    EXPECT_EQ(configRows(db()), (Config{{"config/RMC_CLIENT_ID", clientId}}));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_DEBUG, "############## Begin Reset Config Data"));
    // Records and folder selection stay: this reset is limited to the CONFIG rows.
    EXPECT_EQ(count("OBJECT"), 4);
    EXPECT_EQ(count("LIMITPATHS"), 2);
    EXPECT_TRUE(fileExists(folders.data() + "/profile.png"));
}

TEST_F(RunnerResets, ResetConfigDataWithoutAClientIdLeavesAnEmptyOne) {
    RunnerFolders fresh;
    auto other = fresh.makeRunner("trace", true);
    // Unlike in SetUp, nobody asked this runner for its account record beforehand, so there is no
    // id to carry over; the row is written all the same, with an empty value.
    other->resetConfigData();
    EXPECT_EQ(configRows(fresh.data() + "/dunmere.db"), (Config{{"config/RMC_CLIENT_ID", ""}}));
}

TEST_F(RunnerResets, ResetSyncDataForgetsEverythingButTheClientId) {
    GuiEvents events;
    LogCapture log;
    EXPECT_TRUE(runner->resetSyncData());
    // Besides the client id the limit to selected folders stands at 1, although the selection
    // itself is emptied below.
    EXPECT_EQ(configRows(db()), (Config{{"APP/LIMITSYNC", "1"}, {"config/RMC_CLIENT_ID", clientId}}));
    for (const char* table : {"OBJECT", "SYNCFOLDERS", "LIMITPATHS", "EXTERNALPATHS", "ACTIVITY"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(activities(), 0);
    EXPECT_FALSE(fileExists(folders.data() + "/profile.png"));
    EXPECT_FALSE(fileExists(folders.data() + "/login.png"));
    // The cache goes with its subfolder and file, so the removal works through the whole tree.
    EXPECT_FALSE(fileExists(folders.data() + "/.cache"));
    // The installation keeps its key, even though the credentials sealed with it are gone.
    EXPECT_TRUE(fileExists(folders.data() + "/credential.key"));
    EXPECT_EQ(events.count(GUI_ACCOUNT_CHANGED), 1);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_DEBUG, "############ Begin Reset Sync Data"));
    // The runner's own answer must follow the database, with no restart in between.
    EXPECT_EQ(runner->getServerUrl(), "");
}

// Images or a cache that are already missing do not make the reset fail, and the rest of it is
// still carried out.
TEST_F(RunnerResets, ResetSyncDataWithoutADownloadCache) {
    ::unlink((folders.data() + "/.cache/folder/file").c_str());
    ::rmdir((folders.data() + "/.cache/folder").c_str());
    ::rmdir((folders.data() + "/.cache").c_str());
    ::unlink((folders.data() + "/login.png").c_str());
    GuiEvents events;
    EXPECT_TRUE(runner->resetSyncData());
    EXPECT_EQ(configRows(db()), (Config{{"APP/LIMITSYNC", "1"}, {"config/RMC_CLIENT_ID", clientId}}));
    EXPECT_FALSE(fileExists(folders.data() + "/profile.png"));
    EXPECT_EQ(events.count(GUI_ACCOUNT_CHANGED), 1);
}

TEST_F(RunnerResets, ResetSyncDataKeepLoginKeepsAccountSelectionAndImages) {
    GuiEvents events;
    EXPECT_TRUE(runner->resetSyncDataKeepLogin());
    // Nothing in CONFIG may change, so the user stays signed in with the same schedule and sync
    // switch.
    EXPECT_EQ(configRows(db()), configBefore);
    for (const char* table : {"OBJECT", "SYNCFOLDERS", "EXTERNALPATHS", "ACTIVITY"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(activities(), 0);
    // Path and totals are joined to one text per row, so "/alice/Docs 0 0" shows that the folder
    // is still selected while its 3 and 300 are back to zero.
    EXPECT_EQ(queryColumn(
                  db(), "select PATH || ' ' || TOTALFILES || ' ' || TOTALSIZE from LIMITPATHS order by PATH"),
              (std::vector<std::string>{"/alice/Docs 0 0", "/alice/Pics 0 0"}));
    EXPECT_TRUE(fileExists(folders.data() + "/profile.png"));
    EXPECT_TRUE(fileExists(folders.data() + "/.cache/folder/file"));
    // The account is the same as before, so the desktop program is told nothing.
    EXPECT_TRUE(events.events().empty());
}

TEST_F(RunnerResets, ResetsAreRefusedWhileAWorkerIsHeld) {
    // Both rows are needed before the start: with sync off no worker would be made, and with a
    // server address it would be started.
    runner->getSyncDB()->setConfig("config", "disablesync", "0");
    runner->getSyncDB()->setConfig("config", "url", "");
    runner->startSync(true);  // no server address: a worker that is made but not started
    ASSERT_TRUE(runner->currentWorker());
    // Taken after the start, so anything the start itself writes does not count as a change made
    // by a reset.
    const std::string before = state();
    const Config config = configRows(db());
    GuiEvents events;
    LogCapture log;
    // The worker need not be running; holding one is enough for a refusal, as it may still use the
    // records.
    EXPECT_FALSE(runner->resetConfigData());
    EXPECT_FALSE(runner->resetSyncData());
    EXPECT_FALSE(runner->resetSyncDataKeepLogin());
    EXPECT_EQ(state(), before);
    EXPECT_EQ(configRows(db()), config);
    EXPECT_TRUE(fileExists(folders.data() + "/profile.png"));
    EXPECT_TRUE(fileExists(folders.data() + "/.cache/folder/file"));
    EXPECT_TRUE(events.events().empty());
    // Each refusal is logged under the name of its own operation.
    for (const char* operation : {"resetConfigData", "resetSyncData", "resetSyncDataKeepLogin"})
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_WARNING,
                                 std::string("Brisel::Sync::KwAppRunner::") + operation + " : refused"))
            << operation;

    // Stopping lets go of the worker, after which the same call succeeds; the refusal leaves
    // nothing behind.
    runner->stopSync(true);
    EXPECT_TRUE(runner->resetSyncDataKeepLogin());
    EXPECT_EQ(count("OBJECT"), 0);
}

TEST_F(RunnerResets, FolderRecordResets) {
    // Takes the server path of the folder, as stored in SYNCFOLDERS and OBJECT.
    EXPECT_TRUE(runner->resetFolderRecords("/alice/Docs"));
    EXPECT_EQ(queryColumn(db(), "select NAME from SYNCFOLDERS"), (std::vector<std::string>{"/alice/Pics"}));
    EXPECT_EQ(queryColumn(db(), "select distinct SYNCFOLDER from OBJECT"),
              (std::vector<std::string>{"/alice/Pics"}));
    // The row in the separate activity database survives the reset of one folder; the reset of all
    // folders below clears it.
    EXPECT_EQ(activities(), 1);
    EXPECT_EQ(configRows(db()), configBefore);

    EXPECT_TRUE(runner->resetAllFolderRecords());
    EXPECT_EQ(count("SYNCFOLDERS"), 0);
    EXPECT_EQ(count("OBJECT"), 0);
    EXPECT_EQ(activities(), 0);
    // Only what was recorded about the folders goes; both stay selected.
    EXPECT_EQ(count("LIMITPATHS"), 2);
    EXPECT_EQ(configRows(db()), configBefore);
}

TEST_F(RunnerResets, ConfirmDeleteWithoutARevertGoesToTheWorkerAsItIs) {
    runner->getSyncDB()->setConfig("config", "disablesync", "0");
    runner->getSyncDB()->setConfig("config", "url", "");
    runner->startSync(true);  // no server address: a worker that is made but not started
    const KwWorkerPtr worker = runner->currentWorker();
    ASSERT_TRUE(worker);
    ASSERT_FALSE(worker->isRunning());
    // Neither choice is a revert, so there is nothing to reset and the answer can be passed on
    // whole, the pending entry included.
    const SyncOperationMap answer = {{folders.root() + "/Docs", SYNC_OPERATION_SYNC},
                                     {folders.root() + "/Pics", SYNC_OPERATION_PENDING}};
    const std::string before = state();
    // Only one of the two folders has a question number; the worker must get the numbers just as
    // they were given, with none added for the other.
    const ApprovalAnswerIds answered = {{folders.root() + "/Docs", 7}};
    runner->confirmDelete(answer, answered);
    EXPECT_EQ(runner->currentWorker(), worker);  // neither stopped nor restarted
    EXPECT_EQ(state(), before);
    // An empty queue gives null at once instead of waiting. The caller owns what it takes out, and
    // the AutoPtr releases it.
    Poco::AutoPtr<Poco::Notification> queued(worker->queue().dequeueNotification());
    // The cast gives null for an empty queue as well as for another kind of notification, so the
    // check below covers both.
    auto* approval = dynamic_cast<UserApprovalNotification*>(queued.get());
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->operations(), answer);
    EXPECT_EQ(approval->answered(), answered) << "each choice still names its question";
    // The whole answer came as one notification, not one for each folder.
    EXPECT_EQ(worker->queue().size(), 0);
}

TEST_F(RunnerResets, ConfirmDeleteRevertsAFolderToTheServersState) {
    runner->getSyncDB()->setConfig("config", "disablesync", "0");
    runner->getSyncDB()->setConfig("config", "url", "");
    runner->startSync(true);
    const KwWorkerPtr first = runner->currentWorker();
    ASSERT_TRUE(first);
    // Each choice answers the question standing for its folder; one for a folder never asked
    // about answers nothing.
    const std::string docs = folders.root() + "/Docs", pics = folders.root() + "/Pics";
    // The questions have to be raised before their numbers can be read below.
    first->requestForChangesApproved(docs);
    first->requestForChangesApproved(pics);
    // The unknown folder borrows the number of another folder's question, so its entry has a
    // number but no question of its own.
    const ApprovalAnswerIds answered = {{docs, first->standingApprovalQuestion(docs)},
                                        {pics, first->standingApprovalQuestion(pics)},
                                        {folders.root() + "/Unknown", first->standingApprovalQuestion(docs)}};
    LogCapture log;
    // One choice of each sort: a valid revert, a plain sync and a revert that answers nothing.
    runner->confirmDelete({{docs, SYNC_OPERATION_REVERT},
                           {pics, SYNC_OPERATION_SYNC},
                           {folders.root() + "/Unknown", SYNC_OPERATION_REVERT}},
                          answered);
    // The reverted folder's records, status set and activity are gone; the other folder's stay.
    EXPECT_EQ(queryColumn(db(), "select NAME from SYNCFOLDERS"), (std::vector<std::string>{"/alice/Pics"}));
    EXPECT_EQ(queryColumn(db(), "select distinct SYNCFOLDER from OBJECT"),
              (std::vector<std::string>{"/alice/Pics"}));
    // The activity is matched by local path here, so only the file under Pics is left.
    EXPECT_EQ(queryColumn(db(), "select FULLPATH from ACTIVITY"),
              (std::vector<std::string>{folders.root() + "/Pics/b.png"}));
    // A revert drops what was recorded about the folder, not its selection, so the restarted
    // engine can fetch it again.
    EXPECT_EQ(count("LIMITPATHS"), 2);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_INFORMATION,
                             "Brisel::Sync::KwAppRunner::confirmDeleteResetting local folder " +
                                 folders.root() + "/Docs with server contents"));
    EXPECT_FALSE(log.contains("Resetting local folder " + folders.root() + "/Unknown")) << log.text();
    // The engine was restarted once and the new worker got only the sync entry.
    const KwWorkerPtr second = runner->currentWorker();
    ASSERT_TRUE(second);
    // The old worker is still held by this test, so the new one cannot have been given its address
    // and the comparison is reliable.
    EXPECT_NE(second, first);
    Poco::AutoPtr<Poco::Notification> queued(second->queue().dequeueNotification());
    auto* approval = dynamic_cast<UserApprovalNotification*>(queued.get());
    ASSERT_TRUE(approval);
    // Of three choices one is passed on: the revert was already carried out by the runner, and the
    // one for the unknown folder was dropped.
    EXPECT_EQ(approval->operations(), (SyncOperationMap{{folders.root() + "/Pics", SYNC_OPERATION_SYNC}}));
}
