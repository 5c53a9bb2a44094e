// The service against a server (or a proxy or sign-in portal in front of it) that answers an
// ended session in other words than its own 401: a 403, a sign-in page (HTTP 200), or the text
// "Invalid session". Each leads to one new sign-in and the folder syncs again; a server that goes
// on answering so after the new sign-in costs no sign-in at every pass; and a file whose upload
// in pieces an ended session cuts goes on from the last piece the server took and arrives. A
// session that worked and then ended (sessions that last a fixed time, or a proxy's refusal and
// then a real end) is signed in again at once each time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"

using namespace dunmere::test;

namespace {

using Tree = std::map<std::string, std::string>;

// The files directly in `folder` with their contents; the identity file left out.
Tree filesIn(const std::string& folder) {
    Tree tree;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return tree;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st;
        if (name == "." || name == ".." || name == ".dunmere-folder-id" ||
            ::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        try {
            tree[name] = readFile(folder + "/" + name);
        } catch (const std::exception&) {
            tree[name] = "<gone while read>";
        }
    }
    ::closedir(dir);
    return tree;
}

// `size` bytes of reproducible noise.
std::string noise(std::size_t size) {
    std::string data(size, '\0');
    unsigned x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// The size of one piece of an upload in pieces.
constexpr std::int64_t kPiece = 20971520;

// The value of a query parameter of `uri`; "" when it has none.
std::string queryValue(const std::string& uri, const std::string& key) {
    const std::string needle = key + "=";
    for (std::size_t at = uri.find('?'); at != std::string::npos; at = uri.find('&', at + 1)) {
        if (uri.compare(at + 1, needle.size(), needle) != 0) continue;
        const std::size_t start = at + 1 + needle.size();
        const std::size_t end = uri.find('&', start);
        return uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return "";
}

class EndedSession : public ::testing::Test {
protected:
    EndedSession() : phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        phone.putFile("phone", "/alice/Docs/keep.txt", "keep", 1700000000);
        local = install.root() + "/Docs";
        makeDirs(local);
    }

    std::string log() const { return install.syncLogOfLastStart(); }
    std::string seen() const {
        std::string text = "here:\n";
        for (const auto& [name, content] : filesIn(local))
            text += "  " + name + ": " +
                    (content.size() > 40 ? std::to_string(content.size()) + " bytes" : content) + "\n";
        return text + log();
    }
    std::size_t signIns() const { return server.requests("/core/loginguest").size(); }
    std::size_t folderLists() const { return folderRequests(server); }

    // Starts the service and waits until keep.txt is here and the start-up sign-ins are over.
    void start() {
        install.writeRunnableSettings(quickPassSettings(false));
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        const std::size_t requestsBeforeStart = server.requests().size();
        service = install.start();
        ASSERT_TRUE(eventually(
            [&] {
                return !service->running() || (filesIn(local) == Tree{{"keep.txt", "keep"}} &&
                                               startUpSignedIn(server, requestsBeforeStart));
            },
            [&] { return seen(); }));
        ASSERT_TRUE(service->running()) << service->errors();
    }
    // Saves a file into the sync folder whole, as an editor saves: a scan that found it half written
    // would send what it found.
    void save(const std::string& name, const std::string& bytes) {
        writeFile(install.root() + "/saving", bytes);
        ASSERT_EQ(::rename((install.root() + "/saving").c_str(), (local + "/" + name).c_str()), 0);
    }
    // The offsets of the upload requests of files of `size` bytes, in order.
    std::vector<std::string> offsets(std::size_t size) const {
        std::vector<std::string> out;
        for (const LoggedRequest& r : server.requests("/upload"))
            if (queryValue(r.uri, "filesize") == std::to_string(size))
                out.push_back(queryValue(r.uri, "offset"));
        return out;
    }
    // Waits until `more` folder lists have been asked for since `since`.
    void passes(std::size_t since, std::size_t more) {
        ASSERT_TRUE(eventually([&] { return folderLists() >= since + more; }, [&] { return seen(); }));
    }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    std::string local;
    std::unique_ptr<ChildProcess> service;
};

// The server signs the user out and answers in each of the forms in turn: one new sign-in each
// time, then the server's new file comes down, and no later pass signs in.
TEST_F(EndedSession, EachFormLeadsToOneNewSignInAndTheFolderSyncsAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    Tree expected{{"keep.txt", "keep"}};
    int n = 0;
    for (const std::string form : {"403", "page", "invalidsession"}) {
        SCOPED_TRACE(form);
        const std::size_t before = signIns();
        const int ended = occurrences(log(), "The server ended the session: signing in again after the pass");
        phone.setExpiredForm(form);
        server.clearSessions("alice");
        const std::string name = "new-" + std::to_string(++n) + ".txt";
        phone.putFile("phone", "/alice/Docs/" + name, name, 1700000000 + n);
        expected[name] = name;
        ASSERT_TRUE(eventually([&] { return filesIn(local) == expected; }, [&] { return seen(); }));
        ASSERT_NO_FATAL_FAILURE(passes(folderLists(), 4));
        EXPECT_EQ(signIns(), before + 1) << seen();
        EXPECT_EQ(occurrences(log(), "The server ended the session: signing in again after the pass"),
                  ended + 1);
    }
    stopInOrder(*service);
}

// Every folder request is answered so, the new session's too: one sign-in, then the session is
// kept and the wait told once, pass after pass. Once the server answers again the folder syncs,
// with no further sign-in; and the next such answer is signed in again at once.
TEST_F(EndedSession, AServerThatGoesOnAnsweringSoCostsOneSignInNotOneAtEveryPass) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Row {
        const char* what;
        std::string action;
        int status;
        std::string body;
    };
    const std::vector<Row> rows{
        {"403", "status", 403, "Forbidden"},
        {"a page", "notxml", 200, ""},
        {"Invalid session", "body", 200, "Invalid session"},
    };
    const std::string waits = "The server answers again as if the session had ended";
    Tree expected{{"keep.txt", "keep"}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t before = signIns();
        const int told = occurrences(log(), waits);
        for (const char* path : {"/app/sync/getsyncfolderlist", "/app/sync/getsyncfolderstatusset"})
            server.scriptFailure(TestServer::Failure(path, row.action, row.status, row.body, 0, 0, 0));
        ASSERT_NO_FATAL_FAILURE(passes(folderLists(), 6));
        EXPECT_EQ(signIns(), before + 1) << seen();
        EXPECT_EQ(occurrences(log(), waits), told + 1) << seen();

        server.clearFailures();
        const std::string name = "after-" + std::to_string(++n) + ".txt";
        phone.putFile("phone", "/alice/Docs/" + name, name, 1700000100 + n);
        expected[name] = name;
        ASSERT_TRUE(eventually([&] { return filesIn(local) == expected; }, [&] { return seen(); }));
        ASSERT_NO_FATAL_FAILURE(passes(folderLists(), 3));
        EXPECT_EQ(signIns(), before + 1) << seen();
    }
    stopInOrder(*service);
}

// A file of three pieces: the server holds the second piece while it signs the user out and
// starts answering with a sign-in page, so the look at the server's item before the third (last)
// piece meets the ended session. After one new sign-in the upload goes on with the third piece
// (the server kept the first two) and the file arrives whole; no piece is sent again.
TEST_F(EndedSession, AnUploadInPiecesAcrossAnEndedSessionGoesOnAndArrives) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string bytes = noise(static_cast<std::size_t>(2 * kPiece + 1024));
    TestServer::Failure hold("/upload", "hold");
    hold.param = "offset";
    hold.value = std::to_string(kPiece);
    server.scriptFailure(hold);
    const std::size_t before = signIns();
    // Saved whole: pieces of another size would not meet the hold.
    ASSERT_NO_FATAL_FAILURE(save("big.bin", bytes));

