// The desktop program's sync folder: creating and decorating it, its Desktop shortcut and
// file-manager entry, and copying an old sync folder's files into a new one.
//
// On this system the decorations are: "desktop.ini" (written as it is, for clients that read it
// from a shared folder), the folder's "sync.ico", a freedesktop link file on the Desktop, and a
// GTK bookmark (the file managers' side pane) named after the product.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// Creates the folder (and missing parents); a folder without "desktop.ini" gets it, the icon
// and the Desktop shortcut. The file-manager entry is registered every time. False (logged) when
// the folder or its "desktop.ini" cannot be made.
bool createSyncFolder(const std::string& folder, const std::string& resourceFolder);

// Writes a freedesktop link file ("Type=Link") at `linkFile` that opens `target`, with
// `description` as its comment. False when it cannot be written.
bool createShortcut(const std::string& target, const std::string& linkFile, const std::string& description);

// Copies the source folder's tree into destination parent + the source's last name (a file
// source: into the parent), leaving the source as it is. "desktop.ini" and "sync.ico" are left
// out; copies take the source file's modification time. A different file already at a
// destination is never overwritten: the incoming one goes beside it under the conflict-copy name
// ("name(Conflict_<date time>).ext"). Symbolic links are not followed or copied. False when
// something could not be copied (what was copied stays), and when the destination lies inside
// the source.
bool copyFolderContents(const std::string& source, const std::string& destinationParent);

// Pins the folder in the file managers' side pane: a GTK bookmark "file://<folder> <product>",
// added once; an entry of the product for another folder is moved to this one. Never throws;
// a failure is logged.
void registerNavigationPane(const std::string& folder);

// The "file://" URI of a local path.
std::string fileUri(const std::string& path);

// The GTK bookmarks file ($XDG_CONFIG_HOME/gtk-3.0/bookmarks).
std::string gtkBookmarksFile();

}  // namespace Sync
}  // namespace Brisel
