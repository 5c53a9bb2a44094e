// The multithreaded scanner: a master thread hands one DirWorker per folder to a pool of
// "kwscanmaxthreads" threads (default 5, kept within 2..16) and merges what they report. Results
// are those of the single-threaded walk except that getFileCount counts every entry of every
// listed folder.
//
// The master ends as soon as no folder is queued or being listed. The quiet period (15 s unless
// changed) is only a safety net: after that long without a message the master looks again for
// outstanding work, and for the stop byte.
#pragma once

#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <vector>

#include "dunmere/engine/localfs/KwMemoryFSCacheInterface.h"
#include "dunmere/engine/localfs/ScanFs.h"

namespace Brisel {
namespace Sync {

// A folder to list, from a DirWorker (or the start of the scan) to the master.
class DirWorkNotification : public Poco::Notification {
public:
    explicit DirWorkNotification(const DirWorkItem& item) : m_item(item) {}
    const DirWorkItem& item() const { return m_item; }

private:
    DirWorkItem m_item;
};

// A folder's listing, from its DirWorker to the master.
class WorkCompleteNotification : public Poco::Notification {
public:
    WorkCompleteNotification(const KwChildrenPtr& children, const std::vector<std::string>& badNames)
        : m_children(children), m_badNames(badNames) {}
    const KwChildrenPtr& children() const { return m_children; }
    const std::vector<std::string>& badNames() const { return m_badNames; }

private:
    KwChildrenPtr m_children;
    std::vector<std::string> m_badNames;
};

// Lists one folder on a pool thread and reports to the master's queue: first one
// DirWorkNotification per subfolder, then the WorkCompleteNotification, after which it touches
// none of its members.
class DirWorker : public Poco::Runnable {
public:
    // `excluded` belongs to the scanner and outlives every DirWorker.
    DirWorker(const DirWorkItem& item, Poco::NotificationQueue* queue, bool checkDotDot,
              const ExcludedFolders* excluded);
    ~DirWorker() override;
    void run() override;

private:
    DirWorkItem m_item;
    Poco::NotificationQueue* m_queue;
    bool m_checkDotDot;
    const ExcludedFolders* m_excluded;
};

class KwMemoryFSCacheMT : public Poco::Runnable, public KwMemoryFSCacheInterface {
public:
    explicit KwMemoryFSCacheMT(const char* stopFlag);
    ~KwMemoryFSCacheMT() override;

    void initFromPath(const std::string& rootPath, const Nimbrel::SAXRecordList& settings,
                      bool checkDotDot) override;
    void setExcludedFolders(const std::vector<std::string>& paths) override { m_excluded.set(paths); }
    DirectoryMap& getDirectoryMap() override { return m_directoryMap; }
    std::vector<std::string>& getBadNameList() override { return m_badNames; }
    Poco::UInt64 getFileCount() override { return m_fileCount; }

    // The master loop.
    void run() override;
    bool startThread();
    bool stopThread();

    // The wait after which the master looks for outstanding work again (default 15000 ms).
    void setQuietPeriod(long milliseconds) { m_quietPeriod = milliseconds; }
    // The number of listing threads the last initFromPath used.
    int threadCount() const { return m_threads; }

    static constexpr int MIN_THREADS = 2;
    static constexpr int MAX_THREADS = 16;

private:
    class JobNotification;
    class ListingLoop;

    void dispatch(const DirWorkItem& item);
    void stopListingThreads();
    void joinMaster();

    DirectoryMap m_directoryMap;
    std::vector<std::string> m_badNames;
    Poco::UInt64 m_fileCount;
    bool m_checkDotDot;
    const char* m_stopFlag;
    // Read by the listing threads; declared before the pool so that it outlives them.
    ExcludedFolders m_excluded;

    // Declared before the pool so that the pool's threads are gone before the queues.
    Poco::NotificationQueue m_queue;     // the master's inbox
    Poco::NotificationQueue m_jobQueue;  // DirWorkers waiting for a listing thread
    Poco::ThreadPool m_pool;
    Poco::Thread m_master;
    bool m_masterToJoin = false;  // started and not yet joined (by the scan's own thread)
    std::atomic<bool> m_running;
    std::atomic<bool> m_stopRequested;
    std::map<std::string, boost::shared_ptr<DirWorker>> m_inProgress;
    long m_quietPeriod;
    int m_threads;
    int m_loopsStarted;
    std::vector<std::unique_ptr<ListingLoop>> m_loops;
};

}  // namespace Sync
}  // namespace Brisel
