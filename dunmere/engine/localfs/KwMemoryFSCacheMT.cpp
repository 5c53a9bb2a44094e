/*
 * Walks a folder tree in parallel and gathers one listing per folder. Work goes round between two
 * queues: the master loop in run() takes a folder from m_queue, wraps it in a DirWorker and puts
 * that on m_jobQueue, where a ListingLoop picks it up; the worker posts subfolders and its
 * finished listing back to m_queue. While a scan runs, only the master thread changes the
 * directory map, the bad name list, the file count and m_inProgress, so these have no lock.
 * initFromPath drives the whole sequence and blocks until the master has ended, after which the
 * results can be read.
 */
#include "dunmere/engine/localfs/KwMemoryFSCacheMT.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <boost/make_shared.hpp>
#include <cstdlib>

#include "dunmere/engine/localfs/ScanFs.h"
#include "synccore/Exception.h"
#include "synccore/GuiBridge.h"
#include "synccore/LoopWake.h"

namespace Brisel {
namespace Sync {

namespace {

const long kDefaultQuietPeriod = 15000;
const int kDefaultThreads = 5;

}  // namespace

// A DirWorker waiting for a listing thread; an empty one tells the thread to end.
class KwMemoryFSCacheMT::JobNotification : public Poco::Notification {
public:
    explicit JobNotification(boost::shared_ptr<DirWorker> worker) : worker(std::move(worker)) {}
    boost::shared_ptr<DirWorker> worker;
};

// One pool thread: runs the DirWorkers handed to it, one after another. Keeping the threads busy
// from a queue means the master never has to wait for a free thread.
class KwMemoryFSCacheMT::ListingLoop : public Poco::Runnable {
public:
    explicit ListingLoop(Poco::NotificationQueue& jobs) : m_jobs(jobs) {}
    void run() override {
        for (;;) {
            Poco::AutoPtr<Poco::Notification> n(m_jobs.waitDequeueNotification());
            auto* job = dynamic_cast<JobNotification*>(n.get());
            if (!job || !job->worker) return;
            // The job holds its own reference to the worker, so the worker lives until run() has
            // returned, even if the master has already erased its entry from m_inProgress.
            job->worker->run();
        }
    }

private:
    Poco::NotificationQueue& m_jobs;
};

DirWorker::DirWorker(const DirWorkItem& item, Poco::NotificationQueue* queue, bool checkDotDot,
                     const ExcludedFolders* excluded)
    : m_item(item), m_queue(queue), m_checkDotDot(checkDotDot), m_excluded(excluded) {}

DirWorker::~DirWorker() = default;

void DirWorker::run() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    // The folder's listing takes the item over: nothing here reads m_item again.
    KwChildrenPtr folder = boost::make_shared<KwChildren>(std::move(m_item));
    const DirWorkItem& item = folder->item;
    std::vector<std::string> badNames;
    try {
        static const ExcludedFolders none{};
        const ExcludedFolders& excluded = m_excluded ? *m_excluded : none;
        FolderListing listing;
        const bool isRoot = item.relativePath.empty();
        // Only the root is tested here; for the entries of a folder the exclusions are passed on
        // to admitEntry.
        if (isRoot && excluded.isOneOf(item.fullPath)) {
            folder->listFailed = true;
            log.warning("Not listing the program's own data folder: " + item.fullPath);
        } else if (listing.read(item.fullPath, isRoot) != 0) {
            folder->listFailed = true;
            log.trace("Error listing children for Path : " + item.fullPath);
        } else {
            DirWorkItem newItem;
            for (std::size_t i = 0; i < listing.size(); ++i) {
                bool descend = false;
                admitEntry(listing.name(i), listing.facts(i), item, m_checkDotDot, excluded, *folder,
                           badNames, newItem, descend, log, "Brisel::Sync::DirWorker::run");
                if (descend) {
                    m_queue->enqueueNotification(new DirWorkNotification(newItem));
                    // newItem is reused for the whole listing, so it is emptied lest the next
                    // subfolder start with this one's fields.
                    newItem = DirWorkItem();
                }
            }
            if (listing.error() != 0) {
                // Entries admitted before the error stay in the listing, and subfolders already
                // queued are still scanned; the flag marks the listing as incomplete.
                folder->listFailed = true;
                log.trace("Error listing children for Path : " + item.fullPath);
            }
        }
    } catch (...) {
        // Whatever went wrong, the master must hear of this folder, or it would wait for it.
        folder->listFailed = true;
        log.error("MwA: exception processing : " + item.relativePath);
    }
    try {
        // Has its own try block so that a throw here still leads to the completion message below.
        endListing(*folder, badNames);
    } catch (...) {
        folder->listFailed = true;
    }
    // The master may release this object as soon as it has the notification.
    Poco::NotificationQueue* queue = m_queue;
    queue->enqueueNotification(new WorkCompleteNotification(folder, badNames));
}

KwMemoryFSCacheMT::KwMemoryFSCacheMT(const char* stopFlag)
    : m_fileCount(0),
      m_checkDotDot(true),
      m_stopFlag(stopFlag),
      m_pool(MIN_THREADS, MAX_THREADS, 60),
      m_master("Sync"),
      m_running(false),
      m_stopRequested(false),
      m_quietPeriod(kDefaultQuietPeriod),
      m_threads(kDefaultThreads),
      m_loopsStarted(0) {}

KwMemoryFSCacheMT::~KwMemoryFSCacheMT() {
    // The master is joined before the listing threads are stopped, so it cannot queue another job
    // behind their sentinels.
    m_stopRequested = true;
    wakeLoop(m_queue);
    joinMaster();
    stopListingThreads();
}

void KwMemoryFSCacheMT::joinMaster() {
    // Joined once, also when the master has ended already: isRunning() turns false before the
    // thread has ended, and a second join of a joined thread is undefined.
    if (!m_masterToJoin) return;
    m_master.join();
    m_masterToJoin = false;
}

void KwMemoryFSCacheMT::initFromPath(const std::string& rootPath, const Nimbrel::SAXRecordList& settings,
                                     bool checkDotDot) {
    Poco::Logger& log = Poco::Logger::get("FolderCacheActivity - Multithreaded");
    int size = kDefaultThreads;
    if (!settings.empty() && Nimbrel::hasField(settings[0], "kwscanmaxthreads")) {
        const std::string text = Nimbrel::recordValue(settings[0], "kwscanmaxthreads");
        // Text that is not a number gives 0 and so ends at the minimum of 2, not at the default of
        // 5; "40" ends at 16. The default holds only when the field is absent.
        size = std::atoi(text.c_str());
        // Fewer than two would leave the master alone with the work; the pool holds at most 16.
        if (size < MIN_THREADS || size > MAX_THREADS) {
            const int clamped = size < MIN_THREADS ? MIN_THREADS : MAX_THREADS;
            log.warning("kwscanmaxthreads \"" + text + "\" is outside " + std::to_string(MIN_THREADS) + ".." +
                        std::to_string(MAX_THREADS) + "; using " + std::to_string(clamped));
            size = clamped;
        }
    }
    m_threads = size;
    // addCapacity takes a difference, which may be negative: from the initial 16 a size of 5 adds
    // -11. The pool's lower bound is MIN_THREADS, so the clamped size never falls below it.
    m_pool.addCapacity(size - m_pool.capacity());
    m_checkDotDot = checkDotDot;
    log.trace("-- Started Dir Scan for ");

    for (int i = 0; i < m_threads; ++i) {
        // The pool keeps a reference to the loop object, which must stay at its address while the
        // vector grows; hence the unique_ptr.
        m_loops.emplace_back(new ListingLoop(m_jobQueue));
        m_pool.start(*m_loops.back());
        // Counted only after a successful start, so that stopListingThreads() posts one sentinel
        // per running loop. The count is complete before the master, which reads it, is started.
        ++m_loopsStarted;
    }
    startThread();
    m_queue.enqueueNotification(new DirWorkNotification(DirWorkItem(std::string(), rootPath)));
    joinMaster();
    stopThread();
}

bool KwMemoryFSCacheMT::startThread() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.debug("Starting KwMemoryFSCacheMT Thread");
    m_master.start(*this);
    // Set only once start() has succeeded; if it throws, there is no thread to join.
    m_masterToJoin = true;
    while (!m_running) Poco::Thread::sleep(10);
    return true;
}

