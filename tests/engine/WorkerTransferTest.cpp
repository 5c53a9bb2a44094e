// The body of a transfer job and its outcomes: uploads whole or in pieces, failed uploads and the
// quota notice, downloads of the wrong size, and jobs of an unknown mode.
#include <Poco/File.h>
#include <Poco/Notification.h>
#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "WorkerTransferSupport.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/ErrorCodes.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

const std::string kUploadAdvice =
    ": verify there is enough available storage and user has upload permissions. Please contact your "
    "administrator for assistance.";
const std::string kDownloadAdvice =
    ": verify whether file download works via a web browser. Please contact your administrator for "
    "assistance.";
const std::string kDownloadNotice = "Failed to download file(s); check the Activity Log for details.";

std::string queryValue(const std::string& uri, const std::string& key) {
    const std::string needle = key + "=";
    for (std::size_t at = uri.find('?'); at != std::string::npos; at = uri.find('&', at + 1)) {
        if (uri.compare(at + 1, needle.size(), needle) == 0) {
            const std::size_t start = at + 1 + needle.size();
            const std::size_t end = uri.find('&', start);
            return uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
    }
    return "<none>";
}

ActiveThreadContext uploadJob(WorkerFixture& f, const KwSyncRecordPtr& record, const std::string& localPath,
                              bool chunked) {
    ActiveThreadContext job;
    job.setJob(TRANSFER_UPLOAD, record->getParent(), localPath, *record, chunked);
    job.connector = f.signedInConnector();
    return job;
}

// The offsets of the upload requests from the `from`th on; "<none>" for a whole upload.
std::vector<std::string> uploadOffsets(WorkerFixture& f, std::size_t from) {
    const auto requests = f.server.requests("/upload");
    std::vector<std::string> offsets;
    for (std::size_t i = from; i < requests.size(); ++i)
        offsets.push_back(queryValue(requests[i].uri, "offset"));
    return offsets;
}

std::size_t notificationsQueued(Poco::NotificationQueue& queue) {
    return static_cast<std::size_t>(queue.size());
}

}  // namespace

TEST(WorkerTransfer, UploadGoesInOneRequestUpToTheChunkSizeAndInPiecesAbove) {
    struct Case {
        std::size_t size;
        bool chunked;
        std::vector<std::string> offsets;  // of the /upload requests, "<none>" for a whole upload
    };
    const Case cases[] = {
        {20971520, true, {"0"}},
        {20971521, true, {"0", "20971520"}},
        {20971521, false, {"<none>"}},
    };
    WorkerFixture f;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.size) + (k.chunked ? " chunked" : " whole"));
        const std::string name = "big-" + std::to_string(k.size) + (k.chunked ? "c" : "w") + ".bin";
        const std::string bytes = noiseBytes(k.size, static_cast<unsigned>(k.size));
        writeFile(f.localFolder + "/" + name, bytes);
        auto record = f.fileRecord(name, static_cast<Poco::Int64>(k.size), 1700000000, 0);
        const std::size_t before = f.server.requests("/upload").size();

        ActiveThreadContext job = uploadJob(f, record, f.localFolder + "/" + name, k.chunked);
        job.connectorIndex = 3;
        ActiveThreadContext result = f.worker->transferFile(job);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.errorText, "");
        EXPECT_EQ(result.connectorIndex, 3);

        EXPECT_EQ(uploadOffsets(f, before), k.offsets);
        EXPECT_TRUE(f.server.fileContent(record->getFullPath()) == bytes);
        EXPECT_EQ(f.worker->uploadedPaths().count(record->getFullPath()), 1u);
    }
    // Each upload wrote its activity row and showed its start and end.
    const auto uploads = f.activities(ACTIVITY_UPLOAD);
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0]->message, "big-20971520c.bin (20.00 MB)");
    EXPECT_EQ(uploads[0]->fullPath, f.localFolder + "/big-20971520c.bin");
    EXPECT_EQ(uploads[0]->friendly, "Docs/big-20971520c.bin");
    const auto starts = f.gui.withCode(GUI_TRANSFER_START);
    const auto stops = f.gui.withCode(GUI_TRANSFER_STOP);
    ASSERT_EQ(starts.size(), 3u);
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ(starts[0].text, "big-20971520c.bin");
    EXPECT_EQ(starts[0].value, 1);
    EXPECT_EQ(stops[0].value, 0);
}

