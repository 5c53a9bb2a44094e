#include "Endpoints.h"

namespace testserver {

void registerApiEndpoints(Router& router) {
    registerSignInEndpoints(router);
    registerStatusEndpoints(router);
    registerRmcEndpoints(router);
}

}  // namespace testserver
