// The manual permission sync: on the user's request, brings the permissions of every enabled
// sync folder whose permissions are synced into line with the server's access lists for the
// folder and everything below it. It runs once on a thread of Poco's default pool, beside the
// sync worker and independent of it, with its own signed-in connector, and tells the user when
// it starts and when it is done (GUI_NOTIFY).
//
// Records are applied as the worker's permission step applies them: only those at or below the
// sync folder, to the local item below the folder's local root, never through a symbolic link.
//
// Who starts it keeps at most one; a finished activity is never restarted (a new request builds
// a new one). Destroying it waits for a run still going.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "connector/MwActivity.h"
#include "connector/SAXRecord.h"

namespace Nimbrel {
class MwConnector;
}
namespace Brisel {
namespace Sync {
class KwSyncDB;
}
}  // namespace Brisel

class PermissionSyncActivity {
public:
    PermissionSyncActivity(const Nimbrel::SAXRecordList& configRecords,
                           const boost::shared_ptr<Brisel::Sync::KwSyncDB>& syncDB);
    ~PermissionSyncActivity();
    PermissionSyncActivity(const PermissionSyncActivity&) = delete;
    PermissionSyncActivity& operator=(const PermissionSyncActivity&) = delete;

    // Runs `run` on a pool thread unless it is already running.
    void start() { m_activity.start(); }
    void stop() { m_activity.stop(); }
    // Returns once a started run has ended.
    void wait() { m_activity.wait(); }
    bool isRunning() const { return m_activity.isRunning(); }

    // The whole permission sync: sign in, then every sync folder in the database's order.
    void run();
    // The permission sync of one sync folder. True when it ran to its end.
    bool doSyncPermissions(const std::string& serverFolder, const std::string& localFolder);

private:
    std::unique_ptr<Nimbrel::MwConnector> m_connection;
    boost::shared_ptr<Brisel::Sync::KwSyncDB> m_syncDB;
    Nimbrel::SAXRecordList m_configRecords;
    // Last, so that it goes first: its destructor waits for a run still using the members above.
    Nimbrel::MwActivity<PermissionSyncActivity> m_activity;
};
