// What the worker keeps of the server's items left out for a place an item of the other kind holds
// here (KindClashes.h): the entries EndSync kept, their one row each among the errors, the server
// asked again for them once their place is free, and the user's items held back meanwhile.
#include <Poco/Logger.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

bool KwWorker::keepKindClashes(const std::string& folder) {
    if (!m_syncDB) return true;
    for (const KindClash& entry : m_kindKeep)
        if (!keepKindClash(*m_syncDB, folder, entry)) {
            logger().error("EndSync: cannot keep the left-out item " + entry.serverPath +
                           " in the sync database");
            return false;
        }
    m_kindKeep.clear();
    return true;
}

void KwWorker::addKindClashRows() {
    if (!m_syncDB || !m_activityDB) return;
    const std::map<std::string, std::vector<KindClash>> kept = kindClashesByFolder(*m_syncDB);
    if (kept.empty()) return;
    for (const auto& [serverFolder, limit] : m_syncFolders) {
        const auto of = kept.find(serverFolder);
        if (of == kept.end() || limit.localPath.empty()) continue;
        std::set<std::string> holders;
        for (const KindClash& entry : of->second)
            if (holders.insert(entry.holder).second)
                m_activityDB->addActivity(boost::make_shared<KwActivity>(
                    2, ACTIVITY_SYNC_ERROR, kindClashText(entry),
                    Brisel::Util::joinUnderRoot(limit.localPath, entry.holder), ""));
    }
}

void KwWorker::askForFreedKindClashes() {
    if (!m_syncDB) return;
    std::map<std::string, std::vector<KindClash>> kept = kindClashesByFolder(*m_syncDB);
    if (kept.empty()) return;
    const std::int64_t now = m_now().epochTime();
    for (const auto& [serverFolder, limit] : m_syncFolders) {
        if (m_stop) return;
        const auto of = kept.find(serverFolder);
        const std::string& root = limit.localPath;
        struct stat st;
        // A folder that is not there now (its disk gone) frees nothing.
        if (of == kept.end() || root.empty() || ::stat(root.c_str(), &st) != 0) continue;
        std::set<std::string> freed;
        for (KindClash& entry : of->second) {
            // A clock set back counts as a while passed: the entry must not wait for it to catch up.
            const std::int64_t since = now - entry.askedAt;
            if (entry.askedAt != 0 && since >= 0 && since < kLeftOutAskAgainSeconds) continue;
            // Asked for a while ago and not come since: the request or its answer was lost.
            if (entry.askedAt == 0 && kindClashStands(root, entry)) continue;
            if (entry.askedAt == 0 && freed.insert(entry.holder).second)
                logger().information("Nothing of the other kind holds " + entry.holder +
                                     " here any more: the server is asked to send its items there again");
            doRecheckRecord(entry.serverPath);
            entry.askedAt = now;
            keepKindClash(*m_syncDB, serverFolder, entry);
        }
    }
}

std::set<std::string> KwWorker::kindClashHolders(const std::string& serverFolder) {
    std::set<std::string> holders;
    if (!m_syncDB || serverFolder.empty()) return holders;
    for (const KindClash& entry : kindClashes(*m_syncDB, serverFolder)) holders.insert(entry.holder);
    return holders;
}

}  // namespace Sync
}  // namespace Brisel
