// The records of one sync folder while they are worked on. Local operations (add, update,
// delete) stamp the record with a fresh version of the local peer; engine operations (insert,
// replace) take a record from the other side with its own versions; loadRecord takes a stored
// record as it is. Every stamped or taken version is recorded in the store's status set.
//
// A store is used by one thread at a time and has no lock. It does not copy records: holders
// may change a shared record in place.
#pragma once

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <string>

#include "synccore/datasync/DataSyncRecord.h"
#include "synccore/datasync/RecordMap.h"
#include "synccore/datasync/StatusSet.h"

namespace Brisel {
namespace DataSync {

class DataSyncStore {
public:
    using RecordMap = Brisel::DataSync::RecordMap;
    using VersionIndex = std::multimap<Poco::Int64, DataSyncRecordPtr>;

    DataSyncStore();
    DataSyncStore(const DataSyncStore&) = delete;
    DataSyncStore& operator=(const DataSyncStore&) = delete;

    // The record of the id, or an empty pointer.
    DataSyncRecordPtr findRecord(const Poco::UUID& id) const;

    StatusSet& statusSet() { return statusSet_; }
    const StatusSet& statusSet() const { return statusSet_; }
    const std::string& localPeer() const { return localPeer_; }
    void setLocalPeer(const std::string& peer) { localPeer_ = peer; }
    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

    // Every record (tombstones included), the records changed since clearChanges (what a save
    // writes back), and every record under its updatedVersion. The version index is built on its
    // first use and kept from then on: a store that is never asked for it does without it.
    const RecordMap& records() const { return records_; }
    const RecordMap& changedRecords() const { return changedRecords_; }
    const VersionIndex& recordsByVersion() const;

    // Marks the record for the next save. A record already marked under the id is replaced by
    // this one, so a save writes what the store holds.
    void markChanged(const DataSyncRecordPtr& record);
    void clearChanges();

    // A stored record, taken as it is: false when the id is present.
    bool loadRecord(const DataSyncRecordPtr& record);
    // Many stored records at once, in any order: each is taken as loadRecord takes it, without
    // the search for its id, and finishLoading sorts them all in one go. Of records under one id,
    // the one held before or loaded first stays. Reading the store before finishLoading settles
    // the records the same way.
    void loadRecordUnchecked(const DataSyncRecordPtr& record);
    // Returns how many records loadRecordUnchecked took that were left out as duplicates.
    std::size_t finishLoading();
    // Room for that many records in all, so that loading them grows the store once.
    void reserveRecords(std::size_t count) { records_.reserve(count); }

    // Local creation: created and updated by the local peer at a fresh version. False when the id
    // is present and the record is not a deletion; a deletion of a present id revives the stored
    // record instead.
    bool addRecord(const DataSyncRecordPtr& record);
    // Local change (revives a tombstone): the record replaces the stored one and is stamped.
    // False when the id is absent.
    bool updateRecord(const DataSyncRecordPtr& record);
    // Local deletion: the record replaces the stored one, is stamped and stays as a tombstone.
    // False when the id is absent, or when the record is already deleted and not deferred.
    bool deleteRecord(const DataSyncRecordPtr& record);
    // A new record from the other side, with its own versions. False when the id is present.
    bool insertRecord(const DataSyncRecordPtr& record);
    // A newer version of a stored record from the other side. False when the id is absent.
    bool replaceRecord(const DataSyncRecordPtr& record);

private:
    // Files the record under the version, when the index exists.
    void addIndexEntry(Poco::Int64 version, const DataSyncRecordPtr& record);
    // Erases the index entry of the id under the version; false when the index exists and has
    // no such entry.
    bool removeIndexEntry(Poco::Int64 version, const Poco::UUID& id);
    // Stamps the record with the next version of the local peer and returns that version.
    Poco::Int64 stamp(DataSyncRecord& record);

    RecordMap changedRecords_;
    RecordMap records_;
    mutable std::unique_ptr<VersionIndex> recordsByVersion_;  // null until asked for
    std::string name_;
    StatusSet statusSet_;
    std::string localPeer_;
};

using DataSyncStorePtr = boost::shared_ptr<DataSyncStore>;

}  // namespace DataSync
}  // namespace Brisel
