/*
 * Copies a stream block by block, counts bytes and reports progress on the way, and tells by its
 * result whether the copy was done, cancelled or failed. Each round reads, looks at the cancel
 * flag, reports if a second has passed, counts and writes the block, and last checks both streams.
 * copyStream runs the same loop without cancelling or reports.
 */
#include "connector/StreamCopy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>

namespace Nimbrel {

namespace {

std::int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string percentText(std::uint64_t remaining, std::uint64_t length) {
    // A copy of unknown length has no meaningful share done; it reports 100 throughout.
    std::uint64_t percent = 100;
    // With 250 of 1000 bytes left this is 100 - 25 = 75, shown as "75.000000". The division drops
    // the fraction, so 1 byte left of 1000 already gives 100.
    if (length != kUntilEndOfInput && length > 0) percent = 100 - (remaining * 100 / length);
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(percent));
    return text;
}

}  // namespace

int copyStreamWithProgress(std::istream& in, std::ostream& out, std::uint64_t length,
                           const std::atomic<bool>* cancel, std::atomic<std::uint64_t>* counter,
                           TransferProgressCallback callback, std::string name, const MicrosecondClock& clock) {
    auto now = [&clock] { return clock ? clock() : steadyMicros(); };
    std::unique_ptr<char[]> buffer(new char[kCopyBlockSize]);
    std::int64_t started = now();
    std::uint64_t remaining = length;
    std::uint64_t lastRemaining = length;
    int result = COPY_DONE;
    bool cancelled = false;

    while (remaining > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyBlockSize));
        in.read(buffer.get(), static_cast<std::streamsize>(wanted));
        const std::streamsize got = in.gcount();
        // Checked after the read, which may have waited long; the block just read is then neither
        // counted nor written.
        if (cancel && cancel->load()) {
            result = COPY_CANCELLED;
            cancelled = true;
            break;
        }
        if (callback) {
            const std::int64_t elapsed = now() - started;
            if (elapsed >= 1000000) {
                // The current block is not yet subtracted, so the speed is that of the blocks
                // before it, since the last report and not since the start.
                callback(name, percentText(remaining, length) + "|SPEED:" +
                                   formatTransferSpeed(lastRemaining - remaining, static_cast<std::uint64_t>(elapsed)));
                lastRemaining = remaining;
                started = now();
            }
        }
        if (got > 0) {
            if (counter) counter->fetch_add(static_cast<std::uint64_t>(got));
            remaining -= static_cast<std::uint64_t>(got);
            out.write(buffer.get(), got);
        }
        // A short last read sets the end and fail states even though it brought bytes, so the
        // states are looked at only after those are written.
        if (!in || !out) {
            // The end of a reply of unknown length is its normal end; anything else (a broken
            // connection, a short body, a write that failed) is a failed copy.
            const bool normalEnd = length == kUntilEndOfInput && in.eof() && !in.bad() && out.good();
            result = normalEnd ? COPY_DONE : COPY_FAILED;
            break;
        }
    }

    // A failed copy sends this closing report too, so only the result tells how the copy ended.
    if (callback && !cancelled) {
        const std::int64_t elapsed = now() - started;
        if (elapsed > 0)
            callback(name, "100|SPEED:" + formatTransferSpeed(lastRemaining - remaining,
                                                                 static_cast<std::uint64_t>(elapsed)));
    }
    return result;
}

int copyStream(std::istream& in, std::ostream& out, std::uint64_t length, std::atomic<std::uint64_t>* counter) {
    return copyStreamWithProgress(in, out, length, nullptr, counter, {}, std::string());
}

std::string formatTransferSpeed(std::uint64_t bytes, std::uint64_t microseconds) {
    if (microseconds == 0) microseconds = 1;
    // 1234567 bytes in 500000 microseconds make 2469134 a second, shown with three significant
    // digits as "2.47 MB/s".
    double rate = static_cast<double>(bytes) * 1000000.0 / static_cast<double>(microseconds);
    const char* unit = " Bytes/s";
    if (rate > 1e12) {
        rate /= 1e12;
        unit = " TB/s";
    } else if (rate > 1e9) {
        rate /= 1e9;
        unit = " GB/s";
    } else if (rate > 1e6) {
        rate /= 1e6;
        unit = " MB/s";
    } else if (rate > 1000) {
        rate /= 1000;
        unit = " KB/s";
    }
    std::ostringstream text;
    text << std::setprecision(3) << rate << unit;
    return text.str();
}

}  // namespace Nimbrel
