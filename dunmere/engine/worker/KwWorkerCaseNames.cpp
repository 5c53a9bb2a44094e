// EndSync's judgement of the server's items whose names are one name on the folder's disk (one
// that ignores letter case), and what it leaves to do: the conflict copies of the server's
// versions that meet a name only this disk has, the left-out items kept in the sync database, and
// the server asked again for a left-out item once nothing here holds its name.
#include <Poco/Logger.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "dunmere/engine/worker/CaseClashes.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/PathUtil.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

// One folder's entries, by their NFC names and by their folded ones.
struct FolderSpellings {
    std::unordered_map<std::string, std::string> byNfc, byKey;
};

FolderSpellings spellingsIn(const std::string& folder, NameFolding folding) {
    FolderSpellings spellings;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return spellings;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        spellings.byNfc.emplace(Brisel::Util::nfcOrSelf(name), name);
        if (folding != NameFolding::None) spellings.byKey.emplace(foldName(folding, name), name);
    }
    ::closedir(dir);
    return spellings;
}

Poco::Timestamp::UtcTimeVal lastModified(const struct stat& st) {
    const Poco::Timestamp::TimeVal micros =
        static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    return Poco::Timestamp(micros).utcTime();
}

std::size_t partCount(const std::string& path) { return std::count(path.begin(), path.end(), '/') + 1; }

// The first `parts` parts of the path.
std::string leadingParts(const std::string& path, std::size_t parts) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        end = path.find('/', end + (i ? 1 : 0));
        if (end == std::string::npos) return path;
    }
    return path.substr(0, end);
}

}  // namespace

bool KwWorker::otherSpellingMeets(const Brisel::DataSync::DataSyncStore& store) const {
    auto ascii = [](const std::string& path) {
        return std::none_of(path.begin(), path.end(), [](char c) { return (c & 0x80) != 0; });
    };
    auto composed = [&](const std::string& path) {
        return ascii(path) || Brisel::Util::nfcOrSelf(path) == path;
    };
    // Only a name that is not ASCII has another spelling: a pass of ASCII names never reads the store.
    std::vector<std::string> named;
    for (const auto& record : m_downloadList) {
        if (record->deleted == 1) continue;
        std::string path = record->getLocalFullPath();
        if (ascii(path)) continue;
        if (!composed(path)) return true;
        named.push_back(std::move(path));
    }
    if (named.empty()) return false;
    // The composed names of the stored items spelt otherwise: few, where any.
    std::unordered_set<std::string> spelt;
    for (const auto& entry : store.records()) {
        const auto row = boost::dynamic_pointer_cast<KwSyncRecord>(entry.second);
        if (!row || row->deleted == 1) continue;
        if (row->derivesLocalFullPath() && composed(row->getName()) && composed(row->getLocalParent()))
            continue;
        const std::string path = row->getLocalFullPath();
        if (!composed(path)) spelt.insert(Brisel::Util::nfcOrSelf(path));
    }
    if (spelt.empty()) return false;
    for (const std::string& path : named) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            if (spelt.count(path.substr(0, slash))) return true;
        if (spelt.count(path)) return true;
    }
    return false;
}

