// Start-up: a freshly built worker reads its settings, loads its sync folders, clears away what a
// crash left of its own downloads, signs in, reads the user's profile, starts its thread and one
// change watcher per sync folder.
//
// A server that cannot be reached is no reason not to start: the worker runs without a login and
// its server pass signs in later. Only a sign-in the user must act on (a second factor, bad
// credentials, a device authorisation) stops the start, and the user is told.
#include <Poco/Logger.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/KwMonitor.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "platform/AtomicFile.h"
#include "synccore/PathUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// The folder of a database file; empty for a database without one.
std::string folderOfFile(const std::string& file) {
    if (file.empty() || file == ":memory:" || file.compare(0, 5, "file:") == 0) return std::string();
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

bool sameFolder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the download temporaries below the open folder `dirFd` (which it closes). Each folder
// is closed before the walk goes into its subfolders: held open on the way down, the folders above
// would keep the disk busy (a user's unmount refused) for the whole walk. A subfolder is opened
// again by its path without following a link, and entered only while it is the folder the listing
// found (device and inode): a folder swapped for a link on the way is never followed. The
// program's own folders (`skipped`) are left alone.
void removeTemporariesIn(int dirFd, const std::string& path, const std::vector<struct stat>& skipped,
                         Poco::Logger& log, int depth) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::pair<std::string, struct stat>> folders;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.emplace_back(name, st);
        } else if (S_ISREG(st.st_mode) && Platform::isAtomicTempName(name)) {
            if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0)
                log.information("Removed an unfinished download left by an earlier run: " + path + "/" +
                                name);
        }
    }
    ::closedir(dir);
    // Deep enough for any real tree; a loop of bind mounts ends here.
    if (depth >= 256) return;
    for (const auto& [name, listed] : folders) {
        bool skip = false;
        for (const auto& other : skipped) skip = skip || sameFolder(listed, other);
        if (skip) continue;
        const std::string childPath = path + "/" + name;
        const int child = ::open(childPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        struct stat st;
        if (::fstat(child, &st) != 0 || !sameFolder(st, listed)) {
            ::close(child);
            continue;
        }
        removeTemporariesIn(child, childPath, skipped, log, depth + 1);
    }
}

}  // namespace

void KwWorker::removeStaleTemporaries() {
    std::vector<struct stat> skipped;
    for (const std::string& folder :
         {m_dataPath, folderOfFile(m_syncDB ? m_syncDB->filePath() : std::string()),
          folderOfFile(m_activityDB ? m_activityDB->filePath() : std::string())}) {
        struct stat st;
        if (!folder.empty() && ::stat(folder.c_str(), &st) == 0) skipped.push_back(st);
    }
    for (const auto& folder : m_syncFolders) {
        const std::string& root = folder.second.localPath;
        if (root.empty()) continue;
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        bool skip = ::fstat(fd, &st) != 0;
        for (const auto& other : skipped) skip = skip || sameFolder(st, other);
        if (skip) {
            ::close(fd);
            continue;
        }
        std::string path = root;
        Brisel::Util::removeEndingSeparator(path);
        removeTemporariesIn(fd, path, skipped, logger(), 0);
    }
}

bool KwWorker::startup(const Nimbrel::SAXRecordList& configRecords, bool quiet,
                       const std::string& networkFolderName, const std::string& teamFolderName,
                       const std::string& teamFolderAccount) {
    Poco::Logger& root = Poco::Logger::root();
    putSyncStatus(N_("Starting Up..."));
    loadSettings(configRecords, networkFolderName, teamFolderName, teamFolderAccount);

    root.debug("=== SETTINGS ===");
    root.debug("Host Name: " + m_hostName);
    root.debug("Friendly Name: " + m_friendlyName);
    root.debug("Restrictions: " + setting("uploadrestrictions"));
    root.debug("Restricted filenames: " + setting("uploadrestrictionsfilename"));
    root.debug("Disable Dot Dot: " + setting("disabledotdot"));
    root.debug("Team Folder Name: " + m_teamFolderName);
    root.debug("Team Folder Account Name: " + m_teamFolderAccount);
    root.debug("SKIP Downloads for Advanced Checks: " + m_skipDownloadsForAdvancedChecks);
    root.debug("=== SETTINGS ===");

    m_serverStatusReceived = false;
    m_initialScanPending = true;
    m_quiet = quiet;
    m_registerStreamFactories = !quiet;

    try {
        removeStaleTemporaries();

        if (!connectToServer()) {
            Nimbrel::MwConnector& connector = *m_connector;
            if (connector.isTwoFactorRequired() || connector.isLoginFailed() ||
                connector.isDeviceAuthPending() || connector.isReauthorizationRequired()) {
                root.error("Authenticated Failed or bad 2FA code or bad Device Auth Code");
                postGuiEvent(GUI_NOTIFY, N_("Login Failed, relogin"), NOTIFY_ERROR);
                postGuiEvent(GUI_LOGIN_FAILED, "", 0);
                return false;
            }
            if (connector.isAuthCodeExpired()) {
                root.error("Device Auth Code Session Timeout");
                postGuiEvent(GUI_NOTIFY, N_("Device Session Timedout, relogin"), NOTIFY_ERROR);
                postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
                return false;
            }
            // Not refused, only not reached: the server pass signs in later.
            root.error("Authenticated Failed" + connector.takeLastError());
        } else {
            root.trace("Authenticated OK");
            Nimbrel::SAXRecordList profile;
            if (m_connector->getProfileSettings(profile) && !profile.empty()) {
                try {
                    const Nimbrel::SAXRecord& record = profile.front();
                    std::string email = m_email, displayName = m_displayName;
                    if (Nimbrel::hasField(record, "email")) email = Nimbrel::recordValue(record, "email");
                    if (Nimbrel::hasField(record, "displayname"))
                        displayName = Nimbrel::recordValue(record, "displayname");
                    setUserProfile(email, displayName);
                } catch (const std::exception& e) {
                    logger().error(std::string("Brisel::Sync::KwWorker::startup") +
                                   "Exception caught: " + e.what());
                }
            }
        }

        m_thread.start(*this);
        m_threadToJoin = true;
        // A handshake, not a timer: the thread's first act is to set m_running.
        while (!m_running) std::this_thread::sleep_for(std::chrono::milliseconds(10));

        root.trace("Starting up Kw Monitor(s)");
        for (const auto& folder : m_syncFolders) {
            const std::string& localPath = folder.second.localPath;
            logger().trace("Starting Kw Monitor for: " + localPath);
            boost::shared_ptr<KwMonitor> monitor(new KwMonitor(localPath, folder.first, &m_queue));
            monitor->start();
            // Listed once started: the loop's root check may ask a listed monitor to rewatch.
            Poco::FastMutex::ScopedLock lock(m_monitorsLock);
            m_monitors.push_back(monitor);
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Sync
}  // namespace Brisel
