// The server's items a sync folder leaves out because their name is another item's on its disk
// (one that ignores letter case), kept in the sync database (CONFIG) so that each comes down once
// nothing here holds its name: the server is asked to send it again (a recheck), and the batch
// that brings it judges it anew.
//
// What clears an entry: the item placed here, or deleted or skipped by the server. A newer
// version, or the item left out again, replaces it. It is asked for when the name it waits for is
// freed by the server's changes (judged with the batch), or, between them, when the folder's disk
// no longer takes the two names for one or the name only this disk had is gone; once asked, not
// again until it comes or a while has passed.
#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

class KwSyncDB;

struct LeftOutName {
    Poco::UUID id;
    std::string serverPath;  // where the server has it
    std::string localPath;   // where it would be placed, relative to the sync folder
    std::string holder;      // what keeps the name here, relative to the sync folder
    bool heldHere = false;   // the holder is a name only this disk has, not a stored item's
    // When the server was last asked to send it again (seconds since 1970), 0 if not since it
    // came. An answer that never comes (the request lost) is asked for again after a while.
    std::int64_t askedAt = 0;
};

// How long an asked item is waited for before it is asked for again.
constexpr std::int64_t kLeftOutAskAgainSeconds = 600;

// The entries of one sync folder (its server path).
std::vector<LeftOutName> leftOutNames(KwSyncDB& db, const std::string& serverFolder);
// Keeps (or replaces) the entry; true once the database holds it (read back).
bool keepLeftOutName(KwSyncDB& db, const std::string& serverFolder, const LeftOutName& entry);
void forgetLeftOutName(KwSyncDB& db, const std::string& serverFolder, const Poco::UUID& id);
// The entries of every sync folder, by the folder's server path: one read of the database.
std::map<std::string, std::vector<LeftOutName>> leftOutNamesByFolder(KwSyncDB& db);

}  // namespace Sync
}  // namespace Brisel
