/*
 * Decides from its arguments alone how stored folders are ordered and described, when they are
 * locked, and whether a newly chosen one clashes with them. Both clash checks walk the stored
 * list, stop at the first match and share one prefix test for nesting. Labels and refusals are
 * returned as English text marked with N_, so the caller has to translate them.
 */
#include "dunmere/app/settings/logic/FolderRules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

// Lowers only A to Z, so the result does not depend on the locale and the bytes of other UTF-8
// letters stay as they are.
std::string lowerAsciiKey(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The size test keeps a lone "/" from becoming an empty path. One separator goes at most: "/a//"
// becomes "/a/".
std::string withoutOneTrailingSeparator(const std::string& path) {
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        return path.substr(0, path.size() - 1);
    return path;
}

}  // namespace

bool compareFolderRecords(const std::pair<std::string, KwLimitPath>& a,
                          const std::pair<std::string, KwLimitPath>& b) {
    // Strictly less, so keys that differ only in case are false both ways; std::stable_sort needs
    // that to treat them as equal.
    return lowerAsciiKey(a.first) < lowerAsciiKey(b.first);
}

void sortFolderRecords(KwLimitPathList& folders) {
    std::stable_sort(folders.begin(), folders.end(), compareFolderRecords);
}

bool isFolderChangeLocked(bool centralConfigInForce, bool remoteManagementChecked,
                          bool userConfigForSyncAllowed) {
    return centralConfigInForce && remoteManagementChecked && !userConfigForSyncAllowed;
}

int validFolderSelection(int selected, std::size_t count) {
    // With a count of 0 no index passes, so an empty list gives -1.
    return selected >= 0 && static_cast<std::size_t>(selected) < count ? selected : -1;
}

std::string syncTypeText(int syncType) {
    // A value other than 1 reads as two-way.
    return syncType == 1 ? N_("One-way sync (Remote to Local)") : N_("Two-way sync");
}

std::string syncPermissionsText(int syncPermissions) { return syncPermissions == 1 ? N_("Yes") : N_("No"); }

std::string folderStatsText(std::int64_t totalSize, std::int64_t totalFiles, const std::string& filesWord) {
    return shownByteSize(totalSize) + ", " + std::to_string(totalFiles) + filesWord;
}

bool selectiveSyncSupported(bool present, const std::string& syncApiLevel) {
    // Compared as numbers, since as text "10" would sort before "2".
    return present && leadingInteger(syncApiLevel) >= 2;
}

bool pathLiesInside(const std::string& inner, const std::string& outer, char separator) {
    // "/a/b" and "/a/b/" both give the head "/a/b/". "/a/b/c" begins with it; "/a/bc" does not,
    // and neither does "/a/b" itself.
    const std::string head = withoutOneTrailingSeparator(outer) + separator;
    return inner.size() > head.size() - 1 && inner.compare(0, head.size(), head) == 0;
}

std::string checkNewLocalFolder(const std::string& chosen, const KwLimitPathList& stored) {
    for (const auto& entry : stored) {
        const std::string& local = entry.second.localPath;
        // Tested before nesting, because "/a/" also counts as lying inside "/a/" and would get the
        // other message. A chosen "/a/" against a stored "/a" is not equal here and is refused as
        // nested.
        if (chosen == local) return N_("This folder has already been added");
        if (pathLiesInside(chosen, local, '/') || pathLiesInside(local, chosen, '/'))
            return N_("Selected folder or sub folder has already been added");
    }
    return "";
}

std::string checkNewServerFolder(const std::string& chosen, const KwLimitPathList& stored) {
    for (const auto& entry : stored) {
        const std::string& path = entry.second.path;
        if (chosen == path) return N_("This folder has already been added.");
        if (pathLiesInside(chosen, path, '/'))
            return N_("A parent folder for this folder has already been added.");
        if (pathLiesInside(path, chosen, '/'))
            return N_(
                "A sub folder of this folder has already been added, remove that sub folder first before "
                "re-adding");
    }
    return "";
}

int leadingInteger(const std::string& text) {
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // strtol stops at the limits of long, which may be wider than int, so the value is clamped
    // before the cast. "12abc" gives 12.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace Sync
}  // namespace Brisel
