// The permission step of the server pass: for a sync folder whose permissions are synced, the
// server's access lists of the folder and everything below it are applied to the local items,
// parents before their contents. Permissions only come down here; they go up only through the
// permission importer.
//
// A record names its own server path. Only records at or below the sync folder (on a '/'
// boundary, with no empty, "." or ".." component) are applied, to the local item below the sync
// folder's local root, and never through a symbolic link: any other record is skipped and logged.
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <vector>

#include "connector/MwConnector.h"
#include "dunmere/engine/db/KwActivity.h"
#include "dunmere/engine/perm/NTFSPermHelper.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/Exception.h"

namespace Brisel {
namespace Sync {

namespace {
const char* const kName = "Brisel::Sync::KwWorker::doPermissionSync";
}

bool KwWorker::doPermissionSync(const std::string& serverFolder) {
    Poco::Logger& log = logger();
    log.trace(">>>> STEP 5. Applying Permissions " + serverFolder);
    try {
        Nimbrel::SAXRecordList meta, records;
        bool fetched = false;
        {
            Poco::FastMutex::ScopedLock lock(m_connectorLock);
            fetched = m_connector && m_connector->getACLSForPath(serverFolder, meta, records);
        }
        if (!fetched) {
            log.error(std::string(kName) + " ERROR getting ACLS from server");
            endSessionIfLost();
            return false;
        }
        if (meta.empty()) {
            log.error(std::string(kName) + " ERROR getting ACLS from server for path " + serverFolder);
            return false;
        }

        // Every record is read before anything is applied: one bad record means the reply
        // cannot be trusted, and then nothing of it is applied.
        std::vector<KwACLEntryPtr> entries;
        for (const auto& record : records) {
            if (m_stop) return false;
            KwACLEntryPtr entry = NTFSPermHelper::createACLFromSaxRecord(record, true);
            if (!entry) {
                reportError(
                    "Error: Bad Server Response (Bad Permission Record) when Applying Permission Changes", "",
                    "", ACTIVITY_SYNC_ERROR, true);
                return false;
            }
            entries.push_back(entry);
        }
        std::sort(entries.begin(), entries.end(), compareACLEntryByPath);

        // A record of an item left out here (its name another item's in another spelling) is not
        // applied to that item's file.
        const HeldElsewhere held = m_syncDB ? storedItemsHold(*m_syncDB, serverFolder) : HeldElsewhere();
        for (const auto& entry : entries) {
            if (m_stop) return false;
            std::string heldBy;
            const std::string localPath =
                localPathForAclRecord(entry->m_path, serverFolder, m_currentLocalFolder, held, &heldBy);
            if (localPath.empty()) {
                if (!heldBy.empty())
                    log.warning(std::string(kName) + " Skipping permissions for " + entry->m_path +
                                ": the file here by that name is " + heldBy + "'s");
                else
                    log.error(std::string(kName) +
                              " Skipping permissions for a path outside the sync folder: " + entry->m_path);
                continue;
            }
            NTFSPermHelper helper;
            helper.applyPermissions(localPath, entry);
        }
        log.trace("doPermissionSync: COMPLETED");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(std::string(kName) + " Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const Brisel::Exception& e) {
        log.error(std::string(kName) + " Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(kName) + " Unknown Exception caught : ");
    }
    endSessionIfLost();
    return false;
}

}  // namespace Sync
}  // namespace Brisel
