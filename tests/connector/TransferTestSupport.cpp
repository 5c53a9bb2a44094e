/*
 * Implements the waits of the three limiter clocks, the seeded noise and the fixture that signs a
 * connector in to its own server. Each wait may return before its deadline or on a notification,
 * so the caller has to look at now() again.
 */
#include "TransferTestSupport.h"

#include <chrono>
#include <random>

namespace dunmere::test {

void SteppingClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              std::int64_t deadline) {
    if (deadline == kForever) {
        cv.wait(lock);
        return;
    }
    const std::int64_t woken = deadline + (++waits_ % lateEvery_ == 0 ? late_ : 0);
    std::int64_t seen = now_.load();
    // Moves the clock forward only: a failed exchange reloads `seen`, and the loop ends once
    // another waiter has already passed `woken`.
    while (seen < woken && !now_.compare_exchange_weak(seen, woken)) {
    }
}

void ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            std::int64_t deadline) {
    if (now_.load() < deadline) cv.wait_for(lock, std::chrono::milliseconds(1));
}

std::int64_t FastClock::now() {
    const auto real = std::chrono::steady_clock::now() - start_;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(real).count() * factor_;
}

void FastClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline) {
    if (deadline == kForever) {
        cv.wait(lock);
        return;
    }
    // Turns clock time back into real time: with factor 10, a deadline of 1 second is 100 real
    // milliseconds after start_.
    cv.wait_until(lock, start_ + std::chrono::nanoseconds(deadline / factor_));
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

TransferFixture::TransferFixture() : TransferFixture(TestServer::Options{}) {}

TransferFixture::TransferFixture(const TestServer::Options& options) : server(options) {
    connector = signedInConnector(server);
}

}  // namespace dunmere::test
