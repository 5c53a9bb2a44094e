// Server items that are one item here: on a disk that ignores letter case ("Notes.txt" and
// "NOTES.txt", or anything below "Docs" and "DOCS"), and on any disk two spellings of one name in
// Unicode ("café" composed and decomposed), which this client knows by one composed name. The
// server keeps them apart, this client cannot. A batch of the server's changes is judged as a
// whole: what stays here holds its name, a deletion frees one, and of the items the batch would
// place on one name one keeps it; the others are left out here as the items this client leaves out
// are: never placed, never recorded, so never sent as deleted. A name only this disk has (a file
// made here and not sent yet) holds its name too: the server's item that meets it is a conflict,
// never a deletion.
#pragma once

#include <Poco/UUID.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dunmere/engine/localfs/CaseBlindness.h"

namespace Brisel {
namespace Sync {

struct NamedItem {
    Poco::UUID id;
    std::string path;  // relative local path
};

// What a batch is judged with.
struct CaseBatch {
    // The live stored items, at the paths they are stored at: those the batch brings or deletes, and
    // those whose name here is that of an item the batch places or of a folder on its way, suffice.
    std::vector<NamedItem> stored;
    // The live items the batch brings, at the paths it would place them at. `stored` may hold
    // their ids: those are judged by the batch.
    std::vector<NamedItem> delta;
    // Stored items the batch deletes: their names are freed, unless their file stays here.
    std::set<Poco::UUID> gone;
    // What this client sent itself: the file is here by that name.
    std::set<Poco::UUID> sentFromHere;
    // Items left out before that the batch does not bring: whether they could be placed now. They
    // come after every item of the batch.
    std::vector<NamedItem> waiting;
    // The path as this disk spells it, where something other than the exact path (in NFC) is
    // there by that name; empty otherwise. Unset: the disk is not asked.
    std::function<std::string(const std::string& path)> spelledHere;
    // Whether a stored item that the batch deletes or moves stays at its stored place here all the
    // same (a file changed here since it was synced, a folder that holds something made here).
    // Unset: none does.
    std::function<bool(const Poco::UUID& id)> staysHere;
};

struct CaseLeftOut {
    std::string holder;     // the path that keeps the name here
    bool heldHere = false;  // the holder is a name only this disk has, not one the server has
    // Such a name, and the item's own name, not a folder on its way: the two versions meet as a
    // conflict.
    bool meetsNameHere = false;
    bool operator==(const CaseLeftOut& other) const {
        return holder == other.holder && heldHere == other.heldHere && meetsNameHere == other.meetsNameHere;
    }
};

// The items of the batch and the waiting ones to leave out, by id. An item is left out where its
// path, or a folder on its way, is here the name of something else spelt otherwise. What holds a
// name: stored items the batch leaves alone, or deletes or moves while their file stays; what was
// sent from here; stored items whose change keeps their name here (an edit, a change in letter
// case only, which respells a folder on the way of what the batch places below it); names only
// this disk has. The old place of every other stored item the batch moves is free, whichever
// comes first. Then the batch's stored items that move (an item left out stays where it is stored
// and holds that name), then its new items, each group in path order (of two spellings of one
// name, the composed one first).
std::map<Poco::UUID, CaseLeftOut> caseClashesLeftOut(const CaseRule& rule, const CaseBatch& batch);

}  // namespace Sync
}  // namespace Brisel
