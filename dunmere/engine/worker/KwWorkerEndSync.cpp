// EndSync: brings one sync folder's stored records and its local files in line with the delta
// the server sent and the download step fetched into the cache.
//
// The store and the folder's status set are saved together, once, at the very end, and only when
// every step before succeeded. Anything that fails (the engine's refusal, a folder or file that
// cannot be written, a stop, an exception) leaves the stored records, the status set and the
// cache as they were, so the same delta comes again and is applied again; every step is written
// so that applying it a second time over a partly applied first run does no harm.
//
// Three kinds of change wait without failing the step: the server's changes of a folder whose disk
// is mounted read-only (all but what this client sent itself), the change of a file bound in the
// folder (a mount point of its own) that cannot take it, and a file the download step did not
// bring whole (with a folder the server moved or deleted from around it). The rest is placed and
// recorded, the waiting changes' rows stay as they were, and the status set stays where it was, so
// that they come again; what the store then holds already as the delta brings it is not placed
// again. An item whose place an item of the other kind holds here (a file where the server has a
// folder, a folder where it has a file) waits too, without holding back the status set: it is
// kept among the items left out (KindClashes.h) and asked for again once its place is free.
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "dunmere/engine/localfs/GuardStore.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "dunmere/engine/worker/CachePlacement.h"
#include "dunmere/engine/worker/KindClashes.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/ErrorCodes.h"
#include "synccore/Exception.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"
#include "synccore/Unicode.h"
#include "synccore/datasync/DataSyncEngine.h"
#include "synccore/datasync/DataSyncStrategy.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kEndSync = "Brisel::Sync::KwWorker::doEndSync";
const char* const kDeleteFiles = "Brisel::Sync::KwWorker::doEndSyncDeleteFiles";

std::string deleteOrderKey(KwSyncDB& db, const KwSyncRecord& record) {
    const std::string& path = record.getLocalFullPath();
    if (!path.empty() && path != "SKIP") return path;
    return db.getLocalFullPath(record.id);
}

std::string millis(Poco::Stopwatch& watch) {
    const std::string text = std::to_string(watch.elapsed() / 1000);
    watch.restart();
    return text;
}

std::string seconds(Poco::Stopwatch& watch) {
    const std::string text = std::to_string(watch.elapsed() / 1000000);
    watch.restart();
    return text;
}

// One local item to remove: a server deletion, the old place of an item the delta moves, or the
// copy of an item another sync folder hands over to this one.
struct Removal {
    KwSyncRecordPtr record;
    std::string root;        // local folder of the item's sync folder
    std::string syncFolder;  // its server path
    std::string key;         // local path below the root
    bool mayDefer;
};

// The download list in deletion order (descending delete-order keys, stable), and the paths
// its live items go to. A first sync holds every record of the folder here: the keys share one
// buffer, and the target paths are found among the sorted keys rather than copied into a set.
class DeleteOrder {
public:
    // Sorts `list`, which must not change while this lives.
    DeleteOrder(KwSyncDB& db, KwSyncRecordList& list) {
        ends_.reserve(list.size());
        {
            KwSyncDB::LookupBatch batch(db);
            for (const auto& record : list) {
                const std::string key = deleteOrderKey(db, *record);
                text_ += key;
                ends_.push_back(text_.size());
                // A live item sorted under its stored path still goes to its own.
                if (isTarget(*record) && !record->hasLocalFullPath(key))
                    oddTargets_.emplace(record->getLocalFullPath(), isFolder(*record));
            }
        }
        order_.resize(list.size());
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return key(b).compare(key(a)) < 0; });
        KwSyncRecordList sorted;
        sorted.reserve(list.size());
        for (std::size_t i : order_) sorted.push_back(std::move(list[i]));
        list.swap(sorted);
    }

    // Whether a live item of `list` (as sorted here) of the kind goes to `path`.
    bool targets(const KwSyncRecordList& list, const std::string& path, bool folder) const {
        if (!oddTargets_.empty() && oddTargets_.count({path, folder})) return true;
        // Keys descend: find the first position whose key is not above the path.
        std::size_t low = 0, high = order_.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (key(order_[mid]).compare(path) > 0)
                low = mid + 1;
            else
                high = mid;
        }
        for (; low < order_.size() && key(order_[low]) == path; ++low) {
            const KwSyncRecord& record = *list[low];
            if (isTarget(record) && isFolder(record) == folder && record.hasLocalFullPath(path)) return true;
        }
        return false;
    }

private:
    static bool isTarget(const KwSyncRecord& r) { return r.deleted != 1 && r.getFlags() != "SKIP"; }
    static bool isFolder(const KwSyncRecord& r) { return r.getType() == KwSyncRecord::TYPE_FOLDER; }
    // The key of the record at `index` in the list as it was given.
    std::string_view key(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(begin, ends_[index] - begin);
    }

    std::string text_;
    std::vector<std::size_t> ends_;
    std::vector<std::size_t> order_;  // sorted position -> position in the list as given
    std::set<std::pair<std::string, bool>> oddTargets_;
};

}  // namespace

bool KwWorker::recordedAsItIs(const Brisel::DataSync::DataSyncRecord& stored, const KwSyncRecord& record) {
    return stored.updatedVersion == record.updatedVersion && stored.updatedPeer == record.updatedPeer &&
           stored.deleted == record.deleted;
}

bool compareDeleteOrder(KwSyncDB& db, const KwSyncRecordPtr& a, const KwSyncRecordPtr& b) {
    return deleteOrderKey(db, *b).compare(deleteOrderKey(db, *a)) < 0;
}

