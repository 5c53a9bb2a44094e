// The endpoint files of the test server. Each registers its routes with the router; a new group
// of endpoints is a new file under endpoints/ plus one line in registerApiEndpoints.
#pragma once

#include "Router.h"

namespace testserver {

// The server's API, on the main listener.
void registerApiEndpoints(Router& router);
// The control API for tests, on the control listener.
void registerControlEndpoints(Router& router);

void registerSignInEndpoints(Router& router);
void registerStatusEndpoints(Router& router);
void registerRmcEndpoints(Router& router);
void registerTransferEndpoints(Router& router);
void registerTransferControlEndpoints(Router& router);

// Remote operations: files and folders, listings, locks, share links and profiles, metadata,
// e-mail, access lists, favourites, and their control endpoints.
void registerExplorerEndpoints(Router& router);
void registerListingEndpoints(Router& router);
void registerLockEndpoints(Router& router);
void registerShareEndpoints(Router& router);
void registerMetadataEndpoints(Router& router);
void registerEmailEndpoints(Router& router);
void registerAclEndpoints(Router& router);
void registerFavoriteEndpoints(Router& router);
void registerRemoteOpsControlEndpoints(Router& router);

// The sync protocol ("/app/sync/...") and the control endpoints that play another device.
void registerSyncEndpoints(Router& router);
void registerSyncControlEndpoints(Router& router);

}  // namespace testserver
