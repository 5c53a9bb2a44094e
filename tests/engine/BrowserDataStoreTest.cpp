// The remote file browser's server access: sign-in outcomes, the listing cache, item operations
// and downloads against the test server, and the queue of jobs waiting for the transfer pool.
#include <Poco/ActiveMethod.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>

#include "WorkerTransferSupport.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/browser/KwBrowserDataStore.h"
#include "dunmere/engine/worker/KwSimulWorker.h"
#include "platform/Launcher.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Builds the one-record sign-in configuration. The given fields are written last, so an entry
// named "url" or "profile" would replace the default. With {"password", "secret"} the record holds
// the server's url, profile "alice" and that password.
Nimbrel::SAXRecordList configFor(const TestServer& server, const std::map<std::string, std::string>& fields) {
    auto record = Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}});
    for (const auto& [key, value] : fields) (*record)[key] = value;
    return {record};
}

// Keeps the order of the records, so comparing the result with a literal list checks the listing's
// order as well as its content.
std::vector<std::string> names(const Nimbrel::SAXRecordList& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(Nimbrel::recordValue(r, "name"));
    return out;
}

// Entries of a folder other than the ones named.
std::vector<std::string> otherEntries(const std::string& folder, const std::set<std::string>& expected) {
    // Poco lists neither "." nor "..", and promises no order. Callers therefore compare the result
    // only with an empty list.
    std::vector<std::string> entries, out;
    Poco::File(folder).list(entries);
    for (const auto& e : entries)
        if (!expected.count(e)) out.push_back(e);
    return out;
}

// Uses lstat, so a symbolic link reports its own inode and not its target's. A missing file gives
// 0, which differs from any real inode; a test for "changed" must also check that the file is
// there.
ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A signed-in store for alice with two files in Docs and an empty Other folder. Members are
// destroyed in reverse order, so the store goes first, while the server it talks to still exists.
struct BrowserFixture {
    BrowserFixture() {
        server.addUser("alice", "secret");
        server.makeFolder("/alice/Docs");
        server.putFile("/alice/Docs/a.txt", "alpha");
        server.putFile("/alice/Docs/b.txt", "beta");
        server.makeFolder("/alice/Other");
        config = configFor(server, {{"password", "secret"}});
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and
        // cannot be used in a constructor. A failed sign-in is reported here, yet the test body
        // still runs.
        EXPECT_TRUE(store.connect(config));
    }
    // Counts since the server started, across all paths. Signing in adds none, so tests can expect
    // absolute numbers starting from 1.
    size_t listings() { return server.requests("/core/getfilelist").size(); }

    TestServer server;
    TempDir dir;
    Nimbrel::SAXRecordList config;
    KwBrowserDataStore store;
};

}  // namespace

