// The download step: delta records of a sync folder are fetched into the folder's download cache,
// except those EndSync will not need, those skipped for lack of access, and those just uploaded.
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "WorkerTransferSupport.h"
#include "connector/MwConnector.h"
#include "synccore/ErrorCodes.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Runs KwWorker::doDownloadFiles against the test server and checks which records end up as files
// in the download cache. A test puts files on the server, fills downloadList with records carrying
// size, time and version, runs the step, and then compares cached bytes, request counts, GUI
// events and activity rows. The list's order matters, since progress numbers and the choice of
// what is still begun after a failure or a stop follow it. Refused and failed files are read back
// from the worker's own sets, noAccessRecords and unfetchedRecords.
constexpr long long kTime = 1650000000;
using Settings = std::map<std::string, std::string>;

// Counts requests that reached the server, failed downloads included.
std::size_t downloads(WorkerFixture& f) { return f.server.requests("/core/downloadfile").size(); }

// The path asked about travels URL-encoded in the request body, so the bodies tell which paths
// were checked and in what order.
std::vector<std::string> accessRequests(WorkerFixture& f) {
    std::vector<std::string> paths;
    for (const auto& r : f.server.requests("/core/getaccessdetailsforpath")) paths.push_back(r.body);
    return paths;
}

}  // namespace

TEST(WorkerDownload, FetchesChangedFilesIntoTheFolderCache) {
    WorkerFixture f;
    f.server.putFile(f.remoteFolder + "/a.txt", "alpha", kTime);
    f.server.putFile(f.remoteFolder + "/sub/b.txt", "bravo!", kTime);
    LogCapture log("Sync");
    // The record's time is one second later than the server file's, so the cached file's time
    // shows which of the two was used.
    auto a = f.fileRecord("a.txt", 5, kTime + 1, 11);
    auto gone = f.fileRecord("gone.txt", 3, kTime, 12);
    gone->deleted = 1;
    auto sub = f.folderRecord("sub", 13);
    auto b = f.fileRecord("sub/b.txt", 6, kTime + 2, 14);
    f.worker->downloadList() = {a, gone, sub, b};

    ASSERT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
    EXPECT_EQ(readFile(f.worker->cachePathFor(*a)), "alpha");
    EXPECT_EQ(readFile(f.worker->cachePathFor(*b)), "bravo!");
    EXPECT_EQ(fileMtime(f.worker->cachePathFor(*a)), kTime + 1);
    EXPECT_EQ(fileMtime(f.worker->cachePathFor(*b)), kTime + 2);
    EXPECT_EQ(downloads(f), 2u);
    EXPECT_TRUE(f.worker->isLoggedIn());
    // Only the cache was written, and it is the user's alone.
    EXPECT_FALSE(fileExists(f.localFolder + "/a.txt"));
    EXPECT_FALSE(fileExists(f.localFolder + "/sub"));
    EXPECT_EQ(fileMode(f.worker->cacheRoot()), 0700);
    EXPECT_EQ(fileMode(f.worker->folderCachePath(f.remoteFolder)), 0700);
    // The first number is the record's place in the whole list, skipped records included.
    EXPECT_TRUE(log.contains("Skipping: Object Deleted: (2/4) gone.txt"));

    const auto begin = f.gui.withCode(GUI_TASK_BEGIN);
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0].text, "Getting changes from the server");
    EXPECT_EQ(begin[0].value, 4);
    std::vector<int> progress;
    for (const auto& e : f.gui.withCode(GUI_TASK_PROGRESS)) progress.push_back(e.value);
    // The deleted record, second in the list, posts no progress. The folder at place 3 does,
    // although nothing is downloaded for it.
    EXPECT_EQ(progress, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(f.worker->getSyncStatus(), "Catching up with server: (4/4) sub/b.txt");
}

TEST(WorkerDownload, EmptyListStillPreparesTheCache) {
    WorkerFixture f;
    ASSERT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
    EXPECT_EQ(fileMode(f.worker->cacheRoot()), 0700);
    const auto begin = f.gui.withCode(GUI_TASK_BEGIN);
    ASSERT_EQ(begin.size(), 1u);
    // The task is still announced, with a total of 0.
    EXPECT_EQ(begin[0].value, 0);
    EXPECT_EQ(downloads(f), 0u);
}

