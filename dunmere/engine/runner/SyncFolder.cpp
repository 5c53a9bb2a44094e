/*
 * Two jobs meet here. createSyncFolder makes the folder, decorates it once and then registers the
 * bookmark. copyFolderContents walks a tree with its own stack and hands each regular file to
 * copyOneFile, which picks a free or equal name and lets copyBytes write it. The file system is
 * the only shared state and is examined afresh on each call, so a copy that stopped halfway can be
 * run again: files already copied are found equal and not duplicated. Both entry points turn
 * exceptions into false.
 */
#include "dunmere/engine/runner/SyncFolder.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Timezone.h>
#include <Poco/URI.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/ConfiguredFolder.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kDesktopIni =
    "[.ShellClassInfo]\n"
    "IconFile=sync.ico\n"
    "IconIndex=0\n"
    "InfoTip=Sync Folder. Contents of this folder will be synced with your Cloud Server.\n";

// The path without its trailing separators ("/" stays the root).
std::string stripSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Follows links, so a link to a folder counts as a folder; itemExists below looks at the link
// itself, so even a dangling one exists.
bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool itemExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// "/a/b/" gives "b", and "/" gives an empty name.
std::string lastName(const std::string& path) {
    const std::string trimmed = stripSeparators(path);
    const std::size_t cut = trimmed.rfind('/');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// Desktop entry values escape these.
std::string entryValue(const std::string& text) {
    std::string out;
    // One pass over the input, so the backslashes added here are not escaped again. A raw line
    // break would end the value and let the rest of the text be read as another line of the entry.
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// Whether two regular files hold the same bytes.
bool sameContent(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    char bufferX[65536], bufferY[65536];
    while (true) {
        x.read(bufferX, sizeof bufferX);
        y.read(bufferY, sizeof bufferY);
        const std::streamsize n = x.gcount();
        // Both files are read in equal blocks, so different counts mean different lengths. At zero
        // bytes both streams must be at their end; a read error there does not pass as equality.
        // Two empty files are equal.
        if (n != y.gcount()) return false;
        if (n == 0) return x.eof() && y.eof();
        if (std::char_traits<char>::compare(bufferX, bufferY, static_cast<std::size_t>(n)) != 0) return false;
    }
}

// Seconds and nanoseconds become microseconds: 5 s and 1234567 ns give 5001234, the remainder
// being dropped.
Poco::Timestamp modifiedTime(const struct stat& st) {
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                           st.st_mtim.tv_nsec / 1000);
}

// Copies the bytes through a temporary file beside the target, renamed into place when whole.
bool copyBytes(const std::string& source, const std::string& target, mode_t mode) {
    // O_NOFOLLOW makes the open fail when the last component is a link, also one put there after
    // the caller looked at the file.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    Platform::AtomicFileWriter out(target, mode);
    bool ok = out.isOpen();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero bytes is the end of the file and counts as success; a negative result is a read
            // error.
            ok = n == 0;
            break;
        }
        ok = out.write(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    // The commit runs only after every byte was read and written, so a failed copy does not
    // replace the target.
    return ok && out.commit();
}

// The conflict-copy name of `name` for a file modified at `modified`; `n` above 1 tells copies
// of the same second apart.
std::string conflictName(const std::string& name, const Poco::Timestamp& modified, int n) {
    // The cut is at the last dot: "a.tar.gz" becomes "a.tar" and ".gz". A leading dot starts no
    // extension, so ".profile" stays whole and the stamp goes to its end.
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    Poco::DateTime time(modified);
    time.makeLocal(Poco::Timezone::tzd());
    std::string stamp = Poco::DateTimeFormatter::format(time, "%Y-%m-%d %H-%M-%S");
    if (n > 1) stamp += "_" + std::to_string(n);
    // "a.txt" with `n` 2 gives "a(Conflict_<stamp>_2).txt". isConflictFileName looks for the text
    // "(Conflict_", so the two must change together.
    return base + "(Conflict_" + stamp + ")" + ext;
}

// One file into the destination folder. A different item already there stays; the incoming
// file then goes beside it under its conflict-copy name.
bool copyOneFile(const std::string& source, const struct stat& sourceStat, const std::string& folder,
                 const std::string& name) {
    const Poco::Timestamp modified = modifiedTime(sourceStat);
    // Round 0 tries the file's own name, round 1 the conflict name without a number, round 2 the
    // one ending in "_2", and so on. The stamp comes from the source's modification time, so a
    // repeated run meets the same names and finds its earlier copy. After 1000 taken names the
    // copy fails.
    for (int n = 0; n < 1000; ++n) {
        const std::string target = folder + "/" + (n == 0 ? name : conflictName(name, modified, n));
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) {
            // The cheap tests come first: contents are read only for a regular file of the same
            // size. lstat does not follow links, so a link at the target counts as a different
            // item and is kept.
            const bool same =
                S_ISREG(st.st_mode) && st.st_size == sourceStat.st_size && sameContent(source, target);
            if (!same) continue;
            // Equal contents need no copy; only the modification time is brought in line.
            return Brisel::Util::setFileModifiedTime(modified, target, [](long) {});
        }
        if (!copyBytes(source, target, sourceStat.st_mode & 07777)) return false;
        return Brisel::Util::setFileModifiedTime(modified, target, [](long) {});
    }
    return false;
}

