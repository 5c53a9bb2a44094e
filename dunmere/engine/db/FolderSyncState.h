// A sync folder the server pass processes this time, as the status check lists it.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

struct FolderSyncState {
    std::string name;         // the folder's name as the server lists it
    bool skipDetect = false;  // the server's "skipdetect" was "1"
};

}  // namespace Sync
}  // namespace Brisel
