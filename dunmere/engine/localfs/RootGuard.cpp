#include "dunmere/engine/localfs/RootGuard.h"

#include <sys/stat.h>

#include <cstdio>

#include "dunmere/engine/db/KwSyncDB.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kMemoryKey = "ROOTIDENTITY";

std::string formatMemory(const RootMemory& memory) {
    return std::to_string(memory.device) + ":" + std::to_string(memory.inode) + ":" +
           (memory.lostItems ? "1" : "0");
}

}  // namespace

RootHold decideRootHold(std::int64_t storedItems, std::int64_t vanishedItems, bool rootReplaced,
                        bool lostItemsLastScan, int approvalPct) {
    if (storedItems <= 0 || vanishedItems <= 0) return RootHold::NONE;
    if (vanishedItems >= storedItems && !lostItemsLastScan) return RootHold::ALL_VANISHED;
    // In 128 bits: a share that no count can overflow, whatever the setting says.
    const auto share = static_cast<__int128>(approvalPct < 0 ? 0 : approvalPct);
    if (rootReplaced && static_cast<__int128>(vanishedItems) * 100 > share * storedItems)
        return RootHold::ROOT_REPLACED;
    return RootHold::NONE;
}

RootMemory loadRootMemory(KwSyncDB& db, const std::string& serverFolder) {
    RootMemory memory;
    const std::string text = db.getConfig(kMemoryKey, serverFolder, "");
    unsigned long long device = 0, inode = 0;
    int lost = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%llu:%llu:%d%c", &device, &inode, &lost, &extra) != 3) return memory;
    memory.known = true;
    memory.device = device;
    memory.inode = inode;
    memory.lostItems = lost != 0;
    return memory;
}

void saveRootMemory(KwSyncDB& db, const std::string& serverFolder, const RootMemory& memory) {
    if (!memory.known) return;
    const std::string text = formatMemory(memory);
    if (db.getConfig(kMemoryKey, serverFolder, "") != text) db.setConfig(kMemoryKey, serverFolder, text);
}

RootMemory currentRootIdentity(const std::string& localRoot) {
    RootMemory identity;
    struct stat st;
    if (::stat(localRoot.c_str(), &st) != 0) return identity;
    identity.known = true;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    return identity;
}

std::string rootHoldMessage(RootHold hold, const std::string& localRoot) {
    const std::string why =
        hold == RootHold::ROOT_REPLACED
            ? "is another folder than the one that last synced and most of its items are missing"
            : "still exists but every item in it vanished at once";
    return "Sync folder " + localRoot + " " + why +
           " (an unmounted disk leaves its empty mount point): nothing of it is deleted on the server. "
           "Sync goes on when the items are back. To delete them on the server, confirm the deletion in the "
           "desktop program; with the service, delete them on the server or unselect the folder.";
}

}  // namespace Sync
}  // namespace Brisel
