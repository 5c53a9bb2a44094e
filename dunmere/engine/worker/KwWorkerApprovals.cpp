// Change approvals: a folder held by the send step waits here until the user answers. The worker
// never blocks on the user; the folder is simply skipped, pass after pass, until an answer comes.
//
// The service program has no window to answer with: there the folder stays held, and each pass
// says so at information level, so the log shows why nothing of that folder reaches the server.
//
// A held folder (RootGuard.h: its identity file missing or foreign, a disk mounted inside it
// gone) is held through the same approval whatever "skipdeleteapproval" says; the approval
// confirms the replacement. The service's user confirms with the account tool.
//
// An answer is kept only while the question it answered stands. A "sync" left over from a hold
// that has lifted would otherwise confirm, weeks later, that an unplugged disk was replaced, and
// the deletion of every item of the folder would go to the server; one left over from a mass
// change the user undid would let the next mass change through unasked.
//
// Each question carries what it asks (the counts of a mass change, or which folders a hold found
// gone) and an id. When what asks changes while the question is open, it is withdrawn and a new
// one is posted: a "Sync" meant for ten deletions must never confirm a disk unplugged since. An
// answer names the id it answers and counts for nothing else.
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "connector/MwConnector.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kRequestName = "Brisel::Sync::KwWorker::requestForChangesApproved";
const char* const kHandleName = "Brisel::Sync::KwWorker::handleUserApprovals";

// A local folder as the send step names it (its questions and holds are kept under this text).
std::string sendStepText(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string withoutLongPathPrefix(std::string text) {
    static const std::string prefix = "\\\\?\\";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}

}  // namespace

void KwWorker::setUserProfile(const std::string& email, const std::string& displayName) {
    m_email = email;
    m_displayName = displayName;
}

bool KwWorker::requestForChangesApproved(const std::string& folder, const ApprovalQuestion& change) {
    ApprovalQuestion asks = change;
    asks.hold = false;
    asks.holdKind = 0;
    asks.heldFolders.clear();
    return askApproval(folder, asks);
}

bool KwWorker::askApproval(const std::string& folder, const ApprovalQuestion& asks) {
    bool stillOpen = false;
    auto found = m_approvals.find(folder);
    if (found != m_approvals.end()) {
        const auto question = m_approvalQuestions.find(folder);
        const bool sameQuestion = question != m_approvalQuestions.end() && question->second.asksSameAs(asks);
        if (found->second != SYNC_OPERATION_SYNC) {
            if (sameQuestion) {
                logger().information(std::string(kRequestName) +
                                     "Awaiting user approval for proceeding with sync operation for :" + folder);
                return false;
            }
            // The question shown asks something else than what holds the folder now.
            stillOpen = true;
            logger().information(std::string(kRequestName) + "The question for " + folder +
                                 " no longer asks what holds the folder: it is withdrawn and asked anew");
        } else {
            m_approvals.erase(found);
            {
                Poco::FastMutex::ScopedLock lock(m_approvalQuestionsLock);
                m_approvalQuestions.erase(folder);
            }
            // Used up: the next send of this folder that needs approval asks again.
            if (sameQuestion) return true;
            logger().information(std::string(kRequestName) + "The approval given for " + folder +
                                 " answered another question: asking again");
        }
    }

    logger().information(std::string(kRequestName) + "Displaying list of folders for user approval ; " +
                         folder + "added to list");
    m_approvals[folder] = SYNC_OPERATION_PENDING;
    {
        Poco::FastMutex::ScopedLock lock(m_approvalQuestionsLock);
        ApprovalQuestion& asked = m_approvalQuestions[folder] = asks;
        asked.id = newApprovalQuestionId();
    }
    postSyncOperationApproval(SyncOperationMap(m_approvals), m_approvalQuestions);

    // The user was told of this folder already; the list shown has simply changed.
    if (stillOpen) return false;
    if (hasSetting("sendalertmail") && setting("sendalertmail") == "1") {
        const std::string message =
            "Hi! User approval required for syncing of some folders. \n\n"
            "Please check your Ostrel app and provide the required approval.";
        logger().information(message);
        if (m_connector) {
            std::string error;
            Poco::FastMutex::ScopedLock lock(m_connectorLock);
            m_connector->sendEmail(m_displayName, m_email, message, "Ostrel - Approval Required!!", "", "",
                                   m_email, error);
        }
    }
    return false;
}

