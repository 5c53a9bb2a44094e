/*
 * Keeps the overlay state of each path for a limited time, so that repeated requests need not ask
 * the runner. The public class forwards to one process-wide Poco cache, whose expiry strategy
 * takes the time from a replaceable clock. A lookup checks the entry's age, and expired entries
 * are collected from a time-ordered index.
 */
#include "dunmere/engine/web/OverlayStatusCache.h"

#include <Poco/AbstractCache.h>
#include <Poco/ExpireStrategy.h>

#include <mutex>

namespace Brisel {
namespace Sync {

namespace {

// Guards clockOverride, which request threads read while another thread may set it.
std::mutex clockLock;
std::function<Poco::Timestamp()> clockOverride;

// The clock runs with the lock held, so it must not call setOverlayStatusCacheClock, which would
// block on the same mutex.
Poco::Timestamp now() {
    std::lock_guard<std::mutex> lock(clockLock);
    return clockOverride ? clockOverride() : Poco::Timestamp();
}

// Poco's expiry rule, read against the cache's clock rather than the system's.
class ClockedExpireStrategy : public Poco::ExpireStrategy<std::string, std::string> {
public:
    explicit ClockedExpireStrategy(Poco::Timestamp::TimeDiff milliseconds)
        : Poco::ExpireStrategy<std::string, std::string>(milliseconds) {}

    // If the key is already known, its old time entry is erased and the key points to the new one,
    // which restarts its lifetime.
    void onAdd(const void*, const Poco::KeyValueArgs<std::string, std::string>& args) override {
        IndexIterator it = _keyIndex.insert(TimeIndex::value_type(now(), args.key()));
        std::pair<Iterator, bool> stat = _keys.insert(Keys::value_type(args.key(), it));
        if (!stat.second) {
            _keyIndex.erase(stat.first->second);
            stat.first->second = it;
        }
    }

    void onIsValid(const void*, Poco::ValidArgs<std::string>& args) override {
        Iterator it = _keys.find(args.key());
        if (it == _keys.end() || elapsed(it->second->first)) args.invalidate();
    }

    // The index is sorted by time, so the loop can stop at the first entry that has not expired.
    void onReplace(const void*, std::set<std::string>& elemsToRemove) override {
        for (IndexIterator it = _keyIndex.begin(); it != _keyIndex.end() && elapsed(it->first); ++it)
            elemsToRemove.insert(it->second);
    }

private:
    // Poco holds the limit in microseconds: 1000 milliseconds become 1000000. An entry exactly
    // that old counts as expired.
    bool elapsed(const Poco::Timestamp& added) const { return now() - added >= _expireTime; }
};

using Cache = Poco::AbstractCache<std::string, std::string, ClockedExpireStrategy>;

// Made on first use; C++ makes that safe from any thread.
Cache& cache() {
    static Cache instance{ClockedExpireStrategy(OverlayStatusCache::expiryMilliseconds)};
    return instance;
}

}  // namespace

bool OverlayStatusCache::get(const std::string& path, std::string& state) {
    // The shared pointer keeps the value alive while it is copied, even if another thread removes
    // the entry. On a miss, state is left untouched.
    const Poco::SharedPtr<std::string> value = cache().get(path);
    if (value.isNull()) return false;
    state = *value;
    return true;
}

void OverlayStatusCache::add(const std::string& path, const std::string& state) { cache().add(path, state); }

OverlayStatusCache& overlayStatusCache() {
    static OverlayStatusCache instance;
    return instance;
}

// An empty function brings back the system time.
void setOverlayStatusCacheClock(std::function<Poco::Timestamp()> clock) {
    std::lock_guard<std::mutex> lock(clockLock);
    clockOverride = std::move(clock);
}

}  // namespace Sync
}  // namespace Brisel
