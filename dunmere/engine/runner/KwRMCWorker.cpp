/*
 * Runs the periodic exchange with the remote management on a thread of its own. The constructor
 * signs a connector in, start() launches run(), and each wait there that ends without a
 * notification leads to doRmcCheck(). A check passes the runner's status report to the connector,
 * fetches the queued commands and hands them back to the runner. stop() raises a flag, wakes the
 * queue and joins the thread. The check times and the connector have no lock, so checks belong on
 * the worker's thread alone while it runs.
 */
#include "dunmere/engine/runner/KwRMCWorker.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Notification.h>

#include "connector/MwConnector.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/RunnerServices.h"
#include "synccore/Exception.h"
#include "synccore/GuiBridge.h"
#include "synccore/LoopWake.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {
const char* const kRunName = "Brisel::Sync::KwRMCWorker::run";

// Poco counts in microseconds and the division drops the fraction: 300.9 seconds count as 300, so
// a test for more than 300 passes only from 301 seconds on.
long long wholeSeconds(const Poco::Timestamp& from, const Poco::Timestamp& to) {
    return static_cast<long long>((to - from) / 1000000);
}
}  // namespace

Poco::Timestamp KwRMCWorker::epoch() { return Poco::DateTime(2006, 5, 5, 0, 0, 0).timestamp(); }

KwRMCWorker::KwRMCWorker(KwAppRunner* runnerIn, Clock clockIn, long tickMillisecondsIn)
    : lastRmcCheck(epoch()),
      lastServerStatus(epoch()),
      runner(runnerIn),
      clock(std::move(clockIn)),
      tickMilliseconds(tickMillisecondsIn > 0 ? tickMillisecondsIn : 1000) {
    Poco::Logger& log = Poco::Logger::root();
    try {
        const Nimbrel::SAXRecordList records = runner->getConfigRecords();
        connector = std::make_shared<Nimbrel::MwConnector>(records, false, "Ostrel");
        if (connector->Authenticate(true)) {
            log.trace("Authenticated OK");
            return;
        }
        // These four outcomes need the user to sign in again, so the interface is told as well as
        // the log. Other failures are only logged, except an expired device session, which has its
        // own event.
        if (connector->isTwoFactorRequired() || connector->isLoginFailed() ||
            connector->isDeviceAuthPending() || connector->isReauthorizationRequired()) {
            log.error("Authenticated Failed or bad 2FA code or bad Device Auth Code");
            postGuiEvent(GUI_NOTIFY, N_("Login Failed, relogin"), NOTIFY_ERROR);
            postGuiEvent(GUI_LOGIN_FAILED, "", 0);
        } else if (!connector->isAuthCodeExpired()) {
            log.error("Authenticated Failed" + connector->takeLastError());
        } else {
            log.error("Device Auth Code Session Timeout");
            postGuiEvent(GUI_NOTIFY, N_("Device Session Timedout, relogin"), NOTIFY_ERROR);
            postGuiEvent(GUI_DEVICE_SESSION_EXPIRED, "", 0);
        }
    } catch (const Poco::Exception& e) {
        // A server address that cannot be used: the worker runs on and its checks fail.
        log.error("Authenticated Failed" + e.displayText());
    } catch (const std::exception& e) {
        log.error(std::string("Authenticated Failed") + e.what());
    }
}

// doRmcCheck() uses the connector, so the thread must have ended before it is released here.
KwRMCWorker::~KwRMCWorker() { connector.reset(); }

// Without a supplied clock, a default-constructed Timestamp gives the current time.
Poco::Timestamp KwRMCWorker::now() const { return clock ? clock() : Poco::Timestamp(); }

bool KwRMCWorker::start() {
    Poco::Logger::get("Sync").trace("Startup KwRMCWorker Thread");
    thread.start(*this);
    started = true;
    // Blocks until run() sets `running`, so the thread has entered run() when this returns.
    waitUntilSet(running);
    return true;
}

void KwRMCWorker::run() {
    running.exchange(true);
    Poco::Logger& log = Poco::Logger::get("Sync");
    while (!stopRequested) {
        // A wait that times out yields null, and that is the tick. A notification only wakes the
        // loop and causes no check. The flag is tested again right after the wait, so stop()
        // doesn't set off one more check.
        Poco::Notification::Ptr notification(waitInLoop(queue, tickMilliseconds));
        if (stopRequested) break;
        if (notification) continue;
        try {
            // Exceptions are caught inside the loop, so one failed check doesn't end the polling.
            doRmcCheck();
        } catch (const Poco::Exception& e) {
            log.error(std::string(kRunName) + "Poco Exception caught : " + e.displayText() + " " +
                      e.message());
        } catch (const std::exception& e) {
            log.error(std::string(kRunName) + "Exception caught : " + e.what());
        } catch (...) {
            log.error(std::string(kRunName) + "Unknown Exception caught : ");
        }
    }
}

void KwRMCWorker::doRmcCheck() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    if (wholeSeconds(lastRmcCheck, now()) <= 300) return;
    // Taken first: a check that is skipped, fails or throws also waits the next 300 seconds.
    lastRmcCheck = now();

    // The account is read afresh for each check, but the connector keeps the records it was built
    // with.
    const Nimbrel::SAXRecordList records = runner->getConfigRecords();
    if (records.empty() || !connector) return;
    const Nimbrel::SAXRecord& account = records[0];
    if (Nimbrel::recordValue(account, "url").empty() || Nimbrel::recordValue(account, "profile").empty())
        return;
    // Either a password or a device code is enough; the check is skipped only when both are empty.
    if (Nimbrel::recordValue(account, "password").empty() &&
        Nimbrel::recordValue(account, "devauthcode").empty())
        return;

    log.trace(" **** RMC CHECK **** ");
    std::string health, payload;
    runner->getStatusReport(health, payload);
    log.trace(" -------------------------------------------");
    log.trace("RMC Health: " + health);
    log.trace("RMC Payload: " + payload);
    log.trace(" -------------------------------------------");

    connector->setRmcStatus(health, payload);
    Nimbrel::SAXRecordList commands;
    if (!connector->fetchRmcCommands(commands)) {
        log.error("RMC Check Error. Message: " + connector->takeLastError());
        return;
    }
    std::string reason;
    // The commands run on this worker's own thread, so nothing they set off may call stop() on
    // this worker: the thread would be joining itself.
    runner->processRmcCommands(commands, reason);

    if (wholeSeconds(lastServerStatus, now()) > 3600) {
        // Stamped before the call, so a refresh that fails also waits for the next hour. Passing
        // false leaves the stored policy values and the date format as they are.
        lastServerStatus = now();
        runner->getServerStatus(false);
    }
}

bool KwRMCWorker::stop() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.trace("Shutdown KwRMCWorker Thread");
    // The flag must be set before the wake-up. In the reverse order the loop could wake, find it
    // unset and go back to waiting for another tick.
    stopRequested = true;
    wakeLoop(queue);
    // Joined once; a thread that has ended already is joined without waiting.
    if (started && !joined) {
        thread.join();
        joined = true;
    }
    log.trace("KwRMCWorker Thread exited");
    return true;
}

}  // namespace Sync
}  // namespace Brisel