TEST(WorkerTransfer, FailedUploadSaysOkAndReportsThroughTheOutcome) {
    WorkerFixture f;
    writeFile(f.localFolder + "/a.txt", "aaa");
    f.server.scriptFailure({"/upload", "status", 403, "Failed: Not allowed here"});
    auto record = f.fileRecord("a.txt", 3, 1700000000, 0);
    ASSERT_EQ(notificationsQueued(f.worker->queue()), 0u);

    ActiveThreadContext result =
        f.worker->transferFile(uploadJob(f, record, f.localFolder + "/a.txt", false));
    EXPECT_TRUE(result.ok);
    ASSERT_NE(result.errorText, "");
    EXPECT_NE(result.errorText.find("Not allowed here"), std::string::npos);

    const std::string failed = UploadFailedErrorCode().getErrorText();
    const auto rows = f.activities(ACTIVITY_TRANSFER_ERROR);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->message, failed + " : " + result.errorText);
    EXPECT_EQ(rows[0]->fullPath, f.localFolder + "/a.txt");
    EXPECT_EQ(rows[0]->level, 2);
    // The file's own refusal: the session stays.
    EXPECT_TRUE(f.worker->isLoggedIn());
    EXPECT_FALSE(f.worker->endSessionIfLost());
    EXPECT_TRUE(f.worker->uploadedPaths().empty());
    EXPECT_FALSE(f.worker->quotaExceeded());

    const auto notices = f.gui.withCode(GUI_NOTIFY);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, result.errorText + " : Error for \"a.txt\"");
    EXPECT_EQ(notices[0].value, NOTIFY_ERROR);
    EXPECT_EQ(f.gui.withCode(GUI_REFRESH_STATUS).size(), 1u);
    const auto stops = f.gui.withCode(GUI_TRANSFER_STOP);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, 1);

    // The folder is checked again, since more files may be waiting; not while something is queued.
    ASSERT_EQ(notificationsQueued(f.worker->queue()), 1u);
    Poco::AutoPtr<Poco::Notification> queued(f.worker->queue().dequeueNotification());
    auto* change = dynamic_cast<DirChangeNotification*>(queued.get());
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->localPath(), f.localFolder);
    EXPECT_EQ(change->serverPath(), f.remoteFolder);
    f.worker->queue().enqueueNotification(new DirChangeNotification("/elsewhere", "/alice/Elsewhere"));
    f.server.scriptFailure({"/upload", "status", 403, "Failed: Not allowed here"});
    f.worker->transferFile(uploadJob(f, record, f.localFolder + "/a.txt", false));
    EXPECT_EQ(notificationsQueued(f.worker->queue()), 1u);
}