bool KwMemoryFSCacheMT::stopThread() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.debug("Shutdown KwMemoryFSCacheMT Thread");
    // The flag must be set before the wake-up, or the master could wake, find no request and wait
    // again.
    m_stopRequested = true;
    wakeLoop(m_queue);
    joinMaster();
    log.debug("KwMemoryFSCacheMT Thread exited");
    return true;
}

void KwMemoryFSCacheMT::dispatch(const DirWorkItem& item) {
    boost::shared_ptr<DirWorker> worker(new DirWorker(item, &m_queue, m_checkDotDot, &m_excluded));
    // The entry stands for a folder waiting for a thread as well as for one being listed; it goes
    // when the master handles the completion.
    m_inProgress.emplace(item.fullPath, worker);
    m_jobQueue.enqueueNotification(new JobNotification(worker));
}

void KwMemoryFSCacheMT::stopListingThreads() {
    // Folders not yet started are dropped; each loop ends at its sentinel.
    m_jobQueue.clear();
    for (int i = 0; i < m_loopsStarted; ++i)
        m_jobQueue.enqueueNotification(new JobNotification(boost::shared_ptr<DirWorker>()));
    // With no loops left to end, a second call, as from the destructor after a finished scan,
    // posts no sentinels.
    m_loopsStarted = 0;
    m_pool.joinAll();
}

