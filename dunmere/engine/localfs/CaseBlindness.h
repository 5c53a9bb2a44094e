// Disks that ignore letter case (exFAT and vfat, as most USB sticks carry, and an ext4 folder with
// case folding on): there "Report.txt" and "report.txt" are one file. What such a disk holds is
// named as the names fold (CaseRule::key), so that two names the disk takes for one are never
// taken for two items, and a name changed in letter case only is never taken for a deletion. Each
// disk folds as it does: exFAT and vfat letter by letter, a case-folded ext4 folder as Unicode
// folds case; two names such a disk keeps apart are two items.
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

// How a disk compares names.
enum class NameFolding {
    None,  // letter case counts (spellings of one name in Unicode are still one name)
    // exFAT and vfat: each letter is compared in upper case, one code unit to one, as the table a
    // stick is made with maps it (stickUpper): "ß" and "ss" stay two names, and so do letters the
    // table does not know ("ǅ" and "Ǆ", "ı" and "I"). A vfat disk is folded with the same table.
    Letters,
    // An ext4 folder with case folding (the kernel's Unicode case fold: "ß" is "ss"), and a disk
    // that ignores case in a way not known here, folded as widely.
    Full,
};

// The name `name` is known by on a disk that compares names as `folding` says: two names with the
// same result are one name there. This client knows a name and its other spellings in Unicode (its
// NFC form, its decomposed form) as one name, and the disk holds a name made here in whichever
// spelling it was made: two names are one where any of their spellings are one on the disk ("ǰ"
// and "J" with a combining caron on a stick, as "j" with that caron is "ǰ" decomposed; the Kelvin
// sign, whose NFC form is "K", and "K" anywhere).
std::string foldName(NameFolding folding, const std::string& name);

// How the file system of `folder` compares names: exFAT and vfat (by the file system's type,
// through FUSE by the type of the device it reads) fold letters, a folder with the case-folding
// flag folds as Unicode does, and so does any other where an entry's name in another case finds
// the entry itself.
NameFolding folderNameFolding(const std::string& folder);
// Whether the file system of `folder` takes names that differ only in letter case for one name.
bool folderIgnoresCase(const std::string& folder);

// What the disks of one sync folder say of letter case: the folder's own and that of each mount
// point below it.
class CaseRule {
public:
    CaseRule() = default;  // letter case counts everywhere
    // `mountsBelow`: relative paths of mount points below the folder with how their disks fold.
    CaseRule(NameFolding root, std::vector<std::pair<std::string, NameFolding>> mountsBelow);
    // Asks the file systems of `root` and of the mount points below it.
    static CaseRule of(const std::string& root);

    // Whether anything below the folder lies on a disk that ignores case.
    bool anywhere() const;
    // Whether the names in the folder at `relativeFolder` ("" for the sync folder) ignore case, and
    // how they fold.
    bool ignoresCaseIn(const std::string& relativeFolder) const {
        return foldingIn(relativeFolder) != NameFolding::None;
    }
    NameFolding foldingIn(const std::string& relativeFolder) const;
    // The name the item at `relativePath` is known by here: each part folded as the disk holding it
    // folds names, and in one Unicode spelling on every disk. Two paths with the same key are one
    // item here.
    std::string key(const std::string& relativePath) const;
    // Whether `a` and `b` differ and are one item here.
    bool sameItemHere(const std::string& a, const std::string& b) const { return a != b && key(a) == key(b); }

private:
    // With the first `mountsUsed` mounts only (the shallower ones).
    NameFolding foldingInKey(const std::string& folderKey, std::size_t mountsUsed) const;
    std::string keyWith(const std::string& relativePath, std::size_t mountsUsed) const;

    NameFolding root_ = NameFolding::None;
    std::vector<std::pair<std::string, NameFolding>> mounts_;  // shallower first
    std::vector<std::string> mountKeys_;                       // the key of each mount point's path
};

}  // namespace Sync
}  // namespace Brisel
