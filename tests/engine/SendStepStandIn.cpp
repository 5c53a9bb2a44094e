// The worker's send step is not part of the engine in this build: the loop's tests link this
// stand-in, which sends nothing and reports a failed send. Tests that need real uploads ask
// sendStepIsStandIn() and skip.
#include "dunmere/engine/worker/KwWorker.h"

namespace dunmere::test {
bool sendStepIsStandIn() { return true; }
}  // namespace dunmere::test

namespace Brisel {
namespace Sync {

__attribute__((weak)) bool KwWorker::doSendFiles(const std::string& /*localFolder*/,
                                                 const std::string& /*serverFolder*/) {
    return false;
}

}  // namespace Sync
}  // namespace Brisel
