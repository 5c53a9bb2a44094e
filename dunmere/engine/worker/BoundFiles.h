// What the worker keeps in the sync database (CONFIG) about files bound in a sync folder (a file
// that is a mount point, which the server's version is written into in place):
// - a write of the server's version that has begun and is not yet whole and flushed ("pending"):
//   a write cut short (an error, a crash) leaves the file part old, part new, which is neither
//   the user's edit nor the server's version; it is written again, never sent. Beside the record,
//   the data folder keeps two copies while it stands: what the file held as the write began and
//   the version being written. They tell what a cut write (or a crash, or a disk cut off) can have
//   left from anything else, which is the user's;
// - a bound file the server deleted or moved, kept where the user bound it, with the size and
//   time it had then ("kept"): it is not sent again until it changes.
// Both are keyed by the file's server path as this client places it (the server folder, '/' and
// the local path relative to the sync folder).
#pragma once

#include <Poco/Types.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

class KwSyncDB;

std::string boundFileKey(const std::string& serverFolder, const std::string& relative);

// Records the write as pending; true once the database holds it (read back).
bool markBoundWritePending(KwSyncDB& db, const std::string& key, const std::string& version);
// The version the pending write writes (as it was marked); empty when none is pending.
std::string boundWriteVersion(KwSyncDB& db, const std::string& key);
bool boundWritePending(KwSyncDB& db, const std::string& key);
// Ends the pending write: the record goes, then the copies kept for it.
void endBoundWrite(KwSyncDB& db, const std::string& dataPath, const std::string& key);
// The relative paths below the server folder with a write pending.
std::set<std::string> pendingBoundWrites(KwSyncDB& db, const std::string& serverFolder);

// The folder (in the data folder) keeping the two copies of the write pending into `key`: "before",
// the file as the first write began, with its time, and "version", the version being written.
std::string boundWriteFolder(const std::string& dataPath, const std::string& key);
// Names, beside the copies in `folder`, the bound file the write goes into, so that the copies
// can still undo a write cut short once its record is gone.
bool nameBoundWriteFile(const std::string& folder, const std::string& file, std::string& error);
// Removes from the data folder the copies kept for writes that no longer stand (their record
// gone with their folder, or never made as a write failed to begin); the number removed. A file
// such a write left part-written gets back what it held before first (its path added to
// `restored`); copies whose file cannot be written back yet stay for a later call. Called only
// where no write is under way.
int dropCopiesOfEndedWrites(KwSyncDB& db, const std::string& dataPath,
                            std::vector<std::string>* restored = nullptr);
// Copies the file `from` to `to` (through a temporary name, flushed, owner-only, with its time).
// A file that changes while it is copied fails the copy; `copied`, when given, gets its status.
bool keepBoundCopy(const std::string& from, const std::string& to, std::string& error,
                   struct stat* copied = nullptr);

// What a bound file with a write pending holds now, told by its bytes from the two copies. A write
// puts the version's bytes in order from the start of the file, growing it past its old end as it
// goes, and cuts it to the version's size once all is written; a write stopped anywhere (an error,
// a kill) thus leaves the version's first bytes and the old ones after them. A write that ends
// without finishing is undone the same way: "before" is written back in order from the start, and
// the file cut to its size. Only what these two can leave is the write's; anything else is a change
// of the user's, however close to the two it is.
enum class BoundWriteState {
    unwritten,  // as it was before the write
    cut,        // what the write can have left part done
    restoring,  // what the write of "before" back over it can have left part done (and not the write)
    written,    // the version, whole
    changed,    // anything else: changed since
    unknown     // the copies are not there (or cannot be read): what the write left cannot be told
};
// `judged`, when given, gets the file's status as it was read, so that a caller acting on the
// answer can tell that the file is still the one judged; a file that changes while it is read is
// judged changed.
BoundWriteState judgeBoundWrite(const std::string& file, const std::string& folder,
                                struct stat* judged = nullptr);
// Whether two looks at a file saw it unchanged: the same file, size, modification and change time
// (any write changes the last, whatever time the writer sets).
bool sameFileStatus(const struct stat& a, const struct stat& b);

void keepBoundFile(KwSyncDB& db, const std::string& key, Poco::Int64 size, std::int64_t modifiedSeconds);
// Whether the file is kept (after the server deleted or moved it) with this size and time.
bool keptAsItIs(KwSyncDB& db, const std::string& key, Poco::Int64 size, std::int64_t modifiedSeconds);
bool boundFileKept(KwSyncDB& db, const std::string& key);
void forgetKeptBoundFile(KwSyncDB& db, const std::string& key);

}  // namespace Sync
}  // namespace Brisel
