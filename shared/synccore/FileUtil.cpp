/*
 * Local file helpers: checksums, change detection, deletion, exact name checks, times and the x
 * bit, and probes for locks and links. verifyFileUnchanged compares the modified time before it
 * lets getFileCRC read the file, and getFileCRC positions its stream with largeFileSeekg. wipePath
 * goes through deleteToRecycleBin, and the overloads taking a record list turn it into a settings
 * map first. Operations that can be retried take a sleep function, so a caller can replace the
 * real waiting.
 */
#include "synccore/FileUtil.h"

#include <Poco/Checksum.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Trash.h"
#include "synccore/TimeUtil.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Util {

namespace {

// Bytes read and checksummed at a time; cancellation is checked once per block.
const std::size_t kCrcBlockSize = 3072000;
// Blocks between two yields: 50 blocks of 3072000 bytes are 153600000 bytes.
const int kCrcYieldEvery = 50;

void pause(const RetrySleep& sleep, long ms) {
    if (sleep)
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A missing key reads as empty text. The static string keeps the returned reference valid in that
// case.
const std::string& setting(const SettingsMap& settings, const char* key) {
    static const std::string empty;
    auto it = settings.find(key);
    return it == settings.end() ? empty : it->second;
}

// lstat, so a dangling symbolic link still counts as something that is there.
bool itemExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Splits "a/b/c" into "a/b" and "c". The parent of a bare name is ".", of "/c" it is "/".
void splitLast(const std::string& path, std::string& parent, std::string& name) {
    // "/c" has its slash at position 0, where substr would give an empty parent; hence the special
    // case for "/".
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) {
        parent = ".";
        name = path;
    } else {
        parent = pos == 0 ? "/" : path.substr(0, pos);
        name = path.substr(pos + 1);
    }
}

// Whether `folder` lists an entry whose NFC name equals `name` (already NFC). Throws when the
// folder cannot be listed.
bool listedExactly(const std::string& folder, const std::string& name) {
    std::vector<std::string> entries;
    // The listing gives names as the folder stores them. Asking for the path directly would also
    // succeed for another spelling on a file system that ignores case.
    Poco::File(folder).list(entries);
    bool found = false;
    for (const auto& e : entries)
        if (nfcOrSelf(e) == name) found = true;
    return found;
}

bool removeForGood(const std::string& path) {
    // remove_all removes a symbolic link itself and never descends through it.
    std::error_code ec;
    auto removed = std::filesystem::remove_all(std::filesystem::path(path), ec);
    if (ec) {
        Poco::Logger::get("root").error("Brisel::Util::deleteToRecycleBin cannot remove " + path + ": " +
                                        ec.message());
        return false;
    }
    // remove_all returns the number of items removed, or the largest value on an error. Zero means
    // that nothing was there to remove, which counts as failure.
    return removed > 0 && removed != static_cast<std::uintmax_t>(-1);
}

}  // namespace

// Moves to an absolute offset in relative steps that each fit in 32 bits. An offset of 5000000000
// takes steps of 2147483647, 2147483647 and 705032706. A negative offset is refused before the
// stream is touched.
bool largeFileSeekg(std::istream& stream, Poco::Int64 offset) {
    if (offset < 0) return false;
    try {
        // Clears an end-of-file or failure state left by earlier reading, which would make the
        // seek fail.
        stream.clear();
        stream.seekg(0, std::ios::beg);
        if (stream.fail() || stream.bad()) return false;
        Poco::Int64 rest = offset;
        const Poco::Int64 maxStep = std::numeric_limits<std::int32_t>::max();
        while (rest > 0) {
            Poco::Int64 step = rest < maxStep ? rest : maxStep;
            stream.seekg(static_cast<std::streamoff>(step), std::ios::cur);
            if (stream.fail() || stream.bad()) return false;
            rest -= step;
        }
        return true;
    } catch (Poco::Exception& e) {
        Poco::Logger::get("root").error("Brisel::Util::largeFileSeekgException " + e.displayText());
    } catch (std::exception&) {
        Poco::Logger::get("root").error("Brisel::Util::largeFileSeekgstd::exception ");
    }
    return false;
}

