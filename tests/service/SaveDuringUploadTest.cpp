// Another device saves a file of the name this client is sending. A file large enough to go up in
// pieces is looked at on the server just before its last piece: a save of another device's there
// since (a new file of that name, or a newer version of the one edited here) is not written over;
// both are kept as a conflict (this file in place, the other version beside it as a conflict copy,
// the server keeping the other version), and this file goes up once the user resolves it. A file
// sent whole that another device edits right after, before this client has recorded the upload,
// is still what was sent, no change of the user's: the other device's version replaces it.
// Each case holds a request at the test server (its scripted hold) while the other device saves,
// over HTTP and HTTPS. The server writes an item's "size" for people ("300.00 KB"), the bytes in
// "fullsize": the look reads those, from the file information record or from the folder's
// listing; a server that gives neither the bytes nor the time stops the upload until a server pass
// has brought the other version here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;

namespace {
namespace saveduringupload {

const char* const kNotSentOver = "Kw Not sent over another device's save";
const char* const kNotTold = "Failed: the server's item could not be told from another device's save";
const char* const kSkipConflict = "Kw Recently Updated: Skip Creating Conflict File ";
// Larger than what goes up in one request (20 MiB): it goes in two pieces.
constexpr std::size_t kLargeFile = 21u << 20;
// 300 KiB of other bytes.
std::string savedOnThePhone() {
    std::string bytes;
    while (bytes.size() < 300u << 10) bytes += "saved on the phone meanwhile ";
    bytes.resize(300u << 10);
    return bytes;
}

// "é" composed, and decomposed ("e" and a combining acute accent).
const std::string kComposedE = "\xC3\xA9";
const std::string kDecomposedE = "e\xCC\x81";

std::string spelt(const std::string& name, const std::string& e) {
    std::string out;
    for (char c : name) out += c == '@' ? e : std::string(1, c);
    return out;
}

using Tree = std::map<std::string, std::string>;

// Large contents by their size and first bytes, so that a failure stays readable.
std::string shown(const Tree& tree) {
    std::string text;
    for (const auto& [path, content] : tree)
        text += path + "=" +
                (content.size() > 64
                     ? "<" + std::to_string(content.size()) + " bytes: " + content.substr(0, 24) + ">"
                     : content) +
                "; ";
    return text;
}

// 21 MiB of a text that names who wrote it.
std::string largeContent(const std::string& who) {
    std::string bytes;
    bytes.reserve(kLargeFile);
    while (bytes.size() < kLargeFile) bytes += who + " ";
    bytes.resize(kLargeFile);
    return bytes;
}

class SaveDuringUpload : public ::testing::Test {
protected:
    explicit SaveDuringUpload(bool https) : server(TestServer::Options{https, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        phone.putFile("phone", "/alice/Docs/other.txt", "another file", 1700000000);
        local = install.root() + "/Docs";
        makeDirs(local);
    }

    // Starts the service and waits until the local tree is `expected` and it has settled.
    void startSynced(const Tree& expected) {
        install.writeRunnableSettings(quickPassSettings(false));
        if (server.https()) install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        service = install.start();
        ASSERT_TRUE(eventually([&] { return !service->running() || hereTree() == expected; }))
            << "here: " << shown(hereTree()) << "\n"
            << log();
        ASSERT_TRUE(service->running()) << install.seen(*service);
        ASSERT_NO_FATAL_FAILURE(settle());
    }

    // Waits until two more checks of the folder and two more server passes have run.
    void settle() {
        const int scans = occurrences(log(), "MwA: Ending Activity");
        const std::size_t passes = folderRequests(server);
        ASSERT_TRUE(eventually([&] {
            return !service->running() || (occurrences(log(), "MwA: Ending Activity") >= scans + 2 &&
                                           folderRequests(server) >= passes + 2);
        })) << log();
        ASSERT_TRUE(service->running()) << install.seen(*service);
    }

    // Waits until both trees are as expected, lets scans and passes run, and checks they stayed so.
    void expectTrees(const Tree& here, const Tree& onServer) {
        ASSERT_TRUE(eventually([&] {
            return !service->running() || (hereTree() == here && serverTree() == onServer);
        })) << "here: "
            << shown(hereTree()) << "\non the server: " << shown(serverTree()) << "\n"
            << install.seen(*service);
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(shown(hereTree()), shown(here)) << log();
        EXPECT_EQ(shown(serverTree()), shown(onServer)) << log();
    }

    // Waits until the request the hold keeps is in the request log: `count` requests of `path`.
    void waitForHeld(const std::string& path, std::size_t count) {
        ASSERT_TRUE(eventually([&] { return !service->running() || server.requests(path).size() >= count; }))
            << path << " never asked for\n"
            << log();
        ASSERT_TRUE(service->running()) << install.seen(*service);
    }

    void stop() { stopInOrder(*service); }

    // A conflict copy's stamp (the server's time in this machine's zone) is left out of its name.
    Tree hereTree() const { return syncFolderTreeUnstamped(local); }
    Tree serverTree() { return server.contentsBelow("/alice/Docs"); }
    std::string log() const { return install.syncLogOfLastStart(); }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    std::string local;
    std::unique_ptr<ChildProcess> service;
};

// ---- An upload in pieces ------------------------------------------------------------------------

// What the server's item records hold besides "size" (a text for people).
enum class ItemRecords {
    full,          // "fullsize" and "modifiedepoch" in the file information and in listings
    infoAsListed,  // file information only with "name", "size", "type", "modified" and "ext"
    neither,       // no "fullsize" nor "modifiedepoch" anywhere; "modified" in the server's display form
};

struct LongUpload {
    const char* what;
    std::string name;  // '@' for "é", decomposed on this disk
    bool edit;         // the file was synced before (the phone's), and is edited here; else new here
    bool holdCheck;    // the phone saves while the look before the last piece is held; else the first piece
    bool https;
    ItemRecords records = ItemRecords::full;
};

void PrintTo(const LongUpload& row, std::ostream* out) { *out << row.what; }

class SaveDuringALongUpload : public SaveDuringUpload, public ::testing::WithParamInterface<LongUpload> {
protected:
    SaveDuringALongUpload() : SaveDuringUpload(GetParam().https) {}
};

// The phone saves the name while this client's file goes up in pieces: the last piece is not
// sent, the phone's version comes here as a conflict copy beside the file, the server keeps it,
// and nothing the service logs takes the phone's version for this client's own upload. Resolved
// here (the copy removed), this file goes up over it.
TEST_P(SaveDuringALongUpload, BothAreKeptAsAConflict) {
    const LongUpload& row = GetParam();
    const std::string here = spelt(row.name, kDecomposedE);
    const std::string onServer = spelt(row.name, kComposedE);
    const std::string serverPath = "/alice/Docs/" + onServer;
    const std::string copy = spelt(row.name.substr(0, row.name.rfind('.')), kComposedE) + "(Conflict)" +
                             row.name.substr(row.name.rfind('.'));
    const std::vector<std::string> exact{"fullsize", "modifiedepoch"};
    if (row.records == ItemRecords::infoAsListed)
        server.leaveOutItemFields(
            {"fullsize", "modifiedepoch", "path", "dirpath", "fullfilename", "id", "version"}, {});
    if (row.records == ItemRecords::neither) server.leaveOutItemFields(exact, exact);
    Tree before{{"other.txt", "another file"}};
    if (row.edit) {
        phone.putFile("phone", serverPath, "the first version", 1700000100);
        before[onServer] = "the first version";
    }
    ASSERT_NO_FATAL_FAILURE(startSynced(before));

    const std::string ours = largeContent("saved here");
    if (row.holdCheck) {
        TestServer::Failure hold{"/core/fileinfo", "hold"};
        hold.param = "file";
        hold.value = serverPath;
        server.scriptFailure(hold);
    } else {
        TestServer::Failure hold{"/upload", "hold"};
        hold.param = "offset";
        hold.value = "0";
        server.scriptFailure(hold);
    }
    const std::size_t looks = server.requests("/core/fileinfo").size();
    const std::size_t uploads = server.requests("/upload").size();
    // Saved whole into place, as an editor saves, so that no scan finds it half written.
    writeFile(install.root() + "/saving", ours);
    ASSERT_EQ(::rename((install.root() + "/saving").c_str(), (local + "/" + here).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(
        waitForHeld(row.holdCheck ? "/core/fileinfo" : "/upload", (row.holdCheck ? looks : uploads) + 1));
    const std::string phones = savedOnThePhone();
    phone.putFile("phone", serverPath, phones, 1700000500);
    server.clearFailures();

    Tree kept{{"other.txt", "another file"}, {here, ours}, {copy, phones}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(kept, {{"other.txt", "another file"}, {onServer, phones}}));
    EXPECT_GE(occurrences(log(), row.records == ItemRecords::neither ? kNotTold : kNotSentOver), 1) << log();
    EXPECT_EQ(occurrences(log(), kSkipConflict + onServer), 0) << log();
    EXPECT_TRUE(server.requests("/app/explorer/deletefile").empty()) << log();

    // Resolved: the copy removed, this file goes up over the phone's version.
    std::string copyHere;
    for (const std::string& name : namesIn(local))
        if (name.find("(Conflict_") != std::string::npos) copyHere = name;
    ASSERT_FALSE(copyHere.empty());
    ASSERT_EQ(::unlink((local + "/" + copyHere).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(expectTrees({{"other.txt", "another file"}, {here, ours}},
                                        {{"other.txt", "another file"}, {onServer, ours}}));
    // Unknowable, the phone's version went as the look had last found it, a server pass before.
    if (row.records == ItemRecords::neither) {
        EXPECT_EQ(occurrences(log(), "a server pass ago: " + serverPath + " goes over it"), 1) << log();
    }
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SaveDuringALongUpload,
    ::testing::Values(LongUpload{"NewFileTheFirstPieceHeld", "report.bin", false, false, false},
                      LongUpload{"NewFileDecomposedTheFirstPieceHeld", "caf@.bin", false, false, false},
                      LongUpload{"NewFileDecomposedTheLookHeldOverHttps", "caf@.bin", false, true, true},
                      LongUpload{"EditTheLookHeld", "report.bin", true, true, false},
                      LongUpload{"EditTheFirstPieceHeldOverHttps", "report.bin", true, false, true},
                      LongUpload{"NewFileInfoAsListedTheFirstPieceHeld", "report.bin", false, false, false,
                                 ItemRecords::infoAsListed},
                      LongUpload{"NewFileDecomposedInfoAsListedTheLookHeld", "caf@.bin", false, true, false,
                                 ItemRecords::infoAsListed},
                      LongUpload{"NewFileNeitherTheFirstPieceHeld", "report.bin", false, false, false,
                                 ItemRecords::neither},
                      LongUpload{"NewFileDecomposedNeitherTheLookHeld", "caf@.bin", false, true, false,
                                 ItemRecords::neither},
                      LongUpload{"EditNeitherTheLookHeldOverHttps", "report.bin", true, true, true,
                                 ItemRecords::neither}),
    [](const ::testing::TestParamInfo<LongUpload>& info) { return std::string(info.param.what); });

// ---- An edit sent whole, and another device's edit right after --------------------------------

class EditRightAfterTheUpload : public SaveDuringUpload, public ::testing::WithParamInterface<bool> {
protected:
    EditRightAfterTheUpload() : SaveDuringUpload(GetParam()) {}
};

// notes.txt edited here goes up; the phone edits it on the server before this client's next pass
// has brought the upload back (that pass's delta held until the phone has saved). The file here is
// still what was sent: the phone's version replaces it, and no conflict is made.
TEST_P(EditRightAfterTheUpload, TheOtherDevicesVersionReplacesTheFileAsSent) {
    phone.putFile("phone", "/alice/Docs/notes.txt", "the first version", 1700000100);
    ASSERT_NO_FATAL_FAILURE(startSynced({{"other.txt", "another file"}, {"notes.txt", "the first version"}}));

    server.scriptFailure({"/upload", "hold"});
    const std::size_t uploads = server.requests("/upload").size();
    writeFile(local + "/notes.txt", "edited here");
    ASSERT_NO_FATAL_FAILURE(waitForHeld("/upload", uploads + 1));
    // The send step waits for the upload: no other request of the worker's comes before it ends.
    const std::size_t deltas = server.requests("/app/sync/getsyncdelta").size();
    server.scriptFailure({"/app/sync/getsyncdelta", "hold"});
    server.releaseHeld();
    ASSERT_NO_FATAL_FAILURE(waitForHeld("/app/sync/getsyncdelta", deltas + 1));
    ASSERT_EQ(server.fileContent("/alice/Docs/notes.txt"), "edited here");
    phone.putFile("phone", "/alice/Docs/notes.txt", "edited on the phone right after", 1700000900);
    server.clearFailures();

    const Tree synced{{"other.txt", "another file"}, {"notes.txt", "edited on the phone right after"}};
    ASSERT_NO_FATAL_FAILURE(expectTrees(synced, synced));
    EXPECT_GE(
        occurrences(log(), "Kw Changed on the server since it was sent from here: /alice/Docs/notes.txt"), 1)
        << log();
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(Protocols, EditRightAfterTheUpload, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Https" : "Http");
                         });

}  // namespace saveduringupload
}  // namespace
