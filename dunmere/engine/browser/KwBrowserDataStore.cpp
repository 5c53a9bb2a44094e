/*
 * Serves folder listings from a map and passes other requests to the one connector the store owns.
 * A connect call or useConnector has to come first, since server calls return false while the
 * connector is null; a cached listing is served even then. Calls that change the server leave the
 * map alone, so after creating, deleting or moving an item the caller must drop or refresh the
 * folder's entry to see the change. Transfer jobs go another way: they wait in a queue until
 * startPendingJob hands one to the pool it is given.
 */
#include "dunmere/engine/browser/KwBrowserDataStore.h"

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include "connector/MwConnector.h"
#include "dunmere/engine/worker/KwSimulWorker.h"
#include "synccore/EditingDownload.h"
#include "synccore/GuiBridge.h"
#include "synccore/TimeUtil.h"

KwBrowserDataStore::KwBrowserDataStore() = default;

KwBrowserDataStore::~KwBrowserDataStore() = default;

bool KwBrowserDataStore::connect(const Nimbrel::SAXRecordList& configRecords) {
    // Only the connector is replaced. Listings and pending jobs of an earlier session stay until
    // clearCache and clearPendingJobs are called.
    connector.reset(new Nimbrel::MwConnector(configRecords, false, "Ostrel"));
    return signIn(*connector);
}

bool KwBrowserDataStore::signIn(Nimbrel::MwConnector& connector) {
    if (connector.Authenticate(true, true)) return true;

    Poco::Logger& root = Poco::Logger::root();
    // The connector's flags are asked only after Authenticate has returned false. These four
    // states share one log line and post no event to the shell.
    if (connector.isTwoFactorRequired() || connector.isLoginFailed() || connector.isDeviceAuthPending() ||
        connector.isReauthorizationRequired()) {
        root.error("2FA needed or Bad Login or Bad Device Auth Code");
        return false;
    }
    // Reached only when none of the four states above holds. Any other failure also ends in false,
    // but without a log line from here.
    if (connector.isAuthCodeExpired()) {
        root.error("Device Auth Code Session Timeout");
        Brisel::Sync::postGuiEvent(Brisel::Sync::GUI_DEVICE_SESSION_EXPIRED, "", 0);
    }
    return false;
}

bool KwBrowserDataStore::connect(const Nimbrel::SAXRecordList& configRecords,
                                 const std::vector<Poco::Net::HTTPCookie>& sessionCookies) {
    // Without cookies there is no session to take over, so this falls back to the full sign-in
    // with its own request.
    if (sessionCookies.empty()) return connect(configRecords);
    connector.reset(new Nimbrel::MwConnector(configRecords, false, "Ostrel", sessionCookies));
    return connector->isAuthenticated();
}

void KwBrowserDataStore::useConnector(std::unique_ptr<Nimbrel::MwConnector> made) {
    // The connector held before is destroyed here, so a pointer got earlier from getConnector must
    // not be used afterwards.
    connector = std::move(made);
}

bool KwBrowserDataStore::getFileList(const std::string& path, Nimbrel::SAXRecordList& records,
                                     Nimbrel::SAXRecordList& meta, std::string& error, bool refresh,
                                     bool fileState) {
    if (refresh) {
        // The entry goes before the server is asked: a refresh that fails leaves the folder
        // uncached, not showing its old listing.
        listingCache.erase(path);
    } else {
        auto cached = listingCache.find(path);
        // A hit returns before the connector is looked at and leaves `error` as the caller passed
        // it.
        if (cached != listingCache.end()) {
            records = cached->second.records;
            meta = cached->second.meta;
            return true;
        }
    }
    if (!connector) return false;
    if (!connector->getFileList(path, records, meta, error, 0, false, fileState)) return false;
    // emplace would not overwrite an existing entry, but none can be there: the path was either
    // erased above or not found.
    listingCache.emplace(path, FolderListing{records, meta});
    return true;
}

bool KwBrowserDataStore::getCachedFileList(const std::string& path, Nimbrel::SAXRecordList& records,
                                           Nimbrel::SAXRecordList& meta) const {
    const auto cached = listingCache.find(path);
    if (cached == listingCache.end()) return false;
    records = cached->second.records;
    meta = cached->second.meta;
    return true;
}

