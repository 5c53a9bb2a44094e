// The program's data folder holds both databases, whose CONFIG table keeps the account's
// credentials: it must be the owner's alone.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace Platform {
class FileLock;
}

namespace Brisel {
namespace Sync {

// Creates the folder and its missing parents with mode 0700 (whatever the umask) and sets an
// existing folder that the user owns to 0700. False when the path cannot be made a folder of
// ours (it is a file, it belongs to someone else, or creating it fails); the reason is logged on
// "Sync".
bool preparePrivateFolder(const std::string& path);

// The file in the data folder that an engine holds locked while it has the folder's databases
// open: "dunmere.lock".
extern const char* const kDataFolderLockName;

// Why an engine may not open a data folder: another engine (the service, the account tool or the
// desktop program) holds the folder's lock, or the lock cannot be taken. what() says which, for
// the user.
class DataFolderLocked : public std::runtime_error {
public:
    DataFolderLocked(bool heldElsewhere, const std::string& why)
        : std::runtime_error(why), heldElsewhere_(heldElsewhere) {}
    bool heldElsewhere() const { return heldElsewhere_; }

private:
    bool heldElsewhere_;
};

// Takes the exclusive lock of a data folder that preparePrivateFolder made the user's own, for as
// long as the returned object lives. The per-user instance lock depends on the environment
// ($XDG_RUNTIME_DIR, $HOME); this one does not, so two engines started from different
// environments never open one pair of databases at once. Throws DataFolderLocked.
std::unique_ptr<Platform::FileLock> lockDataFolder(const std::string& path);

// The identity of a local folder as rename pairing compares it: device number, the high and the
// low 32 bits of the inode number, in decimal, joined by ";". Empty when the path is not a
// folder that can be examined.
std::string readFolderIdentity(const std::string& path);

}  // namespace Sync
}  // namespace Brisel
