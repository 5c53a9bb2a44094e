/*
 * Walks the sync folders the database lists and, where permission sync is on, fetches the server's
 * access lists and applies them to the local items. The activity calls run on its thread; run
 * makes and signs in the connector that doSyncPermissions then uses. Within a folder every record
 * is converted before the first is applied. A folder that fails is logged, and the next one still
 * gets its turn.
 */
#include "dunmere/engine/worker/PermissionSyncActivity.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <vector>

#include "connector/MwConnector.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/perm/NTFSPermHelper.h"
#include "synccore/Exception.h"
#include "synccore/GuiBridge.h"
#include "synccore/Translate.h"

using Brisel::Sync::KwACLEntryPtr;
using Brisel::Sync::NTFSPermHelper;

// Keeps its own copy of the list and a share in the database, since run uses both on another
// thread after the caller has moved on.
PermissionSyncActivity::PermissionSyncActivity(const Nimbrel::SAXRecordList& configRecords,
                                               const boost::shared_ptr<Brisel::Sync::KwSyncDB>& syncDB)
    : m_syncDB(syncDB), m_configRecords(configRecords), m_activity(this, &PermissionSyncActivity::run) {}

PermissionSyncActivity::~PermissionSyncActivity() {
    // run does not look at this request, so the wait below lasts until a run in progress has gone
    // through its folders.
    m_activity.stop();
    m_activity.wait();
}

void PermissionSyncActivity::run() {
    Poco::Logger& log = Poco::Logger::get("PermissionSyncActivity");
    Poco::Logger& root = Poco::Logger::root();
    // doSyncPermissions works through this connector and returns false while there is none.
    m_connection.reset(new Nimbrel::MwConnector(m_configRecords, false, "Ostrel", {}));
    // Both user notices come after this point, so a failed sign-in shows only in the log.
    if (!m_connection->Authenticate(true)) {
        if (m_connection->isTwoFactorRequired() || m_connection->isLoginFailed() ||
            m_connection->isDeviceAuthPending() || m_connection->isReauthorizationRequired())
            root.error(
                "PermissionSyncActivity::Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        else if (m_connection->isAuthCodeExpired())
            root.error("PermissionSyncActivity:: Device Auth Code Session Timeout");
        else
            root.error("Unknown Error when connecting to server for PermissionSyncActivity");
        return;
    }
    Brisel::Sync::postGuiEvent(Brisel::Sync::GUI_NOTIFY, N_("Permission Sync Starting.."),
                               Brisel::Sync::NOTIFY_INFO);
    Brisel::Sync::KwLimitPathList folders;
    // Without a database the list stays empty, and the run goes straight to its closing notice.
    if (m_syncDB) m_syncDB->getLimitPaths(folders, false);
    for (const auto& [path, folder] : folders) {
        // Only the value 1 turns the sync on; any other skips the folder. The result of the call
        // is not used, so the closing notice says that the run is over, not that each folder
        // succeeded.
        if (folder.syncPermissions == 1)
            doSyncPermissions(folder.path, folder.localPath);
        else
            log.trace("PermissionSyncActivity: Skipping Permissions because permission sync disabled: " +
                      folder.path);
    }
    log.trace("PermissionSyncActivity: Ending Activity ");
    Brisel::Sync::postGuiEvent(Brisel::Sync::GUI_NOTIFY, N_("Permission Sync Completed"),
                               Brisel::Sync::NOTIFY_INFO);
}

bool PermissionSyncActivity::doSyncPermissions(const std::string& serverFolder,
                                               const std::string& localFolder) {
    static const std::string fn = "PermissionSyncActivity::doSyncPermissions";
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.trace(">>>> Syncing Permissions for: " + serverFolder);
    try {
        Nimbrel::SAXRecordList meta, records;
        if (!m_connection || !m_connection->getACLSForPath(serverFolder, meta, records)) {
            log.error(fn + " ERROR getting ACLS from server for : " + serverFolder);
            return false;
        }
        // An answer without meta records counts as failed even though the call succeeded. Empty
        // access records beside a filled meta are fine: nothing is applied and the result is true.
        if (meta.empty()) {
            log.error(fn + " ERROR getting ACLS from server for path " + serverFolder);
            return false;
        }
        std::vector<KwACLEntryPtr> entries;
        for (const auto& record : records) {
            KwACLEntryPtr entry = NTFSPermHelper::createACLFromSaxRecord(record, true);
            // One bad record gives up the whole folder. Nothing has been applied yet at this
            // point, so the local permissions stay as they were.
            if (!entry) {
                log.error(
                    "Error: Bad Server Response (Bad Permission Record) when syncing permissions for: " +
                    serverFolder);
                return false;
            }
            entries.push_back(entry);
        }
        std::sort(entries.begin(), entries.end(), Brisel::Sync::compareACLEntryByPath);
        // Looked up once for the folder and used for every record below; without a database it is
        // a default value.
        const Brisel::Sync::HeldElsewhere held =
            m_syncDB ? Brisel::Sync::storedItemsHold(*m_syncDB, serverFolder) : Brisel::Sync::HeldElsewhere();
        for (const auto& entry : entries) {
            std::string heldBy;
            const std::string localPath =
                Brisel::Sync::localPathForAclRecord(entry->m_path, serverFolder, localFolder, held, &heldBy);
            // An empty path means that the record must not be applied. heldBy tells the two cases
            // apart: filled, the local file of that name belongs to another item; empty, the path
            // lies outside the sync folder.
            if (localPath.empty()) {
                if (!heldBy.empty())
                    log.warning(fn + " Skipping permissions for " + entry->m_path +
                                ": the file here by that name is " + heldBy + "'s");
                else
                    log.error(fn +
                              " Skipping permissions for a path outside the sync folder: " + entry->m_path);
                continue;
            }
            NTFSPermHelper helper;
            // A failure here costs only this item: the loop goes on and the folder still returns
            // true.
            if (!helper.applyPermissions(localPath, entry))
                log.error("doPermissionSync: FAILED applying manual permission sync for " + localPath);
        }
        log.trace("doPermissionSync: COMPLETED manual permission sync for " + serverFolder);
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const Brisel::Exception& e) {
        log.error(fn + " Exception caught : " + e.message());
    } catch (...) {
        // Nothing thrown above leaves this method, so run can go on to the next folder. Entries
        // applied before the throw stay applied.
        log.error(fn + " Unknown Exception caught : ");
    }
    return false;
}
