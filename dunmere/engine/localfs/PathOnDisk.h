// A record's local path as the disk spells it. Records and the server know every local name in its
// composed Unicode form (NFC), but a disk keeps a name as it was written: a file copied from some
// other systems is named decomposed ("e" and a combining accent), and its composed path then names
// nothing. Whatever opens, stats, renames, deletes or writes over an item by a path built from a
// record finds the item's path here.
//
// The composed path is taken as it is when the disk has it, or when no name in it can be spelt
// otherwise (plain ASCII): the common case costs one lstat at most, and none for ASCII. Otherwise
// each name is looked up in its folder in turn; where the composed spelling is missing there, the
// entry whose composed form it is takes its place. A name with no such entry, and everything below
// it, keeps its composed spelling: that is where a new item is made.
//
// Nothing is followed through a symbolic link: the lookup opens each folder on the way without
// following links, and ends at a link or a file on the way, the rest of the path kept as composed,
// so the callers' own link checks refuse it as before. The relative path goes through the safe
// join (joinUnderRoot) first; one it refuses gives an empty path.
#pragma once

#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

struct PathOnDisk {
    // root + "/" + the names as the disk holds them; "" when the safe join refuses the path.
    std::string path;
    // Set where a name's composed spelling is missing and its folder holds two or more entries of
    // that composed form: which one the record's item is cannot be told. `path` then goes through
    // the first one listed (the one a scan takes for the item), which is fit for reading only; the
    // caller must neither delete nor write over it. `lookAlikes` are the full paths of the entries
    // of the first such folder, as listed.
    bool ambiguous = false;
    std::vector<std::string> lookAlikes;
};

// The path of `relative` (names joined by '/', as records hold them) below the sync folder `root`.
PathOnDisk pathOnDisk(const std::string& root, const std::string& relative);

}  // namespace Sync
}  // namespace Brisel
