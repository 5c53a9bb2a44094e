// The removal of a folder that goes because it is empty (a folder the server deleted or moved
// away, whose items have left here). Whether it is empty is read from the disk, and the user may
// save into it at any moment after that read: so it is removed only while it is still empty, by
// rmdir(2), which the kernel refuses for a folder holding anything. Nothing here deletes
// recursively; a folder that holds anything when it is removed stays, with what it holds.
//
// Free functions, safe on any thread; they touch nothing but the folder named.
#pragma once

#include <functional>
#include <string>

namespace Brisel {
namespace Sync {

// Whether `name` is one of the files the system drops into folders by itself ("Thumbs.db",
// "desktop.ini"): such a file, if a regular file, does not keep a folder.
bool isSystemDroppedName(const std::string& name);

enum class EmptiedFolderRemoval {
    removed,   // the folder is gone
    notEmpty,  // it holds something (found, or put in it before the removal): it stays as it is
    failed,    // it could not be removed (not a folder, a link, busy, a Trash that took nothing)
};

// Removes the folder `path` only while it holds nothing but files the system dropped into it.
// Those go first (to the Trash when `toTrash`, else for good), then the folder with rmdir(2): a
// file or folder put in it meanwhile makes that fail, and the folder stays. The folder itself
// never goes to the Trash: empty, there is nothing in it to keep. `beforeRemoval`, when given, is
// called just before the rmdir (tests land a save there). `error` (when given) says why on failure.
EmptiedFolderRemoval removeFolderWhileEmpty(const std::string& path, bool toTrash,
                                            const std::function<void()>& beforeRemoval = {},
                                            std::string* error = nullptr);

}  // namespace Sync
}  // namespace Brisel