TEST(WorkerDownload, LocalFileEqualToTheIncomingVersionIsNotFetchedUnlessChecksAskForIt) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> settings;
        std::string localBytes;
        long long localTime;
        bool fetched;
    };
    // The incoming record is 5 bytes at kTime. A local file of 5 bytes at kTime + 1, or of 4 bytes
    // at kTime, differs in one of the two and is fetched. With checkmodtime on, even an equal file
    // is fetched, unless skipdownloadsforadvancedchecks is on as well.
    const Case cases[] = {
        {"equal, checks off", {}, "12345", kTime, false},
        {"same size, other second", {}, "54321", kTime + 1, true},
        {"other size, same second", {}, "1234", kTime, true},
        {"equal, modification-time check on", {{"checkmodtime", "1"}}, "12345", kTime, true},
        {"equal, check on but downloads skipped",
         {{"checkmodtime", "1"}, {"skipdownloadsforadvancedchecks", "1"}},
         "12345",
         kTime,
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        WorkerFixture f(k.settings);
        f.server.putFile(f.remoteFolder + "/a.txt", "12345", kTime);
        writeFile(f.localFolder + "/a.txt", k.localBytes);
        setFileMtime(f.localFolder + "/a.txt", k.localTime);
        auto a = f.fileRecord("a.txt", 5, kTime, 3);
        f.worker->downloadList() = {a};
        ASSERT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
        EXPECT_EQ(downloads(f), k.fetched ? 1u : 0u);
        EXPECT_EQ(fileExists(f.worker->cachePathFor(*a)), k.fetched);
        if (k.fetched) {
            EXPECT_EQ(readFile(f.worker->cachePathFor(*a)), "12345");
        }
        // Fetched or not, the file in the sync folder keeps its bytes, because a download goes to
        // the cache.
        EXPECT_EQ(readFile(f.localFolder + "/a.txt"), k.localBytes);
    }
}

TEST(WorkerDownload, CachedCopyIsReusedOnlyForItsExactVersionAndSize) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> settings;
        Poco::Int64 cachedVersion;
        std::string cachedBytes;
        bool fetched;
    };
    // The incoming record is version 8 with 5 bytes. "CACHE" has 5 bytes and fits, "CACHED" has 6
    // and doesn't; checkcrc has even a fitting copy fetched again.
    const Case cases[] = {
        {"same id, version and size", {}, 8, "CACHE", false},
        {"an older version", {}, 7, "CACHE", true},
        {"same version, other size", {}, 8, "CACHED", true},
        {"same version and size, check on", {{"checkcrc", "1"}}, 8, "CACHE", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        WorkerFixture f(k.settings);
        f.server.putFile(f.remoteFolder + "/a.txt", "fresh", kTime);
        auto a = f.fileRecord("a.txt", 5, kTime + 5, 8);
        // This record serves to work out where the old copy lies. The cache path depends on the
        // version, so a copy stored for version 7 isn't found when version 8 is looked up.
        auto cached = f.fileRecord("a.txt", 5, kTime, k.cachedVersion);
        // The step hasn't run yet, so the folder's cache directory has to be made by hand.
        makeDirs(f.worker->folderCachePath(f.remoteFolder));
        writeFile(f.worker->cachePathFor(*cached), k.cachedBytes);
        f.worker->downloadList() = {a};

        ASSERT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
        EXPECT_EQ(downloads(f), k.fetched ? 1u : 0u);
        EXPECT_EQ(readFile(f.worker->cachePathFor(*a)), k.fetched ? "fresh" : "CACHE");
        // A reused copy is given the record's time too, just like a fetched one.
        EXPECT_EQ(fileMtime(f.worker->cachePathFor(*a)), kTime + 5);
    }
}

