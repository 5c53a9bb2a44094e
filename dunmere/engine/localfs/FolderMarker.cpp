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

MarkerRead readMarker(const std::string& folder) {
    MarkerRead read;
    const int fd = ::open((folder + "/" + kFolderMarkerName).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

bool readFolderMarker(const std::string& folder, std::string& id) {
    const MarkerRead read = readMarker(folder);
    id = read.id;
    return read.state == MarkerRead::VALID;
}

std::string markerWithoutIdMessage(const std::string& folder) {
    return "The identity file " + folder + "/" + kFolderMarkerName +
           " holds no identity (anything but one id and one line end): it counts as no identity file";
}

bool writeFolderMarker(const std::string& folder, const std::string& id, std::string& error) {
    std::string temp = folder + "/" + kFolderMarkerName + ".XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::string text = id + "\n";
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::rename(temp.c_str(), (folder + "/" + kFolderMarkerName).c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder's entries.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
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
