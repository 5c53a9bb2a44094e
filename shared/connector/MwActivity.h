// Runs one member function of its owner once on a thread of Poco's default pool, and lets the
// owner's creator start it, ask it to stop, see whether it still runs and wait for its end. The
// owner holds it as a member bound to itself and reads isStopped() at its own test points.
//
// Teardown is safe however the owner learns that the run is over: the pool thread's last touch
// of the object is setting the done event, and wait() (which the destructor calls) waits for
// that event whenever a run was started and not yet waited for, even after isRunning() turned
// false.
#pragma once

#include <Poco/ErrorHandler.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/RunnableAdapter.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <exception>

namespace Nimbrel {

template <class T>
class MwActivity : public Poco::Runnable {
public:
    using Callback = void (T::*)();

    MwActivity(T* owner, Callback method)
        : m_owner(owner),
          m_runnable(*owner, method),
          m_stopped(true),
          m_running(false),
          m_done(Poco::Event::EVENT_MANUALRESET),
          m_pending(false) {}

    ~MwActivity() override {
        try {
            stop();
            wait();
        } catch (...) {
            Poco::ErrorHandler::handle();
        }
    }

    MwActivity(const MwActivity&) = delete;
    MwActivity& operator=(const MwActivity&) = delete;

    // Starts a run unless one is going on. Raises what the pool raises (no free thread), with
    // the activity left idle.
    void start() {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        if (m_running) return;
        // A previous run may be between clearing running and setting done.
        if (m_pending) m_done.wait();
        m_done.reset();
        m_stopped = false;
        m_running = true;
        m_pending = true;
        try {
            Poco::ThreadPool::defaultPool().start(*this);
        } catch (...) {
            m_running = false;
            m_pending = false;
            m_stopped = true;
            throw;
        }
    }

    void stop() { m_stopped = true; }
    bool isStopped() const { return m_stopped; }
    bool isRunning() const { return m_running; }

    // Returns once the owner's function has returned and the pool thread has let go of this
    // object; at once when no run was started.
    void wait() {
        if (m_pending) {
            m_done.wait();
            m_pending = false;
        }
        m_running = false;
    }

    // On the pool thread.
    void run() override {
        std::exception_ptr failure;
        try {
            m_runnable.run();
        } catch (...) {
            failure = std::current_exception();
        }
        m_running = false;
        m_done.set();  // the last touch of this object
        if (failure) std::rethrow_exception(failure);
    }

private:
    T* m_owner;
    Poco::RunnableAdapter<T> m_runnable;
    std::atomic<bool> m_stopped;
    std::atomic<bool> m_running;
    Poco::Event m_done;
    std::atomic<bool> m_pending;  // started and not yet waited for; the creator's thread only
    Poco::FastMutex m_mutex;
};

}  // namespace Nimbrel