TEST(WorkerDownload, SkipMarkComesBeforeEveryOtherTest) {
    WorkerFixture f;
    LogCapture log("Sync");
    // Marked, just uploaded and not even a safe local path: the mark alone decides.
    auto a = f.fileRecord("a.txt", 3, kTime, 3);
    a->setFlags("SKIP");
    a->setLocalFullPath("../outside.txt");
    writeFile(f.localFolder + "/up.txt", "up");
    auto up = f.fileRecord("up.txt", 2, kTime, 0);
    ActiveThreadContext upload;
    upload.setJob(TRANSFER_UPLOAD, f.remoteFolder, f.localFolder + "/up.txt", *up, false);
    upload.connector = f.signedInConnector();
    // A real upload makes the worker remember up.txt as just uploaded.
    ASSERT_TRUE(f.worker->transferFile(upload).ok);
    // Giving the marked record the uploaded file's path makes both skip rules fit it, so the log
    // line shows which one came first.
    a->setFullPath(up->getFullPath());
    f.worker->downloadList() = {a};

    ASSERT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
    EXPECT_TRUE(log.contains("Skipping File marked as SKIP: ../outside.txt"));
    EXPECT_FALSE(log.contains("Skipping File Just Uploaded"));
    // A record skipped by its mark doesn't even cause the folder's cache directory to be made.
    EXPECT_FALSE(fileExists(f.worker->folderCachePath(f.remoteFolder)));
    EXPECT_EQ(downloads(f), 0u);
    EXPECT_EQ(f.worker->getSyncStatus().find("Catching up"), std::string::npos);
}

TEST(WorkerDownload, JustUploadedFileIsNotFetchedBack) {
    WorkerFixture f;
    LogCapture log("Sync");
    writeFile(f.localFolder + "/up.txt", "mine");
    // The server's record of it has the size and time the upload sent.
    setFileMtime(f.localFolder + "/up.txt", kTime + 60);
    auto up = f.fileRecord("up.txt", 4, kTime, 0);
    ActiveThreadContext upload;
    upload.setJob(TRANSFER_UPLOAD, f.remoteFolder, f.localFolder + "/up.txt", *up, false);
    upload.connector = f.signedInConnector();
    ASSERT_TRUE(f.worker->transferFile(upload).ok);
    f.server.putFile(f.remoteFolder + "/other.txt", "other", kTime);

    // Size 4 and time kTime + 60 are what the upload sent, so this is the worker's own file coming
    // back. other.txt was not uploaded and must still be fetched in the same step.
    auto incoming = f.fileRecord("up.txt", 4, kTime + 60, 21);
    auto other = f.fileRecord("other.txt", 5, kTime, 22);
    f.worker->downloadList() = {incoming, other};
    ASSERT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
    EXPECT_TRUE(log.contains("Skipping File Just Uploaded. Skipping Download: up.txt"));
    EXPECT_EQ(downloads(f), 1u);
    EXPECT_FALSE(fileExists(f.worker->cachePathFor(*incoming)));
    EXPECT_EQ(readFile(f.worker->cachePathFor(*other)), "other");
}

TEST(WorkerDownload, ExternalFolderWithoutAccessCostsOneRequestAndIsNeverMarkedForGood) {
    WorkerFixture f;
    const std::string net = "/EXTERNAL/net";
    f.server.putFile(net + "/ro/a.txt", "aaa", kTime);
    f.server.putFile(net + "/ro/b.txt", "bbb", kTime);
    f.server.putFile(net + "/rw/c.txt", "ccc", kTime);
    f.server.putFile(f.remoteFolder + "/EXTERNAL/d.txt", "ddd", kTime);
    // Answers the first access request with read but no write, which counts as no access. The
    // later request for rw/c.txt gets the server's ordinary answer.
    f.server.scriptFailure({"/core/getaccessdetailsforpath", "body", 200,
                            "<permissions><permission><path>/EXTERNAL/net/ro/a.txt</path><read>1</read>"
                            "<write>0</write></permission></permissions>"});
    LogCapture log("Sync");
    auto a = f.recordIn(net, "ro/a.txt", KwSyncRecord::TYPE_FILE, 3, kTime, 5);
    auto b = f.recordIn(net, "ro/b.txt", KwSyncRecord::TYPE_FILE, 3, kTime, 6);
    auto c = f.recordIn(net, "rw/c.txt", KwSyncRecord::TYPE_FILE, 3, kTime, 7);
    auto d = f.fileRecord("EXTERNAL/d.txt", 3, kTime, 8);  // "/EXTERNAL/" further in is no network path
    f.worker->downloadList() = {a, b, c, d};

    ASSERT_TRUE(f.worker->doDownloadFiles(net));
    const auto asked = accessRequests(f);
    // Two requests cover four records: ro/a.txt is refused, ro/b.txt falls under the folder
    // already refused, rw/c.txt is asked about, and d.txt needs no check.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("ro%2Fa.txt"), std::string::npos);
    EXPECT_NE(asked[1].find("rw%2Fc.txt"), std::string::npos);
    EXPECT_EQ(f.worker->noAccessRecords(), (std::set<Poco::UUID>{a->id, b->id}));
    EXPECT_EQ(f.worker->noAccessPaths(), (std::set<std::string>{net + "/ro"}));
    // The refusal is held in the worker's two sets and not as a flag on the records, so they don't
    // carry a SKIP mark into a later pass.
    EXPECT_EQ(a->getFlags(), "");
    EXPECT_EQ(b->getFlags(), "");
    EXPECT_FALSE(fileExists(f.worker->cachePathFor(*a)));
    EXPECT_FALSE(fileExists(f.worker->cachePathFor(*b)));
    EXPECT_EQ(readFile(f.worker->cachePathFor(*c)), "ccc");
    EXPECT_EQ(readFile(f.worker->cachePathFor(*d)), "ddd");
    // The refusal is logged for both files under ro, though the server was asked about just one of
    // them.
    EXPECT_EQ(log.count("Download SKIPPED: No Access to Path /EXTERNAL/net/ro/"), 2);
    EXPECT_TRUE(log.contains("Access Permissions for Path OK: Continuing.../EXTERNAL/net/rw/c.txt"));
}

