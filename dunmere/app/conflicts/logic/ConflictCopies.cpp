/*
 * Works on a file's conflict copies through one shared sequence: split the path, list its folder,
 * sort the names into current-form and older-form copies, then act on the plain files among them.
 * deleteAllConflicts unlinks what it finds, while getLatestConflictFile picks one copy by
 * modification time. The two resolve loops build on these: keeping the local file means only
 * deleting copies, and keeping the remote version means renaming the newest copy over the file
 * first and deleting the rest afterwards. No state is kept between calls, so each one reads the
 * folder afresh.
 */
#include "dunmere/app/conflicts/logic/ConflictCopies.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <Poco/Timezone.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dunmere/engine/db/KwActivity.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/worker/ConflictCopyName.h"
#include "synccore/EditingDownload.h"
#include "synccore/GuiBridge.h"
#include "synccore/Translate.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

// The folder and the name of a path; false for a path without a folder part.
bool splitConflictPath(const std::string& path, std::string& folder, std::string& name) {
    // "/a.txt" gives folder "/" and name "a.txt", and "/home/x/a.txt" gives "/home/x" and "a.txt".
    // A path ending in a slash has no name to match copies against, so it is refused like one
    // without a slash. The outputs are written only on success.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return false;
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

// The root already ends in a slash, so it is handled apart: "/" and "a.txt" give "/a.txt", not
// "//a.txt".
std::string joinConflictPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names in the folder as stored, in listing order; false when it cannot be listed.
bool listFolderNames(const std::string& folder, std::vector<std::string>& names) {
    // The whole listing is collected and the directory closed before the callers remove anything,
    // so no unlink happens while the folder is being read.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

// Uses lstat so that a symbolic link is judged as a link and not as its target, which keeps links
// out of every removal and rename here. `out` is filled only when the result is true.
bool isPlainFile(const std::string& path, struct stat* out = nullptr) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (out) *out = st;
    return true;
}

// Poco counts in microseconds: 5 s and 250000000 ns become 5 * 1000000 + 250000 = 5250000. Keeping
// the sub-second part lets two copies saved within the same second still be ordered.
Poco::Timestamp modifiedTime(const struct stat& st) {
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                           st.st_mtim.tv_nsec / 1000);
}

// The copies of the file among the folder's names: (current-form names, older-form names).
void matchConflictCopies(const std::vector<std::string>& names, const std::string& fileName,
                         std::vector<std::string>& current, std::vector<std::string>& older) {
    // A name goes into one list at most, with the current form tested first; names of neither form
    // are dropped, the file itself being kept only if the name rules do not match it.
    for (const auto& entry : names) {
        if (isConflictCopyOf(entry, fileName))
            current.push_back(entry);
        else if (isOlderConflictCopyOf(entry, fileName))
            older.push_back(entry);
    }
}

}  // namespace

std::string probePath(const std::string& path) {
    struct stat st;
    (void)::lstat(path.c_str(), &st);
    return path;
}

bool isOlderConflictCopyOf(const std::string& entry, const std::string& fileName) {
    return conflictCopyForm(entry, fileName) == ConflictCopyForm::older;
}

bool deleteAllConflicts(const std::string& path, const char* caller) {
    Poco::Logger& log = Poco::Logger::root();
    log.debug("CONFLICT RESOLUTION: DELETING ALL CONFLICT FILES for : " + path);
    std::string folder, fileName;
    std::vector<std::string> names;
    if (!splitConflictPath(path, folder, fileName) || !listFolderNames(folder, names)) return false;
    std::vector<std::string> current, older;
    matchConflictCopies(names, fileName, current, older);

    // Tracked separately because they decide different things: `failed` sets the result, while
    // `removedOne` decides whether the older-form copies are touched.
    bool failed = false;
    bool removedOne = false;
    for (const auto& entry : current) {
        const std::string copy = joinConflictPath(folder, entry);
        // A name that matches but is not a plain file is passed over without counting as a
        // failure, so a folder named like a copy does not make the call return false.
        if (!isPlainFile(copy)) continue;
        log.debug("CONFLICT RESOLUTION: Removing Conflict File : " + copy);
        if (::unlink(copy.c_str()) == 0) {
            removedOne = true;
        } else {
            failed = true;
            log.error(std::string(caller) + " Poco Exception caught : File access error: " + copy + " " +
                      std::strerror(errno));
        }
    }
    // This also runs when current-form copies exist but none could be unlinked; the result is then
    // false even if the older-form removal succeeds.
    if (!removedOne) {
        for (const auto& entry : older) {
            const std::string copy = joinConflictPath(folder, entry);
            if (!isPlainFile(copy)) continue;
            if (::unlink(copy.c_str()) != 0) failed = true;
        }
    }
    return !failed;
}

std::string getLatestConflictFile(const std::string& path) {
    std::string unused;
    return getLatestConflictFile(path, unused);
}