void KwWorker::endApprovalQuestion(const std::string& folder, bool hold) {
    const std::string key = sendStepText(folder);
    auto asked = m_approvalQuestions.find(key);
    if (asked == m_approvalQuestions.end() || asked->second.hold != hold) return;
    {
        Poco::FastMutex::ScopedLock lock(m_approvalQuestionsLock);
        m_approvalQuestions.erase(asked);
    }
    auto found = m_approvals.find(key);
    if (found == m_approvals.end()) return;
    const bool shown = found->second == SYNC_OPERATION_PENDING;
    m_approvals.erase(found);
    logger().information("Approval for " + key + " is no longer asked: " +
                         (hold ? "the folder is no longer held" : "its changes need no approval now"));
    // The desktop program lists the questions not yet answered: one of them has gone.
    if (shown) postSyncOperationApproval(SyncOperationMap(m_approvals), m_approvalQuestions);
}

std::uint64_t KwWorker::standingApprovalQuestion(const std::string& folder) const {
    Poco::FastMutex::ScopedLock lock(m_approvalQuestionsLock);
    const auto asked = m_approvalQuestions.find(folder);
    return asked == m_approvalQuestions.end() ? 0 : asked->second.id;
}

bool KwWorker::confirmHeldRoot(const std::string& folder, RootHold hold,
                               const std::vector<std::string>& heldFolders) {
    ApprovalQuestion asks;
    asks.hold = true;
    asks.holdKind = static_cast<int>(hold);
    asks.heldFolders = heldFolders;
    if (asks.heldFolders.empty()) asks.heldFolders.push_back(folder);
    if (askApproval(folder, asks)) {
        logger().warning("The user confirmed the deletion of the vanished items of " + folder);
        m_heldRoots.erase(folder);
        if (m_activityDB) m_activityDB->deleteActivitiesForPath(folder, ACTIVITY_SYNC_ERROR);
        return true;
    }
    logger().warning(rootHoldMessage(hold, folder));
    // What the user reads is in the user's language; the log stays English.
    const std::string text = shownRootHoldMessage(hold, folder);
    if (m_heldRoots.insert(folder).second) postGuiEvent(GUI_NOTIFY, text, NOTIFY_ERROR);
    if (m_activityDB) {
        // One entry per folder however often it is held again: every check of it comes here.
        m_activityDB->deleteActivitiesForPath(folder, ACTIVITY_SYNC_ERROR);
        m_activityDB->addActivity(KwActivityPtr(new KwActivity(2, ACTIVITY_SYNC_ERROR, text, folder, "")));
        postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    }
    return false;
}

void KwWorker::releaseHeldRoot(const std::string& folder) {
    const std::string held = sendStepText(folder);
    endApprovalQuestion(held, true);
    if (!m_heldRoots.erase(held)) return;
    logger().information("Sync folder " + held + " is no longer held: its items are back");
    if (m_activityDB) m_activityDB->deleteActivitiesForPath(held, ACTIVITY_SYNC_ERROR);
}

