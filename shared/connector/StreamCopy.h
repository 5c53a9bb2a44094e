// Moving file bodies between streams for the transfers, and the speed text their progress reports
// and log lines carry.
//
// The copy works in fixed 256 KiB blocks with one buffer per call, counts every block it reads
// into a shared atomic byte counter, honours a cancel flag and reports progress to a callback at
// most once a second. It keeps no state of its own: any number of transfers run it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

namespace Nimbrel {

// Bytes per block of the copy.
inline constexpr std::size_t kCopyBlockSize = 262144;

// The length that means "until the input ends" (a reply that announced no length).
inline constexpr std::uint64_t kUntilEndOfInput = std::numeric_limits<std::uint64_t>::max();

// Receives (name, progress text): "37.000000|SPEED:1.5 MB/s" while the copy runs, "100|SPEED:..."
// at its end.
using TransferProgressCallback = std::function<void(const std::string&, const std::string&)>;

// A monotonic clock in microseconds. Empty means the system's monotonic clock; tests pass their
// own so that the once-a-second reports need no real waiting.
using MicrosecondClock = std::function<std::int64_t()>;

// Copy results.
enum CopyResult : int {
    COPY_DONE = 0,
    COPY_CANCELLED = 1,
    COPY_FAILED = -1,
};

// Copies `length` bytes from `in` to `out`. COPY_FAILED when either stream fails first or the
// input ends early, except for a copy of kUntilEndOfInput, for which the end of the input is the
// normal end. A cancel flag seen set after a block was read ends the copy with COPY_CANCELLED;
// that block is neither counted nor written. `counter` and `cancel` may be null. Exceptions of
// the streams' own buffers pass through to the caller.
int copyStreamWithProgress(std::istream& in, std::ostream& out, std::uint64_t length,
                           const std::atomic<bool>* cancel, std::atomic<std::uint64_t>* counter,
                           TransferProgressCallback callback, std::string name,
                           const MicrosecondClock& clock = {});

// The same without cancel flag, callback and name.
int copyStream(std::istream& in, std::ostream& out, std::uint64_t length, std::atomic<std::uint64_t>* counter);

// "1.5 MB/s", "123 KB/s", "999 Bytes/s": decimal units, three significant digits. `microseconds`
// of 0 counts as 1.
std::string formatTransferSpeed(std::uint64_t bytes, std::uint64_t microseconds);

}  // namespace Nimbrel