std::string getLatestConflictFile(const std::string& path, std::string& timeText) {
    std::string folder, fileName;
    std::vector<std::string> names;
    if (!splitConflictPath(path, folder, fileName) || !listFolderNames(folder, names)) return "";
    std::vector<std::string> current, older;
    matchConflictCopies(names, fileName, current, older);

    Poco::Timestamp latest = Poco::DateTime(1900, 1, 1, 12, 0, 0).timestamp();
    std::string chosen;
    // With copies modified at 10:00, 12:00 and 12:00, the second replaces the first and the third
    // does not replace the second, because the comparison is strict.
    for (const auto& entry : current) {
        struct stat st;
        if (!isPlainFile(joinConflictPath(folder, entry), &st)) continue;
        const Poco::Timestamp modified = modifiedTime(st);
        if (modified > latest) {
            latest = modified;
            chosen = entry;
        }
    }
    // Older-form names carry no ranking here: the first plain file is taken whatever its time, and
    // the 1900 floor does not apply to it.
    if (chosen.empty()) {
        for (const auto& entry : older) {
            struct stat st;
            if (!isPlainFile(joinConflictPath(folder, entry), &st)) continue;
            latest = modifiedTime(st);
            chosen = entry;
            break;
        }
    }
    if (chosen.empty()) return "";
    timeText = Poco::DateTimeFormatter::format(latest, "%Y-%m-%d %H:%M:%S", Poco::Timezone::tzd());
    return joinConflictPath(folder, chosen);
}

// A missing target is accepted, since lstat then fails and the rename simply creates the file. An
// existing folder or link is refused beforehand, because rename would replace a link itself rather
// than the file it points to.
bool replaceWithConflictCopy(const std::string& copyPath, const std::string& filePath, std::string& why) {
    if (!isPlainFile(copyPath)) {
        why = "the conflict copy is not a plain file";
        return false;
    }
    struct stat st;
    if (::lstat(filePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = "the local item is not a plain file";
        return false;
    }
    if (::rename(copyPath.c_str(), filePath.c_str()) != 0) {
        // errno is read right after the failed rename, before another call can overwrite it.
        why = std::strerror(errno);
        return false;
    }
    return true;
}

std::string openTargetForConflictFile(const std::string& path) {
    std::string folder, name;
    if (!splitConflictPath(path, folder, name)) return path;
    return Brisel::Util::isExecutableType(path, name) ? folder : path;
}

int resolveConflictsWithLocal(const std::vector<std::string>& paths, KwActivityDB* activityDB,
                              const ConflictResolveCallbacks& callbacks) {
    int resolved = 0;
    for (const auto& original : paths) {
        const std::string path = probePath(original);
        if (deleteAllConflicts(path)) {
            // The rows go only once the copies are gone, so a conflict whose removal failed stays
            // listed in the activity data.
            if (activityDB) activityDB->deleteActivitiesForPath(path, ACTIVITY_CONFLICT);
            ++resolved;
        } else if (callbacks.removeFailed) {
            callbacks.removeFailed(path);
        }
    }
    // Posted once after the loop, so a batch of many paths causes one status refresh and one
    // activity reload.
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    postGuiEvent(GUI_RELOAD_ACTIVITY, "", 0);
    return resolved;
}

int resolveConflictsWithRemote(const std::vector<std::string>& paths, KwActivityDB* activityDB,
                               const ConflictResolveCallbacks& callbacks) {
    int resolved = 0;
    for (const auto& original : paths) {
        const std::string path = probePath(original);
        // The copy must be looked up before anything is deleted, since deleteAllConflicts would
        // remove the very version to be kept.
        const std::string copy = getLatestConflictFile(path);
        if (copy.empty()) {
            if (callbacks.copyNotFound) callbacks.copyNotFound(path);
            continue;
        }
        std::string why;
        if (!replaceWithConflictCopy(copy, path, why)) {
            Poco::Logger::root().error("resolveConflictsWithRemote: " + copy + " could not replace " + path +
                                       ": " + why);
            if (callbacks.removeFailed) callbacks.removeFailed(path);
            continue;
        }
        Poco::Logger::root().debug("CONFLICT RESOLUTION: Moving Local File : " + copy + " to " + path);
        // The chosen copy no longer exists under its old name, so only the leftovers are removed.
        // If it was the sole current-form copy, nothing of that form is unlinked and an older-form
        // copy is cleared too.
        deleteAllConflicts(path, "resolveConflictsWithRemote");
        if (activityDB) activityDB->deleteActivitiesForPath(path, ACTIVITY_CONFLICT);
        ++resolved;
    }
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    postGuiEvent(GUI_RELOAD_ACTIVITY, "", 0);
    return resolved;
}

std::string bulkResolveSummary(int resolved, int selected) {
    // 2 of 5 gives "2 of 5 selected conflicts resolved."; 3 of 3 gives the success text, and so
    // does 0 of 0.
    if (resolved >= selected) return translateStd("Selected conflicts resolved successfully.");
    return std::to_string(resolved) + translateStd(" of ") + std::to_string(selected) +
           translateStd(" selected conflicts resolved.");
}

std::vector<std::string> filterConflictPaths(const std::vector<std::string>& all, const std::string& search) {
    if (search.empty()) return all;
    // Only the bytes A to Z are shifted, independent of the locale. Bytes of multi-byte UTF-8
    // characters lie outside that range, so lowering cannot corrupt a path, but "É" and "é" stay
    // different.
    auto lowerAscii = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    const std::string needle = lowerAscii(search);
    std::vector<std::string> out;
    for (const auto& path : all)
        if (lowerAscii(path).find(needle) != std::string::npos) out.push_back(path);
    return out;
}

}  // namespace Sync
}  // namespace Brisel
