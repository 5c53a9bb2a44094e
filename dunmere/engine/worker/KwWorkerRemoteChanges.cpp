// Deletions and renames of the send step: local deletions and folder renames go to the server,
// and local deletions that failed before (records marked deferred delete) are tried again.
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/FolderMarker.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/Exception.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kDeleteOrRename = "Brisel::Sync::KwWorker::doDeleteorRenameFiles";
const char* const kDeferred = "Brisel::Sync::KwWorker::deleteDeferredFilesLocally";
const char* const kRemoveTask = N_("Removing/Renaming Remote Files..");

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder itself, or a path below it ("/u/ab" is not below "/u/a").
bool atOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The folders at or below the server folder `top` that hold, at any depth, an item this client
// leaves out by name (one named like the identity file): such an item was never placed here, so
// the user cannot have meant to delete it with its folder. Every folder below `top` is listed
// once (hidden names included, as the identity file's name is one); a folder of a left-out name
// is not entered, it is kept whole. Two names of one listing that are one name here (as the disk
// of the folder, `localTop` here, folds them, and two spellings of one name in Unicode on any
// disk) were never both placed: their folder holds an item left out too. False
// when a listing could not be had or was refused: what the folder holds is then not known.
bool foldersHoldingLeftOutItems(Nimbrel::MwConnector& connector, const std::string& top, const CaseRule& rule,
                                const std::string& localTop, const std::atomic<bool>& stop,
                                std::set<std::string>& holding, std::string& why) {
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        if (stop) {
            why = "stopped";
            return false;
        }
        const std::string folder = pending.back();
        pending.pop_back();
        Nimbrel::SAXRecordList entries, meta;
        std::string error;
        if (!connector.getFileList(folder, entries, meta, error, 1)) {
            why = "the listing of " + folder + " failed: " + error;
            return false;
        }
        if (meta.empty() || Nimbrel::recordValue(meta.front(), "result") == "0") {
            why = "the server refused the listing of " + folder +
                  (meta.empty() ? std::string() : ": " + Nimbrel::recordValue(meta.front(), "message"));
            return false;
        }
        std::set<std::string> folded;
        const NameFolding folding = rule.foldingIn(localTop + folder.substr(top.size()));
        for (const Nimbrel::SAXRecord& entry : entries) {
            const std::string name = Nimbrel::recordValue(entry, "name");
            if (isFolderMarkerName(name) || !folded.insert(foldName(folding, name)).second) {
                for (std::string path = folder; holding.insert(path).second && path != top;)
                    path.erase(path.rfind('/'));
                continue;
            }
            if (Nimbrel::recordValue(entry, "type") == "dir" && !name.empty() && name != "." && name != ".." &&
                name.find('/') == std::string::npos)
                pending.push_back(folder + "/" + name);
        }
    }
    return true;
}

Poco::Timestamp::UtcTimeVal modifiedOf(const struct stat& st) {
    const Poco::Timestamp::TimeVal micros =
        static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    return Poco::Timestamp(micros).utcTime();
}

}  // namespace

bool KwWorker::matchesDeferredRow(const KwSyncRecord& record, const std::string& syncFolder,
                                  const std::string& path, Poco::Int64 size,
                                  Poco::Timestamp::UtcTimeVal modified) {
    if (!m_syncDB) return false;
    const KwSyncRecordPtr row = m_syncDB->findRecordById(record.id);
    if (!row || row->deferredDelete != 1 || row->getType() == KwSyncRecord::TYPE_FOLDER) return false;
    if (row->getSyncFolder() != syncFolder || row->getLocalFullPath() != record.getLocalFullPath())
        return false;
    if (row->getSize() != size || !Brisel::Util::sameWholeSecond(modified, row->getModified())) return false;
    if (Brisel::Util::isChangeCheckEnabled(m_configRecords) &&
        !Brisel::Util::verifyFileUnchanged(m_configRecords, row->getFileCrc(), row->getFileMod(), path, size,
                                           modified))
        return false;
    return true;
}

namespace {

// A deletion the send step sends to the server (not a local deletion the server asked for).
bool sentDeletion(const KwSyncRecord& record) { return record.deleted == 1 && record.deferredDelete != 1; }

// Whether a stored row below a deleted folder counts for keeping the folder: rows the server told
// to skip carry placeholder paths, and items of a left-out name are the server listing's to
// answer for.
bool weighedBelowFolder(const KwSyncRecord& row) {
    return row.getFlags() != "SKIP" && !hasFolderMarkerPart(row.getLocalFullPath());
}

}  // namespace