TEST(WorkerDownload, FailedAccessCheckEndsTheStep) {
    WorkerFixture f;
    f.server.putFile("/EXTERNAL/net/a.txt", "aaa", kTime);
    // With the connection dropped, the worker can't tell whether access exists. That ends the
    // step, whereas a refusal merely skips the file.
    f.server.scriptFailure({"/core/getaccessdetailsforpath", "drop"});
    auto a = f.recordIn("/EXTERNAL/net", "a.txt", KwSyncRecord::TYPE_FILE, 3, kTime, 5);
    f.worker->downloadList() = {a};

    EXPECT_FALSE(f.worker->doDownloadFiles("/EXTERNAL/net"));
    const std::string message = AccessCheckErrorErrorCode().getErrorText() + "a.txt";
    const auto rows = f.activities(ACTIVITY_SYNC_ERROR);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->message, message);
    EXPECT_EQ(rows[0]->fullPath, "/EXTERNAL/net/a.txt");
    const auto notices = f.gui.withCode(GUI_NOTIFY);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, message);
    EXPECT_EQ(downloads(f), 0u);
    // An unanswered check is not recorded as a refusal.
    EXPECT_TRUE(f.worker->noAccessRecords().empty());
}

// A failed download is its file's own: no further download begins, yet the step succeeds with
// what came down whole and names the files it did not fetch, which wait for the next step. That
// one fetches the others first and tries the failed file again last, without telling of it again.
TEST(WorkerDownload, AFailedDownloadLeavesItsFileAndThoseNotBegunToTheNextStep) {
    // One thread makes the order predictable: missing.txt takes the slot, b.txt waits for it, and
    // c.txt comes up once the failure is known. missing.txt is never put on the server, which is
    // why it fails.
    WorkerFixture f(Settings{{"maxthreads", "1"}, {"syncfrequency", "30"}});
    f.server.putFile(f.remoteFolder + "/b.txt", "bbb", kTime);
    f.server.putFile(f.remoteFolder + "/c.txt", "ccc", kTime);
    auto missing = f.fileRecord("missing.txt", 3, kTime, 5);
    auto b = f.fileRecord("b.txt", 3, kTime, 6);
    auto c = f.fileRecord("c.txt", 3, kTime, 7);
    f.worker->downloadList() = {missing, b, c};

    EXPECT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
    EXPECT_TRUE(f.worker->isLoggedIn());
    // The interval stays at the syncfrequency setting; a failed file doesn't put off the next
    // pass.
    EXPECT_EQ(f.worker->currentInterval(), 30);
    // The job that waited for the failed one's slot began before the failure was known.
    EXPECT_EQ(readFile(f.worker->cachePathFor(*b)), "bbb");
    EXPECT_FALSE(fileExists(f.worker->cachePathFor(*c)));
    // c.txt is listed beside the failed file although it was never tried, so that it isn't taken
    // for a file that was fetched.
    EXPECT_EQ(f.worker->unfetchedRecords(), (std::set<Poco::UUID>{missing->id, c->id}));
    EXPECT_EQ(downloads(f), 2u);
    auto rows = f.activities(ACTIVITY_SYNC_ERROR);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->fullPath, missing->getFullPath());
    EXPECT_EQ(rows[0]->message.rfind("Failed Download: ", 0), 0u);
    const auto notices = f.gui.withCode(GUI_NOTIFY);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Failed to download file(s); check the Activity Log for details.");

    EXPECT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
    EXPECT_EQ(readFile(f.worker->cachePathFor(*c)), "ccc");
    EXPECT_EQ(f.worker->unfetchedRecords(), (std::set<Poco::UUID>{missing->id}));
    std::vector<std::string> asked;
    // Skips the 9 characters of "filename=" and keeps 5, enough to tell the three names apart.
    for (const auto& r : f.server.requests("/core/downloadfile"))
        asked.push_back(r.uri.substr(r.uri.find("filename=") + 9, 5));
    // The first step asks for missing.txt and b.txt. The second takes c.txt first and the earlier
    // failure last; b.txt isn't asked for again, since its copy is already in the cache.
    EXPECT_EQ(asked, (std::vector<std::string>{"missi", "b.txt", "c.txt", "missi"}));
    rows = f.activities(ACTIVITY_SYNC_ERROR);
    ASSERT_EQ(rows.size(), 1u) << "told once";
    EXPECT_EQ(rows[0]->fullPath, missing->getFullPath());
}