void KwBrowserDataStore::cacheFileList(const std::string& path, const Nimbrel::SAXRecordList& records,
                                       const Nimbrel::SAXRecordList& meta) {
    // Assignment replaces an existing entry, which emplace would leave as it was.
    listingCache[path] = FolderListing{records, meta};
}

void KwBrowserDataStore::clearCache() { listingCache.clear(); }

void KwBrowserDataStore::removeFromCache(const std::string& path) { listingCache.erase(path); }

bool KwBrowserDataStore::createFolder(const std::string& parentPath, const std::string& name) {
    if (!connector) return false;
    std::string date;
    try {
        date = Brisel::Util::formatUtcTime(Poco::Timestamp().utcTime());
    } catch (...) {
        // A date that cannot be formatted does not stop the folder from being made; the request
        // then carries an empty date.
        date.clear();
    }
    // The connector encodes every form value itself; the date goes to it as plain text.
    return connector->createRemoteFolder(name, parentPath, date);
}

bool KwBrowserDataStore::deleteFile(const std::string& path, const std::string& name) {
    return connector && connector->deleteRemoteFile(path, name);
}

bool KwBrowserDataStore::copyFile(const std::string& path, const std::string& name,
                                  const std::string& targetPath) {
    return connector && connector->copyRemoteFile(path, name, targetPath);
}

bool KwBrowserDataStore::renameOrMove(const std::string& fromPath, const std::string& toPath) {
    return connector && connector->renameOrMoveRemoteFile(fromPath, toPath, false);
}

bool KwBrowserDataStore::renameFile(const std::string& path, const std::string& name,
                                    const std::string& newName) {
    return connector && connector->renameRemoteFile(path, name, newName);
}

bool KwBrowserDataStore::lockFile(const std::string& path) {
    return connector && connector->lockFile(path, 1, std::string(), -1);
}

bool KwBrowserDataStore::unlockFile(const std::string& path) {
    return connector && connector->unlockFile(path);
}

bool KwBrowserDataStore::downloadFile(const std::string& remotePath, const std::string& name,
                                      const std::string& localPath, std::string& message,
                                      const std::atomic<bool>* cancel) {
    // The one operation here that explains a missing connector in words, because its caller gets a
    // `message` to show.
    if (!connector) {
        message = "Failed: No Authentication to Download File";
        return false;
    }
    // The connector writes beside the target and renames over it only when the whole file came.
    return connector->downloadFile(remotePath, name, localPath, message, "", cancel, -1, -1, nullptr,
                                   nullptr);
}

bool KwBrowserDataStore::downloadForEditing(const std::string& editRoot, const std::string& serverPath) {
    return connector && Brisel::Util::downloadForEditing(*connector, editRoot, serverPath);
}

bool KwBrowserDataStore::getFavoriteLists(Nimbrel::SAXRecordList& records) {
    return connector && connector->getAllFavoriteLists("favorites", records);
}

bool KwBrowserDataStore::getFavoritesInList(const std::string& list, Nimbrel::SAXRecordList& records) {
    return connector && connector->getFavoritesInList(list, records);
}

bool KwBrowserDataStore::isSignedIn() const { return connector && connector->isAuthenticated(); }

std::string KwBrowserDataStore::takeLastError() {
    return connector ? connector->takeLastError() : std::string();
}

void KwBrowserDataStore::addPendingJob(const Brisel::Sync::ActiveThreadContext& job) {
    pendingJobs.push_back(job);
}

void KwBrowserDataStore::startPendingJob(Brisel::Sync::KwSimulWorker& pool) {
    // One call starts at most one job, so with three jobs waiting and three free slots it takes
    // three calls to start them all.
    if (pendingJobs.empty() || !pool.canStartJob()) return;
    // The job is copied before the erase, which would leave a reference to the front element
    // dangling.
    Brisel::Sync::ActiveThreadContext job = pendingJobs.front();
    pendingJobs.erase(pendingJobs.begin());
    if (!pool.waitForJob(job)) Poco::Logger::get("BROWSER").error("BROWSER: Failed to start pending job");
}