void KwWorker::prepareDelta(const std::string& folder, Brisel::DataSync::DataSyncStore& store) {
    Poco::Logger& log = logger();
    m_priorRows.clear();
    m_recordedAlready.clear();
    KwSyncRecordList kept;
    kept.reserve(m_downloadList.size());
    // A lookup for each record of the delta and nothing that waits: one read of the database
    // for all of them.
    KwSyncDB::LookupBatch batch(*m_syncDB);
    for (const auto& record : m_downloadList) {
        if (m_noAccessRecords.count(record->id)) {
            log.trace("EndSync: left out, no access to its folder: " + record->getFullPath());
            continue;
        }
        if (m_unfetched.count(record->id)) {
            log.debug("EndSync: left out, its download waits for the next pass: " + record->getFullPath());
            continue;
        }
        auto stored = boost::dynamic_pointer_cast<KwSyncRecord>(store.findRecord(record->id));
        if (stored) {
            if (record->deleted != 1) {
                m_priorRows[record->id] = boost::make_shared<KwSyncRecord>(*stored);
                if (record->getFlags() != "SKIP" && recordedAsItIs(*stored, *record))
                    m_recordedAlready.insert(record->id);
            }
        } else if (KwSyncRecordPtr other = m_syncDB->findRecordById(record->id)) {
            if (other->getSyncFolder() != folder) {
                // The item lives in another sync folder now: its tombstone here must not
                // overwrite that folder's row.
                if (record->deleted == 1) {
                    log.information("EndSync: tombstone left out, the item belongs to " +
                                    other->getSyncFolder() + ": " + record->getFullPath());
                    continue;
                }
                m_priorRows[record->id] = other;
            }
        }
        kept.push_back(record);
    }
    m_downloadList.swap(kept);
    // On a disk that ignores letter case, of the server's items that are one item here one keeps the
    // name; the others are left out as the items this client leaves out are: never placed over it,
    // never recorded, so never sent as deleted.
    judgeCaseClashes(folder, store);
}

void KwWorker::doEndSyncDeleteFiles(int& removed) { removeDeletedItems(m_currentRemoteFolder, removed); }

