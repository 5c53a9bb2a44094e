#include "dunmere/engine/worker/BoundFiles.h"

#include <Poco/UUIDGenerator.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/worker/CachePlacement.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kBoundWritePendingKey = "BOUNDWRITE";
const char* const kBoundFileKeptKey = "BOUNDKEPT";

std::string boundSizeAndTime(Poco::Int64 size, std::int64_t modifiedSeconds) {
    return std::to_string(size) + " " + std::to_string(modifiedSeconds);
}

// Reads up to `size` bytes at `offset`; the count read, or -1.
ssize_t readAt(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

struct OpenFile {
    explicit OpenFile(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
};

}  // namespace

std::string boundFileKey(const std::string& serverFolder, const std::string& relative) {
    return serverFolder + "/" + relative;
}

bool markBoundWritePending(KwSyncDB& db, const std::string& key, const std::string& version) {
    const std::string value = version.empty() ? std::string("pending") : version;
    db.setConfig(kBoundWritePendingKey, key, value);
    return db.getConfig(kBoundWritePendingKey, key, "") == value;
}

std::string boundWriteVersion(KwSyncDB& db, const std::string& key) {
    return db.getConfig(kBoundWritePendingKey, key, "");
}

bool boundWritePending(KwSyncDB& db, const std::string& key) { return !boundWriteVersion(db, key).empty(); }

void endBoundWrite(KwSyncDB& db, const std::string& dataPath, const std::string& key) {
    db.deleteConfig(kBoundWritePendingKey, key);
    std::error_code ec;
    std::filesystem::remove_all(boundWriteFolder(dataPath, key), ec);
}

std::string boundWriteFolder(const std::string& dataPath, const std::string& key) {
    // A name-based id keeps the server path's text out of the local path.
    static const Poco::UUID kBoundNamespace("3c0b9f4e-5d21-4a7e-8f63-0b2d6e91a7c4");
    return dataPath + "/.boundwrites/" +
           Poco::UUIDGenerator::defaultGenerator().createFromName(kBoundNamespace, key).toString();
}

bool nameBoundWriteFile(const std::string& folder, const std::string& file, std::string& error) {
    const std::string path = folder + "/file";
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < file.size();) {
        const ssize_t w = ::write(out, file.data() + done, file.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0)
            ok = false;
        else
            done += static_cast<std::size_t>(w);
    }
    ok = ok && ::fsync(out) == 0;
    if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
    if (::close(out) != 0 && ok) {
        error = "cannot close " + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

namespace {

// Writes "before" back into the file a write into which ended cut short (its folder left the
// sync while the write stood): the copies are the only whole form of what it held. True when
// nothing is left to undo (`file` then names the file written back, if any), false while the file
// cannot be written back.
bool undoEndedWrite(const std::string& folder, std::string& file) {
    std::ifstream named(folder + "/file");
    const std::string path((std::istreambuf_iterator<char>(named)), std::istreambuf_iterator<char>());
    file.clear();
    if (path.empty()) return true;
    struct stat judged;
    const BoundWriteState state = judgeBoundWrite(path, folder, &judged);
    if (state != BoundWriteState::cut && state != BoundWriteState::restoring) return true;
    const std::string before = folder + "/before";
    struct stat st;
    if (::stat(before.c_str(), &st) != 0) return false;
    const Poco::Timestamp::TimeVal micros =
        static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    std::string error;
    if (!writeIntoBoundFile(before, path, st.st_size, Poco::Timestamp(micros).utcTime(), error, {}, &judged,
                            &judged))
        return false;
    file = path;
    return true;
}

}  // namespace

int dropCopiesOfEndedWrites(KwSyncDB& db, const std::string& dataPath, std::vector<std::string>* restored) {
    if (dataPath.empty()) return 0;
    const std::string root = dataPath + "/.boundwrites";
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return 0;
    std::set<std::string> standing;
    for (const auto& entry : db.getConfigRows(kBoundWritePendingKey)) {
        const std::string folder = boundWriteFolder(dataPath, entry.first);
        standing.insert(folder.substr(folder.rfind('/') + 1));
    }
    std::vector<std::string> ended;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !standing.count(name)) ended.push_back(root + "/" + name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& path : ended) {
        std::string file;
        if (!undoEndedWrite(path, file)) continue;
        if (restored && !file.empty()) restored->push_back(file);
        std::error_code ec;
        if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
    }
    return removed;
}

bool keepBoundCopy(const std::string& from, const std::string& to, std::string& error, struct stat* copied) {
    const OpenFile in(from);
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
        error = "cannot read " + from + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = from + " is not a plain file";
        return false;
    }
    const std::string temporary = to + ".part";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        ::close(out);
        ::unlink(temporary.c_str());
        return false;
    };
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    while (true) {
        const ssize_t n = readAt(in.fd, buffer.data(), buffer.size(), offset);
        if (n < 0) return fail("cannot read " + from);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail("cannot write " + temporary);
            done += w;
        }
        offset += n;
    }
    struct stat after;
    if (::fstat(in.fd, &after) != 0 || !sameFileStatus(st, after)) {
        error = from + " changed while it was copied";
        ::close(out);
        ::unlink(temporary.c_str());
        return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0 || ::fsync(out) != 0) return fail("cannot flush " + temporary);
    if (::close(out) != 0) {
        error = "cannot close " + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    const std::string folder = to.substr(0, to.rfind('/'));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    if (!synced) {
        error = "cannot flush " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (copied) *copied = st;
    return true;
}

namespace {

// Which of the states the write and its undoing can leave the file holds, fed its bytes in order
// with those of "before" (B) and of the version (V) at the same places: each check walks through a
// few phases and never looks back, so the three files are read once, side by side. With n, b and v
// the sizes of the file and of the two copies:
// - the write stopped after k bytes leaves V[0,k) then B[k,b), at the size max(k, b): of the size
//   b, the version's bytes (within its size) then the old ones; larger, the version's first n bytes;
// - "before" written back over that, or over the whole version, and stopped after j bytes leaves
//   B[0,j) then what was there: of the size b, "before", the version's bytes, "before" again; of
//   another size, "before" then the version's bytes to the end, larger than b only up to v (the
//   write's own end) and smaller only down to v (the version cut to its size).
class WriteStates {
public:
    WriteStates(off_t size, off_t beforeSize, off_t versionSize) : n_(size), b_(beforeSize), v_(versionSize) {
        asBefore_ = n_ == b_;
        asVersion_ = n_ == v_;
        cut_ = n_ >= b_ && (n_ == b_ || n_ <= v_);
        restoring_ = n_ == b_ || (n_ > b_ ? n_ <= v_ : n_ >= v_);
    }

    bool settled() const { return !asBefore_ && !asVersion_ && !cut_ && !restoring_; }

    // The file's next byte `f`; `inB`/`inV` whether the copies reach that far, with their bytes there.
    void feed(char f, bool inB, char bb, bool inV, char vb) {
        const bool isB = inB && f == bb, isV = inV && f == vb;
        asBefore_ = asBefore_ && isB;
        asVersion_ = asVersion_ && isV;
        if (cut_) {
            if (n_ > b_) {
                cut_ = isV;
            } else if (!isB && (pastVersion_ || !isV)) {
                // A byte not the old one once the version's bytes ended.
                cut_ = false;
            }
        }
        pastVersion_ = pastVersion_ || !isV;
        if (restoring_) {
            if (n_ != b_) {
                if (restorePhase_ == 0 && !isB) restorePhase_ = 1;
                if (restorePhase_ == 1 && !isV) restoring_ = false;
            } else {
                if (restorePhase_ == 0 && !isB) restorePhase_ = 1;
                if (restorePhase_ == 1 && !isV) restorePhase_ = 2;
                if (restorePhase_ == 2 && !isB) restoring_ = false;
            }
        }
    }

    BoundWriteState state() const {
        if (asBefore_) return BoundWriteState::unwritten;
        if (asVersion_) return BoundWriteState::written;
        if (cut_) return BoundWriteState::cut;
        if (restoring_) return BoundWriteState::restoring;
        return BoundWriteState::changed;
    }

private:
    off_t n_, b_, v_;
    bool asBefore_, asVersion_, cut_, restoring_;
    // Of the write's check: whether a byte not the version's was met.
    bool pastVersion_ = false;
    // Of the restore's check: 0 in "before", 1 in the version's bytes, 2 in "before" again.
    int restorePhase_ = 0;
};

}  // namespace

bool sameFileStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

BoundWriteState judgeBoundWrite(const std::string& file, const std::string& folder, struct stat* judged) {
    const OpenFile now(file), before(folder + "/before"), version(folder + "/version");
    struct stat n, b, v;
    if (now.fd < 0 || before.fd < 0 || version.fd < 0 || ::fstat(now.fd, &n) != 0 ||
        ::fstat(before.fd, &b) != 0 || ::fstat(version.fd, &v) != 0)
        return BoundWriteState::unknown;
    if (judged) *judged = n;
    const off_t size = n.st_size;
    WriteStates states(size, b.st_size, v.st_size);
    const std::size_t block = 1 << 16;
    std::vector<char> inFile(block), inBefore(block), inVersion(block);
    for (off_t at = 0; at < size && !states.settled(); at += static_cast<off_t>(block)) {
        const ssize_t got = readAt(now.fd, inFile.data(), block, at);
        const ssize_t fromBefore = readAt(before.fd, inBefore.data(), block, at);
        const ssize_t fromVersion = readAt(version.fd, inVersion.data(), block, at);
        if (got < 0 || fromBefore < 0 || fromVersion < 0) return BoundWriteState::unknown;
        const std::size_t count = static_cast<std::size_t>(got);
        // Shorter than it said: it changes while it is read.
        if (count < std::min<std::size_t>(block, static_cast<std::size_t>(size - at)))
            return BoundWriteState::changed;
        const std::size_t inB = static_cast<std::size_t>(fromBefore),
                          inV = static_cast<std::size_t>(fromVersion);
        for (std::size_t i = 0; i < count && !states.settled(); ++i)
            states.feed(inFile[i], i < inB, i < inB ? inBefore[i] : 0, i < inV, i < inV ? inVersion[i] : 0);
    }
    struct stat after;
    if (::fstat(now.fd, &after) != 0) return BoundWriteState::unknown;
    if (!sameFileStatus(n, after)) return BoundWriteState::changed;
    return states.state();
}

std::set<std::string> pendingBoundWrites(KwSyncDB& db, const std::string& serverFolder) {
    std::set<std::string> paths;
    const std::string prefix = serverFolder + "/";
    for (const auto& [name, value] : db.getConfigRows(kBoundWritePendingKey))
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            paths.insert(name.substr(prefix.size()));
    return paths;
}

void keepBoundFile(KwSyncDB& db, const std::string& key, Poco::Int64 size, std::int64_t modifiedSeconds) {
    db.setConfig(kBoundFileKeptKey, key, boundSizeAndTime(size, modifiedSeconds));
}

bool keptAsItIs(KwSyncDB& db, const std::string& key, Poco::Int64 size, std::int64_t modifiedSeconds) {
    return db.getConfig(kBoundFileKeptKey, key, "") == boundSizeAndTime(size, modifiedSeconds);
}

bool boundFileKept(KwSyncDB& db, const std::string& key) {
    return !db.getConfig(kBoundFileKeptKey, key, "").empty();
}

void forgetKeptBoundFile(KwSyncDB& db, const std::string& key) { db.deleteConfig(kBoundFileKeptKey, key); }

}  // namespace Sync
}  // namespace Brisel
