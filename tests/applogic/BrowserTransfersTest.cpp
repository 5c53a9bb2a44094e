// The browser's job body against the test server: single files and whole folder trees in both
// directions, what a hostile listing or a hostile local tree cannot make it do, and that every
// failure is reported on its own row while the job still ends handled.
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "connector/MwConnector.h"
#include "dunmere/app/browser/logic/BrowserTransfers.h"
#include "dunmere/app/browser/logic/TransferJobs.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Takes the window's place as the receiver of a job's reports and keeps them in the order they
// came. Translation hands the text back unchanged, so tests can compare whole lines, and `exiting`
// stays false, so no job here stops because the program is closing.
class TransferRecorder : public TransferReporter {
public:
    void postLine(const std::string& text) override { lines.push_back(text); }
    // The row is stored before the hook runs, so a hook can change files or settings at a known
    // point in the middle of a job, with the record already in place.
    void postQueue(const CBQueueData& data) override {
        rows.push_back(data);
        if (onRow) onRow(data);
    }
    void postRefresh() override { ++refreshes; }
    std::string translate(const std::string& text) const override { return text; }
    bool exiting() const override { return false; }

    // Compares whole lines, not parts of them, so an expected text must include any trailing space
    // or reason.
    bool hasLine(const std::string& text) const { return std::count(lines.begin(), lines.end(), text) > 0; }
    int countLine(const std::string& text) const {
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
    // The rows the records leave, as "status|fullPath", applied in order.
    std::vector<std::string> finalRows() const {
        // Replaying the records gives what the queue would show at the end: finished files are
        // gone and failed ones remain. A status change for a path that was never added leaves no
        // row. The job's own row is added by the window and not by the job, so its failure does
        // not show up here and tests read `rows` for it.
        QueueModel model;
        for (const auto& r : rows) model.apply(r);
        std::vector<std::string> out;
        for (const auto& r : model.rows()) out.push_back(r.status + "|" + r.fullPath);
        return out;
    }
    std::string seen() const {
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        return text;
    }

    std::vector<std::string> lines;
    std::vector<CBQueueData> rows;
    int refreshes = 0;
    std::function<void(const CBQueueData&)> onRow;  // runs on the job's thread as the row is posted
};

// Reads the time of the path itself, not of a link's target, and gives -1 when the path cannot be
// read.
time_t transferMtime(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

// Every path below `root`, relative, folders with a trailing "/".
std::set<std::string> transferTree(const std::string& root, const std::string& prefix = "") {
    std::set<std::string> out;
    std::vector<std::string> names;
    Poco::File(root).list(names);
    for (const auto& name : names) {
        const std::string path = root + "/" + name;
        // lstat does not follow links, so a link to a folder is listed as a plain name and not
        // entered. A link planted by a test can therefore neither loop this walk nor pull in files
        // from elsewhere.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        if (S_ISDIR(info.st_mode)) {
            out.insert(prefix + name + "/");
            // The prefix carries the path so far, so a file b.txt found inside "sub" comes back as
            // "sub/b.txt" and can go into the set unchanged.
            for (const auto& below : transferTree(path, prefix + name + "/")) out.insert(below);
        } else {
            out.insert(prefix + name);
        }
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server, folder
// and recorder. Members are destroyed in reverse order of declaration, which lets the connector go
// before the server it talks to.
class BrowserTransfersTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        connector = connect();
    }

    // EXPECT_TRUE is used because ASSERT_TRUE returns without a value, which does not compile in a
    // function that returns one. A failed sign-in is therefore recorded and the test carries on.
    boost::shared_ptr<Nimbrel::MwConnector> connect() {
        auto record =
            Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}});
        boost::shared_ptr<Nimbrel::MwConnector> made(new Nimbrel::MwConnector({record}, false, "Ostrel"));
        EXPECT_TRUE(made->Authenticate(true, true));
        return made;
    }

    // The fields are filled in directly, without the name check of buildDownloadJob. A folder job
    // gets no part path; a file job gets one next to its target.
    ActiveThreadContext downloadJob(const std::string& remote, const std::string& name, bool folder) {
        ActiveThreadContext job;
        job.mode = TRANSFER_DOWNLOAD;
        job.remotePath = remote;
        job.name = name;
        job.folder = folder;
        job.localPath = dir / name;
        job.partPath = folder ? "" : uniquePartPath(job.localPath);
        job.connector = connector;
        return job;
    }

    // The size is given as 0, so the job is not marked as chunked, whatever the real size of the
    // file.
    ActiveThreadContext uploadJob(const std::string& local, const std::string& remoteFolder) {
        ActiveThreadContext job = buildUploadJob(remoteFolder, local, 0);
        job.connector = connector;
        return job;
    }

    // Runs the job to its end before returning, so tests can look at the recorder straight
    // afterwards. The job is taken by const reference and the outcome comes back as a separate
    // copy, which is why one job can be run several times.
    ActiveThreadContext run(const ActiveThreadContext& job) {
        BrowserTransfers transfers(recorder, &cancel);
        return transfers.transferFile(job);
    }

    TestServer server;
    TempDir dir;
    TransferRecorder recorder;
    std::atomic<bool> cancel{false};
    boost::shared_ptr<Nimbrel::MwConnector> connector;
};

}  // namespace

