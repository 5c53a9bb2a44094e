// What a directory-tree scan produces: one DirWorkItem per folder reached, one DirEntry per
// admitted name, grouped per listed folder in a KwChildren, and the directory map of a scan.
//
// Names are compared in Unicode NFC, but a name that is not in NFC on disk cannot be opened by
// its NFC form, so every path handed to the file system (`fullPath`) is built from the on-disk
// bytes, while `relativePath` (what records and the server see) is built from NFC names.
#pragma once

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "synccore/SharedText.h"

namespace Brisel {
namespace Sync {

// A folder's name and its parent's path are both parts of its relative path; they are not held
// apart, as a scan keeps the item of every folder it listed.
struct DirWorkItem {
    DirWorkItem() = default;
    DirWorkItem(std::string relativePath, std::string fullPath);

    // NFC; empty for the root.
    std::string name() const;
    // relativePath of the containing folder; empty for the root and its children.
    std::string parentPath() const;

    std::string relativePath;  // NFC names joined by '/'; empty for the root
    std::string fullPath;      // on-disk path: the root path, then on-disk names joined by '/'
};

class DirEntry {
public:
    using SharedText = Brisel::Util::SharedText;
    enum { TYPE_FOLDER = 0, TYPE_FILE = 1 };

    // An entry whose facts have not been read yet: error set, modified = now.
    explicit DirEntry(int type);

    // The name as the file system holds it, given the entry's (NFC) name.
    const std::string& onDiskName(const std::string& name) const {
        return diskName.empty() ? name : diskName.str();
    }

    // A scan holds an entry per item, so an entry holds only what is its own: its name lies in
    // its folder's names, its folder's paths are the folder's, and the on-disk name (seldom set)
    // and the extension (a tree has few) are held shared.
    SharedText diskName;   // the on-disk bytes when they differ from the NFC name, else empty
    SharedText extension;  // after the last '.', A-Z lowered; empty without '.'
    Poco::UInt64 size;     // bytes; 0 for folders
    Poco::Timestamp modified;
    unsigned type : 1;  // TYPE_FILE or TYPE_FOLDER
    bool hidden : 1;    // the name begins with '.'
    bool link : 1;      // a symbolic link: never followed, never read, reported as skipped
    bool special : 1;   // neither file, folder nor link (fifo, socket, device): never opened
    bool excluded : 1;  // the program's own data folder: never listed, never synced
    bool error : 1;     // reading the entry's facts failed

private:
    friend class DirEntries;
    // Where the name lies in its folder's names; within the room the fields above leave.
    std::uint16_t nameLength_ = 0;
    std::uint32_t nameOffset_ = 0;
};

// One listed folder's entries by NFC name, in byte order. They are filled while the folder is
// listed and sorted once when its listing ends (finishListing); from then on they are only read.
// A scan holds every item of a sync folder at once, so a folder's entries are one array and their
// names one text, rather than a tree node and a string each.
class DirEntries {
public:
    // The name is a view of the folder's names: it lasts as long as the folder's entries.
    using value_type = std::pair<std::string_view, const DirEntry&>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = DirEntries::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        const_iterator(const DirEntries* owner, std::vector<DirEntry>::const_iterator at)
            : owner_(owner), at_(at) {}
        value_type operator*() const { return value_type(owner_->nameOf(*at_), *at_); }
        struct Arrow {
            value_type pair;
            const value_type* operator->() const { return &pair; }
        };
        Arrow operator->() const { return Arrow{**this}; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        const DirEntries* owner_;
        std::vector<DirEntry>::const_iterator at_;
    };

    DirEntries() = default;
    DirEntries(DirEntries&&) = default;
    DirEntries& operator=(DirEntries&&) = default;

    // While listing: a new entry named `name`, or null when an earlier name of this listing is
    // the same; the first of a name stays. The pointer holds until the next add. `sameOnDisk`
    // says that the name is also the on-disk bytes: two such names of one listing differ, so
    // names are remembered for that test only once a name that is not its on-disk bytes appears.
    DirEntry* add(const std::string& name, bool sameOnDisk, int type);
    // Ends the listing: sorts the entries and returns the names the listing gave more than once
    // (a folder changed while it was listed), whose later entries are dropped.
    std::vector<std::string> finishListing();

    const_iterator begin() const { return const_iterator(this, entries_.begin()); }
    const_iterator end() const { return const_iterator(this, entries_.end()); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // By binary search: only after finishListing.
    const_iterator find(std::string_view name) const;
    std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    // Throws std::out_of_range for a name that is not there.
    const DirEntry& at(std::string_view name) const;

private:
    std::string_view nameOf(const DirEntry& entry) const {
        return std::string_view(names_).substr(entry.nameOffset_, entry.nameLength_);
    }

    std::vector<DirEntry> entries_;
    std::string names_;                                        // every entry's name, one after the other
    std::unique_ptr<std::unordered_set<std::string>> listed_;  // while listing, once names may repeat
};

struct KwChildren {
    explicit KwChildren(DirWorkItem item);

    DirEntries children;
    DirWorkItem item;
    // The folder could not be listed: its children are unknown, not absent. Nothing below it may
    // be taken as deleted.
    bool listFailed;
};

using KwChildrenPtr = boost::shared_ptr<KwChildren>;

// Folder fullPath -> its listing, in byte order (a folder before the folders below it). A folder
// is filed under its own item's fullPath, not a copy of it: the listing is held by the map and
// its item never changes.
class DirectoryMap {
public:
    using Map = std::map<std::string_view, KwChildrenPtr>;
    using const_iterator = Map::const_iterator;

    // False when a folder of that fullPath is there already; the first stays.
    bool add(const KwChildrenPtr& folder) { return map_.emplace(folder->item.fullPath, folder).second; }
    void clear() { map_.clear(); }

    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    const_iterator find(std::string_view fullPath) const { return map_.find(fullPath); }
    std::size_t count(std::string_view fullPath) const { return map_.count(fullPath); }
    // Throws std::out_of_range for a folder that is not there.
    const KwChildrenPtr& at(std::string_view fullPath) const { return map_.at(fullPath); }

private:
    Map map_;
};

}  // namespace Sync
}  // namespace Brisel
