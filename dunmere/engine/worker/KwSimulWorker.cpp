#include "dunmere/engine/worker/KwSimulWorker.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "connector/MwConnector.h"

namespace Brisel {
namespace Sync {

namespace {

// For a job not started through TransferJobStarter: how long one look at it blocks before the
// next job is looked at. Short, so that a later job that ends first is seen soon; the wait
// itself sleeps on the job's result event.
constexpr long kWaitSliceMs = 10;

Poco::Logger& logger() { return Poco::Logger::get("Sync"); }

// Guards every job-ended flag as it is set, so that a pool waiting for one misses none. Never
// destroyed: a job may still be ending while the process exits.
std::mutex& jobEndLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::condition_variable& jobEnded() {
    static auto* ended = new std::condition_variable;
    return *ended;
}

// The flag of the job the owner's startJob has just started on this thread, for the pool that
// called it to take.
thread_local std::shared_ptr<std::atomic<bool>> t_startedJobEnd;

class EndMarkingRunnable : public Poco::Runnable {
public:
    EndMarkingRunnable(Poco::ActiveRunnableBase::Ptr call, std::shared_ptr<std::atomic<bool>> ended)
        : call_(std::move(call)), ended_(std::move(ended)) {}

    void run() override {
        std::unique_ptr<EndMarkingRunnable> self(this);  // the pool thread forgets it after this
        try {
            call_->run();  // sets the result (or the exception) and signals the handle
        } catch (...) {
            // The call keeps its exceptions in the result; nothing reaches here.
        }
        {
            std::lock_guard<std::mutex> lock(jobEndLock());
            ended_->store(true, std::memory_order_release);
        }
        jobEnded().notify_all();
    }

private:
    Poco::ActiveRunnableBase::Ptr call_;
    std::shared_ptr<std::atomic<bool>> ended_;
};

}  // namespace

void startTransferRunnable(Poco::ActiveRunnableBase::Ptr runnable) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<EndMarkingRunnable> job(new EndMarkingRunnable(runnable, ended));
    runnable->duplicate();  // the call's run releases this reference, as with the library's starter
    try {
        Poco::ThreadPool::defaultPool().start(*job);
    } catch (...) {
        runnable->release();
        throw;
    }
    job.release();  // deletes itself once run
    t_startedJobEnd = std::move(ended);
}

int transferPoolSize(int maxThreads, std::size_t items) {
    const unsigned long long limit = static_cast<unsigned int>(maxThreads);
    unsigned long long size = std::min<unsigned long long>(limit, items);
    if (size == 0) size = 1;
    return size > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

KwSimulWorker::KwSimulWorker(SimulCallbackBase* owner, int maxJobs,
                             const Nimbrel::SAXRecordList& configRecords)
    : m_maxJobs(maxJobs), m_configRecords(configRecords), m_owner(owner) {}

KwSimulWorker::~KwSimulWorker() = default;

int KwSimulWorker::addConnector(boost::shared_ptr<Nimbrel::MwConnector>& connector) {
    try {
        if (!connector) {
            connector.reset(new Nimbrel::MwConnector(m_configRecords, false, "Ostrel"));
            if (!connector->Authenticate(true, true)) return connector->isTwoFactorRequired() ? -2 : -1;
        }
        // Connectors serve one thread at a time, so every slot gets its own; the session
        // cookies make each one signed in without asking the server again.
        std::vector<Slot> slots;
        for (int i = 0; i < m_maxJobs; ++i) {
            Slot slot;
            slot.connector.reset(
                new Nimbrel::MwConnector(m_configRecords, false, "Ostrel", connector->getCookies()));
            slots.push_back(slot);
        }
        m_slots.insert(m_slots.end(), slots.begin(), slots.end());
        return 1;
    } catch (const Poco::Exception& e) {
        logger().error("Brisel::Sync::KwSimulWorker::addConnector " + e.displayText());
        return -1;
    }
}

int KwSimulWorker::getFreeConnector() {
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (!m_slots[i].busy) return static_cast<int>(i);
    logger().trace(
        "Brisel::Sync::KwSimulWorker::getFreeConnector"
        " ERROR: No Free Connector Found for Upload Queue");
    return -1;
}

void KwSimulWorker::collect(const TransferResult& result, int slot) {
    if (result.failed()) {
        // The job body raised instead of returning its context: count it as a failed job.
        logger().error("Brisel::Sync::KwSimulWorker::reapFinishedJobs Job ended with an exception: " +
                       result.error());
        m_failed = true;
    } else if (!result.data().ok) {
        m_failed = true;
    }
    if (slot >= 0 && static_cast<std::size_t>(slot) < m_slots.size()) m_slots[slot].busy = false;
}

bool KwSimulWorker::hasEnded(RunningJob& job, long sliceMs) {
    if (!job.ended) return job.result.tryWait(sliceMs);
    // Once the flag is set the handle is ready, and looking at it does not wait.
    return job.ended->load(std::memory_order_acquire) && job.result.available();
}

void KwSimulWorker::reapFinishedJobs() {
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (hasEnded(*it, 0)) {
            collect(it->result, it->slot);
            it = m_running.erase(it);
        } else {
            ++it;
        }
    }
}

bool KwSimulWorker::waitForAnyJob() {
    if (m_running.empty()) return false;
    const bool allMarkEnds = std::all_of(m_running.begin(), m_running.end(),
                                         [](const RunningJob& job) { return job.ended != nullptr; });
    if (allMarkEnds) {
        auto anyEnded = [this] {
            for (const auto& job : m_running)
                if (job.ended->load(std::memory_order_acquire)) return true;
            return false;
        };
        std::unique_lock<std::mutex> lock(jobEndLock());
        jobEnded().wait(lock, anyEnded);
        return true;
    }
    for (;;) {
        for (auto& job : m_running)
            if (hasEnded(job, kWaitSliceMs)) return true;
    }
}

void KwSimulWorker::startJob(ActiveThreadContext& job) {
    try {
        t_startedJobEnd.reset();
        TransferResult result = m_owner->startJob(job);
        m_running.push_back(RunningJob{result, job.connectorIndex, std::move(t_startedJobEnd)});
    } catch (...) {
        m_slots[job.connectorIndex].busy = false;  // nothing runs on it
        throw;
    }
}

bool KwSimulWorker::waitForJob(ActiveThreadContext& job) {
    reapFinishedJobs();
    if (m_failed) return false;
    int slot = -1;
    if (static_cast<int>(m_running.size()) < m_maxJobs) {
        slot = getFreeConnector();
        if (slot == -1) return false;
    } else {
        logger().trace("Brisel::Sync::KwSimulWorker::waitForJob");
        waitForAnyJob();
        reapFinishedJobs();
        if (static_cast<int>(m_running.size()) >= m_maxJobs) {
            logger().error("------ FAILED TO START ANY JOB---------" + std::to_string(m_running.size()));
            return false;
        }
        // A job that failed while we waited does not stop this one; the next call refuses.
        slot = getFreeConnector();
        logger().trace("Starting Job with connector: " + std::to_string(slot) +
                       " because we are less than max threads size " + std::to_string(m_running.size()));
        if (slot == -1) return false;
    }
    job.connectorIndex = slot;
    job.connector = m_slots[slot].connector;
    m_slots[slot].busy = true;
    startJob(job);
    return true;
}

bool KwSimulWorker::canStartJob() {
    reapFinishedJobs();
    return !m_failed && static_cast<int>(m_running.size()) < m_maxJobs && getFreeConnector() != -1;
}

bool KwSimulWorker::waitForFreeSlot() {
    reapFinishedJobs();
    while (!m_failed && static_cast<int>(m_running.size()) >= m_maxJobs && waitForAnyJob()) reapFinishedJobs();
    return !m_failed && static_cast<int>(m_running.size()) < m_maxJobs && getFreeConnector() != -1;
}

bool KwSimulWorker::waitForAllJobs() {
    while (waitForAnyJob()) reapFinishedJobs();
    return !m_failed;
}

}  // namespace Sync
}  // namespace Brisel