bool isSameOrBelow(const std::string& path, const std::string& folder) {
    // The character after the folder must be '/', so "/a/bc" is not below "/a/b". The size test
    // comes first and keeps that index inside the path. The root has no further '/' to look for.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder == "/" || path[folder.size()] == '/'));
}

}  // namespace

std::string fileUri(const std::string& path) {
    // The URI class percent-encodes what a path may not hold, a blank becoming "%20".
    // registerNavigationPane relies on this, as it splits bookmark lines at the first blank.
    Poco::URI uri;
    uri.setScheme("file");
    uri.setPath(path);
    return uri.toString();
}

std::string gtkBookmarksFile() { return Platform::configHome() + "/gtk-3.0/bookmarks"; }

bool createShortcut(const std::string& target, const std::string& linkFile, const std::string& description) {
    std::string name = lastName(linkFile);
    const std::string suffix = ".desktop";
    // The shown name is the file's name without ".desktop". A file called just ".desktop" keeps
    // it, since the name would otherwise be empty.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    const std::string content =
        "[Desktop Entry]\n"
        "Type=Link\n"
        "Name=" +
        entryValue(name) +
        "\n"
        "Comment=" +
        entryValue(description) +
        "\n"
        "URL=" +
        entryValue(fileUri(target)) +
        "\n"
        "Icon=folder\n";
    return Platform::writeFileAtomically(linkFile, content, 0644);
}

void registerNavigationPane(const std::string& folder) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    try {
        const std::string file = gtkBookmarksFile();
        const std::string uri = fileUri(stripSeparators(folder));
        std::vector<std::string> lines;
        // Applies to a new bookmarks file; an existing one keeps its own permission bits, taken
        // over below.
        mode_t mode = 0644;
        struct stat st;
        if (::stat(file.c_str(), &st) == 0) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                // The user's bookmarks are there but cannot be read: they must not be written over.
                log.error("Failed to setup Explorer Sidebar Icon");
                return;
            }
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            mode = st.st_mode & 0777;
        }
        // The line count stands for "none found", because 0 is a valid index. Only the first line
        // labelled with the product is remembered, so further ones stay as they are.
        std::size_t ours = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t blank = lines[i].find(' ');
            // A line without a blank is all URI and has an empty label, since substr with npos
            // takes everything.
            const std::string lineUri = lines[i].substr(0, blank);
            // Leaves before anything is written, even if an earlier line carried the product's
            // label.
            if (lineUri == uri) return;  // there already
            const std::string label = blank == std::string::npos ? std::string() : lines[i].substr(blank + 1);
            if (label == productName && ours == lines.size()) ours = i;
        }
        const std::string entry = uri + " " + productName;
        if (ours < lines.size())
            lines[ours] = entry;  // the entry follows the sync folder
        else
            lines.push_back(entry);
        std::string text;
        // getline removed the line ends, so each line gets one back, also a last line that had
        // none.
        for (const auto& line : lines) text += line + "\n";
        // mkdir makes one level at a time, so the configuration folder comes before its subfolder.
        // Their results are not needed: a folder that exists already is no obstacle, and a missing
        // one makes the write fail.
        const std::string parent = Platform::configHome() + "/gtk-3.0";
        ::mkdir(Platform::configHome().c_str(), 0700);
        ::mkdir(parent.c_str(), 0700);
        if (!Platform::writeFileAtomically(file, text, mode))
            log.error("Failed to setup Explorer Sidebar Icon");
    } catch (...) {
        log.error("Failed to setup Explorer Sidebar Icon");
    }
}

bool createSyncFolder(const std::string& folder, const std::string& resourceFolder) {
    Poco::Logger& log = Poco::Logger::root();
    try {
        bool exists = false;
        try {
            // If this throws, `exists` stays false and creation is attempted; the isFolder test
            // then decides.
            exists = Poco::File(folder).exists();
        } catch (...) {
            log.information("Failed to check if syncdir exists: " + folder);
        }
        if (!exists) {
            Brisel::Util::createDirectories(Poco::File(folder));
            if (!isFolder(folder)) {
                log.information("Failed to create sync directory, exiting process " + folder);
                return false;
            }
        }
        // Without trailing separators, "/x/Sync/" and "/x/Sync" give the same file paths and the
        // same bookmark.
        const std::string base = stripSeparators(folder);
        // A folder that carries "desktop.ini" is decorated already: its icon and shortcuts stay.
        if (!itemExists(base + "/desktop.ini")) {
            // Written before the icon and the shortcut. Once it exists, later calls pass over this
            // whole block, so a shortcut the user deleted is not made again.
            if (!Platform::writeFileAtomically(base + "/desktop.ini", kDesktopIni, 0644)) {
                log.information("Failed to create desktop.ini at " + folder + " exiting process");
                return false;
            }
            try {
                const std::string icon = Brisel::Util::withTrailingSeparator(resourceFolder) + "sync.ico";
                // The icon is optional: a missing resource is passed over, and an exception from
                // the copy is swallowed.
                if (Poco::File(icon).exists()) Poco::File(icon).copyTo(base + "/sync.ico");
            } catch (...) {
            }
            // The result is not used, so a Desktop that cannot be written does not fail the sync
            // folder.
            createShortcut(
                base, Platform::userFolder(Platform::UserFolder::Desktop) + "/" + userDataName + ".desktop",
                "Sync Folder");
        }
        // Stands outside the block above so that a folder decorated earlier is registered too. It
        // handles its own failures and does not change the result.
        registerNavigationPane(base);
        return true;
    } catch (...) {
        log.information("Caught Exception Setting Sync Folder at " + folder + " exiting process");
        return false;
    }
}