// Runs a table of sign-ins against one shared server, with a new store, log capture and event log
// for each row. Each row checks the return value, the logged error line, the GUI events, and
// whether the store may send requests afterwards.
TEST(BrowserDataStore, SignInOutcomes) {
    TestServer server;
    server.addUser("alice", "secret");
    TestServer::User carol;
    carol.name = "carol";
    carol.deviceCode = "DEV-3";
    carol.deviceCodeExpired = true;
    server.addUser(carol);
    // Three different refusals share this one line: a wrong password, a required second factor and
    // an unknown device code. Only the expired device code has its own text and raises a GUI
    // event.
    const std::string badLogin = "2FA needed or Bad Login or Bad Device Auth Code";
    const std::string expired = "Device Auth Code Session Timeout";
    const std::string twoFactorReply =
        "<commands><command><type>loginguest</type><result>3</result><message>tok</message></command></"
        "commands>";
    struct Case {
        const char* what;
        std::map<std::string, std::string> fields;
        std::string profile;
        std::string scriptedReply;  // a sign-in reply the server is told to send instead of its own
        bool ok;
        std::string errorLine;  // "" when none
        size_t expiredEvents;
    } cases[] = {
        {"good password", {{"password", "secret"}}, "alice", "", true, "", 0},
        {"bad password", {{"password", "wrong"}}, "alice", "", false, badLogin, 0},
        {"second factor required", {{"password", "secret"}}, "alice", twoFactorReply, false, badLogin, 0},
        {"device code refused",
         {{"loginmode", "1"}, {"devauthcode", "DEV-9"}},
         "alice",
         "",
         false,
         badLogin,
         0},
        {"device code expired",
         {{"loginmode", "1"}, {"devauthcode", "DEV-3"}},
         "carol",
         "",
         false,
         expired,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the second-factor row has a scripted reply. Its password is correct, so without the
        // script the server would accept the sign-in and the row would test nothing.
        if (!c.scriptedReply.empty())
            server.scriptFailure({"/core/loginguest", "body", 200, c.scriptedReply});
        // Each row gets a fresh record, so login fields from one row cannot leak into the next.
        // The profile is overwritten afterwards because configFor fills in "alice", while the last
        // row signs in as carol.
        auto config = configFor(server, c.fields);
        (*config[0])["profile"] = c.profile;
        // Both recorders are created before the store connects and live for one row only, so their
        // counts belong to this sign-in alone.
        GuiEventLog gui;
        LogCapture log;
        KwBrowserDataStore store;
        EXPECT_EQ(store.connect(config), c.ok);
        const auto errors = log.texts(Poco::Message::PRIO_ERROR);
        if (c.errorLine.empty()) {
            EXPECT_EQ(log.count(badLogin) + log.count(expired), 0);
        } else {
            // Compares whole lines and wants exactly one: logging the refusal twice fails, and so
            // does adding anything to the text.
            EXPECT_EQ(std::count(errors.begin(), errors.end(), c.errorLine), 1);
        }
        const auto events = gui.withCode(GUI_DEVICE_SESSION_EXPIRED);
        // The ASSERT leaves the whole test, so a mismatch here also skips the remaining rows.
        ASSERT_EQ(events.size(), c.expiredEvents);
        for (const auto& e : events) {
            EXPECT_EQ(e.text, "");
            EXPECT_EQ(e.value, 0);
        }
        // A refused store stays signed out: it sends nothing on the user's behalf.
        const size_t before = server.requests("/core/getfilelist").size();
        Nimbrel::SAXRecordList records, meta;
        std::string error;
        EXPECT_EQ(store.getFileList("/alice", records, meta, error, false, false), c.ok);
        // A signed-in row adds exactly one listing request and a refused row adds none. The return
        // value alone could not tell a call stopped locally from one the server turned down.
        EXPECT_EQ(server.requests("/core/getfilelist").size(), before + (c.ok ? 1 : 0));
    }
}

// Calls the store's operations without connect(). Each must report failure by its return value and
// must not touch the network or the disk.
TEST(BrowserDataStore, WithoutAConnectionNothingIsSent) {
    TestServer server;
    server.addUser("alice", "secret");
    server.putFile("/alice/a.txt", "a");
    KwBrowserDataStore store;
    TempDir dir;
    Nimbrel::SAXRecordList records, meta;
    std::string error;
    // Left false so that the download below is refused for the missing connection and not because
    // it was cancelled.
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(store.getFileList("/alice", records, meta, error, false, false));
    EXPECT_FALSE(store.isCached("/alice"));
    EXPECT_FALSE(store.createFolder("/alice", "n"));
    EXPECT_FALSE(store.deleteFile("/alice", "a.txt"));
    EXPECT_FALSE(store.copyFile("/alice", "a.txt", "/alice/x"));
    EXPECT_FALSE(store.renameOrMove("/alice/a.txt", "/alice/b.txt"));
    EXPECT_FALSE(store.renameFile("/alice", "a.txt", "b.txt"));
    EXPECT_FALSE(store.lockFile("/alice/a.txt"));
    EXPECT_FALSE(store.unlockFile("/alice/a.txt"));
    EXPECT_FALSE(store.downloadFile("/alice/a.txt", "a.txt", dir / "a.txt", error, &cancel));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(store.downloadForEditing(dir / "edit", "/alice/a.txt"));
    EXPECT_FALSE(store.getFavoriteLists(records));
    EXPECT_FALSE(store.getFavoritesInList("1", records));
    // The last error holds a server's reason for a refused item operation. No server was asked, so
    // it stays empty even after all these failures.
    EXPECT_EQ(store.takeLastError(), "");
    // Looks at requests to every endpoint, sign-in included, so an operation that tried to connect
    // by itself would show up here.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fileExists(dir / "a.txt"));
}

// Follows the listing counter from 1 to 6. It rises only when the store has to ask the server, so
// an unchanged count proves that the answer came from the cache.
TEST(BrowserDataStore, ListingsComeFromTheCacheUntilRefreshed) {
    BrowserFixture f;
    Nimbrel::SAXRecordList records, meta, again, againMeta;
    std::string error;
    ASSERT_TRUE(f.store.getFileList("/alice/Docs", records, meta, error, false, false));
    EXPECT_EQ(names(records), (std::vector<std::string>{"a.txt", "b.txt"}));
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(f.listings(), 1u);

    // A change on the server is not seen until the user refreshes.
    f.server.putFile("/alice/Docs/c.txt", "gamma");
    // Puts a leftover record into the output list first. The exact comparison below then shows
    // that a cached answer replaces the caller's list instead of adding to it.
    again.push_back(Nimbrel::makeSAXRecord({{"name", "stale"}}));
    ASSERT_TRUE(f.store.getFileList("/alice/Docs", again, againMeta, error, false, false));
    EXPECT_EQ(f.listings(), 1u);
    EXPECT_EQ(names(again), (std::vector<std::string>{"a.txt", "b.txt"}));
    ASSERT_EQ(again.size(), records.size());
    // Compares addresses, not contents. The lists hold the same record objects, so a change made
    // to a record through one list is visible through the other.
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].get(), records[i].get());  // shared records
    ASSERT_EQ(againMeta.size(), 1u);
    EXPECT_EQ(againMeta[0].get(), meta[0].get());

    // Another folder is its own entry; a refresh of one path leaves the others cached.
    Nimbrel::SAXRecordList other, otherMeta;
    ASSERT_TRUE(f.store.getFileList("/alice", other, otherMeta, error, false, false));
    EXPECT_EQ(f.listings(), 2u);
    // The first flag asks for a refresh and the second for file states. This refresh brings the
    // count to 3 and picks up c.txt.
    ASSERT_TRUE(f.store.getFileList("/alice/Docs", again, againMeta, error, true, false));
    EXPECT_EQ(f.listings(), 3u);
    EXPECT_EQ(names(again), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    ASSERT_TRUE(f.store.getFileList("/alice/Docs", again, againMeta, error, false, false));
    ASSERT_TRUE(f.store.getFileList("/alice", other, otherMeta, error, false, false));
    // Neither call reached the server: the refreshed Docs listing was stored again, and the entry
    // for /alice outlived the refresh of its subfolder.
    EXPECT_EQ(f.listings(), 3u);
    EXPECT_EQ(names(again).size(), 3u);

    // Paths are keys as given: a trailing "/" or another letter case is another entry.
    ASSERT_TRUE(f.store.getFileList("/alice/Docs/", again, againMeta, error, false, false));
    EXPECT_EQ(f.listings(), 4u);
    // The server answers for this spelling too, so the fifth request comes from the cache treating
    // the path as a new key.
    ASSERT_TRUE(f.store.getFileList("/alice/docs", again, againMeta, error, false, false));
    EXPECT_EQ(f.listings(), 5u);
    EXPECT_TRUE(f.store.isCached("/alice/Docs"));
    EXPECT_TRUE(f.store.isCached("/alice/Docs/"));
    EXPECT_TRUE(f.store.isCached("/alice/docs"));

    // Dropping a path that is not cached changes nothing; dropping one drops only that one.
    f.store.removeFromCache("/alice/Nothing");
    f.store.removeFromCache("/alice/Docs/");
    EXPECT_TRUE(f.store.isCached("/alice/Docs"));
    EXPECT_FALSE(f.store.isCached("/alice/Docs/"));
    EXPECT_TRUE(f.store.isCached("/alice"));
    f.store.clearCache();
    for (const char* p : {"/alice/Docs", "/alice/docs", "/alice"}) EXPECT_FALSE(f.store.isCached(p)) << p;
    // After the clear even a path listed several times costs a request again, taking the count
    // from 5 to 6.
    ASSERT_TRUE(f.store.getFileList("/alice/Docs", again, againMeta, error, false, false));
    EXPECT_EQ(f.listings(), 6u);
}

