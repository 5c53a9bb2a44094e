#include "synccore/datasync/DataSyncEngine.h"

#include <Poco/Logger.h>

namespace Brisel {
namespace DataSync {

bool DataSyncEngine::sync(DataSyncStore& store, const StatusSet& requested, const StatusSet& remote,
                          const DataSyncStrategyPtr& strategy, const DataSyncRecordList& delta) {
    Poco::Logger& log = Poco::Logger::get("DataSync");
    if (!store.changedRecords().empty()) {
        log.warning("[DataSync] Store has 1 or more dirty records before Sync!");
        return false;
    }
    store.clearChanges();
    // The store has moved on since the delta was asked for: the delta may not fit it.
    if (statusSetsDiffer(requested, store.statusSet())) {
        log.information("[DataSync] Requested Status Set Mismatch!");
        return false;
    }
    if (delta.empty()) {
        store.statusSet().merge(remote);
        return true;
    }

    int unresolved = 0;
    for (const DataSyncRecordPtr& record : delta) {
        if (applyDeltaRecord(store, remote, record, strategy, true)) continue;
        if (DataSyncRecordPtr stored = store.findRecord(record->id)) {
            stored->setConflicted(true);
            store.markChanged(stored);
        }
        ++unresolved;
    }
    if (unresolved != 0) {
        log.information("[DataSync] Unable to resolve " + std::to_string(unresolved) + " conflicts!");
        return false;
    }

    for (const DataSyncRecordPtr& record : delta) {
        if (!applyDeltaRecord(store, remote, record, strategy, false)) {
            log.error("[DataSync] Failed to Apply Delta Record in Pass2");
            return false;
        }
    }
    return true;
}

bool DataSyncEngine::applyDeltaRecord(DataSyncStore& store, const StatusSet& remote,
                                      const DataSyncRecordPtr& record, const DataSyncStrategyPtr& strategy,
                                      bool dryRun) {
    Poco::Logger& log = Poco::Logger::get("DataSync");
    const DataSyncRecordPtr stored = store.findRecord(record->id);

    // A: new to this side.
    if (!stored) return dryRun || store.insertRecord(record);

    // B: the server has seen the stored record's last change, so the delta supersedes it.
    // C: the unseen local change is a deletion, which the server's version supersedes too.
    const Poco::Int64 seen = remote.versionOf(stored->updatedPeer);
    if ((seen != -1 && seen >= stored->updatedVersion) || stored->deleted == 1) {
        if (dryRun) return true;
        record->setConflicted(false);
        return store.replaceRecord(record);
    }

    // D: the server deleted what was changed here; the local version survives, and the
    // deletion counts as seen.
    if (record->deleted == 1) {
        if (dryRun) return true;
        record->setConflicted(false);
        store.statusSet().setVersion(record->updatedPeer, record->updatedVersion);
        return true;
    }

    // E: changed on both sides.
    DataSyncStrategyPtr chosen = stored->getSyncStrategy();
    if (chosen) {
        log.trace("[DataSync] Using Record Specific Strategy for " + stored->id.toString());
    } else {
        log.trace("[DataSync] Using Group Specific Strategy for " + stored->id.toString());
        chosen = strategy;
    }
    DataSyncRecordPtr winner;
    if (chosen) chosen->resolve(stored, record, winner);
    if (!winner) {
        log.information("[DataSync] Unable to resolve conflict for " + stored->id.toString());
        return false;
    }
    if (dryRun) return true;
    stored->setConflicted(false);
    if (winner->updatedPeer == record->updatedPeer) return store.replaceRecord(record);
    store.statusSet().setVersion(record->updatedPeer, record->updatedVersion);
    return true;
}

}  // namespace DataSync
}  // namespace Brisel
