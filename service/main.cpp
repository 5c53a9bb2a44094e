// Entry of kwsyncservice.
#include <Poco/Exception.h>
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "connector/BandwidthLimiter.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "service/KwSyncService.h"

namespace {

// The stop signals are taken by the start routine's wait, which blocks them on its own thread
// only. Blocked here, before any thread exists, every thread inherits the mask: a stop signal can
// then only reach that wait (also when it arrives during start-up) and never kills the process
// on some engine thread.
void blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    if (!std::getenv("POCO_ENABLE_DEBUGGER")) sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGQUIT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Test support: the process tests set DUNMERE_TEST_WORKER_WAIT_MS so that the worker's fixed
// waits (its queue wait and the delays before a scan) do not hold a test for seconds,
// DUNMERE_TEST_WORKER_SECOND_MS so that the intervals it counts in seconds (between passes, between
// idle scans) pass sooner, and
// DUNMERE_TEST_STOP_IN_BOUND_WRITE (a byte count) so that the process stops itself (SIGSTOP) once
// that much of the server's version is written into a bound file: a test then kills it there; and
// DUNMERE_TEST_STOP_BEFORE_BOUND_COPY so that it stops itself as a first write into a bound file is
// about to copy what the file holds: a test saves into the file there and lets it go on (SIGCONT);
// and DUNMERE_TEST_STOP_BEFORE_EMPTIED_FOLDER_REMOVAL (a folder's path) so that it stops itself as
// that folder, judged empty, is about to be removed: a test saves into it there.
Brisel::Sync::KwAppRunnerOptions runnerOptionsFromEnvironment() {
    Brisel::Sync::KwAppRunnerOptions options;
    long milliseconds = 0;
    const char* wait = std::getenv("DUNMERE_TEST_WORKER_WAIT_MS");
    if (wait && *wait) milliseconds = std::strtol(wait, nullptr, 10);
    long second = 0;
    const char* secondLength = std::getenv("DUNMERE_TEST_WORKER_SECOND_MS");
    if (secondLength && *secondLength) second = std::strtol(secondLength, nullptr, 10);
    long long stopAt = 0;
    const char* stop = std::getenv("DUNMERE_TEST_STOP_IN_BOUND_WRITE");
    if (stop && *stop) stopAt = std::strtoll(stop, nullptr, 10);
    const char* beforeCopy = std::getenv("DUNMERE_TEST_STOP_BEFORE_BOUND_COPY");
    const bool stopBeforeCopy = beforeCopy && *beforeCopy;
    const char* emptied = std::getenv("DUNMERE_TEST_STOP_BEFORE_EMPTIED_FOLDER_REMOVAL");
    const std::string stopAtFolder = emptied ? emptied : "";
    if (milliseconds > 0 || second > 0 || stopAt > 0 || stopBeforeCopy || !stopAtFolder.empty()) {
        options.prepareWorker = [milliseconds, second, stopAt, stopBeforeCopy,
                                 stopAtFolder](Brisel::Sync::KwWorker& worker) {
            if (milliseconds > 0) {
                worker.setLoopWait(milliseconds);
                worker.setScanDelays(milliseconds, milliseconds);
            }
            if (second > 0) worker.setIntervalSecond(second);
            if (stopAt > 0)
                worker.setBoundWriteHook([stopAt](Poco::Int64 written) {
                    if (written >= stopAt) ::raise(SIGSTOP);
                });
            if (stopBeforeCopy) worker.setBoundCopyHook([] { ::raise(SIGSTOP); });
            if (!stopAtFolder.empty())
                worker.setEmptiedFolderHook([stopAtFolder](const std::string& path) {
                    if (path == stopAtFolder) ::raise(SIGSTOP);
                });
        };
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Nimbrel::BandwidthLimiter::InstanceShutdown limiterShutdown;
    blockStopSignals();
    try {
        Brisel::Sync::KwSyncService service(runnerOptionsFromEnvironment());
        return service.run(argc, argv);
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText() << std::endl;
        return Poco::Util::Application::EXIT_SOFTWARE;
    }
}
