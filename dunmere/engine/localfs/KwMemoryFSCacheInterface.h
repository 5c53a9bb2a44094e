// A directory-tree scanner: reads the folder tree under one root into memory in one pass, keeping
// each folder's entries with the facts the local scan compares against its records, the full
// paths of names refused (the bad-name list) and a count. One object serves exactly one scan:
// create, initFromPath once, read the results, delete.
//
// Symbolic links are never followed below the root: a link is an entry with `link` set. A folder
// that cannot be listed is in the map with `listFailed` set and no children. Hidden folders are
// entries but are not listed, by both scanners alike.
#pragma once

#include <Poco/Types.h>

#include <string>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/engine/localfs/DirEntry.h"

namespace Brisel {
namespace Sync {

class KwMemoryFSCacheInterface {
public:
    enum { SINGLE_THREADED = 0, MULTI_THREADED = 1 };

    // Kind 0: KwMemoryFSCache (walks on the caller's thread); kind 1: KwMemoryFSCacheMT (lists
    // folders on a thread pool); other kinds: null. The caller owns the object; `stopFlag` (non-
    // zero asks the scan to stop) must outlive it.
    static KwMemoryFSCacheInterface* create(int kind, const char* stopFlag);

    virtual ~KwMemoryFSCacheInterface();
    // Folders never listed, wherever they lie (the program's own data folder; the local scan
    // passes the folders of its databases). One of them met below the root is an entry marked
    // `excluded` and is not listed; a root that is one of them is not listed at all (it is in the
    // map with `listFailed` set). A root below one of them is scanned: it is not the folder
    // itself. Call before initFromPath.
    virtual void setExcludedFolders(const std::vector<std::string>& paths) = 0;
    // Runs the whole scan before it returns. `settings`: record 0 holds the settings.
    virtual void initFromPath(const std::string& rootPath, const Nimbrel::SAXRecordList& settings,
                              bool checkDotDot) = 0;
    virtual DirectoryMap& getDirectoryMap() = 0;
    virtual std::vector<std::string>& getBadNameList() = 0;
    virtual Poco::UInt64 getFileCount() = 0;
};

}  // namespace Sync
}  // namespace Brisel
