// The local scan's records by folder: the one map that answers both what the scan asks of the
// stored records, the record at a relative local path (once per item seen) and the records of a
// folder (once per folder).
//
// Each folder's loaded records are kept sorted by name, so that a path is found by its folder
// and a binary search on its name, and no path is held beside its record: a record derives its
// path from its folder and name. The few records whose local path is not their folder joined
// with their name (the sync folder's own record, odd rows) are filed under their path apart,
// and so are the records the scan adds, so that adding to a large folder stays cheap. A lookup
// compares the records' own paths, so a record whose path was changed in place never answers
// for its old path.
//
// A path may hold several records (the tombstone of an item that was there before, and the
// item there now): the first live one in the order they were filed answers, else the first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dunmere/engine/sync/KwSyncRecord.h"

namespace Brisel {
namespace Sync {

class RecordIndex {
public:
    void clear() {
        folders_.clear();
        ownPaths_.clear();
    }

    // Files a record of the loaded set; call finishLoading() once they are all filed.
    void load(const KwSyncRecordPtr& record) {
        folders_[record->getLocalParent()].records.push_back(record);
        if (!record->derivesLocalFullPath()) ownPaths_[record->getLocalFullPath()].push_back(record);
    }

    void finishLoading() {
        for (auto& entry : folders_) {
            Folder& folder = entry.second;
            std::stable_sort(folder.records.begin(), folder.records.end(), byName);
            folder.records.shrink_to_fit();
            folder.sorted = folder.records.size();
        }
    }

    // A record the scan added: one of its folder's records from now on, and the one at its
    // path unless a record is there already.
    void add(const KwSyncRecordPtr& record) {
        folders_[record->getLocalParent()].records.push_back(record);
        const std::string path = record->getLocalFullPath();
        if (!find(path)) ownPaths_[path].push_back(record);
    }

    // The record at the path, or an empty pointer.
    KwSyncRecordPtr find(const std::string& path) const {
        // Records are filed in the order of their ids (the store's order), and an added one only
        // where no record is: the first live one in that order is the live one of least id.
        const KwSyncRecordPtr* best = nullptr;
        auto consider = [&](const KwSyncRecordPtr& record) {
            if (!record->hasLocalFullPath(path)) return;
            if (!best || (isLive(*record) && !isLive(**best)) ||
                (isLive(*record) == isLive(**best) && record->id < (*best)->id))
                best = &record;
        };
        const auto slash = path.rfind('/');
        auto folder = folders_.find(slash == std::string::npos ? std::string() : path.substr(0, slash));
        if (folder != folders_.end()) {
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            const auto& records = folder->second.records;
            const auto end = records.begin() + static_cast<std::ptrdiff_t>(folder->second.sorted);
            auto at = std::lower_bound(
                records.begin(), end, name,
                [](const KwSyncRecordPtr& r, const std::string& n) { return r->getName() < n; });
            for (; at != end && (*at)->getName() == name; ++at) consider(*at);
        }
        auto own = ownPaths_.find(path);
        if (own != ownPaths_.end())
            for (const KwSyncRecordPtr& record : own->second) consider(record);
        return best ? *best : KwSyncRecordPtr();
    }

    // The records filed under the folder, loaded ones by name, then added ones as added.
    template <typename Visit>
    void forEachIn(const std::string& parent, Visit visit) const {
        auto folder = folders_.find(parent);
        if (folder == folders_.end()) return;
        for (const KwSyncRecordPtr& record : folder->second.records) visit(record);
    }

    // The store holds this object for the record's id from now on: it takes the place of the
    // one filed for the id under the record's folder and path.
    void replace(const KwSyncRecordPtr& record) {
        auto folder = folders_.find(record->getLocalParent());
        if (folder != folders_.end()) {
            // Under its own name only, which keeps the loaded records in their order.
            auto& records = folder->second.records;
            for (std::size_t at = 0; at < records.size(); ++at)
                if (records[at]->id == record->id &&
                    (at >= folder->second.sorted || records[at]->getName() == record->getName()))
                    records[at] = record;
        }
        auto own = ownPaths_.find(record->getLocalFullPath());
        if (own != ownPaths_.end())
            for (KwSyncRecordPtr& filed : own->second)
                if (filed->id == record->id) filed = record;
    }

private:
    struct Folder {
        std::vector<KwSyncRecordPtr> records;
        std::size_t sorted = 0;  // records[0, sorted) are the loaded ones, by name
    };

    static bool isLive(const KwSyncRecord& record) {
        return record.deleted != 1 && record.deferredDelete != 1;
    }
    static bool byName(const KwSyncRecordPtr& a, const KwSyncRecordPtr& b) {
        return a->getName() < b->getName();
    }

    std::unordered_map<std::string, Folder> folders_;
    // Records whose local path is not their folder joined with their name, and added ones.
    std::unordered_map<std::string, std::vector<KwSyncRecordPtr>> ownPaths_;
};

}  // namespace Sync
}  // namespace Brisel
