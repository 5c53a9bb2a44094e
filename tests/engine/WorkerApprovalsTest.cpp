// Change approvals: a held folder is recorded, shown to the desktop program and mailed about
// once; it stays held pass after pass until the user's answer arrives; an approval lets exactly
// one send through and queues a fresh check of the folder. An answer counts only for the question
// it answered, and only while that question stands.
#include <Poco/AutoPtr.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "WorkerTransferSupport.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

const std::string kAwaiting = "Awaiting user approval for proceeding with sync operation for :";
const std::string kDisplaying = "Displaying list of folders for user approval ; ";
const std::string kMailText =
    "Hi! User approval required for syncing of some folders. \n\nPlease check your Ostrel app and provide "
    "the "
    "required approval.";

// Keeps every approval map handed to the desktop program, and the GUI events besides.
class ApprovalSink {
public:
    ApprovalSink() {
        GuiSink sink;
        sink.onApproval = [this](const SyncOperationMap& operations, const ApprovalQuestions&) {
            std::lock_guard<std::mutex> g(lock_);
            posted_.push_back(operations);
        };
        installGuiSink(sink);
    }
    ~ApprovalSink() { removeGuiSink(); }
    std::vector<SyncOperationMap> posted() {
        std::lock_guard<std::mutex> g(lock_);
        return posted_;
    }

private:
    std::mutex lock_;
    std::vector<SyncOperationMap> posted_;
};

// The (local, server) pairs of the DirChangeNotifications on the queue, which it empties.
std::vector<std::pair<std::string, std::string>> drainChecks(Poco::NotificationQueue& queue) {
    std::vector<std::pair<std::string, std::string>> out;
    while (Poco::AutoPtr<Poco::Notification> n = queue.dequeueNotification()) {
        auto* check = dynamic_cast<DirChangeNotification*>(n.get());
        EXPECT_NE(check, nullptr);
        if (check) out.emplace_back(check->localPath(), check->serverPath());
    }
    return out;
}

// The ids of the questions standing for these folders, as the desktop program answers them.
ApprovalAnswerIds idsOf(const KwWorker& worker, const std::vector<std::string>& folders) {
    ApprovalAnswerIds ids;
    for (const std::string& folder : folders) {
        const auto asked = worker.approvalQuestions().find(folder);
        if (asked != worker.approvalQuestions().end()) ids[folder] = asked->second.id;
    }
    return ids;
}

// The user's "Sync" to the folder's question standing now.
void answerSync(KwWorker& worker, const std::string& folder) {
    worker.handleUserApprovals({{folder, SYNC_OPERATION_SYNC}}, idsOf(worker, {folder}));
}

}  // namespace

TEST(ChangeApprovals, HeldFolderIsShownMailedOnceAndStaysHeldEachPass) {
    WorkerFixture f(std::map<std::string, std::string>{{"sendalertmail", "1"}});
    f.worker->setUserProfile("alice@example.com", "Alice Example");
    ApprovalSink sink;
    LogCapture log;
    const std::string folder = f.localFolder;

    EXPECT_FALSE(f.worker->requestForChangesApproved(folder));
    EXPECT_EQ(f.worker->pendingApprovals(), (SyncOperationMap{{folder, SYNC_OPERATION_PENDING}}));
    ASSERT_EQ(sink.posted().size(), 1u);
    EXPECT_EQ(sink.posted()[0], (SyncOperationMap{{folder, SYNC_OPERATION_PENDING}}));
    const auto outbox = f.server.outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].at("user"), "alice");
    EXPECT_EQ(outbox[0].at("from"), "Alice Example");
    EXPECT_EQ(outbox[0].at("toemailid"), "alice@example.com");
    EXPECT_EQ(outbox[0].at("replyto"), "alice@example.com");
    EXPECT_EQ(outbox[0].at("subject"), "Ostrel - Approval Required!!");
    EXPECT_EQ(outbox[0].at("message"), kMailText);
    EXPECT_EQ(outbox[0].at("userid"), "");
    EXPECT_EQ(outbox[0].at("publicshare"), "");
    EXPECT_EQ(log.count(kDisplaying + folder + "added to list"), 1);

    // Later passes before any answer: still held, one information line each, nothing posted or
    // mailed again.
    for (int pass = 1; pass <= 3; ++pass) {
        EXPECT_FALSE(f.worker->requestForChangesApproved(folder));
        int held = 0;
        for (const auto& text : log.texts(Poco::Message::PRIO_INFORMATION))
            if (text == "Brisel::Sync::KwWorker::requestForChangesApproved" + kAwaiting + folder) ++held;
        EXPECT_EQ(held, pass);
    }
    EXPECT_EQ(sink.posted().size(), 1u);
    EXPECT_EQ(f.server.outbox().size(), 1u);
    EXPECT_EQ(f.worker->pendingApprovals(), (SyncOperationMap{{folder, SYNC_OPERATION_PENDING}}));
    EXPECT_TRUE(drainChecks(f.worker->queue()).empty());
}