// A job's connector is its own (the pool's slot): a reply to the job that says the session ended
// (401; for an upload also a 403 or a page in place of the server's own refusal) reaches the
// worker as the server's word that the session is gone; every other failure is the file's own. A
// download's 403 is the server's refusal of that file.
TEST(WorkerTransfer, OnlyAJobsReplySayingTheSessionEndedEndsIt) {
    struct Case {
        const char* what;
        const char* path;
        const char* action;
        int status;
        bool gone;
    };
    const Case cases[] = {
        {"upload: 401", "/upload", "status", 401, true},
        {"upload: 403", "/upload", "status", 403, true},
        {"upload: a page", "/upload", "notxml", 200, true},
        {"upload: 500", "/upload", "status", 500, false},
        {"upload: dropped", "/upload", "drop", 0, false},
        {"download: 401", "/core/downloadfile", "status", 401, true},
        {"download: 403", "/core/downloadfile", "status", 403, false},
        {"download: 404", "/core/downloadfile", "status", 404, false},
        {"download: cut short", "/core/downloadfile", "short", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerFixture f;
        writeFile(f.localFolder + "/a.txt", "aaa");
        f.server.putFile(f.remoteFolder + "/a.txt", "aaa", 1700000000);
        auto record = f.fileRecord("a.txt", 3, 1700000000, 0);
        f.server.scriptFailure({c.path, c.action, c.status, "no"});
        const bool upload = std::string(c.path) == "/upload";
        f.worker->transferFile(upload ? uploadJob(f, record, f.localFolder + "/a.txt", false)
                                      : f.downloadJob(record, f.dir / "a.txt"));
        EXPECT_EQ(f.worker->endSessionIfLost(), c.gone);
        EXPECT_EQ(f.worker->isLoggedIn(), !c.gone);
    }
}

// A job in pieces looks at the server's item of its name just before its last piece (here its only
// one). It goes over nothing, a version the records hold, or what it sends itself (an earlier
// attempt that completed unrecorded); another device's save there stops it, as no failure of the
// upload's (the conflict rule keeps both at the next pass); a look that fails fails the upload, sent
// again later, and one answered 401 says the session is gone.
TEST(WorkerTransfer, AnUploadInPiecesGoesOnlyOverWhatItKnowsOfTheServersItem) {
    enum class Outcome { sent, metAnotherSave, failed };
    struct Version {
        std::string content;
        long long time;
    };
    const Version mine{"the file as saved here", 1700000300};
    const Version first{"the first version", 1700000100};
    const Version phones{"the phone's", 1700000500};
    const Version phonesSizeEarlier{"the phone's", 1700000100};
    struct Case {
        const char* what;
        std::optional<Version> onServer;
        bool folder;                   // a folder of the name on the server
        std::optional<Version> known;  // the version the records hold
        const char* look;              // how the look is answered, when scripted: "500", "401" or "drop"
        Outcome outcome;
    };
    const Case cases[] = {
        {"nothing there", {}, false, {}, nullptr, Outcome::sent},
        {"the version the records hold", first, false, first, nullptr, Outcome::sent},
        {"what this upload sends", mine, false, {}, nullptr, Outcome::sent},
        {"another device's new file", phones, false, {}, nullptr, Outcome::metAnotherSave},
        {"a version newer than the records hold", phones, false, first, nullptr, Outcome::metAnotherSave},
        {"the known size at another time", phones, false, phonesSizeEarlier, nullptr,
         Outcome::metAnotherSave},
        {"a folder", {}, true, {}, nullptr, Outcome::metAnotherSave},
        {"the look fails", first, false, first, "500", Outcome::failed},
        {"the look is dropped", {}, false, {}, "drop", Outcome::failed},
        {"the look says the session is gone", {}, false, {}, "401", Outcome::failed},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        WorkerFixture f;
        const std::string path = f.localFolder + "/a.bin";
        writeFile(path, mine.content);
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(mine.time));
        const std::string serverPath = f.remoteFolder + "/a.bin";
        if (k.folder) f.server.makeFolder(serverPath);
        if (k.onServer) f.server.putFile(serverPath, k.onServer->content, k.onServer->time);
        const std::map<std::string, std::string> before = f.server.item(serverPath);
        if (k.look) {
            const std::string look = k.look;
            f.server.scriptFailure({"/core/fileinfo", look == "drop" ? "drop" : "status",
                                    look == "drop" ? 0 : std::stoi(look), "<entries/>"});
        }
        auto record = f.fileRecord("a.bin", static_cast<Poco::Int64>(mine.content.size()), mine.time, 0);
        ActiveThreadContext job = uploadJob(f, record, path, true);
        if (k.known)
            job.knownOnServer.emplace_back(static_cast<Poco::Int64>(k.known->content.size()),
                                           serverTime(k.known->time));

        LogCapture log("Sync");
        EXPECT_TRUE(f.worker->transferFile(job).ok);
        EXPECT_EQ(f.server.requests("/core/fileinfo").size(), 1u);
        const auto stops = f.gui.withCode(GUI_TRANSFER_STOP);
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].value, k.outcome == Outcome::sent ? 0 : 1);
        if (k.outcome == Outcome::sent) {
            EXPECT_EQ(f.server.fileContent(serverPath), mine.content);
            EXPECT_EQ(f.worker->uploadedPaths().count(serverPath), 1u);
            continue;
        }
        EXPECT_EQ(f.server.item(serverPath), before) << "nothing is written over";
        EXPECT_TRUE(f.worker->uploadedPaths().empty());
        EXPECT_TRUE(f.activities(ACTIVITY_UPLOAD).empty());
        EXPECT_EQ(f.activities(ACTIVITY_TRANSFER_ERROR).size(), k.outcome == Outcome::failed ? 1u : 0u);
        EXPECT_EQ(log.contains("Kw Not sent over another device's save: " + serverPath),
                  k.outcome == Outcome::metAnotherSave)
            << log.text();
        EXPECT_EQ(f.worker->endSessionIfLost(), std::string(k.look ? k.look : "") == "401");
    }
}

