// Putting a verified file of the download cache into its place in a sync folder, and making a
// batch of placed files durable.
//
// A cached file is renamed into place when nothing a copy would give it is lost by the rename:
// the cache and the target folder lie on one file system, the target folder has no default ACL
// (the permission backend carries inherited entries into new items through it) and is not
// set-group-id, and the cached file is plain (one link, the user's own owner and group, no ACL of
// its own). It then gets what a new file made there gets (0666 less the umask, plus the execute
// bits the record asks for) and the record's time, before the rename. Anything else is copied
// through a temporary file beside the target, as before.
//
// Neither way syncs the target's folder: the caller collects the folders of a batch and syncs
// each once (syncPlacedFolders) before the records that describe the batch are saved.
#pragma once

#include <Poco/Timestamp.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <set>
#include <string>

namespace Platform {
class AtomicFileWriter;
}

namespace Brisel {
namespace Sync {

// The mode bits the process's umask takes away, read from /proc; false when it cannot be read
// (then nothing is renamed into place, since the mode a new file would get is not known).
bool readUmask(mode_t& mask);

// Opens the cached download `from` (never through a link) for reading when it is a regular file
// of exactly `expectedSize` bytes; else -1, with `error` saying why.
int openCachedDownload(const std::string& from, Poco::Int64 expectedSize, std::string& error);
// Gives an open file the record's modification time (and access time).
bool setRecordTime(int fd, Poco::Timestamp::UtcTimeVal modified);

// Writes the cached download `from` (a regular file of exactly `expectedSize` bytes, never read
// through a link) into the writer's temporary file, with the execute bits the record's `attribs`
// ask for and the record's time, all before the file shows up under its name. The caller commits
// it. False with `error` saying why; the target is untouched.
bool writeCachedCopy(const std::string& from, Platform::AtomicFileWriter& writer, Poco::Int64 expectedSize,
                     Poco::Timestamp::UtcTimeVal modified, const std::string& attribs, std::string& error);

enum class RenameOutcome {
    Renamed,  // the file is in place
    UseCopy,  // a rename would give another result than a copy: copy instead (nothing changed)
    Failed,   // the cached file is missing or not what it should be, or the rename failed
};

// Renames `from` (a cached download of exactly `expectedSize` bytes) over `to`, when that gives
// what a copy gives (see above). `umask` as readUmask gave it. On Failed, `error` says why and
// `to` is untouched.
RenameOutcome renameIntoPlace(const std::string& from, const std::string& to, Poco::Int64 expectedSize,
                              Poco::Timestamp::UtcTimeVal modified, const std::string& attribs, mode_t umask,
                              std::string& error);

// Writes the cached download `from` (exactly `expectedSize` bytes) into the file `to` itself, for
// a file that is a mount point (a file bound there from elsewhere), which a rename cannot replace.
// The file is opened (never through a link) and room for the new bytes is taken before any byte
// of it changes, so a file that cannot be written, or a disk without room, keeps what it holds;
// then the bytes are written, the file cut to size, given the record's time and flushed (fsync).
// False with `error` saying why. A write that fails or is cut short after its first byte leaves
// the file part old, part new: the caller records the write as pending before it begins.
// `written`, when given, is told the bytes written so far after each block. With `unchanged`, the
// write begins only while the file is still as that status says (BoundFiles.h sameFileStatus),
// else fails with `error` empty; `done`, when given, gets the file's status once it is written.
bool writeIntoBoundFile(const std::string& from, const std::string& to, Poco::Int64 expectedSize,
                        Poco::Timestamp::UtcTimeVal modified, std::string& error,
                        const std::function<void(Poco::Int64)>& written = {},
                        const struct stat* unchanged = nullptr, struct stat* done = nullptr);

// A file that is a mount point of its own (a file bound there from elsewhere): a rename cannot
// replace or remove it, and what it holds lives where it is bound from.
bool isBoundFile(const std::string& path);

// Why a rename of the cached file `from` into `folder` would not give what a copy gives; empty
// when it would.
std::string renameRefusal(const std::string& from, const std::string& folder);

// fsyncs each folder once. False at the first that cannot be opened or synced, with `error`.
bool syncPlacedFolders(const std::set<std::string>& folders, std::string& error);

}  // namespace Sync
}  // namespace Brisel
