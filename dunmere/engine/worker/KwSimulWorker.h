// The small pool that runs a step's transfers side by side: it starts each job as an
// asynchronous call of its owner's transfer method, keeps at most a fixed number running, gives
// each running job a connector slot of its own, and collects the results. A job that reports
// ok = false stops the pool from starting more.
//
// A pool lives for one step and is used only by the thread that made it.
#pragma once

#include <Poco/ActiveResult.h>
#include <Poco/ActiveRunnable.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/engine/worker/ActiveThreadContext.h"

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

using TransferResult = Poco::ActiveResult<ActiveThreadContext>;

// How many jobs a step's pool runs at once: the smaller of the "maxthreads" setting and the
// number of items, compared as unsigned numbers (so a negative setting never limits), and at
// least 1.
int transferPoolSize(int maxThreads, std::size_t items);

// What the pool starts jobs on: the worker, and the remote file browser.
class SimulCallbackBase {
public:
    virtual ~SimulCallbackBase();
    // Starts the owner's transfer method on a copy of the job and returns its result handle.
    virtual TransferResult startJob(const ActiveThreadContext& job) = 0;
};

// Runs an active method's call on the process-wide default thread pool, as the threading
// library's own starter does, and afterwards marks the job ended where the pool that started it
// can see it without waiting on the result handle. Testing a handle that is not ready costs a
// timed wait on Linux (a sleep of up to the thread's timer slack, and a timer interrupt even
// without one), and a pool looks at its running jobs several times per file; with this the
// pool tests a flag, and sleeps until one of its jobs ends instead of in slices on one of them.
// An owner's active method may use the plain starter too: its jobs are then tested on their
// handles.
void startTransferRunnable(Poco::ActiveRunnableBase::Ptr runnable);

template <class Owner>
class TransferJobStarter {
public:
    static void start(Owner*, Poco::ActiveRunnableBase::Ptr runnable) {
        startTransferRunnable(std::move(runnable));
    }
};

class KwSimulWorker {
public:
    KwSimulWorker(SimulCallbackBase* owner, int maxJobs, const Nimbrel::SAXRecordList& configRecords);
    // Neither waits for nor cancels running jobs: callers call waitForAllJobs first.
    ~KwSimulWorker();
    KwSimulWorker(const KwSimulWorker&) = delete;
    KwSimulWorker& operator=(const KwSimulWorker&) = delete;

    // Fills the slots: 1 on success, -1 when no signed-in connector could be had (no slot is
    // added), -2 when the server asks for a second-factor code. `connector` may be empty, and
    // then receives the connector the pool signed in. Each slot gets a connector of its own that
    // carries the session cookies of `connector`, so it is signed in without a request of its
    // own and no two jobs ever share one.
    int addConnector(boost::shared_ptr<Nimbrel::MwConnector>& connector);
    // Starts the job on a free slot, waiting for a running job to end when the pool is full.
    // False when nothing was started (an earlier job failed, or no slot is to be had).
    bool waitForJob(ActiveThreadContext& job);
    bool canStartJob();
    // Blocks until a slot is free, so that what decides whether to start the next job is
    // looked at only once it could start; false when an earlier job failed or no slot is to be
    // had.
    bool waitForFreeSlot();
    // Waits for every running job; false when any job of the pool's life failed.
    bool waitForAllJobs();

private:
    int getFreeConnector();
    void reapFinishedJobs();
    void startJob(ActiveThreadContext& job);
    // Blocks until at least one running job has finished (true), or returns false at once when
    // none runs. Sleeps until a job started through TransferJobStarter ends; a job started
    // otherwise is waited for on its result handle, in slices. Never spins.
    bool waitForAnyJob();
    // Takes a finished job's result: sets `failed` when it reports ok = false (or raised), and
    // frees its slot.
    void collect(const TransferResult& result, int slot);

    struct Slot {
        boost::shared_ptr<Nimbrel::MwConnector> connector;
        bool busy = false;
    };
    // A started job and the slot it holds (kept here as well, so that a job that raised, and
    // therefore returned no context, still frees its slot).
    struct RunningJob {
        TransferResult result;
        int slot;
        // Set when the job was started through TransferJobStarter: true once its result is there.
        std::shared_ptr<const std::atomic<bool>> ended;
    };
    // Whether the job's result is there; never waits on a job started through
    // TransferJobStarter, and waits up to `sliceMs` on another's handle.
    static bool hasEnded(RunningJob& job, long sliceMs);

    int m_maxJobs;
    Nimbrel::SAXRecordList m_configRecords;
    std::vector<RunningJob> m_running;
    std::vector<Slot> m_slots;
    SimulCallbackBase* m_owner;
    bool m_failed = false;
};

}  // namespace Sync
}  // namespace Brisel
