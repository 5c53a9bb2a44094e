// The worker's hold on its local scans: at most one FolderCacheActivity at a time, started for a
// (local, server) folder pair, harvested once it has stopped running, and stopped with the
// worker. The worker keeps the folder bookkeeping (change holder, status, last-scan times) and
// calls these from its own thread only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dunmere/engine/localfs/FolderCacheActivity.h"

namespace Brisel {
namespace Sync {

class ScanSlot {
public:
    struct Inputs {
        KwSyncDBPtr syncDB;
        KwActivityDBPtr activityDB;
        std::string localPeer;     // setting "hostname"
        std::string friendlyName;  // setting "friendlyname"
        Nimbrel::SAXRecordList configRows;
    };
    // What a finished scan leaves for the worker.
    struct Results {
        bool hasFilesToSend = false;
        KwSyncRecordList sendList;  // the scan's records, shared
        std::string localPath;
        std::string serverPath;
        bool rescanNeeded = false;
        RootHold rootHold = RootHold::NONE;
        // Whether the scan decided the hold, and the server paths it held (RootGuard.h).
        bool guardDecided = false;
        std::vector<std::string> heldParts;
        // The ids of the send list's deletions that are moves within the folder.
        std::set<Poco::UUID> movedAway;
    };

    explicit ScanSlot(Inputs inputs);
    // Stops and waits for a running scan.
    ~ScanSlot();
    ScanSlot(const ScanSlot&) = delete;
    ScanSlot& operator=(const ScanSlot&) = delete;

    // Stops, waits for and deletes any previous scan, then starts one of the pair.
    void restart(const std::string& localPath, const std::string& serverPath);
    bool hasActivity() const { return static_cast<bool>(m_activity); }
    bool isRunning() const { return m_activity && m_activity->isRunning(); }
    // Once the scan has stopped running: its results, and the scan deleted. False while it runs
    // or when there is none.
    bool harvest(Results& out);
    // The worker's stop: the scan is told to stop, waited for and deleted.
    void stop();

    // Called on each new activity before it starts (tests shorten its start delay).
    void setPrepare(std::function<void(FolderCacheActivity&)> prepare) { m_prepare = std::move(prepare); }

private:
    void discard();

    Inputs m_inputs;
    std::unique_ptr<FolderCacheActivity> m_activity;
    std::function<void(FolderCacheActivity&)> m_prepare;
};

}  // namespace Sync
}  // namespace Brisel
