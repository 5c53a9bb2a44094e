// Small services of the engine runner that other parts of the engine and the programs call:
// waiting for a thread to have begun, where a path lies against the sync folder, conflict-copy
// names, free disk space, the date-time pattern made from the server's formats, and the friendly
// device name made from a computer name.
#pragma once

#include <atomic>
#include <string>

namespace Brisel {
namespace Sync {

// Returns as soon as `flag` is set: tested first, then after every 10 ms sleep.
void waitUntilSet(const std::atomic<bool>& flag);

// Where a local path lies against the sync folder. Inside means the folder itself or below it on
// a '/' boundary, compared byte for byte: "/home/u/Sync2" is not inside "/home/u/Sync", nor is
// "/home/u/sync/a" on a file system that tells letter case apart. An empty sync folder holds
// nothing. Trailing '/'s of the sync folder do not count.
enum class SyncPathPlace { outside, syncFolder, below };
// With `below`, `relative` (when given) receives the part after the folder and its '/' (empty
// for the folder written with a trailing '/').
SyncPathPlace placeInSyncPath(const std::string& path, const std::string& syncPath,
                              std::string* relative = nullptr);

// Whether the last component of the path (cut at '/' and '\') holds "(Conflict_" anywhere,
// letter case as written. A path ending in a separator has no last component: false.
bool isConflictFileName(const std::string& path);

// The free space of the volume holding the path (the current folder's when empty), all free
// blocks counted, as formatByteSize gives it with two decimals. False, leaving `out` as it was,
// when the volume cannot be asked.
bool getDiskFreeSpace(const std::string& path, std::string& out);

// The pattern (Poco's date-time formatter) for dates shown to the user, from the server's date
// and time formats: the date pattern, a blank, the time pattern. Formats it does not know give
// "%b %d, %Y" and "%h:%M %A".
std::string convertServerDateTimeFormat(const std::string& dateFormat, const std::string& timeFormat);

// The bytes of the computer name that are ASCII letters or digits, in order.
std::string friendlyNameFromComputerName(const std::string& computerName);

// The 16 words a friendly name is made from when the computer name gives none.
extern const char* const friendlyNameWords[16];

}  // namespace Sync
}  // namespace Brisel
