// The file-system side of a directory scan, shared by both scanners: listing one folder without
// following links and the rules by which a listed name becomes an entry.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dunmere/engine/localfs/DirEntry.h"

namespace Poco {
class Logger;
}

namespace Brisel {
namespace Sync {

// Whether the scan's stop byte is set. Another thread sets it with an atomic exchange; a null
// flag never stops.
bool scanStopRequested(const char* flag);

// parent + "/" + name (no second '/' after a parent that ends in one).
std::string joinLocal(const std::string& parent, const std::string& name);

// Test seam: called with a folder's full path before it is opened; a non-zero errno makes the
// listing fail with it, as an unreadable or vanished folder would. Empty removes the hook.
using ListFailureHook = std::function<int(const std::string& fullPath)>;
void setListFailureHook(ListFailureHook hook);

// One folder being listed. The root of a scan is opened as given (the user chose it, links
// included); every folder below it is opened without following a link in its last component.
class FolderReader {
public:
    FolderReader() = default;
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // 0, or the errno that made the folder unlistable (ENOTDIR for something else than a folder).
    int open(const std::string& path, bool followLink);
    // The next name other than "." and ".."; nullptr at the end. A read error ends the listing
    // and is kept in error().
    const char* next();
    int fd() const;
    int error() const { return error_; }

private:
    DIR* dir_ = nullptr;
    int error_ = 0;
};

// One folder's names, each with the facts its lstat gave, read at one look. An open folder keeps
// its disk busy (a user's unmount is refused), so the folder is open only while its names and
// their facts are read; the scan weighs them once it is closed again.
class FolderListing {
public:
    struct Facts {
        int error = 0;  // the errno of the entry's lstat; the rest is set only when it is 0
        mode_t mode = 0;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified = {};
    };

    // 0, or the errno that made the folder unlistable (as FolderReader::open). A read error after
    // some names ends the listing there and is kept in error().
    int read(const std::string& path, bool followLink);
    std::size_t size() const { return facts_.size(); }
    const char* name(std::size_t i) const { return names_.data() + offsets_[i]; }
    const Facts& facts(std::size_t i) const { return facts_[i]; }
    int error() const { return error_; }

private:
    std::string names_;  // each name ends with a NUL
    std::vector<std::uint32_t> offsets_;
    std::vector<Facts> facts_;
    int error_ = 0;
};

// Folders a scan never lists: the program's own data folder, whose databases the in-use probe
// would otherwise open and close (closing any descriptor of a file drops the process's locks on
// it). They are known by identity (device and inode), so every path to them counts: a link, a
// bind mount, another spelling.
class ExcludedFolders {
public:
    // Replaces the set; a path that cannot be examined (missing, unreadable) is left out.
    void set(const std::vector<std::string>& paths);
    bool empty() const { return ids_.empty(); }
    bool contains(dev_t device, ino_t inode) const;
    // Whether the folder at `path` (followed if a link) is one of them.
    bool isOneOf(const std::string& path) const;

private:
    std::set<std::pair<dev_t, ino_t>> ids_;
};

// What became of one listed name.
enum class Admission {
    Refused,    // not an entry: dropped or on the bad-name list
    Failed,     // an error entry: reading the entry's facts failed
    NotFolder,  // an entry that is not a folder (file, link or special)
    Folder,     // a folder entry; `newItem` is its work item when `descend` was answered true
};

// The entry admission rules for one name listed in `folder`, with the facts read of it. Admitted entries
// go into `out.children`; names the server cannot hold, names that are not UTF-8 and second
// names equal to an earlier one after NFC go to `badNames` by full path; the temporary files of
// our own atomic writes (downloads in progress or cut short) are dropped without a trace. A
// folder entry fills `newItem` and sets `descend` unless it is hidden or one of `excluded` (then
// it is marked `excluded`); both scanners keep to this one rule.
// `logWho` names the caller in error lines ("Brisel::Sync::KwMemoryFSCache::initFromPath").
Admission admitEntry(const char* diskName, const FolderListing::Facts& facts, const DirWorkItem& folder,
                     bool checkDotDot, const ExcludedFolders& excluded, KwChildren& out,
                     std::vector<std::string>& badNames, DirWorkItem& newItem, bool& descend,
                     Poco::Logger& log, const char* logWho);

// Ends the listing of `folder`, however it ended: its entries are sorted for lookup, and a name
// the listing gave twice goes to `badNames` like any other repeated name.
void endListing(KwChildren& folder, std::vector<std::string>& badNames);

}  // namespace Sync
}  // namespace Brisel
