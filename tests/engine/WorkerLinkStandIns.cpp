// Weak stand-ins for worker members that live with other steps of the worker, so that a test
// program links the worker whether or not those steps are in the library. A real definition in
// the library takes precedence over these whenever its file is linked in.
#include <Poco/Exception.h>

#include "dunmere/engine/worker/KwWorker.h"

namespace Brisel {
namespace Sync {

__attribute__((weak)) ActiveThreadContext KwWorker::transferFile(const ActiveThreadContext&) {
    throw Poco::NotImplementedException("KwWorker::transferFile");
}

}  // namespace Sync
}  // namespace Brisel
