// A sync folder's identity file: its name, how it is read and written, and the form of the id it
// holds (RootGuard.h tells why a folder carries one).
#pragma once

#include <string>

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
// The marker's id in `folder`; false when there is no marker or it cannot be read or holds no id.
bool readFolderMarker(const std::string& folder, std::string& id);
// What the log says of a marker in `folder` that holds no id.
std::string markerWithoutIdMessage(const std::string& folder);
// Writes `id` as the folder's marker atomically (temporary file in the folder, synced, renamed);
// false with `error` set when it cannot.
bool writeFolderMarker(const std::string& folder, const std::string& id, std::string& error);
std::string newFolderId();
// Whether the text is an id as newFolderId writes it: 8-4-4-4-12 lower-case hex digits, nothing more.
bool validId(const std::string& id);

// Whether this is the first time in this process that a marker could not be written into `folder`
// on the mount it lies on now: a read-only disk refuses it at every check, and is said once for
// each mount of it.
bool firstMarkerRefusalOnMount(const std::string& folder);

}  // namespace Sync
}  // namespace Brisel
