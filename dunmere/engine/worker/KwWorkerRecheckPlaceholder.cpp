// A stand-in for the recheck request, so that the transfer outcomes link before the sync
// protocol requests are in this tree. Weak: the real definition replaces it. Delete this file
// once that definition is here.
#include "dunmere/engine/worker/KwWorker.h"

namespace Brisel {
namespace Sync {

__attribute__((weak)) bool KwWorker::doRecheckRecord(const std::string&) { return true; }

}  // namespace Sync
}  // namespace Brisel
