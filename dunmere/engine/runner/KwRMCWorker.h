// The remote-management poller. On a thread of its own it wakes every second; when more than 300
// whole seconds have passed since the last attempt it reports the client's status to the server,
// fetches the commands an administrator queued for this client and has the runner carry them
// out; after a successful check, when more than 3600 whole seconds have passed since the last
// refresh, it also refreshes the server status. Both clocks start at 2006-05-05 00:00:00, so the
// first check (and refresh) comes with the first tick.
//
// The worker has its own connector, signed in once at construction; it never signs in again.
// Whoever owns it calls stop() before deleting it, and never from the worker's own thread.
#pragma once

#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

class KwAppRunner;

class KwRMCWorker : public Poco::Runnable {
public:
    // The time the two rules are measured with. Tests pass their own so that nothing waits
    // five minutes or an hour.
    using Clock = std::function<Poco::Timestamp()>;

    // Signs the worker's connector in; never fails (a failed sign-in is logged and reported, and
    // every later check then fails at the fetch).
    explicit KwRMCWorker(KwAppRunner* runner, Clock clock = Clock(), long tickMilliseconds = 1000);
    // Does not stop the thread: stop() must have run.
    ~KwRMCWorker() override;
    KwRMCWorker(const KwRMCWorker&) = delete;
    KwRMCWorker& operator=(const KwRMCWorker&) = delete;

    // Starts the thread; returns true once its loop runs.
    bool start();
    // Ends the loop and joins the thread (the tick under way completes first). Always true.
    bool stop();
    void run() override;
    // One tick of the loop.
    void doRmcCheck();

    // Whether the calling thread is this worker's own (which must never stop it).
    bool isOwnThread() const { return Poco::Thread::current() == &thread; }

    // The start of both clocks: 2006-05-05 00:00:00 UTC.
    static Poco::Timestamp epoch();

private:
    Poco::Timestamp now() const;

    Poco::Thread thread{"Sync"};
    std::atomic<bool> running{false};
    Poco::NotificationQueue queue;
    std::atomic<bool> stopRequested{false};
    Poco::Timestamp lastRmcCheck;
    Poco::Timestamp lastServerStatus;
    KwAppRunner* runner;
    std::shared_ptr<Nimbrel::MwConnector> connector;
    Clock clock;
    long tickMilliseconds;
    bool started = false;  // start() and stop() run on the owner's thread
    bool joined = false;
};

}  // namespace Sync
}  // namespace Brisel
