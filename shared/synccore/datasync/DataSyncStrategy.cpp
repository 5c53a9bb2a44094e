/*
 * Settles a conflict by handing back the remote record; the local one is not looked at.
 */
#include "synccore/datasync/DataSyncStrategy.h"

namespace Brisel {
namespace DataSync {

DataSyncStrategy::~DataSyncStrategy() = default;

void RemoteWinsSyncStrategy::resolve(const DataSyncRecordPtr& /*local*/, const DataSyncRecordPtr& remote,
                                     DataSyncRecordPtr& winner) {
    winner = remote;
}

}  // namespace DataSync
}  // namespace Brisel
