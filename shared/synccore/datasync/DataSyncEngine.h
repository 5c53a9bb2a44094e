// Reconciles the store of one sync folder with the records the server changed since the status
// set the client last reported. Each delta record either supersedes the stored one, is new, or
// meets a local change the server has not seen (a conflict, settled by a strategy). A dry-run
// pass decides every record first, so the store changes only when all of them can be handled.
#pragma once

#include <vector>

#include "synccore/datasync/DataSyncRecord.h"
#include "synccore/datasync/DataSyncStore.h"
#include "synccore/datasync/DataSyncStrategy.h"
#include "synccore/datasync/StatusSet.h"

namespace Brisel {
namespace DataSync {

using DataSyncRecordList = std::vector<DataSyncRecordPtr>;

class DataSyncEngine {
public:
    // store: freshly loaded, nothing changed yet. requested: the status set the server says the
    // delta was asked with; it must equal the store's. remote: the server's own status set.
    // strategy: for records that name none. delta: the server's records, in reply order.
    // True when the store now holds the outcome of every delta record; its changed records are
    // then what the caller saves.
    bool sync(DataSyncStore& store, const StatusSet& requested, const StatusSet& remote,
              const DataSyncStrategyPtr& strategy, const DataSyncRecordList& delta);

    // One delta record; a dry run only decides and changes nothing.
    bool applyDeltaRecord(DataSyncStore& store, const StatusSet& remote, const DataSyncRecordPtr& record,
                          const DataSyncStrategyPtr& strategy, bool dryRun);
};

}  // namespace DataSync
}  // namespace Brisel
