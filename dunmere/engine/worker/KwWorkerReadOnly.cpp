// Read-only items of the send step: items the user may only read on the server that were
// changed or deleted locally are put back as the server has them before anything is sent.
#include "dunmere/engine/worker/KwWorker.h"

namespace Brisel {
namespace Sync {

bool KwWorker::handleReadOnlyFiles(const std::string& /*localFolder*/) {
    // The read-only step fills this in; until then the send step goes on with the list as the
    // scan left it.
    return true;
}

}  // namespace Sync
}  // namespace Brisel
