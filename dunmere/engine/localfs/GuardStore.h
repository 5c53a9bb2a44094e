// What the guard keeps of a sync folder in the sync database (CONFIG): the ids of its identity
// files, the disks it and its mount points lie on, and the user's confirmations that a folder was
// replaced (RootGuard.h tells why).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dunmere/engine/localfs/MountTable.h"

namespace Brisel {
namespace Sync {

class KwSyncDB;

// The ids kept in the sync database.
std::string storedRootId(KwSyncDB& db, const std::string& serverFolder);
void storeRootId(KwSyncDB& db, const std::string& serverFolder, const std::string& id);
// Mount points kept for the sync folder: (server path of the mount point, id).
std::vector<std::pair<std::string, std::string>> storedMountIds(KwSyncDB& db, const std::string& serverFolder);
void storeMountId(KwSyncDB& db, const std::string& serverPath, const std::string& id);
// Forgets the mount point: its id and its file system.
void forgetMountId(KwSyncDB& db, const std::string& serverPath);
// Whether `id` is kept for another pair or mount point than `serverPath`.
bool idStoredElsewhere(KwSyncDB& db, const std::string& id, const std::string& serverPath);
bool replacementConfirmed(KwSyncDB& db, const std::string& serverPath);
void confirmReplacement(KwSyncDB& db, const std::string& serverPath);
void clearConfirmation(KwSyncDB& db, const std::string& serverPath);

struct StoredDisk {
    bool stored = false;
    bool mountPoint = false;
    std::string identity;
};
StoredDisk storedRootDisk(KwSyncDB& db, const std::string& serverFolder);
void storeRootDisk(KwSyncDB& db, const std::string& serverFolder, const FolderDisk& disk);
// File systems kept for the mount points of the sync folder: (server path, identity).
std::vector<std::pair<std::string, std::string>> storedMountDisks(KwSyncDB& db, const std::string& serverFolder);
void storeMountDisk(KwSyncDB& db, const std::string& serverPath, const std::string& identity);
// The mount points kept for the sync folder, by their marker's id, their file system or both
// (either may be empty), by server path.
struct StoredMount {
    std::string id;
    std::string disk;
};
std::map<std::string, StoredMount> storedMounts(KwSyncDB& db, const std::string& serverFolder);
// The live items stored at the folder's relative path and below it, the folder's own record left
// out (a file's is counted: a file bound in the folder is what its mount point holds).
std::int64_t storedItemsAt(KwSyncDB& db, const std::string& serverFolder, const std::string& relative);

// Where the kept mount point went when a folder above it was renamed: the mount point below `root`,
// none of `keptPoints`, that holds its disk with its own marker in it; empty when there is none.
std::string movedMountPoint(const std::string& root, const std::vector<std::string>& keptPoints,
                            const StoredMount& kept, const std::vector<MountEntry>& table);

// Where a mount point kept without a marker (a bound file, or a disk that could take none) went
// when a folder above it was renamed. The kernel moves a mount with its folder and never renames a
// mount point itself, so the mount that moved lies at the kept point's moved path: under its own
// name, below another folder of the sync folder (the kept point is not directly in it: the sync
// folder is not renamed within itself), with nothing left at the kept path (`keptPathGone`). And
// it holds the disk kept (`keptDisk`): the same source, and the same folder or file of it, as
// `identityOf` reads a table entry. Any other mount is not the kept one: another source or disk,
// or a look-alike bound elsewhere while the kept one was unmounted (its placeholder left at its
// path). None of `keptRelatives` is taken, and two that could be it tell nothing. Paths relative
// to the sync folder, whose real path (as the table names mount points) is `rootReal`; empty when
// there is none.
std::string movedMountByTable(const std::string& rootReal, const std::string& keptRelative,
                              const std::string& keptDisk, bool keptPathGone,
                              const std::vector<std::string>& keptRelatives,
                              const std::vector<MountEntry>& table,
                              const std::function<std::string(const MountEntry&)>& identityOf);

}  // namespace Sync
}  // namespace Brisel
