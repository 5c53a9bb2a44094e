#include "dunmere/engine/localfs/FolderMarker.h"

#include <Poco/UUIDGenerator.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "dunmere/engine/localfs/MountTable.h"

namespace Brisel {
namespace Sync {

const char* const kFolderMarkerName = ".dunmere-folder-id";

namespace {

// A marker holds one line of 36 characters; anything much longer is no marker.
const std::size_t kMarkerReadLimit = 4096;

}  // namespace

namespace {

// Whether `text` holds the marker's name from `begin` on, letter case aside: on a disk that
// ignores case (the FAT family of most USB sticks) ".Dunmere-Folder-Id" is the marker's own entry.
// Only ASCII letters are folded, as the name holds no other.
bool beginsWithMarkerName(const std::string& text, std::size_t begin) {
    const std::size_t length = std::strlen(kFolderMarkerName);
    if (begin > text.size() || text.size() - begin < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[begin + i]);
        const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        if (folded != kFolderMarkerName[i]) return false;
    }
    return true;
}

// Whether text[begin, end) is the marker's name or the name of its temporary file (the name, a
// dot and six letters or digits).
bool isMarkerNameAt(const std::string& text, std::size_t begin, std::size_t end) {
    const std::size_t length = std::strlen(kFolderMarkerName);
    if (!beginsWithMarkerName(text, begin)) return false;
    if (end - begin == length) return true;
    return end - begin == length + 7 && text[begin + length] == '.' &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin + length + 1),
                       text.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

bool isFolderMarkerName(const std::string& name) { return isMarkerNameAt(name, 0, name.size()); }

bool hasFolderMarkerPart(const std::string& relativePath) {
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(relativePath.find('/', begin), relativePath.size());
        if (isMarkerNameAt(relativePath, begin, end)) return true;
        if (end == relativePath.size()) return false;
        begin = end + 1;
    }
}

namespace {

// The marker at `path`, relative to `dirfd`.
MarkerRead readMarkerAt(int dirfd, const std::string& path) {
    MarkerRead read;
    const int fd = ::openat(dirfd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return read;
        read.state = MarkerRead::UNREADABLE;
        read.error = err == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(err));
        return read;
    }
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) != 0) {
        read.state = MarkerRead::UNREADABLE;
        read.error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        read.state = MarkerRead::UNREADABLE;
        read.error = "it is not a regular file";
    } else {
        char buffer[kMarkerReadLimit];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                read.state = MarkerRead::UNREADABLE;
                read.error = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.size() > kMarkerReadLimit) break;  // no marker: it is far too long
        }
    }
    ::close(fd);
    if (read.state == MarkerRead::UNREADABLE) return read;
    // The id and at most one line end, nothing else: a file that merely begins with an id (a
    // trailing tab, a second line, the id without its hyphens) could be another folder's marker
    // read wrong, or no marker at all.
    std::string line = text;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.resize(line.size() - 2);
    else if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!validId(line)) {
        read.state = MarkerRead::NO_ID;
        return read;
    }
    read.state = MarkerRead::VALID;
    read.id = line;
    return read;
}

}  // namespace

MarkerRead readMarker(const std::string& folder) { return readMarkerAt(AT_FDCWD, folder + "/" + kFolderMarkerName); }

MarkerRead readMarker(const CheckedFolder& folder) {
    if (!folder.isOpen()) return MarkerRead();
    return readMarkerAt(folder.fd(), kFolderMarkerName);
}

CheckedFolder::CheckedFolder(const std::string& path) : m_path(path) {
    // O_PATH: a folder the service may search but not list is opened all the same, and a FIFO in
    // its place never blocks.
    if (!path.empty()) m_fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    m_place = folderPlaceAt(m_fd);
}

CheckedFolder::CheckedFolder(const std::string& path, const FolderPlace& checked) : CheckedFolder(path) {
    if (checked.known && m_place == checked) return;
    // Another folder at the path now; or none was checked (it could not be opened then), and none
    // is acted on.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_place = FolderPlace();
    m_left = checked.known;
}

CheckedFolder::~CheckedFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CheckedFolder::stillAtPath() const {
    return isOpen() && m_place.known && folderPlaceOf(m_path) == m_place && folderPlaceAt(m_fd) == m_place;
}

bool readFolderMarker(const std::string& folder, std::string& id) {
    const MarkerRead read = readMarker(folder);
    id = read.id;
    return read.state == MarkerRead::VALID;
}

std::string markerWithoutIdMessage(const std::string& folder) {
    return "The identity file " + folder + "/" + kFolderMarkerName +
           " holds no identity (anything but one id and one line end): it counts as no identity file";
}

MarkerWrite writeFolderMarker(const CheckedFolder& folder, const std::string& id, std::string& error) {
    if (folder.leftItsPath()) {
        error = "the folder left its path since it was checked";
        return MarkerWrite::MOVED;
    }
    if (!folder.isOpen() || !folder.place().directory) {
        error = folder.isOpen() ? std::string(std::strerror(ENOTDIR)) : std::string(std::strerror(ENOENT));
        return MarkerWrite::REFUSED;
    }
    const int dir = folder.fd();
    // The temporary file's name as the skip rules know it: the marker's, a dot and six letters or
    // digits.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temp = std::string(kFolderMarkerName) + ".";
        for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return MarkerWrite::REFUSED;
    }
    const std::string text = id + "\n";
    struct stat written;
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0 && ::fstat(fd, &written) == 0;
    if (!ok) error = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::renameat(dir, temp.c_str(), dir, kFolderMarkerName) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) {
        ::unlinkat(dir, temp.c_str(), 0);
        return MarkerWrite::REFUSED;
    }
    // The rename itself reaches the disk with the folder's entries.
    const int entries = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (entries >= 0) {
        ::fsync(entries);
        ::close(entries);
    }
    if (folder.stillAtPath()) return MarkerWrite::WRITTEN;
    // Its disk went while it was written (taken away lazily, the open folder keeping it): the file
    // is no identity of what lies at the path now. Only the file this write put there goes.
    struct stat now;
    if (::fstatat(dir, kFolderMarkerName, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == written.st_dev &&
        now.st_ino == written.st_ino)
        ::unlinkat(dir, kFolderMarkerName, 0);
    error = "the folder left its path while its identity file was written";
    return MarkerWrite::MOVED;
}

std::string newFolderId() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

bool validId(const std::string& id) {
    // Poco's UUID text: lower-case hex digits, grouped 8-4-4-4-12.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool firstMarkerRefusalOnMount(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::pair<std::string, std::uint64_t>> told;
    std::lock_guard<std::mutex> hold(lock);
    return told.emplace(folder, mountIdOf(folder)).second;
}

}  // namespace Sync
}  // namespace Brisel
