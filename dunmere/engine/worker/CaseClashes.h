// Server items that are one item on a disk that ignores letter case ("Notes.txt" and "NOTES.txt",
// or anything below "Docs" and "DOCS"): the server keeps them apart, the disk cannot. One keeps
// the name here; the others are left out here as the items this client leaves out are: never
// placed, never recorded, so never sent as deleted.
#pragma once

#include <Poco/UUID.h>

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

// The live items of a delta to leave out: those whose path, or a folder on its way, is here the
// name of another item spelt otherwise. The stored live items the delta does not bring keep their
// names; then the delta's items of ids already stored (a rename, an edit), then its new ones, each
// group in path order. `stored` may hold ids the delta brings: those are judged by the delta. The
// items of `sentFromHere` (what this client sent: the file is here by that name) are never left
// out. By id, the path of the item that keeps the name.
std::map<Poco::UUID, std::string> caseClashesLeftOut(const CaseRule& rule,
                                                     const std::vector<NamedItem>& stored,
                                                     const std::vector<NamedItem>& delta,
                                                     const std::set<Poco::UUID>& sentFromHere = {});

}  // namespace Sync
}  // namespace Brisel
