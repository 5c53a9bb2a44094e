// The remote file browser's access to the server: a signed-in connector of its own, the folder
// listings already fetched (kept until they are dropped or refreshed), and the transfer jobs
// waiting for a free slot of the browser's transfer pool.
//
// The desktop program keeps one store for the whole run and uses it from the GUI thread only
// (its sign-in and listings are read off that thread and handed to the store, which then holds
// the session and the listings as if it had read them itself); the read-only step of the sync
// worker makes one of its own for a single call and uses it from the worker thread. No locks: a
// store belongs to one thread. Jobs it queues run on the pool's threads with the pool's
// connectors, never with the store's.
//
// Every server operation needs a connected store: without a connector it fails (false) and
// sends nothing.
#pragma once

#include <Poco/Net/HTTPCookie.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/engine/worker/ActiveThreadContext.h"

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {
class KwSimulWorker;
}
}  // namespace Brisel

class KwBrowserDataStore {
public:
    // One folder listing reply. The lists hold shared records: a listing handed out from the
    // cache shares its record objects with the cache.
    struct FolderListing {
        Nimbrel::SAXRecordList records;
        Nimbrel::SAXRecordList meta;
    };

    KwBrowserDataStore();
    virtual ~KwBrowserDataStore();
    KwBrowserDataStore(const KwBrowserDataStore&) = delete;
    KwBrowserDataStore& operator=(const KwBrowserDataStore&) = delete;

    // Makes a new connector from a copy of the configuration records (replacing any earlier one)
    // and signs it in. After a refused sign-in the store keeps the connector, signed out.
    bool connect(const Nimbrel::SAXRecordList& configRecords);
    // The same, signed in by the session cookies of a connector that is (no request of its own).
    bool connect(const Nimbrel::SAXRecordList& configRecords,
                 const std::vector<Poco::Net::HTTPCookie>& sessionCookies);
    // Takes a connector made elsewhere (null: none), signed in or not; sends nothing. The
    // desktop's browser signs in off its window's thread and hands the session over so.
    void useConnector(std::unique_ptr<Nimbrel::MwConnector> made);
    // Signs `connector` in as connect does, saying why in the log when that is refused (and
    // telling the shell when the device code expired). Any thread that owns the connector.
    static bool signIn(Nimbrel::MwConnector& connector);

    // The folder's listing: from the cache unless `refresh`, else from the server. A listing
    // the server refused is not cached, so the next call asks again. Paths are cache keys as
    // given: "/a/b" and "/a/b/" are two entries.
    bool getFileList(const std::string& path, Nimbrel::SAXRecordList& records, Nimbrel::SAXRecordList& meta,
                     std::string& error, bool refresh, bool fileState);
    // The cached listing of `path`, never from the server: false when it is not cached.
    bool getCachedFileList(const std::string& path, Nimbrel::SAXRecordList& records,
                           Nimbrel::SAXRecordList& meta) const;
    // Keeps a listing fetched elsewhere (the desktop's browser reads off its window's thread) as
    // getFileList keeps its own, in place of any listing of `path` before.
    void cacheFileList(const std::string& path, const Nimbrel::SAXRecordList& records,
                       const Nimbrel::SAXRecordList& meta);
    void clearCache();
    void removeFromCache(const std::string& path);
    bool isCached(const std::string& path) const { return listingCache.count(path) != 0; }

    // Creates `name` in `parentPath`, stamped with the current time (UTC).
    bool createFolder(const std::string& parentPath, const std::string& name);
    bool deleteFile(const std::string& path, const std::string& name);
    bool copyFile(const std::string& path, const std::string& name, const std::string& targetPath);
    // Never replaces an item already at `toPath`.
    bool renameOrMove(const std::string& fromPath, const std::string& toPath);
    bool renameFile(const std::string& path, const std::string& name, const std::string& newName);
    bool lockFile(const std::string& path);
    bool unlockFile(const std::string& path);

    // The whole server file into `localPath`. The bytes land in a temporary file beside it that
    // is renamed into place only once complete: on failure (or when `cancel` is raised) the old
    // file is as it was. `message` receives the reason of a failure.
    bool downloadFile(const std::string& remotePath, const std::string& name, const std::string& localPath,
                      std::string& message, const std::atomic<bool>* cancel);
    // Quick edit: the file goes into a private folder under `editRoot` and is opened, unless it
    // is of an executable type (then its folder is shown instead).
    bool downloadForEditing(const std::string& editRoot, const std::string& serverPath);

    bool getFavoriteLists(Nimbrel::SAXRecordList& records);
    bool getFavoritesInList(const std::string& list, Nimbrel::SAXRecordList& records);

    // The store's connector (null before connect), for signing in again when the server ended
    // the session; and whether it is signed in.
    Nimbrel::MwConnector* getConnector() { return connector.get(); }
    bool isSignedIn() const;

    // The connector's last error, which the connector then forgets; "" when not connected.
    std::string takeLastError();

    // Queues a copy of the job; startPendingJob starts the oldest one when the pool has room.
    void addPendingJob(const Brisel::Sync::ActiveThreadContext& job);
    // A job that the pool refuses is logged and dropped, not retried.
    void startPendingJob(Brisel::Sync::KwSimulWorker& pool);
    const std::vector<Brisel::Sync::ActiveThreadContext>& getPendingJobs() const { return pendingJobs; }
    // Drops every job not started yet (they belong to an account no longer in use).
    void clearPendingJobs() { pendingJobs.clear(); }

private:
    std::map<std::string, FolderListing> listingCache;
    std::unique_ptr<Nimbrel::MwConnector> connector;
    std::vector<Brisel::Sync::ActiveThreadContext> pendingJobs;
};
