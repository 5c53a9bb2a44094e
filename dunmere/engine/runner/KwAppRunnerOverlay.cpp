// The overlay state of one local path, for the file manager's icons. Only sizes are compared:
// the question comes for every item shown, again and again, so it must stay cheap.
#include <Poco/File.h>

#include <vector>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/RunnerServices.h"

namespace Brisel {
namespace Sync {

namespace {

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string KwAppRunner::getOverlayStatus(const std::string& path) {
    std::string relative;
    if (placeInSyncPath(path, getSyncPath(), &relative) != SyncPathPlace::below) return "none";

    // The top folders are always in sync. The folder names come from CONFIG and may change at
    // any time, so each is read when its turn comes.
    const std::string lowered = asciiLower(relative);
    if (lowered == asciiLower("My Files")) return "ok";
    if (lowered == asciiLower(getNetworkFolderName())) return "ok";
    if (lowered == asciiLower(getTeamFolderName())) return "ok";
    if (lowered == asciiLower("Shared with Me")) return "ok";

    const KwSyncDBPtr db = syncDB;
    const KwSyncRecordPtr row = db ? db->findRecordByLocalFullPath(relative) : KwSyncRecordPtr();
    if (row && row->deleted != 1) {
        if (row->getType() == KwSyncRecord::TYPE_FOLDER) return "ok";
        try {
            Poco::File file(path);
            if (!file.exists()) return "unknown";
            if (isConflictFileName(path)) return "conflict";
            return static_cast<Poco::Int64>(file.getSize()) == row->getSize() ? "ok" : "modified";
        } catch (...) {
            return "unknown";
        }
    }

    if (isConflictFileName(path)) return "conflict";
    if (relative.compare(0, 14, "Shared with Me") == 0 && db) {
        // Shared items arrive below folders of their own; any live record at or below the path
        // means the server knows it.
        std::vector<std::string> folders;
        db->getSyncFolders(folders);
        for (const std::string& folder : folders) {
            std::vector<KwSyncRecordPtr> rows;
            db->findRecordsByLocalPath(folder, relative, rows);
            if (!rows.empty()) return "ok";
        }
    }
    return "unknown";
}

}  // namespace Sync
}  // namespace Brisel