TEST_F(BrowserTransfersTest, OneFileDownloadReplacesTheTargetOnlyWhenComplete) {
    server.putFile("/alice/a.txt", "new content", 1700000000);
    writeFile(dir / "a.txt", "old");

    // A failed and a cancelled download leave the old copy and no part file behind.
    server.scriptFailure({"/core/downloadfile", "status", 500, "broken"});
    // `ok` says that the job was dealt with, not that it succeeded: a failed transfer has ok true
    // and its reason in errorText. The scripted answer is used up by this one request, as the
    // successful run at the end shows.
    ActiveThreadContext failed = run(downloadJob("/alice/a.txt", "a.txt", false));
    EXPECT_TRUE(failed.ok);
    EXPECT_NE(failed.errorText, "");
    // The flag is set before the job starts, so the run meets it from the beginning. It has to be
    // cleared again because the fixture's runs share it.
    cancel = true;
    ActiveThreadContext cancelled = run(downloadJob("/alice/a.txt", "a.txt", false));
    cancel = false;
    EXPECT_TRUE(cancelled.ok);
    EXPECT_EQ(readFile(dir / "a.txt"), "old");
    EXPECT_EQ(transferTree(dir.path()), (std::set<std::string>{"a.txt"}));
    // The recorder is not reset between the runs, so these are one row from the failed run and one
    // from the cancelled run.
    ASSERT_EQ(recorder.rows.size(), 2u);  // the job's row is the window's; these mark it failed
    for (const auto& row : recorder.rows) {
        EXPECT_EQ(row.type, SetStatus);
        EXPECT_EQ(row.status, "Failed Download");
        EXPECT_EQ(row.fullPath, "/alice/a.txt");
    }
    EXPECT_TRUE(recorder.hasLine("Download: /alice/a.txt Failed. " + failed.errorText)) << recorder.seen();

    const ActiveThreadContext done = run(downloadJob("/alice/a.txt", "a.txt", false));
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.errorText, "");
    EXPECT_EQ(readFile(dir / "a.txt"), "new content");
    EXPECT_EQ(transferTree(dir.path()), (std::set<std::string>{"a.txt"}));
    EXPECT_TRUE(recorder.hasLine("Download: /alice/a.txt OK"));
    EXPECT_TRUE(recorder.hasLine("Download Finished: /alice/a.txt"));
}