void KwMemoryFSCacheMT::run() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.trace("Starting KwMemoryFSCacheMT");
    m_directoryMap.clear();
    Poco::UInt64 completions = 0;
    Poco::UInt64 stalls = 0;
    m_running = true;

    while (!m_stopRequested) {
        try {
            Poco::AutoPtr<Poco::Notification> n(waitInLoop(m_queue, m_quietPeriod));
            // Tested before n is looked at, so that a wake-up for stopping is not taken for a
            // quiet period.
            if (m_stopRequested) {
                log.trace("Time to die called...");
                break;
            }
            if (!n) {
                if (scanStopRequested(m_stopFlag)) {
                    log.trace("Mw: Quitting directory scan");
                    m_stopRequested = true;
                    break;
                }
                if (m_inProgress.empty() && m_queue.empty()) {
                    log.trace("Incoming Queue Size = 0 and Processed Once");
                    break;
                }
                // A folder that takes 40 s to list passes here after 15 s and 30 s of silence, as
                // its m_inProgress entry is still there.
                continue;
            }
            if (auto* work = dynamic_cast<DirWorkNotification*>(n.get())) {
                // Counted for the final log line only: with 5 threads and 5 folders in progress, a
                // sixth has to wait in m_jobQueue.
                if (m_inProgress.size() >= static_cast<std::size_t>(m_threads)) ++stalls;
                dispatch(work->item());
            } else if (auto* done = dynamic_cast<WorkCompleteNotification*>(n.get())) {
                const DirWorkItem& item = done->children()->item;
                const std::string& fullPath = item.fullPath;
                // fullPath belongs to the listing, which n keeps alive, so it stays valid after
                // the erase.
                m_inProgress.erase(fullPath);
                m_directoryMap.add(done->children());
                m_badNames.insert(m_badNames.end(), done->badNames().begin(), done->badNames().end());
                m_fileCount += done->children()->children.size();
                ++completions;
                // A busy scan may never reach a quiet period, so the stop byte is also looked at
                // after every tenth completion.
                if (completions % 10 == 0 && scanStopRequested(m_stopFlag)) {
                    log.trace("Mw: Quitting directory scan");
                    m_stopRequested = true;
                    break;
                }
                if (completions % 100 == 0 && log.trace())
                    log.trace("... MwA Processed: " + std::to_string(completions) + " entering " + fullPath +
                              "  done");
                if (completions % 50 == 0) postGuiEvent(GUI_TASK_STEP, item.name(), 0);
            }
            // Every listing posts its subfolders before its own completion, so nothing queued
            // and nothing in progress means the tree is done.
            if (m_inProgress.empty() && m_queue.empty()) {
                // For a root with two subfolders, m_inProgress goes from 1 to 3 as they are
                // dispatched, to 2 when the root completes, and to 0 only after both have
                // reported.
                log.trace("Incoming Queue Size = 0 and Processed Once");
                break;
            }
        } catch (Poco::Exception& e) {
            // A throw skips the end check above. If it came with the last message, the check after
            // the next quiet period ends the scan instead.
            log.error("Brisel::Sync::KwMemoryFSCacheMT::runPoco Exception caught : " + e.displayText() + " " +
                      e.message());
        } catch (Brisel::Exception& e) {
            log.error("Brisel::Sync::KwMemoryFSCacheMT::runException caught : " + e.message());
        } catch (...) {
            log.error("Brisel::Sync::KwMemoryFSCacheMT::runUnknown Exception caught : ");
        }
    }
    // Reached by every way out of the loop. Listings still running are waited for, but what they
    // post to m_queue is no longer merged, so a stopped scan leaves a partial map.
    stopListingThreads();
    log.trace("Master done, exiting... Stalled: " + std::to_string(stalls));
}

}  // namespace Sync
}  // namespace Brisel
