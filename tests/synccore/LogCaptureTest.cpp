// The tests' log capture (tests/support): captures come and go while another thread logs through
// the same loggers, as engine threads do, and each sees what was logged while it lived.
#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/TestSupport.h"

using namespace dunmere::test;

TEST(LogCapture, CapturesComeAndGoWhileAnotherThreadLogs) {
    std::atomic<bool> stop{false};
    std::atomic<long> logged{0};
    std::thread other([&] {
        Poco::Logger& log = Poco::Logger::get("MwVazu");
        while (!stop) {
            log.information("refill");
            ++logged;
        }
    });
    for (int i = 0; i < 300; ++i) {
        LogCapture capture;
        // The second line counted after the capture was made was logged wholly while it lived.
        const long from = logged.load();
        const auto end = deadlineIn(std::chrono::minutes(1));
        while (logged.load() < from + 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        const bool seen = capture.contains("refill");
        EXPECT_TRUE(seen) << "round " << i << ": " << logged.load() - from << " lines logged";
        if (!seen) break;
    }
    stop = true;
    other.join();
}
