// A folder made one-way by a configuration the server pushes, after it synced both ways: from
// then on nothing of the local side reaches the server, neither in the pass right after the push
// nor after the account tool has stored the same folder pair again. The server's versions take
// the place of local edits (the edits go to the Trash) and deleted files come back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

const char* const kOneWayFolder = "/alice/Team";

// The stored sync type of the folder; -1 when there is no row (or the file is busy).
int storedSyncType(const std::string& database, const std::string& folder) {
    try {
        wxSQLite3Database db;
        db.Open(database);
        wxSQLite3Statement query = db.PrepareStatement("select SYNCTYPE from LIMITPATHS where PATH = ?;");
        query.Bind(1, folder);
        wxSQLite3ResultSet rows = query.ExecuteQuery();
        return rows.NextRow() ? rows.GetInt(0) : -1;
    } catch (const wxSQLite3Exception&) {
        return -1;
    }
}

// How many live records of the folder are stored; -1 while the file is busy.
long long storedRecordCount(const std::string& database, const std::string& folder) {
    try {
        wxSQLite3Database db;
        db.Open(database);
        wxSQLite3Statement query =
            db.PrepareStatement("select count(*) from OBJECT where SYNCFOLDER = ? and ISDELETED = 0;");
        query.Bind(1, folder);
        wxSQLite3ResultSet rows = query.ExecuteQuery();
        return rows.NextRow() ? rows.GetInt64(0) : 0;
    } catch (const wxSQLite3Exception&) {
        return -1;
    }
}

// A file's bytes; "" while it is not there (a file put back is briefly absent).
std::string bytesOf(const std::string& path) {
    try {
        return fileExists(path) ? readFile(path) : std::string();
    } catch (...) {
        return std::string();
    }
}

}  // namespace

TEST(OneWayPush, APushedOneWayFolderSendsNothingAndTheAccountToolKeepsItOneWay) {
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    SyncServerControl phone(server);
    const std::string folder = kOneWayFolder;
    phone.makeFolder("phone", folder);
    phone.putFile("phone", folder + "/plan.txt", "the server's plan", 1700000000);
    phone.putFile("phone", folder + "/readme.txt", "read me", 1700000000);

    ServiceInstall install;
    const std::string local = install.root() + "/Team";
    const std::string database = install.data() + "/dunmere.db";
    install.writeRunnableSettings({{"syncfrequency", Variant(0)}, {"allowcentralmgmt", Variant(true)}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", folder, local);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";

    auto runUntil = [&](const std::string& stage, const std::function<bool()>& done) {
        SCOPED_TRACE(stage);
        auto service = install.start();
        const bool reached = eventually([&] { return done() || !service->running(); });
        EXPECT_TRUE(reached) << install.seen(*service);
        EXPECT_TRUE(service->running()) << install.seen(*service);
        service->signal(SIGTERM);
        EXPECT_EQ(service->waitExit(120000), std::optional<int>(0)) << service->errors();
    };
    auto serverChanges = [&] {
        std::size_t n = 0;
        for (const char* path : {"/upload", "/app/explorer/createfolder", "/app/explorer/deletefile",
                                 "/app/explorer/renamefile"})
            n += server.requests(path).size();
        return n;
    };
    std::size_t changesBefore = 0;
    auto changeLocally = [&](const std::string& edit, const std::string& added) {
        writeFile(local + "/plan.txt", edit);
        writeFile(local + "/" + added, "made here");
        ::unlink((local + "/readme.txt").c_str());
    };
    // Waits until the local changes are undone and, put on the server only then, a file of the
    // phone has arrived: the send pass that undid them has ended, whatever it would have sent.
    auto undoneAndAfter = [&](const std::string& fromPhone) {
        bool put = false;
        return [&, fromPhone, put]() mutable {
            if (serverChanges() != changesBefore) return true;
            const bool undone = storedSyncType(database, folder) == 1 && fileExists(local + "/readme.txt") &&
                                bytesOf(local + "/plan.txt") == "the server's plan";
            if (undone && !put) {
                phone.putFile("phone", folder + "/" + fromPhone, "from the phone", 1700000100);
                put = true;
            }
            return put && fileExists(local + "/" + fromPhone);
        };
    };

    // Two-way first.
    runUntil("first sync", [&] {
        return fileExists(local + "/plan.txt") && fileExists(local + "/readme.txt") &&
               storedRecordCount(database, folder) >= 2;
    });
    ASSERT_FALSE(::testing::Test::HasFailure());
    changesBefore = serverChanges();

    // Pushed while the service is stopped: the next start applies it before its worker starts.
    server.queueRmcCommand("alice", "oneway-1", "10013", "",
                           "<xml><dunmere><limit_folder_count>1</limit_folder_count><limit_folder_1>" +
                               folder + "|" + local + "|0|1|0</limit_folder_1></dunmere></xml>");
    changeLocally("my edit", "mine.txt");
    runUntil("after the push", undoneAndAfter("from-phone-1.txt"));
    EXPECT_EQ(storedSyncType(database, folder), 1);

    // The same pair stored again by the account tool stays one-way.
    std::string printed;
    ASSERT_EQ(install.accountTool(server.url(), "alice", "secret", folder, local, &printed), 0) << printed;
    EXPECT_EQ(storedSyncType(database, folder), 1);
    changeLocally("my second edit", "mine-2.txt");
    runUntil("after the account tool", undoneAndAfter("from-phone-2.txt"));

    EXPECT_EQ(serverChanges(), changesBefore);
    EXPECT_EQ(server.fileContent(folder + "/plan.txt"), "the server's plan");
    EXPECT_EQ(server.fileContent(folder + "/readme.txt"), "read me");
    for (const char* added : {"/mine.txt", "/mine-2.txt"}) {
        EXPECT_FALSE(server.fileInfo(folder + added).exists) << added;
        EXPECT_EQ(readFile(local + added), "made here") << "a new file stays on the disk";
    }
}