TEST(BrowserDataStore, AFailedListingIsNotCached) {
    BrowserFixture f;
    Nimbrel::SAXRecordList records, meta;
    std::string error;
    for (const char* action : {"notxml", "drop"}) {
        SCOPED_TRACE(action);
        // The previous pass ends with a good listing in the cache. Without this clear the "drop"
        // pass would be answered from there and never meet its scripted failure.
        f.store.clearCache();
        f.server.scriptFailure({"/core/getfilelist", action});
        const size_t before = f.listings();
        EXPECT_FALSE(f.store.getFileList("/alice/Docs", records, meta, error, false, false));
        EXPECT_FALSE(f.store.isCached("/alice/Docs"));
        ASSERT_TRUE(f.store.getFileList("/alice/Docs", records, meta, error, false, false));
        // One request failed and one succeeded: the count goes from 0 to 2 in the first pass and
        // from 2 to 4 in the second. A hidden retry inside the store would make it larger.
        EXPECT_EQ(f.listings(), before + 2);
        EXPECT_EQ(names(records), (std::vector<std::string>{"a.txt", "b.txt"}));
    }

    // A refresh that fails has dropped the old listing; the next look asks the server again.
    f.server.scriptFailure({"/core/getfilelist", "notxml"});
    // The loop left this path cached, so the refresh flag is what forces the request that meets
    // the scripted reply.
    EXPECT_FALSE(f.store.getFileList("/alice/Docs", records, meta, error, true, false));
    EXPECT_FALSE(f.store.isCached("/alice/Docs"));

    // An expired session is a failure, never an empty folder in the cache.
    f.server.clearSessions("alice");
    EXPECT_FALSE(f.store.getFileList("/alice/Docs", records, meta, error, false, false));
    EXPECT_FALSE(f.store.isCached("/alice/Docs"));
}

