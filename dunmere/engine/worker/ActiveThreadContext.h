// One transfer job of the worker's pool: what to upload or download, the connector the pool
// gives it, and what came of it. Jobs get and return copies, so no other thread ever writes the
// caller's context.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dunmere/engine/sync/KwSyncRecord.h"

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

enum TransferMode { TRANSFER_UPLOAD = 0, TRANSFER_DOWNLOAD = 1 };

class ActiveThreadContext {
public:
    ActiveThreadContext();
    ActiveThreadContext(const ActiveThreadContext& other);
    ActiveThreadContext& operator=(const ActiveThreadContext& other);
    virtual ~ActiveThreadContext();

    // Sets mode, the two paths, the record and the chunked flag; empties name and part path and
    // clears the folder flag. Connector, connector index, ok and error text stay as they were.
    void setJob(int mode, const std::string& remotePath, const std::string& localPath, const KwSyncRecord& record,
                bool chunked);

    int mode = TRANSFER_UPLOAD;
    // Download: the server path of the file. Upload: the server folder to upload into.
    std::string remotePath;
    // Download: the file to write (in the download cache). Upload: the file to send.
    std::string localPath;
    boost::shared_ptr<Nimbrel::MwConnector> connector;  // set by the pool when the job starts
    // The worker's session (KwWorker::session) whose cookies the pool's connectors carry, set
    // when the job is made; 0 for a connector of no session of the worker's. What the server
    // answers the job counts for that session alone.
    std::uint64_t session = 0;
    bool chunked = false;
    KwSyncRecord record;
    // Uploads in pieces: the versions (size, modification time as a UTC time value) of the
    // server's item at the record's path that the stored records hold when the job is made; none
    // for a new file. What else the server has there just before the last piece is another
    // device's save.
    std::vector<std::pair<Poco::Int64, Poco::Int64>> knownOnServer;
    // Browser jobs only: the name shown and used for the download, the temporary file a download
    // is written to before it is renamed, and whether the job moves a whole folder.
    std::string name;
    std::string partPath;
    bool folder = false;
    int connectorIndex = 0;  // the pool slot the job holds
    // Result: false tells the pool the job failed in a way that stops further jobs.
    bool ok = false;
    // Result: empty on success, else the reason ("Size Mismatch", "Unknown Mode" or the
    // connector's error text).
    std::string errorText;
};

}  // namespace Sync
}  // namespace Brisel
