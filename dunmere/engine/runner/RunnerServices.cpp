/*
 * Independent helpers with no shared mutable state: none calls another, so they need no order of
 * calls. The path and name checks compare text and do not touch the file system. The disk query
 * asks the operating system, and the wait blocks its thread until some other thread sets the flag.
 */
#include "dunmere/engine/runner/RunnerServices.h"

#include <sys/statvfs.h>

#include <chrono>
#include <thread>

#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

const char* const friendlyNameWords[16] = {
    "andromeda", "antlia",     "aquila",    "ara",   "auriga", "bootes", "caelum", "canis",
    "carina",    "cassiopeia", "centaurus", "draco", "lyra",   "orion",  "pavo",   "pegasus"};

void waitUntilSet(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

SyncPathPlace placeInSyncPath(const std::string& path, const std::string& syncPath, std::string* relative) {
    if (syncPath.empty()) return SyncPathPlace::outside;
    std::string base = syncPath;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (path == base) return SyncPathPlace::syncFolder;
    // The added '/' makes the boundary: "/home/u/Sync" becomes "/home/u/Sync/", which
    // "/home/u/Sync2/a" does not start with. The root already ends in '/', and a second one would
    // match no ordinary path.
    const std::string prefix = base == "/" ? base : base + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return SyncPathPlace::outside;
    if (relative) *relative = path.substr(prefix.size());
    return SyncPathPlace::below;
}

bool isConflictFileName(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return !name.empty() && name.find("(Conflict_") != std::string::npos;
}

bool getDiskFreeSpace(const std::string& path, std::string& out) {
    struct statvfs info;
    if (::statvfs(path.empty() ? "." : path.c_str(), &info) != 0) return false;
    // Both factors are widened before the multiplication, so the product is not formed in a
    // narrower type.
    const unsigned long long bytes =
        static_cast<unsigned long long>(info.f_bfree) * static_cast<unsigned long long>(info.f_frsize);
    // The formatter takes a signed 64-bit count; a larger value is cut to its maximum so that the
    // cast cannot turn it negative.
    const unsigned long long largest = 0x7fffffffffffffffULL;
    out = Brisel::Util::formatByteSize(static_cast<Poco::Int64>(bytes > largest ? largest : bytes), 2);
    return true;
}

std::string convertServerDateTimeFormat(const std::string& dateFormat, const std::string& timeFormat) {
    static const std::pair<const char*, const char*> dates[] = {
        {"MMM dd, yyyy", "%b %d, %Y"}, {"dd/MM/yyyy", "%d/%m/%Y"}, {"dd.MM.yyyy", "%d.%m.%Y"},
        {"dd-MM-yyyy", "%d-%m-%Y"},    {"MM/dd/yyyy", "%m/%d/%Y"}, {"MM-dd-yyyy", "%m-%d-%Y"},
        {"yyyy.MM.dd", "%Y.%m.%d"},    {"yyyy/MM/dd", "%Y/%m/%d"}, {"yyyy-MM-dd", "%Y-%m-%d"},
    };
    static const std::pair<const char*, const char*> times[] = {
        {"h:mm A", "%h:%M %A"}, {"h:mm:ss A", "%h:%M:%S %A"}, {"HH:mm", "%H:%M"}, {"HH:mm:ss", "%H:%M:%S"}};
    std::string date = "%b %d, %Y";
    // Both lookups need the whole text to match, letter case included. "dd.MM.yyyy" with "HH:mm"
    // gives "%d.%m.%Y %H:%M"; an unknown date format does not affect the time half, nor the other
    // way round.
    for (const auto& row : dates)
        if (dateFormat == row.first) {
            date = row.second;
            break;
        }
    std::string time = "%h:%M %A";
    for (const auto& row : times)
        if (timeFormat == row.first) {
            time = row.second;
            break;
        }
    return date + " " + time;
}

std::string friendlyNameFromComputerName(const std::string& computerName) {
    std::string out;
    for (unsigned char c : computerName) {
        // Plain range tests do not depend on the locale, and the bytes of multi-byte UTF-8
        // characters drop out. "my-pc 2" gives "mypc2"; a name without ASCII letters or digits
        // gives an empty text.
        if (c < 0x80 && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace Sync
}  // namespace Brisel