bool KwWorker::folderHeldNow(const std::string& serverFolder, const std::string& localRoot, bool untilChecked,
                             std::string& why) {
    if (!m_syncDB) return false;
    auto scanned = m_guardHolds.find(serverFolder);
    if (scanned != m_guardHolds.end()) {
        why = rootHoldMessage(scanned->second, localRoot);
        return true;
    }
    // A confirmation counts only once the scan has written the new identity file: until then the
    // folder is the one the user confirmed, but not yet known as such.
    const std::vector<MountEntry> table = readMountTable();
    GuardFacts root;
    root.storedId = storedRootId(*m_syncDB, serverFolder);
    root.idStored = !root.storedId.empty();
    const StoredDisk rootDisk = storedRootDisk(*m_syncDB, serverFolder);
    if (root.idStored || rootDisk.stored) {
        const MarkerRead marker = readMarker(localRoot);
        setMarkerFacts(root, marker);
        setDiskFacts(root, rootDisk, folderDiskOf(localRoot, table));
        // Only what is on the disk decides here; the counts of a folder without a marker are the
        // scan's to weigh.
        const GuardDecision decision = decideGuard(root);
        if (decision.hold != RootHold::NONE) {
            why = rootHoldMessage(decision.hold, localRoot, "", holdDetail(decision.hold, root, marker));
            return true;
        }
    }
    // An id another pair keeps too vouches for neither: such a folder waits for its items to be
    // found in place, as one without an id does.
    root.storedIdShared = root.idStored && idStoredElsewhere(*m_syncDB, root.storedId, serverFolder);
    if ((!root.idStored || root.storedIdShared) && untilChecked && !m_checkedFolders.count(serverFolder)) {
        std::int64_t size = 0, files = 0;
        m_syncDB->getStatsForPath(serverFolder, size, files);
        if (files > 0) {
            why = "Sync folder " + localRoot +
                  " waits for its first check: it has no identity file yet, and the server's changes are "
                  "placed only once its items are found in place";
            return true;
        }
    }
    const std::string prefix = Brisel::Util::withoutTrailingSeparator(serverFolder);
    const std::map<std::string, StoredMount> mounts = storedMounts(*m_syncDB, serverFolder);
    std::string rootPath = localRoot;
    Brisel::Util::removeEndingSeparator(rootPath);
    std::vector<std::string> keptPoints;
    for (const auto& mount : mounts) keptPoints.push_back(rootPath + mount.first.substr(prefix.size()));
    for (const auto& [server, kept] : mounts) {
        const std::string local = localRoot + server.substr(prefix.size());
        GuardFacts part;
        part.storedId = kept.id;
        part.idStored = !kept.id.empty();
        part.mountPoint = true;
        part.mountedNow = isMountPoint(local);
        part.emptyNow = isEmptyFolder(local);
        part.fileNow = !isDirectoryPath(local);
        part.foundElsewhere = !part.mountedNow && !movedMountPoint(localRoot, keptPoints, kept, table).empty();
        const MarkerRead marker = readMarker(local);
        setMarkerFacts(part, marker);
        setDiskFacts(part, StoredDisk{!kept.disk.empty(), false, kept.disk},
                     part.mountedNow ? folderDiskOf(local, table) : FolderDisk());
        // Counted only for a mount point that something would hold: one with nothing stored below it
        // has nothing to lose.
        part.storedItems = 1;
        GuardDecision decision = decideGuard(part);
        if (decision.hold != RootHold::NONE) {
            part.storedItems = storedItemsAt(*m_syncDB, serverFolder, server.substr(prefix.size() + 1));
            decision = decideGuard(part);
        }
        if (decision.hold != RootHold::NONE) {
            why = rootHoldMessage(decision.hold, localRoot, local, holdDetail(decision.hold, part, marker));
            return true;
        }
    }
    return false;
}

void KwWorker::noteGuardResult(const std::string& serverFolder, bool decided, RootHold hold) {
    if (!decided) return;
    if (hold == RootHold::NONE) {
        m_guardHolds.erase(serverFolder);
        m_checkedFolders.insert(serverFolder);
    } else {
        m_guardHolds[serverFolder] = hold;
    }
}

void KwWorker::handleUserApprovals(SyncOperationMap operations, const ApprovalAnswerIds& answered) {
    try {
        for (const auto& [folder, choice] : operations) {
            auto asked = m_approvals.find(folder);
            if (asked == m_approvals.end()) {
                // Its question has gone (what asked it ended) or was never asked here. Kept, it
                // would be taken for the answer to a later question the user has not seen.
                logger().information(std::string(kHandleName) + "No approval is awaited for " + folder +
                                     ": the answer is not kept");
                continue;
            }
            const auto id = answered.find(folder);
            const auto question = m_approvalQuestions.find(folder);
            if (id == answered.end() || question == m_approvalQuestions.end() || id->second != question->second.id) {
                // An answer to a question withdrawn since (or to none): the user has not seen
                // the one that stands.
                logger().information(std::string(kHandleName) + "The answer for " + folder +
                                     " is to a question no longer asked: the answer is not kept");
                continue;
            }
            asked->second = choice;
            const std::string localFolder = withoutLongPathPrefix(folder);
            std::string serverPath;
            for (const auto& syncFolder : m_syncFolders) {
                if (syncFolder.second.localPath == localFolder) {
                    serverPath = syncFolder.first;
                    break;
                }
            }
            logger().debug(std::string(kHandleName) + "Enqueing DirChangeNotification for " + folder);
            if (choice == SYNC_OPERATION_SYNC && !serverPath.empty())
                m_queue.enqueueNotification(new DirChangeNotification(folder, serverPath));
        }
    } catch (const Poco::Exception& e) {
        logger().information(std::string(kHandleName) + "Poco Exception caught : " + e.displayText());
    } catch (const std::exception& e) {
        logger().information(std::string(kHandleName) + "Exception caught : " + e.what());
    } catch (...) {
        logger().information(std::string(kHandleName) + "Unknown Exception caught : ");
    }
}

}  // namespace Sync
}  // namespace Brisel
