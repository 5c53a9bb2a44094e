#include "connector/UploadSource.h"

#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "connector/StreamCopy.h"

namespace Nimbrel {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Closes the descriptor on every way out, an exception of the output stream's included.
struct Closing {
    int fd;
    ~Closing() { ::close(fd); }
};

// A write, even one that sets the modification time back, moves the change time.
bool unchanged(const struct stat& a, const struct stat& b) {
    return sameFile(a, b) && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) &&
           sameTime(a.st_ctim, b.st_ctim);
}

}  // namespace

UploadSource::UploadSource(std::string path) : path_(std::move(path)) {}

int UploadSource::open(struct stat& st, Outcome& outcome) const {
    // Not blocking: something other than a file put at the name (a pipe) must not hold the
    // upload at its opening. A regular file reads the same either way.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::gone : Outcome::unreadable;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        outcome = Outcome::unreadable;
        return -1;
    }
    return fd;
}

UploadSource::Outcome UploadSource::look() {
    openedSinceLook_ = false;
    Outcome outcome = Outcome::sent;
    const int fd = open(looked_, outcome);
    if (fd < 0) return outcome;
    ::close(fd);
    return Outcome::sent;
}

std::int64_t UploadSource::modified() const {
    return Poco::Timestamp::fromEpochTime(looked_.st_mtim.tv_sec).utcTime();
}

UploadSource::Outcome UploadSource::send(std::ostream& out, std::int64_t offset, std::int64_t length,
                                         std::atomic<std::uint64_t>* counter) {
    struct stat st;
    Outcome outcome = Outcome::sent;
    const int fd = open(st, outcome);
    if (fd < 0) return outcome;
    const Closing closing{fd};
    const bool first = !openedSinceLook_;
    openedSinceLook_ = true;
    if (first ? !unchanged(st, looked_) : !sameFile(st, looked_))
        return first ? Outcome::changed : Outcome::replaced;
    // One block for the whole run; a grant under a limit is far smaller than a block.
    const std::size_t block =
        static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(length, 1), kCopyBlockSize));
    std::unique_ptr<char[]> buffer(new char[block]);
    while (length > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(length, block));
        const ssize_t got = ::pread(fd, buffer.get(), wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            outcome = Outcome::readFailed;
            break;
        }
        if (counter) counter->fetch_add(static_cast<std::uint64_t>(got));
        out.write(buffer.get(), got);
        if (!out) {
            outcome = Outcome::sendFailed;
            break;
        }
        offset += got;
        length -= got;
    }
    return outcome;
}

std::string UploadSource::failureText(Outcome outcome) {
    switch (outcome) {
        case Outcome::sent:
            return "";
        case Outcome::gone:
        case Outcome::unreadable:
            return "Failed: Opening File for upload";
        case Outcome::changed:
            return "Failed: The file changed before it was sent";
        case Outcome::replaced:
            return "Failed: The file was replaced while it was sent";
        case Outcome::readFailed:
            return "Failed: Reading File for upload";
        case Outcome::sendFailed:
            break;
    }
    return "Failed: Sending File for upload";
}

}  // namespace Nimbrel
