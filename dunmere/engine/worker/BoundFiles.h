// What the worker keeps in the sync database (CONFIG) about files bound in a sync folder (a file
// that is a mount point, which the server's version is written into in place):
// - a write of the server's version that has begun and is not yet whole and flushed ("pending"):
//   a write cut short (an error, a crash) leaves the file part old, part new, which is neither
//   the user's edit nor the server's version; it is written again, never sent;
// - a bound file the server deleted or moved, kept where the user bound it, with the size and
//   time it had then ("kept"): it is not sent again until it changes.
// Both are keyed by the file's server path as this client places it (the server folder, '/' and
// the local path relative to the sync folder).
#pragma once

#include <Poco/Types.h>

#include <cstdint>
#include <set>
#include <string>

namespace Brisel {
namespace Sync {

class KwSyncDB;

std::string boundFileKey(const std::string& serverFolder, const std::string& relative);

// Records the write as pending; true once the database holds it (read back).
bool markBoundWritePending(KwSyncDB& db, const std::string& key, const std::string& version);
void clearBoundWritePending(KwSyncDB& db, const std::string& key);
bool boundWritePending(KwSyncDB& db, const std::string& key);
// The relative paths below the server folder with a write pending.
std::set<std::string> pendingBoundWrites(KwSyncDB& db, const std::string& serverFolder);

void keepBoundFile(KwSyncDB& db, const std::string& key, Poco::Int64 size, std::int64_t modifiedSeconds);
// Whether the file is kept (after the server deleted or moved it) with this size and time.
bool keptAsItIs(KwSyncDB& db, const std::string& key, Poco::Int64 size, std::int64_t modifiedSeconds);
bool boundFileKept(KwSyncDB& db, const std::string& key);
void forgetKeptBoundFile(KwSyncDB& db, const std::string& key);

}  // namespace Sync
}  // namespace Brisel
