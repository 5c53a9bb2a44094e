// Records by id, in id order, held in one array of (id, record) pairs: a store holds a record per
// item of a sync folder, and a tree node per record cost twice what the pair itself does.
//
// Ids that arrive in order are appended. Others go to a short sorted tail behind the ordered part,
// which is merged in once it grows past about twice the square root of the whole, so that adding
// records one by one to a large map never moves the whole array per record. Loading many records
// in no particular order goes through append(), which skips the search and leaves the sorting to
// one pass at the end (settle()).
//
// Reading the map in order (begin/end, equality) merges the tail first, and a lookup after
// append() settles first: such const calls change the array, so a map is used by one thread at a
// time. Any change invalidates iterators and the pointers lookup() gave.
#pragma once

#include <Poco/UUID.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "synccore/datasync/DataSyncRecord.h"

namespace Brisel {
namespace DataSync {

class RecordMap {
public:
    using key_type = Poco::UUID;
    using mapped_type = DataSyncRecordPtr;
    using value_type = std::pair<Poco::UUID, DataSyncRecordPtr>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    // Adds the id's record; false, and nothing changes, when the id is present.
    bool insert(const Poco::UUID& id, const DataSyncRecordPtr& record);
    // Gives the id its record, adding the id when it is absent.
    void assign(const Poco::UUID& id, const DataSyncRecordPtr& record);
    // Adds without looking for the id; settle() sorts what was appended. Of records under one id,
    // the one held before or appended first stays.
    void append(const Poco::UUID& id, const DataSyncRecordPtr& record);
    // Puts appended records in order and drops their duplicates; returns how many it dropped.
    size_type settle();

    // Room for `count` records in all, so that loading that many grows the array once: each
    // growth fills fresh memory, which costs more than the moves.
    void reserve(size_type count);

    // The id's record, or null.
    const DataSyncRecordPtr* lookup(const Poco::UUID& id) const;
    DataSyncRecordPtr* lookup(const Poco::UUID& id);
    // The id's record; std::out_of_range when the id is absent.
    const DataSyncRecordPtr& at(const Poco::UUID& id) const;
    size_type count(const Poco::UUID& id) const { return lookup(id) ? 1 : 0; }

    const_iterator begin() const;
    const_iterator end() const;
    size_type size() const;
    bool empty() const { return items_.empty(); }
    void clear();

    friend bool operator==(const RecordMap& a, const RecordMap& b);
    friend bool operator!=(const RecordMap& a, const RecordMap& b) { return !(a == b); }

private:
    // Makes room for one more pair, growing by an eighth rather than doubling: a map of a few
    // hundred thousand records would otherwise carry as many empty slots as it has pairs.
    void reserveOne();
    // Merges the sorted tail into the ordered part.
    void mergeTail() const;
    // The settle() of const calls; appended records only reach it when a reader came first.
    void settleForReading() const;

    // items_[0, ordered_) is in id order, and so is the tail behind it unless `appended_`.
    mutable std::vector<value_type> items_;
    mutable size_type ordered_ = 0;
    mutable bool appended_ = false;
};

}  // namespace DataSync
}  // namespace Brisel