    ASSERT_TRUE(eventually([&] { return offsets(bytes.size()).size() == 2; }, [&] { return seen(); }));
    phone.setExpiredForm("page");
    server.clearSessions("alice");
    server.clearFailures();

    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/big.bin"); }, [&] { return seen(); }));
    EXPECT_TRUE(server.fileContent("/alice/Docs/big.bin") == bytes);
    const std::string third = std::to_string(2 * kPiece);
    EXPECT_EQ(offsets(bytes.size()), (std::vector<std::string>{"0", std::to_string(kPiece), third}));
    EXPECT_EQ(signIns(), before + 1) << seen();
    EXPECT_EQ(occurrences(log(), "goes on from " + third), 1) << seen();
    stopInOrder(*service);
}

// A server whose sessions last a fixed time (here: two uploads each), answering 401 "Authentication
// Failed" once it is over. The two small files use up the session, so the first piece of a file of
// three is refused; after the new sign-in two pieces go through and the session ends again at the
// third. That end comes right after a session that worked: the next sign-in comes at once, the
// upload goes on from the third piece and the file arrives whole, and later changes keep syncing
// as sessions go on ending. Never a wait of minutes.
TEST_F(EndedSession, SessionsThatLastAFixedTimeAreSignedInAgainEachTimeTheyEnd) {
    ASSERT_NO_FATAL_FAILURE(start());
    server.setSessionLife("/upload", 2);
    const std::size_t before = signIns();
    ASSERT_NO_FATAL_FAILURE(save("a.txt", "a"));
    ASSERT_NO_FATAL_FAILURE(save("b.txt", "b"));
    ASSERT_TRUE(
        eventually([&] { return server.exists("/alice/Docs/a.txt") && server.exists("/alice/Docs/b.txt"); },
                   [&] { return seen(); }));
    EXPECT_EQ(signIns(), before) << seen();

    const std::string bytes = noise(static_cast<std::size_t>(2 * kPiece + 1024));
    ASSERT_NO_FATAL_FAILURE(save("big.bin", bytes));
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/big.bin"); }, [&] { return seen(); }));
    EXPECT_TRUE(server.fileContent("/alice/Docs/big.bin") == bytes);
    const std::string second = std::to_string(kPiece), third = std::to_string(2 * kPiece);
    EXPECT_EQ(offsets(bytes.size()), (std::vector<std::string>{"0", "0", second, third, third})) << seen();
    EXPECT_EQ(signIns(), before + 2) << seen();
    EXPECT_EQ(occurrences(log(), "goes on from " + third), 1) << seen();

    // The session that took the third piece takes one more upload; the next ends it, and the
    // file goes with the pass after the sign-in. The phone's file comes down meanwhile.
    ASSERT_NO_FATAL_FAILURE(save("c.txt", "c"));
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/c.txt"); }, [&] { return seen(); }));
    ASSERT_NO_FATAL_FAILURE(save("d.txt", "d"));
    phone.putFile("phone", "/alice/Docs/from-phone.txt", "from the phone", 1700000200);
    ASSERT_TRUE(eventually(
        [&] { return server.exists("/alice/Docs/d.txt") && filesIn(local).count("from-phone.txt") == 1; },
        [&] { return seen(); }));
    EXPECT_EQ(server.fileContent("/alice/Docs/d.txt"), "d");
    EXPECT_EQ(signIns(), before + 3) << seen();
    EXPECT_EQ(occurrences(log(), "The server answers again as if the session had ended"), 0) << seen();
    stopInOrder(*service);
}

