// Helpers for the transfer tests: bandwidth-limiter clocks that tests drive, test data, and a
// signed-in connector with a folder of local files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ConnectorTestSupport.h"
#include "connector/BandwidthLimiter.h"

namespace dunmere::test {

// Bandwidth-limiter clocks.
using LimiterClock = Nimbrel::BandwidthLimiter::Clock;

// Time moves only when a limiter waits: a wait jumps the clock to its deadline (every
// `lateEvery`th one `late` nanoseconds past it, as a thread woken late). Paced transfers run at
// full speed while the clock shows the time they would have taken. A wait without a deadline
// blocks until the limiter is notified.
class SteppingClock : public LimiterClock {
public:
    explicit SteppingClock(std::int64_t late = 0, int lateEvery = 1) : late_(late), lateEvery_(lateEvery) {}
    std::int64_t now() override { return now_.load(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline) override;
    // Time that passes while no transfer runs.
    void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

private:
    std::int64_t late_;
    int lateEvery_;
    std::atomic<int> waits_{0};
    std::atomic<std::int64_t> now_{0};
};

// Time moves only when the test calls advance(); waits look at it every real millisecond.
class ManualClock : public LimiterClock {
public:
    std::int64_t now() override { return now_.load(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline) override;
    void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

private:
    std::atomic<std::int64_t> now_{0};
};

// The real clock running `factor` times faster.
class FastClock : public LimiterClock {
public:
    explicit FastClock(unsigned factor) : factor_(factor) {}
    std::int64_t now() override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline) override;

private:
    unsigned factor_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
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