TEST(ChangeApprovals, ASecondHeldFolderPostsBoth) {
    WorkerFixture f;
    ApprovalSink sink;
    EXPECT_FALSE(f.worker->requestForChangesApproved("/home/u/sync/B"));
    EXPECT_FALSE(f.worker->requestForChangesApproved("/home/u/sync/A"));
    ASSERT_EQ(sink.posted().size(), 2u);
    EXPECT_EQ(sink.posted()[1], (SyncOperationMap{{"/home/u/sync/A", SYNC_OPERATION_PENDING},
                                                  {"/home/u/sync/B", SYNC_OPERATION_PENDING}}));
}

TEST(ChangeApprovals, MailOnlyWithTheSettingOn) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> settings;
        std::string email;
        size_t mails;
    } cases[] = {
        {"absent", {}, "alice@example.com", 0},
        {"off", {{"sendalertmail", "0"}}, "alice@example.com", 0},
        {"not exactly 1", {{"sendalertmail", "1 "}}, "alice@example.com", 0},
        {"on", {{"sendalertmail", "1"}}, "alice@example.com", 1},
        // The server refuses a mail without an address; the folder is held all the same.
        {"on, no address", {{"sendalertmail", "1"}}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerFixture f(c.settings);
        f.worker->setUserProfile(c.email, "Alice");
        ApprovalSink sink;
        EXPECT_FALSE(f.worker->requestForChangesApproved(f.localFolder));
        EXPECT_FALSE(f.worker->requestForChangesApproved(f.localFolder));
        EXPECT_EQ(f.server.outbox().size(), c.mails);
        EXPECT_EQ(sink.posted().size(), 1u);
        EXPECT_EQ(f.worker->pendingApprovals().size(), 1u);
    }
}

TEST(ChangeApprovals, AnApprovalQueuesACheckAndLetsOneSendThrough) {
    WorkerFixture f(std::map<std::string, std::string>{{"sendalertmail", "1"}});
    f.worker->setUserProfile("alice@example.com", "Alice");
    ApprovalSink sink;
    LogCapture log;
    const std::string folder = f.localFolder;
    ASSERT_FALSE(f.worker->requestForChangesApproved(folder));

    // The user's answer arrives through the queue like any other notification.
    f.worker->approveChanges({{folder, SYNC_OPERATION_SYNC}}, idsOf(*f.worker, {folder}));
    Poco::AutoPtr<Poco::Notification> n = f.worker->queue().dequeueNotification();
    auto* answer = dynamic_cast<UserApprovalNotification*>(n.get());
    ASSERT_NE(answer, nullptr);
    f.worker->handleUserApprovals(answer->operations(), answer->answered());
    EXPECT_EQ(f.worker->pendingApprovals(), (SyncOperationMap{{folder, SYNC_OPERATION_SYNC}}));
    EXPECT_EQ(drainChecks(f.worker->queue()),
              (std::vector<std::pair<std::string, std::string>>{{folder, f.remoteFolder}}));
    EXPECT_EQ(
        log.count("Brisel::Sync::KwWorker::handleUserApprovalsEnqueing DirChangeNotification for " + folder),
        1);

    // The approval is used up by the next send; one after it that goes over the share again asks again.
    EXPECT_TRUE(f.worker->requestForChangesApproved(folder));
    EXPECT_TRUE(f.worker->pendingApprovals().empty());
    EXPECT_FALSE(f.worker->requestForChangesApproved(folder));
    EXPECT_EQ(f.worker->pendingApprovals(), (SyncOperationMap{{folder, SYNC_OPERATION_PENDING}}));
    EXPECT_EQ(sink.posted().size(), 2u);
    EXPECT_EQ(f.server.outbox().size(), 2u);
}

