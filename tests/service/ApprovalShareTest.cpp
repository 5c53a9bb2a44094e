// The share of a folder's files a pass would delete asks the user first (approval on, 10 %, as
// the service ships); a move within the folder is no deletion. The user tidies 200 of the 230
// files into "Archive" with `mv`, the service running or stopped: the folder syncs on without
// anyone asked and the server ends with the tidied tree. Deleting the same files for real still
// asks, and asks again after the service is killed and started again, nothing deleted on the
// server; beside a real mass deletion, what was moved is not counted as deleted.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "service/ServiceTestSupport.h"
#include "support/SyncServerControl.h"
#include "synccore/wxSQLite3.h"

using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {
namespace approvalshare {

// Said by the send step when a folder's question stands at a further pass: it was asked, and is
// still asked after another look at the folder.
const char* const kStillAsked = "Awaiting user approval for proceeding with sync operation for :";

// The 230 files: 30 loose ones that stay, 100 loose ones the user tidies and "2023" with 100 more.
constexpr int kStaying = 30;
constexpr int kTidied = 100;
constexpr int kFiles = kStaying + kTidied + 100;

std::string loose(int i) {
    char name[16];
    ::snprintf(name, sizeof name, "f%03d.txt", i);
    return name;
}

enum class Change { MOVE, DELETE };

struct Case {
    const char* name;
    Change year;          // the folder "2023"
    Change loose;         // the loose files f030.txt to f129.txt
    int deletedBesides;   // loose files that stay, deleted for real besides
    bool serviceStopped;  // the change is made while the service is stopped
    bool asked;
    const char* percent;  // the share the send step weighs, as it logs it ("": not looked at)
};

class ApprovalShare : public ::testing::TestWithParam<Case> {
protected:
    ApprovalShare() : server(TestServer::Options{true, {}}), phone(server) {
        server.addUser("alice", "secret");
        phone.makeFolder("phone", "/alice/Docs");
        local = install.root() + "/Docs";
    }

    void put(const std::string& path, const std::string& content, long long modified) {
        files[path] = content;
        phone.putFile("phone", "/alice/Docs/" + path, content, modified);
    }

    // A count over the data folder's database for the server folder; -1 while it is busy.
    long long countOf(const std::string& sql) const {
        try {
            wxSQLite3Database db;
            db.Open(install.data() + "/dunmere.db");
            wxSQLite3ResultSet rows = db.ExecuteQuery(sql.c_str());
            return rows.NextRow() ? rows.GetInt64(0) : 0;
        } catch (const wxSQLite3Exception&) {
            return -1;
        }
    }

    // Starts the service with the approval as it ships and waits until every file is here, its
    // record and the folder's file total stored, and each file known by itself (what tells a move
    // from a copy).
    void start() {
        install.writeRunnableSettings({{"syncfrequency", Variant(0)},
                                       {"loglevel", Variant("trace")},
                                       {"totalsecswithoutscan", Variant("2")}});
        install.trustServer(server);
        install.storeAccount(server.url(), "alice", "secret", "/alice/Docs", local);
        install.overrides()["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
        restart();
        ASSERT_TRUE(eventually([&] {
            if (!service->running()) return true;
            for (const auto& [path, content] : files)
                if (!fileExists(local + "/" + path)) return false;
            return install.storedFiles() == kFiles &&
                   countOf("select TOTALFILES from LIMITPATHS where PATH = '/alice/Docs';") == kFiles &&
                   countOf("select count(*) from FILEIDENTITY where SYNCFOLDER = '/alice/Docs';") == kFiles;
        })) << log();
        ASSERT_TRUE(service->running()) << service->errors();
    }

    // Starts the service anew; log() then reads what this start wrote.
    void restart() {
        earlierStarts = install.runnerStarts();
        service = install.start();
    }

    void stop(int signal) {
        service->signal(signal);
        const std::optional<int> code = service->waitExit(120000);
        ASSERT_TRUE(code) << "no stop";
        if (signal == SIGTERM) {
            EXPECT_EQ(*code, 0) << service->errors();
        }
    }

    // Makes the case's change here, as `mv` and `rm` make it; the server tree it leads to once
    // sent.
    std::map<std::string, std::string> change(const Case& c) {
        std::map<std::string, std::string> tree = serverTree();
        auto moved = [&](const std::string& path) {
            std::filesystem::rename(local + "/" + path, local + "/Archive/" + path);
            for (auto it = tree.begin(); it != tree.end();)
                if (it->first == path || it->first.rfind(path + "/", 0) == 0) {
                    tree["Archive/" + it->first] = it->second;
                    it = tree.erase(it);
                } else {
                    ++it;
                }
        };
        auto deleted = [&](const std::string& path) {
            std::filesystem::remove_all(local + "/" + path);
            for (auto it = tree.begin(); it != tree.end();)
                it =
                    it->first == path || it->first.rfind(path + "/", 0) == 0 ? tree.erase(it) : std::next(it);
        };
        if (c.year == Change::MOVE || c.loose == Change::MOVE) {
            std::filesystem::create_directory(local + "/Archive");
            tree["Archive"] = "<dir>";
        }
        if (c.year == Change::MOVE) moved("2023");
        if (c.year == Change::DELETE) deleted("2023");
        for (int i = kStaying; i < kStaying + kTidied; ++i) {
            if (c.loose == Change::MOVE) moved(loose(i));
            if (c.loose == Change::DELETE) deleted(loose(i));
        }
        for (int i = 0; i < c.deletedBesides; ++i) deleted(loose(i));
        return tree;
    }

    std::size_t deletes() const { return server.requests("/app/explorer/deletefile").size(); }
    std::map<std::string, std::string> serverTree() { return server.contentsBelow("/alice/Docs"); }
    std::string log() const { return install.syncLogOfStartAfter(earlierStarts); }

    TestServer server;
    SyncServerControl phone;
    ServiceInstall install;
    std::string local;
    std::map<std::string, std::string> files;
    std::unique_ptr<ChildProcess> service;
    int earlierStarts = 0;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

TEST_P(ApprovalShare, OnlyWhatIsDeletedForRealIsAskedAbout) {
    const Case& c = GetParam();
    for (int i = 0; i < kStaying + kTidied; ++i) put(loose(i), "loose " + std::to_string(i), 1700000000 + i);
    for (int i = 0; i < 100; ++i) put("2023/" + loose(i), "of 2023, " + std::to_string(i), 1690000000 + i);
    ASSERT_NO_FATAL_FAILURE(start());
    const std::map<std::string, std::string> before = serverTree();
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kFiles + 1));

    if (c.serviceStopped) {
        ASSERT_NO_FATAL_FAILURE(stop(SIGTERM));
    }
    const std::map<std::string, std::string> changed = change(c);
    if (c.serviceStopped) restart();
    const std::map<std::string, std::string> expected = c.asked ? before : changed;

    // Synced, or asked at a look that began once the change was made and still asked at the next.
    // A look made halfway through the change may ask what the next no longer asks.
    const std::size_t changedAt = c.serviceStopped ? 0 : log().size();
    auto askedSinceChanged = [&] {
        const std::string text = log();
        const std::size_t look = text.find("Restart Folder Check: ", changedAt);
        return look != std::string::npos && text.find(kStillAsked, look) != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return askedSinceChanged() || serverTree() == changed; },
                           [&] { return log(); }, kEventWait, std::chrono::milliseconds(200)));
    if (c.asked) {
        EXPECT_EQ(deletes(), 0u) << log();
        ASSERT_TRUE(askedSinceChanged()) << "sent unasked: " << log();
        // Killed and started again, it asks anew: the question never lapses into a deletion.
        ASSERT_NO_FATAL_FAILURE(stop(SIGKILL));
        restart();
        ASSERT_TRUE(eventually([&] { return occurrences(log(), kStillAsked) > 0; })) << log();
        EXPECT_EQ(deletes(), 0u) << log();
    } else {
        EXPECT_GT(occurrences(log(), "found elsewhere in it (moved, not gone)"), 0) << log();
    }
    EXPECT_EQ(serverTree(), expected) << log();
    if (*c.percent) {
        const std::string weighed =
            std::string(" Percent Deleted: ") + c.percent + " Delete Approval Percent: 10";
        EXPECT_GT(occurrences(log(), weighed), 0) << log();
    }
    ASSERT_NO_FATAL_FAILURE(stop(SIGTERM));
    EXPECT_EQ(serverTree(), expected);
}

// 201 items leave their places (100 loose files, "2023" and its 100): 87 % of the 230 files.
INSTANTIATE_TEST_SUITE_P(
    UserChanges, ApprovalShare,
    ::testing::Values(
        // Three deletions of the 230 besides the moves: sent with them.
        Case{"TidiedIntoAnArchive", Change::MOVE, Change::MOVE, 3, false, false, ""},
        Case{"TidiedWhileTheServiceWasStopped", Change::MOVE, Change::MOVE, 0, true, false, ""},
        // A look made halfway through a deletion weighs what is gone by then: a few files, below the
        // share, go unasked, and only the rest is asked about. Made while the service is stopped,
        // the whole deletion is weighed at once.
        Case{"DeletedForReal", Change::DELETE, Change::DELETE, 0, true, true, "87"},
        // 100 deletions of 230 beside the moved "2023": 43 %.
        Case{"MovedBesideAMassDeletion", Change::MOVE, Change::DELETE, 0, true, true, "43"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace approvalshare
}  // namespace
