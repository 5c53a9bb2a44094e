/*
 * Keeps sync records by id and, beside them, a map of changed records and a version index that
 * exists only once asked for. Local operations draw a version from the status set, put it on the
 * record, move the record's index entry, mark it changed and finally store the version back.
 * Records from the other side take the same path with the versions they carry, while loading marks
 * nothing and leaves the status set alone. The index finds an entry by the record's old version,
 * so that version has to be read before the record is stamped or swapped.
 */
#include "synccore/datasync/DataSyncStore.h"

#include <Poco/Logger.h>

namespace Brisel {
namespace DataSync {

namespace {

// Returns false so that a caller can log and reject in one statement.
bool refuse(const char* text) {
    Poco::Logger::get("Sync").error(text);
    return false;
}

// For index mismatches, which are logged without stopping the operation, unlike refuse().
void complain(const char* text) { Poco::Logger::get("Sync").error(text); }

}  // namespace

DataSyncStore::DataSyncStore() = default;

DataSyncRecordPtr DataSyncStore::findRecord(const Poco::UUID& id) const {
    const DataSyncRecordPtr* record = records_.lookup(id);
    return record ? *record : DataSyncRecordPtr();
}

void DataSyncStore::markChanged(const DataSyncRecordPtr& record) {
    changedRecords_.assign(record->id, record);
}

void DataSyncStore::clearChanges() { changedRecords_.clear(); }

const DataSyncStore::VersionIndex& DataSyncStore::recordsByVersion() const {
    // Iterating the map settles records still waiting from loadRecordUnchecked, so dropped
    // duplicates never get into the index.
    if (!recordsByVersion_) {
        std::unique_ptr<VersionIndex> index(new VersionIndex());
        for (const auto& entry : records_) index->emplace(entry.second->updatedVersion, entry.second);
        recordsByVersion_ = std::move(index);
    }
    return *recordsByVersion_;
}

bool DataSyncStore::loadRecord(const DataSyncRecordPtr& record) {
    // A record rejected by the map must not reach the index either, hence the early return.
    if (!records_.insert(record->id, record)) return false;
    addIndexEntry(record->updatedVersion, record);
    return true;
}

void DataSyncStore::loadRecordUnchecked(const DataSyncRecordPtr& record) {
    // Whether the record stays is known only once the records are sorted: an index made before
    // is dropped rather than kept in step, and made again when it is next asked for.
    recordsByVersion_.reset();
    records_.append(record->id, record);
}

std::size_t DataSyncStore::finishLoading() { return records_.settle(); }

void DataSyncStore::addIndexEntry(Poco::Int64 version, const DataSyncRecordPtr& record) {
    // Without an index nothing is lost: the first recordsByVersion() call builds it from the
    // records held then.
    if (recordsByVersion_) recordsByVersion_->emplace(version, record);
}

bool DataSyncStore::removeIndexEntry(Poco::Int64 version, const Poco::UUID& id) {
    // A missing index cannot be out of step, so this counts as success and callers do not
    // complain.
    if (!recordsByVersion_) return true;
    auto range = recordsByVersion_->equal_range(version);
    // Different records can share a version, so the range is searched for the id; erasing by
    // version alone would drop the others too.
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->id == id) {
            recordsByVersion_->erase(it);
            return true;
        }
    }
    return false;
}

// Changes only the record. The caller passes the returned version to setVersion afterwards; until
// then nextVersion could hand out the same number again.
Poco::Int64 DataSyncStore::stamp(DataSyncRecord& record) {
    const Poco::Int64 version = statusSet_.nextVersion(localPeer_);
    record.updatedPeer = localPeer_;
    record.updatedVersion = version;
    return version;
}