void KwWorker::judgeCaseClashes(const std::string& folder, Brisel::DataSync::DataSyncStore& store) {
    Poco::Logger& log = logger();
    m_caseConflicts.clear();
    m_caseKeep.clear();
    m_caseForget.clear();
    m_caseAsk.clear();
    const std::vector<LeftOutName> kept =
        m_syncDB ? leftOutNames(*m_syncDB, folder) : std::vector<LeftOutName>();
    // Two spellings of one name in Unicode are one name on any disk, so the batch is judged there
    // too where such a name meets it: one the delta brings spelt otherwise than composed, or a
    // stored one spelt so that is the name of an item of the delta or of a folder on its way.
    if (!m_caseRule.anywhere() && kept.empty() && !otherSpellingMeets(store)) return;
    std::map<Poco::UUID, const LeftOutName*> keptById;
    for (const LeftOutName& entry : kept) keptById[entry.id] = &entry;

    CaseBatch batch;
    std::set<Poco::UUID> brought;
    for (const auto& record : m_downloadList) {
        brought.insert(record->id);
        if (record->deleted == 1 || record->getFlags() == "SKIP") {
            if (store.findRecord(record->id)) batch.gone.insert(record->id);
            continue;
        }
        if (record->getLocalFullPath().empty()) continue;
        batch.delta.push_back({record->id, record->getLocalFullPath()});
        if (isOwnUpload(*record) || inRenamedList(record->getFullPath()))
            batch.sentFromHere.insert(record->id);
    }
    for (const LeftOutName& entry : kept)
        if (!brought.count(entry.id)) batch.waiting.push_back({entry.id, entry.localPath});
    // A stored item can meet the batch only by its own name: one the batch brings or deletes, or
    // one whose name here is that of an item the batch places or of a folder on its way. The rest
    // of a large store is left out of the judgement, and out of its memory.
    std::unordered_set<std::string> batchNames;
    for (const std::vector<NamedItem>* items : {&batch.delta, &batch.waiting})
        for (const NamedItem& item : *items) {
            const std::string key = m_caseRule.key(item.path);
            for (std::size_t slash = key.find('/'); slash != std::string::npos;
                 slash = key.find('/', slash + 1))
                batchNames.insert(key.substr(0, slash));
            batchNames.insert(key);
        }
    for (const auto& entry : store.records()) {
        const auto row = boost::dynamic_pointer_cast<KwSyncRecord>(entry.second);
        if (!row || row->deleted == 1 || row->getFlags() == "SKIP") continue;
        std::string path = row->getLocalFullPath();
        if (path.empty()) continue;
        if (brought.count(row->id) || batchNames.count(m_caseRule.key(path)))
            batch.stored.push_back({row->id, std::move(path)});
    }

    const std::string root = m_currentLocalFolder;
    std::unordered_map<std::string, FolderSpellings> listed;
    // A folder synced one way never sends what is made here: a name only the disk has gives way to
    // the server's as any local change there does (to the Trash).
    const bool oneWay = getLocalPathForRemotePath(folder).syncType == 1;
    auto spelledHere = [&](const std::string& relative) -> std::string {
        const std::string full = pathHere(root, relative);
        struct stat st;
        if (full.empty() || ::lstat(full.c_str(), &st) != 0) return std::string();
        std::string onDisk, ours;
        bool differs = false;
        for (std::size_t begin = 0;;) {
            const std::size_t end = relative.find('/', begin);
            const std::string part = relative.substr(begin, end == std::string::npos ? end : end - begin);
            const NameFolding folding = m_caseRule.foldingIn(ours);
            const std::string folder = onDisk.empty() ? root : root + "/" + onDisk;
            auto spellings = listed.find(folder);
            if (spellings == listed.end())
                spellings = listed.emplace(folder, spellingsIn(folder, folding)).first;
            auto found = spellings->second.byNfc.find(Brisel::Util::nfcOrSelf(part));
            if (found == spellings->second.byNfc.end()) {
                found = spellings->second.byKey.find(foldName(folding, part));
                if (found == spellings->second.byKey.end()) return std::string();
                differs = true;
            }
            onDisk += (onDisk.empty() ? "" : "/") + found->second;
            ours += (ours.empty() ? "" : "/") + part;
            if (end == std::string::npos) break;
            begin = end + 1;
        }
        return differs ? onDisk : std::string();
    };
    // Only letter case tells a name only this disk has apart: spellings in Unicode are one name here.
    if (!oneWay && m_caseRule.anywhere()) batch.spelledHere = spelledHere;
    // A stored item the server deleted or moved stays at its old place here where removing it would
    // drop a change made here.
    batch.staysHere = [&](const Poco::UUID& id) {
        const auto row = boost::dynamic_pointer_cast<KwSyncRecord>(store.findRecord(id));
        if (!row) return false;
        const std::string path = pathHere(root, row->getLocalFullPath());
        struct stat st;
        if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) return !isFolderDeletable(row, path);
        if (!S_ISREG(st.st_mode)) return true;
        return !matchesSyncedRow(folder, row->getLocalFullPath(), path, st.st_size, lastModified(st));
    };
    const std::map<Poco::UUID, CaseLeftOut> leftOut = caseClashesLeftOut(m_caseRule, batch);

    std::set<std::string>& told = m_caseLeftOutTold[folder];
    KwSyncRecordList placed;
    placed.reserve(m_downloadList.size());
    for (const auto& record : m_downloadList) {
        const auto out = leftOut.find(record->id);
        if (out == leftOut.end()) {
            // Placed, or deleted or skipped by the server: no longer left out.
            if (keptById.count(record->id)) m_caseForget.push_back(record->id);
            told.erase(record->getFullPath());
            placed.push_back(record);
            continue;
        }
        const CaseLeftOut& why = out->second;
        const bool conflict = why.meetsNameHere && record->getType() == KwSyncRecord::TYPE_FILE;
        if (!told.insert(record->getFullPath()).second)
            log.debug("EndSync: left out again, its name is " + why.holder +
                      " here: " + record->getFullPath());
        else if (conflict)
            log.warning(
                "The server's " + record->getLocalFullPath() + " and " + why.holder +
                ", made here, are one name on this disk: a conflict. The server's version goes beside it as "
                "a conflict copy and stays on the server; " +
                why.holder + " stays as it is");
        else
            log.warning("The server's " + record->getLocalFullPath() + " and " + why.holder +
                        " are one name on this disk: left out here (it stays on the server)");
        if (conflict) m_caseConflicts.push_back(record);
        m_caseKeep.push_back(
            {record->id, record->getFullPath(), record->getLocalFullPath(), why.holder, why.heldHere, 0});
        m_priorRows.erase(record->id);
        m_recordedAlready.erase(record->id);
    }
    m_downloadList.swap(placed);
    for (const NamedItem& item : batch.waiting) {
        const LeftOutName& entry = *keptById[item.id];
        const auto out = leftOut.find(item.id);
        if (out == leftOut.end()) {
            if (!askedLately(entry)) m_caseAsk.push_back(entry);
        } else if (out->second.holder != entry.holder || out->second.heldHere != entry.heldHere) {
            LeftOutName held = entry;
            held.holder = out->second.holder;
            held.heldHere = out->second.heldHere;
            m_caseKeep.push_back(held);
        }
    }
}

