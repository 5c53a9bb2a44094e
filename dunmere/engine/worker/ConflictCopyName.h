// The shape of a conflict copy's name, shared by the worker (which makes and replaces copies) and
// the desktop program's conflict dialogs (which find, remove and pick them), so that both agree
// on what is a copy of which file.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// Whether `entry` (a name, NFC) is named `prefix` + anything + ")" (+ "." + ext): the shape in
// which a copy of a file whose name splits into base and ext is written, with `prefix` the base
// followed by the marker ("(Conflict_", or a longer form of it). "data(Conflict_x).txt" is not a
// copy of "a.txt", nor is "a(Conflict_x).txt.bak".
bool isConflictCopyName(const std::string& entry, const std::string& prefix, const std::string& ext);

}  // namespace Sync
}  // namespace Brisel
