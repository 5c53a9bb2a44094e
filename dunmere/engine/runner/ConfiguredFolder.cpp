/*
 * Decides whether a folder may become the sync folder and gives the reason when it may not. The
 * candidate and each folder to protect are first brought to a form without symbolic links, and
 * then compared as text on component boundaries. Comparing both ways refuses a folder inside a
 * protected one as well as a folder that contains it.
 */
#include "dunmere/engine/runner/ConfiguredFolder.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "platform/Folders.h"

namespace Brisel {
namespace Sync {

namespace {

// Drops empty and "." parts, so "/a//./b/" gives "a" and "b". A ".." is kept, because
// isAcceptableSyncFolder looks for it.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t cut = path.find('/', start);
        const std::string part =
            path.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        if (!part.empty() && part != ".") out.push_back(part);
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return out;
}

std::string joined(const std::string& base, const std::string& name) {
    return base == "/" ? "/" + name : base + "/" + name;
}

bool isSystemFolderName(const std::string& name) {
    static const char* const names[] = {"bin", "boot", "dev", "etc", "proc", "root",
                                        "run", "sbin", "sys", "usr", "var"};
    for (const char* n : names)
        if (name == n) return true;
    // The prefix covers names such as "lib64", and equally any other top-level name that begins
    // with "lib".
    return name.compare(0, 3, "lib") == 0;
}

bool isSameOrBelow(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (path == folder) return true;
    // The added slash keeps "/home/ann2" from counting as below "/home/ann". The root already ends
    // in one.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Resolves links in the part of the path that exists and appends the rest unchanged, since
// realpath fails on a path that is not there yet. If "/home/ann/link" points to "/data", then
// "/home/ann/link/new" gives "/data/new". An empty result means that resolving failed.
std::string resolveExistingPart(const std::string& absolutePath) {
    const std::vector<std::string> parts = components(absolutePath);
    std::string existing = "/";
    std::size_t k = 0;
    for (; k < parts.size(); ++k) {
        const std::string next = joined(existing, parts[k]);
        struct stat st;
        // With lstat a dangling link counts as existing, so realpath then fails on it; stat would
        // take it for a missing name and keep it unresolved.
        if (::lstat(next.c_str(), &st) != 0) break;
        existing = next;
    }
    char buffer[PATH_MAX];
    if (!::realpath(existing.c_str(), buffer)) return std::string();
    std::string result = buffer;
    for (; k < parts.size(); ++k) result = joined(result, parts[k]);
    return result;
}

bool isAcceptableSyncFolder(const std::string& path, const std::string& dataFolder,
                            const std::string& programFolder, std::string& why) {
    if (path.empty() || path[0] != '/') {
        why = "not an absolute path";
        return false;
    }
    // Checked on the path as given, because a ".." in a part that does not exist yet would survive
    // resolving and defeat the text comparisons below.
    for (const auto& part : components(path)) {
        if (part == "..") {
            why = "the path holds \"..\"";
            return false;
        }
    }
    const std::string resolved = resolveExistingPart(path);
    if (resolved.empty()) {
        why = "its symbolic links cannot be resolved";
        return false;
    }
    if (resolved == "/") {
        why = "the file-system root";
        return false;
    }
    // Uses the resolved path, so a link that leads into "/etc" is refused too.
    const std::vector<std::string> parts = components(resolved);
    if (!parts.empty() && isSystemFolderName(parts[0])) {
        why = "a system folder";
        return false;
    }
    // Sync would send everything in the folder to the server: the home folder's secrets (the
    // settings key files, the data folder's databases) must never be inside it.
    const std::string home = Platform::homeFolder();
    const std::string resolvedHome = home.empty() ? std::string() : resolveExistingPart(home);
    if (resolved == resolvedHome) {
        why = "the home folder itself";
        return false;
    }
    // The arguments are swapped on purpose: this asks whether home lies below the candidate, as
    // with "/home" for "/home/ann". An empty resolvedHome matches neither test.
    if (isSameOrBelow(resolvedHome, resolved)) {
        why = "a folder that holds the home folder";
        return false;
    }
    // The same for the folders that hold the program's own files: its databases, its settings
    // (with the account's keys) and the local web service's token would be uploaded, and a
    // download could overwrite them.
    const struct {
        std::string folder;
        const char* name;
    } own[] = {{dataFolder, "the program's data folder"},
               {Platform::configHome(), "the settings folder"},
               {programFolder, "the program folder"}};
    for (const auto& [folder, name] : own) {
        // An own folder that is unnamed or cannot be resolved becomes empty here, and both
        // comparisons are then false.
        const std::string resolvedOwn = folder.empty() ? std::string() : resolveExistingPart(folder);
        if (isSameOrBelow(resolved, resolvedOwn)) {
            why = std::string(name) + " or a folder inside it";
            return false;
        }
        if (isSameOrBelow(resolvedOwn, resolved)) {
            why = std::string("a folder that holds ") + name;
            return false;
        }
    }
    return true;
}

}  // namespace Sync
}  // namespace Brisel
