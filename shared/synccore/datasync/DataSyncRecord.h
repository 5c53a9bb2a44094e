// The generic two-way sync record: an identity plus the version stamps that say which peer made
// the item and its last change, and when. It knows nothing of files; the file record derives
// from it. Records are shared: one object may sit in several containers at once.
#pragma once

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <boost/shared_ptr.hpp>
#include <string>

#include "synccore/RawData.h"
#include "synccore/SharedText.h"
#include "synccore/VariantRow.h"

namespace Brisel {
namespace DataSync {

class DataSyncStrategy;
using DataSyncStrategyPtr = boost::shared_ptr<DataSyncStrategy>;

class DataSyncRecord {
public:
    // Null id, versions 0, peers and rename text empty, flags 0.
    DataSyncRecord();
    explicit DataSyncRecord(const Poco::UUID& id);
    DataSyncRecord(const Poco::UUID& id, Poco::Int64 updatedVersion, const std::string& updatedPeer,
                   Poco::Int64 createdVersion, const std::string& createdPeer, int deleted, int renameFlag,
                   const std::string& renameText, int deferredDelete);
    DataSyncRecord(const DataSyncRecord&) = default;
    DataSyncRecord& operator=(const DataSyncRecord&) = default;
    virtual ~DataSyncRecord();

    // A strategy of the record's own that overrides the caller's for conflicts; none by default.
    virtual DataSyncStrategyPtr getSyncStrategy();
    // Told true when the engine leaves the record unresolved, false before it applies a
    // resolution. Does nothing by default.
    virtual void setConflicted(bool conflicted);
    // The record's binary form; the base has none (empty pointer).
    virtual Brisel::Data::RawDataPtr serialize() const;
    virtual void deserialize(const Brisel::Data::RawDataPtr& data);

    // Reads the "BDR_*" keys. A BadVariantRequest stops the reading (logged, fields read so far
    // keep their new values); a missing key, a value of another kind or a malformed id raises
    // to the caller.
    void loadBase(const Brisel::Data::VariantRow& row);
    // Adds the "BDR_*" keys.
    void saveBase(Brisel::Data::VariantRow& row) const;

    // The peers and the rename text repeat across a store's records: shared, read as strings.
    Poco::UUID id;
    Poco::Int64 updatedVersion;
    Brisel::Util::SharedText updatedPeer;
    Poco::Int64 createdVersion;
    Brisel::Util::SharedText createdPeer;
    int deleted;     // 1 = a tombstone; every test compares with 1
    int renameFlag;  // carried, never decided on
    Brisel::Util::SharedText renameText;
    int deferredDelete;  // non-zero: a deletion waiting to be retried
};

using DataSyncRecordPtr = boost::shared_ptr<DataSyncRecord>;

}  // namespace DataSync
}  // namespace Brisel
