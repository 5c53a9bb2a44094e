// The sync side of the test server's control API (tests/testserver/ControlEndpoints.cpp): changes
// made on the server as another device would make them, the switches of the sync replies, and
// the sync facts of server items.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace dunmere::test {

// What the server keeps for sync about one path: the live item, or its newest tombstone.
struct SyncItemFacts {
    bool exists = false;  // an item or a tombstone is at the path
    std::string id;
    std::string type;  // "file" or "folder"
    bool deleted = false;
    long long createVersion = 0;
    std::string createPeer;
    long long updateVersion = 0;
    std::string updatePeer;
};

class SyncServerControl {
public:
    explicit SyncServerControl(TestServer& server) : server_(server) {}

    // ---- Another device's changes, stamped with its peer id ----
    // `modified`: seconds since the epoch, UTC.
    void putFile(const std::string& peer, const std::string& path, const std::string& content, long long modified = 0);
    void makeFolder(const std::string& peer, const std::string& path);
    void remove(const std::string& peer, const std::string& path);
    void move(const std::string& peer, const std::string& from, const std::string& to, bool overwrite = false);

    // ---- How the sync endpoints answer ----
    // Records per delta reply (0: all).
    void setPageSize(int records);
    // "401", "200" (HTTP 200 saying "Authentication Failed") or "200word" ("AuthenticationFailed").
    void setExpiredForm(const std::string& form);
    void setAllowSync(const std::string& allowSync, const std::string& message = "");
    std::string serverPeer();
    // The reply of `path` announces a Content-Length of `length` bytes, next time only.
    void announceLength(const std::string& path, long long length);

    SyncItemFacts item(const std::string& path);
    // "id<TAB>path<TAB>updateversion<TAB>updatepeer" for every tombstone below the folder.
    std::vector<std::string> tombstones(const std::string& folder);

private:
    TestServer& server_;
};

}  // namespace dunmere::test