TEST(ChangeApprovals, ChoicesReachOnlyTheQuestionsStanding) {
    WorkerFixture f;
    LogCapture log;
    const std::string folder = f.localFolder;
    const std::string longForm = "\\\\?\\" + folder;
    for (const auto& asked : {folder, std::string("/not/a/sync/folder"), longForm})
        ASSERT_FALSE(f.worker->requestForChangesApproved(asked));
    f.worker->handleUserApprovals({{folder, SYNC_OPERATION_PENDING},
                                   {"/not/a/sync/folder", SYNC_OPERATION_SYNC},
                                   {longForm, SYNC_OPERATION_SYNC},
                                   {"/never/asked", SYNC_OPERATION_SYNC}},
                                  idsOf(*f.worker, {folder, "/not/a/sync/folder", longForm}));
    EXPECT_EQ(f.worker->pendingApprovals(), (SyncOperationMap{{folder, SYNC_OPERATION_PENDING},
                                                              {"/not/a/sync/folder", SYNC_OPERATION_SYNC},
                                                              {longForm, SYNC_OPERATION_SYNC}}));
    // Only the approved folder that is a sync folder (once its long-path prefix is gone) is checked,
    // under the text the user's answer carried.
    EXPECT_EQ(drainChecks(f.worker->queue()),
              (std::vector<std::pair<std::string, std::string>>{{longForm, f.remoteFolder}}));
    for (const auto& text : {folder, std::string("/not/a/sync/folder"), longForm})
        EXPECT_EQ(log.count("Brisel::Sync::KwWorker::handleUserApprovalsEnqueing DirChangeNotification for " +
                            text),
                  1)
            << text;
    // An answer no question awaits is not kept: it would let through a send nobody asked about.
    EXPECT_EQ(log.count("Brisel::Sync::KwWorker::handleUserApprovalsNo approval is awaited for /never/asked: the "
                        "answer is not kept"),
              1);

    // A pending choice does not let the send through.
    EXPECT_FALSE(f.worker->requestForChangesApproved(folder));
    EXPECT_TRUE(f.worker->requestForChangesApproved("/not/a/sync/folder"));
    EXPECT_FALSE(f.worker->requestForChangesApproved("/never/asked"));
}

