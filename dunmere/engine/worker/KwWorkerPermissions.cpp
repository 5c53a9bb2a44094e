// The permission sync of one folder: the folder's access lists between the server and the local
// copy. The server pass calls it after a saved EndSync of a folder that syncs permissions; this
// build carries no permission backend for it yet, so it does nothing and reports nothing.
#include "dunmere/engine/worker/KwWorker.h"

namespace Brisel {
namespace Sync {

bool KwWorker::doPermissionSync(const std::string& /*serverFolder*/) { return true; }

}  // namespace Sync
}  // namespace Brisel
