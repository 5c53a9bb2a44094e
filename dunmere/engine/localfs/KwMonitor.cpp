#include "dunmere/engine/localfs/KwMonitor.h"

#include <Poco/Logger.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dunmere/engine/worker/WorkerNotifications.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

// Names, sizes and contents. Attribute changes (IN_ATTRIB) are left out, as are opens and closes:
// the scan's own in-use probe opens files for writing and must not trigger the next scan.
const uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_DELETE_SELF |
                            IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

std::atomic<Poco::NotificationQueue*> KwMonitor::s_changeQueue{nullptr};

KwMonitor::KwMonitor(const std::string& localPath, const std::string& serverPath,
                     Poco::NotificationQueue* queue)
    : m_thread("Sync"),
      m_threadStarted(false),
      m_running(false),
      m_stopRequested(false),
      m_rewatchRequested(false),
      m_firstWatchDone(false),
      m_localPath(localPath),
      m_serverPath(serverPath),
      m_queue(queue),
      m_stopEvent(-1),
      m_retryInterval(60000),
      m_watchLimitLogged(false) {
    Brisel::Util::removeEndingSeparator(m_localPath);
    s_changeQueue = queue;
}

KwMonitor::~KwMonitor() {
    // The thread works on this object: it must end before the members go.
    stop();
}

bool KwMonitor::start() {
    Poco::Logger::get("KwMonitor").trace("Kw monitoring for changes for " + m_localPath);
    if (m_thread.isRunning()) return false;
    // A thread that ended on its own is joined before the next one starts.
    if (m_threadStarted) {
        m_thread.join();
        m_threadStarted = false;
    }
    // A monitor stopped before (or before it ever ran) watches again: the thread would otherwise
    // end at once, and this wait for its first watch would never end.
    m_stopRequested = false;
    m_firstWatchDone = false;
    if (m_stopEvent < 0) m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        m_thread.start(*this);
        m_threadStarted = true;
    } catch (...) {
        return false;
    }
    while (!m_running || !m_firstWatchDone) Poco::Thread::sleep(10);
    return true;
}

bool KwMonitor::stop() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.trace("Shutdown KwMonitor Thread");
    // The flag comes first: a thread woken by the event must not take it for a rewatch.
    m_stopRequested = true;
    if (m_stopEvent >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(m_stopEvent, &one, sizeof one);
        (void)ignored;
    }
    // isRunning() turns false when run() returns, before the thread has ended: join whatever was
    // started, or a thread that just left its loop would be left unjoined.
    if (m_threadStarted) {
        m_thread.join();
        m_threadStarted = false;
    }
    if (m_stopEvent >= 0) {
        ::close(m_stopEvent);
        m_stopEvent = -1;
    }
    log.trace("KwMonitor Thread exited");
    return true;
}

void KwMonitor::rewatch() {
    m_rewatchRequested = true;
    if (m_stopEvent >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(m_stopEvent, &one, sizeof one);
        (void)ignored;
    }
}

void KwMonitor::run() {
    m_running = true;
    process();
}

int KwMonitor::waitFor(int inotifyFd, long milliseconds) {
    struct pollfd fds[2];
    int n = 0;
    fds[n].fd = m_stopEvent;
    fds[n].events = POLLIN;
    ++n;
    if (inotifyFd >= 0) {
        fds[n].fd = inotifyFd;
        fds[n].events = POLLIN;
        ++n;
    }
    for (;;) {
        int rc = ::poll(fds, n, milliseconds < 0 ? -1 : static_cast<int>(milliseconds));
        if (rc < 0) {
            if (errno == EINTR) continue;
            // Without a working wait there is nothing to watch with; behave as stopped rather
            // than spin.
            return 1;
        }
        if (m_stopRequested) return 1;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t ignored = ::read(m_stopEvent, &count, sizeof count);
            (void)ignored;
            if (m_stopRequested) return 1;
            if (m_rewatchRequested.exchange(false)) return 3;
            continue;
        }
        if (rc == 0) return 0;
        return 2;
    }
}

