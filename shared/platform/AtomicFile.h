// Writing a file so that a crash, a full disk or a failed write never leaves the target damaged:
// the bytes go to a temporary file in the same folder, which is flushed, fsynced and renamed over
// the target. Readers see either the old file or the whole new one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

// Writes `bytes` to `path` atomically with the given permission bits (before umask; secrets use
// 0600). Returns false on any failure, with `error` (when given) set to a short reason; the old
// file is then untouched and no temporary file is left behind.
bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode = 0600,
                         std::string* error = nullptr);

// The calls that make a file's bytes durable. Writing back and syncing a large file only at its end
// makes the final fsync wait for everything at once (the disk's write cache grows with all that was
// written since its last flush), so a writer that has written more than kStepSyncFrom bytes starts
// writeback of what it wrote every kWritebackStep bytes and syncs the data every kDataSyncStep
// bytes, on a thread of its own: the writing thread never waits for the disk in between, and the
// final fsync finds little left. Smaller files are synced once, at commit.
enum class FileSync {
    StartWriteback,  // sync_file_range(SYNC_FILE_RANGE_WRITE) of the whole file
    DataSync,        // fdatasync
    Final,           // fsync, before the rename
};
constexpr std::uint64_t kStepSyncFrom = 8u << 20;
constexpr std::uint64_t kWritebackStep = 4u << 20;
constexpr std::uint64_t kDataSyncStep = 32u << 20;

// Makes one such call; 0 on success, else -1 with errno set, as the system calls do.
using FileSyncCall = int (*)(int fd, FileSync kind);
int systemFileSync(int fd, FileSync kind);
// Replaces the call every writer makes (tests use it to make one fail); returns the one it replaces.
// The call may be made from a writer's own thread.
FileSyncCall setFileSyncCall(FileSyncCall call);

// A temporary file beside a target, for writers that stream (downloads, copies). The file is
// created exclusively (O_EXCL) with the given mode; commit() fsyncs it and renames it over the
// target; destruction without commit removes it. A failed sync on the way, like a failed write,
// fails the next write() or the commit(), and the target stays as it was.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& target, mode_t mode = 0600);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& tempPath() const { return temp_; }
    const std::string& error() const { return error_; }

    // Writes all bytes (retrying short writes); false on failure.
    bool write(const char* data, size_t size);
    // Flushes to disk and renames into place; false on failure (the target is then untouched).
    bool commit();
    // Flushes the file to disk (fsync) and keeps it open, not yet in place: a caller that must look
    // at the target once more just before it is replaced does so between this and the commit,
    // with nothing left to wait for. False on failure, the temporary file then removed.
    bool flush();
    // As commit(), but an entry found at the target by then is never replaced: false, with
    // targetTaken() true, when there is one. The temporary file is removed on failure.
    bool commitWithoutReplacing();
    bool targetTaken() const { return taken_; }
    // Whether commit() also fsyncs the target's folder (the default). A writer whose caller syncs
    // the folder itself later (once for many files), or whose file may be lost in a crash without
    // harm, turns it off.
    void setSyncFolderOnCommit(bool sync) { syncFolder_ = sync; }
    // Removes the temporary file; the target is untouched.
    void discard();

private:
    class StepSyncer;

    // Waits for the syncer's thread to end; false (with error_ set) when one of its steps failed.
    bool stopSyncer(bool finishSteps);
    // Flushes and closes the file before its rename; on failure it is discarded.
    bool closeFlushed();

    std::string target_;
    std::string temp_;
    std::string error_;
    int fd_ = -1;
    bool done_ = false;
    bool flushed_ = false;  // synced, and nothing written since
    bool taken_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t announced_ = 0;  // the byte count last handed to the syncer
    bool syncAtCommitOnly_ = false;
    bool syncFolder_ = true;
    std::unique_ptr<StepSyncer> syncer_;
};

// Whether `name` (one path component) is that of a temporary file made by AtomicFileWriter (and
// so by writeFileAtomically): "." + the target's name + ".dmtmp-" + ten characters of [0-9a-z].
// Such a file belongs to a write in progress, or to one a crash cut short; it is never user data.
bool isAtomicTempName(const std::string& name);

// fsyncs the folder that holds `path`, so a rename into it survives a crash. Best effort.
void syncParentFolder(const std::string& path);

// Renames `from` to `to` unless something is at `to`: false then, with errno EEXIST. Where the file
// system has no such rename, a hard link fails as surely on an existing name; where it has no hard
// links either, the name is looked at once more just before a plain rename. False with `error`
// saying why on any failure.
bool renameWithoutReplacing(const std::string& from, const std::string& to, std::string& error);

}  // namespace Platform