// Writes the CRC-32 of a range as decimal text. An offset of -1 means the start and a length of -1
// means the file's size. `out` is written only on success; a missing file, a failed read and a
// cancelled run all return false and leave it alone.
bool getFileCRC(const std::string& path, std::string& out, Poco::Int64 offset, Poco::Int64 length,
                const std::atomic<bool>* cancel, const RetrySleep& sleep) {
    Poco::Logger& log = Poco::Logger::get("root");
    if (log.trace())
        log.trace("CHECKSUM CALC:[" + path + "][" + std::to_string(offset) + "][" + std::to_string(length) +
                  "] START");
    bool result = false;
    // Only a Poco exception leads to the second attempt, after a pause of one second. The other
    // failures leave the loop at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Poco::File file(path);
            if (!file.exists()) break;
            Poco::Int64 start = offset == -1 ? 0 : offset;
            Poco::Int64 remaining = length == -1 ? static_cast<Poco::Int64>(file.getSize()) : length;
            Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
            if (in.fail() || in.bad()) break;
            if (!largeFileSeekg(in, start)) break;

            // Created inside the attempt, so a retry starts from a fresh checksum and not from a
            // half-finished one.
            Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
            std::unique_ptr<char[]> buffer(new char[kCrcBlockSize]);
            int blocks = 0;
            bool cancelled = false;
            while (remaining > 0) {
                if (cancel && cancel->load()) {
                    cancelled = true;
                    break;
                }
                // The last block is cut to what remains: 7000000 bytes are read as 3072000,
                // 3072000 and 856000.
                std::size_t n = remaining < static_cast<Poco::Int64>(kCrcBlockSize)
                                    ? static_cast<std::size_t>(remaining)
                                    : kCrcBlockSize;
                in.read(buffer.get(), static_cast<std::streamsize>(n));
                // A read error is a failure; the end of the file only ends the range early.
                if (in.bad()) throw Poco::ReadFileException(path);
                if (in.fail()) break;
                crc.update(buffer.get(), static_cast<unsigned>(n));
                remaining -= static_cast<Poco::Int64>(n);
                if (++blocks == kCrcYieldEvery) {
                    std::this_thread::yield();
                    blocks = 0;
                }
            }
            if (cancelled) {
                if (log.trace()) log.trace("CHECKSUM CALC:[" + path + "] CANCELLED");
                break;
            }
            std::ostringstream text;
            text << crc.checksum();
            out = text.str();
            result = true;
            break;
        } catch (Poco::Exception& e) {
            log.error("Brisel::Util::getFileCRCException " + e.displayText());
            if (attempt == 0) pause(sleep, 1000);
        } catch (std::exception& e) {
            log.error(std::string("Brisel::Util::getFileCRCstd::exception ") + e.what());
            break;
        }
    }
    if (log.trace()) log.trace("CHECKSUM CALC:[" + path + "] END");
    return result;
}

// True means unchanged as far as the enabled checks can tell. With both checks on, an equal time
// is enough, and a different time is settled by the checksum. With only one on, that one decides;
// with none, the answer is true.
bool verifyFileUnchanged(const SettingsMap& settings, const std::string& expectedCrc,
                         const std::string& expectedModified, const std::string& path, Poco::Int64 size,
                         Poco::Timestamp::UtcTimeVal modified) {
    Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
    const bool checkCrc = setting(settings, "checkcrc") == "1";
    if (setting(settings, "checkmodtime") == "1") {
        // Without a stored time there is nothing to compare, and the answer is given here without
        // looking at the checksum.
        if (expectedModified.empty()) return true;
        std::string current;
        try {
            current = formatUtcTime(modified);
        } catch (Poco::Exception&) {
            // A time that cannot be shown cannot match the stored one.
        }
        if (current == expectedModified) return true;
        if (log.trace())
            log.trace("MOD Check FAIL: " + current + " expected: " + expectedModified + " for " + path);
        // The time says changed; only an equal checksum may overrule it.
        if (!checkCrc || expectedCrc.empty()) return false;
    }
    if (checkCrc && !expectedCrc.empty()) {
        std::string crc;
        // A file that cannot be read counts as changed. The checksum covers `size` bytes from the
        // start, the size the caller passed.
        if (!getFileCRC(path, crc, 0, size)) return false;
        if (crc != expectedCrc) {
            if (log.trace()) log.trace("File CRC Check Changed... for " + path);
            return false;
        }
    }
    return true;
}

// When this is false, verifyFileUnchanged returns true for any file.
bool isChangeCheckEnabled(const SettingsMap& settings) {
    return setting(settings, "checkmodtime") == "1" || setting(settings, "checkcrc") == "1";
}

namespace {
SettingsMap settingsOf(const Nimbrel::SAXRecordList& config) {
    // Only the first record is used. An empty list or a null first record gives no settings, which
    // leaves both checks off.
    if (config.empty() || !config.front()) return {};
    return SettingsMap(config.front()->begin(), config.front()->end());
}
}  // namespace

bool verifyFileUnchanged(const Nimbrel::SAXRecordList& config, const std::string& expectedCrc,
                         const std::string& expectedModified, const std::string& path, Poco::Int64 size,
                         Poco::Timestamp::UtcTimeVal modified) {
    return verifyFileUnchanged(settingsOf(config), expectedCrc, expectedModified, path, size, modified);
}

bool isChangeCheckEnabled(const Nimbrel::SAXRecordList& config) { return isChangeCheckEnabled(settingsOf(config)); }

