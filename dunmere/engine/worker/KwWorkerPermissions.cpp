// The permission sync of one folder: the folder's access lists between the server and the local
// copy. The server pass calls it after a saved EndSync of a folder that syncs permissions and
// does not look at its result. Without a permission backend there is nothing to carry, so it
// does nothing.
#include "dunmere/engine/worker/KwWorker.h"

namespace Brisel {
namespace Sync {

bool KwWorker::doPermissionSync(const std::string& /*serverFolder*/) { return true; }

}  // namespace Sync
}  // namespace Brisel
