// The program's data folder holds both databases, whose CONFIG table keeps the account's
// credentials: it must be the owner's alone.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// Creates the folder and its missing parents with mode 0700 (whatever the umask) and sets an
// existing folder that the user owns to 0700. False when the path cannot be made a folder of
// ours (it is a file, it belongs to someone else, or creating it fails); the reason is logged on
// "Sync".
bool preparePrivateFolder(const std::string& path);

// The identity of a local folder as rename pairing compares it: device number, the high and the
// low 32 bits of the inode number, in decimal, joined by ";". Empty when the path is not a
// folder that can be examined.
std::string readFolderIdentity(const std::string& path);

}  // namespace Sync
}  // namespace Brisel
