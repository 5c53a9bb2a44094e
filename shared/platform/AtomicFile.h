// Writing a file so that a crash, a full disk or a failed write never leaves the target damaged:
// the bytes go to a temporary file in the same folder, which is flushed, fsynced and renamed over
// the target. Readers see either the old file or the whole new one.
#pragma once

#include <sys/types.h>

#include <string>

namespace Platform {

// Writes `bytes` to `path` atomically with the given permission bits (before umask; secrets use
// 0600). Returns false on any failure, with `error` (when given) set to a short reason; the old
// file is then untouched and no temporary file is left behind.
bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode = 0600,
                         std::string* error = nullptr);

// A temporary file beside a target, for writers that stream (downloads, copies). The file is
// created exclusively (O_EXCL) with the given mode; commit() fsyncs it and renames it over the
// target; destruction without commit removes it.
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
    // Removes the temporary file; the target is untouched.
    void discard();

private:
    std::string target_;
    std::string temp_;
    std::string error_;
    int fd_ = -1;
    bool done_ = false;
};

// Whether `name` (one path component) is that of a temporary file made by AtomicFileWriter (and
// so by writeFileAtomically): "." + the target's name + ".dmtmp-" + ten characters of [0-9a-z].
// Such a file belongs to a write in progress, or to one a crash cut short; it is never user data.
bool isAtomicTempName(const std::string& name);

// fsyncs the folder that holds `path`, so a rename into it survives a crash. Best effort.
void syncParentFolder(const std::string& path);

}  // namespace Platform
