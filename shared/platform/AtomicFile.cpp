#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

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

}  // namespace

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

bool AtomicFileWriter::write(const char* data, size_t size) {
    if (fd_ < 0) return false;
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
    return true;
}

bool AtomicFileWriter::commit() {
    if (fd_ < 0 || done_) return false;
    if (::fsync(fd_) != 0) {
        error_ = errnoText("fsync failed");
        discard();
        return false;
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        error_ = errnoText("close failed");
        discard();
        return false;
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = errnoText("rename failed");
        discard();
        return false;
    }
    done_ = true;
    syncParentFolder(target_);
    return true;
}

void AtomicFileWriter::discard() {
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
