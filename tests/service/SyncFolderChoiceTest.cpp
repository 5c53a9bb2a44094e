// Choosing another local folder for a server folder that has synced already, through the account
// tool or through a configuration pushed by the server: nothing is deleted on the server, the new
// folder gets the server's items, its own items go up as new, and a local file that differs from
// the server's one keeps both versions.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <set>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

const char* const kServerFolder = "/alice/Demo";

// Whether the folder's status set and at least `records` of its records are stored: the pass
// that brought them has ended.
bool folderStored(const std::string& database, const std::string& folder, long long records) {
    if (!fileExists(database)) return false;
    try {
        wxSQLite3Database db;
        db.Open(database);
        wxSQLite3Statement status = db.PrepareStatement("select count(*) from SYNCFOLDERS where NAME = ?;");
        status.Bind(1, folder);
        wxSQLite3ResultSet statusRows = status.ExecuteQuery();
        if (!statusRows.NextRow() || statusRows.GetInt64(0) != 1) return false;
        wxSQLite3Statement objects =
            db.PrepareStatement("select count(*) from OBJECT where SYNCFOLDER = ? and ISDELETED = 0;");
        objects.Bind(1, folder);
        wxSQLite3ResultSet objectRows = objects.ExecuteQuery();
        return objectRows.NextRow() && objectRows.GetInt64(0) >= records;
    } catch (const wxSQLite3Exception&) {
        return false;  // busy while the service writes: look again
    }
}

// The names in a folder that start with `prefix`.
std::set<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0) names.insert(name);
    }
    ::closedir(dir);
    return names;
}

struct NewLocalFolder {
    const char* name;
    // Points kServerFolder at `folder` while the service is stopped.
    std::function<void(const ServiceInstall&, TestServer&, const std::string& folder)> choose;
};

void PrintTo(const NewLocalFolder& way, std::ostream* out) { *out << way.name; }

const NewLocalFolder kWays[] = {
    {"AccountTool",
     [](const ServiceInstall& install, TestServer& server, const std::string& folder) {
         std::string printed;
         ASSERT_EQ(install.accountTool(server.url(), "alice", "secret", kServerFolder, folder, &printed), 0)
             << printed;
         EXPECT_NE(printed.find("its next sync is a first sync"), std::string::npos) << printed;
     }},
    // Carried out by the next start, before its worker starts.
    {"PushedConfiguration",
     [](const ServiceInstall&, TestServer& server, const std::string& folder) {
         server.queueRmcCommand("alice", "move-1", "10013", "",
                                std::string("<xml><dunmere><limit_folder_count>1</limit_folder_count>"
                                            "<limit_folder_1>") +
                                    kServerFolder + "|" + folder + "|0|0|0</limit_folder_1></dunmere></xml>");
     }},
};

class SyncFolderChoice : public ::testing::TestWithParam<NewLocalFolder> {};

}  // namespace

TEST_P(SyncFolderChoice, AnotherLocalFolderDeletesNothingOnTheServer) {
    TestServer server(TestServer::Options{true, {}});
    server.addUser("alice", "secret");
    SyncServerControl phone(server);
    phone.makeFolder("phone", kServerFolder);
    phone.makeFolder("phone", std::string(kServerFolder) + "/Notes");
    phone.putFile("phone", std::string(kServerFolder) + "/readme.txt", "read me", 1700000000);
    phone.putFile("phone", std::string(kServerFolder) + "/Notes/todo.txt", "to do", 1700000000);
    phone.putFile("phone", std::string(kServerFolder) + "/plan.txt", "the server's plan", 1700000000);

    ServiceInstall install;
    const std::string first = install.root() + "/A";
    const std::string second = install.root() + "/B";
    const std::string database = install.data() + "/dunmere.db";
    install.writeRunnableSettings({{"syncfrequency", Variant(0)}, {"allowcentralmgmt", Variant(true)}});
    install.trustServer(server);
    install.storeAccount(server.url(), "alice", "secret", kServerFolder, first);
    install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    {
        auto service = install.start();
        ASSERT_TRUE(eventually(
            [&] {
                return (fileExists(first + "/Notes/todo.txt") && fileExists(first + "/plan.txt") &&
                        folderStored(database, kServerFolder, 4)) ||
                       !service->running();
            }))
            << "the first sync did not end; the service wrote: " << service->errors();
        ASSERT_TRUE(service->running()) << service->errors();
        service->signal(SIGTERM);
        ASSERT_EQ(service->waitExit(120000), std::optional<int>(0)) << service->errors();
    }

    makeDirs(second);
    writeFile(second + "/plan.txt", "my own plan");
    writeFile(second + "/mine.txt", "made here");
    GetParam().choose(install, server, second);
    if (::testing::Test::HasFatalFailure()) return;

    auto service = install.start();
    const auto deletions = [&] { return server.requests("/app/explorer/deletefile"); };
    const bool settled = eventually(
        [&] {
            return (fileExists(second + "/readme.txt") && fileExists(second + "/Notes/todo.txt") &&
                    server.fileInfo(std::string(kServerFolder) + "/mine.txt").exists &&
                    namesStartingWith(second, "plan").size() == 2) ||
                   !deletions().empty() || !service->running();
        });
    EXPECT_TRUE(deletions().empty()) << deletions().front().raw;
    ASSERT_TRUE(settled) << "the new folder did not get the server's items; it holds "
                         << namesStartingWith(second, "").size()
                         << " names; the service wrote: " << service->errors();
    ASSERT_TRUE(service->running()) << service->errors();
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(120000), std::optional<int>(0)) << service->errors();

    // The server still holds every item, and the new one.
    for (const char* name : {"/readme.txt", "/Notes/todo.txt", "/plan.txt"})
        EXPECT_TRUE(server.fileInfo(kServerFolder + std::string(name)).exists) << name;
    EXPECT_EQ(server.fileContent(std::string(kServerFolder) + "/mine.txt"), "made here");
    EXPECT_EQ(readFile(second + "/readme.txt"), "read me");
    // Both versions of the file that differed are kept, one of them as a conflict copy.
    std::multiset<std::string> plans;
    for (const auto& name : namesStartingWith(second, "plan")) plans.insert(readFile(second + "/" + name));
    EXPECT_EQ(plans, (std::multiset<std::string>{"my own plan", "the server's plan"}));
    const std::set<std::string> copies = namesStartingWith(second, "plan(Conflict_");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(second + "/plan.txt"), "my own plan");
    EXPECT_EQ(readFile(second + "/" + *copies.begin()), "the server's plan");
    // The old folder is left as it was.
    EXPECT_EQ(readFile(first + "/plan.txt"), "the server's plan");
    EXPECT_TRUE(fileExists(first + "/Notes/todo.txt"));
}

INSTANTIATE_TEST_SUITE_P(Service, SyncFolderChoice, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<NewLocalFolder>& info) {
                             return std::string(info.param.name);
                         });
