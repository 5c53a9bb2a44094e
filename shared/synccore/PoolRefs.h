// The reference count of a value held in a pool that hands values out under a lock and takes a
// value out when its last holder lets go (SharedText and the like).
#pragma once

#include <atomic>
#include <cstdint>

namespace Brisel {
namespace Util {

// Drops a reference that is not the last, without the pool's lock: nobody can be removing the
// value meanwhile. False, with the count untouched, when it may be the last: a lookup may hand
// the value out again until the pool is locked, so the caller decides under the lock.
inline bool dropUnlessLast(std::atomic<std::uint32_t>& refs) noexcept {
    std::uint32_t seen = refs.load(std::memory_order_relaxed);
    while (seen > 1)
        if (refs.compare_exchange_weak(seen, seen - 1, std::memory_order_release, std::memory_order_relaxed))
            return true;
    return false;
}

}  // namespace Util
}  // namespace Brisel