TEST_F(BrowserTransfersTest, FolderDownloadCopiesTheTreeAndSkipsOnlyWhatIsTheSame) {
    server.putFile("/alice/T/a.txt", "alpha", 1700000000);
    server.putFile("/alice/T/sub/b.txt", "beta", 1700000100);
    // The length is given because the bytes begin with a zero, at which a plain C string would
    // end. The same bytes are compared after the download, so a transfer that treats content as
    // text would show up.
    server.putFile("/alice/T/sub/deeper/c.bin", std::string("\0\1\2\3", 4), 1700000200);
    server.makeFolder("/alice/T/empty");

    ActiveThreadContext job = downloadJob("/alice/T", "T", true);
    EXPECT_TRUE(run(job).ok);
    EXPECT_EQ(transferTree(dir / "T"), (std::set<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/deeper/",
                                                              "sub/deeper/c.bin", "empty/"}));
    EXPECT_EQ(readFile(dir / "T/sub/deeper/c.bin"), std::string("\0\1\2\3", 4));
    // Each copy carries the server's time.
    EXPECT_EQ(transferMtime(dir / "T/a.txt"), 1700000000);
    EXPECT_EQ(transferMtime(dir / "T/sub/b.txt"), 1700000100);
    // Each file's row was added and then removed when it finished, so nothing is left in the
    // replayed queue.
    EXPECT_TRUE(recorder.finalRows().empty()) << recorder.seen();
    EXPECT_TRUE(recorder.hasLine("Download: /alice/T OK"));

    // Again: nothing is fetched. Then a server file of the same size but another time is fetched
    // again, and so is a local file of another size.
    recorder = TransferRecorder();
    EXPECT_TRUE(run(job).ok);
    EXPECT_EQ(recorder.countLine("Skipping Remote File"), 3);
    for (const auto& row : recorder.rows)  // no file rows; only the job's own "Finished Download"
        if (row.fullPath != "/alice/T") ADD_FAILURE() << row.type << " " << row.fullPath;
    // "ALPHA" is as long as "alpha", so the time alone tells the copies apart. For b.txt it is the
    // size: the local text is longer than "beta". c.bin is left as it is and accounts for the
    // single skip expected below.
    server.putFile("/alice/T/a.txt", "ALPHA", 1700009999);
    writeFile(dir / "T/sub/b.txt", "local longer text");
    // The server's request log keeps growing over the whole test, so the two new fetches are
    // counted as a difference.
    const auto before = server.requests("/core/downloadfile").size();
    recorder = TransferRecorder();
    EXPECT_TRUE(run(job).ok);
    EXPECT_EQ(server.requests("/core/downloadfile").size(), before + 2);
    EXPECT_EQ(readFile(dir / "T/a.txt"), "ALPHA");
    EXPECT_EQ(readFile(dir / "T/sub/b.txt"), "beta");
    EXPECT_EQ(recorder.countLine("Skipping Remote File"), 1);
}

TEST_F(BrowserTransfersTest, FolderDownloadWhoseListingIsRefusedFails) {
    ActiveThreadContext job = downloadJob("/alice/Missing", "Missing", true);
    // A refused listing fails the whole job, unlike a single bad entry in a listing that was
    // answered. The logged reason is empty, so the expected line ends in "Failed. " with the
    // space, and no local folder is made.
    const ActiveThreadContext result = run(job);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(recorder.finalRows(), std::vector<std::string>{});  // the job's own row is the window's
    ASSERT_EQ(recorder.rows.size(), 1u);
    EXPECT_EQ(recorder.rows[0].type, SetStatus);
    EXPECT_EQ(recorder.rows[0].status, "Failed Download");
    EXPECT_TRUE(recorder.hasLine("Get Remote File List Failed"));
    EXPECT_TRUE(recorder.hasLine("Download: /alice/Missing Failed. "));
    EXPECT_FALSE(Poco::File(dir / "Missing").exists());
}

TEST_F(BrowserTransfersTest, HostileListingPlacesNothingOutsideTheChosenFolder) {
    server.putFile("/alice/T/ok.txt", "fine", 1700000000);
    server.putFile("/alice/x", "outside", 1700000000);
    // Name and path are given separately so that they can disagree: "evil" is a harmless name
    // whose path points outside the folder, and "T" is the folder being listed, offered as its own
    // child. The size of 4 fits "fine", the content of ok.txt.
    auto item = [](const std::string& name, const std::string& path, const std::string& type) {
        return "<entry><name>" + name + "</name><path>" + path + "</path><type>" + type +
               "</type><fullsize>4</fullsize></entry>";
    };
    // Every listing, whatever folder is asked for, answers this.
    const std::string listing =
        "<entries><meta><result>1</result><isroot>0</isroot><canupload>1</canupload></meta>" +
        item("../x", "/alice/T/../x", "file") + item("a/b", "/alice/T/a/b", "file") +
        item("evil", "/alice/x", "file") + item("T", "/alice/T", "dir") + item("..", "/alice/T/..", "dir") +
        item("ok.txt", "/alice/T/ok.txt", "file") + item("self", "/alice/T/self", "dir") + "</entries>";
    server.scriptFailure({"/core/getfilelist", "body", 200, listing, 0, 0, 0});

    const ActiveThreadContext result = run(downloadJob("/alice/T", "T", true));
    EXPECT_TRUE(result.ok);
    server.clearFailures();
    // Only ok.txt and the folder "self" arrived ("self" lists the same entries, none of which is
    // below it).
    EXPECT_EQ(transferTree(dir.path()), (std::set<std::string>{"T/", "T/ok.txt", "T/self/"}))
        << recorder.seen();
    for (const auto& path : {"/alice/T/../x", "/alice/T/a/b", "/alice/x", "/alice/T", "/alice/T/.."})
        EXPECT_NE(std::find(recorder.finalRows().begin(), recorder.finalRows().end(),
                            std::string("Failed Download|") + path),
                  recorder.finalRows().end())
            << path;
    // One listing is for T and one for T/self. The second answer again offers "/alice/T/self",
    // which is now the listed folder itself and not something below it, so the walk ends instead
    // of going round for ever.
    EXPECT_EQ(server.requests("/core/getfilelist").size(), 2u);
    EXPECT_TRUE(recorder.hasLine("Download: /alice/T OK"));
}

