#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

std::string parentOf(const std::string& path) {
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

// The longest file name (one path component) that Linux file systems take, in bytes.
const std::size_t kNameMax = 255;
const char* const kTempMarker = ".dmtmp-";
const std::size_t kSuffixLength = 10;

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (std::size_t i = 0; i < kSuffixLength; ++i) s += digits[rng() % 36];
    return s;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::atomic<FileSyncCall> fileSyncCall{&systemFileSync};

int syncFile(int fd, FileSync kind) { return fileSyncCall.load()(fd, kind); }

}  // namespace

int systemFileSync(int fd, FileSync kind) {
    switch (kind) {
        case FileSync::StartWriteback:
            return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        case FileSync::DataSync:
            return ::fdatasync(fd);
        case FileSync::Final:
            break;
    }
    return ::fsync(fd);
}

FileSyncCall setFileSyncCall(FileSyncCall call) {
    return fileSyncCall.exchange(call ? call : &systemFileSync);
}

// The thread that makes a large file durable in steps while it is written. The writer tells it how
// many bytes it has written; it starts writeback of them, or syncs them when a data step is due. It
// works on the writer's descriptor, which the writer closes only after stop() has returned. After a
// failed step it takes no more: the writer sees failed() and gives up the file. (Once an fdatasync
// has reported a write error, a later fsync of the same file may no longer report it, so the
// failure must be remembered here.)
class AtomicFileWriter::StepSyncer {
public:
    explicit StepSyncer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~StepSyncer() { stop(false); }

    void advance(std::uint64_t written) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            written_ = written;
        }
        wake_.notify_one();
    }

    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // Ends the thread. With `finishSteps`, a step already asked for is taken first, so that every
    // failure on the way to a commit is seen; without, only the one in progress is waited for.
    // The reason of a failed step, or empty.
    std::string stop(bool finishSteps) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            finishSteps_ = finishSteps;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
        return error_;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        std::uint64_t started = 0;  // bytes whose writeback has been started
        std::uint64_t synced = 0;   // bytes made durable
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || written_ >= started + kWritebackStep; });
            if (written_ < started + kWritebackStep || (stopping_ && !finishSteps_)) return;
            const std::uint64_t upTo = written_;
            const FileSync kind =
                upTo >= synced + kDataSyncStep ? FileSync::DataSync : FileSync::StartWriteback;
            lock.unlock();
            const bool ok = syncFile(fd_, kind) == 0;
            const std::string error =
                ok ? std::string()
                   : errnoText(kind == FileSync::DataSync ? "fdatasync failed" : "sync_file_range failed");
            lock.lock();
            if (!ok) {
                error_ = error;
                failed_.store(true, std::memory_order_release);
                return;
            }
            started = upTo;
            if (kind == FileSync::DataSync) synced = upTo;
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    bool finishSteps_ = false;
    std::string error_;  // set by the thread before it ends; read after the join
    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: it starts once everything it uses is ready
};

bool isAtomicTempName(const std::string& name) {
    const std::size_t marker = std::strlen(kTempMarker);
    if (name.size() < 1 + marker + kSuffixLength || name[0] != '.') return false;
    const std::size_t suffix = name.size() - kSuffixLength;
    if (name.compare(suffix - marker, marker, kTempMarker) != 0) return false;
    for (std::size_t i = suffix; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

void syncParentFolder(const std::string& path) {
    int dfd = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

AtomicFileWriter::AtomicFileWriter(const std::string& target, mode_t mode) : target_(target) {
    std::string base = target;
    auto pos = base.find_last_of('/');
    std::string dir = pos == std::string::npos ? "" : base.substr(0, pos + 1);
    std::string name = pos == std::string::npos ? base : base.substr(pos + 1);
    // Hidden, and marked as ours, so a scan skips it and a leftover is recognisable. A long name
    // (any that the file system takes) is cut so that the temporary name still fits, at a
    // character boundary so the name stays valid UTF-8.
    const std::size_t room = kNameMax - 1 - std::strlen(kTempMarker) - kSuffixLength;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temp_ = dir + "." + name + kTempMarker + randomSuffix();
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = errnoText("cannot create temporary file");
        temp_.clear();
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!done_) discard();
}

bool AtomicFileWriter::stopSyncer(bool finishSteps) {
    if (!syncer_) return true;
    const std::string error = syncer_->stop(finishSteps);
    syncer_.reset();
    if (error.empty()) return true;
    error_ = error;
    return false;
}

bool AtomicFileWriter::write(const char* data, size_t size) {
    if (fd_ < 0) return false;
    if (syncer_ && syncer_->failed()) {
        // The file can no longer be trusted to reach the disk whole: give it up now.
        stopSyncer(false);
        discard();
        return false;
    }
    written_ += size;
    flushed_ = false;
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errnoText("write failed");
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    if (written_ >= kStepSyncFrom && written_ >= announced_ + kWritebackStep) {
        if (!syncer_ && !syncAtCommitOnly_) {
            try {
                syncer_ = std::make_unique<StepSyncer>(fd_);
            } catch (const std::system_error&) {
                // No thread to be had: the file is still made durable, all of it at commit.
                syncAtCommitOnly_ = true;
            }
        }
        if (syncer_) syncer_->advance(written_);
        announced_ = written_;
    }
    return true;
}

bool AtomicFileWriter::flush() {
    if (fd_ < 0 || done_) return false;
    if (flushed_) return true;
    if (!stopSyncer(true)) {
        discard();
        return false;
    }
    if (syncFile(fd_, FileSync::Final) != 0) {
        error_ = errnoText("fsync failed");
        discard();
        return false;
    }
    flushed_ = true;
    return true;
}

bool AtomicFileWriter::closeFlushed() {
    if (!flush()) return false;
    if (::close(fd_) != 0) {
        fd_ = -1;
        error_ = errnoText("close failed");
        discard();
        return false;
    }
    fd_ = -1;
    return true;
}

bool AtomicFileWriter::commit() {
    if (!closeFlushed()) return false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = errnoText("rename failed");
        discard();
        return false;
    }
    done_ = true;
    if (syncFolder_) syncParentFolder(target_);
    return true;
}

bool AtomicFileWriter::commitWithoutReplacing() {
    if (!closeFlushed()) return false;
    if (!renameWithoutReplacing(temp_, target_, error_)) {
        taken_ = errno == EEXIST;
        discard();
        return false;
    }
    done_ = true;
    if (syncFolder_) syncParentFolder(target_);
    return true;
}

bool renameWithoutReplacing(const std::string& from, const std::string& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        struct stat st;
        if (errno != EEXIST) {
            if (::lstat(to.c_str(), &st) == 0)
                errno = EEXIST;
            else if (errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0)
                return true;
        }
    }
    const int saved = errno;
    error = "cannot rename " + from + " to " + to + ": " + std::strerror(saved);
    errno = saved;
    return false;
}

void AtomicFileWriter::discard() {
    stopSyncer(false);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && !done_) ::unlink(temp_.c_str());
    done_ = true;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode, std::string* error) {
    AtomicFileWriter w(path, mode);
    bool ok = w.isOpen() && w.write(bytes.data(), bytes.size()) && w.commit();
    if (!ok && error) *error = w.error();
    return ok;
}

}  // namespace Platform
