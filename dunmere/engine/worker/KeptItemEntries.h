// The sync database's record of a server item a sync folder leaves out for now (CONFIG, under a
// key of its own per reason): named by the folder's server path, '|' and the item's id; its value
// holds the entry's fields a line each (server paths and local names hold no control character),
// the last a word the reason gives meaning to and, once asked for again, when.
#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

class KwSyncDB;

struct KeptItemEntry {
    Poco::UUID id;
    std::string serverPath;  // where the server has it
    std::string localPath;   // where it would be placed, relative to the sync folder
    std::string holder;      // what keeps the name here, relative to the sync folder
    // When the server was last asked to send it again (seconds since 1970), 0 if not since it
    // came. An answer that never comes (the request lost) is asked for again after a while.
    std::int64_t askedAt = 0;
};

// An entry read back, with its word.
struct KeptItemRow {
    KeptItemEntry entry;
    std::string word;
};

// The entries under `key` of one sync folder (its server path).
std::vector<KeptItemRow> keptItemRows(KwSyncDB& db, const char* key, const std::string& serverFolder);
// The entries under `key` of every sync folder, by the folder's server path: one read.
std::map<std::string, std::vector<KeptItemRow>> keptItemRowsByFolder(KwSyncDB& db, const char* key);
// Keeps (or replaces) the entry; true once the database holds it (read back).
bool keepItemRow(KwSyncDB& db, const char* key, const std::string& serverFolder, const KeptItemEntry& entry,
                 const std::string& word);
void forgetItemRow(KwSyncDB& db, const char* key, const std::string& serverFolder, const Poco::UUID& id);

}  // namespace Sync
}  // namespace Brisel