TEST_F(BrowserTransfersTest, FolderDownloadStopsListingAtTheDepthLimit) {
    // With the top folder the chain is kMaxListingDepth + 5 folders long, so the limit is reached
    // before the tree runs out.
    std::string deepest = "/alice/D";
    for (int i = 0; i < BrowserTransfers::kMaxListingDepth + 4; ++i) deepest += "/d";
    server.makeFolder(deepest);

    EXPECT_TRUE(run(downloadJob("/alice/D", "D", true)).ok);
    // The top folder's listing counts towards the limit. The folder after the last permitted one
    // is logged as a failed listing, once, and the job as a whole still ends as OK.
    EXPECT_EQ(server.requests("/core/getfilelist").size(),
              static_cast<size_t>(BrowserTransfers::kMaxListingDepth));
    EXPECT_EQ(recorder.countLine("Get Remote File List Failed"), 1);
    EXPECT_TRUE(recorder.hasLine("Download: /alice/D OK"));
}

TEST_F(BrowserTransfersTest, FolderDownloadWritesNothingThroughALinkedFolder) {
    server.putFile("/alice/T/sub/secret.txt", "server bytes", 1700000000);
    server.putFile("/alice/T/top.txt", "top", 1700000000);
    // A second temporary folder, apart from the download folder, that the local link "sub" leads
    // to. Anything written through the link would turn up here.
    TempDir elsewhere;
    Poco::File(dir / "T").createDirectories();
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir / "T/sub").c_str()), 0);

    EXPECT_TRUE(run(downloadJob("/alice/T", "T", true)).ok);
    EXPECT_TRUE(transferTree(elsewhere.path()).empty());
    EXPECT_EQ(readFile(dir / "T/top.txt"), "top");
    // The file below the link fails on its own row, while top.txt beside it still arrives: one
    // blocked folder does not stop the rest of the tree.
    EXPECT_EQ(recorder.finalRows(), std::vector<std::string>{"Failed Download|/alice/T/sub/secret.txt"})
        << recorder.seen();
    EXPECT_TRUE(recorder.hasLine("Failed Creating Local Directory"));
}