bool DataSyncStore::addRecord(const DataSyncRecordPtr& record) {
    const DataSyncRecordPtr* held = records_.lookup(record->id);
    // With the id present, only a record whose deleted flag is non-zero gets past this check, and
    // it leads to the revival below.
    if (held && record->deleted == 0) return refuse("DSS : ASSERT ********* ADD NEW RECORD ALREADY EXISTS");

    const Poco::Int64 version = statusSet_.nextVersion(localPeer_);
    if (!held) {
        record->createdPeer = record->updatedPeer = localPeer_;
        record->createdVersion = record->updatedVersion = version;
        record->deleted = 0;
        records_.insert(record->id, record);
        addIndexEntry(version, record);
        markChanged(record);
    } else {
        // Revive the stored record; it is the one a save must write, and its index entry
        // follows its new version like every other stamp.
        const DataSyncRecordPtr stored = *held;
        const Poco::Int64 oldVersion = stored->updatedVersion;
        // Only the flag, peer and version change; the stored record keeps its creation stamp and
        // other fields, and nothing is copied from the record passed in.
        stored->deleted = 0;
        stored->updatedPeer = localPeer_;
        stored->updatedVersion = version;
        removeIndexEntry(oldVersion, stored->id);
        addIndexEntry(version, stored);
        markChanged(stored);
    }
    // Remembering the version keeps local stamps rising: if the clock still reads 500 after a
    // stamp of 500, the next one is 501.
    statusSet_.setVersion(localPeer_, version);
    return true;
}

bool DataSyncStore::updateRecord(const DataSyncRecordPtr& record) {
    DataSyncRecordPtr* held = records_.lookup(record->id);
    if (!held) return refuse("DSS : ASSERT ********* UPDATE SYNC RECORD DOESNOT EXIST");
    // The index entry sits under the version of the object it holds, which is normally this
    // very record.
    const Poco::Int64 oldVersion = (*held)->updatedVersion;
    *held = record;

    // Has to follow the reading of oldVersion: when the stored and the given record are one
    // object, stamping overwrites the version its index entry is filed under.
    const Poco::Int64 version = stamp(*record);
    record->deleted = 0;
    if (!removeIndexEntry(oldVersion, record->id))
        complain("DSS : ASSERT ********* UPDATE SYNC RECORD REMOVE SYNC RECORD FAILED");
    addIndexEntry(version, record);
    markChanged(record);
    statusSet_.setVersion(localPeer_, version);
    return true;
}

bool DataSyncStore::deleteRecord(const DataSyncRecordPtr& record) {
    DataSyncRecordPtr* held = records_.lookup(record->id);
    if (!held) return refuse("DSS : ASSERT ********* RECORD NOT FOUND RECORD");
    const Poco::Int64 oldVersion = (*held)->updatedVersion;
    *held = record;
    // A tombstone passes only while its deletion is deferred: deleted 1 with deferredDelete 1 is
    // stamped again, deleted 1 with deferredDelete 0 is refused.
    if (record->deleted == 1 && record->deferredDelete == 0)
        return refuse("DSS : ASSERT ********* RECORD NOT DELETED RECORD");

    const Poco::Int64 version = stamp(*record);
    record->deleted = 1;
    if (!removeIndexEntry(oldVersion, record->id))
        complain("DSS : ASSERT ********* DELETE SYNC RECORD REMOVE SYNC RECORD FAILED");
    addIndexEntry(version, record);
    markChanged(record);
    statusSet_.setVersion(localPeer_, version);
    return true;
}

bool DataSyncStore::insertRecord(const DataSyncRecordPtr& record) {
    if (!records_.insert(record->id, record)) return refuse("DSS : ASSERT ********* RECORD ALREADY EXISTS");
    addIndexEntry(record->updatedVersion, record);
    // The version goes under the peer that made the change, not the local peer, and the record is
    // not stamped.
    statusSet_.setVersion(record->updatedPeer, record->updatedVersion);
    markChanged(record);
    return true;
}

bool DataSyncStore::replaceRecord(const DataSyncRecordPtr& record) {
    DataSyncRecordPtr* held = records_.lookup(record->id);
    if (!held) return refuse("DSS : ASSERT ********* UPDATE SYNC RECORD DOESNOT EXIST");
    const Poco::Int64 oldVersion = (*held)->updatedVersion;
    statusSet_.setVersion(record->updatedPeer, record->updatedVersion);
    // Runs while the map still holds the old record, using the version read from it; the new
    // record is then filed under its own version.
    if (!removeIndexEntry(oldVersion, record->id))
        complain("DSS : ASSERT ********* UPDATE SYNC RECORD REMOVE SYNC RECORD FAILED");
    *held = record;
    addIndexEntry(record->updatedVersion, record);
    markChanged(record);
    return true;
}

}  // namespace DataSync
}  // namespace Brisel
