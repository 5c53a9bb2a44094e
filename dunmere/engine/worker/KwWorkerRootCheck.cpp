// The worker's short look at each sync folder's root. A change watcher sees changes below a
// directory, not what is mounted on its path: a disk mounted again (or another one) over a sync
// folder leaves the watches on the directory below it, and a disk taken away leaves a bare
// mount-point directory. Without this look such a folder would wait for the idle-time scan, hours
// away. A folder's first look only records. The look is cheap (two stats per folder); the scan it
// queues finds out the rest, and the marker check before every pass decides whether the folder is
// held.
#include <Poco/Logger.h>
#include <sys/stat.h>

#include "dunmere/engine/localfs/KwMonitor.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

bool KwWorker::RootSignature::operator==(const RootSignature& o) const {
    return present == o.present && device == o.device && inode == o.inode && markerPresent == o.markerPresent &&
           markerInode == o.markerInode && markerModified == o.markerModified && markerSize == o.markerSize;
}

KwWorker::RootSignature KwWorker::rootSignatureOf(const std::string& root) {
    RootSignature signature;
    struct stat st;
    // The root itself may be a link the user chose: its target is what is synced.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return signature;
    signature.present = true;
    signature.device = st.st_dev;
    signature.inode = st.st_ino;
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
    // directory now (a disk mounted or taken away meanwhile) stays a change to act on.
    const RootSignature now = rootSignatureOf(localPath);
    if (now.present == seen->second.present && now.device == seen->second.device &&
        now.inode == seen->second.inode)
        seen->second = now;
}

void KwWorker::checkFolderRoots() {
    if (m_rootsChecked && wholeSecondsSince(m_lastRootCheck) < m_rootCheckInterval) return;
    m_lastRootCheck = m_now();
    m_rootsChecked = true;
    for (const auto& folder : m_syncFolders) {
        const std::string& localPath = folder.second.localPath;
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

}  // namespace Sync
}  // namespace Brisel