TEST_F(BrowserTransfersTest, FolderUploadWalksTheTreeWithoutFollowingLinks) {
    TempDir outside;
    Poco::File(outside / "ssh").createDirectories();
    writeFile(outside / "ssh/id_key", "private key");
    writeFile(outside / "loose.txt", "outside file");

    const std::string root = dir / "Up";
    // These folders differ from "sub" in their names alone. Each except the first gets a file
    // further down, so the test can show that skipping a folder also skips its contents.
    for (const char* folder : {"Up/sub/deeper", "Up/.hidden", "Up/old Conflict_1", "Up/x.briselcache"})
        Poco::File(dir / folder).createDirectories();
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/sub/b.txt", "b");
    writeFile(root + "/sub/deeper/c.txt", "c");
    writeFile(root + "/~lock.txt", "skip");
    writeFile(root + "/page.PHP", "skip");
    // The counterpart of page.PHP: ".php" keeps a file back when the name ends in it, in upper or
    // lower case, but not when it stands in the middle.
    writeFile(root + "/page.php.txt", "sent");
    writeFile(root + "/.hidden/h.txt", "skip");
    writeFile(root + "/old Conflict_1/x.txt", "skip");
    writeFile(root + "/x.briselcache/y.txt", "skip");
    ASSERT_EQ(::symlink((outside / "ssh").c_str(), (root + "/ssh").c_str()), 0);  // folder outside
    ASSERT_EQ(::symlink((outside / "loose.txt").c_str(), (root + "/loose.txt").c_str()), 0);  // file outside
    ASSERT_EQ(::symlink((root + "/a.txt").c_str(), (root + "/sub/link-to-a.txt").c_str()), 0);  // file inside
    // The target is relative to the link's own folder, so it leads from "sub" back to the top of
    // the tree. A walk that followed it would come through "sub" again and again.
    ASSERT_EQ(::symlink("..", (root + "/sub/cycle").c_str()), 0);                               // a loop
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
    // Opening a pipe for reading waits until someone writes to it, so an upload that tried to read
    // this one would hang.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);

    std::vector<UploadEntry> entries;
    // The list is built from the local disk alone, so the choice of entries and their order can be
    // checked before anything is sent.
    BrowserTransfers::buildUploadList(root, entries);
    std::vector<std::string> listed;
    for (const auto& e : entries)
        listed.push_back((e.isFile ? "file " : "dir ") + e.localPath.substr(root.size()));
    // Each folder before what it holds; subfolders descended last pushed first.
    EXPECT_EQ(listed, (std::vector<std::string>{"file /a.txt", "file /page.php.txt", "dir /sub",
                                                "file /sub/b.txt", "dir /sub/deeper",
                                                "file /sub/link-to-a.txt", "file /sub/deeper/c.txt"}));

    server.makeFolder("/alice/Target");
    EXPECT_TRUE(run(uploadJob(root, "/alice/Target")).ok);
    EXPECT_EQ(server.fileContent("/alice/Target/Up/a.txt"), "a");
    // A link to a file inside the tree is sent as a file with the target's content, in contrast to
    // the two links that lead outside.
    EXPECT_EQ(server.fileContent("/alice/Target/Up/sub/link-to-a.txt"), "a");
    EXPECT_EQ(server.fileContent("/alice/Target/Up/sub/deeper/c.txt"), "c");
    EXPECT_EQ(server.fileContent("/alice/Target/Up/page.php.txt"), "sent");
    for (const char* absent :
         {"/alice/Target/Up/ssh", "/alice/Target/Up/loose.txt", "/alice/Target/Up/fifo",
          "/alice/Target/Up/~lock.txt", "/alice/Target/Up/page.PHP", "/alice/Target/Up/.hidden",
          "/alice/Target/Up/old Conflict_1", "/alice/Target/Up/x.briselcache", "/alice/Target/Up/sub/cycle"})
        EXPECT_FALSE(server.exists(absent)) << absent;
    EXPECT_TRUE(recorder.finalRows().empty()) << recorder.seen();
    // Each sent file by its server path, and the uploaded folder itself at the end.
    EXPECT_TRUE(recorder.hasLine("Upload: /alice/Target/Up/sub/deeper/c.txt OK")) << recorder.seen();
    EXPECT_TRUE(recorder.hasLine("Upload: /alice/Target/Up OK")) << recorder.seen();
    // What the rule kept back is named, each left-out folder once.
    std::vector<std::string> leftOut;
    // 17 is the length of "Upload: left out ". Cutting off that and the root leaves a path such as
    // "/fifo", with a slash at the end for the folders left out by name.
    for (const auto& line : recorder.lines)
        if (line.rfind("Upload: left out ", 0) == 0) leftOut.push_back(line.substr(17 + root.size()));
    std::sort(leftOut.begin(), leftOut.end());
    EXPECT_EQ(leftOut,
              (std::vector<std::string>{"/.hidden/", "/dangling", "/fifo", "/loose.txt", "/old Conflict_1/",
                                        "/page.PHP", "/ssh", "/sub/cycle", "/x.briselcache/", "/~lock.txt"}));
    // One refresh is posted for the whole tree, not one per file.
    EXPECT_EQ(recorder.refreshes, 1);
}