// A file too large for one request whose upload an ended session cut goes on, at its next try,
// from the last piece the server took, while it is still the file that was read; a file changed
// meanwhile (even to the same size and time) goes up from its first piece, as does one whose
// upload failed for another reason. What is kept to go on from is used once.
TEST(WorkerTransfer, AnUploadAnEndedSessionCutGoesOnFromTheLastPieceTheServerTook) {
    constexpr std::size_t kSize = 20971520 + 4096;  // two pieces: the second at 20971520
    struct Case {
        const char* what;
        int status;                                                // of the reply that cuts the second piece
        std::function<std::string(const std::string&)> meanwhile;  // changes the file; its bytes
        std::vector<std::string> offsets;                          // of the next try
    };
    const auto same = [](const std::string& path) { return readFile(path); };
    const auto rewritten = [](const std::string& path) {
        struct stat st;
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        std::string bytes = readFile(path);
        bytes[7] = static_cast<char>(bytes[7] ^ 0x55);
        writeFile(path, bytes);
        // The time set back: only the change time tells.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        return bytes;
    };
    const auto touched = [](const std::string& path) {
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(1600000000));
        return readFile(path);
    };
    const std::vector<Case> cases{
        {"unchanged", 403, same, {"20971520"}},
        {"rewritten, same size and time", 403, rewritten, {"0", "20971520"}},
        {"touched", 403, touched, {"0", "20971520"}},
        {"failed for another reason", 500, same, {"0", "20971520"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerFixture f;
        const std::string name = "big.bin";
        const std::string path = f.localFolder + "/" + name;
        writeFile(path, noiseBytes(kSize, 7));
        auto record = f.fileRecord(name, static_cast<Poco::Int64>(kSize), 1700000000, 0);
        TestServer::Failure cut("/upload", "status", c.status, "Forbidden");
        cut.param = "offset";
        cut.value = "20971520";
        f.server.scriptFailure(cut);
        EXPECT_TRUE(f.worker->transferFile(uploadJob(f, record, path, true)).ok);
        EXPECT_FALSE(f.server.exists(record->getFullPath()));
        EXPECT_EQ(f.worker->cutUploads(), c.status == 403 ? 1u : 0u);
        EXPECT_EQ(f.worker->endSessionIfLost(), c.status == 403);

        const std::string bytes = c.meanwhile(path);
        const std::size_t before = f.server.requests("/upload").size();
        ASSERT_TRUE(f.worker->transferFile(uploadJob(f, record, path, true)).ok);
        EXPECT_EQ(uploadOffsets(f, before), c.offsets);
        EXPECT_TRUE(f.server.fileContent(record->getFullPath()) == bytes);
        EXPECT_EQ(f.worker->cutUploads(), 0u);
    }
    // A file removed before its next try: what was kept for it goes with the next send pass.
    WorkerFixture f;
    const std::string path = f.localFolder + "/big.bin";
    writeFile(path, noiseBytes(kSize, 7));
    TestServer::Failure cut("/upload", "status", 403, "Forbidden");
    cut.param = "offset";
    cut.value = "20971520";
    f.server.scriptFailure(cut);
    f.worker->transferFile(uploadJob(f, f.fileRecord("big.bin", static_cast<Poco::Int64>(kSize), 1700000000, 0),
                                     path, true));
    ASSERT_EQ(f.worker->cutUploads(), 1u);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    f.worker->doServerPass();
    ASSERT_TRUE(f.worker->isLoggedIn());
    f.worker->doSendPass(f.localFolder, f.remoteFolder);
    EXPECT_EQ(f.worker->cutUploads(), 0u);
}

// The server writes an item's "size" for people ("300.00 KB"): the look reads the bytes from
// "fullsize" and the time from "modifiedepoch", from the file information record or, where that
// gives neither, from the folder's listing. A look that finds neither stops the upload (as a
// failure, sent again later) whatever is there; a "modified" text in the one exact shape lets
// it go over a version it names, and tells nothing otherwise.
TEST(WorkerTransfer, TheLookReadsTheBytesAndTimeWhereTheServerGivesThem) {
    enum class Outcome { sent, metAnotherSave, failed };
    struct Version {
        std::string content;
        long long time;
    };
    const Version mine{"the file as saved here", 1700000300};
    const Version first{"the first version", 1700000100};
    const Version phones{std::string(300 * 1024, 'p'), 1700000500};
    const std::vector<std::string> exact{"fullsize", "modifiedepoch"};
    const std::vector<std::string> beyondTheListedFive{
        "fullsize", "modifiedepoch", "path", "dirpath", "fullfilename", "id", "version"};
    // What is found, for each item of `items`: the outcome, and whether the listing was asked.
    struct Shape {
        const char* what;
        std::vector<std::string> fileInfoLeftOut, listingLeftOut;
        bool utcText;
        Outcome outcomes[4];
        bool listed[4];
    };
    const Outcome sent = Outcome::sent, another = Outcome::metAnotherSave, failed = Outcome::failed;
    const Shape shapes[] = {
        {"the full record", {}, {}, false, {another, sent, sent, another}, {false, false, false, false}},
        {"file information with its five fields, the full listing",
         beyondTheListedFive,
         {},
         false,
         {another, sent, sent, another},
         {true, true, true, false}},
        {"no bytes anywhere",
         {"fullsize"},
         {"fullsize"},
         false,
         {another, sent, sent, another},
         {false, false, false, false}},
        {"neither anywhere",
         exact,
         exact,
         false,
         {failed, failed, failed, another},
         {true, true, true, false}},
        {"neither anywhere, the text time exact",
         exact,
         exact,
         true,
         {failed, sent, sent, another},
         {true, false, false, false}},
    };
    struct Item {
        const char* what;
        std::optional<Version> onServer;
        bool folder;
        bool known;  // the records hold the version there
    };
    const Item items[] = {
        {"another device's save", phones, false, false},
        {"the version the records hold", first, false, true},
        {"what this upload sends", mine, false, false},
        {"a folder", {}, true, false},
    };
    for (const Shape& shape : shapes) {
        for (std::size_t i = 0; i < 4; ++i) {
            const Item& item = items[i];
            SCOPED_TRACE(std::string(shape.what) + ": " + item.what);
            const Outcome expected = shape.outcomes[i];
            WorkerFixture f;
            f.server.leaveOutItemFields(shape.fileInfoLeftOut, shape.listingLeftOut);
            f.server.setModifiedAsUtc(shape.utcText);
            const std::string path = f.localFolder + "/a.bin";
            writeFile(path, mine.content);
            setFileMtime(path, mine.time);
            const std::string serverPath = f.remoteFolder + "/a.bin";
            if (item.folder) f.server.makeFolder(serverPath);
            if (item.onServer) f.server.putFile(serverPath, item.onServer->content, item.onServer->time);
            const std::map<std::string, std::string> before = f.server.item(serverPath);
            auto record = f.fileRecord("a.bin", static_cast<Poco::Int64>(mine.content.size()), mine.time, 0);
            ActiveThreadContext job = uploadJob(f, record, path, true);
            if (item.known)
                job.knownOnServer.emplace_back(static_cast<Poco::Int64>(first.content.size()),
                                               serverTime(first.time));

            LogCapture log("Sync");
            EXPECT_TRUE(f.worker->transferFile(job).ok);
            EXPECT_EQ(f.server.requests("/core/fileinfo").size(), 1u);
            EXPECT_EQ(f.server.requests("/core/getfilelist").size(), shape.listed[i] ? 1u : 0u);
            if (expected == Outcome::sent) {
                EXPECT_EQ(f.server.fileContent(serverPath), mine.content);
                EXPECT_EQ(f.worker->uploadedPaths().count(serverPath), 1u);
                continue;
            }
            EXPECT_EQ(f.server.item(serverPath), before) << "nothing is written over";
            EXPECT_TRUE(f.worker->uploadedPaths().empty());
            EXPECT_EQ(f.activities(ACTIVITY_TRANSFER_ERROR).size(), expected == Outcome::failed ? 1u : 0u);
            EXPECT_EQ(log.contains("Kw Not sent over another device's save: " + serverPath),
                      expected == Outcome::metAnotherSave)
                << log.text();
            EXPECT_EQ(f.worker->unknownLooks(), expected == Outcome::failed ? 1u : 0u);
        }
    }
}

// A look that cannot tell stops the upload, but not for good: the attempt after a server pass
// goes when the server's record is as that look found it (nothing saved there since that pass,
// which brings anything saved before it here for the conflict rule), and after three stops in a
// row it goes whatever the look finds. A file changed since is another upload, stopped anew; a
// look that tells ends the count.
TEST(WorkerTransfer, ALookThatCannotTellStopsTheUploadOnlyForABoundedTime) {
    const std::string mine = "the file as saved here";
    const long long mineTime = 1700000300;
    const std::vector<std::string> exact{"fullsize", "modifiedepoch"};
    struct Step {
        const char* before;  // "save" (the phone saves another version), "edit" (the file here), "500"
                             // (the look fails), "tell" (the records give the bytes and time), or ""
        bool sent;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* goes;  // what the log says when it goes
    };
    const char* const unchanged = "a server pass ago: ";
    const char* const bound = "looks in a row before the last piece: ";
    const Case cases[] = {
        {"the record unchanged at the next attempt", {{"", false}, {"", true}}, unchanged},
        {"the record changed at every attempt",
         {{"", false}, {"save", false}, {"save", false}, {"save", true}},
         bound},
        {"no answer at every attempt",
         {{"500", false}, {"500", false}, {"500", false}, {"500", true}},
         bound},
        {"the file edited since", {{"", false}, {"edit", false}, {"", true}}, unchanged},
        {"a look that tells between",
         {{"", false},
          {"save", false},
          {"tell", false},
          {"save", false},
          {"save", false},
          {"save", false},
          {"save", true}},
         bound},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        WorkerFixture f;
        f.server.leaveOutItemFields(exact, exact);
        const std::string path = f.localFolder + "/a.bin";
        writeFile(path, mine);
        setFileMtime(path, mineTime);
        const std::string serverPath = f.remoteFolder + "/a.bin";
        int saves = 0;
        auto phoneSaves = [&] {
            ++saves;
            f.server.putFile(serverPath, std::string(1000 * saves, 'p'), 1700000400 + 100 * saves);
        };
        phoneSaves();
        std::size_t step = 0;
        for (const Step& s : k.steps) {
            SCOPED_TRACE("attempt " + std::to_string(++step));
            const std::string before = s.before;
            if (before == "save") phoneSaves();
            if (before == "edit") {
                writeFile(path, mine + " and edited");
                setFileMtime(path, mineTime + 60);
            }
            f.server.leaveOutItemFields(before == "tell" ? std::vector<std::string>{} : exact,
                                        before == "tell" ? std::vector<std::string>{} : exact);
            if (before == "500") f.server.scriptFailure({"/core/fileinfo", "status", 500, "<entries/>"});
            const std::string content = readFile(path);
            auto record = f.fileRecord("a.bin", static_cast<Poco::Int64>(content.size()), fileMtime(path), 0);
            ActiveThreadContext job = uploadJob(f, record, path, true);

            LogCapture log("Sync");
            const std::string was = f.server.fileContent(serverPath);
            EXPECT_TRUE(f.worker->transferFile(job).ok);
            f.server.clearFailures();
            EXPECT_EQ(f.server.fileContent(serverPath), s.sent ? content : was) << log.text();
            EXPECT_EQ(f.worker->uploadedPaths().count(serverPath), s.sent ? 1u : 0u);
            if (before == "tell") {
                EXPECT_TRUE(log.contains("Kw Not sent over another device's save: " + serverPath))
                    << log.text();
                EXPECT_EQ(f.worker->unknownLooks(), 0u);
            } else {
                EXPECT_EQ(f.worker->unknownLooks(), s.sent ? 0u : 1u);
            }
            if (s.sent) {
                EXPECT_TRUE(log.contains(k.goes + serverPath)) << log.text();
            }
        }
    }
}

// What a stopped upload keeps of its look goes with the next send pass once the file has changed or
// its folder is no longer synced: synced again, the upload is stopped anew, whatever the record.
TEST(WorkerTransfer, AStoppedUploadsLookIsForgottenWithItsFileOrFolder) {
    for (const std::string change : {"edit", "delete", "unsync"}) {
        SCOPED_TRACE(change);
        WorkerFixture f;
        f.server.leaveOutItemFields({"fullsize", "modifiedepoch"}, {"fullsize", "modifiedepoch"});
        const std::string path = f.localFolder + "/a.bin";
        writeFile(path, "the file as saved here");
        setFileMtime(path, 1700000300);
        const std::string serverPath = f.remoteFolder + "/a.bin";
        f.server.putFile(serverPath, "the phone's", 1700000500);
        auto job = [&] {
            const std::string content = readFile(path);
            return uploadJob(
                f, f.fileRecord("a.bin", static_cast<Poco::Int64>(content.size()), fileMtime(path), 0), path,
                true);
        };
        f.worker->transferFile(job());
        ASSERT_EQ(f.worker->unknownLooks(), 1u);

        if (change == "edit") {
            writeFile(path, "the file edited here");
            setFileMtime(path, 1700000300);
        }
        if (change == "delete") {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        if (change == "unsync") {
            f.syncDB->deleteLimitPath(f.remoteFolder);
            f.worker->loadSettings(f.config, "Network Folders", "Team Folders", "");
        }
        f.worker->doServerPass();
        ASSERT_TRUE(f.worker->isLoggedIn());
        f.worker->doSendPass(f.localFolder, f.remoteFolder);
        EXPECT_EQ(f.worker->unknownLooks(), 0u);

        if (change != "unsync") continue;
        f.syncDB->setLimitPaths(syncPairs({{f.remoteFolder, f.localFolder}}));
        f.worker->loadSettings(f.config, "Network Folders", "Team Folders", "");
        f.worker->transferFile(job());
        EXPECT_EQ(f.server.fileContent(serverPath), "the phone's");
        EXPECT_EQ(f.worker->unknownLooks(), 1u);
    }
}

TEST(WorkerTransfer, UploadFailureMessageDependsOnTheErrorText) {
    struct Case {
        std::string error;
        std::string message;
        bool quota;
    };
    const std::string failed = UploadFailedErrorCode().getErrorText();
    const Case cases[] = {
        {"", failed + kUploadAdvice, false},
        {"Failed: TDNX-01002-Locked", "Failed: TDNX-01002-Locked" + kUploadAdvice, false},
        {"Failed: Bad name", failed + " : Failed: Bad name", false},
        {"Failed: Disk Usage over limit", failed + " : Failed: Disk Usage over limit", true},
        {"Failed: TDNX-01415-00103 quota", "Failed: TDNX-01415-00103 quota" + kUploadAdvice, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.error);
        WorkerFixture f;
        auto record = f.fileRecord("a.txt", 3, 1700000000, 0);
        ActiveThreadContext job;
        job.setJob(TRANSFER_UPLOAD, f.remoteFolder, f.localFolder + "/a.txt", *record, false);
        job.errorText = k.error;
        f.worker->onUploadFailed(job);
        const auto rows = f.activities(ACTIVITY_TRANSFER_ERROR);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->message, k.message);
        EXPECT_EQ(f.worker->quotaExceeded(), k.quota);
        const auto notices = f.gui.withCode(GUI_NOTIFY);
        ASSERT_EQ(notices.size(), 1u);
        const std::string expected =
            k.quota ? UploadFailedQuotaErrorCode().getErrorText() +
                          " Failed to upload file, Disk Quota Exceeded; Please contact your administrator."
                    : k.error + " : Error for \"a.txt\"";
        EXPECT_EQ(notices[0].text, expected);
    }
}

TEST(WorkerTransfer, QuotaNoticeIsShownOnceForSeveralFailedUploads) {
    WorkerFixture f;
    writeFile(f.localFolder + "/a.txt", "aaa");
    writeFile(f.localFolder + "/b.txt", "bbb");
    f.server.scriptFailure({"/upload", "status", 507, "Failed: Disk Usage limit reached", 0, 0, 2});
    auto a = f.fileRecord("a.txt", 3, 1700000000, 0);
    auto b = f.fileRecord("b.txt", 3, 1700000000, 0);
    EXPECT_TRUE(f.worker->transferFile(uploadJob(f, a, f.localFolder + "/a.txt", false)).ok);
    EXPECT_TRUE(f.worker->transferFile(uploadJob(f, b, f.localFolder + "/b.txt", true)).ok);

    EXPECT_EQ(f.activities(ACTIVITY_TRANSFER_ERROR).size(), 2u);
    EXPECT_TRUE(f.worker->quotaExceeded());
    EXPECT_TRUE(f.worker->isLoggedIn());
    EXPECT_FALSE(f.worker->endSessionIfLost());
    const auto notices = f.gui.withCode(GUI_NOTIFY);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].value, NOTIFY_ERROR);
    EXPECT_EQ(notices[0].text.rfind(UploadFailedQuotaErrorCode().getErrorText(), 0), 0u);
    EXPECT_FALSE(f.server.exists(f.remoteFolder + "/a.txt"));
}

