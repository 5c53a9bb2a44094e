/*
 * Calls the registration function of each endpoint group in turn, so that they all add their
 * routes to the one router passed in; the control groups declared beside them are not called here.
 */
#include "Endpoints.h"

namespace testserver {

void registerApiEndpoints(Router& router) {
    registerSignInEndpoints(router);
    registerStatusEndpoints(router);
    registerRmcEndpoints(router);
    registerExplorerEndpoints(router);
    registerListingEndpoints(router);
    registerLockEndpoints(router);
    registerShareEndpoints(router);
    registerMetadataEndpoints(router);
    registerEmailEndpoints(router);
    registerAclEndpoints(router);
    registerFavoriteEndpoints(router);
    registerTransferEndpoints(router);
    registerSyncEndpoints(router);
}

}  // namespace testserver