bool isAllowedFileName(const std::string& name) {
    const std::string lower = Poco::toLower(name);
    // Matches anywhere in the name and ignores case: "Profile.DB.bak" is refused because it
    // contains "profile.db", and so is "mini.db" because of "ini.db".
    for (const char* reserved : {"ini.db", "profile.db", "profile.vr", "brisel.db", "rootlist.xml"})
        if (lower.find(reserved) != std::string::npos) return false;
    return true;
}

bool isReservedFileName(const std::string& name) { return isAllowedFileName(name); }

bool deleteToRecycleBin(const std::string& path, bool permanent) {
    // A trailing separator makes the system resolve a symbolic link in the last component, so the
    // link's target would be what goes; the item named is the link itself.
    std::string item = path;
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    // A dangling link passes this test and can still be deleted; an item that is not there gives
    // false in both modes.
    if (!itemExists(item)) return false;
    std::string working = item;
    if (working.compare(0, 4, "\\\\?\\") == 0) working.erase(0, 4);
    if (permanent) return removeForGood(working);
    std::string error;
    // A failed move to the Trash does not fall back to removing the item for good.
    if (Platform::moveToTrash(working, &error)) return true;
    Poco::Logger::get("root").error("Brisel::Util::deleteToRecycleBin cannot move " + working +
                                    " to the Trash: " + error);
    return false;
}

bool wipePath(const std::string& path) {
    Poco::Logger& root = Poco::Logger::root();
    if (root.debug()) root.debug("##### Begin Wipe: === " + path);
    return deleteToRecycleBin(path, true);
}

// Tells whether the last component, and with checkParents the folders above it, are listed with
// exactly this spelling. `listed` separates the two meanings of false: it stays true when the name
// was looked for and not found, and becomes false when looking failed.
bool existsWithExactCase(const std::string& path, bool checkParents, bool* listed) {
    if (listed) *listed = true;
    try {
        std::string p = path;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        std::string folder, name;
        splitLast(p, folder, name);
        if (name.empty()) return itemExists(p);  // the root folder
        // Both sides are brought to NFC, so an accented letter stored as letter plus mark matches
        // its single-character form, while a difference in case does not.
        bool found = listedExactly(folder, nfcOrSelf(name));
        if (!checkParents || !found) return found;

        // Walk outwards while the folder has at least two levels, so the top-level folder below
        // the root is never checked (as the drive-level folder is not on other systems).
        std::string current = folder;
        // For "/data/team/Docs/a.txt" this looks for "Docs" in "/data/team", then for "team" in
        // "/data", and stops at "data", whose parent is the root.
        while (true) {
            std::string trimmed = current;
            while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
            std::string parent, dirName;
            splitLast(trimmed, parent, dirName);
            if (dirName.empty() || dirName == "." || dirName == "..") break;
            std::string probe = parent;
            while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
            // The folder's parent must itself be a folder below the root or relative to the cwd.
            if (probe == "/" || probe == ".") break;
            if (!listedExactly(parent, nfcOrSelf(dirName))) return false;
            current = parent;
        }
        return true;
    } catch (...) {
        // A folder that cannot be listed cannot confirm the name.
        if (listed) *listed = false;
        return false;
    }
}

bool setFileModifiedTime(const Poco::Timestamp& time, const std::string& path, const RetrySleep& sleep) {
    Poco::Logger& log = Poco::Logger::get("AttributeManager");
    // Split into whole seconds and a non-negative fraction, also for times before 1970.
    Poco::Timestamp::TimeVal us = time.epochMicroseconds();
    // Division rounds towards zero, so a time before 1970 can leave a negative remainder, which
    // tv_nsec does not allow. -1500000 microseconds give -1 and -500000, corrected below to -2
    // seconds and 500000 microseconds.
    Poco::Timestamp::TimeVal secs = us / 1000000;
    Poco::Timestamp::TimeVal frac = us % 1000000;
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(secs);
    times[0].tv_nsec = static_cast<long>(frac * 1000);
    // The access time is set to the same value as the modified time.
    times[1] = times[0];

    // Every kind of failure is retried, a missing file included, so a hopeless call takes 20
    // pauses of 10 ms before it returns false.
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            // A link is never followed: the file it points to may lie outside the sync folder.
            if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                int err = errno;
                if (err == ENOENT || err == ENOTDIR || err == EACCES || err == ENAMETOOLONG || err == ELOOP)
                    log.error("Kw Unable to open file handle " + path);
                else
                    log.error("Kw SetFileTime Failed.. Retrying..");
            } else {
                // Looking again proves the item is still there.
                if (itemExists(path)) return true;
            }
        } catch (Poco::Exception& e) {
            log.error("Kw Poco Exception:" + e.displayText() + " Set Last Modified " + path);
        } catch (...) {
            log.error("Kw Unknown Exception Set Last Modified " + path);
        }
        if (log.trace()) log.trace("Kw Set Last Modified Retry:" + std::to_string(attempt));
        pause(sleep, 10);
    }
    return false;
}