TEST(WorkerTransfer, DownloadSetsTheRecordsTimeAndAttributes) {
    WorkerFixture f;
    f.server.putFile(f.remoteFolder + "/run.sh", "#!/bin/sh\n", 1600000000);
    auto record = f.fileRecord("run.sh", 10, 1600000123, 4);
    record->setAttribs("x,");
    const std::string target = f.dir / "run.sh";
    ActiveThreadContext result = f.worker->transferFile(f.downloadJob(record, target));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.errorText, "");
    EXPECT_EQ(readFile(target), "#!/bin/sh\n");
    EXPECT_EQ(fileMtime(target), 1600000123);
    EXPECT_EQ(fileMode(target) & 0100, 0100);
    const auto stops = f.gui.withCode(GUI_TRANSFER_STOP);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].text, "run.sh");
    EXPECT_EQ(stops[0].value, 0);
    EXPECT_TRUE(f.gui.withCode(GUI_NOTIFY).empty());
}

TEST(WorkerTransfer, DownloadOfTheWrongSizeFailsAndIsReportedOncePerPass) {
    WorkerFixture f;
    f.server.putFile(f.remoteFolder + "/short.txt", "abc", 1600000000);
    f.server.putFile(f.remoteFolder + "/other.txt", "xyz", 1600000000);
    LogCapture log("Sync");

    auto record = f.fileRecord("short.txt", 4, 1600000999, 4);  // one byte more than arrives
    const std::string target = f.dir / "short";
    ActiveThreadContext result = f.worker->transferFile(f.downloadJob(record, target));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorText, "Size Mismatch");
    EXPECT_NE(fileMtime(target), 1600000999);  // the record's time is not given to a wrong file
    EXPECT_TRUE(log.contains("Download FAILED: short.txt Bad File Size: Actual: 3 Expected: 4"));
    EXPECT_TRUE(log.contains("Issued Recheck Record: " + record->getFullPath()));

    const auto starts = f.gui.withCode(GUI_TRANSFER_START);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].value, 0);
    const auto stops = f.gui.withCode(GUI_TRANSFER_STOP);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].text, "short.txt");
    EXPECT_EQ(stops[0].value, 2);

    const std::string message =
        "Failed Download: Size Mismatch" + DownloadFailedErrorCode().getErrorText() + kDownloadAdvice;
    auto rows = f.activities(ACTIVITY_SYNC_ERROR);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->message, message);
    EXPECT_EQ(rows[0]->fullPath, record->getFullPath());
    EXPECT_EQ(rows[0]->friendly, "Docs/short.txt");

    // A second failure in the same pass adds its row but no second notice.
    auto other = f.fileRecord("other.txt", 5, 1600000000, 4);
    EXPECT_FALSE(f.worker->transferFile(f.downloadJob(other, f.dir / "other")).ok);
    EXPECT_EQ(f.activities(ACTIVITY_SYNC_ERROR).size(), 2u);
    const auto notices = f.gui.withCode(GUI_NOTIFY);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, kDownloadNotice);
    EXPECT_EQ(notices[0].value, NOTIFY_ERROR);
    EXPECT_TRUE(f.worker->downloadFailureNotified());
}

