#include "TransferTestSupport.h"

#include <chrono>
#include <random>

namespace dunmere::test {

void ManualTimer::sleep(unsigned) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return woken_ || ticks_ > used_; });
    if (ticks_ > used_) ++used_;
}

void ManualTimer::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    cv_.notify_all();
}

void ManualTimer::tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ticks_;
    cv_.notify_all();
}

void FastTimer::sleep(unsigned seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(millis_ * seconds), [this] { return woken_; });
}

void FastTimer::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    cv_.notify_all();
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
