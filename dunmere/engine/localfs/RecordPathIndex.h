// The local scan's records by relative local path, for the one lookup the scan makes per item.
//
// An entry is filed under the hash of its path alone: the record gives the path, and a copy of
// each path beside its record would double the memory the paths take, for every record of the
// sync folder. A lookup compares the records' own paths, so different paths with one hash stay
// apart, and a record whose path was changed in place never answers for its old path.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "dunmere/engine/sync/KwSyncRecord.h"

namespace Brisel {
namespace Sync {

template <typename Hash = std::hash<std::string>>
class BasicRecordPathIndex {
public:
    void clear() { entries_.clear(); }
    void reserve(std::size_t count) { entries_.reserve(count); }
    std::size_t size() const { return entries_.size(); }

    // The record at the path, or an empty pointer.
    KwSyncRecordPtr find(const std::string& path) const {
        auto range = entries_.equal_range(Hash()(path));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second->hasLocalFullPath(path)) return it->second;
        return KwSyncRecordPtr();
    }

    // Files the record under its local path unless a record is there already. Returns the place
    // of the record at the path, and whether that is the new one.
    std::pair<KwSyncRecordPtr*, bool> emplace(const KwSyncRecordPtr& record) {
        const std::string path = record->getLocalFullPath();
        const std::size_t hash = Hash()(path);
        auto range = entries_.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second->hasLocalFullPath(path)) return {&it->second, false};
        return {&entries_.emplace(hash, record)->second, true};
    }

    // The entry of the record's id under the record's path holds this object from now on.
    void replace(const KwSyncRecordPtr& record) {
        auto range = entries_.equal_range(Hash()(record->getLocalFullPath()));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second->id == record->id) {
                it->second = record;
                return;
            }
    }

private:
    std::unordered_multimap<std::size_t, KwSyncRecordPtr> entries_;
};

using RecordPathIndex = BasicRecordPathIndex<>;

}  // namespace Sync
}  // namespace Brisel
