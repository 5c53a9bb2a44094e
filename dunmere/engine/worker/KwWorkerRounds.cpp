// One more round of a folder's server pass: delta, download, EndSync. The server pass asks for
// rounds while the last delta's status set falls short of the server's full one.
#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

bool KwWorker::getNextRoundOfChanges(const std::string& folder, char /*unused*/, bool& endSync) {
    bool result = true;
    if (!m_stop) {
        putSyncStatus(N_("Getting Server Changes ..."));
        result = doGetSyncDelta(folder, endSync);
        if (!result) return false;
    }
    if (!m_stop) {
        putSyncStatus(N_("Getting changes from the server..."));
        result = doDownloadFiles(folder);
        postGuiEvent(GUI_TASK_IDLE, "Getting changes from the server", 0);
        if (!result) return false;
    }
    if (m_stop) return result;
    putSyncStatus(N_("Moving Files to Sync Folder..."));
    endSync = doEndSync(folder);
    postGuiEvent(GUI_TASK_IDLE, "Processing Changes", 0);
    return result;
}

}  // namespace Sync
}  // namespace Brisel
