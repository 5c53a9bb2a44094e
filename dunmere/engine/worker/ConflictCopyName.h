// The shape of a conflict copy's name, shared by the worker (which makes and replaces copies),
// the local scan (which holds back a file while its copy waits) and the desktop program's
// conflict dialogs (which find, remove and pick copies), so that all of them agree on what is a
// copy of which file.
//
// The copy of "report.txt" whose server version was modified at 14:05:09 on 2 March 2024 (local
// time) is "report(Conflict_2024-03-02 14-05-09).txt": the name up to its last '.', the marker,
// the stamp, ")" and the '.' with the extension. Only that exact form counts: a name of the user's
// own such as "report(Conflict_ notes I kept).txt" is not a copy and must never be removed as one.
//
// A name without a '.' gets no '.' after the ")" ("Makefile(Conflict_<stamp>)"), while a name that
// ends in '.' keeps it there ("a." gets "a(Conflict_<stamp>).") so that "a" and "a." never share a
// copy: every copy name belongs to one original only.
#pragma once

#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

// Whether `text` is a stamp as the worker writes it: a valid date and time formatted
// "%Y-%m-%d %H-%M-%S" (four-digit year, two digits for everything else).
bool isConflictStamp(const std::string& text);

// The name of the copy of `fileName` (NFC) with the given stamp, in the read-only form
// ("(Conflict_Read-Only_") when `readOnly`.
std::string conflictCopyName(const std::string& fileName, const std::string& stamp, bool readOnly);

enum class ConflictCopyForm {
    none,      // not a copy of the file
    plain,     // base + "(Conflict_" + stamp + ")" ...
    readOnly,  // base + "(Conflict_Read-Only_" + stamp + ")" ...
    tagged,    // base + "(Conflict_" + one of the given tags + "_" + stamp + ")" ...
    older,     // "Conflict_" + the file's name (an older form, no stamp)
};

// Which form of copy of the file named `fileName` the folder entry `entry` is; both are compared
// in NFC. `tags` names the further forms that count (the worker's earlier copies that carry an
// account or profile name); none by default.
ConflictCopyForm conflictCopyForm(const std::string& entry, const std::string& fileName,
                                  const std::vector<std::string>& tags = {});

// Whether `entry` is a copy of `fileName` in the current form (plain or read-only).
bool isConflictCopyOf(const std::string& entry, const std::string& fileName);

// Whether `folder` was listed and holds no plain file that is a copy of the file named
// `fileName` (in the current or the older form). False when the folder cannot be listed: a folder
// on a disk that is away tells nothing about its copies.
bool conflictCopyGoneFrom(const std::string& folder, const std::string& fileName);

}  // namespace Sync
}  // namespace Brisel