TEST_F(BrowserTransfersTest, CreatedFoldersCarryTheLocalFolderTime) {
    const std::string root = dir / "Dated";
    Poco::File(root + "/inner").createDirectories();
    writeFile(root + "/inner/f.txt", "f");
    // The date is set after the contents are in place, because adding an entry to a folder changes
    // its modification time.
    Poco::File(root).setLastModified(Poco::Timestamp::fromEpochTime(1600000000));
    server.makeFolder("/alice/Target");

    EXPECT_TRUE(run(uploadJob(root, "/alice/Target")).ok);
    EXPECT_TRUE(recorder.hasLine("Created Remote Folder /alice/Target/Dated")) << recorder.seen();
    EXPECT_TRUE(recorder.hasLine("Created Remote Folder /alice/Target/Dated/inner")) << recorder.seen();
    EXPECT_EQ(server.item("/alice/Target/Dated")["modified"], "1600000000");
    // The inner folder was never dated locally, yet on the server it carries the top folder's
    // time: that one time is used for the folders created in this upload.
    EXPECT_EQ(server.item("/alice/Target/Dated/inner")["modified"], "1600000000");
    EXPECT_EQ(server.fileContent("/alice/Target/Dated/inner/f.txt"), "f");

    // A tree whose top folder exists: nothing is created for it, the files go in.
    recorder = TransferRecorder();
    writeFile(root + "/second.txt", "2");
    EXPECT_TRUE(run(uploadJob(root, "/alice/Target")).ok);
    EXPECT_FALSE(recorder.hasLine("Created Remote Folder /alice/Target/Dated"));
    EXPECT_EQ(server.fileContent("/alice/Target/Dated/second.txt"), "2");
}

TEST_F(BrowserTransfersTest, FolderUploadFailuresAreReportedNotHidden) {
    server.makeFolder("/alice/Target");
    const std::string root = dir / "Up";
    Poco::File(root).createDirectories();
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/b.txt", "b");

    // A file the server refuses keeps its row, marked failed; the next file is sent.
    server.scriptFailure({"/upload", "status", 500, "Failed: disk"});
    // The scripted refusal meets the first upload request. Files go in name order, so that is
    // a.txt, and b.txt gets the server's normal answer.
    EXPECT_TRUE(run(uploadJob(root, "/alice/Target")).ok);
    EXPECT_EQ(recorder.finalRows(), std::vector<std::string>{"Failed Upload|/alice/Target/Up/a.txt"})
        << recorder.seen();
    EXPECT_EQ(server.fileContent("/alice/Target/Up/b.txt"), "b");

    // A file that is gone by the time its turn comes keeps its row, marked failed.
    recorder = TransferRecorder();
    writeFile(root + "/c.txt", "c");
    // When the row for a.txt is added, the list of files has been built but c.txt has not had its
    // turn. Deleting it at this point makes it vanish between being listed and being sent.
    recorder.onRow = [&](const CBQueueData& row) {
        if (row.type == AddRow && row.name == "a.txt") ::unlink((root + "/c.txt").c_str());
    };
    EXPECT_TRUE(run(uploadJob(root, "/alice/Target")).ok);
    EXPECT_EQ(recorder.finalRows(), std::vector<std::string>{"Failed Upload|/alice/Target/Up/c.txt"})
        << recorder.seen();
    // This line names the local path, where the line for a refused top folder further down uses
    // the server path.
    EXPECT_TRUE(recorder.hasLine("Upload: " + root + "/c.txt Failed ")) << recorder.seen();
    recorder.onRow = nullptr;

    // The top folder cannot be made: the job's row fails with the server's reason, nothing else
    // is tried.
    recorder = TransferRecorder();
    const auto uploads = server.requests("/upload").size();
    // The HTTP status is 200 and the failure is in the body, as result 0 with a message. That
    // message has to end up in errorText and in the log.
    const std::string refusal =
        "<commands><command><type>createfolder</type><result>0</result><message>No room "
        "here</message></command>"
        "</commands>";
    server.scriptFailure({"/app/explorer/createfolder", "body", 200, refusal});
    ActiveThreadContext job = uploadJob(root, "/alice/Target");
    // "Up" already exists under Target from the runs above, so no folder would have to be created
    // there. Pointing the job at another folder makes the create request necessary.
    job.remotePath = "/alice/Other";
    const ActiveThreadContext failed = run(job);
    EXPECT_TRUE(failed.ok);
    EXPECT_EQ(failed.errorText, "No room here");
    EXPECT_EQ(recorder.finalRows(), std::vector<std::string>{});
    ASSERT_EQ(recorder.rows.size(), 1u);
    EXPECT_EQ(recorder.rows[0].status, "Failed Upload");
    EXPECT_EQ(recorder.rows[0].fullPath, "/alice/Other/Up");
    EXPECT_TRUE(recorder.hasLine("Upload: /alice/Other/Up Failed. No room here")) << recorder.seen();
    EXPECT_EQ(server.requests("/upload").size(), uploads);

    // An empty tree: the row goes, and the log says nothing was found instead of "OK".
    recorder = TransferRecorder();
    // The tree holds nothing but a folder that is left out because of its name, so the list of
    // uploads is empty. The job then creates no folder on the server either.
    Poco::File(dir / "Empty/.only-hidden").createDirectories();
    EXPECT_TRUE(run(uploadJob(dir / "Empty", "/alice/Target")).ok);
    ASSERT_EQ(recorder.rows.size(), 1u);
    EXPECT_EQ(recorder.rows[0].type, RemoveRows);
    EXPECT_TRUE(recorder.hasLine("Upload: /alice/Target/Empty Nothing found to upload")) << recorder.seen();
    EXPECT_TRUE(recorder.hasLine("Upload: left out " + dir / "Empty/.only-hidden/")) << recorder.seen();
    EXPECT_FALSE(recorder.hasLine("Upload: /alice/Target/Empty OK"));
    EXPECT_FALSE(server.exists("/alice/Target/Empty"));
}

