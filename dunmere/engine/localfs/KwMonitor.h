// Watches the folder tree of one sync folder and queues a DirChangeNotification for it to the
// worker when a name, a size or a file's content changes anywhere below it, but only while the
// worker's queue is empty (a queued notification or the periodic scan covers the rest). The scan
// then finds out what changed.
//
// Built on inotify: one watch per folder, symbolic links never followed; folders created or
// moved in get their own watches; a queue overflow counts as a change. A root that cannot be
// watched (missing, unreadable) is logged once and retried every 60 s. stop() wakes the thread
// through an eventfd, also during that wait, so it returns promptly.
//
// A watch stays on the directory it was added to, not on its path: when a disk is taken from
// below a watched folder (its watches end) the folder is watched again at its path and a check is
// queued, since the folder now shows other contents. A disk mounted over a watched folder sends
// no event at all; whoever notices it (the worker's root check) calls rewatch().
#pragma once

#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <map>
#include <string>

namespace Brisel {
namespace Sync {

class KwMonitor : public Poco::Runnable {
public:
    // The local path loses one trailing separator. Every constructor points s_changeQueue at its
    // queue, for whoever looks for the engine's queue; the monitor itself posts to the queue it
    // was built with, so that two workers in one process never get each other's folders.
    KwMonitor(const std::string& localPath, const std::string& serverPath, Poco::NotificationQueue* queue);
    // Stops the thread (as stop() does) before the object goes.
    ~KwMonitor() override;

    // Starts the thread and returns once it has made its first attempt to watch the tree, so that
    // changes made after start() are seen; false when the thread cannot be started or already
    // runs. A stopped monitor may be started again.
    bool start();
    // Ends the thread and waits for it.
    bool stop();
    // Drops every watch and watches the tree now at the folder's path afresh; a root that could
    // not be watched is tried again at once. Any thread, but not while start() or stop() runs;
    // returns without waiting.
    void rewatch();

    void run() override;
    void process();

    const std::string& localPath() const { return m_localPath; }
    // The wait before a root that could not be watched is tried again (default 60000 ms).
    void setRetryInterval(long milliseconds) { m_retryInterval = milliseconds; }

    static std::atomic<Poco::NotificationQueue*> s_changeQueue;

private:
    // Adds a watch for `path` and every folder below it; the number of folders that could not be
    // watched goes to `failed`. Returns the errno of the watch on `path` itself (0 when it holds).
    int watchTree(int inotifyFd, const std::string& path, bool isRoot, int& failed);
    // Waits up to `milliseconds` (-1: for ever) for the stop event or, when `inotifyFd` >= 0,
    // for inotify events. 1: stop; 2: events; 3: rewatch() was called; 0: time out.
    int waitFor(int inotifyFd, long milliseconds);
    void postChange();

    Poco::Thread m_thread;
    bool m_threadStarted;  // started and not yet joined; touched only by start() and stop()
    std::atomic<bool> m_running;
    std::atomic<bool> m_stopRequested;
    std::atomic<bool> m_rewatchRequested;
    std::atomic<bool> m_firstWatchDone;
    std::string m_localPath;
    std::string m_serverPath;
    Poco::NotificationQueue* m_queue;
    int m_stopEvent;
    long m_retryInterval;
    std::map<int, std::string> m_watches;  // watch descriptor -> folder path; monitor thread only
    bool m_watchLimitLogged;
};

}  // namespace Sync
}  // namespace Brisel