int KwMonitor::watchTree(int inotifyFd, const std::string& path, bool isRoot, int& failed) {
    Poco::Logger& log = Poco::Logger::get("KwMonitor");
    uint32_t mask = kWatchMask;
    if (!isRoot) mask |= IN_DONT_FOLLOW;  // the sync folder itself may be a link the user chose
    int wd = ::inotify_add_watch(inotifyFd, path.c_str(), mask);
    if (wd < 0) {
        const int err = errno;
        if (!isRoot) {
            ++failed;
            if (err == ENOSPC && !m_watchLimitLogged) {
                m_watchLimitLogged = true;
                log.error("[Brisel::Sync::KwMonitor::process] The inotify watch limit is reached below [" +
                          m_localPath + "]: changes in some folders are seen only by the periodic scan");
            }
        }
        return err;
    }
    m_watches[wd] = path;

    std::vector<std::string> subfolders;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    while (struct dirent* d = ::readdir(dir)) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        bool isDir = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = ::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) subfolders.push_back(path + "/" + n);
    }
    ::closedir(dir);
    for (const auto& sub : subfolders) watchTree(inotifyFd, sub, false, failed);
    return 0;
}

void KwMonitor::postChange() {
    Poco::NotificationQueue* queue = m_queue;
    if (!queue || !queue->empty()) return;
    Poco::Logger::get("KwMonitor").trace(">> Kw Change Queued >>");
    queue->enqueueNotification(new DirChangeNotification(m_localPath, m_serverPath));
}

void KwMonitor::process() {
    Poco::Logger& log = Poco::Logger::get("KwMonitor");
    log.trace("Starting Kw Win32 monitor thread");
    bool firstFailure = true;
    bool rootMissing = false;
    std::vector<char> buffer(64 * 1024);

    while (!m_stopRequested) {
        m_watches.clear();
        int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        int failed = 0;
        int err = inotifyFd < 0 ? errno : watchTree(inotifyFd, m_localPath, true, failed);
        m_firstWatchDone = true;
        if (err != 0) {
            if (inotifyFd >= 0) ::close(inotifyFd);
            rootMissing = true;
            if (firstFailure) {
                log.error("[Brisel::Sync::KwMonitor::process] Error " + std::to_string(err) +
                          " registering watch handles for dir [" + m_localPath + "] Exiting Monitor Process");
                firstFailure = false;
            }
            if (Brisel::Util::isUncPath(m_localPath)) break;
            if (waitFor(-1, m_retryInterval) == 1) break;
            continue;  // time out or rewatch: try again
        }
        if (rootMissing) {
            // The root is back: it may hold anything by now.
            rootMissing = false;
            postChange();
        }
        const int rootWd = m_watches.begin() != m_watches.end() ? m_watches.begin()->first : -1;

        bool rootGone = false;
        while (!rootGone) {
            int woke = waitFor(inotifyFd, -1);
            if (woke == 1) {
                ::close(inotifyFd);
                return;
            }
            if (woke == 3) break;  // every watch is dropped with the descriptor, then added anew
            bool changed = false;
            bool rewatch = false;
            // Folders whose watch ended while the folder may still be there: a disk taken from
            // below them leaves the directory it was mounted on in their place.
            std::vector<std::string> unwatched;
            for (;;) {
                ssize_t len = ::read(inotifyFd, buffer.data(), buffer.size());
                if (len <= 0) break;
                for (char* p = buffer.data(); p < buffer.data() + len;) {
                    auto* ev = reinterpret_cast<struct inotify_event*>(p);
                    p += sizeof(struct inotify_event) + ev->len;
                    if (ev->mask & IN_Q_OVERFLOW) {
                        // Events were lost, new folders among them perhaps.
                        changed = true;
                        rewatch = true;
                        continue;
                    }
                    if (ev->mask & IN_UNMOUNT) {
                        // The watch's file system went; its IN_IGNORED follows.
                        changed = true;
                        continue;
                    }
                    if (ev->mask & IN_IGNORED) {
                        auto it = m_watches.find(ev->wd);
                        if (it != m_watches.end()) {
                            unwatched.push_back(it->second);
                            m_watches.erase(it);
                        }
                        if (ev->wd == rootWd) rootGone = true;
                        changed = true;
                        continue;
                    }
                    if (ev->wd == rootWd && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) rootGone = true;
                    if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len > 0) {
                        auto it = m_watches.find(ev->wd);
                        if (it != m_watches.end())
                            watchTree(inotifyFd, it->second + "/" + ev->name, false, failed);
                    }
                    changed = true;
                }
            }
            if (rewatch && !rootGone) watchTree(inotifyFd, m_localPath, true, failed);
            if (!rewatch && !rootGone) {
                // A folder deleted with its watch is simply not found again.
                for (const std::string& path : unwatched) {
                    int ignored = 0;
                    watchTree(inotifyFd, path, false, ignored);
                }
            }
            if (changed) postChange();
        }
        // The folder itself went away or moved: watch whatever is at its path from now on.
        ::close(inotifyFd);
    }
}

}  // namespace Sync
}  // namespace Brisel
