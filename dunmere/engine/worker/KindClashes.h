// The server's items a sync folder leaves out because an item of the other kind holds their name
// here: a file (or a link) where the server has a folder, or on the way of an item the server has
// in a folder of that name, and a folder where the server has a file. Neither is renamed, moved or
// written over. The user's item keeps its name here, and nothing is sent into that name while the
// server's item holds it there; the server's item keeps its name there, never placed and never
// recorded here, so never sent as deleted. (A server file's version also goes beside the folder as
// a conflict copy, as in any conflict.) The rest of the folder syncs both ways.
//
// Kept in the sync database (CONFIG), an entry per item, so that a restart keeps them, and said
// once per name while any entry of it stands. What clears an entry: the item placed here, or
// deleted or skipped by the server (the batch that brings it judges it anew; left out again, it is
// kept anew). Once nothing of the other kind holds the name here (the user's item renamed, moved or
// deleted, or of the server item's kind now), the server is asked to send the item again; once
// asked, not again until it comes or a while has passed. The entries go with their sync folder
// when it is removed from sync.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dunmere/engine/worker/KeptItemEntries.h"

namespace Brisel {
namespace Sync {

class KwSyncDB;

// `holder` is what holds the name here: the item's own place, or a folder's on its way.
struct KindClash : KeptItemEntry {
    // A folder holds a file's place; otherwise a file (or a link) holds a folder's.
    bool holderIsFolder = false;
};

// The entries of one sync folder (its server path).
std::vector<KindClash> kindClashes(KwSyncDB& db, const std::string& serverFolder);
// The entries of every sync folder, by the folder's server path: one read of the database.
std::map<std::string, std::vector<KindClash>> kindClashesByFolder(KwSyncDB& db);
// Keeps (or replaces) the entry; true once the database holds it (read back).
bool keepKindClash(KwSyncDB& db, const std::string& serverFolder, const KindClash& entry);
void forgetKindClash(KwSyncDB& db, const std::string& serverFolder, const Poco::UUID& id);

// What keeps the server's item at `relative` below the sync folder `root` (a folder when
// `serverFolder`, else a file) from being placed: the relative path of the first item on its way
// that is not a folder (its own place included, for a folder; a link is not a folder), or of a
// folder at its own place (for a file); `holderIsFolder` says which. Empty when nothing does: every
// item on the way is a folder and what is at its place, if anything, is of its kind.
// `knownFolder`, when given, names relative paths known to be folders reached through folders
// alone (made or checked already): the disk is asked only below them.
std::string kindClashHolder(const std::string& root, const std::string& relative, bool serverFolder,
                            bool& holderIsFolder,
                            const std::function<bool(const std::string&)>& knownFolder = {});
// Whether the entry's holder still holds the name in the sync folder `root`: it is there, and of
// the kind it was.
bool kindClashStands(const std::string& root, const KindClash& entry);
// What the user is told of the name the entry's holder keeps, once.
std::string kindClashText(const KindClash& entry);

}  // namespace Sync
}  // namespace Brisel
