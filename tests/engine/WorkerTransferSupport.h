// Helpers for the tests of the worker's transfers: a worker signed in to a test server with a
// sync folder, hand-built delta records, and a GUI-bridge sink that records what the worker
// shows.
#pragma once

#include <Poco/Timestamp.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dunmere/engine/worker/KwWorker.h"
#include "support/TestSupport.h"

namespace dunmere::test {

// A folder's tree as the tests compare it: relative path -> "<dir>" or the file's bytes.
using Tree = std::map<std::string, std::string>;

// Short texts as they are; anything longer as its size and a digest, so that a failed compare
// prints something readable.
std::string shown(const std::string& bytes);

// Every item below `root` (links not followed), files shown through `shown`; not the identity
// files the program keeps in a sync folder and in a disk mounted inside one, which are never synced.
Tree localTree(const std::string& root);

// The server's items below the server folder, read through the control API, as localTree shows
// a local folder.
Tree serverTree(TestServer& server, const std::string& folder);
// The value of a form or query parameter of a logged request.
std::string param(const std::string& text, const std::string& name);

// The selected folders pairing each server folder with its local folder, as setLimitPaths takes
// them.
Brisel::Sync::KwLimitPathList syncPairs(const std::vector<std::pair<std::string, std::string>>& folders);
// Opens the two databases in `data` and stores each (server folder, local folder) pair as a
// selected folder, making the folders on the disk.
void openStoresWithFolders(const std::string& data, Brisel::Sync::KwSyncDB& syncDB, Brisel::Sync::KwActivityDB& activityDB,
                           const std::vector<std::pair<std::string, std::string>>& folders);

// Installs a GUI-bridge sink for its life and keeps every event posted.
class GuiEventLog {
public:
    struct Event {
        int code;
        std::string text;
        int value;
    };
    GuiEventLog();
    ~GuiEventLog();
    GuiEventLog(const GuiEventLog&) = delete;
    GuiEventLog& operator=(const GuiEventLog&) = delete;

    std::vector<Event> events() const;
    // Every approval request handed to the desktop program, in order.
    std::vector<Brisel::Sync::SyncOperationMap> approvals() const;
    // What the open questions asked, with each approval request (same order).
    std::vector<Brisel::Sync::ApprovalQuestions> questions() const;
    std::vector<Event> withCode(int code) const;
    // Called for every event, on the posting thread, after it was recorded.
    void setHook(std::function<void(const Event&)> hook);

private:
    mutable std::mutex lock_;
    std::vector<Event> events_;
    std::vector<Brisel::Sync::SyncOperationMap> approvals_;
    std::vector<Brisel::Sync::ApprovalQuestions> questions_;
    std::function<void(const Event&)> hook_;
};

// Server time value (100-ns units since 1582) of a time given in seconds since 1970.
Poco::Int64 serverTime(long long epochSeconds);
// `size` bytes of reproducible noise.
std::string noiseBytes(std::size_t size, unsigned seed = 7);
// Modification time of a file in whole seconds since 1970 (the link itself is not followed).
long long fileMtime(const std::string& path);
void setFileMtime(const std::string& path, long long epochSeconds);
int fileMode(const std::string& path);

// A test server with the user "alice" (folder "/alice/Docs"), and a worker whose data folder and
// sync folder are temporary folders, signed in with the given extra settings.
class WorkerFixture {
public:
    explicit WorkerFixture(const std::map<std::string, std::string>& settings = {}, bool signIn = true);
    ~WorkerFixture();

    // A file record of the sync folder as a delta would carry it; `rel` is relative to the
    // folder. The id is derived from `rel` (or `idKey` when given).
    Brisel::Sync::KwSyncRecordPtr fileRecord(const std::string& rel, Poco::Int64 size, long long modified,
                                             Poco::Int64 version, const std::string& idKey = "") const;
    Brisel::Sync::KwSyncRecordPtr folderRecord(const std::string& rel, Poco::Int64 version) const;
    // The same below another server folder (the record's sync folder).
    Brisel::Sync::KwSyncRecordPtr recordIn(const std::string& syncFolder, const std::string& rel, int type,
                                           Poco::Int64 size, long long modified, Poco::Int64 version) const;

    // Activity rows of a type, oldest first.
    std::vector<Brisel::Sync::KwActivityPtr> activities(int type) const;
    // A download job for a record, on a connector of its own signed in to the server.
    Brisel::Sync::ActiveThreadContext downloadJob(const Brisel::Sync::KwSyncRecordPtr& record,
                                                  const std::string& localPath);
    boost::shared_ptr<Nimbrel::MwConnector> signedInConnector() const;

    TestServer server;
    TempDir dir;
    std::string dataPath;
    std::string syncRoot;
    std::string localFolder;
    const std::string remoteFolder = "/alice/Docs";
    Nimbrel::SAXRecordList config;
    Brisel::Sync::KwSyncDBPtr syncDB;
    Brisel::Sync::KwActivityDBPtr activityDB;
    GuiEventLog gui;
    std::unique_ptr<Brisel::Sync::KwWorker> worker;
};

}  // namespace dunmere::test
