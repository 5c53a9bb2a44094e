// One LIMITPATHS row in memory: a sync folder on the server, the local folder it syncs with and
// how it is synced. The file totals of the row are not part of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Brisel {
namespace Sync {

struct KwLimitPath {
    std::string path;         // the sync folder on the server
    std::string localPath;    // the local folder it syncs with
    int syncPermissions = 0;  // 1: permissions of the folder are synced with the server
    int syncType = 0;         // 1: one-way, server to local; anything else: two-way
    bool syncDisabled = false;

    bool operator==(const KwLimitPath& other) const {
        return path == other.path && localPath == other.localPath &&
               syncPermissions == other.syncPermissions && syncType == other.syncType &&
               syncDisabled == other.syncDisabled;
    }
    bool operator!=(const KwLimitPath& other) const { return !(*this == other); }
};

// (PATH, row) pairs in table order. setLimitPaths writes the first member as PATH.
using KwLimitPathList = std::vector<std::pair<std::string, KwLimitPath>>;

// A server folder path as a folder pair stores it: repeated separators as one, no separator at
// the end (the root "/" stays). "/alice/Docs/" and "/alice//Docs" name the folder "/alice/Docs"
// does, and two rows for it would sync one server folder with two local folders.
inline std::string normalServerFolderPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace Sync
}  // namespace Brisel