// The user's "sync" is used only by the question it answered: the share of changes, or the hold
// of the folder (which hold). A question of another kind asks again, and a hold that lifted takes
// its question, answered or not, with it.
TEST(ChangeApprovals, AnAnswerCountsOnlyForTheQuestionItAnswered) {
    using Step = std::function<bool(KwWorker&, const std::string&)>;
    const Step share = [](KwWorker& w, const std::string& folder) { return w.requestForChangesApproved(folder); };
    const Step missing = [](KwWorker& w, const std::string& folder) {
        return w.confirmHeldRoot(folder, RootHold::MARKER_MISSING);
    };
    const Step other = [](KwWorker& w, const std::string& folder) {
        return w.confirmHeldRoot(folder, RootHold::MARKER_OTHER);
    };
    const Step nothing = [](KwWorker&, const std::string&) { return true; };
    const Step holdLifts = [](KwWorker& w, const std::string& folder) {
        w.releaseHeldRoot(folder);
        return true;
    };
    struct Case {
        const char* what;
        Step ask, meanwhile, use;
        bool confirmed;
    };
    const Case cases[] = {
        {"the share, answered", share, nothing, share, true},
        {"a hold, answered", missing, nothing, missing, true},
        {"the share's answer, then the folder held", share, nothing, missing, false},
        {"a hold's answer, then another hold", missing, nothing, other, false},
        {"a hold's answer, the hold lifted", missing, holdLifts, missing, false},
        {"the share's answer, a hold lifted meanwhile", share, holdLifts, share, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerFixture f;
        ApprovalSink sink;
        const std::string folder = f.localFolder;
        ASSERT_FALSE(c.ask(*f.worker, folder));
        answerSync(*f.worker, folder);
        c.meanwhile(*f.worker, folder);
        EXPECT_EQ(c.use(*f.worker, folder), c.confirmed);
        if (c.confirmed) {
            EXPECT_TRUE(f.worker->pendingApprovals().empty()) << "used up";
            EXPECT_EQ(sink.posted().size(), 1u);
        } else {
            EXPECT_EQ(f.worker->pendingApprovals(), (SyncOperationMap{{folder, SYNC_OPERATION_PENDING}}));
            ASSERT_EQ(sink.posted().size(), 2u) << "asked again";
            EXPECT_EQ(sink.posted().back(), (SyncOperationMap{{folder, SYNC_OPERATION_PENDING}}));
        }
    }
}

// A question not yet answered goes when what asked it ends, and the desktop program's list is
// posted again without it; the other folders' questions stay.
TEST(ChangeApprovals, AHoldThatLiftsTakesItsUnansweredQuestionFromTheList) {
    WorkerFixture f;
    ApprovalSink sink;
    const std::string folder = f.localFolder;
    ASSERT_FALSE(f.worker->requestForChangesApproved("/home/u/sync/B"));
    ASSERT_FALSE(f.worker->confirmHeldRoot(folder, RootHold::MOUNT_GONE));
    ASSERT_EQ(sink.posted().size(), 2u);
    f.worker->releaseHeldRoot(folder + "/");
    EXPECT_EQ(f.worker->pendingApprovals(), (SyncOperationMap{{"/home/u/sync/B", SYNC_OPERATION_PENDING}}));
    ASSERT_EQ(sink.posted().size(), 3u);
    EXPECT_EQ(sink.posted().back(), (SyncOperationMap{{"/home/u/sync/B", SYNC_OPERATION_PENDING}}));
    f.worker->releaseHeldRoot("/home/u/sync/B");
    EXPECT_EQ(sink.posted().size(), 3u) << "a hold lifting ends no question of the share of changes";
    f.worker->handleUserApprovals({{folder, SYNC_OPERATION_SYNC}}, idsOf(*f.worker, {folder}));
    EXPECT_FALSE(f.worker->confirmHeldRoot(folder, RootHold::MOUNT_GONE));
}

// What asks changes while the question is open: it is withdrawn, a new question with a new id is
// posted (the user is not mailed again), and the answer to the withdrawn one is not kept, nor is
// an answer that names no question. The answer to the new one lets the send through.
TEST(ChangeApprovals, AChangedQuestionIsAskedAnewAndOnlyItsOwnAnswerCounts) {
    using Step = std::function<bool(KwWorker&, const std::string&)>;
    auto massChange = [](int deletions) {
        return [deletions](KwWorker& w, const std::string& folder) {
            ApprovalQuestion asks;
            asks.deletions = deletions;
            asks.totalFiles = 60;
            return w.requestForChangesApproved(folder, asks);
        };
    };
    auto hold = [](std::vector<std::string> gone) {
        return [gone](KwWorker& w, const std::string& folder) {
            return w.confirmHeldRoot(folder, RootHold::MOUNT_GONE, gone);
        };
    };
    struct Case {
        const char* what;
        Step first, then;
    };
    const Case cases[] = {
        {"more deletions", massChange(10), massChange(11)},
        {"the mass change, then a hold", massChange(10), hold({"/d/a"})},
        {"a second disk gone", hold({"/d/a"}), hold({"/d/a", "/d/b"})},
        {"another disk gone instead", hold({"/d/a"}), hold({"/d/b"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerFixture f(std::map<std::string, std::string>{{"sendalertmail", "1"}});
        f.worker->setUserProfile("alice@example.com", "Alice");
        ApprovalSink sink;
        const std::string folder = f.localFolder;
        ASSERT_FALSE(c.first(*f.worker, folder));
        const ApprovalAnswerIds withdrawn = idsOf(*f.worker, {folder});
        ASSERT_EQ(withdrawn.size(), 1u);
        EXPECT_FALSE(c.then(*f.worker, folder));
        ASSERT_EQ(sink.posted().size(), 2u) << "asked anew";
        const ApprovalAnswerIds standing = idsOf(*f.worker, {folder});
        EXPECT_NE(standing, withdrawn);
        EXPECT_EQ(f.server.outbox().size(), 1u) << "mailed once";

        f.worker->handleUserApprovals({{folder, SYNC_OPERATION_SYNC}}, withdrawn);
        f.worker->handleUserApprovals({{folder, SYNC_OPERATION_SYNC}}, {});
        EXPECT_EQ(f.worker->pendingApprovals(), (SyncOperationMap{{folder, SYNC_OPERATION_PENDING}}));
        EXPECT_FALSE(c.then(*f.worker, folder)) << "not confirmed by an answer to another question";
        EXPECT_EQ(sink.posted().size(), 2u);

        f.worker->handleUserApprovals({{folder, SYNC_OPERATION_SYNC}}, standing);
        EXPECT_TRUE(c.then(*f.worker, folder));
    }
}

TEST(ChangeApprovals, WithoutADesktopProgramTheFolderStaysHeld) {
    // The service installs no GUI sink: nobody can answer, so every pass holds the folder.
    WorkerFixture f(std::map<std::string, std::string>{{"sendalertmail", "1"}});
    f.worker->setUserProfile("alice@example.com", "Alice");
    removeGuiSink();
    LogCapture log;
    for (int pass = 0; pass < 4; ++pass) EXPECT_FALSE(f.worker->requestForChangesApproved(f.localFolder));
    EXPECT_EQ(f.server.outbox().size(), 1u);
    int held = 0;
    for (const auto& text : log.texts(Poco::Message::PRIO_INFORMATION))
        if (text.find(kDisplaying) != std::string::npos || text.find(kAwaiting) != std::string::npos) ++held;
    EXPECT_EQ(held, 4);
}