void KwWorker::noteWhatTheScanSaw() {
    m_scanSawVersions.clear();
    if (!m_syncDB) return;
    auto note = [this](const KwSyncRecord& row) {
        m_scanSawVersions[row.id] = {row.updatedPeer, row.updatedVersion};
    };
    std::set<std::string> folders;
    for (const KwSyncRecordPtr& record : m_sendList)
        if (sentDeletion(*record) && record->getType() == KwSyncRecord::TYPE_FOLDER)
            folders.insert(record->getLocalFullPath());
    // A folder below another deleted one is in that one's rows already.
    auto belowAnother = [&](const std::string& path) {
        for (std::size_t at = path.rfind('/'); at != std::string::npos && at > 0; at = path.rfind('/', at - 1))
            if (folders.count(path.substr(0, at))) return true;
        return false;
    };
    KwSyncDB::LookupBatch batch(*m_syncDB);
    for (const std::string& folder : folders) {
        if (belowAnother(folder)) continue;
        KwSyncRecordList rows;
        m_syncDB->findRecordsByLocalPath(m_sendRemoteFolder, folder, rows);
        for (const KwSyncRecordPtr& row : rows) note(*row);
    }
    for (const KwSyncRecordPtr& record : m_sendList) {
        if (!sentDeletion(*record) || m_scanSawVersions.count(record->id)) continue;
        if (const KwSyncRecordPtr row = m_syncDB->findRecordById(record->id)) note(*row);
    }
}

bool KwWorker::asTheScanSawIt(const KwSyncRecord& row) const {
    const auto seen = m_scanSawVersions.find(row.id);
    return seen != m_scanSawVersions.end() && row.updatedPeer == seen->second.first &&
           row.updatedVersion == seen->second.second;
}

bool KwWorker::changedSinceScan(const KwSyncRecord& row) const {
    return m_scanSawVersions.count(row.id) && !asTheScanSawIt(row);
}

bool KwWorker::changedBelowSinceScan(const KwSyncRecord& folder) {
    if (!m_scanSawVersions.count(folder.id) || !m_syncDB) return false;
    KwSyncRecordList rows;
    m_syncDB->findRecordsByLocalPath(m_currentRemoteFolder, folder.getLocalFullPath(), rows);
    for (const KwSyncRecordPtr& row : rows) {
        if (row->id == folder.id || !weighedBelowFolder(*row)) continue;
        if (!asTheScanSawIt(*row)) return true;
    }
    return false;
}

