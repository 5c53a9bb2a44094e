// The tray icon's context menu as data: which items, in which order, for the engine's state
// now. The wx menu (MyTaskBarIcon::CreatePopupMenu) is built from it item by item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

enum TrayMenuId : int {
    TRAY_OPEN_WEBSITE = 10002,
    TRAY_EXIT = 10008,
    TRAY_TOTALS = 10009,
    TRAY_AUTO_START = 10012,
    TRAY_SYNC_NOW = 10014,
    TRAY_SHOW_STATUS = 10021,
    TRAY_FILE_BROWSER = 10022,
    TRAY_SETTINGS = 10023,
    // Commands the tray handles that no item of its menu carries.
    TRAY_RECENT_ACTIVITY = 10004,
    TRAY_RECENT_ERRORS = 10005,
    TRAY_CHECK_UPDATES = 10013,
    TRAY_OPEN_DATA_FOLDER = 10018,
};

struct TrayMenuEntry {
    enum Kind { normal, separator, check };
    Kind kind = normal;
    int id = 0;         // 0 for separators
    std::string label;  // English source text (translated by the menu), or the totals line
    bool enabled = true;
};

// The totals line: "Realtime: " + the size text + ", " + the file count + " files"; the two
// fixed parts come already translated.
std::string trayTotalsLine(std::int64_t bytes, std::int64_t files, const std::string& realtime,
                           const std::string& filesWord);

// The menu for an engine that runs (or not); `totalsLine` is used only when it runs.
std::vector<TrayMenuEntry> trayMenuModel(bool engineRunning, const std::string& totalsLine);

}  // namespace Sync
}  // namespace Brisel
