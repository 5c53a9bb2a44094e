// How a conflict between a stored record that holds a change the server has not seen and the
// server's live version of it is settled.
#pragma once

#include <boost/shared_ptr.hpp>

#include "synccore/datasync/DataSyncRecord.h"

namespace Brisel {
namespace DataSync {

class DataSyncStrategy {
public:
    virtual ~DataSyncStrategy();
    // Sets `winner` to the record that wins, or leaves it empty when the strategy cannot decide.
    virtual void resolve(const DataSyncRecordPtr& local, const DataSyncRecordPtr& remote,
                         DataSyncRecordPtr& winner) = 0;
};

// The server's version always wins.
class RemoteWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolve(const DataSyncRecordPtr& local, const DataSyncRecordPtr& remote,
                 DataSyncRecordPtr& winner) override;
};

}  // namespace DataSync
}  // namespace Brisel
