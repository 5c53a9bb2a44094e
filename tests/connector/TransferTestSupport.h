// Helpers for the transfer tests: bandwidth-limiter timers that tests drive, test data, and a
// signed-in connector with a folder of local files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ConnectorTestSupport.h"
#include "connector/BandwidthLimiter.h"

namespace dunmere::test {

// Refills only when the test calls tick().
class ManualTimer : public Nimbrel::BandwidthLimiter::IntervalTimer {
public:
    void sleep(unsigned seconds) override;
    void wake() override;
    void tick();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t ticks_ = 0;
    std::uint64_t used_ = 0;
    bool woken_ = false;
};

// An interval of `millisPerSecond` real milliseconds per configured second, so that limited
// transfers run through many refills in a short test.
class FastTimer : public Nimbrel::BandwidthLimiter::IntervalTimer {
public:
    explicit FastTimer(unsigned millisPerSecond) : millis_(millisPerSecond) {}
    void sleep(unsigned seconds) override;
    void wake() override;

private:
    unsigned millis_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// `size` bytes of reproducible noise (every byte value occurs).
std::string noise(std::size_t size, std::uint32_t seed = 1);

// A test server with the user "alice", her signed-in connector and a local folder.
struct TransferFixture {
    TransferFixture();
    explicit TransferFixture(const TestServer::Options& options);
    TestServer server;
    std::unique_ptr<Nimbrel::MwConnector> connector;
    TempDir local;
};

}  // namespace dunmere::test
