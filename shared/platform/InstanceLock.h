// Locks held for a process's life: the stand-in for a global named mutex is an flock() on a lock
// file. Both kinds refuse a lock file that is a symbolic link, not a plain file, or another
// user's: a file someone else planted never counts as ours, and nobody else can hold our lock.
#pragma once

#include <string>

namespace Platform {

// An exclusive lock on the file at `path`, in a folder the caller has already made private (the
// engine's data folder, for one).
class FileLock {
public:
    explicit FileLock(std::string path) : path_(std::move(path)) {}
    virtual ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Outcome {
        acquired,       // this object holds the lock (also when it already did)
        heldElsewhere,  // another process (or object) holds it
        failed,         // the lock file cannot be opened or locked, or is not ours (see problem())
    };
    // Takes the lock without waiting.
    Outcome tryLock();
    // True when this object holds the lock; false when another process (or object) does, or
    // the lock cannot be taken.
    bool tryAcquire() { return tryLock() == Outcome::acquired; }
    bool held() const { return fd_ >= 0; }
    void release();
    const std::string& path() const { return path_; }
    // Why the last tryLock did not acquire the lock, for the user (names the file or folder).
    const std::string& problem() const { return problem_; }

protected:
    // Checked before every attempt; false (with problem_ set) ends it as failed.
    virtual bool prepare() { return true; }
    std::string problem_;

private:
    std::string path_;
    int fd_ = -1;
};

// One running instance per user: the lock file "<name>.lock" in the user's runtime folder
// (Folders.h: $XDG_RUNTIME_DIR, else a folder of the user's own below the cache folder, made when
// missing). The folder must be a real folder (not a link) of this user that nobody else may
// enter (no group or other bits): in a folder others can write, another user could hold the
// lock or plant its file first and keep the program from starting.
class InstanceLock : public FileLock {
public:
    explicit InstanceLock(const std::string& name);

private:
    bool prepare() override;
    std::string folder_;
};

}  // namespace Platform