bool copyFolderContents(const std::string& source, const std::string& destinationParent) {
    try {
        struct stat sourceStat;
        if (::stat(source.c_str(), &sourceStat) != 0) return false;
        // The source's last name is kept: "/old/Sync/" copied into "/new" arrives as "/new/Sync".
        const std::string name = lastName(source);
        if (!S_ISDIR(sourceStat.st_mode)) {
            if (isFolder(destinationParent))
                return copyOneFile(source, sourceStat, stripSeparators(destinationParent), name);
            // For a file source, a destination that is not an existing folder is the full path of
            // the new file: "/new/b.txt" splits into "/new" and "b.txt". A bare name goes into the
            // current folder.
            const std::string target = stripSeparators(destinationParent);
            const std::size_t cut = target.rfind('/');
            return copyOneFile(source, sourceStat, cut == std::string::npos ? "." : target.substr(0, cut),
                               target.substr(cut == std::string::npos ? 0 : cut + 1));
        }

        // A destination inside the source would be copied into itself without end.
        char resolved[PATH_MAX];
        if (!::realpath(source.c_str(), resolved)) return false;
        const std::string sourceRoot = resolved;
        // realpath fails for a path that does not exist, and the destination often does not yet,
        // so it goes through resolveExistingPart. An empty answer ends the copy.
        const std::string destinationRoot =
            resolveExistingPart(Brisel::Util::withTrailingSeparator(destinationParent) + name);
        if (destinationRoot.empty()) return false;
        // Asked before the test below, which is also true for equal paths and would report a
        // failure.
        if (destinationRoot == sourceRoot) return true;  // the folder onto itself: nothing to copy
        // Source "/home/u/Sync" with parent "/home/u/Sync/old" gives "/home/u/Sync/old/Sync",
        // which lies below the source and is refused before anything is created.
        if (isSameOrBelow(destinationRoot, sourceRoot)) return false;

        struct Item {
            std::string name;
            std::string source;
            std::string destinationParent;
        };
        // Folders still to be copied. A subfolder is pushed only after its parent's destination
        // exists, so a single mkdir per item is enough, and deep trees do not use up the call
        // stack.
        std::vector<Item> stack{{name, source, destinationParent}};
        while (!stack.empty()) {
            // A copy, not a reference: pop_back destroys the element, and later pushes may move
            // the storage.
            const Item item = stack.back();
            stack.pop_back();
            const std::string destination =
                Brisel::Util::withTrailingSeparator(item.destinationParent) + item.name;
            struct stat st;
            // A folder already at the destination is merged into and keeps its mode. A new one
            // asks for the source folder's bits, which the process's umask may reduce, or 0700
            // when the source cannot be examined.
            if (::lstat(destination.c_str(), &st) != 0) {
                struct stat from;
                const mode_t mode = ::stat(item.source.c_str(), &from) == 0 ? (from.st_mode & 07777) : 0700;
                ::mkdir(destination.c_str(), mode);
            }
            // A link at the destination is never written through.
            if (::lstat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;

            DIR* dir = ::opendir(item.source.c_str());
            if (!dir) return false;
            // Names are collected and the directory closed before any file is copied, so the
            // listing does not stay open during long copies.
            std::vector<std::string> names;
            while (struct dirent* entry = ::readdir(dir)) {
                const std::string entryName = entry->d_name;
                if (entryName != "." && entryName != "..") names.push_back(entryName);
            }
            ::closedir(dir);
            for (const auto& entryName : names) {
                const std::string full = Brisel::Util::withTrailingSeparator(item.source) + entryName;
                struct stat entryStat;
                // lstat describes a link itself rather than its target, so links match neither
                // branch below. An entry that vanished since the listing ends the whole copy.
                if (::lstat(full.c_str(), &entryStat) != 0) return false;
                if (S_ISDIR(entryStat.st_mode)) {
                    stack.push_back({entryName, full, destination});
                } else if (S_ISREG(entryStat.st_mode)) {
                    // Skipped at every depth, not only at the top of the tree.
                    if (entryName == "desktop.ini" || entryName == "sync.ico") continue;
                    // The first file that fails stops the walk, leaving the folders still on the
                    // stack uncopied.
                    if (!copyOneFile(full, entryStat, destination, entryName)) return false;
                }
                // Links and special files are not copied: a link could lead out of the folder
                // or back into it.
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Sync
}  // namespace Brisel
