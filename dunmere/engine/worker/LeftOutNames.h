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

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dunmere/engine/worker/KeptItemEntries.h"

namespace Brisel {
namespace Sync {

class KwSyncDB;

struct LeftOutName : KeptItemEntry {
    bool heldHere = false;  // the holder is a name only this disk has, not a stored item's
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
