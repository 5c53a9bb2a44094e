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
// A name found by another spelling may be another item's: two server items whose names differ only
// in composition are two items, and a file kept under one spelling is the item recorded by it (or,
// for a name made here, by its composed form). Where the caller says which items hold which
// entries (`HeldElsewhere`), an entry that another item holds is never taken for this one's: the
// path still leads to it, fit for reading only, and `heldBy` names the other item. An entry reached
// by the record's own spelling is asked about too where that spelling is not composed, as the
// composed record of a name saved here decomposed holds that very entry.
//
// Nothing is followed through a symbolic link: the lookup opens each folder on the way without
// following links, and ends at a link or a file on the way, the rest of the path kept as composed,
// so the callers' own link checks refuse it as before. The relative path goes through the safe
// join (joinUnderRoot) first; one it refuses gives an empty path.
#pragma once

#include <Poco/UUID.h>

#include <functional>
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
    // Where the entry the path goes through (or a folder on its way) is another item's: that item's
    // path relative to the root, as its record spells it. The caller must neither delete, move nor
    // write over what the path names.
    std::string heldBy;
    // Whether the caller may act on what the path names as this item's own.
    bool ownEntry() const { return !ambiguous && heldBy.empty(); }
};

// Which item other than the one looked up holds the entry at `onDisk` (relative to the root, as the
// disk spells it), given the record's spelling of the same name, `asRecorded`: that item's path, or
// "" when none does.
using HeldElsewhere = std::function<std::string(const std::string& onDisk, const std::string& asRecorded)>;

// The live stored items of the sync folder (server path) as holders: the entry is held by a row
// whose local path is the entry's spelling or its composed form, other than `asRecorded`, of an
// item other than `self` (the item looked up, when known: its own row may still name another
// spelling of its name).
class KwSyncDB;
HeldElsewhere storedItemsHold(KwSyncDB& db, const std::string& serverFolder,
                              const Poco::UUID& self = Poco::UUID());

// The path of `relative` (names joined by '/', as records hold them) below the sync folder `root`.
PathOnDisk pathOnDisk(const std::string& root, const std::string& relative,
                      const HeldElsewhere& heldElsewhere = HeldElsewhere());

}  // namespace Sync
}  // namespace Brisel