TEST(WorkerTransfer, FailedDownloadKeepsTheConnectorsText) {
    WorkerFixture f;
    auto record = f.fileRecord("gone.txt", 4, 1600000000, 4);
    ActiveThreadContext result = f.worker->transferFile(f.downloadJob(record, f.dir / "gone"));
    EXPECT_FALSE(result.ok);
    ASSERT_NE(result.errorText, "");
    EXPECT_NE(result.errorText, "Size Mismatch");
    EXPECT_FALSE(fileExists(f.dir / "gone"));
    const auto rows = f.activities(ACTIVITY_SYNC_ERROR);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->message, "Failed Download: " + result.errorText +
                                    DownloadFailedErrorCode().getErrorText() + kDownloadAdvice);
}

TEST(WorkerTransfer, UnknownModeFailsWithoutAnEvent) {
    WorkerFixture f;
    auto record = f.fileRecord("a.txt", 3, 1600000000, 4);
    ActiveThreadContext job = f.downloadJob(record, f.dir / "a");
    job.mode = 2;
    job.connectorIndex = 1;
    const std::size_t before = f.server.requests().size();
    ActiveThreadContext result = f.worker->transferFile(job);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorText, "Unknown Mode");
    EXPECT_EQ(result.connectorIndex, 1);
    EXPECT_TRUE(f.gui.events().empty());
    EXPECT_EQ(f.server.requests().size(), before);
    EXPECT_TRUE(f.activities(ACTIVITY_SYNC_ERROR).empty());
}