// One upload refused with a 403, as a proxy in front of the server refuses: a new sign-in, and
// the file goes in the new session. Then, well within five minutes, the server really ends the
// session (401): that session worked, so it is signed in again at once and syncing goes on both
// ways.
TEST_F(EndedSession, AProxysRefusalAndThenARealEndAreEachSignedInAgainAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::size_t before = signIns();
    server.scriptFailure({"/upload", "status", 403, "<html><body>Forbidden</body></html>"});
    ASSERT_NO_FATAL_FAILURE(save("a.txt", "a"));
    ASSERT_TRUE(eventually([&] { return server.exists("/alice/Docs/a.txt"); }, [&] { return seen(); }));
    EXPECT_EQ(server.requests("/upload").size(), 2u) << seen();
    EXPECT_EQ(signIns(), before + 1) << seen();

    server.clearSessions("alice");
    phone.putFile("phone", "/alice/Docs/from-phone.txt", "from the phone", 1700000200);
    ASSERT_NO_FATAL_FAILURE(save("b.txt", "b"));
    ASSERT_TRUE(eventually(
        [&] { return server.exists("/alice/Docs/b.txt") && filesIn(local).count("from-phone.txt") == 1; },
        [&] { return seen(); }));
    EXPECT_EQ(filesIn(local)["from-phone.txt"], "from the phone");
    EXPECT_EQ(signIns(), before + 2) << seen();
    EXPECT_EQ(occurrences(log(), "The server answers again as if the session had ended"), 0) << seen();
    stopInOrder(*service);
}

}  // namespace
