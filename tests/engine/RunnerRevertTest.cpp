// The user's "Revert" to a mass change, against a running engine signed in to the test server:
// the runner resets the folder itself, so the answer counts only for the question it names while
// that question stands. A folder held for a mass change whose question was asked anew (the user
// deleted one more file while it was shown) is not reset by a "Revert" from the question withdrawn:
// the deleted files are not brought back and the user's edit stays as it is, neither made a
// conflict nor overwritten. A "Revert" naming the question that stands resets the folder to the
// server's contents, as it always did. Both with the default conflict rule and with conflicts
// resolved with the server's version.
#include <Poco/Logger.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "RunnerTestSupport.h"
#include "support/SyncServerControl.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

const std::string kAwaiting = "Awaiting user approval for proceeding with sync operation for :";
const int kFiles = 60;  // more than the 50 below which no folder is held

std::string docsFile(int i) { return "f" + std::to_string(i) + ".txt"; }
std::string serverText(int i) { return "f" + std::to_string(i) + " from the server"; }
const std::string kEdit = "f0 edited on the laptop, never sent";

// The folder's files from `first` on, as the server has them.
Tree serverFiles(int first) {
    Tree tree;
    for (int i = first; i < kFiles; ++i) tree[docsFile(i)] = serverText(i);
    return tree;
}

class RunnerRevert : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        device.makeFolder("phone", "/alice/Docs");
        for (int i = 0; i < kFiles; ++i) device.putFile("phone", "/alice/Docs/" + docsFile(i), serverText(i), 1700000000);
        local = folders.root() + "/Docs";
        makeDirs(local);
    }
    void TearDown() override {
        if (runner) runner->shutdown(true);
        runner.reset();
        Poco::Logger::setChannel("", nullptr);
    }

    // The id of the last question shown for the folder, 0 before any.
    std::uint64_t lastQuestion() const {
        const auto asked = gui.questions();
        if (asked.empty() || !asked.back().count(local)) return 0;
        return asked.back().at(local).id;
    }
    // The files the sync database holds for the folder.
    std::int64_t storedFiles() const {
        std::int64_t size = 0, files = 0;
        runner->getSyncDB()->getStatsForPath("/alice/Docs", size, files);
        return files;
    }
    std::string seen() const {
        return "questions shown: " + std::to_string(gui.questions().size()) + ", tree: " +
               std::to_string(localTree(local).size()) + " items";
    }

    TestServer server;
    SyncServerControl device{server};
    RunnerFolders folders;
    std::string local;
    std::unique_ptr<KwAppRunner> runner;
    GuiEventLog gui;
};

}  // namespace

TEST_P(RunnerRevert, OnlyARevertToTheQuestionStandingResetsTheFolder) {
    const std::string resolveWith = GetParam();
    runner = folders.makeRunner("trace", true);
    runner->getSyncDB()->setConfig("config", "alwaysresolveconflictwith", resolveWith);
    runner->getSyncDB()->setLimitPaths(syncPairs({{"/alice/Docs", local}}));
    runner->saveAccount({Nimbrel::makeSAXRecord(
        {{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}, {"disablesync", "0"}})});
    ASSERT_TRUE(runner->isSyncRunning());
    runner->syncNow();
    ASSERT_TRUE(eventually([&] { return storedFiles() == kFiles && localTree(local) == serverFiles(0); }));

    // While the program is off, the user edits one file and deletes six: 7 of 60 files, more than
    // "deleteapprovalpct" allows. The folder is held and asked about.
    runner->stopSync(false);
    writeFile(local + "/" + docsFile(0), kEdit);
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(::unlink((local + "/" + docsFile(i)).c_str()), 0);
    LogCapture log;
    runner->startSync(false);
    ASSERT_TRUE(eventually([&] { return lastQuestion() != 0; }, [&] { return seen(); }));
    const std::uint64_t withdrawn = lastQuestion();

    // One more deletion while the question is shown: it is withdrawn and asked anew.
    ASSERT_EQ(::unlink((local + "/" + docsFile(7)).c_str()), 0);
    runner->syncNow();
    ASSERT_TRUE(eventually([&] { return lastQuestion() != withdrawn && lastQuestion() != 0; },
                           [&] { return seen(); }));
    const std::uint64_t standing = lastQuestion();
    const KwWorkerPtr worker = runner->currentWorker();
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->standingApprovalQuestion(local), standing);

    Tree held = serverFiles(8);
    held[docsFile(0)] = kEdit;
    ASSERT_EQ(localTree(local), held);

    // A "Revert" from the dialog that showed the withdrawn question resets nothing: the engine is
    // not restarted, and the folder is checked again and still held, as the user left it.
    const int awaited = log.count(kAwaiting + local);
    runner->confirmDelete({{local, SYNC_OPERATION_REVERT}}, {{local, withdrawn}});
    EXPECT_FALSE(log.contains("Resetting local folder " + local)) << log.text();
    EXPECT_TRUE(log.contains("The revert of " + local + " answers a question no longer asked: nothing is reset"));
    runner->syncNow();
    ASSERT_TRUE(eventually(
        [&] {
            // Restarted (what the revert must not do): once the reset shows on the disk.
            if (runner->currentWorker() != worker) return localTree(local) != held;
            return log.count(kAwaiting + local) > awaited;
        },
        [&] { return seen(); }));
    EXPECT_EQ(runner->currentWorker(), worker) << "the engine was restarted";
    EXPECT_EQ(localTree(local), held) << "the edit stays as it is; nothing deleted comes back";
    EXPECT_EQ(worker->standingApprovalQuestion(local), standing);
    EXPECT_EQ(server.fileContent("/alice/Docs/" + docsFile(0)), serverText(0));
    EXPECT_TRUE(server.fileInfo("/alice/Docs/" + docsFile(7)).exists);

    // A "Revert" to the question standing resets the folder to the server's contents.
    runner->confirmDelete({{local, SYNC_OPERATION_REVERT}}, {{local, standing}});
    EXPECT_TRUE(log.contains("Resetting local folder " + local + " with server contents")) << log.text();
    EXPECT_NE(runner->currentWorker(), worker);
    runner->syncNow();
    const auto conflictCopies = [&] {
        Tree copies;
        for (const auto& [path, content] : localTree(local))
            if (path != docsFile(0) && content == serverText(0)) copies[path] = content;
        return copies;
    };
    Tree reverted = serverFiles(1);
    ASSERT_TRUE(eventually(
        [&] {
            Tree now = localTree(local);
            for (const auto& copy : conflictCopies()) now.erase(copy.first);
            now.erase(docsFile(0));
            return now == reverted && (resolveWith == "server" ? readFile(local + "/" + docsFile(0)) == serverText(0)
                                                                : conflictCopies().size() == 1);
        },
        [&] { return seen(); }));
    if (resolveWith == "server") {
        EXPECT_TRUE(conflictCopies().empty());
    } else {
        EXPECT_EQ(readFile(local + "/" + docsFile(0)), kEdit) << "the edit is kept; the server's version goes beside it";
    }
}

INSTANTIATE_TEST_SUITE_P(ConflictRule, RunnerRevert, ::testing::Values("", "server"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? std::string("KeepBoth")
                                                                    : std::string("ServerWins");
                         });