bool KwWorker::placeCaseConflicts(int& made) {
    for (const KwSyncRecordPtr& record : m_caseConflicts) {
        if (m_stop) return false;
        const std::string localPath = pathHere(m_currentLocalFolder, record->getLocalFullPath());
        struct stat st;
        // Not downloaded: the file here held the server's very version already.
        if (localPath.empty() || ::lstat(cachePathFor(*record).c_str(), &st) != 0) continue;
        std::optional<CheckedFolder> writing;
        if (!holdForWrite(writing) || !createConflictFile(record, localPath)) return false;
        ++made;
    }
    return true;
}

bool KwWorker::keepCaseLeftOut(const std::string& folder) {
    if (!m_syncDB) return true;
    for (const LeftOutName& entry : m_caseKeep)
        if (!keepLeftOutName(*m_syncDB, folder, entry)) {
            logger().error("EndSync: cannot keep the left-out item " + entry.serverPath +
                           " in the sync database");
            return false;
        }
    m_caseKeep.clear();
    return true;
}

void KwWorker::afterCaseLeftOutSaved(const std::string& folder) {
    if (!m_syncDB) return;
    for (const Poco::UUID& id : m_caseForget) forgetLeftOutName(*m_syncDB, folder, id);
    m_caseForget.clear();
    std::vector<LeftOutName> asks;
    asks.swap(m_caseAsk);
    for (LeftOutName& entry : asks) askAgainFor(folder, std::move(entry));
}

void KwWorker::askAgainFor(const std::string& folder, LeftOutName entry) {
    logger().information("Nothing here holds the name of " + entry.localPath +
                         " any more: the server is asked to send it again");
    doRecheckRecord(entry.serverPath);
    entry.askedAt = m_now().epochTime();
    if (m_syncDB) keepLeftOutName(*m_syncDB, folder, entry);
}

bool KwWorker::askedLately(const LeftOutName& entry) {
    // A clock set back counts as a while passed: the entry must not wait for it to catch up.
    const std::int64_t since = m_now().epochTime() - entry.askedAt;
    return entry.askedAt != 0 && since >= 0 && since < kLeftOutAskAgainSeconds;
}

bool KwWorker::listedHere(const std::string& localPath) {
    const std::string& root = m_currentLocalFolder;
    if (!m_caseRule.anywhere() || localPath.size() <= root.size() + 1 ||
        localPath.compare(0, root.size(), root) != 0 || localPath[root.size()] != '/')
        return true;
    const std::string relative = localPath.substr(root.size() + 1);
    const auto slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const NameFolding folding = m_caseRule.foldingIn(parent);
    if (folding == NameFolding::None) return true;
    const std::string folder = localPath.substr(0, localPath.rfind('/'));
    auto keys = m_caseListedKeys.find(folder);
    if (keys == m_caseListedKeys.end()) {
        std::set<std::string> listed;
        for (const auto& [name, spelled] : spellingsIn(folder, folding).byKey) listed.insert(name);
        keys = m_caseListedKeys.emplace(folder, std::move(listed)).first;
    }
    return keys->second.count(
               foldName(folding, relative.substr(slash == std::string::npos ? 0 : slash + 1))) > 0;
}

void KwWorker::askForFreedLeftOutNames() {
    if (!m_syncDB) return;
    std::map<std::string, std::vector<LeftOutName>> kept = leftOutNamesByFolder(*m_syncDB);
    if (kept.empty()) return;
    for (const auto& [serverFolder, limit] : m_syncFolders) {
        if (m_stop) return;
        const auto of = kept.find(serverFolder);
        const std::string& root = limit.localPath;
        struct stat st;
        if (of == kept.end() || root.empty() || ::stat(root.c_str(), &st) != 0) continue;
        std::vector<LeftOutName>& entries = of->second;
        std::optional<CaseRule> rule;
        for (LeftOutName& entry : entries) {
            if (askedLately(entry)) continue;
            // Asked for a while ago and not come since: the request or its answer was lost (the
            // server does not say), and the batch that freed the name will not come again.
            if (entry.askedAt == 0) {
                if (!rule) rule = CaseRule::of(root);
                const std::string full = pathHere(root, entry.holder);
                const bool stillOneName =
                    rule->sameItemHere(entry.holder, leadingParts(entry.localPath, partCount(entry.holder)));
                if (stillOneName && !(entry.heldHere && (full.empty() || ::lstat(full.c_str(), &st) != 0)))
                    continue;
            }
            askAgainFor(serverFolder, std::move(entry));
        }
    }
}

}  // namespace Sync
}  // namespace Brisel
