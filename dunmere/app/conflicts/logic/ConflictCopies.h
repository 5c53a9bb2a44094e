// Finding, removing and picking a file's conflict copies on the local disk, and resolving a
// conflict with one version or the other. Used by both conflict dialogs and the activity views;
// wx-free, GUI thread, no database besides the activity rows the resolve loops remove.
//
// A copy of "report.txt" is named "report(Conflict_<stamp>).txt" or
// "report(Conflict_Read-Only_<stamp>).txt" exactly as the worker names it (ConflictCopyName.h
// decides), or in the older form "Conflict_report.txt"; a user's "report(Conflict_ mine).txt" is
// never taken for one. Names are matched in NFC and acted on as stored, so a
// copy whose stored name is decomposed is still found and removed. Only plain files count: a
// folder or a symbolic link named like a copy is never removed or moved over the file. A copy of
// another file ("ba(Conflict_...).txt" for "a.txt") is never touched.
//
// Paths are native local paths ('/' separated, no long-path prefix).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dunmere/engine/worker/ConflictCopyName.h"

namespace Brisel {
namespace Sync {

class KwActivityDB;

// The path unchanged (its existence is looked at and nothing depends on it).
std::string probePath(const std::string& path);

// Whether `entry` is the file's copy in the older form ("Conflict_" + the file's name).
bool isOlderConflictCopyOf(const std::string& entry, const std::string& fileName);

// Removes every conflict copy of the file; the older-form copy only when no current-form copy
// was removed. True when nothing failed (also when there was nothing to remove); false when the
// folder cannot be listed (nothing removed) or a removal failed (the others are still tried).
// `caller` names the function in the error log line.
bool deleteAllConflicts(const std::string& path, const char* caller = "deleteAllConflicts");

// The newest copy by modification time (the first listed of equal ones; only times after
// 1900-01-01 12:00:00 UTC count), else the older-form copy, else "". When a copy is returned,
// `timeText` gets its modification time in local time as "%Y-%m-%d %H:%M:%S".
std::string getLatestConflictFile(const std::string& path);
std::string getLatestConflictFile(const std::string& path, std::string& timeText);

// Puts the copy in the file's place (one rename in the folder: the file holds either its old or
// the copy's content, never a mix; the copy's time and mode come with it). False, with the
// reason, when the copy is not a plain file or the rename failed; nothing changed then.
bool replaceWithConflictCopy(const std::string& copyPath, const std::string& filePath, std::string& why);

// What to hand to the desktop's opener for a conflict file: the file itself, or its folder when
// the file is of a type that runs rather than opens (the copy came from the server).
std::string openTargetForConflictFile(const std::string& path);

// ---- Resolving many conflicts (the bulk dialog) ---------------------------------------------

struct ConflictResolveCallbacks {
    // The copies of the path could not be removed (or the newest could not be moved).
    std::function<void(const std::string& path)> removeFailed;
    // No copy to put in place of the file.
    std::function<void(const std::string& path)> copyNotFound;
};

// Resolves each path in order, keeping the local file: its copies are removed and its conflict
// rows (type 3) deleted. Failures are reported per path and the loop goes on. Posts
// GUI_REFRESH_STATUS and GUI_RELOAD_ACTIVITY at the end, whatever the count. Returns the number
// of paths resolved. `activityDB` may be null (no rows to delete).
int resolveConflictsWithLocal(const std::vector<std::string>& paths, KwActivityDB* activityDB,
                              const ConflictResolveCallbacks& callbacks);
// The same keeping the server's version: the newest copy replaces the file, the other copies
// are removed and the rows deleted.
int resolveConflictsWithRemote(const std::vector<std::string>& paths, KwActivityDB* activityDB,
                               const ConflictResolveCallbacks& callbacks);

// The bulk dialog's closing text: "Selected conflicts resolved successfully." when every
// selected path was resolved, else "<resolved> of <selected> selected conflicts resolved.".
std::string bulkResolveSummary(int resolved, int selected);

// The paths that contain `search`, ASCII letters compared without case (other bytes as they
// are), in order; all of them for an empty search.
std::vector<std::string> filterConflictPaths(const std::vector<std::string>& all, const std::string& search);

}  // namespace Sync
}  // namespace Brisel
