// The permission importer: copies the access lists of a local folder tree up to the server, once,
// on the user's request. Every folder of the tree that also exists on the server gets its local
// list, normalised, as its server ACL. Files are never sent. This is the only way local
// permissions reach the server; the sync itself only brings them down.
//
// Runs entirely on the caller's thread (the multithreaded scanner uses its own threads during the
// scan) with a connector of its own, signed in for the one call.
#pragma once

#include <functional>
#include <string>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

class NTFSPermImporter {
public:
    // Receives each progress line for the user.
    using Progress = std::function<void(const std::string& line)>;

    NTFSPermImporter() = default;
    virtual ~NTFSPermImporter();

    // Sends the list of every folder under `localRoot` (the root included, parents first) to
    // the same relative path under `serverRoot`. `configRecords`: record 0 holds the account and
    // the settings "kwscantype", "disabledotdot" and "denypermsforeveryonegroup". `progress`
    // must be set. Returns when the import has ended.
    void importPermissions(const std::string& localRoot, const std::string& serverRoot,
                           const Nimbrel::SAXRecordList& configRecords, const Progress& progress);
};

}  // namespace Sync
}  // namespace Brisel
