// What the "Settings" dialog's folder page and the new-server-folder dialog decide: the order of
// the folder list, whether folder changes are locked by a central configuration, which row the
// selection names, the "Stats" column, whether the server supports selective sync, and whether
// a chosen local or server folder may be added next to the stored ones.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "dunmere/engine/db/KwLimitPath.h"

namespace Brisel {
namespace Sync {

// The list order: PATH keys with ASCII letters lowered, compared bytewise (a prefix first).
bool compareFolderRecords(const std::pair<std::string, KwLimitPath>& a,
                          const std::pair<std::string, KwLimitPath>& b);
// A stable sort under compareFolderRecords: keys equal without case keep the order they had.
void sortFolderRecords(KwLimitPathList& folders);

// Folder commands are locked while a central configuration is in force (as the remote check,
// which carries the fetched commands out, reports), remote management is allowed on the page
// (the check box as it is now), and the configuration did not allow users to change folders.
bool isFolderChangeLocked(bool centralConfigInForce, bool remoteManagementChecked,
                          bool userConfigForSyncAllowed);

// The row a selection index names: the index itself when it names a row of a list of `count`
// rows, else -1.
int validFolderSelection(int selected, std::size_t count);

// The list's "Sync Type" and "Sync Permissions" columns, in English (translated where shown).
std::string syncTypeText(int syncType);
std::string syncPermissionsText(int syncPermissions);
// The "Stats" column: the size (two decimals), ", ", the file count and `filesWord` (" files").
std::string folderStatsText(std::int64_t totalSize, std::int64_t totalFiles, const std::string& filesWord);

// Whether the server status's "syncapilevel" allows selective sync: its leading digits (none
// count as 0) read 2 or more. An absent field (present false) does not.
bool selectiveSyncSupported(bool present, const std::string& syncApiLevel);

// Whether `inner` lies inside `outer`: it begins with `outer` (without one trailing separator)
// followed by `separator`. Paths that only share a beginning do not.
bool pathLiesInside(const std::string& inner, const std::string& outer, char separator);

// The refusal of a chosen local folder against the stored folders ("" when it may be added):
// "This folder has already been added" for an equal LOCALPATH, "Selected folder or sub folder
// has already been added" when one lies inside the other. Checked in list order.
std::string checkNewLocalFolder(const std::string& chosen, const KwLimitPathList& stored);
// The same for a chosen server folder against the stored PATHs: "This folder has already been
// added.", "A parent folder for this folder has already been added." or "A sub folder of this
// folder has already been added, remove that sub folder first before re-adding".
std::string checkNewServerFolder(const std::string& chosen, const KwLimitPathList& stored);

// The leading integer of a text as the C library reads it (leading blanks, a sign, digits up to
// the first other character; 0 without digits; clamped to int).
int leadingInteger(const std::string& text);

}  // namespace Sync
}  // namespace Brisel
