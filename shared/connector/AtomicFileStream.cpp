/*
 * Collects output in a memory block and passes it to a Platform::AtomicFileWriter, with commit()
 * deciding whether the target gets replaced. The stream and its Buffer share that one writer.
 * Buffered bytes belong after what the file already holds, so large writes and seeks flush them
 * first. A caller that patches a file runs copyExisting() before any output, then seeks, writes
 * and calls commit(), which refuses once the stream has failed.
 */
#include "connector/AtomicFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nimbrel {

namespace {
constexpr std::size_t kBufferSize = 65536;
}

AtomicFileOutputStream::Buffer::Buffer(Platform::AtomicFileWriter& writer)
    : writer_(writer), data_(new char[kBufferSize]) {
    setp(data_.get(), data_.get() + kBufferSize);
}

bool AtomicFileOutputStream::Buffer::flushBuffer() {
    const std::ptrdiff_t n = pptr() - pbase();
    // On failure the put area stays as it was, so the bytes remain pending and do not count as
    // written.
    if (n > 0 && !writer_.write(pbase(), static_cast<std::size_t>(n))) return false;
    setp(data_.get(), data_.get() + kBufferSize);
    return true;
}

AtomicFileOutputStream::Buffer::int_type AtomicFileOutputStream::Buffer::overflow(int_type c) {
    if (!flushBuffer()) return traits_type::eof();
    // An eof argument asks only for the flush; any other character becomes the first byte of the
    // emptied buffer.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize AtomicFileOutputStream::Buffer::xsputn(const char* s, std::streamsize n) {
    // Pending bytes go first to keep the order: with 10 buffered and 70000 arriving, 10 are
    // written, then the 70000 without a copy.
    if (n >= static_cast<std::streamsize>(kBufferSize)) {
        // Whole blocks go straight to the file.
        if (!flushBuffer() || !writer_.write(s, static_cast<std::size_t>(n))) return 0;
        return n;
    }
    std::streamsize done = 0;
    // With 65000 bytes buffered and 1000 arriving, 536 fill the buffer, it is flushed, and the
    // other 464 start the next block.
    while (done < n) {
        std::streamsize room = epptr() - pptr();
        if (room == 0) {
            if (!flushBuffer()) return done;
            room = epptr() - pptr();
        }
        const std::streamsize step = std::min(room, n - done);
        std::memcpy(pptr(), s + done, static_cast<std::size_t>(step));
        pbump(static_cast<int>(step));
        done += step;
    }
    return done;
}

// This only hands the bytes to the writer; the fsync waits for commit().
int AtomicFileOutputStream::Buffer::sync() { return flushBuffer() ? 0 : -1; }

AtomicFileOutputStream::Buffer::pos_type AtomicFileOutputStream::Buffer::seekoff(off_type off,
                                                                                 std::ios_base::seekdir dir,
                                                                                 std::ios_base::openmode which) {
    // Buffered bytes belong at the old offset, and SEEK_CUR counts from the file's own offset, so
    // both need the flush first.
    if (!(which & std::ios_base::out) || !flushBuffer()) return pos_type(off_type(-1));
    const int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(writer_.fd(), static_cast<off_t>(off), whence);
    return at < 0 ? pos_type(off_type(-1)) : pos_type(static_cast<off_type>(at));
}

AtomicFileOutputStream::Buffer::pos_type AtomicFileOutputStream::Buffer::seekpos(pos_type pos,
                                                                                 std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

AtomicFileOutputStream::AtomicFileOutputStream(const std::string& target)
    : std::ostream(nullptr), writer_(target, 0666), buffer_(writer_), target_(target) {
    // The base starts with a null buffer because buffer_ is not built yet; rdbuf() also clears the
    // badbit which that null buffer set.
    rdbuf(&buffer_);
    if (!writer_.isOpen()) {
        setstate(std::ios_base::badbit);
        return;
    }
    struct stat st;
    // lstat: a link at the target is replaced, and the mode of what it points to is not ours.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(writer_.fd(), st.st_mode & 0777);
}

AtomicFileOutputStream::~AtomicFileOutputStream() = default;

bool AtomicFileOutputStream::copyExisting() {
    if (!isOpen()) return false;
    // A link at the target is not the file being patched: what it points to may lie outside the
    // sync folder, and its bytes must not be copied in.
    const int in = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        if (errno == ENOENT) return true;
        error_ = errno == ELOOP ? std::string("the existing file is a symbolic link")
                                : std::string("cannot open the existing file: ") + std::strerror(errno);
        setstate(std::ios_base::badbit);
        return false;
    }
    std::unique_ptr<char[]> block(new char[kBufferSize]);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, block.get(), kBufferSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = std::string("cannot read the existing file: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        // error_ stays empty here, so error() returns the writer's text.
        if (!writer_.write(block.get(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Back to the start, so that later writes overlay the copy instead of extending it.
    if (ok && ::lseek(writer_.fd(), 0, SEEK_SET) != 0) ok = false;
    if (!ok) setstate(std::ios_base::badbit);
    return ok;
}

bool AtomicFileOutputStream::commit() {
    if (!good() || !buffer_.flushBuffer()) {
        // A more specific message from an earlier step is kept.
        if (error_.empty() && writer_.error().empty()) error_ = "the file could not be written";
        writer_.discard();
        return false;
    }
    return writer_.commit();
}

}  // namespace Nimbrel
