// File operations the sync engine needs on local files: the checksum that tells whether a file
// changed, the change check against a stored record, deleting to the Trash or for good, a
// case-exact existence test, setting modified times, the executable attribute and the filter of
// names that never sync. None of them throws on a file-system failure; results say what happened.
#pragma once

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <atomic>
#include <functional>
#include <istream>
#include <map>
#include <string>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Util {

// The pause between retries. Empty means a real sleep of the current thread; tests pass a
// function that only records the wait.
using RetrySleep = std::function<void(long milliseconds)>;

// The engine's settings: setting key to text ("checkmodtime", "checkcrc", ...).
using SettingsMap = std::map<std::string, std::string>;

// CRC-32 (zlib polynomial) of `length` bytes from `offset` as an unsigned decimal text in `out`.
// offset -1 means 0, length -1 means to the end of the file. False when the file is missing,
// cannot be read, or `cancel` was set while reading; `out` is changed only on success. A range
// that runs past the end of the file covers the whole blocks read before the end. A read error
// is retried once after 1000 ms (through `sleep`).
bool getFileCRC(const std::string& path, std::string& out, Poco::Int64 offset = -1, Poco::Int64 length = -1,
                const std::atomic<bool>* cancel = nullptr, const RetrySleep& sleep = {});

// Clears the stream's state and positions it at the absolute `offset`; false for a negative one.
bool largeFileSeekg(std::istream& stream, Poco::Int64 offset);

// Whether the file at `path` still is the one a sync record describes (true = unchanged).
// "checkmodtime" "1": an empty stored time, or a current modified time (`modified`, the server
// time value) that formats to the stored UTC text, means unchanged. A time that differs means
// changed unless "checkcrc" is "1" and the checksum over `size` bytes is computed and equals
// `expectedCrc`. With only "checkcrc" on, the checksum decides; a checksum that cannot be
// computed never counts as unchanged. With both off the answer is true.
bool verifyFileUnchanged(const SettingsMap& settings, const std::string& expectedCrc,
                         const std::string& expectedModified, const std::string& path, Poco::Int64 size,
                         Poco::Timestamp::UtcTimeVal modified);

// True when "checkmodtime" or "checkcrc" is "1".
bool isChangeCheckEnabled(const SettingsMap& settings);

// The same two checks with the settings taken from the first of the configuration records a
// connector is built from (no records: every setting is off).
bool verifyFileUnchanged(const Nimbrel::SAXRecordList& config, const std::string& expectedCrc,
                         const std::string& expectedModified, const std::string& path, Poco::Int64 size,
                         Poco::Timestamp::UtcTimeVal modified);
bool isChangeCheckEnabled(const Nimbrel::SAXRecordList& config);

// True for an ordinary name; false when the lower-cased name contains one of the names of the
// program's own state files ("ini.db", "profile.db", "profile.vr", "brisel.db", "rootlist.xml").
bool isAllowedFileName(const std::string& name);
// The same test under the name the scan code uses (true = ordinary name).
bool isReservedFileName(const std::string& name);

// Deletes a file or a folder tree: to the Trash, or for good when `permanent`. False when nothing
// is there or the delete failed; a failed move to the Trash never turns into a permanent delete.
// A permanent delete removes symbolic links themselves and never what they point to.
bool deleteToRecycleBin(const std::string& path, bool permanent);

// Removes the path for good (remote wipe, folders no longer shared). False when nothing was
// removed or something could not be removed.
bool wipePath(const std::string& path);

// True when the path's folder lists an entry whose name equals the path's last name exactly
// (both compared in Unicode NFC). With `checkParents`, every parent folder's name must also be
// listed exactly in its own parent, up to the top-level folder (which is not checked). False
// when a folder cannot be listed; `listed` (when given) then says false, so that a caller can
// tell "not there" from "could not look".
bool existsWithExactCase(const std::string& path, bool checkParents, bool* listed = nullptr);

// What another program's use of a file allows us: the probe asks for write access only, never
// creating or truncating the file and never changing its mode, so the file stays as it is.
enum class FileUse {
    Free,
    Busy,      // it cannot be opened for writing (held, or otherwise refused)
    Locked,    // another program holds a lock on it
    ReadOnly,  // writing is not permitted: the user's choice, reported and left alone
};
FileUse probeFileUse(const std::string& path);

// Whether a write or delete at `path` would pass through a symbolic link (or a non-folder) on
// the way down from `root`: each existing component strictly between the two is checked with
// lstat; the first missing one ends the walk, since nothing below it exists. `path` itself is
// not checked (a rename replaces a link, a delete removes the link itself). True as well when
// `path` does not lie below `root`, so callers refuse it.
bool linkedFolderOnTheWay(const std::string& root, const std::string& path);

// Two modification times (100-ns units, Poco::Timestamp::utcTime) that fall in the same whole
// second. Stored times come from the server to the second; the disk keeps finer ones.
bool sameWholeSecond(Poco::Timestamp::UtcTimeVal a, Poco::Timestamp::UtcTimeVal b);
// The whole second a modification time falls in (rounded down): equal for two times exactly when
// sameWholeSecond says so.
Poco::Timestamp::UtcTimeVal wholeSecondOf(Poco::Timestamp::UtcTimeVal time);

// Sets the last-write and last-access time of a file or folder, trying up to 20 times with a
// 10 ms pause (through `sleep`). True when it was set. A symbolic link gets its own time; the
// item it points to is never changed.
bool setFileModifiedTime(const Poco::Timestamp& time, const std::string& path, const RetrySleep& sleep = {});

// "x," for a regular file with the owner's execute bit, else "".
std::string getFileAttributesText(const Poco::File& file);

// Applies an attribute text ("x," and the like): "x" makes the file executable; other letters
// are ignored and nothing is ever taken away. False when the file could not be changed, and for
// a symbolic link, whose target is never changed.
bool applyFileAttributes(const std::string& attributes, const Poco::File& file);

}  // namespace Util
}  // namespace Brisel