bool KwWorker::removeDeletedItems(const std::string& folder, int& removed) {
    Poco::Logger& log = logger();
    log.trace(kDeleteFiles);
    postGuiEvent(GUI_TASK_BEGIN, N_("Removing Local: "), 100);
    try {
        // Items before the folders that hold them; keys read once, not once per comparison.
        DeleteOrder order(*m_syncDB, m_downloadList);

        // Paths the delta puts a live item of the same kind on: whatever is there now is that
        // item's older state and goes through its conflict decision, never a delete.
        auto targeted = [&](const KwSyncRecord& r) {
            return order.targets(m_downloadList, r.getLocalFullPath(),
                                 r.getType() == KwSyncRecord::TYPE_FOLDER);
        };

        // Lookups only; the removals themselves, which touch the disk, come after the batch.
        std::vector<Removal> removals;
        std::vector<std::pair<std::string, Poco::UUID>> respellings;
        {
            KwSyncDB::LookupBatch batch(*m_syncDB);
            for (const auto& record : m_downloadList) {
                if (record->deleted == 1) {
                    if (targeted(*record)) {
                        log.debug("Kw Delete left to the item now at " + record->getLocalFullPath());
                        continue;
                    }
                    removals.push_back(
                        {record, m_currentLocalFolder, folder, record->getLocalFullPath(), true});
                } else if (record->getFlags() == "SKIP") {
                    const std::string stored = m_syncDB->getLocalFullPath(record->id);
                    if (stored.empty() || stored == "SKIP") continue;
                    removals.push_back({record, m_currentLocalFolder, folder, stored, true});
                } else {
                    auto prior = m_priorRows.find(record->id);
                    if (prior == m_priorRows.end() || prior->second->deleted == 1) continue;
                    const KwSyncRecordPtr& old = prior->second;
                    auto gone = boost::make_shared<KwSyncRecord>(*old);
                    gone->deleted = 1;
                    if (old->getSyncFolder() == folder) {
                        // Moved on the server: the old place is removed like a deletion, unless this
                        // client made the move itself or another item of the delta takes the place.
                        if (old->getLocalFullPath() == record->getLocalFullPath() || targeted(*old) ||
                            inRenamedList(record->getFullPath()) || inUploadedList(record->getFullPath()))
                            continue;
                        // A bound file whose write waits moved there with its folder here, and the
                        // server followed: its row stays at the old place until the write ends, but
                        // nothing is left there.
                        BoundWriteOrigin origin;
                        if (boundWriteOrigin(*m_syncDB, boundFileKey(folder, record->getLocalFullPath()),
                                             origin) &&
                            origin == BoundWriteOrigin{record->id.toString(), old->getLocalFullPath()})
                            continue;
                        // Renamed in letter case only, on a disk that ignores case: the old name is
                        // the new one's file. It is renamed here, never removed.
                        if (m_caseRule.sameItemHere(old->getLocalFullPath(), record->getLocalFullPath())) {
                            respellings.emplace_back(record->getLocalFullPath(), record->id);
                            continue;
                        }
                        removals.push_back(
                            {gone, m_currentLocalFolder, folder, old->getLocalFullPath(), false});
                    } else {
                        // Moved here from another sync folder: that folder's copy goes as that
                        // folder's deletion would take it, judged by what that folder last synced.
                        const KwLimitPath other = getLocalPathForRemotePath(old->getSyncFolder());
                        if (other.localPath.empty()) continue;
                        removals.push_back(
                            {gone, other.localPath, old->getSyncFolder(), old->getLocalFullPath(), false});
                    }
                }
            }
        }
        // Old places of folders an earlier round of this folder could not empty yet.
        std::vector<PendingRemoval> pending;
        pending.swap(m_pendingFolderRemovals);
        for (auto& p : pending) {
            if (targeted(*p.record)) continue;
            removals.push_back({p.record, p.root, p.syncFolder, p.key, false});
        }
        std::stable_sort(removals.begin(), removals.end(),
                         [](const Removal& a, const Removal& b) { return b.key.compare(a.key) < 0; });

        // What went of this folder: the folders that held it may be left empty.
        std::vector<std::string> removedHere;
        std::sort(respellings.begin(), respellings.end(),
                  [](const auto& a, const auto& b) { return b.first < a.first; });
        for (const auto& [relative, id] : respellings) {
            if (m_stop) return true;
            std::optional<CheckedFolder> writing;
            if (!holdForWrite(writing) || !respellHere(relative, id)) return false;
        }
        for (const auto& removal : removals) {
            if (m_stop) return true;
            if (removal.root == m_currentLocalFolder && !m_caseLiveNames.empty()) {
                // On a disk that ignores case, another spelling of a live item is that item's file.
                const auto live = m_caseLiveNames.find(m_caseRule.key(removal.key));
                if (live != m_caseLiveNames.end() && live->second != removal.key) {
                    log.information("Kw Delete left out: " + removal.key + " is " + live->second +
                                    " on this disk, which ignores letter case");
                    continue;
                }
            }
            bool lookAlikes = false;
            const std::string path = pathHere(removal.root, removal.key, &lookAlikes, removal.record->id);
            if (path.empty() || removal.key.empty()) {
                log.error("Deletion failed for : unsafe path " + removal.key);
                continue;
            }
            if (lookAlikes) {
                // Which of the names that are one here the item was cannot be told: all stay.
                log.information("Kw Delete left out: " + removal.key + " is more than one item here");
                continue;
            }
            postGuiEvent(GUI_TASK_STEP, removal.record->getName(), 0);
            std::optional<CheckedFolder> writing;
            if (removal.root == m_currentLocalFolder && !holdForWrite(writing)) return false;
            if (removeLocalItem(removal.record, removal.root, path, removal.syncFolder, removal.mayDefer)) {
                ++removed;
                if (removal.root == m_currentLocalFolder) removedHere.push_back(removal.key);
                continue;
            }
            log.information("Deletion failed for : " + path);
            struct stat st;
            if (removal.record->getType() == KwSyncRecord::TYPE_FOLDER && ::lstat(path.c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode) &&
                std::none_of(m_pendingFolderRemovals.begin(), m_pendingFolderRemovals.end(),
                             [&](const PendingRemoval& p) { return p.root == removal.root && p.key == removal.key; }))
                m_pendingFolderRemovals.push_back({removal.record, removal.root, removal.syncFolder, removal.key});
        }
        removeOldPlacesLeftEmpty(folder, removedHere, removed);
        postGuiEvent(GUI_TASK_IDLE, "Removing Local: ", 0);
        return !m_batch.leftItsPath;
    } catch (const Poco::Exception& e) {
        log.error(std::string(kDeleteFiles) + "Poco Exception caught : " + e.displayText() + " " +
                  e.message());
    } catch (const Brisel::Exception& e) {
        log.error(std::string(kDeleteFiles) + "Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(kDeleteFiles) + "Unknown Exception caught : ");
    }
    endSessionIfLost();
    return false;
}

void KwWorker::removeOldPlacesLeftEmpty(const std::string& folder,
                                        const std::vector<std::string>& removedHere, int& removed) {
    if (!m_endSyncStore || removedHere.empty()) return;
    Poco::Logger& log = logger();
    auto parentOf = [](const std::string& key) {
        const std::size_t slash = key.rfind('/');
        return slash == std::string::npos ? std::string() : key.substr(0, slash);
    };
    // Deeper folders first: a folder that goes may leave the one holding it empty.
    std::set<std::string, std::greater<std::string>> emptied;
    for (const std::string& key : removedHere)
        if (const std::string parent = parentOf(key); !parent.empty()) emptied.insert(parent);
    auto nameOf = [&](const std::string& key) { return Brisel::Util::nfcOrSelf(m_caseRule.key(key)); };
    // The names of the live folders the store holds once the delta is applied, read once and only
    // where a folder was left empty.
    std::optional<std::set<std::string>> storedFolders;
    while (!emptied.empty()) {
        if (m_stop) return;
        const std::string key = *emptied.begin();
        emptied.erase(emptied.begin());
        const std::string path = Brisel::Util::joinUnderRoot(m_currentLocalFolder, key);
        struct stat st;
        if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string name = key.substr(key.rfind('/') + 1);
        auto gone = boost::make_shared<KwSyncRecord>(
            Poco::UUID(), KwSyncRecord::TYPE_FOLDER, name,
            Brisel::Util::joinRemotePath(parentOf(key), folder), Brisel::Util::joinRemotePath(key, folder), 0,
            0, std::string(), std::string(), std::string(), folder, parentOf(key), key);
        gone->deleted = 1;
        // Anything in it keeps it: a file made here is the user's, and goes up with its folder.
        if (!isFolderDeletable(gone, path)) continue;
        if (!storedFolders) {
            storedFolders.emplace();
            for (const auto& entry : m_endSyncStore->records()) {
                const auto row = boost::dynamic_pointer_cast<KwSyncRecord>(entry.second);
                if (row && row->deleted != 1 && row->getType() == KwSyncRecord::TYPE_FOLDER)
                    storedFolders->insert(nameOf(row->getLocalFullPath()));
            }
        }
        // A folder the server still has stays, empty or not.
        if (storedFolders->count(nameOf(key))) continue;
        log.information("Kw Removing the old place of a folder the server moved or deleted, left empty: " +
                        key);
        postGuiEvent(GUI_TASK_STEP, name, 0);
        std::optional<CheckedFolder> writing;
        if (!holdForWrite(writing)) return;
        if (!removeLocalItem(gone, m_currentLocalFolder, path, folder, false)) continue;
        ++removed;
        if (const std::string parent = parentOf(key); !parent.empty()) emptied.insert(parent);
    }
}

bool KwWorker::doEndSync(const std::string& folder) {
    Poco::Logger& log = logger();
    const std::string failureText = EndSyncFailureErrorCode().getErrorText();
    try {
        log.trace(">>>> STEP 4. EndSync " + folder);
        // The disk may have gone since the pass began: nothing is placed into its mount point. The
        // folder checked is opened again where it was found for each item the step writes, and held
        // only while that item is written (held open, its disk cannot be unmounted from under the
        // write), and its path must still lead to it when the records are saved: one unmounted
        // meanwhile gets none of the step's records kept. Between two writes, and while the step
        // reads or saves, it is not held, so that a user's unmount works at any moment of it.
        const KwLimitPath guarded = getLocalPathForRemotePath(folder);
        FolderPlace checkedPlace;
        auto stillThere = [&] {
            return guarded.localPath.empty() || CheckedFolder(guarded.localPath, checkedPlace).stillAtPath();
        };
        auto leftItsPath = [&] {
            log.warning("Sync folder " + guarded.localPath +
                        " left its path while the server's changes were placed (its disk unmounted): nothing "
                        "of them is kept, and they come again");
            return false;
        };
        {
            // Where the folder lies as the check begins: the check must have judged that folder.
            checkedPlace = CheckedFolder(guarded.localPath).place();
            std::string why;
            if (!guarded.localPath.empty() && folderHeldNow(folder, guarded.localPath, false, why)) {
                log.warning(why);
                return false;
            }
            if (!stillThere()) return leftItsPath();
        }
        m_caseRule = m_currentLocalFolder.empty() ? CaseRule() : CaseRule::of(m_currentLocalFolder);
        m_caseLiveNames.clear();
        PlacementScope batch(m_batch);
        m_batch.checkedPath = guarded.localPath;
        m_batch.checkedPlace = checkedPlace;
        Poco::Stopwatch watch;
        watch.start();

        auto store = boost::make_shared<Brisel::DataSync::DataSyncStore>();
        if (!m_syncDB->loadDataStore(folder, m_hostName, *store)) {
            // Applying a delta over records that did not load would store a wrong picture.
            log.error(std::string(kEndSync) + " cannot load the stored records of " + folder);
            reportError(failureText + " : " + folder, "", "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        log.trace("EndSync: Loaded DataStore took " + millis(watch) + " msecs");

        const KwLimitPath syncFolder = getLocalPathForRemotePath(folder);
        const bool oneWay = syncFolder.syncType == 1;
        int uploaded;
        {
            Poco::FastMutex::ScopedLock lock(m_listLock);
            uploaded = static_cast<int>(m_uploadedPaths.size());
        }

        const Brisel::DataSync::StatusSet requested(m_localStatus);
        const Brisel::DataSync::StatusSet remote(m_remoteStatus);
        // A file the download step did not bring whole is left out: its row, and whatever is at
        // its old and new place here, stay as they are, and the status set waits, so that the
        // next pass fetches it again. Of the files that waited before, those the delta brings
        // again and that came down now stop waiting once the records are saved.
        std::map<Poco::UUID, std::set<std::string>> unfetchedPlaces;
        std::set<Poco::UUID> waitedBefore, broughtAgain;
        {
            Poco::FastMutex::ScopedLock lock(m_listLock);
            const auto standing = m_waitingDownloads.find(folder);
            if (standing != m_waitingDownloads.end())
                for (const auto& entry : standing->second) waitedBefore.insert(entry.first);
        }
        for (const auto& record : m_downloadList) {
            if (waitedBefore.count(record->id)) broughtAgain.insert(record->id);
            if (!m_unfetched.count(record->id)) continue;
            std::set<std::string>& places = unfetchedPlaces[record->id];
            if (!record->getLocalFullPath().empty()) places.insert(record->getLocalFullPath());
            if (const auto stored = boost::dynamic_pointer_cast<KwSyncRecord>(store->findRecord(record->id)))
                if (!stored->getLocalFullPath().empty() && stored->getLocalFullPath() != "SKIP")
                    places.insert(stored->getLocalFullPath());
        }
        if (!unfetchedPlaces.empty()) {
            // A folder the server moved or deleted that holds such a file here waits with it: its
            // old place could not go while the file is in it, and would stay behind once the
            // file has come down elsewhere.
            std::set<std::string> holding;
            for (const auto& entry : unfetchedPlaces)
                for (const std::string& place : entry.second)
                    for (auto slash = place.rfind('/'); slash != std::string::npos && slash > 0;
                         slash = place.rfind('/', slash - 1))
                        holding.insert(place.substr(0, slash));
            for (const auto& record : m_downloadList) {
                if (record->getType() != KwSyncRecord::TYPE_FOLDER || m_unfetched.count(record->id)) continue;
                const auto stored = boost::dynamic_pointer_cast<KwSyncRecord>(store->findRecord(record->id));
                if (!stored || stored->deleted == 1 || !holding.count(stored->getLocalFullPath())) continue;
                if (record->deleted != 1 && record->hasLocalFullPath(stored->getLocalFullPath())) continue;
                m_unfetched.insert(record->id);
                unfetchedPlaces[record->id] = {stored->getLocalFullPath()};
            }
        }
        prepareDelta(folder, *store);
        // A folder on a disk mounted read-only syncs what it can. What this client sent itself is
        // recorded (nothing is written for it); every other change of the server would write to
        // the disk and waits, and so does the status set, so that those changes come again once
        // the disk can be written. Left in the delta they would fail the whole step, and the
        // folder's own files would never be sent.
        std::set<std::string> unplaced;
        std::string waiting;
        struct statvfs disk;
        if (::statvfs(m_currentLocalFolder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY)) {
            KwSyncRecordList placeable;
            for (const auto& record : m_downloadList) {
                if (record->deleted != 1 && record->getFlags() != "SKIP" &&
                    (isOwnUpload(*record) || inRenamedList(record->getFullPath()))) {
                    placeable.push_back(record);
                    continue;
                }
                // Recorded as it is already (sent from here while the status set waited).
                const auto stored = store->findRecord(record->id);
                if (stored && recordedAsItIs(*stored, *record)) continue;
                unplaced.insert(deleteOrderKey(*m_syncDB, *record));
            }
            m_downloadList.swap(placeable);
            m_caseConflicts.clear();  // their versions come again with the status set
            if (!unplaced.empty()) {
                waiting = "Sync folder " + m_currentLocalFolder +
                          " lies on a disk that cannot be written (read-only): " + std::to_string(unplaced.size()) +
                          " of the server's changes wait until it can be; its own changes are sent";
                if (m_readOnlyRoots.insert(folder).second)
                    log.warning(waiting);
                else
                    log.information(waiting);
            }
        }
        if (unplaced.empty())
            m_unplacedPaths.erase(folder);
        else
            m_unplacedPaths[folder] = unplaced;
        if (!unfetchedPlaces.empty()) {
            std::set<std::string>& waits = m_unplacedPaths[folder];
            Poco::FastMutex::ScopedLock lock(m_listLock);
            for (const auto& [id, places] : unfetchedPlaces) {
                waits.insert(places.begin(), places.end());
                m_waitingDownloads[folder][id].places = places;
            }
        }
        // What the store holds as it is already stays as it is: the rows of files bound in the
        // folder that wait are left out too.
        auto applyDelta = [&](const std::set<Poco::UUID>& waits) {
            // The engine's own copy of the list goes as soon as it is done with it.
            Brisel::DataSync::DataSyncRecordList delta;
            delta.reserve(m_downloadList.size());
            for (const auto& record : m_downloadList)
                if (!m_recordedAlready.count(record->id) && !waits.count(record->id)) delta.push_back(record);
            return Brisel::DataSync::DataSyncEngine().sync(
                *store, requested, remote, boost::make_shared<Brisel::DataSync::RemoteWinsSyncStrategy>(),
                delta);
        };
        // Saving after a refusal would record the server's status without its changes, which would
        // then never be asked for again.
        auto deltaRefused = [&] {
            const std::string codeText = ApplyDeltaFailErrorCode().getErrorText();
            log.error(codeText + " Failed to apply DeltaRecord Set, Potential Conflict");
            if (m_activityDB)
                m_activityDB->addActivity(
                    boost::make_shared<KwActivity>(2, ACTIVITY_SYNC_ERROR, codeText + " ", "", ""));
            postGuiEvent(GUI_REFRESH_STATUS, "", 0);
            return false;
        };
        if (!applyDelta({})) return deltaRefused();
        // What was left out for a place held here before this batch, and of it what the batch
        // brings: an item it brings and does not leave out again is placed, or deleted or skipped.
        m_kindKeep.clear();
        const std::vector<KindClash> clashesBefore =
            m_syncDB ? kindClashes(*m_syncDB, folder) : std::vector<KindClash>();
        std::set<Poco::UUID> clashesBrought;
        if (!clashesBefore.empty()) {
            std::set<Poco::UUID> ids;
            for (const KindClash& entry : clashesBefore) ids.insert(entry.id);
            for (const auto& record : m_downloadList)
                if (ids.count(record->id)) clashesBrought.insert(record->id);
        }

        // A file bound in the folder (a mount point) that cannot take the server's version waits
        // alone, keeping what it holds: the rest of the folder is placed and recorded, and the
        // status set waits so that its change comes again. Said once while it waits.
        std::set<Poco::UUID> waitingIds;
        std::set<std::string> waitingPaths;
        std::vector<std::pair<std::string, std::string>> waitingTexts;  // (text, local path)
        std::set<std::string>& toldWaits = m_boundWaitsTold[folder];
        auto waitForBoundFile = [&](const KwSyncRecordPtr& record, const std::string& localPath,
                                    const std::string& why) {
            waitingIds.insert(record->id);
            waitingPaths.insert(localPath);
            m_unplacedPaths[folder].insert(record->getLocalFullPath());
            const std::string text = "The server's version of " + record->getLocalFullPath() +
                                     " cannot be written into the file bound at " + localPath + " (" + why +
                                     "): it waits, and the rest of the folder syncs";
            waitingTexts.emplace_back(text, localPath);
            if (toldWaits.insert(localPath).second)
                reportError(text, localPath, record->getFriendly(), ACTIVITY_SYNC_ERROR, true);
            else
                log.debug("Kw Still waiting for the file bound at " + localPath + " to take the server's version");
        };

        if (!stillThere()) return leftItsPath();
        if (m_caseRule.anywhere()) {
            // Only what is here already: an item the delta brings to a new name is not placed yet,
            // and what lies there now is another item's, which goes as the delta says.
            std::set<Poco::UUID> notHereYet;
            for (const auto& record : m_downloadList) {
                if (record->deleted == 1 || record->getFlags() == "SKIP" || isOwnUpload(*record) ||
                    inRenamedList(record->getFullPath()))
                    continue;
                const auto prior = m_priorRows.find(record->id);
                if (prior == m_priorRows.end() || prior->second->getSyncFolder() != folder ||
                    m_caseRule.key(prior->second->getLocalFullPath()) !=
                        m_caseRule.key(record->getLocalFullPath()))
                    notHereYet.insert(record->id);
            }
            for (const auto& entry : store->records()) {
                const auto row = boost::dynamic_pointer_cast<KwSyncRecord>(entry.second);
                if (row && row->deleted != 1 && row->getFlags() != "SKIP" &&
                    !row->getLocalFullPath().empty() && !notHereYet.count(row->id))
                    m_caseLiveNames.emplace(m_caseRule.key(row->getLocalFullPath()), row->getLocalFullPath());
            }
        }
        int changed = 0, conflicts = 0, removed = 0;
        m_endSyncStore = store.get();
        const bool removedAll = removeDeletedItems(folder, removed);
        m_endSyncStore = nullptr;
        m_caseLiveNames.clear();
        if (!removedAll || !placeCaseConflicts(conflicts)) return m_batch.leftItsPath ? leftItsPath() : false;
        m_caseListedKeys.clear();
        log.trace("EndSync: Finished End Sync " + seconds(watch) + " secs");
        const int n = static_cast<int>(m_downloadList.size());
        postGuiEvent(GUI_TASK_BEGIN, N_("Processing Changes"), n);

        const std::string resolveWith = m_syncDB->getConfig("config", "alwaysresolveconflictwith", "");
        const bool checks = Brisel::Util::isChangeCheckEnabled(m_configRecords);
        const bool skipDownloads = m_skipDownloadsForAdvancedChecks == "1";
        // Bound files whose write of the server's version began and never ended whole, and of
        // those the ones that moved with their folders, by the record they write.
        const std::set<std::string> pendingWrites = pendingBoundWrites(*m_syncDB, folder);
        const std::map<BoundWriteOrigin, std::string> movedWrites = movedBoundWrites(*m_syncDB, folder);
        // The mount points the guard keeps in the folder, by relative path.
        std::set<std::string> keptMounts;
        {
            const std::string prefix = Brisel::Util::withoutTrailingSeparator(folder) + "/";
            for (const auto& [server, kept] : storedMounts(*m_syncDB, folder))
                keptMounts.insert(server.substr(prefix.size()));
        }
        // An item whose place an item of the other kind holds here (KindClashes.h) waits alone: it
        // is left out of the records and kept, and the rest of the folder is placed and recorded.
        // Said once for each name while any item left out for it stands.
        std::set<Poco::UUID> clashIds;
        std::set<std::string> clashesTold;
        for (const KindClash& entry : clashesBefore) clashesTold.insert(entry.holder);
        auto clashHolder = [&](const std::string& localPath, bool serverFolder, bool& holderIsFolder) {
            holderIsFolder = false;
            const std::string root = Brisel::Util::withoutTrailingSeparator(m_currentLocalFolder);
            if (localPath.size() <= root.size() + 1 || localPath.compare(0, root.size() + 1, root + "/") != 0)
                return std::string();
            // The folders the step made or checked already are folders all the way down.
            return kindClashHolder(root, localPath.substr(root.size() + 1), serverFolder, holderIsFolder,
                                   [&](const std::string& relative) {
                                       return m_batch.readyFolders.count(root + "/" + relative) > 0;
                                   });
        };
        auto leaveOutForKind = [&](const KwSyncRecordPtr& record, const std::string& holder,
                                   bool holderIsFolder) {
            KindClash entry;
            entry.id = record->id;
            entry.serverPath = Brisel::Util::toForwardSlashes(record->getFullPath());
            entry.localPath = record->getLocalFullPath();
            entry.holder = holder;
            entry.holderIsFolder = holderIsFolder;
            clashIds.insert(record->id);
            if (clashesTold.insert(holder).second)
                reportError(kindClashText(entry), Brisel::Util::joinUnderRoot(m_currentLocalFolder, holder),
                            record->getFriendly(), ACTIVITY_SYNC_ERROR, true);
            else
                log.debug("EndSync: left out, " + holder + " here holds its name: " + entry.serverPath);
            m_kindKeep.push_back(std::move(entry));
        };

        for (int i = 0; i < n; ++i) {
            if (m_stop) return false;
            const KwSyncRecordPtr record = m_downloadList[i];
            const std::string& relative = record->getLocalFullPath();
            // Taken for each write of the item and let go as it is done.
            std::optional<CheckedFolder> writing;
            log.trace("ES: Processing  " + std::to_string(i) + " " + relative);
            putSyncStatus(translateStd("Processing: ") + "(" + std::to_string(i + 1) + "/" +
                          std::to_string(n) + ") " + record->getName());
            postGuiEvent(GUI_TASK_PROGRESS, "", i + 1);
            if (record->getFlags() == "SKIP" || record->deleted == 1) continue;
            if (m_recordedAlready.count(record->id)) {
                log.debug("Kw Recorded already as the server has it: Skip Placing " + relative);
                ::unlink(cachePathFor(*record).c_str());
                Poco::FastMutex::ScopedLock lock(m_listLock);
                m_uploadedPaths.erase(Brisel::Util::toForwardSlashes(record->getFullPath()));
                continue;
            }

            // Where the disk holds the name decomposed, that file is the item: it is judged and
            // written over where it is, never joined by a look-alike made beside it.
            bool lookAlikes = false;
            const std::string localPath = pathHere(m_currentLocalFolder, relative, &lookAlikes, record->id);
            if (localPath.empty() || relative.empty()) {
                const std::string codeText = FailedLocalCreateErrorCode().getErrorText();
                log.error(codeText + " : " + relative);
                reportError(codeText + " : " + relative, record->getFullPath(), record->getFriendly(),
                            ACTIVITY_SYNC_ERROR, true);
                return false;
            }
            const bool renamed = inRenamedList(record->getFullPath());
            const std::string key = Brisel::Util::toForwardSlashes(record->getFullPath());
            const bool justUploaded = isOwnUpload(*record);
            auto forgetUploaded = [&] {
                Poco::FastMutex::ScopedLock lock(m_listLock);
                m_uploadedPaths.erase(key);
            };

            if (record->getType() == KwSyncRecord::TYPE_FOLDER) {
                if (!justUploaded && !renamed) {
                    bool holderIsFolder = false;
                    const std::string holder = clashHolder(localPath, true, holderIsFolder);
                    if (!holder.empty()) {
                        leaveOutForKind(record, holder, holderIsFolder);
                        continue;
                    }
                    if (!holdForWrite(writing)) return leftItsPath();
                    if (!createLocalFolderForRecord(record, localPath)) return false;
                    writing.reset();
                } else {
                    log.debug("Folder Recently Uploaded: Skip Creating local Folder " + relative);
                }
                forgetUploaded();
                continue;
            }

            // What this client sent or moved itself is only recorded: nothing is made for it, not
            // even its folder, as the step may not hold the folder then. A bound file whose write
            // waits is written all the same: moved with its folder, it still lacks the version.
            if ((justUploaded || renamed) && !pendingWrites.count(relative)) {
                log.debug("Kw Recently Updated: Skip Creating Conflict File " + relative);
                ::unlink(cachePathFor(*record).c_str());
                checkModTime(localPath, record);
                forgetUploaded();
                continue;
            }

            // A bound file whose write is pending and that the user moved with its folder (a folder
            // above it renamed, the mount with it) takes the server's version at its new place,
            // while the server has it at the old one until the move reaches it. Written there, the
            // file goes up from its new place as the move's other items do; nothing is made at the
            // old one. Changed since the write began, the file is the user's: the write ends, and
            // the server's version is placed at its own path as any is.
            if (!pendingWrites.count(relative)) {
                const auto moved = movedWrites.find(BoundWriteOrigin{record->id.toString(), relative});
                const std::string movedPath =
                    moved == movedWrites.end()
                        ? std::string()
                        : Brisel::Util::joinUnderRoot(m_currentLocalFolder, moved->second);
                if (!movedPath.empty() && !isBoundFile(movedPath) && keptMounts.count(moved->second)) {
                    // Its new place not bound just now (moved or unbound again since the check): as
                    // at its own place, it waits for the next check.
                    waitForBoundFile(record, movedPath, "it is not bound there just now");
                    continue;
                }
                if (!movedPath.empty() && isBoundFile(movedPath)) {
                    const std::string movedKey = boundFileKey(folder, moved->second);
                    struct stat judged;
                    const BoundWriteState state =
                        judgeBoundWrite(movedPath, boundWriteFolder(m_dataPath, movedKey), &judged);
                    if (state == BoundWriteState::unwritten || state == BoundWriteState::cut ||
                        state == BoundWriteState::restoring || state == BoundWriteState::written) {
                        if (!holdForWrite(writing)) return leftItsPath();
                        std::string error;
                        if (!copyIntoBoundFile(record, movedPath, n - i < 2000, &judged, error,
                                               moved->second)) {
                            waitForBoundFile(record, movedPath, error);
                            continue;
                        }
                        writing.reset();
                        m_boundWritten[folder].insert(moved->second);
                        checkModTime(movedPath, record);
                        ++changed;
                        continue;
                    }
                    log.information("Kw The file bound at " + movedPath +
                                    (state == BoundWriteState::changed
                                         ? " changed since the server's version began to be written into it"
                                         : " may have changed since the server's version began to be written "
                                           "into it (what it held then is not known)") +
                                    ": what it holds is kept as a local change, and the server's version is "
                                    "placed at " +
                                    localPath);
                    endBoundWrite(*m_syncDB, m_dataPath, movedKey);
                }
            }

            // A file bound here not bound at its place just now, while its mount is still kept
            // there: the folder was renamed or the file unbound since this step checked the folder.
            // The next check says which (followed to its new place, or held); until then nothing
            // is made here, where a file made would keep the mount from being followed.
            if (keptMounts.count(relative) && !isBoundFile(localPath) && !isDirectoryPath(localPath)) {
                waitForBoundFile(record, localPath, "it is not bound there just now");
                continue;
            }

            {
                bool holderIsFolder = false;
                const std::string holder = clashHolder(localPath, false, holderIsFolder);
                if (!holder.empty()) {
                    // A folder of the user's in the file's place: the server's version goes beside
                    // it where the conflict rule puts a version that meets the user's file.
                    if (holderIsFolder && resolveWith.empty() && !oneWay &&
                        record->getFlags() != "READONLY") {
                        if (!holdForWrite(writing)) return leftItsPath();
                        if (!createConflictFile(record, localPath)) return false;
                        writing.reset();
                        ++conflicts;
                    }
                    leaveOutForKind(record, holder, holderIsFolder);
                    continue;
                }
            }

            const std::string parent = record->getLocalParent().empty()
                                           ? m_currentLocalFolder
                                           : localPath.substr(0, localPath.rfind('/'));
            if (!holdForWrite(writing)) return leftItsPath();
            if (!createLocalFolder(parent)) return false;
            if (lookAlikes) {
                // None of the look-alikes is the item for sure: the server's version goes beside them.
                if (!createConflictFile(record, localPath)) return false;
                ++conflicts;
                continue;
            }
            writing.reset();

            bool same = false;
            // A bound file whose write of the server's version did not end is written again over
            // what the write can have left (it is neither the user's edit nor a version); what
            // else it holds now is a change of the user's, judged as any other.
            bool rewrite = false;
            const std::string boundKey = boundFileKey(folder, relative);
            // Unbound, and its mount no longer guarded (the user said it is gone), there is no file
            // left to write into: the write ends.
            const bool pendingHere =
                pendingWrites.count(relative) && !endUnboundWrite(folder, relative, localPath);
            if (pendingHere && isBoundFile(localPath)) {
                const BoundWriteState state =
                    judgeBoundWrite(localPath, boundWriteFolder(m_dataPath, boundKey));
                rewrite = state == BoundWriteState::unwritten || state == BoundWriteState::cut ||
                          state == BoundWriteState::restoring || state == BoundWriteState::written;
                if ((state == BoundWriteState::cut || state == BoundWriteState::restoring) &&
                    !toldWaits.count(localPath))
                    log.information("Kw The file bound at " + localPath +
                                    " was left part-written: the server's version is written into it again");
                if (!rewrite) {
                    log.information("Kw The file bound at " + localPath +
                                    (state == BoundWriteState::changed
                                         ? " changed since the server's version began to be written into it"
                                         : " may have changed since the server's version began to be written "
                                           "into it (what it held then is not known)") +
                                    ": what it holds is kept as a local change");
                    endBoundWrite(*m_syncDB, m_dataPath, boundKey);
                }
            }
            // What the check below finds is what a first write into a bound file may copy as
            // "before"; it begins only while the file is still so.
            struct stat checked;
            const bool seen = ::lstat(localPath.c_str(), &checked) == 0;
            const bool conflict = !rewrite && detectConflict(record, localPath, same);
            enum { COPY, KEEP, SKIP_COPY, NOTHING } action = NOTHING;
            if (!conflict) {
                action = COPY;
            } else if (!same) {
                if (resolveWith.empty()) {
                    if (record->getFlags() == "READONLY" || oneWay) {
                        if (isBoundFile(localPath)) {
                            waitForBoundFile(record, localPath,
                                             "it differs from that version and cannot be moved to the Trash");
                            continue;
                        }
                        if (!holdForWrite(writing)) return leftItsPath();
                        if (!replaceWithServerVersion(record, localPath, oneWay)) return false;
                        writing.reset();
                        checkModTime(localPath, record);
                    } else {
                        if (!holdForWrite(writing)) return leftItsPath();
                        if (!createConflictFile(record, localPath)) return false;
                        writing.reset();
                        ++conflicts;
                    }
                } else if (resolveWith == "server") {
                    action = COPY;
                } else if (resolveWith == "local") {
                    action = KEEP;
                }
            } else if (!checks || skipDownloads) {
                action = SKIP_COPY;
            } else {
                action = resolveWith == "server" || resolveWith.empty() ? COPY : KEEP;
            }

            if (action == COPY) {
                if (!holdForWrite(writing)) return leftItsPath();
                if (isBoundFile(localPath)) {
                    std::string error;
                    if (!copyIntoBoundFile(record, localPath, n - i < 2000, seen ? &checked : nullptr,
                                           error)) {
                        waitForBoundFile(record, localPath, error);
                        continue;
                    }
                    m_boundWritten[folder].insert(relative);
                    writing.reset();
                } else {
                    if (!copyFromCache(record, localPath)) return false;
                    writing.reset();
                    if (n - i < 2000) noteDownloaded(record, localPath);
                }
            }
            if (action == COPY || action == KEEP) {
                checkModTime(localPath, record);
                ++changed;
                if (conflict && resolveWith == "local")
                    postGuiEvent(
                        GUI_NOTIFY,
                        "Resolved conflict using local file version (as per user configuration) for " +
                            relative,
                        NOTIFY_INFO);
                else if (conflict && resolveWith == "server")
                    postGuiEvent(
                        GUI_NOTIFY,
                        "Resolved conflict using server file version (as per user configuration) for " +
                            relative,
                        NOTIFY_INFO);
            } else if (action == SKIP_COPY) {
                log.trace(
                    "Kw : Skipping copy from cache, but updating object props because file already exists in "
                    "sync "
                    "folder. " +
                    relative);
                ::unlink(cachePathFor(*record).c_str());
                // A file found to hold the server's bytes takes the server's time as well, so the
                // next comparison sees it as what was synced.
                struct stat st;
                if (::lstat(localPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    !Brisel::Util::sameWholeSecond(
                        Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000)
                            .utcTime(),
                        record->getModified()) &&
                    !Brisel::Util::linkedFolderOnTheWay(m_currentLocalFolder, localPath)) {
                    if (!holdForWrite(writing)) return leftItsPath();
                    Brisel::Util::setFileModifiedTime(
                        Brisel::Util::timestampFromUtcTime(record->getModified()), localPath);
                    writing.reset();
                }
                checkModTime(localPath, record);
            }
        }
        m_caseListedKeys.clear();
        if (m_stop) return false;
        for (auto told = toldWaits.begin(); told != toldWaits.end();)
            told = waitingPaths.count(*told) ? std::next(told) : toldWaits.erase(told);
        if (toldWaits.empty()) m_boundWaitsTold.erase(folder);
        if (!waitingIds.empty() || !clashIds.empty()) {
            // The store took the versions of the files that wait and of the items left out: it is
            // taken again as stored and given the delta without them.
            store = boost::make_shared<Brisel::DataSync::DataSyncStore>();
            if (!m_syncDB->loadDataStore(folder, m_hostName, *store)) {
                log.error(std::string(kEndSync) + " cannot load the stored records of " + folder);
                reportError(failureText + " : " + folder, "", "", ACTIVITY_SYNC_ERROR, true);
                return false;
            }
            std::set<Poco::UUID> leftOut = waitingIds;
            leftOut.insert(clashIds.begin(), clashIds.end());
            if (!applyDelta(leftOut)) return deltaRefused();
        }

        // The placed files are durable (their bytes were synced when they were downloaded or
        // copied) once the folders holding their names are: only then may records say so.
        std::string syncError;
        if (!syncPlacedFolders(m_batch.foldersToSync, syncError)) {
            if (!stillThere()) return leftItsPath();
            log.error(std::string(kEndSync) + " " + syncError);
            reportError(failureText + " : " + syncError, "", "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        if (m_placementHook) m_placementHook(PlacementStep::FoldersSynced);
        log.trace("EndSync: Finished Processing " + seconds(watch) + " secs");
        // The records and the status set that describes them go in one transaction.
        const bool allPlaced = !m_unplacedPaths.count(folder);
        store->statusSet() = allPlaced ? remote : requested;
        // The records keep the server's own flags: a one-way folder is known by its sync type
        // at each step, and flags stamped here would outlive a switch back to two-way and could
        // no longer be told apart from the items the server keeps read-only.
        int count = 0;
        if (!stillThere()) return leftItsPath();
        // What is left out is kept before the status set moves past it.
        if (!keepCaseLeftOut(folder) || !keepKindClashes(folder)) {
            reportError(failureText + " : " + folder, "", "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        if (!m_syncDB->saveDataStore(folder, *store, count, false, m_currentLocalFolder,
                                     setting("usenewrenamelogic") == "1")) {
            log.error(std::string(kEndSync) + " cannot save the records of " + folder);
            reportError(failureText + " : " + folder, "", "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        log.trace("EndSync: Finished Save DataStore " + millis(watch) + " msecs");
        m_endSyncDone = true;
        afterCaseLeftOutSaved(folder);
        // What the batch placed, or the server deleted or skipped, no longer waits; the user's item
        // that held back its name may go up now, so the folder is checked again.
        bool clashEnded = false;
        for (const KindClash& entry : clashesBefore)
            if (clashesBrought.count(entry.id) && !clashIds.count(entry.id)) {
                forgetKindClash(*m_syncDB, folder, entry.id);
                clashEnded = true;
            }
        if (clashEnded && !syncFolder.localPath.empty() && !m_changeHolder.contains(syncFolder.localPath))
            m_changeHolder.pushNextChange(syncFolder.localPath, folder);
        std::vector<WaitingDownload> failedDownloads;
        {
            Poco::FastMutex::ScopedLock lock(m_listLock);
            const auto standing = m_waitingDownloads.find(folder);
            if (standing != m_waitingDownloads.end()) {
                for (const Poco::UUID& id : broughtAgain)
                    if (!m_unfetched.count(id)) standing->second.erase(id);
                if (standing->second.empty()) m_waitingDownloads.erase(standing);
            }
            for (const auto& entry : m_waitingDownloads)
                for (const auto& item : entry.second)
                    if (!item.second.told.empty()) failedDownloads.push_back(item.second);
        }
        m_unfetched.clear();
        if (m_activityDB) {
            m_activityDB->deleteActivitiesOfType(ACTIVITY_SYNC_ERROR);
            addKindClashRows();
            if (!waiting.empty())
                m_activityDB->addActivity(
                    boost::make_shared<KwActivity>(2, ACTIVITY_SYNC_ERROR, waiting, m_currentLocalFolder, ""));
            for (const auto& [text, path] : waitingTexts)
                m_activityDB->addActivity(boost::make_shared<KwActivity>(2, ACTIVITY_SYNC_ERROR, text, path, ""));
            // A download that still fails stays among the errors, said once.
            for (const WaitingDownload& failed : failedDownloads)
                m_activityDB->addActivity(boost::make_shared<KwActivity>(2, ACTIVITY_SYNC_ERROR, failed.told,
                                                                         failed.serverPath, failed.friendly));
        }
        m_downloadList.clear();
        m_noAccessPaths.clear();
        m_noAccessRecords.clear();
        m_priorRows.clear();

        // What waits keeps its downloaded copy: the same changes come again.
        const std::string cacheFolder = folderCachePath(folder);
        std::error_code ec;
        if (allPlaced) {
            m_readOnlyRoots.erase(folder);
            std::filesystem::remove_all(cacheFolder, ec);
        }
        if (ec) log.debug("Ignoring Failure Removing Local Cache Path after Sync: " + cacheFolder);

        if (changed > 0 || conflicts > 0 || removed > 0 || uploaded > 0) {
            std::string summary;
            // In the user's language: the desktop program shows it as it comes.
            if (changed > 0) summary += std::to_string(changed) + translateStd(" changed ");
            if (conflicts > 0) summary += std::to_string(conflicts) + translateStd(" conflicts ");
            if (removed > 0) summary += std::to_string(removed) + translateStd(" removed ");
            if (uploaded > 0) summary += std::to_string(uploaded) + translateStd(" uploaded ");
            postGuiEvent(GUI_NOTIFY, summary, NOTIFY_INFO);
        }
        if (setting("skippedfilesnotification") == "1" && m_activityDB) {
            int skipped = 0;
            if (m_activityDB->countSkippedUnder(syncFolder.localPath, skipped) && skipped > 0)
                postGuiEvent(GUI_NOTIFY,
                             N_("Some files were ignored by Ostrel. Please check Activity Log for details"),
                             NOTIFY_INFO);
        }
        postGuiEvent(GUI_REFRESH_STATUS, "", 0);
        return true;
    } catch (const Poco::Exception& e) {
        log.error(std::string(kEndSync) + "Poco Exception caught : " + e.displayText() + " " + e.message());
        reportError(failureText + " : " + e.displayText(), "", "", ACTIVITY_SYNC_ERROR, true);
    } catch (const Brisel::Exception& e) {
        log.error(std::string(kEndSync) + "Exception caught : " + e.message());
        reportError(failureText + " : " + e.message(), "", "", ACTIVITY_SYNC_ERROR, true);
    } catch (...) {
        log.error(std::string(kEndSync) + "Unknown Exception caught : ");
        reportError(failureText + " : Unknown Exception ", "", "", ACTIVITY_SYNC_ERROR, true);
    }
    endSessionIfLost();
    return false;
}

}  // namespace Sync
}  // namespace Brisel
