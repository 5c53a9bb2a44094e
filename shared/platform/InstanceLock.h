// One running instance per user: the stand-in for a global named mutex is an flock() on a lock
// file in $XDG_RUNTIME_DIR (or the temporary folder), held for as long as the object lives.
#pragma once

#include <string>

namespace Platform {

class InstanceLock {
public:
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Outcome {
        acquired,       // this object holds the lock (also when it already did)
        heldElsewhere,  // another process (or object) holds it
        failed,         // the lock file cannot be opened or locked
    };
    // Takes the lock without waiting.
    Outcome tryLock();
    // True when this object holds the lock; false when another process (or object) does, or
    // the lock cannot be taken.
    bool tryAcquire() { return tryLock() == Outcome::acquired; }
    bool held() const { return fd_ >= 0; }
    void release();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace Platform
