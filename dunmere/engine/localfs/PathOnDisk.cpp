/*
 * Resolves a recorded relative path to the spelling the disk uses. A single lstat on the joined
 * path settles the common case; only when that gives ENOENT does the walk start, going down from
 * the root with one open folder descriptor at a time. The walk grows two relative paths side by
 * side, the names as listed and the names as recorded, and hands both to the holder callback,
 * which storedItemsHold builds as a database query. Names the walk could not settle are appended
 * unchanged at the end.
 */
#include "dunmere/engine/localfs/PathOnDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dunmere/engine/db/KwSyncDB.h"
#include "synccore/PathUtil.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

bool isAscii(const std::string& text) {
    // Read as unsigned: where plain char is signed, bytes from 0x80 up would be negative and pass
    // the test.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The entries of the open folder whose composed form is `composed`, in listing order.
std::vector<std::string> entriesComposedAs(int folder, const std::string& composed) {
    std::vector<std::string> found;
    // A descriptor of its own: the listing must not move the position of `folder`.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return found;
    DIR* dir = ::fdopendir(listing);
    // On success the stream owns the descriptor and closedir releases it; on failure it is still
    // ours to close.
    if (!dir) {
        ::close(listing);
        return found;
    }
    std::string name;
    while (const dirent* entry = ::readdir(dir)) {
        const char* listed = entry->d_name;
        if (listed[0] == '.' && (listed[1] == 0 || (listed[1] == '.' && listed[2] == 0))) continue;
        // A name that is not UTF-8 has no composed form.
        if (Brisel::Util::toNfc(listed, name) && name == composed) found.emplace_back(listed);
    }
    ::closedir(dir);
    return found;
}

// The parts of `relative` from `first` on, each after a '/'.
std::string partsFrom(const std::vector<std::string>& parts, std::size_t first) {
    // For parts a, b, c and first 1 this gives "/b/c"; with first at the size, an empty string.
    std::string rest;
    for (std::size_t i = first; i < parts.size(); ++i) rest.append(1, '/').append(parts[i]);
    return rest;
}

}  // namespace

HeldElsewhere storedItemsHold(KwSyncDB& db, const std::string& serverFolder, const Poco::UUID& self) {
    // The database is captured by reference and must outlive the returned function; the folder and
    // id are copies.
    return [&db, serverFolder, self](const std::string& onDisk, const std::string& asRecorded) {
        const std::string composed = Brisel::Util::nfcOrSelf(onDisk);
        for (const std::string* holder : {&onDisk, &composed}) {
            // The record's own spelling proves no other holder, and an entry already composed
            // needs only one query.
            if (*holder == asRecorded || (holder == &composed && composed == onDisk)) continue;
            std::vector<KwSyncRecordPtr> rows;
            db.findLiveRecordsAt(serverFolder, *holder, rows);
            for (const KwSyncRecordPtr& row : rows)
                if (row->id != self) return *holder;
        }
        return std::string();
    };
}

PathOnDisk pathOnDisk(const std::string& root, const std::string& relative,
                      const HeldElsewhere& heldElsewhere) {
    PathOnDisk out;
    out.path = Brisel::Util::joinUnderRoot(root, relative);
    if (out.path.empty() || relative.empty() || isAscii(relative)) return out;
    struct stat st;
    if (::lstat(out.path.c_str(), &st) == 0) {
        // A spelling that is not composed may be how the disk keeps a name another item holds by
        // its composed form.
        if (heldElsewhere && Brisel::Util::nfcOrSelf(relative) != relative)
            out.heldBy = heldElsewhere(relative, relative);
        return out;
    }
    if (errno != ENOENT) return out;

    std::vector<std::string> parts;
    for (std::size_t begin = 0;;) {
        const std::size_t end = relative.find('/', begin);
        parts.push_back(relative.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    const std::string base = Brisel::Util::joinUnderRoot(root, "");
    // The root "/" becomes empty here, as each name brings its own slash.
    std::string spelled = base == "/" ? std::string() : base;
    // The names so far below the root, as the disk spells them and as the record does.
    std::string onDisk, asRecorded;
    int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return out;
    std::size_t at = 0;
    // `at` counts the names already in `spelled`: a break before the append leaves it on the
    // failing name, the later exits step past theirs.
    for (; at < parts.size(); ++at) {
        std::string name = parts[at];
        asRecorded.append(at ? "/" : "").append(parts[at]);
        bool otherSpelling = false;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || isAscii(name)) break;
            const std::vector<std::string> found = entriesComposedAs(folder, Brisel::Util::nfcOrSelf(name));
            if (found.empty()) break;
            if (found.size() > 1 && !out.ambiguous) {
                out.ambiguous = true;
                for (const std::string& entry : found) out.lookAlikes.push_back(spelled + "/" + entry);
            }
            name = found.front();
            // Refreshes `st` for the entry chosen, as the directory test below reads it.
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
            otherSpelling = true;
        }
        onDisk.append(at ? "/" : "").append(name);
        if (heldElsewhere && out.heldBy.empty() && !out.ambiguous &&
            (otherSpelling || (!isAscii(name) && Brisel::Util::nfcOrSelf(name) != name)))
            out.heldBy = heldElsewhere(onDisk, asRecorded);
        spelled.append(1, '/').append(name);
        // The stat did not follow links, so a link to a folder also ends the walk here.
        if (at + 1 == parts.size() || !S_ISDIR(st.st_mode)) {
            ++at;
            break;
        }
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        // The parent is closed already; a failed open leaves -1 here, so the close after the loop
        // skips it.
        folder = next;
        if (folder < 0) {
            ++at;
            break;
        }
    }
    if (folder >= 0) ::close(folder);
    // If the first of three names was found respelled and the second is missing, `at` is 1 and the
    // last two follow as recorded.
    out.path = spelled + partsFrom(parts, at);
    return out;
}

}  // namespace Sync
}  // namespace Brisel
