// The thread "Sync", starting and stopping the engine, and the accessors the programs, the
// windows and the local web service read.
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/KwRMCWorker.h"

namespace Brisel {
namespace Sync {

namespace {
// Runs a periodic thread for bandwidth limits and the sync schedule, and starts, stops and
// replaces the sync worker and the remote-management poller. Starts and stops pass through
// EngineControl, a lock that its owning thread may take again and that other threads abandon while
// a stop is under way. The methods ending in Locked rely on their caller holding it. Readers such
// as the status text take no engine lock: they load the shared worker pointer atomically, or copy
// settings under settingsLock.
const char* const kClassName = "Brisel::Sync::KwAppRunner::";
}

// ---- The engine-control lock -------------------------------------------------------------------

KwAppRunner::EngineControl::EngineControl(KwAppRunner& runner, const char* operation) : runner_(runner) {
    // controlMutex guards just the bookkeeping fields and is released when the constructor
    // returns; the hold itself is controlHeld plus controlOwner. Long stops therefore run without
    // the mutex, which lets other threads come in, see the stopping flag and leave.
    std::unique_lock<std::mutex> lock(runner.controlMutex);
    if (runner.controlHeld && runner.controlOwner == std::this_thread::get_id()) {
        // The thread already runs an engine operation further up its stack (a command carried
        // out during a start, a restart inside a configuration apply): it goes on under the same
        // hold.
        ++runner.controlDepth;
        // Set for a nested hold too, so that its destructor takes the depth back down. With one
        // nested hold the depth goes 0, 1, 0, and the outer destructor then frees the control.
        held_ = true;
        return;
    }
    // Wakes for two different reasons, a free control or a stop in progress, so controlHeld must
    // be tested again below to tell them apart.
    runner.controlChanged.wait(lock, [&] { return !runner.controlHeld || runner.stopping; });
    if (runner.controlHeld) {
        // The holder is waiting for threads to end, possibly this one: give up rather than wait.
        Poco::Logger::root().warning(std::string(kClassName) + operation +
                                     " : given up, the engine is being stopped by another thread");
        return;
    }
    runner.controlHeld = true;
    runner.controlOwner = std::this_thread::get_id();
    held_ = true;
}

KwAppRunner::EngineControl::~EngineControl() {
    // A constructor that gave up changed nothing, so there is nothing to undo here.
    if (!held_) return;
    std::lock_guard<std::mutex> lock(runner_.controlMutex);
    if (runner_.controlDepth > 0) {
        --runner_.controlDepth;
        return;
    }
    runner_.controlHeld = false;
    runner_.stopping = false;
    runner_.controlOwner = std::thread::id();
    runner_.controlChanged.notify_all();
}

// Used while the control is held, around a stop that waits for threads. The notification is needed
// because threads already waiting in EngineControl look at the flag again only when woken.
KwAppRunner::StopUnderWay::StopUnderWay(KwAppRunner& runner) : runner_(runner) {
    std::lock_guard<std::mutex> lock(runner_.controlMutex);
    runner_.stopping = true;
    runner_.controlChanged.notify_all();
}

// No notification here: clearing the flag cannot satisfy any waiter's condition.
KwAppRunner::StopUnderWay::~StopUnderWay() {
    std::lock_guard<std::mutex> lock(runner_.controlMutex);
    runner_.stopping = false;
}

// ---- Thread "Sync" -----------------------------------------------------------------------------

void KwAppRunner::run() {
    threadStarted.exchange(true);
    while (!stopRequested) {
        try {
            applyBandwidthLimits();
            checkSyncSchedule();
        } catch (const Poco::Exception& e) {
            Poco::Logger::get("Sync").error(std::string(kClassName) +
                                            "run Poco Exception caught : " + e.displayText());
        } catch (const std::exception& e) {
            Poco::Logger::get("Sync").error(std::string(kClassName) + "run Exception caught : " + e.what());
        } catch (...) {
            Poco::Logger::get("Sync").error(std::string(kClassName) + "run Unknown Exception caught : ");
        }
        // A stop requested during the work above ends the loop without another 60-second sleep. If
        // the request comes just after this test, wakeUp() still makes the coming trySleep return
        // early.
        if (stopRequested) break;
        if (options.cycleSleep)
            options.cycleSleep(60000);
        else
            Poco::Thread::trySleep(60000);
    }
}

void KwAppRunner::stopThread() {
    // Set before the wake-up, so that the woken loop finds it true and ends.
    stopRequested = true;
    // On its own thread the loop ends after this cycle; a thread never joins itself.
    if (Poco::Thread::current() == &thread) return;
    // Callers on different threads queue here. The first joins and clears threadToJoin; the next
    // finds it false and returns without a second join.
    std::lock_guard<std::mutex> lock(threadStopLock);
    // A thread whose loop has ended (stopped from its own thread) is joined too: isRunning()
    // turns false before the thread has ended.
    if (!threadToJoin) return;
    if (options.cycleWake)
        options.cycleWake();
    else
        thread.wakeUp();
    thread.join();
    threadToJoin = false;
}

void KwAppRunner::shutdown(bool stopRmc) {
    // The periodic thread is joined before the engine is stopped, except when this runs on that
    // thread itself.
    stopThread();
    stopSync(stopRmc);
}

// ---- Start and stop ----------------------------------------------------------------------------

void KwAppRunner::setWorker(const KwWorkerPtr& next) { boost::atomic_store(&worker, next); }

// The returned copy shares ownership, so the worker stays alive for the caller even if
// stopWorkerLocked() clears the field meanwhile.
KwWorkerPtr KwAppRunner::currentWorker() const { return boost::atomic_load(&worker); }

bool KwAppRunner::hasRemoteManagement() const { return rmcWorker.load() != nullptr; }

void KwAppRunner::stopRemoteManagementLocked() {
    KwRMCWorker* const current = rmcWorker.load();
    if (!current) return;
    if (current->isOwnThread()) {
        // Nothing a command runs stops its own poller; a thread never joins itself.
        Poco::Logger::root().error(std::string(kClassName) +
                                   "stopSync : the remote-management worker cannot stop itself");
        return;
    }
    {
        // A command under way on the poller's thread gives up rather than wait for this one.
        StopUnderWay stopping(*this);
        current->stop();
    }
    // Cleared before the delete, so the field never holds a freed pointer. When the own-thread
    // check above returns early, the field stays set and the poller lives on.
    rmcWorker = nullptr;
    delete current;
}

void KwAppRunner::startRemoteManagementLocked() {
    KwRMCWorker* const next = new KwRMCWorker(this, options.rmcClock, options.rmcTickMilliseconds);
    // Stored before start(), so whatever start() sets going already finds hasRemoteManagement()
    // true.
    rmcWorker = next;
    next->start();
}

void KwAppRunner::stopWorkerLocked() {
    const KwWorkerPtr current = currentWorker();
    if (!current) return;
    {
        StopUnderWay stopping(*this);
        if (options.whileStopping) options.whileStopping();
        // The worker stays published until stop() returns, so status readers can still query it
        // while it winds down.
        current->stop();
    }
    setWorker(KwWorkerPtr());
}

bool KwAppRunner::startSync(bool restartRmc) {
    EngineControl control(*this, "startSync");
    // Giving up also yields true, so the result does not tell the caller that a worker was
    // started.
    if (!control) return true;
    return startSyncLocked(restartRmc);
}

bool KwAppRunner::startSyncLocked(bool restartRmc) {
    Poco::Logger& log = Poco::Logger::root();
    const bool remotePolicy = checkRemoteConfig();
    stopWorkerLocked();
    // The poller is kept when the policy check returns true or the caller did not ask for a
    // restart. It is then still set at the end, where a new one is created only if none exists.
    if (!remotePolicy && restartRmc && rmcWorker) stopRemoteManagementLocked();

    const std::string networkFolderName = getNetworkFolderName();
    const std::string teamFolderName = getTeamFolderName();
    const std::string teamFolderAccount = getTeamFolderAccount();
    // Without a database this reads "0", so a worker is still created, but the empty url and
    // profile below keep startup() from being called.
    const std::string disableSync = syncDB ? syncDB->getConfig("config", "disablesync", "0") : "0";
    const std::string disableMyFiles = syncDB ? syncDB->getConfig("config", "disablemyfiles", "0") : "0";
    if (disableMyFiles == "1") log.information("My Files Disabled on Server, Disabling Syncing of My Files");

    if (disableSync == "1") {
        log.information("Sync has been disabled on client, Not Starting My Files Sync");
    } else {
        try {
            const KwWorkerPtr next(new KwWorker(getSyncPath(), dataPath, syncDB, activityDB, false));
            if (options.prepareWorker) options.prepareWorker(*next);
            setWorker(next);
            const std::string url = syncDB ? syncDB->getConfig("config", "url", "") : "";
            const std::string profile = syncDB ? syncDB->getConfig("config", "profile", "") : "";
            if (!url.empty() && !profile.empty()) {
                const Nimbrel::SAXRecordList records = getConfigRecords();
                next->setCurrentProfile(getProfile());
                next->startup(records, quiet, networkFolderName, teamFolderName, teamFolderAccount);
            }
        } catch (const Poco::Exception& e) {
            // Logged and not passed on, so a failed worker start still reaches the
            // remote-management start below.
            log.error(std::string(kClassName) + "startSync Poco Exception caught : " + e.displayText());
        } catch (const std::exception& e) {
            log.error(std::string(kClassName) + "startSync Exception caught : " + e.what());
        }
    }
    if (!rmcWorker) startRemoteManagementLocked();
    return true;
}

bool KwAppRunner::stopSync(bool stopRmc) {
    EngineControl control(*this, "stopSync");
    if (!control) return true;
    return stopSyncLocked(stopRmc);
}

bool KwAppRunner::stopSyncLocked(bool stopRmc) {
    stopWorkerLocked();
    if (stopRmc && rmcWorker) stopRemoteManagementLocked();
    return true;
}

void KwAppRunner::setDisableSync(std::string value) {
    EngineControl control(*this, "setDisableSync");
    if (!control) return;
    // Stop, store and start share one hold, so no other thread can start the engine with the old
    // value in between. The value must be stored before the start, which reads it: with "1" no
    // worker is created, yet the poller is started if absent.
    stopSyncLocked(true);
    if (!syncDB) return;
    syncDB->setConfig("config", "disablesync", value);
    startSyncLocked(true);
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
}

void KwAppRunner::syncNow() {
    const KwWorkerPtr current = currentWorker();
    if (current) current->requestSyncNow();
}

void KwAppRunner::fileChanged() {
    // Changes reach the worker through its own watchers; nothing is asked of it here.
}

bool KwAppRunner::isSyncRunning() const {
    const KwWorkerPtr current = currentWorker();
    return current && current->isRunning();
}

std::string KwAppRunner::getStatusText() const {
    // Loaded once for both the test and the call; a second load could return null after the test
    // had passed.
    const KwWorkerPtr current = currentWorker();
    return current ? current->getSyncStatus() : std::string("Idle");
}

// ---- Accessors ---------------------------------------------------------------------------------

std::string KwAppRunner::getSyncPath() const {
    // The returned string is copied before the lock is released, so callers never hold a reference
    // to the guarded field.
    std::lock_guard<std::mutex> lock(settingsLock);
    return syncPath;
}

std::string KwAppRunner::getServerUrl() {
    if (!syncDB) return std::string();
    const Nimbrel::SAXRecordList records = getConfigRecords();
    return records.empty() ? std::string() : Nimbrel::recordValue(records[0], "url");
}

std::string KwAppRunner::profileFrom(const Nimbrel::SAXRecordList& account,
                                     const Nimbrel::SAXRecordList& status) {
    std::string profile = account.empty() ? std::string() : Nimbrel::recordValue(account[0], "profile");
    // The status record replaces just a profile containing '@'. For example, "user@host" with a
    // currentprofile of "Sales" gives "Sales", while a profile "Office" stays as it is, and so
    // does "user@host" when currentprofile is empty.
    if (profile.find('@') != std::string::npos && !status.empty()) {
        const std::string current = Nimbrel::recordValue(status[0], "currentprofile");
        if (!current.empty()) profile = current;
    }
    return profile;
}

std::string KwAppRunner::getProfile() {
    const Nimbrel::SAXRecordList account = getConfigRecords();
    return profileFrom(account, getServerStatusRecords());
}

std::string KwAppRunner::getNetworkFolderName() {
    // The same default serves a missing database and a missing entry. The name is read anew on
    // each call, so a changed entry takes effect without a restart of the runner.
    return syncDB ? syncDB->getConfig("config", "networkfoldername", "Network Folders") : "Network Folders";
}

std::string KwAppRunner::getTeamFolderName() {
    return syncDB ? syncDB->getConfig("config", "teamfoldername", "Team Folders") : "Team Folders";
}

std::string KwAppRunner::getTeamFolderAccount() {
    return syncDB ? syncDB->getConfig("config", "teamfolderaccount", "") : "";
}

bool KwAppRunner::getAdvancedOffline() const {
    std::lock_guard<std::mutex> lock(settingsLock);
    return settings.advancedOffline;
}

bool KwAppRunner::getShowAllErrorNotifications() const {
    std::lock_guard<std::mutex> lock(settingsLock);
    return settings.showAllErrorNotifications;
}

bool KwAppRunner::notificationsEnabled() const {
    std::lock_guard<std::mutex> lock(settingsLock);
    return !settings.disableNotifications;
}

std::string KwAppRunner::getDateTimeFormat() const {
    std::lock_guard<std::mutex> lock(settingsLock);
    return dateTimeFormat;
}

}  // namespace Sync
}  // namespace Brisel
