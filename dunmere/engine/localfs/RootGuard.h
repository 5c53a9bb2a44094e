// The guard against a mass deletion that no setting lifts. A disk that is unmounted leaves its
// empty mount point behind (perhaps holding only "lost+found"), and a scan of it finds every
// stored item gone while the sync folder itself is still there; sent as it is, that would delete
// the whole folder on the server and on every other device. The approval share cannot be the
// only guard: the service is told to skip it.
//
// A scan decides with what it has loaded and what this folder's last scan remembered: the
// identity of the folder's root (device and inode) and whether items went missing then. The
// worker holds a folder the scan marks until its items come back or the user confirms.
//
// The memory lives in the sync database's CONFIG table, KEY "ROOTIDENTITY", NAME the server
// folder, VALUE "device:inode:lost". It is written by scans that are not held, so the identity
// stays the one the folder last synced with for as long as the folder is held.
#pragma once

#include <cstdint>
#include <string>

namespace Brisel {
namespace Sync {

class KwSyncDB;

enum class RootHold {
    NONE,
    // Every stored item vanished in one scan, though the folder's root is there.
    ALL_VANISHED,
    // The root is another folder than the one that last synced (another device or inode), and
    // more than the approval share of the stored items is missing.
    ROOT_REPLACED,
};

struct RootMemory {
    bool known = false;  // false: nothing remembered (a folder that never synced)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The last scan found stored items missing: the user is emptying the folder, and the last of
    // its items going is the end of that, not a disk gone.
    bool lostItems = false;
};

// The decision, from counts of live stored items (files and folders below the root) and of those
// the scan found missing. A folder that stored nothing (empty when selected) is never held.
RootHold decideRootHold(std::int64_t storedItems, std::int64_t vanishedItems, bool rootReplaced,
                        bool lostItemsLastScan, int approvalPct);

// The remembered state of the server folder's root; unknown when none is stored or the stored
// text cannot be read.
RootMemory loadRootMemory(KwSyncDB& db, const std::string& serverFolder);
// Stores it, unless the same is stored already.
void saveRootMemory(KwSyncDB& db, const std::string& serverFolder, const RootMemory& memory);

// Device and inode of the folder, links followed; unknown when it cannot be read.
RootMemory currentRootIdentity(const std::string& localRoot);

// The text the log shows and the notice says for a held folder.
std::string rootHoldMessage(RootHold hold, const std::string& localRoot);

}  // namespace Sync
}  // namespace Brisel
