// A sync folder's identity file: its name, how it is read and written, and the form of the id it
// holds (RootGuard.h tells why a folder carries one).
#pragma once

#include <string>
#include <vector>

#include "dunmere/engine/localfs/MountTable.h"

namespace Brisel {
namespace Sync {

// The marker's file name. The skip rules refuse it and the form of its temporary file (the name,
// a dot and six letters or digits), at any depth and both ways; every other name syncs. Letter
// case does not count: a disk that ignores it takes ".Dunmere-Folder-Id" for the marker itself.
extern const char* const kFolderMarkerName;
bool isFolderMarkerName(const std::string& name);
// Whether any '/'-separated part of `relativePath` (a path below a sync folder) is named like the
// marker. Such an item is never placed from the server nor sent from the disk, however deep: a
// server folder of the marker's name cannot be made where the marker lies, and one made further
// down would be a folder the scan never reads, so its files would never go up.
bool hasFolderMarkerPart(const std::string& relativePath);

// What is found of the marker in `folder`. It is opened without following a link and without
// blocking, and only a regular file of a few bytes is read: a FIFO or a device in its place never
// hangs the scan. A file that holds anything but an id in its canonical form and at most one line
// end holds no id (NO_ID) and counts as no marker.
struct MarkerRead {
    enum State { ABSENT, VALID, UNREADABLE, NO_ID } state = ABSENT;
    std::string id;
    std::string error;  // why it could not be read
};
MarkerRead readMarker(const std::string& folder);

// A folder as a step checks it or writes through it. A disk unmounted while a step runs leaves the
// bare folder below it at the path: written there, an identity file would make that folder pass
// for the one checked, and the id kept for it would make the disk, once it is back, lack its
// identity file for good. So the marker a step reads, the disk it weighs and the identity file it
// writes are those of the folder it opened, whatever lies at the path by then; and what a step
// keeps of the folder it keeps only while the path still leads to it. The sync folder itself may
// be a link the user chose: its target is opened, and the device, inode and mount read through the
// open folder tie it to what the step checked.
// An open folder keeps its disk busy: a user's unmount is refused while it is open. So a step
// holds it only while it reads or writes through it, and between its look and its write opens it
// again with the place it checked: open only while the path still leads to that folder.
class CheckedFolder {
public:
    explicit CheckedFolder(const std::string& path);
    // The folder a step checked earlier (at `checked`), opened again to act on it: open only while
    // `path` leads to that folder, on the same mount; otherwise closed, and leftItsPath() where a
    // folder had been checked there.
    CheckedFolder(const std::string& path, const FolderPlace& checked);
    ~CheckedFolder();
    CheckedFolder(const CheckedFolder&) = delete;
    CheckedFolder& operator=(const CheckedFolder&) = delete;

    const std::string& path() const { return m_path; }
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Where the open folder lies (unknown when it could not be opened).
    const FolderPlace& place() const { return m_place; }
    FolderDisk disk(const std::vector<MountEntry>& table) const { return folderDiskAt(m_fd, table); }
    // The path still leads to this folder, on its mount: nothing was mounted on it or taken from
    // under it since it was opened.
    bool stillAtPath() const;
    // Opened again for a place checked before, the path led elsewhere (a disk mounted or unmounted
    // since the look): nothing may be written or kept for the folder checked.
    bool leftItsPath() const { return m_left; }

private:
    std::string m_path;
    int m_fd = -1;
    FolderPlace m_place;
    bool m_left = false;
};
MarkerRead readMarker(const CheckedFolder& folder);
// The marker's id in `folder`; false when there is no marker or it cannot be read or holds no id.
bool readFolderMarker(const std::string& folder, std::string& id);
// What the log says of a marker in `folder` that holds no id.
std::string markerWithoutIdMessage(const std::string& folder);
// Writes `id` as the marker of the open folder atomically (a temporary file in it, synced, renamed
// into place), then checks that the path still leads to it. WRITTEN: the marker is in place.
// REFUSED: the folder took no file (a read-only or full disk, no folder open); `error` says why.
// MOVED: the folder left its path since it was checked or while it was written (its disk
// unmounted): nothing is written, or the file just written is taken away again, and nothing of it
// may be kept.
enum class MarkerWrite { WRITTEN, REFUSED, MOVED };
MarkerWrite writeFolderMarker(const CheckedFolder& folder, const std::string& id, std::string& error);
std::string newFolderId();
// Whether the text is an id as newFolderId writes it: 8-4-4-4-12 lower-case hex digits, nothing more.
bool validId(const std::string& id);

// Whether this is the first time in this process that a marker could not be written into `folder`
// on the mount it lies on now: a read-only disk refuses it at every check, and is said once for
// each mount of it.
bool firstMarkerRefusalOnMount(const std::string& folder);

}  // namespace Sync
}  // namespace Brisel
