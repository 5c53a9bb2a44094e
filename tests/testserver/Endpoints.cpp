#include "Endpoints.h"

namespace testserver {

void registerApiEndpoints(Router& router) {
    registerSignInEndpoints(router);
    registerStatusEndpoints(router);
    registerRmcEndpoints(router);
    registerTransferEndpoints(router);
}

}  // namespace testserver
