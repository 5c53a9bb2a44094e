// The worker's short look at each sync folder's root. A change watcher sees changes below a
// directory, not what is mounted on its path: a disk mounted again (or another one) over a sync
// folder leaves the watches on the directory below it, and a disk taken away leaves a bare
// mount-point directory. Without this look such a folder would wait for the idle-time scan, hours
// away. The same disk mounted again has the same device number, root inode and marker, but it is a
// new mount: the look compares the mount the root lies on and the mounts below it (a disk mounted on
// a folder inside, or a bind mount of a folder of the same file system, is never seen by a watch).
// A folder's first look only records. The look also reads the UUIDs of the disks: a folder held
// because its disk's UUID could not be read is checked again once it can, and a disk kept without
// its UUID gains it here, whether or not a scan runs. The look is cheap (a few stats, one read of
// the mount table and the disks' UUIDs per folder); the scan it queues finds out the rest, and the
// check before every pass decides whether the folder is held.
#include <Poco/Logger.h>
#include <sys/stat.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dunmere/engine/localfs/KwMonitor.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

bool KwWorker::RootSignature::operator==(const RootSignature& o) const {
    return present == o.present && device == o.device && inode == o.inode && mountId == o.mountId &&
           mountsBelow == o.mountsBelow && markerPresent == o.markerPresent &&
           markerInode == o.markerInode && markerModified == o.markerModified && markerSize == o.markerSize &&
           disks == o.disks;
}

KwWorker::RootSignature KwWorker::rootSignatureOf(const std::string& root) {
    RootSignature signature;
    struct stat st;
    // The root itself may be a link the user chose: its target is what is synced.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return signature;
    signature.present = true;
    signature.device = st.st_dev;
    signature.inode = st.st_ino;
    signature.mountId = mountIdOf(root);
    const std::vector<MountEntry> table = readMountTable();
    signature.disks = folderDiskOf(root, table).identity + "\n";
    for (const std::string& point : mountPointsBelow(root, table)) {
        signature.mountsBelow += point + "\t" + std::to_string(mountIdOf(point)) + "\n";
        signature.disks += folderDiskOf(point, table).identity + "\n";
    }
    if (::lstat((root + "/" + kFolderMarkerName).c_str(), &st) == 0) {
        signature.markerPresent = true;
        signature.markerInode = st.st_ino;
        signature.markerModified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        signature.markerSize = st.st_size;
    }
    return signature;
}

void KwWorker::refreshRootSignature(const std::string& localPath) {
    auto seen = m_rootSignatures.find(localPath);
    if (seen == m_rootSignatures.end()) return;
    // Only the identity file may have changed by the worker's own hand: a root that is another
    // directory now (a disk mounted or taken away meanwhile), or a disk whose UUID became readable
    // after the scan looked, stays a change to act on.
    const RootSignature now = rootSignatureOf(localPath);
    if (now.present == seen->second.present && now.device == seen->second.device &&
        now.inode == seen->second.inode && now.mountId == seen->second.mountId &&
        now.mountsBelow == seen->second.mountsBelow && now.disks == seen->second.disks)
        seen->second = now;
}

void KwWorker::checkFolderRoots() {
    if (m_rootsChecked && wholeSecondsSince(m_lastRootCheck) < m_rootCheckInterval) return;
    m_lastRootCheck = m_now();
    m_rootsChecked = true;
    for (const auto& folder : m_syncFolders) {
        const std::string& localPath = folder.second.localPath;
        keepUuidsReadNow(folder.first, localPath);
        const RootSignature now = rootSignatureOf(localPath);
        auto seen = m_rootSignatures.find(localPath);
        if (seen == m_rootSignatures.end()) {
            m_rootSignatures.emplace(localPath, now);
            continue;
        }
        if (seen->second == now) continue;
        seen->second = now;
        logger().information("The root of " + localPath + " changed: watching it again and checking it");
        std::string watched = localPath;
        Brisel::Util::removeEndingSeparator(watched);
        {
            Poco::FastMutex::ScopedLock lock(m_monitorsLock);
            for (const auto& monitor : m_monitors)
                if (monitor->localPath() == watched) monitor->rewatch();
        }
        m_queue.enqueueNotification(new DirChangeNotification(localPath, folder.first));
    }
}

void KwWorker::keepUuidsReadNow(const std::string& serverFolder, const std::string& localPath) {
    if (!m_syncDB) return;
    // Only a disk kept without its UUID has one to gain: the others are not read here.
    const StoredDisk rootDisk = storedRootDisk(*m_syncDB, serverFolder);
    const bool rootLacksUuid = rootDisk.stored && uuidOfIdentity(rootDisk.identity).empty();
    std::map<std::string, StoredMount> mounts = storedMounts(*m_syncDB, serverFolder);
    for (auto at = mounts.begin(); at != mounts.end();)
        at = at->second.disk.empty() || !uuidOfIdentity(at->second.disk).empty() ? mounts.erase(at) : std::next(at);
    if (!rootLacksUuid && mounts.empty()) return;

    // The decision says whether the disk read now is the one kept and its UUID to be kept (the
    // folder's own identity file in place); the folder is read, and what is kept is kept, through
    // the folder opened, while its path still leads to it.
    auto keepIfReadNow = [&](const CheckedFolder& folder, GuardFacts& facts, const StoredDisk& kept,
                             const FolderDisk& now) {
        setMarkerFacts(facts, readMarker(folder));
        setDiskFacts(facts, kept, now);
        if (!now.known || compareDisks(kept.identity, now.identity) != DiskMatch::UUID_READ_NOW) return false;
        const GuardDecision decision = decideGuard(facts);
        return decision.hold == RootHold::NONE && decision.storeDisk && !decision.writeMarker && !decision.forget &&
               !decision.follow && folder.stillAtPath();
    };
    if (rootLacksUuid) {
        const CheckedFolder folder(localPath);
        GuardFacts root;
        root.storedId = storedRootId(*m_syncDB, serverFolder);
        root.idStored = !root.storedId.empty();
        root.storedIdShared = root.idStored && idStoredElsewhere(*m_syncDB, root.storedId, serverFolder);
        const FolderDisk now = folder.disk(readMountTable());
        if (root.idStored && keepIfReadNow(folder, root, rootDisk, now)) {
            storeRootDisk(*m_syncDB, serverFolder, now);
            logger().information("The UUID of the disk of sync folder " + localPath + " is read now and kept");
        }
    }
    const std::string prefix = Brisel::Util::withoutTrailingSeparator(serverFolder);
    for (const auto& [server, kept] : mounts) {
        if (kept.id.empty()) continue;
        const std::string local = localPath + server.substr(prefix.size());
        const CheckedFolder folder(local);
        GuardFacts part;
        part.storedId = kept.id;
        part.idStored = true;
        part.storedIdShared = idStoredElsewhere(*m_syncDB, kept.id, server);
        part.mountPoint = true;
        part.mountedNow = isMountPointAt(folder.fd());
        part.fileNow = !folder.place().directory;
        // As the check before each pass weighs it: something stored below it.
        part.storedItems = 1;
        const FolderDisk now = part.mountedNow ? folder.disk(readMountTable()) : FolderDisk();
        if (keepIfReadNow(folder, part, StoredDisk{true, false, kept.disk}, now)) {
            storeMountDisk(*m_syncDB, server, now.identity);
            logger().information("The UUID of the disk mounted at " + local + " is read now and kept");
        }
    }
}

}  // namespace Sync
}  // namespace Brisel