std::string getFileAttributesText(const Poco::File& file) {
    struct stat st;
    if (::stat(file.path().c_str(), &st) != 0) return "";
    // Only the owner's x bit of a regular file is reported; folders, which normally carry x too,
    // give "". The trailing comma separates entries in the form applyFileAttributes splits.
    return S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) ? "x," : "";
}

bool applyFileAttributes(const std::string& attributes, const Poco::File& file) {
    Poco::StringTokenizer pieces(attributes, ",");
    bool ok = true;
    for (const auto& piece : pieces) {
        // Other pieces, an empty one after the last comma included, are skipped without being an
        // error. The x bit is only ever added: a text without "x" does not take it away.
        if (piece != "x") continue;
        // A link has no mode of its own here; changing one would change the file it points to,
        // which may lie outside the sync folder.
        struct stat st;
        if (::lstat(file.path().c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            Poco::Logger::get("AttributeManager")
                .error("Brisel::Util::applyFileAttributes " + file.path() + ": a symbolic link is not changed");
            ok = false;
            continue;
        }
        try {
            // setExecutable is not const, so it is called on a copy that names the same path.
            Poco::File(file).setExecutable(true);
        } catch (Poco::Exception& e) {
            Poco::Logger::get("AttributeManager")
                .error("Brisel::Util::applyFileAttributes " + file.path() + ": " + e.displayText());
            ok = false;
        }
    }
    return ok;
}

FileUse probeFileUse(const std::string& path) {
    // O_NONBLOCK keeps a fifo or a file under a mandatory lock from holding the caller.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    // Refused write access is reported as ReadOnly. Any other failure is Busy, which includes a
    // missing file and a symbolic link, since O_NOFOLLOW makes open fail on a link.
    if (fd < 0) return errno == EACCES || errno == EPERM || errno == EROFS ? FileUse::ReadOnly : FileUse::Busy;
    // Open file description locks require l_pid to be 0, and a zero start and length cover the
    // whole file, so the structure must be cleared first.
    struct flock lock = {};
    // Asks whether a read lock could be placed. Only another holder's write lock prevents that;
    // shared read locks do not count as locked.
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // The kernel sets l_type to F_UNLCK when nothing is in the way and otherwise fills in the
    // conflicting lock. If the query itself fails, the file is taken as not locked.
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    struct stat st;
    const bool statOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (locked) return FileUse::Locked;
    // A privileged process can open a file for writing whatever its mode, so the owner's write bit
    // is checked separately.
    if (!statOk || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) return FileUse::ReadOnly;
    return FileUse::Free;
}

// Guards work below `root` against leaving it through a link. For root "/sync" and path
// "/sync/a/b/c.txt" it examines "/sync/a" and "/sync/a/b", but neither the root itself nor
// "c.txt".
bool linkedFolderOnTheWay(const std::string& root, const std::string& path) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string prefix = base == "/" ? base : base + "/";
    // A path that is not strictly below the root gives true, the cautious answer. The slash in the
    // prefix keeps "/sync2/a" from passing as part of "/sync".
    if (base.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return true;
    std::size_t at = prefix.size();
    while (true) {
        const std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) return false;  // only the last component is left
        struct stat st;
        // A folder that does not exist yet cannot be a link, so the walk ends with false. Any
        // other error, such as refused access, leaves the question open and gives true.
        if (::lstat(path.substr(0, slash).c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
        // lstat does not follow the link, so a link to a folder fails this test just as an
        // ordinary file does.
        if (!S_ISDIR(st.st_mode)) return true;
        at = slash + 1;
    }
}

Poco::Timestamp::UtcTimeVal wholeSecondOf(Poco::Timestamp::UtcTimeVal time) {
    // Poco's UTC time counts units of 100 nanoseconds, 10000000 to the second.
    constexpr Poco::Timestamp::UtcTimeVal kSecond = 10000000;
    // Rounds down for negative values too. Plain division would turn -1 into 0 and put it in the
    // same second as +1; here it gives -1.
    return time >= 0 ? time / kSecond : -((-time + kSecond - 1) / kSecond);
}

// Compares the numbered seconds, not the distance: 10000000 and 19999999 are equal, while 9999999
// and 10000000 differ although they are one unit apart.
bool sameWholeSecond(Poco::Timestamp::UtcTimeVal a, Poco::Timestamp::UtcTimeVal b) {
    return wholeSecondOf(a) == wholeSecondOf(b);
}

}  // namespace Util
}  // namespace Brisel