bool KwWorker::doDeleteorRenameFiles(const std::string& localFolder) {
    Poco::Logger& log = logger();
    const std::string Lf = withoutTrailingSlashes(localFolder);
    try {
        log.trace(kDeleteOrRename);
        postGuiEvent(GUI_TASK_BEGIN, kRemoveTask, 100);
        if (!m_connector) return false;
        Nimbrel::MwConnector& connector = *m_connector;
        // Folders this call deleted on the server and that the server confirms are gone: what
        // was inside went with them.
        std::vector<std::string> removedFolders;
        // Deleted folders whose server trees were listed (every folder below them included), and
        // the folders of those trees that hold items this client leaves out: those are kept, and
        // what this client knows of them goes item by item.
        std::vector<std::string> listedFolders;
        std::set<std::string> holdingFolders;
        // Deleted folders whose server contents could not be listed: nothing at or below them is
        // deleted in this pass; the next scan finds the deletion again.
        std::vector<std::string> unlistedFolders;
        // Asked once, at the first folder deletion.
        std::optional<CaseRule> caseRule;
        const std::size_t n = m_sendList.size();
        const std::string count = std::to_string(n);
        // The rename wait asks again while the server is busy; its pauses are the worker's.
        const Nimbrel::MwConnector::RenameWaitSleep pause = [this](std::chrono::milliseconds d) {
            m_sleep(static_cast<long>(d.count()));
        };

        for (std::size_t i = 0; i < n; ++i) {
            if (m_stop) return false;
            const KwSyncRecordPtr record = m_sendList[i];
            const std::string L = Lf + "/" + record->getLocalFullPath();  // for the log only
            const std::string parent = Brisel::Util::toForwardSlashes(record->getParent());
            const std::string fullPath = Brisel::Util::toForwardSlashes(record->getFullPath());
            const std::string position = "(" + std::to_string(i + 1) + "/" + count + ") ";

            if (record->deleted == 1 && record->deferredDelete != 1) {
                auto removed =
                    std::find_if(removedFolders.begin(), removedFolders.end(),
                                 [&](const std::string& folder) { return atOrBelow(parent, folder); });
                if (removed != removedFolders.end()) {
                    log.debug("Kw Parent Folder Deleted for Item " + parent +
                              " because parent was removed: " + *removed + " skipping");
                    continue;
                }
                const auto below = [&](const std::vector<std::string>& folders) {
                    return std::any_of(folders.begin(), folders.end(),
                                       [&](const std::string& folder) { return atOrBelow(fullPath, folder); });
                };
                if (below(unlistedFolders)) continue;
                // The item as the server pass since the scan left it stored.
                const KwSyncRecordPtr row = m_syncDB ? m_syncDB->findRecordById(record->id) : KwSyncRecordPtr();
                // The pass brought the server's deletion of it (this client's own, sent earlier, or
                // another device's): there is nothing left to delete on the server.
                if (row && row->deleted == 1) {
                    log.debug("Kw Delete not sent, the server has the item's deletion already: " + L);
                    continue;
                }
                // Another device's newer version, placed here again by the server pass, wins over
                // a deletion of what the user saw: nothing of the user's is lost by keeping it.
                if (row && changedSinceScan(*row)) {
                    log.information("Kw Delete not sent, the item changed on the server since the scan: " + L);
                    continue;
                }
                if (record->getType() == KwSyncRecord::TYPE_FOLDER) {
                    if (!below(listedFolders)) {
                        if (!caseRule) caseRule = CaseRule::of(Lf);
                        std::string why;
                        if (!foldersHoldingLeftOutItems(connector, fullPath, *caseRule,
                                                        record->getLocalFullPath(), m_stop, holdingFolders,
                                                        why)) {
                            if (m_stop) return false;
                            log.warning("Kw Folder not deleted on the server for now, what it holds there is "
                                        "not known (" + why + "): " + L);
                            unlistedFolders.push_back(fullPath);
                            continue;
                        }
                        listedFolders.push_back(fullPath);
                    }
                    std::string kept;
                    if (holdingFolders.count(fullPath))
                        kept = "it holds items this client leaves out";
                    else if (changedBelowSinceScan(*record))
                        kept = "what it holds changed on the server since the scan";
                    if (!kept.empty()) {
                        // Its items this client knows follow in the list, each deleted on its own
                        // (or kept, when changed since the scan).
                        log.information("Kw Folder kept on the server, " + kept + ": " + L);
                        // The next delta brings the folder back here, as it stays on the server.
                        doRecheckRecord(fullPath);
                        continue;
                    }
                }
                putSyncStatus(translateStd("DEL: ") + position + record->getName());
                postGuiEvent(GUI_TASK_STEP, record->getName(), 0);
                if (connector.deleteRemoteFile(parent, record->getName())) {
                    if (record->getType() == KwSyncRecord::TYPE_FOLDER &&
                        !connector.remoteFileExists(fullPath))
                        removedFolders.push_back(fullPath);
                    postGuiEvent(GUI_LOG_MESSAGE,
                                 translateStd("Deleted Remote File Object : ") + record->getFullPath(), 0);
                    log.debug("Kw Delete OK: " + L);
                } else {
                    const std::string error = connector.takeLastError();
                    postGuiEvent(GUI_LOG_MESSAGE,
                                 translateStd("Deletion of ") + record->getFullPath() +
                                     translateStd(" Failed : ") + error,
                                 2);
                    if (connector.remoteFileExists(fullPath)) {
                        log.error("Kw Remote Delete FAILED: " + L);
                        log.error("Issued Recheck Record: " + parent);
                        // The next delta brings the item's current state back.
                        doRecheckRecord(fullPath);
                    }
                }
                continue;
            }

            if (record->renameFlag == 1) {
                if (record->getType() == KwSyncRecord::TYPE_FOLDER)
                    m_renamedPaths.insert(parent + "/" + record->renameText);
                putSyncStatus(translateStd("RENAME: ") + position + record->getName());
                postGuiEvent(GUI_TASK_STEP, record->getName(), 0);
                const int result =
                    connector.renameRemoteFileWait(parent, record->getName(), record->renameText, &m_stop,
                                                   Nimbrel::MwConnector::kRenameWaitMaxAttempts, pause);
                if (result != 0) {
                    postGuiEvent(GUI_LOG_MESSAGE,
                                 translateStd("Renamed Remote File Object:") + record->getFullPath(), 0);
                    log.debug("Kw Rename OK: " + L);
                } else {
                    const std::string error = connector.takeLastError();
                    postGuiEvent(GUI_LOG_MESSAGE,
                                 translateStd("Rename failed:") + record->getFullPath() + ": " + error, 0);
                }
            }
        }
        if (m_activityDB) m_activityDB->deleteActivitiesOfType(ACTIVITY_TRANSFER_ERROR);
        postGuiEvent(GUI_TASK_IDLE, kRemoveTask, 100);
        postGuiEvent(GUI_REFRESH_STATUS, "", 0);
        return true;
    } catch (const Poco::Exception& e) {
        log.error(std::string(kDeleteOrRename) + "Poco Exception caught : " + e.displayText() + " " +
                  e.message());
    } catch (const Brisel::Exception& e) {
        log.error(std::string(kDeleteOrRename) + "Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(kDeleteOrRename) + "Unknown Exception caught : ");
    }
    sendStepFailed();
    return false;
}

void KwWorker::deleteDeferredFilesLocally(const std::string& localFolder, const std::string& serverFolder) {
    Poco::Logger& log = logger();
    const std::string Lf = withoutTrailingSlashes(localFolder);
    try {
        log.trace(kDeferred);
        postGuiEvent(GUI_TASK_BEGIN, N_("Removing Local: "), 100);
        // Contents before the folders that hold them.
        std::sort(m_sendList.begin(), m_sendList.end(), compareEndSyncRecords);
        // Writes the record's mark to its stored row, leaving the record in the send list as it
        // is (marked, so this pass neither uploads nor deletes it on the server) unless said.
        auto storeMark = [this](const KwSyncRecordPtr& record, int mark) {
            KwSyncRecord row(*record);
            row.deferredDelete = mark;
            try {
                if (m_syncDB && m_syncDB->recordExists(row.id)) m_syncDB->setDeferredDelete(row);
            } catch (...) {
                // The next scan finds the item as it is either way.
            }
        };

        for (const KwSyncRecordPtr& record : m_sendList) {
            if (m_stop) return;
            if (record->deferredDelete != 1) continue;
            postGuiEvent(GUI_TASK_STEP, record->getName(), 0);
            const std::string& relative = record->getLocalFullPath();
            // The item's own folder: a record of another sync folder is not this step's to delete.
            bool lookAlikes = false;
            const std::string L = pathHere(Lf, relative, &lookAlikes, record->id);
            if (L.empty() || relative.empty() ||
                (!record->getSyncFolder().empty() && record->getSyncFolder() != serverFolder)) {
                log.error("Deletion failed for : no safe local path in " + Lf + " for " + relative);
                continue;
            }
            if (lookAlikes) {
                // Which of the names that are one here the item was cannot be told: all stay, and
                // the next scan sends the one it takes as any item of its own.
                log.information(
                    "Kw Kept local item deleted on the server (more than one item here by its name): " +
                    relative);
                storeMark(record, 0);
                continue;
            }
            if (!m_connector) return;
            const std::string fullPath = Brisel::Util::toForwardSlashes(record->getFullPath());
            if (m_connector->remoteFileExists(fullPath)) {
                log.debug("Kw Deferred delete dropped, the item is on the server again: " + L);
                continue;
            }
            // Only the server's own "no" proves the item is gone; a failed request proves nothing.
            if (m_connector->takeLastError().empty()) {
                log.information("Deletion postponed for : " + L + ", the server could not be asked");
                continue;
            }

            struct stat st;
            if (::lstat(L.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                !matchesDeferredRow(*record, serverFolder, L, st.st_size, modifiedOf(st))) {
                // Edited since the server deleted it: kept, and no longer marked, so the next
                // scan sends it as a local change instead of deleting it.
                log.information("Kw Kept local item deleted on the server (changed locally): " + relative);
                storeMark(record, 0);
                if (m_activityDB)
                    m_activityDB->addActivity(boost::make_shared<KwActivity>(
                        2, ACTIVITY_DELETE,
                        record->getName() + " kept: deleted on the server, changed locally", L,
                        record->getFriendly()));
                continue;
            }

            // A folder is marked only when it was empty: what it holds now was put in it here since.
            // It is the user's folder, kept and no longer marked. Found again by the scan, it goes
            // up in this very pass, before what it holds: while marked it would never be made on
            // the server, and nothing in it could be sent.
            if (::lstat(L.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !isFolderDeletable(record, L)) {
                log.information("Kw Kept local item deleted on the server (items were put in it here): " +
                                relative);
                storeMark(record, 0);
                if (record->deleted != 1) record->deferredDelete = 0;
                if (m_activityDB)
                    m_activityDB->addActivity(boost::make_shared<KwActivity>(
                        2, ACTIVITY_DELETE,
                        record->getName() + " kept: deleted on the server, items were put in it here", L,
                        record->getFriendly()));
                continue;
            }

            log.information(
                "Attempting DEFERRED deletion for : " + L +
                ", since it was deleted from the server, but could not be deleted locally the last time");
            if (removeLocalItem(record, Lf, L, serverFolder, true))
                storeMark(record, 0);
            else
                log.information("Deletion failed for : " + L);
        }
    } catch (const Poco::Exception& e) {
        log.error(std::string(kDeferred) + "Poco Exception caught : " + e.displayText() + " " + e.message());
        sendStepFailed();
    } catch (const Brisel::Exception& e) {
        log.error(std::string(kDeferred) + "Exception caught : " + e.message());
        sendStepFailed();
    } catch (...) {
        log.error(std::string(kDeferred) + "Unknown Exception caught : ");
        sendStepFailed();
    }
    postGuiEvent(GUI_TASK_IDLE, "Removing Local: ", 0);
}

}  // namespace Sync
}  // namespace Brisel