TEST_F(BrowserTransfersTest, OneFileUploadOutcomes) {
    server.makeFolder("/alice/Target");
    writeFile(dir / "plain.txt", "plain");
    writeFile(dir / " blank.txt", "x");

    EXPECT_TRUE(run(uploadJob(dir / "plain.txt", "/alice/Target")).ok);
    EXPECT_EQ(server.fileContent("/alice/Target/plain.txt"), "plain");
    // The line names the uploaded file, not the folder it went to.
    EXPECT_TRUE(recorder.hasLine("Upload: /alice/Target/plain.txt OK")) << recorder.seen();

    // Both cases fail before anything reaches the server folder, but they report differently: the
    // bad name is logged with its reason, while the missing file gives an errorText and a failed
    // row without a log line.
    struct Case {
        std::string local;
        std::string error;
        std::string line;  // "" when none
    } cases[] = {
        {dir / " blank.txt", "Invalid Name. Names cannot have spaces at the start or end.",
         "Upload: /alice/Target/ blank.txt Failed. Invalid Name. Names cannot have spaces at the start or "
         "end."},
        {dir / "gone.txt", "Failed to find file for upload", ""},
    };
    for (const auto& c : cases) {
        recorder = TransferRecorder();
        const ActiveThreadContext result = run(uploadJob(c.local, "/alice/Target"));
        EXPECT_TRUE(result.ok) << c.local;
        EXPECT_EQ(result.errorText, c.error);
        // The failed status belongs to the job's own row, which this recorder never saw added, so
        // the replayed queue is empty and the record is read from `rows` below.
        EXPECT_EQ(recorder.finalRows().size(), 0u);
        ASSERT_EQ(recorder.rows.size(), 1u);
        EXPECT_EQ(recorder.rows[0].status, "Failed Upload");
        if (c.line.empty())
            EXPECT_TRUE(recorder.lines.empty());
        else
            EXPECT_TRUE(recorder.hasLine(c.line)) << recorder.seen();
    }
    EXPECT_FALSE(server.exists("/alice/Target/ blank.txt"));

    // A job that fails in an unexpected way (here: it was given no connection) is reported as
    // failed and still ends handled, so that the pool starts the jobs after it.
    recorder = TransferRecorder();
    ActiveThreadContext orphan = uploadJob(dir / "plain.txt", "/alice/Target");
    // Leaves the job with an empty connection pointer. The job must turn the resulting error into
    // one failed row and one log line and not let it escape to the caller.
    orphan.connector.reset();
    const ActiveThreadContext unexpected = run(orphan);
    EXPECT_TRUE(unexpected.ok);
    ASSERT_EQ(recorder.rows.size(), 1u);
    EXPECT_EQ(recorder.rows[0].status, "Failed Upload");
    EXPECT_EQ(recorder.lines.size(), 1u);

    // No transfer mode: the one case that ends unhandled.
    ActiveThreadContext odd = uploadJob(dir / "plain.txt", "/alice/Target");
    // 7 is neither the download nor the upload mode. Here ok is false, whereas each failure above
    // came back with ok true.
    odd.mode = 7;
    const ActiveThreadContext result = run(odd);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorText, "Unknown Mode");
}
