/*
 * Implements the fields common to sync records and their mapping to the BDR_ columns of a
 * VariantRow. saveBase and loadBase mirror each other, so a column's name and kind must change in
 * both together. The remaining methods are neutral defaults: no strategy, no conflict mark and no
 * serialized data.
 */
#include "synccore/datasync/DataSyncRecord.h"

#include <Poco/Logger.h>

#include "synccore/Exception.h"

namespace Brisel {
namespace DataSync {

using Brisel::Data::RawDataPtr;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

// deleted starts at 0, which DataSyncEngine takes as a live record; it tests for exactly 1.
DataSyncRecord::DataSyncRecord()
    : updatedVersion(0), createdVersion(0), deleted(0), renameFlag(0), deferredDelete(0) {}

DataSyncRecord::DataSyncRecord(const Poco::UUID& id)
    : id(id), updatedVersion(0), createdVersion(0), deleted(0), renameFlag(0), deferredDelete(0) {}

DataSyncRecord::DataSyncRecord(const Poco::UUID& id, Poco::Int64 updatedVersion,
                               const std::string& updatedPeer, Poco::Int64 createdVersion,
                               const std::string& createdPeer, int deleted, int renameFlag,
                               const std::string& renameText, int deferredDelete)
    : id(id),
      updatedVersion(updatedVersion),
      updatedPeer(updatedPeer),
      createdVersion(createdVersion),
      createdPeer(createdPeer),
      deleted(deleted),
      renameFlag(renameFlag),
      renameText(renameText),
      deferredDelete(deferredDelete) {}

DataSyncRecord::~DataSyncRecord() = default;

// A null strategy makes DataSyncEngine fall back to the one passed to sync.
DataSyncStrategyPtr DataSyncRecord::getSyncStrategy() { return DataSyncStrategyPtr(); }

void DataSyncRecord::setConflicted(bool /*conflicted*/) {}

RawDataPtr DataSyncRecord::serialize() const { return RawDataPtr(); }

void DataSyncRecord::deserialize(const RawDataPtr& /*data*/) {}

// Getters do not convert, so each column must hold the very kind saveBase writes: a BDR_UTS stored
// as int raises instead of widening. Fields are assigned one by one, and an exception leaves the
// earlier ones already overwritten.
void DataSyncRecord::loadBase(const VariantRow& row) {
    try {
        id.parse(row.valueOf("BDR_ID").getString());
        updatedVersion = row.valueOf("BDR_UTS").getInt64();
        updatedPeer = row.valueOf("BDR_UPEER").getString();
        createdVersion = row.valueOf("BDR_CTS").getInt64();
        createdPeer = row.valueOf("BDR_CPEER").getString();
        deleted = row.valueOf("BDR_DELETED").getInt();
        renameFlag = row.valueOf("BDR_RENAMED").getInt();
        renameText = row.valueOf("BDR_RENAMEDSTR").getString();
        deferredDelete = row.valueOf("BDR_DEFERREDDELETE").getInt();
    } catch (const Brisel::Data::BadVariantRequest&) {
        Poco::Logger::get("DataSyncRecord")
            .error("Caught BadVariantRequest Exception in Brisel::DataSync::DataSyncRecord::loadBase");
    }
}

// Sets only these nine keys and leaves other entries of the row alone. Empty strings are stored as
// strings, not as nulls, so loadBase can read them back.
void DataSyncRecord::saveBase(VariantRow& row) const {
    row["BDR_ID"] = Variant(id.toString());
    // The cast selects the int64 kind that getInt64 in loadBase requires.
    row["BDR_UTS"] = Variant(static_cast<long long>(updatedVersion));
    row["BDR_UPEER"] = Variant(updatedPeer.str());
    row["BDR_CTS"] = Variant(static_cast<long long>(createdVersion));
    row["BDR_CPEER"] = Variant(createdPeer.str());
    row["BDR_DELETED"] = Variant(deleted);
    row["BDR_RENAMED"] = Variant(renameFlag);
    row["BDR_RENAMEDSTR"] = Variant(renameText.str());
    row["BDR_DEFERREDDELETE"] = Variant(deferredDelete);
}

}  // namespace DataSync
}  // namespace Brisel
