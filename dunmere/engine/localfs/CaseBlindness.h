// Disks that ignore letter case (exFAT and vfat, as most USB sticks carry, and an ext4 folder with
// case folding on): there "Report.txt" and "report.txt" are one file. What such a disk holds is
// named as the names fold (CaseRule::key), so that two names the disk takes for one are never
// taken for two items, and a name changed in letter case only is never taken for a deletion.
//
// The file system is asked once for each sync folder and each mount point inside it, when the
// folder is checked (CaseRule::of). The probe only reads: it never creates a name to find out.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Brisel {
namespace Sync {

// Whether the file system of `folder` takes names that differ only in letter case for one name:
// exFAT and vfat (by the file system's type, through FUSE by the type of the device it reads), a
// folder with the case-folding flag, or any other where an entry's name in another case finds the
// entry itself.
bool folderIgnoresCase(const std::string& folder);

// What the disks of one sync folder say of letter case: the folder's own and that of each mount
// point below it.
class CaseRule {
public:
    CaseRule() = default;  // letter case counts everywhere
    // `mountsBelow`: relative paths of mount points below the folder with what their disks say.
    CaseRule(bool rootIgnoresCase, std::vector<std::pair<std::string, bool>> mountsBelow);
    // Asks the file systems of `root` and of the mount points below it.
    static CaseRule of(const std::string& root);

    // Whether anything below the folder lies on a disk that ignores case.
    bool anywhere() const;
    // Whether the names in the folder at `relativeFolder` ("" for the sync folder) ignore case.
    bool ignoresCaseIn(const std::string& relativeFolder) const;
    // The name the disk knows the item at `relativePath` by: each part folded where the folder
    // holding it ignores case. Two paths with the same key are one item here.
    std::string key(const std::string& relativePath) const;
    // Whether `a` and `b` differ and are one item here.
    bool sameItemHere(const std::string& a, const std::string& b) const { return a != b && key(a) == key(b); }

private:
    // With the first `mountsUsed` mounts only (the shallower ones).
    bool ignoresCaseInKey(const std::string& folderKey, std::size_t mountsUsed) const;
    std::string keyWith(const std::string& relativePath, std::size_t mountsUsed) const;

    bool root_ = false;
    std::vector<std::pair<std::string, bool>> mounts_;  // shallower first
    std::vector<std::string> mountKeys_;                // the key of each mount point's path
};

}  // namespace Sync
}  // namespace Brisel
