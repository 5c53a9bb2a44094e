// The process-wide cache of overlay states: the file manager asks for every item it shows, over
// and over, and an answer stays good for 10 s. Keys are the paths exactly as asked.
#pragma once

#include <Poco/Timestamp.h>

#include <functional>
#include <string>

namespace Brisel {
namespace Sync {

class OverlayStatusCache {
public:
    static constexpr long expiryMilliseconds = 10000;

    // The cached state; false when there is none or it has expired (it is then dropped).
    bool get(const std::string& path, std::string& state);
    // Adds or replaces the entry, its 10 s starting now; drops every expired entry.
    void add(const std::string& path, const std::string& state);
};

OverlayStatusCache& overlayStatusCache();

// Test support: the clock the cache reads; empty restores the system clock.
void setOverlayStatusCacheClock(std::function<Poco::Timestamp()> clock);

}  // namespace Sync
}  // namespace Brisel
