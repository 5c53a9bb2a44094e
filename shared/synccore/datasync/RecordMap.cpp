#include "synccore/datasync/RecordMap.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace Brisel {
namespace DataSync {

namespace {

using Item = RecordMap::value_type;

bool idBefore(const Item& a, const Item& b) { return a.first < b.first; }
bool itemBefore(const Item& item, const Poco::UUID& id) { return item.first < id; }

// The item of the id within [first, last), which is in id order, or `last`.
template <typename It>
It findIn(It first, It last, const Poco::UUID& id) {
    It it = std::lower_bound(first, last, id, itemBefore);
    return it != last && it->first == id ? it : last;
}

}  // namespace

void RecordMap::reserve(size_type count) {
    if (count <= items_.capacity()) return;
    // Moved by hand: the id's copy is not declared noexcept, so reserve() would copy every
    // record pointer, counts and all.
    std::vector<value_type> grown;
    grown.reserve(count);
    grown.insert(grown.end(), std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.swap(grown);
}

void RecordMap::reserveOne() {
    if (items_.size() == items_.capacity()) reserve(items_.size() + items_.size() / 8 + 16);
}

void RecordMap::mergeTail() const {
    if (ordered_ == items_.size()) return;
    // A tail wholly behind the ordered part, as rows loaded in id order leave it, needs no merge.
    if (ordered_ > 0 && !idBefore(items_[ordered_ - 1], items_[ordered_]))
        std::inplace_merge(items_.begin(), items_.begin() + ordered_, items_.end(), idBefore);
    ordered_ = items_.size();
}

bool RecordMap::insert(const Poco::UUID& id, const DataSyncRecordPtr& record) {
    settleForReading();
    const auto ordered = items_.begin() + ordered_;
    if (ordered == items_.end() && (ordered_ == 0 || items_.back().first < id)) {
        reserveOne();
        items_.emplace_back(id, record);
        ++ordered_;
        return true;
    }
    if (findIn(items_.begin(), ordered, id) != ordered) return false;
    auto at = std::lower_bound(ordered, items_.end(), id, itemBefore);
    if (at != items_.end() && at->first == id) return false;

    const auto offset = at - items_.begin();
    reserveOne();
    items_.emplace(items_.begin() + offset, id, record);
    // A tail of twice the square root of the whole keeps both the moves within the tail and the
    // merges, spread over the inserts between them, to about that many pairs per insert (the
    // factor favours the plain moves of the tail over the merge's compares).
    const size_type tail = items_.size() - ordered_;
    if (tail > 8 && tail * tail > 4 * ordered_) mergeTail();
    return true;
}

void RecordMap::assign(const Poco::UUID& id, const DataSyncRecordPtr& record) {
    if (DataSyncRecordPtr* held = lookup(id))
        *held = record;
    else
        insert(id, record);
}

void RecordMap::append(const Poco::UUID& id, const DataSyncRecordPtr& record) {
    if (!appended_) mergeTail();
    appended_ = true;
    reserveOne();
    items_.emplace_back(id, record);
}

RecordMap::size_type RecordMap::settle() {
    if (!appended_) return 0;
    appended_ = false;
    const auto ordered = items_.begin() + ordered_;
    // Stable, so that of equal ids the one appended first leads its run and stays. Rows mostly
    // come in id order already: a check costs far less than the sort.
    if (!std::is_sorted(ordered, items_.end(), idBefore)) std::stable_sort(ordered, items_.end(), idBefore);
    auto kept = ordered;
    for (auto it = ordered; it != items_.end(); ++it) {
        if (kept != ordered && (kept - 1)->first == it->first) continue;
        if (ordered_ > 0 && findIn(items_.begin(), ordered, it->first) != ordered) continue;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    const size_type dropped = items_.end() - kept;
    items_.erase(kept, items_.end());
    mergeTail();
    return dropped;
}

void RecordMap::settleForReading() const {
    if (appended_) const_cast<RecordMap*>(this)->settle();
}

const DataSyncRecordPtr* RecordMap::lookup(const Poco::UUID& id) const {
    settleForReading();
    const auto ordered = items_.cbegin() + ordered_;
    auto it = findIn(items_.cbegin(), ordered, id);
    if (it != ordered) return &it->second;
    it = findIn(ordered, items_.cend(), id);
    return it != items_.cend() ? &it->second : nullptr;
}

DataSyncRecordPtr* RecordMap::lookup(const Poco::UUID& id) {
    return const_cast<DataSyncRecordPtr*>(static_cast<const RecordMap*>(this)->lookup(id));
}

const DataSyncRecordPtr& RecordMap::at(const Poco::UUID& id) const {
    const DataSyncRecordPtr* record = lookup(id);
    if (!record) throw std::out_of_range("RecordMap::at: no record " + id.toString());
    return *record;
}

RecordMap::const_iterator RecordMap::begin() const {
    settleForReading();
    mergeTail();
    return items_.cbegin();
}

RecordMap::const_iterator RecordMap::end() const {
    settleForReading();
    mergeTail();
    return items_.cend();
}

RecordMap::size_type RecordMap::size() const {
    settleForReading();
    return items_.size();
}

void RecordMap::clear() {
    // Gives the array back too: a cleared map is usually refilled with far fewer records.
    std::vector<value_type>().swap(items_);
    ordered_ = 0;
    appended_ = false;
}

bool operator==(const RecordMap& a, const RecordMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace DataSync
}  // namespace Brisel