// However a download fails, the failure is its file's own: the session stays, the step signs in
// nowhere and the next pass comes at the usual time. Only the server's word that the session is
// gone (401, or the user signed out there) ends it, for the pass to sign in again.
TEST(WorkerDownload, OnlyTheServersWordThatTheSessionIsGoneEndsIt) {
    struct Case {
        const char* what;
        const char* action;
        int status;
        bool signedOut;  // the user's sessions ended on the server
        bool ends;
    };
    const Case cases[] = {
        {"dropped", "drop", 0, false, false},
        {"HTTP 500", "status", 500, false, false},
        {"not found there", "status", 404, false, false},
        {"cut short", "short", 200, false, false},
        {"HTTP 401", "status", 401, false, true},
        {"signed out on the server", "", 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerFixture f(Settings{{"maxthreads", "1"}, {"syncfrequency", "30"}});
        f.server.putFile(f.remoteFolder + "/a.txt", "aaa", kTime);
        // An empty action scripts no failure; that case ends the sessions on the server instead.
        if (*c.action) {
            TestServer::Failure failure("/core/downloadfile", c.action, c.status, "", 0, 0, 0);
            // Ties the scripted failure to this one file's request.
            failure.param = "filepath";
            failure.value = f.remoteFolder + "/a.txt";
            f.server.scriptFailure(failure);
        }
        if (c.signedOut) f.server.clearSessions("alice");
        auto a = f.fileRecord("a.txt", 3, kTime, 5);
        f.worker->downloadList() = {a};
        // Counted after the fixture's own sign-in, so a difference later could come only from the
        // step.
        const std::size_t signIns = f.server.requests("/core/loginguest").size();

        // The step succeeds even when the session is lost: the file is merely listed as unfetched,
        // and the loss shows in isLoggedIn and the interval.
        EXPECT_TRUE(f.worker->doDownloadFiles(f.remoteFolder));
        EXPECT_EQ(f.worker->unfetchedRecords(), std::set<Poco::UUID>{a->id});
        EXPECT_EQ(f.worker->isLoggedIn(), !c.ends);
        // A lost session moves the interval from the configured 30 to 600.
        EXPECT_EQ(f.worker->currentInterval(), c.ends ? 600 : 30);
        EXPECT_EQ(f.server.requests("/core/loginguest").size(), signIns);
        // Taken once: the next look hears nothing more.
        EXPECT_FALSE(f.worker->endSessionIfLost());
    }
}

TEST(WorkerDownload, StopBetweenRecordsWaitsForRunningJobsAndFails) {
    // With four threads there is room for b.txt at once, so it is the stop flag that keeps it from
    // starting, not a full pool.
    WorkerFixture f(Settings{{"maxthreads", "4"}});
    f.server.putFile(f.remoteFolder + "/a.txt", "aaa", kTime);
    f.server.putFile(f.remoteFolder + "/b.txt", "bbb", kTime);
    auto a = f.fileRecord("a.txt", 3, kTime, 5);
    auto b = f.fileRecord("b.txt", 3, kTime, 6);
    f.worker->downloadList() = {a, b};
    KwWorker* worker = f.worker.get();
    // Raises the stop flag from inside the first record's progress event, which places the stop
    // between the two records without any timing.
    f.gui.setHook([worker](const GuiEventLog::Event& e) {
        if (e.code == GUI_TASK_PROGRESS && e.value == 1) worker->setStopFlag(true);
    });

    EXPECT_FALSE(f.worker->doDownloadFiles(f.remoteFolder));
    // The job already running was waited for; nothing after the stop was started.
    EXPECT_EQ(readFile(f.worker->cachePathFor(*a)), "aaa");
    EXPECT_FALSE(fileExists(f.worker->cachePathFor(*b)));
    EXPECT_EQ(downloads(f), 1u);
    EXPECT_TRUE(f.worker->isLoggedIn());
}

TEST(WorkerDownload, SecondFactorDemandEndsTheStepAsAFailedLogin) {
    // The fixture is made without signing in, so the step has to log in itself and meets the
    // scripted answer.
    WorkerFixture f(Settings{}, false);
    ASSERT_FALSE(f.worker->connector());
    // Result 3 with the message "token" is the server's demand for a second factor.
    f.server.scriptFailure({"/core/loginguest", "body", 200,
                            "<commands><command><type>loginguest</type><result>3</result>"
                            "<message>token</message></command></commands>"});
    LogCapture log;
    auto a = f.fileRecord("a.txt", 3, kTime, 5);
    f.worker->downloadList() = {a};
    EXPECT_FALSE(f.worker->doDownloadFiles(f.remoteFolder));
    EXPECT_FALSE(f.worker->isLoggedIn());
    EXPECT_TRUE(log.contains("Authentication Failed or Bad 2FA code or Bad Device Auth Code"));
    const auto events = f.gui.events();
    // Exactly two events, in this order: the login fails before the task is announced, so there is
    // no GUI_TASK_BEGIN.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, GUI_NOTIFY);
    EXPECT_EQ(events[0].text, "Login Failed, relogin");
    EXPECT_EQ(events[0].value, 2);
    EXPECT_EQ(events[1].code, GUI_LOGIN_FAILED);
    EXPECT_EQ(events[1].text, "");
    EXPECT_EQ(events[1].value, 0);
}

TEST(WorkerDownload, ExceptionEndsTheStepWithItsReport) {
    WorkerFixture f;
    LogCapture log("Sync");
    // A cached copy of the right size whose record carries a time no clock can hold.
    auto a = f.fileRecord("a.txt", 3, kTime, 5);
    // The cached copy's 3 bytes match the record, so nothing is fetched and the step goes straight
    // to giving the copy the record's time, which throws.
    a->setModified(LLONG_MIN);
    makeDirs(f.worker->folderCachePath(f.remoteFolder));
    writeFile(f.worker->cachePathFor(*a), "abc");
    f.worker->downloadList() = {a};

    EXPECT_FALSE(f.worker->doDownloadFiles(f.remoteFolder));
    EXPECT_TRUE(f.worker->isLoggedIn()) << "a fault here says nothing of the session";
    Poco::RangeException expected("time value out of range");
    // displayText already ends with the message, so the report carries the message twice.
    const std::string details = expected.displayText() + " " + expected.message();
    EXPECT_TRUE(log.contains("Brisel::Sync::KwWorker::doDownloadFiles Poco Exception caught : " + details));
    const auto rows = f.activities(ACTIVITY_SYNC_ERROR);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->message, "Exception caught : " + details);
    // The row names no file, because the exception is reported for the step as a whole.
    EXPECT_EQ(rows[0]->fullPath, "");
}