TEST(BrowserDataStore, FileStateAsksForTheLockStates) {
    BrowserFixture f;
    // The lock is set directly on the server, so the store can learn of it only from the listing
    // reply.
    f.server.lockAs("/alice/Docs/a.txt", "alice");
    Nimbrel::SAXRecordList records, meta;
    std::string error;
    ASSERT_TRUE(f.store.getFileList("/alice/Docs", records, meta, error, false, true));
    const auto request = f.server.requests("/core/getfilelist").back();
    EXPECT_NE(request.body.find("filestate=1"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("showhidden=0"), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find("fc="), std::string::npos) << request.body;
    ASSERT_EQ(records.size(), 2u);
    // The listing is in name order, so index 0 is the locked a.txt and index 1 the untouched
    // b.txt.
    EXPECT_EQ(Nimbrel::recordValue(records[0], "filestate"), "locked");
    EXPECT_EQ(Nimbrel::recordValue(records[1], "filestate"), "normal");
}

TEST(BrowserDataStore, CreateFolderSendsTheCurrentUtcTimeEncodedOnce) {
    BrowserFixture f;
    // The two clock readings bracket the call, so the check holds even if the second changes
    // during it. A folder stamped with local time one hour ahead of UTC would land 3600 seconds
    // outside the window.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(f.store.createFolder("/alice/Docs", "New & Old"));
    const std::time_t after = std::time(nullptr);

    const auto request = f.server.requests("/app/explorer/createfolder").back();
    // Expects the space as %20 and each colon as %3A. Encoding twice would turn the percent sign
    // itself into %25, giving %2520 and %253A, which this pattern rejects.
    const std::regex shape("(^|&)date=[0-9]{4}-[0-9]{2}-[0-9]{2}%20[0-9]{2}%3A[0-9]{2}%3A[0-9]{2}(&|$)");
    EXPECT_TRUE(std::regex_search(request.body, shape)) << request.body;
    // The "&" in the name must arrive as %26. Sent raw, it would end the name field after "New ".
    EXPECT_NE(request.body.find("name=New%20%26%20Old"), std::string::npos) << request.body;
    const auto item = f.server.item("/alice/Docs/New & Old");
    ASSERT_EQ(item.at("type"), "folder");
    const long long modified = std::stoll(item.at("modified"));
    EXPECT_GE(modified, static_cast<long long>(before));
    EXPECT_LE(modified, static_cast<long long>(after));

    // A refusal leaves the server's reason for the browser's message.
    EXPECT_FALSE(f.store.createFolder("/alice/Docs", "New & Old"));
    EXPECT_FALSE(f.store.takeLastError().empty());
    EXPECT_FALSE(f.store.createFolder("/SHARED", "x"));
    EXPECT_EQ(f.store.takeLastError(), "Access denied");
    // Reading the error also clears it, so an old reason cannot be shown for a later operation.
    EXPECT_EQ(f.store.takeLastError(), "");
}

// The steps build on each other: the copy made first is renamed, moved back to Docs as moved.txt,
// used for the refused move and finally deleted. Changing the order breaks the later expectations.
TEST(BrowserDataStore, ItemOperationsReachTheServer) {
    BrowserFixture f;
    ASSERT_TRUE(f.store.copyFile("/alice/Docs", "a.txt", "/alice/Other"));
    EXPECT_EQ(f.server.fileContent("/alice/Other/a.txt"), "alpha");
    EXPECT_EQ(f.server.fileContent("/alice/Docs/a.txt"), "alpha");

    ASSERT_TRUE(f.store.renameFile("/alice/Other", "a.txt", "renamed.txt"));
    EXPECT_FALSE(f.server.exists("/alice/Other/a.txt"));
    EXPECT_EQ(f.server.fileContent("/alice/Other/renamed.txt"), "alpha");

    // Takes two full paths, so one call changes both the folder and the name. renameFile takes a
    // folder and two names and stays within that folder.
    ASSERT_TRUE(f.store.renameOrMove("/alice/Other/renamed.txt", "/alice/Docs/moved.txt"));
    EXPECT_EQ(f.server.fileContent("/alice/Docs/moved.txt"), "alpha");
    EXPECT_FALSE(f.server.exists("/alice/Other/renamed.txt"));

    // Moving onto an existing item never replaces it.
    EXPECT_FALSE(f.store.renameOrMove("/alice/Docs/moved.txt", "/alice/Docs/b.txt"));
    EXPECT_FALSE(f.store.takeLastError().empty());
    EXPECT_EQ(f.server.fileContent("/alice/Docs/b.txt"), "beta");
    EXPECT_EQ(f.server.fileContent("/alice/Docs/moved.txt"), "alpha");
    const auto move = f.server.requests("/app/explorer/renameormove").back();
    // The request carries no overwrite field, which leaves the server to refuse the move. Sending
    // one could cost the user b.txt.
    EXPECT_EQ(move.body.find("overwrite"), std::string::npos) << move.body;

    ASSERT_TRUE(f.store.lockFile("/alice/Docs/b.txt"));
    auto item = f.server.item("/alice/Docs/b.txt");
    EXPECT_EQ(item.at("lockedby"), "alice");
    EXPECT_EQ(item.at("readlock"), "1");
    const auto lock = f.server.requests("/core/lock").back();
    EXPECT_EQ(lock.body.find("expiration"), std::string::npos) << lock.body;
    ASSERT_TRUE(f.store.unlockFile("/alice/Docs/b.txt"));
    EXPECT_EQ(f.server.item("/alice/Docs/b.txt").count("lockedby"), 0u);
    EXPECT_FALSE(f.store.unlockFile("/alice/Docs/b.txt"));
    // Each failing call is followed by its own read of the error, so the text checked belongs to
    // that call and not to an earlier one.
    EXPECT_EQ(f.store.takeLastError(), "File is not locked");

    ASSERT_TRUE(f.store.deleteFile("/alice/Docs", "moved.txt"));
    EXPECT_FALSE(f.server.exists("/alice/Docs/moved.txt"));
    EXPECT_FALSE(f.store.deleteFile("/alice/Docs", "moved.txt"));
    EXPECT_EQ(f.store.takeLastError(), "File not found");
    EXPECT_FALSE(f.store.renameFile("/alice/Docs", "gone.txt", "x.txt"));
    EXPECT_EQ(f.store.takeLastError(), "File not found");
    EXPECT_FALSE(f.store.copyFile("/alice/Docs", "a.txt", "/SHARED"));
    EXPECT_EQ(f.store.takeLastError(), "Access denied");
}

TEST(BrowserDataStore, DownloadsLandWholeOrNotAtAll) {
    BrowserFixture f;
    const std::string payload = noiseBytes(300000, 11);
    f.server.putFile("/alice/Docs/big.bin", payload);
    const std::string target = f.dir / "big.bin";
    const std::string oldLink = f.dir / "old-link";
    writeFile(target, "the user's old copy");
    // A second hard link to the old file. Writing into the target in place would change the text
    // seen through this name too, while replacing the target by a rename leaves it alone.
    ASSERT_EQ(::link(target.c_str(), oldLink.c_str()), 0);
    std::atomic<bool> cancel{false};
    std::string message;

    // A reply cut off halfway, and a cancelled download: the old file stays as it was.
    f.server.scriptFailure({"/core/downloadfile", "short"});
    EXPECT_FALSE(f.store.downloadFile("/alice/Docs/big.bin", "big.bin", target, message, &cancel));
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(readFile(target), "the user's old copy");
    // Set before the call, so the download is already cancelled when it starts and the result does
    // not depend on timing.
    cancel = true;
    EXPECT_FALSE(f.store.downloadFile("/alice/Docs/big.bin", "big.bin", target, message, &cancel));
    EXPECT_EQ(readFile(target), "the user's old copy");
    cancel = false;
    // Emptied so that the check below can only be satisfied by a message from this failure, not by
    // one left from the downloads above.
    message.clear();
    EXPECT_FALSE(
        f.store.downloadFile("/alice/Docs/none.bin", "none.bin", f.dir / "none.bin", message, &cancel));
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(fileExists(f.dir / "none.bin"));
    // After three failed downloads the folder holds only the two files the test made, so no
    // partial or temporary file was left behind.
    EXPECT_EQ(otherEntries(f.dir.path(), {"big.bin", "old-link"}), std::vector<std::string>{});

    // A good download replaces the file by a rename: the old file itself was never written to.
    const ino_t oldInode = inodeOf(target);
    ASSERT_TRUE(f.store.downloadFile("/alice/Docs/big.bin", "big.bin", target, message, &cancel)) << message;
    EXPECT_EQ(readFile(target), payload);
    EXPECT_NE(inodeOf(target), oldInode);
    EXPECT_EQ(readFile(oldLink), "the user's old copy");
    EXPECT_EQ(otherEntries(f.dir.path(), {"big.bin", "old-link"}), std::vector<std::string>{});
    const auto request = f.server.requests("/core/downloadfile").back();
    // The earlier download was cut off halfway, yet this one asks for the whole file and does not
    // resume from a partial copy.
    EXPECT_EQ(request.header("Range"), "");
}

TEST(BrowserDataStore, DownloadForEditingOpensNoExecutable) {
    // Stands in for the desktop's launcher: it notes what would have been opened and reports
    // success, so nothing really starts during the test. Running a command always reports failure.
    struct Recorder : Platform::Launcher {
        bool open(const std::string& target, std::string*) override {
            std::lock_guard<std::mutex> g(lock);
            opened.push_back(target);
            return true;
        }
        bool run(const std::vector<std::string>&, std::string*) override { return false; }
        std::mutex lock;
        std::vector<std::string> opened;
    };
    auto recorder = std::make_shared<Recorder>();
    Platform::setLauncher(recorder);
    BrowserFixture f;
    f.server.putFile("/alice/Docs/notes.txt", "text to edit");
    f.server.putFile("/alice/Docs/run.sh", "#!/bin/sh\necho hi\n");
    const std::string root = f.dir / "webedit";
    ASSERT_TRUE(f.store.downloadForEditing(root, "/alice/Docs/notes.txt"));
    ASSERT_TRUE(f.store.downloadForEditing(root, "/alice/Docs/run.sh"));
    // Takes the recorder out of use for later tests. The test's own shared pointer keeps it alive,
    // so its list can still be read below.
    Platform::setLauncher(nullptr);

    ASSERT_EQ(recorder->opened.size(), 2u);
    EXPECT_EQ(readFile(recorder->opened[0]), "text to edit");
    // Compares only from the last "/" on, so the file must keep its name while the folder it was
    // placed in stays open.
    EXPECT_EQ(recorder->opened[0].substr(recorder->opened[0].rfind('/')), "/notes.txt");
    // The script's folder is shown, not the script.
    EXPECT_TRUE(Poco::File(recorder->opened[1]).isDirectory());
    EXPECT_EQ(readFile(recorder->opened[1] + "/run.sh"), "#!/bin/sh\necho hi\n");
    // The mask 0111 covers the execute bits of owner, group and others. Mode 0644 gives 0 and
    // passes; 0755 gives 0111 and fails.
    EXPECT_EQ(fileMode(recorder->opened[1] + "/run.sh") & 0111, 0);
}

TEST(BrowserDataStore, FavouritesOfTheFavouritesKind) {
    BrowserFixture f;
    f.server.setFavoriteList("alice", "7", "Work", {"/alice/Docs/a.txt"});
    f.server.setFavoriteList("alice", "8", "Seen", {"/alice/Docs/b.txt"}, "recent");
    Nimbrel::SAXRecordList lists, entries;
    ASSERT_TRUE(f.store.getFavoriteLists(lists));
    // The server has two lists for alice, but the one created with kind "recent" must be left out,
    // so only list 7 comes back.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Nimbrel::recordValue(lists[0], "id"), "7");
    EXPECT_EQ(Nimbrel::recordValue(lists[0], "name"), "Work");
    ASSERT_TRUE(f.store.getFavoritesInList("7", entries));
    EXPECT_EQ(names(entries), std::vector<std::string>{"a.txt"});
}

namespace {

// Runs each job on the default thread pool, as the browser does; a job ends only when the test
// opens its gate.
class GatedOwner : public SimulCallbackBase {
public:
    GatedOwner() : method_(this, &GatedOwner::run) {}
    ~GatedOwner() override { open(); }

    // Notes the name before handing the job over, so started() shows it as soon as this returns,
    // in the order of the calls. The active method returns its result without waiting for the run,
    // and run() never takes lock_, so holding it here cannot block the job.
    TransferResult startJob(const ActiveThreadContext& job) override {
        std::lock_guard<std::mutex> g(lock_);
        started_.push_back(job.name);
        return method_(job);
    }
    void open() { gate_.set(); }
    std::vector<std::string> started() {
        std::lock_guard<std::mutex> g(lock_);
        return started_;
    }

private:
    ActiveThreadContext run(const ActiveThreadContext& job) {
        gate_.wait();
        ActiveThreadContext done(job);
        done.ok = true;
        return done;
    }
    Poco::ActiveMethod<ActiveThreadContext, ActiveThreadContext, GatedOwner, TransferJobStarter<GatedOwner>>
        method_;
    // Made with false, the event does not reset itself: once opened, the gate stays open for later
    // jobs. With an auto-reset event only "running" would get through, and "one" would hang in the
    // last wait of the test.
    Poco::Event gate_{false};
    std::mutex lock_;
    std::vector<std::string> started_;
};

// The remote path need not exist on the server, because GatedOwner finishes a job without
// transferring anything.
ActiveThreadContext namedJob(const std::string& name) {
    ActiveThreadContext job;
    job.mode = TRANSFER_DOWNLOAD;
    job.name = name;
    job.remotePath = "/alice/Docs/" + name;
    return job;
}

std::vector<std::string> pendingNames(const KwBrowserDataStore& store) {
    std::vector<std::string> out;
    for (const auto& job : store.getPendingJobs()) out.push_back(job.name);
    return out;
}

}  // namespace

TEST(BrowserDataStore, PendingJobsStartOldestFirstWhenThePoolHasRoom) {
    TestServer server;
    server.addUser("alice", "secret");
    KwBrowserDataStore store;
    // Declared before the pool, which keeps a pointer to it, so the owner is destroyed after the
    // pool.
    GatedOwner owner;
    KwSimulWorker pool(&owner, 1, configFor(server, {{"password", "secret"}}));
    boost::shared_ptr<Nimbrel::MwConnector> connector;
    ASSERT_EQ(pool.addConnector(connector), 1);

    // Nothing queued: nothing happens.
    store.startPendingJob(pool);
    EXPECT_TRUE(owner.started().empty());

    // The pool's one slot is busy: all three wait.
    ActiveThreadContext running = namedJob("running");
    // Takes the pool's only slot. The gate is still closed, so the job holds that slot until the
    // test opens it.
    ASSERT_TRUE(pool.waitForJob(running));
    for (const char* name : {"one", "two", "three"}) store.addPendingJob(namedJob(name));
    // Has to return at once when the pool is full. If it waited for a slot the test would hang,
    // since the gate is opened only further down.
    store.startPendingJob(pool);
    EXPECT_EQ(pendingNames(store), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(owner.started(), std::vector<std::string>{"running"});

    // Room again: the oldest starts, on a slot connector of the pool, and the others move up.
    owner.open();
    // Opening the gate only lets the job finish; this wait makes sure it has, so that the slot is
    // free before the queue is tried again.
    ASSERT_TRUE(pool.waitForAllJobs());
    store.startPendingJob(pool);
    EXPECT_EQ(owner.started(), (std::vector<std::string>{"running", "one"}));
    // One call starts at most one job: "two" and "three" stay queued even though "one" may finish
    // at once behind the open gate.
    EXPECT_EQ(pendingNames(store), (std::vector<std::string>{"two", "three"}));
    // Lets "one" finish before the pool and its owner go out of scope.
    EXPECT_TRUE(pool.waitForAllJobs());
}
